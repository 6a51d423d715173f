// The select clauses of a key range: the nodes of the start and end
// values, the tree that shares their common leading segments, the walk
// that writes one clause and moves the nodes on, and the order by.
#include <cstdio>
#include <cstring>

#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "sql/od_read.h"
#include "sql/sb_frame.h"
#include "types/pd.h"
#include "types/pd_int.h"

namespace velt::sql {

namespace {

// Gives null both when the file has no key of this number and when it has no key table.
// append_where turns that into kFsUnexpected, while append_order just writes no order by.
const KDB *key_of(const PFB *pfb, u8 key_num) {
  const int ki = pfb_key(pfb, key_num);
  if (ki < 0 || pfb->kdb.get() == nullptr) return nullptr;
  return &pfb->kdb.get()[ki];
}

// The segment's own order, or the key's direction for a blank one.
bool descending(const KDB *k, const SDB &sd) {
  const u8 o = sd.order == kKeyOrder ? k->dir : sd.order;
  return o == kDescending;
}

// A date and time of eight bytes stands for two key segments.
bool covers_two(const fld_map *m, const KDB *k, u8 i) {
  return m->type == ET_DATE_BIN && m->len == 8 && i + 1 < k->seg_cnt;
}

// The parameter append_fld made, its bytes kept in the query block's text.
qval take_param(qry_blk *q) {
  // od_params is shared scratch space: the last parameter is copied out and the rest cleared, so
  // append_fld must have made one just before. The qval holds offsets into q->text, not pointers,
  // because the text grows with each further value.
  const od_param &p = od_params.p.back();
  qval v{static_cast<u16>(q->text.size()), static_cast<u16>(p.len), p.sql_type, p.size, p.digits, p.null};
  q->text.append(od_params.data, p.off, p.len);
  od_params.clear();
  return v;
}

// The reverse of take_param: copies a kept value back into od_params for the clause being written.
// Parameters are bound by position, so calls must come in the order of the question marks in the
// command.
void put_param(const qry_blk *q, const qval &v) {
  od_param p{};
  p.off = static_cast<u32>(od_params.data.size());
  p.len = v.len;
  p.null = v.null;
  p.sql_type = v.sql_type;
  p.size = v.size;
  p.digits = v.digits;
  od_params.data.append(q->text, v.off, v.len);
  od_params.p.push_back(p);
}

// The state of the build that reads: its log and settings.
const sb_state &build_of(const qry_blk *q) { return q->st != nullptr ? *q->st : od_st; }

// Turns one key value into a parameter, through the query block's own hook when it has one, else
// through append_fld, whose marker text is dropped. A refused value is only noted in q->refused
// here; append_where tests that once, after both sides are built.
qval value_of(qry_blk *q, fld_map *m, const u8 *src, u16 off, u16 limit, const u8 *null_rec, int side) {
  if (q->value != nullptr) return q->value(q, m, src, off, limit, null_rec, side);
  std::string marker;
  fld_val fv{m, off, limit, src, null_rec, 0, kBare};
  append_fld(q->table, fv, &marker);
  if (!od_params.refused.empty()) q->refused = true;
  return take_param(q);
}

// Decides what a cut segment becomes: these types get a like pattern, a packed number gets a range
// of digits, and other types are compared as a whole value.
bool is_text(const fld_map *m) {
  return m->type == ET_ALP || m->type == ET_ALP_ITEM || m->type == ET_ALP_NOCNV || m->type == ET_DATE_UNIV;
}

// One side's nodes from the key value; false when a segment has no column.
bool build_side(qry_blk *q, const PFB *pfb, const KDB *k, const u8 *src, bool full, u16 sig, qnode *nodes, u8 *count,
                int side) {
  const u8 *null_rec = pfb->null_rec.get();
  const SDB *sdb = k->sdb.get();
  // Counts the key bytes used so far, in key order. The loop ends once it reaches sig, so segments
  // past the given part of the key get no node.
  u16 cur = 0;
  *count = 0;
  for (u8 i = 0; i < k->seg_cnt && cur < sig; ++i) {
    const SDB &sd = sdb[i];
    fld_map *m = off_to_map(q->table, sd.offset);
    // A segment without a column fails the request: leaving it out would drop a condition and
    // select other keys than those asked for.
    if (m == nullptr || m->col_no <= 0) {
      char why[200];
      std::snprintf(why, sizeof why, "The key segment at offset %u of table %s has no column", sd.offset,
                    q->table->tbl_nam);
      la_sys_err(why, kFsUnexpected);
      return false;
    }
    const bool two = covers_two(m, k, i);
    const u16 seg_len = static_cast<u16>(two ? sd.length + sdb[i + 1].length : sd.length);
    qnode &n = nodes[(*count)++];
    // The nodes are reused from one request to the next, so links, kind and stage of the last one
    // are wiped first.
    n = qnode{};
    n.column = m;
    n.ascending = descending(k, sd) ? 0 : 1;
    // In a key area the segments lie one after another, so the offset is the running count; in a
    // record each segment lies at its own offset.
    const u16 off = full ? cur : sd.offset;
    const bool cut = cur + seg_len > sig;
    // Zero stands for the whole segment. With segments of 4 and 10 bytes and sig 7, the first node
    // is whole and the second is cut to 3 bytes.
    const u16 limit = static_cast<u16>(cut ? sig - cur : 0);
    const bool logs = (build_of(q).dbg_log_code & kLogStart) != 0;
    if (logs) {
      dbg_log(build_of(q), kLogStart, "calling append_fld(%d) - (i = %d)\n", side, i);
      dbg_log(build_of(q), kLogStart, "  sdb->sdb_len = %d\n", sd.length);
      dbg_log(build_of(q), kLogStart, "  cur_len      = %d\n", cur);
      dbg_log(build_of(q), kLogStart, "  tot_len      = %d\n", sig);
      dbg_log(build_of(q), kLogStart, "  apf_len      = %d\n", limit);
    }
    if (cut && is_text(m)) {
      // The prefix itself, and the pattern of the keys that begin with it.
      std::string pre(reinterpret_cast<const char *>(src + off), limit);
      // Padding gives the first key that begins with the prefix: "AB" in a column of five becomes
      // "AB" and three blanks. That value serves the comparisons, and v2 serves the like.
      pre.resize(m->len, ' ');
      n.v = value_of(q, m, reinterpret_cast<const u8 *>(pre.data()), 0, 0, nullptr, side);
      n.v2 = value_of(q, m, src, off, limit, null_rec, side);
      n.part = kPartText;
      n.like = 1;
    } else if (cut && m->type == ET_PD) {
      // The packed digits given, then the lowest and the highest digits.
      std::string lo(reinterpret_cast<const char *>(src + off), limit);
      lo.resize(m->len, '\0');
      std::string hi = lo;
      // With three packed bytes of which only 0x12 is given, lo becomes 12000 and hi 12999. The
      // last byte's low half is the sign, so it is set apart from the digits below.
      for (u16 b = limit; b < m->len; ++b) hi[b] = static_cast<char>(0x99);
      const char pos = static_cast<char>(pdi::pos_nibble());
      lo[m->len - 1] = static_cast<char>((lo[m->len - 1] & 0xF0) | pos);
      hi[m->len - 1] = static_cast<char>((hi[m->len - 1] & 0xF0) | pos);
      n.v = value_of(q, m, reinterpret_cast<const u8 *>(lo.data()), 0, 0, nullptr, side);
      n.v2 = value_of(q, m, reinterpret_cast<const u8 *>(hi.data()), 0, 0, nullptr, side);
      n.part = kPartNumber;
    } else {
      n.v = value_of(q, m, src, off, 0, null_rec, side);
    }
    if (logs) {
      dbg_log(build_of(q), kLogStart, "  qnode_like   = %c\n", n.like != 0 ? 'Y' : 'N');
      dbg_log(build_of(q), kLogStart, "  cmd_buf      ->%s<-\n", q->text.c_str());
    }
    // Advances by the full segment even when it was cut, which takes cur past sig and makes a cut
    // node the last of its side.
    cur = static_cast<u16>(cur + seg_len);
    // The date and time node has already used the next segment's bytes, so that segment gets no
    // node of its own.
    if (two) ++i;
  }
  return true;
}

// Compares the bytes sent to the database, not their places in the text, so equal start and end
// values match although each was stored separately.
bool same_val(const qry_blk *q, const qval &a, const qval &b) {
  return a.len == b.len && a.null == b.null && q->text.compare(a.off, a.len, q->text, b.off, b.len) == 0;
}

// Writes one condition and its parameter together, which keeps both in step. The first one opens
// the parenthesis that nxt_query_txt closes when preds is not zero.
void pred(qry_blk *q, const qnode *n, const char *op, const qval &v) {
  q->cmd += q->preds++ == 0 ? " where (" : " and ";
  q->cmd += n->column->col_nam;
  q->cmd += op;
  q->cmd += std::strcmp(op, " like ") == 0 ? "? escape '!'" : "?";
  put_param(q, v);
}

// Called once a start node's condition is written. Without an end side at the parent, the parent
// turns strict for the next clause: from (1,2,3) come a = 1 and b = 2 and c >= 3, then a = 1 and b
// > 2, then a > 1. With an end side, that side is released at once and still joins the clause
// being written, as walk_tree visits the right after the left.
void finish_start(qry_blk *q, qnode *n) {
  n->kind = kQDone;
  qnode *p = n->parent;
  if (p->right == nullptr)
    p->kind = p == &q->root ? kQDone : kQStrictStart;
  else
    p->right->skip = 0;
}

}  // namespace

qry_blk *new_qry() { return new qry_blk{}; }
// Takes a plain pointer, so it must be one that new_qry returned.
void free_qry(void *q) { delete static_cast<qry_blk *>(q); }

// Gives how many bytes of the key count. key_end points at the last byte that does: with segments
// at offset 10 (4 bytes) and 30 (6 bytes) and key_end at record offset 32, the result is 4 + 2 + 1
// = 7. A missing key_end, or one outside every segment, means the whole key.
u16 lsb_to_len(const arb *a, const PFB *pfb, const KDB *kdb) {
  (void)pfb;
  if ((a->options & kAoKeyArea) != 0) return a->key.len;
  u32 whole = 0;
  for (u8 i = 0; i < kdb->seg_cnt; ++i) whole += kdb->sdb.get()[i].length;
  if (a->key_end.get() == nullptr) return static_cast<u16>(whole);
  if (a->rec.get() == nullptr) {
    la_sys_err("null key pointer in lsb_to_len()", kFsUnexpected);
    return static_cast<u16>(whole);
  }
  const long p = a->key_end.get() - a->rec.get();
  u32 before = 0;
  for (u8 i = 0; i < kdb->seg_cnt; ++i) {
    const SDB &sd = kdb->sdb.get()[i];
    if (p >= sd.offset && p < sd.offset + sd.length) return static_cast<u16>(before + (p - sd.offset) + 1);
    before += sd.length;
  }
  return static_cast<u16>(whole);
}

// build_side puts nodes into fixed arrays without counting against their size, so a key with more
// segments than kMaxSegs has to be turned away beforehand.
bool check_key_segs(const PFB *pfb) {
  for (u8 k = 0; k < pfb->key_cnt; ++k) {
    const KDB &kdb = pfb->kdb.get()[k];
    if (kdb.seg_cnt > kMaxSegs) {
      char text[160];
      std::snprintf(text, sizeof text, "Key %u has %u segments; an SQL file's key can have at most %u", kdb.key_num,
                    kdb.seg_cnt, kMaxSegs);
      la_sys_err(text, kFsUnexpected);
      return false;
    }
  }
  return true;
}

// Prepares the query block for a request; nxt_query_txt then gives the clauses one by one. The
// root stays kQDone until the tree stands, so a request that fails here yields no clause.
bool append_where(arb *a, STRM *s, qry_blk *q) {
  tbl_id *t = tbl_of_pfb(s->lfb->pfb.get());
  const PFB *pfb = s->lfb->pfb.get();
  q->table = t;
  q->request = a;
  q->stream = s;
  q->text.clear();
  q->root = qnode{};
  q->root.kind = kQDone;
  q->start_cnt = q->end_cnt = 0;
  q->start_mode = 2;
  q->end_mode = 4;
  q->refused = false;
  od_params.clear();
  const KDB *k = key_of(pfb, a->key_num);
  if (k == nullptr) return a->status = kFsUnexpected, false;
  q->key_num = a->key_num;
  const u16 o = a->options;
  // Start modes: 1 equal, 2 from the key on, 3 after it; equal wins when both options are set. End
  // modes: 1 equal, 4 up to and including, 5 below.
  q->start_mode = (o & kAoEqual) != 0 ? 1 : (o & kAoAfter) != 0 ? 3 : 2;
  if ((o & kAoFirst) == 0) {
    const bool full = (o & kAoKeyArea) != 0;
    const u8 *src = full ? reinterpret_cast<const u8 *>(a->key.str.get()) : a->rec.get();
    const u16 sig = lsb_to_len(a, pfb, k);
    if (src != nullptr && sig > 0 && !build_side(q, pfb, k, src, full, sig, q->start, &q->start_cnt, 1))
      return a->status = kFsUnexpected, false;
  }
  const fscb *f = a->owner.get() != nullptr ? a->owner->rst.get() : nullptr;
  if (f != nullptr && (f->type == kRstRange || f->type == kRstMatch)) {
    dbg_log(build_of(q), kLogStart, "found fscb - type   = %d\n", f->type);
    dbg_log(build_of(q), kLogStart, "  arb_key_no        = %d\n", a->key_num);
  }
  if (build_of(q).use_end_constraints && f != nullptr && (o & kAoById) == 0) {
    len_str end{};
    if (f->type == kRstRange && f->range.key_num == a->key_num) {
      const bool single = (f->range.lo_flags & kRngSingle) != 0;
      // A single-key range may give only its low value, which then serves as the end too.
      end = f->range.hi.len != 0 && f->range.hi.str ? f->range.hi : single ? f->range.lo : len_str{};
      q->end_mode = single ? 1 : (f->range.hi_flags & kRngExcl) != 0 ? 5 : 4;
      dbg_log(build_of(q), kLogStart, "  fscb_key_no       = %d\n", f->range.key_num);
      dbg_log(build_of(q), kLogStart, "  end.str_len       = %d\n", end.len);
    } else if (f->type == kRstMatch) {
      find_prefix(a, const_cast<fscb *>(f), &end, a->key_num);
      q->end_mode = (o & kAoEqual) != 0 ? 1 : (o & kAoAfter) != 0 ? 5 : 4;
      if (end.len != 0) {
        dbg_log(build_of(q), kLogStart, "  contig_kdb.key_no = %d\n", a->key_num);
        dbg_log(build_of(q), kLogStart, "  prefix len        = %d\n", end.len);
      } else {
        dbg_log(build_of(q), kLogStart, "  no prefix\n");
      }
    }
    if (end.len != 0 && end.str &&
        !build_side(q, pfb, k, reinterpret_cast<const u8 *>(end.str.get()), true, end.len, q->end, &q->end_cnt, 2))
      return a->status = kFsUnexpected, false;
  }
  if (q->refused) {
    la_sys_err("A key value holds a NUL byte, which the data source cannot compare", kFsUnexpected);
    od_params.clear();
    return a->status = kFsUnexpected, false;
  }
  if (q->start_cnt + q->end_cnt == 0) {
    // No condition: one clause, the whole table in key order.
    q->root.kind = kQBranch;
    return true;
  }
  qnode *up = &q->root;
  // Start nodes hang on left links and end nodes on right links, each one segment deeper than its
  // parent.
  for (u8 i = 0; i < q->start_cnt; ++i) {
    up->left = &q->start[i];
    q->start[i].parent = up;
    up = &q->start[i];
  }
  up = &q->root;
  for (u8 i = 0; i < q->end_cnt; ++i) {
    up->right = &q->end[i];
    q->end[i].parent = up;
    up = &q->end[i];
  }
  for (u8 i = 0; i < q->start_cnt && i < q->end_cnt; ++i) {
    qnode &a1 = q->start[i];
    qnode &b1 = q->end[i];
    // Only an unbroken run of equal leading segments may be shared, so the first difference ends
    // the marking. Cut segments must agree in both of their values.
    if (a1.part != b1.part || !same_val(q, a1.v, b1.v) || (a1.part != kWhole && !same_val(q, a1.v2, b1.v2))) break;
    a1.same = b1.same = 1;
  }
  // Leading segments equal on both sides are written once, as equalities.
  qnode *cur = &q->root;
  // Start (1,2) and end (1,5) share the first node, and the end's second node moves under it: a =
  // 1 and b >= 2 and b <= 5. The end's last node is never merged away, so the end keeps a node
  // that finishes the walk.
  while (cur->left != nullptr && cur->right != nullptr && cur->left->same != 0 && cur->right->same != 0 &&
         cur->right->right != nullptr) {
    qnode *s1 = cur->left;
    qnode *e1 = cur->right;
    cur->right = nullptr;
    s1->right = e1->right;
    e1->right->parent = s1;
    cur = s1;
  }
  prep_tree(q, &q->root, 2, q->start_mode);
  // Keys after a start that the end equals on every segment it gives:
  // nothing lies between them.
  if (cur != &q->root && cur->left == nullptr && q->start_mode == 3) q->root.kind = kQDone;
  return true;
}

// Sets the first state of each node. Side 2 is the path both sides share, 0 the start side, 1 the
// end side. Only the deepest start node begins as kQStart; those above it hold equalities until
// finish_start turns them.
void prep_tree(qry_blk *q, qnode *n, int side, u8 start_mode) {
  if (n == nullptr) return;
  n->skip = 0;
  n->stage = 0;
  int left_side = side;
  if (side == 2) {
    if (n == &q->root) {
      n->kind = n->left != nullptr || n->right != nullptr ? kQBranch : kQDone;
    } else {
      n->kind = kQEqual;
      if (n->left == nullptr && n->right == nullptr && start_mode != 1) n->kind = kQStart;
    }
    // The sides part at a node with an end below it, so what hangs on its left belongs to the
    // start alone.
    if (n->right != nullptr && n != &q->root) left_side = 0;
    if (n == &q->root && n->right != nullptr) left_side = 0;
  } else if (side == 0) {
    n->kind = n->left != nullptr || n->right != nullptr || start_mode == 1 ? kQEqual : kQStart;
  } else {
    n->kind = n->right != nullptr ? kQStrictEnd : kQEnd;
    // An end node waits for the start side above it, unless there is
    // none: below the root or a shared start node without a further one.
    const bool under_end = n->parent >= q->end && n->parent < q->end + kMaxSegs;
    n->skip = under_end || n->parent->left != nullptr ? 1 : 0;
  }
  prep_tree(q, n->left, left_side, start_mode);
  prep_tree(q, n->right, 1, start_mode);
}

void emit(qry_blk *q, qnode *n) {
  // Start and end follow the key's order, not the value's: in a descending segment the later keys
  // are the smaller ones, so every operator turns round.
  const bool up = n->ascending != 0;
  const char *gt = up ? " > " : " < ";
  const char *ge = up ? " >= " : " <= ";
  const char *lt = up ? " < " : " > ";
  const char *le = up ? " <= " : " >= ";
  if (n->part == kPartText) {
    const bool equal = n->kind == kQEqual || (n->kind == kQStart && q->start_mode == 1) ||
                       (n->kind == kQEnd && q->end_mode == 1) || (n->kind == kQEnd && n->stage == 1);
    if (equal) return pred(q, n, " like ", n->v2);
    // After a cut key, as from it: the keys that begin with it come after
    // it, as in a native file.
    if (n->kind == kQStart) return pred(q, n, ge, n->v);
    return pred(q, n, lt, n->v);
  }
  if (n->part == kPartNumber) {
    // Low and high are meant in key order. For the digits 12000 to 12999 a descending segment
    // starts at 12999, and its equality reads <= 12999 and >= 12000.
    const qval &low = up ? n->v : n->v2;
    const qval &high = up ? n->v2 : n->v;
    const bool equal =
        n->kind == kQEqual || (n->kind == kQStart && q->start_mode == 1) || (n->kind == kQEnd && q->end_mode == 1);
    if (equal) {
      pred(q, n, ge, low);
      return pred(q, n, le, high);
    }
    if (n->kind == kQStart) return pred(q, n, ge, low);
    return q->end_mode == 5 ? pred(q, n, lt, low) : pred(q, n, le, high);
  }
  switch (n->kind) {
    case kQEqual:
      return pred(q, n, " = ", n->v);
    case kQStart:
      return pred(q, n, q->start_mode == 3 ? gt : ge, n->v);
    // Strict whatever the start mode: the keys equal in this segment were covered by the clauses
    // before.
    case kQStrictStart:
      return pred(q, n, gt, n->v);
    case kQEnd:
      return pred(q, n, q->end_mode == 5 ? lt : le, n->v);
    default:
      return pred(q, n, lt, n->v);
  }
}

// Writes the conditions of one clause and changes the nodes for the next, so each call gives a
// different clause. From (1,2) to (3,4): a = 1 and b >= 2; then a > 1 and a < 3; then a = 3 and b
// <= 4, which sets the root to kQDone. The clauses do not overlap and come in key order.
void walk_tree(qry_blk *q, qnode *n) {
  if (n == nullptr || n->skip != 0) return;
  switch (n->kind) {
    case kQBranch:
      walk_tree(q, n->left);
      walk_tree(q, n->right);
      break;
    case kQEqual:
      emit(q, n);
      walk_tree(q, n->left);
      walk_tree(q, n->right);
      break;
    case kQStart:
    case kQStrictStart:
      emit(q, n);
      walk_tree(q, n->left);
      finish_start(q, n);
      break;
    case kQEnd:
      walk_tree(q, n->right);
      emit(q, n);
      // A cut text up to its prefix: the keys below it, then those that
      // begin with it.
      if (n->part == kPartText && q->end_mode == 4 && n->stage == 0)
        n->stage = 1;
      else
        q->root.kind = kQDone;
      break;
    case kQStrictEnd:
      // The deeper end node is still skipped here and adds nothing. It is released only after this
      // condition is written; released earlier, it would join the strict clause instead of the
      // equality that follows.
      walk_tree(q, n->right);
      emit(q, n);
      n->kind = kQEqual;
      if (n->right != nullptr) n->right->skip = 0;
      break;
    default:
      break;
  }
}

// Orders by the key's columns in segment order, so that the rows of each clause come in the
// sequence the clauses themselves follow.
void append_order(const arb *a, STRM *s, std::string *cmd) {
  const PFB *pfb = s->lfb->pfb.get();
  tbl_id *t = tbl_of_pfb(pfb);
  const KDB *k = key_of(pfb, a->key_num);
  if (k == nullptr) return;
  const SDB *sdb = k->sdb.get();
  for (u8 i = 0; i < k->seg_cnt; ++i) {
    const fld_map *m = off_to_map(t, sdb[i].offset);
    if (m == nullptr) continue;
    *cmd += i == 0 ? " order by " : ", ";
    *cmd += m->col_nam;
    if (descending(k, sdb[i])) *cmd += " desc";
    // One column holds both segments, so it is named once.
    if (covers_two(m, k, i)) ++i;
  }
  *cmd += " ";
}

// Call after append_where until it returns false. Each call replaces q->cmd and the parameters in
// od_params, so a clause must be used before the next is asked for.
bool nxt_query_txt(qry_blk *q) {
  if (q->root.kind == kQDone) return false;
  q->cmd = "select * from ";
  q->cmd += q->table->tbl_nam;
  if (q->table->select_hint != nullptr) {
    q->cmd += " ";
    q->cmd += q->table->select_hint;
  }
  q->preds = 0;
  od_params.clear();
  walk_tree(q, &q->root);
  if (q->preds != 0) q->cmd += ")";
  // The order by of the key, written once for the stream's file (the
  // ODBC build's column maps count their changes).
  const PFB *pfb = q->stream->lfb->pfb.get();
  // The kept text holds for one key, one file and one state of the column maps. A build with its
  // own state writes it anew each time.
  if (q->st != nullptr || q->order_key != q->key_num || q->order_pfb != pfb || q->order_map != od_map_serial) {
    arb probe{};
    probe.key_num = q->key_num;
    q->order.clear();
    append_order(&probe, q->stream, &q->order);
    q->order_key = q->key_num;
    q->order_pfb = pfb;
    q->order_map = od_map_serial;
  }
  q->cmd += q->order;
  // An equal key has one clause, unless the end goes on below its last
  // segment: then the end's clauses follow.
  const bool end_below = q->start_cnt > 0 && q->start[q->start_cnt - 1].right != nullptr;
  // For start 1 and end (1,5,6) the end goes on below: a = 1 and b < 5, then a = 1 and b = 5 and c
  // <= 6. A root without children is the whole table, which needs a single clause.
  if ((q->start_mode == 1 && !end_below) || (q->root.left == nullptr && q->root.right == nullptr))
    q->root.kind = kQDone;
  return true;
}

}  // namespace velt::sql
