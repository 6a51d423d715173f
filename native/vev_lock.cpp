// Byte locks of the native file handle layer, the slots' lock lists, and
// the session registry that names the user of a lock holder.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/ss_path.h"
#include "native/vev.h"

bool bt_lock_timed_out = false;

namespace {

bool used(int slot) { return slot >= 0 && slot < kFdCacheSlots && fd_cache[slot].path[0] != 0; }

void pause_ms(u32 ms) {
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

vev_lock *next_of(vev_lock *n) { return static_cast<vev_lock *>(n->link.next.get()); }

// The registry entry this process wrote: its process and user id.
struct registered {
  pid_t pid = 0;
  char uid[3] = {};
};
registered g_entry;

}  // namespace

bool dosio_lock(int slot, bool wait, bool lock) {
  int h = check_fd(slot);
  if (h < 0) return false;
  struct flock fl {};
  fl.l_type = lock ? F_WRLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(fd_cache[slot].pos + kLockShadow);
  fl.l_len = 1;
  const int attempts = lock && wait ? velt::kLockAttempts : 1;
  for (int attempt = 1;; ++attempt) {
    if (fcntl(h, F_OFD_SETLK, &fl) == 0) return true;
    int err = errno;
    if (!lock || (err != EAGAIN && err != EACCES)) return false;
    if (attempt >= attempts) break;
    pause_ms(velt::lock_retry_ms);
  }
  if (wait) {
    // Deadlock avoided: the caller decides whether to wait on.
    bt_lock_timed_out = true;
    errno = EINTR;
  } else {
    errno = EAGAIN;
  }
  return false;
}

void add_lock(int slot, i32 pos) {
  if (!used(slot)) return;
  fd_slot &s = fd_cache[slot];
  auto *n = static_cast<vev_lock *>(MM_ALLOC(mm_generic_pool(), sizeof(vev_lock)));
  if (n == nullptr) return;
  n->pos = pos;
  ut_add_to_lst(n, &n->link, &s.locks);
  ++s.lock_cnt;
  dbg_log(2, "Adding lock at %d to %d for %s\n", pos, static_cast<int>(s.lock_cnt), s.path);
}

vev_lock *get_lock(int slot, i32 pos) {
  if (!used(slot)) return nullptr;
  for (auto *n = static_cast<vev_lock *>(fd_cache[slot].locks.first.get()); n != nullptr; n = next_of(n))
    if (n->pos == pos) return n;
  return nullptr;
}

void del_lock(int slot, i32 pos) {
  if (!used(slot)) return;
  fd_slot &s = fd_cache[slot];
  dbg_log(2, "Freeing lock at %d from %d for %s\n", pos, static_cast<int>(s.lock_cnt), s.path);
  if (s.lock_cnt == 0)
    velt::sys_err("VEV", __LINE__, "del_lock() on zero");
  else
    --s.lock_cnt;
  if (vev_lock *n = get_lock(slot, pos)) {
    ut_remove_from_lst(n, &n->link, &s.locks);
    mm_free(n);
  }
}

bool lock_hdr(int) { return true; }

// ---- Sessions ----

u32 vev_session_no() { return static_cast<u32>(getpid()); }

void velt::session_path(char *out, u32 room, const char *root, u32 session) {
  std::snprintf(out, room, "%s/Sessions/%u", root, session);
}

void vev_session_register() {
  const char *root = velt::data_root();
  if (root == nullptr || com == nullptr) return;
  const pid_t pid = getpid();
  if (g_entry.pid == pid && std::memcmp(g_entry.uid, com->user_id, 3) == 0) return;
  // Tried once per user id, whether or not the entry could be written.
  g_entry.pid = pid;
  std::memcpy(g_entry.uid, com->user_id, 3);
  char path[PATH_MAX];
  velt::session_path(path, sizeof path, root, vev_session_no());
  if (!ss_make_path(path)) return;
  unlink(path);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char line[4] = {g_entry.uid[0], g_entry.uid[1], g_entry.uid[2], '\n'};
  bool ok = write(fd, line, sizeof line) == static_cast<ssize_t>(sizeof line);
  close(fd);
  if (!ok) unlink(path);
}

void velt::session_unregister() {
  const char *root = velt::data_root();
  if (root == nullptr || g_entry.pid != getpid()) return;
  char path[PATH_MAX];
  session_path(path, sizeof path, root, vev_session_no());
  unlink(path);
  g_entry.pid = 0;
}

bool vev_session_user(u32 session, char uid[3]) {
  const char *root = velt::data_root();
  if (root == nullptr || session == 0 || session > static_cast<u32>(INT_MAX)) return false;
  // A process that no longer runs holds nothing; its entry is stale.
  if (kill(static_cast<pid_t>(session), 0) != 0 && errno != EPERM) return false;
  char path[PATH_MAX];
  velt::session_path(path, sizeof path, root, session);
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  char line[4];
  ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, line, sizeof line) : -1;
  close(fd);
  if (n < 3) return false;
  for (int i = 0; i < 3; ++i) {
    auto c = static_cast<u8>(line[i]);
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return false;
  }
  std::memcpy(uid, line, 3);
  return true;
}
