// Design records and applications for the compile of files, domains and
// work fields (see dd_files.h).
#include "dict/testing/dd_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>

#include "core/com.h"
#include "core/ut.h"
#include "dict/dd_int.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"

namespace dd_testing {

namespace {

using init_fn = void (*)(FDB *, KDB *, SDB *, const char *, const char *);

// A design file of the application, open at the base level.
struct design {
  // Version "00" is fixed here, so each helper built on design works on that version of the
  // application.
  velt::cat_file f;
  design(init_fn init, const char *app) : f(init, app, "00") {
    // A fatal assertion returns from its function and cannot stand in a constructor, so a failed
    // open is only recorded and the caller runs on. The message gives the application and the
    // status, which tells this failure from the later ones it may cause.
    if (!f.open(com->base_scope, kFoNoDict, 0x0F, 0x0F)) ADD_FAILURE() << "open " << app << " " << f.status();
  }
  arb *a() { return f.file(); }
};

// Calls fn for the records of a in key 0 order, with the bytes and their length. The length is the
// one the file manager left in rec_len, or len when that is zero, so fn sees the true size of a
// shorter record. When first finds no start, fn is not called at all.
template <class F>
void each(arb *a, u16 len, F fn) {
  // first gets no buffer and can only position; the first record too comes from next.
  if (!velt::dd::first(a, 0)) return;
  // One buffer serves the whole walk and the next read overwrites it, so fn must copy what it
  // wants to keep.
  u8 *b = fm_testing::buf(len);
  while (velt::dd::next(a, b, len)) fn(b, a->rec_len != 0 ? a->rec_len : len);
}

// Counter behind the generated field identities. It lives as long as the process and no fixture
// resets it, so an identity depends on the fields built before; a test that needs a known value
// gives ident itself.
u32 g_ident = 0;

}  // namespace

// Builds the stored bytes of a FIELD record in two ways: through DELEM for the named members, and
// by offset into r for the rest. The record starts as blanks, so whatever is not assigned below
// stays blank.
std::vector<u8> field_rec(const field_def &d) {
  std::vector<u8> r(kFieldLen, ' ');
  auto *e = reinterpret_cast<DELEM *>(r.data());
  e->elem_no = d.elem_no;
  // An empty file name makes the row a work field: WCOUNT gets '1', ORDER NO of ORDERS gets '0'.
  e->wrk_flag = d.file[0] == 0 ? '1' : '0';
  ut_cpy_fill(e->elem_name, d.name, 22);
  e->fld_class = d.cls;
  ut_cpy_fill(e->base_name, d.base, 22);
  // For a substring these two carry its start and length, as 2 and 3 for A NAMESUB. Other rows
  // leave them 0, since their place and size come from the compile.
  e->elem_off = d.start;
  e->elem_len = d.len;
  e->occurs = d.occurs;
  ut_cpy_fill(e->fi_name, d.file, 8);
  e->seq_no = d.seq;
  e->add_stamp[0] = 0xF1E1D;
  // Zero asks for a generated identity: the first in a process is 1001, the next 1002. A given
  // ident does not advance the counter, so one above 1000 can meet a generated one.
  e->add_stamp[1] = d.ident != 0 ? d.ident : ++g_ident + 1000;
  e->chg_stamp[0] = e->chg_stamp[1] = 0;
  stamp_clear(e->cmpl_stamp);
  e->opt_code = ' ';
  e->fld_opt1 = e->fld_opt2 = 0;
  e->shr_opt1 = d.shr1;
  e->shr_opt2 = d.shr2;
  e->shr_opt3 = d.shr3;
  e->usage_type = d.usage;
  e->key_type = d.key_type;
  e->key_no = d.key_no;
  e->key_dir = d.dir;
  e->dup_opt = d.dup;
  e->lo_rng_op = e->hi_rng_op = kRngNone;
  // These bytes need a binary zero; the blank fill would leave 32 in them.
  r[525] = r[529] = r[531] = 0;
  r[kFldDomClass] = 0;
  return r;
}

// Builds the stored bytes of a RECORD record: blanks and characters in the front part, binary
// zeros from kFiRecLen to the end.
std::vector<u8> record_rec(const record_def &d) {
  std::vector<u8> r(kRecordLen, ' ');
  ut_cpy_fill(r.data(), d.name, 8);
  r[kFiClass] = d.cls;
  r[kFiOrg] = d.org;
  r[kFiOption] = static_cast<u8>(d.option);
  r[kFiShr2] = r[kFiShr2 + 1] = 0;
  r[kFiVarLen] = static_cast<u8>(d.var);
  r[19] = r[20] = r[21] = '0';
  r[kFiShr] = static_cast<u8>(d.shr1);
  r[kFiShr + 1] = static_cast<u8>(d.shr2);
  r[kFiShr + 2] = static_cast<u8>(d.shr3);
  // Clears all the rest of the record, so a byte at or beyond kFiRecLen can only be given a value
  // after this line.
  std::memset(r.data() + kFiRecLen, 0, kRecordLen - kFiRecLen);
  return r;
}

// Opens the design file once and writes the rows in the order given. The first row that fails ends
// the call with its name and status; the rows before it stay written.
void add_fields(const char *app, const std::vector<field_def> &rows) {
  design d(INIT_DFLD_FDB, app);
  for (const field_def &f : rows) {
    std::vector<u8> v = field_rec(f);
    // The record is built in a vector and then copied, because the records passed to the file
    // manager here live in buffers from fm_testing::buf.
    u8 *r = fm_testing::buf(kFieldLen);
    std::memcpy(r, v.data(), kFieldLen);
    ASSERT_TRUE(fm_testing::write_rec(d.a(), r, kFieldLen)) << f.name << " " << d.a()->status;
  }
}

void add_records(const char *app, const std::vector<record_def> &rows) {
  design d(INIT_DREC_FDB, app);
  for (const record_def &f : rows) {
    std::vector<u8> v = record_rec(f);
    u8 *r = fm_testing::buf(kRecordLen);
    std::memcpy(r, v.data(), kRecordLen);
    ASSERT_TRUE(fm_testing::write_rec(d.a(), r, kRecordLen)) << f.name << " " << d.a()->status;
  }
}

void add_domains(const char *app, const std::vector<domain> &rows) {
  design d(INIT_DDOM_FDB, app);
  for (const domain &m : rows) ASSERT_NO_FATAL_FAILURE(add_domain(d.a(), m));
}

// Numbers the texts from 1 in the order given, so RED, GREEN become 1 and 2. The count starts
// again with each call, so all tokens of a domain belong in one call.
void add_tokens(const char *app, const char *dom, const std::vector<std::string> &texts) {
  design d(INIT_DTOKEN_FDB, app);
  u32 n = 0;
  for (const std::string &t : texts) ASSERT_NO_FATAL_FAILURE(add_token(d.a(), dom, ++n, t.c_str()));
}

void empty_app(const char *app, bool compile_makes) {
  // A fatal assertion leaves only the function it stands in. The wrapper makes a failure inside a
  // helper end this function too, so no later step runs on a half-built root.
  ASSERT_NO_FATAL_FAILURE(native_root());
  ASSERT_NO_FATAL_FAILURE(dictionary_0ad());
  ASSERT_NO_FATAL_FAILURE(application(app, "00"));
  for (const char *f : kDesignFiles) {
    // The three files a compile can make itself. They are skipped only when compile_makes is set;
    // the other design files are made in both cases.
    const bool made = std::strcmp(f, "ELEMENT") == 0 || std::strcmp(f, "FILE") == 0 || std::strcmp(f, "BITMAP") == 0;
    if (!compile_makes || !made) {
      ASSERT_NO_FATAL_FAILURE(design_file(app, "00", f));
    }
  }
  ASSERT_NO_FATAL_FAILURE(sysdir(app, "00", "INITIAL"));
}

void std_domains(const char *app) {
  // Alpha rows give their length last. Number rows give none, and their size goes with the
  // picture: "99" is 1 byte, "999" is 2, "9999999999" is 4, and the packed "9999.99" takes 4 for
  // six digits and a sign. Changing a picture can therefore move the offsets that the fixtures
  // below count on.
  ASSERT_NO_FATAL_FAILURE(add_domains(app, {
                                               {"N2", 1, 1, "999"},
                                               {"N4", 1, 1, "9999999999"},
                                               {"NNEG", 1, 1, "-999", "-1"},
                                               {"NAME10", 4, 1, "", "", 10},
                                               {"CODE3", 4, 1, "", "", 3},
                                               {"WHEN8", 2, 1, "0807060504030201"},
                                               {"PACKED", 1, 2, "9999.99"},
                                               {"FLAG", 3, 1, ""},
                                               {"COLOUR", 4, 2, "**XXXX"},
                                               {"TEXT2498", 4, 1, "", "", 2498},
                                               {"A256", 4, 1, "", "", 256},
                                               {"A150", 4, 1, "", "", 150},
                                               {"N1", 1, 1, "99"},
                                               {"DAY4", 2, 1, "08070605"},
                                               {"A44", 4, 1, "", "", 44},
                                           }));
  ASSERT_NO_FATAL_FAILURE(add_tokens(app, "COLOUR", {"RED", "GREEN"}));
}

void orders(const char *app) {
  ASSERT_NO_FATAL_FAILURE(add_records(app, {{"ORDERS"}}));
  // After the domain come occurs, key_type and key_no: 1, 0, 0 is one occurrence and the primary
  // key. ORDER NAME leaves them out and takes 0xFF for both, which is no key.
  ASSERT_NO_FATAL_FAILURE(add_fields(app, {
                                              {"ORDER NO", "ORDERS", 1, kFcDomain, "N2", 1, 0, 0},
                                              {"ORDER NAME", "ORDERS", 2, kFcDomain, "NAME10"},
                                          }));
}

void alltypes(const char *app) {
  ASSERT_NO_FATAL_FAILURE(add_records(app, {{"ALLTYPES"}}));
  // No row states an offset; the ones noted here follow from the order of the rows and the domain
  // sizes. The synonym, the substring and the group header take no room of their own: A TAGS ends
  // at 26 + 3 x 3 = 35, where A FLAG starts, and the group's members fill 36 to 60. Adding, moving
  // or resizing a row shifts all that follow.
  field_def rows[] = {
      // offset 0: the primary key, 4 bytes
      {"A CODE", "ALLTYPES", 1, kFcDomain, "N4", 1, 0, 0},
      // 4: 8-byte date and time, two columns
      {"A WHEN", "ALLTYPES", 2, kFcDomain, "WHEN8"},
      // 12: packed, 4
      {"A AMOUNT", "ALLTYPES", 3, kFcDomain, "PACKED"},
      // 16: the key on a plain field with duplicates
      {"A NAME", "ALLTYPES", 4, kFcDomain, "NAME10", 1, 1, 0xFF, '+', '1'},
      // 26: 3 occurrences of 3
      {"A TAGS", "ALLTYPES", 5, kFcDomain, "CODE3", 3},
      {"A TAGSYN", "ALLTYPES", 6, kFcSynonym, "A TAGS", 2},
      {"A NAMESUB", "ALLTYPES", 7, kFcSubstr, "A NAME", 1, 0xFF, 0xFF, '+', ' ', 2, 3},
      // 35: logic
      {"A FLAG", "ALLTYPES", 8, kFcDomain, "FLAG"},
      // 36: the group key: 2 x 4 and 2 x 8
      {"A GROUP", "ALLTYPES", 9, kFcGroup, "A GWHEN", 1, 1, 0xFF, '-'},
      {"A GNUM", "ALLTYPES", 10, kFcDomain, "N4", 2},
      {"A GWHEN", "ALLTYPES", 11, kFcDomain, "WHEN8", 2},
      // 60: key type 2, null -1
      {"A NEG", "ALLTYPES", 12, kFcDomain, "NNEG", 1, 2, 0xFF, '+', '1'},
      // 62: token, binary 1; 63: logic
      {"A COLOUR", "ALLTYPES", 13, kFcDomain, "COLOUR"},
      {"A PAD", "ALLTYPES", 14, kFcDomain, "FLAG"},
      // 64: text up to the date
      {"A NOTE", "ALLTYPES", 15, kFcDomain, "A44"},
      // 108: a date of century to day, 4 bytes
      {"A DAY", "ALLTYPES", 16, kFcDomain, "DAY4"},
  };
  ASSERT_NO_FATAL_FAILURE(add_fields(app, std::vector<field_def>(std::begin(rows), std::end(rows))));
}

void varlen(const char *app) {
  ASSERT_NO_FATAL_FAILURE(add_records(app, {{.name = "VARLEN", .var = '1'}}));
  // Four occurrences of 10 characters after the 4-byte key make the longest record 44 bytes.
  ASSERT_NO_FATAL_FAILURE(add_fields(app, {
                                              {"V NO", "VARLEN", 1, kFcDomain, "N4", 1, 0, 0},
                                              {"V TEXT", "VARLEN", 2, kFcDomain, "NAME10", 4},
                                          }));
}

void big(const char *app) {
  ASSERT_NO_FATAL_FAILURE(add_records(app, {{"BIG"}}));
  // 2 bytes of key and 2498 of text give the 2500-byte record.
  ASSERT_NO_FATAL_FAILURE(add_fields(app, {
                                              {"B NO", "BIG", 1, kFcDomain, "N2", 1, 0, 0},
                                              {"B TEXT", "BIG", 2, kFcDomain, "TEXT2498"},
                                          }));
}

void twelve_keys(const char *app) {
  ASSERT_NO_FATAL_FAILURE(add_records(app, {{"KEYS12"}}));
  static const char *const kNames[] = {"K0", "K1", "K2", "K3", "K4", "K5", "K6", "K7", "K8", "K9", "K10", "K11"};
  std::vector<field_def> rows;
  for (u32 i = 0; i < 12; ++i) {
    // Sequence numbers start at 1 while the names start at K0. Eleven 4-byte fields come first, so
    // K11 lands at 11 x 4 = 44.
    field_def f{kNames[i], "KEYS12", i + 1, kFcDomain, i == 11 ? "NNEG" : "N4"};
    f.key_type = i == 0 ? 0 : 1;
    // Only the primary key states its number; the others give a key type and leave the number at
    // 0xFF.
    f.key_no = i == 0 ? 0 : 0xFF;
    f.dup = i == 0 ? ' ' : '1';
    rows.push_back(f);
  }
  ASSERT_NO_FATAL_FAILURE(add_fields(app, rows));
}

void relative(const char *app) {
  ASSERT_NO_FATAL_FAILURE(add_records(app, {{.name = "REL1", .org = kOrgRelative}}));
  ASSERT_NO_FATAL_FAILURE(add_fields(app, {
                                              {"R NO", "REL1", 1, kFcDomain, "N4", 1, 0, 0},
                                              {"R AMOUNT", "REL1", 2, kFcDomain, "PACKED"},
                                              {"R NAME", "REL1", 3, kFcDomain, "NAME10"},
                                          }));
}

void work_fields(const char *app) {
  // With no file name, field_rec marks both rows as work fields.
  ASSERT_NO_FATAL_FAILURE(add_fields(app, {
                                              {.name = "WCOUNT", .base = "N4"},
                                              {.name = "WNAME", .base = "NAME10", .occurs = 2},
                                          }));
}

// Run it after empty_app: it needs the data root, and app's DOMAIN design file must exist. The
// target domains in OTH and 0LA are written first, then the three referring rows in app.
void ref_domains(const char *app) {
  ASSERT_NO_FATAL_FAILURE(application("OTH", "00"));
  for (const char *f : {"DOMAIN", "TOKEN"}) ASSERT_NO_FATAL_FAILURE(design_file("OTH", "00", f));
  ASSERT_NO_FATAL_FAILURE(add_domains("OTH", {{"ODOM", 4, 1, "", "", 6}, {"OCOL", 4, 2, "**XXXX"}}));
  ASSERT_NO_FATAL_FAILURE(add_tokens("OTH", "OCOL", {"BLUE", "GREY", "PINK"}));
  ASSERT_NO_FATAL_FAILURE(sysdir("0LA", "00", "DOMAIN"));
  ASSERT_NO_FATAL_FAILURE(design_file("0LA", "00", "DOMAIN"));
  ASSERT_NO_FATAL_FAILURE(add_domains("0LA", {{"LADOM", 1, 1, "999"}}));
  // Builds a domain that has no type of its own, only the place it refers to: the application in 3
  // bytes at 279 and the domain name in 22 bytes at 282.
  auto ref = [](const char *name, const char *ap, const char *base) {
    std::vector<u8> r = domain_rec({name, 0, 0});
    r[82] = 0;
    ut_cpy_fill(r.data() + 279, ap, 3);
    ut_cpy_fill(r.data() + 282, base, 22);
    return r;
  };
  design d(INIT_DDOM_FDB, app);
  for (const auto &v : {ref("REFDOM", "OTH", "ODOM"), ref("REFCOL", "OTH", "OCOL"), ref("REFLA", "0LA", "LADOM")}) {
    u8 *r = fm_testing::buf(kDomainLen);
    std::memcpy(r, v.data(), kDomainLen);
    ASSERT_TRUE(fm_testing::write_rec(d.a(), r, kDomainLen)) << d.a()->status;
  }
}

// The buffer is both key and result: blanks with the file name in front go in, the whole record
// comes out. A read that fails for whatever reason gives an empty vector, not a test failure.
std::vector<u8> file_rec_of(const char *app, const char *file) {
  design d(INIT_DFI_FDB, app);
  u8 *r = fm_testing::buf(kFileRecLen);
  SET_BLANK(r, kFileRecLen);
  ut_cpy_fill(r, file, 8);
  if (!velt::dd::rd(d.a(), r, kFileRecLen, 0, kAoEqual)) return {};
  return std::vector<u8>(r, r + kFileRecLen);
}

std::vector<DELEM> elems_of(const char *app, const char *file) {
  design d(INIT_DELEM_FDB, app);
  std::vector<DELEM> out;
  auto &e = *reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
  SET_BLANK(&e, sizeof e);
  ut_cpy_fill(e.fi_name, file, 8);
  // Sequence numbers start at 1, so 0 places the walk before the file's first element. The blank
  // fill would otherwise stand here as a large number.
  e.seq_no = 0;
  if (!velt::dd::at(d.a(), &e, sizeof e, 2)) return out;
  // next overwrites e together with its fi_name, so the name to compare with is kept apart. Key 2
  // holds a file's elements together, and the walk ends at the first one of another file.
  char name[8];
  ut_cpy_fill(name, file, 8);
  while (velt::dd::next(d.a(), &e, sizeof e) && std::memcmp(e.fi_name, name, 8) == 0) out.push_back(e);
  return out;
}

std::vector<u8> field_of(const char *app, const char *name) {
  design d(INIT_DFLD_FDB, app);
  u8 *r = fm_testing::buf(kFieldLen);
  SET_BLANK(r, kFieldLen);
  ut_cpy_fill(r + 5, name, 22);
  if (!velt::dd::rd(d.a(), r, kFieldLen, 0, kAoEqual)) return {};
  return std::vector<u8>(r, r + kFieldLen);
}

namespace {

// The FIELD record of the name read with a hold into r; the design file
// stays open in d.
void held_field(design &d, const char *name, u8 *r) {
  SET_BLANK(r, kFieldLen);
  ut_cpy_fill(r + 5, name, 22);
  // The hold belongs to the read that reput and del build on: both act on the record this call
  // left current in d.
  ASSERT_TRUE(velt::dd::rd(d.a(), r, kFieldLen, 0, kAoEqual | kAoHold)) << name;
}

}  // namespace

// Overwrites raw bytes, so v must already have the stored form, and off + n must stay within
// kFieldLen; nothing checks it.
void set_field(const char *app, const char *name, u16 off, const void *v, u16 n) {
  design d(INIT_DFLD_FDB, app);
  u8 *r = fm_testing::buf(kFieldLen);
  ASSERT_NO_FATAL_FAILURE(held_field(d, name, r));
  std::memcpy(r + off, v, n);
  ASSERT_TRUE(velt::dd::reput(d.a(), r, kFieldLen));
}

void del_field(const char *app, const char *name) {
  design d(INIT_DFLD_FDB, app);
  u8 *r = fm_testing::buf(kFieldLen);
  ASSERT_NO_FATAL_FAILURE(held_field(d, name, r));
  // del takes no key; it removes the record that held_field has just read.
  ASSERT_TRUE(velt::dd::del(d.a()));
}

// The class byte stands before the name in the key, so a domain is found only under the class it
// was stored with.
std::vector<u8> domain_of(const char *app, u8 cls, const char *name) {
  design d(INIT_DDOM_FDB, app);
  u8 *r = fm_testing::buf(kDomainLen);
  SET_BLANK(r, kDomainLen);
  r[0] = cls;
  ut_cpy_fill(r + 1, name, 22);
  if (!velt::dd::rd(d.a(), r, kDomainLen, 0, kAoEqual)) return {};
  return std::vector<u8>(r, r + kDomainLen);
}

std::vector<init_chunk> inits_of(const char *app, const char *file) {
  design d(INIT_DINIT_FDB, app);
  std::vector<init_chunk> out;
  char name[8];
  ut_cpy_fill(name, file, 8);
  // A record is the file name (8 bytes), the kind at 8, the chunk number at 9 to 12 in
  // little-endian order, and the data from 13. The longest, 1013 bytes, carries 1000 of data; one
  // of 33 bytes carries 20.
  each(d.a(), 1013, [&](const u8 *r, u16 len) {
    if (std::memcmp(r, name, 8) != 0) return;
    out.push_back({r[8], velt::get_u32le(r + 9), std::vector<u8>(r + 13, r + len)});
  });
  return out;
}

std::vector<std::vector<u8>> all_of(const char *app, const char *file) {
  struct row {
    const char *file;
    init_fn init;
    u16 len;
  };
  // The lengths are the longest record of each file and size the read buffer. A file not listed,
  // such as BITMAP, gives an empty result without a failure, so an empty result proves nothing for
  // such a name.
  static const row kRows[] = {{"ELEMENT", INIT_DELEM_FDB, 592},  {"FILE", INIT_DFI_FDB, 304},
                              {"INITIAL", INIT_DINIT_FDB, 1013}, {"FIELD", INIT_DFLD_FDB, 604},
                              {"DOMAIN", INIT_DDOM_FDB, 584},    {"TOKEN", INIT_DTOKEN_FDB, 60},
                              {"RECORD", INIT_DREC_FDB, 212}};
  std::vector<std::vector<u8>> out;
  for (const row &r : kRows) {
    if (std::strcmp(r.file, file) != 0) continue;
    design d(r.init, app);
    each(d.a(), r.len, [&](const u8 *b, u16 len) { out.emplace_back(b, b + len); });
  }
  return out;
}

// Only standard output is captured; a command that wants its error output too must redirect it.
// When popen fails the result keeps its defaults, -1 and no text.
run_result run_command(const std::string &cmd) {
  run_result r;
  std::FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The output is read to its end first, so the command cannot block on a full pipe while pclose
  // waits for it.
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string numbers(const velt::dd_outcome &o) {
  std::string s;
  for (const dd_msg2 &m : o.msgs) s += std::to_string(m.number) + " ";
  return s;
}

}  // namespace dd_testing
