// Tests of the key dialogue with scripted key presses.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>

#include "term/testing/tm_keydef_testing.h"
#include "term/tm_keydef.h"

namespace {
namespace tm_keydef_dlg_test {

using namespace velt;

using tm_keydef_testing::script_io;

// These codes lie above 0xFF, so none brings up the ASCII warning, and the key can be read off the
// code: 0x324 is key 36, TAB DOWN.
u16 key_code(int i) { return static_cast<u16>(0x300 + i); }

// Keys from..to-1 pressed with their own codes.
std::vector<u16> presses(int from, int to) {
  std::vector<u16> v;
  for (int i = from; i < to; ++i) v.push_back(key_code(i));
  return v;
}

// Takes a by value and extends that copy, so the cases below can be written as sums of presses and
// answers.
std::vector<u16> operator+(std::vector<u16> a, const std::vector<u16> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Looks at the first combination of that name only. A missing one gives 0, which differs from the
// codes the cases expect, so its check fails.
u16 first_code(const std::vector<kd_combo> &l, const char *name) {
  for (const auto &c : l)
    if (std::strcmp(c.name, name) == 0) return c.seq.c[0];
  return 0;
}

// Each case is a full script of presses and answers in the order the dialogue asks for them. One
// question more or less in the dialogue shifts everything after it, so a change there usually
// means changing the scripts too.
TEST(TmKeydefDialogue, ScriptedSessions) {
  // Lower case on purpose of the check: kd_yes_no has to take these as well as the capitals.
  const u16 Y = 'y', N = 'n';
  struct dialogue_case {
    const char *what;
    // Has to be used up exactly: codes left over fail the case, and a script that is too short
    // ends the dialogue as stopped.
    std::vector<u16> keys;
    kd_outcome want;
    const char *shown;  // a text the dialogue must show, or null
    // Left null where the outcome and the shown text are enough, as with the stopped sessions,
    // which produce no list.
    std::function<bool(const std::vector<kd_combo> &)> check;
  };
  // In the key 5 case, 0x300 repeats BACKSPACE at key 5, 0x400 becomes the new key 4, and the
  // presses resume at key 5. For PAN and SCROLL, the duplicate is found only after the closing Y,
  // so the two new codes follow it, key 6 before key 7. Expected texts that end in a blank match
  // lines whose newline was turned into one.
  const dialogue_case cases[] = {
      {"all keys", presses(0, 37) + std::vector<u16>{Y}, kd_outcome::built, "Sorting key combinations",
       [](const auto &l) { return l.size() == 176 && first_code(l, "TAB DOWN") == key_code(36); }},
      {"backspace at key 5 goes back to key 4",
       presses(0, 5) + std::vector<u16>{key_code(0), 0x400} + presses(5, 37) + std::vector<u16>{Y}, kd_outcome::built,
       nullptr, [](const auto &l) { return first_code(l, "HELP ON OPT") == 0x400; }},
      {"backspace at END goes back to BACKSPACE",
       std::vector<u16>{key_code(0), key_code(0), 0x401} + presses(1, 37) + std::vector<u16>{Y}, kd_outcome::built,
       nullptr, [](const auto &l) { return first_code(l, "BACKSPACE") == 0x401; }},
      {"END then N asks for the key again",
       presses(0, 3) + std::vector<u16>{key_code(1), N} + presses(3, 37) + std::vector<u16>{Y}, kd_outcome::built,
       "Terminate Program? (Y or N)  ", nullptr},
      {"END then Y stops", presses(0, 3) + std::vector<u16>{key_code(1), Y}, kd_outcome::stopped, nullptr, nullptr},
      {"a printable key needs a Y", std::vector<u16>{'!', N, '!', Y} + presses(1, 37) + std::vector<u16>{Y},
       kd_outcome::built, "an ASCII character.  If you use it here, you cannot ",
       [](const auto &l) { return first_code(l, "BACKSPACE") == '!'; }},
      {"PAN and SCROLL alike are asked again",
       presses(0, 7) + std::vector<u16>{key_code(6)} + presses(8, 37) + std::vector<u16>{Y, key_code(6), key_code(7)},
       kd_outcome::built, "ERROR: The following keys are identical ",
       [](const auto &l) { return first_code(l, "SCROLL UP") == key_code(7); }},
      {"END on the emergency code warns and goes on",
       presses(0, 1) + std::vector<u16>{0x05} + presses(2, 37) + std::vector<u16>{Y, Y}, kd_outcome::built,
       "         EMERGENCY END and END ", nullptr},
      {"N to the last question asks for TAB DOWN again", presses(0, 37) + std::vector<u16>{N, 0x402, Y},
       kd_outcome::built, nullptr, [](const auto &l) { return first_code(l, "TAB DOWN") == 0x402; }},
      {"the input ends", presses(0, 10), kd_outcome::stopped, nullptr, nullptr},
  };
  for (const auto &c : cases) {
    script_io io;
    io.keys.assign(c.keys.begin(), c.keys.end());
    std::vector<kd_combo> list;
    EXPECT_EQ(kd_dialogue(io, &list), c.want) << c.what;
    EXPECT_TRUE(c.shown == nullptr || io.shown(c.shown)) << c.what;
    EXPECT_TRUE(!c.check || c.check(list)) << c.what;
    // Without this, a dialogue that skipped a question could still reach the wanted outcome
    // unnoticed.
    EXPECT_TRUE(io.keys.empty()) << c.what;
  }
}

TEST(TmKeydefDialogue, TheFourthDuplicateRefusesTheKeymap) {
  // HELP on the CUT code, END on the emergency end, TAB on the TAB 2 code
  // and PREVIOUS SCREEN on the MACRO code: four duplicates.
  std::vector<u16> k = presses(0, 37);
  // The four codes differ from each other and from the other keys, so the check for equal keys
  // passes and the clashes first appear among the combinations. They also lie outside 0x21 to 0xFF
  // and bring no ASCII warning.
  k[1] = 0x05, k[3] = 0x10E, k[16] = 0x03, k[23] = 0x12;
  script_io io;
  io.keys.assign(k.begin(), k.end());
  // The first y accepts the full set of keys and the other three accept the first three
  // duplicates. The fourth duplicate refuses without a question, so a fifth answer is not needed.
  for (u16 a : {'y', 'y', 'y', 'y'}) io.keys.push_back(a);
  std::vector<kd_combo> list;
  EXPECT_EQ(kd_dialogue(io, &list), kd_outcome::refused);
  EXPECT_TRUE(io.shown(" Too many warnings. Keymap Not Built! "));
  // The list is handed over only with the outcome built.
  EXPECT_TRUE(list.empty());
}

}  // namespace tm_keydef_dlg_test
}  // namespace
