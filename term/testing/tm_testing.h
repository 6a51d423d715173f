// The terminal tests' stand-in device: key codes from a list, no drawing.
#pragma once

#include <deque>

#include "term/tm_local.h"

namespace tm_testing {

// Feeds the terminal code key codes from a queue the test fills. Construction binds the device and
// clears typeahead and script state left by an earlier one; destruction unbinds it without
// restoring a previous device, so keep one alive at a time.
struct device {
  std::deque<u16> codes;
  static device *&current() {
    static device *d = nullptr;
    return d;
  }
  device() {
    current() = this;
    // Built once per process, so its functions find the live device through current(); a captured
    // this would stay the first device's.
    static const velt::tm_device t{[](velt::tm_cmd *) -> u16 {
                                     auto &q = current()->codes;
                                     if (q.empty()) return 0;
                                     const u16 k = q.front();
                                     q.pop_front();
                                     return k;
                                   },
                                   []() -> u16 {
                                     // Drains the same queue as the function above: codes {13, 27}
                                     // give 13, 27, then 0, whichever is called.
                                     auto &q = current()->codes;
                                     if (q.empty()) return 0;
                                     const u16 k = q.front();
                                     q.pop_front();
                                     return k;
                                   },
                                   [] {},
                                   [](int, int, int, int) {},
                                   [](int, int) {},
                                   nullptr,
                                   nullptr};
    velt::tm_dev = &t;
    velt::tm_clear_typeahead();
    velt::tm_script_reset();
  }
  ~device() {
    velt::tm_dev = nullptr;
    current() = nullptr;
  }
};

}  // namespace tm_testing
