// DRLEPASS: the request the editor hands the design application's editor
// processes, and the one the chooser leaves in its place.
#include <cstring>

#include "core/com.h"
#include "editor/se.h"
#include "editor/se_int.h"
#include "fms/fm.h"

namespace {

constexpr u32 kPassOptions = kFoCreateOpen | kFoNoDict | kFoSysdirOpt;

// Record 1 into the buffer, held or not.
bool read_first(velt::se_pass *p, u16 hold) {
  arb *a = p->file;
  a->rec = reinterpret_cast<u8 *>(&p->rec);
  a->max_len = sizeof p->rec;
  a->rrn = 1;
  a->options = static_cast<u16>(kAoEqual | hold);
  return fm_read(a) != 0;
}

}  // namespace

bool velt::se_pass_open(se_pass *p, const se_request *req) {
  *p = se_pass{};
  FDB f{};
  INIT_FDB(&f, kClassMemory, sizeof(se_request), 0, nullptr, 0);
  f.org = kOrgRelative;
  INIT_SRC_PATH(&f, "", "", "DRLEPASS", kPathData);
  std::memcpy(f.path.src_app, req->app, 3);
  std::memcpy(f.path.src_ver, req->ver, 2);
  if (!FM_CREATE(&f, com->base_scope, 0, kPassOptions, 0x0F, 0x0F) || f.fi_arb.get() == nullptr) return false;
  p->file = f.fi_arb.get();
  p->had = read_first(p, kAoHold);
  std::memcpy(&p->rec, req, sizeof p->rec);
  return true;
}

bool velt::se_pass_write(se_pass *p) {
  arb *a = p->file;
  if (a == nullptr) return false;
  a->rec = reinterpret_cast<u8 *>(&p->rec);
  a->rec_len = sizeof p->rec;
  a->rrn = 1;
  a->options = 0;
  const bool ok = (p->had ? fm_rewrite(a) : fm_write(a)) != 0;
  // A record added now is there for the next write of the same command.
  if (ok) p->had = true;
  return ok;
}

bool velt::se_pass_read(se_pass *p) { return p->file != nullptr && read_first(p, 0); }

bool velt::se_pass_close(se_pass *p) {
  arb *a = p->file;
  p->file = nullptr;
  return a == nullptr || FM_CLOSE(a, 0) != 0;
}
