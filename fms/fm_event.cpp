// The record events of a file process: post-read (event point 3),
// pre-update (4) and post-update (5). Each hands the record to the file
// process's record area, runs the event point under a file-event frame and
// takes the record back, so the event can change what the caller receives
// or what is written.
//
// The copies never run beyond the caller's buffer or the length the read
// delivered, and a fast read's record (the memory driver's stored image)
// is never handed over itself: the event works on a copy in the stream's
// buffer, and the access block points at that copy afterwards.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "fms/fm.h"

namespace velt {
namespace {

// Event points and the mode and phase each operation gives.
constexpr u16 kPointRead = 3;
constexpr u16 kPointPre = 4;
constexpr u16 kPointPost = 5;
constexpr u32 kEndAbort = 4;

u8 phase_of(u8 mode) { return mode == kEvRewrite ? 7 : mode; }

struct event_call {
  u8 *pcb;
  u16 point;
  u32 call[4];
};

// The stream's buffer: the saved data of the file process, then room for a
// copy of a fast-read record.
u8 *strm_buf(STRM *s, const PFB *pfb) {
  if (!s->buf) s->buf = static_cast<u8 *>(fm_zalloc(pfb->shr_data + pfb->rec_len));
  return s->buf.get();
}

// Runs one record event. rec_len is the length of the record in the
// buffer; refused is set when a post-read event refuses the record.
// Answers 0 when no event ran.
u8 run(arb *a, u16 point, u8 mode, u16 rec_len, u8 *end_status, u32 *refusal) {
  STRM *s = fm_cur_strm(a);
  PFB *pfb = s->lfb->pfb.get();
  auto *pcb = static_cast<u8 *>(pfb->fproc.get());
  if (pfb->event_depth != 0) return 0;
  if (point != kPointRead && ii_has_point_point != nullptr && !ii_has_point_point(pcb, point)) return 0;
  ++pfb->event_depth;
  const log_path &path = s->lfb->lfn->path;
  if (point != kPointRead && s->buf && pfb->shr_data != 0 && pi_restore_data_point != nullptr)
    pi_restore_data_point(pcb, s->buf.get(), pfb->shr_data);
  u8 *area = pi_find_rec_point != nullptr ? pi_find_rec_point(pcb, path.app, path.file) : nullptr;
  u16 n = rec_len < pfb->rec_len ? rec_len : pfb->rec_len;
  if (n > a->max_len) n = a->max_len;
  if (area != nullptr) std::memcpy(area, a->rec.get(), n);
  if (pi_set_sys_point != nullptr) pi_set_sys_point(pcb, &path);
  if (pi_set_mode_point != nullptr)
    pi_set_mode_point(pcb, mode, phase_of(mode), fm_recursion_lvl == 0 ? "    " : "FILE");
  ++fm_recursion_lvl;
  com->subproc_scope = pfb->scope;
  event_call c{pcb, point, {}};
  const u32 end = MARK(
      kMarkFileEvent,
      +[](event_call *e) {
        if (ii_proc_exec_point != nullptr) ii_proc_exec_point(e->pcb, e->call, e->point);
      },
      &c, ut_cleanup);
  reinterpret_cast<PCB *>(pcb)->inv.end_status = end;
  --fm_recursion_lvl;
  if (area != nullptr) std::memcpy(a->rec.get(), area, n);
  if (end_status != nullptr) *end_status = static_cast<u8>(end);
  if (refusal != nullptr) *refusal = end == kEndAbort || c.call[2] != 0;
  --pfb->event_depth;
  return 1;
}

void save_data(STRM *s, PFB *pfb) {
  if (pfb->shr_data != 0 && pi_store_data_point != nullptr)
    pi_store_data_point(pfb->fproc.get(), strm_buf(s, pfb), pfb->shr_data);
}

}  // namespace

bool fm_has_events(const STRM *s) { return (s->lfb->options & kFoEvents) && s->lfb->pfb->fproc; }

}  // namespace velt

using namespace velt;

u8 post_read(arb *a, u8 held_rec) {
  STRM *s = fm_cur_strm(a);
  PFB *pfb = s->lfb->pfb.get();
  static_cast<PCB *>(pfb->fproc.get())->inv.end_status = 0;
  const u16 read_len = pfb->var_len && a->rec_len != 0 ? a->rec_len : pfb->rec_len;
  if ((a->options & kAoFast) && pfb->event_depth == 0) {
    // The event gets a copy of the stored record, never the store itself.
    u8 *copy = strm_buf(s, pfb) + pfb->shr_data;
    const u16 n = read_len < pfb->rec_len ? read_len : pfb->rec_len;
    std::memcpy(copy, a->rec.get(), n);
    a->rec = copy;
    if (a->max_len < n) a->max_len = n;
  }
  const u8 hold = (a->options & kAoHold) != 0;
  u32 refused = 0;
  if (!run(a, kPointRead, hold ? kEvRewrite : kEvRead, read_len, nullptr, &refused)) return 1;
  if (hold && !held_rec) {
    if (!refused) {
      save_data(s, pfb);
    } else {
      fm_release(a);
    }
  }
  if (refused) {
    a->status = kFsNotFound;
    return 0;
  }
  return 1;
}

void pre_upd(arb *a, u8 op) {
  STRM *s = fm_cur_strm(a);
  PFB *pfb = s->lfb->pfb.get();
  const u16 len = pfb->var_len && a->rec_len != 0 ? a->rec_len : pfb->rec_len;
  if (run(a, kPointPre, op, len, nullptr, nullptr)) save_data(s, pfb);
}

void post_upd(arb *a, u8 op) {
  STRM *s = fm_cur_strm(a);
  PFB *pfb = s->lfb->pfb.get();
  const u16 len = pfb->var_len && a->rec_len != 0 ? a->rec_len : pfb->rec_len;
  run(a, kPointPost, op, len, nullptr, nullptr);
}
