// Opening a process's files, its range table, and the routines over its
// record areas and system record.
#include "runtime/pi_open.h"

#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "runtime/pi_addr.h"
#include "runtime/pi_cfi.h"
#include "runtime/pi_dyna.h"
#include "runtime/pi_invoc.h"

using namespace velt;

namespace {

// Walks a module's table of file records, opens or creates the files marked for it and ties each
// one to its record area. The walk also recognises the primary file, whose stream is attached only
// afterwards, and a process started from a query may then get a range table built in two passes
// over the sort records. State passes between the steps through the PCB, the module's file records
// and the per-file blocks reached through IRA slots. The remaining routines serve a running
// process: they find record areas, copy constraint values, and set the status line and system
// record. Registration hands four of the routines to other code as function pointers.
constexpr const char *kModule = "PI";
constexpr u32 kMsgOpenFail = 300270;
constexpr u32 kReportByte = 116;  // CFI: report open failures
constexpr u32 kLangByte = 158;    // CFI: the file is language-dependent
constexpr u32 kOptOpen = 0x600;
constexpr u8 kModeOpen = 1;
constexpr u8 kModeCreate = 2;
constexpr u8 kTypeInput = 2;
constexpr u8 kDefaultKey = 0xFE;
constexpr u8 kAccessAll = 15;
constexpr u8 kShareAll = 15;
constexpr u8 kRangeCat = 7;
constexpr u16 kQueryKeyLen = 33;  // the sort records' query application and name
constexpr u32 kElemLabel = 95;

// Exactly three bytes are compared, so neither side needs a terminator, but both must have three
// readable bytes.
bool is_app(const char *a, const char *b) { return std::memcmp(a, b, 3) == 0; }

// The value of the IRA slot a CFI record refers to (offset at).
u8 *slot_value(const u8 *cfi, u32 at) {
  // Two hops: the CFI record holds the offset of a slot, and the slot holds the offset of the
  // area. The slot is read at each call, so the result follows whatever it holds at that moment.
  auto *slot = static_cast<u32 *>(from_off(get_u32le(cfi + at)));
  return slot != nullptr ? static_cast<u8 *>(from_off(*slot)) : nullptr;
}

// The process's pool; the runtime's own while the process has none.
mm_pool_rec *proc_pool(const PCB *pcb) { return pcb->pool ? pcb->pool.get() : pi_pool; }

// The file-failure report of a starting process; it unwinds. Without it
// the failure is the file manager's fatal report.
void fi_err(PCB *pcb, const FDB *fdb, u32 status) {
  // With the hook set, its report replaces checkstat. Callers still clear handles or return after
  // this call, so they do not depend on it unwinding.
  if (pi_fi_err_point != nullptr) {
    pi_fi_err_point(pcb, fdb, kMsgOpenFail, status);
    return;
  }
  checkstat(status, "pi_open_fi() - file open failed", kModule, __LINE__);
}

// Completes the file's logical path for the process (in the CFI record).
void complete_path(PCB *pcb, FDB *fdb) {
  const u8 *pdf5 = pcb_pdf(pcb, pdf::PDF5, pdf::kPdfDesignVersion + 2);
  log_path &p = fdb->path;
  // Three exclusive cases: a file of 0AD takes the design application and version, a scoped
  // temporary or memory file gets a blank database, and any other takes the process database.
  // Without the system record the first and last leave the path as the CFI record had it.
  if (is_app(p.app, "0AD")) {
    if (pdf5 != nullptr) {
      std::memcpy(p.src_app, pdf5 + pdf::kPdfDesignApplication, 3);
      std::memcpy(p.src_ver, pdf5 + pdf::kPdfDesignVersion, 2);
    }
  } else if ((fdb->options & kFoScopedTmp) || fdb->fi_class == kClassMemory) {
    std::memset(p.db, ' ', 3);
  } else if (pdf5 != nullptr) {
    std::memcpy(p.db, pdf5 + pdf::kPdfProcessDatabase, 3);
  }
}

// Opens (mode 1) or creates and opens (mode 2) the file of the block.
void open_one(PCB *pcb, u8 *cfi, FDB *fdb, fi_blk *fi) {
  if (fi->open_mode == kModeOpen) {
    fdb->options |= kOptOpen;
    fdb->fi_arb = fi->fi_arb;
    if (!fm__open(fdb, fi->open_scope)) {
      // The cleared handle is copied into the block below, so a failed open leaves the block
      // without a file. In this mode the failure is reported only when the CFI record asks for it;
      // a failure in create mode is reported regardless.
      fdb->fi_arb = nullptr;
      if (cfi[kReportByte] != 0) fi_err(pcb, fdb, fdb->status);
    }
  } else if (fi->open_mode == kModeCreate) {
    fdb->options |= kFoJoin;
    fdb->fi_arb = fi->fi_arb;
    // The holder's level names the file only for one kept at its share
    // category (a scoped temporary); any other file's path has none.
    if (fdb->options & kFoScopedTmp) fdb->path.scope = fi->own_scope;
    if (!fm__create(fdb, fi->own_scope)) fi_err(pcb, fdb, fdb->status);
    if (!fm__open(fdb, fi->open_scope)) {
      fdb->fi_arb = nullptr;
      fi_err(pcb, fdb, fdb->status);
    }
  }
  fi->fi_arb = fdb->fi_arb;
  // Clearing the mode after the attempt, whether it succeeded or not, keeps a later walk from
  // opening or creating the file again.
  fi->open_mode = 0;
  fi->cur_key = 0;
}

// One CFI record of the walk.
void open_cfi(PCB *pcb, em *m, u8 *cfi) {
  auto *fi = reinterpret_cast<fi_blk *>(slot_value(cfi, cfi_rec::kCtlIra));
  if (fi == nullptr) return;
  // The CFI record starts with the file's FDB, so the options, path and access set through this
  // pointer stay in the module's record.
  auto *fdb = reinterpret_cast<FDB *>(cfi);
  fdb->options |= kFoEvents;
  if (fi->open_mode != 0 && fdb->fi_class != 0) {
    complete_path(pcb, fdb);
    if (access_all_files) fdb->access = kAccessAll;
    // A file without access is left out altogether: its mode stays set, its buffer is not pointed
    // anywhere, and it is not recognised as the primary file.
    if (fdb->access == 0) return;
    open_one(pcb, cfi, fdb, fi);
  }
  // Taken only after open_one, which may just have stored or cleared the handle.
  arb *a = fi->fi_arb.get();
  if (cfi[kLangByte] != 0 && a != nullptr) fm_set_lang(a, "ENG", com->lang);
  if (fdb->fi_class != 0 && fdb->fi_arb && a != nullptr) a->rec = slot_value(cfi, cfi_rec::kRecIra);
  // An area number counts only together with its application, so both must match. The block is
  // noted even when the file is not open, which lets pi_open_pcf attach the stream later.
  if (m->pcf_num == get_u32le(cfi + cfi_rec::kRecAno) &&
      is_app(m->pcf_ap, reinterpret_cast<char *>(cfi) + cfi_rec::kAp)) {
    pcb->pcf_blk = fi;
    // Only an input process needs the two extra record buffers. The test on before_img keeps a
    // repeated walk from allocating them again.
    if (pcb->inv.type == kTypeInput && !pcb->before_img) {
      pcb->before_img = static_cast<u8 *>(MM_ALLOC(proc_pool(pcb), fdb->rec_len));
      pcb->rec2 = static_cast<u8 *>(MM_ALLOC(proc_pool(pcb), fdb->rec_len));
    }
  }
}

// The primary stream: attached, keyed and at its first record.
void open_pcf(PCB *pcb, em *m) {
  auto *fi = static_cast<fi_blk *>(pcb->pcf_blk.get());
  u8 *cfi = pi_get_cfi(m, fi->cfi.get());
  arb *file = fi->fi_arb.get();
  if (cfi == nullptr || file == nullptr) return;
  auto *fdb = reinterpret_cast<FDB *>(cfi);
  if (fdb->fi_class == 0) return;
  // A copy of the shared default request, so the changes below affect this attach alone.
  fm_att_req req = *fm_fad;
  if (pcb->pcf_scb) req.scb = static_cast<SCB *>(pcb->pcf_scb.get());
  // Runs after the scan control block is set, so the hook sees that block and can still replace
  // it.
  if (pb_auto_setup_point != nullptr) pb_auto_setup_point(pcb, &req);
  arb *s = FM_ATTACH(file, &req, com->mark_scope);
  if (s == nullptr) {
    fi_err(pcb, fdb, file->status);
    return;
  }
  s->rec = slot_value(cfi, cfi_rec::kRecIra);
  // Stored before the start, because bld_rng reads the stream from the PCB and pi_open_pcf uses it
  // to tell that the attach is done.
  pcb->pcf_arb = s;
  pi_dyna_add(pcb, nullptr);
  // A key number up to 254 is used as given; a larger one, such as 255, selects the module's own
  // key for the primary file.
  s->key_num = pcb->inv.key_no <= kDefaultKey ? pcb->inv.key_no : m->pcf_key;
  s->key_end = nullptr;
  s->options = kAoFirst;
  if (!fm_start(s) && cfi[kReportByte] != 0) fi_err(pcb, fdb, s->status);
  const u8 t = pcb->inv.type;
  if (t == 3 || t == 4 || t == 7) {
    // A blank first character means no query was named, so any earlier range table is dropped
    // instead of rebuilt.
    if (pcb->inv.query_name[0] != ' ') {
      bld_rng(pcb);
    } else {
      pcb->rng = nullptr;
      pcb->rng_cnt = 0;
    }
  }
}

}  // namespace

void velt::pi_open_pcf(PCB *pcb) {
  // The file itself is not opened here: open_pcf returns quietly while the block still has no
  // handle.
  if (pcb == nullptr || !pcb->pcf_blk || pcb->pcf_arb || pcb->inv.type == kProcFile || !pcb->module) return;
  open_pcf(pcb, pcb->module.get());
}

namespace {

// The scope level of a PCB's pool (the current level without one).
u32 pool_scope(const PCB *pcb) {
  const mm_pool_rec *p = pcb != nullptr ? pcb->pool.get() : nullptr;
  return p != nullptr ? p->scope : com->level;
}

// The label of an element: its ELEMENT record's, blank when the record or
// the file is missing. Files stay open with the process's scope.
void elem_label(PCB *pcb, const u8 *sort, char *label) {
  // Blanked first, so an early return leaves 30 blanks. The label is fixed-width and has no
  // terminator.
  std::memset(label, ' ', 30);
  const u8 *pdf6 = pcb_pdf(pcb, pdf::PDF6, pdf::kPdfProcessVersion + 2);
  const char ap[4] = {static_cast<char>(sort[qsort_rec::kFldAp]), static_cast<char>(sort[qsort_rec::kFldAp + 1]),
                      static_cast<char>(sort[qsort_rec::kFldAp + 2]), 0};
  char ver[3] = {' ', ' ', 0};
  if (pdf6 != nullptr) std::memcpy(ver, pdf6 + pdf::kPdfProcessVersion, 2);
  cat_file f(INIT_DELEM_FDB, ap, ver);
  if (f.open(pool_scope(pcb), 0, 1, kShareAll) != 1) return;
  // Releasing the handle keeps the file open after the cat_file object goes out of scope.
  arb *el = f.release();
  u8 proto[sizeof(DELEM)];
  std::memset(proto, ' ', sizeof proto);
  // The same buffer serves as search key and as record buffer: the name goes in here, the read
  // fills in the record, and the label is then taken from it.
  std::memcpy(proto + offsetof(DELEM, elem_name), sort + qsort_rec::kFld, 22);
  el->rec = proto;
  el->rec_len = sizeof proto;
  el->max_len = sizeof proto;
  PROTO_FULL(el, 0, proto);
  el->options = kAoEqual;
  if (!fm_read(el)) {
    checkstat(el->status, "bad read delem file", kModule, __LINE__);
    return;
  }
  std::memcpy(label, proto + kElemLabel, 30);
}

// Positions the sort stream at its first record.
bool first(arb *s) {
  s->key_num = 0;
  s->key_end = nullptr;
  s->options = kAoFirst;
  if (fm_start(s)) return true;
  // An empty selection is a normal outcome and gives a quiet false; any other status is reported.
  if (s->status != kFsEof && s->status != kFsNotFound)
    checkstat(s->status, "can't start QSORT file", kModule, __LINE__);
  return false;
}

// Reads the next sort record into buf.
bool next(arb *s, u8 *buf) {
  s->rec = buf;
  s->max_len = qsort_rec::kLen;
  s->options = 0;
  return fm_rdnxt(s) != 0;
}

void close_sorts(arb *s, arb *file) {
  // The stream goes before the file it was attached to.
  if (!fm_detach(s)) checkstat(s->status, "can't close QSORT file", kModule, __LINE__);
  if (!FM_CLOSE(file, 0)) checkstat(file->status, "can't close QSORT file", kModule, __LINE__);
}

// The offset, length pairs of constraint values against the value text and
// the record: all inside, or a damaged module.
struct cns_span {
  u32 from, to, len;
};
bool spans_ok(const std::vector<cns_span> &spans, u32 text_len, u32 rec_len) {
  // The sums cannot wrap in 32 bits. Offsets and lengths are 16-bit values, and even 65535
  // consecutive lengths of 65535 add up to 4294836225. As an example, offset 10 with length 5 fits
  // a text of 15 bytes but not one of 14.
  for (const cns_span &v : spans)
    if (v.from + v.len > text_len || v.to + v.len > rec_len) return false;
  return true;
}

// The primary file's record length (its CFI record), 0 when unknown.
u32 pcf_rec_len(const PCB *pcb) {
  const em *m = pcb->module.get();
  if (m == nullptr) return 0;
  u8 key[cfi_rec::kLen];
  std::memcpy(key + cfi_rec::kAp, m->pcf_ap, 3);
  std::memcpy(key + cfi_rec::kFile, m->pcf_file, 8);
  const u8 *cfi = pi_get_cfi(m, key);
  // A result of 0 makes spans_ok refuse any span with a length, so nothing is copied into a record
  // of unknown size.
  return cfi != nullptr ? reinterpret_cast<const FDB *>(cfi)->rec_len : 0;
}

// The constraint-values block at the head of the scan control chain.
struct cns_blk {
  u8 type;
  u8 pad[3];
  ref32<void> next;
  len_str vals;
  u16 cnt;
  u8 pad18[2];
  // One entry per value, cnt in all, each giving a length and a place in the record; the values
  // themselves lie back to back in vals.
  ref32<u8> map;
};
constexpr u8 kScbValues = 4;

}  // namespace

void pi_open_fi(PCB *pcb) {
  em *m = pcb != nullptr ? pcb->module.get() : nullptr;
  arb *cfis = m != nullptr ? m->sub[kEmCfi].get() : nullptr;
  if (cfis == nullptr) return;
  ++em_cfi_epoch;
  cfis->key_num = 0;
  // An empty key and no end key make the walk cover the whole subfile.
  cfis->key = len_str{};
  cfis->key_end = nullptr;
  cfis->options = kAoFirst;
  if (!fm_start(cfis)) {
    checkstat(cfis->status, "invoc_proc() - cfi start failed", kModule, __LINE__);
    return;
  }
  while (u8 *cfi = fm_rdnxt_fast(cfis, 0)) open_cfi(pcb, m, cfi);
  // Must follow the walk, since the walk both opens the primary file and sets pcf_blk.
  if (pcb->pcf_blk && pcb->inv.type != kProcFile) open_pcf(pcb, m);
}

void bld_rng(PCB *pcb) {
  if (pcb == nullptr) {
    sys_err(kModule, __LINE__, "NULL pcb pointer");
    return;
  }
  // Cleared before any test, so each early return leaves the process without a range table.
  pcb->rng = nullptr;
  pcb->rng_cnt = 0;
  if (pb_breaks_point == nullptr || !pb_breaks_point(pcb->pcf_arb.get())) return;
  // The sort file is looked up at the scope of the PCB holding this category, and at the process's
  // own when there is no holder.
  const PCB *holder = pcb->holders[kRangeCat].get();
  cat_file q(INIT_QSORT_FDB, pool_scope(holder != nullptr ? holder : pcb));
  if (q.open(com->level, 0, 1, kShareAll) != 1) {
    if (q.status() != kFsNoFile) CHECK_FI(0, q.fdb(), "can't open QSORT file");
    return;
  }
  arb *file = q.release();
  u8 prefix[kQueryKeyLen];
  std::memcpy(prefix, pcb->inv.query_ap, 3);
  std::memcpy(prefix + 3, pcb->inv.query_name, 30);
  // The 33-byte prefix, 3 for the application and 30 for the query name, limits the stream to this
  // query's sort records.
  arb *s = pc_attach_prefix(file, 0, prefix, sizeof prefix, com->level);
  if (s == nullptr) {
    sys_err(kModule, __LINE__, "attach failed");
    return;
  }
  u8 buf[qsort_rec::kLen];
  u32 cnt = 0;
  bool blank_first = false, read_one = false;
  if (first(s)) {
    while (next(s, buf)) {
      // Only the first record decides this: a sequence other than 0 there calls for a blank entry
      // ahead of the real ones.
      if (!read_one) blank_first = get_u32le(buf + qsort_rec::kSeq) != 0;
      read_one = true;
      if (buf[qsort_rec::kInLimit] == '1') ++cnt;
    }
  }
  if (cnt == 0) {
    close_sorts(s, file);
    return;
  }
  // Added after the zero test, so a blank entry never forms a table alone. Three records with
  // sequences 1, 2, 3 and limit marks 1, 0, 1 count 2 and get 3 entries; were the first sequence
  // 0, they would get 2.
  if (blank_first) ++cnt;
  // The count is a byte of the PCB: more sort fields than it holds are not kept.
  if (cnt > 0xFF) cnt = 0xFF;
  auto *tbl = static_cast<rng_ent *>(MM_ALLOC(proc_pool(pcb), cnt * sizeof(rng_ent)));
  std::memset(tbl, 0, cnt * sizeof(rng_ent));
  u32 n = 0;
  if (blank_first) {
    std::memset(tbl[0].ap, ' ', 3);
    std::memset(tbl[0].elem, ' ', 22);
    std::memset(tbl[0].label, ' ', 30);
    n = 1;
  }
  // The order is not ascending: flags[2] comes from byte 73 and flags[3] from byte 72.
  static constexpr u32 kFlagAt[5] = {70, 71, 73, 72, 74};
  if (first(s)) {
    // The second pass restarts the same stream. The bound on n keeps it inside the table when the
    // count was cut to 255.
    while (n < cnt && next(s, buf)) {
      if (buf[qsort_rec::kInLimit] != '1') continue;
      rng_ent &e = tbl[n++];
      std::memcpy(e.ap, buf + qsort_rec::kFldAp, 3);
      std::memcpy(e.elem, buf + qsort_rec::kFld, 22);
      elem_label(pcb, buf, e.label);
      const u16 level = get_u16le(buf + qsort_rec::kOcc);
      // Occurrence 0 is stored as level 1, so a real entry never has level 0; only the blank
      // leading entry keeps it.
      e.level = level != 0 ? level : 1;
      for (int i = 0; i < 5; ++i) e.flags[i] = buf[kFlagAt[i]] == '1';
    }
  }
  pcb->rng = tbl;
  // Takes the number of entries filled, not the number counted, in case the second pass delivered
  // fewer.
  pcb->rng_cnt = static_cast<u8>(n);
  close_sorts(s, file);
}

u8 *pi_find_rec(PCB *pcb, const char *ap, const char *file) {
  const em *m = pcb != nullptr ? pcb->module.get() : nullptr;
  if (m == nullptr || ap == nullptr || file == nullptr) return nullptr;
  u8 key[cfi_rec::kLen];
  // Copies exactly 3 and 8 bytes, so a shorter file name must come padded to its full width.
  std::memcpy(key + cfi_rec::kAp, ap, 3);
  std::memcpy(key + cfi_rec::kFile, file, 8);
  const u8 *cfi = pi_get_cfi(m, key);
  if (cfi == nullptr) return nullptr;
  return pi_find_addr(pcb, ap, get_u32le(cfi + cfi_rec::kRecAno), kLocArea, 0);
}

void pi_set_cns(PCB *pcb, u8 *rec) {
  if (pcb == nullptr || rec == nullptr) return;
  const invoc &inv = pcb->inv;
  const u8 *vals = nullptr;
  u32 text_len = 0;
  std::vector<cns_span> spans;
  if (inv.auto_mode == 1) {
    const auto *map = static_cast<const u8 *>(inv.cns_map.get());
    const auto *desc = static_cast<const u8 *>(inv.cns_desc.get());
    vals = static_cast<const u8 *>(inv.cns_vals.get());
    text_len = inv.cns_len;
    if (map == nullptr || desc == nullptr || vals == nullptr) return;
    for (u32 i = 0; i < inv.cns_count; ++i) {
      const u8 *d = desc + static_cast<size_t>(i) * cns_rec::kCdbLen;
      // Descriptor i and map entry i belong together: the descriptor says where the value lies and
      // how long it is, the map where it goes. A zero flag skips the pair.
      if (d[cns_rec::kCdbFlag] == 0) continue;
      spans.push_back({get_u16le(d + cns_rec::kCdbDataOff),
                       get_u16le(map + static_cast<size_t>(i) * cns_rec::kMapLen + cns_rec::kMapOff),
                       get_u16le(d + cns_rec::kCdbLength)});
    }
  } else {
    const auto *b = static_cast<const cns_blk *>(pcb->pcf_scb.get());
    if (b == nullptr || b->type != kScbValues || b->cnt == 0 || !b->map) return;
    vals = reinterpret_cast<const u8 *>(b->vals.str.get());
    text_len = b->vals.len;
    u32 at = 0;
    for (u32 i = 0; i < b->cnt; ++i) {
      const u8 *e = b->map.get() + static_cast<size_t>(i) * cns_rec::kMapLen;
      const u32 len = get_u16le(e + cns_rec::kMapLength);
      spans.push_back({at, get_u16le(e + cns_rec::kMapOff), len});
      // Offsets build up from the lengths: values of 3 and 2 bytes start at 0 and 3, and a third
      // would start at 5.
      at += len;
    }
  }
  if (spans.empty()) return;
  // All spans are checked before the first copy, so a refused set leaves the record untouched
  // rather than half filled.
  if (vals == nullptr || !spans_ok(spans, text_len, pcf_rec_len(pcb))) {
    sys_err(kModule, __LINE__, "pi_set_cns() - constraint past the record or its values");
    if (em *m = pcb->module.get()) pl_drop_damaged(m);
    return;
  }
  for (const cns_span &v : spans) std::memcpy(rec + v.to, vals + v.from, v.len);
}

namespace {

// The design process a system administration screen runs under (the
// design menu's database screens), or null.
PCB *design_parent(PCB *p) {
  if (!is_app(p->inv.ap, "0SA") && !is_app(p->inv.ap, "0DB")) return nullptr;
  // Parents are searched from the nearest upward, so the closest 0AD process wins.
  for (PCB *q = p->inv.parent.get(); q != nullptr; q = q->inv.parent.get())
    if (is_app(q->inv.ap, "0AD")) return q;
  return nullptr;
}

}  // namespace

void pi_upd_stat(PCB *pcb) {
  PCB *p = pcb;
  while (p != nullptr && is_app(p->inv.ap, "0LA")) p = p->inv.parent.get();
  // A system administration screen started from the design menu works on
  // the application designed: the status line names it, as the design
  // screens do.
  if (PCB *d = p != nullptr ? design_parent(p) : nullptr) p = d;
  // Reached with a null pcb, or when each process up the chain belongs to 0LA.
  if (p == nullptr) {
    std::memset(com->db_id, ' ', 3);
    std::memset(com->app_id, ' ', 3);
    std::memset(com->app_ver, ' ', 2);
  } else {
    const u8 *pdf5 = pcb_pdf(p, pdf::PDF5, pdf::kPdfDesignVersion + 2);
    const u8 *pdf6 = pcb_pdf(p, pdf::PDF6, pdf::kPdfProcessVersion + 2);
    const u8 *pdf3 = pcb_pdf(p, pdf::PDF3, pdf::kPdfSelectedDatabase + 3);
    // Blanked up front because only some branches below fill it. The application and version, by
    // contrast, keep their earlier values when the system record is not available.
    std::memset(com->db_id, ' ', 3);
    if (is_app(p->inv.ap, "0AD")) {
      if (pdf5 != nullptr) {
        std::memcpy(com->app_id, pdf5 + pdf::kPdfDesignApplication, 3);
        std::memcpy(com->app_ver, pdf5 + pdf::kPdfDesignVersion, 2);
      }
    } else {
      if (!is_app(p->inv.ap, "0SA") && !is_app(p->inv.ap, "0DB") && pdf3 != nullptr)
        std::memcpy(com->db_id, pdf3 + pdf::kPdfSelectedDatabase, 3);
      if (pdf6 != nullptr) {
        std::memcpy(com->app_id, pdf6 + pdf::kPdfProcessApplication, 3);
        std::memcpy(com->app_ver, pdf6 + pdf::kPdfProcessVersion, 2);
      }
    }
  }
  if (pcb == nullptr) return;
  // The type is that of the process passed in, not of the ancestor whose names were shown. Types 1
  // and 2 refresh through the hook, 3 to 10 need nothing here, and others are an error.
  const u8 t = pcb->inv.type;
  if (t == 1 || t == 2) {
    if (pi_type_stat_point != nullptr) pi_type_stat_point(pcb);
  } else if (t < 3 || t > 10) {
    sys_err(kModule, __LINE__, "invoc_proc() - bad proc. type");
  }
}

void pi_set_sys(PCB *pcb, const log_path *path) {
  if (pcb == nullptr) return;
  em *m = pcb->module.get();
  if (m != nullptr && pcb->ira && m->ira) {
    // Copies slot 0 and one slot per data location, but not the layout word that init_pcb puts
    // last. With 5 locations that is 6 words out of the PCB's 7.
    std::memcpy(m->ira.get(), pcb->ira.get(), (static_cast<size_t>(m->dlf_cnt) + 1) * sizeof(u32));
    m->pcb = pcb;
  }
  // A null path still links the module above and only leaves the system record alone.
  if (path == nullptr) return;
  if (u8 *pdf5 = pcb_pdf(pcb, pdf::PDF5, pdf::kPdfDesignVersion + 2)) {
    std::memcpy(pdf5 + pdf::kPdfProcessDatabase, path->db, 3);
    std::memcpy(pdf5 + pdf::kPdfDesignApplication, path->src_app, 3);
    std::memcpy(pdf5 + pdf::kPdfDesignVersion, path->src_ver, 2);
  }
}

void pi_set_mode(PCB *pcb, u8 mode, u8 phase, const char *caller) {
  u8 *pdf6 = pcb_pdf(pcb, pdf::PDF6, pdf::kPdfInvocationCode + 4);
  if (pdf6 == nullptr) return;
  pdf6[pdf::kPdfMode] = mode;
  pdf6[pdf::kPdfInteractivePhase] = phase;
  // The code is exactly 4 bytes without a terminator; a null caller keeps the one already stored.
  if (caller != nullptr) std::memcpy(pdf6 + pdf::kPdfInvocationCode, caller, 4);
}

void velt::pi_open_register() {
  // The points take an untyped PCB pointer, so each small function only casts it back and passes
  // the call on.
  pi_open_fi_point = [](void *pcb) { pi_open_fi(static_cast<PCB *>(pcb)); };
  pi_find_rec_point = [](void *pcb, const char *ap, const char *file) {
    return pi_find_rec(static_cast<PCB *>(pcb), ap, file);
  };
  pi_set_sys_point = [](void *pcb, const log_path *path) { pi_set_sys(static_cast<PCB *>(pcb), path); };
  pi_set_mode_point = [](void *pcb, u8 mode, u8 phase, const char *caller) {
    pi_set_mode(static_cast<PCB *>(pcb), mode, phase, caller);
  };
}
