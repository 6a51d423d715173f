// The file statements' part of the interpreter's test kit
// (ii_testing_fi.h).
#include "interp/testing/ii_testing_fi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "core/com.h"
#include "core/testing/test_paths.h"
#include "dict/pdf.h"
#include "dict/testing/dd_fix_files.h"
#include "dict/testing/dd_testing.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_err.h"
#include "native/testing/native_testing.h"
#include "process/pc_rec.h"
#include "process/testing/pc_run.h"
#include "process/testing/pc_testing.h"
#include "process/testing/pl_testing.h"
#include "runtime/pi_cfi.h"

namespace ii_testing_fi {

using namespace velt;
using dd_testing::elem_def;
using dd_testing::file_def;

namespace {

constexpr u32 kProfileLen = 1340;

void fst_design() {
  // Each file takes two area numbers, one for its record and one for its control area. The
  // elements below use the record's number, so the two lists must agree.
  const std::vector<file_def> files = {
      {.name = "FSTKEY",
       .org = kOrgKeyed,
       .rec_len = 32,
       .rec_ano = 2000201,
       .ctl_ano = 2000202,
       .keys = {{1, 1, 4}, {2, 2, 8}},
       .special1 = 6},
      {.name = "FSTREL", .org = kOrgSequential, .rec_len = 8, .rec_ano = 2000203, .ctl_ano = 2000204},
      {.name = "FSTONE", .org = kOrgRelative, .rec_len = 10, .rec_ano = 2000205, .ctl_ano = 2000206},
  };
  // The plain fields of FSTKEY fill its 32 bytes without a gap: 0, 4, 10, 12 and 16 are their
  // offsets. The groups lie over them and have no field number: FS K1 covers FS NAME and FS SUB, 8
  // bytes from 4, and its base names the last member. rec_text writes the same layout, so an
  // offset or length changed here must change there too.
  const std::vector<elem_def> elems = {
      {.name = "FS CODE",
       .file = "FSTKEY",
       .seq = 1,
       .ano = 2000201,
       .len = 4,
       .fld_no = 1,
       .key_no = 0,
       .key_type = 0,
       .dup = '0'},
      {.name = "FS K1",
       .file = "FSTKEY",
       .seq = 2,
       .ano = 2000201,
       .cls = kFcGroup,
       .base = "FS SUB",
       .type = ET_ALP_ITEM,
       .off = 4,
       .len = 8,
       .key_no = 1,
       .key_type = 1,
       .dup = '1'},
      {.name = "FS GRP",
       .file = "FSTKEY",
       .seq = 3,
       .ano = 2000201,
       .cls = kFcGroup,
       .base = "FS NAME",
       .type = ET_ALP_ITEM,
       .off = 4,
       .len = 6},
      {.name = "FS NAME",
       .file = "FSTKEY",
       .seq = 4,
       .ano = 2000201,
       .off = 4,
       .len = 6,
       .fld_no = 2,
       .key_no = 1,
       .key_type = 1,
       .dup = '1'},
      {.name = "FS SUB", .file = "FSTKEY", .seq = 5, .ano = 2000201, .off = 10, .len = 2, .fld_no = 3},
      {.name = "FS CLASS", .file = "FSTKEY", .seq = 6, .ano = 2000201, .off = 12, .len = 4, .fld_no = 4},
      {.name = "FS DATA", .file = "FSTKEY", .seq = 7, .ano = 2000201, .off = 16, .len = 16, .fld_no = 5},
      {.name = "FR TEXT", .file = "FSTREL", .seq = 1, .ano = 2000203, .len = 8, .fld_no = 1},
      {.name = "F1 TEXT", .file = "FSTONE", .seq = 1, .ano = 2000205, .len = 10, .fld_no = 1},
      {.name = "FM KEY",
       .file = "FSTMEM",
       .seq = 1,
       .ano = 2000207,
       .len = 4,
       .fld_no = 1,
       .key_no = 0,
       .key_type = 0,
       .dup = '0'},
      {.name = "FM VAL", .file = "FSTMEM", .seq = 2, .ano = 2000207, .off = 4, .len = 4, .fld_no = 2},
      {.name = "FR NO", .ano = 4000201, .type = ET_BIN, .len = 2, .wrk = '1', .digits = 4},
      {.name = "FK VAL", .ano = 4000202, .len = 6, .wrk = '1'},
  };
  ASSERT_NO_FATAL_FAILURE(dd_testing::application("FST", "00"));
  // The element list is left empty here, because the loop below writes the elements itself with
  // their stamps cleared.
  ASSERT_NO_FATAL_FAILURE(dd_testing::write_design("FST", "00", files, {}));
  {
    // The elements of a compiled file carry its FILE record's compile
    // stamp, which a data file's create checks.
    velt::cat_file el(INIT_DELEM_FDB, "FST", "00");
    ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
    for (const elem_def &d : elems) {
      auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
      *e = dd_testing::elem_rec(d);
      // This must come after elem_rec's result is assigned, which replaces the whole record.
      e->cmpl_stamp[0] = e->cmpl_stamp[1] = 0;
      ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << d.name << " " << el.file()->status;
    }
  }
  // The memory file: class 2 in its FILE record.
  std::vector<u8> r = dd_testing::file_rec(
      {.name = "FSTMEM", .org = kOrgKeyed, .rec_len = 8, .rec_ano = 2000207, .ctl_ano = 2000208, .keys = {{1, 1}}});
  // The class is set in the finished record, before it is copied to the buffer that is written.
  r[12] = kClassMemory;
  velt::cat_file fi(INIT_DFI_FDB, "FST", "00");
  ASSERT_TRUE(fi.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << fi.status();
  u8 *rec = fm_testing::buf(static_cast<u32>(r.size()));
  std::memcpy(rec, r.data(), r.size());
  ASSERT_TRUE(fm_testing::write_rec(fi.file(), rec, static_cast<u16>(r.size()))) << fi.file()->status;
  // FSTMEM is left out: only the three data files get a directory entry.
  for (const char *f : {"FSTKEY", "FSTREL", "FSTONE"}) fm_testing::add_sysdir("   ", "FST", f);
  // The structure file of a data file copies the file's INITIAL records.
  ASSERT_NO_FATAL_FAILURE(dd_testing::sysdir("FST", "00", "INITIAL"));
  // INITIAL is created without records, so there are none to copy, but the file is there to be
  // opened.
  velt::cat_file init(INIT_DINIT_FDB, "FST", "00");
  ASSERT_TRUE(init.create(com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << init.status();
}

// Goes two steps: slot_ref is the offset of a slot, and the slot holds the offset of the area. A
// location without a slot (0) gives null, which the callers test.
u8 *area_of(u32 slot_ref) {
  if (slot_ref == 0) return nullptr;
  return static_cast<u8 *>(from_off(*static_cast<u32 *>(from_off(slot_ref))));
}

// FST and STC-E's files and the record images of FST's files.
void build() {
  // The designs come first, since the seed process built below names their files.
  ASSERT_NO_FATAL_FAILURE(dd_testing::file_statements());
  ASSERT_NO_FATAL_FAILURE(fst_design());
  // The record images of the files the fixtures name, as a process that
  // names them all leaves them.
  std::vector<sc_testing::stmt> all;
  // One OPEN for each file is enough to bring it into the module; the statements are never run.
  for (const char *f : {"FSTKEY", "FSTREL", "FSTONE", "FSTMEM"}) all.push_back(fst(sc_testing::kVOpen, f, {' ', 0}));
  all.push_back(sc_testing::file_stmt(sc_testing::kVOpen, "0DO", "DOFILE", {' ', 0}));
  // 0AD
  for (sc_testing::stmt &s : all) s.ep(1);
  ASSERT_NO_FATAL_FAILURE(ii_testing::define("FSTSEED", all, 9000));
  // Both stamps begin with the 9000 that define was given and differ in their second number, 1 and
  // 2.
  pc_procs::patch stamps{{dproc::kSave, "1"},
                         {dproc::kFileStamp, pc_procs::le32(9000) + pc_procs::le32(1)},
                         {dproc::kModStamp, pc_procs::le32(9000) + pc_procs::le32(2)}};
  pc_run::built seed = pc_run::build(pc_procs::proc(6, "FSTSEED", stamps));
  ASSERT_TRUE(seed.ok) << seed.errs;
  ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(seed.m));
}

}  // namespace

void start() {
  bool copied = false;
  ASSERT_NO_FATAL_FAILURE(ii_testing::start_on(kFileRoot, build, &copied));
  // On a copied root build has not run in this process, so the part of the fixture that lives in
  // memory is still to be made.
  if (copied) {
    ASSERT_NO_FATAL_FAILURE(dd_testing::file_statements_memory());
  }
}

sc_testing::stmt fst(u16 verb, const char *file, const std::vector<u8> &opts) {
  return sc_testing::file_stmt(verb, "FST", file, opts);
}

void fill(ii_testing::process &p) {
  em *m = p.m;
  arb *cfis = m->sub[kEmCfi].get();
  // A process that names no files may have no such list; the predefined fields below are still
  // set.
  if (cfis != nullptr) {
    cfis->key_num = 0;
    // An empty key with kAoFirst starts the scan at the first entry, so that the loop meets every
    // file of the process.
    cfis->key = len_str{};
    cfis->key_end = nullptr;
    cfis->options = kAoFirst;
    if (fm_start(cfis)) {
      while (u8 *cfi = fm_rdnxt_fast(cfis, 0)) {
        auto *fi = reinterpret_cast<fi_blk *>(area_of(get_u32le(cfi + cfi_rec::kCtlIra)));
        if (fi == nullptr) continue;
        // file_args later reads this link to find the file's entry, so a block must have passed
        // through here before a holder is made from it.
        fi->cfi = cfi;
        fi->open_scope = com->base_scope;
        fi->own_scope = com->base_scope;
      }
    }
  }
  PCB *pcb = p.pcb;
  if (u8 *pdf4 = pcb_pdf(pcb, pdf::PDF4, pdf::rec_len(pdf::PDF4))) {
    for (u16 off : {pdf::kPdfNextDatabase, pdf::kPdfNextApplication, pdf::kPdfNextVersion, pdf::kPdfNextPath,
                    pdf::kPdfNextLanguage}) {
      // The path has its own length and the version takes 2 bytes; database, application and
      // language take 3 each.
      const u16 n = off == pdf::kPdfNextPath ? pdf::kPdfNextPathLen : off == pdf::kPdfNextVersion ? 2 : 3;
      std::memset(pdf4 + off, ' ', n);
    }
  }
  // Blanks everything from the start of the record through the two bytes of the design version.
  if (u8 *pdf5 = pcb_pdf(pcb, pdf::PDF5, pdf::rec_len(pdf::PDF5))) std::memset(pdf5, ' ', pdf::kPdfDesignVersion + 2);
}

proc::proc(const char *name, std::vector<sc_testing::stmt> stmts) : ii_testing::process(name) {
  // The definition must be written before load() reads it; the base class has only been given the
  // name so far.
  ii_testing::define(name, std::move(stmts));
  // A constructor cannot use ASSERT, so the failure is recorded and loaded stays false. A test
  // must check loaded before it runs an event point, since the blocks are not filled then.
  if (load() != 1) {
    ADD_FAILURE() << name << " does not load: " << pcb->inv.end_status;
    return;
  }
  fill(*this);
  loaded = true;
}

u32 proc::ep(u16 e) { return run(1, kTfBlank, nullptr, e); }

char proc::tf() const {
  // Level 1 is the low two bits of the second byte: 0x0100 gives 'T', 0x0200 gives 'F', and both
  // bits or neither give a blank.
  switch ((call.tf >> 8) & 3) {
    case 1:
      return 'T';
    case 2:
      return 'F';
    default:
      return ' ';
  }
}

fi_blk *proc::fi(const char *ap, const char *file) {
  u8 key[cfi_rec::kLen];
  // The key is blank except for application and file name, which is padded to 8. The application
  // must have three characters, as three bytes are copied whatever its length.
  std::memset(key, ' ', sizeof key);
  std::memcpy(key + cfi_rec::kAp, ap, 3);
  ut_cpy_fill(key + cfi_rec::kFile, file, 8);
  const u8 *cfi = pi_get_cfi(m, key);
  // Null when the process does not name the file or its control area has no location.
  return cfi != nullptr ? reinterpret_cast<fi_blk *>(area_of(get_u32le(cfi + cfi_rec::kCtlIra))) : nullptr;
}

// The same lookup as fi(), but it follows the entry's record location instead of its control
// location.
u8 *proc::rec(const char *ap, const char *file) {
  u8 key[cfi_rec::kLen];
  std::memset(key, ' ', sizeof key);
  std::memcpy(key + cfi_rec::kAp, ap, 3);
  ut_cpy_fill(key + cfi_rec::kFile, file, 8);
  const u8 *cfi = pi_get_cfi(m, key);
  return cfi != nullptr ? area_of(get_u32le(cfi + cfi_rec::kRecIra)) : nullptr;
}

u8 *proc::pdf(u8 r) { return pcb_pdf(pcb, r, pdf::rec_len(static_cast<pdf::rec>(r))); }

// Reads the status straight from the predefined fields, so the process must have its PDF6 record.
u32 proc::status() { return get_u32le(pdf(pdf::PDF6) + pdf::kPdfStatusCode); }

void proc::profile(std::initializer_list<int> classes) {
  auto *prof = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), kProfileLen));
  std::memset(prof, 0, kProfileLen);
  // One bit for each class, lowest bit first: class 10 sets 0x04 in the map's second byte. The
  // cleared map leaves every other class not allowed, so an empty list gives a profile that allows
  // nothing, unlike no_profile(), which takes the profile away.
  for (int n : classes) prof[kProfileClassMap + n / 8] |= static_cast<u8>(1u << (n % 8));
  pcb_set_profile(pcb, prof);
}

void proc::no_profile() { pcb_set_profile(pcb, nullptr); }

std::string rec_text(const key_rec &k) {
  char b[33];
  // Each width both pads and cuts, so the parts always add up to 4 + 6 + 2 + 4 + 16 = 32 bytes,
  // and the buffer has one more for the terminator. The code "K1" is written as "K1" and two
  // blanks at 0, and again at 16 with 14 blanks.
  std::snprintf(b, sizeof b, "%-4.4s%-6.6s%-2.2s%-4.4s%-16.16s", k.code.c_str(), k.name.c_str(), k.sub.c_str(),
                k.cls.c_str(), k.code.c_str());
  return std::string(b, 32);
}

// ---- The holder ----

struct holder::impl {
  velt_test::child c;
  // Set by release(), so that end() knows whether the first of the two lines has gone out.
  bool released = false;
  explicit impl(const std::vector<std::string> &args) : c(args) {}
};

std::vector<std::string> file_args(PCB *pcb, const fi_blk *fi) {
  // Only the process block is set; the rest of the call stays zero for building the descriptor.
  ii_call c{};
  c.pcb = pcb;
  FDB fdb;
  ii_fi_fdb(&c, fi, fi->cfi.get(), &fdb);
  // The descriptor and its keys as they stand, for the other process to
  // rebuild.
  std::string keys;
  // The descriptor only refers to its keys, and each key to its segments, so their bytes are sent
  // apart. They go out as they lie in memory, which needs the same structure layouts in both
  // programs. The second key of FSTKEY gives its KDB, a colon, two SDBs in one run and a comma.
  const KDB *kdb = fdb.kdb.get();
  for (u8 i = 0; i < fdb.key_cnt; ++i) {
    keys += pc_testing::hex(&kdb[i], sizeof(KDB));
    keys += ":" + pc_testing::hex(kdb[i].sdb.get(), kdb[i].seg_cnt * sizeof(SDB)) + ",";
  }
  const len_str &root = com->inst_paths[1];
  return {std::string(root.str.get(), root.len), pc_testing::hex(&fdb, sizeof fdb), keys};
}

holder::holder(ii_testing::process &p, const fi_blk *fi, const std::string &key) : d_(nullptr) {
  std::vector<std::string> args = file_args(p.pcb, fi);
  // The program's path goes to the front and the record's key to the end, giving the order
  // program, data root, descriptor, keys, record key.
  args.insert(args.begin(), VELT_II_FI_HOLDER);
  args.push_back(key);
  d_ = new impl(args);
}

// Sends neither of the lines that release() and end() send; a test that wants the other process to
// finish in order calls end() first.
holder::~holder() { delete d_; }

std::string holder::line() { return d_->c.read_line(); }
// An empty line is the signal to let the record go. Read "held" with line() before this, or the
// test cannot know that the record was ever held.
void holder::release() {
  d_->c.send_line("");
  d_->released = true;
}
// The other process waits for two lines, one to release and one to finish. The first is sent here
// only if release() has not sent it, and the wait comes last, since the process cannot end before
// it has both.
void holder::end() {
  if (!d_->released) release();
  d_->c.send_line("");
  d_->c.wait();
}

}  // namespace ii_testing_fi
