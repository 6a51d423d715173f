// The window manager's start: the terminal, the keymaps, and the three-row
// base area (status line, message line, status messages); the keymap
// selection of every show and the terminal pass-throughs.
//
// Keymaps are compiled only here. The terminal replaces a keymap of a name
// it has seen and keeps its handle, so compiling DFLTMAP's records for all
// users, then KEYMAP's for all users, then KEYMAP's for the run's user lets
// each later set replace the modes it defines.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/com.h"
#include "core/mark.h"
#include "core/os.h"
#include "core/ss.h"
#include "fms/fms_cat.h"
#include "fms/fms_damage.h"
#include "fms/la.h"
#include "native/u_drv.h"
#include "native/vev.h"
#include "wm/wm_keys.h"
#include "wm/wm_scr.h"

velt::wm_scr *velt::wm_s = nullptr;

using namespace velt;

namespace {

constexpr u32 kKeymapEntries = 1000;  // the end entry included

void INIT_SITM_FDB(FDB *fdb, KDB *, SDB *) { INIT_FDB(fdb, kClassMemory, sizeof(itm), 0, nullptr, 0); }
void INIT_SCHR_FDB(FDB *fdb, KDB *, SDB *) { INIT_FDB(fdb, kClassMemory, sizeof(chr), 0, nullptr, 0); }

bool blank(const char *p, u32 n) { return ut_buflen(p, n) == 0; }

// Opens a keymap file for reading; null when it does not open (status out).
arb *open_keymap(void (*init)(FDB *, KDB *, SDB *), u32 *status) {
  cat_file f(init);
  if (!f.open(com->base_scope, kFoNoDict | kFoSysdirOpt, 1, 0x0F)) {
    if (status != nullptr) *status = f.status();
    return nullptr;
  }
  return f.release();
}

// Compiles the records of one terminal type and user id.
void compile_for(arb *file, const char *user) {
  char prefix[13];
  std::memcpy(prefix, com->keymap_name, 10);
  std::memcpy(prefix + 10, user, 3);
  arb *a = wmf::attach_prefix(file, 0, prefix, sizeof prefix, com->base_scope, "wm_init() - keymap attach failed");
  if (a == nullptr) return;
  cmpl_keymap(a);
  fm_detach(a);
}

// Adds one item with a characteristic of its width to the status files.
void stat_item(u16 len, i32 col, void *data) {
  itm i;
  ALPHA_PREP(&i);
  SET_ITM(&i, len, col, data);
  i.needs_cnv = 1;
  wmf::put(wm_s->stat_itm, &i, sizeof i, "wm_init() - fm_write failed");
  chr c;
  CHR_PREP(&c);
  c.row = 1;
  SET_CHR(&c, col, len);
  c.item_row = 1;
  wmf::put(wm_s->stat_chr, &c, sizeof c, "wm_init() - write failed");
}

// The clock item, compiled with the common area's masks; false when it
// does not compile.
bool make_clock() {
  DELEM d;
  std::memset(static_cast<void *>(&d), 0, sizeof d);
  INIT_ALP_DELEM(&d, 8);
  d.elem_type = ET_DATE_BIN;
  d.hi_digits = 8;
  d.lo_digits = 1;
  std::memcpy(d.elem_msk, com->dflt_date_msk, kMaskLen);
  std::memcpy(d.elem_dspl_msk, com->dflt_msk2, kMaskLen);
  sitm s;
  cv_bld_sitm(&s, &d, nullptr, "0LA", "00");
  itm &i = wm_s->clock;
  std::memset(&i, 0, sizeof i);
  i.row = 1;
  if (!cv_cmpl(&i.cnv, &s, nullptr) || i.cnv.cols == 0) return false;
  // The stamp itself, not a reference to it.
  i.cnv.int_addr = wm_s->now;
  i.cnv.int_ind = 0;
  i.cnv.pitch = static_cast<u32>(wm_cols());
  i.needs_cnv = 1;
  return true;
}

// Lays out and writes the status line.
void build_status_line(i32 C) {
  const char *t1 = com->labels[kLblDatabase], *t2 = com->labels[kLblApplication], *t3 = com->labels[kLblUser];
  const u32 l1 = ut_buflen(t1, 30), l2 = ut_buflen(t2, 30), l3 = ut_buflen(t3, 30);
  const bool clock = make_clock();
  if (!clock) WM_ERR("wm_init() - cv_cmpl failed");
  const u32 d = clock ? wm_s->clock.cnv.cols : 0;
  const u32 g = (static_cast<u32>(C) - (l1 + l2 + l3 + 15 + d)) / 3;
  std::vector<char> text(static_cast<size_t>(C), ' ');
  const auto put_text = [&](i32 col, const char *t, u32 n) {
    for (u32 k = 0; k < n && col - 1 + static_cast<i32>(k) < C; ++k) text[col - 1 + k] = t[k];
  };
  i32 cols[4];
  if (g >= 1 && g <= static_cast<u32>(C)) {
    const i32 A = static_cast<i32>(l1 + 2), B = static_cast<i32>(A + g + l2 + 5);
    put_text(1, t1, l1);
    put_text(static_cast<i32>(A + g + 4), t2, l2);
    put_text(static_cast<i32>(B + g + 6), t3, l3);
    cols[0] = A, cols[1] = B, cols[2] = B + 4, cols[3] = static_cast<i32>(B + g + l3 + 7);
  } else {
    wm_s->no_clock = 1;
    const i32 g2 = static_cast<i32>((static_cast<u32>(C) - 11) / 2);
    cols[0] = 1, cols[1] = g2 + 4, cols[2] = g2 + 7, cols[3] = C - 2;
  }
  if (!clock) wm_s->no_clock = 1;
  stat_item(3, cols[0], com->db_id);
  stat_item(3, cols[1], com->app_id);
  stat_item(2, cols[2], com->app_ver);
  stat_item(3, cols[3], com->user_id);
  if (!wm_s->no_clock) {
    wm_s->clock.col = C - static_cast<i32>(d) + 1;
    refresh_clock();
    wmf::put(wm_s->stat_itm, &wm_s->clock, sizeof wm_s->clock, "wm_init() - fm_write failed");
    chr c;
    CHR_PREP(&c);
    c.row = 1;
    SET_CHR(&c, wm_s->clock.col, static_cast<i32>(d));
    c.item_row = 1;
    wmf::put(wm_s->stat_chr, &c, sizeof c, "wm_init() - write failed");
  }
  if (!wm_write_reg(wm_s->stat_reg, text.data(), wm_s->stat_itm, wm_s->stat_chr))
    WM_CHECK(wm_s->stat_reg->status, "wm_init() - wm_write_reg");
}

reg *base_window(i32 row, i32 C, const char *fail) {
  wnd w{};
  INIT_WND(&w, row, 1, 1, C, 0);
  reg *r = WM__ATTACH(&w, static_cast<srf *>(com->base_srf.get()), com->base_scope);
  if (r == nullptr) WM_ERR("%s", fail);
  return r;
}

u8 fail(u32 *status, u32 value) {
  wm_finish();
  if (status != nullptr) *status = value;
  return 0;
}

}  // namespace

namespace velt {

void refresh_clock() {
  if (wm_s == nullptr || wm_s->no_clock) return;
  os_velt_time(wm_s->now);
  wm_s->clock.needs_cnv = 1;
}

}  // namespace velt

u8 wm_init(u32 *status) {
  if (!wm_state_init()) return fail(status, kFsUnexpected);
  wm_scope_register();
  wm_s = static_cast<wm_scr *>(MM_ALLOC(wm_x.pool, sizeof(wm_scr)));
  std::memset(static_cast<void *>(wm_s), 0, sizeof(wm_scr));
  const char *tst = std::getenv("VELT_TST_DIR");
  wm_s->no_clock = tst != nullptr ? 1 : 0;
  // The terminal.
  const u8 *sysparm = pi_get_dsysparm_point != nullptr ? pi_get_dsysparm_point() : nullptr;
  tm_op_init(sysparm != nullptr && sysparm[kSysparmTrmFlag] == '0' ? 1 : 0);
  wm_s->term = static_cast<trm *>(MM_ALLOC(wm_x.pool, sizeof(trm)));
  std::memset(wm_s->term, 0, sizeof(trm));
  com->trm_blk = wm_s->term;
  wm_trm_attach(wm_s->term);
  // A terminal that is there but could not be attached gives no screen to
  // run on.
  if (tm_current() != nullptr && !com->background && (wm_s->term->rows <= 0 || wm_s->term->cols <= 0))
    return fail(status, kWmNoTerminal);
  const i32 C = wm_cols();
  // The keymaps.
  u32 open_status = 0;
  arb *dflt = open_keymap(INIT_DDFLTMAP_FDB, &open_status);
  if (dflt == nullptr) return fail(status, open_status != 0 ? open_status : kFsNoFile);
  compile_for(dflt, "   ");
  FM_CLOSE(dflt, 0);
  // The users' keymaps may be missing; a file refused as damaged fails
  // the start.
  u32 damaged = 0;
  if (arb *user = open_keymap(INIT_DKEYMAP_FDB, &open_status)) {
    compile_for(user, "   ");
    if (!blank(com->keymap_user, 3)) compile_for(user, com->keymap_user);
    FM_CLOSE(user, 0);
  } else if (velt::fms_damaged(&damaged) != nullptr && damaged == open_status) {
    return fail(status, open_status);
  }
  if (!com->background && wm_s->km_default == 0) return fail(status, kWmNoKeymap);
  // The base area.
  srf_desc bd{nullptr, 3, C};
  srf *base = WM__CREATE_SRF(&bd, com->base_scope);
  if (base == nullptr) {
    WM_ERR("wm_init - wm_create_srf");
    return fail(status, kFsUnexpected);
  }
  com->base_srf = base;
  wm_s->stat_itm = wmf::create(INIT_SITM_FDB, "SI", com->base_scope, 10, "wm_init - create");
  wm_s->stat_chr = wmf::create(INIT_SCHR_FDB, "SC", com->base_scope, 10, "wm_init - create");
  wm_s->stat_reg = base_window(1, C, "wm_init - wm_attach");
  if (wm_s->stat_itm == nullptr || wm_s->stat_chr == nullptr || wm_s->stat_reg == nullptr)
    return fail(status, kFsUnexpected);
  com->stat_srf = base;
  com->stat_reg = wm_s->stat_reg;
  build_status_line(C);
  // The message line: one alpha item over the whole row, bound to its text.
  wm_s->msg_reg = base_window(2, C, "wm_init - wm_attach");
  if (wm_s->msg_reg == nullptr) return fail(status, kFsUnexpected);
  if (la_create_fi_point != nullptr) wm_s->cnv_errs = la_create_fi_point(static_cast<u16>(C), com->base_scope);
  wm_s->msg_len = static_cast<u16>(C);
  wm_s->msg_txt = static_cast<char *>(MM_ALLOC(wm_x.pool, static_cast<u32>(C)));
  SET_BLANK(wm_s->msg_txt, static_cast<u32>(C));
  if (!wm_write_reg(wm_s->msg_reg, wm_s->msg_txt, nullptr, nullptr)) WM_ERR("wm_init - wm_write_reg");
  itm &m = wm_s->msg_itm;
  ALPHA_PREP(&m);
  SET_ITM(&m, static_cast<u16>(C), 1, wm_s->msg_txt);
  m.cnv.sec.alp.align = kAlnCentre;
  m.cnv.pitch = static_cast<u32>(C);
  wm_s->msg_reg->reg_no = 1;
  if (!wm_insert_itm(wm_s->msg_reg, &m, 0x10, 0x50, 0)) WM_ERR("wm_init - wm_insert_itm failed");
  // The marker behind the first of several messages.
  if (la_xlate_point != nullptr) {
    len_str out{static_cast<u16>(sizeof wm_s->more), 0, wm_s->more};
    if (la_xlate_point(900, &out, nullptr) == 0) WM_ERR("wm_init - la_xlate failed");
    wm_s->more_len = static_cast<u16>(ut_buflen(wm_s->more, sizeof wm_s->more));
  } else {
    // Until the messages are there: the common area's own word.
    std::memcpy(wm_s->more, com->labels[kLblMore], 30);
    wm_s->more_len = com->more_len;
  }
  // The terminal show block and the run array: one run per column of the
  // terminal's full width.
  wm_s->tsb.trm_blk = wm_s->term;
  const i32 full = std::max(wm_s->term->full_cols, C);
  wm_s->run_cap = static_cast<u32>(full);
  wm_s->runs = static_cast<tline_run *>(MM_ALLOC(wm_x.pool, wm_s->run_cap * sizeof(tline_run)));
  com->pan_ctl = 1;
  sys_err_window_point = sys_err_window;
  la_show_point = wm_show_msg;
  bt_stat_line_point = wm_stat_line;
  wm_add_stat_point = wm_stat_line;
  wm_del_stat_point = [] { wm_stat_line(nullptr); };
  if (status != nullptr) *status = 0;
  return 1;
}

std::vector<tkey_seq> &velt::data_entry_keys() {
  static std::vector<tkey_seq> keys;
  return keys;
}

std::string velt::wm_name_keys(const std::string &text) {
  if (wm_name_keys_point != nullptr) return wm_name_keys_point(text);
  std::string bare = text;
  std::erase_if(bare, [](char c) { return c == '{' || c == '}'; });
  return bare;
}

void cmpl_keymap(arb *a) {
  namespace k = keymap_rec;
  auto *list = static_cast<tkey_seq *>(MM_ALLOC(wm_x.pool, kKeymapEntries * sizeof(tkey_seq)));
  u8 *rec = static_cast<u8 *>(MM_ALLOC(wm_x.pool, k::kLen));
  char mode[10];
  u32 n = 0;
  bool have_mode = false, too_many = false;
  const auto flush = [&]() {
    if (too_many) {
      WM_ERR("cmpl_keymap() - the keymap %.10s %.10s has more than %u entries", com->keymap_name, mode,
             kKeymapEntries - 1);
    } else if (n != 0) {
      list[n].code = kSeqEnd;
      const u32 handle = tm_op_keymap(mode, list);
      if (handle != 0) {
        TKEYMAP t{};
        std::memcpy(t.name, mode, 10);
        t.handle = handle;
        if (wmf::get(wm_x.tkeymap, 0, &t, sizeof t) == nullptr)
          wmf::put(wm_x.tkeymap, &t, sizeof t, "cmpl_keymap() - write failed");
        if (std::memcmp(mode, kDataEntry, 10) == 0) {
          velt::data_entry_keys().assign(list, list + n);
          std::memcpy(wm_s->km_name, mode, 10);
          wm_s->km_handle = wm_s->km_default = handle;
          wm_s->km_any = 1;
        }
      }
    }
    n = 0;
    too_many = false;
  };
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  a->rec = rec;
  a->max_len = k::kLen;
  if (fm_start(a)) {
    for (;;) {
      a->rec = rec;
      a->max_len = k::kLen;
      a->options = 0;
      if (!fm_rdnxt(a)) break;
      if (!have_mode || std::memcmp(mode, rec + k::kMode, 10) != 0) {
        if (have_mode) flush();
        std::memcpy(mode, rec + k::kMode, 10);
        have_mode = true;
      }
      for (int e = 0; e < k::kEntries; ++e) {
        const i16 code = static_cast<i16>(get_u16le(rec + k::kCodes + 2 * e));
        if (code < 0) break;
        tkey_seq s{};
        s.code = static_cast<u16>(code);
        bool ended = false;
        for (int c = 0; c < kKeySeqLen; ++c) {
          s.keys[c] = get_u16le(rec + k::kKeys + (e * kKeySeqLen + c) * 2);
          if (s.keys[c] == kSeqEnd) ended = true;
        }
        // The terminal reads codes up to an end mark: a sequence of all 25
        // codes would run on into the next entry.
        if (!ended) {
          WM_ERR("cmpl_keymap() - the key sequence of logical key %u in keymap %.10s has no end", s.code, mode);
          continue;
        }
        if (s.keys[0] == kSeqEnd) continue;
        if (n + 1 >= kKeymapEntries) {
          too_many = true;
          continue;
        }
        list[n++] = s;
      }
    }
    if (a->status != kFsEof) WM_CHECK(a->status, "cmpl_keymap() - read failed");
  } else if (a->status != kFsEof && a->status != kFsNotFound) {
    WM_CHECK(a->status, "cmpl_keymap() - start failed");
  }
  if (have_mode) flush();
  a->rec = nullptr;
  mm_free(rec);
  mm_free(list);
}

namespace velt {

void select_keymap(const show_blk *sb) {
  if (wm_s == nullptr) return;
  if (!wm_s->km_any || std::memcmp(sb->keymap, wm_s->km_name, 10) != 0) {
    TKEYMAP k{};
    std::memcpy(k.name, sb->keymap, 10);
    auto *t = static_cast<TKEYMAP *>(wmf::get(wm_x.tkeymap, 0, &k, sizeof k));
    wm_s->km_handle = t != nullptr ? t->handle : wm_s->km_default;
    std::memcpy(wm_s->km_name, sb->keymap, 10);
    wm_s->km_any = 1;
  }
  wm_s->tsb.keymap = wm_s->km_handle;
}

}  // namespace velt

void wm_trm_attach(trm *t) {
  t->instance = 0;
  tm_op_trm_attach(t);
  if (t->rows > 0 && t->cols > 0) {
    com->trm_rows = static_cast<u32>(t->rows);
    com->trm_cols = static_cast<u32>(t->cols);
  }
}

void wm_finish() {
  // Message lists go back to standard error once the screen is gone.
  if (la_show_point == wm_show_msg) la_show_point = nullptr;
  tm_op_finish(static_cast<trm *>(com->trm_blk.get()));
  fms_tell_mended();
}
bool wm_started() { return wm_s != nullptr; }
void wm_suspend() { tm_op_suspend(); }
void wm_resume() { tm_op_resume(); }
