// The selection expression parser and PB_VALID_EXPR.
#include "query/pb_parse.h"

#include <cstring>

#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "interp/ii_call.h"
#include "process/pc_rec.h"
#include "query/rt_scan.h"
#include "query/sp.h"

namespace {

// Parses a selection expression by recursive descent and, given a pool, builds its tree.
// pb_load_parse sets the block up; pb_parse_stmt then works down through expression, term, factor
// and number, which share the block's position and leave it after the text they took. A failure
// does not return through them: fail stores the status and unwinds to the enclosing MARK scope,
// the position still at the refused character. pb_valid_expr runs the same parse with neither file
// nor pool, so that only the syntax counts.
constexpr const char *kModule = "PB";
constexpr u64 kMaxNumber = 0xFFFFFFFF;
// Indexes of the operator table.
constexpr int kAndWord = 0, kOrWord = 1, kNotWord = 2;

[[noreturn]] void fail(pb_parse *b, u32 status) {
  b->status = status;
  velt::unwind_to_frame(status);
}

bool at_end(const pb_parse *b) { return b->pos > b->end; }

void skip_blanks(pb_parse *b) {
  while (!at_end(b) && *b->pos == ' ') ++b->pos;
}

// The operator word at the position after blanks, taken when at least one
// character of the text follows it.
bool word(pb_parse *b, int op) {
  skip_blanks(b);
  const u16 n = b->ops[op].len;
  // The end is inclusive, so the difference is one less than the characters left: an AND in the
  // last three columns gives 2 < 3 and is not taken. Past the end it is -1, and nothing is
  // compared.
  if (b->end - b->pos < n || std::memcmp(b->pos, b->ops[op].text, n) != 0) return false;
  b->pos += n;
  return true;
}

pb_node *expression(pb_parse *b);

pb_node *number(pb_parse *b) {
  skip_blanks(b);
  if (at_end(b) || *b->pos < '0' || *b->pos > '9') fail(b, kPbNumber);
  const char *first = b->pos;
  // Once past the limit the value stops growing, at 42949672959 or less, so a long row of digits
  // cannot wrap it while the loop still skips them.
  u64 v = 0;
  for (; !at_end(b) && *b->pos >= '0' && *b->pos <= '9'; ++b->pos)
    if (v <= kMaxNumber) v = v * 10 + static_cast<u64>(*b->pos - '0');
  if (v > kMaxNumber) {
    b->pos = first;
    fail(b, kPbSyntax);
  }
  const char *after = b->pos;
  // The position stands on the first digit during the read, so that a missing record is reported
  // there: for 7 in 1 AND 7, at offset 6.
  b->pos = first;
  u8 *rec = get_qslct(b, static_cast<u32>(v));
  b->pos = after;
  if (rec == nullptr || b->pool == nullptr) return nullptr;
  // Marks the file's own record as referenced; a parse without a pool has returned before this and
  // leaves the records unchanged.
  rec[velt::qslct_rec::kZero] = '1';
  auto *leaf = static_cast<pb_leaf *>(MM_ALLOC(b->pool, sizeof(pb_leaf)));
  leaf->kind = kPbLeaf;
  leaf->rec = rec;
  leaf->inst = nullptr;
  return reinterpret_cast<pb_node *>(leaf);
}

pb_node *factor(pb_parse *b) {
  skip_blanks(b);
  if (at_end(b) || *b->pos != b->open) return number(b);
  ++b->pos;
  pb_node *n = expression(b);
  skip_blanks(b);
  if (at_end(b) || *b->pos != b->close) fail(b, kPbSyntax);
  ++b->pos;
  return n;
}

pb_node *term(pb_parse *b) {
  pb_node *left = factor(b);
  while (word(b, kAndWord)) left = bld_bool_node(kPbAnd, left, factor(b), b->pool);
  return left;
}

pb_node *expression(pb_parse *b) {
  pb_node *left = term(b);
  while (word(b, kOrWord)) left = bld_bool_node(kPbOr, left, term(b), b->pool);
  return left;
}

struct valid_run {
  pb_parse *b;
};
void run_parse(valid_run *r) { pb_parse_stmt(r->b); }

// PB_VALID_EXPR: the expression, the status and the offset fields.
u32 ifn_pb_valid_expr(const velt::ii_args &a) {
  char text[kPbExprLen + 1];
  const u32 n = a.text(0, text, sizeof text);
  u32 status = 0, offset = 0;
  if (pb_valid_expr(a.pcb, text, n, &status, &offset)) return 1;
  u8 word[4];
  velt::put_u32le(word, status);
  a.write(1, word, 4);
  velt::put_u32le(word, offset);
  a.write(2, word, 4);
  return 0;
}

}  // namespace

void pb_load_parse(pb_parse *b, const pb_qfi_blk *files, const u8 *key) {
  b->open = '(';
  b->close = ')';
  b->ops[kAndWord] = {3, "AND"};
  b->ops[kOrWord] = {2, "OR"};
  b->ops[kNotWord] = {3, "NOT"};
  b->qslct = files != nullptr ? files->qslct : nullptr;
  b->pool = files != nullptr ? files->pool : nullptr;
  if (key != nullptr) {
    std::memcpy(b->key + velt::qslct_rec::kAp, key, 33);
    std::memset(b->key + velt::qslct_rec::kType + 1, ' ', 2);
  }
}

bool pb_parse_stmt(pb_parse *b) {
  pb_node *root = nullptr;
  skip_blanks(b);
  // A blank statement succeeds with a null root.
  if (!at_end(b)) {
    root = expression(b);
    skip_blanks(b);
    if (!at_end(b)) fail(b, kPbSyntax);
  }
  if (b->result != nullptr) *b->result = root;
  return true;
}

u8 *get_qslct(pb_parse *b, u32 number) {
  arb *a = b->qslct;
  if (a == nullptr) return nullptr;
  velt::put_u32le(b->key + velt::qslct_rec::kSeq, number);
  PROTO_FULL(a, 0, b->key);
  if (u8 *rec = fm_read_fast(a, kAoEqual)) return rec;
  if (a->status != kFsNotFound) checkstat(a->status, "bad qslct read", kModule, __LINE__);
  fail(b, kPbSyntax);
}

void clean_stub(u32) {}

bool pb_valid_expr(PCB *, const char *text, u32 len, u32 *status, u32 *offset) {
  char field[kPbExprLen];
  std::memset(field, ' ', sizeof field);
  std::memcpy(field, text, len < kPbExprLen ? len : kPbExprLen);
  pb_parse b{};
  pb_load_parse(&b, nullptr, nullptr);
  b.pos = field;
  b.end = field + kPbExprLen - 1;
  valid_run r{&b};
  // The scope that fail unwinds to. If the block's status is still 0 after an abnormal end, the
  // unwind did not come from fail, and MARK's status is reported instead.
  const u32 st = MARK(kMarkNested, run_parse, &r, clean_stub);
  if (st == kEndNormal) return true;
  *status = b.status != 0 ? b.status : st;
  *offset = static_cast<u32>(b.pos - field);
  return false;
}

void velt::pb_register() {
  ii_ifn_point(IFN_PB_VALID_EXPR) = ifn_pb_valid_expr;
  pb_drv_register();
  // Scans.
  sp_register();
  rt_scan_register();
}
