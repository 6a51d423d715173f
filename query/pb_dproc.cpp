// Reading a process design record.
#include <cstring>

#include "core/com.h"
#include "core/region.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "query/pb.h"

namespace {
constexpr const char *kModule = "PB";
constexpr u16 kDprocLen = velt::cat_rec_len("PROCESS");
// Inside the engine region, as every record buffer of a file access.
u8 *dproc_rec = nullptr;
}  // namespace

// The result points into one shared buffer that the next call overwrites, so copy what must last.
// The name must supply 30 characters; status may be null and is set only on failure.
const u8 *pb_get_dproc(const char *app, const char *ver, u8 type, const char *name, u32 *status) {
  const char a[4] = {app[0], app[1], app[2], 0};
  const char v[3] = {ver[0], ver[1], 0};
  velt::cat_file f(INIT_DPROC_FDB, a, v);
  if (f.open(com->level, kFoSysdirOpt, 1, 0x0F) != 1) {
    if (status != nullptr) *status = f.status();
    return nullptr;
  }
  arb *p = f.file();
  // Allocated at the first successful open, then reused.
  if (dproc_rec == nullptr) dproc_rec = static_cast<u8 *>(velt::region_static_alloc(kDprocLen));
  // Clears the previous record before the key, type then name, is laid down.
  std::memset(dproc_rec, ' ', kDprocLen);
  dproc_rec[0] = type;
  std::memcpy(dproc_rec + 1, name, 30);
  p->rec = dproc_rec;
  p->max_len = kDprocLen;
  p->key_num = 0;
  p->key_end = nullptr;
  p->options = kAoEqual;
  const bool got = fm_read(p) != 0;
  // Taken before the close, so the caller gets the read's own status.
  const u32 st = p->status;
  if (f.close() != 1) checkstat(f.status(), "can't close process file", kModule, __LINE__);
  if (!got) {
    if (status != nullptr) *status = st;
    return nullptr;
  }
  return dproc_rec;
}
