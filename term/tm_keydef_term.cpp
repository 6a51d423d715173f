// Whether a terminal type's terminfo entry has a key capability: the check
// that a key assignment uses only keys the terminal sends.
#include "term/tm_keydef.h"

// After the engine's headers: terminfo defines macros by capability name.
#include <curses.h>
#include <term.h>

namespace velt {

bool kd_term_sends(const char *type, const char *cap) {
  int rc = 0;
  TERMINAL *saved = cur_term;
  if (setupterm(const_cast<char *>(type), 2, &rc) != OK) return false;
  const char *s = tigetstr(const_cast<char *>(cap));
  del_curterm(cur_term);
  set_curterm(saved);
  return s != nullptr && s != reinterpret_cast<char *>(-1);
}

}  // namespace velt
