// The query file driver: a query stream serves the records of its query's
// identifier file in the order of the query's pointer file, with the group
// starts and ends between them that the levels of the pointer records give.
#include "query/pb_drv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/region.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "process/pl.h"
#include "query/pb.h"
#include "query/pb_parse.h"
#include "query/pb_run.h"
#include "query/pb_susp.h"
#include "runtime/pi_open.h"

arb *pb_fqry_arb = nullptr;
mm_pool_rec *pb_pool_id = nullptr;
u8 pb_show_progress = 0;
u32 pb_qry_id = 1;
fms_fn *pb_fms_fn = nullptr;

namespace {

// No query of the table lies deeper than this level: the clearing of a
// deeper scope level has none to look for.
u32 g_deepest = 0;

using namespace velt;

constexpr const char *kModule = "PB";
constexpr u16 kFqryLen = sizeof(FQRY);
constexpr u16 kFqryLevel = offsetof(FQRY, level);
constexpr u16 kFqryApp = offsetof(FQRY, qry) + offsetof(PCB, inv) + offsetof(invoc, ap);
constexpr u16 kFqryName = offsetof(FQRY, qry) + offsetof(PCB, inv) + offsetof(invoc, name);
static_assert(kFqryLevel == 1380 && kFqryApp == 740 && kFqryName == 746);

// The query process's name without its trailing blanks, for the log.
int name_len(const char *name) {
  int n = 30;
  while (n > 0 && name[n - 1] == ' ') --n;
  return n;
}

bool held(u32 status) { return status == kFsHeldHere || status == kFsHeldElsewhere; }

// The query restriction of a stream's access path.
const fscb *query_rst(const STRM *s) {
  const SARB *sarb = s->sarb.get();
  return sarb != nullptr ? sarb->rst.get() : nullptr;
}

u8 fail(arb *a, u32 status, u32 sub = 0) {
  a->status = status;
  a->sub_status = sub;
  return 0;
}

// A stream whose query was shut down under it: its paths are gone.
u8 gone(arb *a) {
  std::snprintf(ut_dbg, sizeof ut_dbg, "the query of the stream was shut down");
  la_sys_err(ut_dbg, 0);
  return fail(a, kPbNoQuery);
}

// The fixed-width key of the table: level, application, name.
u8 *fqry_key(const char *app, const char *name, u32 level) {
  static u8 *key = nullptr;
  if (key == nullptr) key = static_cast<u8 *>(region_static_alloc(kFqryLen));
  std::memset(key, 0, kFqryLen);
  std::memcpy(key + kFqryLevel, &level, 4);
  std::memcpy(key + kFqryApp, app, 3);
  std::memcpy(key + kFqryName, name, 30);
  return key;
}

void create_fqry_table() {
  auto *sdb = static_cast<SDB *>(fm_zalloc(3 * sizeof(SDB)));
  auto *kdb = static_cast<KDB *>(fm_zalloc(sizeof(KDB)));
  auto *fdb = static_cast<FDB *>(fm_zalloc(sizeof(FDB)));
  init_sdb_func(&sdb[0], 0, kFqryLevel, 4, kStBinary, kKeyOrder);
  init_sdb_func(&sdb[1], 0, kFqryApp, 3, kStAlpha, kKeyOrder);
  init_sdb_func(&sdb[2], 0, kFqryName, 30, kStAlpha, kKeyOrder);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 3);
  INIT_FDB(fdb, kClassMemory, kFqryLen, 0, kdb, 1);
  INIT_UNIQUE_PATH(fdb, "PB", "FQ", kPathData);
  if (!FM_CREATE(fdb, com->base_scope, 10, kFoCreateOpen, 0x0F, 0)) {
    checkstat(fdb->status, "fqry create failed", kModule, __LINE__);
    return;
  }
  pb_fqry_arb = fdb->fi_arb.get();
}

// Reads the table record of the query with hold and deletes it; the
// block itself stays (the table keeps records by reference).
void delete_fqry(FQRY *q, const char *hold_fail, const char *del_fail) {
  arb *t = pb_fqry_arb;
  t->rec = fqry_key(q->qry.inv.ap, q->qry.inv.name, q->level);
  t->key_num = 0;
  t->key_end = nullptr;
  t->options = kAoEqual | kAoFast | kAoHold;
  if (!fm_read(t)) {
    checkstat(t->status, hold_fail, kModule, __LINE__);
    return;
  }
  t->options = kAoFast;
  if (!fm_del(t)) checkstat(t->status, del_fail, kModule, __LINE__);
}

// The next-pointer step's block.
struct nxt_blk {
  pb_strm_blk *sb;
  u32 status;
};

// The pointer records a stream has read past the one it serves: one nested
// scope reads several in turn, and the reads next that follow take them in
// order. The pointer file does not change once built, so a record held is
// the record the path would read. Only a data file's path reads ahead: a
// read by record number puts it back on the record served (settle_ahead);
// a memory file's path reads one record a scope. A data file's path keeps
// kPtrLead records and more read ahead of the one served, and hints the
// records of those it reads to the identifier path's driver as it reads
// them. Each entry: the pointer record, its record number (4 bytes), its
// record id's length (2 bytes) and the record id (kIdRoom bytes).
struct ptr_ahead {
  u16 held;   // entries held
  u16 next;   // the entry the next read takes
  u32 end;    // after the entries held: 1 read on, else the status that ended the reads
  u8 live;    // the last entry is the path's own record, not copied (a batch of one, or an id too long)
  u8 most;    // records the window holds
  u16 len;    // a pointer record's length
  u16 width;  // an entry's
  u8 pad[2];
};
constexpr u16 kPtrRoom = 32;
constexpr u16 kPtrLead = 16;
constexpr u16 kIdRoom = 8;

ptr_ahead *ahead_of(const pb_strm_blk *sb) { return reinterpret_cast<ptr_ahead *>(sb->ahead.get()); }

u16 ptr_len(const FQRY *q) { return static_cast<u16>(q->id_len + kPtrExtra); }

u8 *entry_at(ptr_ahead *w, u16 i) { return reinterpret_cast<u8 *>(w + 1) + static_cast<size_t>(i) * w->width; }

void clear_ahead(ptr_ahead *w) {
  w->held = 0;
  w->next = 0;
  w->end = 1;
  w->live = 0;
}

// Copies a few bytes: two overlapping moves of eight or four bytes where
// they cover them, without a call.
[[gnu::always_inline]] inline void copy_few(u8 *to, const u8 *from, u16 n) {
  if (n >= 8 && n <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    std::memcpy(to, from, n);
  }
}

// The record id of the pointer record served last, copied into the
// stream's record id copy (grown, from the query's pool, when it is too
// short).
void keep_id(pb_strm_blk *sb, u16 len, const u8 *from) {
  if (!sb->id_copy || sb->id_len < len) {
    if (sb->id_copy) mm_free(sb->id_copy.get());
    sb->id_copy = static_cast<u8 *>(MM_ALLOC(sb->qry->pool.get(), len != 0 ? len : 1));
  }
  sb->id_len = len;
  u8 *to = sb->id_copy.get();
  // A memory file's record id is eight bytes, a data file's four: copied
  // without a call.
  if (len == 8)
    std::memcpy(to, from, 8);
  else if (len == 4)
    std::memcpy(to, from, 4);
  else
    std::memcpy(to, from, len);
}

void keep_path_id(pb_strm_blk *sb, const arb *p) {
  keep_id(sb, p->rec_id.len, reinterpret_cast<const u8 *>(p->rec_id.str.get()));
}

// The records of the entries from `from` on that lie kPtrLead or more
// places past the first, hinted in one call.
void hint_entries(FQRY *q, pb_strm_blk *sb, ptr_ahead *w, u16 from) {
  if (!pb_hints(q)) return;
  u8 ids[4 * kPtrRoom];
  u32 n = 0;
  for (u16 i = from > kPtrLead ? from : kPtrLead; i < w->held; ++i, ++n)
    std::memcpy(ids + 4 * n, entry_at(w, i) + kPtrId, 4);
  if (n != 0) fm_read_hint_point(sb->id_arb.get(), ids, 4, n);
}

// The step: the pointer file built at the query's first read, the
// stream's path on it attached at its first use, then the next pointer
// records read, until the window is full. A query whose build failed
// fails every later read with that failure's status; a read that fails
// ends the reads, its status kept after the records read before it.
void pb_get_nxt_ptr(nxt_blk *b) {
  pb_strm_blk *sb = b->sb;
  FQRY *q = sb->qry.get();
  if (!q->ptr_arb) {
    const u32 st = pb_build_ptr(q);
    if (st != 1) {
      b->status = st;
      return;
    }
  }
  mm_pool_rec *pool = q->pool.get();
  const u16 len = ptr_len(q);
  if (!sb->ptr_arb) {
    arb *p = FM_ATTACH(q->ptr_arb.get(), fm_fad, q->level);
    if (p == nullptr) {
      b->status = q->ptr_arb->status;
      return;
    }
    // Its own buffer for a start that positions by reading.
    p->rec = static_cast<u8 *>(MM_ALLOC(pool, len));
    p->max_len = len;
    sb->ptr_arb = p;
  }
  arb *p = sb->ptr_arb.get();
  ptr_ahead *w = ahead_of(sb);
  if (w == nullptr) {
    const u16 width = static_cast<u16>(len + 6u + kIdRoom);
    w = static_cast<ptr_ahead *>(MM_ALLOC(pool, sizeof(ptr_ahead) + kPtrRoom * width));
    clear_ahead(w);
    w->len = len;
    w->width = width;
    const STRM *ps = fm_cur_strm(p);
    w->most = ps != nullptr && ps->fn && ps->fn->type == kDrvNative ? kPtrRoom : 1;
    sb->ahead = reinterpret_cast<u8 *>(w);
  }
  // The entry served last and those after it to the front.
  if (w->next > 1) {
    const u16 first = static_cast<u16>(w->next - 1);
    std::memmove(entry_at(w, 0), entry_at(w, first), static_cast<size_t>(w->held - first) * w->width);
    w->held = static_cast<u16>(w->held - first);
    w->next = 1;
  }
  const u16 from = w->held;
  // The pointer records are only looked at: each read gives the driver's
  // own record (kAoFast), copied into its entry; a record is the
  // identifier and six.
  while (w->held < w->most) {
    p->options = kAoFast;
    p->max_len = len;
    // The rest in one call where the driver has them at hand, in the
    // entries' own form.
    if (w->most != 1) {
      const u32 n = fm_rdnxt_run(p, entry_at(w, w->held), static_cast<u32>(w->most - w->held), w->width);
      if (n != 0) {
        w->held = static_cast<u16>(w->held + n);
        break;
      }
    }
    if (!fm_rdnxt(p)) {
      if (w->held == w->next) {
        b->status = p->status;
        return;
      }
      w->end = p->status;
      break;
    }
    const u16 id = p->rec_id.len;
    if (w->most == 1 || id > kIdRoom) {
      ++w->held;
      w->live = 1;
      break;
    }
    // Every pointer record is of the file's length.
    u8 *e = entry_at(w, w->held);
    copy_few(e, p->rec.get(), len);
    put_u32le(e + len, p->rrn);
    put_u16le(e + len + 4, id);
    if (id != 0) copy_few(e + len + 6, reinterpret_cast<const u8 *>(p->rec_id.str.get()), id);
    ++w->held;
  }
  if (w->most != 1) hint_entries(q, sb, w, from);
}

// A memory file's path once its window is set up: the next pointer record
// read in the nested scope, its record id kept, a look ahead for the hints.
struct one_blk {
  pb_strm_blk *sb;
  u32 status;
  u8 *ptr;
};

void pb_get_one_ptr(one_blk *b) {
  pb_strm_blk *sb = b->sb;
  FQRY *q = sb->qry.get();
  arb *p = sb->ptr_arb.get();
  p->options = kAoFast;
  p->max_len = ptr_len(q);
  if (!fm_rdnxt(p)) {
    b->status = p->status;
    return;
  }
  keep_path_id(sb, p);
  b->ptr = p->rec.get();
  b->status = 1;
  pb_read_ahead(q, sb, p);
}

// Gives the next entry of the window: the pointer record, its record id kept.
u32 take_entry(pb_strm_blk *sb, ptr_ahead *w, u8 **ptr) {
  const u16 i = w->next++;
  if (w->live && w->next == w->held) {
    arb *p = sb->ptr_arb.get();
    keep_path_id(sb, p);
    *ptr = p->rec.get();
  } else {
    u8 *e = entry_at(w, i);
    const u16 len = w->len;
    keep_id(sb, get_u16le(e + len + 4), e + len + 6);
    *ptr = e;
  }
  return 1;
}

// The next pointer record: the next one held, the window read on in a
// nested scope when fewer than kPtrLead are left. 1 with the pointer
// record, else the unwind's or the read's status (after the records read
// before it).
u32 next_ptr(pb_strm_blk *sb, u8 **ptr) {
  ptr_ahead *w = ahead_of(sb);
  if (w != nullptr) {
    // Enough held, or all there is to hold.
    const u16 left = static_cast<u16>(w->held - w->next);
    if (w->most != 1 && (left >= kPtrLead || (left != 0 && (w->end != 1 || w->live)))) return take_entry(sb, w, ptr);
    if (w->most == 1 && sb->ptr_arb && sb->qry->ptr_arb) {
      one_blk b{sb, 0, nullptr};
      const u32 end = MARK(kMarkNested, pb_get_one_ptr, &b, clean_stub);
      if (end != kEndNormal) return end;
      *ptr = b.ptr;
      return b.status;
    }
    if (left == 0) {
      const u32 end = w->held != 0 ? w->end : 1;
      clear_ahead(w);
      if (end != 1) return end;
    }
  }
  nxt_blk b{sb, 1};
  const u32 end = MARK(kMarkNested, pb_get_nxt_ptr, &b, clean_stub);
  w = ahead_of(sb);
  const bool none = w == nullptr || w->next == w->held;
  if (end != kEndNormal) {
    if (none) return end;
    w->end = end;
  } else if (none) {
    return b.status;
  }
  const u32 r = take_entry(sb, w, ptr);
  if (w->most == 1) pb_read_ahead(sb->qry.get(), sb, sb->ptr_arb.get());
  return r;
}

// Before the path is started or read elsewhere: where it has read past the
// record served, it is put back on that record (read again by its record
// number), as the reads next left it; the records held go.
void settle_ahead(pb_strm_blk *sb) {
  ptr_ahead *w = ahead_of(sb);
  if (w == nullptr) return;
  // The path's own record, served last, is where it stands.
  const bool own = w->live && w->next == w->held;
  const bool past = w->next != 0 && !own && (w->next < w->held || w->end != 1);
  const u16 served = static_cast<u16>(w->next - 1);
  clear_ahead(w);
  arb *p = sb->ptr_arb.get();
  if (!past || p == nullptr) return;
  FQRY *q = sb->qry.get();
  const u16 saved = p->options;
  p->rrn = get_u32le(entry_at(w, served) + w->len);
  p->options = kAoFast;
  p->max_len = ptr_len(q);
  (void)fm_read(p);
  p->options = saved;
}

// Gives the caller the stream's record id copy.
void give_id(arb *a, const pb_strm_blk *sb) {
  a->rec_id.len = sb->id_len;
  a->rec_id.str = reinterpret_cast<char *>(sb->id_copy.get());
}

u8 report(arb *a, const pb_strm_blk *sb, u32 status) {
  a->status = status;
  a->sub_status = sb->current;
  give_id(a, sb);
  if (sb->var_len) a->rec_len = a->max_len;
  return 1;
}

// The read of a pointer's record: 1 read, 0 gone (not found), else the
// failure's status is left in the caller's block and 2 is returned. A
// record held elsewhere counts as read, its status kept in the block.
u8 read_ptr_rec(arb *a, pb_strm_blk *sb, const u8 *ptr) {
  sb->held = 0;
  if (read_pcf(a, sb, ptr)) return 1;
  if (held(a->status)) {
    sb->held = a->status == kFsHeldHere ? 1 : 2;
    return 1;
  }
  return a->status == kFsNotFound ? 0 : 2;
}

[[gnu::always_inline]] inline u8 deliver_record(arb *a, pb_strm_blk *sb) {
  if (sb->held != 0) {
    a->status = sb->held == 1 ? kFsHeldHere : kFsHeldElsewhere;
    a->sub_status = 0;
    give_id(a, sb);
    return 0;
  }
  return report(a, sb, kPbRecord);
}

// A path on the old query's primary file restricted by the old query
// itself (no breaks, kept as it is), at its level: what a query refining
// it selects from. Null when it cannot be attached.
arb *refine_path(FQRY *old, const rst_query &rq) {
  arb *from = old->qry.pcf_arb.get();
  if (from == nullptr) {
    std::snprintf(ut_dbg, sizeof ut_dbg, "query %.3s %.*s: the query to refine has no primary file", rq.app,
                  name_len(rq.proc), rq.proc);
    la_sys_err(ut_dbg, 0);
    return nullptr;
  }
  SCB scb;
  std::memset(static_cast<void *>(&scb), 0, sizeof scb);
  scb.type = kScbQuery;
  scb.query = rq;
  scb.query.word = old->level;
  scb.query.opts[1] = 0;
  scb.query.opts[2] = 4;
  fm_att_req req = *fm_fad;
  req.scb = &scb;
  arb *n = FM_ATTACH(from, &req, old->level);
  if (n == nullptr) checkstat(from->status, "constrain pcf", kModule, __LINE__);
  return n;
}

// After the build of a query refining the hidden one: the new query clears
// the hidden one with it; a path the build did not take goes. Without the
// new query the hidden one is back in the table as it was.
void keep_hidden(FQRY *q, FQRY *hidden, arb *base) {
  const bool taken = q != nullptr && (base == q->qry.pcf_arb.get() || base == q->id_arb.get());
  if (!taken && !fm_detach(base)) checkstat(base->status, "detach refine path", kModule, __LINE__);
  if (q != nullptr)
    q->hidden = hidden;
  else
    pb_add_fqry(hidden);
}

}  // namespace

u32 pb_level(const arb *a) { return a->sub_status; }

FQRY *find_fqry(const char *app, const char *name, u32 level) {
  if (pb_fqry_arb == nullptr) create_fqry_table();
  if (pb_fqry_arb == nullptr) return nullptr;
  arb *t = pb_fqry_arb;
  t->rec = fqry_key(app, name, level);
  t->key_num = 0;
  t->key_end = nullptr;
  t->options = kAoEqual | kAoFast;
  if (!fm_read(t)) return nullptr;
  return reinterpret_cast<FQRY *>(t->rec.get());
}

void pb_add_fqry(FQRY *q) {
  if (pb_fqry_arb == nullptr) create_fqry_table();
  arb *t = pb_fqry_arb;
  t->rec = reinterpret_cast<u8 *>(q);
  t->rec_len = kFqryLen;
  t->options = kAoFast;
  if (!fm_write(t)) checkstat(t->status, "can't add active query", kModule, __LINE__);
  if (q->level > g_deepest) g_deepest = q->level;
}

u8 pb_init() {
  pb_pool_id = mm_create_pool(" PBPOOL    ", com->base_scope);
  if (pb_fms_fn == nullptr) pb_fms_fn = static_cast<fms_fn *>(region_static_alloc(sizeof(fms_fn)));
  fms_fn &v = *pb_fms_fn;
  v = fms_fn{};
  v.type = 0;
  v.close = pb_close;
  v.del = pb_del;
  v.detach = pb_detach;
  v.rdnxt = pb_rdnxt;
  v.read = pb_read;
  v.release = pb_release;
  v.rewrite = pb_rewrite;
  v.start = pb_start;
  v.write = pb_write;
  pb_show_progress = std::getenv("VELT_SHOW_PROGRESS") != nullptr ? 1 : 0;
  pb_fqry_arb = nullptr;
  g_deepest = 0;
  return 1;
}

u8 pb_attach(arb *a, STRM *s, fm_att_req *req) {
  if (pb_fms_fn == nullptr) (void)pb_init();
  const fscb *r = query_rst(s);
  if (r == nullptr || r->type != kRstQuery) {
    velt::sys_err(kModule, __LINE__, "invalid scb type");
    return fail(a, kPbNoQuery);
  }
  const rst_query &rq = r->query;
  FQRY *q = find_fqry(rq.app, rq.proc, rq.word);
  u32 qry_id = 0;
  arb *base = nullptr;
  FQRY *hidden = nullptr;
  if (q != nullptr) {
    switch (rq.opts[2]) {
      case 1:
        if (!pb_compatible(q, r)) {
          pb_shutdown(q);
          q = nullptr;
        }
        break;
      case 2:
        qry_id = q->qry_id;
        pb_shutdown(q);
        q = nullptr;
        break;
      case 3:
        // Refine: the old query leaves the table, its block kept for its
        // streams, and lives on behind the new query's primary path.
        base = refine_path(q, rq);
        if (base == nullptr) return fail(a, kPbNoQuery);
        delete_fqry(q, "can't hold old query", "can't hide old query");
        hidden = q;
        q = nullptr;
        break;
      default:
        break;
    }
  }
  if (q == nullptr) {
    try {
      q = pb_bld_fqry(r, base, qry_id, req != nullptr ? req->scb.get() : nullptr);
    } catch (const velt::unwind &) {
      if (hidden != nullptr) keep_hidden(nullptr, hidden, base);
      throw;
    }
    if (hidden != nullptr) keep_hidden(q, hidden, base);
  }
  if (q == nullptr) return fail(a, kPbNoQuery);
  auto *sb = static_cast<pb_strm_blk *>(MM_ALLOC(q->pool.get(), sizeof(pb_strm_blk)));
  std::memset(static_cast<void *>(sb), 0, sizeof *sb);
  sb->qry = q;
  sb->state = 1;
  sb->breaks = q->tag_mode ? 0 : rq.opts[1];
  sb->var_len = s->lfb->pfb->var_len ? 1 : 0;
  ut_add_to_lst(sb, &sb->link, pb_streams(q));
  arb *id = FM_ATTACH(q->id_arb.get(), fm_fad, q->level);
  if (id == nullptr) {
    const u32 st = q->id_arb->status;
    ut_remove_from_lst(sb, &sb->link, pb_streams(q));
    mm_free(sb);
    return fail(a, st);
  }
  sb->id_arb = id;
  s->fn = pb_fms_fn;
  s->drv = sb;
  s->state = kStrmOnRec;
  return 1;
}

namespace {

// Before a stream's first start or read: its path on the pointer file, the
// first pointer read. False with the status in the caller's block.
bool first_ptr(arb *a, pb_strm_blk *sb) {
  if (!sb->id_arb) return gone(a) != 0;
  if (sb->ptr_arb) return true;
  u8 *ptr = nullptr;
  const u32 st = next_ptr(sb, &ptr);
  if (st != 1 && st != kFsEof) return fail(a, st) != 0;
  return true;
}

// A start or read of the pointer path itself: the stream's path on the
// pointer file, standing on the record served.
bool path_ready(arb *a, pb_strm_blk *sb) {
  if (!first_ptr(a, sb)) return false;
  settle_ahead(sb);
  return true;
}

}  // namespace

u8 pb_start(arb *a, STRM *s) {
  pb_strm_blk *sb = pb_strm(s);
  if (!path_ready(a, sb)) return 0;
  arb *p = sb->ptr_arb.get();
  p->options = a->options;
  p->lock_wait = a->lock_wait;
  const u8 r = fm_start(p);
  a->status = p->status;
  a->sub_status = p->sub_status;
  return r;
}

u8 read_pcf(arb *a, pb_strm_blk *sb, const u8 *ptr) {
  FQRY *q = sb->qry.get();
  arb *id = sb->id_arb.get();
  u16 opts = a->options & 0x10C0;
  if (!(a->options & kAoFast)) {
    id->rec = a->rec;
    id->max_len = a->max_len;
  } else {
    opts |= kAoFast;
  }
  if (!q->rec_addr) {
    id->key_num = static_cast<u8>(q->id_key);
    id->key.len = q->id_len;
    id->key.str = reinterpret_cast<char *>(const_cast<u8 *>(ptr + kPtrId));
    id->key_end = nullptr;
    opts |= kAoKeyArea | kAoEqual;
  } else {
    id->rec_id.len = q->id_len;
    id->rec_id.str = reinterpret_cast<char *>(const_cast<u8 *>(ptr + kPtrId));
    opts |= kAoById;
  }
  id->options = opts;
  id->lock_wait = a->lock_wait;
  const u8 r = fm_read(id);
  if (r) a->rrn = id->rrn;
  a->rec = id->rec;
  a->rec_len = id->rec_len;
  a->status = id->status;
  a->sub_status = id->sub_status;
  return r;
}

namespace {

// The read next's steps from the stream's state; out of line, so that a
// group start or end (pb_rdnxt) sets up nothing of theirs.
__attribute__((noinline)) u8 rdnxt_steps(arb *a, STRM *s) {
  auto *sb = static_cast<pb_strm_blk *>(s->drv.get());
  if (!sb->id_arb) return gone(a);
  FQRY *q = sb->qry.get();
  const u16 g = q->n_groups;
  if (a->options & kAoFirst) (void)pb_start(a, s);
  for (;;) {
    switch (sb->state) {
      case 1: {
        u8 *ptr = nullptr;
        const u32 st = next_ptr(sb, &ptr);
        if (st == kFsEof || st == kFsNotFound) return fail(a, kPbEnd);
        if (st != 1) return fail(a, st);
        q->n_output = 1;
        pb_upd_progress(3, q);
        const u8 got = read_ptr_rec(a, sb, ptr);
        if (got == 2) return 0;
        if (got == 0) continue;
        give_id(a, sb);
        sb->current = 0;
        sb->pending = get_u16le(ptr + kPtrNext);
        sb->state = sb->breaks ? 2 : 3;
        break;
      }
      case 2:
        if (sb->current == g + 1) {
          sb->state = 3;
          break;
        }
        report(a, sb, kPbGroupStart);
        ++sb->current;
        return 1;
      case 3:
        sb->state = sb->breaks ? 5 : 4;
        return deliver_record(a, sb);
      case 4: {
        u8 *ptr = nullptr;
        const u32 st = next_ptr(sb, &ptr);
        if (st == kFsEof) {
          if (sb->breaks) {
            sb->pending = 0;
            sb->state = 5;
          } else {
            sb->state = 6;
          }
          break;
        }
        if (st != 1) return fail(a, st);
        ++q->n_output;
        pb_upd_progress(3, q);
        const u16 prev = get_u16le(ptr + kPtrPrev);
        const u16 next = get_u16le(ptr + kPtrNext);
        const u8 got = read_ptr_rec(a, sb, ptr);
        if (got == 2) return 0;
        if (got == 1) {
          give_id(a, sb);
          if (!sb->breaks) {
            sb->state = 3;
          } else if (sb->pending > g) {
            sb->state = 3;
            sb->current = prev;
          } else {
            sb->state = 2;
            sb->current = sb->pending;
          }
          sb->pending = next;
        } else if (sb->breaks && next < sb->pending) {
          sb->pending = next;
          sb->state = 5;
        }
        break;
      }
      case 5:
        if (sb->pending == sb->current) {
          sb->state = 4;
          break;
        }
        --sb->current;
        sb->state = sb->current == 0 ? 6 : 5;
        return report(a, sb, kPbGroupEnd);
      case 6:
        pb_upd_progress(4, q);
        return fail(a, kPbEnd);
      default:
        velt::sys_err(kModule, __LINE__, "pb_rdnxt() - unexpected case switch");
        return fail(a, kPbNoQuery);
    }
  }
}

}  // namespace

u8 pb_rdnxt(arb *a, STRM *s) {
  // Called through the driver vector: the stream's block is the driver's.
  auto *sb = static_cast<pb_strm_blk *>(s->drv.get());
  // A group start, the record read, a group end between two records, as
  // the steps give them.
  if (sb->id_arb && !(a->options & kAoFirst)) {
    if (sb->state == 2) {
      if (sb->current != sb->qry->n_groups + 1) {
        report(a, sb, kPbGroupStart);
        ++sb->current;
        return 1;
      }
      sb->state = 3;
    }
    if (sb->state == 3) {
      sb->state = sb->breaks ? 5 : 4;
      return deliver_record(a, sb);
    }
    if (sb->state == 5 && sb->pending != sb->current) {
      --sb->current;
      sb->state = sb->current == 0 ? 6 : 5;
      return report(a, sb, kPbGroupEnd);
    }
  }
  return rdnxt_steps(a, s);
}

u8 pb_read(arb *a, STRM *s) {
  pb_strm_blk *sb = pb_strm(s);
  if (!path_ready(a, sb)) return 0;
  arb *p = sb->ptr_arb.get();
  const u16 saved = p->options;
  if (a->options & kAoById) {
    p->rec_id = a->rec_id;
    p->options = kAoById;
  } else {
    p->rrn = a->rrn;
    p->options = 0;
  }
  // As the reads next: the driver's own record, never a copy over it.
  p->options |= kAoFast;
  p->max_len = static_cast<u16>(sb->qry->id_len + kPtrExtra);
  if (!fm_read(p)) {
    p->options = saved;
    return fail(a, p->status, p->sub_status);
  }
  keep_path_id(sb, p);
  give_id(a, sb);
  const u8 r = read_pcf(a, sb, p->rec.get());
  give_id(a, sb);
  p->options = saved;
  return r;
}

namespace {

u8 update(arb *a, STRM *s, u8 (*op)(arb *), bool buffer) {
  arb *id = pb_strm(s)->id_arb.get();
  if (id == nullptr) return gone(a);
  if (buffer && !(a->options & kAoFast)) {
    id->rec = a->rec;
    id->rec_len = a->rec_len;
    id->max_len = a->max_len;
  }
  id->options = a->options;
  id->lock_wait = a->lock_wait;
  const u8 r = op(id);
  a->status = id->status;
  a->sub_status = id->sub_status;
  return r;
}

}  // namespace

u8 pb_write(arb *a, STRM *s) {
  const u8 r = update(a, s, fm_write, true);
  if (r) a->rec_id = pb_strm(s)->id_arb->rec_id;
  return r;
}
u8 pb_rewrite(arb *a, STRM *s) { return update(a, s, fm_rewrite, true); }
u8 pb_del(arb *a, STRM *s) { return update(a, s, fm_del, false); }
u8 pb_release(arb *a, STRM *s) {
  arb *id = pb_strm(s)->id_arb.get();
  if (id == nullptr) return gone(a);
  const u8 r = fm_release(id);
  a->status = id->status;
  a->sub_status = id->sub_status;
  return r;
}

u8 pb_close(arb *a, STRM *s) {
  pb_strm_blk *sb = pb_strm(s);
  if (sb->id_arb) {
    if (!fm_detach(sb->id_arb.get())) checkstat(sb->id_arb->status, "can't close PCF file", kModule, __LINE__);
    sb->id_arb = nullptr;
  }
  if (sb->ptr_arb) {
    arb *p = sb->ptr_arb.get();
    p->options = a->options;
    if (!fm_detach(p)) checkstat(p->status, "Can't close PTR file", kModule, __LINE__);
    sb->ptr_arb = nullptr;
  }
  return 1;
}

u8 pb_detach(arb *, STRM *s) {
  pb_strm_blk *sb = pb_strm(s);
  if (sb == nullptr) return 1;
  if (sb->ptr_arb && !fm_detach(sb->ptr_arb.get()))
    checkstat(sb->ptr_arb->status, "detach pointer arb", kModule, __LINE__);
  if (sb->id_arb && !fm_detach(sb->id_arb.get())) checkstat(sb->id_arb->status, "detach alt_pcf", kModule, __LINE__);
  FQRY *q = sb->qry.get();
  ut_remove_from_lst(sb, &sb->link, pb_streams(q));
  if (sb->id_copy) mm_free(sb->id_copy.get());
  if (sb->ahead) mm_free(sb->ahead.get());
  mm_free(sb);
  s->drv = nullptr;
  return 1;
}

namespace {

// Detaches every stream's paths and closes the query's files: its path on
// the identifier file, the pointer file with scratch, QTAG; the query
// module goes back to the loader.
void drop_query(FQRY *q, const char *ptr_fail) {
  for (auto *sb = static_cast<pb_strm_blk *>(pb_streams(q)->first.get()); sb != nullptr;
       sb = static_cast<pb_strm_blk *>(sb->link.next.get())) {
    if (sb->ptr_arb && !fm_detach(sb->ptr_arb.get()))
      checkstat(sb->ptr_arb->status, "detach pointer", kModule, __LINE__);
    sb->ptr_arb = nullptr;
    if (sb->id_arb && !fm_detach(sb->id_arb.get())) checkstat(sb->id_arb->status, "detach alt", kModule, __LINE__);
    sb->id_arb = nullptr;
  }
  if (q->ptr_arb) {
    if (!FM_CLOSE(q->ptr_arb.get(), kAoCloseDel)) checkstat(q->ptr_arb->status, ptr_fail, kModule, __LINE__);
    q->ptr_arb = nullptr;
  }
  if (q->qtag_arb) {
    if (!FM_CLOSE(q->qtag_arb.get(), 0)) checkstat(q->qtag_arb->status, "can't close qtag", kModule, __LINE__);
    q->qtag_arb = nullptr;
  }
  // The query process's paths and files (the path on a hidden query among
  // them), its module's use count; the selection module.
  pb_unload(q);
  pb_drop_slct(q);
  // The query this one refined, with its files, its pool once no stream
  // of it is left.
  if (FQRY *h = q->hidden.get()) {
    q->hidden = nullptr;
    drop_query(h, ptr_fail);
    if (h->pool && !pb_streams(h)->first) mm_destroy_pool(h->pool.get());
  }
}

// Drops the queries at level or deeper, from the table's front; out of
// line, so that a clear finding none sets up nothing.
__attribute__((noinline)) void drop_from(u32 level) {
  // Once the table has no query at the level or deeper, none lies below it.
  const auto none_left = [level] { g_deepest = level > 0 ? level - 1 : 0; };
  for (;;) {
    // The first query at the level or deeper: the table's key begins with
    // the level.
    arb *t = pb_fqry_arb;
    u8 *key = fqry_key("   ", "                              ", level);
    t->rec = key;
    t->key_num = 0;
    t->key_end = key + kFqryLevel + 3;
    t->options = kAoFast;
    if (!fm_start(t)) {
      if (t->status != kFsEof && t->status != kFsNotFound)
        return checkstat(t->status, "can't start fqry file", kModule, __LINE__);
      return none_left();
    }
    t->options = kAoFast;
    if (!fm_rdnxt(t)) return t->status == kFsEof ? none_left() : void();
    auto *q = reinterpret_cast<FQRY *>(t->rec.get());
    if (q->level < level) return none_left();
    drop_query(q, "scratch ptr file");
    delete_fqry(q, "can't hold fqry record", "can't delete fqry record");
  }
}

}  // namespace

void pb_drop_slct(FQRY *q) {
  em *m = q->slct.module.get();
  if (m == nullptr) return;
  q->slct.module = nullptr;
  // The module frees its data-area table with it: the query's own.
  if (m->ira == q->slct.ira) q->slct.ira = nullptr;
  pl_release(m);
}

void pb_clr_scope(u32 level) {
  if (qp_clr_scope_point != nullptr) qp_clr_scope_point(level);
  if (pb_fqry_arb != nullptr && level <= g_deepest) drop_from(level);
}

void pb_shutdown(FQRY *q) {
  drop_query(q, "can't scratch ptr file");
  delete_fqry(q, "can't hold fqry record", "can't delete fqry record");
  // Streams still attached keep their blocks (their reads fail) until they
  // are detached or their scope level ends, with the pool.
  if (q->pool && !pb_streams(q)->first) mm_destroy_pool(q->pool.get());
}

void pb_cleanup(PCB *pcb, const char *app, const char *name) {
  const PCB *h = pcb;
  while (h != nullptr && !h->owner && h->inv.parent) h = h->inv.parent.get();
  const mm_pool_rec *pool = h != nullptr ? h->pool.get() : nullptr;
  if (FQRY *q = find_fqry(app, name, pool != nullptr ? pool->scope : com->level)) pb_shutdown(q);
}

u8 pb_get_info(arb *a, u8 *out) {
  pb_strm_blk *sb = pb_strm(fm_cur_strm(a));
  if (sb == nullptr) return 1;
  FQRY *q = sb->qry.get();
  if (!sb->ptr_arb) {
    // Started at its first record, so that the stream's reads begin there.
    const u16 saved = a->options;
    a->options = kAoFirst;
    (void)pb_start(a, fm_cur_strm(a));
    a->options = saved;
  }
  put_u32le(out, q->n_selected);
  std::memset(out + 4, ' ', 4);
  const u32 *ira = q->qry.ira.get();
  if (ira != nullptr && ira[17] != 0) std::memcpy(out + 4, from_off(ira[17]), 4);
  return 1;
}

namespace velt {

void pb_drv_register() {
  pb_init_point = pb_init;
  pb_attach_point = pb_attach;
  pb_clr_scope_point = pb_clr_scope;
  pb_get_info_point = pb_get_info;
  pb_auto_setup_point = pb_auto_setup;
  pb_breaks_point = [](arb *a) {
    const pb_strm_blk *sb = pb_strm(fm_cur_strm(a));
    return sb != nullptr && sb->breaks != 0;
  };
}

}  // namespace velt
