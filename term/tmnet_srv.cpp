// The network terminal server: handshake, attach, the screen copies, the
// show, keymaps, ping and finish.
#include "term/tmnet_srv.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "core/com.h"
#include "core/os.h"
#include "core/ss.h"
#include "term/tmnet_msg.h"
#include "types/delem.h"
#include "wm/wm.h"

// Runs the server's side of a network terminal session: it agrees version and features with the
// client, learns the screen size, mirrors the screen and exchanges it at each show. Updates and
// scrolls change just the scr planes in memory; tmnet_srv_show sends what differs from scr_old,
// blocks for the user's input, stores typed characters and makes scr_old equal to scr again. The
// order is init, attach, then drawing and shows, then finish: init settles the version and feature
// mask that later calls test, and attach sizes the planes. tmnet_register installs these functions
// in the hooks through which they are reached.
u8 tmnet_remote_version = 0;
u32 srv_feature_mask = kFeatAll;
// This default stands for clients older than version 4, which are never asked for their mask.
u32 cli_feature_mask = kFeatKeymapEntries;
u32 com_feature_mask = 0;
u32 srvr_timeout = 10;
u16 tmnet_rows = 0, tmnet_cols = 0, tmnet_cells = 0;

namespace {

// One screen held as three parallel planes indexed by row * tmnet_cols + column: characters,
// attributes and colours.
struct screen_copy {
  std::vector<u8> chr;
  std::vector<u32> att;
  std::vector<u32> xat;
};
// scr is what the server has drawn, scr_old what the client is known to show, and scr_tmp the work
// area in which differences are built, coded and expanded.
screen_copy scr, scr_old, scr_tmp;
std::vector<u8> recv_buf;
std::vector<u16> att16;
u8 lang_rec[7];
i64 last_ping = 0;

constexpr u32 kAttInput = 0x3;
constexpr u32 kAttMarked = 0x100000;
constexpr u32 kAttNormBits = 0xB0;
// Marks a cell without a change in an attribute difference plane; the character plane uses 0 for
// this.
constexpr u32 kUnchanged = 0xFFFFFFFF;

int sock();
void send_hdr(u16 type) { velt::tmnet_send_hdr(sock(), type); }
void send_raw(u16 type, u32 len, const void *buf) { velt::tmnet_send_raw(sock(), type, len, buf); }
void send_u16(u16 type, u16 v) { velt::tmnet_send_u16(sock(), type, v); }
void send_u32(u16 type, u32 v) { velt::tmnet_send_u32(sock(), type, v); }
void need(u16 type, u32 len, void *buf, const char *what) { velt::tmnet_need(sock(), type, len, buf, what); }
int sock() { return com != nullptr ? com->net_socket : 0; }

u32 env_number(const char *name, int base, bool *set) {
  const char *v = std::getenv(name);
  *set = v != nullptr;
  // An unset variable and a set one without digits both give 0, and set tells them apart. Base 0
  // also accepts hexadecimal with 0x.
  return v != nullptr ? static_cast<u32>(std::strtoul(v, nullptr, base)) : 0;
}

i64 now_seconds() { return velt::tmnet_clock != nullptr ? velt::tmnet_clock() : static_cast<i64>(std::time(nullptr)); }

// Row and column (1-based) of a plane index.
ut_point cell_pos(u32 k) {
  // On an 80-column, 24-row screen index 165 is row 3, column 6: 165 / 80 = 2 and 165 % 80 = 5,
  // each plus 1.
  return ut_point{static_cast<i32>((k / tmnet_cols) % tmnet_rows + 1), static_cast<i32>(k % tmnet_cols + 1)};
}

// Turns a 1-based position into a 0-based index that is on the screen: with n = 80, 0 gives 0 and
// 90 gives 79. n must be at least 1, which is why callers return early while tmnet_cells is 0.
i32 clamp_index(i32 v, u16 n) { return std::clamp(v, 1, static_cast<i32>(n)) - 1; }

// Sends one changed plane: the coded length under a header, then the
// coded bytes.
void send_coded(u16 type, const void *coded, u32 len) {
  send_u16(kNetHdr | type, static_cast<u16>(len));
  send_raw(type, len, coded);
}

// Builds a plane with 0 in each unchanged cell, so that a mostly unchanged screen codes into
// little. The coding is done in place in scr_tmp.chr. scr_old is brought up to date on the way,
// unlike in send_att_plane.
void send_chr_plane() {
  if (scr.chr == scr_old.chr) return;
  std::fill(scr_tmp.chr.begin(), scr_tmp.chr.end(), 0);
  for (u32 k = 0; k < tmnet_cells; ++k)
    if (scr.chr[k] != scr_old.chr[k]) scr_tmp.chr[k] = scr_old.chr[k] = scr.chr[k];
  send_coded(kNetUpdScr, scr_tmp.chr.data(), tmnet_compress_record(scr_tmp.chr.data(), tmnet_cells));
}

// Sends the attribute or colour plane as a difference, with kUnchanged in cells that stay as they
// were. It leaves was alone; tmnet_srv_show copies both planes to scr_old after the client's
// reply.
void send_att_plane(const std::vector<u32> &now, const std::vector<u32> &was, u16 type, bool narrow) {
  if (now == was) return;
  std::fill(scr_tmp.att.begin(), scr_tmp.att.end(), kUnchanged);
  for (u32 k = 0; k < tmnet_cells; ++k)
    if (now[k] != was[k]) scr_tmp.att[k] = now[k];
  if (narrow) {
    // The narrowing turns kUnchanged into 0xFFFF, which is the unchanged mark of the 16-bit plane.
    for (u32 k = 0; k < tmnet_cells; ++k) att16[k] = static_cast<u16>(scr_tmp.att[k]);
    send_coded(type, att16.data(), tmnet_compress_u16_record(att16.data(), tmnet_cells));
  } else {
    send_coded(type, scr_tmp.att.data(), tmnet_compress_u32_record(scr_tmp.att.data(), tmnet_cells));
  }
}

void send_language() {
  // The first three bytes of lang_rec are the language last sent and decide alone; the logic
  // characters travel only along with a change of language.
  if (std::memcmp(lang_rec, com->lang, 3) == 0) return;
  std::memcpy(lang_rec, com->lang, 3);
  lang_rec[3] = static_cast<u8>(com->logic_in[1]);
  lang_rec[4] = static_cast<u8>(com->logic_in[3]);
  lang_rec[5] = static_cast<u8>(com->logic_true);
  lang_rec[6] = static_cast<u8>(com->logic_false);
  send_raw(kNetHdr | kNetLanguage, sizeof lang_rec, lang_rec);
}

struct field_entry {
  wm_itm_info info;
  u32 attr;
};

// Collects the items behind input and marked cells and sends a 12-byte entry for each, then a zero
// entry as the end. An item covers many cells, so it is kept once, recognised by its value
// pointer, row and column. The entries go out in reverse order of discovery.
void send_field_list() {
  std::vector<field_entry> list;
  for (u32 k = 0; k < tmnet_cells; ++k) {
    const u32 a = scr.att[k];
    // The attribute test comes first because it is cheap; wm_get_itm is then asked only about
    // cells that may qualify.
    if (!(((a & kAttInput) != 0 && (a & 0x3000) != 0) || (a & kAttMarked) != 0)) continue;
    wm_itm_info info{};
    wm_get_itm(cell_pos(k), &info);
    if (!((info.rows > 0 && ((a & kAttInput) == kAttInput || info.type == ET_LOG)) || (a & kAttMarked) != 0)) continue;
    bool seen = std::any_of(list.begin(), list.end(), [&](const field_entry &e) {
      return e.info.value == info.value && e.info.row == info.row && e.info.col == info.col;
    });
    if (!seen) list.push_back(field_entry{info, a});
  }
  send_hdr(kNetFieldList);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const wm_itm_info &i = it->info;
    u8 e[12] = {};
    e[0] = static_cast<u8>(i.row);
    e[1] = static_cast<u8>(i.col);
    e[2] = static_cast<u8>(i.rows);
    e[3] = static_cast<u8>(i.cols);
    if (i.type == ET_ALP || i.type == ET_ALP_ITEM) e[4] = i.opt1;
    // Bytes 4 to 6 depend on the type: alpha items use byte 4, dates and numbers use 5 and 6, and
    // the rest stay 0.
    if (IS_ELEM_DATE(i.type) || IS_ELEM_NUM(i.type)) e[5] = i.opt1, e[6] = i.opt2;
    e[7] = i.extra;
    e[8] = i.type;
    e[9] = (it->attr & kAttMarked) != 0 ? 0x01 : 0;
    u32 text_len = 0;
    if (IS_ELEM_ALP(i.type) && i.value != nullptr) {
      u32 n = std::min<u32>(ut_buflen(i.value, i.int_len), kNetMaxMsg);
      // The text is sent only when it is longer than the item's area on the screen: 200 bytes in 2
      // rows of 60 columns are sent since 200 > 120, while 100 bytes leave the length at 0.
      // Negative sizes count as 0, so they can't wrap in the unsigned product.
      if (n > static_cast<u32>(std::max(i.rows, 0)) * static_cast<u32>(std::max(i.cols, 0))) text_len = n;
    }
    velt::put_u16be(e + 10, static_cast<u16>(text_len));
    send_raw(kNetFieldList, sizeof e, e);
    if (text_len != 0) send_raw(kNetFieldList, text_len, i.value);
  }
  const u8 end[12] = {};
  send_raw(kNetFieldList, sizeof end, end);
}

// Byte offsets of the 32-bit words in tshow_blk that change byte order between host and wire.
constexpr int kShowWords[] = {12, 16, 20, 28, 32, 36};

// Both scr and scr_old start out blank, so the first show sends just the cells drawn since the
// attach. scr_tmp is sized in coded units, as it has to hold the coded form too. Emptying recv_buf
// makes the next show size its buffers for the new screen.
void make_planes() {
  const size_t n = tmnet_cells, coded = tmnet_coded_units(tmnet_cells);
  for (screen_copy *c : {&scr, &scr_old}) {
    c->chr.assign(n, 0x20);
    c->att.assign(n, 0x20202020);
    c->xat.assign(n, 0x20202020);
  }
  scr_tmp.chr.assign(coded, 0x20);
  scr_tmp.att.assign(coded, 0x20202020);
  scr_tmp.xat.assign(coded, 0x20202020);
  recv_buf.clear();
  att16.clear();
}

// Copies w cells of row `from` to row `to` in all three planes.
void copy_row(u32 to, u32 from, u32 c0, u32 w) {
  const u32 t = to * tmnet_cols + c0, f = from * tmnet_cols + c0;
  std::copy_n(scr.chr.begin() + f, w, scr.chr.begin() + t);
  std::copy_n(scr.att.begin() + f, w, scr.att.begin() + t);
  std::copy_n(scr.xat.begin() + f, w, scr.xat.begin() + t);
}

void blank_cells(u32 k, u32 w, u32 att) {
  std::fill_n(scr.chr.begin() + k, w, 0x20);
  std::fill_n(scr.att.begin() + k, w, att);
  std::fill_n(scr.xat.begin() + k, w, att);
}

}  // namespace

// Opens the conversation in a fixed order: greeting, INIT with flag, the client's version, the
// feature masks, the process id. Each later step depends on what an earlier one settled.
void tmnet_srv_init(u8 flag) {
  tmnet_role = kRoleTermServer;
  tmnet_init();
  tmnet_get_remote_host(sock(), nullptr);
  tmnet_dbg_log(kNetLogFlow, "srv_init: Function Called");
  const u8 greeting[2] = {2, kNetVersion};
  send_raw(kNetReply, 2, greeting);
  send_hdr(kNetInit);
  send_raw(kNetInit, 1, &flag);
  u8 reply[2];
  need(kNetHdr | kNetReply, 2, reply, "no answer to INIT");
  // A client that reports version 0 is treated as version 1.
  tmnet_remote_version = std::max<u8>(reply[1], 1);
  tmnet_dbg_log(kNetLogFlow, "srv_init:handshake local_version=%d, remote_version=%d", kNetVersion,
                tmnet_remote_version);
  tmnet_dbg_log(kNetLogFlow, "srv_init:handshake default srv_feature_mask=%08x", srv_feature_mask);
  bool set = false;
  // The environment can replace the server's mask; it is logged as given and then cut to the bits
  // in kFeatAll.
  u32 forced = env_number("VELT_NET_FEATURE_MASK", 0, &set);
  if (set) {
    srv_feature_mask = forced;
    tmnet_dbg_log(kNetLogFlow, "srv_init:handshake VELT_NET_FEATURE_MASK forced srv_feature_mask=%08x",
                  srv_feature_mask);
    srv_feature_mask &= kFeatAll;
    tmnet_dbg_log(kNetLogFlow, "srv_init:handshake new server mask set to srv_feature_mask=%08x", srv_feature_mask);
  }
  // Clients before version 4 don't know this message, so a wait for their mask would never be
  // answered. They keep the default cli_feature_mask.
  if (tmnet_remote_version >= 4) {
    tmnet_dbg_log(kNetLogFlow, "srv_init:handshake Exchanging feature mask with client");
    send_u32(kNetHdr | kNetFeatures, srv_feature_mask);
    u8 m[4];
    need(kNetFeatures, 4, m, "no feature mask");
    cli_feature_mask = velt::get_u32be(m);
  } else {
    tmnet_dbg_log(kNetLogFlow, "srv_init:handshake Client too old to exchange feature mask");
  }
  // A feature is on only if both sides have it: server mask 0x7 and client mask 0x5 give 0x5.
  com_feature_mask = srv_feature_mask & cli_feature_mask;
  tmnet_dbg_log(kNetLogFlow, "srv_init:handshake client cli_feature_mask=%08x", cli_feature_mask);
  tmnet_dbg_log(kNetLogFlow, "srv_init:handshake merged com_feature_mask=%08x", com_feature_mask);
  if (com_feature_mask & kFeatProcessId) {
    tmnet_dbg_log(kNetLogFlow, "srv_init:pass process id");
    const len_str *pid = os_info(11);
    send_u16(kNetHdr | kNetProcessId, pid->len);
    send_raw(kNetProcessId, pid->len, pid->str.get());
  }
  u32 t = env_number("VELT_SRVR_TIMEOUT", 10, &set);
  // Values below 5 are raised to 5, and so is a setting without digits; with the variable unset
  // the default of 10 stays.
  if (set) srvr_timeout = std::max<u32>(t, 5);
}

// Asks the client for its screen and receives three row and column pairs. The third is the full
// screen, which sizes the planes; the other two are fitted into it. It must run before anything is
// drawn or shown, since tmnet_cells is 0 until then.
void tmnet_srv_trm_attach(trm *t) {
  tmnet_dbg_log(kNetLogFlow, "srv_attach: Attach function called");
  send_hdr(kNetAttach);
  net_rc rc[3];
  for (net_rc &p : rc)
    if (!tmnet_recv_rc(sock(), &p)) velt::tmnet_lost(sock(), "no terminal size");
  const i64 rows = rc[2].row, cols = rc[2].col;
  // The product is formed in 64 bits, so huge sizes can't wrap round and slip under the cell
  // limit.
  if (rows < 1 || cols < 1 || rows * cols > kNetMaxCells) {
    std::fprintf(stderr, "network terminal: a screen of %lld x %lld is not supported (at most %u cells)\n",
                 static_cast<long long>(rows), static_cast<long long>(cols), kNetMaxCells);
    velt::tmnet_lost(sock(), "terminal size out of range");
  }
  // The window manager draws on the first pair: within the full screen.
  auto within = [](i32 v, i64 full) { return v >= 1 && v <= full ? v : static_cast<i32>(full); };
  // A value outside the screen becomes the full size instead of the nearest bound: on 24 x 80, a
  // first pair of 0 x 132 gives 24 x 80.
  t->rows = within(rc[0].row, rows);
  t->cols = within(rc[0].col, cols);
  // The second pair may be 0, so it is clamped from 0 and not replaced by the full size.
  t->rows2 = std::clamp<i32>(rc[1].row, 0, static_cast<i32>(rows));
  t->cols2 = std::clamp<i32>(rc[1].col, 0, static_cast<i32>(cols));
  t->full_rows = static_cast<i32>(rows);
  t->full_cols = static_cast<i32>(cols);
  tmnet_rows = static_cast<u16>(rows);
  tmnet_cols = static_cast<u16>(cols);
  tmnet_cells = static_cast<u16>(rows * cols);
  make_planes();
}

void tmnet_srv_suspend() {}
void tmnet_srv_resume() {}

// Draws one line of text and its attribute runs into scr and sends nothing; the client sees it at
// the next show.
u8 tmnet_srv_upd_scr(trm *, const tline *l) {
  tmnet_dbg_log(kNetLogFlow, "srv_upd_scr: Update Screen function called");
  if (tmnet_cells == 0) return 1;
  const u32 r = static_cast<u32>(clamp_index(l->row, tmnet_rows));
  const u32 c = static_cast<u32>(clamp_index(l->col, tmnet_cols));
  const u32 row0 = r * tmnet_cols;
  // Text is cut at the right edge and never runs into the next row: 20 characters from column 75
  // of 80 keep the first 6.
  const u32 n = std::min<u32>(l->len, tmnet_cols - c);
  if (n > 0) std::memcpy(&scr.chr[row0 + c], l->text, n);
  for (u16 i = 0; i < l->run_cnt; ++i) {
    const tline_run &run = l->runs[i];
    const u32 rc = static_cast<u32>(clamp_index(run.col, tmnet_cols));
    const u32 rn = std::min<u32>(run.len, tmnet_cols - rc);
    u32 a = run.attr;
    // With bit 0 clear, the mark and the three kAttNormBits imply each other: 0x100000 and 0xB0
    // both become 0x1000B0. An attribute with bit 0 set is stored as it came.
    if ((a & 0x1) == 0) {
      if (a & kAttMarked)
        a |= kAttNormBits;
      else if ((a & kAttNormBits) == kAttNormBits)
        a |= kAttMarked;
    }
    std::fill_n(scr.att.begin() + row0 + rc, rn, a);
    std::fill_n(scr.xat.begin() + row0 + rc, rn, static_cast<u32>(run.colour));
  }
  return 1;
}

void tmnet_srv_scroll(trm *, ut_point pos, ut_point size, u8 dir, i32 count) {
  tmnet_dbg_log(kNetLogFlow, "srv_scroll: Scroll function called");
  if (tmnet_cells == 0) return;
  // Any rectangle and count is cut to the screen; the corner is 1-based.
  const i32 r0 = clamp_index(pos.row, tmnet_rows);
  const i32 c0 = clamp_index(pos.col, tmnet_cols);
  const i32 h = std::clamp<i32>(size.row, 0, tmnet_rows - r0);
  const i32 w = std::clamp<i32>(size.col, 0, tmnet_cols - c0);
  const bool vertical = dir == kScrollUp || dir == kScrollDown;
  // A count beyond the rectangle is cut to its height or width, so it blanks the rectangle and
  // never reaches outside it.
  const i32 n = std::clamp(count, 0, vertical ? h : w);
  auto U = [](i32 v) { return static_cast<u32>(v); };
  switch (dir) {
    case kScrollUp:
      // Rows are copied from the top down so that none is overwritten before it has been read.
      // With h = 5 and n = 2, rows 0 to 2 take rows 2 to 4, and rows 3 and 4 are blanked.
      for (i32 i = 0; i < h - n; ++i) copy_row(U(r0 + i), U(r0 + i + n), U(c0), U(w));
      for (i32 i = h - n; i < h; ++i) blank_cells(U(r0 + i) * tmnet_cols + U(c0), U(w), 0);
      break;
    case kScrollDown:
      // The opposite order, from the bottom up, for the same reason: with h = 5 and n = 2, row 4
      // takes row 2, then 3 takes 1 and 2 takes 0, and rows 0 and 1 are blanked.
      for (i32 i = h - n; i >= 1; --i) copy_row(U(r0 + i - 1 + n), U(r0 + i - 1), U(c0), U(w));
      for (i32 i = 0; i < n; ++i) blank_cells(U(r0 + i) * tmnet_cols + U(c0), U(w), 0);
      break;
    case kScrollLeft:
    case kScrollRight:
      for (i32 i = 0; i < h; ++i) {
        const u32 k = U(r0 + i) * tmnet_cols + U(c0);
        const u32 from = dir == kScrollLeft ? k + U(n) : k, to = dir == kScrollLeft ? k : k + U(n);
        std::copy(scr.chr.begin() + from, scr.chr.begin() + from + (w - n), scr.chr.begin() + to);
        std::copy(scr.att.begin() + from, scr.att.begin() + from + (w - n), scr.att.begin() + to);
        std::copy(scr.xat.begin() + from, scr.xat.begin() + from + (w - n), scr.xat.begin() + to);
        blank_cells(dir == kScrollLeft ? k + U(w - n) : k, U(n), 0x20202020);
      }
      break;
    default:
      break;
  }
}

// Sends a keymap's name and, if the client has the feature, its entries, and returns the client's
// handle for it. The entries must end with one whose code has bit 0x8000 set, as the count relies
// on it.
u32 tmnet_srv_keymap(const char *name10, const tkey_seq *entries) {
  send_hdr(kNetKeymap);
  send_raw(kNetKeymap, 10, name10);
  u8 handle[4] = {};
  if (com_feature_mask & kFeatKeymapEntries) {
    constexpr u32 kWire = 52;
    u32 n = 0;
    while ((entries[n].code & 0x8000) == 0) ++n;
    // The coded entries must fit one message.
    if (tmnet_coded_units(n * kWire) > static_cast<u32>(kNetMaxMsg) ||
        (n + 10) * kWire > static_cast<u32>(kNetMaxMsg)) {
      tmnet_dbg_log(kNetLogError, "srv_keymap: %u entries do not fit a message", n);
      // A table that is too large goes out as an empty one, so the exchange keeps its shape and
      // the client still returns a handle.
      n = 0;
    }
    // The entries are coded in place, and ten entries' worth of room is allocated beyond the n
    // that are sent.
    u8 *w = static_cast<u8 *>(tmnet_alloc_buffer(static_cast<i16>((n + 10) * kWire)));
    // Given back also when the conversation ends inside the exchange.
    struct lent {
      void *p;
      ~lent() { tmnet_free_buffer(p); }
    } hold{w};
    for (u32 i = 0; i <= n; ++i) {
      const tkey_seq &e = entries[i];
      velt::put_u16be(w + i * kWire, e.code);
      // A wire entry is the code followed by its keys, each in two big-endian bytes, at a stride
      // of kWire.
      for (int j = 0; j < kKeySeqLen; ++j) velt::put_u16be(w + i * kWire + 2 + 2 * j, e.keys[j]);
    }
    send_u16(kNetKeymap, static_cast<u16>(n));
    // The loop above also writes the end entry, but the coded length covers n entries; the client
    // knows the number from the count sent before.
    const u32 len = tmnet_compress_record(w, n * kWire);
    send_u16(kNetKeymap, static_cast<u16>(len));
    send_raw(kNetKeymap, len, w);
    need(kNetKeymap, 4, handle, "no keymap handle");
  } else {
    send_u16(kNetKeymap, 0);
    need(kNetKeymap, 4, handle, "no keymap handle");
  }
  u32 h;
  // The handle's bytes are kept just as the client sent them, with no byte order conversion.
  std::memcpy(&h, handle, 4);
  return h;
}

// Sends the pending changes, the show block and its boxes, then blocks until the user's input is
// back. Typed characters go into the engine's items and into scr, the changed words go into b, and
// the client's result byte is returned.
u8 tmnet_srv_show(tshow_blk *b) {
  tmnet_dbg_log(kNetLogFlow, "srv_show: Show function called");
  if (tmnet_cells == 0) velt::tmnet_lost(sock(), "show before attach");
  if (recv_buf.empty()) {
    // Allocated at the first show after an attach: a 24 x 80 screen gets 25 * 81 * 4 = 8100 bytes.
    // att16 is needed just for clients before version 3, which take 16-bit attributes.
    recv_buf.assign(static_cast<size_t>(tmnet_rows + 1) * (tmnet_cols + 1) * 4, 0);
    if (tmnet_remote_version < 3) att16.assign(tmnet_coded_units(tmnet_cells), 0);
  }
  if (com_feature_mask & kFeatLanguage) send_language();
  send_chr_plane();
  send_att_plane(scr.att, scr_old.att, kNetUpdAttr, tmnet_remote_version < 3);
  // Clients before version 3 get no colour plane.
  if (tmnet_remote_version >= 3) send_att_plane(scr.xat, scr_old.xat, kNetUpdAttrX, false);
  if (com_feature_mask & kFeatFieldList) send_field_list();

  const tm_box *boxes = b->boxes.get();
  // A client takes no more boxes than the screen has cells.
  u32 nbox = boxes != nullptr ? b->box_cnt : 0;
  if (nbox > tmnet_cells) {
    tmnet_dbg_log(kNetLogError, "srv_show: %u boxes, %u sent", nbox, static_cast<u32>(tmnet_cells));
    nbox = tmnet_cells;
  }
  u8 wire[sizeof(tshow_blk)];
  // The conversion is done on a copy, so the engine's block stays in host order while the client
  // works on it.
  std::memcpy(wire, b, sizeof wire);
  for (int off : kShowWords) velt::put_u32be(wire + off, velt::get_u32le(reinterpret_cast<const u8 *>(b) + off));
  // The count on the wire is the limited one, so it agrees with the number of box records that
  // follow.
  velt::put_u32be(wire + 36, nbox);
  send_raw(kNetHdr | kNetShow, sizeof wire, wire);
  for (u32 i = 0; i < nbox; ++i) {
    u8 box[20];
    const i32 v[5] = {boxes[i].top, boxes[i].left, boxes[i].bottom, boxes[i].right, static_cast<i32>(boxes[i].flags)};
    for (int j = 0; j < 5; ++j) velt::put_u32be(box + 4 * j, static_cast<u32>(v[j]));
    send_raw(kNetShow, sizeof box, box);
  }

  // The characters typed on the client, as a coded difference plane.
  u8 lenb[2];
  need(kNetHdr | kNetShow, 2, lenb, "no show reply");
  const u32 n = velt::get_u16be(lenb);
  // The length is the client's, so it is tested against the buffer before the read.
  if (n > recv_buf.size()) velt::tmnet_lost(sock(), "typed characters larger than the screen");
  // The plane is cleared first because 0 means nothing was typed in that cell; leftovers of the
  // send would pass for input.
  std::fill(scr_tmp.chr.begin(), scr_tmp.chr.end(), 0);
  if (n > 0) {
    velt::tmnet_quiet q;
    need(kNetShow, n, recv_buf.data(), "typed characters cut short");
    if (tmnet_expand_record(recv_buf.data(), scr_tmp.chr.data(), n, tmnet_cells) < 0)
      velt::tmnet_lost(sock(), "typed characters malformed");
  }
  for (u32 k = 0; k < tmnet_cells; ++k) {
    const u8 ch = scr_tmp.chr[k];
    if (ch == 0) continue;
    // Only input cells take typed characters into the engine's items.
    wm_ed ed{};
    if ((scr.att[k] & kAttInput) == kAttInput && wm_get_ed(cell_pos(k), &ed) && ed.text != nullptr && ed.cells > 0) {
      *ed.text = static_cast<char>(ch);
      if (ed.changed != nullptr) *ed.changed = 1;
    }
    // A typed character that has no input item is still kept in the screen copy, because the
    // client already shows it.
    scr.chr[k] = ch;
  }
  // The client now shows exactly what scr holds, typed characters included, so the next show sends
  // none of this again.
  scr_old.chr = scr.chr;
  scr_old.att = scr.att;
  scr_old.xat = scr.xat;

  u8 reply[sizeof(tshow_blk)];
  need(kNetShow, sizeof reply, reply, "no show block");
  // The box count stays the engine's: the boxes are the engine's array.
  for (int off : kShowWords)
    if (off != 36) velt::put_u32le(reinterpret_cast<u8 *>(b) + off, velt::get_u32be(reply + off));
  // The result byte comes after the block and must be read even if unused, or the next exchange
  // would start with it.
  u8 result = 0;
  need(kNetShow, 1, &result, "no show result");
  return result;
}

void tmnet_srv_finish(trm *) {
  tmnet_dbg_log(kNetLogFlow, "srv_attach: Finish function called");
  // The client is told before the connection goes down, since nothing can be sent after the
  // shutdown.
  send_hdr(kNetFinish);
  if (sock() > 0) {
    ::shutdown(sock(), SHUT_RDWR);
    ::close(sock());
  }
}

bool tmnet_srv_ping() {
  const i64 now = now_seconds();
  // At most one real ping goes out in 60 seconds; calls in between report true without touching
  // the network.
  if (now - last_ping < 60) return true;
  last_ping = now;
  tmnet_dbg_log(kNetLogFlow, "srv_attach: Ping function called");
  send_hdr(kNetPing);
  // The setting is multiplied by 60, so the default of 10 becomes 600. The product is formed in 64
  // bits and capped at INT_MAX, so a large setting can't turn negative.
  tmnet_recv_timeout = static_cast<i32>(std::min<u64>(static_cast<u64>(srvr_timeout) * 60, INT_MAX));
  u8 reply[2];
  if (!tmnet_recv_msg(sock(), kNetReply, 2, reply)) {
    tmnet_dbg_log(kNetLogError, "srv_ping: Failed to receive reply from Application Client.");
    return false;
  }
  return true;
}

// All the bits asked for must be on: with a merged mask of 0x1, asking for 0x3 gives false.
bool tmnet_srv_check_feature(u32 bits) { return (com_feature_mask & bits) == bits; }

namespace velt {

int tmnet_srv_socket() { return sock(); }
// Row and column are 0-based here. at throws for an index past the plane, or before an attach, but
// a column beyond the width lands in a later row.
char tmnet_srv_chr(u32 row, u32 col) { return static_cast<char>(scr.chr.at(row * tmnet_cols + col)); }
u32 tmnet_srv_attr(u32 row, u32 col) { return scr.att.at(row * tmnet_cols + col); }
u32 tmnet_srv_xattr(u32 row, u32 col) { return scr.xat.at(row * tmnet_cols + col); }

void tmnet_register() {
  // The table is static because tmnet_srv_ops keeps its address after this function returns.
  static const tm_ops ops{
      .init = tmnet_srv_init,
      .trm_attach = tmnet_srv_trm_attach,
      .trm_detach = nullptr,
      .keymap = tmnet_srv_keymap,
      .show = tmnet_srv_show,
      .scroll = tmnet_srv_scroll,
      .upd_scr = tmnet_srv_upd_scr,
      .suspend = tmnet_srv_suspend,
      .resume = tmnet_srv_resume,
      .finish = tmnet_srv_finish,
      .set_video_mode = nullptr,
  };
  tmnet_srv_ops = &ops;
  tmnet_srv_ping_point = tmnet_srv_ping;
  tmnet_cli_conn_point = [](const char *host, int port) -> u16 {
    int s = tmnet_cli_conn_to_host(host, port);
    // The hook returns 16 bits, so a larger descriptor is closed and reported as 0: 70000 would
    // otherwise be cut to 4464, the number of another descriptor.
    if (s > 0xFFFF) {
      ::close(s);
      return 0;
    }
    return static_cast<u16>(s);
  };
}

}  // namespace velt
