// The network terminal client: login, the command loop and its handlers,
// the client's screen copies, and the look-ups the local terminal makes
// while it shows.
#include "term/tmnet_cli.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/com.h"
#include "core/os.h"
#include "term/tm_local.h"
#include "term/tm_login.h"
#include "term/tmnet_login.h"
#include "term/tmnet_msg.h"
#include "term/tmnet_srv.h"

// Runs the client end of a terminal session: it logs in to a host, then answers the host's
// commands until FINISH arrives or the connection ends. Screen and attribute updates are merged
// into a local copy of the screen, and nothing is drawn until SHOW, which paints the rows that
// differ from the last show, runs the local editor and sends back what was typed. ATTACH has to
// come before updates and shows, because it sets the size by which the planes are allocated. While
// a show runs, the local terminal calls back here for input fields and option names. The session
// arguments, planes and socket are process-wide state shared by the handlers.
tmnet_login_args session;

namespace {

// An option record is a 4-byte number, a 4-byte name length and the name: 4 + 4 + 124 = 132.
constexpr u32 kOptRec = 132;
constexpr u32 kOptText = 124;
constexpr u32 kKeyWire = 52;
// Marks a cell in an attribute difference plane that keeps its old word, so this value itself can
// never be set as an attribute.
constexpr u32 kUnchanged = 0xFFFFFFFF;
constexpr u32 kPidMax = 255;

// One screen held as two parallel arrays, both indexed by row * tmnet_cols + col, counted from 0.
struct planes {
  std::vector<u8> chr;
  std::vector<u32> att;
};
// cli_scr is the current screen, cli_old the screen as last shown or sent, and cli_tmp holds
// differences being received or sent. Host updates and local typing both write cli_scr; comparing
// it with cli_old tells what to redraw before a show and what to send after it.
planes cli_scr, cli_old, cli_tmp;
std::vector<u8> coded;  // a whole plane's coded form, received or sent
std::vector<u16> att16;
u8 g_changed = 0;
// Where tmnet_cli_get_ed points the text for a position off the screen, so the caller still gets a
// valid address.
u8 g_cell_sink = ' ';
// Per cell where an edit of the show began: set when the local editor
// typed, inserted or deleted from there on. Typing a field's own
// characters again changes no cell, yet the engine must take the field.
std::vector<u8> g_edited;
// Rows drawn by the latest show; tmnet_cli_show sets it back to 0 before it compares the rows.
u32 g_redrawn = 0;
len_str *g_server_pid = nullptr;
u8 g_opt_rec[kOptRec];
trm *g_trm = nullptr;

// 0 stands for no connection, both before com exists and after tmnet_cli_finish.
int sock() { return com != nullptr ? com->net_socket : 0; }
void send_raw(u16 type, u32 len, const void *buf) { velt::tmnet_send_raw(sock(), type, len, buf); }
void need(u16 type, u32 len, void *buf, const char *what) { velt::tmnet_need(sock(), type, len, buf, what); }
u16 need_u16(u16 type, const char *what) {
  u8 b[2];
  need(type, 2, b, what);
  return velt::get_u16be(b);
}
[[noreturn]] void refuse(const char *why) { velt::tmnet_lost(sock(), why); }

// A coded plane of `len` bytes, at most the coded form of `cells` units
// of w bytes, received into `coded`.
void need_coded(u16 type, u32 len, u32 w, const char *what) {
  // The length comes from the other end, so it is held against the largest coded form of this
  // screen before the buffer is sized by it.
  if (len > tmnet_coded_units(tmnet_cells) * w || len > static_cast<u32>(kNetMaxMsg)) refuse(what);
  // At least one byte, so that data() points at real storage even for length 0.
  coded.resize(std::max<u32>(len, 1));
  velt::tmnet_quiet q;
  need(type, len, coded.data(), what);
}

// Both screen copies start as the same blanks with attribute 0, so the first show draws just the
// rows the engine has made different. The difference planes are larger than the screen:
// tmnet_cli_show compresses cli_tmp.chr in place, and a coded form can need more units than there
// are cells.
void make_planes() {
  const size_t n = tmnet_cells, c = tmnet_coded_units(tmnet_cells);
  for (planes *p : {&cli_scr, &cli_old}) {
    p->chr.assign(n, 0x20);
    p->att.assign(n, 0);
  }
  cli_tmp.chr.assign(c, 0);
  cli_tmp.att.assign(c, 0);
  att16.assign(c, 0);
  coded.assign(c * 4, 0);
}

// One row of the client's copy as a line update of the whole row, its
// attribute runs merged over adjacent cells of equal attribute word.
void redraw_row(trm *t, u32 r) {
  // On an 80-column screen with attribute A in the first 10 cells and B in the rest, the loop
  // gives two runs: column 1 for 10 cells and column 11 for 70. Columns and rows are counted from
  // 1 in the line update, from 0 in the planes.
  const u32 k0 = r * tmnet_cols;
  std::vector<tline_run> runs;
  for (u32 c = 0; c < tmnet_cols;) {
    u32 e = c + 1;
    while (e < tmnet_cols && cli_scr.att[k0 + e] == cli_scr.att[k0 + c]) ++e;
    runs.push_back(tline_run{static_cast<u16>(c + 1), static_cast<u16>(e - c), cli_scr.att[k0 + c], 0, {}});
    c = e;
  }
  // The line points straight into cli_scr and runs without copying, so both must stay unchanged
  // until tm_upd_scr returns.
  const tline line{tmnet_cols,
                   reinterpret_cast<const char *>(&cli_scr.chr[k0]),
                   static_cast<i32>(r + 1),
                   1,
                   runs.data(),
                   static_cast<u16>(runs.size())};
  velt::tm_upd_scr(t, &line);
  ++g_redrawn;
}

}  // namespace

namespace velt {

bool tmnet_cli_arg(const char *arg) {
  // Takes "-c" alone or "-c=" with anything after it; "-cx" is not a match.
  return arg != nullptr && (std::strcmp(arg, "-c") == 0 || std::strncmp(arg, "-c=", 3) == 0);
}

bool tmnet_cli_asked(int argc, char **argv) {
  for (int i = 1; i < argc && argv[i] != nullptr; ++i)
    if (tmnet_cli_arg(argv[i])) return true;
  return false;
}

// Row and column count from 0. at() throws beyond the plane, but a column past the width is not
// caught: it reads a cell of a following row.
char tmnet_cli_chr(u32 row, u32 col) { return static_cast<char>(cli_scr.chr.at(row * tmnet_cols + col)); }
u32 tmnet_cli_attr(u32 row, u32 col) { return cli_scr.att.at(row * tmnet_cols + col); }
u32 tmnet_cli_redrawn() { return g_redrawn; }

}  // namespace velt

int tmnet_cli_setargs(const char *user, const char *pwd, const char *host, const char *port, u8 remap) {
  // These checks come before the unbounded strcpy calls below. A refused call returns 0 and leaves
  // the session as it was.
  if (std::strlen(user) > kCliUserMax || std::strlen(pwd) > kCliPwdMax || std::strlen(host) > kCliHostMax) return 0;
  long number = 0;
  // The port is looked up as a TCP service name first and read as a decimal number only when no
  // service has that name.
  if (const servent *s = port[0] != '\0' ? ::getservbyname(port, "tcp") : nullptr) {
    number = ntohs(static_cast<u16>(s->s_port));
  } else {
    char *end = nullptr;
    number = std::strtol(port, &end, 10);
    // The whole text must be a number: "23x" stops at the x and becomes 0, which the range check
    // refuses, as it does an empty port.
    if (end == port || *end != '\0') number = 0;
  }
  if (number < 1 || number > 65535) return 0;
  session = tmnet_login_args{};
  session.port = static_cast<u16>(number);
  std::strcpy(session.user, user);
  std::strcpy(session.pwd, pwd);
  std::strcpy(session.host, host);
  session.remap = remap != 0 ? 1 : 0;
  return 1;
}

void tmnet_cli_init() {
  u8 flag = 0;
  need(kNetInit, 1, &flag, "no INIT flag");
  velt::tm_local_table.init(flag);
  // The second byte tells the engine which protocol version this client speaks.
  const u8 reply[2] = {0, kNetVersion};
  send_raw(kNetHdr | kNetReply, 2, reply);
}

void tmnet_cli_feature_exch() {
  u8 m[4];
  need(kNetFeatures, 4, m, "no feature mask");
  srv_feature_mask = velt::get_u32be(m);
  cli_feature_mask = kFeatProcessId | kFeatKeymapEntries;
  // Only features that both ends have stay set in the common mask. The server's mask must be read
  // first, and tmnet_cli_keymap later tests it to know whether entries follow the count.
  com_feature_mask = srv_feature_mask & cli_feature_mask;
  velt::tmnet_send_u32(sock(), kNetFeatures, cli_feature_mask);
}

void tmnet_cli_trm_attach(trm *t) {
  velt::tm_local_table.trm_attach(t);
  // The sizes are read after the local attach, which gets the same block, and go out as three row
  // and column pairs in this order: first size, second size, full size.
  const net_rc rc[3] = {{t->rows, t->cols}, {t->rows2, t->cols2}, {t->full_rows, t->full_cols}};
  for (const net_rc &p : rc) tmnet_send_rc(sock(), &p);
  // With both sides held to 255, the cell count is at most 255 * 255 = 65025 and fits its 16 bits.
  // A 25 by 80 terminal gives 2000 cells.
  tmnet_rows = static_cast<u16>(std::clamp(t->full_rows, 0, 255));
  tmnet_cols = static_cast<u16>(std::clamp(t->full_cols, 0, 255));
  tmnet_cells = static_cast<u16>(tmnet_rows * tmnet_cols);
  // Must follow the size assignments, since the planes are sized from tmnet_cells. A second attach
  // therefore also blanks the screen copy.
  make_planes();
}

void tmnet_cli_keymap(trm *) {
  char name[10];
  need(kNetKeymap, 10, name, "keymap name cut short");
  // An engine uses a few keymaps, redefined under their names; new names
  // without end would grow the terminal's table of keymaps without end.
  if (!velt::tm_keymap_kept(name) && velt::tm_keymap_count() >= kCliMaxKeymaps)
    refuse("more keymaps than a client keeps");
  u32 n = need_u16(kNetKeymap, "no keymap count");
  // The entries and their terminator must fit one message.
  if ((n + 1) * kKeyWire > static_cast<u32>(kNetMaxMsg)) refuse("keymap with more entries than a message holds");
  // One entry more than the count leaves room for the terminator, also when the count is 0.
  std::vector<tkey_seq> entries(n + 1);
  if (srv_feature_mask & kFeatKeymapEntries) {
    const u32 len = need_u16(kNetKeymap, "no keymap length");
    if (len > tmnet_coded_units(n * kKeyWire)) refuse("keymap coded beyond its entries");
    std::vector<u8> in(std::max<u32>(len, 1)), out((n + 1) * kKeyWire);
    need(kNetKeymap, len, in.data(), "keymap entries cut short");
    // The expanded entries must fill exactly n * 52 bytes; more or less ends the session. Length 0
    // is not expanded and passes only for a keymap of no entries.
    const i32 got = len == 0 ? 0 : tmnet_expand_record(in.data(), out.data(), len, n * kKeyWire);
    if (got != static_cast<i32>(n * kKeyWire)) refuse("keymap entries malformed");
    for (u32 i = 0; i < n; ++i) {
      // Each wire entry is a 16-bit code followed by its keys, all big-endian: entry 2 begins at
      // byte 104, its first key at byte 106.
      const u8 *w = &out[i * kKeyWire];
      entries[i].code = velt::get_u16be(w);
      for (int j = 0; j < kKeySeqLen; ++j) entries[i].keys[j] = velt::get_u16be(w + 2 + 2 * j);
    }
  } else {
    n = 0;  // nothing follows the count
  }
  // Closes the table for tm_keymap, which is given no count. Without entries from the server this
  // is the only row, and the name gets an empty keymap.
  entries[n].code = kSeqEnd;
  std::fill(std::begin(entries[n].keys), std::end(entries[n].keys), kSeqEnd);
  const u32 handle = velt::tm_keymap(name, entries.data());
  send_raw(kNetKeymap, 4, &handle);
}

void tmnet_cli_upd_screen() {
  const u32 len = need_u16(kNetUpdScr, "no screen length");
  // Without an attach there are no planes to write into.
  if (tmnet_cells == 0) refuse("screen update before attach");
  need_coded(kNetUpdScr, len, 1, "screen update larger than the screen");
  // The update always spans the whole screen; a plane that expands to fewer cells is refused
  // before cli_scr is touched.
  if (tmnet_expand_record(coded.data(), cli_tmp.chr.data(), len, tmnet_cells) != tmnet_cells)
    refuse("screen update malformed");
  // A 0 byte means the cell keeps its character, so a blanked cell must arrive as a space.
  for (u32 k = 0; k < tmnet_cells; ++k)
    if (cli_tmp.chr[k] != 0) cli_scr.chr[k] = cli_tmp.chr[k];
}

namespace {

// A 32-bit attribute plane into the difference plane.
void need_att32(u16 type) {
  // Fills cli_tmp.att only; merging it into cli_scr is left to the caller.
  const u32 len = need_u16(type, "no attribute length");
  if (tmnet_cells == 0) refuse("attribute update before attach");
  need_coded(type, len, 4, "attribute update larger than the screen");
  if (tmnet_expand_u32_record(coded.data(), cli_tmp.att.data(), len, tmnet_cells) != tmnet_cells)
    refuse("attribute update malformed");
}

}  // namespace

void tmnet_cli_upd_attr() {
  // Servers below version 3 send 16-bit attribute words. They are widened here, with 0xFFFF turned
  // into kUnchanged, so that the merge below serves both forms.
  if (tmnet_remote_version < 3) {
    const u32 len = need_u16(kNetUpdAttr, "no attribute length");
    if (tmnet_cells == 0) refuse("attribute update before attach");
    need_coded(kNetUpdAttr, len, 2, "attribute update larger than the screen");
    if (tmnet_expand_u16_record(coded.data(), att16.data(), len, tmnet_cells) != tmnet_cells)
      refuse("attribute update malformed");
    for (u32 k = 0; k < tmnet_cells; ++k) cli_tmp.att[k] = att16[k] == 0xFFFF ? kUnchanged : att16[k];
  } else {
    need_att32(kNetUpdAttr);
  }
  for (u32 k = 0; k < tmnet_cells; ++k)
    if (cli_tmp.att[k] != kUnchanged) cli_scr.att[k] = cli_tmp.att[k];
}

void tmnet_cli_upd_attrx() { need_att32(kNetUpdAttrX); }

u8 tmnet_cli_show(trm *t) {
  // Byte offsets of the 32-bit numbers in the show block. They travel big-endian and are swapped
  // in each direction; the other bytes are copied as they come.
  static constexpr int kWords[] = {12, 16, 20, 28, 32, 36};
  if (tmnet_cells == 0) refuse("show before attach");
  tshow_blk b{};
  u8 wire[sizeof(tshow_blk)];
  need(kNetShow, sizeof wire, wire, "show block cut short");
  std::memcpy(&b, wire, sizeof b);
  for (int off : kWords) velt::put_u32le(reinterpret_cast<u8 *>(&b) + off, velt::get_u32be(wire + off));
  // The address fields came from the other process, so they are replaced before tm_show can follow
  // them.
  b.trm_blk = t;
  b.boxes = nullptr;
  // No screen holds more boxes than cells.
  if (b.box_cnt > tmnet_cells) refuse("more boxes than the screen has cells");
  struct box_free {
    void operator()(tm_box *p) const { ss_free(p); }
  };
  // Frees the boxes on return, after tm_show has used them through b.boxes.
  std::unique_ptr<tm_box, box_free> owned;
  tm_box *boxes = nullptr;
  if (b.box_cnt != 0) {
    boxes = static_cast<tm_box *>(ss_malloc(b.box_cnt * sizeof(tm_box)));
    if (boxes == nullptr) refuse("no memory for the boxes");
    owned.reset(boxes);
    for (u32 i = 0; i < b.box_cnt; ++i) {
      u8 w[20];
      need(kNetShow, sizeof w, w, "box cut short");
      // Edges beyond the screen are drawn at its border.
      const auto row = [&](int off) {
        // The wire value is read as signed, then held to -1 up to one past the size: on 25 rows,
        // 1000 becomes 26 and -7 becomes -1.
        return std::clamp<i32>(static_cast<i32>(velt::get_u32be(w + off)), -1, tmnet_rows + 1);
      };
      const auto col = [&](int off) {
        return std::clamp<i32>(static_cast<i32>(velt::get_u32be(w + off)), -1, tmnet_cols + 1);
      };
      boxes[i] = tm_box{row(0), col(4), row(8), col(12), velt::get_u32be(w + 16)};
    }
    b.boxes = boxes;
  }
  // Only the rows that changed since the last show are drawn again.
  g_redrawn = 0;
  for (u32 r = 0; r < tmnet_rows; ++r) {
    const u32 k0 = r * tmnet_cols;
    if (!std::equal(cli_scr.chr.begin() + k0, cli_scr.chr.begin() + k0 + tmnet_cols, cli_old.chr.begin() + k0) ||
        !std::equal(cli_scr.att.begin() + k0, cli_scr.att.begin() + k0 + tmnet_cols, cli_old.att.begin() + k0))
      redraw_row(t, r);
  }
  // Taken just before the show: the editor types into cli_scr through tmnet_cli_get_ed, so any
  // difference afterwards is the user's.
  cli_old = cli_scr;
  const u8 result = velt::tm_show(&b);
  // The typed characters, as a coded difference plane: every changed cell,
  // and each edited field from where the edit began to its last character
  // that is not a blank, changed or not.
  std::fill(cli_tmp.chr.begin(), cli_tmp.chr.end(), 0);
  // cli_old takes the typed character too, so the next show does not redraw a row merely because
  // the user typed in it.
  for (u32 k = 0; k < tmnet_cells; ++k)
    if (cli_scr.chr[k] != cli_old.chr[k]) cli_tmp.chr[k] = cli_old.chr[k] = cli_scr.chr[k];
  for (u32 k = 0; k < g_edited.size() && k < tmnet_cells; ++k) {
    if (g_edited[k] == 0) continue;
    g_edited[k] = 0;
    // Say a field holds "AB  C" and the edit began at its second cell. The walk runs to the end of
    // the field or row, end lands after the C, and "B  C" is sent even if no cell changed. If only
    // blanks follow, end stays at k and nothing is added.
    u32 end = k, i = k;
    for (; i < tmnet_cells && (i == k || i % tmnet_cols != 0); ++i) {
      const u32 a = cli_scr.att[i];
      if ((a & kCellInput) != kCellInput || (i != k && (a & kCellStart) == kCellStart)) break;
      if (cli_scr.chr[i] != ' ' && cli_scr.chr[i] != 0) end = i + 1;
    }
    for (i = k; i < end; ++i) cli_tmp.chr[i] = cli_old.chr[i] = cli_scr.chr[i];
  }
  // Compresses in place, so from here cli_tmp.chr holds the coded form, no longer one byte per
  // cell.
  const u32 len = tmnet_compress_record(cli_tmp.chr.data(), tmnet_cells);
  velt::tmnet_send_u16(sock(), kNetHdr | kNetShow, static_cast<u16>(len));
  {
    velt::tmnet_quiet q;
    send_raw(kNetShow, len, cli_tmp.chr.data());
  }
  // The answer goes out in a fixed order: coded characters, then the show block as tm_show left
  // it, then its one-byte result.
  std::memcpy(wire, &b, sizeof wire);
  for (int off : kWords) velt::put_u32be(wire + off, velt::get_u32le(reinterpret_cast<const u8 *>(&b) + off));
  // Addresses of this process mean nothing to the engine.
  std::memset(wire, 0, 4);
  std::memset(wire + 40, 0, 4);
  send_raw(kNetShow, sizeof wire, wire);
  send_raw(kNetShow, 1, &result);
  return result;
}

void tmnet_cli_ping() {
  const u8 reply[2] = {0, 0};
  send_raw(kNetReply, 2, reply);
}

void tmnet_cli_load_url() {
  const u32 n = need_u16(kNetLoadUrl, "no URL length");
  if (n > static_cast<u32>(kNetMaxMsg)) refuse("URL longer than a message");
  // The URL is read and dropped. Its bytes must still be taken off the connection so that the next
  // receive starts at the next command.
  std::vector<u8> url(std::max<u32>(n, 1));
  need(kNetLoadUrl, n, url.data(), "URL cut short");
  tmnet_dbg_log(kNetLogFlow, "cli_load_url: %u bytes dropped", n);
}

void tmnet_cli_load_process_id() {
  const u32 n = need_u16(kNetProcessId, "no process id length");
  if (n > kPidMax) refuse("process id longer than 255 bytes");
  char buf[kPidMax + 1] = {};
  need(kNetProcessId, n, buf, "process id cut short");
  // The block is allocated once and overwritten by later process ids, so a pointer from
  // tmnet_cli_get_server_pid stays valid but its text can change. Before the first id that
  // function returns null.
  if (g_server_pid == nullptr) {
    g_server_pid = static_cast<len_str *>(velt::region_static_alloc(sizeof(len_str)));
    g_server_pid->str = static_cast<char *>(velt::region_static_alloc(kPidMax + 1));
  }
  // Copies the whole zero-filled buffer; with at most 255 characters received, a terminating 0 is
  // always included.
  std::memcpy(g_server_pid->str.get(), buf, kPidMax + 1);
  g_server_pid->len = static_cast<u16>(n);
}

const len_str *tmnet_cli_get_server_pid() { return g_server_pid; }

void tmnet_cli_finish() {
  if (sock() > 0) {
    ::shutdown(sock(), SHUT_RDWR);
    ::close(sock());
  }
  // Makes sock() report no connection, so a second call does not close a descriptor number that
  // may have been reused.
  if (com != nullptr) com->net_socket = 0;
}

u8 tmnet_cli_get_ed(ut_point pos, wm_ed *out) {
  // These defaults answer a position off the screen: no cells, and pointers to spare bytes in
  // place of a plane.
  g_changed = 0;
  out->changed = &g_changed;
  out->cells = 0;
  out->numeric = 0;  // the client knows no item's type
  out->more = 0;
  out->text = reinterpret_cast<char *>(&g_cell_sink);
  if (pos.row < 1 || pos.col < 1 || pos.row > tmnet_rows || pos.col > tmnet_cols) return 1;
  // Positions count from 1: row 2, column 5 on an 80-column screen is cell 80 + 4 = 84.
  const u32 k0 = static_cast<u32>(pos.row - 1) * tmnet_cols, c0 = static_cast<u32>(pos.col - 1);
  // The editor gets the address inside cli_scr itself, so its typing lands in the copy that
  // tmnet_cli_show compares and sends. The pointer holds only until an attach rebuilds the planes.
  out->text = reinterpret_cast<char *>(&cli_scr.chr[k0 + c0]);
  // The edit marks are sized here on first use and again after the screen size changes, which also
  // clears them.
  if (g_edited.size() != tmnet_cells) g_edited.assign(tmnet_cells, 0);
  out->changed = &g_edited[k0 + c0];
  u32 n = 0;
  while (c0 + n < tmnet_cols && (cli_scr.att[k0 + c0 + n] & kCellInput) == kCellInput) ++n;
  out->cells = n;
  return 1;
}

// Asks the engine in either direction: a name gives its number, a null name gives the name for a
// number. The name "ab" is sent as number 0, length 2 and the text from byte 8. The answer
// overwrites the same static record, so *name_out is good only until the next call.
u32 tmnet_cli_get_opt(const char *name, u32 len, u32 number, const char **name_out) {
  u8 *rec = g_opt_rec;
  if (name == nullptr) {
    std::memset(rec + 8, 0, 31);
    velt::put_u32be(rec, number);
  } else {
    // A longer name is cut to the 124 bytes the record has for it.
    len = std::min(len, kOptText);
    std::memset(rec + 8, 0, kOptText);
    std::memcpy(rec + 8, name, len);
    velt::put_u32be(rec, 0);
    velt::put_u32be(rec + 4, len);
  }
  tmnet_send_msg(sock(), kNetHdr | kNetGetOpt, kOptRec, rec);
  need(kNetOptReply, kOptRec, rec, "no option answer");
  rec[kOptRec - 1] = 0;  // the name ends inside the record
  if (name_out != nullptr) *name_out = rec[8] != 0 ? reinterpret_cast<const char *>(rec + 8) : nullptr;
  return velt::get_u32be(rec);
}

namespace {

// Always returns false, so a caller can report the failure and leave in one statement.
bool login_failed(const char *log, const char *box, const char *title) {
  tmnet_dbg_log(kNetLogError, "%s", log);
  velt::tmnet_msg_box(title, box);
  return false;
}

// The login block of the session.
void build_login(u8 *b) {
  // The fields sit at fixed offsets and are copied without their terminators; the zero fill ends
  // the texts.
  std::memset(b, 0, kLoginBlockLen);
  std::memcpy(b, session.user, std::strlen(session.user));
  std::memcpy(b + 21, session.pwd, std::strlen(session.pwd));
  b[73] = session.remap;
  b[330] = kNetVersion;
}

const char *command_name(u8 type) {
  switch (type) {
    case kNetInit:
      return "INIT";
    case kNetShow:
      return "SHOW";
    case kNetFinish:
      return "FINISH";
    case kNetAttach:
      return "ATTACH";
    case kNetKeymap:
      return "KEYMAP";
    case kNetUpdScr:
      return "UPDATE SCREEN";
    case kNetUpdAttr:
      return "UPDATE ATTRIBUTE";
    case kNetRemap:
      return "REMAP";
    case kNetPing:
      return "PING";
    case kNetLoadUrl:
      return "LOAD_URL";
    case kNetUpdAttrX:
      return "UPDATE X ATTRIBUTE";
    case kNetFeatures:
      return "FEATURE EXCHANGE";
    case kNetProcessId:
      return "PROCESS_ID";
    default:
      return "(unknown)";
  }
}

}  // namespace

namespace velt {

// The commands until FINISH; false when the connection ended first.
bool tmnet_cli_loop(trm *t) {
  // Each pass takes one command header, and the handler then receives that command's own data. A
  // handler has to consume all of it, or the next header would be read from the middle of a
  // message.
  for (;;) {
    u8 type = 0;
    if (!tmnet_recv_msg(sock(), kNetHdr | kNetAny, 0, &type)) return false;
    tmnet_dbg_log(kNetLogFlow, "cli_main: Received Command from Host.");
    tmnet_dbg_log(kNetLogFlow, "cli_main: Command = %s", command_name(type));
    switch (type) {
      case kNetInit:
        tmnet_cli_init();
        break;
      case kNetShow:
        tmnet_cli_show(t);
        break;
      case kNetFinish:
        return true;
      case kNetAttach:
        tmnet_cli_trm_attach(t);
        break;
      case kNetKeymap:
        tmnet_cli_keymap(t);
        break;
      case kNetUpdScr:
        tmnet_cli_upd_screen();
        break;
      case kNetUpdAttr:
        tmnet_cli_upd_attr();
        break;
      case kNetRemap:
        tmnet_cli_veltkeys();
      case kNetPing:
        tmnet_cli_ping();
        break;
      case kNetLoadUrl:
        tmnet_cli_load_url();
        break;
      case kNetUpdAttrX:
        tmnet_cli_upd_attrx();
        break;
      case kNetFeatures:
        tmnet_cli_feature_exch();
        break;
      case kNetProcessId:
        tmnet_cli_load_process_id();
        break;
      default:
        break;  // a command this client does not know
    }
  }
}

trm *tmnet_cli_trm() {
  // Allocated once from the static region and kept, so callers share the same terminal block.
  if (g_trm == nullptr) g_trm = static_cast<trm *>(region_static_alloc(sizeof(trm)));
  return g_trm;
}

}  // namespace velt

bool tmnet_cli_main(int argc, char **argv) {
  tmnet_role = kRoleTermClient;
  tmnet_init();
  tmnet_dbg_log(kNetLogFlow, "cli_main: Initializing OS module");
  if (!os_init(argc, argv)) return false;
  tmnet_dbg_log(kNetLogFlow, "cli_main: Invoking Login function");
  com->argc = static_cast<u16>(argc);
  com->argv = argv;
  // A login the host refuses (a mistyped password) goes back to the form
  // to be tried again; every other failure ends the client.
  int s = 0;
  u8 reply[2];
  for (;;) {
    tm_login();
    tmnet_dbg_log(kNetLogFlow, "cli_main: Connecting to host");
    s = tmnet_cli_conn_to_host(session.host, session.port);
    // The socket is stored in 16 bits and 0 means none, so a descriptor outside 1 to 65535 cannot
    // be used.
    if (s <= 0 || s > 0xFFFF) {
      if (s > 0) ::close(s);
      tmnet_dbg_log(kNetLogError, "cli_main: Can't connect to host %s - connect error", session.host);
      velt::tmnet_msg_box("Connect Error", "Can't Connect to Host");
      return false;
    }
    com->net_socket = static_cast<u16>(s);
    tmnet_dbg_log(kNetLogFlow, "cli_main: Connected to Host");
    tmnet_dbg_log(kNetLogFlow, "Sending LOGIN block to host - uid=%s", session.user);
    u8 block[kLoginBlockLen];
    build_login(block);
    const bool sent = tmnet_send_msg(s, kNetLogin, static_cast<i16>(kLoginBlockLen), block);
    // The password is wiped from the block and the session right after the send, whether it worked
    // or not. explicit_bzero is used because a plain memset of data not read again may be
    // optimized away.
    explicit_bzero(block, sizeof block);
    explicit_bzero(session.pwd, sizeof session.pwd);
    if (!sent)
      return login_failed("cli_main: Failed to sent login to host.", "Send of Login Block Failed", "Login Error");
    tmnet_dbg_log(kNetLogFlow, "cli_main: Sent Login block to host.");
    // A login service that closes the connection is an answer too: the
    // receives below must not end the process.
    velt::tmnet_spare_lost = true;
    const bool got = tmnet_recv_msg(s, kNetReply, 2, reply);
    if (!got) {
      velt::tmnet_spare_lost = false;
      return login_failed("cli_main: Failed to receive reply from host.", "Failed to get Login reply", "Login Error");
    }
    // Only a 1 in the second byte accepts the login. The spare flag then stays set, because the
    // application server's greeting is still to be received.
    if (reply[1] == 1) break;
    velt::tmnet_spare_lost = false;
    tmnet_dbg_log(kNetLogError, "cli_main: Login Rejected by host.");
    ::close(s);
    // Clears the closed socket before the form comes up again, so nothing in between uses its
    // number.
    com->net_socket = 0;
    velt::tmnet_msg_box("Login Error", "Incorrect Login", false);
  }
  tmnet_dbg_log(kNetLogFlow, "cli_main: Login Accepted by host.");
  trm *t = velt::tmnet_cli_trm();
  // Without remap the application server sends a greeting whose second byte is its protocol
  // version. tmnet_cli_upd_attr later chooses the attribute width by it.
  if (session.remap == 0) {
    const bool greeted = tmnet_recv_msg(s, kNetReply, 2, reply);
    velt::tmnet_spare_lost = false;
    if (!greeted)
      return login_failed("cli_main: Failed to receive reply from Application Server.", "Failed to get Login reply",
                          "Login Error");
    tmnet_remote_version = reply[1];
    tmnet_dbg_log(kNetLogError, "cli_main: Session Connected!  local_version=%d, remote_version=%d", kNetVersion,
                  tmnet_remote_version);
  }
  velt::tmnet_spare_lost = false;
  // From here the engine knows the input fields and the option names.
  velt::tm_get_ed_point = tmnet_cli_get_ed;
  // The local terminal is given the socket to watch only while commands run; it is set back to -1
  // before tmnet_cli_finish closes the descriptor.
  velt::tm_watch_fd = s;
  velt::tm_opt_key_point = [](const std::string &name) {
    // Each look-up is a round trip to the engine, and the answer is cut to 16 bits.
    return static_cast<u16>(tmnet_cli_get_opt(name.data(), static_cast<u32>(name.size()), 0, nullptr));
  };
  velt::tmnet_cli_loop(t);
  velt::tm_watch_fd = -1;
  // The connection is closed first, then the local terminal is finished, and curses ends last.
  tmnet_cli_finish();
  velt::tm_local_table.finish(t);
  velt::tm_curses_end();
  tmnet_dbg_log(kNetLogFlow, "cli_main: Normal Termination of Client.");
  return true;
}

int velt::tmnet_cli_run(int argc, char **argv) {
  // The environment is loaded before tmnet_cli_main starts up the network and OS modules. A false
  // result from there, be it from start-up, connecting or login, becomes the one exit code
  // kExitClientLogin.
  os_load_env(argc, argv);
  return tmnet_cli_main(argc, argv) ? 0 : kExitClientLogin;
}
