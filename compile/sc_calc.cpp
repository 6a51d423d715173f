// CALC: the expression text parsed by recursive descent into a tree of
// nodes, integer variables promoted to decimal, and the tree's postfix code
// on the interpreter's calculation stack.
#include <cstring>

#include "compile/sc_arith.h"
#include "compile/sc_set.h"
#include "core/mark.h"
#include "core/mm.h"
#include "process/pc_rec.h"
#include "types/delem.h"

using velt::get_u16le;
using velt::put_u16le;

namespace {

constexpr u32 kMsgCalc = 101060;
// Every node of a parse; a text of 59 characters makes fewer.
constexpr u32 kMaxNodes = 2 * kCalcTextLen + 2;

// State of one parse. Each node is also entered in made as it is created, so a parse that breaks
// off can free nodes that no tree holds yet.
struct parse_state {
  const char *cur;   // the next character
  // Inclusive: the text is used up once cur is past last, and a terminating zero is not needed.
  const char *last;  // the last character of the text
  calc_node *root;
  calc_node *made[kMaxNodes];
  u32 n;
};

// Does not return: control goes to the MARK in parse_calc, so the parse routines may run only
// below it. Callers need no error checks of their own.
[[noreturn]] void syntax() { velt::unwind_to_frame(kMsgCalc); }

calc_node *new_node(parse_state *p, u8 kind) {
  if (p->n == kMaxNodes) syntax();
  auto *n = static_cast<calc_node *>(MM_ALLOC(sc_pool, sizeof(calc_node)));
  std::memset(n, 0, sizeof *n);
  n->kind = kind;
  // Entered before the caller links it, so a syntax error in a later operand still finds this
  // node.
  p->made[p->n++] = n;
  return n;
}

bool at_end(const parse_state *p) { return p->cur > p->last; }

void parse_space(parse_state *p) {
  while (!at_end(p) && *p->cur == ' ') ++p->cur;
}

// Skips blanks and consumes one character of the set; 0 when the next is
// none of them.
char parse_class(parse_state *p, const char *set) {
  parse_space(p);
  // strchr also matches the terminating zero of the set, so a zero character in the text has to be
  // refused separately.
  if (at_end(p) || std::strchr(set, *p->cur) == nullptr || *p->cur == 0) return 0;
  return *p->cur++;
}

bool TST_CHAR(parse_state *p, char c) {
  parse_space(p);
  if (at_end(p) || *p->cur != c) return false;
  ++p->cur;
  return true;
}

void MATCH_CHAR(parse_state *p, char c) {
  if (!TST_CHAR(p, c)) syntax();
}

calc_node *bld_node(parse_state *p, u8 op, calc_node *left, calc_node *right) {
  calc_node *n = new_node(p, kNodeOp);
  n->op = op;
  n->first.left = left;
  n->second.right = right;
  return n;
}

calc_node *parse_expr(parse_state *p);

// '@', the name up to the next '(', the arguments, ')'.
calc_node *parse_function(parse_state *p) {
  // The cursor is just past '@'. Blanks are not skipped here, so one before '(' counts as part of
  // the name.
  const char *name = p->cur;
  const char *open = name;
  while (open <= p->last && *open != '(') ++open;
  if (open == name || open > p->last) syntax();
  const size_t len = static_cast<size_t>(open - name);
  // The table ends with code 0. Length and bytes must both agree, so a name that only begins like
  // an entry does not match.
  const calc_fn *f = calc_fn_tbl;
  while (f->code != 0 && (std::strlen(f->name) != len || std::memcmp(f->name, name, len) != 0)) ++f;
  if (f->code == 0) syntax();
  p->cur = open + 1;
  calc_node *n = new_node(p, kNodeFn);
  n->op = f->code;
  n->first.left = parse_expr(p);
  if (f->args == 2) {
    MATCH_CHAR(p, ',');
    n->second.right = parse_expr(p);
  }
  MATCH_CHAR(p, ')');
  return n;
}

calc_node *parse_terminal(parse_state *p) {
  parse_space(p);
  if (at_end(p)) syntax();
  const char c = *p->cur;
  if (c >= 'A' && c <= 'Z') {
    calc_node *n = new_node(p, kNodeVar);
    n->first.text = p->cur++;
    n->second.len = 1;
    if (!at_end(p) && *p->cur == 'I') {
      ++p->cur;
      n->second.len = 2;
    }
    return n;
  }
  if (c == '@') {
    ++p->cur;
    return parse_function(p);
  }
  // Takes any run of digits and points; the number is converted only when bld_calc_load compiles
  // it.
  const char *start = p->cur;
  while (!at_end(p) && ((*p->cur >= '0' && *p->cur <= '9') || *p->cur == '.')) ++p->cur;
  if (p->cur == start) syntax();
  calc_node *n = new_node(p, kNodeNum);
  n->first.text = start;
  n->second.len = static_cast<u32>(p->cur - start);
  return n;
}

calc_node *parse_factor(parse_state *p) {
  // Unary minus gets its own code '~', apart from the binary '-'. It binds tighter than the
  // operators: "-A*B" becomes (~A)*B, and "A*-B" is accepted.
  if (TST_CHAR(p, '-')) return bld_node(p, '~', parse_factor(p), nullptr);
  if (TST_CHAR(p, '(')) {
    calc_node *n = parse_expr(p);
    MATCH_CHAR(p, ')');
    return n;
  }
  return parse_terminal(p);
}

// The loop makes the tree so far the left operand, so equal operators group from the left: "A/B/C"
// is (A/B)/C.
calc_node *parse_term(parse_state *p) {
  calc_node *n = parse_factor(p);
  while (const char c = parse_class(p, "*/")) n = bld_node(p, static_cast<u8>(c), n, parse_factor(p));
  return n;
}

// Sums lie above products: in "A+B*C" parse_term returns B*C whole as the right operand of '+'.
calc_node *parse_expr(parse_state *p) {
  calc_node *n = parse_term(p);
  while (const char c = parse_class(p, "+-")) n = bld_node(p, static_cast<u8>(c), n, parse_term(p));
  return n;
}

void parse_top(parse_state *p) {
  p->root = parse_expr(p);
  parse_space(p);
  // Text left after a complete expression, as in "A B", is an error.
  if (!at_end(p)) syntax();
}

// Nothing to do at the unwind: parse_calc frees the nodes itself once MARK has returned.
void parse_cleanup(u32) {}

bool has_children(const calc_node *n) { return n->kind == kNodeOp || n->kind == kNodeFn; }

}  // namespace

// Reads exactly kCalcTextLen characters. Returns null on a syntax error, otherwise a tree the
// caller must release with free_nodes.
calc_node *parse_calc(const char *text) {
  auto *p = static_cast<parse_state *>(MM_ALLOC(sc_pool, sizeof(parse_state)));
  p->cur = text;
  p->last = text + kCalcTextLen - 1;
  p->root = nullptr;
  p->n = 0;
  const u32 end = MARK(kMarkNested, parse_top, p, parse_cleanup);
  calc_node *root = p->root;
  if (end != kEndNormal) {
    // An unwound parse leaves its nodes behind: the pool outlives it.
    for (u32 i = 0; i < p->n; ++i) mm_free(p->made[i]);
    // parse_top stores the root before it checks for trailing text, so after that error p->root
    // still points to a node just freed.
    root = nullptr;
  }
  mm_free(p);
  return root;
}

void free_nodes(calc_node *root) {
  if (root == nullptr) return;
  // Leaves keep a text pointer and a length in first and second, so only operator and function
  // nodes may be followed downwards.
  if (has_children(root)) {
    free_nodes(root->first.left);
    free_nodes(root->second.right);
  }
  mm_free(root);
}

// Puts a '$' node above each two-character (integer) variable: "AI+B" becomes $(AI)+B. The root
// itself may be replaced, so the caller must go on with the result. Run it once per tree; a second
// pass would wrap the variables again.
calc_node *promote_tree(calc_node *root) {
  if (root->kind == kNodeVar && root->second.len == 2) {
    auto *n = static_cast<calc_node *>(MM_ALLOC(sc_pool, sizeof(calc_node)));
    std::memset(n, 0, sizeof *n);
    n->kind = kNodeOp;
    n->op = '$';
    n->first.left = root;
    return n;
  }
  if (has_children(root)) {
    root->first.left = promote_tree(root->first.left);
    if (root->second.right != nullptr) root->second.right = promote_tree(root->second.right);
  }
  return root;
}

// Stack entries needed at the peak. The left result stays on the stack while the right side is
// worked out, hence the 1 added on the right: "A*B+C" needs 2, "A+B*C" needs 3. One-operand nodes
// need no more than their operand.
u32 calc_depth(const calc_node *root) {
  if (!has_children(root)) return 1;
  const u32 l = calc_depth(root->first.left);
  if (root->second.right == nullptr) return l;
  const u32 r = calc_depth(root->second.right) + 1;
  return l > r ? l : r;
}

// For a function, what is the code from calc_fn_tbl; fn keeps it from being read as an operator
// character. '=' never comes from the tree, only from bld_calc.
bool bld_calc_eval(sc_blk *sc, u8 what, bool fn) {
  op code = op::CALC_FN;
  u8 arg = what;
  if (!fn) {
    switch (what) {
      case '+':
      case '-':
      case '*':
      case '/':
        code = op::CALC_2_OPS;
        arg = what == '+' ? 1 : what == '-' ? 2 : what == '*' ? 3 : 4;
        break;
      case '~':
        code = op::CALC_NEG;
        arg = 0;
        break;
      case '$':
        code = op::ALTER_ELEM;
        arg = 1;
        break;
      case '=':
        code = op::CALC_EQ;
        arg = 0;
        break;
      default:
        velt::sys_err("IB", __LINE__, "bld_calc_eval() - bad operator");
        return false;
    }
  }
  u8 *p = inst_alloc(6, nullptr, sc);
  if (p == nullptr) return false;
  std::memset(p, 0, 8);
  put_u16le(p, static_cast<u16>(code));
  p[4] = arg;
  return true;
}

// Loads one operand into register 1, then emits CALC_OPRND for it. The register is free again for
// the next operand. kind is 3 for a number; for a variable it equals the name's length, 1 or 2.
bool bld_calc_load(sc_blk *sc, const char *text, u32 len, u8 kind) {
  u8 celem[velt::celem_rec::kLen];
  std::memset(celem, 0, sizeof celem);
  auto *e = reinterpret_cast<DELEM *>(celem);
  u8 type = 12;
  if (kind == 3) {
    // A number: a packed work-variable constant of 15 integer digits.
    SET_BLANK(e, sizeof *e);
    INIT_NUM_DELEM(e, 9, 15);
    e->elem_type = ET_PD_VAR;
    if (!sc_cmpl_cnst(sc, text, static_cast<u16>(len), celem, 1)) return false;
    if (!bld_cnst(sc, reinterpret_cast<u32 *>(celem + velt::celem_rec::kIra), 1)) return false;
  } else {
    // A variable is compiled as an ordinary field reference, its one or two characters padded with
    // blanks to the full name.
    u8 ref[fref::kLen];
    std::memset(ref, 0, sizeof ref);
    put_u16le(ref + fref::kOccKind, 2);
    std::memcpy(ref + fref::kAp, "0LA", 3);
    SET_BLANK(ref + fref::kName, 22);
    std::memcpy(ref + fref::kName, text, len);
    u8 ref_kind = 0;
    if (!sc_cmpl_ref(sc, ref, celem, 1, &ref_kind, 0)) return false;
    type = kind == 2 ? 5 : 8;
  }
  u8 *p = inst_alloc(6, nullptr, sc);
  if (p == nullptr) return false;
  std::memset(p, 0, 8);
  put_u16le(p, static_cast<u16>(op::CALC_OPRND));
  p[4] = type;
  return true;
}

// Postfix order, left before right, which calc_depth relies on. "A+BI" gives load A, load BI,
// ALTER_ELEM, CALC_2_OPS with 1.
bool bld_calc_code(sc_blk *sc, const calc_node *node) {
  switch (node->kind) {
    case kNodeVar:
      return bld_calc_load(sc, node->first.text, node->second.len, static_cast<u8>(node->second.len));
    case kNodeNum:
      return bld_calc_load(sc, node->first.text, node->second.len, 3);
    default:
      if (!bld_calc_code(sc, node->first.left)) return false;
      if (node->second.right != nullptr && !bld_calc_code(sc, node->second.right)) return false;
      return bld_calc_eval(sc, node->op, node->kind == kNodeFn);
  }
}

// The destination is loaded first and so lies below all entries of the expression until CALC_EQ
// ends the statement. It gets no '$' step, even when it is an integer variable.
bool bld_calc(sc_blk *sc, const calc_node *root, const char *dst) {
  u8 *p = inst_alloc(4, nullptr, sc);
  if (p == nullptr) return false;
  std::memset(p, 0, 4);
  put_u16le(p, static_cast<u16>(op::RESET_CALC_STACK));
  const u8 kind = dst[1] == 'I' ? 2 : 1;
  return bld_calc_load(sc, dst, kind, kind) && bld_calc_code(sc, root) && bld_calc_eval(sc, '=', false);
}

bool cmpl_calc(sc_blk *sc, u8 *stmt) {
  const u8 *ops = stmt + dstmt::kOps;
  sc->msg = kMsgCalc;
  // 1. The destination: a work variable, a letter and 'I' or a blank.
  const char *dst = reinterpret_cast<const char *>(ops);
  const bool name = dst[0] >= 'A' && dst[0] <= 'Z' && (dst[1] == 'I' || dst[1] == ' ');
  if (!name || get_u16le(ops + 2) != 1) return sc_report(sc, kMsgCalc);
  // 2. The parse.
  calc_node *root = parse_calc(reinterpret_cast<const char *>(ops + kCalcText));
  if (root == nullptr) return sc_report(sc, kMsgCalc);
  // 3.
  root = promote_tree(root);
  // 4. The stack holds the destination and the tree's entries.
  bool ok = 1 + calc_depth(root) <= kCalcStack;
  // The 1 is the destination's entry: "A+B*C" needs 1 + 3 = 4. Checked before bld_calc, so an
  // expression too deep for the stack emits no instructions.
  if (!ok)
    sc->msg = kMsgCalc;
  else
    ok = bld_calc(sc, root, dst);
  // 5.
  free_nodes(root);
  // Reached by success and failure alike, after the tree is freed; sc->msg holds the depth error
  // or what the failing builder left.
  return ok || sc_report(sc, sc->msg);
}
