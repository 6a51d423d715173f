// The native file utilities: flat text conversion both ways, the verifier
// on sound and damaged file pairs, and the analyser's commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/mm.h"
#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "native/testing/dat_testing.h"
#include "native/testing/native_testing.h"
#include "native/vev_flat.h"

namespace {
namespace vev_tools_test {

using velt_test::dat_file;

using velt_test::read_file;

// The stream is a temporary, flushed and closed at the end of the statement, so the next call can
// already read the whole file. An existing file is replaced.
void spit(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// Hands back exactly n bytes in every case: a range that runs past the end of the file gives n
// zeros, not a shorter vector.
std::vector<u8> bytes_at(const std::string &path, u32 off, u32 n) {
  std::string all = read_file(path);
  std::vector<u8> v(n);
  if (off + n <= all.size()) std::memcpy(v.data(), all.data() + off, n);
  return v;
}

// Opens with "r+b", which keeps the bytes around the patch and fails on a missing file. That
// failure ends only this function; the calling test runs on, marked as failed.
void patch_at(const std::string &path, u32 off, const std::vector<u8> &v) {
  std::FILE *f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, static_cast<long>(off), SEEK_SET);
  std::fwrite(v.data(), 1, v.size(), f);
  std::fclose(f);
}

// ---- Flat text conversion ----

TEST(FlatText, ALineFileComesBackByteForByte) {
  dat_file d;  // only for its scratch directory
  const std::string base = d.dir + "/lines";
  // The lengths sit on the edges: empty lines in a row, then 2999 and 3000 bytes, the longest a
  // line may have without being split.
  std::string text = "abc\n\n\nx\n" + std::string(2999, 'q') + "\n" + std::string(3000, 'w') + "\nend\n";
  spit(base, text);
  // The argument carries ".DAT" while the text lies at the bare name, so this also needs the
  // extension to be cut whatever its case.
  ASSERT_EQ(velt::flat2vev_run((base + ".DAT").c_str()), 0);
  // With the text gone, the comparison below can only read what the export wrote, never the input
  // left over.
  ASSERT_EQ(std::remove(base.c_str()), 0);
  ASSERT_EQ(velt::vev2flat_run(base.c_str()), 0);
  EXPECT_EQ(read_file(base), text);
}

// Lines of every length up to the longest, across the edges of the blocks
// both sides read and write in, come back byte for byte.
TEST(FlatText, ALargeLineFileComesBackAcrossBlocks) {
  dat_file d;
  const std::string base = d.dir + "/big";
  std::string text;
  // Runs to 2,621,440 bytes. The lengths step by 613 modulo 3001 (0, 613, 1226, 1839, 2452, 64,
  // ...), so line ends fall at irregular offsets and no length comes twice in the first 3001
  // lines.
  for (int i = 0; text.size() < (5u << 19); ++i)
    text += std::string(static_cast<size_t>(i * 613 % 3001), static_cast<char>('a' + i % 26)) + "\n";
  spit(base, text);
  testing::internal::CaptureStdout();
  ASSERT_EQ(velt::flat2vev_run(base.c_str()), 0);
  ASSERT_EQ(std::remove(base.c_str()), 0);
  ASSERT_EQ(velt::vev2flat_run(base.c_str()), 0);
  testing::internal::GetCapturedStdout();
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(read_file(base) == text);
}

// Records whose bytes would end or cut a line go out escaped and come
// back as they were; a record without such bytes is its line.
TEST(FlatText, LineEndBytesAndTheEscapeInRecordsComeBack) {
  static const struct {
    const char *what;
    // Strings with a zero byte need their length given, or they would end there. Some literals are
    // split because a hex escape would otherwise take the letter "b" after it as another digit.
    std::string rec, line;
  } cases[] = {
      {"plain", "plain text", "plain text"},
      {"empty", "", ""},
      {"a line feed in a binary field", std::string("N\x0a\x90\x01\x00text", 9),
       std::string("N\x10J\x90\x01\x00text", 10)},
      {"ending in a carriage return", "ends\r", "ends\x10M"},
      {"two line ends at the end", "x\r\n", "x\x10M\x10J"},
      {"the escape, and the escape before a letter",
       "a\x10"
       "b\x10J",
       "a\x10P"
       "b\x10PJ"},
      {"the longest, all line feeds", std::string(kFlatMax, '\n'),
       [] {
         // Each line feed becomes two bytes, so this line is twice kFlatMax long. It must still
         // come back as one record: the limit counts the record's bytes, not the escaped ones.
         std::string l;
         for (u32 i = 0; i < kFlatMax; ++i) l += "\x10J";
         return l;
       }()},
  };
  dat_file d;
  for (const auto &c : cases)
    ASSERT_EQ(brfput(d.a, reinterpret_cast<const u8 *>(c.rec.data()), static_cast<u32>(c.rec.size())), kVevOk);
  d.close();
  std::string text;
  for (const auto &c : cases) text += c.line + "\n";
  testing::internal::CaptureStdout();
  const int out = velt::vev2flat_run(d.path.c_str());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(out, 0);
  EXPECT_TRUE(read_file(d.path) == text);
  // Back into a new file.
  ASSERT_EQ(std::remove(d.dat().c_str()), 0);
  testing::internal::CaptureStdout();
  const int in = velt::flat2vev_run(d.path.c_str());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(in, 0);
  int st;
  // Opened without an index, since the import is checked by reading the records in the order of
  // their lines.
  vev_file *f = brfopen(&st, d.path.c_str(), kBrfNoIndex, 0, false);
  ASSERT_NE(f, nullptr);
  vev_access *a = brfaccess(&st, f, 0, false);
  std::vector<u8> buf(kFlatMax);
  u32 len = 0;
  for (const auto &c : cases) {
    ASSERT_EQ(brfnext(a, buf.data(), kFlatMax, &len), kVevOk) << c.what;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.data()), len), c.rec) << c.what;
  }
  // The end must follow directly on the last case; a line feed that had split a record would show
  // up here as one record too many.
  EXPECT_EQ(brfnext(a, buf.data(), kFlatMax, &len), kVevEnd);
  brfdeaccess(a);
  brfclose(f);
}

// A text with escapes that no export writes: the escape before another
// byte, or at the end of a line or of the text, is a byte of its own.
TEST(FlatText, AnEscapeBeforeAnyOtherByteIsKept) {
  dat_file d;
  const std::string base = d.dir + "/esc";
  // The first line becomes the record "a", 0x10, "Q". On the way out its 0x10 is written as 0x10
  // "P", hence 0x10 "PQ" below; the last line also gains the line feed it lacked.
  spit(base, "a\x10Q\n\x10\nend\x10");
  testing::internal::CaptureStdout();
  ASSERT_EQ(velt::flat2vev_run(base.c_str()), 0);
  ASSERT_EQ(std::remove(base.c_str()), 0);
  ASSERT_EQ(velt::vev2flat_run(base.c_str()), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_file(base), "a\x10PQ\n\x10P\nend\x10P\n");
}

// The carriage return does not count towards the limit: 3000 bytes and "\r\n" stay one record,
// while 3001 bytes and "\n" become records of 3000 and 1.
TEST(FlatText, LineEndsAndLongLinesBecomeRecordsAsRead) {
  dat_file d;
  const std::string base = d.dir + "/t2";
  struct {
    std::string in, out;
  } cases[] = {
      {"abc\r\n", "abc\n"},                                               // carriage return cut
      {"last", "last\n"},                                                 // no line end at the end
      {std::string(3001, 'a') + "\n", std::string(3000, 'a') + "\na\n"},  // a longer line is split
      {std::string(3000, 'b') + "\r\n", std::string(3000, 'b') + "\n"},
  };
  for (const auto &c : cases) {
    // The import refuses to touch an existing data file, so the one from the case before has to go
    // first. On the first pass there is nothing to remove, and the result is not checked.
    std::remove((base + ".dat").c_str());
    spit(base, c.in);
    ASSERT_EQ(velt::flat2vev_run(base.c_str()), 0);
    // The input text is still in place here, and for these cases it differs from the expected
    // output, so the export has to replace it.
    ASSERT_EQ(velt::vev2flat_run(base.c_str()), 0);
    EXPECT_EQ(read_file(base), c.out) << c.in.size();
  }
}

TEST(FlatText, AnExistingDataFileIsLeftAlone) {
  dat_file d;
  d.add(5, 'k');
  d.close();
  spit(d.path, "new\n");
  // Taken after the close, so that the comparison sees only what the import does to the file.
  const std::string before = read_file(d.dat());
  EXPECT_EQ(velt::flat2vev_run(d.path.c_str()), 1);
  EXPECT_EQ(read_file(d.dat()), before);
}

TEST(FlatText, AFixedLengthFileIsReadRecordByRecord) {
  dat_file d(6, true);
  const i32 first = d.add(6, 'a');
  d.add(6, 'b');
  d.add(6, 'c');
  ASSERT_EQ(first, kDatHdrLen);
  // With no key selected, the current record is given by its number; 0 is the first record added,
  // the one of 'a', and brfdelete acts on it.
  d.a->ix->key_idx = -1;
  d.a->cur_rcd = 0;
  ASSERT_EQ(brfdelete(d.a), kVevOk);
  d.close();
  ASSERT_EQ(velt::vev2flat_run(d.dat().c_str()), 0);
  EXPECT_EQ(read_file(d.path), "bbbbbb\ncccccc\n");
}

// A file of several megabytes, read in blocks: records longer than a line
// are named and left out (the export ends with 1), deleted records and
// space still being written are passed over, wherever they fall against
// the blocks' edges.
TEST(FlatText, ALargeFileComesOutInRecordOrderAcrossBlocks) {
  dat_file d;
  std::vector<std::string> recs;
  std::vector<i32> pos;
  // Lengths step by 1237 modulo 5200 (0, 1237, 2474, 3711, 4948, 985, ...), so records that fit a
  // line and records over 3000 bytes are mixed throughout.
  for (int i = 0; i < 2500; ++i) {
    std::string r(static_cast<size_t>(i * 1237 % 5200), static_cast<char>('A' + i % 26));
    // The leading digit runs with period 10 and the letter with period 26, so neighbouring records
    // differ in content even where lengths are close; an empty record has no byte to mark.
    if (!r.empty()) r[0] = static_cast<char>('0' + i % 10);
    ASSERT_EQ(brfput(d.a, reinterpret_cast<const u8 *>(r.data()), static_cast<u32>(r.size())), kVevOk);
    recs.push_back(r);
    // The position of the record's header, whose first byte is the status that is overwritten
    // further down.
    pos.push_back(d.a->cur_pos);
  }
  std::vector<bool> gone(recs.size());
  for (size_t i = 3; i < recs.size(); i += 7) {
    d.a->cur_rcd = static_cast<i32>(i);
    ASSERT_EQ(brfdelete(d.a), kVevOk) << i;
    gone[i] = true;
  }
  for (size_t i = 5; i < recs.size(); i += 11) {
    // The two series meet, for instance at 38 (3 + 5 * 7 and 5 + 3 * 11); a record already deleted
    // must keep its deleted status.
    if (gone[i]) continue;
    d.patch(static_cast<u32>(pos[i]), {kRecWriting});
    gone[i] = true;
  }
  d.close();
  ASSERT_GT(d.size(), 3u << 20);
  std::string want, refused;
  int written = 0, long_ones = 0;
  for (size_t i = 0; i < recs.size(); ++i) {
    if (gone[i]) continue;
    if (recs[i].size() <= kFlatMax) {
      want += recs[i] + "\n";
      ++written;
      continue;
    }
    // The number counts every record added, gone ones included. Record 3 has 3711 bytes but is
    // deleted and must not be named; the first message is for record 4, with 4948 bytes.
    refused +=
        "Record " + std::to_string(i) + " of \"" + d.path + ".dat\" is longer than a line's 3000 bytes: not written\n";
    ++long_ones;
  }
  ASSERT_GT(long_ones, 0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(velt::vev2flat_run(d.path.c_str()), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(read_file(d.path) == want);
  EXPECT_EQ(err, refused + "\"" + d.path + "\" holds " + std::to_string(written) + " records; " +
                     std::to_string(long_ones) + " records were not written\n");
}

// Under umask 0 a new data file and its index are 0660, their flat export
// 0660 and the handle layer's log 0600: the modes are the engine's own.
TEST(FlatText, NewFilesTheirExportAndTheLogHaveTheirOwnModesUnderUmaskZero) {
  // The mask belongs to the whole process, so the old one is kept and put back below. With 0
  // nothing is masked out, and the modes seen are those the files were created with.
  const mode_t old = umask(0);
  const std::string logs = velt_test::scratch_dir(), log = logs + "/fd.log";
  setenv("VELT_FD_CACHE_LOG", log.c_str(), 1);
  fd_cache_max = 0;  // the settings are read again at the next open
  {
    dat_file d(6, true);
    ASSERT_NE(d.a, nullptr);
    d.add(6, 'a');
    d.close();
    ASSERT_EQ(velt::vev2flat_run(d.dat().c_str()), 0);
    // A file that is missing gives 0, which matches none of the expected modes, so its absence
    // fails the test too.
    const auto mode_of = [](const std::string &p) {
      struct stat st {};
      return ::stat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
    };
    EXPECT_EQ(mode_of(d.dat()), 0660u);
    EXPECT_EQ(mode_of(d.path + ".key"), 0660u);
    EXPECT_EQ(mode_of(d.path), 0660u);  // the export
    EXPECT_EQ(mode_of(log), 0600u);
  }
  umask(old);
  unsetenv("VELT_FD_CACHE_LOG");
  // Forces another reading of the settings, so that later tests do not go on with the log in the
  // directory removed here.
  fd_cache_max = 0;
  std::system(("rm -rf '" + logs + "'").c_str());
}

TEST(FlatText, MissingFilesAndNamesGiveExitCodeOne) {
  dat_file d;
  EXPECT_EQ(velt::flat2vev_run((d.dir + "/none").c_str()), 1);
  EXPECT_EQ(velt::vev2flat_run((d.dir + "/none").c_str()), 1);
  EXPECT_EQ(velt::vev2flat_run("   "), 1);
  // A directory opens but holds no text: refused, and no data file made.
  const std::string sub = d.dir + "/sub";
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  EXPECT_EQ(velt::flat2vev_run(sub.c_str()), 1);
  EXPECT_NE(::access((sub + ".dat").c_str(), F_OK), 0) << "a failed import leaves no file";
  // Trailing blanks and the extension go, in any case of letters; "dat" without a dot is a name
  // and stays. The caller frees the result with mm_free, and a blank name gives null.
  char *s = vev_strip_ext("Cust.Dat  ");
  EXPECT_STREQ(s, "Cust");
  mm_free(s);
  s = vev_strip_ext("dat");
  EXPECT_STREQ(s, "dat");
  mm_free(s);
  EXPECT_EQ(vev_strip_ext("  "), nullptr);
}

// ---- Verifier ----

// Key 0: 8 characters at 0 (unique); key 1: 4 bytes at 8 with key 0 after
// them (duplicates; 0 is null and stays out of the index).
bt_keydesc key_desc(int k) {
  bt_keydesc d{};
  d.segs[0] = k == 0 ? bt_seg{kSegAlpha, 8, 0} : bt_seg{static_cast<u8>(kSegBinary | kSegUnsigned), 4, 8};
  d.seg_cnt = 1;
  if (k == 1) d.segs[d.seg_cnt++] = {kSegAlpha, 8, 0};
  return d;
}

struct keyed_file : dat_file {
  std::vector<i32> pos;
  explicit keyed_file(int records, u32 long_len = 0) : dat_file(0, true) {
    for (int k = 0; k < 2; ++k) {
      bt_keydesc desc = key_desc(k);
      // The last argument is the length of the key's own part, 8 or 4 bytes; the key 0 segment
      // appended to key 1 is not counted.
      brfsetkey(a, &desc, true, false, nullptr, k == 0 ? 8 : 4);
    }
    for (int i = 0; i < records; ++i) {
      std::vector<u8> r(i == 1 && long_len != 0 ? long_len : 16, ' ');
      char key[9];
      // 7919 shares no factor with 100000, so the keys are unique for the record counts used here,
      // yet they do not arrive in order: record 12 gives K0095028, record 13 K0002947.
      std::snprintf(key, sizeof key, "K%07d", i * 7919 % 100000);
      std::memcpy(r.data(), key, 8);
      // Key 1 is null for every multiple of 3 or 5. A case that needs an entry in key 1 must pick
      // another record, such as 4 (value 4) or 8 (value 3).
      velt::put_u32le(r.data() + 8, i % 3 == 0 ? 0 : static_cast<u32>(i % 5));
      EXPECT_EQ(brfput(a, r.data(), static_cast<u32>(r.size())), kVevOk);
      pos.push_back(a->cur_pos);
    }
  }
  // Removes the index entry of record i from key k only.
  void drop_entry(int k, int i) {
    // The entry is found by the key built from the record's data and by its position, so the data
    // is read back first. It must be a 16-byte record, and key k stays selected afterwards.
    std::vector<u8> r = bytes(static_cast<u32>(pos[i]) + kRecHdrLen, 16);
    a->ix->key_idx = k;
    EXPECT_EQ(bdelete(a->ix, r.data(), pos[i]), kBtOk);
  }
  std::string key_path() const { return path + ".key"; }
};

int verify(const std::string &path) {
  std::FILE *sink = std::tmpfile();
  velt::anal_output = sink;
  const int r = brfanal(path.c_str(), false);
  std::fseek(sink, 0, SEEK_END);
  const long written = std::ftell(sink);
  std::fclose(sink);
  // The sink is closed by now; a pointer left in the global would lead the next output into a
  // closed stream.
  velt::anal_output = nullptr;
  // A sound file prints nothing; a damaged one one line.
  EXPECT_EQ(written == 0, r == 1) << path;
  return r;
}

TEST(Verifier, SoundFilesPassWithNullKeysLeftOutAndLongRecords) {
  // Record 1 gets 40000 bytes, more than a signed 16-bit number holds, so its length field must be
  // read as unsigned.
  keyed_file f(400, 40000);
  f.close();
  EXPECT_EQ(verify(f.path), 1);
  dat_file plain;
  plain.add(3);
  plain.add(0);
  plain.close();
  EXPECT_EQ(verify(plain.path + ".dat"), 1);
}

TEST(Verifier, DamageIsFound) {
  struct {
    const char *what;
    void (*harm)(keyed_file &);
  } cases[] = {
      {"entry deleted", [](keyed_file &f) { f.drop_entry(0, 5); }},
      {"entry of a non-null key deleted", [](keyed_file &f) { f.drop_entry(1, 4); }},
      {"key byte changed", [](keyed_file &f) { f.patch(static_cast<u32>(f.pos[7]) + kRecHdrLen + 3, {'#'}); }},
      {"second key byte changed", [](keyed_file &f) { f.patch(static_cast<u32>(f.pos[8]) + kRecHdrLen + 8, {9}); }},
      {"cut short", [](keyed_file &f) { EXPECT_EQ(truncate(f.dat().c_str(), f.size() - 5), 0); }},
      {"cut to a few bytes", [](keyed_file &f) { EXPECT_EQ(truncate(f.dat().c_str(), 7), 0); }},
      {"record length",
       [](keyed_file &f) {
         // The length field lies 2 bytes into the header, low byte first: FF 7F makes 32767 out of
         // 16.
         f.patch(static_cast<u32>(f.pos[2]) + 2, {0xFF, 0x7F});
       }},
      {"index header",
       [](keyed_file &f) {
         patch_at(f.key_path(), 0, {7, 0});
       }},
      {"index cut", [](keyed_file &f) { EXPECT_EQ(truncate(f.key_path().c_str(), kBtHdrArea + 100), 0); }},
      {"down link loops",
       [](keyed_file &f) {
         // The header gives the root page's position. Written over the first entry's down link in
         // that same page, it makes the root its own child, and a walk that follows links
         // unchecked would never end.
         std::vector<u8> h = bytes_at(f.key_path(), kHdrKeys, 4);
         const u32 root = velt::get_u32le(h.data());
         std::vector<u8> self(4);
         velt::put_u32le(self.data(), root);
         patch_at(f.key_path(), root + kPgEntries, self);
       }},
  };
  for (const auto &c : cases) {
    keyed_file f(400);
    // Done while the pair is still open, because drop_entry works through the open index; the
    // verifier runs only after the close.
    c.harm(f);
    f.close();
    EXPECT_EQ(verify(f.path), 0) << c.what;
  }
}

// ---- Analyser ----

std::string analyse(const std::string &path, const std::string &commands) {
  std::FILE *out = std::tmpfile();
  std::FILE *in = std::tmpfile();
  std::fputs(commands.c_str(), in);
  std::rewind(in);
  // Output and dump share one stream, so the text holds both in the order they were printed.
  velt::anal_output = out;
  velt::anal_dump = out;
  velt::anal_input = in;
  EXPECT_EQ(brfanal(path.c_str(), true), 0);
  velt::anal_output = velt::anal_dump = velt::anal_input = nullptr;
  std::rewind(out);
  std::string text;
  // An int, so that a byte 0xFF is not taken for the end of the file.
  for (int c; (c = std::getc(out)) != EOF;) text += static_cast<char>(c);
  std::fclose(out);
  std::fclose(in);
  return text;
}

TEST(Analyser, CommandsPrintTheirFormats) {
  keyed_file f(4);
  f.drop_entry(0, 1);
  // drop_entry left key 0 selected; without this reset the delete would not go by the record
  // number set next.
  f.a->ix->key_idx = -1;
  f.a->cur_rcd = 3;
  ASSERT_EQ(brfdelete(f.a), kVevOk);
  f.close();
  // Must exist before the commands run, as it collects the system errors checked at the end.
  velt_test::sys_errors errors;
  const std::string text = analyse(f.path,
                                   "dump header\n  count rec\nDUMP REC @512\nverify key # all\nVERIFY KEY #1\n"
                                   "VERIFY KEY # 5\nCHECK REFS\nDUMP RECORD @ 512\nDUMP REC @544\nFIND POINTERS\n"
                                   "VERIFY FREELIST\nDUMP FREE\nDUMP REC @ 640\nSET KEY # 1\nSET PAGE LEN 7\nDUMP "
                                   "INDEX @3584\n\nHELP\nSET FILE INDEX\nDUMP PAGE @ 1536\nNEXT\nCOUNT REC\n.\n");
  // The whole output is compared byte for byte, so a change to a message, or to the layout behind
  // positions such as 512 or 3584, needs the expected file changed with it.
  EXPECT_EQ(text, read_file(std::string(VELT_SOURCE_DIR) + "/native/testdata/analyser.out"));
  ASSERT_EQ(errors.texts.size(), 1u);
  EXPECT_EQ(errors.texts[0], "do_cmd() unexpected case in switch()");
}

}  // namespace vev_tools_test
}  // namespace
