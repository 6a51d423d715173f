// The dictionary text of the test fixture against the dictionary
// compile's record builders: the same design records, and a compile that
// writes every file; a compile's error named at its object's line.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "data/reader/src.h"
#include "dict/dd.h"
#include "dict/testing/dd_files.h"

using namespace dd_testing;

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kTstDict = std::string(VELT_SOURCE_DIR) + "/dict/testing/sysapps/TST/dict.src";

// The builders' TST and an empty TSU that the source fills.
void both_apps() {
  ASSERT_NO_FATAL_FAILURE(empty_app("TST"));
  ASSERT_NO_FATAL_FAILURE(std_domains("TST"));
  ASSERT_NO_FATAL_FAILURE(orders("TST"));
  ASSERT_NO_FATAL_FAILURE(alltypes("TST"));
  ASSERT_NO_FATAL_FAILURE(varlen("TST"));
  ASSERT_NO_FATAL_FAILURE(work_fields("TST"));
  ASSERT_NO_FATAL_FAILURE(application("TSU", "00"));
  for (const char *f : kDesignFiles) ASSERT_NO_FATAL_FAILURE(design_file("TSU", "00", f));
  ASSERT_NO_FATAL_FAILURE(sysdir("TSU", "00", "INITIAL"));
}

TEST(SourceDictionary, EqualsTheBuildersRecordForRecord) {
  ASSERT_NO_FATAL_FAILURE(both_apps());
  velt::src::dictionary d;
  velt::src::fault f;
  ASSERT_TRUE(velt::src::read_dictionary("dict.src", slurp(kTstDict), &d, &f)) << f.text();
  ASSERT_TRUE(velt::src::build_dictionary("TSU", d, "dict.src", &f)) << f.text();
  // The compile rewrites domains and fields (dates, numbers): compare what
  // the builders wrote with what the source gave.
  auto same = [](const std::vector<std::vector<u8>> &built, const std::vector<std::vector<u8>> &src, size_t mask_at,
                 size_t mask_len, const char *what) {
    ASSERT_EQ(built.size(), src.size()) << what;
    for (size_t i = 0; i < built.size(); ++i) {
      std::vector<u8> a = built[i], b = src[i];
      ASSERT_EQ(a.size(), b.size()) << what << " " << i;
      for (size_t k = mask_at; k < mask_at + mask_len && k < a.size(); ++k) a[k] = b[k] = 0;
      EXPECT_EQ(a, b) << what << " " << i;
    }
  };
  // The design files hold them in key order.
  auto sorted = [](std::vector<std::vector<u8>> v, size_t from, size_t n) {
    std::sort(v.begin(), v.end(), [&](const std::vector<u8> &a, const std::vector<u8> &b) {
      return std::lexicographical_compare(a.begin() + from, a.begin() + from + n, b.begin() + from,
                                          b.begin() + from + n);
    });
    return v;
  };
  same(all_of("TST", "DOMAIN"), sorted(d.domains, 0, 23), 0, 0, "DOMAIN");
  same(all_of("TST", "RECORD"), sorted(d.records, 0, 8), 0, 0, "RECORD");
  // Field identities: the builders count them in the process.
  std::vector<std::vector<u8>> fields = all_of("TST", "FIELD");
  same(fields, sorted(d.fields, 5, 22), 68, 8, "FIELD");
  // Compiled, the source's files are the builders' files.
  for (const char *file : {"ORDERS", "ALLTYPES", "VARLEN"}) {
    ASSERT_TRUE(velt::dd_compile("TST", "00", file).written) << file;
    std::vector<DELEM> a = elems_of("TST", file), b = elems_of("TSU", file);
    ASSERT_EQ(a.size(), b.size()) << file;
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].elem_off, b[i].elem_off) << file << i;
      EXPECT_EQ(a[i].elem_len, b[i].elem_len) << file << i;
      EXPECT_EQ(a[i].elem_type, b[i].elem_type) << file << i;
      EXPECT_EQ(a[i].key_no, b[i].key_no) << file << i;
    }
    EXPECT_EQ(velt::get_u16le(file_rec_of("TST", file).data() + kFiRecLen),
              velt::get_u16le(file_rec_of("TSU", file).data() + kFiRecLen))
        << file;
  }
}

TEST(SourceDictionary, ACompileErrorNamesItsObjectsLine) {
  ASSERT_NO_FATAL_FAILURE(both_apps());
  // A keyed file without a primary key.
  const std::string text =
      "domain N4 numeric 9999\n"
      "file NOKEY disk keyed\n"
      "field \"NK CODE\" N4\n";
  velt::src::dictionary d;
  velt::src::fault f;
  ASSERT_TRUE(velt::src::read_dictionary("bad.src", text, &d, &f)) << f.text();
  EXPECT_FALSE(velt::src::build_dictionary("TSU", d, "bad.src", &f));
  EXPECT_EQ(f.file, "bad.src");
  EXPECT_EQ(f.line, 2u) << f.text();
  EXPECT_EQ(f.col, 6u) << f.text();
  EXPECT_NE(f.reason.find("100670"), std::string::npos) << f.text();
}

// The tool a dictionary build names is the running program's build ID,
// found among its notes (the linker may put them all in one segment of
// 8-byte alignment) and the same bytes as the program file holds after
// the note's header.
TEST(SourceDictionary, TheBuildNamesTheProgramByItsBuildId) {
  const std::string id = velt::src::program_build_id();
  ASSERT_GE(id.size(), 8u) << "no build ID found in this test program";
  const std::string file = velt_test::read_file("/proc/self/exe");
  std::string note(12, '\0');
  note[0] = 4;                             // name size
  note[4] = static_cast<char>(id.size());  // description size
  note[8] = 3;                             // NT_GNU_BUILD_ID
  EXPECT_NE(file.find(note + std::string("GNU\0", 4) + id), std::string::npos);
}

}  // namespace
