// The selection tree's trimming, code layout and short-circuit patching.
#include "query/pb_slct.h"

#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "process/pc_rec.h"
#include "query/pb_fqry.h"
#include "query/pb_parse.h"

namespace {

// Builds one tree of AND and OR nodes over statement leaves from a query's two stored expressions,
// and patches the tree's code to stop at the first leaf that settles the outcome. pb_slct_tree
// parses each expression, lets finish_tree add further statements from the qslct file, then joins
// and trims the results. Code generation has a fixed order: pb_lay_code records the operand
// addresses while its emit callback stores the instruction positions, then short_circuit reads
// both and writes the conditional instructions through patch.
constexpr const char *kModule = "PB_SLCT";

pb_op_node *as_op(pb_node *n) { return reinterpret_cast<pb_op_node *>(n); }
pb_leaf *as_leaf(pb_node *n) { return reinterpret_cast<pb_leaf *>(n); }

bool takes_part(const u8 *rec) {
  const u8 rel = rec[velt::qslct_rec::kRel];
  return rel >= 1 && rel <= 7 && rec[velt::qslct_rec::kHas2] != '0';
}

// The exits of a node of the given exits' parent, from the parent's op.
void set_exits(pb_node *n, const pb_exit &t, const pb_exit &f, bool falls_true) {
  if (n->kind == kPbLeaf) {
    pb_leaf *l = as_leaf(n);
    // The instruction tests the outcome that does not fall through.
    if (falls_true)
      patch(l->inst.get(), kPbTestFalse, f);
    else
      patch(l->inst.get(), kPbTestTrue, t);
    return;
  }
  if (n->kind != kPbOpNode) {
    velt::sys_err(kModule, __LINE__, "BAD TREE");
    return;
  }
  pb_op_node *o = as_op(n);
  if (o->op != kPbAnd && o->op != kPbOr) {
    velt::sys_err(kModule, __LINE__, "bad opcode in operator node");
    return;
  }
  o->on_true = t;
  o->on_false = f;
  // With end at 0 this exit is a branch, not an end of the test. In AND(OR(a, b), c), a receives
  // it as its true exit and jumps to c, skipping b.
  const pb_exit right{o->right_addr, 0};
  if (o->op == kPbAnd)
    set_exits(o->left.get(), right, f, true);
  else
    set_exits(o->left.get(), t, right, false);
  // The right operand's code comes last in the node, so it inherits falls_true: in that same tree
  // b tests for false, as c does, and runs on when true.
  set_exits(o->right.get(), t, f, falls_true);
}

}  // namespace

pb_node *trim_tree(pb_node *t) {
  if (t == nullptr) return nullptr;
  if (t->kind == kPbLeaf) return takes_part(as_leaf(t)->rec.get()) ? t : nullptr;
  pb_op_node *o = as_op(t);
  pb_node *l = trim_tree(o->left.get());
  pb_node *r = trim_tree(o->right.get());
  // AND(x, y) with y's relation at 0 becomes x; when both operands are gone the result is null and
  // the parent collapses in turn.
  if (l == nullptr) return r;
  if (r == nullptr) return l;
  o->left = l;
  o->right = r;
  return t;
}

u32 pb_lay_code(pb_node *t, const std::function<u32(pb_leaf *)> &emit) {
  if (t->kind == kPbLeaf) return emit(as_leaf(t));
  pb_op_node *o = as_op(t);
  // The left operand must be emitted first, since its undecided outcome can fall straight into the
  // right operand's code.
  o->left_addr = pb_lay_code(o->left.get(), emit);
  o->right_addr = pb_lay_code(o->right.get(), emit);
  return o->left_addr;
}

void short_circuit(pb_node *root) {
  if (root == nullptr) return;
  // A lone leaf falls through when false; under an operator the last leaf
  // falls into the END, which ends with its outcome either way.
  const bool falls_true = root->kind == kPbOpNode && as_op(root)->op == kPbAnd;
  set_exits(root, pb_exit{1, 1}, pb_exit{0, 1}, falls_true);
}

void patch(u8 *inst, u8 sense, const pb_exit &e) {
  const u16 opcode = e.end ? kPbExitCond : kPbBrCond;
  inst[0] = static_cast<u8>(opcode);
  inst[1] = static_cast<u8>(opcode >> 8);
  inst[4] = sense;
  // The target is stored low byte first: 0x1234 puts 34 12 00 00 into bytes 8 to 11.
  const u32 target = e.end ? 0 : e.value;
  for (int i = 0; i < 4; ++i) inst[8 + i] = static_cast<u8>(target >> (8 * i));
}

namespace {

constexpr u16 kFramePrefix = 34;  // application id, process name, frame type

struct parse_job {
  pb_parse *b;
};
void run_parse(parse_job *j) { pb_parse_stmt(j->b); }

}  // namespace

pb_node *finish_tree(pb_node *tree, pb_parse *b) {
  SCB scb{};
  scb.type = kScbRange;
  scb.range.key_num = 0;
  // Equal low and high bounds over the 34-byte prefix limit the scan to one frame type of one
  // process.
  scb.range.lo = len_str{kFramePrefix, 0, reinterpret_cast<char *>(b->key)};
  scb.range.hi = scb.range.lo;
  fm_att_req req{};
  req.scb = &scb;
  arb *a = FM_ATTACH(b->qslct, &req, com->level);
  if (a == nullptr) {
    checkstat(b->qslct->status, "qslct attach", kModule, __LINE__);
    return tree;
  }
  pb_node *chain = nullptr;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (fm_start(a))
    while (u8 *rec = fm_rdnxt_fast(a, 0)) {
      char cmp[30];
      std::memcpy(cmp, rec + velt::qslct_rec::kName2, sizeof cmp);
      bool blank = true;
      for (char c : cmp) blank = blank && c == ' ';
      if (rec[velt::qslct_rec::kZero] == '1' || rec[velt::qslct_rec::kHas2] == '0' || blank) continue;
      auto *leaf = static_cast<pb_leaf *>(MM_ALLOC(b->pool, sizeof(pb_leaf)));
      leaf->kind = kPbLeaf;
      leaf->rec = rec;
      leaf->inst = nullptr;
      auto *n = reinterpret_cast<pb_node *>(leaf);
      // Leaves a, b, c become AND(AND(a, b), c), which keeps them tested in the order read.
      chain = chain == nullptr ? n : bld_bool_node(kPbAnd, chain, n, b->pool);
    }
  fm_detach(a);
  if (chain != nullptr && tree != nullptr) return bld_bool_node(kPbAnd, chain, tree, b->pool);
  return chain != nullptr ? chain : tree;
}

u32 pb_slct_tree(const pb_qfi_blk *files, const u8 *qparm, const u8 *key, pb_node **root) {
  pb_node *trees[2] = {nullptr, nullptr};
  const struct {
    u8 frame;
    u32 at;
  } exprs[] = {{9, velt::qparm_rec::kExpr9}, {8, velt::qparm_rec::kExpr8}};
  for (int i = 0; i < 2; ++i) {
    pb_parse b{};
    pb_load_parse(&b, files, key);
    // The type byte must be set before finish_tree runs, because it belongs to the prefix scanned
    // there.
    b.key[velt::qslct_rec::kType] = exprs[i].frame;
    b.pos = reinterpret_cast<const char *>(qparm + exprs[i].at);
    b.end = b.pos + velt::qparm_rec::kExprLen - 1;
    b.result = &trees[i];
    parse_job j{&b};
    const u32 st = MARK(kMarkNested, run_parse, &j, clean_stub);
    // A failed parse abandons both expressions; the parse's own status takes precedence over the
    // mark's when it is nonzero.
    if (st != kEndNormal) {
      *root = nullptr;
      return b.status != 0 ? b.status : st;
    }
    trees[i] = finish_tree(trees[i], &b);
  }
  pb_node *t = trees[0] != nullptr && trees[1] != nullptr ? bld_bool_node(kPbAnd, trees[0], trees[1], files->pool)
               : trees[0] != nullptr                      ? trees[0]
                                                          : trees[1];
  *root = trim_tree(t);
  return 0;
}
