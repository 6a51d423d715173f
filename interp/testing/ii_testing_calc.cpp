// The arithmetic and test statements' part of the test kit
// (ii_testing_calc.h).
#include "interp/testing/ii_testing_calc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/com.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/testing/dd_testing.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_flow_testing.h"
#include "process/testing/pc_testing.h"
#include "types/cnv.h"
#include "types/delem.h"
#include "types/pd.h"

namespace ii_testing {

using namespace velt;

namespace {

// The columns follow work_field: name, type, length, hi, lo, sign, mask. For a number, hi and lo
// are digits before and after the decimal point, so C2H takes 3 and 2. For the dates they are the
// first and last numbers of the mask, 7 and 4 in DYMDH. calc_fields numbers the rows in order from
// 4000200, so a row inserted in the middle shifts the area numbers after it.
constexpr work_field kFields[] = {
    {"C2U", ET_BIN, 2, 5, 0, '0', ""},
    {"C2S", ET_BIN, 2, 3, 1, '1', ""},
    {"C2H", ET_BIN, 2, 3, 2, '1', ""},
    {"C4S", ET_BIN, 4, 9, 0, '1', ""},
    {"C3P", ET_PD, 2, 3, 0, '1', ""},
    {"DYMDH", ET_DATE_ALP, 8, 7, 4, '0', "~7Z~6Z~5Z~4Z"},
    {"DYMD6", ET_DATE_ALP, 6, 7, 5, '0', "~7Z~6Z~5Z"},
    {"D8A", ET_DATE_ALP, 8, 8, 5, '0', "~8Z~7Z~6Z~5Z"},
    {"D8B", ET_DATE_ALP, 8, 8, 5, '0', "~8Z~7Z~6Z~5Z"},
    {"A2", ET_ALP, 2, 0, 0, '0', ""},
    {"A30", ET_ALP, 30, 0, 0, '0', ""},
};

// The fixture application's TST work fields this kit sets by kind.
struct known {
  const char *name;
  char kind;
};
// A name missing here counts as 'a' in field_kind, so a new numeric field needs a row, or
// set_field stores its text instead of its value.
constexpr known kKnown[] = {
    {"B1S", 'b'}, {"B1U", 'u'}, {"B2U", 'u'},  {"B4S", 'b'},
    {"B4F", 'u'}, {"C2U", 'u'}, {"C2S", 'b'},  {"C2H", 'b'},
    {"C4S", 'b'}, {"P5", 'p'},  {"P5D3", 'p'}, {"P8", 'p'},
    {"P52", 'p'}, {"C3P", 'p'}, {"V", 'v'},    {"TEXT AT POSITION", 'u'},
};

// Digits of a packed value as a signed integer's text.
std::string pd_text(const u8 *p, u32 len) {
  std::string digits;
  // Each byte holds two digits, high half first, but the last half byte is the sign: 2 bytes give
  // 3 digits.
  for (u32 nib = 0; nib < 2 * len - 1; ++nib) {
    const u8 b = p[nib / 2];
    const int d = nib % 2 == 0 ? b >> 4 : b & 0x0F;
    // Leading zeros are dropped, so digits 0, 1, 2 give "12"; an all-zero value leaves nothing and
    // becomes "0" below.
    if (d != 0 || !digits.empty()) digits += static_cast<char>('0' + d);
  }
  if (digits.empty()) digits = "0";
  // Only the sign half byte of com->pd_m1 counts as minus; any other sign reads as positive.
  const bool neg = (p[len - 1] & 0x0F) == (com->pd_m1[7] & 0x0F);
  return (neg ? "-" : "") + digits;
}

}  // namespace

bool write_work_fields(std::span<const work_field> fields, u32 ano) {
  cat_file el(INIT_DELEM_FDB, "TST", "00");
  if (!el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) return false;
  for (const work_field &f : fields) {
    // elem_rec is given a plain binary or alpha type for numbers and texts; the real type, digits
    // and sign are then set over its result, so they must follow the assignment of the whole
    // record.
    const cnv_type base = IS_ELEM_NUM(f.type) ? cnv_type{ET_BIN} : IS_ELEM_ALP(f.type) ? cnv_type{ET_ALP} : f.type;
    auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
    *e = dd_testing::elem_rec(
        {.name = f.name, .ano = ano++, .type = base, .len = f.len, .occurs = f.occurs, .wrk = '1', .digits = f.hi});
    e->elem_type = f.type;
    e->hi_digits = f.hi;
    e->lo_digits = f.lo;
    e->signed_flag = f.sign;
    e->wrap_flag = '0';
    e->fill_char = ' ';
    if (!IS_ELEM_NUM(f.type)) {
      ut_cpy_fill(e->elem_msk, f.msk, kMaskLen);
      ut_cpy_fill(e->elem_dspl_msk, f.msk, kMaskLen);
    }
    if (!fm_testing::write_rec(el.file(), e, sizeof *e)) return false;
  }
  return true;
}

void calc_fields() { ASSERT_TRUE(write_work_fields(kFields, 4000200)); }

void dirty_work_buffers() {
  for (cv_wbuf *b : {&cv_buf, &cv_alt_buf}) {
    // The old content need not survive, because the fill below overwrites the whole buffer. The
    // size is set with the pointer, since the fill relies on it.
    if (b->size < 512) {
      if (b->ptr != nullptr) mm_free(b->ptr);
      b->ptr = static_cast<char *>(MM_ALLOC(cv_pool(), 512));
      b->size = 512;
    }
    std::memset(b->ptr, 0xFF, b->size);
  }
}

field_ref field_of(const std::string &spec) {
  const size_t dot = spec.find('.');
  if (dot != std::string::npos) return {spec.substr(0, dot), spec.substr(dot + 1)};
  // "A" and "AI" are work variables, "A2" is a TST field. A one-letter TST field must be written
  // with its application, as "TST.L".
  const bool work = (spec.size() == 1 || (spec.size() == 2 && spec[1] == 'I')) && spec[0] >= 'A' && spec[0] <= 'Z';
  return {work ? "0LA" : "TST", spec};
}

char field_kind(const char *ap, const char *name) {
  if (std::strcmp(ap, "0LA") == 0 && name[0] != 0 && (name[1] == 0 || (name[1] == 'I' && name[2] == 0)))
    return name[1] == 'I' ? 'b' : 'v';
  // The application is not compared here: a listed name has its kind in whichever application it
  // stands.
  for (const known &k : kKnown)
    if (std::strcmp(k.name, name) == 0) return k.kind;
  return 'a';
}

bool set_field(process &p, const std::string &spec, const std::string &text) {
  const field_ref f = field_of(spec);
  u32 len = 0;
  u8 *d = p.field(f.ap.c_str(), f.name.c_str(), &len);
  if (d == nullptr) return false;
  switch (field_kind(f.ap.c_str(), f.name.c_str())) {
    case 'b':
    case 'u': {
      const long long v = std::stoll(text);
      // The low byte goes first: -5 in a 2-byte field is stored as FB FF. The text must be a
      // number, since std::stoll throws on anything else.
      for (u32 i = 0; i < len; ++i) d[i] = static_cast<u8>(static_cast<unsigned long long>(v) >> (8 * i));
      return true;
    }
    case 'p': {
      pd_desc pd{d, static_cast<u8>(len), 0, 0};
      return pd_cva(text.c_str(), static_cast<u16>(text.size()), '.', &pd);
    }
    case 'v': {
      // "digits/decimals", or a number's text.
      const size_t slash = text.find('/');
      if (slash == std::string::npos) return ii_flow_testing::put_var(d, text.c_str());
      // Eight packed bytes hold the digits and the ninth the decimals as a signed byte:
      // "333333333333333/15" fills all 15 digits and puts 15 into d[8].
      pd_desc pd{d, 8, 0, 0};
      if (!pd_cva(text.c_str(), static_cast<u16>(slash), '.', &pd)) return false;
      d[8] = static_cast<u8>(static_cast<i8>(std::stoi(text.substr(slash + 1))));
      return true;
    }
    default:
      // Text that is too long is refused before anything is written, so the field keeps its
      // content.
      if (text.size() > len) return false;
      ut_cpy_fill(reinterpret_cast<char *>(d), text.c_str(), len);
      return true;
  }
}

std::string get_field(process &p, const std::string &spec) {
  const field_ref f = field_of(spec);
  u32 len = 0;
  const u8 *d = p.field(f.ap.c_str(), f.name.c_str(), &len);
  if (d == nullptr) return "?";
  const char kind = field_kind(f.ap.c_str(), f.name.c_str());
  switch (kind) {
    case 'b':
    case 'u': {
      unsigned long long v = 0;
      for (u32 i = 0; i < len; ++i) v |= static_cast<unsigned long long>(d[i]) << (8 * i);
      // A set top bit means a negative value: FB FF reads as 65531, less 65536 gives -5. The
      // length test keeps the shift below the 64 bits of the type.
      if (kind == 'b' && len < 8 && (v >> (8 * len - 1)) != 0)
        return std::to_string(static_cast<long long>(v) - (1LL << (8 * len)));
      return std::to_string(v);
    }
    case 'p':
      return pd_text(d, len);
    case 'v':
      return var_text(d);
    default:
      // The trailing blanks are part of the result, so an expected text must be padded to the
      // field's length.
      return std::string(reinterpret_cast<const char *>(d), len);
  }
}

// The cast to i8 makes the ninth byte signed: F0 there reads as -16 decimals.
std::string var_text(const u8 *var) { return pd_text(var, 8) + "/" + std::to_string(static_cast<i8>(var[8])); }

// Shows changes that get_field hides, such as one positive sign half byte replaced by another. A
// missing field gives "?" both times and so compares as unchanged.
std::string field_bytes(process &p, const std::string &spec) {
  const field_ref f = field_of(spec);
  u32 len = 0;
  const u8 *d = p.field(f.ap.c_str(), f.name.c_str(), &len);
  return d == nullptr ? "?" : pc_testing::hex(d, len);
}

}  // namespace ii_testing
