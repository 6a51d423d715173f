// The control word's operations and its stack.
#include <vector>

#include "core/mark.h"
#include "core/ss.h"
#include "debug/dbg.h"

namespace velt {
namespace {

constexpr const char *kModule = "DBG";
constexpr u32 kStepAll = 0x20000;
constexpr u32 kToReturn = 0x2;
constexpr u32 kToEnd = 0x4;

// The saved words, one per level of nesting; entry 0 is there from the
// start, so that a pop without a push restores it.
std::vector<u32> &stack() {
  static std::vector<u32> s(1, 0);
  return s;
}
u32 g_sp = 0;

void push() {
  std::vector<u32> &s = stack();
  if (g_sp == s.size()) s.push_back(0);
  s[g_sp++] = dbg_ctl_word;
  dbg_ctl_word &= kDbgInherited;
}

void pop() {
  if (g_sp > 0) --g_sp;
  dbg_ctl_word = (stack()[g_sp] & ~kDbgWatches) | (dbg_ctl_word & kDbgWatches);
}

}  // namespace

void dbg_ctl(int op) {
  u32 &w = dbg_ctl_word;
  switch (op) {
    case 1:
      push();
      break;
    case 2:
      pop();
      break;
    case 3:
      w &= kDbgEntryKeeps;
      break;
    case 4:
      break;
    case 5:
      w |= kDbgActive | kDbgStepping;
      break;
    case 6:
      w &= ~kDbgStepping;
      break;
    case 7:
      w |= kToEnd;
      break;
    case 8:
      w &= ~kToEnd;
      break;
    case 9:
      w |= kToReturn;
      break;
    case 10:
      w &= ~kToReturn;
      break;
    case 11:
      w |= kStepAll;
      break;
    case 12:
      w &= ~(kStepAll | kDbgCtlBreak);
      break;
    case 13:
      w |= kDbgCtlBreak;
      break;
    case 14:
      w |= kDbgWatches;
      break;
    case 15:
      w &= ~kDbgWatches;
      break;
    default:
      sys_err(kModule, __LINE__, "Bad op parameter in dbg_ctl()");
      break;
  }
}

u32 dbg_ctl_sp() { return g_sp; }

void dbg_ctl_reset() {
  stack().assign(1, 0);
  g_sp = 0;
  dbg_ctl_word = 0;
}

}  // namespace velt
