// The names of the event points, as the message texts of language "00".
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/testing/test_paths.h"
#include "editor/se.h"

namespace {

// The texts of the checkout's message source by number.
std::map<u32, std::string> message_texts() {
  std::ifstream in(std::string(velt_test_source_dir()) + "/data/messages/00.msg");
  std::map<u32, std::string> texts;
  // Blank lines and lines starting with # are skipped, and a line counts only when two numbers and
  // some text follow. std::ws drops the blanks before the text, while blanks at its end stay and
  // would make a comparison fail. A number listed twice keeps its last text.
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    u32 number = 0;
    int kind = 0;
    std::string text;
    if (fields >> number >> kind && std::getline(fields >> std::ws, text)) texts[number] = text;
  }
  return texts;
}

TEST(SeEventPoint, EachNameIsItsOwnMessage) {
  const auto texts = message_texts();
  // A source that does not open gives an empty map, so the test stops here instead of blaming the
  // first event point.
  ASSERT_FALSE(texts.empty());
  struct {
    u16 ep;
    u8 type;
    const char *name;
  } const cases[] = {
      {1, 2, "Start of Process"},     {1, 6, "Subroutine"},
      {2, 2, "Set Default Values"},   {10, 2, "Query Post Execute"},
      {11, 2, "Set Extended Values"}, {21, 3, "Start of Frame"},
      {25, 3, "End of Frame"},        {41, 2, "Pre-display/Verify"},
      {43, 2, "Post Display"},        {44, 2, "Verify"},
      {61, 2, "Pre-invocation"},      {62, 2, "Post Invocation"},
  };
  for (const auto &c : cases) {
    const u32 msg = velt::se_ep_name_msg(c.ep, c.type);
    const auto at = texts.find(msg);
    ASSERT_NE(at, texts.end()) << "event point " << c.ep << ": message " << msg;
    // Reached only when the message exists, since ASSERT_NE leaves the test before at is
    // dereferenced.
    EXPECT_EQ(at->second, c.name) << "event point " << c.ep;
  }
  for (u16 ep : {0, 12, 20, 26, 30, 40, 45, 60, 63}) EXPECT_EQ(velt::se_ep_name_msg(ep, 2), 0u) << "event point " << ep;
}

}  // namespace
