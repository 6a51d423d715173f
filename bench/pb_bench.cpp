// A query's first read against SQLite's ORDER BY and GNU sort on the same
// records: N records of FST's PCFA from velt_query's seeded generator (an
// alpha group, a packed amount, a text; the code as the primary key), a
// query selecting about half of them by two statements (the text neither
// "A" nor "B"), sorted by the group, then the amount descending, read
// through its stream to its last record (velt_query -c, a process of its
// own, which times its reads alone, not its set-up). In the same run:
//
//   SQLite: the same records in a file database, "SELECT rowid FROM rec
//   WHERE text <> 'A' AND text <> 'B' ORDER BY grp, amount DESC" prepared
//   and stepped to its end;
//   GNU sort: the selected records as fixed-width lines "GGGG AAAAAA CODE"
//   (the amount biased to be non-negative), LC_ALL=C sort -k1.1,1.4
//   -k1.6,1.11r.
//
// Each memory setting gives every peer the same memory: VELT_RUN_MEM,
// PRAGMA cache_size (in KiB) and sort -S (in bytes). SQLite's sorter holds
// at least 250 pages (about 1 MB) in memory before it writes a run, however
// small its cache: the minimum is lowered to one page (SQLITE_CONFIG_PMASZ)
// so that its runs are as long as the cache; its time with the default
// minimum is printed beside ("sqlite 1MB"). Each figure is the
// median of the repetitions; the ratios are the query's time over the
// peer's (at most 1: the query is as fast or faster). The machine is
// shared: pin the run, e.g.
//
//   taskset -c 5 build/bench/pb_bench [--records=N] [--reps=R] [--dir=DIRECTORY]
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "core/testing/test_paths.h"
#include "query/testing/velt_query_rows.h"

namespace {

using bench::median;
using bench::now_ns;

bool selected(const velt_query_row &r) { return r.text != "A" && r.text != "B"; }

// Runs the command through the shell with its output into out; its exit.
int shell(const std::string &cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// velt_query's time of the reads at the memory, or -1.
double query_ns(const std::string &dir, unsigned n, unsigned long mem, unsigned long long *served) {
  const std::string out = dir + "/query.out";
  const std::string cmd = std::string("cd ") + dir + " && VELT_TEST_BIN_DIR=" + velt_test_bin_dir() +
                          " VELT_SOURCE_DIR=" + velt_test_source_dir() + " VELT_RUN_MEM=" + std::to_string(mem) + " " +
                          velt_test_bin("query/velt_query") + " QBENCH =" + std::to_string(n) +
                          ",1 -c -s 'PA TEXT,6,A' -s 'PA TEXT,6,B' -k 'PA GROUP' -k 'PA AMOUNT-' >" + out;
  if (shell(cmd) != 0) {
    std::fprintf(stderr, "pb_bench: velt_query failed\n");
    return -1;
  }
  std::ifstream in(out);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  unsigned long long ns = 0;
  if (std::sscanf(last.c_str(), "records %llu ns %llu", served, &ns) != 2) return -1;
  return static_cast<double>(ns);
}

bool exec(sqlite3 *db, const char *sql) {
  char *err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
  std::fprintf(stderr, "pb_bench: %s: %s\n", sql, err);
  sqlite3_free(err);
  return false;
}

bool load_sqlite(const std::string &file, const std::vector<velt_query_row> &rows) {
  std::filesystem::remove(file);
  sqlite3 *db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
  bool ok = exec(db, "PRAGMA journal_mode=OFF") && exec(db, "PRAGMA synchronous=OFF") &&
            exec(db, "CREATE TABLE rec(code TEXT PRIMARY KEY, grp TEXT, amount INTEGER, text TEXT)") &&
            exec(db, "BEGIN");
  sqlite3_stmt *ins = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO rec VALUES(?,?,?,?)", -1, &ins, nullptr) == SQLITE_OK;
  for (size_t i = 0; ok && i < rows.size(); ++i) {
    const velt_query_row &r = rows[i];
    sqlite3_bind_text(ins, 1, r.code.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 2, r.group.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(ins, 3, r.amount);
    sqlite3_bind_text(ins, 4, r.text.c_str(), -1, SQLITE_STATIC);
    ok = sqlite3_step(ins) == SQLITE_DONE;
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  ok = ok && exec(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

// SQLite's prepare and steps to the end with the cache of the memory; its
// sorter writes a run when it holds the larger of the cache and min_pages
// pages.
double sqlite_ns(const std::string &file, unsigned long mem, unsigned min_pages, unsigned long long *rows) {
  if (sqlite3_shutdown() != SQLITE_OK || sqlite3_config(SQLITE_CONFIG_PMASZ, min_pages) != SQLITE_OK ||
      sqlite3_initialize() != SQLITE_OK) {
    std::fprintf(stderr, "pb_bench: SQLite's sort memory cannot be set\n");
    return -1;
  }
  sqlite3 *db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return -1;
  const std::string cache = "PRAGMA cache_size=-" + std::to_string(std::max(1ul, mem / 1024));
  if (!exec(db, cache.c_str())) return -1;
  const double t0 = now_ns();
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT rowid FROM rec WHERE text <> 'A' AND text <> 'B' ORDER BY grp, amount DESC", -1,
                         &st, nullptr) != SQLITE_OK)
    return -1;
  *rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) ++*rows;
  sqlite3_finalize(st);
  const double t = now_ns() - t0;
  sqlite3_close(db);
  return t;
}

double sort_ns(const std::string &dir, unsigned long mem) {
  const std::string cmd = "LC_ALL=C sort -S " + std::to_string(mem) + "b -T " + dir + " -k1.1,1.4 -k1.6,1.11r -o " +
                          dir + "/sort.out " + dir + "/sort.in";
  const double t0 = now_ns();
  if (shell(cmd) != 0) return -1;
  return now_ns() - t0;
}

}  // namespace

int main(int argc, char **argv) {
  unsigned n = 1000000, reps = 3;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--records=", 0) == 0) {
      n = static_cast<unsigned>(std::stoul(a.substr(10)));
    } else if (a.rfind("--reps=", 0) == 0) {
      reps = static_cast<unsigned>(std::stoul(a.substr(7)));
    } else if (a.rfind("--dir=", 0) == 0) {
      dir = a.substr(6);
    } else {
      std::fprintf(stderr, "usage: pb_bench [--records=N] [--reps=R] [--dir=DIRECTORY]\n");
      return 2;
    }
  }
  if (n == 0 || n > 1000000 || reps == 0) {
    std::fprintf(stderr, "pb_bench: 1 to 1000000 records, at least one repetition\n");
    return 2;
  }
  const bool own_dir = dir.empty();
  if (own_dir) {
    char tmpl[] = "/tmp/pb_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    dir = tmpl;
  }
  const std::vector<velt_query_row> rows = velt_query_rows(n, 1);
  {
    std::ofstream lines(dir + "/sort.in");
    char line[32];
    for (const velt_query_row &r : rows) {
      if (!selected(r)) continue;
      std::snprintf(line, sizeof line, "%s %06lld %s\n", r.group.c_str(), r.amount + 99999, r.code.c_str());
      lines << line;
    }
  }
  const std::string db = dir + "/rec.db";
  if (!load_sqlite(db, rows)) return 1;

  std::printf("%u records, %u repetitions (median)\n%10s %14s %14s %14s %10s %10s %14s %10s\n", n, reps, "memory",
              "query ms", "sqlite ms", "sort ms", "/sqlite", "/sort", "sqlite 1MB ms", "/1MB");
  int rc = 0;
  for (const unsigned long mem : {65280ul, 64ul << 20}) {
    std::vector<double> q, s, g, f;
    unsigned long long served = 0, stepped = 0, floored = 0;
    for (unsigned r = 0; r < reps; ++r) {
      q.push_back(query_ns(dir, n, mem, &served));
      s.push_back(sqlite_ns(db, mem, 1, &stepped));
      g.push_back(sort_ns(dir, mem));
      f.push_back(sqlite_ns(db, mem, 250, &floored));
      if (q.back() < 0 || s.back() < 0 || g.back() < 0 || f.back() < 0) rc = 1;
    }
    if (served != stepped || served != floored) {
      std::fprintf(stderr, "pb_bench: the query served %llu records, SQLite %llu and %llu\n", served, stepped, floored);
      rc = 1;
    }
    const double mq = median(q), ms = median(s), mg = median(g), mf = median(f);
    std::printf("%10lu %14.1f %14.1f %14.1f %10.2f %10.2f %14.1f %10.2f\n", mem, mq / 1e6, ms / 1e6, mg / 1e6, mq / ms,
                mq / mg, mf / 1e6, mq / mf);
  }
  if (own_dir) std::filesystem::remove_all(dir);
  return rc;
}
