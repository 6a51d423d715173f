// The resume of a submitted process in its background run: the session
// file read back into the starting PCB. The file comes from disk, so every
// count and length in it is checked against the record that holds it; a
// damaged or short file is a fatal error naming it, before anything runs.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"
#include "fms/fm.h"
#include "process/pc_rec.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_shr.h"
#include "runtime/pi_susp.h"
#include "runtime/start.h"

using namespace velt;

namespace {

constexpr char kModule[] = "pi_resm";
constexpr i32 kEnd = -1;

// The session file while it is read; removed once read, or given up.
struct sess_in {
  arb *a = nullptr;
  u8 *buf = nullptr;
  const char *id = nullptr;
  const char *part = "header";

  ~sess_in() {
    close();
    if (buf != nullptr) mm_free(buf);
  }

  [[noreturn]] void damaged(const char *what) {
    // The background run ends here, the file gone, with an exit code of
    // its own: nobody is there to answer a report, and the job never ran.
    if (com->background) {
      close();
      os_end_program(kExitBadSession, "pi_resume() - session file %.8s is damaged (%s): %s", id, part, what);
    }
    sys_err(kModule, __LINE__, "pi_resume() - session file %.8s is damaged (%s): %s", id, part, what);
    unwind_to_frame(kEndAbort);
  }
  // A failed read of the file, fatal as damage is.
  [[noreturn]] void failed(u32 status, const char *text) {
    if (com->background) {
      close();
      os_end_program(kExitBadSession, "pi_resume() - session file %.8s: %s (status %u)", id, text, status);
    }
    checkstat(status, text, kModule, __LINE__);
    unwind_to_frame(kEndAbort);
  }
  void close() {
    if (a == nullptr) return;
    a->rec = nullptr;
    FM_CLOSE(a, kAoCloseDel);
    a = nullptr;
  }

  // The next record's length, kEnd at the end of the file.
  i32 next() {
    a->rec = buf;
    a->max_len = kSessRecMax;
    a->options = 0;
    if (!fm_rdnxt(a)) {
      if (a->status == kFsEof) return kEnd;
      failed(a->status, "sess read failed");
    }
    return a->rec_len;
  }
  // The next record, which must be of n bytes.
  const u8 *exactly(u32 n, const char *what) {
    const i32 len = next();
    if (len == kEnd) damaged("the file ends early");
    if (static_cast<u32>(len) != n) damaged(what);
    return buf;
  }
};

u32 pool_scope(const PCB *pcb) {
  const mm_pool_rec *p = pcb->pool.get();
  return p != nullptr ? p->scope : com->base_scope;
}

void *zalloc(mm_pool_rec *pool, u32 size) {
  void *p = MM_ALLOC(pool, size == 0 ? 1 : size);
  std::memset(p, 0, size == 0 ? 1 : size);
  return p;
}

void read_header(sess_in &in, PCB *pcb) {
  const u8 *h = in.exactly(kSessHeadLen, "the header is not 152 bytes");
  invoc v;
  std::memcpy(&v, h, sizeof v);
  if (std::memcmp(v.ap, pcb->inv.ap, 3) != 0 || std::memcmp(v.ver, pcb->inv.ver, 2) != 0 ||
      std::memcmp(v.name, pcb->inv.name, 30) != 0 || v.type != pcb->inv.type) {
    char what[160];
    std::snprintf(what, sizeof what, "the header names another process (%.3s %.2s %u %.30s, not %.3s %.2s %u %.30s)",
                  v.ap, v.ver, v.type, v.name, pcb->inv.ap, pcb->inv.ver, pcb->inv.type, pcb->inv.name);
    in.damaged(what);
  }
  // A new invocation of its own: nothing of the run that wrote it.
  pi_sess_invoc(&v);
  pcb->inv = v;
}

// The constraint values become the invocation's own descriptors, over a
// copy of the values in the sub pool, from which the scan control block
// and an input process's constraint table are built as for any start.
void read_constraints(sess_in &in, PCB *pcb) {
  in.part = "constraints";
  const i32 len = in.next();
  if (len == kEnd) in.damaged("the file ends early");
  if (len < kSessCnsHead) in.damaged("a record of another size");
  const u16 n = get_u16le(in.buf);
  const u16 tlen = get_u16le(in.buf + 2);
  if (static_cast<u32>(len) != kSessCnsHead + n * u32{kCnsMapLen} + tlen)
    in.damaged("the counts disagree with the record");
  if (n == 0) {
    if (tlen != 0) in.damaged("values without their count");
    return;
  }
  const u8 *maps = in.buf + kSessCnsHead;
  u32 sum = 0;
  for (u32 i = 0; i < n; ++i) sum += get_u16le(maps + i * kCnsMapLen + 4);
  if (sum != tlen) in.damaged("the field map's lengths disagree with the values");
  mm_pool_rec *sub = pcb->sub_pool.get();
  auto *map = static_cast<u8 *>(zalloc(sub, n * kCnsMapLen));
  auto *vals = static_cast<u8 *>(zalloc(sub, tlen));
  auto *desc = static_cast<u8 *>(zalloc(sub, n * kCnsDescLen));
  std::memcpy(map, maps, n * kCnsMapLen);
  std::memcpy(vals, maps + n * kCnsMapLen, tlen);
  u16 at = 0;
  for (u32 i = 0; i < n; ++i) {
    u8 *d = desc + i * kCnsDescLen;
    const u16 w = get_u16le(map + i * kCnsMapLen + 4);
    put_u16le(d + kCnsDescBufOff, at);
    put_u16le(d + kCnsDescOff, at);
    put_u32le(d + kCnsDescRef, to_off(vals));
    put_u16le(d + kCnsDescLength, w);
    d[kCnsDescKeep] = 1;
    at = static_cast<u16>(at + w);
  }
  pcb->inv.cns_count = n;
  pcb->inv.cns_map = map;
  pcb->inv.cns_desc = desc;
  pcb->inv.cns_len = tlen;
}

void read_pending(sess_in &in, PCB *pcb) {
  in.part = "pending queries";
  if (qp_load_pend_point != nullptr) {
    in.a->rec = in.buf;
    in.a->max_len = kSessRecMax;
    if (const char *bad = qp_load_pend_point(in.a, pool_scope(pcb))) in.damaged(bad);
    return;
  }
  for (;;) {
    const i32 len = in.next();
    if (len == kEnd) in.damaged("the file ends early");
    if (len == 1 && in.buf[0] == 1) return;
  }
}

// One temporary file from its descriptor (in the buffer): made anew at the
// process's pool scope and filled from the stream.
void read_temp_file(sess_in &in, PCB *pcb) {
  FDB f;
  std::memcpy(&f, in.buf, sizeof f);
  f.kdb = nullptr;
  f.fi_arb = nullptr;
  f.status = f.sub_status = 0;
  KDB *keys = nullptr;
  SDB *segs = nullptr;
  struct bufs {
    KDB *&k;
    SDB *&s;
    ~bufs() {
      if (k != nullptr) mm_free(k);
      if (s != nullptr) mm_free(s);
    }
  } own{keys, segs};
  if (f.key_cnt != 0) {
    in.part = "temporary file's keys";
    in.exactly(f.key_cnt * sizeof(KDB), "the key count disagrees with its key record");
    keys = static_cast<KDB *>(fm_zalloc(f.key_cnt * sizeof(KDB)));
    std::memcpy(keys, in.buf, f.key_cnt * sizeof(KDB));
    u32 total = 0;
    for (u32 k = 0; k < f.key_cnt; ++k) {
      if (keys[k].seg_cnt == 0) in.damaged("a key without segments");
      total += keys[k].seg_cnt;
    }
    segs = static_cast<SDB *>(fm_zalloc(total * sizeof(SDB)));
    in.part = "temporary file's segments";
    u32 at = 0;
    for (u32 k = 0; k < f.key_cnt; ++k) {
      in.exactly(keys[k].seg_cnt * sizeof(SDB), "a segment record of another size");
      std::memcpy(segs + at, in.buf, keys[k].seg_cnt * sizeof(SDB));
      keys[k].sdb = segs + at;
      at += keys[k].seg_cnt;
    }
    f.kdb = keys;
  }
  in.part = "temporary file's records";
  const u32 scope = pool_scope(pcb);
  f.path.scope = scope;
  if (!fm_load_fi(&f, in.a, scope)) in.damaged("its records cannot be loaded");
  // The stream of an empty memory file holds no file: it is made anew all
  // the same, as the suspended session had it.
  if (!f.fi_arb && !FM_CREATE(&f, scope, 0, f.options | kFoCreateOpen, f.access, f.share))
    in.failed(f.status, "tmp create failed");
  if (arb *t = f.fi_arb.get(); t != nullptr && !FM_CLOSE(t, 0)) in.failed(t->status, "tmp close failed");
}

// One SAA record (in the buffer, len bytes) and its areas' records.
void read_saa(sess_in &in, PCB *pcb, u8 cat, u32 len) {
  if (len < kSaaLen || get_u32le(in.buf + 4) != (len - kSaaLen) / 16 || (len - kSaaLen) % 16 != 0)
    in.damaged("the SAA count disagrees with its record");
  auto *r = static_cast<saa *>(zalloc(pi_pool != nullptr ? pi_pool : mm_generic_pool(), len));
  std::memcpy(r, in.buf, len);
  r->holder = pcb;
  // What was made so far goes with the record when the file fails.
  struct guard {
    saa *r;
    ~guard() {
      if (r == nullptr) return;
      for (u32 n = 1; n <= r->count; ++n)
        if (u8 *p = r->ent(n)->data.get()) mm_free(p);
      mm_free(r);
    }
  } g{r};
  // The file's references say only whether an entry had data or a link:
  // none of them is kept, so that a failure below frees only what this
  // resume made.
  std::vector<bool> stored(r->count + 1);
  for (u32 n = 1; n <= r->count; ++n) {
    saa_ent *e = r->ent(n);
    stored[n] = e->data || e->link;
    e->data = nullptr;
    e->link = nullptr;
    e->relay = static_cast<u8>(e->relay & ~(kRelayHanded | kRelayOwns));
    e->state = 0;
  }
  for (u32 n = 1; n <= r->count; ++n) {
    saa_ent *e = r->ent(n);
    if (!stored[n]) continue;
    if (e->size == 0) in.damaged("an area of no size");
    in.exactly(e->size, "an area record of another size");
    // A file block comes back empty: the file is opened anew.
    if (e->type == kLocCtl) continue;
    e->data = static_cast<u8 *>(zalloc(pcb->pool.get(), e->size));
    std::memcpy(e->data.get(), in.buf, e->size);
    e->state = 2;
  }
  arb *t = pi_saa_arb[cat];
  t->rec = reinterpret_cast<u8 *>(r);
  t->rec_len = kSaaLen;
  t->options = kAoFast;
  if (!fm_write(t)) in.damaged("an SAA record twice");
  g.r = nullptr;
}

void read_areas(sess_in &in, PCB *pcb) {
  in.part = "data areas";
  i32 len = in.next();
  for (u8 cat = 0; cat < kShareCats; ++cat) {
    if (len == kEnd) in.damaged("the file ends before its last category");
    if (len != 4 || get_u32le(in.buf) != cat) in.damaged("a category record out of order");
    for (;;) {
      len = in.next();
      if (len == kEnd || len == 4) break;
      read_saa(in, pcb, cat, static_cast<u32>(len));
    }
  }
  if (len != kEnd) in.damaged("records after the last category");
}

}  // namespace

void pi_resume(PCB *pcb, const char *id8) {
  FDB f;
  pi_sess_fdb(&f, pcb->inv.ap, pcb->inv.ver, id8);
  if (!FM_OPEN(&f, com->base_scope, kFoSysdirOpt | kFoNoDict | kFoCreateOpen | kFoScopedTmp, 0x0F, 0)) {
    if (com->background)
      os_end_program(kExitBadSession, "pi_resume() - can't open suspend file %.8s (status %u)", id8,
                     static_cast<unsigned>(f.status));
    checkstat(f.status, "can't open suspend file", kModule, __LINE__);
    unwind_to_frame(kEndAbort);
  }
  sess_in in;
  in.a = f.fi_arb.get();
  in.id = id8;
  in.buf = static_cast<u8 *>(fm_zalloc(kSessRecMax));
  in.a->rec = in.buf;
  in.a->key_num = 0;
  in.a->key_end = nullptr;
  in.a->options = kAoFirst;
  if (!fm_start(in.a)) in.failed(in.a->status, "sess read failed");
  read_header(in, pcb);
  read_constraints(in, pcb);
  read_pending(in, pcb);
  in.part = "temporary files";
  for (;;) {
    const i32 len = in.next();
    if (len == kEnd) in.damaged("the file ends early");
    if (len == sizeof(FDB)) {
      read_temp_file(in, pcb);
      in.part = "temporary files";
      continue;
    }
    if (len == sizeof kSessSaas && std::memcmp(in.buf, kSessSaas, sizeof kSessSaas) == 0) break;
    in.damaged("a record of another size");
  }
  read_areas(in, pcb);
}
