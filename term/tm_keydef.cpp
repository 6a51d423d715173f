// The keyboard definition rules (see tm_keydef.h).
#include "term/tm_keydef.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/ut.h"
#include "wm/wm.h"
#include "wm/wm_keys.h"

namespace velt {

// The keys a keyboard definition assigns, in the order the assignment file
// and the dialogue take them: X(id, name).
#define KD_KEYS(X)                \
  X(BS, "BACKSPACE")              \
  X(END, "END")                   \
  X(RET, "RETURN")                \
  X(TAB, "TAB")                   \
  X(OPT, "OPTION")                \
  X(GO, "GO")                     \
  X(PAN, "PAN")                   \
  X(SCR, "SCROLL")                \
  X(UP, "CURSOR UP")              \
  X(RT, "CURSOR RIGHT")           \
  X(DN, "CURSOR DOWN")            \
  X(LT, "CURSOR LEFT")            \
  X(INS, "INSERT")                \
  X(DEL, "DELETE")                \
  X(SCAN, "SCAN")                 \
  X(SEL, "SELECT")                \
  X(HELP, "HELP")                 \
  X(PREVACT, "PREVIOUS ACTIVITY") \
  X(NEXTREC, "NEXT RECORD")       \
  X(ADDM, "ADD MODE")             \
  X(DELM, "DELETE MODE")          \
  X(INQM, "INQUIRY MODE")         \
  X(CHGM, "CHANGE MODE")          \
  X(PREVSCR, "PREVIOUS SCREEN")   \
  X(NEXTSCR, "NEXT SCREEN")       \
  X(K0, "0 KEY")                  \
  X(K1, "1 KEY")                  \
  X(K2, "2 KEY")                  \
  X(K3, "3 KEY")                  \
  X(K4, "4 KEY")                  \
  X(K5, "5 KEY")                  \
  X(K6, "6 KEY")                  \
  X(K7, "7 KEY")                  \
  X(K8, "8 KEY")                  \
  X(K9, "9 KEY")                  \
  X(HOME, "HOME")                 \
  X(TABDN, "TAB DOWN")

// The same list is expanded twice, here for the names and below for the ids, so a key's id is also
// the index of its name. A key added to KD_KEYS shifts all ids after it.
#define KD_KEY_NAME(id, name) name,
const char *const kd_key_names[kKdKeys] = {KD_KEYS(KD_KEY_NAME)};
#undef KD_KEY_NAME

namespace {

#define KD_KEY_ID(id, name) id,
enum key_ix : int { KD_KEYS(KD_KEY_ID) kKeyCount };
#undef KD_KEY_ID
// Also ties the ids to the size of the keys[] arrays that callers pass in, since make_one indexes
// them by id without a check.
static_assert(kKeyCount == kKdKeys, "every key of the definition has its name");
// kd_make_all computes a digit's key as K0 + n, which works only while no other key stands between
// them.
static_assert(K9 == K0 + 9, "the digit keys follow one another");
// Lies above the largest key id, so one int in a combination can name either a key or a literal.
constexpr int kLit = 100;  // literal n is kLit + n
// An unused place in a combination; make_one passes over negative values.
constexpr int N = -1;

// A fixed code that does not depend on the keyboard definition. With go set, the codes assigned to
// GO are put in front of it.
struct literal {
  bool go;
  u16 code;
};
constexpr literal kLiterals[11] = {{false, 0},    {false, 0x15}, {false, 0x05}, {false, 0x03},
                                   {false, 0x16}, {true, 0x70},  {false, 0x12}, {false, 0x17},
                                   {true, 0x4D},  {true, 0x6D},  {false, 0x10E}};

// A standard combination: the window manager's logical key (its code and
// name) and the keys that give it.
struct std_combo {
  // A row of wm_key_names, not the logical code itself; kd_make_all looks up code and name there.
  // A row may appear several times, giving one logical key several combinations.
  wm_key_row key;
  // Pressed from left to right: key ids, kLit + n for a literal, or N.
  int c[5];
};

// Before the option combinations.
constexpr std_combo kHead[] = {
    {kKeyAckDelRow, {GO, DELM, N, N, N}},
    {kKeyAddModeRow, {ADDM, N, N, N, N}},
    {kKeyBackTabRow, {GO, TAB, N, N, N}},
    {kKeyCancelRow, {GO, END, N, N, N}},
    {kKeyChangeModeRow, {CHGM, N, N, N, N}},
    {kKeyCutRow, {kLit + 3, N, N, N, N}},
    {kKeyDelToBegRow, {kLit + 1, N, N, N, N}},
    {kKeyDeleteCharRow, {DEL, N, N, N, N}},
    {kKeyDelEndItemRow, {GO, DEL, N, N, N}},
    {kKeyDeleteModeRow, {DELM, N, N, N, N}},
    {kKeyBackspaceRow, {BS, N, N, N, N}},
    {kKeyDirect1Row, {GO, K0 + 1, N, N, N}},
    {kKeyDirect2Row, {GO, K0 + 2, N, N, N}},
    {kKeyDownRow, {DN, N, N, N, N}},
    {kKeyEmergencyEndRow, {kLit + 2, N, N, N, N}},
    {kKeyEndRow, {END, N, N, N, N}},
    {kKeyEndParagRow, {GO, RET, N, N, N}},
    {kKeyEnterRow, {RET, N, N, N, N}},
    {kKeyFindPatternRow, {GO, SCAN, N, N, N}},
    {kKeyGoAddRow, {GO, ADDM, N, N, N}},
    {kKeyGoInquireRow, {GO, INQM, N, N, N}},
    {kKeyGoChangeRow, {GO, CHGM, N, N, N}},
    {kKeyHelpItemRow, {HELP, N, N, N, N}},
    {kKeyHelpOptRow, {OPT, HELP, N, N, N}},
    {kKeyInquireModeRow, {INQM, N, N, N, N}},
    {kKeyInsertRow, {INS, N, N, N, N}},
    {kKeyLeftRow, {LT, N, N, N, N}},
    {kKeyMoveToBegRow, {GO, LT, N, N, N}},
    {kKeyMoveToEndRow, {GO, RT, N, N, N}},
    {kKeyNextRecordRow, {NEXTREC, N, N, N, N}},
    {kKeyPanBottomRow, {PAN, PAN, PAN, DN, N}},
    {kKeyPanDownOneRow, {PAN, DN, N, N, N}},
    {kKeyPanDownScreenRow, {PAN, PAN, DN, N, N}},
    {kKeyPanLeftOneRow, {PAN, LT, N, N, N}},
    {kKeyPanLeftMarginRow, {PAN, PAN, PAN, LT, N}},
    {kKeyPanLeftScreenRow, {PAN, PAN, LT, N, N}},
    {kKeyPanRightOneRow, {PAN, RT, N, N, N}},
    {kKeyPanRightMarginRow, {PAN, PAN, PAN, RT, N}},
    {kKeyPanRightScreenRow, {PAN, PAN, RT, N, N}},
    {kKeyPanTopRow, {PAN, PAN, PAN, UP, N}},
    {kKeyPanUpOneRow, {PAN, UP, N, N, N}},
    {kKeyPanUpScreenRow, {PAN, PAN, UP, N, N}},
    {kKeyPasteRow, {kLit + 4, N, N, N, N}},
    {kKeyPrevImageRow, {PREVACT, N, N, N, N}},
    {kKeyPrintRow, {GO, kLit + 5, N, N, N}},
    {kKeyRightRow, {RT, N, N, N, N}},
    {kKeyRedrawRow, {kLit + 7, N, N, N, N}},
    {kKeyRedisplayRow, {GO, BS, N, N, N}},
    {kKeyScanRow, {SCAN, N, N, N, N}},
    {kKeyScrollDownRow, {SCR, DN, N, N, N}},
    {kKeyScrollFirstRow, {SCR, SCR, SCR, UP, N}},
    {kKeyScrollFirst2Row, {GO, UP, N, N, N}},
    {kKeyScrollLastRow, {SCR, SCR, SCR, DN, N}},
    {kKeyScrollLast2Row, {GO, DN, N, N, N}},
    {kKeyScrollNextRow, {SCR, SCR, DN, N, N}},
    {kKeyScrollNext2Row, {NEXTSCR, N, N, N, N}},
    {kKeyScrollPrevRow, {SCR, SCR, UP, N, N}},
    {kKeyScrollPrev2Row, {PREVSCR, N, N, N, N}},
    {kKeyScrollUpRow, {SCR, UP, N, N, N}},
    {kKeyPanLeftOneRow, {SCR, LT, N, N, N}},
    {kKeyPanLeftMarginRow, {SCR, SCR, SCR, LT, N}},
    {kKeyPanLeftScreenRow, {SCR, SCR, LT, N, N}},
    {kKeyPanRightOneRow, {SCR, RT, N, N, N}},
    {kKeyPanRightMarginRow, {SCR, SCR, SCR, RT, N}},
    {kKeyPanRightScreenRow, {SCR, SCR, RT, N, N}},
    {kKeySetAttribsRow, {GO, SEL, N, N, N}},
    {kKeyShowMsgRow, {GO, kLit + 8, N, N, N}},
    {kKeyShowMsg2Row, {GO, kLit + 9, N, N, N}},
    {kKeySelectRow, {SEL, N, N, N, N}},
    {kKeySplitRow, {GO, INS, N, N, N}},
    {kKeyTabRow, {TAB, N, N, N, N}},
    {kKeyTab2Row, {kLit + 10, N, N, N, N}},
    {kKeyUpRow, {UP, N, N, N, N}},
    {kKeyMacroRow, {kLit + 6, N, N, N, N}},
};
// After the option combinations.
constexpr std_combo kTail[] = {
    {kKeyHomeRow, {HOME, N, N, N, N}},
    {kKeyTabDownRow, {TABDN, N, N, N, N}},
};

// Builds each name on first use and keeps it in static storage, so the pointer outlives the call.
// n is used as an index unchecked and must be 0 to 99.
const char *option_name(int n) {
  static std::array<std::string, 100> names;
  if (names[static_cast<size_t>(n)].empty()) names[static_cast<size_t>(n)] = "OPTION " + std::to_string(n);
  return names[static_cast<size_t>(n)].c_str();
}

// Appends one combination; false when its codes overflow one sequence.
bool make_one(const kd_seq keys[kKdKeys], u16 logical, const int c[5], const char *name, std::vector<kd_combo> *out) {
  kd_combo e;
  e.logical = logical;
  e.name = name;
  // Filling the rest with end marks lets later code find the end of a short sequence and compare
  // whole sequences place by place.
  std::fill(std::begin(e.seq.c), std::end(e.seq.c), kSeqEnd);
  int n = 0;
  const auto add = [&](u16 code) {
    // A sequence that uses every place has no end mark, so loops over one must also stop at
    // kKeySeqLen.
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
      // Copies the codes assigned to the key. With GO as 27 and TAB as 9, {GO, TAB} becomes 27, 9
      // and end marks. A key whose first code is the end mark adds nothing.
      for (int p = 0; p < kKeySeqLen && keys[c[k]].c[p] != kSeqEnd; ++p)
        if (!add(keys[c[k]].c[p])) return false;
    }
  }
  // Reached only when all codes fitted, so a cut-off sequence never gets into the list.
  out->push_back(e);
  return true;
}

int cmp(const kd_seq &a, const kd_seq &b) {
  for (int p = 0; p < kKeySeqLen; ++p) {
    // Codes compare as signed values: 0xFFFF counts as -1 and sorts before 0. The order of the
    // records depends on this.
    const i16 x = static_cast<i16>(a.c[p]), y = static_cast<i16>(b.c[p]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

// The match is exact, including case; -1 means no such key.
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

// Builds the list in a fixed order: kHead, the options, kTail. Positions matter, because
// kd_conflicts reports them and kd_sort keeps this order among equal sequences.
std::vector<kd_combo> kd_make_all(const kd_seq keys[kKdKeys], std::vector<kd_overflow> *dropped) {
  std::vector<kd_combo> out;
  out.reserve(kKdMaxCombos);
  const auto one = [&](u16 logical, const char *name, const int(&c)[5]) {
    // make_one comes first in the condition, so combinations are built even when dropped is null;
    // those that overflow are then left out without a report.
    if (!make_one(keys, logical, c, name, &out) && dropped != nullptr)
      dropped->push_back({name, {c[0], c[1], c[2], c[3], c[4]}});
  };
  const auto standard = [&](const std_combo &s) { one(wm_key_names[s.key].code, wm_key_names[s.key].name, s.c); };
  for (const std_combo &s : kHead) standard(s);
  // Options below 10 take OPT and one digit, the others OPT twice and two digits: 7 is OPT 7, 42
  // is OPT OPT 4 2. With a single OPT, 42 would begin with the whole of option 4.
  for (int n = 0; n <= kKeyOptionLast; ++n) {
    if (n < 10)
      one(static_cast<u16>(n), option_name(n), {OPT, K0 + n, N, N, N});
    else
      one(static_cast<u16>(n), option_name(n), {OPT, OPT, K0 + n / 10, K0 + n % 10, N});
  }
  for (const std_combo &s : kTail) standard(s);
  return out;
}

// Finds the first two keys with the same sequence, *j being the lower id. All places are compared,
// even those after an end mark, so sequences must be padded alike, as kd_press does. Two
// unassigned keys count as equal. Without a match, *j and *i stay untouched.
bool kd_dupe_keys(const kd_seq keys[kKdKeys], int *j, int *i) {
  for (int b = 1; b < kKdKeys; ++b)
    for (int a = 0; a < b; ++a)
      if (std::memcmp(keys[a].c, keys[b].c, sizeof keys[a].c) == 0) {
        *j = a, *i = b;
        return true;
      }
  return false;
}

// Checks each pair for equal sequences (true) or one being the start of the other (false). 27
// against 27, 9 is reported with false; 27, 9 against 27, 10 is not reported. The indices refer to
// the list as passed, so sorting it afterwards makes them stale.
std::vector<kd_conflict> kd_conflicts(const std::vector<kd_combo> &list) {
  std::vector<kd_conflict> out;
  for (u32 i = 1; i < list.size(); ++i)
    for (u32 j = 0; j < i; ++j) {
      const u16 *a = list[j].seq.c, *b = list[i].seq.c;
      int p = 0;
      while (p < kKeySeqLen && a[p] == b[p]) ++p;
      // Must be tested first: at p == kKeySeqLen, a[p] and b[p] would lie past the arrays.
      if (p == kKeySeqLen)
        out.push_back({j, i, true});
      else if (a[p] == kSeqEnd || b[p] == kSeqEnd)
        out.push_back({j, i, false});
    }
  return out;
}

void kd_sort(std::vector<kd_combo> *list) {
  // Stable, so combinations with equal sequences stay in the order kd_make_all gave them.
  std::stable_sort(list->begin(), list->end(),
                   [](const kd_combo &a, const kd_combo &b) { return cmp(a.seq, b.seq) < 0; });
}

std::vector<kd_record> kd_records(const std::vector<kd_combo> &sorted, const char *type, const char *user,
                                  const char *mode) {
  namespace k = keymap_rec;
  std::vector<kd_record> out;
  u16 seq = 0;
  // The <= is deliberate in effect: a list that exactly fills its records gets one more holding
  // only end marks, and an empty list still gives one record. There are size / kEntries + 1
  // records, and the last has at least one unused entry.
  for (size_t first = 0; first <= sorted.size(); first += k::kEntries) {
    kd_record r{};
    ut_cpy_fill(r.data() + k::kType, type, 10);
    ut_cpy_fill(r.data() + k::kUser, user, 3);
    ut_cpy_fill(r.data() + k::kMode, mode, 10);
    r[23] = ' ';
    // Numbers start at 1 and rise by one per record.
    put_u16le(r.data() + k::kSeq, ++seq);
    for (int e = 0; e < k::kEntries; ++e) {
      const size_t i = first + static_cast<size_t>(e);
      put_u16le(r.data() + k::kCodes + 2 * e, i < sorted.size() ? sorted[i].logical : kSeqEnd);
      // The sequences lie one after another as two-byte codes, kKeySeqLen to an entry; unused
      // entries are filled with end marks.
      for (int c = 0; c < kKeySeqLen; ++c)
        put_u16le(r.data() + k::kKeys + (e * kKeySeqLen + c) * 2, i < sorted.size() ? sorted[i].seq.c[c] : kSeqEnd);
    }
    out.push_back(r);
  }
  return out;
}

// Gives the type in capitals, cut or blank-padded to ten characters, with no closing null: "vt100"
// becomes VT100 and five blanks, "xterm-256color" becomes XTERM-256C. A null term gives ten
// blanks.
void kd_term_type(const char *term, char out[10]) {
  u32 n = 0;
  for (const char *s = term; s != nullptr && *s != '\0' && n < 10; ++s)
    out[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
  std::memset(out + n, ' ', 10 - n);
}

}  // namespace velt
