// The debug block: its preparation from the module's DBG file (written
// here first for a process compiled each time and never saved), the marks
// of the statement starts and of the event point's last statement, the
// search of statements by instruction address, and the release.
//
// Invariants:
//   1. A block is attached to its PCB only once everything in it is open
//      and checked; a failed preparation gives back what it made, so a
//      false answer leaves nothing behind.
//   2. Instruction flags are set only from checked trap records: every
//      address has been relocated into an instruction of the module before
//      the first flag is set.
//   3. The module's TOC and TRAP subfiles, once copied into the DBG file,
//      are closed and their handles cleared, their counts kept: later
//      preparations read the written file.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ss_path.h"
#include "debug/dbg.h"
#include "debug/dbg_int.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "interp/ii.h"
#include "process/em.h"
#include "process/pl.h"

namespace velt {
namespace {

constexpr const char *kModule = "DBG";
constexpr u16 kLastEp = 80;
constexpr u32 kDbgFiOptions = kFoNoDict | kFoSysdirOpt;
constexpr u8 kStmtStart = 1;
constexpr u8 kLastStmt = 4;

// The DBG file of the module: a variable-length disk file of 0AD without
// keys, named by the file stamp, under the module's application.
void describe_dbg(FDB *fdb, const em *m) {
  INIT_FDB(fdb, kClassDisk, kDbgHdrLen, 1, nullptr, 0);
  fdb->options = kDbgFiOptions;
  char name[8];
  pl_gen_nam(nullptr, m->file_stamp, name);
  INIT_DB_PATH(fdb, "", "0AD", "00", "", kPathDbg);
  std::memcpy(fdb->path.file, name, 8);
  std::memcpy(fdb->path.src_app, m->ap, 3);
  std::memcpy(fdb->path.src_ver, m->ver, 2);
  std::memcpy(fdb->path.db, "   ", 3);
}

bool first_rec(arb *a) {
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  return fm_start(a);
}

// Copies cnt records of a subfile into the DBG file: false when a record
// cannot be read; a failed start or write is fatal.
bool copy_list(arb *dbg, arb *list, u32 cnt, const char *start_txt, const char *write_txt) {
  if (!first_rec(list)) checkstat(list->status, start_txt, kModule, __LINE__);
  for (u32 i = 0; i < cnt; ++i) {
    const u8 *r = fm_rdnxt_fast(list, 0);
    if (r == nullptr) return false;
    if (!stream_put(dbg, r, kDbgRecLen)) checkstat(dbg->status, write_txt, kModule, __LINE__);
  }
  return true;
}

// Writes the statement map of a module that is never saved from its TOC
// and TRAP subfiles, which are then given up (invariant 3).
bool write_map(em *m, u32 scope) {
  FDB fdb;
  describe_dbg(&fdb, m);
  FDB old = fdb;
  if (!FM_SCRATCH(&old, kDbgFiOptions) && old.status != kFsNoFile)
    checkstat(old.status, "dbg_init() - DBG scratch failed", kModule, __LINE__);
  if (!FM_CREATE(&fdb, scope, 0, kDbgFiOptions | kFoCreateOpen, 2, 0)) {
    checkstat(fdb.status, "dbg_init() - DBG create failed", kModule, __LINE__);
    return false;
  }
  arb *dbg = fdb.fi_arb.get();
  u8 hdr[kDbgHdrLen];
  put_u32le(hdr, m->file_stamp[0]);
  put_u32le(hdr + 4, m->file_stamp[1]);
  put_u32le(hdr + 8, m->toc_cnt);
  put_u32le(hdr + 12, m->trap_cnt);
  if (!stream_put(dbg, hdr, kDbgHdrLen)) checkstat(dbg->status, "dbg_init() - DBG header write", kModule, __LINE__);
  const bool ok =
      copy_list(dbg, m->toc.get(), m->toc_cnt, "dbg_init() - DBG TOC start", "dbg_init() - DBG TOC write") &&
      copy_list(dbg, m->trap.get(), m->trap_cnt, "DBG Trap start", "dbg_init() - DBG Trap write");
  TRASH_FILE(&m->toc);
  TRASH_FILE(&m->trap);
  if (!FM_CLOSE(dbg, 0)) checkstat(dbg->status, "dbg_init() - Can't close .DBG file", kModule, __LINE__);
  return ok;
}

// The statement map as the DBG file holds it, checked against the module.
struct map {
  std::vector<dbg_toc> toc;    // by TOC index
  std::vector<trap_blk> trap;  // in file order, addresses relocated
};

// The group's range of trap records: inside them, or empty just after one.
bool range_ok(const dbg_toc &t, u32 traps) {
  if (static_cast<u32>(t.last + 1) == t.first) return t.first <= traps;
  return t.first <= t.last && t.last < traps;
}

// Reads and checks the open DBG file: false for a short or long file, a
// foreign stamp, an empty count, a TOC index at or past the TOC count, a
// group's range outside the trap records or an address that names no
// instruction.
bool read_map(arb *a, em *m, map *out) {
  lent_buf lent(a);
  lent.reset();
  const u8 *r = fm_rdnxt_fast(a, 0);
  if (r == nullptr || a->rec_len != kDbgHdrLen) return false;
  if (get_u32le(r) != m->file_stamp[0] || get_u32le(r + 4) != m->file_stamp[1]) return false;
  const u32 toc_cnt = get_u32le(r + 8), trap_cnt = get_u32le(r + 12);
  if (toc_cnt == 0 || trap_cnt == 0) return false;
  // The counts size nothing until the records are there.
  const u64 want = static_cast<u64>(toc_cnt) + trap_cnt;
  std::vector<u8> recs;
  for (u64 n = 0;; ++n) {
    lent.reset();
    r = fm_rdnxt_fast(a, 0);
    if (r == nullptr) {
      if (n != want) return false;
      break;
    }
    if (n == want || a->rec_len != kDbgRecLen) return false;
    recs.insert(recs.end(), r, r + kDbgRecLen);
  }
  std::vector<bool> seen(toc_cnt, false);
  out->toc.assign(toc_cnt, dbg_toc{});
  for (u32 i = 0; i < toc_cnt; ++i) {
    const u8 *t = recs.data() + static_cast<size_t>(i) * kDbgRecLen;
    const dbg_toc toc{t[0], t[1], get_u16le(t + 2), get_u32le(t + 4), get_u32le(t + 8)};
    if (toc.idx >= toc_cnt || seen[toc.idx] || !range_ok(toc, trap_cnt)) return false;
    seen[toc.idx] = true;
    out->toc[toc.idx] = toc;
  }
  arb *inst = m->sub[kEmInst].get();
  out->trap.resize(trap_cnt);
  for (u32 i = 0; i < trap_cnt; ++i) {
    u8 *t = recs.data() + (static_cast<size_t>(toc_cnt) + i) * kDbgRecLen;
    if (get_u32le(t) != 0 && !INST_RLOC(t, inst)) return false;
    out->trap[i] = trap_blk{get_u32le(t), get_u32le(t + 4), get_u16le(t + 8), t[10], t[11]};
  }
  return true;
}

// The map of the module from its DBG file, written first when the module
// is never saved and still holds its lists.
bool load_map(em *m, u32 scope, map *out) {
  if (m->save == 0 && m->toc && m->trap && m->toc_cnt != 0 && m->trap_cnt != 0 && !write_map(m, scope)) return false;
  FDB fdb;
  describe_dbg(&fdb, m);
  if (!FM_OPEN(&fdb, scope, kDbgFiOptions, 0x0F, 0x0F)) return false;
  arb *a = fdb.fi_arb.get();
  const bool ok = read_map(a, m, out);
  if (!FM_CLOSE(a, 0)) checkstat(a->status, "dbg_init() - Can't close .DBG file", kModule, __LINE__);
  return ok;
}

arb *open_stmt(const em *m, u32 scope) {
  const char ap[4] = {m->ap[0], m->ap[1], m->ap[2], 0};
  const char ver[3] = {m->ver[0], m->ver[1], 0};
  cat_file f(INIT_DSTMT_FDB, ap, ver);
  if (f.open(scope, kDbgFiOptions, 1, 0x0F) != 1) return nullptr;
  return f.release();
}

void close_or_die(arb *a, const char *text) {
  if (a != nullptr && !FM_CLOSE(a, 0)) checkstat(a->status, text, kModule, __LINE__);
}

void free_if(void *p) {
  if (p != nullptr) mm_free(p);
}

// Gives back everything the block holds, then the block.
void release(dbg_blk *d) {
  close_or_die(d->stmt, "dbg_cleanup() - Can't close statement file");
  free_if(d->traps);
  free_if(d->sorted);
  free_if(d->toc);
  dbg_scr_free(d);
  free_if(d->line);
  free_if(d->cache[0]);
  free_if(d->cache[1]);
  close_or_die(d->elem_cur, "dbg_cleanup() - Can't close current element file");
  close_or_die(d->elem_la, "dbg_cleanup() - Can't close langauge element file");
  mm_free(d);
}

template <class T>
T *pool_copy(mm_pool_rec *pool, const std::vector<T> &v) {
  auto *p = static_cast<T *>(MM_ALLOC(pool, static_cast<u32>(sizeof(T) * v.size())));
  std::memcpy(static_cast<void *>(p), v.data(), sizeof(T) * v.size());
  return p;
}

// Steps after the map: the block with its tables, screen and ELEMENT
// files; null, with what was made given back, when one cannot be had.
dbg_blk *make_block(PCB *pcb, em *m, const map &mp, arb *stmt) {
  mm_pool_rec *pool = m->pool.get();
  auto *d = static_cast<dbg_blk *>(MM_ALLOC(pool, sizeof(dbg_blk)));
  std::memset(static_cast<void *>(d), 0, sizeof *d);
  std::memset(d->stmt_ap, ' ', sizeof d->stmt_ap);
  d->stmt = stmt;
  d->trap_cnt = static_cast<u32>(mp.trap.size());
  d->traps = pool_copy(pool, mp.trap);
  d->sorted = static_cast<trap_blk **>(MM_ALLOC(pool, static_cast<u32>(sizeof(trap_blk *) * d->trap_cnt)));
  for (u32 i = 0; i < d->trap_cnt; ++i) d->sorted[i] = &d->traps[i];
  std::qsort(d->sorted, d->trap_cnt, sizeof(trap_blk *), trap_cmp_addr);
  d->toc_cnt = static_cast<u32>(mp.toc.size());
  d->toc = pool_copy(pool, mp.toc);
  const char ver[3] = {m->ver[0], m->ver[1], 0};
  const char ap[4] = {m->ap[0], m->ap[1], m->ap[2], 0};
  if (!dbg_scr_build(pcb, d) || (d->elem_cur = ii_open_delem_fi(ap, ver)) == nullptr ||
      (d->elem_la = ii_open_delem_fi("0LA", "00")) == nullptr) {
    release(d);
    return nullptr;
  }
  std::memcpy(d->elem_ap, m->ap, 3);
  std::memcpy(d->elem_ver, m->ver, 2);
  return d;
}

u8 *inst_at(u32 addr) { return static_cast<u8 *>(from_off_nn(addr)); }

}  // namespace

int trap_cmp_addr(const void *a, const void *b) {
  const u32 x = (*static_cast<trap_blk *const *>(a))->addr, y = (*static_cast<trap_blk *const *>(b))->addr;
  return x < y ? -1 : x > y ? 1 : 0;
}

int trap_find_addr(const void *addr, const void *trap) {
  const u32 x = *static_cast<const u32 *>(addr), y = (*static_cast<trap_blk *const *>(trap))->addr;
  return x < y ? -1 : x > y ? 1 : 0;
}

trap_blk *find_trap(dbg_blk *d, u32 addr, u32 *index) {
  if (d == nullptr || addr == 0 || d->trap_cnt == 0) return nullptr;
  auto *hit = static_cast<trap_blk **>(std::bsearch(&addr, d->sorted, d->trap_cnt, sizeof(trap_blk *), trap_find_addr));
  if (hit == nullptr) return nullptr;
  if (index != nullptr) *index = static_cast<u32>(*hit - d->traps);
  return *hit;
}

trap_blk *find_prev_trap(em *m, dbg_blk *d, u32 addr, u32 *index) {
  arb *inst = m != nullptr ? m->sub[kEmInst].get() : nullptr;
  if (inst == nullptr || d == nullptr) return nullptr;
  // The pages in order up to the one that holds the address.
  u32 base = 0, prev = 0;
  for (u16 page = 1; page != kNoPage; ++page) {
    u8 a[4];
    put_u16le(a, page);
    put_u16le(a + 2, 0);
    if (!INST_RLOC(a, inst)) return nullptr;
    const u32 at = get_u32le(a);
    if (addr >= at && addr - at < kPageLen) {
      base = at;
      break;
    }
    prev = at;
  }
  for (u32 a = addr; a >= base && a != 0; --a)
    if (trap_blk *t = find_trap(d, a, index)) return t;
  if (prev == 0) return nullptr;
  for (u32 a = prev + kPageLen - 4; a >= prev; --a)
    if (trap_blk *t = find_trap(d, a, index)) return t;
  return nullptr;
}

bool dbg_custom(PCB *pcb) {
  auto *d = static_cast<dbg_blk *>(pcb->dbg.get());
  const em *m = pcb->module.get();
  if (d == nullptr || m == nullptr) return false;
  i32 &first = d->head.cur[0], &last = d->head.cur[1];
  if (first < 0) {
    for (u32 i = 0; i < d->trap_cnt && first < 0; ++i)
      if (d->traps[i].ep == m->cur_ep) first = static_cast<i32>(i);
    if (first < 0) return false;
  }
  if (last < 0) {
    for (u32 i = d->trap_cnt; i-- > 0 && last < 0;)
      if (d->traps[i].ep == m->cur_ep) last = static_cast<i32>(i);
    if (last < 0) return false;
  }
  for (i32 i = std::min<i32>(last, static_cast<i32>(d->trap_cnt) - 1); i >= first; --i) {
    if (d->traps[i].addr == 0) continue;
    inst_at(d->traps[i].addr)[2] |= kLastStmt;
    break;
  }
  return true;
}

bool dbg_init(PCB *pcb, int flag) {
  em *m = pcb != nullptr ? pcb->module.get() : nullptr;
  if (m == nullptr || m->cur_ep > kLastEp) return false;
  if (flag == 0 && com->no_dbg_traps != 0) return false;
  if (pcb->dbg) return dbg_custom(pcb);
  if (!m->sub[kEmInst]) return false;
  const u32 scope = dbg_level(pcb);
  map mp;
  if (!load_map(m, scope, &mp)) return false;
  arb *stmt = open_stmt(m, scope);
  if (stmt == nullptr) return false;
  dbg_blk *d = make_block(pcb, m, mp, stmt);
  if (d == nullptr) return false;
  // Invariant 2: every address is checked; the marks go on.
  for (u32 i = 0; i < d->trap_cnt; ++i)
    if (d->traps[i].addr != 0) inst_at(d->traps[i].addr)[2] |= kStmtStart;
  d->head.err_stop = 0;
  d->head.cur[0] = d->head.cur[1] = -1;
  d->cache_ep = d->cache_idx = 0xFFFF;
  pcb->dbg = d;
  return dbg_custom(pcb);
}

void dbg_cleanup(PCB *pcb) {
  cleanup_watches(pcb);
  auto *d = static_cast<dbg_blk *>(pcb->dbg.get());
  if (d == nullptr) return;
  release(d);
  pcb->dbg = nullptr;
}

void SET_CITM_PTR(u8 *item, u16 len, i32 col, void *data) { SET_ITM(reinterpret_cast<itm *>(item), len, col, data); }

void SET_CCHR_PTR(u8 *c, i32 col, i32 width) { SET_CHR(reinterpret_cast<chr *>(c), col, width); }

}  // namespace velt
