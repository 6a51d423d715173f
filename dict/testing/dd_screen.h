// Design records of a process's screens for the tests: IMAGE, ROW, ITEM
// and CHR records with blank text, zero numbers and "0" flags, then a patch
// of bytes at offsets.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/base.h"
#include "core/ut.h"

namespace dd_screen {

using patch = std::vector<std::pair<u32, std::string>>;
inline std::string le32(u32 v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
inline std::string le16(u16 v) { return std::string(reinterpret_cast<const char *>(&v), 2); }
inline std::string byte(u8 v) { return std::string(1, static_cast<char>(v)); }

// The owner of a screen record: process type and name, frame type and
// number, image number.
struct owner {
  u8 ptype;
  const char *pname;
  u8 ftype;
  i32 fnum;
  u8 img;
};

inline std::vector<u8> start(u32 len, const owner &o) {
  std::vector<u8> r(len, ' ');
  r[0] = o.ptype;
  ut_cpy_fill(r.data() + 1, o.pname, 30);
  r[0x1f] = o.ftype;
  std::memcpy(r.data() + 0x20, &o.fnum, 4);
  r[0x24] = o.img;
  return r;
}
inline void put32(std::vector<u8> &r, u32 off, i32 v) { std::memcpy(r.data() + off, &v, 4); }
inline void apply(std::vector<u8> &r, const patch &p) {
  for (const auto &[off, bytes] : p) std::memcpy(r.data() + off, bytes.data(), bytes.size());
}

// IMAGE, 228 bytes: relative row and column 1, sizes and spacings not
// coded (0x7fff), no text.
inline std::vector<u8> image(const owner &o, const patch &p = {}) {
  std::vector<u8> r = start(228, o);
  std::memset(r.data() + 0x25, 0, 0x43 - 0x25);
  std::memset(r.data() + 0x43, '0', 3);
  r[0x46] = r[0x47] = 0;
  put32(r, 0x48, 1);
  put32(r, 0x4c, 1);
  for (u32 off : {0x50u, 0x54u, 0x58u, 0x5cu}) put32(r, off, 0x7fff);
  r[0x60] = r[0x61] = r[0x62] = r[0x65] = 0;
  r[0x63] = r[0x64] = r[0x66] = '0';
  r[0x67] = 0;
  apply(r, p);
  return r;
}
// The rows and columns of an image, as a patch.
inline patch at(i32 row, i32 col, i32 rows, i32 cols) {
  return {{0x48, le32(static_cast<u32>(row)) + le32(static_cast<u32>(col)) + le32(static_cast<u32>(rows)) +
                     le32(static_cast<u32>(cols))}};
}

// ROW: row number n of the image and its text (the record as long as the
// text).
inline std::vector<u8> row(const owner &o, i32 n, const std::string &text) {
  std::vector<u8> r = start(0x2c + static_cast<u32>(text.size()), o);
  r[0x25] = r[0x26] = r[0x27] = ' ';
  put32(r, 0x28, n);
  std::memcpy(r.data() + 0x2c, text.data(), text.size());
  return r;
}

// ITEM, 204 bytes: the field at (row, col) of the image, occurrence 0,
// mode and kind 0, input byte blank, no lookup, no total.
inline std::vector<u8> item(const owner &o, i32 row, i32 col, const char *ap, const char *field, const patch &p = {}) {
  std::vector<u8> r = start(204, o);
  put32(r, 0x28, row);
  put32(r, 0x2c, col);
  put32(r, 0x30, 0);
  put32(r, 0x34, 0);
  r[0x38] = 0;
  r[0x39] = r[0x3a] = r[0x3c] = '0';
  r[0x3b] = 0;
  ut_cpy_fill(r.data() + 0x3d, ap, 3);
  ut_cpy_fill(r.data() + 0x40, field, 22);
  r[0x56] = r[0x57] = 0;
  r[0x5e] = 0;
  r[0x5f] = 0;
  r[0x81] = r[0x82] = r[0x83] = '0';
  r[0x84] = 0;
  r[0xc3] = '0';
  put32(r, 0xc4, 0);
  r[0xc9] = r[0xca] = r[0xcb] = 0;
  apply(r, p);
  return r;
}
// A lookup of an item: kind, application, file and key field.
inline patch lookup(u8 kind, const char *ap = "", const char *file = "", const char *key = "") {
  std::string a(ap), f(file), k(key);
  a.resize(3, ' ');
  f.resize(8, ' ');
  k.resize(22, ' ');
  return {{0x5f, byte(kind) + a + f + k}};
}

// CHR, 64 bytes: the rectangle of the image with no attribute flag set.
inline std::vector<u8> chr(const owner &o, i32 row, i32 col, i32 rows, i32 cols, const patch &p = {}) {
  std::vector<u8> r = start(64, o);
  put32(r, 0x28, row);
  put32(r, 0x2c, col);
  put32(r, 0x30, rows);
  put32(r, 0x34, cols);
  std::memset(r.data() + 0x38, '0', 4);
  r[0x3c] = 0;
  r[0x3d] = '0';
  apply(r, p);
  return r;
}

}  // namespace dd_screen
