// Compiled frames: one CFRM record per FRAME design record of the process
// with the frame's own statements, the standard frames of output and
// inquiry processes, and the chains of frames that belong together.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"

namespace velt {
namespace {

// Builds the compiled frame records of one process and links them. For each design record, taken
// in file order, pc_frm fills a local record, checks it, adds its text constant and the code
// addresses of its statements, and only then writes it. Standard frames follow with the next
// sequence numbers, and chain runs last because it links the stored records in place. Design
// faults do not stop the pass: the frame is still written and numbered, and pc_frm returns false
// at the end.
constexpr const char *kModule = "PCFRM";
constexpr u32 kStatusImgMode = 101920;
constexpr u32 kStatusFrmType = 100850;
constexpr u32 kStatusStack = 101930;
constexpr u32 kStatusHdgKind = 101940;
constexpr u32 kStatusStackFlagA = 102220;

// Event points of a frame: 21 Start of Frame to 25 End of Frame.
constexpr u32 kFirstEp = 21;
constexpr u32 kEps = 5;

// Types 0 to 11, 13 and 14 pass; 12 and everything from 15 up are faults.
bool valid_type(u8 t) { return t <= 11 || t == 13 || t == 14; }
// Process types whose frames chain by frame type and break field.
bool chains_by_break(u8 type) { return type == 3 || type == 4 || type == 7 || type == 8 || type == 9 || type == 10; }
// Only the character '1' sets a flag; a blank, NUL, '0' or 'X' gives 0.
u8 yes(const u8 *d, u32 off) { return d[off] == '1' ? 1 : 0; }

// Each event point takes four bytes, a page and a second word. Zeroed memory is not enough here,
// because an event point without code is recognised by the page kNoPage.
void no_code(u8 *r) {
  for (u32 i = 0; i < kEps; ++i) {
    put_u16le(r + cfrm_rec::kEp + 4 * i, kNoPage);
    put_u16le(r + cfrm_rec::kEp + 4 * i + 2, 0);
  }
}

// 1.1 The CFRM of a design record.
void fill(u8 *r, const u8 *d, u8 proc_type, u32 seq) {
  using namespace cfrm_rec;
  // The caller's record is uninitialised, so whatever is not set below, such as the text reference
  // and the chain link, relies on this clearing.
  std::memset(r, 0, kLen);
  const u8 type = d[dfrm::kType];
  r[kType] = type;
  std::memcpy(r + kNum, d + dfrm::kNum, 4);
  put_u32le(r + kSeq, seq);
  r[kImgMode] = d[dfrm::kImgMode];
  u8 a = yes(d, dfrm::kFlagA);
  // Flag A is dropped for process types 4, 7, 8 and 10. A type 3 process keeps it only on frame
  // type 14, so its frame of type 1 coded '1' still gets 0.
  if (proc_type == 4 || proc_type == 7 || proc_type == 8 || proc_type == 10 || (proc_type == 3 && type != 14)) a = 0;
  r[kFlagA] = a;
  // Row, column, rows and columns are copied together as four adjacent 4-byte values.
  std::memcpy(r + kRow, d + dfrm::kRow, 16);
  r[kStack] = d[dfrm::kStack];
  for (u32 i = 0; i < 3; ++i) r[kFlags45 + i] = yes(d, 0x55 + i);
  r[kOpt52] = d[0x58];
  r[kFlag53] = yes(d, 0x59);
  for (u32 i = 0; i < 5; ++i) r[kFlags60 + i] = yes(d, 0x5a + i);
  r[kOpt65] = d[0x5f];
  r[kOpt66] = d[0x60];
  r[kFlags67] = yes(d, 0x61);
  r[kFlags67 + 1] = yes(d, 0x62);
  r[kHdgKind] = d[0x63];
  r[kOpt70] = d[0x64];
  r[kFlags71] = yes(d, 0x65);
  r[kFlags71 + 1] = yes(d, 0x66);
  std::memcpy(r + kBrkAp, d + dfrm::kBrkAp, 3);
  std::memcpy(r + kBrkName, d + dfrm::kBrkName, 22);
  // A break field needs a name. Without one the three bytes before it are blanked too, so that
  // chain sees such frames as equal.
  if (ut_is_all(r + kBrkName, ' ', 22)) SET_BLANK(r + kBrkAp, 3);
  u16 occ = 0;
  if (!ut_is_all(r + kBrkAp, ' ', 3) || !ut_is_all(r + kBrkName, ' ', 22)) {
    // A named break field coded with occurrence 0 counts as occurrence 1, so both spellings chain
    // together; without a break field the occurrence stays 0.
    occ = get_u16le(d + dfrm::kBrkOcc);
    if (occ == 0) occ = 1;
  }
  put_u16le(r + kBrkOcc, occ);
  no_code(r);
  if (type == 8 || type == 9) r[kTextFlag] = yes(d, dfrm::kTextFlag);
  std::memcpy(r + kSortLimit, d + dfrm::kSortLimit, 4);
}

// 1.2 The design faults of a frame.
void validate(pc_blk *pc, const u8 *d, const u8 *r, bool flag_a_before, bool *failed) {
  // A fault does not end the checks, so one frame can list several: type 15 with stacking mode 7
  // gives 100850 and then 101930. The status keeps the last one.
  auto fault = [&](u32 msg) {
    pc->m->status = static_cast<i32>(msg);
    pc_add_cmpl_err(pc, kCeFrame, d, static_cast<i32>(msg), nullptr, 0);
    *failed = true;
  };
  using namespace cfrm_rec;
  if (r[kImgMode] < 1 || r[kImgMode] > 3) fault(kStatusImgMode);
  if (!valid_type(r[kType])) fault(kStatusFrmType);
  if (r[kStack] > 4) fault(kStatusStack);
  if (r[kHdgKind] > 2) fault(kStatusHdgKind);
  // Only earlier frames count. Flag A on frame 1 and stacking on frame 2 is a fault; the reverse
  // order is accepted.
  if (r[kStack] != 0 && flag_a_before) fault(kStatusStackFlagA);
}

// 1.3 The frame text as a constant of the module, NULs read as blanks.
void text(em *m, const u8 *d, u8 *r) {
  // NULs are replaced in a copy, which leaves the design record as it was read.
  auto *t = static_cast<u8 *>(MM_ALLOC(m->pool.get(), dfrm::kTextLen));
  std::memcpy(t, d + dfrm::kText, dfrm::kTextLen);
  for (u32 i = 0; i < dfrm::kTextLen; ++i)
    if (t[i] == 0) t[i] = ' ';
  // The length leaves out trailing blanks. An entirely blank text gives 0 and makes no constant,
  // so the reference and length stay 0 from fill.
  const u32 len = ut_buflen(reinterpret_cast<const char *>(t), dfrm::kTextLen);
  if (len == 0) {
    mm_free(t);
    return;
  }
  put_u32le(r + cfrm_rec::kText, pc_put_cnst(m, t, static_cast<u16>(len), 0));
  put_u16le(r + cfrm_rec::kTextLen, static_cast<u16>(len));
}

// 1.4 The frame's own statements, event points 21 to 25.
void statements(pc_blk *pc, arb *st, const u8 *d, u8 *r, bool *failed) {
  // The key holds the process, the frame type and the frame number. Bytes not set here stay zero
  // and are part of the prefix that must match.
  u8 key[dstmt::kLen] = {};
  std::memcpy(key, pc->dproc, 31);
  key[dstmt::kCtx31] = d[dfrm::kType];
  std::memcpy(key + dstmt::kCtx32, d + dfrm::kNum, 4);
  key[dstmt::kKey38] = key[dstmt::kKey38 + 1] = ' ';
  arb *path = pc_attach_prefix(st, 0, key, dstmt::kCtx40 + 4, pc->level);
  if (path == nullptr) {
    sys_err(kModule, __LINE__, "bad dstmt attach");
    return;
  }
  const u32 seq = get_u32le(r + cfrm_rec::kSeq);
  if (pc_first(pc, path, dstmt::kLen)) {
    if (pc_stmt_cmpl(pc, path, seq)) {
      // The compiled table is indexed by event point, the record from 0: event point 23 lands in
      // the third entry.
      std::memcpy(r + cfrm_rec::kEp, pc_stmt_ep(pc) + kFirstEp, 4 * kEps);
      if (pc_stmt_alt_img(pc) && r[cfrm_rec::kImgMode] == 1) r[cfrm_rec::kImgMode] = 2;
    } else {
      *failed = true;
    }
  }
  fm_detach(path);
}

void write(arb *cfrm, const u8 *r, const char *fail) {
  if (!pc_write(cfrm, r, cfrm_rec::kLen)) checkstat(cfrm->status, fail, kModule, __LINE__);
}

// 2. A standard frame of the type.
void standard(arb *cfrm, u8 type, u32 seq, const char *fail) {
  using namespace cfrm_rec;
  u8 r[kLen] = {};
  r[kType] = type;
  put_u32le(r + kSeq, seq);
  r[kImgMode] = 1;
  for (u32 off : {kRow, kCol, kRows, kCols}) put_u32le(r + off, 1);
  r[kOpt66] = 0xFF;
  SET_BLANK(r + kBrkAp, 3);
  SET_BLANK(r + kBrkName, 22);
  no_code(r);
  write(cfrm, r, fail);
}

// 4. Each frame names the next one of its chain.
void chain(em *m) {
  arb *a = m->sub[kEmCfrm].get();
  const bool by_break = chains_by_break(m->type);
  a->key_num = by_break ? 2 : 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) {
    checkstat(a->status, "cfrm start failed", kModule, __LINE__);
    return;
  }
  using namespace cfrm_rec;
  u8 *prev = nullptr;
  // The read returns a pointer to the stored record, so setting the link through prev changes the
  // file's record without another write.
  while (u8 *r = fm_rdnxt_fast(a, 0)) {
    if (prev != nullptr) {
      // Only neighbours are compared, so the key chosen above must bring frames of one chain
      // together. The 25 bytes are the 3-byte and 22-byte parts of the break field.
      const bool same = !by_break || (prev[kType] == r[kType] && std::memcmp(prev + kBrkAp, r + kBrkAp, 25) == 0 &&
                                      get_u16le(prev + kBrkOcc) == get_u16le(r + kBrkOcc));
      put_u32le(prev + kNext, same ? get_u32le(r + kSeq) : 0);
    }
    prev = r;
  }
  // Sequence numbers start at 1, which leaves 0 free to mark the end of a chain.
  if (prev != nullptr) put_u32le(prev + kNext, 0);
}

}  // namespace
}  // namespace velt

using namespace velt;

bool pc_frm(pc_blk *pc) {
  em *m = pc->m;
  arb *cfrm = m->sub[kEmCfrm].get();
  const u8 type = pc->dproc[dproc::kType];
  bool failed = false;
  u32 seq = 0;
  auto slot = [&](cap_slot s) {
    return pc->cap != nullptr ? static_cast<arb *>(from_off(get_u32le(pc->cap + cap_rec::kSlots + 4 * s))) : nullptr;
  };
  // 1. The design records; without a FRAME file only the standard frames.
  if (arb *frm = slot(kSlotFrame); frm != nullptr && cfrm != nullptr && pc_first(pc, frm, dfrm::kLen)) {
    bool flag_a = false;
    do {
      const u8 *d = frm->rec.get();
      u8 r[cfrm_rec::kLen];
      fill(r, d, type, ++seq);
      validate(pc, d, r, flag_a, &failed);
      if (r[cfrm_rec::kType] == 8 || r[cfrm_rec::kType] == 9) text(m, d, r);
      // This must come before the write: it needs the sequence number from fill and may still
      // change event points and image mode.
      if (arb *st = slot(kSlotStmt); st != nullptr) statements(pc, st, d, r, &failed);
      write(cfrm, r, "cfrm write failed");
      // Updated after validate, so a frame never conflicts with its own flag; a flag that fill
      // dropped does not count.
      flag_a = flag_a || r[cfrm_rec::kFlagA] != 0;
      frm->rec = const_cast<u8 *>(d);
      frm->max_len = dfrm::kLen;
      frm->options = 0;
    } while (fm_rdnxt(frm));
  }
  // 2. The standard frames of output and inquiry processes.
  if (cfrm != nullptr && (type == 3 || type == 9)) {
    const bool hdg_char = m->hdg_opt != ' ' && m->hdg_opt != 0;
    // A column heading brings a page heading with it: the column option alone gives types 10 and
    // 11, the page option alone only 10.
    if (m->std_page_hdg || m->std_col_hdg || hdg_char)
      standard(cfrm, 10, ++seq, "cfrm write standard page heading failed");
    if (m->std_col_hdg || hdg_char) standard(cfrm, 11, ++seq, "cfrm write standard column heading failed");
    if (HAS_RPT_PROC(m)) standard(cfrm, 13, ++seq, "cfrm write report process failed");
  }
  // 3.
  m->frm_cnt = static_cast<u16>(seq);
  // With no record written there is nothing to link. This also covers a missing CFRM file, since
  // seq grows only when the file exists.
  if (seq == 0) return !failed;
  // 4.
  chain(m);
  return !failed;
}
