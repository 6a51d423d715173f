// One input of the selection parser's fuzz target, also replayed from the
// seed corpus by the ordinary tests: the first byte picks the mode (odd:
// with the QSLCT file), the rest is the expression, blank padded to 800
// in a buffer of exactly 800 bytes outside the engine region.
//
// Without the file: the syntax check alone. With it (statements 1 to 9 and
// 4294967295 of frame type 8 of a query "FST"/"PBFUZZ", made by
// pb_fuzz::prepare at the current level): the syntax check and a tree
// parse, which must agree: a text the check refuses fails the tree parse
// no later in the text; an accepted tree, written back as a text with
// every operator in parentheses, parses to the same tree, and each of its
// leaves is its record with the referenced byte set. One finding is
// returned as a text; empty when the input passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "process/pc_rec.h"
#include "query/pb_parse.h"
#include "query/pb_qfi.h"

namespace pb_fuzz {

inline constexpr char kAp[] = "FST";
inline constexpr char kProc[] = "PBFUZZ                        ";
static_assert(sizeof kProc == 31);
inline constexpr u32 kNumbers[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 4294967295u};

// The QSLCT file, made by prepare.
inline arb *g_qslct = nullptr;

// The QSLCT file with its statements, at the current level. False when it
// cannot be made.
inline bool prepare() {
  g_qslct = open_qfi(com->level, com->level, "QSLCT   ", kAp, kProc);
  if (g_qslct == nullptr) return false;
  for (const u32 n : kNumbers) {
    u8 *rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), velt::qslct_rec::kLen));
    std::memset(rec, ' ', velt::qslct_rec::kLen);
    std::memcpy(rec + velt::qslct_rec::kAp, kAp, 3);
    std::memcpy(rec + velt::qslct_rec::kName, kProc, 30);
    rec[velt::qslct_rec::kType] = 8;
    velt::put_u32le(rec + velt::qslct_rec::kSeq, n);
    rec[velt::qslct_rec::kZero] = '0';
    PROTO_FULL(g_qslct, 0, rec);
    g_qslct->rec_len = velt::qslct_rec::kLen;
    g_qslct->options = 0;
    const bool put = fm_write(g_qslct) != 0;
    mm_free(rec);
    if (!put) return false;
  }
  return true;
}

// The tree as a text: numbers, and "(l AND r)" or "(l OR r)".
inline std::string infix(const pb_node *n) {
  if (n == nullptr) return "";
  if (n->kind == kPbLeaf) {
    const u8 *rec = reinterpret_cast<const pb_leaf *>(n)->rec.get();
    return std::to_string(velt::get_u32le(rec + velt::qslct_rec::kSeq));
  }
  const auto *o = reinterpret_cast<const pb_op_node *>(n);
  return "(" + infix(o->left.get()) + (o->op == kPbAnd ? " AND " : " OR ") + infix(o->right.get()) + ")";
}

// A leaf whose record is not marked as referenced: its number, else empty.
inline std::string unmarked(const pb_node *n) {
  if (n == nullptr) return "";
  if (n->kind == kPbLeaf) {
    const u8 *rec = reinterpret_cast<const pb_leaf *>(n)->rec.get();
    return rec[velt::qslct_rec::kZero] == '1' ? "" : std::to_string(velt::get_u32le(rec + velt::qslct_rec::kSeq));
  }
  const auto *o = reinterpret_cast<const pb_op_node *>(n);
  const std::string l = unmarked(o->left.get());
  return !l.empty() ? l : unmarked(o->right.get());
}

struct parse_run {
  pb_parse *b;
};
inline void run_parse(parse_run *r) { pb_parse_stmt(r->b); }

// A tree parse of the text: MARK's status, the tree in *root, the offset
// of a failure in *offset.
inline u32 tree_parse(const char *text, std::size_t len, mm_pool_rec *pool, pb_node **root, u32 *offset) {
  pb_qfi_blk files{nullptr, nullptr, g_qslct, nullptr, pool};
  u8 key[33];
  std::memcpy(key, kAp, 3);
  std::memcpy(key + 3, kProc, 30);
  pb_parse b{};
  pb_load_parse(&b, &files, key);
  b.key[velt::qslct_rec::kType] = 8;
  b.pos = text;
  b.end = text + len - 1;
  b.result = root;
  *root = nullptr;
  parse_run r{&b};
  const u32 st = MARK(kMarkNested, run_parse, &r, clean_stub);
  *offset = static_cast<u32>(b.pos - text);
  return st == kEndNormal ? st : b.status;
}

inline std::string one(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return "";
  const bool with_file = (data[0] & 1) != 0;
  std::unique_ptr<char[]> text(new char[kPbExprLen]);
  std::memset(text.get(), ' ', kPbExprLen);
  const std::size_t n = size - 1 < kPbExprLen ? size - 1 : kPbExprLen;
  std::memcpy(text.get(), data + 1, n);
  u32 status = 0, offset = 0;
  const bool valid = pb_valid_expr(nullptr, text.get(), static_cast<u32>(n), &status, &offset);
  if (!valid && status != kPbSyntax && status != kPbNumber) return "check status " + std::to_string(status);
  if (!valid && offset > kPbExprLen) return "check offset " + std::to_string(offset);
  if (!with_file || g_qslct == nullptr) return "";
  // The nodes of one input, gone with it.
  struct pool_owner {
    mm_pool_rec *p = mm_create_pool(" PB FUZZ   ", com->level);
    ~pool_owner() { mm_destroy_pool(p); }
  } pool;
  pb_node *root = nullptr;
  u32 at = 0;
  const u32 st = tree_parse(text.get(), kPbExprLen, pool.p, &root, &at);
  if (!valid) {
    if (st == kEndNormal) return "tree accepts what the check refuses";
    if (at > offset) return "tree fails later than the check";
    return "";
  }
  if (st != kEndNormal) return st == kPbSyntax ? "" : "tree fails with " + std::to_string(st);
  if (std::string u = unmarked(root); !u.empty()) return "leaf " + u + " not marked";
  const std::string once = infix(root);
  if (once.empty()) return root == nullptr ? "" : "a tree without text";
  pb_node *again = nullptr;
  if (tree_parse(once.c_str(), once.size(), pool.p, &again, &at) != kEndNormal)
    return "the tree's text " + once + " is refused at " + std::to_string(at);
  if (infix(again) != once) return "the tree's text " + once + " parses to " + infix(again);
  return "";
}

}  // namespace pb_fuzz
