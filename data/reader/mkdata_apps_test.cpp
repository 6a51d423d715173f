// velt_mkdata --apps as its own process over a data root: the system
// applications' dictionaries built (0LA's predefined fields among them),
// built again over themselves, a bad source refused with exit 3, its file,
// line and column, the root untouched when the source does not read; and
// the kit installed by veltutil -b in a fresh root.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/testing/bs_kit.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "native/brf.h"

namespace {

namespace fs = std::filesystem;

struct run_out {
  int status = -1;
  std::string err;
};

run_out mkdata(const fs::path &root, const std::string &args) {
  const fs::path err = root.string() + ".err";
  const std::string cmd =
      "VELTPATH=" + root.string() + " " + std::string(VELT_MKDATA) + " " + args + " >/dev/null 2>" + err.string();
  const int st = std::system(cmd.c_str());
  run_out r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream in(err);
  std::getline(in, r.err, '\0');
  return r;
}

std::string slurp(const fs::path &p) { return velt_test::read_file(p.string()); }

// veltutil -b over the root; its output beside it. Writes are capped: a
// runaway install stops at the limit, not at a full disk.
// A run killed by a signal gives 128 and the signal.
int bootstrap(const fs::path &root, const std::string &env = "") {
  const std::string cmd = "ulimit -f 200000; VELTPATH=" + root.string() + " VELT_BOOTSTRAP=1 " + env + " exec " +
                          std::string(VELT_VELTUTIL) + " -b >" + root.string() + ".boot 2>&1";
  const int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
}

// The fixture's sources: 0AD's dictionary (without its processes, whose
// statements name the shipped 0LA's and 0SA's fields), the test
// application's files as 0SA's, a small 0LA and an empty 0DB.
void fixture_sources(const fs::path &dir) {
  const std::string s = VELT_SOURCE_DIR;
  fs::create_directories(dir / "0AD");
  fs::create_symlink(s + "/data/sysapps/0AD/dict.src", dir / "0AD" / "dict.src");
  fs::create_directory_symlink(s + "/dict/testing/sysapps/TST", dir / "0SA");
  fs::create_directory_symlink(s + "/dict/testing/sysapps/0LA", dir / "0LA");
  fs::create_directory_symlink(s + "/dict/testing/sysapps/0DB", dir / "0DB");
}

// The records of a design file, in an order that does not depend on where
// the file manager put them; none when the file is not there.
std::vector<std::vector<u8>> records_of(const fs::path &dat, const velt::bs_file &f) {
  if (!fs::exists(dat)) return {};
  std::vector<std::vector<u8>> v = bs_testing::native_records(dat.string(), f);
  // Compared as texts: the vectors' own comparison trips a false bound
  // warning of the optimizer at -O3.
  auto text = [](const std::vector<u8> &r) {
    return std::string_view(reinterpret_cast<const char *>(r.data()), r.size());
  };
  std::sort(v.begin(), v.end(), [&](const std::vector<u8> &a, const std::vector<u8> &b) { return text(a) < text(b); });
  return v;
}

// The records of every design file of the four applications in the root,
// by file.
std::map<std::string, std::vector<std::vector<u8>>> design_records(const fs::path &root,
                                                                   const std::vector<velt::bs_file> &design) {
  std::map<std::string, std::vector<std::vector<u8>>> m;
  for (const char *app : {"0AD", "0LA", "0SA", "0DB"})
    for (const velt::bs_file &f : design) {
      const std::string name(f.name, ut_buflen(f.name, 8));
      if (name == "INITIAL") continue;
      const fs::path rel = fs::path("00") / app / "Data" / (name + ".dat");
      m[rel.string()] = records_of(root / rel, f);
    }
  return m;
}

// The structure date of each FILE record of the system applications, by
// application and file.
std::map<std::string, std::string> structure_dates(const fs::path &root, const std::vector<velt::bs_file> &design) {
  std::map<std::string, std::string> m;
  const velt::bs_file *fi = bs_testing::find(design, "FILE");
  if (fi == nullptr) return m;
  for (const char *app : {"0AD", "0LA", "0SA", "0DB"})
    for (const std::vector<u8> &r : records_of(root / "00" / app / "Data" / "FILE.dat", *fi)) {
      std::string date;
      for (int i = 0; i < 8; ++i) date += std::to_string(r[kFiStructDate + i]) + " ";
      m[std::string(app) + " " + std::string(r.begin(), r.begin() + 8)] = date;
    }
  return m;
}

// Adds a record to a keyed data file as a site's own screen would.
void add_record(const fs::path &dat, const std::vector<u8> &rec) {
  int st = kVevOk;
  std::string stem = dat.string();
  stem.resize(stem.size() - 4);
  vev_file *vf = brfopen(&st, stem.c_str(), 0, static_cast<i32>(rec.size()), false);
  ASSERT_NE(vf, nullptr) << dat << " status " << st;
  vev_access *a = brfaccess(&st, vf, 0, false);
  ASSERT_NE(a, nullptr) << dat << " status " << st;
  EXPECT_EQ(brfput(a, rec.data(), static_cast<u32>(rec.size())), kVevOk) << dat;
  brfdeaccess(a);
  brfclose(vf);
}

// Records that add_record put into data files alone: their indexes go, and
// the next open builds each from its data.
void drop_indexes(const fs::path &data, std::initializer_list<const char *> files) {
  for (const char *f : files) fs::remove(data / (std::string(f) + ".key"));
}

// A record of len bytes, blank but for the given texts at their offsets.
// The login name of the account the tests run as.
std::string login_name() {
  const passwd *pw = getpwuid(geteuid());
  return pw != nullptr ? pw->pw_name : "";
}

std::vector<u8> record(size_t len, std::initializer_list<std::pair<size_t, const char *>> texts) {
  std::vector<u8> r(len, ' ');
  for (const auto &[at, text] : texts) std::copy(text, text + std::strlen(text), r.begin() + static_cast<long>(at));
  return r;
}

// The records of a data file of 0LA (00/0LA/Data) or 0SA (0SA/Data) in a
// root, described by the application's SUMMARY in the staging root.
std::vector<std::vector<u8>> data_records(const fs::path &root, const fs::path &staging, const char *app,
                                          const char *file) {
  const std::vector<velt::bs_file> sum = bs_testing::read_summary(slurp(staging / "00" / app / "Data" / "SUMMARY"));
  const velt::bs_file *f = bs_testing::find(sum, file);
  if (f == nullptr) return {};
  const fs::path dir = std::string(app) == "0LA" ? root / "00" / "0LA" / "Data" : root / "0SA" / "Data";
  return records_of(dir / (std::string(file) + ".dat"), *f);
}

// Every file below dir, by its path there, and its bytes.
std::map<std::string, std::string> files_of(const fs::path &dir) {
  std::map<std::string, std::string> m;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) m[fs::relative(e.path(), dir).string()] = slurp(e.path());
  return m;
}

class MkdataApps : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tmp = std::getenv("TMPDIR");
    base = fs::path(tmp != nullptr ? tmp : "/tmp") / ("velt-apps-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    fs::create_directories(base / "src" / "0SA");
    // The fixture's 0LA gives the MESSAGE file the language opens by.
    fs::create_directory_symlink(std::string(VELT_SOURCE_DIR) + "/dict/testing/sysapps/0LA", base / "src" / "0LA");
    root = base / "root";
    const std::string d = std::string(VELT_SOURCE_DIR) + "/data/";
    ASSERT_EQ(mkdata(root, d + "messages/00.msg " + d + "tokens/tokens.src").status, 0);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(base);
  }
  // Every file of the root and its bytes.
  std::map<std::string, std::string> snapshot() const { return files_of(root); }
  void source(const std::string &text) { std::ofstream(base / "src" / "0SA" / "dict.src") << text; }

  fs::path base, root;
};

TEST_F(MkdataApps, BuildsTheDictionariesAndBuildsThemAgain) {
  source("domain CODE alpha 3\nfile SAFILE disk keyed\nfield \"SA CODE\" CODE key primary\n");
  for (int pass = 0; pass < 2; ++pass) {
    const run_out r = mkdata(root, "--apps " + (base / "src").string());
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_TRUE(fs::exists(root / "00" / "0LA" / "Data" / "ELEMENT.dat"));
  EXPECT_TRUE(fs::exists(root / "00" / "0SA" / "Data" / "ELEMENT.dat"));
}

// A descriptor as text: record length, variable flag, organisation, and
// each key by number with its duplicates flag and segments
// (offset/length/type).
std::string keys_of(const FDB &f) {
  std::map<int, std::string> keys;
  for (u8 k = 0; k < f.key_cnt; ++k) {
    const KDB &b = f.kdb.get()[k];
    std::string t = (b.flags & kKeyDups) != 0 ? " dups" : "";
    for (u8 s = 0; s < b.seg_cnt; ++s) {
      const SDB &x = b.sdb.get()[s];
      t += " " + std::to_string(x.offset) + "/" + std::to_string(x.length) + "/" + std::to_string(x.type & ~kStSigned);
    }
    keys[b.key_num] = t;
  }
  std::string out = std::to_string(f.rec_len) + (f.var_len != 0 ? " variable" : "") + " org " + std::to_string(f.org);
  for (const auto &[n, t] : keys) out += "; key " + std::to_string(n) + t;
  return out;
}

// Each data file of system administration and MESSAGE, as the bootstrap
// describes it from the SUMMARY, against the engine's constructor or, for
// the files whose constructor the engine does not have yet, against their
// descriptor written out here.
TEST_F(MkdataApps, TheDataFilesDescribedByTheSummaryAreTheCatalogues) {
  const std::string apps = std::string(VELT_SOURCE_DIR) + "/data/sysapps";
  ASSERT_EQ(mkdata(root, "--apps " + apps).status, 0);
  velt::fm_fill_templates();  // the constructors start from the file manager's templates
  struct catalogue_fdb {
    FDB fdb;
    KDB kdb[kCatKeys];
    SDB sdb[kCatSegs];
  };
  static const struct {
    const char *app, *file;
    void (*init)(FDB *, KDB *, SDB *);
    const char *want;  // without a constructor
  } kFiles[] = {
      {"0SA", "APPL", INIT_DAP_FDB, nullptr},
      {"0SA", "DATABASE", INIT_DDB_FDB, nullptr},
      {"0SA", "DBXAP", INIT_DDBXAP_FDB, nullptr},
      {"0SA", "USER", INIT_DUSR_FDB, nullptr},
      {"0SA", "PROFILE", INIT_DPROF_FDB, nullptr},
      {"0SA", "PRINTER", INIT_DPRTR_FDB, nullptr},
      {"0SA", "FORM", INIT_DFORM_FDB, nullptr},
      {"0SA", "KEYMAP", INIT_DKEYMAP_FDB, nullptr},
      {"0SA", "DFLTMAP", INIT_DDFLTMAP_FDB, nullptr},
      {"0SA", "SYSDIR", INIT_DSYSDIR_FDB, nullptr},
      {"0SA", "SYSDFLT", INIT_DSYSDFLT_FDB, nullptr},
      {"0SA", "SYSPARM", nullptr, nullptr},
      {"0SA", "HOOK", nullptr, "82 org 3; key 0 0/3/1 3/2/1 5/1/8 6/30/1 36/3/1 39/3/1; key 1 dups 39/3/1"},
      {"0SA", "ATRIBUTE", nullptr, "406 org 3; key 0 0/8/1 8/128/1 136/14/1"},
      {"0LA", "MESSAGE", nullptr, nullptr},
  };
  for (const auto &c : kFiles) {
    const std::vector<velt::bs_file> sum = bs_testing::read_summary(slurp(root / "00" / c.app / "Data" / "SUMMARY"));
    const velt::bs_file *f = bs_testing::find(sum, c.file);
    ASSERT_NE(f, nullptr) << c.file;
    velt::bs_desc got{};
    velt::bs_describe(*f, &got);
    EXPECT_EQ(f->cls, kClassDisk) << c.file;
    catalogue_fdb want{};
    if (c.want != nullptr) {
      EXPECT_EQ(keys_of(got.fdb), c.want) << c.file;
      continue;
    }
    if (c.init != nullptr)
      c.init(&want.fdb, want.kdb, want.sdb);
    else if (std::string(c.file) == "SYSPARM")
      INIT_DSYSPARM_FDB(&want.fdb);
    else
      INIT_DMSG_FDB(&want.fdb, want.kdb, want.sdb, "00");
    EXPECT_EQ(keys_of(got.fdb), keys_of(want.fdb)) << c.file;
  }
}

TEST_F(MkdataApps, TheKitHoldsEachSummaryAndTheDesignRecords) {
  const std::string apps = std::string(VELT_SOURCE_DIR) + "/data/sysapps";
  ASSERT_EQ(mkdata(root, "--apps " + apps).status, 0);
  const fs::path kit = base / "kit";
  const run_out r = mkdata(root, "--kit " + kit.string());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *app : {"0AD", "0LA"}) {
    EXPECT_EQ(fs::file_size(kit / "00" / app / "Data" / "SUMMARY"),
              fs::file_size(root / "00" / app / "Data" / "SUMMARY"))
        << app;
    for (const char *file : {"FIELD", "RECORD", "DOMAIN", "FILE", "ELEMENT"})
      EXPECT_GT(fs::file_size(kit / "00" / app / "Portdata" / file), 0u) << app << " " << file;
    // The SUMMARY holds the images.
    EXPECT_FALSE(fs::exists(kit / "00" / app / "Portdata" / "INITIAL")) << app;
  }
  // The data records shipped: SYSDIR's (each dated as the FILE record of
  // the file it names), and no file without records.
  EXPECT_TRUE(fs::exists(kit / "0SA" / "Portdata" / "SYSDIR"));
  // APPL and USER go empty: the first start writes APPL's records, and an
  // empty USER file admits everyone.
  EXPECT_FALSE(fs::exists(kit / "0SA" / "Portdata" / "USER"));
  EXPECT_FALSE(fs::exists(kit / "0SA" / "Portdata" / "APPL"));
  const std::vector<velt::bs_file> design = bs_testing::read_summary(slurp(root / "00" / "0AD" / "Data" / "SUMMARY"));
  std::map<std::string, std::string> dates;
  for (const std::vector<u8> &r :
       records_of(root / "00" / "0SA" / "Data" / "FILE.dat", *bs_testing::find(design, "FILE")))
    dates[std::string(r.begin(), r.begin() + 8)] =
        std::string(r.begin() + kFiStructDate, r.begin() + kFiStructDate + 8);
  // One record {blank, 0SA, blank, name} on the native driver, verify
  // flag '0', for each file of 0SA but SYSDIR and SYSDFLT.
  std::vector<std::string> want, got;
  for (const auto &[name, date] : dates)
    if (name != "SYSDIR  " && name != "SYSDFLT ") want.push_back(name);
  for (const std::vector<u8> &r : data_records(root, root, "0SA", "SYSDIR")) {
    const std::string name(r.begin() + 8, r.begin() + 16);
    got.push_back(name);
    EXPECT_EQ(std::string(r.begin(), r.begin() + 8), "   0SA  ") << name;
    EXPECT_EQ(r[20] | r[21] << 8, 1) << name;
    EXPECT_EQ(r[567], '0') << name;
    EXPECT_EQ(std::string(r.begin() + 568, r.begin() + 576), dates[name]) << name;
    EXPECT_NE(dates[name], std::string(8, '\0')) << name;
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  // Without built dictionaries there is no kit.
  fs::remove_all(root / "00" / "0AD" / "Data" / "SUMMARY");
  EXPECT_EQ(mkdata(root, "--kit " + (base / "kit2").string()).status, 3);
}

TEST_F(MkdataApps, ABadSourceExits3WithItsPlace) {
  static const struct {
    const char *text;
    const char *where;
    bool read_fault;  // found before anything of 0SA is written
  } kCases[] = {
      {"domain CODE alpha 3\nfile SAFILE disk keyed\nfield \"SA CODE\" NOPE key primary\n",
       "0SA/dict.src:3:17: unknown domain NOPE", true},
      {"domain CODE alpha 3\nfile SAFILE disk keyed\nfield \"SA CODE\" CODE\n", "0SA/dict.src:2:6: SAFILE:", false},
  };
  const std::map<std::string, std::string> before = snapshot();
  for (const auto &c : kCases) {
    source(c.text);
    const run_out r = mkdata(root, "--apps " + (base / "src").string());
    EXPECT_EQ(r.status, 3) << c.text;
    EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
    if (c.read_fault) {
      EXPECT_EQ(snapshot(), before) << "the root changed";
    }
  }
}

TEST_F(MkdataApps, ABadShippedSourceExits3WithItsPlace) {
  const std::string data = std::string(VELT_SOURCE_DIR) + "/data/";
  source(slurp(data + "sysapps/0SA/dict.src"));
  // The message file's layout is 0LA's; its processes are described by 0AD.
  fs::remove(base / "src" / "0LA");
  fs::create_directory_symlink(data + "sysapps/0LA", base / "src" / "0LA");
  fs::create_directory_symlink(data + "sysapps/0AD", base / "src" / "0AD");
  const fs::path rec = base / "src" / "0SA" / "bad.rec";
  const fs::path msg = base / "00.msg";
  static const struct {
    const char *rec, *msg;
    const char *where;
  } kCases[] = {
      {"[SYSDIR]\nSYSDIR APPLICATION = 0SA\nSYSDIR NAME = NOFILE\n", "",
       "bad.rec:1:0: no FILE record of NOFILE in 0SA"},
      {"[SYSDIR]\nSYSDIR APPLICATION = APP\nSYSDIR NAME = APPL\n", "", "bad.rec:1:0: a shipped SYSDIR record names"},
      {"[SYSDIR]\nSYSDIR DRIVER = x\n", "", "bad.rec:2:17: \"x\" does not convert"},
      {"[SYSDIR]\nSYSDIR APPLICATION = 0SA\nSYSDIR NAME = APPL\n[SYSDIR]\nSYSDIR APPLICATION = 0SA\nSYSDIR NAME = "
       "APPL\n",
       "", "bad.rec:4:0: the SYSDIR file of 0SA cannot be built (status 200170: a key given twice)"},
      {"[0AD IMAGE]\nIMG NUMBER = 1\n", "",
       "bad.rec:1:0: a records source gives PROCESS, FRAME, CHILD, SELECT, SORT, CHR or PARAM records, not IMAGE"},
      {"[0LA PROCESS]\n", "", "bad.rec:1:2: a record of another dictionary is a design file's: [0AD FILE]"},
      {"[0AD PROCESS]\nPROC NOPE = 1\n", "", "bad.rec:2:1: no field PROC NOPE in PROCESS"},
      {"", "10 0 A\n9 0 B\n", "00.msg:2:1: message 9 is out of order or repeated"},
      {"", "10 0 A\\q\n", "00.msg:1:7: a backslash"},
      {"", "10 12 A\n", "00.msg:1:5: one blank after the class"},
      {"", "1234567 0 A\n", "00.msg:1:1: a message number of 1 to 6 digits"},
  };
  for (const auto &c : kCases) {
    std::ofstream(rec) << c.rec;
    std::ofstream(msg) << c.msg;
    const run_out r =
        mkdata(root, "--apps " + (base / "src").string() + " " + msg.string() + " " + data + "keymaps/default.keys");
    EXPECT_EQ(r.status, 3) << c.where;
    EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
  }
}

TEST_F(MkdataApps, TheFixtureKitInstalledInAFreshRootEqualsTheStagingRoot) {
  fixture_sources(base / "fix");
  ASSERT_EQ(mkdata(root, "--apps " + (base / "fix").string()).status, 0);
  ASSERT_EQ(mkdata(root, "--kit " + (base / "kit").string()).status, 0);
  const fs::path fresh = base / "fresh";
  fs::copy(base / "kit", fresh, fs::copy_options::recursive);
  ASSERT_EQ(bootstrap(fresh), 0) << slurp(fresh.string() + ".boot");
  const std::vector<velt::bs_file> design = bs_testing::read_summary(slurp(root / "00" / "0AD" / "Data" / "SUMMARY"));
  ASSERT_FALSE(design.empty());
  size_t compared = 0;
  for (const char *app : {"0AD", "0LA", "0SA", "0DB"}) {
    for (const velt::bs_file &f : design) {
      const std::string name(f.name, ut_buflen(f.name, 8));
      const fs::path rel = fs::path("00") / app / "Data" / (name + ".dat");
      if (name == "INITIAL") {
        EXPECT_EQ(bs_testing::initial_records((root / rel).string()),
                  bs_testing::initial_records((fresh / rel).string()))
            << rel;
        continue;
      }
      const std::vector<std::vector<u8>> built = records_of(root / rel, f);
      EXPECT_EQ(built, records_of(fresh / rel, f)) << rel;
      compared += built.size();
    }
  }
  EXPECT_GT(compared, 0u);
  // The applications' own files are made, with their structure, empty.
  for (const fs::path &made : {fresh / "0SA" / "Data" / "ORDERS.dat", fresh / "00" / "0LA" / "Data" / "LALOG.dat"})
    EXPECT_TRUE(fs::exists(made)) << made;
}

// An added application's shipped data file in a fresh root: its database
// comes from records of its own sources that system administration ships,
// read after the data file's.
TEST_F(MkdataApps, AnAddedApplicationsDataIsBuiltInAFreshRoot) {
  const std::string data = std::string(VELT_SOURCE_DIR) + "/data/";
  const run_out r = mkdata(root, "--apps " + data + "sysapps " + data + "messages/00.msg " + data +
                                     "keymaps/default.keys --with " + data + "demo");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(root / "DEM" / "DEM" / "Data" / "CITY.dat"));
}

TEST_F(MkdataApps, ASecondBuildAndInstallOfUnchangedSourcesChangeNoByte) {
  const std::string data = std::string(VELT_SOURCE_DIR) + "/data/";
  const std::string build = "--apps " + data + "sysapps " + data + "messages/00.msg " + data + "keymaps/default.keys";
  const fs::path site = base / "site";
  ASSERT_EQ(mkdata(root, build).status, 0);
  ASSERT_EQ(mkdata(root, "--kit " + (base / "kit1").string()).status, 0);
  fs::copy(base / "kit1", site, fs::copy_options::recursive);
  ASSERT_EQ(bootstrap(site), 0) << slurp(site.string() + ".boot");
  const auto staged = files_of(root), installed = files_of(site);
  ASSERT_EQ(mkdata(root, build).status, 0);
  ASSERT_EQ(mkdata(root, "--kit " + (base / "kit2").string()).status, 0);
  EXPECT_TRUE(files_of(base / "kit2") == files_of(base / "kit1")) << "the kit changed";
  EXPECT_TRUE(files_of(root) == staged) << "the staging root changed";
  fs::copy(base / "kit2", site, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  ASSERT_EQ(bootstrap(site), 0) << slurp(site.string() + ".boot");
  const auto again = files_of(site);
  for (const auto &[file, bytes] : installed) {
    const auto it = again.find(file);
    EXPECT_TRUE(it != again.end() && it->second == bytes) << "changed: " << file;
  }
  EXPECT_EQ(again.size(), installed.size());
}

// A reinstall killed at a record write, early, midway and late: every file
// of the installation is still there and verifies (the old one or the new
// one, each whole), and the next install ends the job.
TEST_F(MkdataApps, AnInstallKilledPartWayLeavesEveryFileThereAndSound) {
  const std::string data = std::string(VELT_SOURCE_DIR) + "/data/";
  const std::string keys = data + "keymaps/default.keys";
  ASSERT_EQ(mkdata(root, "--apps " + data + "sysapps " + data + "messages/00.msg " + keys).status, 0);
  ASSERT_EQ(mkdata(root, "--kit " + (base / "kit1").string()).status, 0);
  const fs::path site = base / "site";
  fs::copy(base / "kit1", site, fs::copy_options::recursive);
  ASSERT_EQ(bootstrap(site), 0) << slurp(site.string() + ".boot");
  // The second kit changes a message: MESSAGE is shipped whole.
  std::string msgs = slurp(data + "messages/00.msg");
  msgs += "999990 0 A text of the second build\n";
  std::ofstream(base / "00.msg") << msgs;
  ASSERT_EQ(mkdata(root, "--apps " + data + "sysapps " + (base / "00.msg").string() + " " + keys).status, 0);
  ASSERT_EQ(mkdata(root, "--kit " + (base / "kit2").string()).status, 0);
  std::vector<fs::path> files;
  for (const auto &e : fs::recursive_directory_iterator(site))
    if (e.path().extension() == ".dat") files.push_back(fs::relative(e.path(), site));
  ASSERT_FALSE(files.empty());
  // Each data file as the old install left it and as the new one makes it.
  const fs::path whole = base / "whole";
  fs::copy(site, whole, fs::copy_options::recursive);
  fs::copy(base / "kit2", whole, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  ASSERT_EQ(bootstrap(whole), 0) << slurp(whole.string() + ".boot");
  int killed = 0;
  for (const long at : {1L, 300L, 3000L, 20000L, 60000L}) {
    SCOPED_TRACE("killed at write " + std::to_string(at));
    const fs::path k = base / ("k" + std::to_string(at));
    fs::copy(site, k, fs::copy_options::recursive);
    fs::copy(base / "kit2", k, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const int st = bootstrap(k, "VELT_BOOT_KILL_AT=" + std::to_string(at));
    if (st == 0) continue;  // the run wrote fewer records
    EXPECT_EQ(st, 128 + SIGKILL) << slurp(k.string() + ".boot");
    ++killed;
    for (const fs::path &f : files) {
      ASSERT_TRUE(fs::exists(k / f)) << f;
      const std::string bytes = slurp(k / f);
      EXPECT_TRUE(bytes == slurp(site / f) || bytes == slurp(whole / f)) << f << " is neither the old nor the new";
      const fs::path dir = (k / f).parent_path();
      const std::string cmd = "cd '" + dir.string() + "' && VELTPATH=" + k.string() + " " + std::string(VELT_VELTUTIL) +
                              " -v=" + f.stem().string() + " >'" + k.string() + ".verify' 2>&1";
      const int v = std::system(cmd.c_str());
      EXPECT_EQ(WIFEXITED(v) ? WEXITSTATUS(v) : -1, 1) << f << ": " << slurp(k.string() + ".verify");
    }
    ASSERT_EQ(bootstrap(k), 0) << slurp(k.string() + ".boot");
    EXPECT_EQ(data_records(k, root, "0LA", "MESSAGE"), data_records(root, root, "0LA", "MESSAGE"));
  }
  EXPECT_GE(killed, 3);
}

TEST_F(MkdataApps, ASecondBuildAndInstallKeepsTheSitesRecords) {
  const std::string data = std::string(VELT_SOURCE_DIR) + "/data/";
  const std::string keys = data + "keymaps/default.keys";
  const fs::path site = base / "site";
  ASSERT_EQ(mkdata(root, "--apps " + data + "sysapps " + data + "messages/00.msg " + keys).status, 0);
  ASSERT_EQ(mkdata(root, "--kit " + (base / "kit1").string()).status, 0);
  fs::copy(base / "kit1", site, fs::copy_options::recursive);
  ASSERT_EQ(bootstrap(site), 0) << slurp(site.string() + ".boot");
  const std::vector<velt::bs_file> design = bs_testing::read_summary(slurp(root / "00" / "0AD" / "Data" / "SUMMARY"));
  const std::vector<velt::bs_file> sa = bs_testing::read_summary(slurp(root / "00" / "0SA" / "Data" / "SUMMARY"));

  // The site's own records, between the two installs, and an all-user
  // keymap of a terminal the kit no longer ships.
  brfinit();
  const std::vector<u8> keymap = record(548, {{0, "VT100"}, {10, "ABC"}, {13, "DATA ENTRY"}});
  // The site's user is the account the install runs as: the start-up
  // admits no other once USER holds users.
  const std::vector<u8> user = record(436, {{0, "ABC"}, {3, login_name().c_str()}, {202, "PW"}});
  const std::vector<u8> sysdir = record(576, {{3, "APP"}, {6, "00"}, {8, "ORDERS"}});
  const std::vector<u8> own_map = record(548, {{0, "VT100"}, {10, "ABC"}, {13, "MENU ENTRY"}});
  const std::vector<u8> old_map = record(548, {{0, "OLDTERM"}, {13, "MENU ENTRY"}});
  static const struct {
    const char *file;
    const std::vector<u8> *rec;
  } kSite[] = {{"KEYMAP", &keymap}, {"USER", &user}, {"SYSDIR", &sysdir}, {"DFLTMAP", &own_map}};
  for (const auto &s : kSite)
    ASSERT_NO_FATAL_FAILURE(add_record(site / "0SA" / "Data" / (std::string(s.file) + ".dat"), *s.rec));
  ASSERT_NO_FATAL_FAILURE(add_record(site / "0SA" / "Data" / "DFLTMAP.dat", old_map));
  drop_indexes(site / "0SA" / "Data", {"KEYMAP", "USER", "SYSDIR", "DFLTMAP"});

  // The build again over its staging root, with a message changed and one
  // added, and a shipped SYSDIR record changed; its kit over the site.
  const fs::path src2 = base / "src2";
  fs::create_directories(src2 / "0SA");
  for (const char *app : {"0AD", "0LA", "0DB"}) fs::create_directory_symlink(data + "sysapps/" + app, src2 / app);
  fs::copy(data + "sysapps/0SA/dict.src", src2 / "0SA" / "dict.src");
  std::string dir = slurp(data + "sysapps/0SA/sysdir.rec");
  const size_t at = dir.find("SYSDIR VERIFY = 0", dir.find("NAME = USER"));
  ASSERT_NE(at, std::string::npos);
  dir[at + 16] = '1';
  std::ofstream(src2 / "0SA" / "sysdir.rec") << dir;
  std::string msgs = slurp(data + "messages/00.msg");
  const size_t last = msgs.rfind(" ... Please Wait\n");
  ASSERT_NE(last, std::string::npos);
  msgs.replace(last, 17, "\n");
  msgs += "999990 0 A text of the second build\n";
  std::ofstream(base / "00.msg") << msgs;
  const std::map<std::string, std::string> dates = structure_dates(root, design);
  ASSERT_EQ(mkdata(root, "--apps " + src2.string() + " " + (base / "00.msg").string() + " " + keys).status, 0);
  ASSERT_EQ(mkdata(root, "--kit " + (base / "kit2").string()).status, 0);
  // Unchanged sources keep each file's structure date.
  EXPECT_EQ(structure_dates(root, design), dates);
  fs::copy(base / "kit2", site, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  ASSERT_EQ(bootstrap(site), 0) << slurp(site.string() + ".boot");

  const auto rebuilt = design_records(root, design);
  const auto reinstalled = design_records(site, design);
  for (const auto &[file, recs] : rebuilt) {
    const auto it = reinstalled.find(file);
    EXPECT_TRUE(it != reinstalled.end() && it->second == recs) << "not as built: " << file;
  }
  // The system content as the second build made it, the site's beside it.
  static const struct {
    const char *app, *file;
    const std::vector<u8> *kept;
  } kShipped[] = {{"0LA", "MESSAGE", nullptr}, {"0SA", "SYSDIR", &sysdir}, {"0SA", "DFLTMAP", &own_map}};
  for (const auto &s : kShipped) {
    std::vector<std::vector<u8>> want = data_records(root, root, s.app, s.file);
    EXPECT_FALSE(want.empty()) << s.file;
    if (s.kept != nullptr) want.push_back(*s.kept);
    std::sort(want.begin(), want.end(), [](const std::vector<u8> &a, const std::vector<u8> &b) {
      return std::string_view(reinterpret_cast<const char *>(a.data()), a.size()) <
             std::string_view(reinterpret_cast<const char *>(b.data()), b.size());
    });
    const std::vector<std::vector<u8>> got = data_records(site, root, s.app, s.file);
    EXPECT_TRUE(got == want) << s.file << ": " << got.size() << " records, " << want.size() << " wanted";
  }
  for (const auto &s : kSite) {
    if (std::string(s.file) == "SYSDIR" || std::string(s.file) == "DFLTMAP") continue;
    const velt::bs_file *f = bs_testing::find(sa, s.file);
    ASSERT_NE(f, nullptr) << s.file;
    const std::vector<std::vector<u8>> recs = records_of(site / "0SA" / "Data" / (std::string(s.file) + ".dat"), *f);
    EXPECT_TRUE(recs == std::vector<std::vector<u8>>{*s.rec}) << s.file << ": " << recs.size() << " records";
  }
}

}  // namespace

namespace {

// velt_mkdata --check over a root the kit of the sources installed: every
// 0SA file opens with the options the engine gives it, or the check names
// the first that does not, with its status.
TEST_F(MkdataApps, TheCheckOpensEveryFileOfTheInstallationAsTheEngineDoes) {
  const std::string data = std::string(VELT_SOURCE_DIR) + "/data/";
  const std::string sysdir = slurp(data + "sysapps/0SA/sysdir.rec");
  const std::string hook =
      "[SYSDIR]\nSYSDIR APPLICATION = 0SA\nSYSDIR NAME = HOOK\nSYSDIR DRIVER = 1\nSYSDIR VERIFY = 0\n";
  ASSERT_NE(sysdir.find(hook), std::string::npos);
  std::string no_hook = sysdir;
  no_hook.erase(no_hook.find(hook), hook.size());
  static const struct {
    const std::string *dir;
    const char *fault;  // empty: the check passes
  } kCases[] = {
      {&sysdir, ""},
      // No SYSDIR record: HOOK's reader opens without option 0x800.
      {&no_hook, "0SA HOOK does not open with options 0x0 (status 200490)"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.fault);
    const fs::path src = base / "cases", site = base / "site";
    fs::remove_all(src);
    fs::remove_all(site);
    fs::remove_all(base / "kit");
    fs::create_directories(src / "0SA");
    for (const char *app : {"0AD", "0LA", "0DB"}) fs::create_directory_symlink(data + "sysapps/" + app, src / app);
    for (const char *f : {"dict.src", "processes.rec"}) fs::copy(data + "sysapps/0SA/" + f, src / "0SA" / f);
    std::ofstream(src / "0SA" / "sysdir.rec") << *c.dir;
    ASSERT_EQ(
        mkdata(root, "--apps " + src.string() + " " + data + "messages/00.msg " + data + "keymaps/default.keys").status,
        0);
    ASSERT_EQ(mkdata(root, "--kit " + (base / "kit").string()).status, 0);
    fs::copy(base / "kit", site, fs::copy_options::recursive);
    ASSERT_EQ(bootstrap(site), 0) << slurp(site.string() + ".boot");
    const run_out r = mkdata(site, "--check");
    if (*c.fault == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_EQ(r.status, 4);
      EXPECT_NE(r.err.find(c.fault), std::string::npos) << r.err;
    }
  }
}

// scripts/install.sh, which scripts/demo.sh runs each time: it installs
// the kit and leaves APPL empty (the first start on a terminal is the
// installation run); installed again, it keeps the site's keymap (as -k
// writes it), its USER record and APPL's records.
TEST_F(MkdataApps, TheInstallScriptKeepsTheSitesRecords) {
  const fs::path build = fs::path(VELT_VELTUTIL).parent_path().parent_path();
  const fs::path site = base / "site";
  const std::string script = std::string(VELT_SOURCE_DIR) + "/scripts/install.sh " + build.string() + " " +
                             site.string() + " >" + base.string() + "/install.out 2>&1";
  auto install = [&] {
    const int st = std::system(script.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  ASSERT_EQ(install(), 0) << slurp(base / "install.out");
  brfinit();
  const std::vector<u8> keymap = record(548, {{0, "XTERM"}, {10, "ABC"}, {13, "DATA ENTRY"}});
  const std::vector<u8> user = record(velt::cat_rec_len("USER"), {{0, "ABC"}, {3, login_name().c_str()}});
  const std::vector<u8> appl = record(324, {{4, "0LA"}, {7, "00"}, {14, "Velt Runtime"}});
  static const struct {
    const char *file;
    const std::vector<u8> *rec;
  } kSite[] = {{"KEYMAP", &keymap}, {"USER", &user}, {"APPL", &appl}};
  for (const auto &s : kSite)
    ASSERT_NO_FATAL_FAILURE(add_record(site / "0SA" / "Data" / (std::string(s.file) + ".dat"), *s.rec));
  drop_indexes(site / "0SA" / "Data", {"KEYMAP", "USER", "APPL"});
  ASSERT_EQ(install(), 0) << slurp(base / "install.out");
  const std::vector<velt::bs_file> sa =
      bs_testing::read_summary(slurp(build / "data" / "kit" / "00" / "0SA" / "Data" / "SUMMARY"));
  for (const auto &s : kSite) {
    const velt::bs_file *f = bs_testing::find(sa, s.file);
    ASSERT_NE(f, nullptr) << s.file;
    EXPECT_TRUE(records_of(site / "0SA" / "Data" / (std::string(s.file) + ".dat"), *f) ==
                std::vector<std::vector<u8>>{*s.rec})
        << s.file;
  }
}

}  // namespace

namespace {

// 0AD's own records sources give records of its design files of version
// "00", [PROCESS] as [0AD PROCESS]: its processes are in its PROCESS file,
// and a file that is no design file is refused at its line.
TEST_F(MkdataApps, ZeroAdsRecordsAreItsOwnDesignRecords) {
  const fs::path src = base / "own";
  fixture_sources(src);
  std::ofstream(src / "0AD" / "procs.rec") << "[0AD PROCESS]\nPROC TYPE = 6\nPROC NAME = FIRST TOOL\n"
                                              "[PROCESS]\nPROC TYPE = 2\nPROC NAME = SECOND TOOL\n";
  const run_out r = mkdata(root, "--apps " + src.string());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<velt::bs_file> design = bs_testing::read_summary(slurp(root / "00" / "0AD" / "Data" / "SUMMARY"));
  const velt::bs_file *proc = bs_testing::find(design, "PROCESS");
  ASSERT_NE(proc, nullptr);
  std::vector<std::string> names;
  for (const std::vector<u8> &rec : records_of(root / "00" / "0AD" / "Data" / "PROCESS.dat", *proc)) {
    const std::string all(rec.begin(), rec.end());
    for (const char *n : {"FIRST TOOL", "SECOND TOOL"})
      if (all.find(n) != std::string::npos) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"FIRST TOOL", "SECOND TOOL"}));

  std::ofstream(src / "0AD" / "procs.rec") << "# not a design file\n[ELEMENT]\n";
  const run_out bad = mkdata(root, "--apps " + src.string());
  EXPECT_EQ(bad.status, 3);
  EXPECT_NE(bad.err.find("procs.rec:2:"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("not ELEMENT"), std::string::npos) << bad.err;
}

}  // namespace
