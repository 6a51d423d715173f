// Memory pools: registry, allocation, free, pool and scope release.
#include "core/mm.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/region.h"

#if defined(VELT_ASAN)
#include <sanitizer/asan_interface.h>
#define VELT_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VELT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VELT_POISON(p, n) ((void)(p), (void)(n))
#define VELT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

mm_dbg_ctl local_dbg_ctl;
u32 call_cnt = 0;
u8 note_id = 0;
mm_pool_rec *mm_pool_id = nullptr;
ut_list *mm_pool = nullptr;  // 256 buckets in the region: pools keep a ref32 to theirs

namespace {

constexpr u32 kHeader = sizeof(mm_block);
constexpr u32 kRecentFreed = 4096;

// A set of addresses kept by open addressing (linear probing, a mark in
// the place of an erased one), with no allocation per element.
class addr_set {
 public:
  bool insert(const void *p) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(p);
    if (v == kEmpty || v == kGone) return false;
    if ((filled_ + 1) * 4 > slots_.size() * 3) grow();
    size_t i = home(v), gone = SIZE_MAX;
    for (; slots_[i] != kEmpty; i = (i + 1) & mask()) {
      if (slots_[i] == v) return false;
      if (slots_[i] == kGone && gone == SIZE_MAX) gone = i;
    }
    if (gone != SIZE_MAX) {
      i = gone;
    } else {
      ++filled_;
    }
    slots_[i] = v;
    ++size_;
    return true;
  }
  size_t erase(const void *p) {
    const size_t i = find(reinterpret_cast<uintptr_t>(p));
    if (i == SIZE_MAX) return 0;
    slots_[i] = kGone;
    --size_;
    return 1;
  }
  size_t count(const void *p) const { return find(reinterpret_cast<uintptr_t>(p)) != SIZE_MAX ? 1 : 0; }
  size_t size() const { return size_; }
  void clear() {
    slots_.assign(slots_.size(), kEmpty);
    size_ = filled_ = 0;
  }

 private:
  // Addresses are aligned: 0 and 1 are never one.
  static constexpr uintptr_t kEmpty = 0, kGone = 1;
  size_t mask() const { return slots_.size() - 1; }
  size_t home(uintptr_t v) const {
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    return static_cast<size_t>(v) & mask();
  }
  size_t find(uintptr_t v) const {
    if (slots_.empty() || v == kEmpty || v == kGone) return SIZE_MAX;
    for (size_t i = home(v);; i = (i + 1) & mask()) {
      if (slots_[i] == v) return i;
      if (slots_[i] == kEmpty) return SIZE_MAX;
    }
  }
  // Twice the room when the set is more than half full, else the same room
  // without the marks.
  void grow() {
    std::vector<uintptr_t> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 1024 : size_ * 2 >= old.size() ? old.size() * 2 : old.size(), kEmpty);
    size_ = filled_ = 0;
    for (const uintptr_t v : old)
      if (v != kEmpty && v != kGone) insert(reinterpret_cast<const void *>(v));
  }
  std::vector<uintptr_t> slots_;
  size_t size_ = 0, filled_ = 0;
};

// Live pools and blocks. Pools come and go seldom and are always kept.
// Blocks are kept in the set only while the pools are checked
// (VELT_CHECK_MEM) and in a sanitizer build: there a double free or a
// stale address is told from the set without reading freed memory, which
// the sanitizer would stop at. Otherwise an allocation and a free cost no
// look-up: an address is taken for a live block when its header, inside
// the engine region, carries the live guard word, and the live blocks are
// only counted.
addr_set g_live_pools;
addr_set g_live_blocks;
bool g_track_blocks = false;
u32 g_live_count = 0;

#if defined(VELT_ASAN)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Whether h, an address inside the engine region, carries the guard word.
bool guarded(const mm_block *h, u32 guard) {
  return velt::in_region(h) && (reinterpret_cast<uintptr_t>(h) & 7) == 0 && h->guard == guard;
}

// Whether h is the header of a live block, as a free or a trailer check
// asks with an address it was given.
bool live_block(const mm_block *h) {
  if (g_track_blocks) return g_live_blocks.count(h) != 0;
  return guarded(h, kGuardLive);
}

// For the diagnostics, which ask about any word they find without reading
// it first: while blocks are not tracked, the set of live blocks made from
// the list of all live pools and blocks when one was allocated or freed
// since it was last made.
u64 g_block_changes = 0, g_snapshot_changes = ~u64{0};
addr_set g_snapshot;

bool live_block_exact(const void *h) {
  if (g_track_blocks) return g_live_blocks.count(h) != 0;
  if (g_snapshot_changes != g_block_changes) {
    g_snapshot.clear();
    for (void *e = local_dbg_ctl.all.first.get(); e != nullptr; e = static_cast<ut_link *>(e)->next.get())
      if (g_live_pools.count(e) == 0) g_snapshot.insert(e);
    g_snapshot_changes = g_block_changes;
  }
  return g_snapshot.count(h) != 0;
}

// Whether p is a live pool: the set, or within an allocation (the hot
// path) its guard word alone while blocks are not tracked.
bool live_pool_for_alloc(const mm_pool_rec *p) {
  if (g_track_blocks) return g_live_pools.count(p) != 0 && p->guard == kGuardLive;
  return velt::in_region(p) && p->guard == kGuardLive;
}
// Headers freed lately, to tell a second free from a never-allocated
// address: a ring of the last kRecentFreed frees, looked through only when
// a free is refused. An address allocated again since is live, or freed
// again.
const void *g_freed[kRecentFreed];
u32 g_freed_next = 0;

void remember_freed(const void *h) { g_freed[g_freed_next++ % kRecentFreed] = h; }

bool freed_lately(const void *h) {
  if ((g_track_blocks && g_live_blocks.count(h) != 0) || g_live_pools.count(h) != 0) return false;
  for (const void *f : g_freed)
    if (f == h) return true;
  return false;
}

u32 even(u32 n) { return (n + 1) & ~1u; }

u32 charged(u32 size) { return kHeader + even(size) + 4u * local_dbg_ctl.trailers; }

u8 *trailer_at(mm_block *h, u32 i) { return reinterpret_cast<u8 *>(h) + kHeader + even(h->size) + 4 * i; }

void write_trailers(mm_block *h) {
  for (u32 i = 0; i < local_dbg_ctl.trailers; ++i) {
    u8 *t = trailer_at(h, i);
    u32 dist = static_cast<u32>(t + 2 - reinterpret_cast<u8 *>(h));
    velt::put_u16le(t, 0xBABE);
    velt::put_u16le(t + 2, static_cast<u16>((dist ^ 0xBABE) & 0xFFFF));
  }
}

// Number of damaged trailer halfwords of a block.
u32 bad_trailers(mm_block *h) {
  u32 bad = 0;
  u32 extra = even(h->size) - h->size + 4u * local_dbg_ctl.trailers;
  VELT_UNPOISON(reinterpret_cast<u8 *>(h) + kHeader + h->size, extra);
  for (u32 i = 0; i < local_dbg_ctl.trailers; ++i) {
    u8 *t = trailer_at(h, i);
    u32 dist = static_cast<u32>(t + 2 - reinterpret_cast<u8 *>(h));
    if (velt::get_u16le(t) != 0xBABE) ++bad;
    if (velt::get_u16le(t + 2) != static_cast<u16>((dist ^ 0xBABE) & 0xFFFF)) ++bad;
  }
  VELT_POISON(reinterpret_cast<u8 *>(h) + kHeader + h->size, extra);
  return bad;
}

void give_back(mm_block *h) {
  u32 n = charged(h->size);
  if (g_track_blocks) g_live_blocks.erase(h);
  --g_live_count;
  ++g_block_changes;
  remember_freed(h);
  VELT_POISON(h, n);
  ss_free(h);
}

[[noreturn]] void out_of_memory() {
  velt::sys_err("MM", __LINE__, "mm_alloc - panic out of memory\n");
  velt::unwind_to_frame(kEndCancel);
}

int name_cmp(const char *a, const char *b) { return std::memcmp(a, b, 11); }

mm_pool_rec *new_pool(const char *name, u32 scope) {
  auto *p = static_cast<mm_pool_rec *>(ss_malloc(sizeof(mm_pool_rec)));
  if (p == nullptr) out_of_memory();
  std::memset(p, 0, sizeof *p);
  p->scope = static_cast<u16>(scope);
  if (name != nullptr) std::memcpy(p->name, name, 11);
  p->guard = kGuardLive;
  ut_add_to_lst(p, &p->all, &local_dbg_ctl.all);
  g_live_pools.insert(p);
  return p;
}

// No pool of the scoped buckets (128 to 255) lies deeper than this scope
// level: the clearing of a deeper level has none to look for.
u32 g_deepest_scoped = 0;

u32 bucket_of(const char *name, u32 scope) {
  u32 h = mm_name_hash(name);
  return (h & 127) + (scope > com->base_scope ? 128 : 0);
}

// Frees a pool and its blocks. Reports are raised only after the pool's
// state is consistent again, since the user may cancel any of them; a
// damaged block is unlinked but never given back twice.
void free_pool(mm_pool_rec *p) {
  std::vector<std::string> reports;
  char text[128];
  while (p->block_list.first) {
    auto *h = static_cast<mm_block *>(p->block_list.first.get());
    ut_remove_from_lst(h, &h->pool_link, &p->block_list);
    // (The pool's own list: its blocks' headers are readable.)
    bool live = g_track_blocks ? g_live_blocks.count(h) != 0 : h->guard == kGuardLive || h->guard == kGuardFreed;
    if (!live) {
      // The list names something that is not a live block of ours.
      reports.emplace_back(freed_lately(h) ? "free_pool() - attempting to free freed memory"
                                           : "free_pool() - attempting to free unallocated memory");
      continue;
    }
    if (h->watch) {
      std::snprintf(text, sizeof text, "free_pool() - freeing watched address 0x%X", velt::to_off(h));
      reports.emplace_back(text);
    }
    if (h->guard != kGuardLive) {
      reports.emplace_back(h->guard == kGuardFreed ? "free_pool() - attempting to free freed memory"
                                                   : "free_pool() - attempting to free unallocated memory");
      if (g_track_blocks) g_live_blocks.erase(h);
      continue;
    }
    ut_remove_from_lst(h, &h->all, &local_dbg_ctl.all);
    h->guard = kGuardFreed;
    for (u32 i = bad_trailers(h); i > 0; --i) reports.emplace_back("mm_free() - corrupted trailer");
    give_back(h);
  }
  local_dbg_ctl.total -= p->bytes;
  if (p->bucket) ut_remove_from_lst(p, &p->bucket_link, p->bucket.get());
  ut_remove_from_lst(p, &p->all, &local_dbg_ctl.all);
  p->guard = kGuardFreed;
  g_live_pools.erase(p);
  remember_freed(p);
  ss_free(p);
  for (const std::string &r : reports) velt::sys_err("MM", __LINE__, "%s", r.c_str());
}

}  // namespace

bool velt::mm_live_block(const void *header) { return live_block_exact(header); }
bool velt::mm_live_pool(const void *pool) { return g_live_pools.count(pool) != 0; }

bool dbg_trailer(mm_block *h) {
  if (!live_block(h) || h->guard != kGuardLive) {
    velt::sys_err("MM", __LINE__, "pointer has not been allocated");
    return false;
  }
  if (bad_trailers(h) != 0) {
    velt::sys_err("MM", __LINE__, "dbg_trailer() - corrupted trailer");
    return false;
  }
  return true;
}

namespace {
bool check_block(void *elem) { return dbg_trailer(static_cast<mm_block *>(elem)); }
}  // namespace

u32 mm_name_hash(const char *name) {
  if (name == nullptr) return 127;
  u32 h = static_cast<u8>(name[0]);
  for (int i = 1; i < 11; ++i) h = h * 2 + static_cast<u8>(name[i]);
  return h;
}

u8 mm_init() {
  // Clearing the registry again would orphan every live pool.
  static bool done = false;
  if (done) return 1;
  done = true;
  local_dbg_ctl = mm_dbg_ctl{};
  local_dbg_ctl.zero_fill = std::getenv("VELT_ZERO_MALLOC") != nullptr;
  local_dbg_ctl.check = std::getenv("VELT_CHECK_MEM") != nullptr;
  g_track_blocks = local_dbg_ctl.check || kSanitized;
  g_live_count = 0;
  if (const char *t = std::getenv("VELT_TRAILER_COUNT")) {
    unsigned long n = std::strtoul(t, nullptr, 10);
    local_dbg_ctl.trailers = static_cast<u16>(n > 64 ? 64 : n);
  }
  mm_pool = static_cast<ut_list *>(velt::region_static_alloc(256 * sizeof(ut_list)));
  g_live_pools.clear();
  g_live_blocks.clear();
  mm_pool_id = mm_create_pool("   MMPOOL  ", com->base_scope);
  velt::mm_alloc_report = [] { dbg_alloc(1); };
  return 1;
}

mm_pool_rec *mm_create_pool(const char *name, u32 scope) {
  const u32 bucket = bucket_of(name, scope);
  if (bucket >= 128 && scope > g_deepest_scoped) g_deepest_scoped = scope;
  ut_list *head = &mm_pool[bucket];
  for (auto *p = static_cast<mm_pool_rec *>(head->first.get()); p != nullptr;
       p = static_cast<mm_pool_rec *>(p->bucket_link.next.get())) {
    bool before = p->scope < scope;
    if (p->scope == scope && name != nullptr) {
      int c = name_cmp(name, p->name);
      if (c == 0) return p;
      before = c > 0;
    }
    if (before) {
      mm_pool_rec *n = new_pool(name, scope);
      n->bucket = head;
      n->bucket_link.next = p;
      ut_add_to_lst(n, &n->bucket_link, nullptr);
      if (head->first.get() == p) head->first = n;
      return n;
    }
  }
  mm_pool_rec *n = new_pool(name, scope);
  n->bucket = head;
  ut_add_to_lst(n, &n->bucket_link, head);
  return n;
}

void *mm_dbg_alloc(mm_pool_rec *pool, u32 size, const char *file, u32 line) {
  if (size == 0) velt::sys_err("MM", __LINE__, "mm_alloc() - zero bytes requested");
  if (pool == nullptr) {
    velt::sys_err("MM", __LINE__, "mm_alloc() - no pool specified");
    velt::unwind_to_frame(kEndCancel);
  }
  if (!live_pool_for_alloc(pool)) {
    velt::sys_err("MM", __LINE__, "mm_alloc() - invalid pool id");
    velt::unwind_to_frame(kEndCancel);
  }
  if (size > 0xFFFFFFFFu - kHeader - 4u * local_dbg_ctl.trailers - 1) out_of_memory();
  u32 n = charged(size);
  auto *h = static_cast<mm_block *>(ss_malloc(n));
  if (h == nullptr) out_of_memory();
  VELT_UNPOISON(h, n);
  std::memset(h, 0, kHeader);
  h->pool = pool;
  ut_add_to_lst(h, &h->pool_link, &pool->block_list);
  ut_add_to_lst(h, &h->all, &local_dbg_ctl.all);
  h->guard = kGuardLive;
  h->size = size;
  h->serial = ++call_cnt;
  h->note_id = note_id;
  h->file = file;
  h->line = static_cast<u16>(line);
  if (g_track_blocks) g_live_blocks.insert(h);
  ++g_live_count;
  ++g_block_changes;
  write_trailers(h);
  u8 *user = static_cast<u8 *>(MM_EXT(h));
  if (local_dbg_ctl.zero_fill) std::memset(user, 0, size);
  VELT_POISON(user + size, n - kHeader - size);
  local_dbg_ctl.total += n;
  pool->bytes += n;
  pool->blocks += 1;
  if (local_dbg_ctl.check) dbg_mm();
  return user;
}

void mm_free(void *addr) {
  if (local_dbg_ctl.check) dbg_mm();
  if (addr == nullptr) {
    velt::sys_err("MM", __LINE__, "mm_free() - attempting to free unallocated memory");
    return;
  }
  mm_block *h = mm_header(addr);
  if (!live_block(h)) {
    // Untracked, the guard word tells a second free.
    const bool freed = g_track_blocks ? freed_lately(h) : guarded(h, kGuardFreed);
    velt::sys_err(
        "MM", __LINE__,
        freed ? "mm_free() - attempting to free freed memory" : "mm_free() - attempting to free unallocated memory");
    return;
  }
  if (h->watch) velt::sys_err("MM", __LINE__, "mm_free() - freeing watched address 0x%X", velt::to_off(addr));
  if (h->guard != kGuardLive) {
    velt::sys_err("MM", __LINE__,
                  h->guard == kGuardFreed ? "mm_free() - attempting to free freed memory"
                                          : "mm_free() - attempting to free unallocated memory");
    return;
  }
  ut_remove_from_lst(h, &h->all, &local_dbg_ctl.all);
  h->guard = kGuardFreed;
  mm_pool_rec *pool = h->pool.get();
  u32 n = charged(h->size);
  local_dbg_ctl.total -= n;
  pool->bytes -= n;
  pool->blocks -= 1;
  u32 bad = bad_trailers(h);
  ut_remove_from_lst(h, &h->pool_link, &pool->block_list);
  give_back(h);
  // Reported after the block is gone, so a cancel leaves no half-freed block.
  for (; bad > 0; --bad) velt::sys_err("MM", __LINE__, "mm_free() - corrupted trailer");
}

void mm_destroy_pool(mm_pool_rec *pool) {
  if (local_dbg_ctl.check) dbg_mm();
  if (pool == nullptr || !g_live_pools.count(pool)) {
    velt::sys_err("MM", __LINE__,
                  freed_lately(pool) ? "free_pool() - attempting to free freed memory"
                                     : "free_pool() - attempting to free unallocated memory");
    return;
  }
  free_pool(pool);
  if (local_dbg_ctl.check) dbg_mm();
}

void mm_clr_scope(u32 level) {
  if (level <= g_deepest_scoped) {
    for (int b = 128; b < 256; ++b) {
      while (mm_pool[b].first) {
        auto *p = static_cast<mm_pool_rec *>(mm_pool[b].first.get());
        if (p->scope < level) break;
        free_pool(p);
      }
    }
    g_deepest_scoped = level > 0 ? level - 1 : 0;
  }
  if (local_dbg_ctl.check) dbg_mm();
}

u8 mm_alloc_info(u32 *total, u32 *count, const char *flag) {
  *total = local_dbg_ctl.total;
  *count = g_live_count;
  if (flag != nullptr && flag[0] == '1' && velt::mm_alloc_report) velt::mm_alloc_report();
  return 1;
}

void dbg_mm() {
  for (int i = 0; i < 256; ++i) {
    ut_list &b = mm_pool[i];
    ut_verify_lst(&b, offsetof(mm_pool_rec, bucket_link), nullptr, "Pool List");
    for (auto *p = static_cast<mm_pool_rec *>(b.first.get()); p != nullptr;
         p = static_cast<mm_pool_rec *>(p->bucket_link.next.get()))
      ut_verify_lst(&p->block_list, offsetof(mm_block, pool_link), check_block, "Memory List");
  }
}

mm_pool_rec *mm_generic_pool() { return mm_create_pool(" <DADADIV> ", com->base_scope); }

char *velt::mm_alloc_str(mm_pool_rec *pool, len_str *s, u16 n, const char *file, u32 line) {
  s->len = n;
  auto *t = static_cast<char *>(mm_dbg_alloc(pool, n, file, line));
  s->str = t;
  return t;
}
