// The keyboard definition rules (see tm_keydef.h).
#include "term/tm_keydef.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/ut.h"
#include "wm/wm.h"

namespace velt {

const char *const kd_key_names[kKdKeys] = {
    "BACKSPACE", "END", "RETURN", "TAB", "OPTION", "GO", "PAN", "SCROLL", "CURSOR UP", "CURSOR RIGHT",
    "CURSOR DOWN", "CURSOR LEFT", "INSERT", "DELETE", "SCAN", "SELECT", "HELP", "PREVIOUS ACTIVITY",
    "NEXT RECORD", "ADD MODE", "DELETE MODE", "INQUIRY MODE", "CHANGE MODE", "PREVIOUS SCREEN",
    "NEXT SCREEN", "0 KEY", "1 KEY", "2 KEY", "3 KEY", "4 KEY", "5 KEY", "6 KEY", "7 KEY", "8 KEY",
    "9 KEY", "HOME", "TAB DOWN"};

namespace {

enum key_ix : int {
  BS, END, RET, TAB, OPT, GO, PAN, SCR, UP, RT, DN, LT, INS, DEL, SCAN, SEL, HELP, PREVACT, NEXTREC,
  ADDM, DELM, INQM, CHGM, PREVSCR, NEXTSCR, K0, HOME = 35, TABDN = 36
};
constexpr int kLit = 100;  // literal n is kLit + n
constexpr int N = -1;

struct literal {
  bool go;
  u16 code;
};
constexpr literal kLiterals[11] = {{false, 0},     {false, 0x15}, {false, 0x05}, {false, 0x03},
                                   {false, 0x16},  {true, 0x70},  {false, 0x12}, {false, 0x17},
                                   {true, 0x4D},   {true, 0x6D},  {false, 0x10E}};

struct std_combo {
  const char *name;
  u16 logical;
  int c[5];
};

// Before the option combinations.
constexpr std_combo kHead[] = {
    {"ACK DEL", 0x131, {GO, DELM, N, N, N}},
    {"ADD MODE", 0x109, {ADDM, N, N, N, N}},
    {"BACK TAB", 20001, {GO, TAB, N, N, N}},
    {"CANCEL", 0x116, {GO, END, N, N, N}},
    {"CHANGE MODE", 0x10c, {CHGM, N, N, N, N}},
    {"CUT", 20015, {kLit + 3, N, N, N, N}},
    {"DEL TO BEG", 20008, {kLit + 1, N, N, N, N}},
    {"DELETE CHAR", 20014, {DEL, N, N, N, N}},
    {"DEL END ITEM", 20009, {GO, DEL, N, N, N}},
    {"DELETE MODE", 0x10a, {DELM, N, N, N, N}},
    {"BACKSPACE", 20007, {BS, N, N, N, N}},
    {"DIRECT PROC1", 0x110, {GO, K0 + 1, N, N, N}},
    {"DIRECT PROC2", 0x111, {GO, K0 + 2, N, N, N}},
    {"DOWN", 20003, {DN, N, N, N, N}},
    {"EMERGENCY END", 0x112, {kLit + 2, N, N, N, N}},
    {"END", 0x112, {END, N, N, N, N}},
    {"END PARAGRAPH", 0x108, {GO, RET, N, N, N}},
    {"ENTER", 0x130, {RET, N, N, N, N}},
    {"FIND PATTERN", 10012, {GO, SCAN, N, N, N}},
    {"GO-ADD", 20017, {GO, ADDM, N, N, N}},
    {"GO-INQUIRE", 20018, {GO, INQM, N, N, N}},
    {"GO-CHANGE", 20019, {GO, CHGM, N, N, N}},
    {"HELP ON ITEM", 0x114, {HELP, N, N, N, N}},
    {"HELP ON OPT", 0x118, {OPT, HELP, N, N, N}},
    {"INQUIRE MODE", 0x10b, {INQM, N, N, N, N}},
    {"INSERT", 20006, {INS, N, N, N, N}},
    {"LEFT", 20004, {LT, N, N, N, N}},
    {"MOVE TO BEG", 20010, {GO, LT, N, N, N}},
    {"MOVE TO END", 20011, {GO, RT, N, N, N}},
    {"NEXT RECORD", 0x105, {NEXTREC, N, N, N, N}},
    {"PAN BOTTOM", 10001, {PAN, PAN, PAN, DN, N}},
    {"PAN DN ONE", 10006, {PAN, DN, N, N, N}},
    {"PAN DN SCRN", 10007, {PAN, PAN, DN, N, N}},
    {"PAN LT ONE", 10008, {PAN, LT, N, N, N}},
    {"PAN LT MRGN", 10002, {PAN, PAN, PAN, LT, N}},
    {"PAN LT SCRN", 10009, {PAN, PAN, LT, N, N}},
    {"PAN RT ONE", 10010, {PAN, RT, N, N, N}},
    {"PAN RT MRGN", 10003, {PAN, PAN, PAN, RT, N}},
    {"PAN RT SCRN", 10011, {PAN, PAN, RT, N, N}},
    {"PAN TOP", 10000, {PAN, PAN, PAN, UP, N}},
    {"PAN UP ONE", 10004, {PAN, UP, N, N, N}},
    {"PAN UP SCRN", 10005, {PAN, PAN, UP, N, N}},
    {"PASTE", 20016, {kLit + 4, N, N, N, N}},
    {"PREV IMAGE", 0x104, {PREVACT, N, N, N, N}},
    {"PRINT SCRN-1", 0x115, {GO, kLit + 5, N, N, N}},
    {"RIGHT", 20005, {RT, N, N, N, N}},
    {"REDRAW SCRN", 20013, {kLit + 7, N, N, N, N}},
    {"REDISPLAY", 0x106, {GO, BS, N, N, N}},
    {"SCAN", 0x101, {SCAN, N, N, N, N}},
    {"SCROLL DOWN", 0x145, {SCR, DN, N, N, N}},
    {"SCROLL 1ST-1", 0x140, {SCR, SCR, SCR, UP, N}},
    {"SCROLL 1ST-2", 0x140, {GO, UP, N, N, N}},
    {"SCROLL LAST-1", 0x141, {SCR, SCR, SCR, DN, N}},
    {"SCROLL LAST-2", 0x141, {GO, DN, N, N, N}},
    {"SCROLL NEXT-1", 0x143, {SCR, SCR, DN, N, N}},
    {"SCROLL NEXT-2", 0x143, {NEXTSCR, N, N, N, N}},
    {"SCROLL PREV-1", 0x142, {SCR, SCR, UP, N, N}},
    {"SCROLL PREV-2", 0x142, {PREVSCR, N, N, N, N}},
    {"SCROLL UP", 0x144, {SCR, UP, N, N, N}},
    {"PAN LT ONE", 10008, {SCR, LT, N, N, N}},
    {"PAN LT MRGN", 10002, {SCR, SCR, SCR, LT, N}},
    {"PAN LT SCRN", 10009, {SCR, SCR, LT, N, N}},
    {"PAN RT ONE", 10010, {SCR, RT, N, N, N}},
    {"PAN RT MRGN", 10003, {SCR, SCR, SCR, RT, N}},
    {"PAN RT SCRN", 10011, {SCR, SCR, RT, N, N}},
    {"SET ATTRIBS", 0x10f, {GO, SEL, N, N, N}},
    {"SHOW MSG-1", 0x117, {GO, kLit + 8, N, N, N}},
    {"SHOW MSG-2", 0x117, {GO, kLit + 9, N, N, N}},
    {"SELECT KEY", 0x103, {SEL, N, N, N, N}},
    {"SPLIT", 0x107, {GO, INS, N, N, N}},
    {"TAB", 20000, {TAB, N, N, N, N}},
    {"TAB 2", 20000, {kLit + 10, N, N, N, N}},
    {"UP", 20002, {UP, N, N, N, N}},
    {"MACRO", 20020, {kLit + 6, N, N, N, N}},
};
// After the option combinations.
constexpr std_combo kTail[] = {
    {"HOME", 20025, {HOME, N, N, N, N}},
    {"TAB DOWN", 20026, {TABDN, N, N, N, N}},
};

const char *option_name(int n) {
  static std::array<std::string, 100> names;
  if (names[static_cast<size_t>(n)].empty()) names[static_cast<size_t>(n)] = "OPTION " + std::to_string(n);
  return names[static_cast<size_t>(n)].c_str();
}

// Appends one combination; false when its codes overflow one sequence.
bool make_one(const kd_seq keys[kKdKeys], u16 logical, const int c[5], const char *name,
              std::vector<kd_combo> *out) {
  kd_combo e;
  e.logical = logical;
  e.name = name;
  std::fill(std::begin(e.seq.c), std::end(e.seq.c), kSeqEnd);
  int n = 0;
  const auto add = [&](u16 code) {
    if (n == kKeySeqLen) return false;
    e.seq.c[n++] = code;
    return true;
  };
  for (int k = 0; k < 5; ++k) {
    if (c[k] < 0) continue;
    if (c[k] >= kLit) {
      const literal &l = kLiterals[c[k] - kLit];
      if (l.go)
        for (int p = 0; p < kKeySeqLen && keys[GO].c[p] != kSeqEnd; ++p)
          if (!add(keys[GO].c[p])) return false;
      if (!add(l.code)) return false;
    } else {
      for (int p = 0; p < kKeySeqLen && keys[c[k]].c[p] != kSeqEnd; ++p)
        if (!add(keys[c[k]].c[p])) return false;
    }
  }
  out->push_back(e);
  return true;
}

int cmp(const kd_seq &a, const kd_seq &b) {
  for (int p = 0; p < kKeySeqLen; ++p) {
    const i16 x = static_cast<i16>(a.c[p]), y = static_cast<i16>(b.c[p]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

int kd_key_index(const std::string &name) {
  for (int i = 0; i < kKdKeys; ++i)
    if (name == kd_key_names[i]) return i;
  return -1;
}

kd_seq kd_press(u16 code) {
  kd_seq s;
  std::fill(std::begin(s.c), std::end(s.c), kSeqEnd);
  s.c[0] = code;
  return s;
}

std::vector<kd_combo> kd_make_all(const kd_seq keys[kKdKeys], std::vector<kd_overflow> *dropped) {
  std::vector<kd_combo> out;
  out.reserve(kKdMaxCombos);
  const auto one = [&](const std_combo &s) {
    if (!make_one(keys, s.logical, s.c, s.name, &out) && dropped != nullptr)
      dropped->push_back({s.name, {s.c[0], s.c[1], s.c[2], s.c[3], s.c[4]}});
  };
  for (const std_combo &s : kHead) one(s);
  for (int n = 0; n <= 99; ++n) {
    std_combo s{option_name(n), static_cast<u16>(n), {OPT, K0 + n, N, N, N}};
    if (n >= 10) s = {option_name(n), static_cast<u16>(n), {OPT, OPT, K0 + n / 10, K0 + n % 10, N}};
    one(s);
  }
  for (const std_combo &s : kTail) one(s);
  return out;
}

bool kd_dupe_keys(const kd_seq keys[kKdKeys], int *j, int *i) {
  for (int b = 1; b < kKdKeys; ++b)
    for (int a = 0; a < b; ++a)
      if (std::memcmp(keys[a].c, keys[b].c, sizeof keys[a].c) == 0) {
        *j = a, *i = b;
        return true;
      }
  return false;
}

std::vector<kd_conflict> kd_conflicts(const std::vector<kd_combo> &list) {
  std::vector<kd_conflict> out;
  for (u32 i = 1; i < list.size(); ++i)
    for (u32 j = 0; j < i; ++j) {
      const u16 *a = list[j].seq.c, *b = list[i].seq.c;
      int p = 0;
      while (p < kKeySeqLen && a[p] == b[p]) ++p;
      if (p == kKeySeqLen) out.push_back({j, i, true});
      else if (a[p] == kSeqEnd || b[p] == kSeqEnd) out.push_back({j, i, false});
    }
  return out;
}

void kd_sort(std::vector<kd_combo> *list) {
  std::stable_sort(list->begin(), list->end(),
                   [](const kd_combo &a, const kd_combo &b) { return cmp(a.seq, b.seq) < 0; });
}

std::vector<kd_record> kd_records(const std::vector<kd_combo> &sorted, const char *type, const char *user,
                                  const char *mode) {
  namespace k = keymap_rec;
  std::vector<kd_record> out;
  u16 seq = 0;
  for (size_t first = 0; first <= sorted.size(); first += k::kEntries) {
    kd_record r{};
    ut_cpy_fill(r.data() + k::kType, type, 10);
    ut_cpy_fill(r.data() + k::kUser, user, 3);
    ut_cpy_fill(r.data() + k::kMode, mode, 10);
    r[23] = ' ';
    put_u16le(r.data() + k::kSeq, ++seq);
    for (int e = 0; e < k::kEntries; ++e) {
      const size_t i = first + static_cast<size_t>(e);
      put_u16le(r.data() + k::kCodes + 2 * e, i < sorted.size() ? sorted[i].logical : kSeqEnd);
      for (int c = 0; c < kKeySeqLen; ++c)
        put_u16le(r.data() + k::kKeys + (e * kKeySeqLen + c) * 2, i < sorted.size() ? sorted[i].seq.c[c] : kSeqEnd);
    }
    out.push_back(r);
  }
  return out;
}

void kd_term_type(const char *term, char out[10]) {
  u32 n = 0;
  for (const char *s = term; s != nullptr && *s != '\0' && n < 10; ++s)
    out[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
  std::memset(out + n, ' ', 10 - n);
}

}  // namespace velt
