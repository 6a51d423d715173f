// Print files: the bytes the writer puts down, the unique names, the
// reader's records and positioning, a round trip against a model, and
// writes that fail.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "query/pm.h"
#include "query/testing/pm_testing.h"

namespace {
namespace pm_file_test {

using pm_testing::line;
using pm_testing::reading;
using pm_testing::run;

// The bit a masked column carries in what the reader returns; the writer's runs ask for masking
// with kPrtMasked instead.
constexpr u32 kMask = 0x1000;

// Shared by the writing and reading tests: a temporary print folder and one block from the pool.
// The print files stay until TearDown, so later builds in a test meet names already taken.
class PmFile : public ::testing::Test {
 public:
  void SetUp() override {
    dir = velt_test::make_temp_dir("velt_pm");
    ASSERT_FALSE(dir.empty());
    // pm_bld joins the name straight to this value, so the "/" at its end is needed.
    setenv("VELT_PRT_FI_DIR", (dir + "/").c_str(), 1);
    b = new (MM_ALLOC(mm_generic_pool(), sizeof(prt_blk))) prt_blk{};
    // The name must be blanks for pm_bld to choose "PRTFI"; zero bytes aren't blanks and would
    // each become "_".
    name("        ");
  }
  void TearDown() override {
    if (b->file) pm_close(b);
    mm_free(b);
    unsetenv("VELT_PRT_FI_DIR");
    velt::pm_write_fault_point = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Copies eight bytes whatever the text's length, so the names passed in are padded with blanks
  // to eight.
  void name(const char *n) { std::memcpy(b->name, n, 8); }
  std::string made() const { return std::string(b->name, 8); }
  std::string bytes(const std::string &n) const { return velt_test::read_file(dir + "/" + n); }
  // A new print file with the lines written and closed: its bytes.
  std::string write(const std::vector<const line *> &lines) {
    char path[255];
    EXPECT_EQ(pm_bld(b, path), 1);
    for (const line *l : lines) EXPECT_EQ(pm_write(b, &l->l), 1);
    EXPECT_EQ(pm_close(b), 1);
    // Read only after pm_close, because until then the last bytes may still be in the buffer.
    return bytes(made());
  }
  // A file of these bytes opened for reading.
  void open_bytes(const std::string &data) {
    name("PRTFI000");
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before pm_open reads it.
    std::ofstream(dir + "/PRTFI000", std::ios::binary | std::ios::trunc) << data;
    ASSERT_EQ(pm_open(b), 1);
  }
  std::string dir;
  prt_blk *b = nullptr;
};

// The two-page report of lines 1 and 3, ejects as the report writes them.
std::string two_pages(PmFile &t, int pages = 2) {
  // The first eject writes no byte, so two pages give "\nline 1\n\nline 3\f\nline 1\n\nline 3".
  // The skip to 3 needs two feeds, since the first line already stands on 1.
  const line eject(kPrtEject, 0), one(kPrtSkip, 1, "line 1"), three(kPrtSkip, 3, "line 3");
  std::vector<const line *> ls;
  for (int p = 0; p < pages; ++p) ls.insert(ls.end(), {&eject, &one, &three});
  return t.write(ls);
}

class PmWrite : public PmFile {};

TEST_F(PmWrite, TheTwoPageReportByteForByte) { EXPECT_EQ(two_pages(*this), pm_testing::golden("two_pages.hex")); }

TEST_F(PmWrite, ColumnsAsTheirAttributesWriteThem) {
  const u32 bu = kPrtBold | kPrtUnderline;
  struct {
    const char *what;
    u8 control, advance;
    std::string text;
    // Each run is given as its bits, its first column counted from 1, and its length.
    std::vector<prt_run> runs;
    std::string bytes;
  } cases[] = {
      {"bold underlined x", kPrtAdvance, 0, "x", {run(bu, 1, 1)}, "x\b_\bx\b_\bx\b_"},
      {"masked", kPrtAdvance, 0, "q", {run(kPrtMasked, 1, 1)}, "a\bm\bw"},
      {"0x30 a blank", kPrtAdvance, 0, "qr", {run(0x30, 1, 1)}, " r"},
      {"underlined a and b", kPrtAdvance, 0, "ab", {run(kPrtUnderline, 1, 2)}, "a\b_b\b_"},
      {"other bits the character", kPrtAdvance, 0, "ab", {run(0x4, 2, 1)}, "ab"},
      {"to the last non-blank", kPrtAdvance, 2, "ab   ", {}, "\n\nab"},
      {"to the last run's end", kPrtAdvance, 1, "ab   ", {run(kPrtUnderline, 4, 1)}, "\nab  \b_"},
      {"never past the width", kPrtAdvance, 0, "ab", {run(kPrtUnderline, 2, 9)}, "ab\b_"},
      {"runs in column order",
       kPrtAdvance,
       0,
       "abcd",
       {run(kPrtUnderline, 1, 1), run(kPrtBold, 3, 1)},
       "a\b_bc\bc\bcd"},
      {"bold masked underlined",
       kPrtAdvance,
       0,
       "q",
       {run(kPrtMasked | bu, 1, 1)},
       "a\b_\bm\b_\bw\b_\ba\b_\bm\b_\bw\b_\ba\b_\bm\b_\bw\b_"},
      {"skip to line 3", kPrtSkip, 3, "s", {}, "\n\n\ns"},
      {"only feeds without text", kPrtAdvance, 2, "", {}, "\n\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const line l(c.control, c.advance, c.text, c.runs);
    // The block keeps the name of the case before, so each build moves on to the next free number;
    // after PRTFI009 the prefix loses one more character and the eleventh case gets PRTFI010.
    EXPECT_EQ(write({&l}), c.bytes);
  }
  // Checks the literal itself: three passes of "x\b_" make 9 bytes, and the two backspaces between
  // them make 11.
  EXPECT_EQ(std::string("x\b_\bx\b_\bx\b_").size(), 11u);
}

TEST_F(PmWrite, EjectsAndSkipsKeepTheLineAndPageCounts) {
  const line eject(kPrtEject, 0), skip5(kPrtSkip, 5, "a"), skip2(kPrtSkip, 2, "b"), adv(kPrtAdvance, 1, "c");
  EXPECT_EQ(write({&eject, &skip5, &skip2, &adv, &eject, &adv}), "\n\n\n\n\nab\nc\f\nc") << "b: line 5 is past 2";
  EXPECT_EQ(b->page, 2);
  EXPECT_EQ(b->line, 1);
  // An eject with nothing written since the last form feed starts no
  // sheet: no sheet is left without lines.
  name("        ");
  // The third eject directly follows the second's form feed and adds nothing; the last one follows
  // a line, so the file ends in a form feed and the count in page 3.
  EXPECT_EQ(write({&eject, &adv, &eject, &eject, &adv, &eject}), "\nc\f\nc\f");
  EXPECT_EQ(b->page, 3);
  const line bad(4, 0, "x");
  // Without a file pm_write answers 0 before it looks at the control, so the same line is tried
  // again below with a file open.
  EXPECT_EQ(pm_write(b, &bad.l), 0) << "no file";
  char path[255];
  ASSERT_EQ(pm_bld(b, path), 1);
  EXPECT_EQ(pm_write(b, &bad.l), 0) << "control 4";
}

TEST_F(PmWrite, NamesAreUniqueAndPathSafe) {
  struct {
    const char *name;
    std::vector<std::string> made;
  } cases[] = {
      {"AB CD   ", {"ABCD0000", "ABCD0001"}},
      {"        ", {"PRTFI000", "PRTFI001"}},
      {"PAYROLL1",
       {"PAYROLL0", "PAYROLL1", "PAYROLL2", "PAYROLL3", "PAYROLL4", "PAYROLL5", "PAYROLL6", "PAYROLL7", "PAYROLL8",
        "PAYROLL9", "PAYROL00", "PAYROL01"}},
      {"../a/b  ", {"___a_b00"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string &want : c.made) {
      // Set anew for each build, as pm_bld has replaced it with the name it made; the cases test
      // what follows from the name as given.
      name(c.name);
      char path[255];
      ASSERT_EQ(pm_bld(b, path), 1);
      EXPECT_EQ(made(), want);
      // The whole area is compared: the path, then blanks up to 255 bytes, with no terminating
      // zero.
      EXPECT_EQ(std::string(path, 255), (dir + "/" + want + std::string(255, ' ')).substr(0, 255));
      struct stat st {};
      ASSERT_EQ(stat((dir + "/" + want).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      ASSERT_EQ(pm_close(b), 1);
    }
  }
}

TEST_F(PmWrite, AFailedCreateOtherThanATakenNameMakesNone) {
  // The first folder doesn't exist and the second is a plain file, so open fails with ENOENT and
  // ENOTDIR. Neither means a taken name, so pm_bld must give up at the first number.
  for (const std::string &d : {dir + "/missing/", dir + "/PRTFI000/"}) {
    SCOPED_TRACE(d);
    std::ofstream(dir + "/PRTFI000") << "a file, no folder";
    setenv("VELT_PRT_FI_DIR", d.c_str(), 1);
    name("        ");
    char path[255];
    EXPECT_EQ(pm_bld(b, path), 0);
    EXPECT_FALSE(b->file);
  }
}

// PRINT is the installation's group's, as every folder of the root is (a
// second account makes its own folder in it); the user's folder is the
// user's own.
TEST_F(PmWrite, TheDefaultFolderIsTheUsersOwnInThePrintFolderOfTheGroup) {
  unsetenv("VELT_PRT_FI_DIR");
  const velt_test::scoped_data_root root(dir);
  char saved[3];
  std::memcpy(saved, com->user_id, 3);
  // The blank at the end is dropped, and "." and "/" each become "_", which gives the folder "__".
  std::memcpy(com->user_id, "./ ", 3);
  char path[255];
  const bool built = pm_bld(b, path) == 1;
  // The user id is shared by the whole process, so it is put back before the first ASSERT can
  // leave the test.
  std::memcpy(com->user_id, saved, 3);
  ASSERT_TRUE(built);
  EXPECT_EQ(std::string(path, 255).substr(0, dir.size() + 18), dir + "/PRINT/__/PRTFI000");
  for (const auto &[d, mode] : {std::pair<const char *, unsigned>{"/PRINT", 0770u}, {"/PRINT/__", 0700u}}) {
    struct stat st {};
    ASSERT_EQ(stat((dir + d).c_str(), &st), 0) << d;
    // Only the permission bits are compared, so a set-group-id bit on a folder makes no
    // difference.
    EXPECT_EQ(st.st_mode & 0777, mode) << d;
  }
}

// ---- Reading ----

struct rec {
  u8 control, advance;
  i32 page, line;
  std::string text;
  bool operator==(const rec &) const = default;
};

std::ostream &operator<<(std::ostream &o, const rec &r) {
  // The two small numbers go through int, or the stream would print them as characters.
  return o << "{" << int(r.control) << " +" << int(r.advance) << " p" << r.page << " l" << r.line << " \"" << r.text
           << "\"}";
}

rec got(const prt_blk *b, const reading &r) { return {r.l.control, r.l.advance, b->page, b->line, r.str()}; }

class PmRead : public PmFile {};

TEST_F(PmRead, TheReportsRecordsThenTheEnd) {
  open_bytes(pm_testing::golden("two_pages.hex"));
  const std::vector<rec> want = {
      {kPrtAdvance, 1, 1, 1, "line 1"}, {kPrtAdvance, 2, 1, 3, "line 3"}, {kPrtEject, 0, 2, 4, ""},
      {kPrtAdvance, 1, 2, 5, "line 1"}, {kPrtAdvance, 2, 2, 7, "line 3"},
  };
  // From page 1 on, as the preview reads.
  reading r;
  b->page = 1;
  for (const rec &w : want) {
    // pm_read finds the page set in the block and gives its first record; pm_rdnxt then goes on
    // from there.
    ASSERT_EQ(&w == &want[0] ? pm_read(b, &r.l) : pm_rdnxt(b, &r.l), 1);
    EXPECT_EQ(got(b, r), w);
  }
  EXPECT_EQ(pm_rdnxt(b, &r.l), 0);
  EXPECT_EQ(b->status, kPrtEnd);
}

TEST_F(PmRead, APageFromTheStartOrAgainWhileOnIt) {
  open_bytes(two_pages(*this, 3));
  ASSERT_EQ(pm_open(b), 1);
  reading r;
  b->page = 2;
  ASSERT_EQ(pm_read(b, &r.l), 1);
  EXPECT_EQ(got(b, r), (rec{kPrtEject, 0, 2, 4, ""}));
  ASSERT_EQ(pm_rdnxt(b, &r.l), 1);
  EXPECT_EQ(got(b, r), (rec{kPrtAdvance, 1, 2, 5, "line 1"}));
  ASSERT_EQ(pm_rdnxt(b, &r.l), 1);
  EXPECT_EQ(got(b, r), (rec{kPrtAdvance, 2, 2, 7, "line 3"}));
  ASSERT_EQ(pm_rdnxt(b, &r.l), 1);
  EXPECT_EQ(b->page, 3) << "the next record is page 3's";
  // Page 2 again, read from page 3: from the start; while on page 2: from
  // its form feed, its first text line as a read from the start gives it.
  b->page = 2;
  ASSERT_EQ(pm_read(b, &r.l), 1);
  EXPECT_EQ(got(b, r), (rec{kPrtEject, 0, 2, 4, ""}));
  b->page = 2;
  ASSERT_EQ(pm_read(b, &r.l), 1);
  EXPECT_EQ(got(b, r), (rec{kPrtAdvance, 1, 2, 5, "line 1"}));
  // By line: line 7, then back to line 3.
  for (const auto &[target, want] :
       {std::pair{7, rec{kPrtAdvance, 2, 2, 7, "line 3"}}, std::pair{3, rec{kPrtAdvance, 2, 1, 3, "line 3"}}}) {
    b->page = 0;
    b->line = target;
    ASSERT_EQ(pm_read(b, &r.l), 1);
    EXPECT_EQ(got(b, r), want);
  }
  // The file has three pages, so a fourth runs into the end.
  b->page = 4;
  EXPECT_EQ(pm_read(b, &r.l), 0);
  EXPECT_EQ(b->status, kPrtEnd);
}

TEST_F(PmRead, WithoutAFileStatusTwo) {
  reading r;
  for (auto read : {pm_read, pm_rdnxt}) {
    // Cleared for each of the two readers, so the second can't pass on the status the first one
    // left.
    b->status = 0;
    EXPECT_EQ(read(b, &r.l), 0);
    EXPECT_EQ(b->status, kPrtNoFile);
  }
  name("NOSUCH00");
  EXPECT_EQ(pm_open(b), 0);
}

TEST_F(PmRead, ThePreviewOpensReadOnly) {
  open_bytes("\nx");
  // Asks the descriptor itself for its access mode, so this holds whatever the block says.
  EXPECT_EQ(fcntl(b->file->fd, F_GETFL) & O_ACCMODE, O_RDONLY);
}

TEST_F(PmRead, OverstrikesDecodeToColumnsAndBits) {
  const u32 b_ = kPrtBold, u = kPrtUnderline;
  struct {
    const char *what;
    std::string raw;
    std::string text;
    // One word for each column of text. A masked column comes back as a blank with kMask, since
    // the mask characters hide the original.
    std::vector<u32> words;
  } cases[] = {
      {"underlined a and b", "a\b_b\b_", "ab", {u, u}},
      {"masked", "a\bm\bw", " ", {kMask}},
      {"bold masked one column", "a\bm\bw\ba\bm\bw\ba\bm\bw", " ", {kMask | b_}},
      {"bold masked underlined", "a\b_\bm\b_\bw\b_\ba\b_\bm\b_\bw\b_\ba\b_\bm\b_\bw\b_z", " z", {kMask | b_ | u, 0}},
      {"bold", "x\bx\bxy", "xy", {b_, 0}},
      {"a backspace before the first character", "\bq", "q", {0}},
      {"an unknown overstrike dropped alone", "x\bqy", "xqy", {0, 0, 0}},
      {"a backspace at the end", "x\b", "x", {0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The line feed in front makes the raw bytes an ordinary line with advance 1.
    open_bytes("\n" + c.raw);
    reading r;
    ASSERT_EQ(pm_rdnxt(b, &r.l), 1);
    EXPECT_EQ(r.str(), c.text);
    EXPECT_EQ(r.attr(), c.words);
  }
}

TEST_F(PmRead, TheLongestLineWholeAForeignOneCut) {
  // 255 columns bold, masked and underlined: 8,925 bytes, read back whole.
  const line l(kPrtAdvance, 1, std::string(kPrtCols, 'q'),
               {run(kPrtBold | kPrtMasked | kPrtUnderline, 1, static_cast<u16>(kPrtCols))});
  const std::string data = write({&l});
  // The 1 is the line feed. kPrtRawMax must hold the longest line: 255 columns of 35 bytes each.
  ASSERT_EQ(data.size(), 1u + kPrtRawMax);
  ASSERT_EQ(pm_open(b), 1);
  reading r;
  ASSERT_EQ(pm_rdnxt(b, &r.l), 1);
  EXPECT_EQ(r.str(), std::string(kPrtCols, ' '));
  EXPECT_EQ(r.attr(), std::vector<u32>(kPrtCols, kMask | kPrtBold | kPrtUnderline));
  EXPECT_EQ(pm_rdnxt(b, &r.l), 0);
  // 100 KB without a line feed: records of at most 255 columns to the end.
  open_bytes(std::string(100000, 'x'));
  ASSERT_EQ(pm_rdnxt(b, &r.l), 1);
  EXPECT_EQ(r.str(), std::string(kPrtCols, 'x'));
  while (pm_rdnxt(b, &r.l) == 1) ASSERT_LE(r.l.width, kPrtCols);
  EXPECT_EQ(b->status, kPrtEnd);
  // Every byte was used up, so cutting the line into records lost none of it.
  EXPECT_EQ(b->file->offset, 100000);
}

// Random lines with random runs, written and read back as a model expects.
TEST_F(PmRead, RandomLinesReadBackAsTheModelSays) {
  const u32 kinds[] = {0,
                       kPrtBold,
                       kPrtUnderline,
                       kPrtMasked,
                       0x30,
                       kPrtBold | kPrtUnderline,
                       kPrtMasked | kPrtBold,
                       kPrtMasked | kPrtUnderline,
                       0x30 | kPrtBold | kPrtUnderline,
                       kPrtMasked | kPrtBold | kPrtUnderline};
  const std::string chars = "abcmwxyzABMW019 .,;:!?*=+-";  // no "_": its bold reads as underline
  // A fixed seed gives the same lines on every run, so a failing round can be repeated.
  std::mt19937 gen(20261219);
  auto rnd = [&gen] { return static_cast<u32>(gen()); };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    struct want {
      std::string text;
      std::vector<u32> words;
      u32 advance;
    };
    std::vector<want> wants;
    std::vector<std::unique_ptr<line>> lines;
    for (int n = 0; n < 6; ++n) {
      const u32 width = 1 + rnd() % kPrtCols;
      std::string text;
      for (u32 c = 0; c < width; ++c) text += chars[rnd() % chars.size()];
      std::vector<prt_run> runs;
      std::vector<u32> bits(width, 0);
      for (u32 col = 0; col < width;) {
        const u32 gap = rnd() % 8, len = 1 + rnd() % 6;
        // Runs are made from left to right without overlap, as pm_write needs them, though a gap
        // of 0 lets two touch. At width 10, column 6 with gap 2 and length 5 gives first 8, cut to
        // 2 columns: the run starts at column 9.
        if (col + gap >= width) break;
        const u32 first = col + gap, l = std::min(len, width - first);
        const u32 kind = kinds[rnd() % std::size(kinds)];
        runs.push_back(run(kind, static_cast<u16>(first + 1), static_cast<u16>(l)));
        for (u32 c = first; c < first + l; ++c) bits[c] = kind;
        col = first + l;
      }
      // The model: text to its last non-blank or last run's end; a
      // masked column a blank with 0x1000, a 0x30 one a blank.
      u32 len = width;
      while (len > 0 && text[len - 1] == ' ') --len;
      // The last run reaches furthest, as runs are in column order, so its end alone can lengthen
      // the line.
      if (!runs.empty()) len = std::max<u32>(len, runs.back().first - 1 + runs.back().len);
      // The advance is 1 to 3; with 0 a line would go on along the one before, and the two would
      // be read as one record.
      want w{"", {}, 1 + rnd() % 3};
      for (u32 c = 0; c < len; ++c) {
        const u32 k = bits[c];
        const bool masked = (k & kPrtMasked) == kPrtMasked;
        w.text += masked || (k & 0x30) == 0x30 ? ' ' : text[c];
        // Only the mask, bold and underline come back as bits; a 0x30 column is a plain blank to
        // the reader.
        w.words.push_back((masked ? kMask : 0) | (k & (kPrtBold | kPrtUnderline)));
      }
      // Each line is held by pointer, so adding more doesn't move it, and the plain pointers
      // passed to write stay good.
      lines.push_back(std::make_unique<line>(kPrtAdvance, static_cast<u8>(w.advance), text, runs));
      wants.push_back(w);
    }
    std::vector<const line *> ls;
    for (const auto &l : lines) ls.push_back(l.get());
    write(ls);
    ASSERT_EQ(pm_open(b), 1);
    reading r;
    for (const want &w : wants) {
      ASSERT_EQ(pm_rdnxt(b, &r.l), 1);
      EXPECT_EQ(r.l.advance, w.advance);
      EXPECT_EQ(r.str(), w.text);
      EXPECT_EQ(r.attr(), w.words);
    }
    // Six lines went in, so a seventh record would mean that one was split.
    EXPECT_EQ(pm_rdnxt(b, &r.l), 0);
    ASSERT_EQ(pm_close(b), 1);
  }
}

TEST_F(PmRead, TheDumpProgramShowsTheRecordsPageByPage) {
  std::ofstream(dir + "/PAGES000", std::ios::binary) << "\nA B u\b_ a\bm\bw\ba\bm\bw\ba\bm\bw\n\nline 3\f\n\n\nAB";
  std::ofstream(dir + "/EMPTY000");
  struct {
    std::string file;
    int exit;
    std::string out;
  } cases[] = {
      {dir + "/PAGES000", 0,
       "page 1\n  1 +1 \"A B u  \" 5=100 7=1040\n  3 +2 \"line 3\"\npage 2\n  4 eject\n  7 +3 \"AB\"\n"},
      {dir + "/EMPTY000", 0, ""},
      {dir + "/NOSUCH00", 2, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const pid_t pid = velt_test::spawn_to_files({velt_test_bin("query/velt_prtdump"), c.file}, {}, dir,
                                                dir + "/dump.out", dir + "/dump.err");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A program ended by a signal gives -1, which matches none of the expected codes.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.exit) << velt_test::read_file(dir + "/dump.err");
    EXPECT_EQ(velt_test::read_file(dir + "/dump.out"), c.out);
  }
}

// ---- Writes that fail ----

int g_writes_left = 0;
ssize_t failing_write(int fd, const void *p, size_t n) {
  if (g_writes_left-- > 0) return write(fd, p, n);
  errno = ENOSPC;
  return -1;
}

TEST_F(PmWrite, AFailedWriteStaysAndEveryWriteAfterItFails) {
  char path[255];
  ASSERT_EQ(pm_bld(b, path), 1);
  // A bold column takes 5 bytes, "x\bx\bx", so this line is 1 + 200 * 5 = 1,001 bytes long.
  const line big(kPrtAdvance, 1, std::string(200, 'x'), {run(kPrtBold, 1, 200)});
  // The first full buffer goes out and the second fails. The loop's limit of kPrtBufLen / 400
  // lines comes to about two and a half buffers, enough to reach it.
  g_writes_left = 1;
  velt::pm_write_fault_point = failing_write;
  int answered = 1;
  // Each write adds some 600 bytes: one of them fills the buffer.
  for (u32 i = 0; i < kPrtBufLen / 400 && answered == 1; ++i) answered = pm_write(b, &big.l);
  EXPECT_EQ(answered, 0) << "the write that failed";
  EXPECT_EQ(b->status, kPrtWriteFailed + ENOSPC);
  velt::pm_write_fault_point = nullptr;
  // The hook is gone, but the file keeps its error: taking more bytes now would leave a gap where
  // the lost ones belong.
  EXPECT_EQ(pm_write(b, &big.l), 0) << "after the failure, the disk good again";
  EXPECT_EQ(pm_close(b), 0);
  // The failure stays in the status after the file's record is freed, and that is what makes
  // pm_open refuse below.
  EXPECT_EQ(b->status, kPrtWriteFailed + ENOSPC);
  EXPECT_EQ(pm_open(b), 0) << "the short file is not shown as whole";
}

}  // namespace pm_file_test
}  // namespace
