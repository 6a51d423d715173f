// Compiling a query's selection: the statements that take part, the layout
// of their code and the conditional instructions that end the test of a
// record as soon as its outcome is known.
#pragma once

#include <functional>

#include "core/base.h"
#include "query/pb_node.h"

// Conditional instructions as the selection patches them (12 bytes: u16
// opcode, flags, filler, the tested T/F value at 4, u32 target at 8).
inline constexpr u16 kPbBrCond = 0x26;    // tested value: continue at the target
inline constexpr u16 kPbExitCond = 0x24;  // tested value: end with the T/F indicator
inline constexpr u8 kPbTestTrue = 1;
inline constexpr u8 kPbTestFalse = 2;

// Removes the statements that take no part (a relation outside 1 to 7, or
// the statement switched off): an operator node with one operand left
// becomes that operand; the new tree, or null.
pb_node *trim_tree(pb_node *t);

// Lays out the code of a tree, left operand before right, recording each
// operator node's operand addresses: emit writes one leaf's code (its
// comparison and conditional instruction, whose position it stores in the
// leaf) and returns the address at which that code begins. Returns the
// address at which the tree's code begins.
u32 pb_lay_code(pb_node *t, const std::function<u32(pb_leaf *)> &emit);

// Sets the exits of every operator node from the root down (the root's end
// the test: true selected, false rejected) and patches each leaf's
// instruction to take the outcome that does not fall through into the next
// leaf's code (or the END).
void short_circuit(pb_node *root);

// Writes the instruction: testing the sense (kPbTestTrue or kPbTestFalse),
// BR_COND to the exit's address, or EXIT_COND for an exit that ends.
void patch(u8 *inst, u8 sense, const pb_exit &e);

struct pb_parse;
struct pb_qfi_blk;

// Adds the statements of the parse's frame type (the key's prefix) that
// the expression does not mention, are in force and have a comparand: as
// AND(leaves so far, next leaf), tested before the expression,
// AND(statements, tree); the new tree.
pb_node *finish_tree(pb_node *tree, pb_parse *b);

// The selection tree of the query (key: application id and process name)
// from its QPARM record: both expressions parsed (frame 9, then 8), each
// finished, AND(frame 9, frame 8) when both are present, trimmed. 0 with
// the tree in *root (null: every record passes), or the syntax status.
u32 pb_slct_tree(const pb_qfi_blk *files, const u8 *qparm, const u8 *key, pb_node **root);

struct FQRY;

// Compiles the query's selection into the selection module: its QPARM
// record read, the tree built, its code laid out and patched. False for a
// syntax error in an expression, whose status goes to the block's status
// word.
bool cmpl_slct(FQRY *q);
// Prepares the selection module and compiles the tree (null: no selection,
// entry 0xFFFF), leaving the process compiler's current compile as it was;
// always true.
bool bld_slct_ep(FQRY *q, pb_node *tree);
// Creates the selection module (its header from the query's pool, a pool of
// its own at the base scope level), its process compile over the pseudo
// process of the build block, its INST file with the current page 1:0, and
// the query module's primary file compiled into it.
void prep_slct_em(FQRY *q);
// Emits the code of a tree, left operand first, recording the operand
// addresses and each leaf's conditional instruction: the address (page in
// the low 16 bits, offset in the high) at which it begins.
u32 cmpl_node(FQRY *q, pb_node *tree);
// Emits the comparison of one statement: its field against the comparand
// (a token text by the token's number, -1 for no token; a constant; a
// field), tested at level 1.
void cmpl_cns(FQRY *q, pb_leaf *leaf);
