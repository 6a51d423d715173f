// The session files of the suspend's tests and fuzz target: read whole,
// and written from records.
#pragma once

#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "runtime/pi_susp.h"

namespace rt_susp {

using bytes = std::vector<u8>;

inline constexpr u32 kSessOpts = kFoSysdirOpt | kFoNoDict | kFoScopedTmp;

// Every record of the session file of the id, or none when it does not
// open; with remove set the file goes afterwards.
inline std::vector<bytes> records(const char *ap, const char *ver, const char *id, bool remove = false) {
  std::vector<bytes> out;
  FDB f;
  velt::pi_sess_fdb(&f, ap, ver, id);
  if (!FM_OPEN(&f, com->base_scope, kSessOpts, 0x0F, 0)) return out;
  arb *a = f.fi_arb.get();
  auto *buf = static_cast<u8 *>(velt::fm_zalloc(velt::kSessRecMax));
  a->rec = buf;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (fm_start(a)) {
    for (;;) {
      a->rec = buf;
      a->max_len = velt::kSessRecMax;
      a->options = 0;
      if (!fm_rdnxt(a)) break;
      out.emplace_back(buf, buf + a->rec_len);
    }
  }
  a->rec = nullptr;
  FM_CLOSE(a, remove ? kAoCloseDel : 0);
  mm_free(buf);
  return out;
}

// Writes the records (an empty one is left out) as the session file of
// the id; false when it cannot be made or written.
inline bool write(const char *ap, const char *ver, const char *id, const std::vector<bytes> &recs) {
  FDB f;
  velt::pi_sess_fdb(&f, ap, ver, id);
  if (!FM_CREATE(&f, com->base_scope, 0, kSessOpts | kFoCreateOpen, 0x0F, 0)) return false;
  arb *a = f.fi_arb.get();
  bool ok = true;
  for (const bytes &r : recs) {
    if (r.empty() || r.size() > velt::kSessRecMax) continue;
    u8 *b = static_cast<u8 *>(velt::fm_zalloc(static_cast<u32>(r.size())));
    std::memcpy(b, r.data(), r.size());
    ok = ok && velt::stream_put(a, b, static_cast<u16>(r.size()));
    mm_free(b);
  }
  return FM_CLOSE(a, 0) != 0 && ok;
}

}  // namespace rt_susp
