// The nodes of a selection expression's tree, allocated from the query
// build's pool: operator nodes (AND, OR) over two subtrees, and statement
// leaves over the QSLCT records as the memory file stores them. The
// selection compile fills the exits, code addresses and instructions.
#pragma once

#include "core/base.h"
#include "core/ref32.h"

struct mm_pool_rec;

// Node kinds, the first byte of every node.
inline constexpr u8 kPbOpNode = 1;
inline constexpr u8 kPbLeaf = 2;
// Operators.
inline constexpr u8 kPbOr = 1;
inline constexpr u8 kPbAnd = 2;

struct pb_node {
  u8 kind;
};

// Where an outcome goes: end flag 1 ends the event point with the value as
// its result (1 selected, 0 rejected); 0 continues at the code address in
// the value.
struct pb_exit {
  u32 value;
  u8 end;
};

struct pb_op_node {
  u8 kind;  // kPbOpNode
  u8 op;    // kPbOr or kPbAnd
  pb_exit on_true;
  pb_exit on_false;
  u32 left_addr;  // code address of the left operand
  u32 right_addr;
  ref32<pb_node> left;
  ref32<pb_node> right;
};

struct pb_leaf {
  u8 kind;         // kPbLeaf
  ref32<u8> rec;   // the QSLCT record as stored
  ref32<u8> inst;  // its conditional instruction, null until compiled
};
static_assert(sizeof(pb_leaf) == 12);

// An operator node over the two subtrees; null when no pool is given.
pb_node *bld_bool_node(u8 op, pb_node *left, pb_node *right, mm_pool_rec *pool);
