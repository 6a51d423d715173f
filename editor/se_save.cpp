// Writing a statement group back into the statement file, as END does.
#include <cstring>
#include <vector>

#include "compile/sc.h"
#include "core/base.h"
#include "core/mark.h"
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

namespace {

// Walks the group's records from sequence 0 on, each into kept when given,
// deleted (read held) when del is set. False when a read or a delete fails.
bool walk_group(arb *a, const u8 *key, bool del, std::vector<u8> *kept) {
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
      a->options = del ? kAoHold : 0;
      if (!fm_rdnxt(a)) break;
      if (std::memcmp(rec, key, kGroupLen) != 0) {
        if (del) fm_release(a);
        return true;
      }
      if (kept != nullptr) kept->insert(kept->end(), rec, rec + dstmt::kLen);
      a->options = 0;
      if (del && !fm_del(a)) return false;
    }
  }
  return a->status == 0 || a->status == kFsEof || a->status == kFsNotFound;
}

// Writes n records of the buffer in turn; false at the first refused.
bool put_all(arb *a, const u8 *recs, size_t n) {
  alignas(8) u8 rec[dstmt::kLen];
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(rec, recs + i * dstmt::kLen, dstmt::kLen);
    if (!put(a, rec)) return false;
  }
  return true;
}

}  // namespace

bool se_save_group(arb *a, const u8 *key, const u8 *const *lines, u32 count) {
  std::vector<u8> kept;
  std::vector<u8> all((count + 1) * dstmt::kLen);
  se_group_records(key, lines, count, all.data());
  if (!walk_group(a, key, false, &kept)) return false;
  if (walk_group(a, key, true, nullptr) && put_all(a, all.data(), count + 1)) return true;
  // What is stored of the group goes, and the old records come back; the
  // status stays the first failure's.
  const u32 status = a->status;
  if (!walk_group(a, key, true, nullptr) || !put_all(a, kept.data(), kept.size() / dstmt::kLen))
    velt::sys_err("SE", __LINE__, "save() - the statement group could not be put back");
  a->status = status;
  return false;
}
