// The print manager's reader and the report, stood in (ii_testing_prt.h).
#include "interp/testing/ii_testing_prt.h"

#include <cstring>
#include <new>

#include "core/mm.h"

namespace ii_testing {

namespace {

// Decodes a print file's bytes into line records and serves them through the pm_* and rm_report
// function points while a prt_stand lives. The constructor puts the object in g_stand and sets the
// points; read finds the first record of a page and leaves its index in at, from which rdnxt goes
// on. If prt_real_reader is set and accepts the bytes, reading goes to its routines instead. The
// points reach their data through g_stand, so one prt_stand must go before the next is made.
prt_stand *g_stand = nullptr;

void fill(prt_blk *b, prt_line *l, const prt_rec &r) {
  b->page = r.page;
  b->status = 0;
  l->control = r.control;
  l->advance = r.advance;
  const size_t n = std::min<size_t>(r.text.size(), kPrtCols);
  l->width = static_cast<u16>(n);
  if (char *t = l->text.get()) std::memcpy(t, r.text.data(), n);
  if (u32 *w = l->words.get())
    for (size_t c = 0; c < n; ++c) w[c] = c < r.words.size() ? r.words[c] : 0;
}

u8 read(prt_blk *b, prt_line *l) {
  prt_stand &s = *g_stand;
  // A page without records leaves at equal to recs.size(), so a following rdnxt reports the end
  // too.
  for (s.at = 0; s.at < s.recs.size(); ++s.at)
    if (s.recs[s.at].page == b->page) {
      fill(b, l, s.recs[s.at]);
      return 1;
    }
  b->status = kPrtEnd;
  return 0;
}

u8 rdnxt(prt_blk *b, prt_line *l) {
  prt_stand &s = *g_stand;
  if (s.at + 1 >= s.recs.size()) {
    b->status = kPrtEnd;
    return 0;
  }
  // The next record may lie on another page; fill then moves b->page on to it.
  fill(b, l, s.recs[++s.at]);
  return 1;
}

}  // namespace

std::vector<prt_rec> decode_print(const std::string &bytes) {
  std::vector<prt_rec> out;
  i32 page = 1;
  u8 feeds = 0;
  for (size_t i = 0; i < bytes.size();) {
    const char c = bytes[i];
    if (c == '\n') {
      ++feeds, ++i;
      continue;
    }
    if (c == '\f') {
      // The eject record already has the new page's number, so reading page 2 finds its eject
      // first. Line feeds pending before the form feed are dropped.
      out.push_back({++page, kPrtEject, 0, "", {}});
      feeds = 0, ++i;
      continue;
    }
    // For "a\n\nb" the record of a has advance 0 and that of b has 2.
    prt_rec r{page, kPrtAdvance, feeds, "", {}};
    feeds = 0;
    while (i < bytes.size() && bytes[i] != '\n' && bytes[i] != '\f') {
      char ch = bytes[i++];
      u32 w = 0;
      // Each backspace pair is judged against the current ch, so a BS m BS w goes from a to m to a
      // blank with 0x1000.
      while (i + 1 < bytes.size() && bytes[i] == '\b') {
        const char next = bytes[i + 1];
        i += 2;
        if (next == '_') {
          w |= kPrtUnderline;
        } else if (next == ch) {
          w |= kPrtBold;
        } else if (ch == 'a' && next == 'm') {
          ch = 'm';
        } else if (ch == 'm' && next == 'w') {
          ch = ' ';
          w |= 0x1000;
        }
      }
      r.text += ch;
      r.words.push_back(w);
    }
    out.push_back(r);
  }
  return out;
}

prt_stand::prt_stand(const std::string &bytes)
    : blk(*new (MM_ALLOC(mm_generic_pool(), sizeof(prt_blk))) prt_blk{}), recs(decode_print(bytes)) {
  g_stand = this;
  std::memcpy(blk.name, "PRTFI000", 8);
  blk.page = 1;
  velt::pm_read_point = read;
  velt::pm_rdnxt_point = rdnxt;
  velt::pm_open_point = [](prt_blk *b) -> u8 { return ++g_stand->opens, g_stand->real ? g_stand->reader.open(b) : 1; };
  velt::pm_close_point = [](prt_blk *b) -> u8 {
    return ++g_stand->closes, g_stand->real ? g_stand->reader.close(b) : 1;
  };
  velt::rm_report_point = [](PCB *pcb, velt::rm_report *out) {
    auto it = g_stand->reports.find(pcb);
    if (it == g_stand->reports.end()) return false;
    *out = it->second;
    return true;
  };
  if (prt_real_reader != nullptr && prt_real_reader(bytes, blk, &reader)) {
    real = true;
    velt::pm_read_point = reader.read;
    velt::pm_rdnxt_point = reader.rdnxt;
  }
}

prt_stand::~prt_stand() {
  if (real) reader.close(&blk);
  mm_free(&blk);
  g_stand = nullptr;
  velt::pm_read_point = nullptr;
  velt::pm_rdnxt_point = nullptr;
  velt::pm_open_point = nullptr;
  velt::pm_close_point = nullptr;
  velt::rm_report_point = nullptr;
}

void prt_stand::report(PCB *pcb, u16 width, arb *browse) { reports[pcb] = {&blk, width, browse}; }

}  // namespace ii_testing
