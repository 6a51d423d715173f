// The file statements over the fixture application FST: IF EXIST, OPEN,
// CLOSE, CREATE, SCRATCH, the failure report and the lock-wait box.
#include "interp/ii_fi.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/com.h"
#include "dict/pdf.h"
#include "interp/testing/ii_testing_fi.h"

namespace {

using namespace velt;
using namespace sc_testing;
using ii_testing_fi::fst;
using ii_testing_fi::proc;

class IiFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(ii_testing_fi::start()); }
};

TEST_F(IiFile, CreateWriteReadOfAKeyedFile) {
  proc p("FCRW", {fst(kVCreate, "FSTKEY", {'1', 0}).ep(1), fst(kVWrite, "FSTKEY", {0}).ep(2),
                  read_stmt(kVRead, "FSTKEY", 0, 0, "FS CODE", "FST").ep(3)});
  ASSERT_TRUE(p.loaded);
  EXPECT_EQ(p.ep(1), 1u);
  EXPECT_EQ(p.tf(), 'T') << p.status();
  u8 *rec = p.rec("FST", "FSTKEY");
  ASSERT_NE(rec, nullptr);
  const std::string text = ii_testing_fi::rec_text({"A001", "SMITH", "01", "    "});
  std::memcpy(rec, text.data(), 32);
  EXPECT_EQ(p.ep(2), 1u);
  EXPECT_EQ(p.tf(), 'T') << p.status();
  std::memset(rec, ' ', 32);
  std::memcpy(rec, "A001", 4);
  EXPECT_EQ(p.ep(3), 1u);
  EXPECT_EQ(p.tf(), 'T') << p.status();
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rec), 32), text);
}

}  // namespace
