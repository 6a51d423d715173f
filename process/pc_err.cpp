// The compile-error list: its file and display invocation, the entries of
// one compile and their display.
#include "process/pc_err.h"

#include <algorithm>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "process/pc_rec.h"
#include "wm/wm.h"

namespace velt {
namespace {

constexpr const char *kModule = "PC";
constexpr u32 kCreateOptions = 2;
constexpr u16 kKeyLen = 36;  // application, version, type and name: the key's first four segments
constexpr u16 kSeCtxLen = 1296;
constexpr u16 kSeLineLen = 212;
constexpr u16 kStmtTextLen = 79;

// Bytes of the design record an entry of each kind copies (by kind - 1).
constexpr u16 kCopyLen[] = {440, 976, 228, 188, 204, 64, 152, 144, 108};
static_assert(sizeof(CMPL_ERR::rec) == *std::max_element(std::begin(kCopyLen), std::end(kCopyLen)));

// The file's own block, in the engine region: the access block refers to
// its record buffer by a 4-byte reference.
CMPL_ERR *g_rec = nullptr;

void point_at(arb *a, CMPL_ERR *r, u16 options) {
  a->rec = reinterpret_cast<u8 *>(r);
  a->rec_len = sizeof *r;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = options;
}

// Removes the entries an earlier compile of the process left: their
// numbers would be those of this compile's.
void remove_older(const CMPL_ERR *mine) {
  arb *a = cmpl_err_arb;
  for (;;) {
    std::memcpy(g_rec, mine, kKeyLen);
    g_rec->seq = 0;
    point_at(a, g_rec, kAoAfter | kAoHold);
    if (!fm_read(a)) return;
    if (std::memcmp(g_rec, mine, kKeyLen) != 0) {
      fm_release(a);
      return;
    }
    a->options = 0;
    if (!fm_del(a)) {
      checkstat(a->status, "can't delete CMPL_ERR", kModule, __LINE__);
      return;
    }
  }
}

// The statement's display line, as the statement editor shows it.
void render_stmt(CMPL_ERR *r) {
  if (se_gen_stmt_point == nullptr) return;
  u8 ctx[kSeCtxLen] = {};
  char line[kSeLineLen];
  std::memset(line, ' ', sizeof line);
  len_str out{kSeLineLen, 0, line};
  se_gen_stmt_point(ctx, &out, r->rec, 0, 0);
  std::memcpy(r->stmt, line, kStmtTextLen);
}

}  // namespace

void pc_cmpl_err_init() {
  if (g_rec == nullptr) g_rec = static_cast<CMPL_ERR *>(fm_zalloc(sizeof(CMPL_ERR)));
  if (cmpl_err_arb == nullptr) {
    struct {
      FDB fdb;
      KDB kdb[kCatKeys];
      SDB sdb[kCatSegs];
    } *d = static_cast<decltype(d)>(fm_zalloc(sizeof *d));
    INIT_CMPL_ERR_FDB(&d->fdb, d->kdb, d->sdb);
    if (!FM_CREATE(&d->fdb, com->base_scope, 1, kCreateOptions, 0x0F, 0x0F))
      checkstat(d->fdb.status, "can't create CMPL_ERR file", kModule, __LINE__);
    else
      cmpl_err_arb = d->fdb.fi_arb.get();
  }
  if (cmpl_err_invoc == nullptr) {
    auto *inv = static_cast<invoc *>(fm_zalloc(sizeof(invoc)));
    if (pi_invoc_point != nullptr) std::memcpy(inv, pi_invoc_point, sizeof *inv);
    std::memcpy(inv->ap, "0LA", 3);
    std::memcpy(inv->ver, "00", 2);
    inv->type = 2;
    ut_cpy_fill(inv->name, "EM BUILD ERRORS", sizeof inv->name);
    inv->kind = 2;
    cmpl_err_invoc = inv;
  }
}

}  // namespace velt

using namespace velt;

void pc_add_cmpl_err(pc_blk *pc, u16 kind, const void *rec, i32 msg, const char *text, u16 text_len) {
  pc_cmpl_err_init();
  if (cmpl_err_arb == nullptr) return;
  CMPL_ERR r;
  std::memset(&r, 0, sizeof r);
  std::memset(r.stmt, ' ', sizeof r.stmt);
  r.seq = ++pc->err_cnt;
  r.kind = kind;
  r.msg = msg;
  r.star = '*';
  std::memcpy(r.ap, pc->ap, sizeof r.ap);
  std::memcpy(r.ver, pc->ver, sizeof r.ver);
  r.proc_type = pc->dproc[dproc::kType];
  std::memcpy(r.proc_name, pc->dproc + dproc::kName, sizeof r.proc_name);
  std::memset(r.text, ' ', sizeof r.text);
  if (text != nullptr) std::memcpy(r.text, text, std::min<u16>(text_len, sizeof r.text));
  if (kind >= kCeProcess && kind <= kCeSort) {
    r.rec_len = kCopyLen[kind - 1];
    if (rec != nullptr) std::memcpy(r.rec, rec, r.rec_len);
    if (kind == kCeStmt) render_stmt(&r);
  } else {
    sys_err(kModule, __LINE__, "pc_add_cmpl_err() - unexpected case switch");
  }
  if (r.seq == 1) remove_older(&r);
  *g_rec = r;
  point_at(cmpl_err_arb, g_rec, 0);
  if (!fm_write(cmpl_err_arb)) checkstat(cmpl_err_arb->status, "can't add CMPL_ERR", kModule, __LINE__);
}

void pc_show_cmpl_err() {
  // The list's own process, failing to compile, would ask for the list
  // again from inside its own start, and so on without end.
  static bool showing = false;
  if (showing) return;
  showing = true;
  struct done {
    ~done() { showing = false; }
  } reset;
  pc_cmpl_err_init();
  invoc *inv = cmpl_err_invoc;
  inv->parent = nullptr;
  srf_desc d[2] = {{nullptr, 0, 0}, {nullptr, 0, 0}};
  for (srf_desc &s : d) {
    if (!wm_create_srf(&s, com->mark_scope)) {
      sys_err(kModule, __LINE__, "pc_show_cmpl_err() - unable to create surface");
      return;
    }
  }
  inv->surface1 = d[0].handle.get();
  inv->surface2 = d[1].handle.get();
  if (pi_exec_point != nullptr) pi_exec_point(inv);
}
