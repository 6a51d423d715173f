// Design records of a process's children and queries for the tests: CHILD
// and SORT records with blank text, zero numbers and "0" flags, then a
// patch of bytes at offsets.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/base.h"
#include "core/ut.h"
#include "dict/testing/dd_screen.h"

namespace dd_query {

using dd_screen::owner;
using dd_screen::patch;

// CHILD, 188 bytes: child identifier id of the frame (image 0) or image
// child img_chld of the image, invoking process type ptype ap/name as a
// child (kind 0), chain 1, no key field, no query.
inline std::vector<u8> child(const owner &o, u8 img_chld, i32 id, u8 ptype, const char *ap, const char *name,
                             const patch &p = {}) {
  std::vector<u8> r = dd_screen::start(188, o);
  r[0x25] = img_chld;
  dd_screen::put32(r, 0x28, id);
  r[0x2c] = ptype;
  ut_cpy_fill(reinterpret_cast<char *>(r.data() + 0x2d), ap, 3);
  ut_cpy_fill(reinterpret_cast<char *>(r.data() + 0x30), name, 30);
  r[0x52] = r[0x53] = r[0x54] = r[0x56] = 0;
  r[0x55] = 1;
  r[0x57] = '0';
  r[0x71] = 0;
  r[0x72] = '0';
  r[0x73] = 0;
  r[0x95] = r[0x96] = 0;
  dd_screen::apply(r, p);
  return r;
}
// A field's application and name at an offset, the name padded to len.
inline patch field_at(u32 off, const char *ap, const char *name, size_t len) {
  std::string a(ap), n(name);
  a.resize(3, ' ');
  n.resize(len, ' ');
  return {{off, a + n}};
}
// The key field of a child.
inline patch key_field(const char *ap, const char *name) { return field_at(0x58, ap, name, 22); }

// SORT, 108 bytes: sort sequence seq of the field in the frame, occurrence
// 0, option 0, every logic byte "0".
inline std::vector<u8> sort(const owner &o, i32 seq, const char *ap, const char *field, const patch &p = {}) {
  std::vector<u8> r = dd_screen::start(108, o);
  dd_screen::put32(r, 0x24, seq);
  r[0x28] = '0';
  ut_cpy_fill(reinterpret_cast<char *>(r.data() + 0x29), ap, 3);
  ut_cpy_fill(reinterpret_cast<char *>(r.data() + 0x2c), field, 22);
  r[0x42] = r[0x43] = r[0x44] = 0;
  std::memset(r.data() + 0x45, '0', 11);
  dd_screen::apply(r, p);
  return r;
}

// SELECT, 144 bytes: selection sequence seq of type 1 comparing the
// first field with a constant (blank second application) by relation 1,
// logic bytes "0".
inline std::vector<u8> select(u8 ptype, const char *pname, i32 seq, const char *ap, const char *field, const char *cnst,
                              const patch &p = {}) {
  std::vector<u8> r(144, ' ');
  r[0] = ptype;
  ut_cpy_fill(reinterpret_cast<char *>(r.data() + 1), pname, 30);
  r[0x1f] = 1;
  std::memset(r.data() + 0x20, 0, 12);
  dd_screen::put32(r, 0x2c, seq);
  std::memset(r.data() + 0x30, 0, 1);
  ut_cpy_fill(reinterpret_cast<char *>(r.data() + 0x31), ap, 3);
  ut_cpy_fill(reinterpret_cast<char *>(r.data() + 0x34), field, 22);
  r[0x4a] = r[0x4b] = 0;
  r[0x4c] = 1;
  ut_cpy_fill(reinterpret_cast<char *>(r.data() + 0x50), cnst, 30);
  r[0x6e] = r[0x6f] = 0;
  r[0x70] = r[0x71] = '0';
  dd_screen::apply(r, p);
  return r;
}
// The second operand a field.
inline patch second_field(const char *ap, const char *name) { return field_at(0x4d, ap, name, 30); }

}  // namespace dd_query
