/*
 * Checks how engine file names are built, how temporary names are numbered, how folders and logs
 * are created, and how the program path and data root are found. Most tests run a table of cases:
 * `make_path` and `records` fill blank-padded fields, `built` turns the outcome into a plain
 * string, and the loop compares it with the expected text. Refusals are observed through `g_log`,
 * which the `SsBldPath` fixture connects to the engine's error hook and empties before each of its
 * tests. Several tests change process-wide state such as the environment, the umask, `com` and
 * `sys_adm_override`, so the order of setting and resetting matters.
 */
#include "core/ss_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/os.h"
#include "core/region.h"

namespace {

// Shared by the `SsBldPath` tests. A loop that expects an exact number of records per case must
// clear it at the top of each round.
std::vector<std::string> g_log;

void record_log(const char *text, u32) { g_log.push_back(text); }

// A text inside the engine region, as a len_str must name.
len_str region_text(const char *text) {
  // The copy takes n + 1 bytes so the text ends in a NUL, but `len` holds n without it. Paths
  // returned by `ss_bld_path` differ: `built` expects their length to include the NUL.
  size_t n = std::strlen(text);
  char *t = static_cast<char *>(velt::region_static_alloc(n + 1));
  std::memcpy(t, text, n + 1);
  return len_str{static_cast<u16>(n), 0, t};
}

// Fills a fixed-width field that has no terminator: blanks first, then at most `width` characters.
// "ABC" in a field of 8 becomes "ABC" and five blanks; a longer text is cut. Because the length
// comes from `strlen`, a NUL can never get into a field this way.
void put(char *field, const char *text, size_t width) {
  size_t n = std::strlen(text);
  std::memset(field, ' ', width);
  std::memcpy(field, text, n < width ? n : width);
}

// Fields that are not given come out blank, except the two versions, which default to "00", and
// the scope, which defaults to 0. A nonzero scope makes the cases below expect a temporary file.
log_path make_path(const char *app, const char *file, u8 kind, const char *db = "", u32 scope = 0,
                   const char *ver = "00", const char *src_app = "", const char *src_ver = "00") {
  log_path p;
  p.scope = scope;
  put(p.app, app, 3);
  put(p.ver, ver, 2);
  put(p.file, file, 8);
  put(p.db, db, 3);
  put(p.src_app, src_app, 3);
  put(p.src_ver, src_ver, 2);
  p.kind = kind;
  put(p.filler, "", 2);
  return p;
}

// Catalogue records, blank like a file's records; null when not given.
struct records {
  u8 sysdir[576];
  u8 sysdflt[572];
  bool have_dir = false, have_dflt = false;

  // Either argument of a pair is enough to make that record present; the other field then stays
  // blank. So a path without `dir_db` gives a SYSDIR record with a blank database, and the
  // database of the `log_path` is expected to be used.
  records(const char *dir_db, const char *dir_path, const char *dflt_path, const char *dflt_ctl) {
    std::memset(sysdir, ' ', sizeof sysdir);
    std::memset(sysdflt, ' ', sizeof sysdflt);
    if (dir_db != nullptr || dir_path != nullptr) {
      have_dir = true;
      if (dir_db != nullptr) put(reinterpret_cast<char *>(sysdir), dir_db, 3);
      if (dir_path != nullptr) put(reinterpret_cast<char *>(sysdir + kSysdirPathOff), dir_path, kCatPathLen);
    }
    if (dflt_path != nullptr || dflt_ctl != nullptr) {
      have_dflt = true;
      if (dflt_path != nullptr) put(reinterpret_cast<char *>(sysdflt + kSysdfltPathOff), dflt_path, kCatPathLen);
      if (dflt_ctl != nullptr) put(reinterpret_cast<char *>(sysdflt + kSysdfltCtlOff), dflt_ctl, kCatPathLen);
    }
  }
  // The pointer is worked out from the object on each call rather than stored, so a `records`
  // copied into a case table still refers to its own bytes. It is valid only while that object
  // lives.
  const u8 *dir() const { return have_dir ? sysdir : nullptr; }
  const u8 *dflt() const { return have_dflt ? sysdflt : nullptr; }
};

// The process id as the 0DN names and the temporary suffixes spell it.
std::string pid_hex() {
  // Upper-case hexadecimal without leading zeros, so its length varies with the process id.
  // Sixteen bytes are ample for the eight digits of a 32-bit value and the NUL.
  char b[16];
  std::snprintf(b, sizeof b, "%X", static_cast<unsigned>(getpid()));
  return b;
}
// Fills the string from its last digit backwards, five bits at a time, so the width is fixed and
// leading zeros stay. For 6699 in five digits: 6 * 1024 + 17 * 32 + 11 gives "006HB". Bits beyond
// the width are dropped.
std::string base32(u32 v, int digits) {
  std::string s(digits, '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 5) s[i] = "0123456789ABCDEFGHIJKLMNOPQRSTUV"[v & 31];
  return s;
}

// Expected texts are constants while the process id is known only at run time, so they carry
// placeholders. Each loop ends because neither replacement contains a brace.
std::string with_pid(std::string s) {
  for (size_t at; (at = s.find("{pid}")) != std::string::npos;) s.replace(at, 5, pid_hex());
  for (size_t at; (at = s.find("{b32}")) != std::string::npos;) s.replace(at, 5, base32(getpid(), 5));
  return s;
}

// A refusal becomes the text "(null)", which lets a table state refusals and paths in the same
// column. The result is copied into a `std::string` before returning, so callers hold no engine
// pointer.
std::string built(const log_path &p, const len_str &root, const records &r) {
  len_str *res = ss_bld_path(&p, nullptr, &root, r.dir(), r.dflt());
  if (res == nullptr) return "(null)";
  EXPECT_EQ(res->len, std::strlen(res->str.get()) + 1) << "the length counts the NUL";
  return res->str.get();
}

class SsBldPath : public testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    // Without this hook the tests could not see the error records they count.
    velt::la_sys_err_point = record_log;
    sys_adm_override.len = 0;
  }
  len_str root = region_text("/srv/velt/data");
};

// Pins one expected path per layout. Blanks are dropped from fields but kept in directories: file
// "CU ST" becomes "CUST" while "/my data" is unchanged. The EM= value ends at the semicolon and
// loses its trailing blanks, so "EM=/mods  ;x=1" yields "/mods". With scope 3 the database is left
// out and the name gets "-03" plus the process id in base 32.
TEST_F(SsBldPath, EveryLayoutGivesAnAbsolutePath) {
  struct {
    const char *what;
    log_path path;
    records recs;
    const char *sa_dir;  // VELT_0SA_PATH
    const char *want;
  } cases[] = {
      {"session file",
       make_path("0AD", "S1234567", kPathSess),
       {nullptr, nullptr, nullptr, nullptr},
       nullptr,
       "/srv/velt/data/Sess/S1234567"},
      {"0DN keeps the whole file name",
       make_path("0DN", "CUSTOMER", kPathData),
       {nullptr, nullptr, nullptr, nullptr},
       nullptr,
       "/srv/velt/data/Data/{pid}-CUSTOMER"},
      {"0SA in the data root",
       make_path("0SA", "USER", kPathData),
       {nullptr, nullptr, nullptr, nullptr},
       nullptr,
       "/srv/velt/data/0SA/Data/USER"},
      {"0SA under VELT_0SA_PATH",
       make_path("0SA", "USER", kPathData),
       {nullptr, nullptr, nullptr, nullptr},
       "/opt/velt sa",
       "/opt/velt sa/0SA/Data/USER"},
      {"0AD design file",
       make_path("0AD", "FILE", kPathStruct, "", 0, "00", "ABC", "01"),
       {nullptr, nullptr, nullptr, nullptr},
       nullptr,
       "/srv/velt/data/01/ABC/Struct/FILE"},
      {"0AD design file of a database",
       make_path("0AD", "FILE", kPathStruct, "XYZ", 0, "00", "ABC", "01"),
       {nullptr, nullptr, nullptr, nullptr},
       nullptr,
       "/srv/velt/data/01/ABC/Struct/XYZ/FILE"},
      {"0AD module with EM=",
       make_path("0AD", "MENU", kPathEm, "", 0, "00", "ABC", "01"),
       {nullptr, nullptr, nullptr, "track_locks;EM=/mods  ;x=1"},
       nullptr,
       "/mods/01/ABC/Em/MENU"},
      {"0AD module without EM=",
       make_path("0AD", "MENU", kPathEm, "", 0, "00", "ABC", "01"),
       {nullptr, nullptr, nullptr, "track_locks"},
       nullptr,
       "/srv/velt/data/01/ABC/Em/MENU"},
      {"0AD structure ignores EM=",
       make_path("0AD", "FILE", kPathStruct, "", 0, "00", "ABC", "01"),
       {nullptr, nullptr, nullptr, "EM=/mods"},
       nullptr,
       "/srv/velt/data/01/ABC/Struct/FILE"},
      {"0LA language file",
       make_path("0LA", "MESSAGE", kPathData, "", 0, "00"),
       {nullptr, nullptr, nullptr, nullptr},
       nullptr,
       "/srv/velt/data/00/0LA/Data/MESSAGE"},
      {"ordinary file",
       make_path("ABC", "CUSTOMER", kPathData, "XYZ"),
       {nullptr, nullptr, nullptr, nullptr},
       nullptr,
       "/srv/velt/data/XYZ/ABC/Data/CUSTOMER"},
      {"ordinary file, SYSDIR directory",
       make_path("ABC", "CUSTOMER", kPathData, "XYZ"),
       {"XYZ", "/other", nullptr, nullptr},
       nullptr,
       "/other/XYZ/ABC/Data/CUSTOMER"},
      {"SYSDIR database wins",
       make_path("ABC", "CUSTOMER", kPathData, "XYZ"),
       {"QQQ", "/other", nullptr, nullptr},
       nullptr,
       "/other/QQQ/ABC/Data/CUSTOMER"},
      {"SYSDFLT directory",
       make_path("ABC", "CUSTOMER", kPathNewdata, "XYZ"),
       {nullptr, nullptr, "/dflt", nullptr},
       nullptr,
       "/dflt/XYZ/ABC/Newdata/CUSTOMER"},
      {"blanks of a directory stay",
       make_path("ABC", "CU ST", kPathData, "XYZ"),
       {"XYZ", "/my data", nullptr, nullptr},
       nullptr,
       "/my data/XYZ/ABC/Data/CUST"},
      {"temporary file",
       make_path("ABC", "WORK", kPathData, "XYZ", 3),
       {nullptr, nullptr, nullptr, nullptr},
       nullptr,
       "/srv/velt/data/ABC/Tmpdata/WORK0000-03{b32}"},
  };
  for (auto &c : cases) {
    // The override is global, so it is emptied for every case; otherwise the directory of one 0SA
    // case would leak into the next.
    sys_adm_override.len = 0;
    if (c.sa_dir != nullptr) {
      sys_adm_override.len = static_cast<u16>(std::strlen(c.sa_dir));
      // Copied without a NUL: the length alone marks where the text ends.
      std::memcpy(sys_adm_override.text, c.sa_dir, sys_adm_override.len);
    }
    EXPECT_EQ(built(c.path, root, c.recs), with_pid(c.want)) << c.what;
  }
  // Nothing clears the log inside the loop, so one check covers every case: a path that is built
  // must not report an error.
  EXPECT_TRUE(g_log.empty());
}

// A directory containing variables replaces the whole layout. In the 0AD case `$(ap)` gives the
// source application ABC, `$(ver)` gives 02 from `ver` and not 01 from `src_ver`, and the blank
// database adds nothing, hence "ABC02". `$(ext)` is expected to survive unexpanded, whereas an
// unknown or shortened name refuses the path.
TEST_F(SsBldPath, TemplatesExpandWholeVariableNames) {
  setenv("VELT_TEST_DIR", "/from/env", 1);
  struct {
    const char *what;
    log_path path;
    records recs;
    const char *want;  // "(null)": refused with the log line
  } cases[] = {
      {"SYSDIR template",
       make_path("ABC", "CUSTOMER", kPathData, "XYZ"),
       {"XYZ", "$(root)/$(db)/$(file).$(ext)", nullptr, nullptr},
       "/srv/velt/data/XYZ/CUSTOMER.$(ext)"},
      {"SYSDFLT template and the environment",
       make_path("ABC", "CUSTOMER", kPathData, "XYZ"),
       {nullptr, nullptr, "$(VELT_TEST_DIR)/$(ap)/$(type)/$(scope)", nullptr},
       "/from/env/ABC/Data/0"},
      {"0AD variables",
       make_path("0AD", "FILE", kPathEm, "", 0, "02", "ABC", "01"),
       {nullptr, nullptr, nullptr, "EM=$(root)/em/$(ap)$(ver)$(db);"},
       "/srv/velt/data/em/ABC02"},
      {"pid and endian",
       make_path("ABC", "F", kPathData, "XYZ", 7),
       {nullptr, "/t/$(pid)/$(scope)/$(endian)", nullptr, nullptr},
       nullptr},
      {"unknown variable",
       make_path("ABC", "F", kPathData, "XYZ"),
       {nullptr, "$(root)/$(nosuch)", nullptr, nullptr},
       "(null)"},
      {"a prefix of root is no name",
       make_path("ABC", "F", kPathData, "XYZ"),
       {nullptr, "$(ro)/x", nullptr, nullptr},
       "(null)"},
      {"a prefix of ext is no name",
       make_path("ABC", "F", kPathData, "XYZ"),
       {nullptr, "$(e)/x", nullptr, nullptr},
       "(null)"},
      {"unclosed reference",
       make_path("ABC", "F", kPathData, "XYZ"),
       {nullptr, "$(root/x", nullptr, nullptr},
       "(null)"},
      {"dollar without parenthesis",
       make_path("ABC", "F", kPathData, "XYZ"),
       {nullptr, "$root)/x", nullptr, nullptr},
       "(null)"},
  };
  for (auto &c : cases) {
    g_log.clear();
    // A null `want` marks the one case whose text depends on the process id. Here the id is
    // decimal, unlike the hexadecimal form in 0DN names.
    std::string want = c.want != nullptr ? c.want : "/t/" + std::to_string(getpid()) + "/7/intel";
    EXPECT_EQ(built(c.path, root, c.recs), want) << c.what;
    if (want == "(null)") {
      // An ASSERT, because the next line reads the first element and must not run on an empty log.
      ASSERT_EQ(g_log.size(), 1u) << c.what;
      EXPECT_EQ(g_log[0], "Error in FMS path - bad environment variable or syntax error");
    } else {
      EXPECT_TRUE(g_log.empty()) << c.what;
    }
  }
}

// The same path and records are built twice with only `com` changed in between, so values
// remembered from the first call would fail the second check. A blank user id expands to nothing,
// which leaves "/u//".
TEST_F(SsBldPath, UserVariablesFollowTheCommonArea) {
  records recs(nullptr, "/u/$(uid)/$(user)", nullptr, nullptr);
  log_path p = make_path("ABC", "F", kPathData, "XYZ");
  std::memcpy(com->user_id, "   ", 3);
  EXPECT_EQ(built(p, root, recs), "/u//");
  // The user is identified after the first files were opened.
  u8 user[400];
  // The login name is a blank-padded field, so the bytes after "alice" must be blanks for the name
  // to end there.
  std::memset(user, ' ', sizeof user);
  std::memcpy(user + velt::kUserLoginOff, "alice", 5);
  std::memcpy(com->user_id, "ALI", 3);
  com->user_rec = user;
  EXPECT_EQ(built(p, root, recs), "/u/ALI/alice");
  // `user` lives on this function's stack, so the global pointer must be cleared before the test
  // returns.
  com->user_rec = nullptr;
}

// The check has to look at a field after its blanks are removed: ". ." contains no ".." as written
// but turns into it. Cases cover the plain layout, a template and a database taken from the SYSDIR
// record.
TEST_F(SsBldPath, RefusesFieldsThatLeaveTheirDirectory) {
  struct {
    const char *what;
    log_path path;
    records recs;
  } cases[] = {
      {"separator in the file name", make_path("ABC", "../x", kPathData, "XYZ"), {nullptr, nullptr, nullptr, nullptr}},
      {"parent as database", make_path("ABC", "F", kPathData, ".."), {nullptr, nullptr, nullptr, nullptr}},
      {"parent as database in a template",
       make_path("ABC", "F", kPathData, ". ."),
       {nullptr, "$(root)/$(db)/$(file)", nullptr, nullptr}},
      {"separator in the SYSDIR database", make_path("ABC", "F", kPathData, "XYZ"), {"a/b", nullptr, nullptr, nullptr}},
  };
  for (auto &c : cases) {
    g_log.clear();
    EXPECT_EQ(built(c.path, root, c.recs), "(null)") << c.what;
    EXPECT_EQ(g_log.size(), 1u) << c.what;
  }
  log_path p = make_path("ABC", "F", kPathData, "XYZ");
  // Written directly because `put` cannot produce a NUL inside a field.
  p.file[2] = '\0';
  EXPECT_EQ(ss_bld_path(&p, nullptr, &root, nullptr, nullptr), nullptr) << "NUL in a field";
}

TEST_F(SsBldPath, RefusesWhatDoesNotFitOrHasNoRoot) {
  // The root is 241 characters with its slash, and "/XYZ/ABC/Data/CUSTOMER" adds 22. The root
  // alone is therefore shorter than the 263 characters that must be refused.
  std::string deep(240, 'd');
  len_str long_root = region_text(("/" + deep).c_str());
  log_path p = make_path("ABC", "CUSTOMER", kPathData, "XYZ");
  EXPECT_EQ(ss_bld_path(&p, nullptr, &long_root, nullptr, nullptr), nullptr);
  // A zero length and no text stands for a data root that is not set.
  len_str none{};
  EXPECT_EQ(ss_bld_path(&p, nullptr, &none, nullptr, nullptr), nullptr);
  records recs("XYZ", "/other", nullptr, nullptr);
  EXPECT_EQ(built(p, none, recs), "/other/XYZ/ABC/Data/CUSTOMER") << "a base directory needs no root";
  // One record for each of the two refusals and none for the path that was built.
  EXPECT_EQ(g_log.size(), 2u);
}

TEST(TmpNames, StayDistinctWhereTheHexRuleCollides) {
  struct {
    // Each pair is equal in its first five hexadecimal digits: 1ABCD, 12345 and 3FFFF. A suffix
    // that kept only those digits would give both processes the same name; five base-32 digits
    // hold 25 bits and keep them apart.
    u32 pid_a, pid_b;
  } pids[] = {{0x1ABCD0, 0x1ABCD1}, {0x12345, 0x123456}, {0x3FFFFF, 0x3FFFFE}};
  for (auto &c : pids) {
    // The suffix fills all eight bytes with no NUL, which is why the comparisons pass an explicit
    // length.
    char a[8], b[8];
    ASSERT_TRUE(velt::tmp_suffix(a, 3, c.pid_a));
    ASSERT_TRUE(velt::tmp_suffix(b, 3, c.pid_b));
    EXPECT_NE(std::string(a, 8), std::string(b, 8)) << std::hex << c.pid_a << " " << c.pid_b;
  }
  char s[8];
  ASSERT_TRUE(velt::tmp_suffix(s, 3, 0x1A2B));
  // Scope 3 gives "-03" and 0x1A2B, which is 6699, gives "006HB".
  EXPECT_EQ(std::string(s, 8), "-03006HB");
  // 1024 is 32 * 32, the first number that needs three base-32 digits.
  EXPECT_FALSE(velt::tmp_suffix(s, 1024, 1)) << "scope beyond two digits";

  // 0DN names under a six-digit pid differ after their second character.
  char n1[18], n2[18];
  u32 l1 = velt::dn_name(n1, "ABCDEFGH", 0x1ABCD0);
  u32 l2 = velt::dn_name(n2, "ABXXXXXX", 0x1ABCD0);
  EXPECT_EQ(std::string(n1, l1), "1ABCD0-ABCDEFGH");
  EXPECT_NE(std::string(n1, l1), std::string(n2, l2));
  // A pid that ends where another's file name begins.
  l1 = velt::dn_name(n1, "D0X     ", 0x1ABC);
  // Without the dash both names would read "1ABCD0X": 1ABC with D0X, and 1ABCD with 0X. The dash
  // separates them as "1ABC-D0X" and "1ABCD-0X".
  l2 = velt::dn_name(n2, "0X      ", 0x1ABCD);
  EXPECT_NE(std::string(n1, l1), std::string(n2, l2));
}

TEST(TmpNames, FirstDropsTheSuffixAndNextCountsUp) {
  len_str root = region_text("/srv/velt/data");
  log_path p = make_path("ABC", "WORK", kPathData, "XYZ", 3);
  len_str *res = ss_bld_path(&p, nullptr, &root, nullptr, nullptr);
  ASSERT_NE(res, nullptr);
  char first[256];
  // The part removed is the eight-character suffix "-03" plus five digits. A name shorter than
  // that, such as "short", yields an empty text.
  ss_tmp_1st(first, res->str.get());
  EXPECT_STREQ(first, "/srv/velt/data/ABC/Tmpdata/WORK0000");
  ss_tmp_1st(first, "short");
  EXPECT_STREQ(first, "");

  struct {
    // Counting works in place from the right and never changes the length. In "WORKA99" both nines
    // turn to 0 and the carry replaces the letter with 1, giving "WORK100". With no position left
    // for the carry, "99" wraps to "00".
    const char *from, *to;
  } cases[] = {
      {"WORK0007", "WORK0008"}, {"WORKA99", "WORK100"}, {"W0999", "W1000"}, {"ab", "a1"}, {"99", "00"}, {"", ""}};
  for (auto &c : cases) {
    char name[32];
    // `ss_tmp_nxt` changes its argument, so it needs a writable copy of the literal.
    std::strcpy(name, c.from);
    ss_tmp_nxt(name);
    EXPECT_STREQ(name, c.to) << c.from;
  }
}

TEST(SsMakePath, CreatesEachDirectoryButNotTheFile) {
  // Must be an array and not a pointer to a literal, since `mkdtemp` writes the chosen name over
  // the X characters.
  char dir[] = "/tmp/velt_mkpath_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string base = dir;
  EXPECT_TRUE(ss_make_path((base + "/a/b/file").c_str()));
  struct stat st;
  EXPECT_EQ(stat((base + "/a/b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The last component is taken as a file name, so only what stands before it is created.
  EXPECT_NE(stat((base + "/a/b/file").c_str(), &st), 0);
  EXPECT_TRUE(ss_make_path((base + "/a/b/file").c_str())) << "existing directories";

  // A file where a directory should be.
  FILE *f = std::fopen((base + "/plain").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // "plain" is a regular file, so no directory can be made beneath it and the failure must be
  // reported.
  EXPECT_FALSE(ss_make_path((base + "/plain/c/file").c_str()));
  std::string cmd = "rm -rf " + base;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// Under umask 0 the engine's folders, logs, traces and exports get their
// own modes, not whatever the umask leaves; a log never follows a
// symbolic link (the link's target stays as it was).
TEST(SsFileModes, FoldersLogsAndExportsGetTheirOwnModesUnderUmaskZero) {
  char dir[] = "/tmp/velt_modes_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = dir;
  // With an empty mask the kernel removes no permission bits, so the modes seen are exactly those
  // the functions set. The mask belongs to the whole process and is put back at the end.
  const mode_t old = umask(0);
  // Returns 0 for a missing file, which matches none of the expected modes. `lstat` reports a link
  // itself rather than its target.
  const auto mode_of = [](const std::string &p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
  };
  EXPECT_TRUE(ss_make_path((base + "/a/b/file").c_str()));
  EXPECT_EQ(mode_of(base + "/a"), 0770u);
  EXPECT_EQ(mode_of(base + "/a/b"), 0770u);
  static const struct {
    const char *name;
    // Captureless lambdas convert to this plain function pointer, which gives the three openers
    // one signature.
    std::FILE *(*open)(const char *);
    unsigned mode;
  } cases[] = {
      {"log", [](const char *p) { return ss_open_log(p, false); }, 0600},
      {"trace", [](const char *p) { return ss_open_log(p, true); }, 0600},
      {"export", [](const char *p) { return ss_open_export(p); }, 0660},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = base + "/" + c.name;
    std::FILE *f = c.open(p.c_str());
    ASSERT_NE(f, nullptr) << std::strerror(errno);
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_EQ(mode_of(p), c.mode);
  }
  // A log or trace named by a link to another file is not opened.
  const std::string target = base + "/target", link = base + "/link";
  std::FILE *t = std::fopen(target.c_str(), "w");
  ASSERT_NE(t, nullptr);
  std::fputs("keep", t);
  std::fclose(t);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  for (bool truncate : {false, true}) {
    // Cleared so that ELOOP can only come from this call and not from an earlier failure.
    errno = 0;
    EXPECT_EQ(ss_open_log(link.c_str(), truncate), nullptr);
    EXPECT_EQ(errno, ELOOP);
  }
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // Four bytes is the length of "keep": the target was neither truncated nor extended.
  EXPECT_EQ(st.st_size, 4);
  umask(old);
  EXPECT_EQ(std::system(("rm -rf " + base).c_str()), 0);
}

TEST(SsZozPath, ProgramPathAndDataRoot) {
  char exe[4096];
  // `readlink` does not terminate its result, so one byte is held back for the NUL added below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  std::string dir(exe, std::strrchr(exe, '/') - exe);

  len_str a{}, root{}, c{};
  // The default root, "data" beside the executable, is expected only while this variable is unset.
  unsetenv("VELTPATH");
  ASSERT_TRUE(ss_zoz_path("velt_test", &a, &root, &c)) << "a name without directory";
  EXPECT_STREQ(img_nam, exe);
  EXPECT_EQ(std::string(root.str.get(), root.len), dir + "/data");
  // A `len_str` has to name text inside the engine region, so the root must be placed there and
  // not left in a local or environment buffer.
  EXPECT_TRUE(velt::in_region(root.str.get()));
  EXPECT_EQ(a.len, 0);
  EXPECT_EQ(c.len, 0);

  setenv("VELTPATH", "/srv/velt/data", 1);
  ASSERT_TRUE(ss_zoz_path("velt_test", &a, &root, &c));
  EXPECT_EQ(std::string(root.str.get(), root.len), "/srv/velt/data");
  // The length leaves out the NUL, yet the byte after the text must be one, so the root can also
  // be read as a C string.
  EXPECT_EQ(root.str.get()[root.len], '\0');
  // An overlong root must make the call fail rather than be cut short, since a shortened path
  // would name a different directory.
  std::string huge(5000, 'x');
  setenv("VELTPATH", huge.c_str(), 1);
  EXPECT_FALSE(ss_zoz_path("velt_test", &a, &root, &c));
}

}  // namespace
