// The key dialogue of the keyboard definition (see tm_keydef.h).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "term/tm_keydef.h"

namespace velt {

namespace {

// Each call makes one io.line call of at most 256 characters; vsnprintf cuts the rest. Newlines in
// the format do not split the text but turn into blanks, so "\nDo you" is shown as " Do you". The
// attribute lets the compiler check the arguments against the format.
void say(kd_io &io, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void say(kd_io &io, const char *fmt, ...) {
  char buf[257];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  for (char *p = buf; *p != '\0'; ++p)
    if (*p == '\n') *p = ' ';
  io.line(buf);
}

// Thrown from inside the nested questions and caught in kd_dialogue, so no step between has to
// pass a result up.
struct stop {};  // the user stopped, or the input ended

struct dialogue {
  kd_io &io;
  kd_seq keys[kKdKeys];
  // The sequence of the latest press. get_all_keys judges it after define_key has already stored
  // it in keys.
  kd_seq buf{};

  bool yes() { return kd_yes_no(io) == 'Y'; }
  // Only a Y goes on. An N, or the end of the input, which kd_yes_no reports as N, leaves the
  // dialogue.
  void ask_continue() {
    say(io, "\nDo you want to continue? (Y or N) ");
    const bool y = yes();
    say(io, "\n\n");
    if (!y) throw stop{};
  }

  // Stores the press in keys[i] before the caller has judged it. A caller that turns it down must
  // therefore have key i asked again, or the rejected sequence stays as its definition.
  void define_key(int i, bool hint) {
    if (hint && i != 0)
      say(io, i == 1 ? "Re-enter 'BackSpace' to go back\n" : "Re-enter 'BackSpace' to go back -- 'End' to Quit\n");
    say(io, "Press the following key");
    say(io, "   %s   ", kd_key_names[i]);
    const u16 code = io.key();
    if (code == 0) throw stop{};
    buf = kd_press(code);
    keys[i] = buf;
    say(io, "\nKey codes received: ");
    for (u16 c : buf.c) {
      if (c == kSeqEnd) break;
      say(io, "%2.2X  ", c);
    }
    say(io, "\n\n");
  }

  // Compares the whole array, including the places behind the last code, so two sequences are
  // equal only if their unused tails are filled alike.
  bool is(int k) const { return std::memcmp(buf.c, keys[k].c, sizeof buf.c) == 0; }

  void get_all_keys() {
    // No increment here: i moves on only at the bottom of the loop. A continue asks for the same
    // key again, and --i before it asks for the previous one.
    for (int i = 0; i < kKdKeys;) {
      define_key(i, true);
      // Only the first 25 keys are checked, and only the first code counts. '!' (0x21) brings the
      // question, while a blank (0x20) or 0x300 does not. On N the same key is asked again.
      if (i < 25 && buf.c[0] >= 0x21 && buf.c[0] <= 0xFF) {
        say(io, "\n\nWARNING!: The code sequence entered begins with\n");
        say(io, "an ASCII character.  If you use it here, you cannot\n");
        say(io, "use it in data entry.  Use it anyway? (Y or N) ");
        const bool y = yes();
        say(io, "\n\n");
        if (!y) continue;
      }
      // END has to be tested apart from the later keys: define_key has just written this press to
      // keys[1], so is(1) is true here whatever was pressed. For the same reason BACKSPACE itself,
      // at i == 0, is compared with nothing.
      if (i == 1 && is(0)) {
        --i;
        continue;
      }
      if (i >= 2 && is(1)) {
        say(io, "\nTerminate Program? (Y or N)  ");
        if (yes()) throw stop{};
        say(io, "\n\n");
        continue;
      }
      // keys[i] now holds BACKSPACE's sequence, but the loop must pass i again before it can end.
      // Pressed at key 5, BACKSPACE asks for key 4 and then for key 5 once more.
      if (i >= 2 && is(0)) {
        --i;
        continue;
      }
      // The last chance to turn back. N does not end the dialogue but asks for the last key again,
      // where BACKSPACE and END still work.
      if (i == kKdKeys - 1) {
        say(io, "\n\nAll keys have been entered. The program will\n");
        say(io, "now replace any existing keymap for your terminal\n");
        say(io, "(or terminal-user combination) with the one you\n");
        say(io, "just entered.  Is it OK to Continue? (Y or N) ");
        const bool y = yes();
        say(io, "\n\n");
        if (!y) continue;
      }
      ++i;
    }
  }

  void check_dupe_keys() {
    // Both keys of a pair are asked again, j first, and the loop ends only when kd_dupe_keys finds
    // no pair. BACKSPACE and END have no special effect in these questions; only the end of the
    // input stops them.
    for (int j = 0, i = 0; kd_dupe_keys(keys, &j, &i);) {
      say(io, "\n\nERROR: The following keys are identical\n");
      say(io, "       %s\n", kd_key_names[j]);
      say(io, "       %s\n", kd_key_names[i]);
      say(io, "\n");
      define_key(j, false);
      define_key(i, false);
    }
  }

  std::vector<kd_combo> make_all_keys() {
    std::vector<kd_overflow> dropped;
    std::vector<kd_combo> list = kd_make_all(keys, &dropped);
    for (const kd_overflow &d : dropped) {
      say(io, "\n\nWARNING! There were TOO MANY key codes for this\n");
      say(io, "Option combination.  The combination is UNDEFINED!\n");
      // A negative entry is an unused place. Below 100 an entry is an index into kd_key_names;
      // from 100 on it is a literal character plus 100, so 212 is shown as 'p' (112).
      for (int c : d.comps) {
        if (c < 0) continue;
        if (c >= 100)
          say(io, "    %c", static_cast<char>(c - 100));
        else
          say(io, "   %s", kd_key_names[c]);
      }
      say(io, "\n\n");
      ask_continue();
    }
    return list;
  }

  // False after the fourth duplicate.
  bool check_dupe_combos(const std::vector<kd_combo> &list) {
    int dups = 0;
    for (const kd_conflict &c : kd_conflicts(list)) {
      const char *a = list[c.j].name, *b = list[c.i].name;
      if (!c.duplicate) {
        say(io, "\n\nWARNING! One of these VELT options\n");
        say(io, "begins with a key code sequence that is\n");
        say(io, "the same as the sequence defined for the\n");
        say(io, "other option.  One of the options will be\n");
        say(io, "ignored by VELT to resolve the conflict\n");
        say(io, "    %s\n", a);
        say(io, "    %s\n", b);
        ask_continue();
        continue;
      }
      // Only exact duplicates count, not the prefix conflicts above. The first three are each
      // shown and need a Y; the fourth refuses the keymap without being named or asked about.
      if (++dups == 4) {
        say(io, "\n\n Too many warnings. Keymap Not Built!\n\n");
        return false;
      }
      say(io, "\n\nWARNING! A duplicate keystroke combination\n");
      say(io, "         has been generated for the\n");
      say(io, "         %s and %s\n", a, b);
      say(io, "         functions, one of which will be\n");
      say(io, "         ignored by VELT!\n\n");
      ask_continue();
    }
    return true;
  }
};

}  // namespace

// Waits until a Y or N in either case arrives and drops other keys without a message. The end of
// the input counts as N, so it never confirms anything and the loop cannot hang on it.
char kd_yes_no(kd_io &io) {
  for (;;) {
    const u16 k = io.key();
    if (k == 0) return 'N';
    const char c = static_cast<char>(k & 0xFF);
    if (c == 'Y' || c == 'y') return 'Y';
    if (c == 'N' || c == 'n') return 'N';
  }
}

kd_outcome kd_dialogue(kd_io &io, std::vector<kd_combo> *sorted) {
  dialogue d{io, {}, {}};
  for (kd_seq &k : d.keys) k = kd_press(kSeqEnd);
  try {
    say(io, "\n\n");
    d.get_all_keys();
    say(io, "\nChecking for duplicate key definitions ...\n");
    d.check_dupe_keys();
    say(io, "\nSetting up standard keystroke combinations ...\n");
    std::vector<kd_combo> list = d.make_all_keys();
    say(io, "\nChecking for duplicate combinations ...\n");
    if (!d.check_dupe_combos(list)) return kd_outcome::refused;
    say(io, "\nSorting key combinations ...\n");
    // Sorting must wait until the conflicts have been reported, because they name their
    // combinations by index into the unsorted list. The caller's list is assigned only after this,
    // so a stopped or refused dialogue leaves it as it was.
    kd_sort(&list);
    *sorted = std::move(list);
    return kd_outcome::built;
  } catch (const stop &) {
    return kd_outcome::stopped;
  }
}

}  // namespace velt
