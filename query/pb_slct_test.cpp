// The selection's statements that take part, and its short-circuit code:
// the patched conditional instructions run over every truth combination of
// the statements, with the result and the comparisons that ran checked
// against the expression evaluated with the least comparisons.
#include "query/pb_slct.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "interp/ii_call.h"
#include "process/pc_rec.h"
#include "query/pb_parse.h"
#include "query/testing/pb_testing.h"

namespace {
namespace pb_slct_test {

using namespace velt;

class PbSlct : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pb_testing::start());
    pool = mm_create_pool(" PB SLCT   ", com->level);
  }
  void TearDown() override {
    for (u16 i = 0; i < ii_ifn_rows(); ++i) ii_ifn_point(i) = ii_ifn_bound(i);
  }

  // A statement leaf over a QSLCT record of the number, relation and
  // in-force byte; its conditional instruction a 12-byte buffer.
  pb_node *leaf(u32 num, u8 rel = 1, char has2 = '1') {
    auto *rec = static_cast<u8 *>(MM_ALLOC(pool, qslct_rec::kLen));
    std::memset(rec, ' ', qslct_rec::kLen);
    put_u32le(rec + qslct_rec::kSeq, num);
    rec[qslct_rec::kRel] = rel;
    rec[qslct_rec::kHas2] = static_cast<u8>(has2);
    auto *l = static_cast<pb_leaf *>(MM_ALLOC(pool, sizeof(pb_leaf)));
    std::memset(l, 0, sizeof *l);
    l->kind = kPbLeaf;
    l->rec = rec;
    return reinterpret_cast<pb_node *>(l);
  }
  pb_node *AND(pb_node *a, pb_node *b) { return bld_bool_node(kPbAnd, a, b, pool); }
  pb_node *OR(pb_node *a, pb_node *b) { return bld_bool_node(kPbOr, a, b, pool); }

  // Lays out the tree's leaves as code, leaf i at address 16 i, and patches it.
  void compile(pb_node *root) {
    leaves.clear();
    pb_lay_code(root, [&](pb_leaf *l) {
      l->inst = static_cast<u8 *>(MM_ALLOC(pool, 12));
      std::memset(l->inst.get(), 0, 12);
      leaves.push_back(l);
      return static_cast<u32>(16 * (leaves.size() - 1));
    });
    short_circuit(root);
  }
  static u32 num(const pb_leaf *l) { return get_u32le(l->rec.get() + qslct_rec::kSeq); }

  // Runs the code as the interpreter does: each leaf's comparison sets the
  // T/F indicator from truth (statement n at bit n - 1); an instruction
  // whose tested value matches branches or ends; the END ends with the
  // indicator. The statements compared go to *ran.
  bool run(u32 truth, std::string *ran) {
    size_t pc = 0;
    bool tf = false;
    for (int steps = 0; steps < 64; ++steps) {
      if (pc == leaves.size()) return tf;
      const pb_leaf *l = leaves[pc];
      tf = (truth >> (num(l) - 1)) & 1;
      *ran += std::to_string(num(l));
      const u8 *inst = l->inst.get();
      const u16 opcode = get_u16le(inst);
      if (inst[4] != (tf ? kPbTestTrue : kPbTestFalse)) {
        ++pc;
        continue;
      }
      if (opcode == kPbExitCond) return tf;
      EXPECT_EQ(opcode, kPbBrCond);
      const u32 target = get_u32le(inst + 8);
      EXPECT_EQ(target % 16, 0u);
      pc = target / 16;
    }
    ADD_FAILURE() << "the code does not end";
    return false;
  }

  mm_pool_rec *pool = nullptr;
  std::vector<pb_leaf *> leaves;
};

// The expression evaluated left to right, stopping as soon as the outcome
// is known: the result, and the statements compared in *ran.
bool model(const pb_node *n, u32 truth, std::string *ran) {
  if (n->kind == kPbLeaf) {
    const u32 num = get_u32le(reinterpret_cast<const pb_leaf *>(n)->rec.get() + qslct_rec::kSeq);
    *ran += std::to_string(num);
    return (truth >> (num - 1)) & 1;
  }
  const auto *o = reinterpret_cast<const pb_op_node *>(n);
  const bool l = model(o->left.get(), truth, ran);
  if (o->op == kPbAnd ? !l : l) return l;
  return model(o->right.get(), truth, ran);
}

TEST_F(PbSlct, ShortCircuitStopsWhenTheOutcomeIsKnown) {
  const struct {
    const char *name;
    std::function<pb_node *()> tree;
    u32 statements;
  } cases[] = {
      {"1", [&] { return leaf(1); }, 1},
      {"1 AND (2 OR 3) OR 4", [&] { return OR(AND(leaf(1), OR(leaf(2), leaf(3))), leaf(4)); }, 4},
      {"3 AND (1 AND 2)", [&] { return AND(leaf(3), AND(leaf(1), leaf(2))); }, 3},
      {"AND(1 OR 2, 3 OR 4)", [&] { return AND(OR(leaf(1), leaf(2)), OR(leaf(3), leaf(4))); }, 4},
      {"(1 OR 2 AND 3) OR (4 AND 5)", [&] { return OR(OR(leaf(1), AND(leaf(2), leaf(3))), AND(leaf(4), leaf(5))); }, 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pb_node *root = c.tree();
    ASSERT_NO_FATAL_FAILURE(compile(root));
    for (u32 truth = 0; truth < (1u << c.statements); ++truth) {
      SCOPED_TRACE("truth " + std::to_string(truth));
      std::string ran, want_ran;
      const bool want = model(root, truth, &want_ran);
      EXPECT_EQ(run(truth, &ran), want);
      EXPECT_EQ(ran, want_ran);
    }
  }
  // The Part's own pair of records for 1 AND (2 OR 3) OR 4.
  pb_node *root = OR(AND(leaf(1), OR(leaf(2), leaf(3))), leaf(4));
  ASSERT_NO_FATAL_FAILURE(compile(root));
  std::string ran;
  EXPECT_TRUE(run(0b0101, &ran));
  EXPECT_FALSE(run(0b0110, &ran));
}

// A statement takes part with a relation of 1 to 7 and not switched off;
// an operator left with one operand becomes that operand.
TEST_F(PbSlct, TrimKeepsTheStatementsThatTakePart) {
  const struct {
    u8 rel;
    char has2;
    bool kept;
  } leaves_cases[] = {{1, '1', true},    {7, '1', true},  {0, '1', false}, {' ', '1', false},
                      {255, '1', false}, {8, '1', false}, {3, '0', false}};
  for (const auto &c : leaves_cases) {
    SCOPED_TRACE(std::to_string(c.rel) + c.has2);
    pb_node *l = leaf(1, c.rel, c.has2);
    EXPECT_EQ(trim_tree(l), c.kept ? l : nullptr);
    pb_node *two = leaf(2);
    EXPECT_EQ(pb_testing::tree_text(trim_tree(OR(leaf(1, c.rel, c.has2), two))), c.kept ? "OR(1, 2)" : "2");
  }
  EXPECT_EQ(pb_testing::tree_text(trim_tree(AND(OR(leaf(1), leaf(2, 255)), AND(leaf(3, 0), leaf(4, 1, '0'))))), "1");
  EXPECT_EQ(trim_tree(AND(leaf(1, 0), leaf(2, 255))), nullptr);
  EXPECT_EQ(trim_tree(nullptr), nullptr);
}

// The selection tree of a query's specification as its records are written.
class PbSlctTree : public PbSlct {
 protected:
  // The tree in functional form, or "status N".
  std::string tree_of(const pb_testing::spec &q) {
    names.push_back(q.name);
    EXPECT_NO_FATAL_FAILURE(pb_testing::write_spec(q, com->level));
    const std::vector<std::string> parm = pb_testing::records(pb_testing::spec_file("QPARM   ", q, com->level));
    if (parm.size() != 1) return "no QPARM";
    auto *rec = static_cast<u8 *>(MM_ALLOC(pool, qparm_rec::kLen));
    std::memcpy(rec, parm[0].data(), qparm_rec::kLen);
    pb_qfi_blk files{};
    files.qslct = pb_testing::spec_file("QSLCT   ", q, com->level);
    files.pool = pool;
    const std::string key = std::string(q.ap) + pb_testing::name30(q.name);
    pb_node *root = reinterpret_cast<pb_node *>(this);
    const u32 st = pb_slct_tree(&files, rec, reinterpret_cast<const u8 *>(key.data()), &root);
    if (st != 0) return "status " + std::to_string(st);
    return pb_testing::tree_text(root);
  }
  std::list<std::string> names;
};

TEST_F(PbSlctTree, StatementsThatTakePart) {
  using S = pb_testing::slct;
  const struct {
    const char *name, *expr8, *expr9;
    std::vector<S> slcts;
    const char *tree;
  } cases[] = {
      {"PB T BLANK", "", "", {{1, 8, "PA CODE", 255, "A"}, {2, 8, "PA CODE", 1, ""}}, "-"},
      {"PB T UNMENTIONED",
       "1 AND 2",
       "",
       {{1, 8, "PA CODE", 1, "A"}, {2, 8, "PA CLASS", 2, "X"}, {3, 8, "PA TEXT", 1, "T"}},
       "AND(3, AND(1, 2))"},
      {"PB T UNMENTIONED TWO",
       "",
       "",
       {{1, 8, "PA CODE", 1, "A"}, {2, 8, "PA CLASS", 2, "\" \""}, {3, 8, "PA TEXT", 1, ""}},
       "AND(1, 2)"},
      {"PB T DROPPED", "1 OR 2", "", {{1, 8, "PA CODE", 1, "A"}, {2, 8, "PA CLASS", 255, "X"}}, "1"},
      {"PB T FRAMES", "2", "1", {{1, 9, "PA USER", 1, "USR"}, {2, 8, "PA CODE", 1, "A"}}, "AND(1, 2)"},
      {"PB T NO RELATION", "", "1 AND 2", {{1, 9, "PA USER", 255, "USR"}, {2, 9, "PA CODE", 3, "A"}}, "2"},
      {"PB T SYNTAX", "1 AND 7", "", {{1, 8, "PA CODE", 1, "A"}}, "status 200000"},
      {"PB T NUMBER", "", "1 AND", {{1, 9, "PA CODE", 1, "A"}}, "status 200010"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pb_testing::spec q;
    q.name = c.name;
    q.expr8 = c.expr8;
    q.expr9 = c.expr9;
    q.slcts = c.slcts;
    EXPECT_EQ(tree_of(q), c.tree);
  }
}

}  // namespace pb_slct_test
}  // namespace
