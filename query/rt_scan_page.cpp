// RT_POPULATE_SCAN: one page of the engine-driven scan into the caller's
// display work file, each line with its tag record.
#include <algorithm>
#include <cstring>

#include "core/base.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "interp/ii_call.h"
#include "process/pc_rec.h"
#include "query/rt_scan.h"
#include "query/rt_scan_int.h"
#include "query/sp.h"
#include "query/sp_int.h"
#include "runtime/pi_pcb.h"

using namespace velt;

namespace {

constexpr char kRoutine[] = "RT_POPULATE_SCAN";
// A token scan's lines a call, whatever the page size.
constexpr u32 kTokenLines = 20;

// A blank line of the number, not chosen: its text.
char *line_start(u8 *l, u16 no) {
  sp_blank_rec(l, rt_line::kLen);
  put_u16le(l + rt_line::kNo, no);
  l[2] = l[3] = 0;
  l[rt_line::kFlag] = '0';
  return reinterpret_cast<char *>(l + rt_line::kText);
}

bool line_write(arb *disp) {
  disp->rec_len = rt_line::kLen;
  disp->options = 0;
  if (fm_write(disp)) return true;
  checkstat(disp->status, "Bad scan dspl write ", "RT_SCAN", __LINE__);
  return false;
}

// The tag of the line: its number and the record id the attached block
// read.
bool put_tag(arb *tag, u16 no, const arb *att) {
  u8 *t = tag->rec.get();
  const u16 rid = std::min<u16>(att->rec_id.len, kRtTagLen - 2);
  std::memset(t, 0, kRtTagLen);
  put_u16le(t, no);
  if (rid != 0) std::memcpy(t + 2, att->rec_id.str.get(), rid);
  tag->rec_len = static_cast<u16>(rid + 2);
  tag->options = 0;
  if (fm_write(tag)) return true;
  checkstat(tag->status, "Bad write ", "RT_SCAN", __LINE__);
  return false;
}

// The record id of the block's record, saved for a restart: its length
// and its bytes.
u8 *save_id(const arb *att) {
  const u16 n = att->rec_id.len;
  auto *p = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), 2u + n));
  put_u16le(p, n);
  if (n != 0) std::memcpy(p + 2, att->rec_id.str.get(), n);
  return p;
}

// From the first record shown again: the block positioned at it, the tag
// and display files emptied.
void restart(rt_scan *s, arb *disp) {
  arb *att = s->b.att.get();
  const u8 *first = s->b.first.get();
  if (first == nullptr || att->rec_id.str.get() == nullptr) return;
  const u16 n = std::min<u16>(get_u16le(first), att->rec_id.len);
  std::memcpy(att->rec_id.str.get(), first + 2, n);
  att->options = kAoById;
  if (fm_read(att)) {
    // Started at its own key, the next read gives it again.
    att->key_num = s->key_no;
    att->key_end = nullptr;
    att->options = 0;
    fm_start(att);
  }
  att->options = 0;
  fm_del_all(s->b.tag.get());
  fm_del_all(disp);
}

u32 rt_populate_scan(const ii_args &a) {
  u8 *rec = rt_scan_record(a, 0);
  arb *disp = a.file(1, rt_line::kLen);
  if (rec == nullptr) return 0;
  PCB *scanned = sp_scanned(a.pcb);
  rt_scan *s = scanned != nullptr ? rt_scan_of(scanned, rec, kRoutine) : nullptr;
  if (s == nullptr || disp == nullptr) {
    rec[rt_scan_rec::kStatus] = kRtNoScan;
    return 1;
  }
  arb *att = s->b.att.get();
  arb *tag = s->b.tag.get();
  // The display file's record buffer is the DRL code's.
  rt_own_buf out(disp, rt_line::kLen);
  const bool token = s->type == kScanToken;
  if (rec[rt_scan_rec::kStatus] == kRtRestart) restart(s, disp);
  const u32 page = token ? kTokenLines : rec[rt_scan_rec::kPage];
  for (u32 n = 0; n < page;) {
    if (!fm_rdnxt(att)) {
      // A failed read ends the list too, but says why: it is not the end
      // of the file.
      if (att->status != kFsEof) checkstat(att->status, "Bad scan read ", "RT_SCAN", __LINE__);
      rec[rt_scan_rec::kStatus] = kRtEnd;
      return 1;
    }
    const u8 *r = att->rec.get();
    if (!rt_rec_allowed(s, r, att->max_len)) continue;
    if (!s->b.first) s->b.first = save_id(att);
    const u16 no = static_cast<u16>(get_u16le(rec + rt_scan_rec::kLines) + 1);
    put_u16le(rec + rt_scan_rec::kLines, no);
    if (!put_tag(tag, no, att)) return 1;
    char *line = line_start(out.get(), no);
    if (token) {
      if (kTokenText + kTokenTextMax <= att->max_len) std::memcpy(line, r + kTokenText, kTokenTextMax);
    } else {
      sp_put_fields(s->b.ctl.get(), r, att->max_len, line, kRtCols);
    }
    if (!line_write(disp)) return 1;
    ++n;
  }
  if (rec[rt_scan_rec::kStatus] == kRtRestart) rec[rt_scan_rec::kStatus] = kRtReady;
  return 1;
}

}  // namespace

bool velt::rt_rec_allowed(const rt_scan *s, const u8 *rec, u16 rec_len) {
  // The user's profile is the scanned process's, not the SCAN process's.
  if (s->b.cls_off == 0xFFFF) return true;
  if (static_cast<u32>(s->b.cls_off) + 4 > rec_len) return false;
  return sp_rec_allowed(s->scanned->prof.get(), s->b.cls_off, rec);
}

void velt::rt_scan_page_register() { ii_ifn_point(IFN_RT_POPULATE_SCAN) = rt_populate_scan; }
