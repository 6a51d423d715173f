// The messages statements leave without ending: warning and error lines in
// the process's message list, the small box about a file, and the free text
// of the run-time error display.
#include "interp/ii_err.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "interp/ii.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "term/tm_keydef.h"
#include "wm/tm.h"
#include "wm/wm.h"
#include "wm/wm_keys.h"

using namespace velt;

namespace {

constexpr const char *kModule = "II";
// A message line is at most this long, whatever the list holds.
constexpr u32 kLineMax = 80;
// The box: five rows, at least 15 columns, the text 6 narrower.
constexpr i32 kBoxRows = 5;
constexpr i32 kBoxMinCols = 15;
constexpr i32 kBoxMargin = 6;
constexpr u32 kFileLine = 15;  // "app ve filename"

}  // namespace

u32 &velt::pcb_run_flags(PCB *pcb) {
  static_assert(sizeof(pcb->run_state) >= sizeof(u32));
  return *reinterpret_cast<u32 *>(pcb->run_state);
}

u8 *velt::pcb_pdf4(PCB *pcb, u32 need) { return pcb_pdf(pcb, pdf::PDF4, need); }

u8 *velt::pcb_pdf(PCB *pcb, u32 rec, u32 need) {
  const u32 slot = 2 * rec + 1;
  const em *m = pcb != nullptr ? pcb->module.get() : nullptr;
  if (m == nullptr || m->ira.get() == nullptr || m->dlf.get() == nullptr || m->dlf_cnt < slot) return nullptr;
  // The slot's data location says how long its area is: a field past it
  // is not there.
  for (u32 i = 0; i <= m->dlf_cnt; ++i) {
    const u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
    if (get_u32le(d + dlf_rec::kIra) != slot) continue;
    if (get_u32le(d + dlf_rec::kSize) < need) return nullptr;
    return static_cast<u8 *>(from_off(m->ira.get()[slot]));
  }
  return nullptr;
}

void velt::pcb_set_option_cancel(PCB *pcb) {
  if (u8 *pdf4 = pcb_pdf4(pcb, pdf::kPdfOption + 2)) put_u16le(pdf4 + pdf::kPdfOption, kOptionCancel);
}

void add_wrn_err(PCB *pcb, u32 len, const char *text, u16 cls) {
  pcb_run_flags(pcb) |= kRunFlagMsg;
  const bool warning = cls == kMsgWarning;
  const u32 at = warning ? pdf::kPdfWarnings : pdf::kPdfErrors;
  if (u8 *pdf4 = pcb_pdf4(pcb, at + 4)) {
    u8 *count = pdf4 + at;
    put_u32le(count, get_u32le(count) + 1);
  }
  const char *word = com->labels[warning ? kLblWarning : kLblError];
  const u32 word_len = std::min<u32>(warning ? com->warning_len : com->error_len, sizeof com->labels[0]);
  arb *list = pcb->msg_lists[0].get();
  // The list's own line length, never more than a message line.
  u32 room = kLineMax;
  // A fast read of the list left its last record's length as the block's
  // maximum: the list takes records of its file's length again.
  if (list != nullptr) list->max_len = static_cast<u16>(la_list_rec_len(list));
  if (list != nullptr && list->max_len > 8) room = std::min<u32>(room, list->max_len - 8u);
  std::string line(word, word_len);
  line.append(" - ").append(text, len);
  line.resize(std::min<size_t>(line.size(), room));
  const u32 n = ut_buflen(line.data(), static_cast<u32>(line.size()));

  auto *rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), 8 + kLineMax));
  put_u32le(rec, 0);
  put_u16le(rec + 4, cls);
  put_u16le(rec + 6, static_cast<u16>(n));
  std::memcpy(rec + 8, line.data(), n);
  if (list == nullptr) {
    sys_err(kModule, __LINE__, "add_wrn_err() - message write failed");
  } else {
    u8 *const caller_rec = list->rec.get();
    const u16 caller_len = list->rec_len;
    list->rec = rec;
    list->rec_len = static_cast<u16>(8 + n);
    list->options = 0;
    if (!fm_write(list)) checkstat(list->status, "add_wrn_err() - message write failed", kModule, __LINE__);
    list->rec = caller_rec;
    list->rec_len = caller_len;
  }
  mm_free(rec);
}

bool mini_scr(ii_call *, u32 msg, const u8 *cfi) {
  const i32 rows = wm_rows(), cols = wm_cols();
  const u32 scope = com->level;
  // The translation goes into a buffer as wide as the screen.
  const u32 wide = static_cast<u32>(std::max(cols, 1));
  auto *xl = static_cast<char *>(MM_ALLOC(mm_generic_pool(), wide));
  len_str out{static_cast<u16>(wide), 0, xl};
  // The text names its keys as the keymap in use binds them.
  const std::string text = kd_name_keys(std::string(xl, ut_buflen(xl, la_xlate(msg, &out, nullptr))));
  u32 n = static_cast<u32>(text.size());
  mm_free(xl);
  srf_desc d1{nullptr, 0, 0}, d2{nullptr, 0, 0};
  srf *s1 = WM__CREATE_SRF(&d1, scope);
  if (s1 == nullptr) sys_err(kModule, __LINE__, "mini_scr() - unable to create surface");
  srf *s2 = WM__CREATE_SRF(&d2, scope);
  if (s2 == nullptr) sys_err(kModule, __LINE__, "mini_scr() - unable to create surface");

  // A text as wide as the screen would make the box wider than it.
  n = std::min<u32>(n, static_cast<u32>(std::max(cols - kBoxMargin, 0)));
  const i32 width = std::max(static_cast<i32>(n) + kBoxMargin, kBoxMinCols);
  const i32 row = std::max((rows - 2) / 2 - 3, 1);
  const i32 col = std::max((cols - width) / 2, 1);

  wnd wd{};
  INIT_WND(&wd, row, col, kBoxRows, width, 0);
  reg *w = s1 != nullptr ? WM__ATTACH(&wd, s1, scope) : nullptr;
  if (w == nullptr) sys_err(kModule, __LINE__, "mini_scr() - unable to attach window");

  std::string box(static_cast<size_t>(kBoxRows * width), ' ');
  ut_center(&box[static_cast<size_t>(width)], static_cast<u32>(width), text.data(), n);
  char file[kFileLine];
  std::memset(file, ' ', sizeof file);
  if (cfi != nullptr) {
    const auto *path = reinterpret_cast<const char *>(cfi + offsetof(FDB, path));
    std::memcpy(file, path + offsetof(log_path, app), 3);
    std::memcpy(file + 4, path + offsetof(log_path, ver), 2);
    std::memcpy(file + 7, path + offsetof(log_path, file), 8);
  }
  ut_center(&box[static_cast<size_t>(3 * width)], static_cast<u32>(width), file,
            std::min<u32>(kFileLine, static_cast<u32>(width)));
  if (w != nullptr && !wm_write_reg(w, box.data(), nullptr, nullptr))
    sys_err(kModule, __LINE__, "mini_scr() - unable to write region");

  show_blk sb{};
  std::memcpy(sb.keymap, "DATA ENTRY", sizeof sb.keymap);
  sb.phy = s1;
  sb.log = s2;
  u32 key = kKeyCancel;
  for (;;) {
    sb.mode = kShowRedraw | kShowInput;
    // A show that ends without a key has no answer: taken as CANCEL.
    if (!wm_show(&sb, nullptr) || !(sb.result & kResKey)) break;
    key = sb.key;
    if (key == kKeyCancel || key == kKeyEnter) break;
    key = kKeyCancel;
  }

  if (w != nullptr && !wm_detach(w, 1)) sys_err(kModule, __LINE__, "mini_scr() - unable to detach window");
  if (s2 != nullptr && !wm_destroy_srf(s2)) sys_err(kModule, __LINE__, "mini_scr() - unable to destroy surface");
  if (s1 != nullptr && !wm_destroy_srf(s1)) sys_err(kModule, __LINE__, "mini_scr() - unable to destroy surface");
  return key == kKeyCancel;
}

u32 tmp_scr(PCB *pcb, const char *text, u32 len) {
  if (rt_err_point == nullptr) return 0;
  auto *rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), kErrRecLen));
  std::memset(rec, ' ', kErrRecLen);
  rec[kErrRecKind] = 0xFF;
  std::memcpy(rec + kErrRecText, text, std::min(len, kErrRecTextMax));
  // The display may unwind (CANCEL): the record must not outlive it.
  struct owner {
    u8 *p;
    ~owner() { mm_free(p); }
  } own{rec};
  return rt_err_point(pcb, rec, kErrRecLen);
}
