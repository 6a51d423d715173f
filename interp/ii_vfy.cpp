// VERIFY: one field checked against its element type and its dictionary
// limits before a record goes out.
//
// The instruction (136 bytes; R1 addresses the field's data):
//   4  4  T/F level          8  2  field length
//  10  1  token flag        11  1  element type
//  12  3  the token group's application, 16 22 its domain name
//  38  2  the token group, loaded by the relocation
//  40  1  failure action (1 warning, 2 error, 3 cancel)
//  41  1  integer digits or the highest date component
//  42  1  decimal digits or the lowest date component
//  43  1  the range tests before the VERIFY set the level
//  44 31  the field's name, NUL-terminated within 31 characters
//  75 60  the compiled date mask
// A refusal always goes to the system error log; the message the actions
// add (200650) takes its text from there.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "types/cnv.h"
#include "types/date.h"
#include "types/delem.h"

using namespace velt;

namespace {

constexpr u32 kSize = 136;
constexpr u32 kNameAt = 44;
constexpr u32 kNameMax = 31;  // the mask follows at 75
constexpr u32 kMaskAt = 75;
constexpr u32 kGrpAt = 38;
constexpr u32 kDomAt = 16;
constexpr u32 kDomLen = 22;
constexpr u8 kActWarn = 1;
constexpr u8 kActError = 2;
constexpr u8 kActCancel = 3;

// The version the module compiled the application's design with: that of
// its CAP record, else the rule the compiler keys them by.
void cap_version(const em *m, const char *ap, char ver[2]) {
  std::memcpy(ver, IS_ZOZ_AP(ap) ? "00" : m->ver, 2);
  arb *caps = m->sub[kEmCap].get();
  if (caps == nullptr) return;
  u8 key[cap_rec::kLen] = {};
  std::memcpy(key + cap_rec::kAp, ap, 3);
  std::memcpy(key + cap_rec::kVer, ver, 2);
  if (const u8 *rec = pc_read_at(caps, 0, key)) std::memcpy(ver, rec + cap_rec::kVer, 2);
}

// Every nibble a digit but the last, the sign, which must be one of the
// common area's; an even digit count leaves the first nibble 0, and every
// nibble in front of the picture's digits is 0 (7 digits in 5 bytes leave
// two): the length alone would take 9.
bool packed_ok(const u8 *p, u32 n, u32 digits) {
  if (n == 0) return false;
  const u8 sign = p[n - 1] & 0x0F;
  if (sign != (com->pd_m1[7] & 0x0F) && sign != (com->pd_1[7] & 0x0F)) return false;
  const u32 slots = 2 * n - 1;
  const u32 zeros = std::max<u32>(digits < slots ? slots - digits : 0, digits % 2 == 0 ? 1 : 0);
  for (u32 i = 0; i < n; ++i) {
    const u8 hi = p[i] >> 4, lo = p[i] & 0x0F;
    if (hi > 9 || (2 * i < zeros && hi != 0)) return false;
    if (i + 1 < n && (lo > 9 || (2 * i + 1 < zeros && lo != 0))) return false;
  }
  return true;
}

bool date_ok(ii_regs *r, u8 *data, u16 len, u8 type) {
  // The compiled mask ends at its first NUL: the rest of the 60 is blank.
  char msk[kMaskLen];
  std::memset(msk, ' ', kMaskLen);
  std::memcpy(msk, r->pc + kMaskAt, strnlen(reinterpret_cast<const char *>(r->pc + kMaskAt), kMaskLen));
  date_blk b{};
  b.len = len;
  b.data = data;
  b.msk = msk;
  b.msk_len = kMaskLen;
  b.hi = ii_u8(r, 41);
  b.lo = ii_u8(r, 42);
  b.type = type;
  b.julian = type == ET_DATE_ALP_JUL || type == ET_DATE_BIN_JUL || type == ET_DATE_PD_JUL ? 1 : 0;
  b.ampm = 1;
  return cv_ntos_date(&b) != 0;
}

i32 binary_value(const u8 *p, u16 len) {
  switch (len) {
    case 1:
      return static_cast<i8>(p[0]);
    case 2:
      return static_cast<i16>(get_u16le(p));
    default:
      return static_cast<i32>(get_u32le(p));
  }
}

// The text of the first failed check; empty when the field passes.
std::string refusal(ii_regs *r, const char *name) {
  u8 *data = static_cast<u8 *>(from_off_nn(r->r[0]));
  const u16 len = ii_u16(r, 8);
  const u8 type = ii_u8(r, 11);
  char text[160];
  text[0] = 0;
  // The compiler loads the field again after its range tests; a module
  // saved before it did leaves R1 at the last compare's widened copy in
  // the scratch areas, and there the tests' result decides alone.
  const u8 *scratch = &r->s[0][0];
  const bool widened = data >= scratch && data < scratch + sizeof r->s;
  switch (widened ? u8{ET_NONE} : type) {
    case ET_LOG:
      if (len == 0 || (data[0] != '1' && data[0] != '0' && data[0] != ' '))
        std::snprintf(text, sizeof text, "%s must contain 0, 1, or ' ' (%x)", name, len == 0 ? 0u : data[0]);
      break;
    case ET_PD:
    case ET_PD_VAR: {
      // A work variable's last byte holds its decimals: its first 8 bytes
      // are the packed value, 15 digits.
      const bool var = type == ET_PD_VAR;
      const u32 n = var ? (len > 0 ? len - 1u : 0u) : len;
      const u32 digits = var ? 2 * n - 1 : static_cast<u32>(ii_u8(r, 41)) + ii_u8(r, 42);
      if (!packed_ok(data, n, digits))
        std::snprintf(text, sizeof text, "%s contains invalid packed decimal data", name);
      break;
    }
    case ET_DATE_ALP_JUL:
    case ET_DATE_ALP:
    case ET_DATE_BIN_JUL:
    case ET_DATE_BIN:
    case ET_DATE_PD_JUL:
    case ET_DATE_PD:
    case ET_DATE_UNIV:
      if (!date_ok(r, data, len, type)) std::snprintf(text, sizeof text, "%s contains an invalid date", name);
      break;
    case ET_BIN: {
      if (ii_u8(r, 10) == 0) break;
      const i32 v = binary_value(data, len);
      if (v == 0) break;
      const u16 grp = ii_u16(r, kGrpAt);
      const bool member = cv_get_token_point != nullptr && cv_get_token_point(grp, nullptr, static_cast<u32>(v), 1);
      if (!member) std::snprintf(text, sizeof text, "%s contains an invalid token value (%d)", name, v);
      break;
    }
    default:
      break;
  }
  if (text[0] == 0 && ii_u8(r, 43) != 0 && tf_level(r->tf_msk, ii_u32(r, 4)) != kTfTrue)
    std::snprintf(text, sizeof text, "%s does not meet data dictionary constraints", name);
  return text;
}

// Message 200650 in the current list, counted as the message statements
// count theirs.
void add_message(ii_call *c, bool error) {
  PCB *pcb = c->pcb;
  if (arb *list = pcb->msg_lists[0].get()) la_add_msg(3, list, kMsgLastSysErr, 0);
  pcb_run_flags(pcb) |= kRunFlagMsg;
  const u32 at = error ? pdf::kPdfErrors : pdf::kPdfWarnings;
  if (u8 *pdf4 = pcb_pdf4(pcb, at + 4)) put_u32le(pdf4 + at, get_u32le(pdf4 + at) + 1);
  ++(error ? c->errs : c->wrns);
}

}  // namespace

void rloc_vfy(ii_call *c, ii_regs *r) {
  if (!tf_level_ok(ii_u32(r, 4))) ii_damage(c, r, "VFY level");
  if (ii_u8(r, 10) != 0) {
    u16 grp = 0;
    const em *m = c->pcb->module.get();
    const auto *ap = reinterpret_cast<const char *>(r->pc + 12);
    char dom[kDomLen];
    std::memcpy(dom, r->pc + kDomAt, kDomLen);
    if (m != nullptr && cv_load_token_point != nullptr) {
      char ver[2];
      cap_version(m, ap, ver);
      grp = cv_load_token_point(ap, ver, 0, dom);
    }
    put_u16le(r->pc + kGrpAt, grp);
  }
  ii_rloc_done(c, r);
}

void inst_vfy(ii_call *c, ii_regs *r) {
  const u32 level = ii_u32(r, 4);
  const char *name = reinterpret_cast<const char *>(r->pc + kNameAt);
  const std::string label(name, strnlen(name, kNameMax));
  const std::string text = refusal(r, label.c_str());
  if (text.empty()) {
    if (!SET_TF(kTfTrue, level, r)) ii_damage(c, r, "VFY level");
    return PC_ADJUST(kSize, r);
  }
  la_sys_err(text.c_str(), 0);
  if (!SET_TF(kTfFalse, level, r)) ii_damage(c, r, "VFY level");
  switch (ii_u8(r, 40)) {
    case kActWarn:
      add_message(c, false);
      break;
    case kActError:
      add_message(c, true);
      break;
    case kActCancel:
      pcb_set_option_cancel(c->pcb);
      ii_end_ep(c, r);
      unwind_to_frame(kEndCancel);
    default:
      break;
  }
  PC_ADJUST(kSize, r);
}
