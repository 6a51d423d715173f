// RT_PARSE_CGIDATA, RT_IMPORT_CGIDATA and RT_POPULATE_STACK.
#include "interp/ii_cgi.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "interp/ii.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "runtime/pi_addr.h"
#include "types/cnv.h"

using namespace velt;

char *velt::cgi_content = nullptr;
std::vector<cgi_item> velt::cgi_head;

namespace {

constexpr u32 kStackRecLen = 55;
constexpr u32 kNameMax = 22;
constexpr u32 kDateMaskMsg = 760;
constexpr u32 kImportRows = 100, kImportCols = 250;

// The decoded text the items point into.
std::vector<char> &decoded() {
  static std::vector<char> d;
  return d;
}

// The log VELT_CGIDATA_LOG names: appended to, created private, never
// through a symbolic link. Values are never written to it.
struct cgi_log {
  int fd = -1;
  explicit cgi_log(const char *head) {
    const char *path = std::getenv("VELT_CGIDATA_LOG");
    if (path == nullptr || *path == 0) return;
    fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) put("%s", head);
  }
  ~cgi_log() {
    if (fd >= 0) ::close(fd);
  }
  cgi_log(const cgi_log &) = delete;
  cgi_log &operator=(const cgi_log &) = delete;
  void put(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (fd < 0) return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n > 0 && ::write(fd, line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1)) < 0) return;
  }
  // An item's name, application and lengths, without its value; control
  // characters of the form's text show as "?", so that no text of the
  // form makes a line of its own.
  void item(const char *ap, const cgi_item &it) {
    char name[201], app[4];
    const u32 n = it.name_len < 200 ? it.name_len : 200;
    for (u32 i = 0; i < n; ++i) name[i] = printable(it.name[i]);
    name[n] = 0;
    for (u32 i = 0; i < 3; ++i) app[i] = printable(ap[i]);
    app[3] = 0;
    const int pad = n < 22 ? static_cast<int>(22 - n) : 0;
    put("%s:%s%*.*s(%03d)=(%4u)\n", app, name, pad, pad, "                      ", it.occ, it.value_len);
  }
  static char printable(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F ? '?' : c;
  }
};

// CONTENT_LENGTH as a decimal number of 0 to kCgiMaxBody; false for
// anything else (a missing one included).
bool content_length(u32 *out) {
  const char *s = std::getenv("CONTENT_LENGTH");
  if (s == nullptr || *s == 0) return false;
  u32 v = 0;
  for (const char *p = s; *p != 0; ++p) {
    if (*p < '0' || *p > '9' || p - s >= 8) return false;
    v = v * 10 + static_cast<u32>(*p - '0');
  }
  if (v > kCgiMaxBody) return false;
  *out = v;
  return true;
}

// Up to n bytes of standard input, to its end: the bytes read.
u32 read_body(char *buf, u32 n) {
  u32 got = 0;
  while (got < n) {
    const ssize_t r = ::read(STDIN_FILENO, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<u32>(r);
  }
  return got;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decoder's walk over one body.
struct decoder {
  const char *raw;
  u32 n;
  char *out;
  u32 o = 0;
  // The current item.
  u32 name_start = 0, value_start = 0;
  const char *ap = nullptr;
  bool eq = false;
  i64 mark = -1;
  u16 occ = 0;

  bool at(u32 i, char c) const { return i < n && raw[i] == c; }
  void start_item() {
    name_start = o;
    ap = nullptr;
    eq = false;
    mark = -1;
    occ = 0;
  }
  void end_item() {
    if (eq) {
      cgi_item it;
      it.name = out + name_start;
      it.name_len = value_start - name_start;
      it.value = out + value_start;
      it.value_len = o - value_start;
      it.ap = ap;
      it.occ = occ;
      // The name's length is that up to the last "=", which restarted the
      // value there.
      cgi_head.push_back(it);
    }
    start_item();
  }
  // The name characters ":", "(" and ")" that shape the name: true when
  // taken (not written).
  bool shape(char c, u32 next) {
    if (c == ':' && o - name_start == 3) {
      ap = out + name_start;
      name_start = o;
      mark = -1;
      return true;
    }
    if (c == '(') {
      mark = o;
      return true;
    }
    if (c == ')' && mark >= 0 && o - static_cast<u32>(mark) <= 3 && at(next, '=')) {
      u32 v = 0;
      for (u32 k = static_cast<u32>(mark); k < o && out[k] >= '0' && out[k] <= '9'; ++k)
        v = v * 10 + static_cast<u32>(out[k] - '0');
      occ = static_cast<u16>(v);
      o = static_cast<u32>(mark);
      mark = -1;
      return true;
    }
    return false;
  }
  void run() {
    start_item();
    for (u32 i = 0; i < n && raw[i] != 0;) {
      const char c = raw[i];
      if (c == '%') {
        // Two hexadecimal digits, never read past the body: what does not
        // parse counts as 0.
        u32 k = 1, v = 0;
        bool digits = true;
        for (; k <= 2 && i + k < n && raw[i + k] != 0; ++k) {
          const int d = hex_digit(raw[i + k]);
          if (d < 0) digits = false;
          if (digits) v = v * 16 + static_cast<u32>(d);
        }
        i += k;
        const char d = static_cast<char>(v);
        if (!eq && shape(d, i)) continue;
        out[o++] = d;
        continue;
      }
      ++i;
      if (c == '=') {
        value_start = o;
        eq = true;
        continue;
      }
      if (c == '&') {
        end_item();
        continue;
      }
      if (c == '+') {
        out[o++] = ' ';
        continue;
      }
      if (eq) {
        out[o++] = c;
        continue;
      }
      if ((c == ':' || c == '(' || c == ')') && shape(c, i)) continue;
      out[o++] = c == '_' ? ' ' : c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    end_item();
  }
};

// The language's date mask (text 760), of eight two-character parts from
// part 8 down to part 1, cut to the element's range: the parts outside
// hi..lo are left out, so that a value holds only the parts the field
// keeps.
void range_mask(char *msk, u8 hi, u8 lo) {
  char full[kMaskLen];
  std::memset(full, ' ', kMaskLen);
  len_str out{static_cast<u16>(kMaskLen), 0, full};
  if (cv_la_xlate_point != nullptr) cv_la_xlate_point(kDateMaskMsg, &out, nullptr);
  std::memset(msk, ' ', kMaskLen);
  u32 n = 0;
  for (u32 part = 8; part >= 1; --part) {
    const u32 at = (8 - part) * 2;
    if (part > hi || part < lo) continue;
    msk[n++] = full[at];
    msk[n++] = full[at + 1];
  }
  std::memcpy(msk + n, full + 16, kMaskLen - 16);
}

// Converts the item's value into its field; false, with the reason in
// *why, when it was not placed.
bool import_item(PCB *pcb, const char *ap, const cgi_item &it, const char **why) {
  const char ver[3] = {pcb->inv.ver[0], pcb->inv.ver[1], 0};
  arb *el = ii_open_delem_fi(ap, ver);
  if (el == nullptr) {
    *why = "*** Failed to open ELEMENT file for Application\n";
    return false;
  }
  DELEM e;
  std::memset(static_cast<void *>(&e), ' ', sizeof e);
  std::memcpy(e.elem_name, it.name, it.name_len < kNameMax ? it.name_len : kNameMax);
  const bool found = pc_read_key(el, 0, reinterpret_cast<u8 *>(&e), sizeof e);
  FM_CLOSE(el, 0);
  if (!found) {
    *why = "*** Failed to read ELEMENT record for this field\n";
    return false;
  }
  const u32 occ = it.occ == 0 ? 1 : it.occ;
  if (occ > (e.occurs == 0 ? 1u : e.occurs)) {
    *why = "** Field not updated, Occurrence is past the field\n";
    return false;
  }
  const i64 off = static_cast<i64>(e.elem_off) + static_cast<i64>(occ - 1) * e.elem_len;
  const i64 last = off + (e.elem_len > 0 ? e.elem_len - 1 : 0);
  u8 *data = last <= INT32_MAX ? pi_find_addr(pcb, ap, e.elem_no, kLocArea, static_cast<i32>(off)) : nullptr;
  if (data == nullptr || pi_find_addr(pcb, ap, e.elem_no, kLocArea, static_cast<i32>(last)) == nullptr) {
    *why = "** Field not updated, Field is not in scope\n";
    return false;
  }
  const char a[4] = {ap[0], ap[1], ap[2], 0};
  const char v[3] = {ii_sys_app(ap) ? '0' : ver[0], ii_sys_app(ap) ? '0' : ver[1], 0};
  sitm s;
  s.row = s.col = 0;
  cv_bld_sitm(&s, &e, nullptr, a, v);
  s.input = 1;
  if (IS_ELEM_DATE(e.elem_type)) {
    range_mask(s.dspl_msk, e.hi_digits, e.lo_digits);
    s.msk_fixed = 1;
  }
  cnv_blk b{};
  const cv_area area{static_cast<i32>(kImportRows), static_cast<i32>(kImportCols)};
  if (!cv_cmpl(&b, &s, &area)) {
    *why = "** Field not updated, Field does not convert\n";
    return false;
  }
  if (IS_ELEM_ALP(b.cnv_type) && b.sec.alp.token_grp != 0 && cv_load_token_point != nullptr)
    b.sec.alp.token_grp = cv_load_token_point(a, v, static_cast<u8>(b.sec.alp.token_kind), b.sec.alp.token_name);
  const u32 len = it.value_len < kImportRows * kImportCols ? it.value_len : kImportRows * kImportCols;
  auto *text = static_cast<char *>(fm_zalloc(len + 1));
  std::memcpy(text, it.value, len);
  b.int_addr = data;
  b.int_ind = 0;
  b.dspl = text;
  b.dspl_len = static_cast<u16>(len);
  b.rows = 1;
  b.cols = len;
  b.pitch = len;
  cv_etoi(&b);
  mm_free(text);
  return true;
}

}  // namespace

void velt::cgi_reset() {
  cgi_content = nullptr;
  cgi_head.clear();
  decoded().clear();
}

void velt::cgi_decode(const char *raw, u32 n) {
  std::vector<char> &d = decoded();
  d.assign(static_cast<size_t>(n) + 1, 0);
  cgi_content = d.data();
  cgi_head.clear();
  decoder w{raw, n, cgi_content};
  w.run();
}

u32 rt_parse_cgidata(const ii_args &) {
  if (cgi_content != nullptr) return 1;
  u32 len = 0;
  if (!content_length(&len) || len == 0) return 1;
  std::vector<char> raw(static_cast<size_t>(len) + 1, 0);
  const u32 got = read_body(raw.data(), len);
  cgi_log log("\nrt_parse_cgidata()\n");
  log.put("Content-Length: %u\n", len);
  log.put("Bytes read: %u\n", got);
  cgi_decode(raw.data(), got);
  for (const cgi_item &it : cgi_head) log.item(it.ap != nullptr ? it.ap : "   ", it);
  return 1;
}

u32 rt_import_cgidata(const ii_args &a) {
  rt_parse_cgidata(a);
  cgi_log log("\nrt_import_cgidata()\n");
  PCB *pcb = a.pcb;
  if (pcb == nullptr) return 1;
  for (const cgi_item &it : cgi_head) {
    const char *ap = it.ap != nullptr ? it.ap : pcb->inv.ap;
    if (ap[0] == '-') ap = "0LA";
    log.item(ap, it);
    // A form sets fields of the caller's own application only: never the
    // predefined fields (who the user is, what runs next) nor another
    // application's.
    if (std::memcmp(ap, pcb->inv.ap, 3) != 0 || std::memcmp(ap, "0LA", 3) == 0) {
      log.put("** Field not updated, Field is not of the calling application\n");
      continue;
    }
    const char *why = nullptr;
    if (!import_item(pcb, ap, it, &why)) log.put("%s", why);
  }
  return 1;
}

u32 rt_populate_stack(const ii_args &a) {
  arb *f = a.file(0, kStackRecLen);
  PCB *pcb = a.pcb;
  if (f == nullptr || pcb == nullptr || !f->rec) return pcb != nullptr ? 1 : 0;
  u32 level = 0;
  for (PCB *p = pcb->inv.parent.get(); p != nullptr && p->family != 0 && p->family <= pcb->family;
       p = p->inv.parent.get()) {
    u8 *r = f->rec.get();
    put_u32le(r, ++level);
    put_u32le(r + 4, p->family);
    const auto *frm = static_cast<const u8 *>(p->cur_frame.get());
    const auto *img = static_cast<const u8 *>(p->cur_image.get());
    const auto *ch = static_cast<const u8 *>(p->cur_child.get());
    const u8 alt = img != nullptr && ch != nullptr ? img[cimg_rec::kNum] : 0;
    // Without a current child the identification is 0, not the previous
    // record's.
    put_u32le(r + 8, ch == nullptr ? 0 : alt != 0 ? ch[cchld_rec::kImgChld] : get_u32le(ch + cchld_rec::kNum));
    put_u32le(r + 12, frm != nullptr ? get_u32le(frm + cfrm_rec::kSeq) : 0);
    r[16] = frm != nullptr ? frm[cfrm_rec::kType] : 0;
    r[17] = alt;
    r[18] = p->inv.kind;
    r[19] = p->inv.type;
    std::memcpy(r + 20, p->inv.ap, 3);
    std::memcpy(r + 23, p->inv.ver, 2);
    std::memcpy(r + 25, p->inv.name, 30);
    f->rec_len = kStackRecLen;
    f->options = 0;
    fm_write(f);
  }
  return 1;
}
