// The standard page and column headings: the lines of the report's
// standard record that the standard heading processes print, built when the
// report starts from the database, the print options, the user, the date
// and the column headings its detail frames registered.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/mark.h"
#include "core/mm.h"
#include "core/ss.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fms.h"
#include "process/em.h"
#include "process/pc_pcb_scr.h"
#include "proctypes/fp_int.h"
#include "proctypes/op.h"
#include "proctypes/op_sum.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_rd.h"
#include "types/date.h"

using namespace velt;

namespace {

constexpr char kModule[] = "op_std";
constexpr char kDefaultMask[] = "06/05/77 04:03 02.01";
constexpr u32 kDdbHeading = 8;        // DATABASE: the heading name (60)
constexpr u32 kSysparmDateMsk = 248;  // SYSPARM: the date mask (60)

// The mask of the environment, read at the first call of the run.
struct env_mask {
  bool read = false;
  std::optional<std::string> value;
};
env_mask &mask_setting() {
  static env_mask m;
  return m;
}

u32 trimmed(const void *text, u32 n) { return ut_buflen(text, n); }

u8 *line(u8 *area, u16 width, u32 k) { return area + (k - 1) * width; }

// Copies n characters of text into the line from offset off, the part that
// falls outside the line left out.
void put(u8 *ln, u16 width, i64 off, const void *text, u32 n) {
  if (off < 0 || off >= width) return;
  std::memcpy(ln + off, text, std::min<i64>(n, width - off));
}

void centre(u8 *ln, u16 width, const void *text, u32 n) {
  const u32 len = trimmed(text, n);
  if (len < width)
    std::memcpy(ln + (width - len) / 2, text, len);
  else
    std::memcpy(ln, text, width);
}

bool blank_at(const u8 *ln, u32 off, u32 n) { return ut_is_all(ln + off, ' ', n); }

// The standard record's date mask: the environment's, else the
// application's, else the system parameters'; the built-in one when no
// record supplied any (a blank mask supplies none).
std::string date_mask(PCB *pcb) {
  env_mask &e = mask_setting();
  if (!e.read) {
    e.read = true;
    if (const char *v = std::getenv("VELT_STD_PGH_MASK")) e.value = std::string(v).substr(0, kMaskLen);
  }
  auto padded = [](const char *p, u32 n) {
    std::string s(p, n);
    s.resize(kMaskLen, ' ');
    return s;
  };
  std::optional<std::string> candidate;
  if (e.value) {
    candidate = padded(e.value->data(), static_cast<u32>(e.value->size()));
  } else if (const em *m = pcb->module.get()) {
    const char ap[4] = {m->ap[0], m->ap[1], m->ap[2], 0};
    const char ver[3] = {m->ver[0], m->ver[1], 0};
    if (const u8 *dap = pi_get_dap(ap, ver))
      candidate = padded(reinterpret_cast<const char *>(dap + kApplDateMask), kMaskLen);
  }
  if (candidate && !ut_is_all(candidate->data(), ' ', kMaskLen)) return *candidate;
  if (const u8 *sys = pi_get_dsysparm(); sys != nullptr && !ut_is_all(sys + kSysparmDateMsk, ' ', kMaskLen))
    return padded(reinterpret_cast<const char *>(sys + kSysparmDateMsk), kMaskLen);
  return padded(kDefaultMask, sizeof kDefaultMask - 1);
}

}  // namespace

void velt::gen_std_mask_reset() { mask_setting() = env_mask{}; }

void velt::gen_std_date(PCB *pcb, u8 *std) {
  char msk[kMaskLen];
  const std::string mask = date_mask(pcb);
  std::memcpy(msk, mask.data(), kMaskLen);
  u8 stamp[8];
  os_velt_time(stamp);
  date_blk now{};
  GREG_BIN_TO_STD(&now, stamp);
  date_blk b{};
  b.msk = msk;
  b.msk_len = kMaskLen;
  b.hi = 8;
  b.lo = 1;
  b.type = 1;
  b.ampm = 1;
  const u32 size = cv_cmpl_date_msk(&b);
  if (size == 0) {
    sys_err(kModule, __LINE__, "gen_std_date() - bad standard date mask");
    return;
  }
  u8 text[256];
  std::memset(text, ' ', sizeof text);
  b.data = text;
  b.len = static_cast<u16>(std::min<u32>(size, sizeof text));
  b.hi = 8;
  b.lo = 1;
  std::memcpy(b.ud, now.ud, sizeof b.ud);
  if (!cv_ston_date(&b)) {
    sys_err(kModule, __LINE__, "gen_std_date() - bad standard date");
    return;
  }
  std::memset(std + std_rec::kDate, ' ', 30);
  std::memcpy(std + std_rec::kDate, text, std::min<u32>(b.len, 30));
}

void velt::gen_std_colh(PCB *pcb) {
  op_state *s = op_st(pcb);
  rpt_blk *r = s->rpt.get();
  u8 *std = r != nullptr ? r->std_rec.get() : nullptr;
  PCB *owner = s->rpt_start.get() != nullptr ? s->rpt_start.get() : pcb;
  // The process's own column heading file, where it keeps one.
  arb *hitm = s->oitm_arb.get() != nullptr ? s->oitm_arb.get() : op_st(owner)->oitm_arb.get();
  if (std == nullptr || hitm == nullptr) return;
  const u16 width = std::min<u16>(get_u16le(std + std_rec::kWidth), 255);
  const u8 mode = std[std_rec::kHdgMode];
  u8 *area = std + std_rec::kColHdg;
  u8 *l1 = line(area, width, 1), *l2 = line(area, width, 2), *l3 = line(area, width, 3);
  // Built anew: the lines of an earlier build never remain. The underline
  // fill at the end of the area serves the heading processes; line 3 of a
  // narrower report overlaps it. Range column headings place their
  // underlines on a blank line 3; other modes find the fill whole.
  std::memset(l1, ' ', 2u * width);
  std[std_rec::kHdgLines] = 0;
  if (mode == kHdgRngCol)
    std::memset(l3, ' ', width);
  else
    std::memset(area + 510, std[std_rec::kUnderline], 255);
  hitm->key_num = 0;
  hitm->key_end = nullptr;
  hitm->options = kAoFirst;
  if (!fm_start(hitm)) {
    if (hitm->status != kFsEof && hitm->status != kFsNotFound)
      checkstat(hitm->status, "can't start oitm", kModule, __LINE__);
  }
  bool any1 = false, any2 = false, anyu = false;
  while (const u8 *rec = fm_rdnxt_fast(hitm, 0)) {
    const u16 col = get_u16le(rec + stdhitm_rec::kCol);
    if (col < 1 || col > width) continue;
    const u32 n = std::min<u32>(width - col + 1u, 30);
    const auto *h1 = rec + stdhitm_rec::kHdg1, *h2 = rec + stdhitm_rec::kHdg2;
    const u32 n1 = trimmed(h1, n), n2 = trimmed(h2, n);
    const u32 span = std::max(n1, n2);
    const u16 img = get_u16le(rec + stdhitm_rec::kImg);
    bool owned = true;
    for (u32 c = col; c < col + span; ++c) owned = owned && get_u16le(std + std_rec::kOwners + 2 * (c - 1)) == img;
    if (!owned) continue;
    const i64 len = get_u16le(rec + stdhitm_rec::kLen);
    i64 o1 = 0, o2 = 0;
    switch (rec[stdhitm_rec::kAlign]) {
      case 1:
        break;
      case 3:
        o1 = len - n1;
        o2 = len - n2;
        break;
      case 4:
        o1 = (len - n1) / 2;
        o2 = (len - n2) / 2;
        break;
      default:
        sys_err(kModule, __LINE__, "gen_std_colh() - unexpected case switch");
        continue;
    }
    if (rec[stdhitm_rec::kAlign] != 1) {
      // A heading longer than its item starts at the item's column.
      o1 = std::max<i64>(o1, 0);
      o2 = std::max<i64>(o2, 0);
      if (n1 == 0) o1 = width;
      if (n2 == 0) o2 = o1;
    }
    // Each line's text from its offset, cut at the line's end.
    const i64 at1 = col - 1 + o1, at2 = col - 1 + o2;
    const u32 c1 = at1 < width ? static_cast<u32>(std::min<i64>(n1, width - at1)) : 0;
    const u32 c2 = at2 < width ? static_cast<u32>(std::min<i64>(n2, width - at2)) : 0;
    if ((c1 != 0 && !blank_at(l1, static_cast<u32>(at1), c1)) || (c2 != 0 && !blank_at(l2, static_cast<u32>(at2), c2)))
      continue;
    if (c1 != 0) std::memcpy(l1 + at1, h1, c1);
    if (c2 != 0) std::memcpy(l2 + at2, h2, c2);
    any1 = any1 || c1 != 0;
    any2 = any2 || c2 != 0;
    if (mode == kHdgRngCol && span != 0) {
      const i64 at = col - 1 + std::min(o1, o2);
      if (at < width) {
        std::memset(l3 + at, '_', static_cast<u32>(std::min<i64>(span, width - at)));
        anyu = true;
      }
    }
  }
  if (any1 || any2 || anyu) {
    u8 lines = mode == kHdgRngCol ? 3 : 2;
    if (!any1) {
      --lines;
      std::memcpy(l1, l2, width);
    }
    if (!any2 && anyu) {
      --lines;
      std::memcpy(l2, l3, width);
    }
    std[std_rec::kHdgLines] = lines;
  }
  std[std_rec::kRebuild] = '0';
}

namespace {
// What keep_page_colh keeps: the record from the image counter up to the
// heading line count, the column heading area, the heading mode.
constexpr u32 kOwnedLen = std_rec::kHdgLines + 1 - std_rec::kImgCounter;
constexpr u32 kKeptLen = kOwnedLen + std_rec::kAreaLen + 1;
}  // namespace

void velt::keep_page_colh(rpt_blk *r) {
  u8 *std = r != nullptr ? r->std_rec.get() : nullptr;
  if (std == nullptr || std[std_rec::kHdgMode] == kHdgRngCol) return;
  if (r->page_colh.get() == nullptr) r->page_colh = static_cast<u8 *>(MM_ALLOC(r->pool.get(), kKeptLen));
  u8 *k = r->page_colh.get();
  if (k == nullptr) return;
  std::memcpy(k, std + std_rec::kImgCounter, kOwnedLen);
  std::memcpy(k + kOwnedLen, std + std_rec::kColHdg, std_rec::kAreaLen);
  k[kKeptLen - 1] = std[std_rec::kHdgMode];
}

void velt::put_back_page_colh(rpt_blk *r) {
  u8 *std = r != nullptr ? r->std_rec.get() : nullptr;
  const u8 *k = r != nullptr ? r->page_colh.get() : nullptr;
  if (std == nullptr || k == nullptr || std[std_rec::kHdgMode] != kHdgRngCol) return;
  std::memcpy(std + std_rec::kImgCounter, k, kOwnedLen);
  std::memcpy(std + std_rec::kColHdg, k + kOwnedLen, std_rec::kAreaLen);
  std[std_rec::kHdgMode] = k[kKeptLen - 1];
}

void velt::gen_std_pgh(PCB *pcb) {
  op_state *s = op_st(pcb);
  rpt_blk *r = s->rpt.get();
  u8 *std = r != nullptr ? r->std_rec.get() : nullptr;
  if (std == nullptr) return;
  const u16 width = std::min<u16>(get_u16le(std + std_rec::kWidth), 255);
  u8 *area = std + std_rec::kPageHdg;
  u8 *l2 = line(area, width, 2);
  char num[16];
  std::snprintf(num, sizeof num, "%.*u", 5, get_u32le(std + std_rec::kPage));
  if (std[std_rec::kRebuild] != '1') {
    put(l2, width, static_cast<i64>(width) - 5, num, 5);
    return;
  }
  // Line 1: the database's heading name.
  const u8 *db = fp::field(pcb, pdf::PDF5, pdf::kPdfProcessDatabase, 3);
  if (db != nullptr) {
    const char id[4] = {static_cast<char>(db[0]), static_cast<char>(db[1]), static_cast<char>(db[2]), 0};
    if (const u8 *ddb = pi_get_ddb(id)) centre(line(area, width, 1), width, ddb + kDdbHeading, 60);
  }
  // Line 2: the heading text, the date, the user, page word and number.
  if (!ut_is_all(r->heading, ' ', 79)) centre(l2, width, r->heading, 79);
  gen_std_date(pcb, std);
  put(l2, width, 0, std + std_rec::kDate, std::min<u32>(trimmed(std + std_rec::kDate, 30), width));
  const u32 pw = trimmed(std + std_rec::kPageWord, 30);
  const i64 at = static_cast<i64>(width) - (pw + 10);
  // A part that does not fit inside the line is left out.
  auto part = [&](i64 off, const void *text, u32 n) {
    if (off >= 0 && off + n <= width) std::memcpy(l2 + off, text, n);
  };
  const u8 *user = pi_slot(pcb, kSlotUserId, pdf::kPdfUserIdLen);
  char uid[3] = {' ', ' ', ' '};
  if (user != nullptr) std::memcpy(uid, user, 3);
  part(at, uid, 3);
  part(at + 3, " ", 1);
  part(at + 4, std + std_rec::kPageWord, pw);
  part(at + 4 + pw, " ", 1);
  part(at + 5 + pw, num, 5);
  // Line 3: the report title.
  centre(line(area, width, 3), width, std + std_rec::kTitle, 60);
  gen_std_colh(pcb);
}
