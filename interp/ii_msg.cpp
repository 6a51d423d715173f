// MESSAGE, WARNING, ERROR and CANCEL, and REFRESH: a line in the process's
// message list for the next show, the abort of CANCEL, and a show at once
// with a text in a list of its own.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "interp/ii_err.h"
#include "interp/ii_img.h"
#include "process/pc_pcb_scr.h"
#include "process/pc_rec.h"
#include "types/cnv.h"
#include "wm/tm.h"
#include "wm/wm.h"

using namespace velt;

namespace {

constexpr const char *kModule = "II";
constexpr u32 kSize = 16;
constexpr u16 kKindMessage = 0;
constexpr u16 kKindWarning = 1;
constexpr u16 kKindError = 2;
constexpr u16 kKindCancel = 3;
constexpr u8 kTypeInput = 2;
constexpr u8 kPhaseInquire = 3;
constexpr u32 kEndAbort = 4;
// REFRESH's own list holds lines as wide as the message line.
constexpr u16 kRefreshLine = 80;
constexpr u32 kRecHead = 8;
// A message's text, at most, as the MESSAGE file holds one.
constexpr size_t kTranslatedRoom = 500;

// Step 2: the text into the language of the process, when it has one and
// the application's PARAM record names the base language.
std::string translated(PCB *pcb, const u8 *text, u32 len) {
  std::string s(reinterpret_cast<const char *>(text), len);
  if (ut_is_all(pcb->language, ' ', 3) || pi_get_dparm_point == nullptr || s.empty()) return s;
  const u8 *parm = pi_get_dparm_point(pcb->inv.ap, pcb->inv.ver);
  if (parm == nullptr) return s;
  // The translation may be longer than the text: it gets a message's
  // room, and loses only the blanks past the text's own length.
  const size_t own = s.size();
  s.resize(std::max<size_t>(own, kTranslatedRoom), ' ');
  fm_xlate_fld(reinterpret_cast<const char *>(parm + dparm::kLang), pcb->language, s.data(), static_cast<u32>(s.size()),
               pcb->inv.ap, pcb->inv.ver, nullptr, "BTOD", 4);
  size_t n = s.size();
  while (n > own && s[n - 1] == ' ') --n;
  s.resize(n);
  return s;
}

// Writes {0, kind, length, text} to the list, the text cut to the list's
// line; a refused write is the internal inconsistency.
void write_line(arb *list, u16 kind, const std::string &text) {
  // A fast read of the list left its last record's length as the block's
  // maximum: the list takes records of its file's length again.
  list->max_len = static_cast<u16>(la_list_rec_len(list));
  const u32 room = list->max_len > kRecHead ? list->max_len - kRecHead : 0;
  const u32 n = std::min<u32>(static_cast<u32>(text.size()), room);
  auto *rec = static_cast<u8 *>(MM_ALLOC(ii_pool != nullptr ? ii_pool : mm_generic_pool(), kRecHead + n));
  put_u32le(rec, 0);
  put_u16le(rec + 4, kind);
  put_u16le(rec + 6, static_cast<u16>(n));
  std::memcpy(rec + kRecHead, text.data(), n);
  u8 *const caller_rec = list->rec.get();
  const u16 caller_len = list->rec_len;
  list->rec = rec;
  list->rec_len = static_cast<u16>(kRecHead + n);
  list->options = 0;
  const bool ok = fm_write(list) != 0;
  list->rec = caller_rec;
  list->rec_len = caller_len;
  mm_free(rec);
  if (!ok) checkstat(list->status, "ii_exec() no message write", kModule, __LINE__);
}

// ERRORS or WARNINGS and the event point's count, one up.
void count(ii_call *c, u16 kind) {
  const u32 at = kind == kKindError ? pdf::kPdfErrors : pdf::kPdfWarnings;
  if (u8 *pdf4 = pcb_pdf(c->pcb, pdf::PDF4, at + 4)) put_u32le(pdf4 + at, get_u32le(pdf4 + at) + 1);
  ++(kind == kKindError ? c->errs : c->wrns);
}

void message(ii_call *c, ii_regs *r, const u8 *text, u16 len, u16 kind) {
  PCB *pcb = c->pcb;
  std::string s = translated(pcb, text, len);
  if (kind == kKindCancel) {
    if (!ut_is_all(s.data(), ' ', static_cast<u32>(s.size()))) tmp_scr(pcb, s.data(), static_cast<u32>(s.size()));
    pcb_set_option_cancel(pcb);
    ii_end_ep(c, r);
    unwind_to_frame(kEndAbort);
  }
  const bool counted = kind == kKindError || kind == kKindWarning;
  // An automatic run shows nothing, yet its errors refuse what they refuse
  // interactively.
  if (pcb->inv.auto_mode != 0) {
    if (counted) count(c, kind);
    return PC_ADJUST(kSize, r);
  }
  if (counted && pcb->inv.type == kTypeInput && ii_phase(pcb) == kPhaseInquire) return PC_ADJUST(kSize, r);
  if (counted) {
    const bool error = kind == kKindError;
    const char *word = com->labels[error ? kLblError : kLblWarning];
    const u32 word_len = std::min<u32>(error ? com->error_len : com->warning_len, sizeof com->labels[0]);
    s = std::string(word, word_len) + " - " + s;
    count(c, kind);
    pcb_show(pcb)->mode |= kShowBeep;
  }
  if (arb *list = pcb->msg_lists[0].get()) write_line(list, kind, s);
  PC_ADJUST(kSize, r);
}

}  // namespace

// ---- The message statements ----

void rloc_msg_cnst(ii_call *c, ii_regs *r) {
  ii_rloc_cnst(c, r, 4);
  ii_rloc_done(c, r);
}

void inst_msg_cnst(ii_call *c, ii_regs *r) {
  message(c, r, ii_ptr(r, 4), ii_u16(r, 8), static_cast<u16>(ii_u32(r, 12)));
}

void inst_msg_tmp(ii_call *c, ii_regs *r) {
  message(c, r, static_cast<u8 *>(from_off_nn(r->r[0])), ii_u16(r, 8), static_cast<u16>(ii_u32(r, 12)));
}

// ---- REFRESH ----

void rloc_refresh(ii_call *c, ii_regs *r) {
  if (ii_u32(r, 12) == 1) ii_rloc_cnst(c, r, 4);
  ii_rloc_done(c, r);
}

void inst_refresh(ii_call *c, ii_regs *r) {
  PCB *pcb = c->pcb;
  // Without a screen (a run that never started the window manager) there
  // is nothing to paint.
  if (pcb->inv.auto_mode != 0 || !wm_started()) return PC_ADJUST(kSize, r);
  reg *w = pcb->inv.type == kTypeInput ? ii_img_window(pcb, 0) : nullptr;
  const u8 flags = w != nullptr ? w->flags : 0;
  const u16 len = ii_u16(r, 8);
  arb *list = nullptr;
  if (len != 0) {
    const u8 *text = ii_u32(r, 12) == 1 ? ii_ptr(r, 4) : static_cast<u8 *>(from_off_nn(r->r[0]));
    const std::string s = translated(pcb, text, len);
    list = la_create_fi(kRefreshLine, com->level);
    if (list != nullptr) write_line(list, kKindMessage, s);
  }
  show_blk *sb = pcb_show(pcb);
  const u8 mode = sb->mode, curs = sb->curs_mode;
  sb->curs_mode = kCursNone;
  sb->mode = kShowRedraw;
  wm_show(sb, list);
  if (list != nullptr) FM_CLOSE(list, 0x200);
  if (w != nullptr) w->flags = flags;
  sb->mode = mode;
  sb->curs_mode = curs;
  PC_ADJUST(kSize, r);
}
