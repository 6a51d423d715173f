// The selection expression parser: PB_VALID_EXPR directly and through CALL
// from a compiled fixture process, the trees it builds over a query's QSLCT
// records, and the fuzz target's corpus replayed.
#include "query/pb_parse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/testing/test_paths.h"
#include "fms/fm.h"
#include "interp/ii_call.h"
#include "interp/testing/ii_testing_call.h"
#include "process/pc_rec.h"
#include "query/fuzz/pb_expr_check.h"
#include "query/pb_qfi.h"
#include "query/testing/pb_testing.h"

namespace {
namespace pb_parse_test {

using namespace velt;

constexpr u32 kUnset = 0xA5A5A5A5;

struct expr_case {
  std::string text;
  bool valid;
  u32 status, offset;
};

std::string blanks_to_end(const char *text) {
  std::string s(text);
  s.resize(kPbExprLen, ' ');
  return s;
}

const std::vector<expr_case> &expr_cases() {
  static const std::vector<expr_case> cases = {
      {"", true, 0, 0},
      {"1 AND (2 OR 3)", true, 0, 0},
      {"1OR2", true, 0, 0},
      {"1 AND2", true, 0, 0},
      {"   7   ", true, 0, 0},
      {"4294967295", true, 0, 0},
      {"1 or 2", false, kPbSyntax, 2},
      {"NOT 1", false, kPbNumber, 0},
      {blanks_to_end("1 AND"), false, kPbNumber, 800},
      {"(1 OR 2", false, kPbSyntax, 800},
      {"1 2", false, kPbSyntax, 2},
      {")", false, kPbNumber, 0},
      // A number above 4294967295 is refused at its first digit.
      {"1 OR 4294967297", false, kPbSyntax, 5},
      {"(1 OR 2) AND", false, kPbNumber, 800},
      {"((1)) OR (2 AND (3)))", false, kPbSyntax, 20},
  };
  return cases;
}

class PbParse : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pb_testing::start()); }
  void TearDown() override {
    for (u16 i = 0; i < ii_ifn_rows(); ++i) ii_ifn_point(i) = ii_ifn_bound(i);
  }
};

TEST_F(PbParse, ValidExprDirectly) {
  for (const expr_case &c : expr_cases()) {
    SCOPED_TRACE(c.text);
    std::string field = blanks_to_end(c.text.c_str());
    u32 status = kUnset, offset = kUnset;
    EXPECT_EQ(pb_valid_expr(nullptr, field.data(), kPbExprLen, &status, &offset), c.valid);
    EXPECT_EQ(status, c.valid ? kUnset : c.status);
    EXPECT_EQ(offset, c.valid ? kUnset : c.offset);
  }
}

TEST_F(PbParse, AShortTextIsTakenBlankPaddedToTheWidth) {
  // The bytes after the text are no part of it.
  const char text[] = "1 AND 2 OR 3 OR";
  for (const u32 len : {5u, 7u, 12u}) {
    SCOPED_TRACE(len);
    u32 status = kUnset, offset = kUnset;
    const bool ok = pb_valid_expr(nullptr, text, len, &status, &offset);
    EXPECT_EQ(ok, len != 5);
    EXPECT_EQ(offset, len == 5 ? 800 : kUnset);
    EXPECT_EQ(status, len == 5 ? kPbNumber : kUnset);
  }
}

// Through CALL ,PB_VALID_EXPR of a TST process (no system application):
// the text in a 300-character field, the status and offset in two binary
// fields, the call's result.
TEST_F(PbParse, ValidExprThroughCall) {
  using ii_testing::call;
  using ii_testing::pass;
  auto p = ii_testing::load_calling("PBV", {pass("TST", "A300", 1, '1'), pass("TST", "B4S", 1, '1'),
                                            pass("TST", "B4F", 1, '1'), call(",PB_VALID_EXPR")});
  u32 len = 0;
  u8 *text = p->field("TST", "A300", &len);
  u8 *status = p->field("TST", "B4S");
  u8 *offset = p->field("TST", "B4F");
  ASSERT_TRUE(text != nullptr && status != nullptr && offset != nullptr);
  ASSERT_EQ(len, 300u);
  for (const expr_case &c : expr_cases()) {
    SCOPED_TRACE(c.text);
    ii_testing::set_text(text, len, c.text.substr(0, len).c_str());
    put_u32le(status, kUnset);
    put_u32le(offset, kUnset);
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(get_u32le(pcb_call_result(p->pcb)), c.valid ? 1u : 0u);
    EXPECT_EQ(get_u32le(status), c.valid ? kUnset : c.status);
    EXPECT_EQ(get_u32le(offset), c.valid ? kUnset : c.offset);
  }
}

// ---- Trees over a query's statements ----

class PbTree : public PbParse {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PbParse::SetUp());
    // Statements 1 to 3 of the user's frame, 4 and 1 of the designer's.
    q.slcts = {{1, 8, "PA CODE", 1, "A100"},
               {2, 8, "PA CLASS", 2, "X"},
               {3, 8, "PA TEXT", 1, "\" \""},
               {4, 9, "PA GROUP", 1, "G1"},
               {1, 9, "PA USER", 1, "USR"}};
    // A query of its own for each test, which may share the process.
    static int tests = 0;
    ASSERT_NO_FATAL_FAILURE(use("PB TREE T" + std::to_string(++tests)));
    files.pool = mm_create_pool(" PB TEST   ", com->level);
  }
  // The statements written for a query process of that name.
  void use(const std::string &name) {
    names.push_back(name);
    q.name = names.back().c_str();
    ASSERT_NO_FATAL_FAILURE(pb_testing::write_spec(q, com->level));
    files.qslct = pb_testing::spec_file("QSLCT   ", q, com->level);
    ASSERT_NE(files.qslct, nullptr);
  }
  // Parses the text with the frame type: MARK's status (the parse's on a
  // failure), the tree in *root.
  u32 parse(const std::string &text, u8 frame, pb_node **root) {
    const std::string key = std::string(q.ap) + pb_testing::name30(q.name);
    pb_parse b{};
    pb_load_parse(&b, &files, reinterpret_cast<const u8 *>(key.data()));
    b.key[qslct_rec::kType] = frame;
    std::string field = text;
    field.resize(kPbExprLen, ' ');
    b.pos = field.data();
    b.end = field.data() + kPbExprLen - 1;
    b.result = root;
    pb_fuzz::parse_run r{&b};
    const u32 st = MARK(kMarkNested, pb_fuzz::run_parse, &r, clean_stub);
    return st == kEndNormal ? st : b.status;
  }
  // The referenced bytes of the query's statements, as the file holds them:
  // "<frame>:<number>=<byte>" in key order.
  std::string referenced() {
    std::string out;
    for (const std::string &r : pb_testing::records(pb_testing::spec_file("QSLCT   ", q, com->level)))
      out += std::to_string(static_cast<u8>(r[qslct_rec::kType])) + ":" +
             std::to_string(get_u32le(r.data() + qslct_rec::kSeq)) + "=" + r[qslct_rec::kZero] + " ";
    return out;
  }
  std::list<std::string> names;
  pb_testing::spec q;
  pb_qfi_blk files{};
};

TEST_F(PbTree, ShapesAndLeaves) {
  const struct {
    const char *text;
    u8 frame;
    const char *tree;
    const char *referenced;
  } cases[] = {
      {"1 AND (2 OR 3)", 8, "AND(1, OR(2, 3))", "8:1=1 8:2=1 8:3=1 9:1=0 9:4=0 "},
      {"1 OR 2 AND 3", 8, "OR(1, AND(2, 3))", "8:1=1 8:2=1 8:3=1 9:1=0 9:4=0 "},
      {"1 OR 2 OR 3", 8, "OR(OR(1, 2), 3)", "8:1=1 8:2=1 8:3=1 9:1=0 9:4=0 "},
      {"2", 8, "2", "8:1=0 8:2=1 8:3=0 9:1=0 9:4=0 "},
      {"(4) AND 1", 9, "AND(4, 1)", "8:1=0 8:2=0 8:3=0 9:1=1 9:4=1 "},
      {"", 8, "-", "8:1=0 8:2=0 8:3=0 9:1=0 9:4=0 "},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_NO_FATAL_FAILURE(use("PB TREE " + std::to_string(++n)));
    pb_node *root = reinterpret_cast<pb_node *>(this);
    ASSERT_EQ(parse(c.text, c.frame, &root), kEndNormal);
    EXPECT_EQ(pb_testing::tree_text(root), c.tree);
    EXPECT_EQ(referenced(), c.referenced);
  }
}

TEST_F(PbTree, EachLeafIsTheStoredRecordOfItsFrameType) {
  pb_node *root = nullptr;
  ASSERT_EQ(parse("1 OR 4", 9, &root), kEndNormal);
  ASSERT_EQ(pb_testing::tree_text(root), "OR(1, 4)");
  const auto *o = reinterpret_cast<const pb_op_node *>(root);
  for (const pb_node *n : {o->left.get(), o->right.get()}) {
    const u8 *rec = reinterpret_cast<const pb_leaf *>(n)->rec.get();
    EXPECT_EQ(reinterpret_cast<const pb_leaf *>(n)->inst.get(), nullptr);
    EXPECT_EQ(rec[qslct_rec::kType], 9);
    // The record the file hands out by reference for the same key.
    arb *a = pb_testing::spec_file("QSLCT   ", q, com->level);
    u8 key[qslct_rec::kLen];
    std::memcpy(key, rec, sizeof key);
    PROTO_FULL(a, 0, key);
    EXPECT_EQ(fm_read_fast(a, kAoEqual), rec);
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(reinterpret_cast<const pb_leaf *>(o->left.get())->rec.get() +
                                                       qslct_rec::kName1),
                        7),
            "PA USER");
}

TEST_F(PbTree, ANumberWithoutARecordOfTheFrameTypeIsASyntaxError) {
  const struct {
    const char *text;
    u8 frame;
  } cases[] = {
      {"1 AND 4", 8},  // 4 is the designer's statement only
      {"2", 9},
      {"5", 8},
      // 4294967297 would wrap to statement 1.
      {"4294967297", 8},
      {"4294967297", 9},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    pb_node *root = nullptr;
    EXPECT_EQ(parse(c.text, c.frame, &root), kPbSyntax);
  }
}

TEST_F(PbTree, WithoutAPoolTheRecordsAreCheckedButNoTreeIsBuilt) {
  files.pool = nullptr;
  pb_node *root = reinterpret_cast<pb_node *>(this);
  EXPECT_EQ(parse("1 AND (2 OR 3)", 8, &root), kEndNormal);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(referenced(), "8:1=0 8:2=0 8:3=0 9:1=0 9:4=0 ");
  EXPECT_EQ(parse("1 AND 7", 8, &root), kPbSyntax);
}

// ---- The fuzz target's corpus ----

TEST_F(PbParse, TheFuzzCorpusPassesTheTargetsChecks) {
  ASSERT_TRUE(pb_fuzz::prepare());
  const std::filesystem::path dir = std::filesystem::path(velt_test_source_dir()) / "query/fuzz/seeds";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(pb_fuzz::one(reinterpret_cast<const std::uint8_t *>(data.data()), data.size()), "") << e.path();
  }
}

}  // namespace pb_parse_test
}  // namespace
