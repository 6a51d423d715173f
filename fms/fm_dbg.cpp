// File-manager diagnostics: dumps of the physical-file and logical-name
// tables (to standard error or to a report file of core's diagnostic
// directory), listings of the open files on standard output, and the checks
// of the bookkeeping lists. They read the tables through the sequential
// access blocks and change nothing but those blocks' positions.
//
// The listings print the fixed-width fields of the bookkeeping with their
// width as precision, so a field without a NUL never runs into its
// neighbours. Addresses print as engine references.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "fms/fm.h"
#include "fms/mm_file.h"

namespace {

constexpr const char *kModule = "FMREC";

// The dump's stream: its report file with the to-file flag, else standard
// error; null when the file cannot be opened.
std::FILE *dump_out(const char *name, u8 to_file) { return to_file ? velt::dbg_open_report(name, false) : stderr; }

void dump_done(std::FILE *f) {
  if (f != nullptr && f != stderr) std::fclose(f);
}

// Calls f with every record of a table, read through its sequential access
// block in key-0 order; false when the table cannot be positioned.
template <class T, class F>
bool each_rec(arb *a, F f) {
  if (a == nullptr) return false;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return false;
  for (;;) {
    a->options = kAoFast;
    if (!fm_rdnxt(a)) return true;
    f(reinterpret_cast<const T *>(a->rec.get()));
  }
}

// Calls f with every logical name of the physical file (the LFN table read
// by its key 1); false when the table cannot be positioned.
template <class F>
bool each_name(const PFB *pfb, F f) {
  arb *a = fm_lfn_seq_arb;
  if (a == nullptr) return false;
  u8 key[sizeof(LFN)] = {};
  const u32 self = velt::to_off(pfb);
  std::memcpy(key, &self, 4);
  a->rec = key;
  a->key_num = 1;
  a->key_end = nullptr;
  a->options = 0;
  if (!fm_start(a)) return a->status == kFsNotFound || a->status == kFsEof;
  for (;;) {
    a->options = kAoFast;
    if (!fm_rdnxt(a)) return true;
    const auto *n = reinterpret_cast<const LFN *>(a->rec.get());
    if (n->pfb.get() != pfb) return true;
    f(n);
  }
}

}  // namespace

void dbg_dump_pfb(u8 to_file) {
  std::FILE *f = dump_out("pfb.out", to_file);
  if (f == nullptr) return;
  int n = 0;
  each_rec<PFB>(fm_pfb_seq_arb, [&](const PFB *p) {
    std::fprintf(f, "%03d: %08X (%03d) keys(%d), len(%03d), var(%c) type(%d) org(%d)\n", ++n, p->id32, p->id16,
                 p->key_cnt, p->rec_len, p->var_len ? 'T' : 'F', p->fi_class, p->org);
  });
  dump_done(f);
}

void dbg_dump_lfn(u8 to_file) {
  std::FILE *f = dump_out("lfn.out", to_file);
  if (f == nullptr) return;
  int n = 0;
  each_rec<LFN>(fm_lfn_seq_arb, [&](const LFN *l) {
    const log_path &p = l->path;
    std::fprintf(f, "%03d pfb: 0x%08X - %.3s %.2s (%.3s %.2s) %.8s %.3s %05d \n", ++n, l->pfb.off, p.app, p.ver,
                 p.src_app, p.src_ver, p.file, p.db, p.scope);
  });
  dump_done(f);
}

void dbg_dump_lfb(u8 to_file) { dump_done(dump_out("lfb.out", to_file)); }

void dbg_dump_sarb(u8 to_file) { dump_done(dump_out("sarb.out", to_file)); }

void dbg_dump_all(u8 to_file) {
  dbg_dump_pfb(to_file);
  dbg_dump_lfn(to_file);
  dbg_dump_lfb(to_file);
  dbg_dump_sarb(to_file);
}

void dbg_dump_fi(arb *a, u8 records) {
  const STRM *s = velt::fm_cur_strm(a);
  if (s == nullptr) {
    velt::sys_err(kModule, __LINE__, "can't attach sarb");
    return;
  }
  const PFB *pfb = s->lfb->pfb.get();
  std::printf("\nPFB: (address 0x%08X)\n", velt::to_off(pfb));
  std::printf("     Keys: %d - Variable Length: %s - Record Length: %d\n", pfb->key_cnt, pfb->var_len ? "Y" : "N",
              pfb->rec_len);
  std::printf("       Logical Names -\n");
  each_name(pfb,
            [](const LFN *n) { std::printf("     %.3s (%.3s) %.8s\n", n->path.app, n->path.src_app, n->path.file); });
  if (!records) return;
  arb *r = FM_ATTACH(a, fm_fad, com->mark_scope);
  if (r == nullptr) {
    velt::sys_err(kModule, __LINE__, "can't attach sarb");
    return;
  }
  {
    velt::lent_buf lent(r);
    r->key_num = 0;
    r->key_end = nullptr;
    r->options = kAoFirst;
    if (fm_start(r)) {
      for (int n = 0;; ++n) {
        lent.reset();
        r->options = 0;
        if (!fm_rdnxt(r)) break;
        std::printf("Record number: %04d (0x%08x)\n", n, velt::to_off(r->rec.get()));
        ut_hex_dump(stdout, r->rec.get(), lent.size);
      }
    }
  }
  fm_detach(r);
}

void dbg_fm() {
  for (PFB *p = velt::lst_first<PFB>(fm_pfb); p != nullptr; p = velt::lst_next(p, &PFB::all_link)) {
    std::printf("PFB      AP/VER FILENAME DB  SRC AP/VER  KEYS  REC LEN  TYPE  ORG\n");
    std::printf("-------- ------ -------- --- ----------  ----  -------  ----  ---\n");
    const LFN *name = nullptr;
    each_name(p, [&](const LFN *n) {
      if (name == nullptr) name = n;
    });
    if (name != nullptr) {
      const log_path &lp = name->path;
      std::printf("%08X %3.3s %2.2s %8.8s %3.3s   %3.3s %2.2s     %02d    %05d    %d     %d\n\n", velt::to_off(p),
                  lp.app, lp.ver, lp.file, lp.db, lp.src_app, lp.src_ver, p->key_cnt, p->rec_len, p->fi_class, p->org);
    } else {
      std::printf("%08X Unknown Logical Path Name       %02d    %05d    %d     %d\n\n", velt::to_off(p), p->key_cnt,
                  p->rec_len, p->fi_class, p->org);
    }
    for (LFB *l = velt::lst_first<LFB>(p->lfbs); l != nullptr; l = velt::lst_next(l, &LFB::pfb_link)) {
      std::printf("    LFB      AP/VER FILENAME DB  SRC AP/VER  SCOPE  ACC  SHR  OPT\n");
      std::printf("    -------- ------ -------- --- ----------  -----  ---  ---  ---\n");
      const log_path &lp = l->lfn->path;
      std::printf("%08X %3.3s %2.2s %8.8s %3.3s   %3.3s %2.2s     %05d  %02X   %02X   %02X\n\n", velt::to_off(l),
                  lp.app, lp.ver, lp.file, lp.db, lp.src_app, lp.src_ver, l->scope, l->access, l->share, l->options);
    }
  }
}

void dbg_fm_short() {
  each_rec<LFN>(fm_lfn_seq_arb, [](const LFN *l) {
    const log_path &p = l->path;
    std::printf("%.3s %.2s %.8s %.3s %05d \n", p.app, p.ver, p.file, p.db, p.scope);
  });
}

bool dbg_pfb_lst(void *elem) {
  const auto *pfb = static_cast<const PFB *>(elem);
  std::printf("pfb: 0x%08x:\n", velt::to_off(pfb));
  if (!each_name(pfb,
                 [](const LFN *n) { std::printf("%.3s (%.3s) %.8s\n", n->path.app, n->path.src_app, n->path.file); }))
    velt::sys_err(kModule, __LINE__, "can't start pfb arb");
  return true;
}

bool dbg_sarb_lst(void *elem) {
  auto *s = static_cast<SARB *>(elem);
  ut_verify_lst(&s->strms, offsetof(STRM, sarb_link), nullptr, "SARB's STRM List");
  return true;
}

bool dbg_marb_lst(void *elem) {
  auto *m = static_cast<MARB *>(elem);
  ut_verify_lst(&m->lfbs, offsetof(LFB, marb_link), nullptr, "MARB's LFB List");
  ut_verify_lst(&m->sarbs, offsetof(SARB, marb_link), dbg_sarb_lst, "SARB List");
  return true;
}

bool dbg_lfb_lst(void *elem) {
  auto *l = static_cast<LFB *>(elem);
  ut_verify_lst(&l->strms, offsetof(STRM, lfb_link), nullptr, "STRM List");
  return true;
}

void dbg_fm_lst() {
  ut_verify_lst(&fm_pfb, offsetof(PFB, all_link), dbg_pfb_lst, "PFB List");
  ut_verify_lst(&fm_marb, offsetof(MARB, link), dbg_marb_lst, "MARB List");
}

namespace {

// A memory file block: a live block whose record pool is a live pool that
// keeps this block as its owner data.
const mfb *as_mfb(const void *user, u32 size) {
  if (user == nullptr || size < sizeof(mfb) || !velt::mm_live_block(mm_header(const_cast<void *>(user))))
    return nullptr;
  const auto *f = static_cast<const mfb *>(user);
  const mm_pool_rec *rp = f->rec_pool.get();
  return rp != nullptr && velt::mm_live_pool(rp) && rp->owner.get() == user ? f : nullptr;
}

bool memfile_of(const void *user, u32 size, mm_pool_rec **pool, u32 *recs, u32 *rec_len) {
  const mfb *f = as_mfb(user, size);
  if (f == nullptr && size >= 4) {
    u32 off;
    std::memcpy(&off, user, 4);
    const void *ref = velt::from_off(off);
    if (ref != nullptr && velt::mm_live_block(mm_header(const_cast<void *>(ref))))
      f = as_mfb(ref, mm_header(const_cast<void *>(ref))->size);
  }
  if (f == nullptr) return false;
  *pool = f->rec_pool.get();
  *recs = f->rec_cnt;
  *rec_len = f->rec_len;
  return true;
}

}  // namespace

void velt::fm_dbg_register() { mm_memfile_of = memfile_of; }
