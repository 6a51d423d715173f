// Statement sources built by velt_mkdata --apps in a process of its own:
// the fixture's groups equal the statement compiler's record builders'
// record for record, a rebuild leaves no earlier group behind and one of
// the same statements no changed byte, and a bad group or statement line
// exits 3 with its place, every STMT file as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "compile/sc.h"
#include "compile/testing/sc_testing.h"
#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "dict/testing/bs_kit.h"

namespace {

namespace fs = std::filesystem;
using sc_testing::stmt;

std::string file_text(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const fs::path kSource = VELT_SOURCE_DIR;
const std::string kFixture = file_text(kSource / "dict/testing/sysapps/TST/stmts.src");

class StmtSource : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tmp = std::getenv("TMPDIR");
    base = fs::path(tmp != nullptr ? tmp : "/tmp") / ("velt-stmt-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    // The kit fixture's sources, 0SA's statements written by each test.
    fs::create_directories(base / "src" / "0SA");
    // 0AD's dictionary alone: its statements name the shipped 0LA's and
    // 0SA's fields.
    fs::create_directories(base / "src" / "0AD");
    fs::create_symlink(kSource / "data/sysapps/0AD/dict.src", base / "src" / "0AD" / "dict.src");
    fs::create_directory_symlink(kSource / "dict/testing/sysapps/0LA", base / "src" / "0LA");
    fs::create_symlink(kSource / "dict/testing/sysapps/TST/dict.src", base / "src" / "0SA" / "dict.src");
    const fs::path d = kSource / "data";
    ASSERT_EQ(mkdata(d.string() + "/messages/00.msg " + d.string() + "/tokens/tokens.src"), 0) << err;
  }
  void TearDown() override { fs::remove_all(base); }

  // velt_mkdata over the root; its standard error in err.
  int mkdata(const std::string &args) {
    const fs::path e = base / "mkdata.err";
    const std::string cmd = "VELTPATH=" + (base / "root").string() + " " + std::string(VELT_MKDATA) + " " + args +
                            " >/dev/null 2>" + e.string();
    const int st = std::system(cmd.c_str());
    err = file_text(e);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  int build(const std::string &stmts) {
    std::ofstream(base / "src" / "0SA" / "stmts.src", std::ios::binary) << stmts;
    return mkdata("--apps " + (base / "src").string());
  }
  fs::path stmt_dat() const { return base / "root" / "00" / "0SA" / "Data" / "STMT.dat"; }
  // 0SA's statement records, sorted as texts.
  std::vector<std::string> stmts() const {
    const std::vector<velt::bs_file> design =
        bs_testing::read_summary(file_text(base / "root" / "00" / "0AD" / "Data" / "SUMMARY"));
    const velt::bs_file *f = bs_testing::find(design, "STMT");
    if (f == nullptr || !fs::exists(stmt_dat())) return {};
    std::vector<std::string> v;
    for (const std::vector<u8> &r : bs_testing::native_records(stmt_dat().string(), *f))
      v.emplace_back(reinterpret_cast<const char *>(r.data()), r.size());
    std::sort(v.begin(), v.end());
    return v;
  }

  fs::path base;
  std::string err;
};

// A statement the source gives: no edit run stamped it, so it reads as
// added before audit data was kept and never changed.
std::string as_source(stmt s, u32 seq) {
  s.seq(seq);
  std::memset(s.rec + dstmt::kStamps, 0xFF, 16);
  std::memset(s.rec + dstmt::kStamps + 16, ' ', 6);
  return std::string(reinterpret_cast<const char *>(s.rec), dstmt::kLen);
}
std::string header(const stmt &s) {
  const stmt h = sc_testing::header_of(s);
  return std::string(reinterpret_cast<const char *>(h.rec), dstmt::kLen);
}

// The fixture's statements as the builders make them: a blank occurrence
// is "none" (kind 2), the token literal its number (in the field's digits
// and one more), the loop variable a
// work variable (kind 1).
std::vector<std::string> fixture_records() {
  const auto in = [](u16 verb) { return stmt(verb).owner(2, "TPROC").ep(1); };
  const std::vector<stmt> proc = {
      in(69).ref(0, "0SA", "A CODE", 0, 2).ref(30, "0SA", "WCOUNT", 0, 2),
      in(38).ref(0, "0SA", "A COLOUR", 0, 2).lit(30, "02").raw(60, {1}),
      in(7).text(0, "A", 2).raw(2, {1, 0, 1, 0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0}),
      in(69).ref(0, "0SA", "A AMOUNT", 0, 2).ref(30, "0LA", "AI", 0, 2),
      in(31).text(0, "A", 2).raw(2, {1, 0}),
  };
  const stmt bold = stmt(11)
                        .owner(3, "TREPORT")
                        .ep(23)
                        .ctx(1)
                        .keys(1, "  ", "   ")
                        .ref(0, "0SA", "A NAME", 0, 2)
                        .raw(30, {0, 0, 2, 0});
  std::vector<std::string> v = {header(proc[0]), header(bold), as_source(bold, 100)};
  for (size_t i = 0; i < proc.size(); ++i) v.push_back(as_source(proc[i], static_cast<u32>(100 * (i + 1))));
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(StmtSource, TheFixtureEqualsTheBuildersRecordForRecord) {
  // A first build with a group the fixture does not have: the second
  // build leaves nothing of it.
  ASSERT_EQ(build(kFixture + "group ACTION GONE 6\n      END LOOP A\n"), 0) << err;
  ASSERT_EQ(build(kFixture), 0) << err;
  const std::vector<std::string> built = stmts(), want = fixture_records();
  ASSERT_EQ(built.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    std::string a, b;
    for (size_t k = 0; k < dstmt::kLen; ++k) {
      a += built[i][k] == want[i][k] ? "." : std::to_string(k) + "=" + std::to_string(u8(built[i][k])) + " ";
      b += want[i][k] == built[i][k] ? "." : std::to_string(k) + "=" + std::to_string(u8(want[i][k])) + " ";
    }
    EXPECT_EQ(built[i], want[i]) << "record " << i << "\nbuilt " << a << "\nwant  " << b;
  }
  // A build over the same statements changes no byte of the file.
  const fs::path key = fs::path(stmt_dat()).replace_extension(".key");
  const std::string dat_bytes = file_text(stmt_dat()), key_bytes = file_text(key);
  ASSERT_EQ(build(kFixture), 0) << err;
  EXPECT_TRUE(file_text(stmt_dat()) == dat_bytes && file_text(key) == key_bytes) << "the STMT file changed";
}

TEST_F(StmtSource, ABadGroupOrStatementExits3WithItsPlace) {
  ASSERT_EQ(build(kFixture), 0) << err;
  const std::string before = file_text(stmt_dat());
  const std::string g = "group INPUT TPROC 1\n";
  static const struct {
    std::string text;
    const char *where;  // line:column: and the reason's beginning
  } kCases[] = {
      {"group INPUTS TPROC 1\n", "1:7: unknown owner type \"INPUTS\""},
      {"group INPUT TPROC 12\n", "1:19: unknown event point \"12\""},
      {g + g, "2:1: a group given twice"},
      {"      END LOOP A\n", "1:1: a statement before any group line"},
      {g + "      END LOOP A" + std::string(70, 'X') + "\n", "2:81: a statement line of at most 80 columns"},
      // Refused by the editor's parser: an unknown verb, BOLD for an owner
      // that is not an OUTPUT process, an unknown field, a literal that is
      // no token of the field's group (after an escape: the column is the
      // source's).
      {g + "      SETT     0SA A CODE                     =  0SA WCOUNT\n",
       "2:7: the statement editor refuses the statement at \"SETT\""},
      {g + "      BOLD     0SA A NAME                     (AT APPEARANCE #    )\n",
       "2:7: the statement editor refuses the statement at \"BOLD\""},
      {g + "      IF       0SA A COLOR                    EQ     GREEN\n",
       "2:20: the statement editor refuses the statement at \"A COLOR\""},
      {g + "      IF       0SA A\\x20COLOUR                   EQ     GREY\n",
       "2:57: the statement editor refuses the statement at \"GREY\""},
      // Parsed, but not as the editor writes it: the template left
      // out (past the source's end, after an escape), 0LA's field named by
      // its application, an occurrence not in three digits.
      {g + "      BRIGHT   0SA A NAM\\x45\n", "2:50: the editor writes this statement"},
      {g + "      SET      0SA A CODE                        0SA WCOUNT\n",
       "2:47: the editor writes this statement \"      SET      0SA A CODE                     =  0SA WCOUNT\""},
      {g + "      SET      0SA A AMOUNT                   =  0LA AI\n", "2:50: the editor writes this statement"},
      {g + "      SET      0SA A CODE                 1   =  0SA WCOUNT\n", "2:43: the editor writes this statement"},
  };
  for (const auto &c : kCases) {
    EXPECT_EQ(build(c.text), 3) << c.text;
    EXPECT_NE(err.find("0SA/stmts.src:" + std::string(c.where)), std::string::npos) << c.text << err;
    EXPECT_EQ(file_text(stmt_dat()), before) << c.text;
  }
}

}  // namespace
