// The pending-query file and the moves of a level's pending queries: the
// level cleared, copied to a submitted process's level, written into a
// session file and read back from one.
#include "query/qp_pend.h"

#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ss_path.h"
#include "fms/fm.h"
#include "query/pb.h"
#include "query/pb_susp.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_shr.h"

using namespace velt;

namespace {

constexpr const char *kModule = "QP";
constexpr u32 kPendHint = 50;
constexpr u16 kPathLen = sizeof(log_path);
// Suspend files and their copies: scoped memory files without a dictionary.
constexpr u32 kSuspOpts = kFoScopedTmp | kFoNoDict | kFoSysdirOpt;
constexpr u32 kCopyOpts = kFoScopedTmp | kFoCreateOpen;

[[noreturn]] void fatal(u32 status, const char *text, u32 line) {
  checkstat(status, text, kModule, line);
  unwind_to_frame(kEndAbort);
}

// The descriptor of a suspend file of the path: variable records of up to
// 32767 bytes, no keys.
void susp_fdb(FDB *f, const log_path &path) {
  INIT_FDB(f, kClassMemory, kSuspRecMax, 1, nullptr, 0);
  f->path = path;
  f->options = kSuspOpts;
}

// A region record of the path (file records are written from the region).
u8 *path_rec(const log_path &path) {
  auto *r = static_cast<u8 *>(fm_zalloc(kPathLen));
  std::memcpy(r, &path, kPathLen);
  return r;
}

// Starts the walking path at the first record of the level; false when the
// file is not there (nothing is pending anywhere).
bool start_level(u32 level, u8 *proto) {
  arb *a = pend_seq_arb;
  if (a == nullptr) return false;
  std::memset(proto, 0, kPathLen);
  put_u32le(proto, level);
  a->rec = proto;
  a->max_len = kPathLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = 0;
  if (!fm_start(a)) {
    if (a->status == kFsEof || a->status == kFsNotFound) return false;
    fatal(a->status, "can't start pend", __LINE__);
  }
  return true;
}

// The next record of the level on the walking path (with hold when asked),
// copied into *out; false past the level's last.
bool next_of_level(u32 level, log_path *out, u16 options = 0) {
  arb *a = pend_seq_arb;
  const u8 *r = fm_rdnxt_fast(a, options);
  if (r == nullptr || get_u32le(r) != level) {
    if (r != nullptr && (options & kAoHold) != 0) fm_release(a);
    return false;
  }
  std::memcpy(out, r, kPathLen);
  return true;
}

// The registrations of the level in key order.
std::vector<log_path> level_paths(u32 level) {
  std::vector<log_path> out;
  u8 *proto = static_cast<u8 *>(fm_zalloc(kPathLen));
  if (start_level(level, proto)) {
    log_path p;
    while (next_of_level(level, &p)) out.push_back(p);
    pend_seq_arb->rec = nullptr;
  }
  mm_free(proto);
  return out;
}

// Writes the registration of the path; the file manager's status, 0 done.
u32 add(const log_path &path) {
  qp_pend_init();
  arb *a = qp_pend_arb;
  a->rec = path_rec(path);
  a->rec_len = kPathLen;
  a->options = 0;
  const u8 ok = fm_write(a);
  mm_free(a->rec.get());
  a->rec = nullptr;
  return ok ? 0 : a->status;
}

// Takes the registration of the path away: whether it was there.
bool take(const log_path &path) {
  arb *a = qp_pend_arb;
  if (a == nullptr) return false;
  u8 *proto = path_rec(path);
  PROTO_FULL(a, 0, proto);
  const bool found = fm_read_fast(a, static_cast<u16>(kAoEqual | kAoHold)) != nullptr;
  if (found && !fm_del(a)) fatal(a->status, "can't delete pend record", __LINE__);
  mm_free(proto);
  a->rec = nullptr;
  return found;
}

// Copies a query specification file of the level when the level has one.
void copy_spec(u32 dst, u32 src, void (*init)(FDB *, KDB *, SDB *, u32)) {
  FDB f;
  KDB k[2];
  SDB s[8];
  init(&f, k, s, src);
  f.options |= kFoScopedTmp;
  // A level whose query processes never made the file has none to copy.
  FDB probe = f;
  if (!FM_OPEN(&probe, com->level, probe.options, 0x0F, 0x0F)) {
    if (probe.status == kFsNoFile) return;
    fatal(probe.status, "can't open source session file", __LINE__);
  }
  if (!FM_CLOSE(probe.fi_arb.get(), 0)) fatal(probe.fi_arb->status, "can't close src suspend", __LINE__);
  copy_fi(dst, src, &f);
}

}  // namespace

void qp_pend_init() {
  if (qp_pend_arb != nullptr) return;
  FDB fdb{};
  KDB kdb{};
  SDB sdb[3]{};
  INIT_FDB(&fdb, kClassMemory, kPathLen, 0, &kdb, 1);
  fdb.org = kOrgKeyed;
  INIT_KDB(&kdb, 0, kAscending, 0, sdb, 3);
  init_sdb_func(&sdb[0], 1, offsetof(log_path, scope), 4, kStBinary, kAscending);
  init_sdb_func(&sdb[1], 2, offsetof(log_path, app), 3, kStAlpha, kAscending);
  init_sdb_func(&sdb[2], 3, offsetof(log_path, file), 8, kStAlpha, kAscending);
  INIT_UNIQUE_PATH(&fdb, "QP", "PN", kPathData);
  if (!FM_CREATE(&fdb, com->base_scope, kPendHint, kFoCreateOpen, 0x0F, 0x0F) || fdb.fi_arb.get() == nullptr)
    fatal(fdb.status, "can't create pending file", __LINE__);
  arb *a = fdb.fi_arb.get();
  fm_att_req req{};
  arb *seq = FM_ATTACH(a, &req, com->base_scope);
  if (seq == nullptr) fatal(a->status, "pend attach failed", __LINE__);
  qp_pend_arb = a;
  pend_seq_arb = seq;
}

void qp_clr_scope(u32 level) {
  u8 *proto = static_cast<u8 *>(fm_zalloc(kPathLen));
  if (start_level(level, proto)) {
    log_path p;
    while (next_of_level(level, &p, kAoHold))
      if (!fm_del(pend_seq_arb)) fatal(pend_seq_arb->status, "can't delete pend record", __LINE__);
  }
  if (pend_seq_arb != nullptr) pend_seq_arb->rec = nullptr;
  mm_free(proto);
}

void copy_fi(u32 dst, u32 src, FDB *fdb) {
  FDB from = *fdb;
  from.fi_arb = nullptr;
  from.path.scope = src;
  if (!FM_OPEN(&from, com->level, from.options | kFoScopedTmp, 0x0F, 0x0F))
    fatal(from.status, "can't open source session file", __LINE__);
  FDB to = *fdb;
  to.fi_arb = nullptr;
  to.path.scope = dst;
  if (!FM_CREATE(&to, dst, kPendHint, to.options | kCopyOpts, 0x0F, 0x0F))
    fatal(to.status, "can't open dest suspend file", __LINE__);
  arb *s = from.fi_arb.get();
  arb *d = to.fi_arb.get();
  s->key_num = 0;
  s->key_end = nullptr;
  s->options = kAoFirst;
  if (fm_start(s)) {
    while (const u8 *r = fm_rdnxt_fast(s, 0)) {
      d->rec = const_cast<u8 *>(r);
      d->rec_len = s->rec_len;
      d->options = 0;
      if (!fm_write(d)) fatal(d->status, "can't copy suspend", __LINE__);
    }
  }
  if (s->status != 0 && s->status != kFsEof) fatal(s->status, "can't copy suspend", __LINE__);
  d->rec = nullptr;
  s->rec = nullptr;
  if (!FM_CLOSE(s, 0)) fatal(s->status, "can't close src suspend", __LINE__);
  if (!FM_CLOSE(d, 0)) fatal(d->status, "can't close dst suspend", __LINE__);
}

void qp_copy_pend(u32 dst, u32 src) {
  // The level's registrations first: the copies are written into the same
  // file, and a walk must not meet its own writes.
  const std::vector<log_path> pend = level_paths(src);
  for (size_t i = 0; i < pend.size(); ++i) {
    FDB f;
    susp_fdb(&f, pend[i]);
    copy_fi(dst, src, &f);
    if (i == 0)
      for (auto init : {INIT_QPARM_FDB, INIT_QSORT_FDB, INIT_QSLCT_FDB, INIT_QTAG_FDB}) copy_spec(dst, src, init);
    log_path moved = pend[i];
    moved.scope = dst;
    const u32 st = add(moved);
    if (st != 0) fatal(st, "can't add pend", __LINE__);
  }
}

void qp_save_pend(arb *session, u32 level) {
  u8 *proto = static_cast<u8 *>(fm_zalloc(kPathLen));
  for (const log_path &p : level_paths(level)) {
    FDB f;
    susp_fdb(&f, p);
    if (!FM_OPEN(&f, com->level, kSuspOpts, 0x0F, 0x0F)) fatal(f.status, "can't open source session file", __LINE__);
    std::memcpy(proto, &p, kPathLen);
    if (!stream_put(session, proto, kPathLen)) fatal(session->status, "can't write pend path", __LINE__);
    session->status = 0;
    arb *a = f.fi_arb.get();
    fm_save_fi(session, a);
    if (session->status != 0) fatal(session->status, "can't write pend path", __LINE__);
    if (!FM_CLOSE(a, 0)) fatal(a->status, "can't close src suspend", __LINE__);
  }
  proto[0] = 1;
  if (!stream_put(session, proto, 1)) fatal(session->status, "can't write pend path", __LINE__);
  mm_free(proto);
}

namespace {

// What a load of the section read, taken back when the section turns out
// damaged: the registrations and the files.
struct loaded {
  std::vector<log_path> paths;
  bool done = false;
  ~loaded() {
    if (done) return;
    for (const log_path &p : paths) {
      (void)take(p);
      FDB f;
      susp_fdb(&f, p);
      (void)FM_SCRATCH(&f, kSuspOpts);
    }
  }
};

const char *load_section(arb *session, u32 level, loaded &got) {
  // The caller's record buffer, given back before each read (a load reads
  // the stream its own way).
  u8 *const buf = session->rec.get();
  const u16 room = session->max_len;
  for (;;) {
    session->rec = buf;
    session->max_len = room;
    session->options = 0;
    if (!fm_rdnxt(session)) return session->status == kFsEof ? "the file ends before the end record" : "a read failed";
    const u16 len = session->rec_len;
    if (len == 1) return buf[0] == 1 ? nullptr : "an end record holding another value";
    if (len != kPathLen) return "a record neither a path nor the end record";
    log_path path;
    std::memcpy(&path, buf, kPathLen);
    path.scope = level;
    FDB f;
    susp_fdb(&f, path);
    const bool ok = fm_load_fi(&f, session, level) != 0;
    session->rec = buf;
    session->max_len = room;
    if (!ok) return "a suspend file's records cannot be loaded";
    if (arb *a = f.fi_arb.get(); a != nullptr && !FM_CLOSE(a, 0)) fatal(a->status, "can't close dst suspend", __LINE__);
    const u32 st = add(path);
    if (st == kFsDupKey) return "a pending query twice";
    if (st != 0) fatal(st, "can't write pend", __LINE__);
    got.paths.push_back(path);
  }
}

}  // namespace

const char *qp_load_pend(arb *session, u32 level) {
  loaded got;
  const char *bad = load_section(session, level, got);
  got.done = bad == nullptr;
  return bad;
}

void velt::qp_pend_register() {
  qp_copy_pend_point = [](u32 from, u32 to) { qp_copy_pend(to, from); };
  qp_save_pend_point = qp_save_pend;
  qp_load_pend_point = qp_load_pend;
  qp_add_pend_point = [](const log_path *path) { return add(*path); };
  qp_take_pend_point = [](const log_path *path) { return take(*path); };
  qp_clr_scope_point = qp_clr_scope;
}
