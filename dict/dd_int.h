// Shared inside the folder: the 64-bit number reader behind bin_etoi and the
// field message of an element.
#pragma once

#include "core/base.h"

struct dd_blk;
struct dd_elem;

namespace velt::dd {

// Reads len characters of numeric text scaled to dec decimals into a
// 64-bit value; false with the message number in *status.
bool etoi(const char *text, u16 len, u8 dec, u8 sign, i64 *value, u32 *status);
// bin_etoi into 32 bits (signed when sign is set), read back as 64 bits.
bool etoi32(const char *text, u16 len, u8 dec, u8 sign, i64 *value, u32 *status);
// Records a message against the element's field.
void field_err(dd_blk *b, const dd_elem *e, u32 number);

}  // namespace velt::dd

using velt::get_u16le;
using velt::get_u32le;
using velt::put_u16le;
using velt::put_u32le;

#include "fms/fm.h"

namespace velt::dd {

// Record access of the compile: every call sets what the file manager reads
// (buffer, its room, key, options) before the operation.
inline u8 rd(arb *a, void *rec, u16 room, u8 key, u16 options) {
  a->rec = static_cast<u8 *>(rec);
  a->max_len = room;
  a->key_num = key;
  a->key_end = nullptr;
  a->options = options;
  return fm_read(a);
}
// Positions at the first record whose key is at least the key in rec.
inline u8 at(arb *a, void *rec, u16 room, u8 key) {
  a->rec = static_cast<u8 *>(rec);
  a->max_len = room;
  a->key_num = key;
  a->key_end = nullptr;
  a->options = 0;
  return fm_start(a);
}
inline u8 first(arb *a, u8 key) {
  a->key_num = key;
  a->key_end = nullptr;
  a->options = kAoFirst;
  return fm_start(a);
}
inline u8 next(arb *a, void *rec, u16 room, u16 options = 0) {
  a->rec = static_cast<u8 *>(rec);
  a->max_len = room;
  a->options = options;
  return fm_rdnxt(a);
}
inline u8 put(arb *a, const void *rec, u16 len) {
  a->rec = static_cast<u8 *>(const_cast<void *>(rec));
  a->rec_len = len;
  a->options = 0;
  return fm_write(a);
}
inline u8 reput(arb *a, const void *rec, u16 len) {
  a->rec = static_cast<u8 *>(const_cast<void *>(rec));
  a->rec_len = len;
  a->options = 0;
  return fm_rewrite(a);
}
inline u8 del(arb *a) {
  a->options = 0;
  return fm_del(a);
}
// A second access path on the file, null after the fatal report.
arb *attach(arb *a, const char *text);
// Deletes every record whose key (key number key) begins with the len
// bytes at off of proto; false after the fatal report.
bool del_prefix(arb *a, u8 key, const u8 *proto, u16 rec_len, u16 off, u16 len, const char *text);

// The 22-character name of an element or field record.
inline const char *name_of(const void *rec) { return static_cast<const char *>(rec) + 5; }

// Set by every object of a compile call that fails; read by dd_compile.
inline bool failed = false;

}  // namespace velt::dd
