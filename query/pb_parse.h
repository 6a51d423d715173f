// The selection expression parser: a query's selection is numbered QSLCT
// statements combined by an expression of AND, OR and parentheses, such as
// 1 AND (2 OR 3), kept 800 characters wide in the QPARM record. The parser
// turns it into a tree of those statements (query/pb_node.h), or only
// checks its syntax (PB_VALID_EXPR).
//
//   statement:  blanks | expression blanks
//   expression: term { "OR" term }        left-associative
//   term:       factor { "AND" factor }   so AND binds tighter than OR
//   factor:     "(" expression ")" | number
//   number:     digits "0" to "9", at most 4294967295
//
// Blanks (the space only) may stand before every operand, operator and
// closing parenthesis. Operator words are upper case only and are taken
// only with at least one character of the text after them; nothing is
// tested after them (1OR2 is valid).
#pragma once

#include "core/base.h"
#include "query/pb_node.h"

struct arb;
struct mm_pool_rec;
struct PCB;

// Failures: syntax (unexpected text, a missing ")", a number above
// 4294967295, a statement number without a QSLCT record) and a statement
// number expected.
inline constexpr u32 kPbSyntax = 200000;
inline constexpr u32 kPbNumber = 200010;

// Width of an expression field.
inline constexpr u32 kPbExprLen = 800;

// One parse. pb_load_parse fills the characters, the operator table, the
// QSLCT file, the pool and the key's head; the caller sets the position,
// the end, the key's frame type and the result.
struct pb_parse {
  u32 status;       // kPbSyntax or kPbNumber on failure; unset on success
  const char *pos;  // next character to read
  const char *end;  // the text's last character (inclusive)
  char open, close;
  struct {
    u16 len;
    const char *text;
  } ops[3];           // "AND", "OR", "NOT": operators 2, 1 and 3
  arb *qslct;         // the query's QSLCT file; null for a syntax check
  u8 key[40];         // the head of a QSLCT record: application, name, frame type, blanks, number
  mm_pool_rec *pool;  // for the tree's nodes; null: no tree
  pb_node **result;   // where the root goes; null: no tree wanted
};

// Words of a query file block as the query build keeps them: the QPARM,
// QSORT, QSLCT and QTAG access blocks, then the pool.
struct pb_qfi_blk {
  arb *qparm;
  arb *qsort;
  arb *qslct;
  arb *qtag;
  mm_pool_rec *pool;
};

// Prepares the block: the parentheses and operators, the QSLCT file and
// pool of the query file block (both null without one), and with a key its
// application id (3) and process name (30) and the two blanks.
void pb_load_parse(pb_parse *b, const pb_qfi_blk *files, const u8 *key);
// Parses the text from the position to the end: true, or an unwind of the
// current scope with the status (left in the block too, and the position
// at the character not accepted, end + 1 when the text ran out). The
// caller runs it in a nested scope (MARK kind 5).
bool pb_parse_stmt(pb_parse *b);
// The QSLCT record of the number and the key's frame type, by reference;
// null without a QSLCT file. No such record is a syntax failure; another
// read failure is fatal.
u8 *get_qslct(pb_parse *b, u32 number);
// The empty clean-up of the parse's scope.
void clean_stub(u32 level);
// Checks the syntax of an expression of len characters, taken blank padded
// to 800: true when valid; otherwise the status, and the offset of the
// character not accepted (800 when the text ended too early), go to
// *status and *offset, which success leaves as they were.
bool pb_valid_expr(PCB *pcb, const char *text, u32 len, u32 *status, u32 *offset);

namespace velt {
// Fills the query builder's registration points: PB_VALID_EXPR and the
// query file driver's (pb_drv_register).
void pb_register();
// The query file driver's points: the file manager's initialisation and
// attach, the scope clearing, the breaks test of the process runtime and
// pb_get_info.
void pb_drv_register();
}  // namespace velt
