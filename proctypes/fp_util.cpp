// The frame processor's shared helpers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/mark.h"
#include "core/ut.h"
#include "fms/la.h"
#include "interp/ii_err.h"
#include "interp/ii_trace.h"
#include "process/em.h"
#include "process/pl.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"

using namespace velt;

namespace {
// Gives the frame processor bounded access to predefined fields, blank-padded message text, trace
// calls and checks of the frame and image tables. frame() takes its limit from frame_count() and
// walks the whole chain before it hands out an entry; check_images() tests a frame's image numbers
// against the module. A failed check ends in damaged(), which reports, drops the module and
// unwinds.
constexpr char kModule[] = "fp_util";
constexpr u32 kMsgBuf = 132;
}  // namespace

// The record is asked for up to the end of the field, so off 10 with width 4 asks for 14 bytes. A
// null record is passed on as null, which callers must test.
u8 *fp::field(PCB *pcb, pdf::rec r, u16 off, u16 width) {
  u8 *rec = pcb_pdf(pcb, r, static_cast<u32>(off) + width);
  return rec != nullptr ? rec + off : nullptr;
}

u8 fp::byte_of(PCB *pcb, pdf::rec r, u16 off) {
  const u8 *f = field(pcb, r, off, 1);
  return f != nullptr ? *f : 0;
}

void fp::set_byte(PCB *pcb, pdf::rec r, u16 off, u8 v) {
  if (u8 *f = field(pcb, r, off, 1)) *f = v;
}

u32 fp::msg_text(u32 number, char *buf, u32 size) {
  char tmp[kMsgBuf];
  std::memset(tmp, ' ', sizeof tmp);
  len_str out{static_cast<u16>(sizeof tmp), 0, tmp};
  // The length is held to both buffers: a 100-byte text with size 80 copies 80 bytes.
  const u32 len = std::min<u32>(std::min<u32>(la_xlate(number, &out, nullptr), sizeof tmp), size);
  std::memset(buf, ' ', size);
  std::memcpy(buf, tmp, len);
  return ut_buflen(buf, len);
}

char *fp::status_text(mm_pool_rec *pool, u32 cols) {
  auto *text = static_cast<char *>(MM_ALLOC(pool, cols));
  std::memset(text, ' ', cols);
  if (const char *msg = std::getenv("VELT_MSG")) {
    const u32 n = std::min<u32>(static_cast<u32>(std::strlen(msg)), cols);
    // Centres the text: 5 characters in 80 columns start at 37, with the odd blank on the right. A
    // longer message is cut to cols and starts at 0; no terminating zero is added.
    std::memcpy(text + (cols - n) / 2, msg, n);
  }
  return text;
}

u8 *fp::next_child_id(PCB *pcb) { return field(pcb, pdf::PDF4, pdf::kPdfNextChildId, pdf::kPdfNextChildIdLen); }
u8 *fp::include_children(PCB *pcb) { return field(pcb, pdf::PDF4, pdf::kPdfIncludeChildren, 1); }

u32 fp::trace(u32 code, u32 serial, u32 msg, PCB *pcb, const void *datum) {
  if (trace_velt_point == nullptr) return 0;
  return trace_velt_point(code, serial, msg, pcb, static_cast<ii_call *>(const_cast<void *>(datum)));
}

void fp::trace_close(u32 serial, PCB *pcb) { trace(kTracePopBefore, serial, 0, pcb); }

// Callers count on control not coming back from here: frame() dereferences the entry right after
// its check.
void fp::damaged(PCB *pcb, const char *what, u32 number) {
  em *m = pcb->module.get();
  sys_err(kModule, __LINE__, "%s %u of %.3s %.30s", what, number, pcb->inv.ap, pcb->inv.name);
  // A module already dropped (status 6, purged) is not dropped twice.
  if (m != nullptr && m->status != 6) pl_drop_damaged(m);
  unwind_to_frame(4);
}

u32 fp::frame_count(PCB *pcb) {
  const em *m = pcb->module.get();
  if (fp_frame_count_point != nullptr) return fp_frame_count_point(pcb);
  return m != nullptr ? m->frm_cnt : 0;
}

frm_ent *fp::frame(PCB *pcb, u32 ordinal, const char *who) {
  const u32 count = frame_count(pcb);
  frm_ent *tbl = pcb_frames(pcb);
  auto entry = [&](u32 n) -> frm_ent * {
    if (tbl == nullptr || n == 0 || n > count || tbl[n].frm.get() == nullptr) return nullptr;
    return &tbl[n];
  };
  frm_ent *e = entry(ordinal);
  if (e == nullptr) damaged(pcb, who, ordinal);
  // The chain from here ends within the frame count, each ordinal in the
  // table.
  u32 n = ordinal, steps = 0;
  while ((n = get_u32le(entry(n)->frm.get() + cfrm::kNext)) != 0) {
    // A chain through count different frames has count - 1 links. With 3 frames, 1-2-3 takes two
    // steps, so a third link must revisit a frame and would otherwise loop forever.
    if (++steps >= count) damaged(pcb, "fp_exec() - a chain names a frame twice, from frame", ordinal);
    if (entry(n) == nullptr) damaged(pcb, "fp_exec() - the chain names no frame", n);
  }
  return e;
}

void fp::check_images(PCB *pcb, const u8 *frm) {
  const u16 first = get_u16le(frm + cfrm::kFirstImg), last = get_u16le(frm + cfrm::kLastImg);
  const em *m = pcb->module.get();
  // img_seq is one above the highest valid image number: 5 allows images 1 to 4, and 0 or less
  // allows none.
  const u32 count = m->img_seq > 0 ? m->img_seq - 1u : 0u;
  if (first == 0 || last < first || last > count || pcb_images(pcb) == nullptr)
    damaged(pcb, "fp_exec() - images outside the image table, frame", get_u32le(frm + cfrm::kSeq));
}
