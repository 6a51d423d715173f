// Reading the SUMMARY text as the dictionary compile appends it: fixed
// column widths for the tags and names, decimal numbers separated by white
// space, the images in two-digit hexadecimal. The reader takes the text as
// untrusted: every count, length and offset is checked against the record
// and the descriptors before anything relies on it.
#include <cstring>
#include <fstream>

#include "dict/bs.h"

namespace velt {

namespace {

constexpr const char *kBadHeader = "bs_import() - bad summary header";
constexpr const char *kBadFile = "bs_import() - bad file in summary";
constexpr const char *kBadSeg = "bs_import() - bad seg in summary";
constexpr const char *kBadFld = "bs_import() - bad fld in summary";
constexpr const char *kBadProto = "bs_import() - bad proto in summary";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool bs_summary::skip1() {
  if (p_ >= end_) return false;
  ++p_;
  return true;
}

bool bs_summary::chars(char *out, size_t n) {
  if (static_cast<size_t>(end_ - p_) < n) return false;
  if (out != nullptr) std::memcpy(out, p_, n);
  p_ += n;
  return true;
}

// A decimal number after white space, as a 16-bit signed value; a number
// outside that range does not read.
bool bs_summary::num(i16 *v) {
  while (p_ < end_ && is_space(*p_)) ++p_;
  const char *q = p_;
  bool neg = false;
  if (q < end_ && (*q == '-' || *q == '+')) neg = *q++ == '-';
  long n = 0;
  const char *digits = q;
  while (q < end_ && *q >= '0' && *q <= '9') {
    n = n * 10 + (*q - '0');
    if (n > 32768) return false;
    ++q;
  }
  if (q == digits) return false;
  if (neg) n = -n;
  if (n > 32767) return false;
  *v = static_cast<i16>(n);
  p_ = q;
  return true;
}

// Two hexadecimal digits after white space.
bool bs_summary::hex(u8 *v) {
  while (p_ < end_ && is_space(*p_)) ++p_;
  if (end_ - p_ < 2) return false;
  const int hi = hex_digit(p_[0]);
  const int lo = hex_digit(p_[1]);
  if (hi < 0 || lo < 0) return false;
  *v = static_cast<u8>(hi << 4 | lo);
  p_ += 2;
  return true;
}

int bs_summary::fail(const char *text) {
  err_ = text;
  bad_ = true;
  return kBsBad;
}

bool bs_summary::header() {
  i16 h = 0;
  if (!num(&h) || h != 1) {
    fail(kBadHeader);
    return false;
  }
  return true;
}

int bs_summary::next(bs_file *f) {
  if (bad_) return kBsBad;
  // The FILE line: the line end before it, the tag, the name and seven
  // numbers; a line that does not read ends the text.
  i16 v[7];
  if (!skip1() || !chars(nullptr, 7) || !chars(f->name, 8)) return kBsEnd;
  for (i16 &n : v)
    if (!num(&n)) return kBsEnd;
  f->cls = v[0];
  f->org = v[1];
  f->flag = v[2];
  f->rec_len = v[3];
  f->var_len = v[4];
  f->key_cnt = v[5];
  f->fld_cnt = v[6];
  f->keys.clear();
  f->segs.clear();
  f->flds.clear();
  f->init.clear();
  f->null.clear();
  if (f->rec_len < 1 || f->key_cnt < 0 || f->key_cnt > kBsMaxKeys || f->fld_cnt < 0) return fail(kBadFile);
  const i32 rec_len = f->rec_len;
  for (i16 k = 0; k < f->key_cnt; ++k) {
    bs_key key{};
    char dir = 0;
    if (!skip1() || !chars(nullptr, 6) || !chars(key.name, 22) || !chars(nullptr, 1) || !chars(&dir, 1) ||
        !num(&key.num) || !num(&key.flags) || !num(&key.seg_cnt))
      return fail(kBadFile);
    key.dir = static_cast<u8>(dir);
    if (key.num < 0 || key.num >= kBsMaxKeys || key.flags < 0 || key.flags > 0xFF || key.seg_cnt < 0 ||
        key.seg_cnt > kBsMaxSegs - static_cast<i32>(f->segs.size()))
      return fail(kBadFile);
    key.first_seg = static_cast<u16>(f->segs.size());
    for (i16 s = 0; s < key.seg_cnt; ++s) {
      bs_seg seg{};
      char order = 0;
      if (!skip1() || !chars(nullptr, 10) || !chars(seg.name, 22) || !chars(nullptr, 1) || !chars(&order, 1) ||
          !num(&seg.fld_num) || !num(&seg.offset) || !num(&seg.length) || !num(&seg.type))
        return fail(kBadSeg);
      seg.order = static_cast<u8>(order);
      if (seg.fld_num < 0 || seg.offset < 0 || seg.length < 1 || seg.type < 0 || seg.type > 0xFF ||
          seg.offset + seg.length > rec_len)
        return fail(kBadSeg);
      f->segs.push_back(seg);
    }
    f->keys.push_back(key);
  }
  for (i16 i = 0; i < f->fld_cnt; ++i) {
    i16 occurs = 0, type = 0, offset = 0, length = 0;
    if (!skip1() || !chars(nullptr, 22) || !num(&occurs) || !num(&type) || !num(&offset) || !num(&length))
      return fail(kBadFld);
    // Every occurrence lies inside the record.
    if (occurs < 0 || type < 0 || offset < 0 || length < 0 || offset + static_cast<i32>(occurs) * length > rec_len)
      return fail(kBadFld);
    f->flds.push_back(
        {static_cast<u16>(type), static_cast<u16>(offset), static_cast<u16>(length), static_cast<u16>(occurs)});
  }
  for (std::vector<u8> *img : {&f->init, &f->null}) {
    img->resize(static_cast<size_t>(rec_len));
    for (u8 &b : *img)
      if (!hex(&b)) return fail(kBadProto);
  }
  return kBsFile;
}

bool bs_read_text(const char *path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // In blocks: a character at a time is slow on large files (velt_mkdata
  // reads its own program to tell one build from another).
  out->clear();
  std::string block(1 << 16, '\0');
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
    out->append(block.data(), static_cast<size_t>(in.gcount()));
  return !in.bad();
}

void bs_describe(const bs_file &f, bs_desc *d) {
  for (size_t k = 0; k < f.keys.size(); ++k) {
    const bs_key &key = f.keys[k];
    SDB *s = d->sdb + key.first_seg;
    for (i16 i = 0; i < key.seg_cnt; ++i) {
      const bs_seg &g = f.segs[key.first_seg + static_cast<size_t>(i)];
      init_sdb_func(s + i, static_cast<u16>(g.fld_num), static_cast<u16>(g.offset), static_cast<u16>(g.length),
                    static_cast<u8>(g.type), g.order);
    }
    INIT_KDB(d->kdb + k, static_cast<u8>(key.num), key.dir, static_cast<u8>(key.flags), s,
             static_cast<u8>(key.seg_cnt));
  }
  INIT_FDB(&d->fdb, static_cast<u8>(f.cls), static_cast<u16>(f.rec_len), f.var_len != 0 ? 1 : 0, d->kdb,
           static_cast<u8>(f.key_cnt));
  d->fdb.org = static_cast<u8>(f.org);
}

}  // namespace velt
