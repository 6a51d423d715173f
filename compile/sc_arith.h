// The arithmetic and date statements: CALC with its expression parser and
// the code it generates on the calculation stack, COMPUTE and TOTAL, and
// DATE ADD, DATE BTW, SET DATE, SET DAY and SET MNTH with their builders.
#pragma once

#include "compile/sc.h"
#include "core/base.h"

// ---- CALC ----

// The functions of an expression: a name of up to 6 characters, its code
// and its number of arguments; the row of code 0 ends the table.
struct calc_fn {
  char name[7];
  u8 code;
  u8 args;
};
inline constexpr calc_fn calc_fn_tbl[] = {
    {"ACOS", 1, 1},  {"ASIN", 2, 1},  {"ATAN", 3, 1},   {"ATAN2", 19, 2}, {"COS", 4, 1},
    {"SIN", 5, 1},   {"TAN", 6, 1},   {"COSH", 7, 1},   {"SINH", 8, 1},   {"TANH", 9, 1},
    {"EXP", 10, 1},  {"LOG", 11, 1},  {"LOG10", 12, 1}, {"MOD", 13, 2},   {"POW", 14, 2},
    {"SQRT", 15, 1}, {"CEIL", 16, 1}, {"ABS", 17, 1},   {"FLOOR", 18, 1}, {"", 0, 0},
};

// The text of an expression: offsets 4 to 62 of the operand area.
inline constexpr u32 kCalcText = 4;
inline constexpr u32 kCalcTextLen = 59;
// Entries of the interpreter's calculation stack.
inline constexpr u32 kCalcStack = 30;

// A node of an expression tree, from sc_pool.
enum : u8 { kNodeVar = 0, kNodeNum = 1, kNodeOp = 2, kNodeFn = 3 };
struct calc_node {
  u8 kind;
  u8 op;  // operator: + - * / ~ (unary minus) $ (promotion); function: its code
  // Variable and number: the text; operator and function: the first subtree.
  union {
    const char *text;
    calc_node *left;
  } first;
  // Variable: 1 decimal, 2 integer (the name's length); number: the text's
  // length; operator and function: the second subtree or null.
  union {
    u32 len;
    calc_node *right;
  } second;
};

// Parses the 59 characters at text into a tree (null when text is not an
// expression: every node it made is freed again). Reads no byte outside
// them.
calc_node *parse_calc(const char *text);
// Frees a tree, children first.
void free_nodes(calc_node *root);
// Wraps every integer variable in a promotion node.
calc_node *promote_tree(calc_node *root);
// The stack entries the tree needs, its own result included.
u32 calc_depth(const calc_node *root);

bool cmpl_calc(sc_blk *sc, u8 *stmt);
// RESET_CALC_STACK, the destination, the tree's code, CALC_EQ.
bool bld_calc(sc_blk *sc, const calc_node *root, const char *dst);
// One operand into register 1 and CALC_OPRND: kind 1 decimal variable, 2
// integer variable, 3 number.
bool bld_calc_load(sc_blk *sc, const char *text, u32 len, u8 kind);
bool bld_calc_code(sc_blk *sc, const calc_node *node);
// One instruction for an operator, '=' or a function code.
bool bld_calc_eval(sc_blk *sc, u8 what, bool fn);

// ---- COMPUTE and TOTAL ----

bool cmpl_compute(sc_blk *sc, u8 *stmt);
bool cmpl_total(sc_blk *sc, u8 *stmt);
// The two COMPUTE_OPRND, the operation and the store; cnv: the source was
// converted by CNV_SRC.
bool bld_compute(sc_blk *sc, const u8 *dst, const u8 *src, u8 oper, bool cnv);
// The optional ALTER_ELEM and one operation, or the store for '='.
bool bld_compute_eval(sc_blk *sc, u8 oper, const u8 *dst, const u8 *src);
bool bld_compute_cnv(sc_blk *sc, const u8 *src);
// A number the stack and the date instructions take: a binary of 1, 2 or 4
// bytes, a packed number or a work variable.
bool sc_stack_num(const u8 *celem);

// ---- Dates ----

bool cmpl_date_add(sc_blk *sc, u8 *stmt);
bool cmpl_date_btw(sc_blk *sc, u8 *stmt);
bool cmpl_set_date(sc_blk *sc, u8 *stmt);
bool cmpl_set_day(sc_blk *sc, u8 *stmt);
bool cmpl_set_mnth(sc_blk *sc, u8 *stmt);
bool bld_date_add(sc_blk *sc, const u8 *date, const u8 *num, u32 factor, op code);
bool bld_date_btw(sc_blk *sc, const u8 *first, const u8 *second, u32 factor, op code);
bool bld_set_date(sc_blk *sc, const u8 *date);
bool bld_set_day(sc_blk *sc, const u8 *dst, const u8 *date, u8 option);
bool bld_set_mnth(sc_blk *sc, const u8 *dst, const u8 *date, u8 option);
