// Building the operator nodes of a selection tree.
#include "query/pb_node.h"

#include <cstring>

#include "core/mm.h"

// Takes one operator node from the pool and zeroes it, so that its exits and code addresses start
// at 0; null without a pool.
pb_node *bld_bool_node(u8 op, pb_node *left, pb_node *right, mm_pool_rec *pool) {
  if (pool == nullptr) return nullptr;
  auto *n = static_cast<pb_op_node *>(MM_ALLOC(pool, sizeof(pb_op_node)));
  std::memset(n, 0, sizeof *n);
  n->kind = kPbOpNode;
  n->op = op;
  n->left = left;
  n->right = right;
  return reinterpret_cast<pb_node *>(n);
}
