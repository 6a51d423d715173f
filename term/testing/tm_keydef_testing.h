// The keyboard definition tests' scripted terminal: key presses from a
// list (0 once it runs out) and the shown lines kept. Tests only.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "term/tm_keydef.h"

namespace tm_keydef_testing {

struct script_io : velt::kd_io {
  std::deque<u16> keys;
  std::vector<std::string> lines;
  u16 key() override {
    if (keys.empty()) return 0;
    const u16 k = keys.front();
    keys.pop_front();
    return k;
  }
  void line(const char *t) override { lines.emplace_back(t); }
  bool shown(const std::string &text) const {
    for (const auto &l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

}  // namespace tm_keydef_testing
