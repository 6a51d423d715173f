// The bootstrap's test helpers and the writer of its fixture kit.
#include "dict/testing/bs_kit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/com.h"
#include "core/ut.h"
#include "dict/bs_int.h"
#include "dict/dd.h"
#include "dict/dd_int.h"
#include "dict/testing/dd_files.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "native/brf.h"

namespace bs_testing {

namespace {

using ctor = void (*)(FDB *, KDB *, SDB *, const char *, const char *);
// Pairs a design file's name with the catalogue constructor that fills in its description.
struct design_row {
  const char *name;
  ctor init;
};
// Searched by name in catalogue_summary, so the order of the rows has no effect on the SUMMARY
// text; the caller's list of names sets that.
const design_row kDesign[] = {
    {"BITMAP", INIT_DBITMAP_FDB}, {"CHILD", INIT_DCHLD_FDB},  {"CHR", INIT_DCHR_FDB},      {"DOMAIN", INIT_DDOM_FDB},
    {"ELEMENT", INIT_DELEM_FDB},  {"FILE", INIT_DFI_FDB},     {"FIELD", INIT_DFLD_FDB},    {"FRAME", INIT_DFRM_FDB},
    {"INITIAL", INIT_DINIT_FDB},  {"ITEM", INIT_DITM_FDB},    {"PROCESS", INIT_DPROC_FDB}, {"RECORD", INIT_DREC_FDB},
    {"ROW", INIT_DROW_FDB},       {"SELECT", INIT_DSLCT_FDB}, {"STMT", INIT_DSTMT_FDB},    {"TOKEN", INIT_DTOKEN_FDB},
};

// Storage for one constructor call: the file block and the key and segment arrays it is handed.
// The arrays have fixed sizes, so a design file with more than kCatKeys keys or kCatSegs segments
// needs those constants raised first.
struct fdb_room {
  FDB fdb;
  KDB kdb[kCatKeys];
  SDB sdb[kCatSegs];
};

// Pads with blanks to exactly 22 characters; a longer name would be cut to 22.
std::string name22(const std::string &s) {
  std::string n = s;
  n.resize(22, ' ');
  return n;
}

void hex_lines(std::string *out, u32 len) {
  for (u32 i = 0; i < len; ++i) {
    *out += "00";
    // Breaks after each 40 bytes (80 digits) and after the last byte: 47 bytes give a line of 40
    // and a line of 7, 80 bytes give two full lines with no empty third, and a length of 0 writes
    // nothing.
    if (i % 40 == 39 || i + 1 == len) *out += '\n';
  }
}

// Accepts a path with or without ".dat", since native_records may be given either. A string that
// is just ".dat" is left as it is.
std::string stem_of(const std::string &dat) {
  std::string s = dat;
  if (s.size() > 4 && s.compare(s.size() - 4, 4, ".dat") == 0) s.resize(s.size() - 4);
  return s;
}

// Writes value as packed decimal with the sign in the low nibble of byte sign_at and zeros in the
// bytes after it. With len 3, value 37 and sign_at 2, the 7 goes to the high nibble of byte 2 and
// the 3 to the low nibble of byte 1, giving 00 03 7s, where s is the sign.
void put_packed(u8 *p, u16 len, u32 value, bool neg, u16 sign_at) {
  std::memset(p, 0, len);
  // Digits from the units up, the units in the high nibble of the sign byte.
  i32 nib = 2 * sign_at;  // the units digit's nibble index
  // Even nibble indexes are high halves and odd ones low halves. The loop stops at the front of
  // the field, so digits that do not fit are dropped from the high end.
  for (u32 v = value; v != 0 && nib >= 0; v /= 10, --nib) {
    u8 &b = p[nib / 2];
    b = static_cast<u8>(nib % 2 == 0 ? (b & 0x0F) | (v % 10) << 4 : (b & 0xF0) | v % 10);
  }
  // The sign nibble is copied from com's own packed constants for minus one and one, so com has to
  // be set up before a packed field is made.
  const u8 sign = static_cast<u8>((neg ? com->pd_m1[7] : com->pd_1[7]) & 0x0F);
  p[sign_at] = static_cast<u8>((p[sign_at] & 0xF0) | sign);
}

// Creates the directories above the path first, because opening an output stream does not create
// them. A stream that failed to open also makes the result false.
bool write_text(const std::string &path, const std::string &text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary);
  f << text;
  return static_cast<bool>(f);
}

}  // namespace

const std::vector<const char *> kKitDesign = {"BITMAP", "CHILD",  "CHR",     "DOMAIN", "ELEMENT", "FILE",
                                              "FIELD",  "FRAME",  "INITIAL", "ITEM",   "PROCESS", "RECORD",
                                              "ROW",    "SELECT", "STMT",    "TOKEN"};
const std::vector<const char *> kKitExtra = {"CHILD", "CHR", "FRAME", "ITEM", "PROCESS", "ROW", "SELECT", "STMT"};

// For each name, writes a FILE line, then each key with its segments, then the field lines, then
// two images of the record length. The constructors are run with application 0AD, version 00.
std::string catalogue_summary(const std::vector<const char *> &names) {
  std::string out = "1\n";
  char line[160];
  for (const char *name : names) {
    const design_row *row = nullptr;
    for (const design_row &r : kDesign)
      if (std::strcmp(r.name, name) == 0) row = &r;
    // A name without a row in kDesign is passed over silently, so a new design file needs a row
    // there as well as a place in the caller's list.
    if (row == nullptr) continue;
    fdb_room d{};
    row->init(&d.fdb, d.kdb, d.sdb, "0AD", "00");
    // One binary field a key segment, once per offset.
    std::vector<velt::bs_fld> flds;
    std::set<u16> seen;
    // The fields are gathered before anything is written, because the FILE line carries their
    // count. The set of offsets keeps a segment shared by several keys from being listed twice.
    for (u8 k = 0; k < d.fdb.key_cnt; ++k) {
      const KDB &kd = d.kdb[k];
      for (u8 s = 0; s < kd.seg_cnt; ++s) {
        const SDB &sd = kd.sdb.get()[s];
        // The top bit of the segment type is masked off for the comparison, so a binary segment
        // counts whether or not that bit is set.
        if ((sd.type & 0x7F) == kStBinary && seen.insert(sd.offset).second)
          flds.push_back({velt::kBsBinary, sd.offset, sd.length, 1});
      }
    }
    if (std::strcmp(name, "STMT") == 0) flds.push_back({velt::kBsBinary, velt::kBsStmtVerb, 2, 1});
    std::snprintf(line, sizeof line, "FILE:  %-8.8s %d %d 0 %d %d %d %zu\n", name, d.fdb.fi_class, d.fdb.org,
                  d.fdb.rec_len, d.fdb.var_len, d.fdb.key_cnt, flds.size());
    out += line;
    for (u8 k = 0; k < d.fdb.key_cnt; ++k) {
      const KDB &kd = d.kdb[k];
      // Key 0 gets flag bit 4 on top of what its constructor set.
      const int flags = kd.flags | (kd.key_num == 0 ? 4 : 0);
      std::snprintf(line, sizeof line, "KEY:  %s %c %d %d %d\n", name22("KEY " + std::to_string(kd.key_num)).c_str(),
                    kd.dir, kd.key_num, flags, kd.seg_cnt);
      out += line;
      for (u8 s = 0; s < kd.seg_cnt; ++s) {
        const SDB &sd = kd.sdb.get()[s];
        // A blank order is written as '+', so the column is never blank in the text.
        std::snprintf(line, sizeof line, "SEGMENT:  %s %c %d %d %d %d\n",
                      name22("SEG " + std::to_string(sd.fld_num)).c_str(), sd.order == ' ' ? '+' : sd.order, sd.fld_num,
                      sd.offset, sd.length, sd.type);
        out += line;
      }
    }
    for (const velt::bs_fld &f : flds) {
      std::snprintf(line, sizeof line, "%s %d %d %d %d\n", name22("AT " + std::to_string(f.offset)).c_str(), f.occurs,
                    f.type, f.offset, f.length);
      out += line;
    }
    hex_lines(&out, d.fdb.rec_len);
    hex_lines(&out, d.fdb.rec_len);
  }
  return out;
}

// Collects files until next returns something other than kBsFile. Since the checks are EXPECTs, a
// text that breaks off still returns the files read before the error, and the test is marked
// failed.
std::vector<velt::bs_file> read_summary(const std::string &text) {
  std::vector<velt::bs_file> out;
  velt::bs_summary s(text.data(), text.size());
  EXPECT_TRUE(s.header()) << s.err();
  velt::bs_file f;
  int r;
  while ((r = s.next(&f)) == velt::kBsFile) out.push_back(f);
  EXPECT_EQ(r, velt::kBsEnd) << s.err();
  return out;
}

// Compares names blank-filled to 8 characters, as the summary entries hold them. The result points
// into the caller's vector, so it is valid just while that vector lives unchanged; null means
// there is no such file.
const velt::bs_file *find(const std::vector<velt::bs_file> &files, const char *name) {
  char n[8];
  ut_cpy_fill(n, name, 8);
  for (const velt::bs_file &f : files)
    if (std::memcmp(f.name, n, 8) == 0) return &f;
  return nullptr;
}

std::string os_path(const log_path &lp) {
  // ss_bld_path takes a pointer it may write through, hence the copy. A path that cannot be built
  // comes back as an empty string.
  log_path p = lp;
  const len_str *s = ss_bld_path(&p, nullptr, &com->inst_paths[1], nullptr, nullptr);
  return s == nullptr || s->len == 0 ? std::string() : std::string(s->str.get());
}

log_path db_path(const char *app, const char *file, u8 kind) {
  FDB f = fm_fdb;
  INIT_DB_PATH(&f, "", app, "00", file, kind);
  return f.path;
}

log_path src_path(const char *app, const char *file, u8 kind) {
  FDB f = fm_fdb;
  INIT_SRC_PATH(&f, app, "00", file, kind);
  return f.path;
}

// Each occurrence o gets its value from i * 37 + o, so record 2 has 74 in its first occurrence and
// 75 in its second. Occurrences stay distinct within a record up to 37 of them before they meet
// the next record's values.
std::vector<u8> made_record(const velt::bs_file &f, u32 i) {
  std::vector<u8> r = f.init;
  for (const velt::bs_fld &d : f.flds) {
    for (u32 o = 0; o < d.occurs; ++o) {
      u8 *p = r.data() + d.offset + o * d.length;
      const u32 v = i * 37 + o;
      switch (d.type) {
        case velt::kBsBinary:
          // One byte keeps the value modulo 256: record 7 starts at 259 and stores 3.
          if (d.length == 1) *p = static_cast<u8>(v);
          // Values on both sides of 0x8000, so that a signed key and an
          // unsigned one order them apart.
          if (d.length == 2) velt::put_u16le(p, static_cast<u16>(v * 1009u));
          if (d.length == 4) velt::put_u32le(p, v * 1000003u);
          break;
        case velt::kBsDate:
        case velt::kBsDateTime:
          // The day number is 730000 plus the value. An 8-byte field has a second word, the time,
          // which is made from the same value.
          velt::put_u32le(p, 730000 + v);
          if (d.length == 8) velt::put_u32le(p + 4, 100 * v + 7);
          break;
        case velt::kBsPacked:
        case velt::kBsPackedDate:
        case velt::kBsPackedDate2:
          put_packed(p, d.length, v, i % 2 == 1, static_cast<u16>(d.length - 1));
          break;
        case velt::kBsPackedScale:
          // The sign sits in the next to last byte here, and the last byte stays 0 as put_packed
          // cleared it; a field of one byte has no room for this and keeps its INITIAL value.
          if (d.length >= 2) put_packed(p, d.length, v, i % 2 == 1, static_cast<u16>(d.length - 2));
          break;
        default: {
          char text[32];
          std::snprintf(text, sizeof text, "V%u-%u", i / 2, o);
          ut_cpy_fill(p, text, d.length);
        }
      }
    }
  }
  // Lengths cycle through full, three quarters and half: a 100-byte record gives 100, 75 and 50
  // bytes for i = 0, 1 and 2.
  if (f.var_len != 0) r.resize(r.size() - (i % 3) * (r.size() / 4));
  return r;
}

// Uses fatal assertions, which just return from this function; a caller has to check for failure
// itself, as step does in write_kit.
void fill_file(const velt::bs_file &f, const log_path &lp, u32 count) {
  velt::bs_desc d{};
  velt::bs_describe(f, &d);
  d.fdb.path = lp;
  ASSERT_TRUE(FM_CREATE(&d.fdb, com->base_scope, 0, kFoCreateOpen | kFoSysdirOpt, 0x0F, 0))
      << d.fdb.status << " " << d.fdb.sub_status << " " << os_path(lp);
  arb *a = d.fdb.fi_arb.get();
  u8 *buf = fm_testing::buf(static_cast<u32>(f.rec_len));
  // A relative file gets a single record whatever count says.
  const u32 n = f.org == kOrgRelative ? 1 : count;
  for (u32 i = 0; i < n; ++i) {
    const std::vector<u8> r = made_record(f, i);
    std::memcpy(buf, r.data(), r.size());
    if (!velt::dd::put(a, buf, static_cast<u16>(r.size()))) {
      // A duplicate key is the one refusal accepted, so the file may end up with fewer than count
      // records; any other status ends the fill.
      ASSERT_EQ(a->status, kFsDupKey) << i;
    }
  }
  ASSERT_TRUE(FM_CLOSE(a, 0x400)) << a->status;
}

std::vector<std::vector<u8>> stmt_records() {
  std::vector<std::vector<u8>> out;
  for (u16 verb = 0; verb < 105; ++verb) {
    u16 off[4];
    const u8 n = velt::bs_stmt_operands(verb, off);
    if (n == 0) continue;
    // Starts from blanks, so every numeric byte the record needs has to be set explicitly below.
    std::vector<u8> r(152, ' ');
    r[0] = 1;
    ut_cpy_fill(r.data() + 1, "BOOT TEST", 30);
    r[31] = 1;
    velt::put_u32le(r.data() + 32, 1);
    r[36] = 0;
    r[37] = 0;
    velt::put_u32le(r.data() + 40, verb);
    r[44] = 0;
    velt::put_u32le(r.data() + 48, 1000u + verb);
    velt::put_u16le(r.data() + velt::kBsStmtVerb, verb);
    // Operands by number (a second word of 0) and by reference.
    for (u8 k = 0; k < n; ++k) {
      // Each operand is two 16-bit words. The second is 0 when verb + k is even, so neighbouring
      // operands differ in kind: for verb 3, operand 0 gets 0x0203 and operand 1 gets 0.
      u8 *op = r.data() + off[k];
      velt::put_u16le(op, static_cast<u16>(0x0100 + verb));
      velt::put_u16le(op + 2, (verb + k) % 2 == 0 ? 0 : static_cast<u16>(0x0203 + k));
    }
    out.push_back(r);
  }
  return out;
}

void fill_stmt(const char *app) {
  velt::cat_file s(INIT_DSTMT_FDB, app, "00");
  ASSERT_NE(fm_testing::make(&s), nullptr) << s.status();
  u8 *buf = fm_testing::buf(152);
  for (const std::vector<u8> &r : stmt_records()) {
    std::memcpy(buf, r.data(), r.size());
    ASSERT_TRUE(fm_testing::write_rec(s.file(), buf, 152)) << s.file()->status;
  }
}

// Two independent routes: a negative key walks the data file directly, and otherwise the native
// access functions read it through the chosen key's index. A file that cannot be opened, or a key
// that cannot be set, gives an empty list in the second case.
std::vector<std::vector<u8>> native_records(const std::string &dat, const velt::bs_file &f, int key) {
  std::vector<std::vector<u8>> out;
  if (key < 0) {
    velt::bs::walk(dat.c_str(), velt::bs::is_flat(f), static_cast<u32>(f.rec_len), [&](u8 *rec, u32 n) {
      out.emplace_back(rec, rec + n);
      return true;
    });
    return out;
  }
  int st = kVevOk;
  // The stem is passed without ".dat", and a variable-length file is opened with record length 0
  // in place of its maximum.
  vev_file *vf = brfopen(&st, stem_of(dat).c_str(), 0, f.var_len != 0 ? 0 : f.rec_len, false);
  if (vf == nullptr) return out;
  vev_access *a = brfaccess(&st, vf, 0, false);
  if (a != nullptr && brfsetkeyN(a, key) == kVevOk) {
    u8 *buf = fm_testing::buf(static_cast<u32>(f.rec_len));
    u32 n = 0;
    for (int r = brffirst(a, buf, static_cast<u32>(f.rec_len), &n); r == kVevOk;
         r = brfnext(a, buf, static_cast<u32>(f.rec_len), &n))
      out.emplace_back(buf, buf + n);
  }
  // The access is ended before the file it belongs to is closed.
  if (a != nullptr) brfdeaccess(a);
  brfclose(vf);
  return out;
}

std::map<std::string, std::vector<u8>> initial_records(const std::string &dat) {
  // Described by hand, with just the members native_records looks at, so no SUMMARY is needed to
  // read INITIAL records.
  velt::bs_file f;
  f.org = kOrgKeyed;
  f.rec_len = 1013;
  f.var_len = 1;
  std::map<std::string, std::vector<u8>> out;
  // The first 13 bytes are the map key; shorter records are skipped, and a repeated key keeps the
  // record read last.
  for (const std::vector<u8> &r : native_records(dat, f))
    if (r.size() >= 13) out[std::string(r.begin(), r.begin() + 13)] = r;
  return out;
}

// Builds the dictionaries and data in work, then writes exports and SUMMARY texts to the same
// relative places under out. The application data comes before the dictionary export, since the
// compiles have to be in FILE and ELEMENT by then.
bool write_kit(const std::string &work, const std::string &out) {
  using namespace dd_testing;
  // Swaps the leading work for out, so p has to begin with work: with "/w" and "/o", "/w/x/F"
  // becomes "/o/x/F".
  auto rel = [&](const std::string &p) { return out + p.substr(work.size()); };
  // The fixture helpers report through test assertions and return nothing, so each is followed by
  // a look at the test's state. A failure recorded earlier in the same test counts too.
  auto step = [](auto fn) {
    fn();
    return !::testing::Test::HasFailure();
  };
  if (!step([] { native_root(); }) || !step([] { dictionary_0ad(); }) || !step([] { describe_0ad(kKitExtra, 909); }))
    return false;
  const std::string cat = catalogue_summary(kKitDesign);
  const std::vector<velt::bs_file> design = read_summary(cat);
  for (const char *app : {"0LA", "0SA"}) {
    if (!step([&] {
          application(app, "00");
          for (const char *f : kDesignFiles)
            if (std::strcmp(f, "ELEMENT") != 0 && std::strcmp(f, "FILE") != 0 && std::strcmp(f, "BITMAP") != 0)
              design_file(app, "00", f);
          sysdir(app, "00", "INITIAL");
          std_domains(app);
          orders(app);
          alltypes(app);
          varlen(app);
          big(app);
          relative(app);
        }))
      return false;
    // Set around the compiles, whose SUMMARY file is read back right after them.
    setenv("DD_SUMMARY_FILE", "1", 1);
    for (const char *f : {"ORDERS", "ALLTYPES", "VARLEN", "BIG", "REL1"}) {
      const velt::dd_outcome o = velt::dd_compile(app, "00", f);
      if (!o.written) {
        std::fprintf(stderr, "write_kit: %s %s not compiled: %s\n", app, f, numbers(o).c_str());
        return false;
      }
    }
    unsetenv("DD_SUMMARY_FILE");
    const std::string sum_path = os_path(src_path(app, "SUMMARY", kPathData));
    std::string text;
    if (!velt::bs_read_text(sum_path.c_str(), &text) || !write_text(rel(sum_path), text)) return false;
    const std::vector<velt::bs_file> files = read_summary(text);
    for (const velt::bs_file &f : files) {
      FDB p = fm_fdb;
      // f.name is 8 bytes with no terminator, so the string is made with an explicit length and
      // keeps its blank fill.
      const std::string name(f.name, 8);
      if (std::strcmp(app, "0LA") == 0)
        INIT_LA_PATH(&p, "00", name.c_str(), kPathData);
      else
        INIT_SA_PATH(&p, name.c_str(), kPathData);
      if (!step([&] { fill_file(f, p.path, 5); })) return false;
      const std::string dat = os_path(p.path);
      // Changing the kind turns the data path into the raw file's path; dat was taken just before,
      // while the path still named the data file.
      p.path.kind = kPathPortdata;
      const std::string raw = rel(os_path(p.path));
      std::filesystem::create_directories(std::filesystem::path(raw).parent_path());
      std::string err;
      if (!velt::bs_export(dat.c_str(), f, false, raw.c_str(), &err)) {
        std::fprintf(stderr, "write_kit: %s\n", err.c_str());
        return false;
      }
    }
  }
  // The dictionaries: FILE and ELEMENT of 0AD, 0LA and 0SA.
  for (const char *app : {"0AD", "0LA", "0SA"}) {
    for (const char *name : {"FILE", "ELEMENT"}) {
      const std::string dat = os_path(src_path(app, name, kPathData));
      const std::string raw = rel(os_path(src_path(app, name, kPathPortdata)));
      std::filesystem::create_directories(std::filesystem::path(raw).parent_path());
      std::string err;
      // find cannot return null here, as FILE and ELEMENT are both in kKitDesign and read_summary
      // has parsed that list.
      if (!velt::bs_export(dat.c_str(), *find(design, name), false, raw.c_str(), &err)) {
        std::fprintf(stderr, "write_kit: %s\n", err.c_str());
        return false;
      }
    }
  }
  // 0AD gets the full catalogue text, while 0DB gets a SUMMARY of just the header line, which
  // describes no files.
  return write_text(rel(os_path(src_path("0AD", "SUMMARY", kPathData))), cat) &&
         write_text(rel(os_path(src_path("0DB", "SUMMARY", kPathData))), "1\n");
}

}  // namespace bs_testing
