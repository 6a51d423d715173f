// The release of a process's data areas when its family goes.
#include <algorithm>
#include <cstring>

#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "interp/ii_fi.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_rd.h"
#include "runtime/pi_shr.h"

using namespace velt;

namespace {

constexpr char kModule[] = "pi_free";

[[noreturn]] void fatal(u32 status, const char *text, u32 line) {
  checkstat(status, text, kModule, line);
  unwind_to_frame(kEndCancel);
}

void free_ref(ref32<u8> *r) {
  if (u8 *p = r->get()) mm_free(p);
  *r = nullptr;
}

// An area's storage; a file block's stream is closed and its key buffers
// go with it.
void free_area(u8 *area, u8 type) {
  if (type == kLocCtl) {
    auto *fi = reinterpret_cast<fi_blk *>(area);
    if (arb *a = fi->fi_arb.get()) {
      if (!FM_CLOSE(a, 0)) fatal(a->status, "pi_free_data() - bad close", __LINE__);
      fi->fi_arb = nullptr;
    }
    free_ref(&fi->beg_key);
    free_ref(&fi->end_key);
  }
  mm_free(area);
}

// The first record of the holder in the table, held; null when none is left.
saa *first_held(arb *a, const PCB *holder) {
  u8 k[kSaaLen] = {};
  put_u32le(k, to_off(holder));
  a->rec = k;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = 0;
  if (!fm_start(a)) fatal(a->status, "fm_start() - failed", __LINE__);
  a->options = kAoFast | kAoHold;
  if (!fm_rdnxt(a)) return nullptr;
  auto *r = reinterpret_cast<saa *>(a->rec.get());
  if (r->holder.get() == holder) return r;
  fm_release(a);
  return nullptr;
}

// The private areas of the PCB's own IRA slots (a location that is no part
// of another area and whose type is 2 to 6), each once.
void free_private(PCB *pcb) {
  const em *m = pcb->module.get();
  u32 *ira = pcb->ira.get();
  if (m == nullptr || m->dlf.get() == nullptr || ira == nullptr) return;
  for (u32 i = 0; i < m->dlf_cnt; ++i) {
    const u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
    const u32 slot = get_u32le(d + dlf_rec::kIra);
    const u8 type = d[dlf_rec::kType];
    if (slot == 0 || slot > m->dlf_cnt || get_u32le(d + dlf_rec::kOff) != 0 || type < kLocCopy || type > kLocLoop)
      continue;
    if (ira[slot] != 0) mm_free(from_off(ira[slot]));
    ira[slot] = 0;
  }
}

void free_word(u32 *w) {
  if (*w != 0) mm_free(from_off(*w));
  *w = 0;
}

}  // namespace

void pi_free_msgs(PCB *pcb) {
  for (int i = 0; i < 5; ++i) {
    arb *l = pcb->msg_lists[i].get();
    pcb->msg_lists[i] = nullptr;
    // The show of an image may leave one list in two places: it goes once.
    if (l == nullptr || std::find_if(pcb->msg_lists + i + 1, pcb->msg_lists + 5,
                                     [l](const ref32<arb> &o) { return o.get() == l; }) != pcb->msg_lists + 5)
      continue;
    if (!FM_CLOSE(l, kAoCloseDel)) fatal(l->status, "pi_free_msgs() - close failed", __LINE__);
  }
}

void pi_free_data(PCB *pcb, u32 release) {
  if (pcb == nullptr) return;
  for (u8 cat = 0; cat < kShareCats; ++cat) {
    arb *a = pi_saa_arb[cat];
    if (a == nullptr) continue;
    while (saa *r = first_held(a, pcb)) {
      if (release != 0) {
        for (u32 n = 1; n <= r->count; ++n) {
          saa_ent *e = r->ent(n);
          if (e->data) free_area(e->data.get(), e->type);
          if (e->link && (e->relay & kRelayOwns) != 0) free_area(e->link.get(), e->type);
          e->data = nullptr;
          e->link = nullptr;
        }
      }
      // The table frees the record's block.
      a->options = 0;
      if (!fm_del(a)) fatal(a->status, "fm_del() - failed", __LINE__);
    }
  }
  if (release != 0) {
    // A sub pool whose scope has ended went with it.
    if (pcb->owner != 0 && mm_live_pool(pcb->sub_pool.get())) {
      mm_destroy_pool(pcb->sub_pool.get());
      pcb->sub_pool = nullptr;
    }
    free_private(pcb);
    if (pcb->ira) {
      mm_free(pcb->ira.get());
      pcb->ira = nullptr;
    }
    if (pi_release_point != nullptr) pi_release_point(pcb);
    free_word(&pcb->arrays[kArrSpare1]);
    free_word(&pcb->arrays[kArrSpare2]);
    pi_free_msgs(pcb);
    for (int k : {kArrFrames, kArrImages, kArrItems, kArrChildren}) free_word(&pcb->arrays[k]);
    if (pcb->scroll) {
      mm_free(pcb->scroll.get());
      pcb->scroll = nullptr;
    }
    // The PCB's own copy of its security profile goes with its storage.
    pi_free_dprof(pcb);
  }
  // Last, as the module's dlf array names the private areas above.
  if (em *m = pcb->module.get()) pl_release(m);
}
