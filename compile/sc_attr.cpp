// The attribute statements and their builders.
#include "compile/sc_attr.h"

#include <cstring>
#include <string>
#include <vector>

#include "compile/sc_set.h"
#include "core/mm.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "types/cnv.h"
#include "types/delem.h"

using namespace velt;

namespace {

constexpr u32 kMsgUnknownAp = 101910;  // the field's application is not known
constexpr u32 kMsgElement = 102070;    // the ELEMENT design file cannot be opened
constexpr u32 kMsgNoApp = 102260;      // the file's application is not installed: ABORT
constexpr u32 kMsgNoFile = 102450;     // the file is not known to its application
constexpr u32 kMsgClash = 103990;      // two fields give the same attribute name
constexpr u32 kMsgKeyLong = 103991;    // the primary key is longer than the attribute's key

constexpr u16 kVGetAttrs = 101;
constexpr u16 kVPutAttrs = 102;
constexpr u16 kVDelAttrs = 103;
constexpr u16 kPropLen = 240;
constexpr u16 kPropShortLen = 36;
constexpr u32 kNone = 0xFFFFFFFF;

const DELEM *el(const u8 *celem) { return reinterpret_cast<const DELEM *>(celem); }

// Where a single statement keeps its operands, and what it emits.
struct single {
  u32 fld;    // field reference, or kNone
  u32 flags;  // of its compile
  u32 ap;     // application id of the file
  u32 file;   // file name
  u32 name;   // attribute name
  op code;
};
constexpr single kGetAttr{0, kRefNoLit, 30, 33, 41, op::GETPROP};
constexpr single kPutAttr{28, 2, 0, 3, 11, op::PUTPROP};
constexpr single kDelAttr{kNone, 0, 0, 3, 11, op::DELPROP};
constexpr single kMoveAttr{28, 2, 0, 3, 11, op::MOVEPROP};

// The instruction with its file, attribute name and key length.
u8 *prop(sc_blk *sc, op code, u16 size, const u8 *cfi, const char *name, u32 key_len) {
  u8 *p = inst_alloc(size, nullptr, sc);
  if (p == nullptr) return nullptr;
  std::memset(p, 0, size);
  put_u16le(p, static_cast<u16>(code));
  std::memcpy(p + 4, cfi + cfi_rec::kAp, 3);
  std::memcpy(p + 7, cfi + cfi_rec::kFile, 8);
  std::memcpy(p + 15, name, kAttrNameLen);
  put_u32le(p + 32, key_len);
  return p;
}

bool prop_cnv(sc_blk *sc, op code, const u8 *cfi, const char *name, const u8 *celem, u32 key_len) {
  const char ap[4] = {static_cast<char>(cfi[cfi_rec::kAp]), static_cast<char>(cfi[cfi_rec::kAp + 1]),
                      static_cast<char>(cfi[cfi_rec::kAp + 2]), 0};
  cnv_blk b{};
  if (!ib_celem_to_cnv(sc, celem, &b, ap)) {
    // The block tells why the field does not convert.
    if (b.status > 1) sc->msg = b.status;
    return false;
  }
  u8 *p = prop(sc, code, kPropLen, cfi, name, key_len);
  if (p == nullptr) return false;
  std::memcpy(p + 36, &b, sizeof b);
  return true;
}

// GETATTR, PUTATTR, DELATTR and MOVEATTR: the field operand into register
// 1, the file's primary key into register 2, the instruction.
bool cmpl_single(sc_blk *sc, const u8 *stmt, const single &s) {
  const u8 *ops = stmt + dstmt::kOps;
  em *m = sc->pcb->module.get();
  u8 kind = 0;
  // 1. The field; an unknown application has compiled into ABORT.
  u8 fld[celem_rec::kLen];
  if (s.fld != kNone) {
    sc_alpha_start(fld);
    if (!sc_cmpl_ref(sc, ops + s.fld, fld, 1, &kind, s.flags))
      return sc->msg == kMsgUnknownAp || sc_report(sc, sc->msg);
  }
  // 2. The file.
  const char ap[4] = {static_cast<char>(ops[s.ap]), static_cast<char>(ops[s.ap + 1]), static_cast<char>(ops[s.ap + 2]),
                      0};
  const char *file = reinterpret_cast<const char *>(ops + s.file);
  u8 *cap = pc_ap(ap, m);
  if (cap == nullptr) return bld_abort(sc, kMsgNoApp) || sc_report(sc, kMsgNoApp);
  u8 *cfi = nullptr;
  if (!pc_fi(cap, file, &cfi, sc->pc)) return sc_report(sc, kMsgNoFile);
  // 3. The primary key, when the file has one.
  u32 key_len = 0;
  u8 ref[fref::kLen];
  if (sc_get_primary_key(sc, ref, ap, file)) {
    u8 key[celem_rec::kLen];
    if (!sc_cmpl_ref(sc, ref, key, 2, &kind, 2)) return sc->msg == kMsgUnknownAp || sc_report(sc, sc->msg);
    key_len = el(key)->elem_len;
    if (key_len > kAttrKeyMax) return sc_report(sc, kMsgKeyLong);
  }
  // 4.
  const char *name = reinterpret_cast<const char *>(ops + s.name);
  bool ok = false;
  switch (s.code) {
    case op::GETPROP:
      ok = bld_getprop(sc, cfi, name, fld, key_len);
      break;
    case op::PUTPROP:
      ok = bld_putprop(sc, cfi, name, fld, key_len);
      break;
    case op::DELPROP:
      ok = bld_delprop(sc, cfi, name, key_len);
      break;
    default:
      ok = bld_moveprop(sc, cfi, name, key_len);
  }
  return ok || sc_report(sc, sc->msg);
}

// GETATTRS, PUTATTRS and DELATTRS: the single statement for every field of
// the field-giving file, compiled from a copy of the statement record under
// which its errors are reported.
bool cmpl_prec(sc_blk *sc, u8 *stmt, u16 verb) {
  const u8 *ops = stmt + dstmt::kOps;
  em *m = sc->pcb->module.get();
  const bool get = verb == kVGetAttrs;
  // 1. The field-giving file.
  const u8 *fap = ops + (get ? 0 : 11);
  const u8 *ffile = fap + 3;
  u32 n = 8;
  while (n > 0 && ffile[n - 1] == ' ') --n;
  // 2.
  const char ap[4] = {static_cast<char>(fap[0]), static_cast<char>(fap[1]), static_cast<char>(fap[2]), 0};
  u8 *cap = pc_ap(ap, m);
  if (cap == nullptr) return sc_report(sc, kMsgUnknownAp);
  arb *elems = pc_src_file(sc->pc, cap, kSlotElement);
  if (elems == nullptr) return sc_report(sc, kMsgElement);
  // 3. Its elements in field order.
  arb *path = pc_attach_prefix(elems, 2, ffile, 8, sc->pc->level);
  if (path == nullptr) return sc_report(sc, kMsgElement);
  auto *e = static_cast<DELEM *>(MM_ALLOC(sc_pool, sizeof(DELEM)));
  auto *copy = static_cast<u8 *>(MM_ALLOC(sc_pool, dstmt::kLen));
  path->rec = reinterpret_cast<u8 *>(e);
  path->max_len = sizeof *e;
  path->key_num = 2;
  path->key_end = nullptr;
  path->options = kAoFirst;
  bool ok = fm_start(path) != 0;
  if (!ok) sc_report(sc, kMsgElement);
  // Attribute names already given, of GETATTRS and PUTATTRS.
  std::vector<std::string> names;
  bool all = true;
  arb *a = sc->stmt;
  u8 *own = a->rec.get();
  path->options = 0;
  while (ok && fm_rdnxt(path)) {
    path->options = 0;
    // 4. Fields with storage of their own only.
    if (e->fld_class >= 2 && e->fld_class <= 5) continue;
    // 4.1 The name without the file's name and the blank after it.
    char name[kAttrNameLen];
    SET_BLANK(name, sizeof name);
    if (n + 1 < sizeof e->elem_name) {
      const u32 rest = static_cast<u32>(sizeof e->elem_name) - (n + 1);
      std::memcpy(name, e->elem_name + n + 1, rest < kAttrNameLen ? rest : kAttrNameLen);
    }
    // 4.2 The single statement.
    std::memcpy(copy, stmt, dstmt::kLen);
    u8 *c = copy + dstmt::kOps;
    SET_BLANK(c, dstmt::kOpsLen);
    auto field_ref = [&](u8 *r, const u8 *field_ap) {
      std::memset(r, 0, 2);
      put_u16le(r + fref::kOccKind, 2);
      std::memcpy(r + fref::kAp, field_ap, 3);
      std::memcpy(r + fref::kName, e->elem_name, 22);
    };
    const single *s = &kDelAttr;
    if (get) {
      s = &kGetAttr;
      field_ref(c, ops);
      std::memcpy(c + 30, ops + 11, 11);
      std::memcpy(c + 41, name, kAttrNameLen);
    } else {
      if (verb == kVPutAttrs) {
        s = &kPutAttr;
        field_ref(c + 28, ops + 11);
      }
      std::memcpy(c, ops, 11);
      std::memcpy(c + 11, name, kAttrNameLen);
    }
    // 4.3 Under the copy. Two fields whose names meet in 14 characters
    // would share one attribute: the second is refused.
    a->rec = copy;
    sc->msg = 0;
    const std::string key(name, kAttrNameLen);
    bool one;
    if (verb == kVDelAttrs) {
      one = cmpl_single(sc, copy, *s);
    } else {
      bool seen = false;
      for (const std::string &x : names) seen = seen || x == key;
      names.push_back(key);
      one = seen ? sc_report(sc, kMsgClash) : cmpl_single(sc, copy, *s);
    }
    a->rec = own;
    if (!one) {
      all = false;
      // The key does not fit for any of the fields: one report.
      if (sc->msg == kMsgKeyLong) break;
    }
  }
  // 5.
  fm_detach(path);
  mm_free(copy);
  mm_free(e);
  return ok && all;
}

}  // namespace

bool bld_getprop(sc_blk *sc, const u8 *cfi, const char *name, const u8 *celem, u32 key_len) {
  return prop_cnv(sc, op::GETPROP, cfi, name, celem, key_len);
}

bool bld_putprop(sc_blk *sc, const u8 *cfi, const char *name, const u8 *celem, u32 key_len) {
  return prop_cnv(sc, op::PUTPROP, cfi, name, celem, key_len);
}

bool bld_delprop(sc_blk *sc, const u8 *cfi, const char *name, u32 key_len) {
  return prop(sc, op::DELPROP, kPropShortLen, cfi, name, key_len) != nullptr;
}

bool bld_moveprop(sc_blk *sc, const u8 *cfi, const char *name, u32 key_len) {
  return prop(sc, op::MOVEPROP, kPropShortLen, cfi, name, key_len) != nullptr;
}

bool cmpl_getprop(sc_blk *sc, u8 *stmt) { return cmpl_single(sc, stmt, kGetAttr); }
bool cmpl_putprop(sc_blk *sc, u8 *stmt) { return cmpl_single(sc, stmt, kPutAttr); }
bool cmpl_delprop(sc_blk *sc, u8 *stmt) { return cmpl_single(sc, stmt, kDelAttr); }
bool cmpl_moveprop(sc_blk *sc, u8 *stmt) { return cmpl_single(sc, stmt, kMoveAttr); }
bool cmpl_getprec(sc_blk *sc, u8 *stmt) { return cmpl_prec(sc, stmt, kVGetAttrs); }
bool cmpl_putprec(sc_blk *sc, u8 *stmt) { return cmpl_prec(sc, stmt, kVPutAttrs); }
bool cmpl_delprec(sc_blk *sc, u8 *stmt) { return cmpl_prec(sc, stmt, kVDelAttrs); }
