// The session files of the suspend's tests and fuzz target: read whole,
// and written from records.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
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

// Writes the background script at path (VELT_BG_SCRIPT names it): it takes
// the session id from its -session= argument into id, sets out to
// out_prefix followed by the id, then runs body.
inline bool write_bg_script(const std::string &path, const std::string &out_prefix, const std::string &body) {
  FILE *sh = std::fopen(path.c_str(), "w");
  if (sh == nullptr) return false;
  std::fprintf(sh,
               "#!/bin/sh\n"
               "for a; do case $a in -session=*) id=${a#-session=};; esac; done\n"
               "out=\"%s$id\"\n%s",
               out_prefix.c_str(), body.c_str());
  return std::fclose(sh) == 0 && chmod(path.c_str(), 0700) == 0;
}

}  // namespace rt_susp
