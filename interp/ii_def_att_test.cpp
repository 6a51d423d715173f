// DEFINE compiled into image 1's event points on the image stand-in: the
// item record, the window's cells, what a typed answer writes, the DEFINE
// record's checks, display fields, overlaps, and the items' end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compile/testing/sc_items.h"
#include "core/mark.h"
#include "dict/pdf.h"
#include "dict/testing/dd_items.h"
#include "dict/testing/dd_testing.h"
#include "interp/ii_def.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/testing/ii_testing_img.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "process/testing/pc_dict.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pl_testing.h"
#include "types/num.h"
#include "wm/wm_keys.h"

namespace {
namespace ii_def_att_test {

using namespace velt;
using namespace ii_testing;
using sc_testing::item_stmt;
using sc_testing::lit_n;
using sc_testing::stmt;
using sc_testing::var_n;

u32 g_msg = 0;

// Fields of the display cases, beside the fixture's: DSTAR, 5 characters
// under the mask "**-**" with the literal text "AB-CD"; AH16, 16
// characters of holding room; DAMT, packed in 5 bytes with 7 digits, 2 of
// them decimals, under the alternate mask "9990.00-".
void display_fields() {
  DELEM star = dd_testing::elem_rec({.name = "DSTAR", .ano = 4000301, .len = 5, .wrk = '1'});
  ut_cpy_fill(star.elem_msk, "**-**", kMaskLen);
  ut_cpy_fill(star.init_val, "AB-CD", sizeof star.init_val);
  star.alp_cnv_flag = '1';
  DELEM h16 = dd_testing::elem_rec({.name = "AH16", .ano = 4000302, .len = 16, .wrk = '1'});
  DELEM amt = dd_testing::elem_rec({.name = "DAMT", .ano = 4000303, .type = ET_BIN, .len = 5, .wrk = '1', .digits = 7});
  amt.elem_type = ET_PD;
  amt.lo_digits = 2;
  amt.signed_flag = '1';
  ut_cpy_fill(amt.elem_dspl_msk, "9990.00-", kMaskLen);
  ASSERT_NO_FATAL_FAILURE(pc_procs::put_elems("TST", {star, h16, amt}));
}

// A DEFINE record: place, flags from offset 101 (14 characters, blank
// beyond), the display field and the mask.
struct define {
  i32 row = 6, col = 2, rows = 1, cols = 6;
  std::string flags = " 1";
  const char *dap = "", *dname = "", *mask = "";
  u8 num_opt = 0;
};

class DefAtt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    ASSERT_NO_FATAL_FAILURE(dd_testing::screen_files());
    ASSERT_NO_FATAL_FAILURE(display_fields());
    // The record images of the DEFINE file, which the kit's seed process
    // does not have.
    ASSERT_NO_FATAL_FAILURE(define_screens("DSEED", {define_of("WLIST", lit_n(1))}));
    const pc_procs::patch stamps{{dproc::kSave, "1"},
                                 {dproc::kFileStamp, pc_procs::le32(7000) + pc_procs::le32(1)},
                                 {dproc::kModStamp, pc_procs::le32(7000) + pc_procs::le32(2)}};
    // Its date item compiles with a blank APPL record.
    pi_get_dap_point = [](const char *, const char *) -> const u8 * {
      static u8 *rec = [] {
        auto *r = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), kApplLen));
        std::memset(r, ' ', kApplLen);
        return r;
      }();
      return rec;
    };
    const pc_run::built seed = pc_run::build(pc_procs::proc(2, "DSEED", stamps));
    ASSERT_TRUE(seed.ok) << seed.errs;
    ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(seed.m));
    g_msg = 0;
    ii_testing::catch_errors(&g_msg);
  }
  void TearDown() override {
    s.reset();
    ii_testing::release_errors();
  }

  // The fixture with the statements (each at its image event point) on a
  // terminal of rows x cols, image 1 shown, the module counting 12
  // compiled items.
  void up(std::vector<stmt> stmts, i32 rows = 24, i32 cols = 80) {
    static int procs = 0;
    const std::string name = "DEFINES " + std::to_string(++procs);
    ASSERT_NO_FATAL_FAILURE(define_screens(name.c_str(), std::move(stmts)));
    s.reset();
    s = std::make_unique<screen>(name.c_str());
    s->term.rows = rows;
    s->term.cols = cols;
    std::string why;
    ASSERT_EQ(s->start(&why), 1) << why;
    ASSERT_TRUE(s->show_image(1));
    s->p.m->itm_cnt = 12;
    // No next version: the process's own.
    SET_BLANK(s->pdf4() + pdf::kPdfNextVersion, 2);
    def = s->p.field("0LA", "DEFINE ROW");
    ASSERT_NE(def, nullptr);
  }
  static stmt at43(stmt t) { return img_at(1, 43, t); }
  static stmt define_of(const char *name, sc_testing::num occ, sc_testing::num app = {}) {
    return at43(item_stmt(sc_testing::kVDefine, "TST", name, occ, app));
  }

  void fill(const define &d) {
    std::memset(def, ' ', def_rec::kLen);
    put_u32le(def + def_rec::kRow, static_cast<u32>(d.row));
    put_u32le(def + def_rec::kCol, static_cast<u32>(d.col));
    put_u32le(def + def_rec::kRows, static_cast<u32>(d.rows));
    put_u32le(def + def_rec::kCols, static_cast<u32>(d.cols));
    ut_cpy_fill(def + def_rec::kDsplAp, d.dap, 3);
    ut_cpy_fill(def + def_rec::kDsplName, d.dname, 22);
    ut_cpy_fill(def + def_rec::kMask, d.mask, kMaskLen);
    std::memcpy(def + def_rec::kNumMask, d.flags.data(), std::min<size_t>(d.flags.size(), 14));
    def[def_rec::kNumOpt] = d.num_opt;
  }
  // Runs event point ep with the record: the end status.
  u32 run(const define &d, u16 ep = 43) {
    fill(d);
    g_msg = 0;
    return s->run(ep);
  }
  def_itm *first() const { return static_cast<def_itm *>(ii_itm_list(s->p.pcb)->first.get()); }
  def_itm *last() const { return static_cast<def_itm *>(ii_itm_list(s->p.pcb)->last.get()); }
  std::vector<u16> numbers() const {
    std::vector<u16> n;
    for (def_itm *d = first(); d != nullptr; d = static_cast<def_itm *>(d->link.next.get())) n.push_back(d->num);
    return n;
  }
  // The screen's text at an image cell, n characters.
  std::string cells(i32 row, i32 col, size_t n) const {
    return s->term.row_text(s->top + row - 1).substr(static_cast<size_t>(s->left + col - 2), n);
  }
  u32 cell_attr(i32 row, i32 col) const { return s->term.attr_at(s->top + row - 1, s->left + col - 1); }
  void paint() {
    show_blk *b = s->sb();
    b->mode = kShowRedraw;
    wm_show(b, s->p.pcb->msg_lists[0].get());
  }

  std::unique_ptr<screen> s;
  u8 *def = nullptr;
};

// Every byte of the process's data areas, by IRA slot.
std::vector<std::string> all_data(const em *m) {
  std::vector<std::string> out;
  for (u32 i = 1; i <= m->dlf_cnt; ++i) {
    const u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
    const auto *a = static_cast<const char *>(from_off(m->ira.get()[get_u32le(d + dlf_rec::kIra)]));
    out.emplace_back(a != nullptr ? std::string(a, get_u32le(d + dlf_rec::kSize)) : std::string());
  }
  return out;
}

// The item record of an alpha input item, offset by offset; the window
// shows its value with the entry pieces' bits, and what the user types
// into it changes occurrence 3 and no other byte of the process's data.
TEST_F(DefAtt, GoldenItemRecordAndATypedAnswer) {
  ASSERT_NO_FATAL_FAILURE(up({define_of("WLIST", lit_n(3))}));
  u8 *wlist = s->p.field("TST", "WLIST");
  ASSERT_NE(wlist, nullptr);
  std::memcpy(wlist, "AAAAAABBBBBBCCCCCCDDDDDDEEEEEE", 30);
  ASSERT_EQ(run({}), kEndNormal) << g_msg;
  ASSERT_EQ(numbers(), std::vector<u16>{13});
  const def_itm *d = first();
  const u8 *r = d->itm;
  DELEM e;
  ASSERT_TRUE(element_of("TST", "WLIST", &e));
  const struct {
    u32 off, width, value;
  } golden[] = {
      {0, 4, 1},                                              // image 1
      {4, 4, 6},                                              // row
      {8, 4, 2},                                              // column
      {216, 1, 1},                                            // shown on insertion
      {228, 4, 6},                                            // end row
      {232, 4, 7},                                            // end column
      {236, 4, 0x401},                                        // value bits: input, upper case
      {240, 4, 0x1044},                                       // unspecified bits
      {246, 2, get_u16le(s->img + cimg_rec::kLastItm) + 1u},  // after the image's items
      {248, 1, 1},                                            // entry level
      {249, 1, 0},                                            // no blank entry
      {278, 2, 3},                                            // occurrence
      {284, 4, e.elem_no},                                    // area number
      {288, 4, e.elem_off},                                   // field offset
      {300, 1, e.alp_cnv_code},                               // the element's bytes 580
      {301, 1, e.alp_sub_type},                               // and 581
      {314, 1, 1},                                            // input flag given
      {12 + 12, 1, 0},                                        // int_ind: the data itself
      {12 + 16, 2, 6},                                        // int_len
      {12 + 18, 1, ET_ALP},                                   // type
      {12 + 24, 4, 1},                                        // rows
      {12 + 28, 4, 6},                                        // columns
      {12 + 184, 1, 0},                                       // no display field
  };
  for (const auto &g : golden) {
    const u32 got = g.width == 1 ? r[g.off] : g.width == 2 ? get_u16le(r + g.off) : get_u32le(r + g.off);
    EXPECT_EQ(got, g.value) << "offset " << g.off;
  }
  EXPECT_EQ(get_u32le(r + citm_rec::kCnv), to_off(wlist + 12));
  // The copy names no display field; the list entry the statement's.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(r + citm_rec::kAp), 25), std::string(25, ' '));
  EXPECT_EQ(std::string(d->ver, 2), "  ");
  EXPECT_EQ(std::string(d->ap, 3), "TST");
  EXPECT_EQ(std::string(d->name, 22), "WLIST" + std::string(17, ' '));
  EXPECT_EQ(d->bits, 0x401u);
  EXPECT_EQ(d->zero, 0);
  EXPECT_EQ(get_u16le(s->pdf4() + pdf::kPdfItemNumber), 13u);
  EXPECT_EQ(tf_level(s->p.call.tf, 10), kTfTrue) << tf_msk_to_str(s->p.call.tf);

  paint();
  EXPECT_EQ(cells(6, 1, 8), " CCCCCC ");
  // The entry pieces: the characteristic's value and mask with the
  // unspecified bits.
  EXPECT_EQ(cell_attr(6, 2), 0x344fu);

  const std::vector<std::string> before = all_data(s->p.m);
  s->term.script = {{s->top + 5, s->left + 1, "XYZ", kKeyEnter}};
  s->show();
  EXPECT_EQ(std::string(reinterpret_cast<char *>(wlist), 30), "AAAAAABBBBBBXYZ   DDDDDDEEEEEE");
  std::memcpy(wlist + 12, "CCCCCC", 6);
  EXPECT_EQ(all_data(s->p.m), before);
}

// Item numbers through DEFINE and UNDEFINE: the lowest free one above the
// 12 compiled items, which PDF4 then holds; a given number once only.
TEST_F(DefAtt, ItemNumbers) {
  ASSERT_NO_FATAL_FAILURE(up({define_of("WLIST", lit_n(1)),
                              img_at(1, 44, item_stmt(sc_testing::kVUndefine, "TST", "WLIST", lit_n(1), lit_n(13))),
                              img_at(1, 42, item_stmt(sc_testing::kVDefine, "TST", "WLIST", lit_n(2), lit_n(20)))}));
  const struct {
    u16 ep;
    i32 col;
    std::vector<u16> live;
    u16 pdf4;  // 0: as it was
    bool refused;
  } steps[] = {
      {43, 2, {13}, 13, false},
      {43, 14, {13, 14}, 14, false},
      {43, 26, {13, 14, 15}, 15, false},
      {44, 0, {14, 15}, 0, false},
      {43, 38, {14, 15, 13}, 13, false},
      {42, 50, {14, 15, 13, 20}, 20, false},
      {42, 50, {14, 15, 13, 20}, 0, true},
  };
  for (const auto &st : steps) {
    SCOPED_TRACE(std::to_string(st.ep) + " at " + std::to_string(st.col));
    put_u16le(s->pdf4() + pdf::kPdfItemNumber, 0);
    pc_dict::reports seen;
    define d;
    d.col = st.col;
    EXPECT_EQ(run(d, st.ep), kEndNormal) << g_msg;
    EXPECT_EQ(numbers(), st.live);
    EXPECT_EQ(get_u16le(s->pdf4() + pdf::kPdfItemNumber), st.pdf4);
    EXPECT_EQ(seen.texts.find("can't modify DEFINE record") != std::string::npos, st.refused) << seen.texts;
    EXPECT_EQ(tf_level(s->p.call.tf, 10), st.ep == 44  ? kTfUnset
                                          : st.refused ? kTfFalse
                                                       : kTfTrue)
        << tf_msk_to_str(s->p.call.tf);
  }
}

// The flag bytes take their defaults in place: offsets 101 to 114 (108,
// 110 and 111 are no flags; 112, the numeric option, shown blank here).
TEST_F(DefAtt, FlagsRewrittenInPlace) {
  ASSERT_NO_FATAL_FAILURE(up({define_of("WLIST", lit_n(1))}));
  const struct {
    std::string before, after;
    u8 opt, opt_after;
  } rows[] = {
      {"x1234567a9bc z", "0100000709b  0", 9, 0},
      {" 0 1 0 1 9 Q 1", " 0 1 0 1 9   1", 4, 4},
      {"1101010101010 ", "11010101010 0 ", 2, 2},
      {"?\x01\xff  ... ..x\x80-", "0 0  00. ..  0", 5, 0},
  };
  for (const auto &c : rows) {
    SCOPED_TRACE(c.before);
    define d;
    d.flags = c.before;
    d.num_opt = c.opt;
    EXPECT_EQ(run(d), kEndNormal) << g_msg;
    std::string after(reinterpret_cast<char *>(def + def_rec::kNumMask), 14);
    after[def_rec::kNumOpt - def_rec::kNumMask] = ' ';
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(def[def_rec::kNumOpt], c.opt_after);
    while (def_itm *i = first()) undef_itm(&s->p.call, i);
  }
}

// Rows and columns up to the terminal's, positions from 1; the checks
// come before anything else, and a process showing no image gets 300250
// before its record is looked at.
TEST_F(DefAtt, PlaceChecks) {
  const struct {
    i32 row, col, rows, cols;
    u32 msg;
  } rows[] = {
      {6, 1, 1, 60, 0},                    // the terminal's columns
      {6, 1, 1, 61, kErrDefPlace},         //
      {1, 40, 8, 6, 0},                    // the terminal's rows
      {1, 40, 9, 6, kErrDefPlace},         //
      {2, 40, 8, 6, kErrDefItem},          // ending below the image
      {0, 40, 1, 6, kErrDefPlace},         // row 0
      {6, 0, 1, 6, kErrDefPlace},          // column 0
      {-1, 40, 1, 6, kErrDefPlace},        //
      {6, 40, 0, 6, kErrDefPlace},         // no rows
      {6, 40, 1, 0, kErrDefPlace},         // no columns
      {6, 40, 1, -6, kErrDefPlace},        //
      {9, 40, 1, 6, kErrDefItem},          // starting below the image
      {6, 61, 1, 1, kErrDefItem},          // right of it
      {6, 58, 1, 6, kErrDefItem},          // ending right of it
      {0x7FFFFFFF, 1, 8, 6, kErrDefItem},  // its end past 32 bits
      {6, 0x7FFFFFFF, 1, 6, kErrDefItem},
  };
  // A terminal of 8 rows and 60 columns, as large as the image.
  ASSERT_NO_FATAL_FAILURE(up({define_of("WLIST", lit_n(1))}, 8, 60));
  for (const auto &c : rows) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col) + " " + std::to_string(c.rows) + "x" +
                 std::to_string(c.cols));
    pc_dict::reports seen;
    const u32 end = run({.row = c.row, .col = c.col, .rows = c.rows, .cols = c.cols});
    EXPECT_EQ(end, c.msg == 0 ? kEndNormal : kErrOverflow);
    EXPECT_EQ(g_msg, c.msg);
    EXPECT_EQ(numbers().size(), c.msg == 0 ? 1u : 0u);
    EXPECT_EQ(seen.texts, "");
    while (def_itm *i = first()) undef_itm(&s->p.call, i);
  }
  // No window: nothing is looked at.
  fp_get_reg_point = nullptr;
  fill({.flags = "x"});
  EXPECT_EQ(s->run(43), kErrOverflow);
  EXPECT_EQ(g_msg, kErrDefItem);
  EXPECT_EQ(def[def_rec::kNumMask], 'x');
}

// The attribute bits by the DEFINE record's flags: the item's value and
// unspecified bits, and the cell the characteristic leaves, of an item
// for display only (input "1": its entry pieces).
TEST_F(DefAtt, AttributeBits) {
  const struct {
    const char *what;
    const char *field;
    std::string flags;               // from offset 101: numeric mask, input, bit 4, hidden, underline, bright, inverse
    u32 value, unspec, cell, cell3;  // the first cell's and the third's
  } rows[] = {
      {"input unspecified", "A10", "       ", 0x400, 0x1045, 0x240a, 0x240a},
      {"display only", "A10", " 0     ", 0x400, 0x1044, 0x240a, 0x240a},
      {"input", "A10", " 1     ", 0x401, 0x1044, 0x344f, 0x344f},
      {"bit 4 on", "A10", " 01    ", 0x404, 0x1040, 0x240e, 0x240e},
      {"bit 4 off", "A10", " 00    ", 0x400, 0x1040, 0x240a, 0x240a},
      {"hidden", "A10", " 0 1   ", 0x430, 0x1044, 0x243a, 0x243a},
      {"underline", "A10", " 0  1  ", 0x500, 0x1044, 0x250a, 0x250a},
      {"underline off", "A10", " 0  0  ", 0x400, 0x1044, 0x240a, 0x240a},
      {"bright", "A10", " 0   1 ", 0x440, 0x1004, 0x244a, 0x244a},
      {"bright off", "A10", " 0   0 ", 0x400, 0x1004, 0x240a, 0x240a},
      {"inverse", "A10", " 0    1", 0x480, 0x1044, 0x248a, 0x248a},
      // Its mask "**-**": the literal pieces take the first pair.
      {"lower case accepted", "DSTAR", " 0     ", 0x000, 0x1044, 0x0000, 0x200a},
  };
  ASSERT_NO_FATAL_FAILURE(
      up({define_of("A10", lit_n(1)), img_at(1, 44, item_stmt(sc_testing::kVDefine, "TST", "DSTAR", lit_n(1)))}));
  for (const auto &c : rows) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(run({.cols = 5, .flags = c.flags}, std::strcmp(c.field, "A10") == 0 ? 43 : 44), kEndNormal) << g_msg;
    ASSERT_NE(first(), nullptr);
    EXPECT_EQ(first()->bits, c.value);
    EXPECT_EQ(get_u32le(first()->itm + citm_rec::kAttr), c.value);
    EXPECT_EQ(get_u32le(first()->itm + citm_rec::kDflt), c.unspec);
    paint();
    EXPECT_EQ(cell_attr(6, 2), c.cell);
    EXPECT_EQ(cell_attr(6, 4), c.cell3);
    while (def_itm *i = first()) undef_itm(&s->p.call, i);
  }
}

// Display fields over the statement's field, which holds the data: how
// the item shows it, its conversion block, and the holding bytes after.
TEST_F(DefAtt, DisplayFields) {
  const struct {
    const char *what;
    u16 ep;  // 43 A12, 44 A10, 42 AH16
    std::string held;
    const char *dname;
    std::string flags;
    std::string shown;
    u16 len, hold;
    u8 type;
    std::string held_after;
  } rows[] = {
      {"a number in a longer alpha field", 43, std::string("\0\0\x12\x34\x5c", 5) + "XXXXXXX", "DAMT", " 1",
       "123.45   ", 5, 12, ET_PD, ""},
      {"no number while the bytes are blank", 43, std::string(12, ' '), "DAMT", " 1", "         ", 5, 12, ET_PD, ""},
      {"a token", 44, "GREEN     ", "HUE", " 1", "GREEN     ", 10, 0, ET_ALP, ""},
      {"a date, shown as the universal date", 42, "2020122513450000", "DDATE", " 1", "25/12/2020", 16, 0, ET_DATE_UNIV,
       ""},
      {"the literal text at the mask's asterisks", 44, "0123456789", "DSTAR", " 0", "AB-CD", 5, 0, ET_ALP,
       "AB2CD56789"},
  };
  ASSERT_NO_FATAL_FAILURE(
      up({define_of("A12", lit_n(1)), img_at(1, 44, item_stmt(sc_testing::kVDefine, "TST", "A10", lit_n(1))),
          img_at(1, 42, item_stmt(sc_testing::kVDefine, "TST", "AH16", lit_n(1)))}));
  for (const auto &c : rows) {
    SCOPED_TRACE(c.what);
    const char *holder = c.ep == 43 ? "A12" : c.ep == 44 ? "A10" : "AH16";
    u8 *h = s->p.field("TST", holder);
    std::memcpy(h, c.held.data(), c.held.size());
    ASSERT_EQ(run({.row = 6, .col = 2, .rows = 1, .cols = 1, .flags = c.flags, .dap = "TST", .dname = c.dname}, c.ep),
              kEndNormal)
        << g_msg;
    ASSERT_NE(first(), nullptr);
    const def_itm *d = first();
    const auto *b = reinterpret_cast<const cnv_blk *>(d->itm + citm_rec::kCnv);
    EXPECT_EQ(b->int_len, c.len);
    EXPECT_EQ(b->hold_len, c.hold);
    EXPECT_EQ(b->num_holder, c.type == ET_PD ? 1 : 0);
    EXPECT_EQ(b->cnv_type, c.type);
    EXPECT_EQ(b->dfld, 1);
    if (c.type == ET_DATE_UNIV) {
      EXPECT_EQ(b->sec.dat.input, 1);
    }
    if (std::strcmp(c.dname, "HUE") == 0) {
      EXPECT_NE(b->sec.alp.token_grp, 0u);
      EXPECT_EQ(b->token_as_text, 1);
    }
    // The end column is the block's, not the record's single column.
    EXPECT_EQ(get_u32le(d->itm + citm_rec::kLastCol), 2 + b->cols - 1);
    // The copy names the display field and its version.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(d->itm + citm_rec::kName), 5),
              std::string(c.dname) + std::string(5 - std::strlen(c.dname), ' '));
    EXPECT_EQ(std::string(d->ver, 2), "00");
    paint();
    EXPECT_EQ(cells(6, 2, c.shown.size()), c.shown);
    const std::string after = c.held_after.empty() ? c.held : c.held_after;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(h), after.size()), after);
    while (def_itm *i = first()) undef_itm(&s->p.call, i);
  }
}

// A number typed into the alpha field that holds it fills the number's
// bytes only; a blank entry blanks the whole holding field.
TEST_F(DefAtt, TypedIntoAHeldNumber) {
  ASSERT_NO_FATAL_FAILURE(up({define_of("A12", lit_n(1))}));
  u8 *h = s->p.field("TST", "A12");
  std::memcpy(h, std::string(12, ' ').data(), 12);
  ASSERT_EQ(run({.row = 6, .col = 2, .rows = 1, .cols = 1, .dap = "TST", .dname = "DAMT"}), kEndNormal) << g_msg;
  const struct {
    const char *typed;
    std::string held;
  } rows[] = {
      {"7.5", std::string("\0\0\0\x75\x0c", 5) + std::string(7, ' ')},
      {" ", std::string(12, ' ')},
  };
  for (const auto &c : rows) {
    SCOPED_TRACE(c.typed);
    s->term.script = {{s->top + 5, s->left + 1, c.typed, kKeyEnter}};
    s->show();
    EXPECT_EQ(std::string(reinterpret_cast<char *>(h), 12), c.held);
  }
}

// The overlap checks, on the block's rectangle: a compiled item by one
// cell, a live run-time item's first cell; another run-time item's other
// cells are no overlap.
TEST_F(DefAtt, Overlaps) {
  const struct {
    const char *what;
    i32 row, col, cols;
    const char *dname;  // the display field over A12
    u32 msg;
  } rows[] = {
      {"one cell over the first NAME item", 1, 16, 6, "", kErrDefOverlap},
      {"beside it", 1, 17, 6, "", 0},
      {"one cell over the second, by the display field's width", 1, 25, 1, "DAMT", kErrDefOverlap},
      {"the display field's width clear of it", 1, 20, 1, "DAMT", 0},
      {"over a run-time item's later cells", 6, 5, 6, "", 0},
      {"on a run-time item's first cell", 6, 2, 1, "", kErrDefOverlap},
  };
  ASSERT_NO_FATAL_FAILURE(up({define_of("A12", lit_n(1))}));
  for (const auto &c : rows) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(run({.row = 6, .col = 2, .cols = 6}), kEndNormal) << g_msg;
    const u32 end = run({.row = c.row, .col = c.col, .cols = c.cols, .dap = "TST", .dname = c.dname});
    EXPECT_EQ(end, c.msg == 0 ? kEndNormal : kErrOverflow);
    EXPECT_EQ(g_msg, c.msg);
    EXPECT_EQ(numbers().size(), c.msg == 0 ? 2u : 1u);
    while (def_itm *i = first()) undef_itm(&s->p.call, i);
  }
}

// The occurrence: 0 means 1; past the field's occurrences, from a literal
// or an index field loaded without a maximum, 102710 before anything
// changes.
TEST_F(DefAtt, Occurrences) {
  const struct {
    sc_testing::num occ;
    i32 ai;
    u32 msg;
    u16 occ_after;
  } rows[] = {
      {lit_n(0), 0, 0, 1},
      {lit_n(5), 0, 0, 5},
      {var_n("AI"), 5, 0, 5},
      {var_n("AI"), 6, kErrDefOcc, 0},
      {var_n("AI"), 65537, kErrDefOcc, 0},
  };
  for (const auto &c : rows) {
    SCOPED_TRACE(std::to_string(c.occ.n) + " " + c.occ.var + " " + std::to_string(c.ai));
    ASSERT_NO_FATAL_FAILURE(up({define_of("WLIST", c.occ)}));
    if (u8 *ai = s->p.field("0LA", "AI")) put_u32le(ai, static_cast<u32>(c.ai));
    const u32 end = run({});
    EXPECT_EQ(end, c.msg == 0 ? kEndNormal : kErrOverflow);
    EXPECT_EQ(g_msg, c.msg);
    if (c.msg != 0) {
      EXPECT_EQ(first(), nullptr);
      EXPECT_EQ(wm_remove_itm(s->w, ut_point{6, 2}, 0, 0), 0);
    } else {
      ASSERT_NE(first(), nullptr);
      EXPECT_EQ(get_u16le(first()->itm + citm_rec::kOcc), c.occ_after);
      EXPECT_EQ(get_u32le(first()->itm + citm_rec::kCnv), to_off(s->p.field("TST", "WLIST") + 6 * (c.occ_after - 1)));
    }
  }
}

// POSITION reaches the run-time item at appearance compiled + 1 only
// (WLIST has no compiled item); End of Frame removes every run-time item,
// also those of earlier event points, and the window keeps none.
TEST_F(DefAtt, PositionAndEndOfFrame) {
  ASSERT_NO_FATAL_FAILURE(up({define_of("WLIST", lit_n(1)), img_at(1, 44, scr_stmt(kVPosition, "WLIST", 1, 1)),
                              img_at(1, 42, scr_stmt(kVPosition, "WLIST", 1, 2)), stmt(sc_testing::kVTrap).ep(1)}));
  s->pdf6()[pdf::kPdfEntryLevel] = 1;
  ASSERT_EQ(run({.col = 2}), kEndNormal) << g_msg;
  ASSERT_EQ(run({.col = 20}), kEndNormal) << g_msg;
  for (u16 ep : {42, 44}) {
    SCOPED_TRACE(ep);
    s->sb()->curs.tpos = ut_point{0, 0};
    ASSERT_EQ(s->run(ep), kEndNormal);
    EXPECT_EQ(s->sb()->curs.tpos.row, ep == 44 ? 6 : 0);
    EXPECT_EQ(s->sb()->curs.tpos.col, ep == 44 ? 2 : 0);
  }
  ASSERT_EQ(s->p.run(25, kTfBlank, nullptr, 1), kEndNormal);
  EXPECT_EQ(first(), nullptr);
  for (i32 col : {2, 20}) EXPECT_EQ(wm_remove_itm(s->w, ut_point{6, col}, 0, 0), 0) << col;
  paint();
  EXPECT_EQ(s->term.row_text(s->top + 5), std::string(80, ' '));
}

// The DEFINE record's mask: an alpha field's edit mask, a number's when
// the numeric-mask flag says so; one that does not compile is 102020.
TEST_F(DefAtt, TheRecordsMask) {
  const struct {
    u16 ep;  // 43 A10, 44 P5
    const char *mask;
    std::string flags;
    std::string shown;
    u32 msg;
  } rows[] = {
      {43, "##-##", " 0", "AB-DE", 0},
      {44, "9990.00", "10", "123.45", 0},
      {44, "(999", "10", "", kErrDefMask},
  };
  ASSERT_NO_FATAL_FAILURE(
      up({define_of("A10", lit_n(1)), img_at(1, 44, item_stmt(sc_testing::kVDefine, "TST", "P5", lit_n(1)))}));
  std::memcpy(s->p.field("TST", "A10"), "ABCDEFGHIJ", 10);
  std::memcpy(s->p.field("TST", "P5"), "\0\0\x12\x34\x5c", 5);
  for (const auto &c : rows) {
    SCOPED_TRACE(c.mask);
    const u32 end = run({.cols = 5, .flags = c.flags, .mask = c.mask}, c.ep);
    EXPECT_EQ(end, c.msg == 0 ? kEndNormal : kErrOverflow);
    EXPECT_EQ(g_msg, c.msg);
    EXPECT_EQ(first() != nullptr, c.msg == 0);
    paint();
    if (c.msg == 0) {
      EXPECT_EQ(cells(6, 2, c.shown.size()), c.shown);
    }
    while (def_itm *i = first()) undef_itm(&s->p.call, i);
  }
}

}  // namespace ii_def_att_test
}  // namespace
