// The message rotation between shows: whether the current list holds a
// message not shown before, and the swap of the current and previous
// lists.
#include <cstring>

#include "fms/fms.h"
#include "proctypes/im.h"

using namespace velt;

namespace {

constexpr const char *kModule = "FP";
// A message record is the sequence (4 bytes), the class (2) and the text length (2), with the text
// from byte 8 on.
constexpr u32 kHead = 8;
constexpr u16 kClassError = 2, kClassCancel = 3;

// An empty list or a key without a match ends a search normally; other statuses are reported.
bool ended(const arb *a) { return a->status == kFsEof || a->status == kFsNotFound; }

// The previous list holds a record with the message's sequence, class,
// length and text.
bool shown_before(arb *prev, const u8 *msg) {
  // Kept and put back at the end, since the search works with a local prototype.
  u8 *const was = prev->rec.get();
  const u16 was_max = prev->max_len;
  u8 proto[kHead] = {};
  std::memcpy(proto, msg, 6);
  PROTO_FULL(prev, 0, proto);
  prev->options = 0;
  bool found = false;
  if (fm_start(prev)) {
    while (const u8 *r = fm_rdnxt_fast(prev, 0)) {
      // Records with the same sequence and class lie together in key order, so the first different
      // one ends the search.
      if (std::memcmp(r, msg, 6) != 0) break;
      const u16 n = get_u16le(msg + 6);
      if (get_u16le(r + 6) == n && std::memcmp(r + kHead, msg + kHead, n) == 0) {
        found = true;
        break;
      }
    }
  } else if (!ended(prev)) {
    checkstat(prev->status, "can't start prev_arb", kModule, __LINE__);
  }
  prev->rec = was;
  prev->max_len = was_max;
  return found;
}

}  // namespace

// cls gets the class of the last record examined and stays untouched when there is none.
bool chk_msg(arb *cur, arb *prev, u16 *cls) {
  if (cur == nullptr) return false;
  u8 *const was = cur->rec.get();
  const u16 was_max = cur->max_len;
  cur->key_num = 0;
  cur->key_end = nullptr;
  cur->options = kAoFirst;
  bool show = false;
  if (fm_start(cur)) {
    while (const u8 *r = fm_rdnxt_fast(cur, 0)) {
      const u16 c = get_u16le(r + 4);
      if (cls != nullptr) *cls = c;
      // Errors and cancel messages show even when repeated.
      if (c == kClassError || c == kClassCancel || prev == nullptr || !shown_before(prev, r)) {
        show = true;
        break;
      }
    }
  } else if (!ended(cur)) {
    checkstat(cur->status, "can't start cur msg file", kModule, __LINE__);
  }
  cur->rec = was;
  cur->max_len = was_max;
  return show;
}

bool new_msg(ref32<arb> *cur, ref32<arb> *prev, u16 *cls) {
  const bool show = chk_msg(cur->get(), prev->get(), cls);
  // Emptied only after the comparison that needs it; the swap then makes it the current list.
  if (arb *p = prev->get(); p != nullptr && !fm_del_all(p) && !ended(p))
    checkstat(p->status, "can't empty prev msg file", kModule, __LINE__);
  const ref32<arb> t = *cur;
  *cur = *prev;
  *prev = t;
  return show;
}
