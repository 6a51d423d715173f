// Byte locks of the native file handle layer (a waiting lock blocks in the
// kernel, a bounded round at a time, and queues on a turnstile so that
// waiting processes take turns), the slots' lock lists, and the session
// registry that names the user of a lock holder.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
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

// The turnstile of a shadow byte: beyond every shadow byte (positions are
// below 2^31).
constexpr i64 kTurnstile = 0x80000000LL;

bool busy(int err) { return err == EAGAIN || err == EACCES; }

int set_lock(int h, int cmd, short type, i64 byte) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(byte);
  fl.l_len = 1;
  return fcntl(h, cmd, &fl) == 0 ? 0 : errno;
}

// Whether another open file description holds the byte, shared or
// exclusive, into *held: 0, or the errno of the query.
int probe(int h, i64 byte, bool *held) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(byte);
  fl.l_len = 1;
  if (fcntl(h, F_OFD_GETLK, &fl) != 0) return errno;
  *held = fl.l_type != F_UNLCK;
  return 0;
}

// Whether another handle holds the byte (a waiter queues on a turnstile).
bool held_elsewhere(int h, i64 byte) {
  bool held = false;
  return probe(h, byte, &held) == 0 && held;
}

i64 now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<i64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void pause_ms(u32 ms) {
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// ---- The waiting round ----
//
// A blocking lock call (F_OFD_SETLKW) returns early only when a signal
// handler runs. A periodic timer of the waiting thread sends the tick
// signal every pause, so that the round ends within a pause of its time
// even when a tick comes just before the call blocks. The handler does
// nothing and restarts nothing.

int tick_signal() { return SIGRTMIN + 4; }

void on_tick(int) {}

struct tick_timer {
  timer_t id{};
  pid_t owner = 0;  // the thread it signals (a forked child has none)
  tick_timer() = default;
  tick_timer(const tick_timer &) = delete;
  tick_timer &operator=(const tick_timer &) = delete;
  ~tick_timer() {
    if (owner == gettid()) timer_delete(id);
  }
};

thread_local tick_timer t_timer;

bool arm_ticks(u32 ms) {
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_handler = on_tick;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    return sigaction(tick_signal(), &sa, nullptr) == 0;
  }();
  if (!installed) return false;
  if (t_timer.owner != gettid()) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, tick_signal());
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = tick_signal();
    ev._sigev_un._tid = gettid();
    if (timer_create(CLOCK_MONOTONIC, &ev, &t_timer.id) != 0) return false;
    t_timer.owner = gettid();
  }
  itimerspec its{};
  its.it_value = its.it_interval = timespec{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  return timer_settime(t_timer.id, 0, &its, nullptr) == 0;
}

void disarm_ticks() {
  itimerspec its{};
  timer_settime(t_timer.id, 0, &its, nullptr);
}

// Blocks for the byte until it is had (0), the round is over (EINTR) or the
// lock fails otherwise (its errno). Without ticks, short pauses that double
// up to one tick stand in for the blocking call.
int wait_round(int h, i64 byte, i64 end, bool ticking, u32 tick) {
  for (u32 pause = 1;;) {
    int err = set_lock(h, ticking ? F_OFD_SETLKW : F_OFD_SETLK, F_WRLCK, byte);
    if (err == 0) return 0;
    if (err != EINTR && !(busy(err) && !ticking)) return err;
    if (now_ms() >= end) return EINTR;
    if (!ticking) {
      pause_ms(pause);
      pause = pause * 2 < tick ? pause * 2 : tick;
    }
  }
}

// Runs wait(end, ticking, tick) as one waiting round of the lock-wait
// bound, under the round's ticks.
template <class Wait>
int in_round(Wait wait) {
  const u32 tick = velt::lock_retry_ms != 0 ? velt::lock_retry_ms : 1;
  const i64 end = now_ms() + static_cast<i64>(tick) * (velt::kLockAttempts - 1);
  const bool ticking = arm_ticks(tick);
  const int err = wait(end, ticking, tick);
  if (ticking) disarm_ticks();
  return err;
}

vev_lock *next_of(vev_lock *n) { return static_cast<vev_lock *>(n->link.next.get()); }

// The registry entry this process wrote: its process and user id.
struct registered {
  pid_t pid = 0;
  char uid[3] = {};
};
registered g_entry;

// ---- Kept header locks ----
//
// A change of a shared pair takes the header locks (position 0 of the data
// file and of the index) and lets them go again, several times a call. The
// byte lock of position 0 is let go in the slot's list only: the kernel
// lock stays with the slot's handle ("kept"), and the next take of it by
// this process has it back without a system call. A keeper thread of the
// process watches the turnstiles of the kept locks every kKeepPollMs:
// another process that waits for one queues there, and the keeper lets a
// kept lock go at once, or, while a change of this process holds it, marks
// it wanted, and the change's own release then lets it go in the kernel.
// So a waiter has the lock within a poll of the holder's call ending, and
// a take of a kept lock looks at its turnstile first, as any take of a lock
// let go does, so that waiting processes keep their turns. Only
// the kernel lock is kept: to the layers above, the lock is let go, and a
// take of a kept lock is a take like any other (the header is read again,
// the file may have been changed by this process only). Only a lock under
// which this process has written since it took it in the kernel is kept:
// a process that only reads under it lets it go at once.

constexpr i64 kKeptByte = kLockShadow;  // the shadow byte of position 0
constexpr u32 kKeepPollMs = 5;

enum : int {
  kKeepNone = 0,     // no kernel lock kept
  kKeepIdle = 1,     // the kernel lock kept, let go in the slot's list
  kKeepBusy = 2,     // held in the slot's list, the kernel lock under it
  kKeepFreeing = 3,  // the keeper is letting the kernel lock go
};

// A kept lock nobody takes again for this long is let go all the same.
constexpr i64 kKeepIdleMs = 100;

struct keep_slot {
  std::atomic<int> state{kKeepNone};
  std::atomic<i64> idle_since{0};   // now_ms() of the release that kept it
  std::atomic<bool> wanted{false};  // another process waits for the lock
  std::atomic<int> handle{-1};      // the handle holding the kernel lock
  // The file's size while this process has held the kernel lock since it
  // was last taken (nobody else writes the file meanwhile), or -1.
  i64 size = -1;
  // This process wrote the file under the lock since its last take in the
  // kernel: only such a lock is kept (a lock for a look at the file alone
  // goes at once).
  bool wrote = false;
};

keep_slot g_keep[kFdCacheSlots];
std::atomic<int> g_keep_top{0};  // no slot at or above it keeps a lock
// The process whose keeper thread runs: a forked child has none, and
// keeps nothing.
std::atomic<pid_t> g_keeper_pid{0};

void keeper_round() {
  const int top = g_keep_top.load(std::memory_order_acquire);
  for (int i = 0; i < top; ++i) {
    keep_slot &k = g_keep[i];
    const int st = k.state.load(std::memory_order_acquire);
    if (st != kKeepIdle && st != kKeepBusy) continue;
    // The handle stays open while the state is idle: a close or park of
    // the slot ends the keep first (vev_keep_end).
    const int h = k.handle.load(std::memory_order_acquire);
    const bool stale = st == kKeepIdle && now_ms() - k.idle_since.load(std::memory_order_relaxed) > kKeepIdleMs;
    if (h < 0 || (!stale && !held_elsewhere(h, kKeptByte + kTurnstile))) continue;
    int idle = kKeepIdle;
    if (k.state.compare_exchange_strong(idle, kKeepFreeing, std::memory_order_acq_rel)) {
      set_lock(h, F_OFD_SETLK, F_UNLCK, kKeptByte);
      k.wanted.store(false, std::memory_order_relaxed);
      k.state.store(kKeepNone, std::memory_order_release);
    } else {
      k.wanted.store(true, std::memory_order_release);
    }
  }
}

void *keeper_main(void *) {
  for (;;) {
    pause_ms(kKeepPollMs);
    keeper_round();
  }
  return nullptr;
}

void keeper_forked() {
  // A child shares the parent's handles, whose kernel locks stay the
  // parent's to keep.
  for (keep_slot &k : g_keep) {
    k.state.store(kKeepNone, std::memory_order_relaxed);
    k.wanted.store(false, std::memory_order_relaxed);
  }
  // Nor does it keep its own: a kernel lock it kept on a shared handle
  // would outlive it in the parent's.
  g_keeper_pid.store(-1, std::memory_order_relaxed);
}

// Whether this process has its keeper running (started at the first
// need; false when it cannot be).
bool keeper_running() {
  const pid_t me = getpid();
  const pid_t pid = g_keeper_pid.load(std::memory_order_relaxed);
  if (pid == me) return true;
  if (pid < 0) return false;
  static bool at_fork = [] { return pthread_atfork(nullptr, nullptr, keeper_forked) == 0; }();
  if (!at_fork) return false;
  // The keeper takes no signal: they stay the engine's.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t t;
  const bool ok = pthread_create(&t, &attr, keeper_main, nullptr) == 0;
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (ok) g_keeper_pid.store(me, std::memory_order_relaxed);
  return ok;
}

// The kernel lock of position 0 kept for the slot, had back: true (held
// again, no system call), or false (none kept; a keeper letting it go has
// done so).
bool claim_kept(int slot) {
  keep_slot &k = g_keep[slot];
  int idle = kKeepIdle;
  if (k.state.compare_exchange_strong(idle, kKeepBusy, std::memory_order_acq_rel)) {
    // As a take of a lock let go: while another process queues for it, it
    // goes to that process first, and this one queues behind.
    const int h = k.handle.load(std::memory_order_relaxed);
    if (!held_elsewhere(h, kKeptByte + kTurnstile)) return true;
    k.state.store(kKeepNone, std::memory_order_release);
    set_lock(h, F_OFD_SETLK, F_UNLCK, kKeptByte);
    return false;
  }
  while (k.state.load(std::memory_order_acquire) == kKeepFreeing) sched_yield();
  return false;
}

// The kernel lock of position 0 just taken with handle h: marked so that
// its release may keep it.
void mark_taken(int slot, int h) {
  if (!keeper_running()) return;
  keep_slot &k = g_keep[slot];
  k.handle.store(h, std::memory_order_relaxed);
  k.wanted.store(false, std::memory_order_relaxed);
  k.size = -1;
  k.wrote = false;
  k.state.store(kKeepBusy, std::memory_order_release);
  int top = g_keep_top.load(std::memory_order_relaxed);
  while (top <= slot && !g_keep_top.compare_exchange_weak(top, slot + 1, std::memory_order_acq_rel)) {
  }
}

// The release of position 0: true when the kernel lock is kept instead.
bool keep_on_release(int slot) {
  keep_slot &k = g_keep[slot];
  if (k.state.load(std::memory_order_acquire) != kKeepBusy) return false;
  if (k.wrote && !k.wanted.load(std::memory_order_acquire)) {
    k.idle_since.store(now_ms(), std::memory_order_relaxed);
    k.state.store(kKeepIdle, std::memory_order_release);
    // A waiter seen between the test and the store is let in by the
    // keeper's next round.
    return true;
  }
  k.wanted.store(false, std::memory_order_relaxed);
  k.state.store(kKeepNone, std::memory_order_release);
  return false;
}

// A take of position 0 without waiting that found it held: the holder may
// only keep it (another process's keeper lets it go once a waiter queues),
// so the take queues on the turnstile for as long as a kept lock may stay
// unused (a busy machine may run the keeper late); 0
// or EAGAIN.
int queue_briefly(int h) {
  if (set_lock(h, F_OFD_SETLK, F_WRLCK, kKeptByte + kTurnstile) != 0) return EAGAIN;
  const i64 end = now_ms() + kKeepIdleMs;
  int err;
  while (busy(err = set_lock(h, F_OFD_SETLK, F_WRLCK, kKeptByte)) && now_ms() < end) pause_ms(1);
  set_lock(h, F_OFD_SETLK, F_UNLCK, kKeptByte + kTurnstile);
  return busy(err) ? EAGAIN : err;
}

}  // namespace

bool dosio_lock(int slot, bool wait, bool lock) {
  int h = check_fd(slot);
  if (h < 0) return false;
  const i64 byte = fd_cache[slot].pos + kLockShadow;
  // While the slot's share bytes deny others every access no other process
  // has the file open, and a lock has nobody to keep out: the slot's own
  // list of its locks is all it needs (vev_share_set takes them in the
  // platform's locks before the denial ends, and lets the platform's go
  // when it begins), and a lock let go has no platform lock to end.
  if (fd_cache[slot].share_deny == 0x0F) return true;
  const bool header = byte == kKeptByte;
  if (header && g_keeper_pid.load(std::memory_order_relaxed) != 0) {
    if (lock ? claim_kept(slot) : keep_on_release(slot)) return true;
  }
  int err;
  if (!lock) {
    err = set_lock(h, F_OFD_SETLK, F_UNLCK, byte);
  } else if (!wait || !held_elsewhere(h, byte + kTurnstile)) {
    // Nobody queues for it: one attempt first.
    err = set_lock(h, F_OFD_SETLK, F_WRLCK, byte);
    if (busy(err)) err = EAGAIN;
  } else {
    err = EAGAIN;
  }
  if (lock && header && !wait && err == EAGAIN) err = queue_briefly(h);
  if (err == 0) {
    if (lock && header) mark_taken(slot, h);
    return true;
  }
  if (!wait || err != EAGAIN) {
    errno = err;
    return false;
  }
  // One waiting round: in the turnstile's queue, then for the byte.
  err = in_round([&](i64 end, bool ticking, u32 tick) {
    int e = wait_round(h, byte + kTurnstile, end, ticking, tick);
    if (e == 0) {
      if (velt::lock_queue_point != nullptr) velt::lock_queue_point(true);
      e = wait_round(h, byte, end, ticking, tick);
      set_lock(h, F_OFD_SETLK, F_UNLCK, byte + kTurnstile);
      if (velt::lock_queue_point != nullptr) velt::lock_queue_point(false);
    }
    return e;
  });
  if (err == 0) {
    if (header) mark_taken(slot, h);
    return true;
  }
  if (err == EINTR) {
    // Deadlock avoided: the caller decides whether to wait on.
    bt_lock_timed_out = true;
  }
  errno = err;
  return false;
}

i64 *vev_keep_size(int slot, bool write) {
  if (slot < 0 || slot >= kFdCacheSlots) return nullptr;
  keep_slot &k = g_keep[slot];
  if (k.state.load(std::memory_order_relaxed) != kKeepBusy) return nullptr;
  if (write) k.wrote = true;
  return &k.size;
}

void vev_keep_end(int slot) {
  if (slot < 0 || slot >= kFdCacheSlots) return;
  keep_slot &k = g_keep[slot];
  for (;;) {
    int st = k.state.load(std::memory_order_acquire);
    if (st == kKeepNone) return;
    if (st == kKeepFreeing) {
      sched_yield();
      continue;
    }
    if (k.state.compare_exchange_strong(st, kKeepNone, std::memory_order_acq_rel)) {
      // Busy: the slot's list holds the lock and lets it go itself.
      if (st == kKeepIdle) set_lock(k.handle.load(std::memory_order_relaxed), F_OFD_SETLK, F_UNLCK, kKeptByte);
      k.wanted.store(false, std::memory_order_relaxed);
      return;
    }
  }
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

// ---- Share bytes ----

namespace {

constexpr i64 kShareDeny = 4;  // the denied bits' bytes follow the access bits'
constexpr i64 kShareGate = 8;

// Shared locks of the bytes of the mask's bits (from first), or their
// release: 0, or the errno of the first lock that failed.
int share_bytes(int h, u8 mask, i64 first, short type) {
  for (int b = 0; b < 4; ++b)
    if ((mask & (1u << b)) != 0)
      if (int err = set_lock(h, F_OFD_SETLK, type, kShareBase + first + b); err != 0) return err;
  return 0;
}

// Whether another process holds a byte of the mask's bits (from first):
// 0 none, EAGAIN one, else the errno of the query.
int share_conflict(int h, u8 mask, i64 first) {
  for (int b = 0; b < 4; ++b) {
    bool held = false;
    if ((mask & (1u << b)) == 0) continue;
    if (int err = probe(h, kShareBase + first + b, &held); err != 0) return err;
    if (held) return EAGAIN;
  }
  return 0;
}

// The gate, exclusive: at once, else for one waiting round (busy: EAGAIN).
int take_gate(int h) {
  const i64 gate = kShareBase + kShareGate;
  int err = set_lock(h, F_OFD_SETLK, F_WRLCK, gate);
  if (!busy(err)) return err;
  err = in_round([&](i64 end, bool ticking, u32 tick) { return wait_round(h, gate, end, ticking, tick); });
  return err == EINTR ? EAGAIN : err;
}

}  // namespace

bool vev_share_set(int slot, u8 access, u8 deny) {
  const int h = check_fd(slot);
  if (h < 0) return false;
  fd_slot &s = fd_cache[slot];
  access &= 0x0F;
  deny &= 0x0F;
  vev_keep_end(slot);
  const u8 add_acc = access & ~s.share_acc, add_deny = deny & ~s.share_deny;
  if (add_acc != 0 || add_deny != 0) {
    int err = take_gate(h);
    if (err == 0) err = share_conflict(h, add_acc, kShareDeny);
    if (err == 0) err = share_conflict(h, add_deny, 0);
    if (err == 0) err = share_bytes(h, add_acc, 0, F_RDLCK);
    if (err == 0) err = share_bytes(h, add_deny, kShareDeny, F_RDLCK);
    if (err != 0) {
      // Nothing taken stays: the bytes the slot held before are kept.
      share_bytes(h, add_acc, 0, F_UNLCK);
      share_bytes(h, add_deny, kShareDeny, F_UNLCK);
    }
    set_lock(h, F_OFD_SETLK, F_UNLCK, kShareBase + kShareGate);
    if (err != 0) {
      dbg_log(2, "Share access %X deny %X refused for %s\n", access, deny, s.path);
      errno = err;
      return false;
    }
  }
  if (s.share_deny == 0x0F && deny != 0x0F) {
    // Others may open the file from now on: the slot's locks, taken while
    // nobody else could, become the platform's locks first.
    for (auto *n = static_cast<vev_lock *>(s.locks.first.get()); n != nullptr;
         n = static_cast<vev_lock *>(n->link.next.get()))
      set_lock(h, F_OFD_SETLK, F_WRLCK, n->pos + kLockShadow);
  }
  if (s.share_deny != 0x0F && deny == 0x0F) {
    // Nobody else has the file open now: the slot's locks are its list's
    // alone, and their platform locks go.
    for (auto *n = static_cast<vev_lock *>(s.locks.first.get()); n != nullptr;
         n = static_cast<vev_lock *>(n->link.next.get()))
      set_lock(h, F_OFD_SETLK, F_UNLCK, n->pos + kLockShadow);
  }
  share_bytes(h, s.share_acc & ~access, 0, F_UNLCK);
  share_bytes(h, s.share_deny & ~deny, kShareDeny, F_UNLCK);
  s.share_acc = access;
  s.share_deny = deny;
  dbg_log(2, "Share access %X deny %X for %s\n", access, deny, s.path);
  return true;
}

// ---- The open byte ----

namespace {
constexpr i64 kShareOpen = 9;  // held shared by every open of a data file
}  // namespace

bool vev_open_mark(int slot) {
  const int h = check_fd(slot);
  if (h < 0) return false;
  if (int err = set_lock(h, F_OFD_SETLK, F_RDLCK, kShareBase + kShareOpen); err != 0) {
    errno = err;
    return false;
  }
  fd_cache[slot].open_mark = true;
  return true;
}

bool vev_open_alone(int slot) {
  const int h = check_fd(slot);
  bool held = true;
  return h >= 0 && probe(h, kShareBase + kShareOpen, &held) == 0 && !held;
}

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
