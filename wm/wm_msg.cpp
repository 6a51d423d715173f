// The message window: a message list shown over the screen, one message a
// row, with a prompt on the bottom row, until the user answers with ENTER,
// END or CANCEL. It has a surface of its own, so that what it covers comes
// back untouched when it goes.
//
// The window starts at the top left of the main area and is as wide as the
// longest message. A list longer than the main area shows one page at a
// time: SCROLL NEXT, SCROLL PREV, SCROLL 1ST and SCROLL LAST move through
// it, and the prompt carries the more marker while rows follow below.
// Messages wider than the screen are cut at its width.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "wm/wm_keys.h"
#include "wm/wm_scr.h"

using namespace velt;

namespace {

// The list on standard error, when no screen takes it.
u16 to_stderr(const char *rows, u32 count, u32 cols, const char *prompt, u32 prompt_len) {
  for (u32 r = 0; r < count; ++r) {
    const char *t = rows + static_cast<size_t>(r) * cols;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(ut_buflen(t, cols)), t);
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(ut_buflen(prompt, prompt_len)), prompt);
  return kKeyEnter;
}

show_blk block(srf *phy, srf *log, u8 mode) {
  show_blk sb{};
  sb.mode = mode;
  std::memcpy(sb.keymap, kDataEntry, 10);
  sb.phy = phy;
  sb.log = log;
  return sb;
}

// The first row of the page a scroll key asks for; the same row for any
// other key.
u32 page_after(u16 key, u32 top, u32 count, u32 page) {
  const u32 last = count - page;
  switch (key) {
    case kKeyScrollNext:
      return std::min(top + page, last);
    case kKeyScrollPrev:
      return top > page ? top - page : 0;
    case kKeyScrollFirst:
      return 0;
    case kKeyScrollLast:
      return last;
    default:
      return top;
  }
}

bool scroll_key(u16 key) {
  return key == kKeyScrollNext || key == kKeyScrollPrev || key == kKeyScrollFirst || key == kKeyScrollLast;
}

}  // namespace

namespace velt {

u16 wm_show_msg(const char *rows, u32 count, u32 cols, const char *prompt_text, u32 prompt_len) {
  if (rows == nullptr || count == 0 || cols == 0) return kKeyEnter;
  // The prompt names its keys as the keymap in use binds them.
  const std::string named = wm_name_keys(std::string(prompt_text, ut_buflen(prompt_text, prompt_len)));
  const char *prompt = named.data();
  prompt_len = static_cast<u32>(named.size());
  srf *base = static_cast<srf *>(com->base_srf.get());
  if (wm_s == nullptr || base == nullptr || com->background) return to_stderr(rows, count, cols, prompt, prompt_len);
  // The screen as it was, shown again afterwards.
  show_blk again = block(static_cast<srf *>(com->phy_srf.get()), static_cast<srf *>(com->log_srf.get()), kShowRedraw);
  srf_desc sd{nullptr, 0, 0};
  srf *s = WM__CREATE_SRF(&sd, com->base_scope);
  if (s == nullptr) {
    WM_ERR("la_show_msg - wm_create_srf");
    return kKeyCancel;
  }
  const u32 page = std::min(count, static_cast<u32>(std::max(s->rows, 1)));
  const u32 width = std::min(cols, static_cast<u32>(std::max(s->cols, 1)));
  wnd wd{};
  INIT_WND(&wd, 1, 1, static_cast<i32>(page), static_cast<i32>(width), 0);
  reg *w = WM__ATTACH(&wd, s, com->base_scope);
  const i32 C = wm_cols();
  wnd pd{};
  INIT_WND(&pd, 3, 1, 1, C, 0);
  reg *p = w != nullptr ? WM__ATTACH(&pd, base, com->base_scope) : nullptr;
  if (p == nullptr) WM_ERR("la_show_msg - wm_attach failed");

  const u32 plen = ut_buflen(prompt, prompt_len);
  std::string img(static_cast<size_t>(page) * width, ' ');
  std::string line(static_cast<size_t>(C), ' ');
  u32 top = 0;
  // Writes the page from row top and the prompt, with the more marker
  // while rows follow the page.
  const auto write_page = [&]() {
    for (u32 r = 0; r < page; ++r)
      std::memcpy(&img[static_cast<size_t>(r) * width], rows + static_cast<size_t>(top + r) * cols, width);
    std::string text(prompt, plen);
    if (top + page < count) text.append(" ").append(wm_s->more, wm_s->more_len);
    std::fill(line.begin(), line.end(), ' ');
    ut_center(line.data(), static_cast<u32>(C), text.data(),
              std::min<u32>(static_cast<u32>(text.size()), static_cast<u32>(C)));
    if (!wm_write_reg(w, img.data(), nullptr, nullptr) || !wm_write_reg(p, line.data(), nullptr, nullptr)) {
      WM_ERR("la_show_msg - wm_write_reg");
      return false;
    }
    return true;
  };

  u16 key = kKeyCancel;
  // A show with input starts by emptying the conversion errors: those of
  // the show beneath, which this window may be listing, stay as they are.
  arb *const errs = wm_s->cnv_errs;
  wm_s->cnv_errs = nullptr;
  if (p != nullptr && write_page()) {
    show_blk sb = block(s, nullptr, kShowRedraw | kShowInput);
    for (;;) {
      if (!wm_show(&sb, nullptr)) {
        WM_ERR("la_show_msg - wm_show");
        break;
      }
      // A show that ends without a key has no answer to give.
      if (!(sb.result & kResKey)) break;
      const u16 k = static_cast<u16>(sb.key);
      if (k == kKeyEnter || k == kKeyEnd || k == kKeyCancel) {
        key = k;
        break;
      }
      sb.mode = kShowRedraw | kShowInput;
      if (!scroll_key(k)) {
        sb.mode |= kShowBeep;
      } else if (const u32 next = page_after(k, top, count, page); next != top) {
        top = next;
        if (!write_page()) break;
      }
    }
  }
  if (!wm_destroy_srf(s)) WM_ERR("la_show_msg - wm_destroy_srf");
  if (p != nullptr && !wm_detach(p, 1)) WM_ERR("la_show_msg - wm_detach");
  if (again.phy.get() == s) again.phy = nullptr;
  if (again.log.get() == s) again.log = nullptr;
  wm_show(&again, nullptr);
  wm_s->cnv_errs = errs;
  return key;
}

}  // namespace velt
