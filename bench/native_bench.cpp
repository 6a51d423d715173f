// Native data files against SQLite on the same work: N records of 100
// bytes with one 8-byte key (default 1,000,000): inserts in random key
// order, random keyed reads, an ordered scan and random rewrites. The
// native side runs the record layer as the driver does, with the index
// header lock on every step and change and the header and page rereads
// that sharing a file between processes needs; SQLite has a table with the
// same primary key, autocommit, synchronous=OFF and journal_mode=OFF.
//   native_bench [records] [directory]
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/os.h"
#include "core/region.h"
#include "native/brf.h"

namespace {

constexpr u32 kRecLen = 100;

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

void key_bytes(u64 k, u8 *out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<u8>(k >> (56 - 8 * i));
}

void fill(u64 k, u32 salt, u8 *rec) {
  key_bytes(k, rec);
  for (u32 i = 8; i < kRecLen; ++i) rec[i] = static_cast<u8>(k * 31 + i + salt);
}

u64 file_size(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? static_cast<u64>(st.st_size) : 0;
}

struct result {
  double insert, read, scan, rewrite;  // operations per second
  u64 bytes;
};

bool fail(const char *what, int st) {
  std::fprintf(stderr, "native: %s failed with %d\n", what, st);
  return false;
}

bool run_native(const std::string &dir, const std::vector<u64> &keys, const std::vector<u64> &probes, result *r) {
  const std::string path = dir + "/bench";
  std::remove((path + ".dat").c_str());
  std::remove((path + ".key").c_str());
  int st;
  vev_file *f = brfopen(&st, path.c_str(), kBrfCreate, kRecLen, false);
  if (f == nullptr) return fail("open", st);
  vev_access *a = brfaccess(&st, f, 0, false);
  if (a == nullptr) return fail("access", st);
  bhdrinit(a->ix);
  bhdrwrite(a->ix);
  vev_upd_ver(a);
  bt_keydesc d{};
  d.seg_cnt = 1;
  d.segs[0] = {kSegAlpha, 8, 0};
  if ((st = brfsetkey(a, &d, true, false, nullptr, 8)) != kBtKeyCreated) return fail("key", st);
  a->packed = true;
  u8 rec[kRecLen], buf[kRecLen], key[8];
  u32 len;

  auto t = clock_type::now();
  for (u64 k : keys) {
    fill(k, 0, rec);
    if ((st = brfput(a, rec, kRecLen)) != kVevOk) return fail("insert", st);
  }
  r->insert = static_cast<double>(keys.size()) / seconds_since(t);

  t = clock_type::now();
  for (u64 k : probes) {
    key_bytes(k, key);
    if ((st = brfseek(a, key, 8, kSeekEqual, buf, kRecLen, &len)) != kVevOk) return fail("read", st);
  }
  r->read = static_cast<double>(probes.size()) / seconds_since(t);

  t = clock_type::now();
  size_t n = 0;
  for (st = brffirst(a, buf, kRecLen, &len); st == kVevOk; st = brfnext(a, buf, kRecLen, &len)) ++n;
  if (n != keys.size()) return fail("scan", static_cast<int>(n));
  r->scan = static_cast<double>(n) / seconds_since(t);

  // A rewrite reads with a hold (the record lock), then rewrites.
  t = clock_type::now();
  for (u64 k : probes) {
    key_bytes(k, key);
    a->lock_flags = kLkAsk;
    if ((st = brfseek(a, key, 8, kSeekEqual, buf, kRecLen, &len)) != kVevOk) return fail("hold", st);
    fill(k, 1, rec);
    if ((st = brfrewrite(a, rec, kRecLen)) != kVevOk) return fail("rewrite", st);
  }
  r->rewrite = static_cast<double>(probes.size()) / seconds_since(t);

  brfdeaccess(a);
  brfclose(f);
  r->bytes = file_size(path + ".dat") + file_size(path + ".key");
  return true;
}

bool sql(sqlite3 *db, const char *text) {
  char *err = nullptr;
  if (sqlite3_exec(db, text, nullptr, nullptr, &err) == SQLITE_OK) return true;
  std::fprintf(stderr, "sqlite: %s: %s\n", text, err != nullptr ? err : "?");
  sqlite3_free(err);
  return false;
}

bool run_sqlite(const std::string &dir, const std::vector<u64> &keys, const std::vector<u64> &probes, result *r) {
  const std::string path = dir + "/bench.sqlite";
  std::remove(path.c_str());
  sqlite3 *db;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  if (!sql(db, "PRAGMA synchronous=OFF") || !sql(db, "PRAGMA journal_mode=OFF") ||
      !sql(db, "CREATE TABLE t (k INTEGER PRIMARY KEY, v BLOB NOT NULL)"))
    return false;
  sqlite3_stmt *ins, *get, *all, *upd;
  sqlite3_prepare_v2(db, "INSERT INTO t (k, v) VALUES (?, ?)", -1, &ins, nullptr);
  sqlite3_prepare_v2(db, "SELECT v FROM t WHERE k = ?", -1, &get, nullptr);
  sqlite3_prepare_v2(db, "SELECT k, v FROM t ORDER BY k", -1, &all, nullptr);
  sqlite3_prepare_v2(db, "UPDATE t SET v = ? WHERE k = ?", -1, &upd, nullptr);
  u8 rec[kRecLen], buf[kRecLen];

  auto t = clock_type::now();
  for (u64 k : keys) {
    fill(k, 0, rec);
    sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(k));
    sqlite3_bind_blob(ins, 2, rec + 8, kRecLen - 8, SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) return false;
    sqlite3_reset(ins);
  }
  r->insert = static_cast<double>(keys.size()) / seconds_since(t);

  t = clock_type::now();
  for (u64 k : probes) {
    sqlite3_bind_int64(get, 1, static_cast<sqlite3_int64>(k));
    if (sqlite3_step(get) != SQLITE_ROW) return false;
    std::memcpy(buf, sqlite3_column_blob(get, 0), kRecLen - 8);
    sqlite3_reset(get);
  }
  r->read = static_cast<double>(probes.size()) / seconds_since(t);

  t = clock_type::now();
  size_t n = 0;
  while (sqlite3_step(all) == SQLITE_ROW) {
    std::memcpy(buf, sqlite3_column_blob(all, 1), kRecLen - 8);
    ++n;
  }
  if (n != keys.size()) return false;
  r->scan = static_cast<double>(n) / seconds_since(t);

  t = clock_type::now();
  for (u64 k : probes) {
    fill(k, 1, rec);
    sqlite3_bind_blob(upd, 1, rec + 8, kRecLen - 8, SQLITE_STATIC);
    sqlite3_bind_int64(upd, 2, static_cast<sqlite3_int64>(k));
    if (sqlite3_step(upd) != SQLITE_DONE) return false;
    sqlite3_reset(upd);
  }
  r->rewrite = static_cast<double>(probes.size()) / seconds_since(t);
  for (sqlite3_stmt *s : {ins, get, all, upd}) sqlite3_finalize(s);
  sqlite3_close(db);
  r->bytes = file_size(path);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  return velt::run_on_engine_thread([&] {
    if (!os_init(1, argv)) return 70;
    brfinit();
    const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    const std::string dir = argc > 2 ? argv[2] : ".";
    std::mt19937_64 rng(42);
    std::vector<u64> keys(n);
    std::iota(keys.begin(), keys.end(), 1);
    for (u64 &k : keys) k = k * 2654435761u;  // spread over the key space
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<u64> probes(n);
    for (u64 &p : probes) p = keys[rng() % n];
    result nat{}, lite{};
    if (!run_native(dir, keys, probes, &nat)) return 1;
    if (!run_sqlite(dir, keys, probes, &lite)) return 2;
    std::printf("%zu records of %u bytes, one 8-byte key (operations per second)\n", n, kRecLen);
    std::printf("%-16s %14s %14s %8s\n", "", "native", "sqlite", "ratio");
    auto row = [](const char *name, double a, double b) {
      std::printf("%-16s %14.0f %14.0f %8.2f\n", name, a, b, a / b);
    };
    row("insert", nat.insert, lite.insert);
    row("random read", nat.read, lite.read);
    row("ordered scan", nat.scan, lite.scan);
    row("random rewrite", nat.rewrite, lite.rewrite);
    std::printf("%-16s %14llu %14llu %8.2f\n", "file bytes", static_cast<unsigned long long>(nat.bytes),
                static_cast<unsigned long long>(lite.bytes), static_cast<double>(nat.bytes) / lite.bytes);
    return 0;
  });
}
