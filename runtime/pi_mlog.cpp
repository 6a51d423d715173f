// The modification log of the primary file's updates.
#include "runtime/pi_mlog.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "fms/fms_cat.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "runtime/pi_cfi.h"
#include "types/cnv.h"
#include "types/delem.h"

using namespace velt;

namespace {

constexpr const char *kModule = "pi_mlog";
constexpr u32 kCvCut = 200050;  // the value was cut to the width
constexpr u8 kFcDomainField = 1, kFcGroupHeader = 2;

void fatal(u32 status, const char *text) { checkstat(status, text, kModule, __LINE__); }

// A field of the primary file: its compiled record, its offset.
struct pcf_field {
  const u8 *cfld;
  u16 off;
};

// The CFLD records of the primary file in record-offset order.
std::vector<pcf_field> pcf_fields(const em *m) {
  std::vector<pcf_field> out;
  arb *a = m->sub[kEmCfld].get();
  if (a == nullptr) return out;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return out;
  while (const u8 *r = fm_rdnxt_fast(a, 0)) {
    if (std::memcmp(r + cfld_rec::kAp, m->pcf_ap, 3) != 0 || get_u32le(r + cfld_rec::kAno) != m->pcf_num) continue;
    out.push_back({r, get_u16le(r + cfld_rec::kInit)});
  }
  std::stable_sort(out.begin(), out.end(), [](const pcf_field &x, const pcf_field &y) { return x.off < y.off; });
  return out;
}

// The field's data element from the PCB's ELEMENT file.
bool read_elem(PCB *pcb, const u8 *cfld, DELEM *e) {
  if (pcb->elem_arb.get() == nullptr) pcf_delem(pcb);
  arb *el = pcb->elem_arb.get();
  if (el == nullptr) return false;
  std::memset(static_cast<void *>(e), ' ', sizeof *e);
  std::memcpy(e->elem_name, cfld + cfld_rec::kName, sizeof e->elem_name);
  return pc_read_key(el, 0, reinterpret_cast<u8 *>(e), sizeof *e);
}

// A display conversion of the element, width columns wide (0: the
// element's own display width).
bool compile(const em *m, const DELEM &e, u16 width, cnv_blk *b) {
  sitm s;
  cv_bld_sitm(&s, &e, nullptr, m->pcf_ap, m->ver);
  if (width != 0) {
    s.rows = 1;
    s.cols = width;
  }
  if (cv_cmpl(b, &s, nullptr) == 0) return false;
  // A token field's text is its own group's (as cv_get_cnv loads it).
  cv_alp_sec &a = b->sec.alp;
  if (b->cnv_type == ET_ALP && a.token_grp != 0 && cv_load_token_point != nullptr)
    a.token_grp = cv_load_token_point(m->pcf_ap, m->ver, static_cast<u8>(a.token_kind), a.token_name);
  return true;
}

// The conversion of a field's value for the log: at the field's display
// width (all its rows on one), at most the log's 40 columns, so that the
// log reads like the screen. Its width; 0 when it does not compile.
u16 compile_for_log(const em *m, const DELEM &e, cnv_blk *b) {
  if (!compile(m, e, 0, b)) return 0;
  u32 width = b->cols * std::max<u32>(b->rows, 1);
  if (width == 0) width = e.elem_len;
  width = std::min<u32>(width, kMlogText);
  if (width == 0) return 0;
  if ((width != b->cols || b->rows != 1) && !compile(m, e, static_cast<u16>(width), b)) return 0;
  return static_cast<u16>(width);
}

// The user's password (USER's field at 202): the log shows asterisks in
// its place, whatever it holds.
constexpr u32 kUserPassword = 202;
bool is_password(const em *m, const DELEM &e) {
  return std::memcmp(m->pcf_ap, "0SA", 3) == 0 && std::memcmp(m->pcf_file, "USER    ", 8) == 0 &&
         e.elem_off == kUserPassword;
}

// The value at val in displayed form into out (width columns, the 40 of
// a log value blanked first; a password's columns asterisks); a value cut
// to the width is accepted.
bool display(cnv_blk *b, const u8 *val, u8 *out, u16 width, bool hide = false) {
  std::memset(out, ' ', kMlogText);
  if (hide) {
    std::memset(out, '*', width);
    return true;
  }
  b->int_addr = const_cast<u8 *>(val);
  b->int_ind = 0;
  b->dspl = reinterpret_cast<char *>(out);
  b->dspl_len = width;
  b->pitch = width;
  return cv_itoe(b) != 0 || b->status == kCvCut;
}

// The work record and the owner's log.
struct mlog_writer {
  PCB *pcb;
  arb *log;
  u8 *rec;
  explicit mlog_writer(PCB *p) : pcb(p), log(nullptr), rec(nullptr) {
    PCB *owner = p->mlog_owner.get();
    log = owner != nullptr ? owner->mlog_arb.get() : nullptr;
    rec = static_cast<u8 *>(MM_ALLOC(p->pool.get() != nullptr ? p->pool.get() : mm_generic_pool(), kMlogLen));
    std::memset(rec, ' ', kMlogLen);
  }
  ~mlog_writer() { mm_free(rec); }
  mlog_writer(const mlog_writer &) = delete;
  mlog_writer &operator=(const mlog_writer &) = delete;
  bool write() {
    if (log == nullptr) return false;
    log->rec = rec;
    log->rec_len = kMlogLen;
    log->options = 0;
    if (fm_write(log)) return true;
    fatal(log->status, "runtime STDMLOG write failed");
    return false;
  }
};

u32 pcf_len(PCB *pcb) {
  const arb *a = pcb->pcf_arb.get();
  return a != nullptr ? a->max_len : 0;
}

// The record line of the update.
bool header(PCB *pcb, mlog_writer &w, u8 kind, const u8 *rec) {
  const em *m = pcb->module.get();
  if (m == nullptr) return false;
  w.rec[kMlogKind] = kind;
  std::memcpy(w.rec + kMlogAp, m->pcf_ap, 3);
  std::memset(w.rec + kMlogName, ' ', 30);
  std::memcpy(w.rec + kMlogName, m->pcf_file, 8);
  // A record line has no occurrence: 0, which its print shows blank.
  w.rec[kMlogOcc] = 0;
  if (!pcf_key_text(pcb, rec, reinterpret_cast<char *>(w.rec + kMlogOld))) return false;
  return w.write();
}

void field_line_start(mlog_writer &w) {
  w.rec[kMlogKind] = kMlogField;
  std::memset(w.rec + kMlogAp, ' ', 3);
  std::memset(w.rec + kMlogOld, ' ', kMlogText);
}

// Every occurrence of every field of rec (add and delete).
void all_fields(PCB *pcb, mlog_writer &w, const u8 *rec) {
  const em *m = pcb->module.get();
  const u32 len = pcf_len(pcb);
  field_line_start(w);
  for (const pcf_field &f : pcf_fields(m)) {
    std::memset(w.rec + kMlogName, ' ', 30);
    std::memcpy(w.rec + kMlogName, f.cfld + cfld_rec::kName, 22);
    DELEM e;
    if (!read_elem(pcb, f.cfld, &e))
      return fatal(pcb->elem_arb.get() ? pcb->elem_arb->status : kFsNotFound, "can't locate field delem");
    cnv_blk b{};
    const u16 width = compile_for_log(m, e, &b);
    if (width == 0) return fatal(b.status, "key segment conversion failure");
    const u16 occurs = std::max<u16>(e.occurs, 1);
    const bool hide = is_password(m, e);
    for (u16 j = 0; j < occurs; ++j) {
      const u32 at = e.elem_off + static_cast<u32>(j) * e.elem_len;
      if (at + e.elem_len > len) return fatal(kFsNotFound, "can't locate field's internal address");
      w.rec[kMlogOcc] = occurs == 1 ? 0 : static_cast<u8>(j + 1);
      if (!display(&b, rec + at, w.rec + kMlogNew, width, hide)) return fatal(b.status, "key field conversion failure");
      if (!w.write()) return;
    }
  }
}

}  // namespace

bool velt::pcf_key_text(PCB *pcb, const u8 *rec, char *text) {
  std::memset(text, ' ', kMlogText);
  const em *m = pcb->module.get();
  if (m == nullptr) return false;
  u8 proto[cap_rec::kLen];
  std::memset(proto, ' ', sizeof proto);
  std::memcpy(proto + cap_rec::kAp, m->pcf_ap, 3);
  if (m->sub[kEmCap].get() == nullptr || pc_read_at(m->sub[kEmCap].get(), 0, proto) == nullptr) {
    fatal(kFsNotFound, "can't locate pcf cap");
    return false;
  }
  u8 key[cfi_rec::kLen];
  std::memset(key, ' ', sizeof key);
  std::memcpy(key + cfi_rec::kAp, m->pcf_ap, 3);
  std::memcpy(key + cfi_rec::kFile, m->pcf_file, 8);
  const auto *fdb = reinterpret_cast<const FDB *>(pi_get_cfi(m, key));
  const KDB *kdb = fdb != nullptr ? fdb->kdb.get() : nullptr;
  if (kdb == nullptr) return true;
  u8 k = 0;
  while (k < fdb->key_cnt && kdb[k].key_num != 0) ++k;
  if (k == fdb->key_cnt) return true;
  const SDB *sdb = kdb[k].sdb.get();
  const std::vector<pcf_field> fields = pcf_fields(m);
  const u32 len = pcf_len(pcb);
  u32 used = 0;  // characters up to the last non-blank
  for (u8 s = 0; s < kdb[k].seg_cnt && sdb != nullptr; ++s) {
    const u16 off = sdb[s].offset;
    auto f = std::find_if(fields.begin(), fields.end(), [&](const pcf_field &x) { return x.off >= off; });
    if (f == fields.end()) {
      fatal(kFsNotFound, "can't locate key segment cfld");
      return false;
    }
    DELEM e;
    if (!read_elem(pcb, f->cfld, &e)) {
      fatal(kFsNotFound, "can't locate key segment delem");
      return false;
    }
    // One blank after the text so far; with no column left the text is
    // complete.
    const u32 at = used == 0 ? 0 : used + 1;
    if (at >= kMlogText) return true;
    cnv_blk b{};
    if (!compile(m, e, 0, &b)) {
      fatal(b.status, "key segment conversion failure");
      return false;
    }
    if (static_cast<u32>(off) + sdb[s].length > len) {
      fatal(kFsNotFound, "can't locate key segment internal address");
      return false;
    }
    // A segment that would end past the last column is not shown.
    const u32 width = b.cols;
    if (width == 0 || at + width > kMlogText) return true;
    u8 out[kMlogText];
    if (!display(&b, rec + off, out, static_cast<u16>(width))) {
      fatal(b.status, "key segment conversion failure");
      return false;
    }
    std::memcpy(text + at, out, width);
    used = at + width;
    while (used > 0 && text[used - 1] == ' ') --used;
  }
  return true;
}

void INIT_MLOG_FDB(FDB *fdb, u32 unique) {
  INIT_FDB(fdb, kClassMemory, kMlogLen, 0, nullptr, 0);
  fdb->org = kOrgSequential;
  INIT_TMP_PATH(fdb, "0LA", "00", "STDMLOG ", unique);
}

void pcf_delem(PCB *pcb) {
  const em *m = pcb->module.get();
  if (m == nullptr) return;
  u8 proto[cap_rec::kLen];
  std::memset(proto, ' ', sizeof proto);
  std::memcpy(proto + cap_rec::kAp, m->pcf_ap, 3);
  const u8 *cap = m->sub[kEmCap].get() != nullptr ? pc_read_at(m->sub[kEmCap].get(), 0, proto) : nullptr;
  if (cap == nullptr) return fatal(kFsNotFound, "can't locate pcf cap");
  const char ap[4] = {m->pcf_ap[0], m->pcf_ap[1], m->pcf_ap[2], 0};
  const char ver[3] = {static_cast<char>(cap[cap_rec::kVer]), static_cast<char>(cap[cap_rec::kVer + 1]), 0};
  cat_file f(INIT_DELEM_FDB, ap, ver);
  if (f.open(com->level, kFoSysdirOpt, 1, 0x0F) != 1) return fatal(f.status(), "can't open pcf delem file");
  pcb->elem_arb = f.release();
}

void pcf_log_add(PCB *pcb) {
  arb *a = pcb->pcf_arb.get();
  mlog_writer w(pcb);
  if (a == nullptr || !header(pcb, w, kMlogAdd, a->rec.get())) return;
  all_fields(pcb, w, a->rec.get());
}

void pcf_log_delete(PCB *pcb, const u8 *rec) {
  mlog_writer w(pcb);
  if (!header(pcb, w, kMlogDelete, rec)) return;
  all_fields(pcb, w, rec);
}

void pcf_log_change(PCB *pcb) {
  arb *a = pcb->pcf_arb.get();
  const u8 *before = pcb->before_img.get();
  if (a == nullptr || before == nullptr) return;
  const u8 *rec = a->rec.get();
  const u32 len = a->max_len;
  mlog_writer w(pcb);
  if (!header(pcb, w, kMlogChange, rec)) return;
  field_line_start(w);
  const em *m = pcb->module.get();
  const std::vector<pcf_field> fields = pcf_fields(m);
  if (fields.empty()) return;
  // Each field occurrence whose bytes differ, in record order; a change in
  // bytes no field covers is logged as the first occurrence after it.
  auto next_diff = [&](u32 from) {
    while (from < len && before[from] == rec[from]) ++from;
    return from;
  };
  size_t fi = 0;
  for (u32 d = next_diff(0); d < len && fi < fields.size(); ++fi) {
    while (fi + 1 < fields.size() && fields[fi + 1].off <= d) ++fi;
    DELEM e;
    if (!read_elem(pcb, fields[fi].cfld, &e)) return fatal(kFsNotFound, "can't locate field delem");
    const u16 occurs = std::max<u16>(e.occurs, 1);
    cnv_blk b{};
    const u16 width = compile_for_log(m, e, &b);
    if (width == 0) return fatal(b.status, "key segment conversion failure");
    const bool hide = is_password(m, e);
    std::memset(w.rec + kMlogName, ' ', 30);
    std::memcpy(w.rec + kMlogName, fields[fi].cfld + cfld_rec::kName, 22);
    for (u16 j = 0; j < occurs && d < len; ++j) {
      const u32 at = e.elem_off + static_cast<u32>(j) * e.elem_len, end = at + e.elem_len;
      if (end <= d) continue;
      if (end > len) return fatal(kFsNotFound, "can't locate field's internal address");
      w.rec[kMlogOcc] = occurs == 1 ? 0 : static_cast<u8>(j + 1);
      if (!display(&b, before + at, w.rec + kMlogOld, width, hide) ||
          !display(&b, rec + at, w.rec + kMlogNew, width, hide))
        return fatal(b.status, "key field conversion failure");
      if (!w.write()) return;
      d = next_diff(end);
    }
  }
}

bool velt::pcf_key_parts(PCB *pcb, const u8 *rec, std::vector<std::string> *parts) {
  parts->clear();
  const em *m = pcb->module.get();
  arb *pk = m != nullptr ? m->pk.get() : nullptr;
  if (pk == nullptr) return true;
  std::vector<u16> segs;  // element sequences
  pk->key_num = 0;
  pk->key_end = nullptr;
  pk->options = kAoFirst;
  if (fm_start(pk))
    while (const u8 *s = fm_rdnxt_fast(pk, 0))
      if (get_u16le(s + pk_rec::kKeyNum) == 0) segs.push_back(get_u16le(s + pk_rec::kFldNum));
  if (segs.empty()) return true;
  if (pcb->elem_arb.get() == nullptr) pcf_delem(pcb);
  arb *el = pcb->elem_arb.get();
  if (el == nullptr) return false;
  const u32 len = pcf_len(pcb);
  // A group stands for its fields, up to its last one.
  std::vector<DELEM> fields;
  // A field the key lists again, alone and in its group, counts once.
  auto add = [&](const DELEM &e) {
    for (const DELEM &f : fields)
      if (std::memcmp(f.elem_name, e.elem_name, sizeof e.elem_name) == 0) return;
    fields.push_back(e);
  };
  for (const u16 seq : segs) {
    DELEM e;
    std::memset(static_cast<void *>(&e), ' ', sizeof e);
    if (!pc_read_elem_seq(el, m->pcf_file, seq, &e)) {
      fatal(kFsNotFound, "can't locate key field delem");
      return false;
    }
    if (e.fld_class != kFcGroupHeader) {
      add(e);
      continue;
    }
    for (u32 n = seq + 1u;; ++n) {
      DELEM f;
      std::memset(static_cast<void *>(&f), ' ', sizeof f);
      if (!pc_read_elem_seq(el, m->pcf_file, n, &f)) break;
      if (f.fld_class == kFcDomainField) add(f);
      if (std::memcmp(f.elem_name, e.base_name, sizeof e.base_name) == 0) break;
    }
  }
  for (const DELEM &e : fields) {
    const u16 off = e.elem_off;
    cnv_blk b{};
    if (!compile(m, e, 0, &b)) {
      fatal(b.status, "key field conversion failure");
      return false;
    }
    const u32 width = std::min<u32>(b.cols, kMlogText);
    if (static_cast<u32>(off) + e.elem_len > len) {
      fatal(kFsNotFound, "can't locate key field internal address");
      return false;
    }
    u8 out[kMlogText];
    if (width != 0 && !display(&b, rec + off, out, static_cast<u16>(width))) {
      fatal(b.status, "key field conversion failure");
      return false;
    }
    std::string t(reinterpret_cast<const char *>(out), width);
    t.erase(t.find_last_not_of(' ') + 1);
    parts->push_back(t);
  }
  return true;
}
