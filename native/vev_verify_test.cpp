// Damaged file pairs, one of each kind of damage that did harm once written
// to: what the verifier says of each, what a write through the record layer
// does with it (never a live record overwritten; a damaged status instead),
// and that recover makes of it a new data file that verifies once its keys
// are built again.
//
// The pairs are fixtures under native/testdata/damaged: two sound pairs as
// hex dumps (base-variable, base-fixed) and, per kind, an annotated patch of
// one of them. The verifier and recover run as the user runs them, each in a
// process of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/ss_path.h"
#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "native/testing/dat_testing.h"
#include "native/vev_flat.h"
#include "recover/recover.h"

namespace {
namespace vev_verify_test {

using velt_test::read_file;

std::string fixture_dir() { return std::string(VELT_SOURCE_DIR) + "/native/testdata/damaged/"; }

// ---- The fixture format ----
//
// A hex dump: "# ..." lines are comments; "OFFSET: b b b ... |text|" gives
// the bytes from OFFSET (hex) on, the text after "|" only for the reader;
// "OFFSET: b x N" gives N bytes of b.

std::string hex_dump(const std::string &bytes) {
  std::string out;
  char buf[40];
  for (size_t i = 0; i < bytes.size();) {
    size_t run = 1;
    while (i + run < bytes.size() && bytes[i + run] == bytes[i]) ++run;
    std::snprintf(buf, sizeof buf, "%08zx:", i);
    out += buf;
    if (run >= 32) {
      std::snprintf(buf, sizeof buf, " %02x x %zu", static_cast<u8>(bytes[i]), run);
      out += std::string(buf) + "\n";
      i += run;
      continue;
    }
    std::string text;
    size_t n = 0;
    for (; n < 16 && i + n < bytes.size(); ++n) {
      size_t ahead = 1;
      while (i + n + ahead < bytes.size() && bytes[i + n + ahead] == bytes[i + n]) ++ahead;
      if (n > 0 && ahead >= 32) break;
      const u8 c = static_cast<u8>(bytes[i + n]);
      std::snprintf(buf, sizeof buf, " %02x", c);
      out += buf;
      text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    out += std::string(3 * (16 - n), ' ') + "  |" + text + "|\n";
    i += n;
  }
  return out;
}

// The bytes of a hex dump; the lines of an annotated patch ("dat" or "key"
// followed by dump lines) go through here too.
void apply_dump_line(const std::string &line, std::string &bytes) {
  const size_t colon = line.find(':');
  if (line.empty() || line[0] == '#' || colon == std::string::npos) return;
  size_t at = std::stoul(line.substr(0, colon), nullptr, 16);
  std::istringstream in(
      line.substr(colon + 1, line.find('|') == std::string::npos ? std::string::npos : line.find('|') - colon - 1));
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  auto put = [&](u8 b) {
    if (bytes.size() <= at) bytes.resize(at + 1, 0);
    bytes[at++] = static_cast<char>(b);
  };
  if (words.size() == 3 && words[1] == "x") {
    const u8 b = static_cast<u8>(std::stoul(words[0], nullptr, 16));
    for (size_t n = std::stoul(words[2]); n > 0; --n) put(b);
    return;
  }
  for (const std::string &w : words) put(static_cast<u8>(std::stoul(w, nullptr, 16)));
}

std::string from_dump(const std::string &path) {
  std::istringstream in(read_file(path));
  std::string bytes;
  for (std::string line; std::getline(in, line);) apply_dump_line(line, bytes);
  return bytes;
}

void spit(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// ---- The sound pairs ----
//
// Key 0: "K" and three digits at 0, then 251 bytes at 4 (K = 255, M = 7),
// so that 12 records make a tree of two levels. Record i holds the key of
// number i * 5 mod 12 and is 260 bytes long (fixed) or 260 + i mod 3
// (variable); records 3 and 8 are deleted, so one free record block chains
// them.

bt_keydesc long_key() {
  bt_keydesc d{};
  d.seg_cnt = 2;
  d.segs[0] = {kSegAlpha, 4, 0};
  d.segs[1] = {kSegAlpha, 251, 4};
  return d;
}

std::vector<u8> record_of(int i, bool fixed) {
  std::vector<u8> r(fixed ? 260 : 260 + i % 3, 0);
  std::snprintf(reinterpret_cast<char *>(r.data()), 5, "K%03d", i * 5 % 12);
  std::snprintf(reinterpret_cast<char *>(r.data()) + 255, 5, "d%03d", i);
  return r;
}

// Selects the file's key as the driver does on open (no key made).
bool select_key(vev_access *a) {
  bt_keydesc d = long_key();
  return brfsetkey(a, &d, false, false, nullptr, 255) == kVevOk;
}

// Writes the two sound pairs as the fixtures' hex dumps.
TEST(DamagedPairs, DISABLED_WriteTheSoundPairs) {
  for (bool fixed : {false, true}) {
    velt_test::dat_file d(fixed ? 260 : 0, true);
    bt_keydesc key = long_key();
    ASSERT_EQ(brfsetkey(d.a, &key, true, false, nullptr, 255), kBtKeyCreated);
    for (int i = 0; i < 12; ++i) {
      std::vector<u8> r = record_of(i, fixed);
      ASSERT_EQ(brfput(d.a, r.data(), static_cast<u32>(r.size())), kVevOk);
    }
    for (int i : {3, 8}) {
      std::vector<u8> r = record_of(i, fixed);
      u32 len;
      std::vector<u8> buf(400);
      ASSERT_EQ(brfseek(d.a, r.data(), 255, kSeekEqual, buf.data(), 400, &len), kVevOk);
      ASSERT_EQ(brfdelete(d.a), kVevOk);
    }
    d.close();
    const std::string base = fixture_dir() + (fixed ? "base-fixed" : "base-variable");
    const char *what = fixed ? "fixed-length, 260 bytes" : "variable-length, 260 to 262 bytes";
    for (const char *ext : {".dat", ".key"}) {
      std::string text = std::string("# A sound pair: 12 records, ") + what +
                         ", key 0 \"K\" and three digits at 0 with 251 bytes after\n"
                         "# (a tree of two levels); records 3 and 8 deleted.\n";
      spit(base + ext + ".hex", text + hex_dump(read_file(d.path + ext)));
    }
  }
}

// The pair of the damaged header lengths: 700 records of 24 bytes added
// ("R" and seven digits, key 0, then zeros), every fifth deleted, 560
// active; the free record block lies after the last record.
constexpr int kShortAdded = 700;
constexpr int kShortActive = 560;

bt_keydesc short_key() {
  bt_keydesc d{};
  d.seg_cnt = 1;
  d.segs[0] = {kSegAlpha, 8, 0};
  return d;
}

TEST(DamagedPairs, DISABLED_WriteTheShortRecordPair) {
  velt_test::dat_file d(24, true);
  bt_keydesc key = short_key();
  ASSERT_EQ(brfsetkey(d.a, &key, true, false, nullptr, 8), kBtKeyCreated);
  for (int i = 0; i < kShortAdded; ++i) {
    u8 r[24] = {};
    std::snprintf(reinterpret_cast<char *>(r), 9, "R%07d", i);
    ASSERT_EQ(brfput(d.a, r, 24), kVevOk);
  }
  for (int i = 0; i < kShortAdded; i += 5) {
    char k[9];
    std::snprintf(k, sizeof k, "R%07d", i);
    u8 buf[64];
    u32 len;
    ASSERT_EQ(brfseek(d.a, k, 8, kSeekEqual, buf, sizeof buf, &len), kVevOk);
    ASSERT_EQ(brfdelete(d.a), kVevOk);
  }
  d.close();
  for (const char *ext : {".dat", ".key"}) {
    const std::string text =
        "# A sound pair: 700 records of 24 bytes added, key 0 \"R\" and seven digits at 0;\n"
        "# every fifth deleted (560 active), the free record block after the last record.\n";
    spit(fixture_dir() + "base-short" + ext + ".hex", text + hex_dump(read_file(d.path + ext)));
  }
}

// ---- A damaged pair on disk ----

struct pair_dir {
  std::string dir = velt_test::scratch_dir();
  ~pair_dir() { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string path(const char *name) const { return dir + "/" + name; }
};

// Writes the patch's base pair as dir/t and applies the patch: its base
// ("variable" or "fixed") in *base.
void make_pair(const std::string &patch, const pair_dir &d, std::string *base) {
  std::istringstream in(read_file(fixture_dir() + patch + ".patch"));
  std::map<std::string, std::string> files;
  std::set<std::string> dirs;
  std::string target;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("base ", 0) == 0) {
      *base = line.substr(5);
      for (const char *ext : {"dat", "key"})
        files[ext] = from_dump(fixture_dir() + "base-" + *base + "." + ext + ".hex");
    } else if (line == "dat" || line == "key") {
      target = line;
    } else if (line.rfind("size ", 0) == 0) {
      files[target].resize(std::stoul(line.substr(5)));
    } else if (line == "directory") {
      dirs.insert(target);
    } else {
      apply_dump_line(line, files[target]);
    }
  }
  for (const auto &[ext, bytes] : files) {
    const std::string name = d.path("t.") + ext;
    if (dirs.count(ext) != 0)
      mkdir(name.c_str(), 0755);
    else
      spit(name, bytes);
  }
}

// The active records of a data file's bytes, walked frame by frame from
// 512: position to header, data and trailer.
std::map<i32, std::string> live_records(const std::string &bytes) {
  std::map<i32, std::string> live;
  for (size_t pos = kDatHdrLen; pos + kRecOverhead <= bytes.size();) {
    const size_t len = velt::get_u16le(bytes.data() + pos + 2);
    if (pos + kRecOverhead + len > bytes.size()) break;
    if ((bytes[pos] & (kRecDeleted | kRecWriting)) == 0)
      live[static_cast<i32>(pos)] = bytes.substr(pos, kRecOverhead + len);
    pos += kRecOverhead + len;
  }
  return live;
}

// Runs a command line in dir; its exit code, its standard error in *err.
int run_in(const std::string &dir, const std::string &cmd, std::string *err = nullptr) {
  const int st = std::system(("cd '" + dir + "' && " + cmd + " >out.txt 2>err.txt").c_str());
  if (err != nullptr) *err = read_file(dir + "/err.txt");
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string program(const char *rel) {
  const char *bin = std::getenv("VELT_TEST_BIN_DIR");
  return "'" + std::string(bin != nullptr ? bin : ".") + "/" + rel + "'";
}

// The analyser on dir/t with the commands as its input: its exit code,
// its standard error in *err.
int analyse_in(const std::string &dir, const std::string &commands, std::string *err) {
  spit(dir + "/in.txt", commands);
  return run_in(dir, program("programs/veltutil") + " -an=t <in.txt", err);
}

int verify_in(const std::string &dir, std::string *err = nullptr) {
  return run_in(dir, program("programs/veltutil") + " -v=t", err);
}

// What the record layer, opened as the driver opens a file, does with three
// writes: an empty record added, the record K012 added and K005 deleted.
// The open's failure, or each write's status.
struct writes {
  int open = 0;
  int add_empty = -1, add = -1, del = -1;
};

writes write_to(const std::string &path, bool fixed) {
  writes w;
  const i32 rec_len = fixed ? 260 : 0;
  vev_file *f = brfopen(&w.open, path.c_str(), 0, rec_len, true);
  if (f == nullptr) return w;
  int st;
  vev_access *a = brfaccess(&st, f, 0, false);
  w.open = a == nullptr ? st : kVevOk;
  if (a != nullptr && f->hdr.version != kDatVersion && !vev_upd_ver(a)) w.open = a->status;
  if (w.open == kVevOk && !select_key(a)) w.open = a->status != kVevOk ? a->status : kBtNoKey;
  if (w.open == kVevOk) {
    const u8 none[1] = {0};
    w.add_empty = brfput(a, none, 0);
    std::vector<u8> r = record_of(12, fixed);
    std::memcpy(r.data(), "K012", 4);
    w.add = brfput(a, r.data(), static_cast<u32>(r.size()));
    std::vector<u8> key = record_of(1, fixed), buf(400);
    u32 len;
    w.del = brfseek(a, key.data(), 255, kSeekEqual, buf.data(), 400, &len);
    if (w.del == kVevOk) w.del = brfdelete(a);
  }
  if (a != nullptr) brfdeaccess(a);
  brfclose(f);
  return w;
}

// The damaged pairs: what the verifier says (1 sound, 0 damaged), what the
// writes give (the open's status, else each write's), the soft error that
// names the damage (the pair's directory before it), and recover's exit
// status: 0 or 1 (the errors it counted) with a new file of the records
// that were active, which verifies with its keys built again; else it
// refuses the file.
struct damaged_pair {
  const char *patch;
  int verdict;
  const char *cause;  // the verifier's line after "t failed verification"
  writes w;
  const char *soft;  // a soft error holds this, with the data file's path before it
  int recover;
  int copied;  // active records in recover's new file
};

// clang-format off
const damaged_pair pairs[] = {
    // The block is refused before anything is written; the delete takes the
    // record's keys and marks it deleted, on no chain.
    {"free-list-on-record", 0, "Invalid free block at 512", {0, kBtDamaged, kBtDamaged, kBtDamaged}, "t.dat - free list damaged at 512", 0, 10},
    // New records go where the header says; the stale entries lead into
    // them, where no record starts. recover has no header to read.
    {"empty-data", 0, "Invalid data pointer (512)", {0, 0, 0, kBtDamaged}, nullptr, recover::exit_bad_header, 0},
    // Every change of the index is refused (the add frees its space again).
    {"index-in-use", 0, "The index file is marked in use: a change of it was cut short", {0, kBtSysErr, kBtSysErr, kBtSysErr}, nullptr, 0, 10},
    {"index-is-directory", 0, "t.key is a directory", {kBtSysErr}, nullptr, 0, 10},
    {"data-is-directory", 0, "t.dat is a directory", {kVevSysErr}, nullptr, recover::exit_new_file, 0},
    // The index damage touches no data record.
    {"page-parent", 0, "Page at 1536 names 5632 as its parent, not 3584", {0, 0, 0, 0}, nullptr, 0, 10},
    {"order-in-page", 0, "Key out of order in page 1536, slot 1", {0, 0, 0, 0}, nullptr, 0, 10},
    {"order-across-pages", 0, "Key out of order in page 3584, slot 0", {0, 0, 0, 0}, nullptr, 0, 10},
    // The driver takes the record length from the dictionary; recover finds
    // the records' own (one error).
    {"header-flags", 0, "The header's record length 0 does not fit its flags 0x3", {0, 0, 0, 0}, nullptr, 1, 10},
    {"header-record-length", 0, "Record does not have the file's record length at seek position 512", {0, 0, 0, 0}, nullptr, 1, 10},
    // The upgrade's first walk finds no version 0 records and writes nothing.
    {"header-version", 0, "Can't read trailer related to header at seek position 512", {kBtDamaged}, "t.dat - record damaged at 512", recover::exit_wrong_format, 0},
    // recover copies the record by its two status bits (one error).
    {"record-status", 0, "Bad record status at seek position 512", {0, 0, 0, 0}, nullptr, 1, 10},
};
// clang-format on

TEST(DamagedPairs, VerdictWritesAndRecover) {
  for (const damaged_pair &c : pairs) {
    SCOPED_TRACE(c.patch);
    pair_dir d;
    std::string base;
    make_pair(c.patch, d, &base);
    const bool fixed = base == "fixed";
    std::string err;
    EXPECT_EQ(verify_in(d.dir, &err), c.verdict) << err;
    EXPECT_EQ(err, c.verdict == 1 ? "" : std::string("t failed verification\n  ") + c.cause + "\n");

    // recover, before anything writes to the pair.
    pair_dir r;
    std::string report;
    const int rec = run_in(d.dir, program("programs/recover") + " t.dat '" + r.path("t.dat") + "'", &report);
    EXPECT_EQ(rec, c.recover) << read_file(d.path("out.txt")) << report;
    if (rec == 0 || rec == 1) {
      // The new data file with keys built again from it.
      vev_file *f = nullptr;
      int st;
      f = brfopen(&st, r.path("t").c_str(), kBrfCreate, fixed ? 260 : 0, false);
      ASSERT_NE(f, nullptr) << st;
      vev_access *a = brfaccess(&st, f, 0, false);
      ASSERT_NE(a, nullptr);
      bhdrinit(a->ix);
      ASSERT_TRUE(bhdrwrite(a->ix));
      bt_keydesc key = long_key();
      EXPECT_EQ(brfsetkey(a, &key, true, false, nullptr, 255), kBtKeyCreated);
      brfdeaccess(a);
      brfclose(f);
      EXPECT_EQ(verify_in(r.dir, &err), 1) << err;
      EXPECT_EQ(static_cast<int>(live_records(read_file(r.path("t.dat"))).size()), c.copied);
    }

    // The writes: no record that was active is changed but the one deleted.
    const std::map<i32, std::string> before = live_records(read_file(d.path("t.dat")));
    velt_test::soft_errors soft;
    velt_test::sys_errors hard;
    const writes w = write_to(d.path("t"), fixed);
    EXPECT_EQ(w.open, c.w.open);
    EXPECT_EQ(w.add_empty, c.w.add_empty);
    EXPECT_EQ(w.add, c.w.add);
    EXPECT_EQ(w.del, c.w.del);
    const std::string after = read_file(d.path("t.dat"));
    for (const auto &[pos, bytes] : before) {
      const std::string now = after.substr(static_cast<size_t>(pos), bytes.size());
      // K005 at 0x314 may be deleted: its status and link change.
      const size_t from = pos == 0x314 ? kRecHdrLen : 0;
      EXPECT_EQ(now.substr(from), bytes.substr(from)) << "record at " << pos;
    }
    if (c.soft != nullptr) {
      bool named = false;
      for (const std::string &t : soft.texts) named = named || t == d.path(c.soft);
      EXPECT_TRUE(named) << (soft.texts.empty() ? "" : soft.texts[0]);
    }
  }
}

// Scans of a damaged pair as the driver makes them, in record-number order
// (no current key) or by key 0, with the record length a dictionary gives
// (0 for variable length): the records read before the scan ended, and its
// last status. A scan that goes on past twice the records ever added is
// taken as endless.
struct scan_end {
  int records = 0;
  int status = -1;
};

scan_end scan(const std::string &path, i32 rec_len, bool by_key) {
  scan_end e;
  int st;
  vev_file *f = brfopen(&st, path.c_str(), 0, rec_len, false);
  if (f == nullptr) return e;
  vev_access *a = brfaccess(&st, f, 0, false);
  if (a != nullptr) {
    bt_keydesc key = short_key();
    if (by_key) brfsetkey(a, &key, false, false, nullptr, 8);
    u8 buf[512];
    u32 len;
    st = brffirst(a, buf, sizeof buf, &len);
    if (st == kVevDeleted && !by_key) st = brfnext(a, buf, sizeof buf, &len);
    for (; st == kVevOk && e.records <= 2 * kShortAdded; st = brfnext(a, buf, sizeof buf, &len)) ++e.records;
    e.status = st;
    brfdeaccess(a);
  }
  brfclose(f);
  return e;
}

// Every tool that walks a file, on the pairs whose header's record length
// or a deleted record's number is damaged: each ends at the damage, or at
// the file's end, with a message that names it, in output bounded by the
// file's size. Each program runs under a generous time limit, so that a
// tool that loops fails the test rather than hanging it.
TEST(DamagedPairs, EveryToolEndsOnADamagedLengthOrNumber) {
  static const struct {
    const char *patch;
    i32 at;             // where the verifier and -e= find the damage
    const char *cause;  // the verifier's line after "t failed verification"
    int before;         // the records -e= writes before the damage
    int recover;        // recover's exit code (the errors it counted)
  } cases[] = {
      {"short-length-x01", 512, "Record does not have the file's record length at seek position 512", 0, 1},
      {"short-length-x02", 512, "Record does not have the file's record length at seek position 512", 0, 1},
      {"short-length-x80", 512, "Record does not have the file's record length at seek position 512", 0, 1},
      {"short-length-xff", 512, "Record does not have the file's record length at seek position 512", 0, 1},
      {"short-length-5x01", 512, "Record does not have the file's record length at seek position 512", 0, 1},
      // recover does not read record numbers.
      {"short-deleted-number", 0x2c8, "Record number is not its place's at seek position 712", 4, 0},
  };
  const std::string limit = "timeout 60 ";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.patch);
    pair_dir d;
    std::string base;
    make_pair(c.patch, d, &base);
    const size_t size = read_file(d.path("t.dat")).size();
    std::string err;

    EXPECT_EQ(run_in(d.dir, limit + program("programs/veltutil") + " -e=t", &err), 1);
    EXPECT_EQ(err, "Can not read \"t.dat\" at position " + std::to_string(c.at) + "; \"t\" holds the " +
                       std::to_string(c.before) + " records before it\n");
    EXPECT_LE(read_file(d.path("t")).size(), size);

    EXPECT_EQ(run_in(d.dir, limit + program("programs/veltutil") + " -v=t", &err), 0);
    EXPECT_EQ(err, std::string("t failed verification\n  ") + c.cause + "\n");

    spit(d.path("in.txt"),
         "dump header\ncount rec\nverify free\ndump free\nverify key # all\ncheck refs\nfind pointers\n"
         "dump rec @512\nnext\nnext\ndump index @3584\nexit\n");
    EXPECT_EQ(run_in(d.dir, limit + program("programs/veltutil") + " -an=t <in.txt", &err), 0);
    EXPECT_NE(err.find(c.cause), std::string::npos);
    EXPECT_LT(err.size() + read_file(d.path("out.txt")).size(), 64 * size);

    pair_dir r;
    EXPECT_EQ(run_in(d.dir, limit + program("programs/recover") + " t.dat '" + r.path("t.dat") + "'"), c.recover);
    EXPECT_EQ(static_cast<int>(live_records(read_file(r.path("t.dat"))).size()), kShortActive);

    // The driver's scans: with the dictionary's length every record, by
    // number as by key; with none (the header's damaged length is all
    // there is) the scan by number ends.
    for (const bool by_key : {false, true}) {
      const scan_end e = scan(d.path("t"), 24, by_key);
      EXPECT_EQ(e.records, kShortActive) << by_key;
      EXPECT_EQ(e.status, kVevEnd) << by_key;
    }
    const scan_end e = scan(d.path("t"), 0, false);
    EXPECT_LE(e.records, kShortActive);
    EXPECT_NE(e.status, kVevOk);
  }
}

std::string struct_file();

// The analyser on a data file that is not of the current format: -an=
// ends after its message (1, or 0 where the file is damaged) without a
// prompt; -anf= runs the commands on whatever the file holds and ends with
// 0 after EXIT or the end of its input. A structure file (a flat file,
// which reads as a version 0 header) shows no record number as wrong.
TEST(DamagedPairs, TheAnalyserEndsOnAFileOfAnotherFormatUnlessAskedToGoOn) {
  static const struct {
    const char *what;
    std::string dat;
    int code;
    const char *message, *commands, *err;
  } cases[] = {
      {"empty", "", 1, "t:  File is empty\n", "count rec\nexit\n", "VEV>   0 active records; 0 deleted records\nVEV> "},
      {"empty, end of input", "", 1, "t:  File is empty\n", "", "VEV> "},
      {"version 1", std::string("\x02\x00\x01\x00", 4) + std::string(508, '\0'), 1,
       "t:  Internal file format needs to be upgraded\n", "quit\n", "VEV> "},
      {"header cut short", std::string(7, '\x02'), 0, "t failed verification\n", "", "VEV> "},
      {"a structure file", struct_file(), 1, "t:  File has no header of its own (a flat file)\n", "count rec\nexit\n",
       "VEV> Can't read trailer related to header at seek position 1008\nVEV> "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    pair_dir d;
    spit(d.path("t.dat"), c.dat);
    std::string err;
    EXPECT_EQ(analyse_in(d.dir, c.commands, &err), c.code);
    EXPECT_EQ(err, c.message);
    spit(d.path("in.txt"), c.commands);
    EXPECT_EQ(run_in(d.dir, program("programs/veltutil") + " -anf=t <in.txt", &err), 0);
    EXPECT_EQ(err, std::string(c.message) + c.err);
  }
}

// ---- Flat files ----
//
// A fixed-length file without index has neither header nor record frames:
// its first bytes are its first record's. The verifier walks a data file
// without index only when those bytes are a header of versions 1 or 2.

std::string struct_file() { return from_dump(std::string(VELT_SOURCE_DIR) + "/native/testdata/flat/struct.dat.hex"); }

// The structure file with other counts in its first record.
std::string struct_with_counts(u32 inits, u32 elems) {
  std::string b = struct_file();
  velt::put_u32le(reinterpret_cast<u8 *>(b.data()), inits);
  velt::put_u32le(reinterpret_cast<u8 *>(b.data()) + 4, elems);
  return b;
}

// A file the data layer writes as the driver opens it: three records of
// len bytes (a record length of 0: variable, 20 to 22 bytes) of 'C'; with
// keyed, an index file beside it.
std::unique_ptr<velt_test::dat_file> written(i32 len, bool keyed = false) {
  auto d = std::make_unique<velt_test::dat_file>(len, keyed);
  for (u32 i = 0; i < 3; ++i) d->add(len > 0 ? static_cast<u32>(len) : 20 + i, 'C');
  d->close();
  return d;
}

std::string data_of(i32 len) { return read_file(written(len)->dat()); }

TEST(FlatFiles, TheVerifierWalksAFileWithoutIndexOnlyWhenItHasAHeader) {
  static const struct {
    const char *what;
    std::string (*dat)();
    bool keyed;
    int verdict;
  } cases[] = {
      // Read as a header: flags 2, version 0, record length 2, end 0.
      {"a structure file as the engine writes it", struct_file, false, 1},
      // Flags 4 (no version bit), record length 5.
      {"a structure file of 4 INITIAL records", [] { return struct_with_counts(4, 5); }, false, 1},
      {"a structure file with counts 0 and 0", [] { return struct_with_counts(0, 0); }, false, 1},
      // Flags and version 0x4343.
      {"a flat file of text records", [] { return data_of(508); }, false, 1},
      // An index file makes it a native pair, whose header must be one.
      {"a structure file's bytes beside an index file", struct_file, true, 0},
      {"a native file without index", [] { return data_of(0); }, false, 1},
      {"a native file without index, a record length damaged",
       [] {
         const auto d = written(0);
         d->patch(kDatHdrLen + 2, {0xFF, 0x7F});
         return read_file(d->dat());
       },
       false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const auto pair = c.keyed ? written(0, true) : nullptr;
    pair_dir d;
    spit(d.path("t.dat"), c.dat());
    if (pair != nullptr) spit(d.path("t.key"), read_file(pair->path + ".key"));
    std::string err;
    EXPECT_EQ(verify_in(d.dir, &err), c.verdict);
    // A failure names its cause on the next line.
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), c.verdict == 1 ? "" : "t failed verification\n");
  }
}

}  // namespace vev_verify_test
}  // namespace

namespace {
namespace vev_verify_test {

// 4 KB of random bytes (a fixed seed), the version field as given.
std::string random_bytes(u32 seed) {
  std::mt19937 rng(seed);
  std::string b(4096, 0);
  for (char &c : b) c = static_cast<char>(rng());
  return b;
}

// A data file the file alone cannot tell from a flat file, or one it can
// tell from one, beside an index file or none: the verifier's verdict with
// its cause, recover's count of file errors, and -e=, which takes a file
// without index for a flat file by the verifier's rule.
TEST(FlatFiles, EachVerdictNamesItsCauseAndTheExportTakesTheSameRule) {
  static const std::string kFlat =
      "Can not read \"t.dat\": it has no header of its own (a flat file, whose records it does not tell apart)\n";
  static const struct {
    const char *what;
    std::string (*dat)();  // null: a directory
    bool random_key;       // a .key of random bytes beside it
    const char *err;       // the verifier's standard error
    int recover;           // recover's exit code, -1 not run
    int export_code;
    std::string export_err;
  } cases[] = {
      {"a directory in place of the data file", nullptr, false, "t failed verification\n  t.dat is a directory\n", -1,
       1, "Can not open file \"t\"\n"},
      {"a native file beside an index of random bytes", [] { return data_of(0); }, true,
       "t failed verification\n  The index file has no valid header\n", -1, 0, ""},
      {"random bytes without index", [] { return random_bytes(1); }, false, "", -1, 1, kFlat},
      {"random bytes without index, the version field 0xFFFF",
       [] {
         std::string b = random_bytes(2);
         b[2] = b[3] = '\xFF';
         return b;
       },
       false, "", -1, 1, kFlat},
      {"a native file without index, its header's record length -2^31",
       [] {
         std::string b = data_of(0);
         velt::put_u32le(reinterpret_cast<u8 *>(b.data()) + 4, 0x80000000u);
         return b;
       },
       false, "t failed verification\n  The header's record length -2147483648 does not fit its flags 0x2\n", 1, -1,
       ""},
      {"a structure file as the engine writes it", struct_file, false, "", -1, 1, kFlat},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    pair_dir d;
    if (c.dat == nullptr)
      mkdir(d.path("t.dat").c_str(), 0755);
    else
      spit(d.path("t.dat"), c.dat());
    if (c.random_key) spit(d.path("t.key"), random_bytes(3));
    std::string err;
    EXPECT_EQ(verify_in(d.dir, &err), c.err[0] == 0 ? 1 : 0);
    EXPECT_EQ(err, c.err);
    if (c.recover >= 0) {
      pair_dir r;
      EXPECT_EQ(run_in(d.dir, program("programs/recover") + " t.dat '" + r.path("t.dat") + "'"), c.recover);
    }
    if (c.export_code >= 0) {
      EXPECT_EQ(run_in(d.dir, program("programs/veltutil") + " -e=t", &err), c.export_code);
      EXPECT_EQ(err, c.export_err);
    }
  }
}

// -e= takes a record with a status bit the data layer does not know for
// damage, as the verifier does, in a variable-length file (read in blocks)
// and a fixed-length one (read record by record): the export stops there.
TEST(DamagedPairs, TheExportStopsAtARecordOfUnknownStatus) {
  for (const char *base : {"variable", "fixed"}) {
    SCOPED_TRACE(base);
    pair_dir d;
    std::string dat = from_dump(fixture_dir() + "base-" + base + ".dat.hex");
    dat[0x200] = '\x80';
    spit(d.path("t.dat"), dat);
    std::string err;
    EXPECT_EQ(run_in(d.dir, program("programs/veltutil") + " -e=t", &err), 1);
    EXPECT_EQ(err, "Can not read \"t.dat\" at position 512; \"t\" holds the 0 records before it\n");
    EXPECT_EQ(read_file(d.path("t")), "");
  }
}

}  // namespace vev_verify_test
}  // namespace
