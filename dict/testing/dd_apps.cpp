// Compiled dictionaries written directly (see dd_testing.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/com.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "dict/testing/dd_files.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"

namespace dd_testing {

// A counter shared by every elem_rec call in the process and returned by reference, so a caller
// can read or set it.
u32 &elem_stamps() {
  static u32 added = 0;
  return added;
}

// Builds an ELEMENT record in layers: blanks, then zeros and '0' flags, then the type's conversion
// defaults, then the values of the definition. Later layers overwrite earlier ones, so the order
// matters.
DELEM elem_rec(const elem_def &d) {
  DELEM e;
  // Blanks suit the text fields, but a one-byte number left blank would read as 32; that is why
  // the numeric members are zeroed one by one after this.
  SET_BLANK(&e, sizeof e);
  e.alp_cnv_code = 0;
  e.alp_sub_type = 0;
  e.alignment = 0;
  e.alp_cnv_flag = '0';
  e.wrap_flag = '0';
  e.signed_flag = '0';
  e.hi_digits = e.lo_digits = 0;
  e.fld_opt3 = e.fld_opt4 = e.fld_opt5 = 0;
  // The conversions' fields first: the work-element builders set more
  // than those.
  if (IS_ELEM_NUM(d.type)) INIT_NUM_DELEM(&e, d.len, d.digits);
  // Alpha defaults go to domain-class elements alone; a group or group end keeps the zeros set
  // above even if its type is alpha.
  if (IS_ELEM_ALP(d.type) && d.cls == kFcDomain) INIT_ALP_DELEM(&e, d.len);
  e.elem_no = d.ano;
  e.wrk_flag = d.wrk;
  ut_cpy_fill(e.elem_name, d.name, sizeof e.elem_name);
  e.fld_class = d.cls;
  ut_cpy_fill(e.base_name, d.base, sizeof e.base_name);
  e.elem_off = d.off;
  e.elem_len = d.len;
  e.occurs = d.occurs;
  ut_cpy_fill(e.fi_name, d.file, sizeof e.fi_name);
  e.seq_no = d.seq;
  // The add stamp is a unique key of the ELEMENT file.
  e.add_stamp[0] = 0x7E57;
  // Incremented before use, so the first record gets 1. The count does not restart for another
  // application, which keeps stamps distinct across several write_design calls.
  e.add_stamp[1] = ++elem_stamps();
  e.chg_stamp[0] = 7;
  e.chg_stamp[1] = d.seq;
  stamp_clear(e.cmpl_stamp);
  e.opt_code = d.opt_code;
  e.fld_opt1 = 0;
  e.fld_opt2 = d.opt2;
  ut_cpy_fill(e.label, d.label, sizeof e.label);
  e.shr_opt1 = d.shr1;
  e.shr_opt2 = d.shr2;
  e.shr_opt3 = d.shr3;
  e.usage_type = d.usage;
  e.key_type = d.key_type;
  e.key_no = d.key_no;
  e.key_dir = d.dir;
  e.dup_opt = d.dup;
  e.lo_rng_op = e.hi_rng_op = kRngNone;
  e.fld_no = d.fld_no;
  // A group end carries type 0, whatever type its definition names.
  e.elem_type = d.cls == kFcGroupEnd ? 0 : d.type;
  ut_cpy_fill(e.init_val, d.init, sizeof e.init_val);
  ut_cpy_fill(e.null_text, d.null, sizeof e.null_text);
  e.dom_rng_op1 = e.dom_rng_op2 = kRngNone;
  e.token_len = d.token_len;
  return e;
}

// Lays out a FILE record byte by byte from blanks; the offsets here have to agree with the record
// layout the dictionary code reads.
std::vector<u8> file_rec(const file_def &d) {
  std::vector<u8> r(kFileRecLen, ' ');
  u8 *p = r.data();
  ut_cpy_fill(p, d.name, 8);
  p[12] = kClassDisk;
  p[13] = d.org;
  p[14] = static_cast<u8>(d.ctl_flag);
  p[15] = static_cast<u8>(d.ctl1);
  p[16] = static_cast<u8>(d.ctl2);
  p[18] = static_cast<u8>(d.var);
  ut_cpy_fill(p + 23, d.text, 30);
  p[95] = static_cast<u8>(d.shr1);
  p[96] = static_cast<u8>(d.shr2);
  p[97] = static_cast<u8>(d.shr3);
  velt::put_u16le(p + 98, d.rec_len);
  velt::put_u32le(p + kFiElemNo1, d.rec_ano);
  velt::put_u32le(p + kFiElemNo2, d.ctl_ano);
  velt::put_u32le(p + kFiElemNoDate, 5);
  velt::put_u32le(p + kFiElemNoDate + 4, 6);
  velt::put_u32le(p + kFiCmplDate, 0);
  velt::put_u32le(p + kFiCmplDate + 4, 0);
  velt::put_u32le(p + kFiStructDate, 8);
  velt::put_u32le(p + kFiStructDate + 4, 9);
  // Clears bytes 140 to 179, which include the two words at 172 and 176, so it has to come before
  // they are written.
  std::memset(p + 140, 0, 40);
  velt::put_u32le(p + 172, d.special1);
  velt::put_u32le(p + 176, d.special2);
  p[180] = static_cast<u8>(d.keys.size());
  // Clears three arrays of 17 entries, of one, two and four bytes each: they start at 181, 198
  // (181 + 17) and 232 (198 + 34) and end at 299, just before the usage byte at 300.
  std::memset(p + 181, 0, 17 + 34 + 68);
  // Key i fills entry i of each array; key 1, for instance, goes to bytes 182, 200 and 236. More
  // than 17 keys would run from one array into the next.
  for (size_t i = 0; i < d.keys.size(); ++i) {
    p[181 + i] = d.keys[i].segs;
    velt::put_u16le(p + 198 + 2 * i, d.keys[i].len);
    velt::put_u32le(p + 232 + 4 * i, d.keys[i].seq);
  }
  p[300] = static_cast<u8>(d.usage);
  return r;
}

// Makes sure the system directory and its ELEMENT and FILE entries are there, opens or creates the
// two design files, then writes one record for each definition. The design files may already hold
// records, so several calls can add to one application.
void write_design(const char *app, const char *ver, const std::vector<file_def> &files,
                  const std::vector<elem_def> &elems, u8 fi_class) {
  {
    // In a scope of its own, so this handle is gone before sysdir adds the entries below.
    velt::cat_file d(INIT_DSYSDIR_FDB);
    ASSERT_NE(fm_testing::make(&d), nullptr) << d.status();
  }
  for (const char *f : {"ELEMENT", "FILE"}) ASSERT_NO_FATAL_FAILURE(sysdir(app, ver, f));
  velt::cat_file fi(INIT_DFI_FDB, app, ver);
  velt::cat_file el(INIT_DELEM_FDB, app, ver);
  // Memory design files stay open for the test.
  struct keep {
    velt::cat_file *f[2];
    bool on;
    // Declared after fi and el, so it is destroyed before them, also when an assertion returns
    // early, and the release takes effect before their own destructors run.
    ~keep() {
      if (on) f[0]->release(), f[1]->release();
    }
  } kept{{&fi, &el}, fi_class == kClassMemory};
  // Made as the dictionary compile makes them, with their structure
  // files; an existing design file takes the records too.
  for (velt::cat_file *f : {&fi, &el}) {
    // The class has to be set before create is called, as the file is made from this block.
    f->fdb()->fi_class = fi_class;
    const u32 options = fi_class == kClassMemory ? kFoCreateOpen | kFoNoDict : kFoCreateOpen;
    // A failed create is taken to mean that the file exists, and it is opened instead; if that
    // fails too, the status shown is the one from the open.
    if (!f->create(com->base_scope, 0, options, 0x0F, 0x0F)) {
      ASSERT_TRUE(f->open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << f->status();
    }
  }
  for (const file_def &f : files) {
    std::vector<u8> r = file_rec(f);
    u8 *rec = fm_testing::buf(kFileRecLen);
    std::memcpy(rec, r.data(), kFileRecLen);
    ASSERT_TRUE(fm_testing::write_rec(fi.file(), rec, kFileRecLen)) << f.name << " " << fi.file()->status;
  }
  for (const elem_def &d : elems) {
    // The record is built in a buffer from fm_testing and written from there, as the other writers
    // in these helpers do.
    auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
    *e = elem_rec(d);
    ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << d.name << " " << el.file()->status;
  }
}

namespace {

// Appends ready-made records to one of 0LA's design files. It opens without creating, so
// design_file must have made the file before this is called.
void write_rows(void (*init)(FDB *, KDB *, SDB *, const char *, const char *),
                const std::vector<std::vector<u8>> &rows) {
  velt::cat_file f(init, "0LA", "00");
  ASSERT_TRUE(f.open(com->base_scope, kFoNoDict, 0x0F, 0x0F)) << f.status();
  for (const std::vector<u8> &r : rows) {
    u8 *b = fm_testing::buf(static_cast<u32>(r.size()));
    std::memcpy(b, r.data(), r.size());
    ASSERT_TRUE(fm_testing::write_rec(f.file(), b, static_cast<u32>(r.size()))) << f.file()->status;
  }
}

// Standard output set aside while it lives: a compile without a calling
// process lists what it compiles there, and programs that print their
// own results (velt_scdump) build this fixture.
struct quiet_stdout {
  int saved;
  quiet_stdout() {
    // Text already buffered belongs to the real output, so it is flushed before descriptor 1 is
    // redirected.
    std::fflush(stdout);
    saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    // After dup2, descriptor 1 holds /dev/null by itself and the extra descriptor can go. If
    // /dev/null does not open, output simply stays where it was.
    if (null >= 0) ::dup2(null, 1), ::close(null);
  }
  ~quiet_stdout() {
    // Flushed while descriptor 1 still leads to /dev/null; otherwise the buffered listing would
    // appear once the real output is back.
    std::fflush(stdout);
    if (saved >= 0) ::dup2(saved, 1), ::close(saved);
  }
};

}  // namespace

// Writes the design records that design_records makes from the field table, then compiles them, so
// 0LA's dictionary comes from the same table as the offsets in pdf.h.
void la_predefined() {
  for (const char *f : {"DOMAIN", "FIELD", "RECORD", "INITIAL"}) ASSERT_NO_FATAL_FAILURE(design_file("0LA", "00", f));
  const velt::pdf::design d = velt::pdf::design_records();
  ASSERT_NO_FATAL_FAILURE(write_rows(INIT_DDOM_FDB, d.domains));
  ASSERT_NO_FATAL_FAILURE(write_rows(INIT_DREC_FDB, d.records));
  ASSERT_NO_FATAL_FAILURE(write_rows(INIT_DFLD_FDB, d.fields));
  // Lives to the end of the function, so both the record compiles and the work-field compile are
  // silent, and standard output returns even when an assertion leaves early.
  const quiet_stdout quiet;
  for (const velt::pdf::record &r : velt::pdf::kRecords) {
    const velt::dd_outcome o = velt::dd_compile("0LA", "00", r.name);
    ASSERT_TRUE(o.written) << r.name << ": " << numbers(o);
  }
  // The records are compiled by name above; this separate compile with "*" brings in the work
  // fields, which belong to no record.
  const velt::dd_outcome o = velt::dd_compile("0LA", "00", "*");
  ASSERT_TRUE(o.written) << "0LA's work fields: " << numbers(o);
}

// Adds application TST, changes two words of its application record, then writes a small
// dictionary with one keyed file, one plain file and one with a defective key group.
void test_application() {
  ASSERT_TRUE(fm_testing::add_appl("TST", "00")) << fm_dap_arb->status;
  u8 *ap = fm_testing::buf(kApplLen);
  SET_BLANK(ap, kApplLen);
  // The key of the application record starts at offset 4: the three-character application name
  // followed by the two-character version.
  std::memcpy(ap + 4, "TST00", 5);
  arb *dap = fm_dap_arb;
  dap->rec = ap;
  dap->max_len = kApplLen;
  dap->key_num = 0;
  dap->key_end = nullptr;
  // Reads the exact key and holds the record, because it is rewritten below.
  dap->options = kAoEqual | kAoHold;
  ASSERT_TRUE(fm_read(dap)) << dap->status;
  velt::put_u32le(ap + 296, 11);
  velt::put_u32le(ap + 300, 22);
  dap->rec = ap;
  dap->rec_len = kApplLen;
  // The read's options are cleared, so that equal and hold do not carry over into the rewrite.
  dap->options = 0;
  ASSERT_TRUE(fm_rewrite(dap)) << dap->status;

  // KEYED's length of 47 is what its elements below add up to: the last ones, at offset 45, are 2
  // bytes long. Changing an element's width means changing the offsets after it and this length.
  const std::vector<file_def> files = {
      {.name = "KEYED",
       .org = kOrgKeyed,
       .rec_len = 47,
       .rec_ano = 2000001,
       .ctl_ano = 2000002,
       .keys = {{1, 3}, {4, 2}, {5, 2}, {6, 2}},
       .special1 = 7,
       .special2 = 8,
       .usage = '1',
       .text = "The keyed test file"},
      {.name = "PLAIN", .rec_len = 20, .rec_ano = 2000003, .ctl_ano = 2000004, .ctl_flag = '1', .ctl1 = 1, .ctl2 = 0},
      {.name = "ZBROKEN", .org = kOrgKeyed, .rec_len = 8, .rec_ano = 2000005, .ctl_ano = 2000006, .keys = {{1, 3}}},
  };
  // Covers the cases a dictionary reader has to tell apart. KEY GROUP spans bytes 0 to 9, two CODE
  // A of 4 and a CODE B of 2, and names CODE B, its last member, as base. COLOUR and SHADE share
  // offset 45. Z GROUP's base MISSING matches no element, WBAD's initial value 99999 exceeds its 4
  // digits, and WNULL has a null text that is no number.
  const std::vector<elem_def> elems = {
      {.name = "KEY GROUP",
       .file = "KEYED",
       .seq = 1,
       .ano = 2000001,
       .cls = kFcGroup,
       .base = "CODE B",
       .type = ET_ALP,
       .off = 0,
       .len = 10,
       .key_no = 0,
       .key_type = 0},
      {.name = "CODE A", .file = "KEYED", .seq = 2, .ano = 2000001, .off = 0, .len = 4, .occurs = 2, .fld_no = 1},
      {.name = "CODE B", .file = "KEYED", .seq = 3, .ano = 2000001, .off = 8, .len = 2, .fld_no = 3, .dir = '-'},
      {.name = "WHEN",
       .file = "KEYED",
       .seq = 4,
       .ano = 2000001,
       .type = ET_DATE_BIN,
       .off = 10,
       .len = 8,
       .fld_no = 4,
       .key_no = 1,
       .key_type = 1,
       .dup = '0'},
      {.name = "AMOUNT",
       .file = "KEYED",
       .seq = 5,
       .ano = 2000001,
       .type = ET_BIN,
       .off = 18,
       .len = 8,
       .fld_no = 6,
       .key_no = 2,
       .key_type = 1,
       .dup = '1',
       .digits = 10},
      {.name = "TAGS",
       .file = "KEYED",
       .seq = 6,
       .ano = 2000001,
       .off = 26,
       .len = 3,
       .occurs = 2,
       .fld_no = 8,
       .key_no = 3,
       .key_type = 2,
       .dup = '1',
       .opt_code = '1',
       .label = "By tags"},
      {.name = "LABEL",
       .file = "KEYED",
       .seq = 7,
       .ano = 2000001,
       .off = 32,
       .len = 10,
       .fld_no = 10,
       .opt2 = 2,
       .usage = 2},
      {.name = "OWNER", .file = "KEYED", .seq = 8, .ano = 2000001, .off = 42, .len = 3, .fld_no = 11, .usage = 3},
      {.name = "COLOUR",
       .file = "KEYED",
       .seq = 9,
       .ano = 2000001,
       .base = "COLOUR",
       .type = ET_BIN,
       .off = 45,
       .len = 2,
       .fld_no = 12,
       .token_len = 10,
       .digits = 4},
      {.name = "SHADE",
       .file = "KEYED",
       .seq = 10,
       .ano = 2000001,
       .base = "COLOUR",
       .type = ET_BIN,
       .off = 45,
       .len = 2,
       .fld_no = 13,
       .token_len = 10,
       .digits = 4},
      {.name = "NOTE", .file = "PLAIN", .seq = 1, .ano = 2000003, .off = 0, .len = 20, .fld_no = 1, .opt2 = 2},
      {.name = "Z GROUP",
       .file = "ZBROKEN",
       .seq = 1,
       .ano = 2000005,
       .cls = kFcGroup,
       .base = "MISSING",
       .len = 8,
       .key_no = 0,
       .key_type = 0},
      {.name = "Z CODE", .file = "ZBROKEN", .seq = 2, .ano = 2000005, .off = 0, .len = 4, .occurs = 2, .fld_no = 1},
      {.name = "WNAMES", .ano = 4000001, .len = 10, .occurs = 3, .wrk = '1'},
      {.name = "WTOTAL", .ano = 4000002, .type = ET_BIN, .len = 4, .wrk = '1', .init = "5", .null = "0", .digits = 9},
      {.name = "WBAD", .ano = 4000003, .type = ET_BIN, .len = 2, .wrk = '1', .init = "99999", .null = "0", .digits = 4},
      {.name = "WNULL", .ano = 4000004, .type = ET_BIN, .len = 2, .wrk = '1', .null = "X", .digits = 4},
  };
  // Takes the default file class, as no fifth argument is given.
  ASSERT_NO_FATAL_FAILURE(write_design("TST", "00", files, elems));
}

}  // namespace dd_testing
