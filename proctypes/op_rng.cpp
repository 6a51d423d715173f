// Range frames of the output processes: the frame each range level's
// heading and footing runs (a designer's, or one generated whose only
// content invokes STANDARD SUBHEADING or STANDARD SUBTOTAL), the check of
// the range layout between runs, and the subheading, subtotal and range
// column heading work files those processes print.
#include "proctypes/op_rng.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/invoc.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "interp/ii_fi.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_pcb_scr.h"
#include "process/pc_rec.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/op.h"
#include "proctypes/op_sum.h"
#include "query/pb.h"
#include "runtime/pi_addr.h"
#include "runtime/pi_cfi.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_mlog.h"
#include "runtime/pi_open.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_types.h"
#include "types/cnv.h"
#include "types/delem.h"
#include "types/num.h"

using namespace velt;

namespace {

constexpr char kModule[] = "op_rng";
constexpr u32 kWorkOptions = kFoSysdirOpt | kFoNoDict | kFoCreateOpen | kFoScopedTmp;
constexpr u32 kMsgGrandTotal = 300600, kMsgSubtotal = 300610, kMsgTotal = 300620;
constexpr u32 kCvCutStatus = 200050;
// The flags of a range table entry read here (4, a new page at the
// range's end, is the output loop's).
constexpr u32 kPrintHdg = 1, kPrintFtg = 2;

rng_ent *ranges(const PCB *pcb) { return static_cast<rng_ent *>(pcb->rng.get()); }

std::string msg_text(u32 number) {
  char buf[80];
  const u32 n = fp::msg_text(number, buf, sizeof buf);
  return std::string(buf, n);
}

// Closes the work file (options 0x200) and makes it again in the scope.
arb *renew_work(ref32<arb> &a, void (*init)(FDB *), u32 scope, const char *fail) {
  if (a.get() != nullptr) FM_CLOSE(a.get(), 0x200);
  a = nullptr;
  FDB fdb{};
  init(&fdb);
  fdb.path.scope = scope;
  if (FM_CREATE(&fdb, scope, 0, kWorkOptions, 0x0F, 0x00) && fdb.fi_arb.get() != nullptr) {
    a = fdb.fi_arb.get();
    return a.get();
  }
  checkstat(fdb.status, fail, kModule, __LINE__);
  return nullptr;
}

// The module's compiled field of the application and name, null none.
const u8 *compiled_field(const em *m, const char *ap, const char *name) {
  arb *a = m != nullptr ? m->sub[kEmCfld].get() : nullptr;
  if (a == nullptr) return nullptr;
  u8 key[cfld_rec::kLen] = {};
  std::memcpy(key + cfld_rec::kAp, ap, 3);
  std::memcpy(key + cfld_rec::kName, name, 22);
  return pc_read_at(a, 0, key);
}

// The range field and occurrence of a level: blank and 0 for level 0.
void level_field(const PCB *pcb, u16 level, char *ap, char *name, u16 *occ) {
  std::memset(ap, ' ', 3);
  std::memset(name, ' ', 22);
  *occ = 0;
  const rng_ent *r = ranges(pcb);
  if (level == 0 || r == nullptr || level >= pcb->rng_cnt) return;
  std::memcpy(ap, r[level].ap, 3);
  std::memcpy(name, r[level].elem, 22);
  *occ = r[level].level;
}

bool same_occ(u16 a, u16 b) { return a == b || (a <= 1 && b <= 1); }

// The designer's frame of the class with the range field and occurrence:
// its frame number, 0 none.
u32 designed_frame(PCB *pcb, u8 cls, const char *ap, const char *name, u16 occ) {
  const em *m = pcb->module.get();
  frm_ent *t = pcb_frames(pcb);
  if (t == nullptr) return 0;
  for (u32 n = 1; n <= m->frm_cnt; ++n) {
    const u8 *f = t[n].frm.get();
    if (f == nullptr || f[cfrm_rec::kType] != cls) continue;
    if (std::memcmp(f + cfrm_rec::kBrkAp, ap, 3) != 0 || std::memcmp(f + cfrm_rec::kBrkName, name, 22) != 0) continue;
    if (same_occ(get_u16le(f + cfrm_rec::kBrkOcc), occ)) return n;
  }
  return 0;
}

// Whether the totals file of the report holds a total item at or after
// the process's level.
bool has_totals(PCB *pcb, const op_state *s) {
  PCB *owner = s->rpt_start.get() != nullptr ? s->rpt_start.get() : pcb;
  arb *tot = op_st(owner)->tot_arb.get();
  if (tot == nullptr) return false;
  tot->key_num = 0;
  tot->key_end = nullptr;
  tot->options = kAoFirst;
  if (!fm_start(tot)) {
    if (tot->status != kFsEof && tot->status != kFsNotFound)
      checkstat(tot->status, "load_rng_frm_no() - auto total item start failed", kModule, __LINE__);
    return false;
  }
  while (const u8 *r = fm_rdnxt_fast(tot, 0))
    if (r[tb_rec::kLevel] >= s->rpt_level) return true;
  return false;
}

// Whether the process keeps a total of its own: an entry of its summary
// table with buckets. A joined child whose totals add straight into its
// parent's keeps none, and so has no grand total to show.
bool keeps_totals(const PCB *pcb, const op_state *s) {
  const auto *tbl = static_cast<const u8 *>(s->sum_tbl.get());
  const u32 n = tbl != nullptr ? pcb->module->sum_cnt + s->auto_tot_cnt : 0;
  for (u32 i = 0; i < n; ++i)
    if (get_u32le(tbl + i * sum_tbl_ent::kLen + sum_tbl_ent::kBuckets) != 0) return true;
  return false;
}

bool has_runtime_ap(const em *m) {
  arb *cap = m->sub[kEmCap].get();
  if (cap == nullptr) return false;
  u8 key[cap_rec::kLen] = {};
  std::memcpy(key + cap_rec::kAp, "0LA", 3);
  std::memcpy(key + cap_rec::kVer, "00", 2);
  const u8 *r = pc_read_at(cap, 0, key);
  return r != nullptr && std::memcmp(r + cap_rec::kVer, "00", 2) == 0;
}

void *zalloc(mm_pool_rec *pool, u32 n) {
  void *p = MM_ALLOC(pool, n);
  std::memset(p, 0, n);
  return p;
}

// The generated frame and child of the kind for the range field.
u32 generate(PCB *pcb, op_state *s, u8 kind, const char *ap, const char *name, u16 occ) {
  const em *m = pcb->module.get();
  if (!has_runtime_ap(m)) {
    sys_err(kModule, __LINE__, "load_rng_frm_no - can't file runtime ap");
    return 0;
  }
  const u32 fno = m->frm_cnt + s->gen_frm_cnt + 1u, cno = m->chld_cnt + s->gen_frm_cnt + 1u;
  frm_ent *frames = pcb_frames(pcb);
  chld_ent *kids = pcb_children(pcb);
  if (frames == nullptr || kids == nullptr || fno >= s->frm_entries || cno >= s->chld_entries) {
    sys_err(kModule, __LINE__, "load_rng_frm_no - no entry for a generated frame");
    return 0;
  }
  ++s->gen_frm_cnt;
  auto *f = static_cast<u8 *>(zalloc(pcb->pool.get(), cfrm_rec::kLen));
  f[cfrm_rec::kType] = kind;
  put_u32le(f + cfrm_rec::kNum, fno);
  put_u32le(f + cfrm_rec::kSeq, fno);
  f[cfrm_rec::kImgMode] = 1;
  std::memcpy(f + cfrm_rec::kBrkAp, ap, 3);
  std::memcpy(f + cfrm_rec::kBrkName, name, 22);
  put_u16le(f + cfrm_rec::kBrkOcc, occ == 0 ? 1 : occ);
  put_u16le(f + cfrm_rec::kFirstChld, static_cast<u16>(cno));
  put_u16le(f + cfrm_rec::kLastChld, static_cast<u16>(cno));
  // No event-point code: every entry names no page.
  for (u32 i = 0; i < 5; ++i) put_u16le(f + cfrm_rec::kEp + 4 * i, kNoPage);
  frames[fno].frm = f;
  frames[fno].holder = nullptr;
  auto *c = static_cast<u8 *>(zalloc(pcb->pool.get(), cchld_rec::kLen));
  put_u32le(c + cchld_rec::kNum, cno);
  put_u32le(c + cchld_rec::kFrmSeq, fno);
  invoc inv = pi_invoc;
  std::memcpy(inv.ap, "0LA", 3);
  std::memcpy(inv.ver, "00", 2);
  inv.type = kTypeOutput;
  ut_cpy_fill(inv.name, kind == kFcRngHdg ? kStdSubheading : kStdSubtotal, sizeof inv.name);
  inv.kind = 0;
  inv.auto_mode = 0;
  inv.can_cancel = 3;
  inv.query_byte2 = 1;
  std::memcpy(c + cchld_rec::kInvoc, &inv, sizeof inv);
  for (u32 i = 0; i < 2; ++i) put_u16le(c + cchld_rec::kEp + 4 * i, kNoPage);
  kids[cno].chld = c;
  return fno;
}

// A display conversion of the element into up to len characters.
bool display_block(const em *m, const char *ap, const DELEM &e, u16 len, cnv_blk *b) {
  sitm si;
  cv_bld_sitm(&si, &e, nullptr, ap, m->ver);
  si.rows = 1;
  si.cols = len;
  if (cv_cmpl(b, &si, nullptr) == 0) return false;
  if (e.elem_type == 1 && e.token_len != 0 && cv_load_token_point != nullptr)
    b->sec.alp.token_grp = cv_load_token_point(ap, m->ver, 0, e.elem_name);
  return true;
}

// The value at val shown through the block into out (len blanks first).
bool show(cnv_blk *b, const u8 *val, u8 *out, u16 len) {
  std::memset(out, ' ', len);
  b->int_addr = const_cast<u8 *>(val);
  b->int_ind = 0;
  b->dspl = reinterpret_cast<char *>(out);
  b->dspl_len = len;
  b->pitch = len;
  return cv_itoe(b) != 0 || b->status == kCvCutStatus;
}

// The open access block of the module's compiled file, null none.
arb *compiled_file(const em *m, const char *ap, const char *file) {
  u8 key[cfi_rec::kLen] = {};
  std::memcpy(key + cfi_rec::kAp, ap, 3);
  std::memcpy(key + cfi_rec::kFile, file, 8);
  const u8 *cfi = pi_get_cfi(m, key);
  const u32 slot = cfi != nullptr ? get_u32le(cfi + cfi_rec::kCtlIra) : 0;
  const auto *ref = slot != 0 ? static_cast<const u32 *>(from_off(slot)) : nullptr;
  const auto *fi = ref != nullptr ? static_cast<const fi_blk *>(from_off(*ref)) : nullptr;
  return fi != nullptr ? fi->fi_arb.get() : nullptr;
}

// The ELEMENT file of one of the module's applications, opened at the
// current level; null when the module has no such application or the file
// does not open (status in *status).
arb *open_elems(const em *m, const char *ap, u32 *status) {
  arb *cap = m->sub[kEmCap].get();
  u8 key[cap_rec::kLen] = {};
  std::memcpy(key + cap_rec::kAp, ap, 3);
  const u8 *r = cap != nullptr ? pc_read_at(cap, 0, key) : nullptr;
  *status = kFsNotFound;
  if (r == nullptr) return nullptr;
  const char a[4] = {ap[0], ap[1], ap[2], 0};
  const char ver[3] = {static_cast<char>(r[cap_rec::kVer]), static_cast<char>(r[cap_rec::kVer + 1]), 0};
  cat_file f(INIT_DELEM_FDB, a, ver);
  if (f.open(com->level, kFoSysdirOpt, 1, 0x0F) != 1) {
    *status = f.status();
    return nullptr;
  }
  return f.release();
}

bool read_elem(arb *el, const char *name, DELEM *e) {
  std::memset(static_cast<void *>(e), ' ', sizeof *e);
  std::memcpy(e->elem_name, name, sizeof e->elem_name);
  return pc_read_key(el, 0, reinterpret_cast<u8 *>(e), sizeof *e);
}

// The descriptive fields of the record the range field's value looks up
// (its element e, its value val), each written through put as the next
// subheading line rec.
template <class Put>
void looked_up(PCB *pcb, const em *m, const char *ap, const DELEM &e, const u8 *val, u8 *rec, Put put) {
  arb *file = compiled_file(m, e.lkp_app, e.lkp_fi);
  if (file == nullptr) {
    checkstat(kFsNotFound, "can't locate lookup file", kModule, __LINE__);
    return;
  }
  arb *el = pcb->elem_arb.get();
  arb *own = nullptr;
  if (std::memcmp(e.lkp_app, ap, 3) != 0) {
    u32 st = 0;
    own = el = open_elems(m, e.lkp_app, &st);
    if (el == nullptr) {
      checkstat(st, "fill_osub() - can't locate lookup field's cap record", kModule, __LINE__);
      return;
    }
  }
  const auto done = [&] {
    if (own != nullptr) FM_CLOSE(own, 0);
  };
  DELEM k;
  if (!read_elem(el, e.lkp_fld, &k)) {
    checkstat(el->status, "fill_osub() - can't locate lookup field's delem record", kModule, __LINE__);
    return done();
  }
  // The range value is the key: never more of it than the field holds.
  file->key_num = k.key_no;
  file->key.len = std::min(k.elem_len, e.elem_len);
  file->key.str = reinterpret_cast<char *>(const_cast<u8 *>(val));
  file->key_end = nullptr;
  file->options = kAoKeyArea | kAoEqual;
  if (!fm_read(file)) return done();
  // The module's fields of the looked-up record, in key 2 order.
  arb *cfld = m->sub[kEmCfld].get();
  u8 probe[cfld_rec::kLen] = {};
  std::memcpy(probe + cfld_rec::kAp, e.lkp_app, 3);
  put_u32le(probe + cfld_rec::kAno, k.elem_no);
  std::vector<std::string> names;
  if (cfld != nullptr) {
    cfld->rec = probe;
    cfld->max_len = cfld_rec::kLen;
    cfld->key_num = 2;
    cfld->key_end = probe + cfld_rec::kAno + 3;
    cfld->options = 0;
    if (!fm_start(cfld)) {
      if (cfld->status != kFsEof && cfld->status != kFsNotFound)
        checkstat(cfld->status, "fill_osub() - can't start cfld file", kModule, __LINE__);
    } else {
      while (const u8 *f = fm_rdnxt_fast(cfld, 0)) {
        if (std::memcmp(f + cfld_rec::kAp, e.lkp_app, 3) != 0 || get_u32le(f + cfld_rec::kAno) != k.elem_no) break;
        names.emplace_back(reinterpret_cast<const char *>(f + cfld_rec::kName), 22);
      }
    }
  }
  for (const std::string &n : names) {
    DELEM d;
    if (!read_elem(el, n.data(), &d)) continue;
    cnv_blk b;
    if (!display_block(m, e.lkp_app, d, kStdhsubLen, &b)) {
      checkstat(b.status, "fill_osub() - can't build cnv_blk for descriptive field", kModule, __LINE__);
      continue;
    }
    const u8 *buf = file->rec.get();
    if (buf == nullptr || static_cast<u32>(d.elem_off) + d.elem_len > file->max_len) {
      sys_err(kModule, __LINE__, "fill_osub() - can't find desc field's internal value");
      continue;
    }
    if (!show(&b, buf + d.elem_off, rec, kStdhsubLen)) {
      checkstat(b.status, "fill_osub() - can't produce desc field's external value", kModule, __LINE__);
      continue;
    }
    put();
  }
  done();
}

bool write_sum(PCB *pcb, arb *a, u16 col, u16 len, const u8 *text) {
  u8 rec[kStdtsumLen];
  put_u16le(rec + stdtsum_rec::kCol, col);
  put_u16le(rec + stdtsum_rec::kLen, len);
  std::memcpy(rec + stdtsum_rec::kText, text, 30);
  if (pc_write(a, rec, kStdtsumLen)) return true;
  (void)pcb;
  checkstat(a->status, "fill_osum() - runtime STDTSUM write failed", kModule, __LINE__);
  return false;
}

// The subtotal record of an item at its column: bucket L of the entry,
// shown with a copy of the item's conversion. Nothing when the entry has
// no buckets or fewer levels than L.
void sum_item(PCB *pcb, arb *a, const u8 *e, u16 level, const u8 *itm, const u8 *img, u16 width) {
  const i64 col =
      static_cast<i32>(get_u32le(itm + citm_rec::kCol)) - 1 + static_cast<i32>(get_u32le(img + cimg_rec::kCol));
  const auto *cb = reinterpret_cast<const cnv_blk *>(itm + citm_rec::kCnv);
  const u16 len = cb->dspl_len;
  if (col < 1 || col + len - 1 > width) return;
  const auto *b = static_cast<const u8 *>(from_off(get_u32le(e + sum_tbl_ent::kBuckets)));
  if (b == nullptr || level > get_u16le(e + sum_tbl_ent::kLast)) return;
  cnv_blk c;
  std::memcpy(&c, cb, sizeof c);
  // The bucket is a packed work variable shown as the item shows its field.
  reinterpret_cast<cv_num_sec *>(&c.sec)->kind = kNumPdVar;
  c.int_len = sizeof(pd_var);
  u8 text[30];
  std::memset(text, ' ', sizeof text);
  if (!show(&c, b + level * sizeof(pd_var), text, std::min<u16>(len, 30))) {
    checkstat(c.status, "fill_osum() - sum bucket conversion failed", kModule, __LINE__);
    return;
  }
  write_sum(pcb, a, static_cast<u16>(col), len, text);
}

}  // namespace

u32 load_rng_frm_designed(PCB *pcb, u16 level, u8 kind) {
  char ap[3], name[22];
  u16 occ = 0;
  level_field(pcb, level, ap, name, &occ);
  return designed_frame(pcb, kind, ap, name, occ);
}

u32 load_rng_frm_no(PCB *pcb, u16 level, u8 kind) {
  op_state *s = op_st(pcb);
  const em *m = pcb->module.get();
  char ap[3], name[22];
  u16 occ = 0;
  level_field(pcb, level, ap, name, &occ);
  const bool with = pcb->rng_cnt != 0 && ranges(pcb) != nullptr;
  const rng_ent *r = with && level < pcb->rng_cnt ? &ranges(pcb)[level] : nullptr;
  // A heading's range field is one of the module's compiled fields of the
  // PCF record.
  if (kind == kFcRngHdg && with && level != 0) {
    const u8 *fld = compiled_field(m, ap, name);
    if (fld == nullptr || std::memcmp(fld + cfld_rec::kAp, m->pcf_ap, 3) != 0 ||
        get_u32le(fld + cfld_rec::kAno) != m->pcf_num)
      return 0;
  }
  if (const u32 f = designed_frame(pcb, kind, ap, name, occ)) return f;
  if (!with) {
    if (kind == kFcRngHdg || !has_totals(pcb, s) || !keeps_totals(pcb, s)) return 0;
  } else {
    if (r == nullptr) return 0;
    if (kind == kFcRngHdg && (r->flags[kPrintHdg] == 0 || level == 0)) return 0;
    if (kind == kFcRngFtg && r->flags[kPrintFtg] == 0) return 0;
  }
  return generate(pcb, s, kind, ap, name, occ);
}

u8 chk_rng(PCB *pcb) {
  if (pcb->pcf_arb.get() == nullptr) return 0;
  op_state *s = op_st(pcb);
  const rng_ent *now = ranges(pcb);
  const auto *prev = reinterpret_cast<const rng_ent *>(s->rng_tbl_copy.get());
  bool changed = false;
  if (pcb->rng_cnt == 0 || now == nullptr) {
    changed = s->rng_cnt_prev != 0;
  } else if (pcb->rng_cnt != s->rng_cnt_prev || prev == nullptr) {
    changed = true;
  } else {
    for (u32 l = 0; l < pcb->rng_cnt && !changed; ++l) {
      const rng_ent &a = now[l], &b = prev[l];
      changed = std::memcmp(a.ap, b.ap, 3) != 0 || std::memcmp(a.elem, b.elem, 22) != 0 || a.level != b.level ||
                a.flags[kPrintHdg] != b.flags[kPrintHdg] || a.flags[kPrintFtg] != b.flags[kPrintFtg];
    }
  }
  if (!changed) return 0;
  DELETE_GENERATED_FRAMES(pcb);
  return 1;
}

void fill_osub(PCB *pcb) {
  op_state *s = op_st(pcb);
  rpt_blk *r = s->rpt.get();
  const em *m = pcb->module.get();
  if (r == nullptr) return;
  arb *a = renew_work(s->osub_arb, INIT_OSUB_FDB, r->scope, "runtime STDHSUB file create failed");
  if (a == nullptr) return;
  const u16 level = static_cast<u16>(pb_level(pcb->pcf_arb.get()));
  char ap[3], name[22];
  u16 occ = 0;
  level_field(pcb, level, ap, name, &occ);
  const u8 *fld = compiled_field(m, ap, name);
  if (fld == nullptr) {
    sys_err(kModule, __LINE__, "fill_osub() - can't find range field ");
    return;
  }
  u8 rec[kStdhsubLen];
  const auto put = [&]() {
    if (!pc_write(a, rec, kStdhsubLen))
      checkstat(a->status, "fill_osub() - runtime STDHSUB write failed", kModule, __LINE__);
  };
  std::memset(rec, ' ', sizeof rec);
  std::memcpy(rec, fld + cfld_rec::kLabel, 30);
  put();
  // The field's element, from the element file of its application.
  if (std::memcmp(ap, m->pcf_ap, 3) != 0) {
    checkstat(kFsNotFound, "fill_osub() - can't locate range field's cap record", kModule, __LINE__);
    return;
  }
  if (pcb->elem_arb.get() == nullptr) pcf_delem(pcb);
  arb *el = pcb->elem_arb.get();
  if (el == nullptr) {
    checkstat(kFsNotFound, "fill_osub() - can't open range field's delem file", kModule, __LINE__);
    return;
  }
  DELEM e;
  std::memset(static_cast<void *>(&e), ' ', sizeof e);
  std::memcpy(e.elem_name, name, sizeof e.elem_name);
  if (!pc_read_key(el, 0, reinterpret_cast<u8 *>(&e), sizeof e)) {
    checkstat(el->status, "fill_osub() - can't locate range field's delem record", kModule, __LINE__);
    return;
  }
  cnv_blk b;
  if (!display_block(m, ap, e, kStdhsubLen, &b)) {
    checkstat(b.status, "fill_osub() - can't cnv_blk for range field", kModule, __LINE__);
    return;
  }
  const u16 o = occ == 0 ? 1 : occ;
  const u8 *val = pi_find_addr(pcb, ap, e.elem_no, kLocArea, static_cast<i32>(e.elem_off + (o - 1u) * e.elem_len));
  if (val == nullptr) {
    sys_err(kModule, __LINE__, "fill_osub() - can't locate range field's internal value");
    return;
  }
  if (!show(&b, val, rec, kStdhsubLen)) {
    checkstat(b.status, "fill_osub() - can't produce range field's external value", kModule, __LINE__);
    return;
  }
  put();
  if (!ut_is_all(e.lkp_app, ' ', 3)) looked_up(pcb, m, ap, e, val, rec, put);
}

void osum_rec(PCB *pcb, u16 level) {
  op_state *s = op_st(pcb);
  PCB *owner = s->rpt_start.get() != nullptr ? s->rpt_start.get() : pcb;
  arb *a = op_st(owner)->osum_arb.get();
  rpt_blk *r = s->rpt.get();
  const u8 *std = r != nullptr ? r->std_rec.get() : nullptr;
  auto *tbl = static_cast<u8 *>(s->sum_tbl.get());
  const em *m = pcb->module.get();
  if (a == nullptr || std == nullptr || tbl == nullptr) return;
  const u16 width = get_u16le(std + std_rec::kWidth);
  frm_ent *frames = pcb_frames(pcb);
  img_ent *images = pcb_images(pcb);
  itm_state *items = pcb_itm_states(pcb);
  arb *refs = m->sum_ref.get();
  std::vector<bool> seen(m->frm_cnt + 1u);
  for (u32 f = load_frm_no(pcb, kFcDetail); f != 0 && f <= m->frm_cnt && !seen[f];) {
    seen[f] = true;
    const u8 *frm = frames != nullptr ? frames[f].frm.get() : nullptr;
    if (frm == nullptr) break;
    const u16 first = get_u16le(frm + cfrm_rec::kFirstImg), last = get_u16le(frm + cfrm_rec::kLastImg);
    for (u32 i = first; first != 0 && i <= last && images != nullptr; ++i) {
      const u8 *img = images[i].img.get();
      if (img == nullptr || img[cimg_rec::kHasTot] == 0) continue;
      const u16 fi = get_u16le(img + cimg_rec::kFirstItm), li = get_u16le(img + cimg_rec::kLastItm);
      for (u32 n = fi; fi != 0 && n <= li && items != nullptr; ++n) {
        const u8 *itm = items[n - 1].itm.get();
        if (itm == nullptr || itm[citm_rec::kTotKind] == 0 || refs == nullptr) continue;
        if (pi_chk_secr(static_cast<i32>(get_u32le(itm + citm_rec::kSecr + 4)), pcb) == 0) continue;
        u8 probe[sum_rec::kLen] = {};
        std::memcpy(probe + sum_rec::kAp, itm + citm_rec::kAp, 3);
        put_u32le(probe + sum_rec::kAno, get_u32le(itm + citm_rec::kAno));
        put_u32le(probe + sum_rec::kOff, get_u32le(itm + citm_rec::kOff));
        const u8 *ref = pc_read_at(refs, 1, probe);
        if (ref == nullptr) {
          checkstat(refs->status, "fill_osum() - can't locate summary reference", kModule, __LINE__);
          continue;
        }
        const u16 k = get_u16le(ref + sum_rec::kNum);
        if (k >= m->sum_cnt) continue;
        sum_item(pcb, a, tbl + k * sum_tbl_ent::kLen, level, itm, img, width);
      }
    }
    f = get_u32le(frm + cfrm_rec::kNext);
  }
  for (u32 i = m->sum_cnt; i < m->sum_cnt + s->auto_tot_cnt; ++i) {
    const u8 *e = tbl + i * sum_tbl_ent::kLen;
    const auto *itm = static_cast<const u8 *>(from_off(get_u32le(e + sum_tbl_ent::kItm)));
    const auto *img = static_cast<const u8 *>(from_off(get_u32le(e + sum_tbl_ent::kImg)));
    if (itm != nullptr && img != nullptr) sum_item(pcb, a, e, level, itm, img, width);
  }
}

void fill_osum(PCB *pcb) {
  op_state *s = op_st(pcb);
  PCB *owner = s->rpt_start.get() != nullptr ? s->rpt_start.get() : pcb;
  op_state *os = op_st(owner);
  rpt_blk *r = s->rpt.get();
  const em *m = pcb->module.get();
  if (r == nullptr) return;
  arb *a = renew_work(os->osum_arb, INIT_OSUM_FDB, r->scope, "runtime STDTSUM file create failed");
  if (a == nullptr) return;
  const u16 level = pcb->rng_cnt != 0 ? static_cast<u16>(pb_level(pcb->pcf_arb.get())) : 0;
  u8 label[30];
  std::memset(label, ' ', sizeof label);
  u32 title = kMsgGrandTotal;
  if (level > 0 && level < pcb->rng_cnt && ranges(pcb) != nullptr) {
    std::memcpy(label, ranges(pcb)[level].label, 30);
    title = kMsgSubtotal;
  } else if (owner != pcb) {
    title = kMsgTotal;
    arb *cfi = m->sub[kEmCfi].get();
    u8 key[cfi_rec::kLen] = {};
    std::memcpy(key + cfi_rec::kAp, m->pcf_ap, 3);
    std::memcpy(key + cfi_rec::kFile, m->pcf_file, 8);
    const u8 *rec = cfi != nullptr ? pc_read_at(cfi, 0, key) : nullptr;
    if (rec == nullptr) {
      sys_err(kModule, __LINE__, "fill_osum() - can't find PCF cfi record");
      return;
    }
    std::memcpy(label, rec + cfi_rec::kText, 30);
  }
  if (!write_sum(pcb, a, 0, 0, label)) return;
  u8 text[30];
  ut_cpy_fill(reinterpret_cast<char *>(text), msg_text(title).c_str(), 30);
  if (!write_sum(pcb, a, 0, 0, text)) return;
  osum_rec(pcb, level);
}

void fill_rng_colh(PCB *pcb) {
  op_state *s = op_st(pcb);
  rpt_blk *r = s->rpt.get();
  u8 *std = r != nullptr ? r->std_rec.get() : nullptr;
  if (std == nullptr) return;
  // A child that joined without the auto flag has no column heading file
  // of its own: nothing to rebuild.
  if (s->rpt_start.get() != pcb && s->oitm_arb.get() == nullptr) return;
  if (std[std_rec::kRebuild] == '1' && !op_prt_buf(pcb, 0, 0))
    sys_err(kModule, __LINE__, "fill_rng_colh, print buffer failed");
  if (s->oitm_arb.get() != nullptr) {
    FM_CLOSE(s->oitm_arb.get(), 0x200);
    s->oitm_arb = nullptr;
  }
  if (renew_work(s->oitm_arb, INIT_OITM_FDB, r->scope, "STDHITM file create failed") == nullptr) return;
  // The page's column headings come back before the next page is headed;
  // the detail frames' images claim their columns afresh, numbered from 1
  // as they register now.
  keep_page_colh(r);
  put_u16le(std + std_rec::kImgCounter, 1);
  std::memset(std + std_rec::kOwners, 0, 2 * 255);
  std[std_rec::kHdgMode] = kHdgRngCol;
  if (op_sum_fns.oitm_rec != nullptr) op_sum_fns.oitm_rec(pcb);
  // The page headings are still built at the first page.
  const u8 rebuild = std[std_rec::kRebuild];
  gen_std_colh(pcb);
  std[std_rec::kRebuild] = rebuild;
}

void velt::op_rng_register() {
  op_sum_fns.chk_rng = chk_rng;
  op_sum_fns.load_rng_frm_no = load_rng_frm_no;
  op_sum_fns.fill_osub = fill_osub;
  op_sum_fns.fill_osum = fill_osum;
  op_sum_fns.fill_rng_colh = fill_rng_colh;
}
