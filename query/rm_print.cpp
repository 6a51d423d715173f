// Printing the current chain: its buffers merged into the first, whose
// unprinted lines go to the print file with their runs and advances while
// the report counts the lines left on the page.
//
// What one print line carries is held to its byte fields here:
// - an advance or a skip of more than 255 lines goes out as several lines
//   of line feeds, 255 at most each;
// - a line's characteristics are combined column by column into runs in
//   column order that do not overlap: at most one a column.
// A group of lines taller than what a page holds would be refused on every
// fresh page; on a page without a body line since its eject (the print
// block's page count against the one the report noted at its last body
// line) it prints down to the page's last line instead, and the line that
// no longer fits becomes the start of the rest of the group.
#include <algorithm>
#include <cstring>

#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "query/pm.h"
#include "query/rm_int.h"

using namespace velt::rmf;

namespace {

constexpr u32 kMaxFeed = 255;

// The first line of b numbered n or later, or null.
rpt_line *line_from(rpt_buf *b, u32 n) {
  rpt_line key{};
  key.line = n;
  return reinterpret_cast<rpt_line *>(first(b->line_arb.get(), &key, sizeof key));
}

// Writes n line feeds as lines without text: false when one is not written.
bool feed(prt_blk *p, u16 width, u32 n) {
  prt_line l{};
  l.width = width;
  l.control = kPrtAdvance;
  while (n > 0) {
    const u32 k = std::min(n, kMaxFeed);
    l.advance = static_cast<u8>(k);
    if (!pm_write(p, &l)) return false;
    n -= k;
  }
  return true;
}

// The runs of a line, combined column by column, in engine memory taken at
// the first line that has characteristics and freed with the object.
struct runs {
  mm_pool_rec *pool;
  prt_run *list = nullptr;
  u32 count = 0;
  explicit runs(mm_pool_rec *p) : pool(p) {}
  ~runs() {
    if (list != nullptr) mm_free(list);
  }
  runs(const runs &) = delete;
  runs &operator=(const runs &) = delete;

  // Reads the k characteristics of line n: false after reporting.
  bool read(rpt_buf *b, u32 n, u32 k, u32 width) {
    if (list == nullptr) list = static_cast<prt_run *>(MM_ALLOC(pool, static_cast<u32>(sizeof(prt_run) * kPrtCols)));
    u32 bits[kPrtCols] = {};
    u8 colour[kPrtCols] = {};
    width = std::min(width, kPrtCols);
    rpt_lchr key{};
    key.line = n;
    arb *ca = b->chr_arb.get();
    u32 got = 0;
    for (u8 *p = first(ca, &key, sizeof key); p != nullptr && got < k; p = next(ca)) {
      const auto *c = reinterpret_cast<const rpt_lchr *>(p);
      if (c->line != n) break;
      ++got;
      for (u32 col = std::max<u32>(c->first, 1); col < static_cast<u32>(c->first) + c->len && col <= width; ++col) {
        bits[col - 1] |= c->bits;
        colour[col - 1] = c->colour;
      }
    }
    if (got < k) {
      velt::sys_err(kModule, __LINE__, "print - not enough chr's");
      return false;
    }
    count = 0;
    for (u32 col = 0; col < width;) {
      u32 end = col + 1;
      while (end < width && bits[end] == bits[col] && colour[end] == colour[col]) ++end;
      if (bits[col] != 0)
        list[count++] = prt_run{bits[col], static_cast<u16>(col + 1), static_cast<u16>(end - col), colour[col], {}};
      col = end;
    }
    return true;
  }
};

}  // namespace

u8 rm_print(rpt_blk *r, u8 detach, i32 pos) {
  prt_blk *p = r->prt.get();
  prt_line pl{};
  pl.width = r->width;
  if (pos < -1) {
    velt::sys_err(kModule, __LINE__, "prt_buf - invalid line position");
    return 0;
  }
  if (pos == -1 || pos > p->line) {
    bool ok;
    if (pos == -1) {
      pl.control = kPrtEject;
      ok = pm_write(p, &pl) != 0;
    } else if (pos <= static_cast<i32>(kMaxFeed)) {
      pl.control = kPrtSkip;
      pl.advance = static_cast<u8>(pos);
      ok = pm_write(p, &pl) != 0;
    } else {
      ok = feed(p, r->width, static_cast<u32>(pos - p->line));
    }
    if (!ok) {
      velt::sys_err(kModule, __LINE__, "prt_buf - pm_write failed");
      return 0;
    }
    if (pos > 0 && r->page_len != 0) r->lines_left = r->page_len - pos + 1;
  }
  pl.control = kPrtAdvance;
  pl.advance = 0;

  rpt_buf *b = r->cur.get();
  if (!rm_empty(r, b->id, 1, detach)) {
    velt::sys_err(kModule, __LINE__, "print - Failed to end buffers");
    return 0;
  }
  if (r->no_page) {
    const rpt_line *l = line_from(b, 1);
    if (l != nullptr && b->lines != 0 && l->line <= b->lines) {
      r->status = kRmNoPage;
      return 0;
    }
  }

  const bool body = r->cur.get() != r->page.get();
  const bool paged = body && r->page_len != 0;
  // Lines of a group taller than the page's rest, printed on a fresh page:
  // each is checked against the lines left.
  bool spanning = false;
  runs attr(r->pool.get());
  u32 prev = 0;
  // After the first line, the line file stands on the line handled last
  // (every look further on comes back to it), and the next is the one after.
  for (u32 at = 1;;) {
    rpt_line *l = at == 1 ? line_from(b, at) : reinterpret_cast<rpt_line *>(next(b->line_arb.get()));
    if (l == nullptr) {
      if (!is_end(b->line_arb->status)) {
        velt::sys_err(kModule, __LINE__, "print - Start failed");
        return 0;
      }
      break;
    }
    if (l->line > b->lines) break;
    const u32 n = l->line;
    at = n + 1;
    if (l->printed) {
      prev = n;
      continue;
    }
    const bool fresh = r->body_page != static_cast<u32>(p->page);
    if (paged && l->group) {
      spanning = false;
      u32 block = 1;
      for (const rpt_line *f = reinterpret_cast<rpt_line *>(next(b->line_arb.get()));
           f != nullptr && f->line <= b->lines && !f->group; f = reinterpret_cast<rpt_line *>(next(b->line_arb.get())))
        block = f->line - n + 1;
      l = line_from(b, n);
      if (l == nullptr || l->line != n) {
        velt::sys_err(kModule, __LINE__, "rm_print() - bad line position");
        return 0;
      }
      if (static_cast<i64>(block) > r->lines_left) {
        if (!fresh) {
          r->status = kRmNoFit;
          return 0;
        }
        spanning = true;
      }
    }
    const u32 advance = n - prev;
    if (spanning && !fresh && static_cast<i64>(advance) > r->lines_left) {
      // The rest of the group starts on the next page.
      l->group = 1;
      r->status = kRmNoFit;
      return 0;
    }
    const u32 k = l->chr_cnt;
    pl.attr = nullptr;
    pl.attr_cnt = 0;
    if (k != 0) {
      if (!attr.read(b, n, k, r->width)) return 0;
      l = line_from(b, n);
      pl.attr = attr.list;
      pl.attr_cnt = static_cast<u8>(attr.count);
    }
    // Line feeds past what the line's own advance carries go before it.
    const u32 own = advance == 0 ? 0 : (advance - 1) % kMaxFeed + 1;
    if (advance > own && !feed(p, r->width, advance - own)) {
      velt::sys_err(kModule, __LINE__, "print - pm_write failed");
      return 0;
    }
    pl.text = l->text;
    pl.advance = static_cast<u8>(own);
    r->lines_left =
        r->page_len != 0 ? r->lines_left - static_cast<i32>(advance) : r->lines_left + static_cast<i32>(advance);
    prev = n;
    if (!pm_write(p, &pl)) {
      velt::sys_err(kModule, __LINE__, "print - pm_write failed");
      return 0;
    }
    if (body) r->body_page = static_cast<u32>(p->page);
    l->printed = 1;
  }

  i64 advance = static_cast<i64>(b->lines) - prev;
  if (r->page_len != 0 && r->lines_left < advance) advance = std::max<i64>(r->lines_left, 0);
  r->lines_left =
      r->page_len != 0 ? static_cast<i32>(r->lines_left - advance) : static_cast<i32>(r->lines_left + advance);
  if (advance > 0 && !feed(p, r->width, static_cast<u32>(advance))) {
    velt::sys_err(kModule, __LINE__, "print - pm_write failed");
    return 0;
  }
  if (!rm_reset_buf(b, 1, 0)) return 0;
  r->status = kRmGood;
  return 1;
}
