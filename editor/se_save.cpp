// Writing a statement group back into the statement file, as END does.
#include <cstring>
#include <vector>

#include "compile/sc.h"
#include "core/base.h"
#include "editor/se.h"
#include "fms/fm.h"

namespace {

// The group: the key without the sequence number.
constexpr u32 kGroupLen = 48;

bool token_verb(u16 v) { return v == 3 || v == 38 || v == 52 || v == 69; }

bool put(arb *a, u8 *rec) {
  a->rec = rec;
  a->rec_len = dstmt::kLen;
  a->options = 0;
  return fm_write(a) != 0;
}

}  // namespace

void se_group_records(const u8 *key, const u8 *const *lines, u32 count, u8 *out) {
  SET_BLANK(out, dstmt::kLen);
  std::memcpy(out, key, kGroupLen);
  velt::put_u32le(out + kGroupLen, 0);
  velt::put_u16le(out + dstmt::kVerb, kVerbHeader);
  for (u32 i = 0; i < count; ++i) {
    u8 *r = out + (i + 1) * dstmt::kLen;
    std::memcpy(r, lines[i], dstmt::kLen);
    std::memcpy(r, key, kGroupLen);
    velt::put_u32le(r + kGroupLen, 100 * (i + 1));
    if (token_verb(velt::get_u16le(r + dstmt::kVerb))) cnv_token(r, se_ver, 2, true);
  }
}

bool se_save_group(arb *a, const u8 *key, const u8 *const *lines, u32 count) {
  // The group's records from sequence 0 on, each read held and deleted.
  // The engine's stack lies in its region, where the file manager takes
  // record buffers.
  alignas(8) u8 rec[dstmt::kLen];
  std::memcpy(rec, key, kGroupLen);
  velt::put_u32le(rec + kGroupLen, 0);
  a->rec = rec;
  a->max_len = dstmt::kLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = 0;
  if (fm_start(a)) {
    for (;;) {
      a->rec = rec;
      a->max_len = dstmt::kLen;
      a->options = kAoHold;
      if (!fm_rdnxt(a)) break;
      if (std::memcmp(rec, key, kGroupLen) != 0) {
        fm_release(a);
        break;
      }
      a->options = 0;
      if (!fm_del(a)) return false;
    }
  }
  if (a->status != 0 && a->status != kFsEof && a->status != kFsNotFound) return false;
  std::vector<u8> all((count + 1) * dstmt::kLen);
  se_group_records(key, lines, count, all.data());
  for (u32 i = 0; i <= count; ++i) {
    std::memcpy(rec, all.data() + i * dstmt::kLen, dstmt::kLen);
    if (!put(a, rec)) return false;
  }
  return true;
}
