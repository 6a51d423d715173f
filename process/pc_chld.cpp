// Compiled children: one CCHLD record per CHILD design record of the
// process, each with the invocation record the runtime hands on, its key
// field and its statements; then the standard children of output and
// inquiry processes and their report process child.
#include <cstring>
#include <vector>

#include "core/mark.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"

namespace velt {
namespace {

constexpr const char *kModule = "PCCHLD";
constexpr i32 kStatusNoKey = 102140;
constexpr u8 kFirstEp = 61;

// CHILD design record, 188 bytes; key process, frame type and number,
// image number, image child byte, two blanks, child identifier.
namespace dchld {
inline constexpr u32 kLen = 188;
inline constexpr u32 kFrmType = 0x1f;  // 1
inline constexpr u32 kFrmNum = 0x20;   // i32
inline constexpr u32 kImg = 0x24;      // 1 image number, 0 a frame child
inline constexpr u32 kImgChld = 0x25;  // 1
inline constexpr u32 kId = 0x28;       // i32 child identifier
inline constexpr u32 kPtype = 0x2c;    // 1
inline constexpr u32 kAp = 0x2d;       // 3
inline constexpr u32 kPname = 0x30;    // 30
inline constexpr u32 kCode = 0x4e;     // 4
inline constexpr u32 kMode = 0x52;     // 1
inline constexpr u32 kKind = 0x53;     // 1
inline constexpr u32 kOpt54 = 0x54;    // 1
inline constexpr u32 kChain = 0x55;    // 1
inline constexpr u32 kSubmit = 0x56;   // 1
inline constexpr u32 kFlag57 = 0x57;   // 1
inline constexpr u32 kKeyAp = 0x58;    // 3 blank: no key field
inline constexpr u32 kKeyName = 0x5b;  // 22
inline constexpr u32 kOpt71 = 0x71;    // 1
inline constexpr u32 kFlag72 = 0x72;   // "1"
inline constexpr u32 kFlag73 = 0x73;   // 1
inline constexpr u32 kQryAp = 0x74;    // 3
inline constexpr u32 kQryName = 0x77;  // 30
inline constexpr u32 kOpt95 = 0x95;    // 1
inline constexpr u32 kFlag96 = 0x96;   // 1
}  // namespace dchld
static_assert(dchld::kLen == cat_rec_len("CHILD"));

const char *chars(const u8 *p) { return reinterpret_cast<const char *>(p); }
// A flag of the design: 1 for "1".
u8 yes(u8 c) { return c == '1' ? 1 : 0; }
bool blank(const u8 *p, u32 n) {
  for (u32 i = 0; i < n; ++i)
    if (p[i] != ' ' && p[i] != 0) return false;
  return true;
}

arb *slot(pc_blk *pc, cap_slot s) {
  return pc->cap != nullptr ? static_cast<arb *>(from_off(get_u32le(pc->cap + cap_rec::kSlots + 4 * s))) : nullptr;
}

void no_code(u8 *r) {
  for (u32 i = 0; i < 2; ++i) {
    put_u16le(r + cchld_rec::kEp + 4 * i, kNoPage);
    put_u16le(r + cchld_rec::kEp + 4 * i + 2, 0);
  }
}

// The blank and zero parts every child has.
void clear(u8 *r) {
  using namespace cchld_rec;
  std::memset(r, 0, kLen);
  SET_BLANK(r + kAp, 5);
  SET_BLANK(r + kPname, 30);
  SET_BLANK(r + kCode, 4);
  SET_BLANK(r + kQryAp, 33);
  SET_BLANK(r + kKeyAp, 3);
  no_code(r);
}

// The version of the application from its CAP record: false when none can
// be made. A blank application (an option without a process) has none.
bool version(pc_blk *pc, const u8 *ap, u8 *ver) {
  if (blank(ap, 3)) return true;
  u8 *cap = pc_ap(chars(ap), pc->m);
  if (cap == nullptr) return false;
  std::memcpy(ver, cap + cap_rec::kVer, 2);
  return true;
}

// 2.3 The fields copied from the design record.
void fill(u8 *r, const u8 *d, const u8 *cfrm, u32 img_seq) {
  using namespace cchld_rec;
  clear(r);
  std::memcpy(r + kFrmSeq, cfrm + cfrm_rec::kSeq, 4);
  std::memcpy(r + kId, d + dchld::kId, 4);
  put_u32le(r + kImgSeq, img_seq);
  r[kImgChld] = d[dchld::kImgChld];
  std::memcpy(r + kAp, d + dchld::kAp, 3);
  r[kPtype] = d[dchld::kPtype];
  std::memcpy(r + kPname, d + dchld::kPname, 30);
  r[kKind] = d[dchld::kKind];
  r[kChain] = d[dchld::kChain];
  r[kOpt3b] = d[dchld::kOpt54];
  r[kSubmit] = yes(d[dchld::kSubmit]);
  r[kFlag3d] = yes(d[dchld::kFlag57]);
  std::memcpy(r + kCode, d + dchld::kCode, 4);
  r[kOpt54] = d[dchld::kOpt71];
  r[kAccKey] = 0xFF;
  std::memcpy(r + kQryAp, d + dchld::kQryAp, 3);
  std::memcpy(r + kQryName, d + dchld::kQryName, 30);
  r[kFlag77] = yes(d[dchld::kFlag96]);
  r[kOpt78] = d[dchld::kOpt95];
  r[kMode] = d[dchld::kMode];
  r[kFlags] = yes(d[dchld::kFlag72]);
  r[kFlagA6] = yes(d[dchld::kFlag73]);
}

// 2.6 The child's statements, event points 61 and 62, compiled with the
// child number as owner: false when their compile failed.
bool statements(pc_blk *pc, arb *st, const u8 *d, u8 *r) {
  u8 lo[dstmt::kLen] = {};
  std::memcpy(lo, pc->dproc, 31);
  lo[dstmt::kCtx31] = d[dchld::kFrmType];
  std::memcpy(lo + dstmt::kCtx32, d + dchld::kFrmNum, 4);
  lo[dstmt::kCtx36] = d[dchld::kImg];
  lo[dstmt::kCtx37] = d[dchld::kImgChld];
  lo[dstmt::kKey38] = lo[dstmt::kKey38 + 1] = ' ';
  arb *path = nullptr;
  if (d[dchld::kImg] == 0) {
    std::memcpy(lo + dstmt::kCtx40, d + dchld::kId, 4);
    path = pc_attach_prefix(st, 0, lo, dstmt::kEp, pc->level);
  } else {
    u8 hi[dstmt::kLen];
    std::memcpy(hi, lo, sizeof hi);
    lo[dstmt::kEp] = kFirstEp;
    hi[dstmt::kEp] = kFirstEp + 1;
    path = pc_attach_range(st, 0, lo, hi, dstmt::kEp + 1, pc->level);
  }
  if (path == nullptr) {
    sys_err(kModule, __LINE__, "bad dstmt attach");
    return false;
  }
  bool ok = true;
  if (pc_first(pc, path, dstmt::kLen)) {
    if (pc_stmt_cmpl(pc, path, get_u32le(r + cchld_rec::kNum)))
      std::memcpy(r + cchld_rec::kEp, pc_stmt_ep(pc) + kFirstEp, 8);
    else
      ok = false;
  }
  fm_detach(path);
  return ok;
}

void write(arb *cchld, const u8 *r, const char *fail) {
  if (!pc_write(cchld, r, cchld_rec::kLen)) checkstat(cchld->status, fail, kModule, __LINE__);
}

// A standard child (by default of the runtime application) in the frame,
// which shows it: the frame's first and last child become its number.
void standard(pc_blk *pc, arb *cchld, u8 *cfrm, u32 num, const char *ap, const char *name, u32 name_len,
              const char *no_ap, const char *fail) {
  using namespace cchld_rec;
  u8 r[kLen];
  clear(r);
  put_u32le(r + kNum, num);
  std::memcpy(r + kFrmSeq, cfrm + cfrm_rec::kSeq, 4);
  std::memcpy(r + kAp, ap, 3);
  if (!version(pc, r + kAp, r + kVer)) sys_err(kModule, __LINE__, "%s", no_ap);
  r[kPtype] = 3;
  std::memcpy(r + kPname, name, name_len);
  r[kChain] = 1;
  r[kOpt3b] = 3;
  r[kOpt54] = 0xFF;
  r[kAccKey] = 0xFF;
  r[kOpt78] = 1;
  put_u16le(cfrm + cfrm_rec::kFirstChld, static_cast<u16>(num));
  put_u16le(cfrm + cfrm_rec::kLastChld, static_cast<u16>(num));
  write(cchld, r, fail);
}
void runtime_child(pc_blk *pc, arb *cchld, u8 *cfrm, u32 num, const char *name, const char *fail) {
  standard(pc, cchld, cfrm, num, "0LA", name, static_cast<u32>(std::strlen(name)),
           "pc_chld - can't find runtime application", fail);
}

// The standard child a frame of the type shows for its heading kind, or
// null.
const char *heading_child(u8 type, u8 kind) {
  if (type == 1 && kind == 1) return "STANDARD SUBHEADING";
  if (type == 1 && kind == 2) return "STANDARD COLUMN HEADING";
  if (type == 2 && kind == 1) return "STANDARD SUBTOTAL";
  if (type == 3 && kind == 1) return "STANDARD PAGE HEADING";
  if (type == 3 && kind == 2) return "STANDARD COLUMN HEADING";
  return nullptr;
}

}  // namespace
}  // namespace velt

using namespace velt;

bool pc_chld(pc_blk *pc) {
  em *m = pc->m;
  // 1.
  m->chld_cnt = 0;
  // A design fault of a child fails the compile as the driver's other
  // steps do; the driver reads no error count.
  const u32 errs_before = pc->err_cnt;
  arb *cchld = m->sub[kEmCchld].get();
  u32 num = 0;
  bool ok = true;
  // 2.
  if (arb *dchld_file = slot(pc, kSlotChild);
      dchld_file != nullptr && cchld != nullptr && pc_first(pc, dchld_file, dchld::kLen)) {
    arb *st = slot(pc, kSlotStmt);
    do {
      const u8 *d = dchld_file->rec.get();
      // 2.1
      u8 *cfrm = pc_find_cfrm(pc, d[dchld::kFrmType], get_u32le(d + dchld::kFrmNum));
      if (cfrm != nullptr) {
        // 2.2
        u8 *cimg = nullptr;
        const u32 next = num + 1;
        if (d[dchld::kImg] == 0) {
          if (get_u16le(cfrm + cfrm_rec::kFirstChld) == 0)
            put_u16le(cfrm + cfrm_rec::kFirstChld, static_cast<u16>(next));
          put_u16le(cfrm + cfrm_rec::kLastChld, static_cast<u16>(next));
        } else {
          cimg = pc_find_cimg(pc, cfrm, d[dchld::kImg]);
        }
        // 2.3
        u8 r[cchld_rec::kLen];
        fill(r, d, cfrm, cimg != nullptr ? get_u32le(cimg + cimg_rec::kSeq) : 0);
        if (r[cchld_rec::kKind] > 2) sys_err(kModule, __LINE__, "pc_chld() - invalid invocation type");
        put_u32le(r + cchld_rec::kNum, ++num);
        // An application without CAP record keeps a blank version.
        version(pc, r + cchld_rec::kAp, r + cchld_rec::kVer);
        // 2.4
        bool keep = true;
        if (!blank(d + dchld::kKeyAp, 3)) {
          u8 celem[celem_rec::kLen];
          if (!pc_fld(chars(d + dchld::kKeyAp), chars(d + dchld::kKeyName), 1, celem, pc)) {
            pc_add_cmpl_err(pc, kCeChild, d, m->status, chars(d + dchld::kKeyName), 22);
            keep = false;
          } else if (reinterpret_cast<const DELEM *>(celem)->key_type == 0xFF) {
            m->status = kStatusNoKey;
            pc_add_cmpl_err(pc, kCeChild, d, kStatusNoKey, chars(d + dchld::kKeyName), 22);
            keep = false;
          } else {
            r[cchld_rec::kAccKey] = reinterpret_cast<const DELEM *>(celem)->key_no;
            std::memcpy(r + cchld_rec::kKeyAp, d + dchld::kKeyAp, 3);
            std::memcpy(r + cchld_rec::kKeyAno, celem, 4);
          }
        }
        if (keep) {
          // 2.5
          if (cimg != nullptr && r[cchld_rec::kMode] > cimg[cimg_rec::kHiMode])
            cimg[cimg_rec::kHiMode] = r[cchld_rec::kMode];
          // 2.6
          if (st != nullptr && !statements(pc, st, d, r)) ok = false;
          // 2.7
          write(cchld, r, "child write failed");
        }
      }
      dchld_file->rec = const_cast<u8 *>(d);
      dchld_file->max_len = dchld::kLen;
      dchld_file->options = 0;
    } while (fm_rdnxt(dchld_file));
  }
  // 3. The standard children of output and inquiry processes.
  const u8 type = pc->dproc[dproc::kType];
  if (cchld != nullptr && (type == 3 || type == 9)) {
    const bool hdg_char = m->hdg_opt != ' ' && m->hdg_opt != 0;
    auto in_frame = [&](u8 ftype, const char *name, const char *no_frame, const char *fail) {
      u8 *cfrm = pc_find_cfrm(pc, ftype, 0);
      if (cfrm == nullptr) {
        sys_err(kModule, __LINE__, "%s", no_frame);
        return;
      }
      runtime_child(pc, cchld, cfrm, ++num, name, fail);
    };
    if (m->std_page_hdg || m->std_col_hdg || hdg_char)
      in_frame(10, "STANDARD PAGE HEADING", "pc_chld - can't find std pgh frame",
               "standard page heading child write failed");
    if (m->std_col_hdg || hdg_char)
      in_frame(11, "STANDARD COLUMN HEADING", "pc_chld - can't find std colh frame",
               "standard column heading child write failed");
    // The frames asking for a standard heading, in frame sequence order.
    arb *cfrms = m->sub[kEmCfrm].get();
    std::vector<u8 *> frames;
    cfrms->key_num = 0;
    cfrms->key_end = nullptr;
    cfrms->options = kAoFirst;
    if (fm_start(cfrms))
      while (u8 *f = fm_rdnxt_fast(cfrms, 0)) frames.push_back(f);
    for (u8 *f : frames) {
      const char *name = heading_child(f[cfrm_rec::kType], f[cfrm_rec::kHdgKind]);
      if (name == nullptr) continue;
      put_u16le(f + cfrm_rec::kFirstImg, 0);
      put_u16le(f + cfrm_rec::kLastImg, 0);
      runtime_child(pc, cchld, f, ++num, name, "standard type child write failed");
    }
    if (HAS_RPT_PROC(m)) {
      if (u8 *cfrm = pc_find_cfrm(pc, 13, 0); cfrm == nullptr)
        sys_err(kModule, __LINE__, "pc_chld - can't find rpt proc frame");
      else
        standard(pc, cchld, cfrm, ++num, m->rpt_ap, m->rpt_name, 30, "pc_chld - can't find rpt proc application",
                 "report process child write failed");
    }
  }
  // 4.
  m->chld_cnt = static_cast<u16>(num);
  return ok && pc->err_cnt == errs_before;
}
