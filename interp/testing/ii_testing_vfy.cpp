// The test kit of VERIFY, PRINT and the property statements
// (ii_testing_vfy.h).
#include "interp/testing/ii_testing_vfy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "core/com.h"
#include "core/mark.h"
#include "core/testing/test_files.h"
#include "core/ut.h"
#include "dict/testing/dd_items.h"
#include "dict/testing/dd_testing.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "interp/testing/ii_testing_ld.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pl_testing.h"
#include "runtime/pi_prop.h"
#include "types/date.h"
#include "types/delem.h"

namespace ii_vfy_testing {

using namespace velt;
using sc_testing::stmt;

namespace {

// Sets up the dictionary fields, error log, processes and property file that tests of VERIFY,
// PRINT and property statements work with. start must come first: it writes the table of fields
// into the element catalog, sets the date hook and points the log at a temporary file; stop undoes
// the hook and the environment variable. store_date looks up the same table, so a stored date
// follows the definition the dictionary was given. Processes are defined from statement lists,
// loaded, and then run or patched through their module.
struct vfy_field {
  const char *name;
  cnv_type type;
  u16 len;
  u8 hi, lo;
  const char *label;
  const char *msk = "";
};

// For numbers hi and lo are digits before and after the point, so VP52 holds 5.2. For dates they
// bound the components, where 8 is the century, 7 the year, 6 the month and 5 the day: VDPD with 8
// to 5 is CCYYMMDD.
constexpr vfy_field kFields[] = {
    {"VLOG", ET_LOG, 1, 0, 0, "ACTIVE FLAG"},
    {"VP52", ET_PD, 4, 5, 2, "PRICE"},
    {"VP3", ET_PD, 3, 6, 0, "COUNT"},
    {"VVAR", ET_PD_VAR, 9, 15, 0, "WORK VALUE"},
    {"VDALP", ET_DATE_ALP, 10, 8, 5, "START DATE", "~5Z/~6Z/~8Z~7Z"},
    {"VDBIN", ET_DATE_BIN, 8, 8, 1, "STAMP", "~8Z~7Z~6Z~5Z~4Z~3Z~2Z~1Z"},
    {"VDPD", ET_DATE_PD, 5, 8, 5, "DUE DATE", "~8Z~7Z~6Z~5Z"},
    {"VDUNIV", ET_DATE_UNIV, 16, 8, 1, "WHEN", "~8Z~7Z~6Z~5Z~4Z~3Z~2Z~1Z"},
    {"VTOK", ET_BIN, 2, 4, 0, "COLOUR CODE"},
    {"VNUM", ET_BIN, 4, 7, 2, "AMOUNT", "9,999,999.99-"},
    {"VBIG", ET_PD, 11, 20, 0, "BIG NUMBER", "99999"},
    {"VP7", ET_PD, 5, 5, 2, "RATE"},
};

const vfy_field *field_of(const char *name) {
  for (const vfy_field &f : kFields)
    if (std::strcmp(f.name, name) == 0) return &f;
  return nullptr;
}

void write_fields() {
  cat_file el(INIT_DELEM_FDB, "TST", "00");
  ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
  u32 ano = 4000500;
  for (const vfy_field &f : kFields) {
    const bool token = std::strcmp(f.name, "VTOK") == 0;
    // elem_rec is given ET_BIN for every numeric type; the true type and digits are written over
    // its result below.
    const cnv_type base = IS_ELEM_NUM(f.type) ? cnv_type{ET_BIN} : f.type;
    auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
    *e = dd_testing::elem_rec({.name = f.name,
                               .ano = ano++,
                               .base = token ? "COLOUR" : "",
                               .type = base,
                               .len = f.len,
                               .label = f.label,
                               .token_len = static_cast<u16>(token ? 10 : 0),
                               .wrk = '1',
                               .digits = f.hi});
    e->elem_type = f.type;
    e->hi_digits = f.hi;
    e->lo_digits = f.lo;
    e->signed_flag = '1';
    e->fill_char = ' ';
    // A numeric field's mask goes to the display mask, a date's to the element mask.
    ut_cpy_fill(IS_ELEM_NUM(f.type) ? e->elem_dspl_msk : e->elem_msk, f.msk, kMaskLen);
    ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << f.name << " " << el.file()->status;
  }
}

std::string g_log_path;

// A date field compiles with its application's APPL record: a blank one.
const u8 *blank_appl(const char *, const char *) {
  static u8 rec[kApplLen];
  std::memset(rec, ' ', sizeof rec);
  return rec;
}

}  // namespace

void start() {
  ASSERT_NO_FATAL_FAILURE(ii_ld_testing::start());
  ASSERT_NO_FATAL_FAILURE(sc_testing::range_fields());
  ASSERT_NO_FATAL_FAILURE(dd_testing::attr_files());
  ASSERT_NO_FATAL_FAILURE(write_fields());
  cv_date_register();
  pi_get_dap_point = blank_appl;
  // The engine opens the log named at its first start once for the
  // process: every test of the process writes to that one file.
  if (g_log_path.empty()) {
    std::string path = velt_test::temp_base() + "/velt_vfy_log_XXXXXX";
    const int fd = mkstemp(path.data());
    // mkstemp creates the file as well as naming it, so the descriptor can be closed at once and
    // the name kept.
    ASSERT_GE(fd, 0);
    close(fd);
    g_log_path = path;
    // Removal waits for the process to exit, because later tests still write here. The handler is
    // registered after g_log_path was constructed and so runs before the string is destroyed.
    std::atexit([] { std::remove(g_log_path.c_str()); });
  }
  setenv("VELT_SYS_ERR_LOG", g_log_path.c_str(), 1);
  la_init();
}

void stop() {
  ii_ld_testing::stop();
  pi_get_dap_point = nullptr;
  unsetenv("VELT_SYS_ERR_LOG");
}

// The text adds up over all tests of the process, so a test that looks for its own entries must
// allow for earlier ones. A log that cannot be opened reads as empty.
std::string sys_err_log() {
  std::ifstream in(g_log_path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

stmt verify(const char *name, u8 action) {
  stmt s(kVVerify);
  s.ref(0, "TST", name).raw(30, {1, action});
  return s;
}

stmt print(const char *field, i16 col, i16 rows, i16 cols) {
  stmt s(kVPrint);
  // Each number takes four bytes, low byte first, with the upper two zero: 258 becomes 2, 1, 0, 0.
  // The operand is thus twelve bytes, in the order column, rows, columns.
  auto num = [](i16 v) { return std::vector<u8>{static_cast<u8>(v), static_cast<u8>(v >> 8), 0, 0}; };
  std::vector<u8> dims = num(col);
  for (i16 v : {rows, cols}) {
    const std::vector<u8> n = num(v);
    dims.insert(dims.end(), n.begin(), n.end());
  }
  s.ref(0, "TST", field).raw(30, dims).ep(21).keys(1, "  ", "   ").ctx(1);
  return s;
}

bool store_date(u8 *field, const char *name, const i8 ud[8]) {
  const vfy_field *f = field_of(name);
  if (f == nullptr) return false;
  char msk[kMaskLen];
  ut_cpy_fill(msk, f->msk, kMaskLen);
  date_blk b{};
  b.msk = msk;
  b.msk_len = kMaskLen;
  b.hi = f->hi;
  b.lo = f->lo;
  b.type = f->type;
  b.ampm = 1;
  // A universal date skips the mask compile; for the other types a mask that does not compile ends
  // the store before the field is touched.
  if (f->type != ET_DATE_UNIV && cv_cmpl_date_msk(&b) == 0) return false;
  b.type = f->type;
  b.len = f->len;
  b.data = field;
  // Eight components are copied whatever the field's range, so ud must have all eight filled.
  std::memcpy(b.ud, ud, 8);
  return cv_ston_date(&b) != 0;
}

framed::framed(u8 type, const char *name, std::vector<stmt> stmts) {
  // The ASSERT macros need a function returning void, which a constructor is not, hence the
  // lambda. A failure leaves only the lambda, and the load below still runs.
  [&] {
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", {pc_procs::frame(type, name, 1, 1)}));
    (void)pl_testing::process(type, name, 7100);
    std::vector<stmt> all;
    for (size_t i = 0; i < stmts.size(); ++i) {
      stmts[i].owner(type, name);
      // One header, taken from the first statement after its owner is set, precedes the whole
      // list; an empty list writes neither.
      if (i == 0) all.push_back(sc_testing::header_of(stmts[i]));
      all.push_back(stmts[i]);
    }
    ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(all));
  }();
  p = std::make_unique<ii_testing::process>(name);
  p->pcb->inv.type = type;
  EXPECT_EQ(p->load(), 1) << p->pcb->inv.end_status;
}

namespace {

struct frame_run {
  ii_testing::process *p;
  inst_addr entry;
};

void run_frame(frame_run *a) {
  // The call block is cleared so that nothing from an earlier run carries into this one.
  a->p->call = ii_call{};
  a->p->ran = II_EXEC_MISC(a->p->pcb, 21, &a->p->call, a->entry);
}

}  // namespace

u32 framed::run() {
  em *m = p->m;
  if (m == nullptr) {
    ADD_FAILURE() << "no module";
    return 0;
  }
  const std::vector<std::string> frames = pc_run::records(m->sub[kEmCfrm].get(), cfrm_rec::kLen);
  if (frames.empty()) {
    ADD_FAILURE() << "no frame";
    return 0;
  }
  const auto *f = reinterpret_cast<const u8 *>(frames[0].data());
  // The entry address is two 16-bit values side by side in the first frame's record. The record is
  // a copy, but a needs only the values, and it stays on this stack until MARK returns.
  frame_run a{p.get(), {get_u16le(f + cfrm_rec::kEp), get_u16le(f + cfrm_rec::kEp + 2)}};
  return MARK(kMarkNested, run_frame, &a, ut_cleanup);
}

void define_with_images(const char *name, std::vector<stmt> stmts) {
  constexpr u32 kDay = 9000;
  ASSERT_NO_FATAL_FAILURE(ii_testing::define(name, std::move(stmts), kDay));
  // Both stamps start with the same kDay that define was given and differ in their second half, 1
  // for kFileStamp and 2 for kModStamp.
  pc_procs::patch stamps{{dproc::kSave, "1"},
                         {dproc::kFileStamp, pc_procs::le32(kDay) + pc_procs::le32(1)},
                         {dproc::kModStamp, pc_procs::le32(kDay) + pc_procs::le32(2)}};
  pc_run::built b = pc_run::build(pc_procs::proc(6, name, stamps));
  ASSERT_TRUE(b.ok) << b.errs;
  ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(b.m));
}

// Works in two passes over the location table, whose entries count from 1: the first learns each
// area's length, the second fills empty slots. A slot already set is left alone, and so is a
// location whose area the process does not have.
void locations_inside_areas(ii_testing::process &p) {
  em *m = p.m;
  if (m == nullptr || m->dlf.get() == nullptr || m->ira.get() == nullptr) return;
  // Kind, application and number together identify an area; the text must match the form of the
  // keys in p.areas.
  auto key = [](const u8 *d) {
    return std::to_string(d[dlf_rec::kKind]) + std::string(reinterpret_cast<const char *>(d + dlf_rec::kAp), 3) +
           std::to_string(get_u32le(d + dlf_rec::kNum));
  };
  // Each area's length: that of its location at offset 0.
  std::map<std::string, u32> sizes;
  const auto *dlf = m->dlf.get();
  for (u32 i = 1; i <= m->dlf_cnt; ++i) {
    const u8 *d = dlf + static_cast<size_t>(i) * dlf_rec::kLen;
    // emplace keeps the first length found if several locations of an area start at offset 0.
    if (get_u32le(d + dlf_rec::kOff) == 0) sizes.emplace(key(d), get_u32le(d + dlf_rec::kSize));
  }
  for (u32 i = 1; i <= m->dlf_cnt; ++i) {
    const u8 *d = dlf + static_cast<size_t>(i) * dlf_rec::kLen;
    const u32 slot = get_u32le(d + dlf_rec::kIra), off = get_u32le(d + dlf_rec::kOff);
    if (slot == 0 || slot > m->dlf_cnt || m->ira.get()[slot] != 0 || d[dlf_rec::kType] != kLocArea) continue;
    auto area = p.areas.find(key(d));
    auto size = sizes.find(key(d));
    if (area == p.areas.end() || area->second == nullptr || size == sizes.end()) continue;
    // With an area of 40 bytes, a 4-byte field at offset 8 ends at 12 and gets its slot; one at
    // offset 38 would end at 42 and stays without.
    if (off + get_u32le(d + dlf_rec::kSize) <= size->second) m->ira.get()[slot] = to_off(area->second + off);
  }
}

void make_property_file() {
  // A design file of the application: the dictionary describes it.
  ASSERT_NO_FATAL_FAILURE(sc_testing::dictionary_entry("ATRIBUTE", 990));
  ASSERT_NO_FATAL_FAILURE(dd_testing::sysdir("TST", "00", "ATRIBUTE"));
  void (*init)(FDB *, KDB *, SDB *) = [](FDB *fdb, KDB *kdb, SDB *sdb) {
    INIT_DPROP_FDB(fdb, kdb, sdb);
    INIT_SRC_PATH(fdb, "TST", "00", "ATRIBUTE", kPathData);
  };
  cat_file f(init);
  // The structure date is set before the create and comes from the same fixed_struct_date helper
  // the dictionary kit offers for this file.
  f.fdb()->struct_date[0] = 0;
  f.fdb()->struct_date[1] = dd_testing::fixed_struct_date("ATRIBUTE");
  ASSERT_TRUE(f.create(com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << f.status();
  f.close();
}

std::vector<std::string> properties() {
  std::vector<std::string> out;
  arb *a = pi_get_prop_arb("TST", "00", "   ", com->base_scope);
  // A file that cannot be had and a file without records both give an empty list.
  if (a == nullptr) return out;
  u8 *rec = fm_testing::buf(kPropLen);
  a->rec = rec;
  a->max_len = kPropLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return out;
  for (;;) {
    a->rec = rec;
    a->max_len = kPropLen;
    a->options = 0;
    if (!fm_rdnxt(a)) break;
    const auto *r = reinterpret_cast<const char *>(rec);
    auto cut = [&](u32 at, u32 n) { return std::string(r + at, ut_buflen(r + at, n)); };
    out.push_back(cut(kPropObject, kPropObjectLen) + "|" + cut(kPropName, 14) + "|" + cut(kPropValue, kPropValueLen));
  }
  return out;
}

}  // namespace ii_vfy_testing
