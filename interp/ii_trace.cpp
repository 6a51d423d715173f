// The run-time trace: the filter engine code calls, the record writer, the
// stack of open levels and the two internal functions that start and stop
// a trace.
#include "interp/ii_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ss.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/fms_int.h"
#include "interp/ii.h"
#include "interp/ii_call.h"
#include "process/pc_rec.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_types.h"
#include "types/cnv.h"

using namespace velt;

namespace {

constexpr char kModule[] = "RT";

// ---- The fields the trace knows ----

enum class shown : u8 {
  bytes,   // the bytes as they are
  logic,   // '1' the yes letter, '0' the no letter, else blank
  number,  // a signed 32-bit number, "%ld"
  byte,    // the byte in decimal
  token,   // a token of the group: the byte as a signed number
  token16  // a token of the group: an unsigned 16-bit number
};

struct known_field {
  const char *name;
  pdf::rec rec;  // pdf::kRecCount: the work field DEFAULT MODE
  u16 off;
  u16 width;
  shown how;
  const char *group;
};

constexpr known_field kFields[] = {
    {"NEXT CHILD ID", pdf::PDF4, pdf::kPdfNextChildId, 4, shown::bytes, ""},
    {"NEXT DATABASE", pdf::PDF4, pdf::kPdfNextDatabase, 3, shown::bytes, ""},
    {"NEXT APPLICATION", pdf::PDF4, pdf::kPdfNextApplication, 3, shown::bytes, ""},
    {"NEXT VERSION", pdf::PDF4, pdf::kPdfNextVersion, 2, shown::bytes, ""},
    {"NEXT PROCESS NAME", pdf::PDF4, pdf::kPdfNextProcessName, 30, shown::bytes, ""},
    {"CANCEL OK", pdf::PDF2, pdf::kPdfCancelOk, 1, shown::logic, ""},
    {"NEW PAGE AFTER", pdf::PDF4, pdf::kPdfNewPageAfter, 1, shown::logic, ""},
    {"NEW PAGE BEFORE", pdf::PDF4, pdf::kPdfNewPageBefore, 1, shown::logic, ""},
    {"INCLUDE RECORD", pdf::PDF4, pdf::kPdfIncludeRecord, 1, shown::logic, ""},
    {"INCLUDE CHILDREN", pdf::PDF4, pdf::kPdfIncludeChildren, 1, shown::logic, ""},
    {"AUTO READNEXT", pdf::PDF7, pdf::kPdfAutoReadnext, 1, shown::logic, ""},
    {"EXACT KEY REQUIRED", pdf::PDF7, pdf::kPdfExactKeyRequired, 1, shown::logic, ""},
    {"BUFFER SCROLLING IMG", pdf::PDF7, pdf::kPdfBufferScrollingImg, 1, shown::logic, ""},
    {"SUBMIT PROCESS", pdf::PDF0, pdf::kPdfSubmitProcess, 1, shown::logic, ""},
    {"ERRORS", pdf::PDF4, pdf::kPdfErrors, 4, shown::number, ""},
    {"WARNINGS", pdf::PDF4, pdf::kPdfWarnings, 4, shown::number, ""},
    {"ALTERNATE IMAGE NUMBER", pdf::PDF4, pdf::kPdfAlternateImageNumber, 1, shown::byte, ""},
    {"ENTRY LEVEL", pdf::PDF6, pdf::kPdfEntryLevel, 1, shown::byte, ""},
    {"OPERATIONAL PHASE", pdf::PDF5, pdf::kPdfOperationalPhase, 1, shown::token, "OPERATIONAL PHASE"},
    {"MODE", pdf::PDF6, pdf::kPdfMode, 1, shown::token, "MODE"},
    {"DEFAULT MODE", pdf::kRecCount, 0, 1, shown::token, "MODE"},
    {"INTERACTIVE PHASE", pdf::PDF6, pdf::kPdfInteractivePhase, 1, shown::token, "ACTV PHASE"},
    {"OPTION", pdf::PDF4, pdf::kPdfOption, 2, shown::token16, "OPT"},
};
constexpr u32 kFieldCount = std::size(kFields);

constexpr u32 field_row(const char *name) {
  for (u32 i = 0; i < kFieldCount; ++i)
    if (std::string_view(kFields[i].name) == name) return i;
  return kFieldCount;
}

// The watched fields in the order a level keeps them.
constexpr u32 kWatched[kTraceWatched] = {
    field_row("CANCEL OK"),         field_row("OPERATIONAL PHASE"),
    field_row("SUBMIT PROCESS"),    field_row("BUFFER SCROLLING IMG"),
    field_row("INTERACTIVE PHASE"), field_row("MODE"),
    field_row("AUTO READNEXT"),     field_row("EXACT KEY REQUIRED"),
};
// The first three are compared for every process, the next three for an
// input process, the last two for an input or an inquiry process.
constexpr u32 kCommon = 3, kInputEnd = 6;

constexpr bool table_ok() {
  for (u32 w : kWatched)
    if (w >= kFieldCount || kFields[w].width != 1) return false;
  for (const known_field &f : kFields) {
    if (std::string_view(f.name).size() > trace_rec::kFieldLen || f.width > trace_rec::kValueLen) return false;
    bool listed = false;
    for (const pdf::field &p : pdf::kFields)
      if (std::string_view(p.name) == f.name)
        listed = p.trace && p.record == f.rec && p.off == f.off && p.width == f.width;
    if (!listed) return false;
  }
  return true;
}
static_assert(table_ok(), "a traced field that dict/pdf.def does not mark or places elsewhere");

// The field of the process, null when its module has none.
u8 *field_of(PCB *pcb, u32 row) {
  const known_field &f = kFields[row];
  if (pcb == nullptr || pcb->module.get() == nullptr || pcb->ira.get() == nullptr) return nullptr;
  if (f.rec == pdf::kRecCount) return pi_slot(pcb, kSlotDefaultMode, f.width);
  u8 *r = pi_pdf(pcb, f.rec, f.off + f.width);
  return r != nullptr ? r + f.off : nullptr;
}

bool has_values(PCB *pcb) { return pcb != nullptr && pcb->ira.get() != nullptr && pcb->module.get() != nullptr; }

// ---- The trace file ----

// Its physical file as it was opened, to tell it from a block the file
// manager has since given to another open.
const PFB *g_pfb = nullptr;
// VELT_TRACE_0APPS, read once a run.
bool g_switch_read = false;
bool g_trace_zoz = false;

const PFB *pfb_of(const arb *a) {
  const STRM *s = fm_cur_strm(a);
  const LFB *l = s != nullptr ? s->lfb.get() : nullptr;
  return l != nullptr ? l->pfb.get() : nullptr;
}

// The trace's file is still open on the block DRL handed over: the block is
// one of an open's and still has its stream to the same physical file. A
// CLOSE detaches the stream; the end of the scope level the file was opened
// at frees the block.
bool file_alive() {
  for (auto *m = static_cast<MARB *>(fm_marb.first.get()); m != nullptr; m = static_cast<MARB *>(m->link.next.get()))
    for (auto *s = static_cast<SARB *>(m->sarbs.first.get()); s != nullptr;
         s = static_cast<SARB *>(s->marb_link.next.get()))
      if (s->ap.get() == rt_trace_arb) return pfb_of(rt_trace_arb) == g_pfb && g_pfb != nullptr;
  return false;
}

void free_stack() {
  if (rt_tstk_ptr != nullptr) mm_free(rt_tstk_ptr);
  rt_tstk_ptr = nullptr;
  rt_tstk = nullptr;
  rt_tstk_cnt = 0;
}

void stop() {
  rt_trace_arb = nullptr;
  g_pfb = nullptr;
  free_stack();
}

// ---- The record ----

void blank(u8 *p, u32 n) { std::memset(p, ' ', n); }

void copy_padded(u8 *to, const char *text, u32 width) {
  const u32 n = static_cast<u32>(strnlen(text, width));
  std::memcpy(to, text, n);
  blank(to + n, width - n);
}

// The token's text of a group of 0LA "00", null when there is none.
const char *token_text(const char *group, i32 number) {
  if (cv_load_token_point == nullptr || cv_get_token_point == nullptr) return nullptr;
  char name[22];
  ut_cpy_fill(name, group, sizeof name);
  const u16 grp = cv_load_token_point("0LA", "00", 0, name);
  if (grp == 0) return nullptr;
  const cv_token_rec *t = cv_get_token_point(grp, nullptr, static_cast<u32>(number), 1);
  return t != nullptr && t->number == number ? t->text : nullptr;
}

// The value text of a field, blank where the field's value has none.
void render(u8 *out, const known_field &f, const u8 *v) {
  char text[40] = {};
  switch (f.how) {
    case shown::bytes:
      std::memcpy(out, v, f.width);
      return;
    case shown::logic:
      if (v[0] == '1') out[0] = static_cast<u8>(com->logic_true);
      if (v[0] == '0') out[0] = static_cast<u8>(com->logic_false);
      return;
    case shown::number:
      std::snprintf(text, sizeof text, "%ld", static_cast<long>(static_cast<i32>(get_u32le(v))));
      break;
    case shown::byte:
      std::snprintf(text, sizeof text, "%u", v[0]);
      break;
    case shown::token:
    case shown::token16: {
      const i32 n = f.how == shown::token ? static_cast<i8>(v[0]) : static_cast<i32>(get_u16le(v));
      if (const char *t = token_text(f.group, n)) std::memcpy(out, t, 30);
      return;
    }
  }
  std::memcpy(out, text, std::strlen(text));
}

// The level fields a record of this level carries; a field whose record the
// process lacks stays zero.
void put_level(u8 *rec, const PCB *pcb, int level) {
  if (level >= 2)
    if (const auto *frm = static_cast<const u8 *>(pcb->cur_frame.get())) {
      rec[trace_rec::kFrmClass] = frm[cfrm_rec::kType];
      put_u32le(rec + trace_rec::kFrmSeq, get_u32le(frm + cfrm_rec::kSeq));
    }
  if (level == 3 || level == 4)
    if (const auto *img = static_cast<const u8 *>(pcb->cur_image.get())) rec[trace_rec::kAltImg] = img[cimg_rec::kNum];
  if (level >= 4)
    if (const auto *ch = static_cast<const u8 *>(pcb->cur_child.get())) {
      rec[trace_rec::kChldOpt] = ch[cchld_rec::kImgChld];
      put_u32le(rec + trace_rec::kChldSeq, get_u32le(ch + cchld_rec::kNum));
    }
}

bool child_has_image(const PCB *pcb) {
  const auto *ch = static_cast<const u8 *>(pcb->cur_child.get());
  return ch != nullptr && get_u32le(ch + cchld_rec::kImgSeq) != 0;
}

// The level of an event point's record.
int ep_level(const PCB *pcb, u16 ep) {
  if (ep <= 11) return 1;
  if (ep <= 25) return 2;
  if (ep <= 46) return 3;
  return child_has_image(pcb) ? 4 : 5;
}

// A process's record (types 1 to 7); without a process only the blanks.
void put_process(u8 *rec, u8 type, PCB *pcb, void *datum) {
  blank(rec + trace_rec::kFile, trace_rec::kValue - trace_rec::kFile);
  if (pcb == nullptr) return;
  std::memcpy(rec + trace_rec::kAp, pcb->inv.ap, 3);
  rec[trace_rec::kProcType] = pcb->inv.type;
  std::memcpy(rec + trace_rec::kProcName, pcb->inv.name, 30);
  int level = type;
  if (type == 6 || type == 7) {
    const auto *c = static_cast<const ii_call *>(datum);
    const u16 ep = c != nullptr ? c->ep : 0;
    if (ep > kTraceLastEp) sys_err(kModule, __LINE__, "rt_trace() - invalid event point");
    rec[trace_rec::kEp] = static_cast<u8>(ep);
    level = ep_level(pcb, ep);
  }
  put_level(rec, pcb, level);
}

// A predefined field's record: false when the datum is no field the trace
// knows.
bool put_field(u8 *rec, PCB *pcb, const void *datum) {
  for (u32 row = 0; row < kFieldCount; ++row) {
    const known_field &f = kFields[row];
    const u8 *v = field_of(pcb, row);
    if (v == nullptr || v != datum) continue;
    std::memcpy(rec + trace_rec::kAp, "---", 3);
    blank(rec + trace_rec::kFile, trace_rec::kField - trace_rec::kFile);
    copy_padded(rec + trace_rec::kField, f.name, trace_rec::kFieldLen);
    blank(rec + trace_rec::kProcName, 30);
    render(rec + trace_rec::kValue, f, v);
    return true;
  }
  return false;
}

void put_file(u8 *rec, const void *datum) {
  blank(rec + trace_rec::kField, trace_rec::kFieldLen);
  blank(rec + trace_rec::kProcName, 30);
  if (const auto *p = static_cast<const log_path *>(datum)) {
    std::memcpy(rec + trace_rec::kAp, p->app, 3);
    std::memcpy(rec + trace_rec::kFile, p->file, 8);
  } else {
    blank(rec + trace_rec::kAp, 3);
    blank(rec + trace_rec::kFile, 8);
  }
}

// Writes the record into the trace file through its own buffer; the
// block's record fields are the DRL code's and are put back.
bool write_rec(u8 *rec) {
  arb *a = rt_trace_arb;
  const ref32<u8> buf = a->rec;
  const u16 len = a->rec_len, opts = a->options;
  const u8 key = a->key_num;
  const ref32<u8> key_end = a->key_end;
  a->rec = rec;
  a->rec_len = kTraceRecLen;
  a->options = 0;
  a->key_num = 0;
  a->key_end = nullptr;
  const bool ok = fm_write(a) != 0;
  a->rec = buf;
  a->rec_len = len;
  a->options = opts;
  a->key_num = key;
  a->key_end = key_end;
  return ok;
}

// Compares the process's watched fields with the top level's bytes: each
// that differs is saved there and written as a type-9 record.
void check_watched(PCB *pcb, u32 msg, bool all) {
  if (rt_tstk == nullptr || !has_values(pcb)) return;
  const bool start = msg == 600000 && !all;
  const bool common = !start || pcb->inv.kind != 2;
  const u8 type = rt_tstk->type;
  for (u32 i = 0; i < kTraceWatched && rt_trace_arb != nullptr && rt_tstk != nullptr; ++i) {
    const bool compared = i < kCommon     ? common
                          : i < kInputEnd ? !start && type == kTypeInput
                                          : !start && (type == kTypeInput || type == kTypeInquiry);
    if (!compared) continue;
    u8 *v = field_of(pcb, kWatched[i]);
    if (v == nullptr || *v == rt_tstk->watched[i]) continue;
    rt_tstk->watched[i] = *v;
    TRACE_VELT(9, 0, 0, pcb, v);
  }
}

}  // namespace

namespace velt {

void rt_trace_reread_switch() { g_switch_read = false; }

u32 TRACE_VELT(u32 code, u32 serial, u32 msg, PCB *pcb, void *datum) {
  if (rt_trace_arb == nullptr) return 0;
  if (!g_switch_read) {
    const char *s = std::getenv("VELT_TRACE_0APPS");
    g_trace_zoz = s != nullptr && *s != 0;
    g_switch_read = true;
  }
  if (!g_trace_zoz && pcb != nullptr && IS_ZOZ_AP(pcb->inv.ap)) return 0;
  if (!file_alive()) {
    stop();
    return 0;
  }
  return rt_trace(code, serial, msg, pcb, datum);
}

u32 rt_trace(u32 code, u32 serial, u32 msg, PCB *pcb, void *datum) {
  if (rt_trace_arb == nullptr) {
    sys_err(kModule, __LINE__, "rt_trace() - trace file is not open");
    return 0;
  }
  const u8 type = static_cast<u8>(code & 0xFF);
  if ((code & kTracePopBefore) != 0) pop_trace(serial, pcb);
  if (type != 9) check_watched(pcb, msg, false);
  if (rt_trace_arb == nullptr) return 0;
  if (type == 0 && msg == 0) {
    // A pure pop: nothing is written.
    if ((code & kTracePopAfter) != 0) pop_trace(serial, pcb);
    return 0;
  }

  u8 rec[kTraceRecLen] = {};
  blank(rec + trace_rec::kValue, trace_rec::kValueLen);
  blank(rec + trace_rec::kBlank122, 2);
  blank(rec + trace_rec::kBlank129, 3);
  put_u32le(rec + trace_rec::kParent, rt_tstk != nullptr ? rt_tstk->serial : 0);
  u32 time = kTraceNoTime;
  if ((code & kTraceTime) != 0) {
    u32 clock[2] = {0, 0};
    os_velt_time(clock);
    time = clock[1];
  }
  put_u32le(rec + trace_rec::kTime, time);
  rec[trace_rec::kType] = type;
  put_u32le(rec + trace_rec::kMsg, msg);
  switch (type) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
      put_process(rec, type, pcb, datum);
      break;
    case 8:
      put_file(rec, datum);
      break;
    case 9:
      if (!put_field(rec, pcb, datum)) {
        sys_err(kModule, __LINE__, "rt_trace() - unsupported PDF");
        return 0;
      }
      break;
    default:
      break;
  }
  if (rt_trace_arb == nullptr) return 0;
  const u32 sno = rt_trace_sno;
  put_u32le(rec + trace_rec::kSerial, sno);
  if (!write_rec(rec)) {
    // Reported once: the trace ends here, and the run goes on.
    const u32 status = rt_trace_arb->status;
    stop();
    checkstat(status, "rt_trace() - trace write failed", kModule, __LINE__);
    return 0;
  }
  ++rt_trace_sno;
  if ((code & kTracePopAfter) != 0) pop_trace(serial, pcb);
  if ((code & kTracePush) != 0 && rt_trace_arb != nullptr) push_trace(pcb);
  return sno;
}

void push_trace(PCB *pcb) {
  if (rt_tstk_ptr == nullptr) {
    rt_tstk_ptr = static_cast<trace_level *>(MM_ALLOC(mm_generic_pool(), kTraceStep * sizeof(trace_level)));
    rt_tstk_cnt = kTraceStep;
    rt_tstk = rt_tstk_ptr;
  } else if (static_cast<u32>(rt_tstk - rt_tstk_ptr) + 1 >= rt_tstk_cnt) {
    const u32 used = rt_tstk_cnt;
    auto *grown = static_cast<trace_level *>(MM_ALLOC(mm_generic_pool(), (used + kTraceStep) * sizeof(trace_level)));
    std::memcpy(grown, rt_tstk_ptr, used * sizeof(trace_level));
    mm_free(rt_tstk_ptr);
    rt_tstk_ptr = grown;
    rt_tstk_cnt = used + kTraceStep;
    rt_tstk = grown + used;
  } else {
    ++rt_tstk;
  }
  trace_level &l = *rt_tstk;
  std::memset(&l, 0, sizeof l);
  l.serial = rt_trace_sno - 1;
  l.type = pcb != nullptr ? pcb->inv.type : 0;
  if (has_values(pcb))
    for (u32 i = 0; i < kTraceWatched; ++i)
      if (const u8 *v = field_of(pcb, kWatched[i])) l.watched[i] = *v;
}

void pop_trace(u32 serial, PCB *pcb) {
  if (rt_tstk == nullptr) return;
  if (serial == 0) serial = rt_tstk->serial;
  // The outermost level is RT_STOP_TRACE's to remove.
  while (rt_tstk != nullptr && rt_tstk > rt_tstk_ptr && serial <= rt_tstk->serial) {
    check_watched(pcb, 0, true);
    if (rt_tstk == nullptr || rt_tstk == rt_tstk_ptr) break;
    --rt_tstk;
  }
}

u32 rt_start_trace(PCB *pcb, arb *file) {
  if (pcb == nullptr || file == nullptr || fm_cur_strm(file) == nullptr) return 0;
  free_stack();
  rt_trace_arb = file;
  g_pfb = pfb_of(file);
  rt_trace_sno = 1;
  trace_velt_point = [](u32 code, u32 serial, u32 msg, PCB *p, ii_call *c) {
    return TRACE_VELT(code, serial, msg, p, c);
  };
  PCB *parent = pcb->inv.parent.get();
  push_trace(parent != nullptr ? parent : pcb);
  return 1;
}

u32 rt_stop_trace(PCB *) {
  stop();
  return 1;
}

u8 *trace_field(PCB *pcb, const char *name) {
  for (u32 row = 0; row < kFieldCount; ++row)
    if (std::strcmp(kFields[row].name, name) == 0) return field_of(pcb, row);
  return nullptr;
}

u32 trace_depth() { return rt_tstk != nullptr ? static_cast<u32>(rt_tstk - rt_tstk_ptr) + 1 : 0; }

u32 ifn_rt_start_trace(const ii_args &a) { return rt_start_trace(a.pcb, a.file(0)); }
u32 ifn_rt_stop_trace(const ii_args &a) { return rt_stop_trace(a.pcb); }

}  // namespace velt
