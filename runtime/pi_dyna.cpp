// Dynamic keys: the field list, the temporary keyed copy of the primary
// file and the record operations that go through it.
#include "runtime/pi_dyna.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fms.h"
#include "fms/la.h"
#include "interp/ii_call.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_open.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_pcf.h"
#include "runtime/pi_types.h"
#include "types/delem.h"

using namespace velt;

namespace {

constexpr u8 kPhaseBuilding = 5;
constexpr u32 kEndAborted = 4;
constexpr u16 kHoldBits = kAoHold | kAoHoldMode;
constexpr u32 kTmpOptions = kFoScopedTmp | kFoCreateOpen | kFoNoDict;
constexpr u32 kTmpSizeHint = 1000;
// The blanks PI_DYNA_BLD names its fields with.
constexpr u32 kBldNameLen = 60;

dyna_blk *block(PCB *pcb) { return static_cast<dyna_blk *>(pcb->dynakey.get()); }
bool input(const PCB *pcb) { return pcb->inv.type == kTypeInput; }
mm_pool_rec *proc_pool(PCB *pcb) { return pcb->pool.get() != nullptr ? pcb->pool.get() : mm_generic_pool(); }
u32 pool_scope(PCB *pcb) {
  const mm_pool_rec *p = pcb->pool.get();
  return p != nullptr ? p->scope : com->level;
}

u8 *pdf_byte(PCB *pcb, pdf::rec r, u32 off) {
  u8 *p = pcb_pdf(pcb, r, off + 1);
  return p != nullptr ? p + off : nullptr;
}

// The segment a field's value takes in the temporary key: binary numbers
// and the day word of binary dates compare as integers, packed numbers by
// value, everything else byte by byte.
struct seg_form {
  u8 type;
  u16 len;
};
seg_form seg_of(const dyna_fld &f) {
  switch (f.type) {
    case ET_BIN:
      return {kStBinary, f.len};
    case ET_DATE_BIN_JUL:
    case ET_DATE_BIN:
      return {kStBinary, static_cast<u16>(f.len < 4 ? f.len : 4)};
    case ET_PD:
      return {kStPacked, f.len};
    case ET_PD_VAR:
      return {kStPacked, static_cast<u16>(f.len < 8 ? f.len : 8)};
    default:
      return {kStAlpha, f.len};
  }
}

// The fields' current values into the temporary record, in list order.
void put_fields(const dyna_blk *b, u8 *rec) {
  u32 at = 0;
  for (const dyna_fld *f = b->first.get(); f != nullptr; f = f->next.get()) {
    const u8 *v = f->data.get();
    if (v != nullptr) {
      std::memcpy(rec + at, v, f->len);
    } else {
      std::memset(rec + at, 0, f->len);
    }
    at += f->len;
  }
}

// The temporary record of the primary record the access block is on.
void build_rec(const dyna_blk *b, const arb *a) {
  u8 *rec = b->rec.get();
  put_fields(b, rec);
  const u16 n = static_cast<u16>(b->rec_len - b->rid_off);
  const char *rid = a->rec_id.str.get();
  if (rid != nullptr && a->rec_id.len >= n) {
    std::memcpy(rec + b->rid_off, rid, n);
  } else {
    std::memset(rec + b->rid_off, 0, n);
  }
}

void point(arb *t, const dyna_blk *b, u8 key, u16 options) {
  t->rec = b->rec;
  t->rec_len = b->rec_len;
  t->key_num = key;
  t->key_end = nullptr;
  t->options = options;
}

// Adds the temporary record of the primary record the access block is on;
// the result does not matter.
void add_rec(const dyna_blk *b, const arb *a) {
  build_rec(b, a);
  point(b->tmp.get(), b, 0, 0);
  fm_write(b->tmp.get());
}

// The temporary record of the access block's record id, read through the
// record-id path.
u8 read_by_rid(const dyna_blk *b, const char *rid, u16 len, u16 options) {
  const u16 n = static_cast<u16>(b->rec_len - b->rid_off);
  if (rid == nullptr || len < n) return 0;
  std::memcpy(b->rec.get() + b->rid_off, rid, n);
  arb *t = b->by_rid.get();
  point(t, b, 1, options);
  return fm_read(t);
}

void free_fields(dyna_blk *b) {
  dyna_fld *f = b->first.get();
  while (f != nullptr) {
    dyna_fld *next = f->next.get();
    mm_free(f);
    f = next;
  }
  b->first = nullptr;
  b->last = nullptr;
}

// Discards the PCB's dynamic keys: the record-id path goes first, so that
// closing the temporary file leaves no open on it and the memory file goes.
void discard(PCB *pcb) {
  dyna_blk *b = block(pcb);
  if (b == nullptr) return;
  pcb->dynakey = nullptr;
  if (arb *r = b->by_rid.get(); r != nullptr) fm_detach(r);
  if (arb *t = b->tmp.get(); t != nullptr) FM_CLOSE(t, kAoCloseDel);
  free_fields(b);
  if (u8 *rec = b->rec.get(); rec != nullptr) mm_free(rec);
  mm_free(b);
}

// The list as message 300710 shows it: names separated by ", ", a
// descending field followed by its order in brackets. The whole text goes
// to the message list, which cuts it to its width.
void show_list(PCB *pcb, const dyna_blk *b) {
  std::string text;
  for (const dyna_fld *f = b->first.get(); f != nullptr; f = f->next.get()) {
    if (!text.empty()) text += ", ";
    text += f->name;
    if (f->order != kAscending) {
      text += '(';
      text += static_cast<char>(f->order);
      text += ')';
    }
  }
  arb *list = pcb->msg_lists[0].get();
  if (list == nullptr) return;
  const u16 n = static_cast<u16>(text.size() < 0xFFFF ? text.size() : 0xFFFF);
  auto *buf = static_cast<char *>(MM_ALLOC(mm_generic_pool(), n + 1u));
  std::memcpy(buf, text.data(), n);
  buf[n] = 0;
  len_str parm{n, 0, buf};
  la_add_msg(4, list, kMsgDynaList, 0, &parm);
  mm_free(buf);
}

// What a build changes and puts back: the primary stream (the build reads
// through a path of its own, so the stream keeps its record id, position,
// key and options), the record buffer, the PCB's record id, before image,
// held path and end status, and the predefined fields the build sets.
struct build_state {
  PCB *pcb;
  dyna_blk *blk;
  arb *strm;
  arb *path = nullptr;
  u8 *include = nullptr;
  u8 *phase = nullptr;
  u8 include_was = 0, phase_was = 0;
  std::vector<u8> rec, before, rid;
  ref32<arb> held = nullptr;
  u32 end_status;

  build_state(PCB *p, dyna_blk *b) : pcb(p), blk(b), strm(p->pcf_arb.get()), end_status(p->inv.end_status) {
    const u32 len = strm->max_len;
    rec.assign(strm->rec.get(), strm->rec.get() + len);
    if (const u8 *bi = pcb->before_img.get(); bi != nullptr) before.assign(bi, bi + len);
    if (const u8 *r = pcb->rid.get(); r != nullptr) rid.assign(r, r + pcb->rid_cap);
    if (auto *fi = static_cast<fi_blk *>(pcb->pcf_blk.get()); fi != nullptr) held = fi->held;
    include = pdf_byte(pcb, pdf::PDF4, pdf::kPdfIncludeRecord);
    phase = pdf_byte(pcb, pdf::PDF6, pdf::kPdfInteractivePhase);
    if (include != nullptr) include_was = *include;
    if (phase != nullptr) {
      phase_was = *phase;
      *phase = kPhaseBuilding;
    }
    pcb->dynakey = nullptr;
  }
  // The build's own path over the primary file, as restricted as the
  // stream, at the first record of key 0 and reading into the record
  // buffer the fields lie in; it stands in for the stream while the build
  // reads.
  bool attach() {
    fm_att_req req = *fm_fad;
    if (pcb->pcf_scb) req.scb = static_cast<SCB *>(pcb->pcf_scb.get());
    if (pb_auto_setup_point != nullptr) pb_auto_setup_point(pcb, &req);
    path = FM_ATTACH(strm, &req, com->level);
    if (path == nullptr) return false;
    path->rec = strm->rec;
    path->max_len = strm->max_len;
    path->lock_wait = strm->lock_wait;
    path->key_num = 0;
    path->key_end = nullptr;
    path->options = kAoFirst;
    pcb->pcf_arb = path;
    return fm_start(path) != 0 || path->status == kFsEof || path->status == kFsNotFound;
  }
  void next_record() {
    if (include != nullptr) *include = include_was;
  }
  ~build_state() {
    pcb->pcf_arb = strm;
    if (path != nullptr) fm_detach(path);
    if (!rec.empty()) std::memcpy(strm->rec.get(), rec.data(), rec.size());
    if (u8 *bi = pcb->before_img.get(); bi != nullptr && !before.empty()) std::memcpy(bi, before.data(), before.size());
    if (u8 *r = pcb->rid.get(); r != nullptr && !rid.empty())
      std::memcpy(r, rid.data(), rid.size() < pcb->rid_cap ? rid.size() : pcb->rid_cap);
    if (auto *fi = static_cast<fi_blk *>(pcb->pcf_blk.get()); fi != nullptr) fi->held = held;
    if (include != nullptr) *include = include_was;
    if (phase != nullptr) *phase = phase_was;
    pcb->inv.end_status = end_status;
    pcb->dynakey = blk;
  }
  build_state(const build_state &) = delete;
  build_state &operator=(const build_state &) = delete;
};

// What pi_rdnxt's answer means to a build: a record; a record an event
// point refused (end status 10 or 26), skipped while the build goes on; or
// the end (end of the file, another file failure). A record delivered
// locked answers 0 too: it is in the buffer and goes in.
enum class got { record, skip, end };
got classify(PCB *pcb, u8 r) {
  if (r != 0) return got::record;
  const u32 e = pcb->inv.end_status;
  if (e == kPcfEp3Failed || e == kPcfEp11Failed) return got::skip;
  const u32 s = pcb->pcf_arb->status;
  if (e == kPcfFileFailed && (s == kFsHeldHere || s == kFsHeldElsewhere)) return got::record;
  return got::end;
}

}  // namespace

u32 velt::dyna_prompt_limit() {
  const char *v = std::getenv("VELT_DYNAKEY_PROMPT");
  if (v == nullptr) return kDynaPromptDefault;
  char *end = nullptr;
  const unsigned long n = std::strtoul(v, &end, 0);
  if (end == v || *v == '-') return kDynaPromptDefault;
  return n > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<u32>(n);
}

u8 pi_dyna_add(PCB *pcb, const dyna_fld *f) {
  if (f == nullptr) {
    discard(pcb);
    return 1;
  }
  dyna_blk *b = block(pcb);
  if (b != nullptr && b->tmp.get() != nullptr) {
    discard(pcb);
    b = nullptr;
  }
  if (b == nullptr) {
    b = static_cast<dyna_blk *>(MM_ALLOC(proc_pool(pcb), sizeof(dyna_blk)));
    std::memset(static_cast<void *>(b), 0, sizeof *b);
    pcb->dynakey = b;
  }
  dyna_fld *same = b->first.get();
  while (same != nullptr && same->data.get() != f->data.get()) same = same->next.get();
  if (same != nullptr) {
    same->order = same->order == kAscending ? kDescending : kAscending;
  } else {
    auto *c = static_cast<dyna_fld *>(MM_ALLOC(proc_pool(pcb), sizeof(dyna_fld)));
    *c = *f;
    c->name[kDynaNameLen] = 0;
    c->next = nullptr;
    if (b->last.get() != nullptr) {
      b->last->next = c;
    } else {
      b->first = c;
    }
    b->last = c;
  }
  show_list(pcb, b);
  return 1;
}

u8 pi_dyna_bld(PCB *pcb) {
  if (pcb == nullptr) return 1;
  const u32 n = ii_pass_list(pcb, nullptr, 0);
  std::vector<ii_passed> items(n);
  const u32 got = ii_pass_list(pcb, items.data(), n);
  for (u32 i = 0; i < got && i < n; ++i) {
    const ii_passed &p = items[i];
    if (!pass_is_data(p.kind) || p.data == nullptr || p.len == 0) continue;
    dyna_fld f{};
    f.data = p.data;
    f.type = p.type;
    f.len = p.len;
    f.order = kAscending;
    std::memset(f.name, ' ', kBldNameLen);
    f.name[kBldNameLen] = 0;
    pi_dyna_add(pcb, &f);
  }
  return 1;
}

u32 ifn_pi_dyna_bld(const ii_args &a) {
  PCB *pcb = a.pcb != nullptr ? a.pcb : ii_current_caller();
  return pcb != nullptr ? pi_dyna_bld(pcb) : 0;
}

arb *dyna_create(PCB *pcb) {
  dyna_blk *b = block(pcb);
  arb *strm = pcb->pcf_arb.get();
  if (b == nullptr || strm == nullptr) return nullptr;
  u32 n = 0, sum = 0;
  for (const dyna_fld *f = b->first.get(); f != nullptr; f = f->next.get()) ++n, sum += f->len;
  const u16 rid_len = strm->rec_id.len;
  if (n == 0 || rid_len == 0 || sum + rid_len > 0xFFFF) {
    pi_dyna_add(pcb, nullptr);
    return nullptr;
  }
  struct desc {
    FDB fdb;
    KDB kdb[2];
  };
  auto *d = static_cast<desc *>(MM_ALLOC(mm_generic_pool(), sizeof(desc)));
  std::memset(static_cast<void *>(d), 0, sizeof *d);
  auto *segs = static_cast<SDB *>(MM_ALLOC_ARRAY(mm_generic_pool(), n + 1, sizeof(SDB)));
  u16 at = 0, i = 0;
  for (const dyna_fld *f = b->first.get(); f != nullptr; f = f->next.get(), ++i) {
    const seg_form s = seg_of(*f);
    init_sdb_func(&segs[i], static_cast<u16>(i + 1), at, s.len, s.type, f->order);
    at = static_cast<u16>(at + f->len);
  }
  init_sdb_func(&segs[n], static_cast<u16>(n + 1), at, rid_len, kStAlpha, kAscending);
  INIT_KDB(&d->kdb[0], 0, kAscending, 0, segs, static_cast<u8>(n + 1));
  INIT_KDB(&d->kdb[1], 1, kAscending, 0, &segs[n], 1);
  INIT_FDB(&d->fdb, kClassMemory, static_cast<u16>(sum + rid_len), 1, d->kdb, 2);
  char name[9];
  std::snprintf(name, sizeof name, "%08X", static_cast<unsigned>(to_off(pcb)));
  INIT_DB_PATH(&d->fdb, "DYN", " PI", "00", name, kPathData);
  const u32 scope = pool_scope(pcb);
  d->fdb.path.scope = scope;
  const bool made = n + 1 <= 0xFF && FM_CREATE(&d->fdb, scope, kTmpSizeHint, kTmpOptions, 0x0F, 0x0F) != 0;
  arb *tmp = made ? d->fdb.fi_arb.get() : nullptr;
  mm_free(segs);
  mm_free(d);
  if (tmp == nullptr) {
    pi_dyna_add(pcb, nullptr);
    return nullptr;
  }
  b->tmp = tmp;
  b->rec_len = static_cast<u16>(sum + rid_len);
  b->rid_off = static_cast<u16>(sum);
  auto *rec = static_cast<u8 *>(MM_ALLOC(proc_pool(pcb), b->rec_len));
  std::memset(rec, 0, b->rec_len);
  b->rec = rec;
  point(tmp, b, 0, 0);
  fm_att_req req = *fm_fad;
  arb *by_rid = FM_ATTACH(tmp, &req, scope);
  if (by_rid == nullptr) {
    pi_dyna_add(pcb, nullptr);
    return nullptr;
  }
  b->by_rid = by_rid;
  point(by_rid, b, 1, 0);
  if (!dyna_populate(pcb)) {
    pi_dyna_add(pcb, nullptr);
    return nullptr;
  }
  // The first read next of the order starts at its first record.
  point(tmp, b, 0, kAoFirst);
  fm_start(tmp);
  return tmp;
}

u8 dyna_populate(PCB *pcb) {
  dyna_blk *b = block(pcb);
  if (b == nullptr || b->tmp.get() == nullptr || pcb->pcf_arb.get() == nullptr) return 0;
  const u32 limit = dyna_prompt_limit();
  build_state keep(pcb, b);
  // No path of its own: no dynakey, as when the file cannot be made.
  if (!keep.attach()) return 0;
  u32 returned = 0;
  bool asked = false;
  for (;;) {
    keep.next_record();
    const got g = classify(pcb, pi_rdnxt(pcb, 0));
    if (g == got::end) break;
    if (!asked && returned == limit) {
      asked = true;
      if (cancel_dynakey(pcb)) return 0;
    }
    ++returned;
    if (g == got::skip) continue;
    if (keep.include != nullptr && *keep.include == '0') continue;
    add_rec(b, pcb->pcf_arb.get());
  }
  return 1;
}

u8 cancel_dynakey(PCB *pcb) {
  invoc v = pi_invoc;
  std::memcpy(v.ap, "0LA", 3);
  std::memcpy(v.ver, "00", 2);
  v.type = kTypeInput;
  ut_cpy_fill(v.name, "CANCEL DYNAKEY", sizeof v.name);
  v.kind = 0;
  v.surface1 = pcb->inv.surface1;
  v.surface2 = pcb->inv.surface2;
  v.parent = pcb;
  pi_exec(&v);
  return v.end_status == kEndAborted ? 1 : 0;
}

namespace {

// Step 5 of the dynamic reads: the primary record of the record id that
// the found temporary record holds, read by record id with the caller's
// hold bits.
u8 read_primary(const dyna_blk *b, arb *a, u16 options) {
  const arb *t = b->tmp.get();
  const len_str was = a->rec_id;
  char *rid = reinterpret_cast<char *>(b->rec.get() + b->rid_off);
  a->rec_id.len = static_cast<u16>(b->rec_len - b->rid_off);
  a->rec_id.str = rid;
  a->options = static_cast<u16>((options & ~kAoFirst) | kAoById);
  a->lock_wait = t->lock_wait;
  const u8 r = fm_read(a);
  // A path still naming the temporary record's bytes names its own again.
  if (a->rec_id.str.get() == rid) a->rec_id = was;
  return r;
}

// The dynamic keys a read goes through, built by this read when the list
// has no file yet; null: the read goes to the file itself (not an input
// process, no dynamic keys, or none could be built).
dyna_blk *built(PCB *pcb) {
  dyna_blk *b = block(pcb);
  if (!input(pcb) || b == nullptr) return nullptr;
  if (b->tmp.get() == nullptr && dyna_create(pcb) == nullptr) return nullptr;
  return block(pcb);
}

u8 failed_in_tmp(arb *a, const arb *t) {
  a->status = t->status;
  a->sub_status = t->sub_status;
  return 0;
}

}  // namespace

u8 dyna_read(PCB *pcb, arb *a) {
  dyna_blk *b = built(pcb);
  if (b == nullptr) return fm_read(a);
  const u16 options = a->options;
  arb *t = b->tmp.get();
  u8 r;
  if ((options & kAoById) != 0) {
    r = read_by_rid(b, a->rec_id.str.get(), a->rec_id.len, kAoEqual);
    t = b->by_rid.get();
  } else if ((options & kAoFirst) != 0) {
    point(t, b, 0, kAoFirst);
    r = fm_read(t);
  } else {
    // The key is the fields' values; the record id takes no part in it.
    put_fields(b, b->rec.get());
    point(t, b, 0, static_cast<u16>(options & ~(kHoldBits | kAoKeepId)));
    t->key_end = b->rid_off != 0 ? b->rec.get() + b->rid_off - 1 : nullptr;
    r = fm_read(t);
    t->key_end = nullptr;
  }
  if (!r) return failed_in_tmp(a, t);
  return read_primary(b, a, options);
}

u8 dyna_rdnxt(PCB *pcb, arb *a) {
  dyna_blk *b = built(pcb);
  if (b == nullptr) return fm_rdnxt(a);
  const u16 options = a->options;
  arb *t = b->tmp.get();
  point(t, b, 0, 0);
  if (!fm_rdnxt(t)) return failed_in_tmp(a, t);
  return read_primary(b, a, options);
}

u8 dyna_write(PCB *pcb, arb *a) {
  const u8 r = fm_write(a);
  dyna_blk *b = block(pcb);
  if (r && input(pcb) && b != nullptr && b->tmp.get() != nullptr) add_rec(b, a);
  return r;
}

namespace {

// A rewrite or delete of the primary record with its temporary record kept
// in step: on success done(temporary path) follows the change.
template <class Op, class Done>
u8 in_step(PCB *pcb, arb *a, Op op, Done done) {
  dyna_blk *b = block(pcb);
  if (!input(pcb) || b == nullptr || b->tmp.get() == nullptr) return op(a);
  const bool found = read_by_rid(b, a->rec_id.str.get(), a->rec_id.len, kAoEqual | kAoHold) != 0;
  const u8 r = op(a);
  arb *t = b->by_rid.get();
  if (r && found) {
    done(b, a, t);
  } else if (found) {
    fm_release(t);
  }
  return r;
}

}  // namespace

u8 dyna_rewrite(PCB *pcb, arb *a) {
  return in_step(pcb, a, fm_rewrite, [](dyna_blk *b, arb *p, arb *t) {
    build_rec(b, p);
    point(t, b, 1, 0);
    fm_rewrite(t);
  });
}

u8 dyna_del(PCB *pcb, arb *a) {
  return in_step(pcb, a, fm_del, [](dyna_blk *, arb *, arb *t) {
    t->options = 0;
    fm_del(t);
  });
}
