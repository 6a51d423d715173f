// Native data files against SQLite on the same work: N records of 100
// bytes with an 8-byte unique key (in a second configuration also a 4-byte
// key with duplicates): inserts in random key order, random keyed reads, an
// ordered scan and random held rewrites, the open of the full file, and
// its open and close again and again (the file manager's road).
//
// Two native roads are measured: the file manager's calls on the native
// driver (fm_write, fm_read, fm_start and fm_rdnxt, fm_read with a hold and
// fm_rewrite, FM_OPEN), which is what applications run, and the record
// layer beneath it (brfput, brfseek, brffirst and brfnext, brfrewrite) with
// one key. Both take the index header lock on every change and on every
// step that leaves its leaf, and reread what sharing a file between
// processes needs (through the files' mappings). SQLite has a table
// with the same primary key (and an index on the second key), autocommit,
// synchronous=OFF and its rollback journal (journal_mode=DELETE), as the
// native files journal every change; a second table of ratios takes
// SQLite with journal_mode=OFF. A last variant inserts and rewrites while a
// second process keeps the file open and reads a record every millisecond.
//
//   native_bench [--keys=1,2] [--dir=DIRECTORY] [--marks] [--sync] [--scan [--cold]] [records ...]
//
// --scan runs the random load, the random reads and the ordered scan alone
// (the file manager beside SQLite), for the scan at sizes whose full run
// takes too long; with --cold too, the reads are left out and the files
// put out of the page cache before the scan (use a directory on a disk).
//
// With --sync every change is durable across a stop of the whole system:
// the native files run with VELT_SYNC (a change's journal and then its
// pair put on the disk before the change ends), and SQLite with
// synchronous=FULL (the table without journal stays without sync).
//
// Each size runs in each key configuration (default: 100000 records, one
// and two keys). Ratios are native operations per second over SQLite's:
// above 1 the native road is faster; the "cpu" ratios compare processor
// time (user and system), which a machine busy with other work disturbs
// less than the wall clock. After the sizes, a table gives the
// microseconds per operation at each size and their growth from the
// smallest size.
//
// SQLite runs twice: as it runs by default, taking and letting go of its
// file lock at every statement, and with PRAGMA locking_mode=EXCLUSIVE, one
// process holding its file throughout (as a batch job or a single user
// does); each gets its ratios. A second file of each road is loaded in key
// order and scanned: the native data file then holds its records in the
// order a scan reads them. The file manager's road also inserts and
// rewrites a file opened alone (share mask 0: no other process may open
// it), beside SQLite's figures of the same work.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/os.h"
#include "core/region.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "native/brf.h"
#include "native/u_drv.h"

namespace {

constexpr u32 kRecLen = 100;
constexpr u32 kDupValues = 1000;  // distinct values of the second key

using clock_type = std::chrono::steady_clock;

// A moment by the wall clock and by the processor time of this process
// (user and system), which a busy machine disturbs less.
struct stamp {
  clock_type::time_point wall;
  double cpu;
};

double cpu_now() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// With --marks, each measured phase first writes its name to standard
// error, so that a trace or profile of the run can be cut into phases.
bool g_marks = false;
// --sync: both stores durable across a stop of the system.
bool g_sync = false;

stamp start(const char *phase) {
  if (g_marks) {
    std::fprintf(stderr, "phase: %s\n", phase);
    std::fflush(stderr);
  }
  return {clock_type::now(), cpu_now()};
}

double seconds_since(const stamp &t) { return std::chrono::duration<double>(clock_type::now() - t.wall).count(); }

// Operations per second by the wall clock and by processor time; negative:
// not run.
struct rate {
  double wall = -1, cpu = -1;
};

rate rate_since(const stamp &t, size_t n) {
  const double wall = seconds_since(t), cpu = cpu_now() - t.cpu;
  return {static_cast<double>(n) / wall, static_cast<double>(n) / (cpu > 0 ? cpu : 1e-9)};
}

void put_be(u64 v, int n, u8 *out) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<u8>(v >> (8 * (n - 1 - i)));
}

u32 second_key(u64 k) { return static_cast<u32>((k >> 7) % kDupValues); }

// Bytes 0-7 the key, bytes 8-11 the second key's value, the rest filler
// that changes with the salt.
void fill(u64 k, u32 salt, u8 *rec) {
  put_be(k, 8, rec);
  put_be(second_key(k), 4, rec + 8);
  for (u32 i = 12; i < kRecLen; ++i) rec[i] = static_cast<u8>(k * 31 + i + salt);
}

u64 file_size(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? static_cast<u64>(st.st_size) : 0;
}

// The rates of each kind (ordered_*: the file loaded in key order; alone_*:
// the file opened by one logical file that denies others every access); the
// open, and an open with its close of the full pair, in seconds.
struct result {
  rate insert, read, scan, rewrite, ordered_insert, ordered_scan, alone_insert, alone_rewrite;
  rate reader_insert, reader_rewrite;  // a second process reading meanwhile
  double open = -1, open_close = -1;
  u64 bytes = 0;
};

bool fail(const char *road, const char *what, long st) {
  std::fprintf(stderr, "%s: %s failed with %ld\n", road, what, st);
  return false;
}

struct workload {
  std::vector<u64> keys;    // insert order
  std::vector<u64> sorted;  // the same keys in key order
  std::vector<u64> probes;  // random keys of the file
  int key_cnt;
};

// ---- The file manager on the native driver ----

std::string g_root;  // the data root of the file manager's files

// Each run has a file of its own name: a closed file may stay open in the
// driver's handle cache.
FDB *bench_fdb(int key_cnt, const char *name) {
  auto *sdb = static_cast<SDB *>(velt::fm_zalloc(2 * sizeof(SDB)));
  auto *kdb = static_cast<KDB *>(velt::fm_zalloc(2 * sizeof(KDB)));
  auto *fdb = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
  init_sdb_func(&sdb[0], 1, 0, 8, kStAlpha, kKeyOrder);
  init_sdb_func(&sdb[1], 2, 8, 4, kStAlpha, kKeyOrder);
  INIT_KDB(&kdb[0], 0, kAscending, 0, &sdb[0], 1);
  INIT_KDB(&kdb[1], 2, kAscending, kKeyDups, &sdb[1], 1);
  INIT_FDB(fdb, kClassDisk, kRecLen, 0, kdb, static_cast<u8>(key_cnt));
  // A module file of the system: no structure file, no SYSDIR record.
  INIT_DB_PATH(fdb, "", "0AD", "00", name, kPathEm);
  std::memcpy(fdb->path.src_app, "0SA", 3);
  std::memcpy(fdb->path.src_ver, "00", 2);
  return fdb;
}

// Removes the files of the name under the data root, adding their sizes.
void remove_files(const char *name, u64 *bytes) {
  std::error_code ec;
  for (const auto &e : std::filesystem::recursive_directory_iterator(g_root, ec)) {
    if (!e.is_regular_file(ec) || e.path().stem() != name) continue;
    *bytes += e.file_size(ec);
    std::filesystem::remove(e.path(), ec);
  }
}

int g_runs = 0;

void next_name(char (&name)[16]) { std::snprintf(name, sizeof name, "BENCH%d", ++g_runs % 100); }

// The file manager's steps of each road, each measured under its phase
// name; false (with the failure told) when a call fails.
bool fm_insert(arb *a, const std::vector<u64> &keys, const char *road, const char *phase, rate *out) {
  u8 *rec = a->rec.get();
  auto t = start(phase);
  for (u64 k : keys) {
    fill(k, 0, rec);
    a->rec_len = kRecLen;
    a->options = 0;
    if (!fm_write(a)) return fail(road, "insert", a->status);
  }
  *out = rate_since(t, keys.size());
  return true;
}

bool fm_scan(arb *a, size_t want, const char *road, const char *phase, rate *out) {
  auto t = start(phase);
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return fail(road, "start", a->status);
  size_t n = 0;
  for (;;) {
    a->options = 0;
    if (!fm_rdnxt(a)) break;
    ++n;
  }
  if (a->status != kFsEof) return fail(road, "read next", a->status);
  if (n != want) return fail(road, "scan count", static_cast<long>(n));
  *out = rate_since(t, n);
  return true;
}

bool fm_held_rewrite(arb *a, const std::vector<u64> &probes, const char *road, const char *phase, rate *out) {
  u8 *rec = a->rec.get();
  auto t = start(phase);
  for (u64 k : probes) {
    put_be(k, 8, rec);
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual | kAoHold;
    if (!fm_read(a)) return fail(road, "held read", a->status);
    fill(k, 1, rec);
    a->rec_len = kRecLen;
    a->options = 0;
    if (!fm_rewrite(a)) return fail(road, "rewrite", a->status);
  }
  *out = rate_since(t, probes.size());
  return true;
}

// The file of the name opened again, its record buffer rec.
arb *fm_reopen(int key_cnt, const char *name, u8 share, u8 *rec) {
  FDB *fdb = bench_fdb(key_cnt, name);
  if (!FM_OPEN(fdb, com->base_scope, 0, 0x0F, share)) {
    fail("file manager", "open", fdb->status);
    return nullptr;
  }
  arb *a = fdb->fi_arb.get();
  a->rec = rec;
  a->max_len = kRecLen;
  return a;
}

// A new file of a name of its own (name), open with a record buffer.
arb *fm_new(int key_cnt, char (&name)[16], const char *road) {
  next_name(name);
  FDB *fdb = bench_fdb(key_cnt, name);
  arb *a = fm_testing::make(fdb);
  if (a == nullptr) {
    fail(road, "create", fdb->status);
    return nullptr;
  }
  a->rec = fm_testing::buf(kRecLen);
  return a;
}

// A file loaded in key order through the file manager, and its ordered
// scan.
bool run_fm_ordered(const workload &w, result *r) {
  const char *road = "file manager, key order";
  char name[16];  // at most 8 used
  arb *a = fm_new(w.key_cnt, name, road);
  if (a == nullptr) return false;
  u8 *rec = a->rec.get();
  if (!fm_insert(a, w.sorted, road, "fm ordered insert", &r->ordered_insert)) return false;
  if (!FM_CLOSE(a, 0)) return fail(road, "close", a->status);
  if ((a = fm_reopen(w.key_cnt, name, 0x0F, rec)) == nullptr) return false;
  if (!fm_scan(a, w.sorted.size(), road, "fm ordered scan", &r->ordered_scan)) return false;
  if (!FM_CLOSE(a, 0)) return fail(road, "close", a->status);
  u64 ignored = 0;
  remove_files(name, &ignored);
  return true;
}

// Inserts and held rewrites of a file opened so that no other process may
// open it (share mask 0), as SQLite's exclusive locking mode holds its file.
bool run_fm_alone(const workload &w, result *r) {
  const char *road = "file manager, file alone";
  char name[16];  // at most 8 used
  next_name(name);
  FDB *fdb = bench_fdb(w.key_cnt, name);
  if (!FM_CREATE(fdb, com->base_scope, 0, kFoCreateOpen | kFoNoDict | kFoSysdirOpt, 0x0F, 0))
    return fail(road, "create", fdb->status);
  arb *a = fdb->fi_arb.get();
  a->rec = fm_testing::buf(kRecLen);
  a->max_len = kRecLen;
  if (!fm_insert(a, w.keys, road, "fm alone insert", &r->alone_insert) ||
      !fm_held_rewrite(a, w.probes, road, "fm alone held rewrite", &r->alone_rewrite))
    return false;
  if (!FM_CLOSE(a, 0)) return fail(road, "close", a->status);
  u64 ignored = 0;
  remove_files(name, &ignored);
  return true;
}

// ---- A second process reading ----

std::string g_self;  // this program, started again as the reader

// The reader: opens the file of the name under the root and reads a
// record by a key of the workload's form (present or not yet) every
// millisecond until its standard input ends.
int reader_main(const std::string &root, const char *name, int key_cnt, size_t n);

// Inserts and held rewrites of a shared file while another process has it
// open and reads a record of it every millisecond.
bool run_fm_reader(const workload &w, result *r) {
  const char *road = "file manager, second process reading";
  char name[16];  // at most 8 used
  arb *a = fm_new(w.key_cnt, name, road);
  if (a == nullptr) return false;
  int to_child[2], from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return fail(road, "pipe", errno);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
  const std::string keys = std::to_string(w.key_cnt), count = std::to_string(w.keys.size());
  std::vector<char *> args{g_self.data(), const_cast<char *>("--reader"),   g_root.data(),
                           name,          const_cast<char *>(keys.c_str()), const_cast<char *>(count.c_str()),
                           nullptr};
  pid_t pid;
  const int err = posix_spawn(&pid, g_self.c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(to_child[0]);
  close(from_child[1]);
  if (err != 0) return fail(road, "spawn", err);
  char ready = 0;
  const bool up = read(from_child[0], &ready, 1) == 1 && ready == 'r';
  close(from_child[0]);
  bool ok = up && fm_insert(a, w.keys, road, "fm insert, reader", &r->reader_insert) &&
            fm_held_rewrite(a, w.probes, road, "fm held rewrite, reader", &r->reader_rewrite);
  close(to_child[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!up) return fail(road, "reader start", status);
  if (ok && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) ok = fail(road, "reader", status);
  if (!FM_CLOSE(a, 0)) return fail(road, "close", a->status);
  u64 ignored = 0;
  remove_files(name, &ignored);
  return ok;
}

bool run_fm(const workload &w, result *r) {
  const char *road = "file manager";
  char name[16];  // at most 8 used
  arb *a = fm_new(w.key_cnt, name, road);
  if (a == nullptr) return false;
  u8 *rec = a->rec.get();
  if (!fm_insert(a, w.keys, road, "fm insert", &r->insert)) return false;
  if (!FM_CLOSE(a, 0)) return fail(road, "close", a->status);

  auto t = start("fm open");
  if ((a = fm_reopen(w.key_cnt, name, 0x0F, rec)) == nullptr) return false;
  r->open = seconds_since(t);

  t = start("fm read");
  for (u64 k : w.probes) {
    put_be(k, 8, rec);
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual;
    if (!fm_read(a)) return fail(road, "read", a->status);
  }
  r->read = rate_since(t, w.probes.size());

  if (!fm_scan(a, w.keys.size(), road, "fm scan", &r->scan) ||
      !fm_held_rewrite(a, w.probes, road, "fm held rewrite", &r->rewrite))
    return false;
  if (!FM_CLOSE(a, 0)) return fail(road, "close", a->status);

  // The open and close of the full pair, again and again: what the open's
  // look at the pair costs beside the open itself.
  constexpr int kOpens = 50;
  t = start("fm open and close");
  for (int i = 0; i < kOpens; ++i) {
    FDB *fdb = bench_fdb(w.key_cnt, name);
    if (!FM_OPEN(fdb, com->base_scope, 0, 0x0F, 0x0F)) return fail(road, "open", fdb->status);
    if (!FM_CLOSE(fdb->fi_arb.get(), 0)) return fail(road, "close", fdb->status);
  }
  r->open_close = seconds_since(t) / kOpens;
  r->bytes = 0;
  remove_files(name, &r->bytes);
  return run_fm_ordered(w, r) && run_fm_alone(w, r) && run_fm_reader(w, r);
}

// --scan: the random load, the random reads and the ordered scan alone,
// through the file manager and SQLite (exclusive locking mode for its load,
// its default mode for the reads and the scan), as the full run does them.
// With --cold the files are put out of the system's page cache before the
// scan (and the reads left out), as after a restart.
bool g_scan_only = false, g_cold = false;

// Writes the files under the data root (or the one file) to the disk and
// puts their pages out of the page cache; the native files' handles
// closed first, as a mapping keeps its pages in.
void evict(const std::string &one = "") {
  std::vector<std::string> paths;
  if (!one.empty()) {
    paths.push_back(one);
  } else {
    vev_close_all_files();
    std::error_code ec;
    for (const auto &e : std::filesystem::recursive_directory_iterator(g_root, ec))
      if (e.is_regular_file(ec)) paths.push_back(e.path().string());
  }
  for (const std::string &p : paths) {
    const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    (void)fdatasync(fd);
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
}

bool run_fm_scan(const workload &w, result *r) {
  const char *road = "file manager";
  char name[16];  // at most 8 used
  arb *a = fm_new(w.key_cnt, name, road);
  if (a == nullptr) return false;
  u8 *rec = a->rec.get();
  if (!fm_insert(a, w.keys, road, "fm insert", &r->insert)) return false;
  if (!FM_CLOSE(a, 0)) return fail(road, "close", a->status);
  if (g_cold) evict();
  if ((a = fm_reopen(w.key_cnt, name, 0x0F, rec)) == nullptr) return false;
  auto t = start("fm read");
  for (u64 k : w.probes) {
    if (g_cold) break;
    put_be(k, 8, rec);
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual;
    if (!fm_read(a)) return fail(road, "read", a->status);
  }
  r->read = rate_since(t, w.probes.size());
  if (!fm_scan(a, w.keys.size(), road, "fm scan", &r->scan)) return false;
  if (!FM_CLOSE(a, 0)) return fail(road, "close", a->status);
  remove_files(name, &r->bytes);
  return true;
}

// ---- The record layer (one key) ----

bool run_brf(const std::string &dir, const workload &w, result *r) {
  const char *road = "record layer";
  const std::string path = dir + "/bench";
  std::remove((path + ".dat").c_str());
  std::remove((path + ".key").c_str());
  int st;
  vev_file *f = brfopen(&st, path.c_str(), kBrfCreate, kRecLen, false);
  if (f == nullptr) return fail(road, "open", st);
  vev_access *a = brfaccess(&st, f, 0, false);
  if (a == nullptr) return fail(road, "access", st);
  bhdrinit(a->ix);
  bhdrwrite(a->ix);
  vev_upd_ver(a);
  bt_keydesc d{};
  d.seg_cnt = 1;
  d.segs[0] = {kSegAlpha, 8, 0};
  if ((st = brfsetkey(a, &d, true, false, nullptr, 8)) != kBtKeyCreated) return fail(road, "key", st);
  a->packed = true;
  u8 rec[kRecLen], buf[kRecLen], key[8];
  u32 len;

  auto t = start("rl insert");
  for (u64 k : w.keys) {
    fill(k, 0, rec);
    if ((st = brfput(a, rec, kRecLen)) != kVevOk) return fail(road, "insert", st);
  }
  r->insert = rate_since(t, w.keys.size());

  t = start("rl read");
  for (u64 k : w.probes) {
    put_be(k, 8, key);
    if ((st = brfseek(a, key, 8, kSeekEqual, buf, kRecLen, &len)) != kVevOk) return fail(road, "read", st);
  }
  r->read = rate_since(t, w.probes.size());

  t = start("rl scan");
  size_t n = 0;
  for (st = brffirst(a, buf, kRecLen, &len); st == kVevOk; st = brfnext(a, buf, kRecLen, &len)) ++n;
  if (n != w.keys.size()) return fail(road, "scan", static_cast<long>(n));
  r->scan = rate_since(t, n);

  // A rewrite reads with a hold (the record lock), then rewrites.
  t = start("rl held rewrite");
  for (u64 k : w.probes) {
    put_be(k, 8, key);
    a->lock_flags = kLkAsk;
    if ((st = brfseek(a, key, 8, kSeekEqual, buf, kRecLen, &len)) != kVevOk) return fail(road, "hold", st);
    fill(k, 1, rec);
    if ((st = brfrewrite(a, rec, kRecLen)) != kVevOk) return fail(road, "rewrite", st);
  }
  r->rewrite = rate_since(t, w.probes.size());

  brfdeaccess(a);
  brfclose(f);
  r->bytes = file_size(path + ".dat") + file_size(path + ".key");
  std::remove((path + ".dat").c_str());
  std::remove((path + ".key").c_str());
  return true;
}

// ---- SQLite ----

bool sql(sqlite3 *db, const char *text) {
  char *err = nullptr;
  if (sqlite3_exec(db, text, nullptr, nullptr, &err) == SQLITE_OK) return true;
  std::fprintf(stderr, "sqlite: %s: %s\n", text, err != nullptr ? err : "?");
  sqlite3_free(err);
  return false;
}

// Opens the database with the run's settings; exclusive: one process
// holds the file from the first statement on. The native files journal
// every change: SQLite keeps its rollback journal as they do (with the
// same sync as theirs), or, with bare, runs without journal and sync.
bool g_bare = false;

sqlite3 *open_db(const std::string &path, bool exclusive) {
  sqlite3 *db;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return nullptr;
  if (!sql(db, g_sync && !g_bare ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF") ||
      !sql(db, g_bare ? "PRAGMA journal_mode=OFF" : "PRAGMA journal_mode=DELETE") ||
      (exclusive && !sql(db, "PRAGMA locking_mode=EXCLUSIVE"))) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

// Creates the table and inserts the keys in their order.
bool load_db(const std::string &path, const std::vector<u64> &keys, int key_cnt, bool exclusive, rate *insert) {
  std::remove(path.c_str());
  sqlite3 *db = open_db(path, exclusive);
  if (db == nullptr || !sql(db, "CREATE TABLE t (k INTEGER PRIMARY KEY, d BLOB NOT NULL, v BLOB NOT NULL)"))
    return false;
  if (key_cnt > 1 && !sql(db, "CREATE INDEX t_d ON t (d)")) return false;
  sqlite3_stmt *ins;
  sqlite3_prepare_v2(db, "INSERT INTO t (k, d, v) VALUES (?, ?, ?)", -1, &ins, nullptr);
  u8 rec[kRecLen];
  auto t = start("sqlite insert");
  for (u64 k : keys) {
    fill(k, 0, rec);
    sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(k));
    sqlite3_bind_blob(ins, 2, rec + 8, 4, SQLITE_STATIC);
    sqlite3_bind_blob(ins, 3, rec + 12, kRecLen - 12, SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) return false;
    sqlite3_reset(ins);
  }
  *insert = rate_since(t, keys.size());
  sqlite3_finalize(ins);
  sqlite3_close(db);
  return true;
}

// The ordered scan of the whole table; false unless it read n rows.
bool scan_db(sqlite3 *db, size_t n, rate *scan) {
  sqlite3_stmt *all;
  sqlite3_prepare_v2(db, "SELECT k, d, v FROM t ORDER BY k", -1, &all, nullptr);
  u8 buf[kRecLen];
  auto t = start("sqlite scan");
  size_t got = 0;
  while (sqlite3_step(all) == SQLITE_ROW) {
    std::memcpy(buf, sqlite3_column_blob(all, 1), 4);
    std::memcpy(buf + 4, sqlite3_column_blob(all, 2), kRecLen - 12);
    ++got;
  }
  sqlite3_finalize(all);
  if (got != n) return false;
  *scan = rate_since(t, got);
  return true;
}

bool run_sqlite(const std::string &dir, const workload &w, bool exclusive, result *r) {
  const std::string path = dir + "/bench.sqlite";
  if (!load_db(path, w.sorted, w.key_cnt, exclusive, &r->ordered_insert)) return false;
  sqlite3 *db = open_db(path, exclusive);
  if (db == nullptr || !scan_db(db, w.sorted.size(), &r->ordered_scan)) return false;
  sqlite3_close(db);

  if (!load_db(path, w.keys, w.key_cnt, exclusive, &r->insert)) return false;
  auto t = start("sqlite open");
  if ((db = open_db(path, exclusive)) == nullptr) return false;
  sqlite3_stmt *get, *upd;
  sqlite3_prepare_v2(db, "SELECT d, v FROM t WHERE k = ?", -1, &get, nullptr);
  sqlite3_prepare_v2(db, "UPDATE t SET v = ? WHERE k = ?", -1, &upd, nullptr);
  // The open is lazy: the first statement reads the schema.
  r->open = seconds_since(t);
  u8 rec[kRecLen], buf[kRecLen];

  t = start("sqlite read");
  for (u64 k : w.probes) {
    sqlite3_bind_int64(get, 1, static_cast<sqlite3_int64>(k));
    if (sqlite3_step(get) != SQLITE_ROW) return false;
    std::memcpy(buf, sqlite3_column_blob(get, 0), 4);
    std::memcpy(buf + 4, sqlite3_column_blob(get, 1), kRecLen - 12);
    sqlite3_reset(get);
  }
  r->read = rate_since(t, w.probes.size());

  if (!scan_db(db, w.keys.size(), &r->scan)) return false;

  t = start("sqlite rewrite");
  for (u64 k : w.probes) {
    fill(k, 1, rec);
    sqlite3_bind_blob(upd, 1, rec + 12, kRecLen - 12, SQLITE_STATIC);
    sqlite3_bind_int64(upd, 2, static_cast<sqlite3_int64>(k));
    if (sqlite3_step(upd) != SQLITE_DONE) return false;
    sqlite3_reset(upd);
  }
  r->rewrite = rate_since(t, w.probes.size());
  for (sqlite3_stmt *s : {get, upd}) sqlite3_finalize(s);
  sqlite3_close(db);
  r->bytes = file_size(path);
  std::remove(path.c_str());
  return true;
}

bool run_sqlite_scan(const std::string &dir, const workload &w, result *r) {
  const std::string path = dir + "/bench.sqlite";
  if (!load_db(path, w.keys, w.key_cnt, true, &r->insert)) return false;
  if (g_cold) evict(path);
  sqlite3 *db = open_db(path, false);
  if (db == nullptr) return false;
  sqlite3_stmt *get;
  sqlite3_prepare_v2(db, "SELECT d, v FROM t WHERE k = ?", -1, &get, nullptr);
  u8 buf[kRecLen];
  auto t = start("sqlite read");
  for (u64 k : w.probes) {
    if (g_cold) break;
    sqlite3_bind_int64(get, 1, static_cast<sqlite3_int64>(k));
    if (sqlite3_step(get) != SQLITE_ROW) return false;
    std::memcpy(buf, sqlite3_column_blob(get, 0), 4);
    std::memcpy(buf + 4, sqlite3_column_blob(get, 1), kRecLen - 12);
    sqlite3_reset(get);
  }
  r->read = rate_since(t, w.probes.size());
  sqlite3_finalize(get);
  if (!scan_db(db, w.keys.size(), &r->scan)) return false;
  sqlite3_close(db);
  r->bytes = file_size(path);
  std::remove(path.c_str());
  return true;
}

// ---- Report ----

struct run {
  size_t n;
  int key_cnt;
  result fm, brf, lite, excl;   // excl: SQLite in exclusive locking mode
  result lite_bare, excl_bare;  // the same without journal and sync
};

// A rate, or "-" where the road did not run it.
void print_rate(double v) {
  if (v < 0)
    std::printf(" %13s", "-");
  else
    std::printf(" %13.0f", v);
}

void print_ratio(double x, double y) {
  if (x < 0 || y < 0)
    std::printf(" %9s", "-");
  else
    std::printf(" %9.2f", x / y);
}

void print_run(const run &x) {
  std::printf("\n%zu records of %u bytes, key 0: 8 bytes unique%s\n", x.n, kRecLen,
              x.key_cnt > 1 ? ", key 2: 4 bytes with duplicates" : "");
  std::printf("%-28s %13s %13s %13s %13s %9s %9s %9s %9s %9s %9s\n", "operations per second", "file manager",
              "record layer", "sqlite", "sqlite excl", "fm/sqlite", "fm/excl", "rl/sqlite", "rl/excl", "fm cpu",
              "fm cpu x");
  // One line of rates and ratios; bare: the peer's rates and the wall
  // ratios only (the native rates stand in the lines above).
  auto line = [](bool bare, const char *name, const rate &fm, const rate &brf, const rate &lite, const rate &excl) {
    std::printf("%-28s", name);
    if (bare) {
      std::printf(" %13s %13s", "", "");
    } else {
      print_rate(fm.wall);
      print_rate(brf.wall);
    }
    print_rate(lite.wall);
    print_rate(excl.wall);
    print_ratio(fm.wall, lite.wall);
    print_ratio(fm.wall, excl.wall);
    print_ratio(brf.wall, lite.wall);
    print_ratio(brf.wall, excl.wall);
    if (!bare) {
      print_ratio(fm.cpu, lite.cpu);
      print_ratio(fm.cpu, excl.cpu);
    }
    std::printf("\n");
  };
  auto row = [&](const char *name, const rate &fm, const rate &brf, const rate &lite, const rate &excl) {
    line(false, name, fm, brf, lite, excl);
  };
  row("insert", x.fm.insert, x.brf.insert, x.lite.insert, x.excl.insert);
  row("random read", x.fm.read, x.brf.read, x.lite.read, x.excl.read);
  row("ordered scan", x.fm.scan, x.brf.scan, x.lite.scan, x.excl.scan);
  row("held read and rewrite", x.fm.rewrite, x.brf.rewrite, x.lite.rewrite, x.excl.rewrite);
  row("insert in key order", x.fm.ordered_insert, x.brf.ordered_insert, x.lite.ordered_insert, x.excl.ordered_insert);
  row("ordered scan, key-order load", x.fm.ordered_scan, x.brf.ordered_scan, x.lite.ordered_scan, x.excl.ordered_scan);
  row("insert, file alone", x.fm.alone_insert, x.brf.alone_insert, x.lite.insert, x.excl.insert);
  row("held rewrite, file alone", x.fm.alone_rewrite, x.brf.alone_rewrite, x.lite.rewrite, x.excl.rewrite);
  row("insert, second reading", x.fm.reader_insert, x.brf.reader_insert, x.lite.insert, x.excl.insert);
  row("rewrite, second reading", x.fm.reader_rewrite, x.brf.reader_rewrite, x.lite.rewrite, x.excl.rewrite);
  // Against SQLite without its journal and sync (the native files keep
  // theirs).
  std::printf("%-28s %13s %13s %13s %13s %9s %9s %9s %9s\n", "peer without journal", "", "", "sqlite", "sqlite excl",
              "fm/sqlite", "fm/excl", "rl/sqlite", "rl/excl");
  auto bare = [&](const char *name, const rate &fm, const rate &brf, const rate &lite, const rate &excl) {
    line(true, name, fm, brf, lite, excl);
  };
  bare("insert", x.fm.insert, x.brf.insert, x.lite_bare.insert, x.excl_bare.insert);
  bare("ordered scan", x.fm.scan, x.brf.scan, x.lite_bare.scan, x.excl_bare.scan);
  bare("held read and rewrite", x.fm.rewrite, x.brf.rewrite, x.lite_bare.rewrite, x.excl_bare.rewrite);
  bare("insert, second reading", x.fm.reader_insert, x.brf.reader_insert, x.lite_bare.insert, x.excl_bare.insert);
  bare("rewrite, second reading", x.fm.reader_rewrite, x.brf.reader_rewrite, x.lite_bare.rewrite, x.excl_bare.rewrite);
  std::printf("%-28s %13.2f %13s %13.2f %13.2f %9.2f %9.2f\n", "open (ms)", x.fm.open * 1e3, "-", x.lite.open * 1e3,
              x.excl.open * 1e3, x.lite.open / x.fm.open, x.excl.open / x.fm.open);
  std::printf("%-28s %13.3f\n", "open and close (ms)", x.fm.open_close * 1e3);
  std::printf("%-28s %13llu", "file bytes", static_cast<unsigned long long>(x.fm.bytes));
  if (x.key_cnt == 1)
    std::printf(" %13llu", static_cast<unsigned long long>(x.brf.bytes));
  else
    std::printf(" %13s", "-");
  std::printf(" %13llu %13s %9.2f", static_cast<unsigned long long>(x.lite.bytes), "",
              static_cast<double>(x.fm.bytes) / static_cast<double>(x.lite.bytes));
  std::printf("   (bytes over sqlite's)\n");
  std::fflush(stdout);
}

// Microseconds per operation (wall clock, and processor time) at each size
// of one key configuration, and the wall clock's growth from the smallest
// size run.
void print_growth(const std::vector<run> &runs, int key_cnt) {
  std::vector<const run *> rs;
  for (const run &x : runs)
    if (x.key_cnt == key_cnt) rs.push_back(&x);
  if (rs.size() < 2) return;
  std::printf("\nmicroseconds per operation by size, wall/cpu, %d key%s (x: wall growth from %zu records)\n", key_cnt,
              key_cnt > 1 ? "s" : "", rs[0]->n);
  std::printf("%-22s %-8s", "", "road");
  for (const run *x : rs) std::printf(" %26zu", x->n);
  std::printf("\n");
  struct op {
    const char *name;
    rate result::*field;
  };
  const op ops[] = {{"insert", &result::insert},
                    {"random read", &result::read},
                    {"ordered scan", &result::scan},
                    {"held read and rewrite", &result::rewrite},
                    {"scan, key-order load", &result::ordered_scan}};
  struct road {
    const char *name;
    result run::*field;
  };
  const road roads[] = {{"fm", &run::fm}, {"rl", &run::brf}, {"sqlite", &run::lite}, {"excl", &run::excl}};
  for (const op &o : ops) {
    for (const road &rd : roads) {
      if (rd.field == &run::brf && (key_cnt > 1 || o.field == &result::ordered_scan)) continue;
      std::printf("%-22s %-8s", &rd == roads ? o.name : "", rd.name);
      const double base = 1e6 / ((*rs[0]).*rd.field.*o.field).wall;
      for (const run *x : rs) {
        const rate &r = (*x).*rd.field.*o.field;
        std::printf(" %9.3f/%8.3f (%5.2fx)", 1e6 / r.wall, 1e6 / r.cpu, 1e6 / r.wall / base);
      }
      std::printf("\n");
    }
  }
  std::fflush(stdout);
}

std::string make_root(const std::string &dir) {
  std::string tmpl = dir + "/vbenchXXXXXX";
  std::vector<char> b(tmpl.begin(), tmpl.end());
  b.push_back(0);
  if (mkdtemp(b.data()) == nullptr) return "";
  return b.data();
}

// Binds the native driver as the file manager's type-1 vector with its data
// root under the directory, as the file manager's tests on native files do.
bool bind_root() {
  auto *text = static_cast<char *>(MM_ALLOC(mm_generic_pool(), static_cast<u32>(g_root.size() + 1)));
  std::memcpy(text, g_root.c_str(), g_root.size() + 1);
  com->inst_paths[1].len = static_cast<u16>(g_root.size());
  com->inst_paths[1].str = text;
  velt::mm_bind();
  velt::u_bind();
  unix_fm_init();
  return velt::fm_book_init() != 0;
}

bool bind_native(const std::string &dir) {
  g_root = make_root(dir);
  return !g_root.empty() && bind_root();
}

int reader_main(const std::string &root, const char *name, int key_cnt, size_t n) {
  g_root = root;
  if (!bind_root() || n == 0) return 71;
  u8 rec[kRecLen];
  arb *a = fm_reopen(key_cnt, name, 0x0F, rec);
  if (a == nullptr) return 72;
  if (write(1, "r", 1) != 1) return 73;
  std::mt19937_64 rng(7);
  for (;;) {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 1) != 0) break;  // input ended: the writer is done
    put_be((rng() % n + 1) * 2654435761u, 8, rec);
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual;
    if (!fm_read(a) && a->status != kFsNotFound) return 74;
  }
  return FM_CLOSE(a, 0) ? 0 : 75;
}

}  // namespace

int main(int argc, char **argv) {
  return velt::run_on_engine_thread([&] {
    static char prog[] = "native_bench";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 70;
    g_self = argv[0];
    if (argc == 6 && std::strcmp(argv[1], "--reader") == 0)
      return reader_main(argv[2], argv[3], std::atoi(argv[4]), std::strtoul(argv[5], nullptr, 10));
    std::string dir = ".";
    std::vector<int> key_cnts;
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--marks") {
        g_marks = true;
      } else if (a == "--sync") {
        g_sync = true;
        setenv("VELT_SYNC", "1", 1);
      } else if (a == "--scan") {
        g_scan_only = true;
      } else if (a == "--cold") {
        g_cold = true;
      } else if (a.rfind("--dir=", 0) == 0) {
        dir = a.substr(6);
      } else if (a.rfind("--keys=", 0) == 0) {
        for (char c : a.substr(7))
          if (c == '1' || c == '2') key_cnts.push_back(c - '0');
      } else {
        char *end = nullptr;
        const unsigned long n = std::strtoul(a.c_str(), &end, 10);
        if (end == a.c_str() || *end != 0 || n == 0) {
          std::fprintf(stderr,
                       "usage: native_bench [--keys=1,2] [--dir=DIRECTORY] [--marks] [--sync] [--scan [--cold]] "
                       "[records ...]\n");
          return 64;
        }
        sizes.push_back(n);
      }
    }
    if (sizes.empty()) sizes.push_back(100000);
    if (key_cnts.empty()) key_cnts = {1, 2};
    if (!bind_native(dir)) {
      std::fprintf(stderr, "native_bench: cannot bind the native driver under %s\n", dir.c_str());
      return 71;
    }
    std::vector<run> runs;
    for (size_t n : sizes) {
      std::mt19937_64 rng(42);
      workload w;
      w.keys.resize(n);
      std::iota(w.keys.begin(), w.keys.end(), 1);
      for (u64 &k : w.keys) k = k * 2654435761u;  // spread over the key space
      std::shuffle(w.keys.begin(), w.keys.end(), rng);
      w.probes.resize(n);
      for (u64 &p : w.probes) p = w.keys[rng() % n];
      w.sorted = w.keys;
      std::sort(w.sorted.begin(), w.sorted.end());
      for (int kc : key_cnts) {
        w.key_cnt = kc;
        run x{n, kc, {}, {}, {}, {}, {}, {}};
        if (g_scan_only) {
          if (!run_fm_scan(w, &x.fm)) return 1;
          if (!run_sqlite_scan(dir, w, &x.lite)) return 2;
          std::printf("%zu records, %d key%s%s: ordered scan %.0f/s, sqlite %.0f/s, ratio %.2f (cpu %.2f)", n, kc,
                      kc > 1 ? "s" : "", g_cold ? ", cold" : "", x.fm.scan.wall, x.lite.scan.wall,
                      x.fm.scan.wall / x.lite.scan.wall, x.fm.scan.cpu / x.lite.scan.cpu);
          if (!g_cold) std::printf("; random read ratio %.2f", x.fm.read.wall / x.lite.read.wall);
          std::printf("\n");
          std::fflush(stdout);
          continue;
        }
        if (!run_fm(w, &x.fm)) return 1;
        if (kc == 1 && !run_brf(dir, w, &x.brf)) return 1;
        if (!run_sqlite(dir, w, false, &x.lite) || !run_sqlite(dir, w, true, &x.excl)) return 2;
        g_bare = true;
        const bool bare_ok = run_sqlite(dir, w, false, &x.lite_bare) && run_sqlite(dir, w, true, &x.excl_bare);
        g_bare = false;
        if (!bare_ok) return 2;
        print_run(x);
        runs.push_back(x);
      }
    }
    if (!g_scan_only)
      for (int kc : key_cnts) print_growth(runs, kc);
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
    return 0;
  });
}
