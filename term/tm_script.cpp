// Test scripts, key recording, macros and snapshots: a keystroke script
// compiled at start-up plays as if typed, keys can be recorded into a
// script file, macros defined at run time play back through the same
// player, and in a test directory every key the window manager receives
// leaves a snapshot of the screen.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/mark.h"
#include "core/os.h"
#include "core/ss_path.h"
#include "term/tm_local.h"
#include "wm/wm_keys.h"

namespace velt {

// When set, it takes the place of VELT_SCRIPT_IN in init_script, even when it is an empty string,
// which then means no input script.
const char *tm_script_arg = nullptr;

namespace {

constexpr size_t kLineMax = 511;
// An entry keeps its literal's offset in the upper 16 bits of its value, so the table must not
// outgrow what 16 bits can address.
constexpr size_t kLitMax = 0xFFFF;

std::vector<script_entry> g_script;
std::string g_lit;
// Indexed by the logical key 1-255 that names the macro; an empty slot means the key has no macro.
std::vector<script_entry> g_macros[256];
int macro_def_no = -1, macro_play_no = -1;

// The player: the entries playing, the entry and the character in a text.
const std::vector<script_entry> *g_play = nullptr;
size_t g_pos = 0, g_chr = 0;
int script_step = 0;  // 0 off, 1 step mode, 2 paused, 3 resumed

std::FILE *script_out = nullptr;
std::FILE *g_snap = nullptr;
std::string tst_dir_nam;
// What record() wrote last; it decides whether the next item needs a line of its own.
enum class last { none, key, data, process, secret } g_last = last::none;
std::string g_last_proc;

std::string process_name() { return std::string(reinterpret_cast<const char *>(os_invoc + kInvocName), 30); }

// Ends playback only: the compiled entries, the macros and the step mode stay as they are.
void stop() {
  g_play = nullptr;
  g_pos = g_chr = 0;
  macro_play_no = -1;
}

// Appends t to the literal table and packs where it lies: with "abcde" already stored, "xyz" gets
// offset 5 and length 3, value 0x00050003. The optional NUL is not counted in the length; it ends
// the argument of a directive for strtoul.
script_entry text_entry(const std::string &t, bool nul) {
  const size_t off = g_lit.size();
  g_lit += t;
  if (nul) g_lit += '\0';
  return script_entry{kSeText, static_cast<u32>(off << 16 | (t.size() & 0xFFFF))};
}

// A raw key at a step or directive: false when the script stops or pauses
// (the entry is then not consumed).
bool step_choice() {
  const u16 k = wait_for_key(nullptr, nullptr, nullptr);
  if (k == 'e' || k == 'E' || k == 0) {
    stop();
    return false;
  }
  // Leaving step mode still returns true, so the entry that was asked about plays.
  if (k == 'c' || k == 'C') script_step = 0;
  if (k == 'p' || k == 'P') {
    script_step = 2;
    return false;
  }
  return true;
}

void add_macro(u32 type, u32 value) {
  if (macro_def_no < 0) return;
  g_macros[macro_def_no].push_back(script_entry{type, value});
}

}  // namespace

std::string tm_opt_name(u16 key) {
  if (key <= kKeyOptionLast) return "OPTION " + std::to_string(key);
  for (const auto &k : wm_key_names)
    if (k.code == key && k.name[0] != 0) return k.name;
  return std::to_string(key);
}

u16 tm_opt_key(const std::string &name) {
  std::string n = name;
  while (!n.empty() && (n.back() == ' ' || n.back() == '\r')) n.pop_back();
  // The prefix is 7 characters long, so a size of 8 or 9 leaves one or two digits: "OPTION 7"
  // gives 7.
  if (n.rfind("OPTION ", 0) == 0 && n.size() > 7 && n.size() <= 9 &&
      n.find_first_not_of("0123456789", 7) == std::string::npos)
    return static_cast<u16>(std::atoi(n.c_str() + 7));
  for (const auto &k : wm_key_names)
    if (k.name[0] != 0 && n == k.name) return k.code;
  // An unknown name is not an error here. click_key tells it from a real cancel by comparing the
  // word with "CANCEL".
  return kKeyCancel;
}

// Replaces the script and the literal table and starts playing at once; f stays open for the
// caller to close. Macros survive the clearing because their entries hold keys and characters
// directly, never offsets into the table.
bool cmpl_script(std::FILE *f) {
  g_script.clear();
  g_lit.clear();
  char *buf = nullptr;
  size_t cap = 0;
  ssize_t got;
  while ((got = getline(&buf, &cap, f)) > 0) {
    std::string line(buf, static_cast<size_t>(got));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.size() > kLineMax) line.resize(kLineMax);  // the rest of a long line is dropped
    // Lines starting with '!' are comments, among them the process lines that record() writes. A
    // leading '\r' is an empty line of a file with CR LF line ends.
    if (line.empty() || line[0] == '!' || line[0] == '\r') continue;
    const size_t before = g_lit.size();
    // The line's entries wait here until the size check below has passed, so the script never
    // refers to text that was cut off again.
    std::vector<script_entry> add;
    if (line.rfind("##", 0) == 0) {
      static const struct {
        const char *word;
        u16 code;
      } dirs[] = {{"WAIT", kKeyWait}, {"BEEP", kKeyBeepWait}, {"PAUSE", kKeyPause}};
      for (const auto &d : dirs) {
        const size_t l = std::strlen(d.word);
        // The word needs at least one more character after it, the separator: "##PAUSE 0" has its
        // argument at index 8, while a bare "##WAIT" is passed over.
        if (line.compare(2, l, d.word) != 0 || line.size() < 2 + l + 1) continue;
        add.push_back(script_entry{kSeDirective, d.code});
        // The argument must directly follow its directive: get_script takes the next entry as the
        // argument.
        add.push_back(text_entry(line.substr(2 + l + 1), true));
      }
      // Any other word after "##" is a comment.
    } else if (line.rfind("#$", 0) == 0) {
      const char *v = std::getenv(line.substr(2).c_str());
      // The variable is read now, not at playback, so it must be set before the script is
      // compiled. Unset or empty, it types nothing.
      if (v != nullptr && v[0] != 0) add.push_back(text_entry(std::string(v).substr(0, kLineMax), false));
    } else if (line.rfind("#!", 0) == 0) {
    } else if (line[0] == '#') {
      // Reached only after the "##", "#$" and "#!" forms are ruled out. A name that tm_opt_key
      // does not know becomes kKeyCancel.
      add.push_back(script_entry{kSeKey, tm_opt_key(line.substr(1))});
    } else {
      add.push_back(text_entry(line, false));
    }
    if (g_lit.size() > kLitMax) {
      // The literal table is full: the script ends before this line.
      g_lit.resize(before);
      std::fprintf(stderr, "script too long: it ends before \"%.40s\"\n", line.c_str());
      break;
    }
    g_script.insert(g_script.end(), add.begin(), add.end());
  }
  std::free(buf);
  // The end entry is added even to an empty or shortened script, so playback has a definite stop.
  g_script.push_back(script_entry{kSeEnd, 0});
  g_play = &g_script;
  g_pos = g_chr = 0;
  return true;
}

const std::vector<script_entry> &tm_script() { return g_script; }
const std::string &tm_lit_tbl() { return g_lit; }
bool tm_playing() { return g_play != nullptr; }

void tm_script_reset() {
  // Playback stops first, as g_play may point at one of the vectors cleared below.
  stop();
  g_script.clear();
  g_lit.clear();
  for (auto &m : g_macros) m.clear();
  macro_def_no = -1;
  script_step = 0;
  if (script_out != nullptr) std::fclose(script_out);
  if (g_snap != nullptr) std::fclose(g_snap);
  script_out = g_snap = nullptr;
  tst_dir_nam.clear();
  g_last = last::none;
  g_last_proc.clear();
}

void init_script() {
  tm_script_reset();
  if (const char *d = std::getenv("VELT_TST_DIR"); d != nullptr && d[0] != 0) tst_dir_nam = d;
  // Whether this file opens also decides where snapshot() writes: under expect when recording,
  // under actual otherwise.
  if (const char *o = std::getenv("VELT_SCRIPT_OUT"); o != nullptr && o[0] != 0 && ss_make_path(o))
    script_out = ss_open_log(o, true);
  const char *in = tm_script_arg != nullptr ? tm_script_arg : std::getenv("VELT_SCRIPT_IN");
  if (in != nullptr && in[0] != 0) {
    if (std::FILE *f = std::fopen(in, "r"); f != nullptr) {
      cmpl_script(f);
      std::fclose(f);
    }
  }
  if (std::getenv("VELT_SCRIPT_STEP") != nullptr) script_step = 1;
}

// Hands out the next played key, or false when there is none. False with g_play still set means a
// pause: the position is kept and tm_playing() stays true.
bool get_script(u16 *key, bool *logical) {
  while (g_play != nullptr) {
    if (g_pos >= g_play->size()) {
      stop();
      return false;
    }
    const script_entry &e = (*g_play)[g_pos];
    switch (e.type) {
      case kSeEnd:
        stop();
        return false;
      case kSeKey:
        // The first key after a resume plays without a question; the one after it asks again.
        if (script_step == 3) {
          script_step = 1;
        } else if (script_step == 1) {
          if (!step_choice()) return false;
        } else if (script_step == 2) {
          return false;
        }
        ++g_pos;
        *key = static_cast<u16>(e.value);
        *logical = true;
        return true;
      case kSeText: {
        const size_t off = e.value >> 16, len = e.value & 0xFFFF;
        // An entry without characters is passed over instead of yielding a key.
        if (g_chr >= len) {
          ++g_pos, g_chr = 0;
          continue;
        }
        *key = static_cast<unsigned char>(g_lit[off + g_chr++]);
        // Moving on with the last character, not on the next call, leaves g_chr at 0 whenever
        // another entry becomes current.
        if (g_chr >= len) ++g_pos, g_chr = 0;
        *logical = false;
        return true;
      }
      case kSeChar:
        ++g_pos;
        *key = static_cast<u16>(e.value & 0xFF);
        *logical = false;
        return true;
      case kSeDirective: {
        ++g_pos;
        const script_entry arg = g_pos < g_play->size() ? (*g_play)[g_pos] : script_entry{kSeEnd, 0};
        if (arg.type == kSeText) ++g_pos;
        // A pause yields no key: it sleeps for the number in the literal and goes on to the next
        // entry.
        if (e.value == kKeyPause) {
          ss_sleep(static_cast<u32>(std::strtoul(g_lit.c_str() + (arg.value >> 16), nullptr, 10)));
          continue;
        }
        if (e.value == kKeyBeepWait) tm_beep();
        if (!step_choice()) {
          // Steps back over the argument too, if there was one, so that the directive is current
          // again.
          if (script_step == 2) g_pos -= arg.type == kSeText ? 2 : 1;  // the directive waits again
          return false;
        }
        continue;
      }
      default:
        ++g_pos;
    }
  }
  return false;
}

void record(u16 key, bool logical, bool secret) {
  if (script_out != nullptr) {
    // A change of process is written as a '!' line, which the compiler skips on replay.
    const std::string proc = process_name();
    if (proc != g_last_proc) {
      std::fprintf(script_out, "\n! Currently executing: %.30s", proc.c_str());
      g_last_proc = proc;
      g_last = last::process;
    }
    if (logical) {
      std::fprintf(script_out, "\n#%s", tm_opt_name(key).c_str());
      g_last = last::key;
    } else if (secret) {
      // What is typed into a no-echo field never reaches the file: the
      // replay types the value of this variable in its place.
      if (g_last != last::secret) std::fprintf(script_out, "\n%s", kSecretLine);
      // Later characters of the same run add nothing: typing "sec" leaves one placeholder line.
      g_last = last::secret;
    } else {
      // Characters typed in a row share a line, so 'a' and 'b' become "ab"; after a key, a process
      // line or a placeholder a new line starts.
      std::fprintf(script_out, "%s%c", g_last == last::data || g_last == last::none ? "" : "\n", key & 0xFF);
      g_last = last::data;
    }
    // Flushed after each key, so a session that ends abruptly keeps what was typed.
    std::fflush(script_out);
    return;
  }
  // The macro key ends the definition and must not become part of it.
  if (macro_def_no >= 0 && !(logical && key == kKeyMacro)) add_macro(logical ? kSeKey : kSeChar, key);
}

// One key with three uses, tried in this order: resume a paused script, finish the definition
// under way, or start one by reading the key that names it.
bool tm_macro_key(u32 keymap) {
  if (script_step == 2) {
    // The macro key resumes a paused script in step mode.
    script_step = 3;
    g_play = g_play != nullptr ? g_play : &g_script;
    return true;
  }
  if (macro_def_no >= 0) {
    // An empty macro gets no end entry, so it stays empty and tm_start_macro refuses it.
    if (!g_macros[macro_def_no].empty()) add_macro(kSeEnd, 0);
    macro_def_no = -1;
    return true;
  }
  tm_beep();
  bool logical = false;
  i32 r = 0, c = 0;
  const u16 k = get_a_c(keymap, &logical, &r, &c);
  // Only a logical key 1-255 names a macro.
  if (!logical || k < 1 || k > 255) {
    tm_beep();
    return true;
  }
  // The old macro under this key is gone from here on, even if nothing new is typed.
  g_macros[k].clear();
  macro_def_no = k;
  return true;
}

bool tm_start_macro(u16 key) {
  // Refusing while anything plays keeps macros from nesting, since there is only one playing
  // position.
  if (key < 1 || key > 255 || g_macros[key].empty() || g_play != nullptr || macro_def_no >= 0) return false;
  g_play = &g_macros[key];
  g_pos = g_chr = 0;
  macro_play_no = key;
  return true;
}

void snapshot(u16 key, int row, int col) {
  if (tst_dir_nam.empty()) return;
  // Opened at the first key, not in init_script. If that fails, g_snap stays null and the next key
  // tries again.
  if (g_snap == nullptr) {
    const std::string path = tst_dir_nam + (script_out != nullptr ? "/expect/snapshot" : "/actual/snapshot");
    if (!ss_make_path(path.c_str()) || (g_snap = ss_open_log(path.c_str(), true)) == nullptr) return;
  }
  const std::string rule(80, '#');
  std::fprintf(g_snap, "%s\n", rule.c_str());
  std::fprintf(g_snap, "Currently executing: %.30s", process_name().c_str());
  std::fprintf(g_snap, "Keystroke: %s\n", tm_opt_name(key).c_str());
  std::fprintf(g_snap, "Cursor is at row %02d, column %02d\n", row, col);
  std::fprintf(g_snap, "%s\n", rule.c_str());
  for (int r = 0; r < kScrRows; ++r) {
    std::fwrite(scr.ch[r], 1, kScrCols, g_snap);
    std::fputc('\n', g_snap);
  }
  std::fflush(g_snap);
}

}  // namespace velt
