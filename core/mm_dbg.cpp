// Pool diagnostics: pool names, list and trailer checks, notes and marks,
// the pool and allocation reports, and the one place where diagnostic report
// files are opened.
//
// Reports go to <data root>/diag/, never to the current directory: the
// directory is created 0700, must be a real directory of our own that no one
// else may write, and each file is opened below it without following links.
// Addresses print as engine references (32-bit offsets into the region).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"

// Names, checks, marks and lists the pools and blocks that the manager keeps in its registry, so
// mm_init must have set up mm_pool first. Marks and reports walk every bucket through each_pool
// and each pool's blocks through each_block. Blocks are told apart by note id: an allocation
// stamps the current one, dbg_mark restamps what is held, and dbg_alloc and dbg_find_note change
// the id that later allocations get. Reports obtain their stream from dbg_open_report and close it
// themselves.
void *mm_bottom_of_stack = nullptr;

namespace {

constexpr char kDiagDir[] = "diag";

// A pool name has no terminator, so exactly 11 bytes are tested. The upper bound differs by
// caller: a name with '~' (0x7E) prints as hex in pool_nam but as text in dbg_alloc.
bool printable(const char *name, u8 hi) {
  for (int i = 0; i < 11; ++i) {
    const u8 c = static_cast<u8>(name[i]);
    if (c < 0x20 || c > hi) return false;
  }
  return true;
}

// The next link is read from p after f returns, so f must not free the pool it is given.
template <class F>
void each_pool(F f) {
  for (int b = 0; b < 256; ++b)
    for (auto *p = static_cast<mm_pool_rec *>(mm_pool[b].first.get()); p != nullptr;
         p = static_cast<mm_pool_rec *>(p->bucket_link.next.get()))
      f(p);
}

template <class F>
void each_block(mm_pool_rec *p, F f) {
  for (auto *h = static_cast<mm_block *>(p->block_list.first.get()); h != nullptr;
       h = static_cast<mm_block *>(h->pool_link.next.get()))
    f(h);
}

// The null test comes first because mm_header subtracts 48 from whatever it gets. While blocks are
// untracked, the first call after an allocation or free rebuilds the snapshot from the whole list.
bool live_user(void *user) { return user != nullptr && velt::mm_live_block(mm_header(user)); }

// The owner text of a pool named by mm_identify_pool: a live block of the
// pool itself beginning with "ID".
const char *id_text(mm_pool_rec *p) {
  void *o = p->owner.get();
  // The owner may be something other than an "ID" text, so liveness is settled before its header
  // is read. Three bytes is the smallest text block: "ID" and the terminator of an empty text.
  if (!live_user(o) || mm_header(o)->pool.get() != p || mm_header(o)->size < 3) return nullptr;
  const char *t = static_cast<const char *>(o);
  return t[0] == 'I' && t[1] == 'D' ? t + 2 : nullptr;
}

// Leaves the line open: dbg_alloc ends it, dbg_find_note first adds the pool's name.
void alloc_line(std::FILE *f, const mm_block *h) {
  std::fprintf(f, "  %d - %04d bytes allocated from %s, line %d", h->note_id, static_cast<int>(h->size),
               h->file != nullptr ? h->file : "?", h->line);
}

}  // namespace

std::FILE *velt::dbg_open_report(const char *name, bool append) {
  const char *root = data_root();
  if (root == nullptr) {
    std::fprintf(stderr, "%s: no data root for the diagnostic files\n", name);
    return nullptr;
  }
  const int rfd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rfd < 0) {
    std::fprintf(stderr, "%s: %s: %s\n", name, root, std::strerror(errno));
    return nullptr;
  }
  // EEXIST is the usual case once the directory has been made; whether it is acceptable is decided
  // on the opened descriptor below.
  if (mkdirat(rfd, kDiagDir, 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "%s: %s/%s: %s\n", name, root, kDiagDir, std::strerror(errno));
    close(rfd);
    return nullptr;
  }
  const int dfd = openat(rfd, kDiagDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Saved before close, which may overwrite errno.
  const int err = errno;
  close(rfd);
  if (dfd < 0) {
    std::fprintf(stderr, "%s: %s/%s is no directory of ours: %s\n", name, root, kDiagDir, std::strerror(err));
    return nullptr;
  }
  struct stat st {};
  // Tested on the descriptor the file is then opened through, so the directory checked is the
  // directory used. Mask 022 covers write permission for group and others: 0755 passes, 0775
  // leaves 020 and is refused.
  if (fstat(dfd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
    std::fprintf(stderr, "%s: %s/%s must belong to this account and be closed to others\n", name, root, kDiagDir);
    close(dfd);
    return nullptr;
  }
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  const int fd = openat(dfd, name, flags, 0600);
  const int ferr = errno;
  close(dfd);
  if (fd < 0) {
    std::fprintf(stderr, "%s: cannot open in %s/%s: %s\n", name, root, kDiagDir, std::strerror(ferr));
    return nullptr;
  }
  std::FILE *f = fdopen(fd, append ? "a" : "w");
  // A failed fdopen does not take over the descriptor; after success, fclose closes it too.
  if (f == nullptr) close(fd);
  return f;
}

// Two names in one report line need two print calls, as in dbg_find_note, because of the shared
// buffer. The name part takes at most 34 characters (22 hex digits and "(scope65535)"), so the
// room left for the ID text cannot go negative, and a long text is cut.
const char *pool_nam(mm_pool_rec *pool) {
  static char buf[256];
  int n;
  if (printable(pool->name, 0x7A)) {
    n = std::snprintf(buf, sizeof buf, "%11.11s(scope %d)", pool->name, pool->scope);
  } else {
    n = 0;
    for (int i = 0; i < 11; ++i) n += std::snprintf(buf + n, sizeof buf - n, "%02X", static_cast<u8>(pool->name[i]));
    n += std::snprintf(buf + n, sizeof buf - n, "(scope%d)", pool->scope);
  }
  if (const char *id = id_text(pool)) std::snprintf(buf + n, sizeof buf - n, " ID --> %s", id);
  return buf;
}

u32 mm_identify_pool(mm_pool_rec *pool, const char *text) {
  const u32 n = static_cast<u32>(std::strlen(text));
  // Room for "ID", the text and its terminator: "cat" takes 6 bytes and the call returns 3. The
  // block comes from the pool itself, so it is freed with the pool and counts in its bytes and
  // blocks.
  auto *t = static_cast<char *>(MM_ALLOC(pool, n + 3));
  t[0] = 'I';
  t[1] = 'D';
  std::memcpy(t + 2, text, n + 1);
  pool->owner = t;
  return n;
}

// Returns 1 whatever is found; damage shows only through the errors raised during the walk.
u8 dbg_pool(mm_pool_rec *pool) {
  ut_verify_lst(
      &pool->block_list, offsetof(mm_block, pool_link), [](void *e) { return dbg_trailer(static_cast<mm_block *>(e)); },
      "Memory List");
  return 1;
}

// Switches the full registry check made around allocations and frees, and returns the new state.
// Block tracking stays as mm_init set it.
u8 dbg_lst_chk() {
  local_dbg_ctl.check = local_dbg_ctl.check ? 0 : 1;
  return local_dbg_ctl.check;
}

void dbg_note(void *user) {
  if (!live_user(user) || mm_header(user)->guard != kGuardLive)
    velt::sys_err("MM", __LINE__, "pointer has not been allocated");
}

// A watched block is still freed; mm_free and free_pool just report it. The result is the block's
// header, not the user address.
mm_block *dbg_free_watch(void *user) {
  if (!live_user(user) || mm_header(user)->guard != kGuardLive) {
    velt::sys_err("MM", __LINE__, "pointer has not been allocated");
    return nullptr;
  }
  mm_block *h = mm_header(user);
  h->watch = 1;
  return h;
}

// Compares addresses without reading header, so any value may be passed. The list holds pools as
// well, and a pool's address is found too.
bool dbg_find_mem(mm_block *header) {
  for (void *e = local_dbg_ctl.all.last.get(); e != nullptr; e = static_cast<ut_link *>(e)->prev.get())
    if (e == header) return true;
  return false;
}

// The global note_id is left alone, so blocks allocated later stand out from the marked ones only
// if note differs from it.
u8 dbg_mark(u8 note) {
  each_pool([&](mm_pool_rec *p) { each_block(p, [&](mm_block *h) { h->note_id = note; }); });
  return 1;
}

// Counts the sizes callers asked for, without headers, padding or trailers.
u32 dbg_count_unmarked(u8 note, u32 *bytes) {
  u32 n = 0;
  *bytes = 0;
  each_pool([&](mm_pool_rec *p) {
    each_block(p, [&](mm_block *h) {
      if (h->note_id == note) return;
      ++n;
      *bytes += h->size;
    });
  });
  return n;
}

u8 dbg_chk_mark(u8 note) {
  std::FILE *f = velt::dbg_open_report("mark.chk", false);
  if (f == nullptr) return 0;
  u32 wasted = 0;
  each_pool([&](mm_pool_rec *p) {
    each_block(p, [&](mm_block *h) {
      if (h->note_id == note) return;
      std::fprintf(f, "%.11s - 0x%08X - %d bytes\n", p->name, h->reserved, static_cast<int>(h->size));
      wasted += h->size;
    });
  });
  if (wasted != 0) std::fprintf(f, "wasted bytes --> %d\n", static_cast<int>(wasted));
  std::fclose(f);
  return 1;
}

// Starts pool.dmp anew, dropping reports appended earlier. The heading gives charged bytes, the
// last line requested ones: a single 5-byte block without trailers shows 54 (48 + 6) and 5. A
// result of 0 means no bytes held or no file.
u32 dbg_dump_pool(mm_pool_rec *pool) {
  std::FILE *f = velt::dbg_open_report("pool.dmp", false);
  if (f == nullptr) return 0;
  std::fprintf(f, "Pool contents (%.11s) - %d bytes\n", pool->name, static_cast<int>(pool->bytes));
  u32 total = 0;
  each_block(pool, [&](mm_block *h) {
    std::fprintf(f, "0x%08X - %d bytes\n", h->reserved, static_cast<int>(h->size));
    total += h->size;
  });
  std::fprintf(f, "%.11s - %d bytes\n", pool->name, static_cast<int>(total));
  std::fclose(f);
  return total;
}

void dbg_alloc(u8 full) {
  std::FILE *f = velt::dbg_open_report("pool.dmp", true);
  if (f == nullptr) return;
  char here = 0;
  long stack = 0;
  // The distance's sign depends on which way the stack grows, so it is printed without one; it
  // stays 0 while the bottom is unknown.
  if (mm_bottom_of_stack != nullptr) stack = static_cast<char *>(mm_bottom_of_stack) - &here;
  std::fprintf(f, "\nTotal Memory Allocated:  %d\n", static_cast<int>(local_dbg_ctl.total));
  std::fprintf(f, "Current Proc Scope:      %d\n", static_cast<int>(com->proc_scope));
  std::fprintf(f, "Current Subproc Scope:   %d\n", static_cast<int>(com->mark_scope));
  std::fprintf(f, "Current Mark Scope:      %d\n", static_cast<int>(com->level));
  std::fprintf(f, "Approximate Stack Usage: %ld\n\n", stack < 0 ? -stack : stack);
  if (full) {
    mm_pool_rec *generic = nullptr;
    each_pool([&](mm_pool_rec *p) {
      std::fprintf(f, "%08d bytes in %04d blocks at scope %03d ", static_cast<int>(p->bytes),
                   static_cast<int>(p->blocks), p->scope);
      if (printable(p->name, 0x7E)) {
        std::fprintf(f, "Pool Name:  %.11s\n", p->name);
      } else {
        std::fprintf(f, "Pool Name:  0x");
        for (int i = 0; i < 11; ++i) std::fprintf(f, "%02X", static_cast<u8>(p->name[i]));
        std::fprintf(f, "\n");
      }
      // Picked up during the walk because mm_generic_pool would create the pool when missing,
      // changing the registry being reported.
      if (p->scope == com->base_scope && std::memcmp(p->name, " <DADADIV> ", 11) == 0) generic = p;
    });
    if (generic != nullptr)
      each_block(generic, [&](mm_block *h) {
        alloc_line(f, h);
        std::fprintf(f, "\n");
      });
    if (velt::pl_dump_point) velt::pl_dump_point(f);
  }
  std::fclose(f);
  // Blocks allocated from here on carry a new id, separating them from those in this report. As a
  // u8 it wraps from 255 to 0.
  ++note_id;
}

u32 dbg_find_note(u8 note, u8 new_note) {
  std::FILE *f = velt::dbg_open_report("pool.dmp", true);
  u32 total = 0, overhead = 0;
  // Note 0 skips the search, so such a call only sets the new id.
  if (f != nullptr && note != 0) {
    std::fprintf(f, "looking for mark %d\n", note);
    each_pool([&](mm_pool_rec *p) {
      each_block(p, [&](mm_block *h) {
        if (h->note_id != note) return;
        alloc_line(f, h);
        std::fprintf(f, " - pool %s\n", pool_nam(p));
        mm_pool_rec *mp = nullptr;
        u32 recs = 0, len = 0;
        if (velt::mm_memfile_of && velt::mm_memfile_of(MM_EXT(h), h->size, &mp, &recs, &len))
          std::fprintf(f, "\t\tmfb -> %s (%d * %d)\n", pool_nam(mp), static_cast<int>(recs), static_cast<int>(len));
        total += h->size;
        // Headers only: 48 bytes a block, leaving out padding and trailers.
        overhead += sizeof(mm_block);
      });
    });
    std::fprintf(f, "wasted bytes --> %d, overhead = %d\n", static_cast<int>(total), static_cast<int>(overhead));
  }
  // Set even when the report could not be opened, unlike the step in dbg_alloc.
  note_id = new_note;
  if (f != nullptr) {
    std::fprintf(f, "new note id = %d\n", new_note);
    std::fclose(f);
  }
  return total;
}

// The ranges must not overlap, as for std::memcpy, and n is not compared with any block's size.
void *mm_memcpy(void *to, const void *from, u32 n) { return std::memcpy(to, from, n); }
void *mm_memset(void *to, int byte, u32 n) { return std::memset(to, byte, n); }
