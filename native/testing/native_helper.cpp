// Helper process of the native tests: the other process that holds a lock
// or changes an index while the test watches.
//   hold <file> <pos>                  locks the byte at pos, "locked"; on a
//                                      line from the test unlocks, "released"
//   hold-index <key file> <uid> <track> <retry ms>
//                                      takes the index header lock as user
//                                      uid (lock tracking 1 or 0), "locked";
//                                      on a line releases it, "released"
//   insert <key file> <long> <seed> <count> <retry ms>
//                                      inserts count random test keys (long
//                                      layout 1 or 0), a short pause after
//                                      each so that another process gets the
//                                      lock between them, "done"
//   flip <key file> <long> <add> <drop>
//                                      inserts the test key {"AA", 0, add}
//                                      and deletes {"AA", 0, drop} (data
//                                      seek 16 x the number), "done"
//   hold-rec <root> <file>             reads record CNTR of the test file
//                                      with a hold, "held"; on a line
//                                      releases it, "released"
//   incr <root> <file> <count> <retry ms> <var>
//                                      count times: reads CNTR with a
//                                      waiting hold, adds 1 to its counter
//                                      and rewrites it; "done". With var 1
//                                      the file has variable-length records
//                                      and the record's length changes with
//                                      every increment (it moves each time)
//   pick <root> <file> <count> <seed>  count times: reads one of REC0, REC1,
//                                      REC2 (variable length) by key with a
//                                      waiting hold, counts a record other
//                                      than the one asked, else adds 1 to
//                                      its counter and rewrites it at
//                                      another length; "done <others>"
//   put <root> <file> <letter> <count> <step> <first>
//                                      "ready"; on a line adds count records
//                                      whose keys are the letter and 3
//                                      base-36 digits of first, first + step,
//                                      ... (fixed length); "done"
//   turns <path> <letter> <other> <count>
//                                      "ready"; on a line takes the byte lock
//                                      of position 0 count times, each time
//                                      appending the letter and '1' when
//                                      the other writer waited for the lock
//                                      meanwhile, else '0'; "done". The
//                                      writers' notes to each other go
//                                      through the named pipes
//                                      <path>.<letter> (its own) and
//                                      <path>.<other>
//   lookup <root> <file> <count> <keys> <seed>
//                                      "ready"; on a line reads count random
//                                      keys of E000, E002, ... (keys of them)
//                                      by exact key; "misses <n>"
//   stop <root> <file> <op> <n> [alone] [fixed]
//                                      one change of a variable-length file
//                                      (op: rewrite-append, rewrite-reuse,
//                                      rewrite-place, insert-append,
//                                      insert-reuse, delete), the process
//                                      ending at once (exit 7) before its
//                                      n-th write; "done" when the change
//                                      ends first; alone: the file opened
//                                      with share mask 0; fixed: the file
//                                      has fixed-length records; fail: the
//                                      n-th write fails (EIO) in place of
//                                      the ending, "failed" when the change
//                                      then fails
//   make <root> <file> <letter> <count>
//                                      "ready"; on a line creates the file
//                                      (or opens it when it exists) and
//                                      adds count records as put does;
//                                      "done"
//   writer <root> <file> [alone]       adds records, "w <key>" after each
//                                      write has returned, until killed;
//                                      alone: the file opened with share
//                                      mask 0
//   fill <root> <file> <stderr file> <rlimit>
//                                      adds records until the disk is full
//                                      (with rlimit 1, a file-size limit
//                                      stands for the full disk)
//   share <root> <file> <access>:<share> ...
//                                      opens the test file once for each
//                                      pair of masks (hexadecimal), "open"
//                                      or "refused <status>" for each; then
//                                      "close <n>" closes the n-th (from 1),
//                                      "closed"; an empty line ends
//   swap <root> <file> <letter> <count> <n>
//                                      builds the test file whole from count
//                                      records as put writes them (step 1
//                                      from 0), the process ending at once
//                                      (exit 7) before its n-th rename or
//                                      removal of a file (n 0: none); "done"
//                                      when the build ends first
//   change <root> <file> <var> <keys>  opens the test file (variable-length
//                                      records with var 1; keys 0 or 2: none
//                                      or both of its keys), "ready"; then
//                                      one change a line, "done" after
//                                      each: "add <letter> <count>" adds
//                                      records whose keys are the letter
//                                      and 3 base-36 digits of 0, 1, ...
//                                      and whose second keys descend from
//                                      "ZZZZ"; "empty" deletes every record;
//                                      "put <text>" adds the record of the
//                                      text (20 bytes, padded with blanks),
//                                      "set <text>" rewrites the record of
//                                      the text's first 4 bytes to the
//                                      text, "del <key>" deletes the record
//                                      of the key (its first 4 bytes)
// Each waits for a last line (or the end of its input) before it ends,
// but swap and change.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/os.h"
#include "core/region.h"
#include "fms/fm.h"
#include "fms/mm_file.h"
#include "fms/testing/fm_testing.h"
#include "native/bt.h"
#include "native/testing/native_testing.h"
#include "native/u_drv.h"

namespace {

void say(const char *text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

void wait_line() {
  char line[64];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return;
}

int hold(const char *path, i32 pos) {
  int slot = velt_open(path, kVevRdWr);
  if (slot < 0 || velt_seek(slot, pos, 0) != pos || !bt_share(slot, false, true, kLockAnalyser)) return 3;
  say("locked");
  wait_line();
  velt_seek(slot, pos, 0);
  if (!bt_share(slot, false, false, kLockAnalyser)) return 4;
  say("released");
  wait_line();
  return 0;
}

// Takes the lock of position 0, writes a byte of the file under it and
// lets it go (so that it may stay kept in the kernel), then waits.
int write_under(const char *path) {
  int slot = velt_open(path, kVevRdWr);
  if (slot < 0 || velt_seek(slot, 0, 0) != 0 || !bt_share(slot, true, true, kLockAnalyser)) return 3;
  const u8 byte = 0;
  if (velt_seek(slot, 0, 0) != 0 || velt_write(slot, &byte, 1) != 1 || velt_seek(slot, 0, 0) != 0) return 4;
  if (!bt_share(slot, false, false, kLockAnalyser)) return 5;
  say("released");
  wait_line();
  return 0;
}

int hold_index(const char *path, const char *uid, bool track) {
  std::memcpy(com->user_id, uid, 3);
  int st;
  bt_file *f = bopen(&st, path, 0);
  if (f == nullptr || st != kBtOk) return 3;
  if (track) f->flags |= kBtTrackLocks;
  bfid *b = baccess(&st, f, 0);
  if (b == nullptr || !block(b, true)) return 4;
  say("locked");
  wait_line();
  bunlock(b, true);
  say("released");
  wait_line();
  return 0;
}

// The test key of an index file selected on a new access block; null with
// the exit code (3 the file, 4 the key) when it cannot be had.
bfid *open_test_key(const char *path, bool long_key, int *code) {
  int st;
  bt_file *f = bopen(&st, path, 0);
  *code = 3;
  if (f == nullptr || st != kBtOk) return nullptr;
  bfid *b = baccess(&st, f, 0);
  bt_keydesc d = velt_test::test_key(long_key);
  *code = 4;
  return b != nullptr && bsetkey(b, &d, false) == kBtOk ? b : nullptr;
}

int insert(const char *path, bool long_key, u32 seed, int n) {
  int st;
  bfid *b = open_test_key(path, long_key, &st);
  if (b == nullptr) return st;
  velt_test::key_gen gen(seed);
  for (int i = 0; i < n; ++i) {
    velt_test::trec r(gen.next());
    st = binsert(b, r.bytes, 16 * (i + 1));
    if (st != kBtOk && st != kBtDuplicate) return 5;
    usleep(300);
  }
  say("done");
  wait_line();
  return 0;
}

int flip(const char *path, bool long_key, u32 add, u32 drop) {
  int code;
  bfid *b = open_test_key(path, long_key, &code);
  if (b == nullptr) return code;
  const velt_test::trec in(velt_test::tkey{{'A', 'A'}, 0, add});
  const velt_test::trec out(velt_test::tkey{{'A', 'A'}, 0, drop});
  if (binsert(b, in.bytes, static_cast<i32>(16 * add)) != kBtOk) return 5;
  if (bdelete(b, out.bytes, static_cast<i32>(16 * drop)) != kBtOk) return 6;
  say("done");
  wait_line();
  return 0;
}

// ---- Files through the file manager on the native driver ----

std::string g_root;

void bind_root() {
  auto *text = static_cast<char *>(MM_ALLOC(mm_generic_pool(), static_cast<u32>(g_root.size() + 1)));
  std::memcpy(text, g_root.c_str(), g_root.size() + 1);
  com->inst_paths[1].len = static_cast<u16>(g_root.size());
  com->inst_paths[1].str = text;
  velt::u_bind();
  unix_fm_init();
}

bool start_files(const char *root) {
  g_root = root;
  velt::bt_stat_line_point = [](const char *) {};
  velt::mm_bind();
  fm_testing::bind_disk_driver = bind_root;
  bind_root();
  return velt::fm_book_init();
}

// The test file created or opened with these masks; null with the status
// in *status.
arb *open_with(const char *file, bool var, u8 access, u8 share, u32 *status = nullptr, u8 keys = 2) {
  FDB *fdb = fm_testing::describe(file, keys, var ? 1 : 0);
  if (!FM_CREATE(fdb, com->base_scope, 10, kFoCreateOpen, access, share)) {
    if (status != nullptr) *status = fdb->status;
    return nullptr;
  }
  return fm_testing::open_arb(fdb);
}

arb *open_test_file(const char *root, const char *file, bool var = false, u8 keys = 2) {
  return start_files(root) ? open_with(file, var, 0x0F, 0x0F, nullptr, keys) : nullptr;
}

bool read_held(arb *a, const char *key, bool wait) {
  ut_cpy_fill(a->rec.get(), key, 20);
  a->key_num = 0;
  a->key_end = nullptr;
  a->lock_wait = wait ? kWaitForever : 0;
  a->options = kAoEqual | kAoHold;
  return fm_read(a);
}

bool read_counter(arb *a, bool wait) { return read_held(a, "CNTR", wait); }

// An operation that failed: its status on standard error, the exit code.
int failed(const char *what, const arb *a, int code) {
  std::fprintf(stderr, "helper: %s failed with %u\n", what, static_cast<unsigned>(a->status));
  return code;
}

// Adds 1 to the 8-digit counter at bytes 4-11 and rewrites the record; in a
// variable-length file its length becomes 12 + the counter modulo 3.
bool bump(arb *a, bool var) {
  char digits[24] = {};
  std::memcpy(digits, a->rec.get() + 4, 8);
  const long n = std::strtol(digits, nullptr, 10) + 1;
  std::snprintf(digits, sizeof digits, "%08ld", n);
  std::memcpy(a->rec.get() + 4, digits, 8);
  if (var) {
    std::memset(a->rec.get() + 12, '+', 8);
    a->rec_len = static_cast<u16>(12 + n % 3);
  }
  a->options = 0;
  return fm_rewrite(a);
}

int hold_rec(const char *root, const char *file) {
  arb *a = open_test_file(root, file);
  if (a == nullptr || !read_counter(a, false)) return 3;
  say("held");
  wait_line();
  fm_release(a);
  say("released");
  wait_line();
  return 0;
}

int incr(const char *root, const char *file, int n, bool var) {
  arb *a = open_test_file(root, file, var);
  if (a == nullptr) return 3;
  for (int i = 0; i < n; ++i) {
    if (!read_counter(a, true)) return failed("read", a, 4);
    if (!bump(a, var)) return failed("rewrite", a, 5);
  }
  say("done");
  wait_line();
  return 0;
}

int pick(const char *root, const char *file, int n, u32 seed) {
  arb *a = open_test_file(root, file, true);
  if (a == nullptr) return 3;
  std::mt19937 rng(seed);
  int others = 0;
  for (int i = 0; i < n; ++i) {
    char key[5] = "REC0";
    key[3] = static_cast<char>('0' + rng() % 3);
    if (!read_held(a, key, true)) return failed("read", a, 4);
    if (std::memcmp(a->rec.get(), key, 4) != 0) {
      ++others;
      fm_release(a);
      continue;
    }
    if (!bump(a, true)) return failed("rewrite", a, 5);
  }
  std::printf("done %d\n", others);
  std::fflush(stdout);
  wait_line();
  return 0;
}

// The key of record i: four characters of base 36.
void writer_key(u32 i, char *out) {
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int d = 3; d >= 0; --d, i /= 36) out[d] = digits[i % 36];
}

int writer(const char *root, const char *file, bool alone) {
  arb *a = start_files(root) ? open_with(file, false, 0x0F, alone ? 0 : 0x0F) : nullptr;
  if (a == nullptr) return 3;
  for (u32 i = 0; i < 1000000; ++i) {
    char rec[21];
    writer_key(i * 7 % 1679616, rec);
    std::snprintf(rec + 4, sizeof rec - 4, "%04u%012u", (i * 13) % 97, i);
    if (!fm_testing::put(a, rec)) return 4;
    std::printf("w %.4s\n", rec);
    std::fflush(stdout);
  }
  return 0;
}

// Adds n records whose keys are the letter and 3 base-36 digits of first,
// first + step, ...; "done".
int add_recs(arb *a, char letter, u32 n, u32 step, u32 first) {
  for (u32 i = 0; i < n; ++i) {
    char rec[21];
    writer_key(first + i * step, rec);
    rec[0] = letter;
    std::snprintf(rec + 4, sizeof rec - 4, "%016u", i);
    if (!fm_testing::put(a, rec)) return 4;
  }
  say("done");
  wait_line();
  return 0;
}

int put(const char *root, const char *file, char letter, u32 n, u32 step, u32 first) {
  arb *a = open_test_file(root, file);
  if (a == nullptr) return 3;
  say("ready");
  wait_line();
  return add_recs(a, letter, n, step, first);
}

// The turn-taking writers' notes to each other, one byte each: "q" as
// the writer takes its place in the lock's queue, "g" as it leaves it, "d"
// once it has taken all its turns. This writer's pipe holds the other's
// notes; the other's pipe takes this one's.
int g_turn_notes = -1;
int g_turn_peer = -1;

void note(char c) {
  while (::write(g_turn_peer, &c, 1) < 0 && errno == EINTR) {
  }
}

// What the other writer's notes say so far.
struct peer_state {
  bool queued = false, done = false;
  // Takes the notes that came; with wait, first waits for one. False
  // when the pipe fails.
  bool take(bool wait) {
    if (wait) {
      pollfd p{g_turn_notes, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0)
        if (errno != EINTR) return false;
    }
    for (;;) {
      char c = 0;
      const ssize_t n = ::read(g_turn_notes, &c, 1);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n < 0 && errno == EINTR) continue;
      if (n != 1) return false;
      if (c == 'q' || c == 'g') queued = c == 'q';
      if (c == 'd') done = true;
    }
  }
};

// Turns at the byte lock of position 0: each appends {letter, '1' when the
// other writer waited for the lock meanwhile, else '0'} to the file.
// Holding the lock, a writer takes the other's notes and, unless they say
// it is queued for the lock or done, waits for its next: so each turn
// meets the other writer waiting whenever it has turns left, whatever the
// machine's load, with no pause and no poll of the lock's state.
int turns(const char *path, char letter, char other, u32 n) {
  const int slot = velt_open(path, kVevRdWr);
  const std::string own = std::string(path) + "." + letter, peer = std::string(path) + "." + other;
  // Opened for reading and writing, neither open waits for the other end.
  g_turn_notes = ::open(own.c_str(), O_RDWR | O_NONBLOCK);
  g_turn_peer = ::open(peer.c_str(), O_RDWR);
  if (slot < 0 || g_turn_notes < 0 || g_turn_peer < 0) return 3;
  velt::lock_queue_point = [](bool queued) { note(queued ? 'q' : 'g'); };
  say("ready");
  wait_line();
  peer_state peer_is;
  for (u32 i = 0; i < n; ++i) {
    if (velt_seek(slot, 0, 0) != 0 || !bt_share(slot, true, true, kLockDataHdr)) return 4;
    if (!peer_is.take(false)) return 4;
    while (!peer_is.queued && !peer_is.done)
      if (!peer_is.take(true)) return 4;
    const char rec[2] = {letter, peer_is.queued ? '1' : '0'};
    if (velt_seek(slot, 0, 2) < 0 || velt_write(slot, rec, 2) != 2) return 4;
    if (velt_seek(slot, 0, 0) != 0 || !bt_share(slot, true, false, kLockDataHdr)) return 4;
  }
  note('d');
  say("done");
  wait_line();
  return 0;
}

// The file created only once the test says so, so that several processes
// create it at one moment.
// Creates the file (or finds it made), says which ("made" or "found"),
// and adds n records.
int make(const char *root, const char *file, char letter, u32 n) {
  say("ready");
  wait_line();
  if (!start_files(root)) return 3;
  FDB *fdb = fm_testing::describe(file, 2);
  if (!FM_CREATE(fdb, com->base_scope, 10, kFoCreateOpen, 0x0F, 0x0F)) return 3;
  if (fdb->status != 0 && fdb->status != kFsExisted) return 5;
  say(fdb->status == 0 ? "made" : "found");
  return add_recs(fm_testing::open_arb(fdb), letter, n, 1, 0);
}

int lookup(const char *root, const char *file, u32 n, u32 keys, u32 seed) {
  arb *a = open_test_file(root, file);
  if (a == nullptr) return 3;
  std::mt19937 rng(seed);
  say("ready");
  wait_line();
  u32 misses = 0;
  for (u32 i = 0; i < n; ++i) {
    char key[5] = {};
    writer_key(rng() % keys * 2, key);
    key[0] = 'E';
    ut_cpy_fill(a->rec.get(), key, 20);
    a->key_num = 0;
    a->key_end = nullptr;
    a->lock_wait = 0;
    a->options = kAoEqual;
    if (!fm_read(a) || std::memcmp(a->rec.get(), key, 4) != 0) ++misses;
  }
  std::printf("misses %u\n", misses);
  std::fflush(stdout);
  wait_line();
  return 0;
}

// Writes left before the process stops.
int g_writes_left = 0;

int stop_at_write(int, i32) {
  if (--g_writes_left == 0) _exit(7);
  return 0;
}

int fail_at_write(int, i32) { return --g_writes_left == 0 ? EIO : 0; }

int stop(const char *root, const char *file, const std::string &op, int n, bool alone, bool fixed, bool fail) {
  arb *a = start_files(root) ? open_with(file, !fixed, 0x0F, alone ? 0 : 0x0F) : nullptr;
  if (a == nullptr) return 3;
  auto arm = [n, fail] {
    g_writes_left = n;
    velt::vev_write_fault_point = fail ? fail_at_write : stop_at_write;
  };
  bool ok = false;
  if (op == "rewrite-append" || op == "rewrite-reuse" || op == "rewrite-place" || op == "delete") {
    const char *key = op == "delete"           ? "K020"
                      : op == "rewrite-append" ? "K010"
                      : op == "rewrite-place"  ? "K012"
                                               : "K011";
    if (!read_held(a, key, true)) return 4;
    arm();
    if (op == "delete") {
      a->options = 0;
      ok = fm_del(a);
    } else {
      // In place the record keeps the length it has.
      std::memset(a->rec.get() + 4, 'N', 16);
      if (op != "rewrite-place") a->rec_len = op == "rewrite-append" ? 20 : 14;
      a->options = 0;
      ok = fm_rewrite(a);
    }
  } else if (op == "insert-append" || op == "insert-reuse") {
    ut_cpy_fill(a->rec.get(), op == "insert-append" ? "K500NNNNNNNNNNNNNNNN" : "K501NNNNNNNNNNNNNNNN", 20);
    a->rec_len = op == "insert-append" ? 20 : 14;
    arm();
    a->options = 0;
    ok = fm_write(a);
  }
  velt::vev_write_fault_point = nullptr;
  if (!ok && !fail) return 5;
  say(ok ? "done" : "failed");
  return 0;
}

// Renames and removals left before the process stops.
int g_names_left = 0;

void stop_at_name(const char *) {
  if (--g_names_left == 0) _exit(7);
}

int swap(const char *root, const char *file, char letter, u32 n, int stop_at) {
  if (!start_files(root)) return 3;
  FDB *fdb = fm_testing::describe(file, 2);
  struct recs {
    char letter;
    u32 n;
  } c{letter, n};
  const auto fill = [](arb *a, void *ctx) {
    const recs *r = static_cast<const recs *>(ctx);
    u8 *buf = static_cast<u8 *>(velt::fm_zalloc(20));
    for (u32 i = 0; i < r->n; ++i) {
      char rec[21];
      writer_key(i, rec);
      rec[0] = r->letter;
      std::snprintf(rec + 4, sizeof rec - 4, "%016u", i);
      std::memcpy(buf, rec, 20);
      a->rec = buf;
      a->rec_len = 20;
      a->options = 0;
      if (!fm_write(a)) return false;
    }
    return true;
  };
  g_names_left = stop_at;
  if (stop_at > 0) velt::vev_name_fault_point = stop_at_name;
  const u8 ok = velt::fm_build_whole(fdb, n, kFoNoDict | kFoSysdirOpt, fill, &c);
  velt::vev_name_fault_point = nullptr;
  if (!ok) {
    std::fprintf(stderr, "helper: build failed with %u\n", static_cast<unsigned>(fdb->status));
    return 5;
  }
  say("done");
  return 0;
}

int fill(const char *root, const char *file, const char *errors, bool size_limit) {
  if (std::freopen(errors, "w", stderr) == nullptr) return 6;
  arb *a = open_test_file(root, file);
  if (a == nullptr) return 3;
  if (size_limit) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {
      256 * 1024, 256 * 1024
    };
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  for (u32 i = 0; i < 1000000; ++i) {
    char rec[21];
    writer_key(i, rec);
    std::snprintf(rec + 4, sizeof rec - 4, "%016u", i);
    if (!fm_testing::put(a, rec)) return 4;
  }
  return 5;
}

int share(const char *root, const char *file, int n, char **masks) {
  if (!start_files(root)) return 3;
  std::vector<arb *> opens;
  for (int i = 0; i < n; ++i) {
    const char *colon = std::strchr(masks[i], ':');
    const auto access = static_cast<u8>(std::strtoul(masks[i], nullptr, 16));
    const auto mask = static_cast<u8>(colon != nullptr ? std::strtoul(colon + 1, nullptr, 16) : 0);
    u32 status = 0;
    opens.push_back(open_with(file, false, access, mask, &status));
    char text[32];
    std::snprintf(text, sizeof text, "refused %u", static_cast<unsigned>(status));
    say(opens.back() != nullptr ? "open" : text);
  }
  for (char line[64]; std::fgets(line, sizeof line, stdin) != nullptr && line[0] != '\n';) {
    const int k = std::strncmp(line, "close ", 6) == 0 ? std::atoi(line + 6) : 0;
    if (k < 1 || k > n || opens[static_cast<size_t>(k - 1)] == nullptr) return 4;
    FM_CLOSE(opens[static_cast<size_t>(k - 1)], 0);
    opens[static_cast<size_t>(k - 1)] = nullptr;
    say("closed");
  }
  return 0;
}

int change(const char *root, const char *file, bool var, u8 keys) {
  arb *a = open_test_file(root, file, var, keys);
  if (a == nullptr) return 3;
  say("ready");
  for (char line[64]; std::fgets(line, sizeof line, stdin) != nullptr && line[0] != '\n';) {
    char letter = 0;
    unsigned n = 0;
    if (std::sscanf(line, "add %c %u", &letter, &n) == 2) {
      for (u32 i = 0; i < n; ++i) {
        char rec[21];
        writer_key(i, rec);
        rec[0] = letter;
        writer_key(1679615 - i, rec + 4);
        rec[4] = 'Z';
        std::snprintf(rec + 8, sizeof rec - 8, "%012u", i);
        a->rec_len = 20;  // a read that found nothing left none
        if (!fm_testing::put(a, rec)) return 4;
      }
    } else if (std::strncmp(line, "empty", 5) == 0) {
      a->key_num = 0;
      if (!fm_del_all(a)) return 5;
    } else if (std::strncmp(line, "put ", 4) == 0) {
      line[std::strcspn(line, "\n")] = 0;
      a->rec_len = 20;
      if (!fm_testing::put(a, line + 4)) return 4;
    } else if (std::strncmp(line, "set ", 4) == 0) {
      // The record of the key (its first 4 characters) rewritten to the
      // text.
      line[std::strcspn(line, "\n")] = 0;
      char key[5] = {};
      std::memcpy(key, line + 4, 4);
      if (!read_held(a, key, true)) return 5;
      ut_cpy_fill(a->rec.get(), line + 4, 20);
      a->rec_len = 20;
      a->options = 0;
      if (!fm_rewrite(a)) return 5;
    } else if (std::strncmp(line, "del ", 4) == 0) {
      line[std::strcspn(line, "\n")] = 0;
      if (!read_held(a, line + 4, true)) return 5;
      a->options = 0;
      if (!fm_del(a)) return 5;
    } else {
      return 6;
    }
    say("done");
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  return velt::run_on_engine_thread([&] {
    if (!os_init(1, argv)) return 70;
    binit();
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hold" && argc == 4) return hold(argv[2], static_cast<i32>(std::strtol(argv[3], nullptr, 0)));
    if (mode == "write-under" && argc == 3) return write_under(argv[2]);
    if (mode == "hold-index" && argc == 6) {
      velt::lock_retry_ms = static_cast<u32>(std::atoi(argv[5]));
      return hold_index(argv[2], argv[3], argv[4][0] == '1');
    }
    if (mode == "insert" && argc == 7) {
      velt::lock_retry_ms = static_cast<u32>(std::atoi(argv[6]));
      return insert(argv[2], argv[3][0] == '1', static_cast<u32>(std::atoi(argv[4])), std::atoi(argv[5]));
    }
    if (mode == "flip" && argc == 6)
      return flip(argv[2], argv[3][0] == '1', static_cast<u32>(std::atoi(argv[4])),
                  static_cast<u32>(std::atoi(argv[5])));
    if (mode == "hold-rec" && argc == 4) return hold_rec(argv[2], argv[3]);
    if (mode == "incr" && argc == 7) {
      velt::lock_retry_ms = static_cast<u32>(std::atoi(argv[5]));
      return incr(argv[2], argv[3], std::atoi(argv[4]), argv[6][0] == '1');
    }
    if (mode == "pick" && argc == 6)
      return pick(argv[2], argv[3], std::atoi(argv[4]), static_cast<u32>(std::atoi(argv[5])));
    if (mode == "put" && argc == 8)
      return put(argv[2], argv[3], argv[4][0], static_cast<u32>(std::atoi(argv[5])),
                 static_cast<u32>(std::atoi(argv[6])), static_cast<u32>(std::atoi(argv[7])));
    if (mode == "turns" && argc == 6)
      return turns(argv[2], argv[3][0], argv[4][0], static_cast<u32>(std::atoi(argv[5])));
    if (mode == "make" && argc == 6) return make(argv[2], argv[3], argv[4][0], static_cast<u32>(std::atoi(argv[5])));
    if (mode == "lookup" && argc == 7)
      return lookup(argv[2], argv[3], static_cast<u32>(std::atoi(argv[4])), static_cast<u32>(std::atoi(argv[5])),
                    static_cast<u32>(std::atoi(argv[6])));
    bool alone = std::string(argv[argc - 1]) == "alone";
    if (mode == "stop" && argc >= 6 && argc <= 9) {
      bool fixed = false, fail = false;
      for (int i = 6; i < argc; ++i) {
        alone = alone || std::string(argv[i]) == "alone";
        fixed = fixed || std::string(argv[i]) == "fixed";
        fail = fail || std::string(argv[i]) == "fail";
      }
      return stop(argv[2], argv[3], argv[4], std::atoi(argv[5]), alone, fixed, fail);
    }
    if (mode == "writer" && argc == (alone ? 5 : 4)) return writer(argv[2], argv[3], alone);
    if (mode == "swap" && argc == 7)
      return swap(argv[2], argv[3], argv[4][0], static_cast<u32>(std::atoi(argv[5])), std::atoi(argv[6]));
    if (mode == "fill" && argc == 6) return fill(argv[2], argv[3], argv[4], argv[5][0] == '1');
    if (mode == "change" && argc == 6)
      return change(argv[2], argv[3], argv[4][0] == '1', static_cast<u8>(std::atoi(argv[5])));
    if (mode == "share" && argc >= 5) return share(argv[2], argv[3], argc - 4, argv + 4);
    return 2;
  });
}
