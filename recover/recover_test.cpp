// Tests of recover: the report, exit status and files of a run over damaged
// inputs (in process, with reads made to fail where a case says), and the
// built program's command line, refusals and write errors.
#include "recover/recover.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/test_paths.h"
#include "recover/datafile.h"
#include "recover/testing/clean_file.h"

// POSIX leaves this declaration to the program; run_program hands it to posix_spawn so that the
// child gets this process's environment.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using recover::testing::check_clean_file;
using recover::testing::clean_file;
using bytes = std::vector<std::byte>;

// Builds a data file: the header block, then records and raw stretches. The
// header's end of data is the file's size unless a case sets it.
class data_file {
 public:
  // The defaults make a header that copy() accepts: flags 2 is the version-valid bit without the
  // fixed-length one, flags 3 adds fixed length, and 4 or more is refused. The buffer starts as
  // 512 zero bytes of which the encoded fields overwrite the first 16, so the first record lands
  // at offset 512.
  explicit data_file(std::uint16_t flags = 2, std::int32_t record_length = 0, std::uint16_t version = 2)
      : b_(recover::header_block_size) {
    recover::file_header h;
    h.flags = flags;
    h.version = version;
    h.record_length = record_length;
    auto hb = recover::encode_header(h);
    std::copy(hb.begin(), hb.end(), b_.begin());
  }

  // A well-formed record: link its own offset, number its index. Returns its
  // offset.
  std::int64_t record(std::uint8_t status, std::string_view data) {
    auto at = static_cast<std::int64_t>(b_.size());
    recover::record_header h;
    h.status = status;
    // The length field has 16 bits, so data must be at most 65,535 bytes; longer data would go in
    // whole under a cut-down length and the frame would not hold.
    h.length = static_cast<std::uint16_t>(data.size());
    h.link = static_cast<std::int32_t>(at);
    // Counts records of every status, so the old numbers differ from the ones copy() gives out:
    // with a deleted record and a free block ahead of it, the third active record is not number 2
    // here.
    h.number = count_++;
    auto hb = recover::encode_record_header(h);
    b_.insert(b_.end(), hb.begin(), hb.end());
    raw(data);
    // The trailer repeats the length in four bytes where the header has two. With the 12-byte
    // header that makes 16 bytes around the data: "alpha" at 512 takes 21 bytes and the next
    // record starts at 533.
    std::array<std::byte, 4> t;
    recover::put_i32le(t, 0, h.length);
    b_.insert(b_.end(), t.begin(), t.end());
    return at;
  }
  std::int64_t active(std::string_view data) { return record(0, data); }
  std::int64_t deleted(std::string_view data) { return record(1, data); }
  // Status 2 is neither active nor deleted, so copy() counts the block as overhead and the
  // fixed-length check lets it have any length.
  std::int64_t free_block(std::size_t length) { return record(2, std::string(length, '\0')); }
  // Adds bytes without a frame and without using up a record number; record() puts its data in
  // through here too.
  void raw(std::string_view s) {
    for (char c : s) b_.push_back(static_cast<std::byte>(c));
  }

  // The setters patch bytes already in the buffer, at offsets from the start of the file, so the
  // record to be damaged must be added first.
  void set_u16(std::int64_t at, std::uint16_t v) { recover::put_u16le(b_, static_cast<std::size_t>(at), v); }
  void set_i32(std::int64_t at, std::int32_t v) { recover::put_i32le(b_, static_cast<std::size_t>(at), v); }
  // Kept apart from the buffer because done() writes bytes 12-15 last; a value put there with
  // set_i32 would be overwritten.
  void set_end_of_data(std::int32_t v) { eof_ = v; }
  void cut(std::size_t n) { b_.erase(b_.end() - static_cast<std::ptrdiff_t>(n), b_.end()); }
  std::byte &operator[](std::size_t i) { return b_[i]; }
  std::int64_t size() const { return static_cast<std::int64_t>(b_.size()); }

  // Works on a copy, so the builder can be added to and finished again, with the end of data
  // worked out afresh each time.
  bytes done() const {
    bytes out = b_;
    recover::put_i32le(out, 12, eof_ ? *eof_ : static_cast<std::int32_t>(out.size()));
    return out;
  }

 private:
  bytes b_;
  std::int32_t count_ = 0;
  std::optional<std::int32_t> eof_;
};

// The view carries its own length, so zero bytes inside the text are kept.
bytes from_text(std::string_view s) {
  bytes b;
  for (char c : s) b.push_back(static_cast<std::byte>(c));
  return b;
}

std::string as_text(const bytes &b) { return std::string(reinterpret_cast<const char *>(b.data()), b.size()); }

// A status of -1 means that the program could not be started; exit statuses are 0 to 255, so no
// case can expect it by accident.
struct outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compares whole lines, leading spaces included, so an expected count of 1 is not met by a line
// that says 10.
bool has_line(const std::string &text, const std::string &line) {
  auto lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A read of the old file that covers fail_at returns the bytes before it,
// then fails, as a bad sector does.
std::int64_t fail_at = -1;
// Stands in for pread through recover::sys. With fail_at 20530, a read of 12 bytes at 20528
// returns 2 bytes, and a read that goes on from 20530 gets EIO. A fail_at of -1 lies before every
// valid offset, so nothing fails.
ssize_t failing_pread(int fd, void *buf, std::size_t n, off_t off) {
  if (fail_at >= off && fail_at < off + static_cast<off_t>(n)) {
    if (fail_at > off) return ::pread(fd, buf, static_cast<std::size_t>(fail_at - off), off);
    errno = EIO;
    return -1;
  }
  return ::pread(fd, buf, n, off);
}

// Gives each test a folder of its own and two ways to run: run_here calls recover::run in this
// process, where recover::sys can be replaced, and run_program starts the built binary, which such
// a replacement cannot reach.
class RecoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the final name over the X's in place, so the
    // template has to be a writable string and is copied to dir_ only afterwards.
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/recover_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Both are globals that outlive the test; left as they were, the next test in this process
    // would still read through failing_pread.
    recover::sys = {::pread, ::pwrite};
    fail_at = -1;
    fs::remove_all(dir_);
  }

  std::string path(const std::string &name) const { return (dir_ / name).string(); }

  // ASSERT_ needs a function returning void, and a failure here leaves only write(); the test that
  // called it goes on.
  void write(const std::string &name, const bytes &b) {
    std::ofstream f(path(name), std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    ASSERT_TRUE(f.good());
  }
  // A file that cannot be opened comes back as empty, so a test for which the difference matters
  // has to ask fs::exists.
  bytes read(const std::string &name) {
    std::ifstream f(path(name), std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return from_text(s);
  }

  // Runs recover in this process on the files named (old, new, optional
  // deleted-records file) inside the test folder.
  outcome run_here(std::vector<std::string> names) {
    std::vector<std::string> args{"recover"};
    for (auto &n : names) args.push_back(path(n));
    // The pointers are taken only once args is complete: a later push_back could move the strings
    // and leave argv pointing at freed memory.
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char *out_buf = nullptr, *err_buf = nullptr;
    std::size_t out_len = 0, err_len = 0;
    FILE *out = ::open_memstream(&out_buf, &out_len);
    FILE *err = ::open_memstream(&err_buf, &err_len);
    outcome o;
    o.status = recover::run(static_cast<int>(args.size()), argv.data(), out, err);
    // open_memstream sets the buffer and its length for good only at a flush or close, so the
    // streams are closed before the text is copied. The buffers come from malloc and are the
    // caller's to free.
    std::fclose(out);
    std::fclose(err);
    o.out.assign(out_buf, out_len);
    o.err.assign(err_buf, err_len);
    std::free(out_buf);
    std::free(err_buf);
    return o;
  }

  // Runs the built program with these arguments as they are.
  outcome run_program(const std::vector<std::string> &args) {
    // RECOVER_PROGRAM comes from the build and must be a string with the program's path, since
    // posix_spawn does not search PATH.
    std::vector<std::string> all{RECOVER_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string out_path = path(".stdout"), err_path = path(".stderr");
    // Output goes to files rather than pipes, so the child cannot block on a full pipe while this
    // process sits in waitpid.
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    outcome o;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return o;
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    // A death by signal is shown the way a shell does it, so an abort (signal 6) gives 134.
    o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    o.out = as_text(read(".stdout"));
    o.err = as_text(read(".stderr"));
    // Removed so that the folder holds only the files that the test and the program made.
    fs::remove(out_path);
    fs::remove(err_path);
    return o;
  }

  // The new file must be clean; returns its records' data.
  std::vector<std::string> clean_records(const std::string &name) {
    // ASSERT_ cannot stand in a function that returns a value, so an unclean file is recorded as a
    // failure and the caller's comparison still runs.
    bytes b = read(name);
    clean_file f;
    std::string why = check_clean_file(b, f);
    EXPECT_EQ(why, "") << name;
    return f.records;
  }

  fs::path dir_;
};

// One damaged file through the program: every kind of record, a broken
// trailer, a stretch of garbage and a cut-off header; the report as the
// program prints it, the clean new file and the deleted records.
TEST_F(RecoverTest, DamagedFileGivesTheReportAndTheCleanFile) {
  // clang-format off
  data_file f;
  // Bytes 16 to 31 lie past the header's fields, in the part that header_rest() carries over; the
  // letters A to P must turn up again in the new file.
  for (int i = 16; i < 32; ++i) f[i] = static_cast<std::byte>('A' + i - 16);  // carried over
  f.active("alpha");                                           // 512
  f.deleted("bravo!");                                         // 533
  std::int64_t frb = f.free_block(496);                        // 555
  std::int64_t broken = f.active("charlie");                   // 1067, trailer made 99
  // The trailer follows the 12 header bytes and the 7 of data, at 1086. The header still says 7,
  // so the walk resynchronises and dumps 1067 to 1089, up to "delta".
  f.set_i32(broken + 12 + 7, 99);
  f.active("delta");                                           // 1090
  // Read as a header this has status 0x47 and length 5, which puts the trailer at 1128: three x's
  // and the first byte of echo's header, 0x00787878 or 7895160. No offset inside passes resync():
  // the status byte is 4 or more, or, at 1114, the length 0x7878 runs past the end.
  f.raw(std::string("GA\x05\x00", 4) + std::string(16, 'x'));  // 1111, 20 bytes
  f.active("echo");                                            // 1131
  f.deleted("foxtrot");                                        // 1151
  // Set before the last bytes are added, so the header says 1174 while the file ends at 1181 and
  // the report has to warn.
  f.set_end_of_data(static_cast<std::int32_t>(f.size()));
  // Seven bytes are too few for a 12-byte record header, which ends the walk with a dump instead
  // of a resynchronisation.
  f.raw("ZZZZZZZ");                                            // 1174, 7 bytes
  // The free list points at the free block, so the report shows 555, while the new file's header
  // must have 0.
  f.set_i32(8, static_cast<std::int32_t>(frb));
  write("old.dat", f.done());

  outcome o = run_program({path("old.dat"), path("new.dat"), path("del.dat")});
  // The new size is 512 for the header block plus 21, 21 and 20 for the three active records, 574
  // in all; taken from the old 1181 bytes that leaves the reduction of 607.
  std::string expected = "VELT Recover Utility:\n"
      "              Input Filename = " + path("old.dat") + "\n"
      "             Output Filename = " + path("new.dat") + "\n"
      "    Deleted Records Filename = " + path("del.dat") + "\n" + R"(
File Header Information:
           File Organization = 2 ( Variable Length Records )
               Record Length = (var)
              UnixIO Version = 2
   Freelist Starting Address = 555
         End of File Address = 1174

*** WARNING *** The Physical EOF does not match the file Header!
                  (Physical End of File is at 1181)

*** Currupt Data, Header does not match Trailer! ***
    Offset = 1067, Header Len = 7, Trailer Len = 99

*** 23 Bytes starting at offset 1067 not written to new file ***
00000000: 00 00 07 00 2B 04 00 00 03 00 00 00 63 68 61 72 |~~~~+~~~~~~~char|
00000010: 6C 69 65 63 00 00 00 .. .. .. .. .. .. .. .. .. |liec~~~~~~~~~~~~|

*** Currupt Data, Header does not match Trailer! ***
    Offset = 1111, Header Len = 5, Trailer Len = 7895160

*** 20 Bytes starting at offset 1111 not written to new file ***
00000000: 47 41 05 00 78 78 78 78 78 78 78 78 78 78 78 78 |GA~~xxxxxxxxxxxx|
00000010: 78 78 78 78 .. .. .. .. .. .. .. .. .. .. .. .. |xxxx~~~~~~~~~~~~|

*** Incomplete Record Header at end of file! ***
*** 7 Bytes starting at offset 1174 not written to new file ***
00000000: 5A 5A 5A 5A 5A 5A 5A .. .. .. .. .. .. .. .. .. |ZZZZZZZ~~~~~~~~~|

Recover Completion Information:
      Active Records Copied  = 3
     Deleted Records Copied  = 2
    Overhead Records Removed = 1
           File Errors Found = 3
       New Eof Seek Location = 574
  Space Allocation Reduction = 607 bytes

*** You MUST create a new '.key' file that matches your new '.dat' file!
)";
  // clang-format on
  EXPECT_EQ(o.out, expected);
  EXPECT_EQ(o.err, "");
  // Here 3 is the number of file errors, one for each dump, and not exit_deleted_file, which has
  // the same value; the completion report and the empty error output tell them apart.
  EXPECT_EQ(o.status, 3);

  EXPECT_EQ(clean_records("new.dat"), (std::vector<std::string>{"alpha", "delta", "echo"}));
  bytes nf = read("new.dat");
  // Has to stop the test on failure, since the iterators below would run past the end of a shorter
  // file.
  ASSERT_EQ(nf.size(), 574u);
  // Flags 2, version 2, record length 0, free list 0, end of data 574; the
  // rest of the header block as it was; the third record is at 554.
  EXPECT_EQ(as_text(bytes(nf.begin(), nf.begin() + 32)),
            std::string("\x02\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x3e\x02\x00\x00", 16) + "ABCDEFGHIJKLMNOP");
  // The header of "echo" is made anew: its link is 0x022a, its own offset 554, and its number goes
  // from 5 in the old file to 2.
  EXPECT_EQ(as_text(bytes(nf.begin() + 554, nf.begin() + 566)),
            std::string("\x00\x00\x04\x00\x2a\x02\x00\x00\x02\x00\x00\x00", 12));
  // Deleted records are written as bare data, back to back, with no header or trailer between
  // them.
  EXPECT_EQ(as_text(read("del.dat")), "bravo!foxtrot");
}

// One row of the table below. The input is a function, so it is built when its case runs; the
// lines may stand anywhere in the report, and the deleted text is compared only when the case
// names a deleted-records file.
struct run_case {
  const char *name;
  std::function<bytes()> make;
  bool deleted_file;
  int status;
  std::vector<std::string> lines;    // whole lines the report holds
  std::vector<std::string> records;  // the new file's records
  std::string deleted;               // the deleted-records file
};

// A file cut short after a valid 16-byte header; the rest of what it has is
// 'h'.
bytes short_file(std::size_t size) {
  // The size must be at least 16, or the header copy would run past the buffer. The end of data is
  // set to the same size, so that the report has no warning about it.
  bytes b(size, std::byte{'h'});
  bytes hdr = data_file().done();
  std::copy(hdr.begin(), hdr.begin() + recover::header_fields_size, b.begin());
  recover::put_i32le(b, 12, static_cast<std::int32_t>(size));
  return b;
}

// Holds one record of each kind between two active ones. The active ones take 19 and 21 bytes, so
// the new file ends at 512 + 40 = 552.
bytes clean_mixed_file() {
  data_file f;
  f.active("one");
  f.deleted("two");
  f.free_block(496);
  f.active("three");
  return f.done();
}

// clang-format off
const run_case run_cases[] = {
    {"undamaged, deleted records removed", clean_mixed_file, false, 0,
     {"      Active Records Copied  = 2", "     Deleted Records Removed = 1", "    Overhead Records Removed = 1",
      "           File Errors Found = 0", "       New Eof Seek Location = 552"},
     {"one", "three"}, ""},
    {"undamaged, deleted records copied", clean_mixed_file, true, 0,
     {"     Deleted Records Copied  = 1", "           File Errors Found = 0"}, {"one", "three"}, "two"},
    {"header block only", [] { return data_file().done(); }, false, 0,
     {"      Active Records Copied  = 0", "       New Eof Seek Location = 512", "  Space Allocation Reduction = 0 bytes"},
     {}, ""},
    {"data runs past the end",
     [] {
       data_file f;
       f.active("one");
       // Offset 2 of a record is its length field. A claim of 1000 bytes at 531 runs past the end
       // at 550, and the walk stops there without looking for another record.
       f.set_u16(f.active("two") + 2, 1000);
       return f.done();
     },
     false, 1,
     {"*** Incomplete Data Record at end of file! ***", "*** 19 Bytes starting at offset 531 not written to new file ***"},
     {"one"}, ""},
    {"trailer cut off",
     [] {
       data_file f;
       f.active("one");
       f.active("two");
       // The file now ends at 548: the second record's data, up to 546, is whole, but its trailer
       // would need 550.
       f.cut(2);
       return f.done();
     },
     false, 1,
     {"*** Incomplete Record Trailer at end of file! ***",
      "*** 17 Bytes starting at offset 531 not written to new file ***"},
     {"one"}, ""},
    {"fixed length: a record of another length, a free block of any",
     [] {
       // The first record has the header's length 4, so records_length() keeps it and the
       // three-byte record is the one at fault. The free block has length 100 and still passes, as
       // only active and deleted records are held to the fixed length.
       data_file f(3, 4);
       f.active("abcd");
       f.active("xyz");  // 532
       f.free_block(100);
       f.active("efgh");
       return f.done();
     },
     false, 1,
     {"           File Organization = 3 ( Fixed Length Records )", "               Record Length = 4",
      "*** Wrong Length in Record Header! ***", "    Offset = 532, Header Len = 3",
      "*** 19 Bytes starting at offset 532 not written to new file ***", "    Overhead Records Removed = 1"},
     {"abcd", "efgh"}, ""},
    {"a status byte with a bit beyond the two that mean something",
     [] {
       data_file f;
       // The record is added before operator[] runs, so the reference is taken after the buffer
       // has grown. The low two bits decide: 0x80 is still active and 0x81 still deleted, so both
       // are copied and each counts one error.
       f[static_cast<std::size_t>(f.active("one"))] = std::byte{0x80};
       f[static_cast<std::size_t>(f.deleted("two"))] = std::byte{0x81};
       f.active("three");
       return f.done();
     },
     true, 2,
     {"*** Bad Status in Record Header! ***", "    Offset = 512, Status = 0x80", "    Offset = 531, Status = 0x81",
      "      Active Records Copied  = 2", "           File Errors Found = 2"},
     {"one", "three"}, "two"},
    {"fixed length: a header length that no record has",
     [] {
       // The walk over the frames finds length 4 on each active and deleted record, so 4 replaces
       // the header's 5. That counts one error, and nothing is dumped.
       data_file f(3, 5);
       f.active("abcd");
       f.deleted("wxyz");
       f.free_block(100);
       f.active("efgh");
       return f.done();
     },
     false, 1,
     {"               Record Length = 5", "*** WARNING *** The Record Length does not match the Records!",
      "                  (Header Len = 5, Record Len = 4)", "           File Errors Found = 1"},
     {"abcd", "efgh"}, ""},
    {"fixed length in the header, records of several lengths",
     [] {
       // Lengths 4 and 3 leave no single one, so records_length() returns 0 and the fixed flag is
       // dropped. The header's 0 equals that result; it is the flag that makes this count as a
       // mended length.
       data_file f(3, 0);
       f.active("abcd");
       f.active("xyz");
       return f.done();
     },
     false, 1,
     {"*** WARNING *** The Record Length does not match the Records!",
      "                  (Header Len = 0, Records of Variable Length)"},
     {"abcd", "xyz"}, ""},
    {"variable length with a record length in the header", [] {
       data_file f(2, 7);
       f.active("abcd");
       return f.done();
     },
     false, 1, {"                  (Header Len = 7, Records of Variable Length)"}, {"abcd"}, ""},
    {"16 bytes of garbage at the end",
     [] {
       data_file f;
       f.active("one");
       // As a header these bytes give length 0x5151, or 20817, which runs past the end, so the
       // walk dumps all 16 and stops.
       f.raw(std::string(16, 'Q'));
       return f.done();
     },
     false, 1, {"*** 16 Bytes starting at offset 531 not written to new file ***"}, {"one"}, ""},
    {"organisation flags of 4 and more", [] { return data_file(5, 4).done(); }, false, 9,
     {"           File Organization = 5 ( Variable Length Records )", "ERROR!!  Wrong File Organization!"}, {}, ""},
    {"older version", [] { return data_file(2, 0, 1).done(); }, false, 9, {"ERROR!!  Wrong File Manager Version!"}, {},
     ""},
    {"version field not marked valid", [] { return data_file(0, 0, 2).done(); }, false, 9,
     {"ERROR!!  Wrong File Manager Version!"}, {}, ""},
    {"headerless flat file", [] { return from_text("0001SMITH     0002JONES     0003BROWN     "); }, false, 9,
     {"ERROR!!  Wrong File Organization!"}, {}, ""},
    {"shorter than the header fields", [] { return from_text(std::string_view("\x02\x00\x02\x00\x00\x00\x00", 7)); }, false, 4,
     {"Bad File Header 7"}, {}, ""},
    {"shorter than the header block",
     [] { return short_file(300); },
     false, 1,
     {"*** Incomplete Header Block! 300 of 512 bytes read, the rest written as zero ***",
      "       New Eof Seek Location = 512"},
     {}, ""},
};
// clang-format on

TEST_F(RecoverTest, RunsGiveTheirReportRecordsAndStatus) {
  for (const run_case &c : run_cases) {
    SCOPED_TRACE(c.name);
    write("old.dat", c.make());
    std::vector<std::string> names{"old.dat", "new.dat"};
    if (c.deleted_file) names.push_back("del.dat");
    outcome o = run_here(names);
    EXPECT_EQ(o.status, c.status) << o.out;
    for (const std::string &line : c.lines) EXPECT_TRUE(has_line(o.out, line)) << line << "\n" << o.out;
    // Statuses 4 and 9 are taken as refusals here, so a case in the table must not have exactly
    // four or nine file errors.
    if (c.status == recover::exit_bad_header || c.status == recover::exit_wrong_format) {
      EXPECT_FALSE(fs::exists(path("new.dat"))) << "a failed run leaves no new file";
      EXPECT_FALSE(fs::exists(path("del.dat")));
    } else {
      EXPECT_EQ(clean_records("new.dat"), c.records);
    }
    if (c.deleted_file) {
      EXPECT_EQ(as_text(read("del.dat")), c.deleted);
    }
    // The next case must start without outputs: run() removes only an empty file that it made
    // itself, so a leftover would break the check that a refused run leaves none. Removing a file
    // that is not there is no error.
    fs::remove(path("new.dat"));
    fs::remove(path("del.dat"));
  }
}

TEST_F(RecoverTest, ShortHeaderBlockIsCarriedAndFilledWithZeros) {
  write("old.dat", short_file(300));
  run_here({"old.dat", "new.dat"});
  bytes nf = read("new.dat");
  ASSERT_EQ(nf.size(), 512u);
  // Of the 300 bytes the first 16 are encoded anew and the other 284 are carried over; 212 zeros
  // then fill the block to 512.
  EXPECT_EQ(as_text(bytes(nf.begin() + 16, nf.begin() + 300)), std::string(284, 'h'));
  EXPECT_EQ(as_text(bytes(nf.begin() + 300, nf.end())), std::string(212, '\0'));
}

// Reads of the old file that fail: what was copied is finished, and the
// failure counts as a file error, so the status says the copy is incomplete.
TEST_F(RecoverTest, FailedReadsStopTheRunAndCount) {
  const std::string big(20000, 'a');
  // The three offsets are 10524, inside the first record's data; 20530, in the second record's
  // header; and 20524, the first record's trailer. The trailer is read before the data, so the
  // first case gets past a good trailer and then fails, and neither it nor the trailer case copies
  // a record.
  static const struct {
    const char *name;
    std::int64_t fail_at;
    std::vector<std::string> lines;
    std::vector<std::string> records;
  } cases[] = {
      {"data", 512 + 12 + 10000, {"*** Bad Read on Data Block! ***    Offset = 524, Len = 20023"}, {}},
      {"record header",
       512 + 16 + 20000 + 2,
       {"*** Bad read on record header! Recovery Aborting! ***",
        "*** 12 Bytes starting at offset 20528 not written to new file ***"},
       {big}},
      {"trailer", 512 + 12 + 20000, {"*** Bad read on record header! ***"}, {}},
  };
  data_file f;
  f.active(big);
  f.active("two");
  write("old.dat", f.done());
  // Replaced only after the input is written. The fixture's own read() uses a stream and not
  // recover::sys, so it still sees whole files.
  recover::sys.pread = failing_pread;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fail_at = c.fail_at;
    // The new file of the case before is still there, so from the second case on run() opens an
    // existing file and has to truncate it.
    outcome o = run_here({"old.dat", "new.dat"});
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_TRUE(has_line(o.out, "           File Errors Found = 1")) << o.out;
    for (const std::string &line : c.lines) EXPECT_TRUE(has_line(o.out, line)) << line << "\n" << o.out;
    EXPECT_EQ(clean_records("new.dat"), c.records);
  }
}

// Compared byte for byte with the output, so the spaces at the ends of the lines must stay.
const char usage_text[] = R"(usage: recover old_file new_file [ del-rec_file ]
Version 2.0

This utility will read an VELT indexed data file (.dat) and copy 
the good/active records to the output file.  Any corrupt data    
will be hex-dumped to the screen.                                

Deleted Records will be discarded unless a third filename is     
given on the command line.  In this case, the deleted records    
will be copied to the given file.  This file is a fixed-length   
consecutive file.  To access it from within VELT, you must design
transfer your data dictionary, remove the indices, and change the
file type to consecutive.  This is needed since the deleted      
records could contain duplicate key values.                      

Overhead blocks are also removed.  These blocks are used to track
deleted record space within the file for reuse.  Since the new   
file has no deleted record space, it no longer needs these blocks.

*** IMPORTANT ***
Any file that you recover, must have a new (.key) file built.  The 
(.key) file contains pointers to all of the data records in the  
(.dat) file.  So, by recovering the file, you have invalidated the
 old (.key) file.
)";

// A run of the built program: its status and the message on standard error
// ("" for none).
struct program_case {
  const char *name;
  // Whole paths in the first test that uses this struct; in the second, names inside the test
  // folder, which its loop completes along with the message.
  std::vector<std::string> args;
  int status;
  std::string err;
};

// The program's command line, open failures and write failures.
TEST_F(RecoverTest, CommandLineAndFileFailures) {
  write("old.dat", clean_mixed_file());
  // Nothing ever opens this pipe for writing. An open that waited for a writer would hang the
  // program, and the test with it in waitpid; run() opens the old file with O_NONBLOCK for that
  // reason.
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  fs::create_directory(path("sub"));
  // The folder "no" does not exist, so even an open that may create the file fails.
  std::string old = path("old.dat"), missing = path("no/such.dat");
  // /dev/full can be opened but fails each write with ENOSPC, which reaches the write errors
  // rather than the open errors. It is not a regular file, so truncate_output() leaves it alone.
  const program_case cases[] = {
      {"one argument", {old}, 1, ""},
      {"four arguments", {old, path("a"), path("b"), path("c")}, 1, ""},
      {"old file missing", {path("none.dat"), path("new.dat")}, 2, path("none.dat") + ": No such file or directory\n"},
      {"new file cannot be made", {old, missing}, 2, missing + ": No such file or directory\n"},
      {"deleted-records file cannot be made",
       {old, path("new.dat"), missing},
       3,
       missing + ": No such file or directory\n"},
      {"new file cannot be written", {old, "/dev/full"}, 2, "/dev/full: No space left on device\n"},
      {"old file a directory", {path("sub"), path("new.dat")}, 2, path("sub") + ": cannot be read: Is a directory\n"},
      {"old file a pipe", {path("pipe"), path("new.dat")}, 2, path("pipe") + ": cannot be read: not a regular file\n"},
      {"deleted-records file cannot be written",
       {old, path("new.dat"), "/dev/full"},
       3,
       "/dev/full: No space left on device\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    outcome o = run_program(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, c.err);
    // Usage is part of the report and goes to standard output, which is why these cases expect an
    // empty error text.
    if (c.status == recover::exit_usage) {
      EXPECT_EQ(o.out, usage_text);
    }
    // A failed run never ends with the completion report, nor leaves an
    // empty new file of its own making.
    EXPECT_EQ(o.out.find("Recover Completion Information"), std::string::npos);
    // Asks only that no empty file is left: a failure on the deleted-records file can come late,
    // when the new file already has content, and then it may stay.
    EXPECT_FALSE(fs::exists(path("new.dat")) && fs::file_size(path("new.dat")) == 0);
  }
}

// An output that is the old file, or the other output, is refused before
// anything is opened for writing: the old file is left whole.
TEST_F(RecoverTest, OutputThatIsTheOldFileIsRefused) {
  bytes old = clean_mixed_file();
  write("old.dat", old);
  // The links give the old file other names, so comparing names would miss them. same_file()
  // compares device and inode, and stat follows the symbolic link to the same inode.
  ASSERT_EQ(::link(path("old.dat").c_str(), path("hard.dat").c_str()), 0);
  ASSERT_EQ(::symlink(path("old.dat").c_str(), path("soft.dat").c_str()), 0);
  // Has content so that a truncation would show, in the case that names it for both outputs.
  write("other.dat", from_text("keep"));
  const program_case cases[] = {
      {"new is old", {"old.dat", "old.dat"}, 2, "old.dat: is the same file as the old file\n"},
      {"new is a hard link", {"old.dat", "hard.dat"}, 2, "hard.dat: is the same file as the old file\n"},
      {"new is a symbolic link", {"old.dat", "soft.dat"}, 2, "soft.dat: is the same file as the old file\n"},
      {"deleted is old", {"old.dat", "new.dat", "hard.dat"}, 3, "hard.dat: is the same file as the old file\n"},
      {"deleted is new", {"old.dat", "other.dat", "other.dat"}, 3, "other.dat: is the same file as the new file\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(path(a));
    outcome o = run_program(args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, dir_.string() + "/" + c.err);
    EXPECT_EQ(read("old.dat"), old);
    EXPECT_EQ(as_text(read("other.dat")), "keep");
    // The refusal has to come before the new file is created, also when it is the third argument
    // that is at fault.
    EXPECT_FALSE(fs::exists(path("new.dat")));
  }
}

TEST_F(RecoverTest, NewFilesAreNoMoreOpenThanTheOldOne) {
  write("old.dat", clean_mixed_file());
  // Set explicitly, because the mode the file was created with depends on the umask. run() adds
  // the old file's group and other read and write bits to 0600: an old 0644 allows 0644, while
  // this 0600 allows nothing to others.
  ASSERT_EQ(::chmod(path("old.dat").c_str(), 0600), 0);
  EXPECT_EQ(run_here({"old.dat", "new.dat", "del.dat"}).status, 0);
  for (const char *name : {"new.dat", "del.dat"}) {
    struct stat st;
    ASSERT_EQ(::stat(path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << name;
  }
}

// Ten random corruptions from offset 8 on in a file of 10,000 records whose
// data cannot look like a record header: every record left untouched that
// lies before the first record whose header now runs past the end is in the
// new file, in order.
TEST_F(RecoverTest, RandomCorruptionsKeepEveryUntouchedRecord) {
  struct extent {
    std::int64_t at, end;
    std::string data;
    bool active;
  };
  // The standard fixes the output of mt19937 for a seed, and the values are cut down with %
  // instead of a library distribution, so a failing seed gives the same file again.
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    data_file f;
    std::vector<extent> recs;
    for (int i = 0; i < 10000; ++i) {
      std::string data(static_cast<std::size_t>(20 + rng() % 41), 'a');
      // Letters are 0x61 and up, and resync() rejects a status of 4 or more, so no offset inside
      // untouched data can pass for a record.
      for (std::size_t j = 0; j < data.size(); ++j) data[j] = static_cast<char>('a' + rng() % 26);
      // Writes the index into the first four letters in base 26, lowest digit first: 27 gives
      // "bbaa". 26^4 is 456,976, so each of the 10,000 records has data of its own and can be
      // found by it.
      for (int k = 0, v = i; k < 4; ++k, v /= 26) data[static_cast<std::size_t>(k)] = static_cast<char>('a' + v % 26);
      bool active = rng() % 8 != 0;
      std::int64_t at = f.record(active ? 0 : 1, data);
      recs.push_back({at, f.size(), data, active});
    }
    bytes b = f.done();
    std::vector<bool> touched(recs.size(), false);
    // Finds the record that holds an offset: the one before the first that starts beyond it.
    // Records lie without gaps from 512 to the end, so that is the right one; the header block
    // gives -1.
    auto record_at = [&](std::int64_t off) -> std::int64_t {
      if (off < recover::header_block_size) return -1;
      auto it =
          std::upper_bound(recs.begin(), recs.end(), off, [](std::int64_t o, const extent &e) { return o < e.at; });
      return (it - recs.begin()) - 1;
    };
    for (int n = 0; n < 10; ++n) {
      // The first 8 bytes hold the flags, version and record length, and damage there could have
      // the file refused or its length mended. The free list and end of data may be hit, as copy()
      // writes its own.
      std::int64_t off = 8 + static_cast<std::int64_t>(rng() % (b.size() - 8));
      std::int64_t len = std::min<std::int64_t>(1 + rng() % 4, static_cast<std::int64_t>(b.size()) - off);
      for (std::int64_t k = off; k < off + len; ++k) {
        b[static_cast<std::size_t>(k)] = static_cast<std::byte>(rng());
        // A byte may happen to get its old value back; its record still counts as touched, which
        // only makes the test ask for less.
        if (std::int64_t r = record_at(k); r >= 0) touched[static_cast<std::size_t>(r)] = true;
      }
    }
    // The walk ends at a record whose length, with the 16 bytes of frame, passes the end of the
    // file, so nothing is asked of the records from there on.
    std::size_t stop = recs.size();
    for (std::size_t r = 0; r < recs.size() && stop == recs.size(); ++r) {
      std::int64_t length = recover::get_u16le(b, static_cast<std::size_t>(recs[r].at) + 2);
      if (recs[r].at + 16 + length > static_cast<std::int64_t>(b.size())) stop = r;
    }
    write("old.dat", b);
    outcome o = run_here({"old.dat", "new.dat"});
    // The status is the number of errors and depends on where the damage fell, so the completion
    // report is what shows that the run finished.
    ASSERT_NE(o.out.find("Recover Completion Information"), std::string::npos) << o.out;
    std::vector<std::string> got = clean_records("new.dat");
    std::size_t next = 0;
    for (std::size_t r = 0; r < stop; ++r) {
      // Deleted records are not in the new file, and a touched one may or may not have been
      // copied, so neither is looked for.
      if (touched[r] || !recs[r].active) continue;
      while (next < got.size() && got[next] != recs[r].data) ++next;
      // The search position only moves forward, so finding each record proves the order as well.
      // Touched records that were copied are stepped over.
      ASSERT_LT(next, got.size()) << "record " << r << " at " << recs[r].at << " lost";
    }
  }
}

}  // namespace
