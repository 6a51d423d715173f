// The selection tree's trimming, code layout and short-circuit patching.
#include "query/pb_slct.h"

#include <cstring>

#include "core/mark.h"
#include "process/pc_rec.h"
#include "query/pb_fqry.h"

namespace {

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
  const pb_exit right{o->right_addr, 0};
  if (o->op == kPbAnd)
    set_exits(o->left.get(), right, f, true);
  else
    set_exits(o->left.get(), t, right, false);
  set_exits(o->right.get(), t, f, falls_true);
}

}  // namespace

pb_node *trim_tree(pb_node *t) {
  if (t == nullptr) return nullptr;
  if (t->kind == kPbLeaf) return takes_part(as_leaf(t)->rec.get()) ? t : nullptr;
  pb_op_node *o = as_op(t);
  pb_node *l = trim_tree(o->left.get());
  pb_node *r = trim_tree(o->right.get());
  if (l == nullptr) return r;
  if (r == nullptr) return l;
  o->left = l;
  o->right = r;
  return t;
}

u32 pb_lay_code(pb_node *t, const std::function<u32(pb_leaf *)> &emit) {
  if (t->kind == kPbLeaf) return emit(as_leaf(t));
  pb_op_node *o = as_op(t);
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
  const u32 target = e.end ? 0 : e.value;
  for (int i = 0; i < 4; ++i) inst[8 + i] = static_cast<u8>(target >> (8 * i));
}
