// The small runtime routines: RT_VERSION, the getters, RT_GET_MSG, the
// terminal emulator's routines, panning and the screen size, RT_SLEEP and
// RT_SET_TIMEOUT, the text streams and RT_SECR_BITS.
#include "interp/ii_rtsub.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "core/ss.h"
#include "core/ss_path.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/la.h"
#include "process/pc_rec.h"
#include "term/tm_keydef.h"
#include "term/tm_local.h"
#include "wm/wm_keys.h"
#include "wm/wm_scr.h"

using namespace velt;

namespace {

constexpr u32 kVerRecLen = 94;
constexpr u32 kVerLabel = 30;
constexpr u32 kVerValue = 60;
constexpr u32 kZobLine = 80;
constexpr u32 kFlags = 100;

PCB *parent_of(const ii_args &a) { return a.pcb != nullptr ? a.pcb->inv.parent.get() : nullptr; }

// A text argument as the operating system gets it: up to its first NUL.
std::string text_arg(const ii_args &a, u32 i) {
  char buf[4096];
  const u32 n = a.text(i, buf, sizeof buf);
  return std::string(buf, strnlen(buf, n));
}

// A path or a stream mode: the text without the blanks that pad its field.
std::string name_arg(const ii_args &a, u32 i) {
  std::string s = text_arg(a, i);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string from(const len_str &l) { return l.str ? std::string(l.str.get(), l.len) : std::string(); }

// ---- RT_VERSION ----

struct version_writer {
  arb *f;
  u8 *rec;
  u32 written = 0;
  bool put(u32 line, const char *label, const std::string &value) {
    std::memset(rec, ' ', kVerRecLen);
    put_u32le(rec, line);
    std::memcpy(rec + 4, label, std::min<size_t>(std::strlen(label), kVerLabel));
    std::memcpy(rec + 4 + kVerLabel, value.data(), std::min<size_t>(value.size(), kVerValue));
    f->rec = rec;
    f->rec_len = kVerRecLen;
    f->options = 0;
    if (!fm_write(f)) return false;
    ++written;
    return true;
  }
};

// The build's date as "Mmm dd yyyy" and time as "hh:mm:ss".
const char *build_date() { return __DATE__; }
const char *build_time() { return __TIME__; }

// ---- The terminal emulator ----

// The emulator's routines act only on the local terminal and only when the
// user has asked for the emulator.
const tm_device *zob_device() {
  if (std::getenv("VELT_ZOBTERM") == nullptr || (com != nullptr && com->net_socket != 0)) return nullptr;
  const tm_device *d = tm_dev;
  return d != nullptr && d->raw_write != nullptr && d->read_byte != nullptr ? d : nullptr;
}

// ---- Streams ----

// The run's streams: DRL holds a stream's number (its place here, from 1),
// never the stream itself.
std::vector<std::FILE *> &streams() {
  static std::vector<std::FILE *> s;
  return s;
}

std::FILE *stream_of(const ii_args &a, u32 i) {
  u32 room = 0;
  if (a.out(i, &room) == nullptr || room < 4) return nullptr;
  const u32 n = a.num(i);
  auto &s = streams();
  return n >= 1 && n <= s.size() ? s[n - 1] : nullptr;
}

// ---- Getters ----

// Copies n bytes of the calling process's data into field 0.
u32 give(const ii_args &a, const void *src, u32 n) {
  if (src == nullptr) return 0;
  return a.write(0, src, n) != 0 ? 1 : 0;
}

const u8 *frame_of(const ii_args &a) {
  PCB *p = parent_of(a);
  return p != nullptr ? static_cast<const u8 *>(p->cur_frame.get()) : nullptr;
}

void default_step() { ss_sleep(1); }

}  // namespace

void velt::rt_close_streams() {
  for (std::FILE *&f : streams())
    if (f != nullptr) std::fclose(f), f = nullptr;
  streams().clear();
}

u32 rt_version(const ii_args &a) {
  arb *f = a.file(0, kVerRecLen);
  if (f == nullptr) return 0;
  const ref32<u8> saved = f->rec;
  const u16 saved_len = f->rec_len;
  // The file's records may be longer than the report's: the rest is zeros.
  version_writer w{f, static_cast<u8 *>(fm_zalloc(f->max_len > kVerRecLen ? f->max_len : kVerRecLen))};
  len_str serial{}, model{}, type{}, name{};
  if (host_info_point != nullptr) host_info_point(&serial, &model, &type, &name);
  const std::string s_serial = from(serial), s_model = from(model), s_type = from(type), s_name = from(name);
  w.put(0, "Engine Version", "4.0.a");
  w.put(1, "Compile Date", build_date());
  w.put(2, "Compile Time", build_time());
  w.put(3, "Host Type", s_type);
  if (!s_model.empty()) w.put(4, "Host Model", s_model);
  if (!s_serial.empty()) w.put(5, "Host Serial No.", s_serial);
  if (!s_name.empty()) w.put(6, "Host Name", s_name);
  w.put(7, "OS Type", "LINUX");
  w.put(9, "C-ISAM Version", "Not Available");
  for (const auto &[line, label, code] : {std::tuple<u32, const char *, u32>{10, "Engine Pathname", 10},
                                          {11, "Process ID", 11},
                                          {12, "Workstation", 12}}) {
    const len_str *l = os_info(code);
    w.put(line, label, l != nullptr ? from(*l) : std::string());
  }
  len_str user{};
  os_uid(&user);
  w.put(13, "User Name", from(user));
  mm_free(w.rec);
  f->rec = saved;
  f->rec_len = saved_len;
  return w.written;
}

u32 rt_get_ap(const ii_args &a) {
  PCB *p = parent_of(a);
  return give(a, p != nullptr ? p->inv.ap : nullptr, 3);
}

u32 rt_get_ver(const ii_args &a) {
  PCB *p = parent_of(a);
  return give(a, p != nullptr ? p->inv.ver : nullptr, 2);
}

u32 rt_get_proc_nam(const ii_args &a) {
  PCB *p = parent_of(a);
  return give(a, p != nullptr ? p->inv.name : nullptr, 30);
}

u32 rt_get_proc_type(const ii_args &a) {
  PCB *p = parent_of(a);
  return give(a, p != nullptr ? &p->inv.type : nullptr, 1);
}

u32 rt_get_frm_class(const ii_args &a) {
  const u8 *frm = frame_of(a);
  return give(a, frm != nullptr ? frm + cfrm_rec::kType : nullptr, 1);
}

u32 rt_get_frm_sno(const ii_args &a) {
  const u8 *frm = frame_of(a);
  return give(a, frm != nullptr ? frm + cfrm_rec::kSeq : nullptr, 4);
}

u32 rt_get_alt_img_no(const ii_args &a) {
  PCB *p = parent_of(a);
  const auto *img = p != nullptr ? static_cast<const u8 *>(p->cur_image.get()) : nullptr;
  return give(a, img != nullptr ? img + cimg_rec::kNum : nullptr, 1);
}

// Whether value i is a field of a stored form other than text: a number,
// a date, a logic value (its bytes are no text a message could give).
bool stored_form(const ii_args &a, u32 i) {
  if (i >= a.count || !pass_is_typed(a.rec[i].kind)) return false;
  const u8 t = a.rec[i].type;
  return t != 1 && t != 2 && t != 13;
}

// Field 0 gets the text of message number field 1 of the current
// language, ~1 to ~8 replaced by the texts of fields 2 to 9 less their
// trailing blanks, each logical key it names in braces followed by its
// keys (wm_name_keys), blank-filled to the field's length and cut at it. A
// parameter the text places must be a text: a number or a date, whose
// stored bytes it would give, fails the call with field 0 kept (a number
// goes through an alpha field set from it, which takes its display form).
u32 rt_get_msg(const ii_args &a) {
  u32 room = 0;
  u8 *out = a.out(0, &room);
  const u32 number = a.num(1);
  const u32 full = number != 0 && out != nullptr ? la_xlate(number, nullptr, nullptr) : 0;
  if (full == 0 || room == 0) return 0;
  constexpr u32 kParm = 256, kMaxParms = 8;
  const u32 np = a.count > 2 ? std::min<u32>(a.count - 2, kMaxParms) : 1;
  // The message layer's texts live in the engine's memory, not on the stack.
  auto *text = static_cast<char *>(MM_ALLOC(mm_generic_pool(), full + kParm * np));
  len_str t{static_cast<u16>(full), 0, text};
  la_xlate(number, &t, nullptr);
  len_str p[kMaxParms];
  const len_str *parms[kMaxParms];
  bool placed_bytes = false;
  for (u32 k = 0; k < np; ++k) {
    char *parm = text + full + k * kParm;
    p[k] = len_str{static_cast<u16>(a.text(2 + k, parm, kParm)), 0, parm};
    parms[k] = &p[k];
    const char mark[3] = {'~', static_cast<char>('1' + k), 0};
    if (stored_form(a, 2 + k) && std::string_view(text, full).find(mark) != std::string_view::npos) placed_bytes = true;
  }
  if (placed_bytes) {
    mm_free(text);
    return 0;
  }
  // Room for the keys that follow the names.
  std::string done(room + kParm, ' ');
  sub_parm(done.data(), static_cast<u32>(done.size()), text, full, parms, np);
  mm_free(text);
  done = kd_name_keys(done);
  done.resize(room, ' ');
  return a.write(0, done.data(), room) != 0 ? 1 : 0;
}

u32 rt_zobterm_exec(const ii_args &a) {
  arb *f = a.file(0);
  const tm_device *d = zob_device();
  if (f == nullptr || d == nullptr) return 0;
  const u32 len = f->max_len;
  u8 *rec = static_cast<u8 *>(fm_zalloc(len > 0 ? len : 1));
  const ref32<u8> saved = f->rec;
  std::string out = "\x1bP4.z";
  f->rec = rec;
  f->key_num = 0;
  f->key_end = nullptr;
  f->options = kAoFirst;
  if (fm_start(f)) {
    for (;;) {
      f->rec = rec;
      f->options = 0;
      if (!fm_rdnxt(f)) break;
      const u32 got = get_rec_len(f);
      u32 n = got < kZobLine ? got : kZobLine;
      while (n > 0 && rec[n - 1] == ' ') --n;
      out.append(reinterpret_cast<const char *>(rec), n);
      out += '\n';
    }
  }
  out += "\x1b\\";
  f->rec = saved;
  mm_free(rec);
  d->raw_write(out.data(), out.size());
  return 1;
}

u32 rt_zobget(const ii_args &a) {
  u32 room = 0;
  u8 *field = a.out(0, &room);
  const tm_device *d = zob_device();
  if (field == nullptr || d == nullptr) return 0;
  const u32 want = a.num(1);
  const u32 keep = want < room ? want : room;
  for (u32 got = 0;;) {
    const int b = d->read_byte();
    // The input ended before the reply did: what came is kept.
    if (b < 0) return 0;
    if (b == 0) return 1;
    if (got < keep) field[got] = static_cast<u8>(b);
    ++got;
  }
}

u32 rt_zobput(const ii_args &a) {
  const tm_device *d = zob_device();
  if (d == nullptr || a.count < 1) return 0;
  const std::string out = "$START$ " + text_arg(a, 0) + " $STOP$";
  d->raw_write(out.data(), out.size());
  return 1;
}

u32 rt_pan(const ii_args &a) {
  const u8 *flag = a.in(0);
  if (flag != nullptr && *flag == '1') com->pan_ctl |= 1;
  if (flag != nullptr && *flag == '0') com->pan_ctl &= static_cast<u8>(~1u);
  return 1;
}

u32 rt_vpan(const ii_args &a) {
  const u8 *flag = a.in(0);
  if (flag != nullptr && *flag == '1') com->pan_ctl &= static_cast<u8>(~2u);
  if (flag != nullptr && *flag == '0') com->pan_ctl |= 2;
  return 1;
}

u32 rt_wide_screen(const ii_args &) { return com->trm_cols > 80 ? 1 : 0; }

u32 rt_screen_size(const ii_args &a) {
  u8 b[4];
  put_u32le(b, com->trm_rows);
  a.write(0, b, 4);
  put_u32le(b, com->trm_cols);
  a.write(1, b, 4);
  return 1;
}

u32 rt_sleep(const ii_args &a) {
  if (a.pcb == nullptr || a.in(0) == nullptr) return 0;
  const u32 seconds = a.num(0) & 0xFFFF;
  // One second at a time, the yield step between: the network client is
  // pinged and a break or a quit request ends the wait (the executor ends
  // the process on the break).
  for (u32 i = 0; i < seconds; ++i) {
    (rt_sleep_step != nullptr ? rt_sleep_step : default_step)();
    ss_yield();
    if ((dbg_ctl_word & kDbgCtlBreak) != 0 || ss_quit_requested()) return 0;
  }
  return 1;
}

u32 rt_set_timeout(const ii_args &a) {
  if (a.pcb == nullptr || a.in(0) == nullptr) return 0;
  a.pcb->rt_timeout = a.num(0) & 0xFFFF;
  return 1;
}

u32 rt_open_stream(const ii_args &a) {
  u32 room = 0;
  if (a.count < 3 || a.out(2, &room) == nullptr || room < 4) return 0;
  const std::string path = name_arg(a, 0), mode = name_arg(a, 1);
  if (path.empty() || mode.empty()) return 0;
  std::FILE *f = std::fopen(path.c_str(), mode.c_str());
  if (f == nullptr) return 0;
  auto &s = streams();
  u32 n = 0;
  while (n < s.size() && s[n] != nullptr) ++n;
  if (n == s.size()) s.push_back(nullptr);
  s[n] = f;
  u8 b[4];
  put_u32le(b, n + 1);
  a.write(2, b, 4);
  return 1;
}

u32 rt_write_stream(const ii_args &a) {
  std::FILE *f = stream_of(a, 1);
  if (f == nullptr) return 0;
  const std::string t = text_arg(a, 0);
  const bool whole = std::fwrite(t.data(), 1, t.size(), f) == t.size();
  return std::fflush(f) == 0 && whole ? 1 : 0;
}

u32 rt_read_stream(const ii_args &a) {
  u32 room = 0, len_room = 0;
  u8 *field = a.out(0, &room);
  std::FILE *f = stream_of(a, 2);
  if (field == nullptr || f == nullptr || a.out(1, &len_room) == nullptr) return 0;
  const u32 want = a.num(1);
  const u32 cap = want < room ? want : room;
  if (cap < 2) return 0;
  std::vector<char> line(cap);
  if (std::fgets(line.data(), static_cast<int>(cap), f) == nullptr) return 0;
  const u32 n = static_cast<u32>(strnlen(line.data(), cap - 1));
  std::memcpy(field, line.data(), n);
  field[n] = 0;
  u8 b[4];
  put_u32le(b, n);
  a.write(1, b, len_room < 4 ? len_room : 4);
  return 1;
}

u32 rt_close_stream(const ii_args &a) {
  std::FILE *f = stream_of(a, 0);
  if (f == nullptr) return 0;
  for (std::FILE *&s : streams())
    if (s == f) s = nullptr;
  return std::fclose(f) == 0 ? 1 : 0;
}

u32 rt_secr_bits(const ii_args &a) {
  const u8 *dir = a.in(4);
  u16 b = static_cast<u16>(a.num(0));
  if (a.count < 3) return 1;
  const u32 bytes = a.rec[2].len;
  const u32 flags_len = a.rec[1].len < kFlags ? a.rec[1].len : kFlags;
  if (dir != nullptr && *dir == '1') {
    const u8 *flags = a.in(1);
    u32 room = 0;
    u8 *bits = a.out(2, &room);
    if (flags == nullptr || bits == nullptr) return 1;
    for (u32 i = 0; i < flags_len; ++i, ++b) {
      if (b / 8u >= bytes) continue;
      const u8 m = static_cast<u8>(1u << (b % 8));
      if (flags[i] == '1')
        bits[b / 8] |= m;
      else
        bits[b / 8] &= static_cast<u8>(~m);
    }
    return 1;
  }
  u32 room = 0;
  u8 *flags = a.out(1, &room);
  const u8 *bits = a.in(2);
  if (flags == nullptr || bits == nullptr) return 1;
  for (u32 i = 0; i < flags_len; ++i, ++b)
    if (b / 8u < bytes) flags[i] = (bits[b / 8] >> (b % 8)) & 1 ? '1' : '0';
  return 1;
}

u32 rt_set_velt(const ii_args &) { return 1; }
u32 rt_set_uid(const ii_args &) { return 1; }
