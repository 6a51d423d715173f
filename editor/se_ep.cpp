// The names of the event points: the message holding each one's text.
#include "editor/se.h"

namespace velt {

u32 se_ep_name_msg(u16 ep, u8 type) {
  constexpr u8 kSubroutine = 6;
  if (ep == 1) return type == kSubroutine ? 1040 : 1030;
  if (ep >= 2 && ep <= 10) return 1050 + 10u * (ep - 2);
  if (ep == 11) return 1250;
  if (ep >= 21 && ep <= 25) return 1140 + 10u * (ep - 21);
  if (ep >= 41 && ep <= 43) return 1190 + 10u * (ep - 41);
  // 1220 is the verify's verdict; the name has its own number.
  if (ep == 44) return 112990;
  if (ep == 61 || ep == 62) return 1230 + 10u * (ep - 61);
  return 0;
}

}  // namespace velt
