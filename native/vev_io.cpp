// The slot table of the native file handle layer: opening, parking and
// reopening, reads, writes and seeks by the slot's own position, closing,
// the diagnostic log, the end-of-file check, the listing for the dump thread
// and the release at exit; and a file's existence, removal and renaming by
// its name.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/ss.h"
#include "core/ss_path.h"
#include "native/bt.h"
#include "native/vev.h"

fd_slot fd_cache[kFdCacheSlots];
u32 fd_cache_cnt = 0;
u32 fd_cache_max = 0;
u32 fd_last_hit = 0;
u32 fd_cache_free_cnt = 1;
std::FILE *fd_cache_log_fi = nullptr;
u32 fd_cache_log_mask = 0;
bool suppress_verify_eof = true;

namespace {

bool used(int slot) { return slot >= 0 && slot < kFdCacheSlots && fd_cache[slot].path[0] != 0; }

void stamp(fd_slot &s) { s.last_use = fd_last_hit++; }

// The writable mapping goes as the read mapping does.
void unmap_put(fd_slot &s) {
  if (s.put_map != nullptr) munmap(s.put_map, s.put_len);
  s.put_map = nullptr;
  s.put_len = 0;
  s.put_size = 0;
}

// The mapping goes with the handle it was made from.
void unmap(fd_slot &s) {
  if (s.map != nullptr) munmap(const_cast<u8 *>(s.map), s.map_len);
  s.map = nullptr;
  s.map_len = 0;
  s.map_off = false;
  unmap_put(s);
}

// errno survives the log line.
struct keep_errno {
  int saved = errno;
  keep_errno() = default;
  keep_errno(const keep_errno &) = delete;
  keep_errno &operator=(const keep_errno &) = delete;
  ~keep_errno() { errno = saved; }
};

// The settings, read at the first open (again after a test clears
// fd_cache_max).
void read_settings() {
  const char *max = std::getenv("VELT_MAX_FILES");
  unsigned long v = max != nullptr ? std::strtoul(max, nullptr, 10) : 0;
  fd_cache_max = v == 0 || v > UINT32_MAX ? UINT32_MAX : static_cast<u32>(v);
  if (fd_cache_log_fi != nullptr) std::fclose(fd_cache_log_fi);
  fd_cache_log_fi = nullptr;
  if (const char *log = std::getenv("VELT_FD_CACHE_LOG"); log != nullptr && *log != 0)
    fd_cache_log_fi = ss_open_log(log, true);
  const char *code = std::getenv("VELT_FD_CACHE_CODE");
  fd_cache_log_mask = code != nullptr ? static_cast<u32>(std::strtoul(code, nullptr, 0)) : 0;
  dbg_log(1, "fd_cache_max = %d\n", static_cast<int>(fd_cache_max));
  static bool at_exit = false;
  if (!at_exit) {
    at_exit = true;
    std::atexit(vev_close_all_files);
  }
}

// One freeing step: parks the least recently used open slot without locks.
bool free_one_fd() {
  int best = -1;
  for (int i = 0; i < kFdCacheSlots; ++i) {
    const fd_slot &s = fd_cache[i];
    if (s.lock_cnt != 0 || s.share_acc != 0 || s.share_deny != 0 || s.seq != nullptr) {
      dbg_log(1, "Bypassing for locks %s\n", s.path);
      continue;
    }
    if (s.os_handle != 0 && (best < 0 || s.last_use < fd_cache[best].last_use)) best = i;
  }
  if (best < 0) {
    dbg_log(1, "Didn't  find anything to free!\n");
    return false;
  }
  fd_slot &s = fd_cache[best];
  --fd_cache_cnt;
  vev_keep_end(best);
  unmap(s);
  close(s.os_handle);
  s.os_handle = 0;
  dbg_log(1, "Freed slot %d - %s\n", best, s.path);
  return true;
}

bool free_fd() {
  bool freed = false;
  for (u32 i = 0; i < fd_cache_free_cnt; ++i) {
    if (!free_one_fd()) break;
    freed = true;
  }
  dbg_log(1, "free_fd returning %d\n", freed ? 1 : 0);
  return freed;
}

void free_if_full() {
  if (fd_cache_cnt < fd_cache_max) return;
  dbg_log(1, "%d >= %d - freeing %d fd's\n", static_cast<int>(fd_cache_cnt), static_cast<int>(fd_cache_max),
          static_cast<int>(fd_cache_free_cnt));
  free_fd();
}

bool too_many_files(int err) { return err == EMFILE || err == ENFILE; }

// After an open the platform refused for too many files: true when a
// freeing pass closed a handle, so that the open may be tried again.
bool freed_after_refusal(fd_slot &s, int err, const char *refusal) {
  if (!too_many_files(err)) return false;
  dbg_log(1, "failed too many files (%d) - freeing some entries\n", err);
  s.os_handle = 0;
  if (free_fd()) {
    dbg_log(1, "free_fd said ok\n");
    return true;
  }
  dbg_log(1, "%s", refusal);
  return false;
}

bool reopen_fd(int slot) {
  fd_slot &s = fd_cache[slot];
  if (s.os_handle != 0) velt::sys_err("VEV", __LINE__, "Trying to reopen open file");
  dbg_log(1, "reopening slot %d - %s\n", slot, s.path);
  free_if_full();
  for (;;) {
    int h = dosio_open(s.path, s.flags);
    if (h > 0) {
      s.os_handle = h;
      ++fd_cache_cnt;
      dbg_log(1, "ok - cache_cnt = %d\n", static_cast<int>(fd_cache_cnt));
      // The open byte ended with the parked handle: the new one takes it.
      if (s.open_mark) vev_open_mark(slot);
      return true;
    }
    int err = errno;
    if (freed_after_refusal(s, err, "free_fd said no\n")) continue;
    char text[kVevPathMax + 200];
    std::snprintf(text, sizeof text, "Can't Reopen %s - %s", s.path, std::strerror(err));
    dbg_log(1, "%s\n", text);
    velt::sys_err("VEV", __LINE__, "%s", text);
    errno = err;
    return false;
  }
}

// Transfers count bytes at the slot's position with pread or pwrite,
// resuming after partial transfers; the count done, or -1 when nothing was.
template <class Io>
i32 transfer(int slot, i32 count, Io io) {
  if (count < 0) {
    errno = EINVAL;
    return -1;
  }
  int h = check_fd(slot);
  if (h < 0) return -1;
  fd_slot &s = fd_cache[slot];
  i64 done = 0;
  while (done < count) {
    ssize_t n = io(h, done, static_cast<size_t>(count - done), static_cast<off_t>(s.pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && done == 0) return -1;
    if (n <= 0) break;
    done += n;
  }
  s.pos += done;
  return static_cast<i32>(done);
}

// The count bytes at off written with pwrite, resuming after partial
// writes, each asked of vev_write_fault_point first: the count written
// (errno set when it falls short), or -1 when nothing was.
i64 write_out(int slot, int h, const u8 *b, i64 count, i64 off) {
  i64 done = 0;
  while (done < count) {
    if (velt::vev_write_fault_point != nullptr) {
      if (int err = velt::vev_write_fault_point(slot, static_cast<i32>(count - done)); err != 0) {
        errno = err;
        break;
      }
    }
    const ssize_t n = pwrite(h, b + done, static_cast<size_t>(count - done), static_cast<off_t>(off + done));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) break;
    done += n;
  }
  return done == 0 && count > 0 ? -1 : done;
}

// The sequential buffer's written bytes into the file: 0, or the errno of
// the write that failed, the bytes it did not write kept at the front.
// Bytes read ahead stay.
int seq_out(int slot) {
  fd_slot &s = fd_cache[slot];
  if (!s.seq_dirty) return 0;
  if (s.seq_len > 0) {
    const int h = check_fd(slot);
    if (h < 0) return errno;
    const i64 done = write_out(slot, h, s.seq, s.seq_len, s.seq_at);
    if (done < s.seq_len) {
      const int err = errno != 0 ? errno : EIO;
      if (done > 0) {
        std::memmove(s.seq, s.seq + done, static_cast<size_t>(s.seq_len - done));
        s.seq_at += done;
        s.seq_len -= static_cast<i32>(done);
      }
      return err;
    }
  }
  s.seq_len = 0;
  s.seq_dirty = false;
  return 0;
}

// An emptied file's old bytes past its size cut off, before a write or a
// truncation leaves a hole there that must read as zeros: 0 or the errno.
int cut_over(int slot) {
  fd_slot &s = fd_cache[slot];
  if (!s.seq_over) return 0;
  if (int err = seq_out(slot); err != 0) return err;
  const int h = check_fd(slot);
  if (h < 0) return errno;
  if (ftruncate(h, s.seq_size) != 0) return errno;
  s.seq_over = false;
  return 0;
}

// velt_write of a slot with the sequential buffer.
i32 seq_write(int slot, const u8 *b, i32 count) {
  fd_slot &s = fd_cache[slot];
  if (count <= 0) return count < 0 ? (errno = EINVAL, -1) : 0;
  if (s.pos > s.seq_size)
    if (int err = cut_over(slot); err != 0) {
      errno = err;
      return -1;
    }
  if (!s.seq_dirty) s.seq_len = 0;
  const bool continues = s.seq_len == 0 || s.pos == s.seq_at + s.seq_len;
  if (!continues || s.seq_len + count > kVevSeqBuf) {
    if (int err = seq_out(slot); err != 0) {
      errno = err;
      return -1;
    }
  }
  if (count >= kVevSeqBuf) {
    const int h = check_fd(slot);
    if (h < 0) return -1;
    const i64 done = write_out(slot, h, b, count, s.pos);
    if (done <= 0) return -1;
    s.pos += done;
    s.seq_size = std::max(s.seq_size, s.pos);
    return static_cast<i32>(done);
  }
  if (s.seq_len == 0) s.seq_at = s.pos;
  std::memcpy(s.seq + s.seq_len, b, static_cast<size_t>(count));
  s.seq_len += count;
  s.seq_dirty = true;
  s.pos += count;
  s.seq_size = std::max(s.seq_size, s.pos);
  return count;
}

// velt_read of a slot with the sequential buffer: the bytes from the block
// read ahead that holds them, else from a new block read at the position.
i32 seq_read(int slot, u8 *b, i32 count) {
  fd_slot &s = fd_cache[slot];
  if (int err = seq_out(slot); err != 0) {
    errno = err;
    return -1;
  }
  if (count < 0) {
    errno = EINVAL;
    return -1;
  }
  const i64 at = s.pos;
  if (at < s.seq_at || at + count > s.seq_at + s.seq_len) {
    if (count >= kVevSeqBuf) {
      s.seq_len = 0;
      const i32 most = static_cast<i32>(std::clamp<i64>(s.seq_size - at, 0, count));
      return transfer(slot, most, [b](int h, i64 done, size_t n, off_t off) { return pread(h, b + done, n, off); });
    }
    const int h = check_fd(slot);
    if (h < 0) return -1;
    i64 got = 0;
    s.seq_len = 0;
    while (got < kVevSeqBuf) {
      const ssize_t n = pread(h, s.seq + got, static_cast<size_t>(kVevSeqBuf - got), static_cast<off_t>(at + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && got == 0) return -1;
      if (n <= 0) break;
      got += n;
    }
    s.seq_at = at;
    s.seq_len = static_cast<i32>(got);
  }
  // Bytes past the size may be an emptied file's old ones (seq_over).
  const i64 have = std::max<i64>(0, std::min<i64>({count, s.seq_at + s.seq_len - at, s.seq_size - at}));
  if (have > 0) std::memcpy(b, s.seq + (at - s.seq_at), static_cast<size_t>(have));
  s.pos = at + have;
  return static_cast<i32>(have);
}

[[maybe_unused]] const bool g_dump_registered = (velt::vev_dump_files_point = vev_dump_files, true);

}  // namespace

void dbg_log(u32 cls, const char *format, ...) {
  if (fd_cache_log_fi == nullptr) return;
  keep_errno keep;
  if ((cls & fd_cache_log_mask) != 0) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(fd_cache_log_fi, format, ap);
    va_end(ap);
  }
  std::fflush(fd_cache_log_fi);
}

int dosio_open(const char *path, int flags) {
  int o = O_RDWR | O_CLOEXEC;
  if ((flags & kVevCreate) != 0) o |= O_CREAT;
  if ((flags & (kVevCreate | kVevExcl)) == (kVevCreate | kVevExcl)) o |= O_EXCL;
  int h = open(path, o, kDataFileMode);
  if (h == 0) {
    // Handle 0 marks a parked slot: move the file off it.
    int moved = fcntl(0, F_DUPFD_CLOEXEC, 3);
    int err = errno;
    close(0);
    errno = err;
    h = moved;
  }
  return h;
}

int velt_open(const char *path, int flags) {
  if (fd_cache_max == 0) read_settings();
  if (std::strlen(path) >= static_cast<size_t>(kVevPathMax)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  free_if_full();
  int slot = 0;
  while (slot < kFdCacheSlots && fd_cache[slot].path[0] != 0) ++slot;
  if (slot == kFdCacheSlots) {
    errno = ENFILE;
    return -1;
  }
  fd_slot &s = fd_cache[slot];
  for (;;) {
    dbg_log(1, "Trying to open fd_cache[%d] for %s (%d)\n", slot, path, flags);
    int h = dosio_open(path, flags);
    if (h > 0) {
      s.os_handle = h;
      std::strcpy(s.path, path);
      stamp(s);
      s.flags = flags & ~(kVevCreate | kVevExcl);
      s.lock_cnt = 0;
      s.locks = ut_list{};
      s.pos = 0;
      s.map = nullptr;
      s.map_len = 0;
      s.map_off = false;
      s.share_acc = s.share_deny = 0;
      s.open_mark = false;
      s.seq = nullptr;
      s.seq_at = s.seq_size = 0;
      s.seq_len = 0;
      s.seq_dirty = false;
      s.seq_over = false;
      s.put_on = false;
      s.put_off = false;
      s.put_map = nullptr;
      s.put_len = 0;
      s.put_size = 0;
      ++fd_cache_cnt;
      dbg_log(1, "ok - last_hit = %d, cache_cnt = %d\n", static_cast<int>(s.last_use), static_cast<int>(fd_cache_cnt));
      return slot;
    }
    int err = errno;
    if (freed_after_refusal(s, err, "free_fd said sorry\n")) continue;
    dbg_log(1, "giving up (%d)\n", err);
    errno = err;
    return -1;
  }
}

int check_fd(int slot) {
  if (!used(slot)) {
    errno = EBADF;
    return -1;
  }
  fd_slot &s = fd_cache[slot];
  stamp(s);
  if (s.os_handle == 0 && !reopen_fd(slot)) return -1;
  return s.os_handle;
}

namespace {

// Releases the slot's locks and closes it. The lock nodes go back to their
// pool, except at exit, when the pools may already belong to no thread.
int close_slot(int slot, bool free_nodes) {
  if (slot < 0 || slot >= kFdCacheSlots) {
    errno = EBADF;
    return -1;
  }
  fd_slot &s = fd_cache[slot];
  if (s.path[0] == 0) velt::sys_err("VEV", __LINE__, "Trying to close unopened descriptor");
  for (auto *n = static_cast<vev_lock *>(s.locks.first.get()); n != nullptr;) {
    auto *next = static_cast<vev_lock *>(n->link.next.get());
    s.pos = n->pos;
    dosio_lock(slot, false, false);
    if (free_nodes) mm_free(n);
    n = next;
  }
  vev_keep_end(slot);
  dbg_log(1, "closing fd_cache[%d] os_handle = %d - %s\n", slot, s.os_handle, s.path);
  int r = 0;
  int lost = 0;
  if (s.seq != nullptr) {
    lost = seq_out(slot);
    // An emptied file written over in place ends at its own size.
    if (s.seq_over && s.os_handle > 0 && ftruncate(s.os_handle, s.seq_size) != 0 && lost == 0) lost = errno;
    s.seq_over = false;
    std::free(s.seq);
    s.seq = nullptr;
    s.seq_len = 0;
    s.seq_dirty = false;
  }
  unmap(s);
  if (s.os_handle > 0) {
    --fd_cache_cnt;
    r = close(s.os_handle);
  }
  // The share bytes end with the handle.
  s.os_handle = 0;
  s.share_acc = s.share_deny = 0;
  s.open_mark = false;
  s.lock_cnt = 0;
  s.locks = ut_list{};
  s.path[0] = 0;
  s.pos = 0;
  s.put_on = false;
  s.put_off = false;
  if (lost != 0) {
    errno = lost;
    return -1;
  }
  return r;
}

}  // namespace

int velt_close(int slot) { return close_slot(slot, true); }

i32 velt_read(int slot, void *buffer, i32 count) {
  auto *b = static_cast<u8 *>(buffer);
  if (used(slot) && fd_cache[slot].seq != nullptr) return seq_read(slot, b, count);
  return transfer(slot, count, [b](int h, i64 at, size_t n, off_t off) { return pread(h, b + at, n, off); });
}

namespace {

// Runs look over n mapped bytes at pos: false when it met a page beyond
// the file's present end, which faults instead of reading.
template <class Look>
bool look_mapped(const Look &look) {
  velt::map_look open;
  try {
    look();
  } catch (const velt::map_fault &) {
    return false;
  }
  return true;
}

// The slot's mapping over the bytes [pos, pos + count) where the file holds
// them (grown when they lie past what is mapped and the file has grown):
// the bytes it has from pos, or -1 when the file cannot be mapped.
i32 map_cover(int h, fd_slot &s, i32 pos, i32 count) {
  if (s.map_off) return -1;
  const u64 end = static_cast<u64>(pos) + static_cast<u64>(count);
  if (end > s.map_len) {
    // Past what is mapped: the file may have grown since.
    struct stat st;
    if (fstat(h, &st) != 0) return -1;
    const auto size = static_cast<u64>(st.st_size);
    if (size > s.map_len) {
      void *m = s.map == nullptr ? mmap(nullptr, size, PROT_READ, MAP_SHARED, h, 0)
                                 : mremap(const_cast<u8 *>(s.map), s.map_len, size, MREMAP_MAYMOVE);
      if (m == MAP_FAILED) {
        const int err = errno;
        unmap(s);
        s.map_off = true;
        errno = err;
        return -1;
      }
      s.map = static_cast<const u8 *>(m);
      s.map_len = size;
    }
  }
  const u64 have = static_cast<u64>(pos) < s.map_len ? s.map_len - static_cast<u64>(pos) : 0;
  return static_cast<i32>(have < static_cast<u64>(count) ? have : static_cast<u64>(count));
}

// A look at mapped bytes that met the file cut below what is mapped: the
// mapping goes (a new one follows the file's present size), and the
// caller's read is made again by a call, which finds the present end.
void cut_under_reader(fd_slot &s, i32 pos) {
  char text[kVevPathMax + 80];
  std::snprintf(text, sizeof text, "%s - cut short under its reader at %d", s.path, pos);
  dbg_log(1, "%s\n", text);
  velt::bt::record_sys_err(text);
  unmap(s);
}

}  // namespace

// The library's memcpy is declared not to throw, so a fault inside a
// direct call could not leave it as map_fault; a call through this pointer
// may.
void *(*volatile vev_map_copy)(void *, const void *, size_t) = std::memcpy;

void vev_map_cut(int slot, i32 pos) {
  if (used(slot)) cut_under_reader(fd_cache[slot], pos);
}

i32 vev_map_read(int slot, i32 pos, void *buffer, i32 count) {
  // A file read through its sequential buffer is not mapped.
  if (used(slot) && fd_cache[slot].seq != nullptr) return -1;
  const int h = check_fd(slot);
  if (h < 0 || pos < 0 || count < 0) return -1;
  fd_slot &s = fd_cache[slot];
  const i32 n = map_cover(h, s, pos, count);
  if (n < 0) return -1;
  if (n > 0 && !look_mapped([&] { vev_map_copy(buffer, s.map + pos, static_cast<size_t>(n)); })) {
    cut_under_reader(s, pos);
    return -1;
  }
  s.pos = pos + n;
  return n;
}

bool vev_map_u16(int slot, i32 pos, u16 *out) {
  if (!used(slot) || pos < 0) return false;
  fd_slot &s = fd_cache[slot];
  if (s.os_handle == 0 || s.map == nullptr || static_cast<u64>(pos) + 2 > s.map_len) {
    u8 b[2];
    if (vev_map_read(slot, pos, b, 2) != 2) return false;
    *out = velt::get_u16le(b);
    return true;
  }
  stamp(s);
  u16 v = 0;
#if defined(__clang__)
  // clang takes no load for a throw (GCC's -fnon-call-exceptions does): the
  // bytes come by a call, which a fault leaves as map_fault.
  u8 b[2] = {};
  const auto two = [&] {
    vev_map_copy(b, s.map + pos, 2);
    v = velt::get_u16le(b);
  };
#else
  const auto two = [&] { v = velt::get_u16le(s.map + pos); };
#endif
  if (!look_mapped(two)) {
    cut_under_reader(s, pos);
    return false;
  }
  s.pos = pos + 2;
  *out = v;
  return true;
}

int vev_map_visit(int slot, i32 pos, i32 count, int (*look)(const u8 *bytes, i32 n, void *ctx), void *ctx) {
  if (used(slot) && fd_cache[slot].seq != nullptr) return -1;
  const int h = check_fd(slot);
  if (h < 0 || pos < 0 || count < 0) return -1;
  fd_slot &s = fd_cache[slot];
  const i32 n = map_cover(h, s, pos, count);
  if (n < 0) return -1;
  int got = -1;
  if (!look_mapped([&] { got = look(s.map + pos, n, ctx); })) {
    cut_under_reader(s, pos);
    return -1;
  }
  s.pos = pos + n;
  return got;
}

int vev_map_visit_if(const vev_map_guard &guard, int slot, i32 pos, i32 count,
                     int (*look)(const u8 *bytes, i32 n, void *ctx), void *ctx) {
  if (!used(slot) || !used(guard.slot) || pos < 0 || count < 0 || guard.pos < 0) {
    errno = EBADF;
    return -1;
  }
  fd_slot &s = fd_cache[slot];
  if (s.seq != nullptr) return -1;
  i32 n = count;
  if (s.os_handle == 0 || s.map == nullptr || static_cast<u64>(pos) + static_cast<u64>(count) > s.map_len) {
    const int h = check_fd(slot);
    if (h < 0 || (n = map_cover(h, s, pos, count)) < 0) return -1;
  } else {
    stamp(s);  // an open handle whose mapping holds the bytes
  }
  // The guard's bytes only where they are mapped already: no call.
  fd_slot &gs = fd_cache[guard.slot];
  if (gs.os_handle == 0 || gs.map == nullptr || static_cast<u64>(guard.pos) + 2 > gs.map_len) return kVevMapMoved;
  stamp(gs);
  int got = kVevMapMoved;
  volatile bool at_guard = true;  // which file the look was at when cut
  if (!look_mapped([&] {
        if (velt::get_u16le(gs.map + guard.pos) != guard.want) return;
        at_guard = false;
        got = look(s.map + pos, n, ctx);
      })) {
    if (at_guard)
      cut_under_reader(gs, guard.pos);
    else
      cut_under_reader(s, pos);
    return -1;
  }
  if (!at_guard) s.pos = pos + n;
  return got;
}

bool vev_map_peek(int slot, i32 pos, void *out, i32 count) {
  if (!used(slot) || pos < 0 || count <= 0) return false;
  fd_slot &s = fd_cache[slot];
  if (s.map == nullptr || static_cast<u64>(pos) + static_cast<u64>(count) > s.map_len) return false;
  if (!look_mapped([&] { vev_map_copy(out, s.map + pos, static_cast<size_t>(count)); })) {
    cut_under_reader(s, pos);
    return false;
  }
  return true;
}

namespace {

// Gives the system advice on the pages under the mapped bytes at pos (len
// of them, cut at what is mapped); its answer is not needed.
void advise_mapped(int slot, i32 pos, i32 len, int advice) {
  if (!used(slot) || pos < 0 || len <= 0) return;
  const fd_slot &s = fd_cache[slot];
  static const u64 page = static_cast<u64>(sysconf(_SC_PAGESIZE));
  const u64 from = static_cast<u64>(pos) / page * page;
  const u64 end = std::min(static_cast<u64>(pos) + static_cast<u64>(len), s.map_len);
  if (s.map == nullptr || from >= end) return;
  (void)madvise(const_cast<u8 *>(s.map) + from, end - from, advice);
}

}  // namespace

void vev_map_advise(int slot, i32 pos, i32 len) { advise_mapped(slot, pos, len, MADV_WILLNEED); }

// A system without it, or a file cut below the mapping, leaves the pages to
// fault in as they are looked at.
void vev_map_populate(int slot, i32 pos, i32 len) { advise_mapped(slot, pos, len, MADV_POPULATE_READ); }

namespace {

// The least a writable mapping reserves of the address space, and the step
// by which it grows: the pages past the file's end are never touched.
constexpr u64 kPutReserve = u64{64} << 20;

// The count bytes at the slot's position copied into its writable mapping
// when they lie inside the file: true (the position moved on), or false
// for a write that goes by pwrite.
bool copy_mapped(int slot, const u8 *b, i32 count) {
  fd_slot &s = fd_cache[slot];
  const i64 end = s.pos + count;
  if (count <= 0 || (s.put_map != nullptr && end > s.put_size)) return false;
  const int h = check_fd(slot);
  if (h < 0) return false;
  if (s.put_map == nullptr) {
    struct stat st;
    if (fstat(h, &st) != 0) return false;
    const u64 len = std::max(kPutReserve, static_cast<u64>(st.st_size) * 2);
    void *m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, h, 0);
    if (m == MAP_FAILED) return false;
    s.put_map = static_cast<u8 *>(m);
    s.put_len = len;
    s.put_size = st.st_size;
    if (end > s.put_size) return false;
  }
  if (static_cast<u64>(end) > s.put_len) {
    const u64 len = std::max(s.put_len * 2, static_cast<u64>(end));
    void *m = mremap(s.put_map, s.put_len, len, MREMAP_MAYMOVE);
    if (m == MAP_FAILED) {
      unmap_put(s);
      return false;
    }
    s.put_map = static_cast<u8 *>(m);
    s.put_len = len;
  }
  if (!look_mapped([&] { vev_map_copy(s.put_map + s.pos, b, static_cast<size_t>(count)); })) {
    // The file was cut under the mapping after all: its size is asked
    // again at the next write.
    unmap_put(s);
    return false;
  }
  s.pos = end;
  return true;
}

}  // namespace

void vev_put_mapped(int slot, bool on) {
  if (!used(slot)) return;
  fd_slot &s = fd_cache[slot];
  s.put_on = on;
  if (!on) unmap_put(s);
}

vev_put_by_call::vev_put_by_call(int slot) : slot_(slot), was_(used(slot) && fd_cache[slot].put_off) {
  if (used(slot)) fd_cache[slot].put_off = true;
}

vev_put_by_call::~vev_put_by_call() {
  if (used(slot_)) fd_cache[slot_].put_off = was_;
}

i32 velt_write(int slot, const void *buffer, i32 count) {
  if (used(slot) && count > 0 && fd_cache[slot].pos + count > INT32_MAX) {
    errno = EFBIG;
    return -1;
  }
  const auto *b = static_cast<const u8 *>(buffer);
  if (velt::vev_jnl_keep_point != nullptr && used(slot) && count > 0) {
    if (int err = velt::vev_jnl_keep_point(slot, fd_cache[slot].pos, count); err != 0) {
      errno = err;
      return -1;
    }
  }
  if (used(slot) && fd_cache[slot].seq != nullptr) return seq_write(slot, b, count);
  if (velt::vev_write_fault_point != nullptr) {
    if (int err = velt::vev_write_fault_point(slot, count); err != 0) {
      errno = err;
      return -1;
    }
  }
  // Into the mapping while mapped writes are on, or while this process
  // holds the file's header lock (the file's size is its own to know).
  i64 *known = used(slot) && fd_cache[slot].seq == nullptr ? vev_keep_size(slot, true) : nullptr;
  if (used(slot) && !fd_cache[slot].put_off && (fd_cache[slot].put_on || known != nullptr) &&
      copy_mapped(slot, b, count))
    return count;
  const i64 at = used(slot) ? fd_cache[slot].pos : 0;
  const i32 n = transfer(slot, count, [b](int h, i64 done, size_t left, off_t off) {
    ssize_t r = pwrite(h, b + done, left, off);
    if (r == 0) errno = ENOSPC;
    return r;
  });
  // What this slot wrote past the file's end is the file's, and a copy
  // into the mapping may reach it.
  if (n > 0 && fd_cache[slot].put_map != nullptr) fd_cache[slot].put_size = std::max(fd_cache[slot].put_size, at + n);
  if (n > 0 && known != nullptr && *known >= 0) *known = std::max(*known, at + n);
  return n;
}

i32 velt_seek(int slot, i32 offset, int origin) {
  int h = check_fd(slot);
  if (h < 0) return -1;
  fd_slot &s = fd_cache[slot];
  i64 base;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = s.pos;
      break;
    case 2: {
      if (s.seq != nullptr) {
        base = s.seq_size;
        break;
      }
      struct stat st;
      if (fstat(h, &st) != 0) return -1;
      base = st.st_size;
      break;
    }
    default:
      errno = EINVAL;
      return -1;
  }
  i64 to = base + offset;
  if (to < 0 || to > INT32_MAX) {
    errno = to < 0 ? EINVAL : EOVERFLOW;
    return -1;
  }
  s.pos = to;
  return static_cast<i32>(to);
}

i32 vev_pread(int slot, i64 pos, void *buffer, i32 count) {
  const int h = check_fd(slot);
  if (h < 0 || count < 0 || pos < 0) return -1;
  auto *b = static_cast<u8 *>(buffer);
  i64 done = 0;
  while (done < count) {
    const ssize_t n = pread(h, b + done, static_cast<size_t>(count - done), static_cast<off_t>(pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && done == 0) return -1;
    if (n <= 0) break;
    done += n;
  }
  return static_cast<i32>(done);
}

i64 vev_size(int slot, u64 *id) {
  // A file whose writes go into its mapping has no other writer: the size
  // this slot gave it is the file's.
  if (id == nullptr && used(slot) && fd_cache[slot].put_on && fd_cache[slot].put_map != nullptr &&
      fd_cache[slot].seq == nullptr)
    return fd_cache[slot].put_size;
  i64 *known = id == nullptr && used(slot) && fd_cache[slot].seq == nullptr ? vev_keep_size(slot) : nullptr;
  if (known != nullptr && *known >= 0) return *known;
  const int h = check_fd(slot);
  struct stat st;
  if (h < 0 || fstat(h, &st) != 0) return -1;
  if (known != nullptr) *known = st.st_size;
  if (id != nullptr) *id = static_cast<u64>(st.st_ino) * 0x9E3779B97F4A7C15ull ^ static_cast<u64>(st.st_dev);
  return st.st_size;
}

int vev_datasync(int slot) {
  const int h = check_fd(slot);
  if (h < 0) return errno;
  return fdatasync(h) == 0 ? 0 : errno;
}

bool vev_seq_is_on(int slot) { return used(slot) && fd_cache[slot].seq != nullptr; }

int vev_truncate(int slot, i32 len) {
  const int h = check_fd(slot);
  if (h < 0 || len < 0) return h < 0 ? errno : EINVAL;
  fd_slot &s = fd_cache[slot];
  if (s.seq != nullptr) {
    if (int err = len > s.seq_size ? cut_over(slot) : seq_out(slot); err != 0) return err;
    s.seq_len = 0;
    if (ftruncate(h, len) != 0) return errno;
    s.seq_size = len;
    s.seq_over = false;
    return 0;
  }
  if (i64 *known = vev_keep_size(slot)) *known = -1;
  unmap(s);
  // Another slot's copies of the file could reach past its new end.
  for (fd_slot &o : fd_cache)
    if (o.put_map != nullptr && std::strcmp(o.path, s.path) == 0) unmap_put(o);
  return ftruncate(h, len) == 0 ? 0 : errno;
}

int vev_seq_on(int slot) {
  const int h = check_fd(slot);
  if (h < 0) return errno;
  fd_slot &s = fd_cache[slot];
  if (s.seq != nullptr) return 0;
  struct stat st;
  if (fstat(h, &st) != 0) return errno;
  auto *buf = static_cast<u8 *>(std::malloc(kVevSeqBuf));
  if (buf == nullptr) return ENOMEM;
  unmap(s);
  s.seq = buf;
  s.seq_at = 0;
  s.seq_len = 0;
  s.seq_dirty = false;
  s.seq_size = st.st_size;
  s.seq_over = false;
  return 0;
}

int vev_seq_restart(int slot) {
  if (!used(slot) || fd_cache[slot].seq == nullptr) return EINVAL;
  fd_slot &s = fd_cache[slot];
  s.seq_over = s.seq_over || s.seq_size > 0;
  s.seq_at = 0;
  s.seq_len = 0;
  s.seq_dirty = false;
  s.seq_size = 0;
  s.pos = 0;
  return 0;
}

int vev_flush_out(int slot) { return used(slot) && fd_cache[slot].seq != nullptr ? seq_out(slot) : 0; }

void vev_seq_drop(int slot) {
  if (!used(slot) || fd_cache[slot].seq == nullptr) return;
  fd_cache[slot].seq_len = 0;
  fd_cache[slot].seq_dirty = false;
  // Nor is an emptied file cut to its size on the way out.
  fd_cache[slot].seq_over = false;
}

bool vev_exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

bool vev_plain_or_missing(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  return S_ISREG(st.st_mode);
}

int vev_remove(const char *path) {
  if (velt::vev_name_fault_point != nullptr) velt::vev_name_fault_point(path);
  return unlink(path) == 0 ? 0 : errno != 0 ? errno : EIO;
}

int vev_rename(const char *from, const char *to) {
  if (velt::vev_name_fault_point != nullptr) velt::vev_name_fault_point(from);
  return std::rename(from, to) == 0 ? 0 : errno != 0 ? errno : EIO;
}

int vev_rename_free(const char *from, const char *to) {
  if (velt::vev_name_fault_point != nullptr) velt::vev_name_fault_point(from);
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the exchange-free rename: a link, which fails on
  // a name that has a file, then the old name goes.
  if (link(from, to) != 0) return errno != 0 ? errno : EIO;
  return unlink(from) == 0 ? 0 : errno;
}

const char *vev_handle_nam(int slot) { return used(slot) ? fd_cache[slot].path : ""; }

void verify_eof(int slot, i32 expected) {
  if (suppress_verify_eof) return;
  i32 at = velt_seek(slot, 0, 1);
  i32 real = velt_seek(slot, 0, 2);
  if (at >= 0) velt_seek(slot, at, 0);
  if (real != expected)
    velt::sys_err("VEV", __LINE__, "Invalid eof(%d,%d) on %s", expected, real, vev_handle_nam(slot));
}

std::FILE *vev_open_report(const char *name) {
  std::FILE *f = nullptr;
  if (const char *root = velt::data_root()) {
    char path[PATH_MAX];
    std::snprintf(path, sizeof path, "%s/%s", root, name);
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && (f = fdopen(fd, "a")) == nullptr) close(fd);
  }
  return f != nullptr ? f : stderr;
}

void vev_close_report(std::FILE *report) {
  if (report == stderr)
    std::fflush(stderr);
  else
    std::fclose(report);
}

void vev_close_files() {
  for (int i = 0; i < kFdCacheSlots; ++i)
    if (fd_cache[i].path[0] != 0) close_slot(i, false);
}

void vev_close_all_files() {
  vev_close_files();
  velt::session_unregister();
}

void vev_dump_files(std::FILE *stream) {
  std::fprintf(stream, "Open files in process %d, %3.3s\n", static_cast<int>(getpid()),
               com != nullptr ? com->user_id : "   ");
  int number = 0;
  for (const fd_slot &s : fd_cache) {
    if (s.path[0] == 0) continue;
    std::fprintf(stream, "%03d - %.*s\r\n", ++number, kVevPathMax - 1, s.path);
    if (s.share_acc != 0 || s.share_deny != 0)
      std::fprintf(stream, "\t\tshare access %X deny %X\r\n", s.share_acc, s.share_deny);
    // The engine thread is stopped, possibly inside a list change: no more
    // nodes than the count and one.
    u32 left = s.lock_cnt + 1;
    for (auto *n = static_cast<const vev_lock *>(s.locks.first.get()); n != nullptr && left > 0;
         n = static_cast<const vev_lock *>(n->link.next.get()), --left)
      std::fprintf(stream, "\t\tlock held at offset %d\r\n", n->pos);
  }
}
