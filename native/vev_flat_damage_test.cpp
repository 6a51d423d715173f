// -e= on damaged data files: a record it cannot reach in record-number
// order, or a file that ends before its header's end of data, stops the
// export with a message naming the file and the position and exit code 1;
// the text file keeps the records written before, and the message says
// how many. Records that are deleted are passed over as before.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "native/testing/native_testing.h"
#include "native/vev_flat.h"

namespace {
namespace vev_flat_damage_test {

// The sound file: a variable-length data file of four records. Every
// record is status, age, length (u16), link (its own position), number,
// the data, and the length again. (Each line ends in a blank: the lines
// are one string.)
const char *const kSound =
    // 0x000 header: flags 2 (versioned), version 2, record length 0
    //       (variable), free list 0, end of data 0x250; zeros to 0x200
    "02 00 02 00  00 00 00 00  00 00 00 00  50 02 00 00 "
    // 0x200 record 0: active, length 4, link 0x200, number 0, "AAAA"
    "00 00 04 00  00 02 00 00  00 00 00 00  41 41 41 41  04 00 00 00 "
    // 0x214 record 1: length 6, link 0x214, number 1, "BBBBBB"
    "00 00 06 00  14 02 00 00  01 00 00 00  42 42 42 42 42 42  06 00 00 00 "
    // 0x22A record 2: length 2, link 0x22A, number 2, "CC"
    "00 00 02 00  2A 02 00 00  02 00 00 00  43 43  02 00 00 00 "
    // 0x23C record 3: length 4, link 0x23C, number 3, "DDDD"
    "00 00 04 00  3C 02 00 00  03 00 00 00  44 44 44 44  04 00 00 00 ";

std::vector<u8> parse_hex(const char *hex) {
  std::vector<u8> out;
  std::istringstream in(hex);
  for (std::string byte; in >> byte;) out.push_back(static_cast<u8>(std::stoul(byte, nullptr, 16)));
  return out;
}

// The sound file's bytes, the header padded to its 512 bytes.
std::vector<u8> sound_file() {
  std::vector<u8> b = parse_hex(kSound);
  b.insert(b.begin() + 16, 512 - 16, 0);
  return b;
}

struct damage {
  const char *what;
  u32 cut;           // the file ends here (0: whole)
  u32 at;            // bytes replaced at this offset
  const char *with;  // the bytes, in hex ("" none)
  int code;
  const char *text;     // the text file written
  const char *message;  // standard error, %s the base name
};

const damage kCases[] = {
    {"sound", 0, 0, "", 0, "AAAA\nBBBBBB\nCC\nDDDD\n", ""},
    {"record 1 deleted (status 1): passed over", 0, 0x214, "01", 0, "AAAA\nCC\nDDDD\n", ""},
    {"cut in half, inside the header: nothing can be read", 296, 0, "", 1, "",
     "Can not read \"%s.dat\" at position 512; \"%s\" holds the 0 records before it\n"},
    {"cut inside record 1", 0x220, 0, "", 1, "AAAA\n",
     "Can not read \"%s.dat\" at position 532; \"%s\" holds the 1 records before it\n"},
    {"cut after record 2's header", 0x22A + 12, 0, "", 1, "AAAA\nBBBBBB\n",
     "Can not read \"%s.dat\" at position 554; \"%s\" holds the 2 records before it\n"},
    {"record 2 numbered 65", 0, 0x22A + 8, "41", 1, "AAAA\nBBBBBB\n",
     "Can not read \"%s.dat\" at position 554; \"%s\" holds the 2 records before it\n"},
    {"record 3 numbered 1", 0, 0x23C + 8, "01", 1, "AAAA\nBBBBBB\nCC\n",
     "Can not read \"%s.dat\" at position 572; \"%s\" holds the 3 records before it\n"},
    {"record 1 length 0x7000, past the end of data", 0, 0x216, "00 70", 1, "AAAA\n",
     "Can not read \"%s.dat\" at position 532; \"%s\" holds the 1 records before it\n"},
    {"end of data 0x264, past the last record", 0, 12, "64", 1, "AAAA\nBBBBBB\nCC\nDDDD\n",
     "Can not read \"%s.dat\" at position 592; \"%s\" holds the 4 records before it\n"},
    // The verifier calls the header damaged: nothing is read by it.
    {"a record length 5 in the header of a variable-length file", 0, 4, "05", 1, "",
     "Can not read \"%s.dat\": its header is damaged (flags 0x2, record length 5, end of data 592)\n"},
    {"the fixed-length flag without a record length", 0, 0, "03", 1, "",
     "Can not read \"%s.dat\": its header is damaged (flags 0x3, record length 0, end of data 592)\n"},
};

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string with_base(const char *format, const std::string &base) {
  char text[1024];
  std::snprintf(text, sizeof text, format, base.c_str(), base.c_str());
  return text;
}

void write_case(const damage &c, const std::string &base) {
  std::vector<u8> bytes = sound_file();
  const std::vector<u8> patch = parse_hex(c.with);
  std::copy(patch.begin(), patch.end(), bytes.begin() + c.at);
  if (c.cut != 0) bytes.resize(c.cut);
  std::ofstream(base + ".dat", std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  std::remove(base.c_str());
}

TEST(FlatExport, DamageStopsTheExportWithItsPosition) {
  const std::string dir = velt_test::scratch_dir();
  const std::string base = dir + "/T";
  for (const damage &c : kCases) {
    write_case(c, base);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = velt::vev2flat_run(base.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(err, with_base(c.message, base)) << c.what;
    EXPECT_EQ(slurp(base), c.text) << c.what;
    EXPECT_EQ(out.find(" records\n") != std::string::npos, c.code == 0) << c.what;
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// The program itself: veltutil -e= on the file cut inside record 1.
TEST(FlatExport, VeltutilExitsWithOneOnADamagedFile) {
  const char *bin = std::getenv("VELT_TEST_BIN_DIR");
  if (bin == nullptr) GTEST_SKIP() << "VELT_TEST_BIN_DIR is unset (the test runs under ctest)";
  const std::string dir = velt_test::scratch_dir();
  write_case(kCases[3], dir + "/T");
  const std::string cmd =
      "cd '" + dir + "' && '" + std::string(bin) + "/programs/veltutil' -e=T.dat </dev/null >out 2>err";
  const int st = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
  EXPECT_EQ(slurp(dir + "/err"), with_base(kCases[3].message, "T"));
  EXPECT_EQ(slurp(dir + "/T"), "AAAA\n");
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace vev_flat_damage_test
}  // namespace
