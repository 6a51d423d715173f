// A starting process's data areas and the SAA tables that keep them.
#include "runtime/pi_shr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/la.h"
#include "interp/ii_fi.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_rd.h"

using namespace velt;

u8 velt::pi_pass_mask[3];
u8 velt::pi_recv_mask[3];
u8 velt::pi_not_shared[3][3][13];

namespace {

constexpr char kModule[] = "pi_shr";
constexpr u32 kCfiOptions = 48;  // the CFI's FDB: open options
constexpr u32 kKeptAtCat = 0x1;  // open option: the file is kept at a share category

// Sub pools made so far; the next one's number.
u32 g_sub_pools = 0;
std::FILE *g_log = nullptr;
bool g_log_tried = false;

// A failed table or file operation the run cannot go on from: the report,
// and when the user continues, the invocation still ends as a cancelled one.
[[noreturn]] void fatal(u32 status, const char *text, u32 line) {
  checkstat(status, text, kModule, line);
  unwind_to_frame(kEndCancel);
}

void sys_log(const char *text) {
  if (la_sys_err_point != nullptr) {
    la_sys_err_point(text, 0);
  } else {
    la_sys_err(text, 0);
  }
}

const u8 *dlf_at(const em *m, u32 i) { return m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen; }

u8 kind_of(const PCB *pcb) { return pcb->inv.kind <= kInvNew ? pcb->inv.kind : kInvNew; }

// The module's receive setting (checked by pi_shr_data before use).
u8 recv_of(const em *m) { return m->shr_data <= 2 ? m->shr_data : 2; }

u32 scope_of(const PCB *pcb) {
  const mm_pool_rec *p = pcb != nullptr ? pcb->pool.get() : nullptr;
  return p != nullptr ? p->scope : com->base_scope;
}

mm_pool_rec *runtime_pool() { return pi_pool != nullptr ? pi_pool : mm_generic_pool(); }

void *zalloc(mm_pool_rec *pool, u32 size) {
  void *p = MM_ALLOC(pool, size);
  std::memset(p, 0, size);
  return p;
}

// ---- The trace log ----

void open_log() {
  if (g_log_tried) return;
  g_log_tried = true;
  if (const char *path = std::getenv("VELT_SAA_LOG")) g_log = ss_open_log(path, true);
}

void log_rec(int step, u8 cat, const saa *r, const PCB *holder) {
  if (g_log == nullptr) return;
  std::fprintf(g_log, "(%d)%d %3.3s %2.2s %3.3s %30.30s - cnt = %d\n", step, cat, r->ap, r->ver,
               holder != nullptr ? holder->inv.ap : "   ", holder != nullptr ? holder->inv.name : "",
               static_cast<int>(r->count));
  std::fflush(g_log);
}

// ---- The tables ----

struct saa_key {
  u8 b[velt::kSaaLen];
  saa_key(const PCB *holder, const char *ap, const char *ver) {
    std::memset(b, 0, sizeof b);
    put_u32le(b, to_off(holder));
    if (ap != nullptr) std::memcpy(b + 8, ap, 3);
    if (ver != nullptr) std::memcpy(b + 11, ver, 2);
  }
};

// The stored record of the key, or null; held when asked.
saa *find_rec(arb *a, const PCB *holder, const char *ap, const char *ver, u16 hold) {
  saa_key k(holder, ap, ver);
  a->rec = k.b;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = static_cast<u16>(kAoEqual | kAoFast | hold);
  if (!fm_read(a)) return nullptr;
  return reinterpret_cast<saa *>(a->rec.get());
}

// The table keeps the block itself.
void write_rec(arb *a, saa *r, const char *fail) {
  a->rec = reinterpret_cast<u8 *>(r);
  a->rec_len = velt::kSaaLen;
  a->options = kAoFast;
  if (!fm_write(a)) fatal(a->status, fail, __LINE__);
}

// Deletes the record the access block holds; keep: the block stays the
// caller's (else the table frees it).
void delete_held(arb *a, bool keep, const char *fail) {
  a->options = keep ? kAoFast : 0;
  if (!fm_del(a)) fatal(a->status, fail, __LINE__);
}

// A zeroed record of n entries for the holder.
saa *new_rec(u32 n, const PCB *holder, const char *ap, const char *ver) {
  auto *r = static_cast<saa *>(zalloc(runtime_pool(), saa_size(n)));
  r->holder = const_cast<PCB *>(holder);
  r->count = n;
  std::memcpy(r->ap, ap, 3);
  std::memcpy(r->ver, ver, 2);
  return r;
}

// A copy of the record with n entries, the entries past its own zero.
saa *larger_copy(const saa *old, u32 n) {
  auto *r = static_cast<saa *>(zalloc(runtime_pool(), saa_size(n)));
  std::memcpy(r, old, saa_size(old->count));
  r->count = n;
  return r;
}

// ---- Predefined fields of a starting process ----

bool blank(const void *p, u32 n) { return ut_is_all(p, ' ', n); }

// A design file's source application and version, from the process's NEXT
// APPLICATION and NEXT VERSION (each blanked once used), else its design
// application and version.
void design_path(PCB *src, log_path *path) {
  if (std::memcmp(path->app, "0AD", 3) != 0 || src == nullptr || src->ira.get() == nullptr) return;
  u8 *next = pi_pdf(src, pdf::PDF4, pdf::kPdfNextVersion + pdf::kPdfNextVersionLen);
  const u8 *cur = pi_pdf(src, pdf::PDF5, pdf::kPdfDesignVersion + pdf::kPdfDesignVersionLen);
  auto take = [&](char *out, u32 next_off, u32 cur_off, u32 n) {
    if (next != nullptr && !blank(next + next_off, n)) {
      std::memcpy(out, next + next_off, n);
      SET_BLANK(next + next_off, n);
    } else if (cur != nullptr) {
      std::memcpy(out, cur + cur_off, n);
    }
  };
  take(path->src_app, pdf::kPdfNextApplication, pdf::kPdfDesignApplication, 3);
  take(path->src_ver, pdf::kPdfNextVersion, pdf::kPdfDesignVersion, 2);
  if (IS_ZOZ_AP(path->src_app)) std::memcpy(path->src_ver, "00", 2);
}

// ---- A resumed session ----

// A session id given on the command line (blank or never set: none).
bool session_set() {
  for (char c : ss_session)
    if (c != ' ' && c != 0) return true;
  return false;
}

}  // namespace

// Every record of the holder at the table, in key order.
std::vector<saa *> pi_held_saas(arb *a, const PCB *holder) {
  std::vector<saa *> out;
  saa_key k(holder, nullptr, nullptr);
  a->rec = k.b;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = 0;
  if (!fm_start(a)) fatal(a->status, "fm_start() - failed", __LINE__);
  for (;;) {
    a->options = kAoFast;
    if (!fm_rdnxt(a)) break;
    auto *r = reinterpret_cast<saa *>(a->rec.get());
    if (r->holder.get() != holder) break;
    out.push_back(r);
  }
  return out;
}

void velt::pi_damaged(PCB *pcb, const char *what, u32 number) {
  em *m = pcb != nullptr ? pcb->module.get() : nullptr;
  char text[200];
  std::snprintf(text, sizeof text, "PI: damaged module %.3s %.30s: %s %u\n", pcb != nullptr ? pcb->inv.ap : "   ",
                pcb != nullptr ? pcb->inv.name : "", what, number);
  sys_log(text);
  // A module already dropped (status 6, purged) is not dropped twice.
  if (m != nullptr && m->status != 6) pl_drop_damaged(m);
  unwind_to_frame(4);
}

void pi_tbl_init() {
  // The trace log is the one VELT_SAA_LOG names at this start, opened at
  // its first record.
  if (g_log != nullptr) std::fclose(g_log);
  g_log = nullptr;
  g_log_tried = false;
  static constexpr u8 kPass[3] = {0x70, 0x60, 0x40};
  static constexpr u8 kRecv[3] = {0x08, 0x0C, 0x0E};
  for (u8 kind = 0; kind < 3; ++kind) {
    pi_pass_mask[kind] = kPass[kind];
    pi_recv_mask[kind] = kRecv[kind];
    for (u8 rs = 0; rs < 3; ++rs) {
      pi_not_shared[kind][rs][0] = 1;
      for (u8 cat = 1; cat < 13; ++cat) {
        const bool shared = (cat - 1) / 4 >= kind && (cat - 1) % 4 >= 3 - rs;
        pi_not_shared[kind][rs][cat] = shared ? 0 : 1;
      }
    }
  }
  // The file manager's file processes reach the areas through these.
  pi_shr_data_point = [](void *pcb, u32 family_scope, u32 scope) {
    return pi_shr_data(static_cast<PCB *>(pcb), family_scope, scope);
  };
  pi_free_data_point = [](void *pcb, u32 mode) { pi_free_data(static_cast<PCB *>(pcb), mode); };
}

void UNIQUE_POOL_NAM(char *out, const char *name, u32 n) {
  std::memcpy(out, name, 7);
  std::memcpy(out + 7, &n, 4);
}

saa *pi_get_saa(em *m, const char *ap, PCB *holder, u8 cat) {
  open_log();
  arb *caps = m != nullptr ? m->sub[kEmCap].get() : nullptr;
  u8 proto[cap_rec::kLen];
  SET_BLANK(proto, sizeof proto);
  std::memcpy(proto + cap_rec::kAp, ap, 3);
  const u8 *cap = caps != nullptr && cat < kShareCats ? pc_read_at(caps, 0, proto) : nullptr;
  if (cap == nullptr) {
    checkstat(caps != nullptr ? caps->status : kFsNotFound, "get_saa() - bad ap id", kModule, __LINE__);
    return nullptr;
  }
  const u32 need = get_u32le(cap + cap_rec::kMaxNum + 4 * cat);
  const char *ver = reinterpret_cast<const char *>(cap + cap_rec::kVer);
  arb *a = pi_saa_arb[cat];
  saa *r = find_rec(a, holder, ap, ver, kAoHold);
  if (r == nullptr) {
    r = new_rec(need, holder, ap, ver);
    write_rec(a, r, "bad saa file write");
    log_rec(2, cat, r, holder);
    return r;
  }
  if (r->count < need) {
    saa *big = larger_copy(r, need);
    delete_held(a, true, "get_saa() - bad saa file delete");
    log_rec(3, cat, big, holder);
    mm_free(r);
    write_rec(a, big, "bad saa file write");
    return big;
  }
  fm_release(a);
  return r;
}

void copy_saas(PCB *pcb, u8 cat) {
  PCB *par = pcb->inv.parent.get();
  PCB *src = par != nullptr ? par->holders[cat].get() : nullptr;
  const bool take = src != nullptr && pcb->inv.chain == 2 && pcb->family != par->family && par->family == src->family &&
                    par->owner != 0;
  const u8 pm = pi_pass_mask[kind_of(pcb)];
  const em *m = pcb->module.get();
  const u8 rm = pi_recv_mask[m != nullptr ? recv_of(m) : 0];
  arb *a = pi_saa_arb[cat];
  arb *w = pi_saa_sarb[cat];
  for (saa *r : pi_held_saas(a, pcb)) {
    for (u32 n = 1; n <= r->count; ++n) {
      saa_ent *e = r->ent(n);
      e->link = nullptr;
      if (e->state == 1) e->state = 0;
    }
  }
  if (src == nullptr) return;
  for (saa *s : pi_held_saas(a, src)) {
    if ((s->flags & pm) == 0) continue;
    saa *d = find_rec(w, pcb, s->ap, s->ver, kAoHold);
    if (d != nullptr && d->count < s->count) {
      saa *big = larger_copy(d, s->count);
      delete_held(w, true, "fm_del() - failed");
      log_rec(0, cat, s, src);
      mm_free(d);
      write_rec(w, big, "fm_write() - failed on saa file");
      d = big;
    } else if (d == nullptr) {
      d = new_rec(s->count, pcb, s->ap, s->ver);
      write_rec(w, d, "fm_write() - failed on saa file");
      log_rec(1, cat, d, pcb);
    } else {
      fm_release(w);
    }
    for (u32 n = s->count; n >= 1; --n) {
      saa_ent *se = s->ent(n);
      if ((se->pass & pm) == 0) continue;
      saa_ent *de = d->ent(n);
      if (se->data) {
        de->link = se->data;
        if (take) {
          se->data = nullptr;
          de->relay = static_cast<u8>((se->relay & ~kRelayHanded) | kRelayOwns);
        } else {
          de->relay = static_cast<u8>(se->relay & ~(kRelayHanded | kRelayOwns));
        }
      } else if (se->link && ((se->pass & rm) != 0 || (se->relay & pm) != 0)) {
        de->link = se->link;
        if (take && (se->relay & kRelayOwns) != 0) {
          se->link = nullptr;
          se->relay = static_cast<u8>(se->relay & ~kRelayOwns);
          de->relay = static_cast<u8>((se->relay & ~kRelayHanded) | kRelayOwns);
        } else if ((se->relay & pm) != 0) {
          de->relay = static_cast<u8>(se->relay | kRelayHanded);
        } else {
          de->relay = static_cast<u8>(se->relay & ~(kRelayHanded | kRelayOwns));
        }
      } else {
        continue;
      }
      de->size = se->size;
      de->type = se->type;
      de->pass = se->pass;
      // The record passes on what it links, so that a process below whose
      // module lacks the field still relays it.
      d->flags |= se->pass;
      if ((se->pass & rm) != 0) de->state = 1;
    }
  }
}

void target_pcbs(PCB *pcb) {
  PCB *par = pcb->inv.parent.get();
  const bool submit = pcb->inv.submit != 0;
  const em *m = pcb->module.get();
  const u8 rs = m != nullptr ? recv_of(m) : 0;
  for (u8 cat = 0; cat < kShareCats; ++cat) {
    pcb->sources[cat] = nullptr;
    // A parent that holds nothing at the category (its areas never made)
    // shares nothing there.
    PCB *ph = par != nullptr ? par->holders[cat].get() : nullptr;
    if (pi_not_shared[kind_of(pcb)][rs][cat] != 0 || submit || ph == nullptr) {
      pcb->holders[cat] = pcb;
      if (par != nullptr && !submit) pcb->sources[cat] = ph;
      copy_saas(pcb, cat);
      continue;
    }
    if (pcb->inv.chain == 2 && pcb->family != par->family && ph->family == par->family && par->owner != 0) {
      // The new head takes the parent's records over: each leaves the table
      // and comes back under this PCB, the same block.
      pcb->holders[cat] = pcb;
      arb *a = pi_saa_arb[cat];
      for (saa *r : pi_held_saas(a, ph)) {
        if (find_rec(a, ph, r->ap, r->ver, kAoHold) != r) fatal(a->status, "fm_start() - failed", __LINE__);
        delete_held(a, true, "shr_data() - delete failed on saa file");
        r->holder = pcb;
        write_rec(pi_saa_sarb[cat], r, "fm_write() - failed on saa file");
      }
      continue;
    }
    pcb->holders[cat] = ph;
  }
}

u8 *get_cfi(em *m, const u8 *dlf) {
  if (dlf[dlf_rec::kType] != kLocCtl) {
    sys_err(kModule, __LINE__, "bad dlf type");
    return nullptr;
  }
  arb *cfis = m != nullptr ? m->sub[kEmCfi].get() : nullptr;
  u8 proto[cfi_rec::kLen];
  SET_BLANK(proto, sizeof proto);
  std::memcpy(proto + cfi_rec::kAp, dlf + dlf_rec::kAp, 3);
  put_u32le(proto + cfi_rec::kCtlAno, dlf[dlf_rec::kKind] * 1000000u + get_u32le(dlf + dlf_rec::kNum));
  u8 *cfi = cfis != nullptr ? pc_read_at(cfis, 3, proto) : nullptr;
  if (cfi == nullptr)
    checkstat(cfis != nullptr ? cfis->status : kFsNotFound, "init_area() - Cannot read cfi_rec", kModule, __LINE__);
  return cfi;
}

void copy_fi(PCB *src, fi_blk *fi, u32 src_scope) {
  const u8 *cfi = fi != nullptr ? fi->cfi.get() : nullptr;
  if (cfi == nullptr || src == nullptr) return;
  FDB from;
  std::memcpy(&from, cfi, sizeof from);
  if (from.org == 0) return;
  from.options &= ~kFoJoin;
  from.path.scope = src_scope;
  design_path(src, &from.path);
  from.fi_arb = nullptr;
  if (!FM_OPEN(&from, com->level, from.options, 1, 0x0F)) {
    if (from.status == kFsNoFile) return;
    fatal(from.status, "copy_fi() - can't open source file", __LINE__);
  }
  arb *in = from.fi_arb.get();
  FDB to;
  std::memcpy(&to, cfi, sizeof to);
  to.options = kFoScopedTmp | kFoCreateOpen;
  to.path.scope = fi->own_scope;
  design_path(src, &to.path);
  to.fi_arb = nullptr;
  if (!fm_locate(&to)) {
    if (!FM_CREATE(&to, fi->own_scope, to.size_hint, to.options, 0x0F, 0x0F))
      fatal(to.status, "can't create dst file", __LINE__);
    arb *out = to.fi_arb.get();
    const u16 len = from.rec_len != 0 ? from.rec_len : 1;
    auto *buf = static_cast<u8 *>(MM_ALLOC(runtime_pool(), len));
    in->key_num = 0;
    in->key_end = nullptr;
    in->options = kAoFirst;
    bool more = fm_start(in) != 0;
    while (more) {
      in->rec = buf;
      in->max_len = len;
      in->options = 0;
      if (!fm_rdnxt(in)) break;
      out->rec = buf;
      out->rec_len = in->rec_len;
      out->options = 0;
      if (!fm_write(out)) {
        mm_free(buf);
        fatal(out->status, "can't write dst rec", __LINE__);
      }
    }
    mm_free(buf);
    if (!FM_CLOSE(out, 0)) fatal(out->status, "can't close dst_arb", __LINE__);
  }
  if (!FM_CLOSE(in, 0)) fatal(in->status, "can't close src_arb", __LINE__);
}

u32 pi_shr_data(PCB *pcb, u32 pool_scope, u32 sub_scope) {
  em *m = pcb != nullptr ? pcb->module.get() : nullptr;
  if (m == nullptr) return 0;
  if (m->shr_data > 2) pi_damaged(pcb, "receive setting", m->shr_data);
  // 1. The pools.
  pcb->pool = mm_create_pool(" PIPOOL    ", pool_scope);
  char sub[11];
  UNIQUE_POOL_NAM(sub, " PISUBP    ", g_sub_pools++);
  pcb->sub_pool = mm_create_pool(sub, sub_scope);
  PCB *par = pcb->inv.parent.get();
  // 2. A submitted session comes back with its data.
  if (session_set()) {
    if (pi_resume_point == nullptr) {
      char text[120];
      std::snprintf(text, sizeof text, "PI: no resume for session %.8s of %.3s %.30s\n", ss_session, pcb->inv.ap,
                    pcb->inv.name);
      sys_log(text);
      unwind_to_frame(4);
    }
    pi_resume_point(pcb, ss_session);
  }
  // 3. The parent's pending queries go with a submitted process.
  if (pcb->inv.submit != 0 && par != nullptr && qp_copy_pend_point != nullptr)
    qp_copy_pend_point(scope_of(par), scope_of(pcb));
  const u8 rs = m->shr_data;
  const u8 kind = kind_of(pcb);
  const bool submit = pcb->inv.submit != 0;
  // 4., 5. Tables made for another module are made again for this one.
  if (!pcb_fits(pcb)) init_pcb(pcb);
  target_pcbs(pcb);
  // 6. One address per data location.
  u32 *ira = pcb->ira.get();
  const u8 rm = pi_recv_mask[rs];
  u32 total = 0;
  saa *cur = nullptr;
  u8 cur_cat = 0;
  const char *cur_ap = nullptr;
  bool own = false;
  u8 *last = nullptr;
  u32 last_size = 0;
  // The array holds the count's entries from 0, in key order (each area
  // before the locations at offsets in it), then one zero entry.
  // Location i is the entry i - 1.
  for (u32 i = 1; i <= m->dlf_cnt && ira != nullptr; ++i) {
    const u8 *d = dlf_at(m, i - 1);
    const u32 slot = get_u32le(d + dlf_rec::kIra);
    const u32 off = get_u32le(d + dlf_rec::kOff);
    const u32 size = get_u32le(d + dlf_rec::kSize);
    const u8 type = d[dlf_rec::kType];
    if (slot == 0 || slot > m->dlf_cnt) pi_damaged(pcb, "IRA index of data location", i);
    // 6.1 A part of the area before.
    if (off != 0) {
      // The compile gives a part the size of its whole area: only the offset
      // tells whether it lies inside.
      if (last == nullptr || off >= last_size) pi_damaged(pcb, "part outside its area", i);
      ira[slot] = to_off(last + off);
      continue;
    }
    if (size == 0 || type > kLocLoop) pi_damaged(pcb, "data location", i);
    // 6.2 Private areas.
    if (type >= kLocCopy) {
      if (ira[slot] == 0) {
        ira[slot] = to_off(zalloc(pcb->pool.get(), size));
        total += size;
      }
      last = static_cast<u8 *>(from_off(ira[slot]));
      last_size = size;
      init_area(last, pcb, d);
      continue;
    }
    // 6.3 The record of the category and application.
    const u8 cat = d[dlf_rec::kKind];
    const char *ap = reinterpret_cast<const char *>(d + dlf_rec::kAp);
    if (cat >= kShareCats) pi_damaged(pcb, "share category of data location", i);
    if (size > 0xFFFF || (type == kLocCtl && size != sizeof(fi_blk))) pi_damaged(pcb, "size of data location", i);
    if (cur == nullptr || cat != cur_cat || std::memcmp(ap, cur_ap, 3) != 0) {
      cur = pi_get_saa(m, ap, pcb->holders[cat].get(), cat);
      if (cur == nullptr) pi_damaged(pcb, "application of data location", i);
      cur_cat = cat;
      cur_ap = ap;
      own = submit || pi_not_shared[kind][rs][cat] != 0;
    }
    const u32 num = get_u32le(d + dlf_rec::kNum);
    if (num == 0 || num > cur->count) pi_damaged(pcb, "element number of data location", i);
    saa_ent *e = cur->ent(num);
    if (e->data && size > e->size) pi_damaged(pcb, "area larger than its storage", i);
    // 6.4 Shared.
    if (e->data && !own) {
      last = e->data.get();
      last_size = size;
      ira[slot] = to_off(last);
      continue;
    }
    u32 link_size = e->size;
    if (!e->data) {
      // 6.5 Made in the holder's pool.
      const PCB *holder = pcb->holders[cat].get();
      e->size = static_cast<u16>(size);
      e->data = static_cast<u8 *>(zalloc(holder->pool ? holder->pool.get() : pcb->pool.get(), size));
      e->type = type;
      // The run-time marks stay: a link handed on, or owned since a
      // take-over, and freed with the entry.
      e->relay = static_cast<u8>(d[dlf_rec::kShr] | (e->relay & (kRelayHanded | kRelayOwns)));
      e->pass = d[dlf_rec::kPriv];
      cur->flags |= e->pass;
      if (type == kLocCtl) {
        auto *fi = reinterpret_cast<fi_blk *>(e->data.get());
        fi->cfi = get_cfi(m, d);
        fi->open_mode = 1;
        fi->open_scope = scope_of(pcb);
        const u8 *cfi = fi->cfi.get();
        if (cfi != nullptr && (get_u32le(cfi + kCfiOptions) & kKeptAtCat) != 0) {
          const u8 kc = cfi[cfi_rec::kCtlKind];
          if (kc >= kShareCats) pi_damaged(pcb, "share category of file", i);
          PCB *kh = pcb->holders[kc].get();
          fi->own_scope = scope_of(kh);
          fi->open_mode = 2;
          const auto *linked = reinterpret_cast<const fi_blk *>(e->link.get());
          fi->open_scope = linked != nullptr ? linked->open_scope : scope_of(pcb);
          if (fi->open_scope < fi->own_scope) fi->open_scope = fi->own_scope;
          PCB *kp = kh != nullptr ? kh->inv.parent.get() : nullptr;
          if (kh != nullptr && kh->inv.submit != 0 && kp != nullptr && pi_not_shared[kind_of(kh)][rs][kc] == 0)
            copy_fi(kp, fi, scope_of(kp->holders[kc].get()));
        }
        last = e->data.get();
        last_size = size;
        ira[slot] = to_off(last);
        continue;
      }
      total += size;
    } else if (type == kLocCtl) {
      // 6.6 A restart of the process's own file block.
      auto *fi = reinterpret_cast<fi_blk *>(e->data.get());
      fi->beg_opt = 0;
      fi->end_cond = 0;
      fi->cfi = get_cfi(m, d);
      last = e->data.get();
      last_size = size;
      ira[slot] = to_off(last);
      continue;
    }
    // 6.7 The value: kept, passed in or initial.
    u8 *data = e->data.get();
    if (e->state == 2) {
      // a resumed session's value
    } else if (e->state == 1 && (e->pass & rm) != 0 && e->link) {
      std::memcpy(data, e->link.get(), link_size != 0 && link_size < size ? link_size : size);
    } else {
      init_area(data, pcb, d);
    }
    last = data;
    last_size = size;
    ira[slot] = to_off(data);
  }
  // 7., 8.
  init_pdf(pcb);
  SET_BLANK(ss_session, sizeof ss_session);
  // 9. The security profile of the user's profile id for the database.
  const u8 *uid = pi_slot(pcb, kSlotUserId, pdf::kPdfUserIdLen);
  const u8 *usr = uid != nullptr ? pi_get_dusr(reinterpret_cast<const char *>(uid)) : nullptr;
  const u8 *pdf5 = pi_pdf(pcb, pdf::PDF5, pdf::kPdfProcessDatabaseLen);
  if (usr == nullptr) {
    pi_free_dprof(pcb);
  } else {
    pi_attach_dprof(pcb, reinterpret_cast<const char *>(usr + kUsrProfile),
                    pdf5 != nullptr ? reinterpret_cast<const char *>(pdf5) : "   ");
  }
  // 10., 11.
  bld_pcf_scb(pcb);
  return total;
}
