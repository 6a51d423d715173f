// The keyboard definition rules: the 37 physical keys the user defines, the
// standard combinations built from them (one or more per logical key), the
// duplicate and prefix checks, the sort, and the keymap records written
// from the sorted list. The dialogue and the build of the default keymaps
// both use these routines, so a default keymap is exactly what a user who
// pressed the same keys would get.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/base.h"
#include "fms/fms.h"
#include "wm/tm.h"

namespace velt {

inline constexpr int kKdKeys = 37;
inline constexpr u32 kKdMaxCombos = 1000;
inline constexpr u32 kKdRecLen = 548;

// The physical keys in the order they are asked for.
extern const char *const kd_key_names[kKdKeys];
// The index of a key name, -1 for none.
int kd_key_index(const std::string &name);

struct kd_seq {
  u16 c[kKeySeqLen];
};
// One key press: the code and end marks (an empty sequence for 0xFFFF).
kd_seq kd_press(u16 code);

struct kd_combo {
  u16 logical = kSeqEnd;
  kd_seq seq{};
  const char *name = "";
};

// A combination left out because its codes do not fit in one sequence.
struct kd_overflow {
  const char *name;
  int comps[5];  // key indices, 100 + n for literal n, -1 absent
};

// Builds the standard combinations from the 37 key sequences, in the
// order of the table; overflowing combinations go to *dropped.
std::vector<kd_combo> kd_make_all(const kd_seq keys[kKdKeys], std::vector<kd_overflow> *dropped);

// The first pair of equal key sequences (j < i); false when all differ.
bool kd_dupe_keys(const kd_seq keys[kKdKeys], int *j, int *i);

// A conflict between two built combinations, j before i in the list.
struct kd_conflict {
  u32 j, i;
  bool duplicate;  // equal sequences; else one begins the other
};
std::vector<kd_conflict> kd_conflicts(const std::vector<kd_combo> &list);

// Sorts by sequence, codes compared as signed 16 bits; equal sequences
// keep their order.
void kd_sort(std::vector<kd_combo> *list);

using kd_record = std::array<u8, kKdRecLen>;
// The records of one mode, ten entries each from entry 0, up to and
// including the group that holds the terminating entry; sequence numbers
// from 1. type and user are blank-filled to 10 and 3 characters.
std::vector<kd_record> kd_records(const std::vector<kd_combo> &sorted, const char *type, const char *user,
                                  const char *mode);

// The canonical form of a terminal type as keymaps store it: upper case,
// cut to 10 characters, blank-filled.
void kd_term_type(const char *term, char out[10]);

// ---- The default keymaps (tm_keydef_data.cpp) --------------------------------------------

// The default key assignment read from its source (format in
// data/README.md): the 37 key sequences and the terminal types to build.
struct kd_assignment {
  kd_seq keys[kKdKeys];
  std::vector<std::string> terms;
};
bool kd_read_assignment(const char *path, kd_assignment *out, char *err, u32 err_len);

// A key code as the source names it ("F1", "CTRL-D", "ALT-P", "UP", "5");
// false for a name that is not one.
bool kd_code_of(const std::string &name, u16 *code);
// A key code as a user reads it on the screen ("F1", "Ctrl-D", "Alt-2",
// "Up", "5"); "" for a code no name is given.
std::string kd_code_text(u16 code);
// The keys the entries bind to the logical key, each sequence its keys'
// texts between blanks, sequences joined by " or " ("F1 Alt-2"); "" when
// no entry binds it.
std::string kd_keys_of(const std::vector<tkey_seq> &entries, u16 logical);
// A logical key named in braces ("{CANCEL}") as its name followed by the
// keys the "DATA ENTRY" keymap in use binds to it ("CANCEL (F1 F4)"); an
// option by its token's name ("{OPTION 1}" as "OPTION 1 (F2 1)"). The name
// alone when no key is bound; the braces kept round a name no key has.
std::string kd_name_keys(const std::string &text);
// The terminal capability that sends the key code, or null for a code
// every terminal sends as plain characters.
const char *kd_code_cap(u16 code);
// Whether the terminal type's description has the capability (a key it
// sends); false for a type it does not know.
bool kd_term_sends(const char *type, const char *cap);

// Checks the assignment as the dialogue would and builds the DFLTMAP
// records of every terminal type (all users, both modes); false with the
// first warning the dialogue would have given.
bool kd_default_records(const kd_assignment &a, std::vector<kd_record> *out, char *err, u32 err_len);

// Writes the records through the access; false with its status.
bool kd_write_records(arb *a, const std::vector<kd_record> &recs, u32 *status);

// Builds the DFLTMAP file of the data root afresh from the source.
bool kd_build_dfltmap(const char *path, char *err, u32 err_len);

}  // namespace velt

namespace velt {

// ---- The key dialogue (tm_keydef_dlg.cpp) ------------------------------------------------

// What the dialogue talks through: one key press (its code, or 0xFFFF for
// a press that gives none; 0 when the input has ended) and one screen line
// for each shown text.
struct kd_io {
  virtual ~kd_io() = default;
  virtual u16 key() = 0;
  virtual void line(const char *text) = 0;
};

enum class kd_outcome : u8 {
  built,    // *sorted holds the checked, sorted combinations
  stopped,  // the user stopped at a question (or the input ended)
  refused,  // too many duplicate combinations
};

// The dialogue from the first key to the sorted list: the keys asked for
// one by one (BACKSPACE goes back, END asks to stop), the printable-key
// and duplicate-key questions, the combinations built and checked with
// the user's answers. Nothing is stored here.
kd_outcome kd_dialogue(kd_io &io, std::vector<kd_combo> *sorted);

// Reads keys until a Y or N (either case); 'N' when the input ends.
char kd_yes_no(kd_io &io);

// The session's texts, shared by the local and the network definition: a
// text as one screen line (line ends shown as blanks), the title, and the
// terminal type, user id and instructions.
void kd_say(kd_io &io, const char *text);
void kd_banner(kd_io &io);
void kd_intro(kd_io &io, const char type[10], const char user[3]);

}  // namespace velt

namespace velt {

// Stores the sorted combinations as the keymaps "MENU ENTRY" and "DATA
// ENTRY" of the terminal type and user through an access to the KEYMAP
// file: each record rewritten in place where one of its key is there, the
// old records beyond the new ones deleted, so a failure part-way leaves
// every record whole. False with the file's status.
bool kd_store(arb *a, const std::vector<kd_combo> &sorted, const char *type, const char *user, u32 *status);

}  // namespace velt

namespace velt {

// Whether the run's user is the system administrator, who alone may
// define the keymaps of all users; unset, nobody may.
inline bool (*kd_admin_point)() = nullptr;
// The system administrator of this installation: the superuser, or the
// operating-system user who owns the data root (the installation's files).
bool kd_is_admin();
// Whether a keymap user (3 characters, upper case) names the keymaps of
// all users: "---", or no user at all (blanks, or an emptied text).
bool kd_all_users(const char user[3]);
// Why the KEYMAP file could not be opened, created or written with that
// file status, in words: the data root's problem when it has one, else the
// status's meaning.
std::string kd_file_cause(u32 status);

// The exit status of a keyboard definition that could not write anything
// (no terminal, no KEYMAP file, a failed write, all-user keymaps asked for
// by another than the administrator).
inline constexpr int kExitKeydefFailed = 13;

// The local keyboard definition once the terminal is attached: the title,
// the KEYMAP file opened (or created), the keymap of the common area's
// terminal type and keymap user defined and stored. 1 when the keymaps
// were written, 0 when the user stopped, 2 when nothing could be written
// (the reason shown).
int kd_local_session(kd_io &io);

}  // namespace velt

// The keyboard definition utility on the local terminal (-k): the
// terminal attached, the session run, the terminal given back with the
// outcome's last lines on standard output. The program's exit status: 1
// when the keymaps were written, 0 when the user stopped (or too many
// duplicate combinations left nothing to write), kExitKeydefFailed.
int veltkeys();
