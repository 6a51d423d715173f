// The NULL and INITIAL slots of elements, byte for byte, with a guard byte
// on either side of the slot.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/testing/dd_testing.h"
#include "types/date.h"
#include "types/pd.h"

namespace {

// The slot does not start at 0, so that a guard byte fits in front of it.
constexpr u16 kOff = 8;
constexpr u8 kGuard = 0xA5;

// The bytes come in storage order, so a binary 3 in two bytes reads 0300.
std::string hex(const u8 *p, u32 n) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (u32 i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}
std::string text_hex(const char *t) { return hex(reinterpret_cast<const u8 *>(t), static_cast<u32>(std::strlen(t))); }
// pd_cvp makes the expected bytes, so the tables can give values instead of the packed format. len
// may be 16 at most.
std::string packed_hex(u16 len, i32 v) {
  u8 p[16];
  pd_cvp(p, len, v);
  return hex(p, len);
}

// A row gives the members up to the last one it needs and the rest take their defaults. dec goes
// into lo_digits, and a token_len other than 0 turns a binary element into a token.
struct elem_row {
  const char *name;
  cnv_type type;
  u16 len;
  u8 dec = 0;
  char sign = '0';
  const char *null = "";
  const char *init = "";
  char fill = ' ';
  u8 align = 0;
  char wrap = '0';
  const char *mask = "";
  u16 part = 1;
  u16 token_len = 0;
};

class Images : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(f.build(&b));
    b.init_img = init;
    b.null_img = null;
  }
  void TearDown() override {
    // The images are arrays of the fixture and not the block's own, so they are taken out of it
    // before dd_end gets it.
    b.init_img = b.null_img = nullptr;
    velt::dd_end(&b);
  }

  dd_elem element(const elem_row &r) {
    dd_elem e{};
    ut_cpy_fill(e.elem.elem_name, "FLD", 22);
    // The test stores its token under this name, and token_init looks it up by base_name.
    ut_cpy_fill(e.elem.base_name, "COLOURS", 22);
    e.elem.elem_type = r.type;
    e.elem.elem_len = r.len;
    e.elem.elem_off = kOff;
    e.elem.lo_digits = r.dec;
    e.elem.signed_flag = r.sign;
    ut_cpy_fill(e.elem.null_text, r.null, 33);
    ut_cpy_fill(e.elem.init_val, r.init, 60);
    ut_cpy_fill(e.elem.elem_msk, r.mask, kMaskLen);
    e.elem.fill_char = r.fill;
    e.elem.alignment = r.align;
    e.elem.wrap_flag = r.wrap;
    e.part_cnt = r.part;
    e.elem.token_len = r.token_len;
    return e;
  }
  // Blanks mark a slot that nothing has written: the rows that expect 20 in each byte after a
  // failure rely on this. The guards stand right before and after the slot, at 7 and at 8 + len,
  // and so move with the length.
  void reset(u16 len) {
    std::memset(init, ' ', sizeof init);
    std::memset(null, ' ', sizeof null);
    init[kOff - 1] = null[kOff - 1] = kGuard;
    init[kOff + len] = null[kOff + len] = kGuard;
  }
  void guards(u16 len) {
    EXPECT_EQ(init[kOff - 1], kGuard);
    EXPECT_EQ(null[kOff - 1], kGuard);
    EXPECT_EQ(init[kOff + len], kGuard);
    EXPECT_EQ(null[kOff + len], kGuard);
  }
  // seen carries over from call to call, so each case gets only the messages added since the last
  // one.
  std::string new_msgs() { return dd_testing::new_msgs(f.msg.m2, &seen); }

  dd_blk b;
  dd_testing::app_fixture f;
  u8 init[80];
  u8 null[80];
  size_t seen = 0;
};

TEST_F(Images, SlotsByElementType) {
  // RED in COLOURS has the number 3. NOPE is not stored, so its row keeps the NULL slot without a
  // message.
  dd_testing::add_token(b.token, "COLOURS", 3, "RED");
  const std::string blanks10 = text_hex("          ");
  // Each row gives the result and the slot for NULL, then for INITIAL. 300 does not fit into one
  // unsigned byte, so null_etoi fails, the slot stays blank and the empty initial value copies
  // that blank: hence 20 twice and one message. The initial -5 is refused for an unsigned element,
  // and the slot stays at the NULL value 7. The work variable 1.25 is a packed 125 with the
  // decimals 02 behind it.
  static const struct {
    elem_row e;
    bool null_ok;
    std::string null_slot;
    bool init_ok;
    std::string init_slot;
    const char *msgs;
  } cases[] = {
      {{"binary, nothing given", ET_BIN, 4}, true, "00000000", true, "00000000", ""},
      {{"binary null -1", ET_BIN, 2, 0, '1', "-1"}, true, "FFFF", true, "FFFF", ""},
      {{"binary initial", ET_BIN, 2, 2, '1', "", "-1.5"}, true, "0000", true, "6AFF", ""},
      {{"unsigned negative initial", ET_BIN, 2, 0, '0', "7", "-5"}, true, "0700", true, "0700", "100550 "},
      {{"binary null too big", ET_BIN, 1, 0, '0', "300"}, false, "20", true, "20", "100860 "},
      {{"packed null scaled", ET_PD, 3, 2, '0', "1.5"}, true, packed_hex(3, 150), true, packed_hex(3, 150), ""},
      {{"packed initial scaled", ET_PD, 3, 2, '0', "", "1.5"}, true, packed_hex(3, 0), true, packed_hex(3, 150), ""},
      {{"packed initial rounds", ET_PD, 3, 1, '0', "", "1.25"}, true, packed_hex(3, 0), true, packed_hex(3, 13), ""},
      {{"packed null bad", ET_PD, 3, 0, '0', "1X"}, false, "202020", true, "202020", "100460 "},
      {{"token not found", ET_BIN, 2, 0, '1', "", "NOPE", ' ', 0, '0', "", 1, 10}, true, "FFFF", true, "FFFF", ""},
      {{"token found", ET_BIN, 2, 0, '1', "", "RED", ' ', 0, '0', "", 1, 10}, true, "FFFF", true, "0300", ""},
      {{"right aligned", ET_ALP, 10, 0, '0', "", "ABC", '*', 3}, true, blanks10, true, text_hex("*******ABC"), ""},
      {{"centred", ET_ALP, 10, 0, '0', "", "ABC", '*', 4}, true, blanks10, true, text_hex("***ABC****"), ""},
      {{"as entered", ET_ALP, 10, 0, '0', "", "  ABC", '*', 0}, true, blanks10, true, text_hex("**ABC*****"), ""},
      {{"left", ET_ALP, 10, 0, '0', "", "  ABC", '*', 1}, true, blanks10, true, text_hex("ABC*******"), ""},
      {{"longer than the field", ET_ALP, 4, 0, '0', "", "ABCDEFG", '*', 3},
       true,
       text_hex("    "),
       true,
       text_hex("ABCD"),
       ""},
      {{"longer, centred", ET_ALP, 4, 0, '0', "", "ABCDEFG", '*', 4},
       true,
       text_hex("    "),
       true,
       text_hex("ABCD"),
       ""},
      {{"with a mask", ET_ALP, 4, 0, '0', "", "ABCDEFG", '*', 3, '0', "XXXX"},
       true,
       text_hex("    "),
       true,
       text_hex("ABCD"),
       ""},
      {{"word wrap", ET_ALP, 10, 0, '0', "", "A   B", ' ', 0, '1'}, true, blanks10, true, text_hex("A B       "), ""},
      {{"logic Y", ET_LOG, 1, 0, '0', "", "Y"}, true, "20", true, "31", ""},
      {{"logic N", ET_LOG, 1, 0, '0', "", "N"}, true, "20", true, "30", ""},
      {{"logic X", ET_LOG, 1, 0, '0', "", "X"}, true, "20", true, "20", "100380 "},
      {{"date and time", ET_DATE_BIN, 8, 0, '0', "", "", ' ', 0, '0', "0807060504030201", 2},
       true,
       "FFFFFFFFFFFFFFFF",
       true,
       "FFFFFFFFFFFFFFFF",
       ""},
      {{"date only", ET_DATE_BIN, 4, 5, '0', "", "", ' ', 0, '0', "08070605"}, true, "FFFFFFFF", true, "FFFFFFFF", ""},
      {{"packed date", ET_DATE_PD, 5, 5, '0', "", "", ' ', 0, '0', "08070605"},
       true,
       packed_hex(5, -1),
       true,
       packed_hex(5, -1),
       ""},
      {{"work variable", ET_PD_VAR, 9, 0, '0', "1.25"},
       true,
       packed_hex(8, 125) + "02",
       true,
       packed_hex(8, 125) + "02",
       ""},
      {{"work variable bad initial", ET_PD_VAR, 9, 0, '0', "", "1X"},
       true,
       packed_hex(8, 0) + "00",
       false,
       text_hex("         "),
       "100380 "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.e.name);
    dd_elem e = element(c.e);
    // For dates hi_digits and lo_digits bound the components and are no decimals: 8 to 1 for a
    // date with time, 8 to 5 for a date alone.
    if (c.e.type == ET_DATE_BIN || c.e.type == ET_DATE_PD) {
      e.elem.hi_digits = 8;
      e.elem.lo_digits = c.e.type == ET_DATE_BIN && c.e.len == 8 ? 1 : 5;
    }
    reset(c.e.len);
    // null_etoi comes first, as init_etoi copies its slot when there is no initial value or a
    // binary one does not convert.
    EXPECT_EQ(null_etoi(&b, &e), c.null_ok);
    EXPECT_EQ(init_etoi(&b, &e), c.init_ok);
    EXPECT_EQ(hex(null + kOff, c.e.len), c.null_slot);
    EXPECT_EQ(hex(init + kOff, c.e.len), c.init_slot);
    EXPECT_EQ(new_msgs(), c.msgs);
    guards(c.e.len);
  }
}

// Dates go into the slot in the element's storage form and read back.
TEST_F(Images, DateInitialValuesReadBack) {
  // The 16 digits are pairs from component 8 down to 1, and hi and lo pick those the element
  // stores. The last row has 13 and 99 for components 6 and 5 and is refused.
  static const struct {
    cnv_type type;
    u16 len;
    const char *mask;
    u8 hi, lo;
    const char *init;
    bool ok;
  } cases[] = {
      {ET_DATE_BIN, 4, "08070605", 8, 5, "2024031500000000", true},
      {ET_DATE_PD, 5, "08070605", 8, 5, "2024031500000000", true},
      {ET_DATE_ALP, 8, "08070605", 8, 5, "2024031500000000", true},
      {ET_DATE_BIN, 8, "0807060504030201", 8, 1, "2024031512301599", true},
      {ET_DATE_PD_JUL, 4, "07005", 7, 5, "2024031500000000", true},
      {ET_DATE_BIN, 4, "08070605", 8, 5, "20241399        ", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " " + c.init);
    elem_row r{"DATE", c.type, c.len};
    r.mask = c.mask;
    r.init = c.init;
    dd_elem e = element(r);
    e.elem.hi_digits = c.hi;
    e.elem.lo_digits = c.lo;
    // The parts are counted from the element itself, as the row's default of 1 would have
    // null_etoi set only the first half of the 8-byte date.
    e.part_cnt = velt::dd_part_count(&e.elem);
    reset(c.len);
    EXPECT_TRUE(null_etoi(&b, &e));
    // A bad date shows only in the message; the result is true all the same.
    EXPECT_TRUE(init_etoi(&b, &e));
    EXPECT_EQ(new_msgs(), c.ok ? "" : "100380 ");
    guards(c.len);
    if (!c.ok) continue;
    char msk[kMaskLen];
    std::memcpy(msk, c.mask, std::strlen(c.mask));
    std::memset(msk + std::strlen(c.mask), ' ', kMaskLen - std::strlen(c.mask));
    date_blk d{};
    d.msk = msk;
    d.msk_len = kMaskLen;
    d.hi = c.hi;
    d.lo = c.lo;
    d.type = c.type;
    d.ampm = 1;
    ASSERT_EQ(cv_cmpl_date_msk(&d), c.len);
    // The range is set again after the mask compile, as date_init does before it converts.
    d.hi = c.hi;
    d.lo = c.lo;
    d.data = init + kOff;
    d.len = c.len;
    ASSERT_TRUE(cv_ntos_date(&d));
    for (u8 comp = c.lo; comp <= c.hi; ++comp) {
      const int v = d.ud[8 - comp];
      // Component comp has its digits at 2 * (8 - comp): component 6 is at 4 and 5, where 20240315
      // has 03, so 3 is wanted.
      const int want = (c.init[2 * (8 - comp)] - '0') * 10 + (c.init[2 * (8 - comp) + 1] - '0');
      EXPECT_EQ(v, want) << "component " << int(comp);
    }
  }
}

}  // namespace
