// The terminal tests' fixture: a DATA ENTRY keymap written in terminal key
// codes, the keymap file it goes into, and a small item screen shown
// through the window manager. Tests and the screen program only.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/region.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "term/tm_local.h"
#include "wm/wm.h"
#include "wm/wm_keys.h"
#include "wm/wm_scr.h"

namespace tm_fixture {

struct entry {
  u16 code;
  std::vector<u16> keys;
};

// The test keymap: Return, Escape, F4 for END, Alt+X (Escape then x) for
// option 7, F9 for option 9, the arrows, Tab, Backspace, F2 for the macro
// key, Ctrl+Home for HOME, and a two-key sequence Ctrl+K n for NEXT RECORD.
inline const std::vector<entry> &data_entry() {
  static const std::vector<entry> k{
      {kKeyEnter, {kKcReturn}},
      {kKeyCancel, {kKcEscape}},
      {kKeyEnd, {kKcF1 + 3}},
      {7, {kKcAlt | kKcKey | 'X'}},
      {9, {kKcF1 + 8}},
      {kKeyUp, {kKcUp}},
      {kKeyDown, {kKcDown}},
      {kKeyLeft, {kKcLeft}},
      {kKeyRight, {kKcRight}},
      {kKeyTab, {kKcTab}},
      {kKeyBackspace, {kKcBack}},
      {kKeyMacro, {kKcF1 + 1}},
      {kKeyNextRecord, {0x0B, 'n'}},
      {kKeyHome, {kKcCtrl | kKcHome}},
  };
  return k;
}

inline std::vector<tkey_seq> sequences(const std::vector<entry> &es) {
  std::vector<tkey_seq> out;
  for (const auto &e : es) {
    tkey_seq s{};
    s.code = e.code;
    for (int i = 0; i < kKeySeqLen; ++i) s.keys[i] = i < static_cast<int>(e.keys.size()) ? e.keys[i] : kSeqEnd;
    out.push_back(s);
  }
  tkey_seq end{};
  end.code = kSeqEnd;
  out.push_back(end);
  return out;
}

// The DFLTMAP file of the run's terminal type with the test keymap, in
// records of ten entries.
inline bool write_keymaps(const char *type) {
  namespace k = keymap_rec;
  velt::cat_file dfltmap(INIT_DDFLTMAP_FDB);
  arb *a = fm_testing::make(&dfltmap);
  if (a == nullptr) return false;
  const auto &es = data_entry();
  u16 seq = 1;
  for (size_t first = 0; first < es.size(); first += k::kEntries, ++seq) {
    u8 *r = fm_testing::buf(k::kLen);
    ut_cpy_fill(reinterpret_cast<char *>(r) + k::kType, type, 10);
    ut_cpy_fill(reinterpret_cast<char *>(r) + k::kUser, "", 3);
    ut_cpy_fill(reinterpret_cast<char *>(r) + k::kMode, "DATA ENTRY", 10);
    r[23] = ' ';
    velt::put_u16le(r + k::kSeq, seq);
    for (int e = 0; e < k::kEntries; ++e) {
      const size_t i = first + static_cast<size_t>(e);
      velt::put_u16le(r + k::kCodes + 2 * e, i < es.size() ? es[i].code : 0xFFFF);
      for (int c = 0; c < kKeySeqLen; ++c) {
        const u16 v = i < es.size() && c < static_cast<int>(es[i].keys.size()) ? es[i].keys[c] : 0xFFFF;
        velt::put_u16le(r + k::kKeys + (e * kKeySeqLen + c) * 2, v);
      }
    }
    if (!fm_testing::write_rec(a, r, k::kLen)) return false;
  }
  return true;
}

// The item screen: a framed window with a 5-cell name, a 10-cell city on
// the same row and an 8-cell no-echo password below.
struct screen {
  srf *p = nullptr;
  reg *w = nullptr;
  char *name = nullptr, *city = nullptr, *secret = nullptr;

  bool build() {
    srf_desc d{nullptr, 0, 0};
    p = WM__CREATE_SRF(&d, com->base_scope);
    wnd wd{};
    INIT_WND(&wd, 3, 3, 5, 50, 1);
    w = WM__ATTACH(&wd, p, com->base_scope);
    if (w == nullptr) return false;
    std::string text(5 * 50, ' ');
    text.replace(50 + 1, 5, "Name:");
    text.replace(50 + 15, 5, "City:");
    text.replace(3 * 50 + 1, 9, "Password:");
    if (!wm_write_reg(w, text.data(), nullptr, nullptr)) return false;
    auto *mem = static_cast<char *>(velt::region_static_alloc(96));
    std::memset(mem, ' ', 48);
    name = mem, city = mem + 16, secret = mem + 32;
    auto *refs = reinterpret_cast<ref32<void> *>(mem + 64);
    refs[0] = name, refs[1] = city, refs[2] = secret;
    const struct {
      i32 row, col;
      u16 len;
      u32 attr;
    } items[] = {{2, 8, 5, 0x0F}, {2, 22, 10, 0x0F}, {4, 12, 8, 0x3F}};
    w->reg_no = 1;
    for (int i = 0; i < 3; ++i) {
      itm a;
      ALPHA_PREP(&a);
      SET_ITM(&a, items[i].len, items[i].col, &refs[i]);
      a.row = items[i].row;
      a.cnv.int_ind = 1;
      if (!wm_insert_itm(w, &a, items[i].attr, 0xFFFF, 0)) return false;
    }
    return true;
  }

  show_blk block() const {
    show_blk sb{};
    sb.mode = kShowRedraw | kShowInput;
    std::memcpy(sb.keymap, "DATA ENTRY", 10);
    sb.phy = p;
    return sb;
  }
};

// The start the window manager needs on the in-memory file driver.
inline bool start(const char *type) {
  fm_testing::bind_disk();
  if (!fm_testing::fresh_book()) return false;
  com->trm_rows = com->trm_cols = 0;
  com->background = 0;
  com->pan_ctl = 0;
  ut_cpy_fill(com->keymap_name, type, 10);
  ut_cpy_fill(com->keymap_user, "", 3);
  if (!write_keymaps(type)) return false;
  u32 status = 0;
  return wm_init(&status) == 1;
}

}  // namespace tm_fixture
