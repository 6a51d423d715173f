// The window cache and the display history of input processes.
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "fms/fms.h"
#include "process/em.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/im.h"
#include "proctypes/ip.h"
#include "runtime/pi_types.h"

using namespace velt;

namespace {

// Keeps input-process windows alive between uses by recording them in a keyed in-memory file, one
// record per process, frame and image, where image 0 is the frame's own window. ip_attach finds or
// creates the record and then attaches a new window or reattaches the remembered one; ip_sof and
// ip_eof drive this for frames. ip_detach and ip_clr_frm walk the file by partial key to let
// windows go. A second file records which process is shown over which, so that ip_detach can clear
// the upper ones first. The functions share the global ip_wcb_arb, so each sets its key and
// options before using it.
constexpr char kModule[] = "ip_wc";

// The scope level of the process's pool: the level its windows belong to.
u32 pool_scope(const PCB *pcb) {
  const mm_pool_rec *p = pcb->pool.get();
  return p != nullptr ? p->scope : com->mark_scope;
}

// A window-control key of the process, frame and image.
void wcb_key(const PCB *pcb, u16 frame, u8 image, ip_wcb *k) {
  // Zeroing the whole record matters beyond the key: ip_attach copies it as the new record, which
  // therefore starts with no window.
  std::memset(static_cast<void *>(k), 0, sizeof *k);
  k->family = pcb->family;
  std::memcpy(k->ap, pcb->inv.ap, 3);
  std::memcpy(k->name, pcb->inv.name, 30);
  k->rsv41 = ' ';
  k->recursion = pcb->instance;
  k->frame = frame;
  k->image = image;
}

// Frame and image are left out, so any window record of the process matches.
bool same_process(const ip_wcb *r, u32 family, const char *ap, const char *name, u16 recursion) {
  return r->family == family && std::memcmp(r->ap, ap, 3) == 0 && std::memcmp(r->name, name, 30) == 0 &&
         r->recursion == recursion;
}

void detach_window(ip_wcb *r, const char *fail) {
  if (!wm_detach(r->wnd.get(), 1)) sys_err(kModule, __LINE__, "%s", fail);
  // Cleared even when the detach failed, so that the same window is not detached twice; the record
  // stays and can be given a new window.
  r->wnd = nullptr;
}

// The image-table entry whose image decides the window's surface: the
// image's own, else the frame's first image's.
const u8 *surface_image(PCB *pcb, u16 frame, u8 image) {
  const em *m = pcb->module.get();
  img_ent *images = pcb_images(pcb);
  // Image numbers start at 1 and img_seq is one past the last, so img_seq 4 means images 1 to 3.
  const u32 img_count = m != nullptr && m->img_seq > 0 ? m->img_seq - 1u : 0u;
  if (images == nullptr) return nullptr;
  if (image != 0 && image <= img_count && images[image].img.get() != nullptr) return images[image].img.get();
  frm_ent *frames = pcb_frames(pcb);
  if (frames == nullptr || frame == 0 || frame > fp::frame_count(pcb)) return nullptr;
  const u8 *frm = frames[frame].frm.get();
  const u16 first = frm != nullptr ? get_u16le(frm + cfrm::kFirstImg) : 0;
  return first != 0 && first <= img_count ? images[first].img.get() : nullptr;
}

}  // namespace

// The segment order is what makes the partial-key walks work: family alone selects a whole family,
// family to recursion one process, and adding frame selects all images of one frame.
void INIT_WCB_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  INIT_FDB(fdb, kClassMemory, sizeof(ip_wcb), 0, kdb, 1);
  fdb->org = kOrgKeyed;
  INIT_KDB(kdb, 0, kAscending, 0, sdb, kIpWcbSegs);
  init_sdb_func(&sdb[0], 2, offsetof(ip_wcb, family), 4, kStBinary, kAscending);
  init_sdb_func(&sdb[1], 3, offsetof(ip_wcb, ap), 3, kStAlpha, kAscending);
  init_sdb_func(&sdb[2], 4, offsetof(ip_wcb, name), 30, kStAlpha, kAscending);
  init_sdb_func(&sdb[3], 5, offsetof(ip_wcb, recursion), 2, kStBinary, kAscending);
  init_sdb_func(&sdb[4], 7, offsetof(ip_wcb, frame), 2, kStBinary, kAscending);
  init_sdb_func(&sdb[5], 8, offsetof(ip_wcb, image), 1, kStBinary, kAscending);
  INIT_UNIQUE_PATH(fdb, "IP", "WC", kPathData);
}

// The lower process leads the key, so all processes shown over it lie next to each other.
// Recursion is descending, so higher instances come first.
void INIT_DIS_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  INIT_FDB(fdb, kClassMemory, sizeof(ip_dis), 0, kdb, 1);
  fdb->org = kOrgKeyed;
  INIT_KDB(kdb, 0, kAscending, 0, sdb, kIpDisSegs);
  init_sdb_func(&sdb[0], 1, offsetof(ip_dis, family), 4, kStBinary, kAscending);
  init_sdb_func(&sdb[1], 2, offsetof(ip_dis, under.ap), 3, kStAlpha, kAscending);
  init_sdb_func(&sdb[2], 3, offsetof(ip_dis, under.name), 30, kStAlpha, kAscending);
  init_sdb_func(&sdb[3], 4, offsetof(ip_dis, under.recursion), 2, kStBinary, kDescending);
  init_sdb_func(&sdb[4], 5, offsetof(ip_dis, over_ap), 3, kStAlpha, kAscending);
  init_sdb_func(&sdb[5], 6, offsetof(ip_dis, over_name), 30, kStAlpha, kAscending);
  init_sdb_func(&sdb[6], 7, offsetof(ip_dis, over_recursion), 2, kStBinary, kDescending);
  INIT_UNIQUE_PATH(fdb, "IP", "DI", kPathData);
}

ip_wcb *ip_attach(PCB *pcb, wnd *d, u16 frame, u8 image) {
  arb *a = ip_wcb_arb;
  if (a == nullptr || ip_pool == nullptr) return nullptr;
  ip_wcb key;
  wcb_key(pcb, frame, image, &key);
  PROTO_FULL(a, 0, reinterpret_cast<u8 *>(&key));
  auto *r = reinterpret_cast<ip_wcb *>(fm_read_fast(a, kAoEqual));
  if (r == nullptr) {
    r = static_cast<ip_wcb *>(MM_ALLOC(ip_pool, sizeof(ip_wcb)));
    *r = key;
    // Scope and scroll are set only at creation; a later attach that finds the record leaves them
    // as they were.
    r->scope = pool_scope(pcb);
    r->scroll = d->scroll;
    a->rec = reinterpret_cast<u8 *>(r);
    a->rec_len = sizeof(ip_wcb);
    a->options = kAoFast;
    if (!fm_write(a)) {
      checkstat(a->status, "ip_attach() - fm_write failed", kModule, __LINE__);
      mm_free(r);
      return nullptr;
    }
  }
  const u8 *img = surface_image(pcb, frame, image);
  // Without a deciding image, or with any flag other than '1', the second surface is used.
  auto *s = static_cast<srf *>(img != nullptr && img[kCimgSurface] == '1' ? pcb->inv.surface1.get()
                                                                          : pcb->inv.surface2.get());
  // True for a new record and also for one whose window was detached earlier. If the attach fails,
  // the record remains without a window and the next call tries again.
  if (r->wnd.get() == nullptr) {
    reg *w = WM__ATTACH(d, s, pool_scope(pcb));
    if (w == nullptr) {
      // Reported once here: the caller leaves the image without a window.
      checkstat(d->status != 0 ? d->status : kWmNoRegion, "ip_attach() - wm_attach failed", kModule, __LINE__);
      return nullptr;
    }
    r->wnd = w;
    return r;
  }
  // The cached window is moved to the position now asked for. A failure is only reported; the
  // window is still activated and its record returned.
  if (!wm_reattach(r->wnd.get(), s, ut_point{d->row, d->col}))
    checkstat(r->wnd->status, "wm_reattach failed", kModule, __LINE__);
  wm_actv(r->wnd.get());
  return r;
}

// With all set, the second step covers every process of the family and also deletes records that
// hold no window. A window with a nonzero scroll is kept unless force is set.
void ip_detach(u32 family, const char *ap, const char *name, u16 recursion, bool all, bool force) {
  // 1. The processes shown over this one, taken first (copies outside the
  // engine region): the walk for each of them uses the file again.
  std::vector<ip_dis> over;
  if (ip_dis_arb != nullptr) {
    arb *s = FM_ATTACH(ip_dis_arb, fm_fad, com->level);
    if (s == nullptr) {
      checkstat(ip_dis_arb->status, "ip_detach() - bad fm_attach", kModule, __LINE__);
    } else {
      ip_dis key{};
      key.family = family;
      std::memcpy(key.under.ap, ap, 3);
      std::memcpy(key.under.name, name, 30);
      key.under.recursion = recursion;
      s->rec = reinterpret_cast<u8 *>(&key);
      s->key_num = 0;
      // The key ends at the second byte of the two-byte recursion, leaving the upper process open.
      s->key_end = reinterpret_cast<u8 *>(&key.under.recursion) + 1;
      s->options = 0;
      if (fm_start(s)) {
        while (const auto *r = reinterpret_cast<const ip_dis *>(fm_rdnxt_fast(s, 0))) {
          if (r->family != family || std::memcmp(r->under.ap, ap, 3) != 0 ||
              std::memcmp(r->under.name, name, 30) != 0 || r->under.recursion != recursion)
            break;
          over.push_back(*r);
        }
      }
      if (!fm_detach(s)) checkstat(ip_dis_arb->status, "ip_detach() - bad fm_detach", kModule, __LINE__);
    }
  }
  for (const ip_dis &held : over) {
    ip_dis q = held;  // a key buffer in the engine region
    // Force is passed as true, so windows lying over this process go even if they scroll.
    ip_detach(family, q.over_ap, q.over_name, q.over_recursion, all, true);
    // Only a process that has not ended: its clean-up cleared the word.
    if (PCB *qp = q.over_pcb.get(); all && qp != nullptr) {
      const em *m = qp->module.get();
      img_ent *images = pcb_images(qp);
      const u32 count = m != nullptr && m->img_seq > 0 ? m->img_seq - 1u : 0u;
      // Counts down to 1 because entry 0 is not an image; with a count of 0 the loop does not run.
      for (u32 i = count; images != nullptr && i >= 1; --i) images[i].holder = nullptr;
    }
    arb *a = ip_dis_arb;
    PROTO_FULL(a, 0, reinterpret_cast<u8 *>(&q));
    // The record is read again with a hold before the delete; if it is no longer there, nothing is
    // deleted.
    if (fm_read_fast(a, static_cast<u16>(kAoEqual | kAoHold)) != nullptr) {
      a->options = 0;
      if (!fm_del(a)) checkstat(a->status, "ip_detach() - bad fm_del", kModule, __LINE__);
    }
  }
  // 2. The windows of this process, or of the whole family.
  arb *a = ip_wcb_arb;
  if (a == nullptr) return;
  ip_wcb key{};
  key.family = family;
  std::memcpy(key.ap, ap, 3);
  std::memcpy(key.name, name, 30);
  key.recursion = recursion;
  a->rec = reinterpret_cast<u8 *>(&key);
  a->key_num = 0;
  // Ends at the fourth byte of family for the whole family, or at the second byte of recursion for
  // one process.
  a->key_end = all ? reinterpret_cast<u8 *>(&key.family) + 3 : reinterpret_cast<u8 *>(&key.recursion) + 1;
  a->options = 0;
  if (!fm_start(a)) {
    // Finding no record is a normal outcome, since a process need not have windows.
    if (a->status != kFsEof && a->status != kFsNotFound)
      checkstat(a->status, "ip_detach() - fm_start failed", kModule, __LINE__);
    a->key_end = nullptr;
    return;
  }
  a->key_end = nullptr;
  while (auto *r = reinterpret_cast<ip_wcb *>(fm_rdnxt_fast(a, all ? kAoHold : 0))) {
    if (r->family != family || (!all && !same_process(r, family, ap, name, recursion))) break;
    if (r->wnd.get() != nullptr && (r->scroll == 0 || force)) detach_window(r, "ip_detach() - bad wm_detach");
    // A scrolling window kept above still has its pointer, so its record survives here too.
    if (r->wnd.get() == nullptr && all) {
      a->options = 0;
      if (!fm_del(a)) checkstat(a->status, "ip_detach() - fm_del failed", kModule, __LINE__);
    }
  }
}

void ip_clr_frm(PCB *pcb, u8 *frm) {
  if (pcb == nullptr) return sys_err(kModule, __LINE__, "got a NULL pcb");
  if (frm == nullptr) return sys_err(kModule, __LINE__, "got a NULL cfrm");
  if (pcb->inv.type != kTypeInput) return sys_err(kModule, __LINE__, "bad proc type");
  const u32 seq = get_u32le(frm + cfrm::kSeq);
  frm_ent *frames = pcb_frames(pcb);
  // The frame number is checked against the table, which is used from entry 1, before it serves as
  // an index.
  if (frames != nullptr && seq >= 1 && seq <= fp::frame_count(pcb)) frames[seq].img = 0;
  arb *a = ip_wcb_arb;
  if (a == nullptr) return;
  ip_wcb key;
  wcb_key(pcb, static_cast<u16>(seq), 0, &key);
  a->rec = reinterpret_cast<u8 *>(&key);
  a->key_num = 0;
  // Stopping after frame takes in the frame's own window and those of all its images.
  a->key_end = reinterpret_cast<u8 *>(&key.frame) + 1;
  a->options = 0;
  const bool started = fm_start(a);
  a->key_end = nullptr;
  if (!started) {
    if (a->status != kFsEof && a->status != kFsNotFound)
      checkstat(a->status, "ip_wcb_arb start failed", kModule, __LINE__);
    return;
  }
  const u32 level = pool_scope(pcb);
  while (auto *r = reinterpret_cast<ip_wcb *>(fm_rdnxt_fast(a, 0))) {
    if (!same_process(r, key.family, key.ap, key.name, key.recursion) || r->frame != key.frame) break;
    // Only windows made at the pool's present scope level are detached, whatever their scroll. The
    // records stay for a later attach.
    if (r->scope == level && r->wnd.get() != nullptr) detach_window(r, "can't detach window in ip_clr_frm()");
  }
}

void ip_sof(PCB *pcb, frm_ent *e) {
  u8 *frm = e->frm.get();
  if (frm == nullptr) return;
  const u8 *border = frm + cfrm::kBorder;
  // A frame with neither scroll nor border gets no window of its own, and its holder is left
  // untouched.
  if (frm[cfrm::kScroll] == 0 && border[0] == 0 && border[1] == 0 && border[2] == 0) return;
  wnd d;
  std::memcpy(&d, frm + cfrm::kWnd, sizeof d);
  if (d.rows < 1) {
    // Counted from the bottom: the three rows of the base area stay free.
    // A first row near the bottom still gets one row.
    d.rows = (d.rows - 3 + wm_rows()) - (d.row - 1);
    if (d.rows < 1) d.rows = 1;
    // Written back into the frame, so the next start finds a positive count and does not work it
    // out again.
    std::memcpy(frm + cfrm::kWnd + offsetof(wnd, rows), &d.rows, sizeof d.rows);
  }
  e->holder = ip_attach(pcb, &d, static_cast<u16>(get_u32le(frm + cfrm::kSeq)), 0);
}

void ip_eof(PCB *pcb, frm_ent *e) {
  auto *h = static_cast<ip_wcb *>(e->holder.get());
  // The window is detached only when the process ended with kFrPrev; otherwise it stays cached for
  // ip_attach to reuse.
  if (h == nullptr || pcb->inv.end_status != kFrPrev || h->wnd.get() == nullptr) return;
  if (!wm_detach(h->wnd.get(), 1)) sys_err(kModule, __LINE__, "ip_eof() - wm_detach failed");
  h->wnd = nullptr;
}
