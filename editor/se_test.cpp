// The statement line: spellings, element table, rendering and parsing.
#include "editor/se.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compile/sc.h"
#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "core/mm.h"
#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "dict/testing/dd_files.h"
#include "dict/testing/dd_testing.h"
#include "dict/testing/se_fixture.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "fms/testing/la_testing.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "types/num.h"
#include "wm/wm.h"

namespace {

using velt::get_u16le;
using velt::put_u16le;

// Exactly n characters: a shorter text gets blanks, a longer one is cut.
std::string pad(const std::string &s, size_t n) { return (s + std::string(n, ' ')).substr(0, n); }

class Se : public ::testing::Test {
 protected:
  // The order matters: the dictionary files have to exist before se_init() loads the spellings,
  // and the text of application ABC is opened last. That is the edited application which the add
  // mode test finds filled into a new READ. A fatal failure in one step stops the set-up there.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
    ASSERT_NO_FATAL_FAILURE(dd_testing::se_application());
    cv_num_register();
    se_init();
    ASSERT_EQ(velt::se_text_begin("ABC", "00"), 0);
  }
  void TearDown() override { velt::se_text_end(); }

  // The line of a record, trailing blanks removed.
  std::string render(u8 *rec, u8 mode = 0, u8 bold = 0) {
    char line[kLineLen];
    se_ctx c{};
    c.line_len = kLineLen;
    c.line_text = line;
    c.mode = mode;
    c.bold_names = bold;
    se_gen_stmt(&c, rec, 0, false);
    std::string s(line, kLineLen);
    // On a line of blanks the search gives npos, and npos + 1 wraps to 0, so the result is the
    // empty string.
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }

  // What one parse gives back. Columns count from 1 as on the screen, so operand column 0 is
  // column 16.
  struct parsed {
    bool ok;
    u16 col;
    u16 start;
    u8 rec[dstmt::kLen];
    u8 soft_set;
    u8 soft_file;
    std::string line;  // the line after the parse (a redraw shows in it)
  };
  // Without a column pointer an element error doesn't refuse the line, while an unknown verb still
  // does. The round trip test uses this to read operands such as application XYZ without having
  // them judged.
  parsed parse(const std::string &text, bool with_col = true) {
    parsed p{};
    char line[kLineLen];
    std::memcpy(line, pad(text, kLineLen).data(), kLineLen);
    se_ctx c{};
    c.line_len = kLineLen;
    c.line_text = line;
    std::memset(p.rec, 0, sizeof p.rec);
    // 0xFFFF can't be a column of the line, so a test can tell that no column was set.
    p.col = 0xFFFF;
    p.ok = se_degen_stmt(&c, p.rec, with_col ? &p.col : nullptr, &p.start);
    p.soft_set = c.soft_col_set;
    p.soft_file = c.soft_col_is_file;
    // Column 6 is the gap between condition and verb. It is blanked so that the returned line
    // doesn't depend on what the parse leaves there.
    line[5] = ' ';
    p.line = std::string(line, kLineLen);
    return p;
  }
};

// A line: condition, verb and operands at their operand columns.
std::string line_of(const char *cond, const char *verb, std::initializer_list<std::pair<int, const char *>> ops) {
  std::string s = pad(cond, 6) + pad(verb, 9);
  s = pad(s, kLineLen);
  // The replaced length equals the text's length, so nothing behind it moves. A later operand
  // overwrites an earlier one where they overlap.
  for (auto &[c, t] : ops) s.replace(kOperCol + c, std::strlen(t), t);
  return s;
}

// ---- The table and the spellings ----

TEST_F(Se, EveryVerbHasItsGroupAndSharedTemplatesAreOneText) {
  // The first rows of a few layouts, as the table lists them.
  struct {
    u16 verb;
    // In member order: offset, column, stored length, width, type, flags. This differs from the
    // argument order of the ROW macro, so {0, 27, 4, 3, ...} is 4 bytes at offset 0 shown in 3
    // columns at 27.
    xme_row first;
  } rows[] = {{0, {0, 0, 64, 64, kEtText, 0}},       {2, {0, 0, 3, 3, kEtAppl, kEfDflt}},
              {38, {0, 27, 4, 3, kEtOcc, 0}},        {7, {0, 0, 4, 2, kEtWork, kEfReq}},
              {73, {0, 9, 4, 3, kEtNumber, kEfReq}}, {104, {0, 0, 64, 64, kEtText, 0}}};
  for (auto &r : rows) {
    const xme_row *e = xme_stmt_desc[r.verb];
    EXPECT_EQ(std::memcmp(e, &r.first, sizeof r.first), 0) << r.verb;
  }
  // The hidden parts never lie over stored values.
  for (u16 v : {86, 98, 100}) {
    const xme_row *e = xme_stmt_desc[v];
    while (e[1].type != 0) ++e;
    EXPECT_EQ(e->type, kEtHidden);
    EXPECT_EQ(e->offset + e->len, 64) << v;
    EXPECT_EQ(e->offset, v == 86 ? 50 : 58) << v;
  }
  // Compares pointers, not texts: verb 60 has to hold the very copy that verb 8 owns. Equal texts
  // in two copies would fail here.
  EXPECT_EQ(drl_spell_tbl[60], drl_spell_tbl[8]);
  EXPECT_EQ(drl_spell_tbl[9], drl_spell_tbl[5]);
  EXPECT_EQ(drl_spell_tbl[3], nullptr);
  EXPECT_STREQ(drl_spell_tbl[12], "   =");
  EXPECT_STREQ(area_spell_tbl[6], "DEFAULT RECORD");
  // Read by length, since the invocation words are blank filled to 10 and have no end mark.
  EXPECT_EQ(std::string(invoc_spell_tbl[1], 10), "RELATED   ");
  EXPECT_EQ(std::string(se_get_verb_spell(2), 8), "ACTION  ");
  EXPECT_EQ(std::string(se_get_verb_spell(104), 8), "REFRESH ");
}

TEST_F(Se, ALanguageChangeGivesItsVerbsAndTemplates) {
  // The messages are picked for their edge cases. AKTIONEN-LANG must be cut to 8 characters,
  // 106100 must reach verb 60 through verb 8, and message 0 exists so that a template wrongly
  // looked up under 0 would show NULL.
  ASSERT_NO_FATAL_FAILURE(la_testing::make_lang("01", {{105020, "AKTIONEN-LANG"},
                                                       {105110, "HELL"},
                                                       {106100, "              LESEN"},
                                                       {106130, "  ERSCHEINUNG"},
                                                       {0, "NULL"},
                                                       {106000, "FELD"}}));
  char lang[3] = {'0', '1', ' '};
  ASSERT_TRUE(la_slct(lang, com->base_scope));
  // Selecting the language changes la_top only for this module's next look, so the texts are
  // loaded by this call. The language differs from the remembered one, and the early return isn't
  // taken.
  load_drl_spellings();
  EXPECT_EQ(std::string(opcode_tbl[2], 8), "AKTIONEN");
  EXPECT_EQ(std::string(opcode_tbl[11], 8), "HELL    ");
  EXPECT_STREQ(drl_spell_tbl[60], "              LESEN");
  EXPECT_STREQ(drl_spell_tbl[9], "  ERSCHEINUNG");
  // The two templates that would both read message 0 keep their texts, and
  // so do verbs 100 to 104, whose numbers are the area words'.
  EXPECT_STREQ(drl_spell_tbl[12], "   =");
  EXPECT_STREQ(drl_spell_tbl[16], "                               =");
  // The verbs' numbers go up by 10 from 105000, as 105020 for verb 2 shows, so verb 100 would come
  // to 106000. That message is the area word FELD and must not become a verb.
  EXPECT_EQ(std::string(opcode_tbl[100], 8), "MOVEATTR");
  EXPECT_STREQ(area_spell_tbl[1], "FELD");
  EXPECT_EQ(std::string(se_get_verb_spell(2), 8), "ACTION  ");
  // The new spelling is shown and read back.
  sc_testing::stmt action(2);
  EXPECT_EQ(render(action.rec).substr(6, 8), "AKTIONEN");
  u8 r60[dstmt::kLen];
  std::memcpy(r60, sc_testing::stmt(60).rec, dstmt::kLen);
  // The template starts its word at operand column 14, which is character 15 + 14 = 29 of the
  // line.
  EXPECT_EQ(render(r60).substr(29), "LESEN");
  parsed p = parse("      AKTIONEN XYZ PROC");
  // Only the verb is under test. The operands may be refused, but not at column 7, where the verb
  // stands.
  EXPECT_TRUE(p.ok || p.col != 7);
  EXPECT_EQ(get_u16le(p.rec + dstmt::kVerb), 2);
  // Once the language has its own spelling for a verb, the built-in one is no longer read.
  EXPECT_EQ(get_u16le(parse("      ACTION   ABC").rec + dstmt::kVerb), kNoVerb);
}

// ---- Rendering ----

TEST_F(Se, TheIfExampleLandsOnItsColumns) {
  sc_testing::stmt s(38, "T    ");
  // The trailing 0 and 2 are the occurrence's value and kind, and kind 2 is shown as blanks. The
  // relation goes to byte 60, where E3 keeps it, and 8 reads EX. Application 0LA is shown as three
  // dashes.
  s.ref(0, "ABC", "CUSTOMER", 0, 2).ref(30, "0LA", "LIMIT", 0, 2).raw(60, {8});
  const std::string l = render(s.rec);
  // LIMIT starts at 15 + 38 = 53 and has 5 letters, which gives 58. The blank occurrence behind it
  // is trimmed by render().
  EXPECT_EQ(l.size(), 58u);
  EXPECT_EQ(l, "T     IF       ABC CUSTOMER                   EX --- LIMIT");
  EXPECT_EQ(l.find("CUSTOMER"), 19u);
  EXPECT_EQ(l.find("EX"), 46u);
  EXPECT_EQ(l.find("---"), 49u);
  EXPECT_EQ(l.find("LIMIT"), 53u);
}

TEST_F(Se, ShownValuesOfTheSpecialCases) {
  // No verb: a blank line with LABEL's layout.
  sc_testing::stmt none(kNoVerb, "TTTTT");
  EXPECT_EQ(render(none.rec), "");
  // Rendering also wrote the verb into the record, which had none before.
  EXPECT_EQ(get_u16le(none.rec + dstmt::kVerb), kVerbLabel);
  // Occurrence texts.
  struct {
    i16 value;
    u16 kind;
    const char *text;
  } occs[] = {{0, 0, "000"},    {7, 0, "007"},      {1234, 0, "234"}, {-5, 0, "-05"}, {-99, 0, "-99"},
              {-100, 0, "???"}, {0x4941, 1, "AI "}, {0, 2, "   "},    {3, 9, "   "}};
  for (auto &o : occs) {
    u8 v[4];
    put_u16le(v, static_cast<u16>(o.value));
    put_u16le(v + 2, o.kind);
    // put_occ() writes three characters and no end mark. The fourth byte, 0 from the start, ends
    // the string for the comparison.
    char t[4] = {};
    put_occ(t, v);
    EXPECT_STREQ(t, o.text) << o.value << " " << o.kind;
  }
  // BOLD in place of BRIGHT, NO BOLD in place of DIM.
  sc_testing::stmt bright(11);
  EXPECT_EQ(render(bright.rec, 0, 1).substr(6, 8), "BOLD    ");
  sc_testing::stmt dim(27);
  EXPECT_EQ(render(dim.rec, 0, 1).substr(6, 8), "NO BOLD ");
  EXPECT_EQ(render(dim.rec, 0, 0).substr(6, 8), "DIM     ");
  // A new READ in add mode: the edited application, hold 0 and fail 0.
  sc_testing::stmt read(59);
  // Mode 4 fills in the defaults while rendering, and the next checks see them in the record as
  // well. Hold and fail are stored as the number 0, not as the character '0'.
  EXPECT_EQ(render(read.rec, 4), "      READ     ABC           HOLD 0    FAIL 0    KEY IS");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(read.rec + dstmt::kOps), 3), "ABC");
  EXPECT_EQ(read.rec[dstmt::kOps + 11], 0);
  EXPECT_EQ(read.rec[dstmt::kOps + 12], 0);
}

// The statement listing converts the literal of a token field through the
// point, then renders the line through the other.
TEST_F(Se, TheListingsPointsShowTokenTexts) {
  sc_testing::stmt s(38, "T    ");
  s.ref(0, "ABC", "COLOUR", 0, 2).lit(30, "2").raw(60, {1});
  // The third argument 1 turns the stored number into the token's text, here 2 into GREEN. It has
  // to come before the rendering, which shows the literal as it finds it in the record.
  velt::cnv_token_point(s.rec, "00", 1, 0);
  char line[kLineLen];
  SET_BLANK(line, kLineLen);
  len_str out{kLineLen, 0, line};
  u8 ctx[16] = {};
  velt::se_gen_stmt_point(ctx, &out, s.rec, 0, 0);
  EXPECT_EQ(std::string(line, 58), "T     IF       ABC COLOUR                     EQ     GREEN");
}

// SC_STMT_LIST of a group of ABC, with the points se_init filled: the
// literal of a token field shows as its token's text.
TEST_F(Se, TheStatementListingShowsTokenTexts) {
  // 0AD entry 950 is the fixture's PROCESS file.
  ASSERT_NO_FATAL_FAILURE(sc_testing::dictionary_entry("STMT", 951));
  // Three cases for one listing: a number that names a token, one that names none, and the same
  // digit in BALANCE, which is no token field and must be left alone.
  sc_testing::stmt when(38, "T    ");
  when.ref(0, "ABC", "COLOUR", 0, 2).lit(30, "2").raw(60, {1});
  sc_testing::stmt unknown(69);
  unknown.ref(0, "ABC", "COLOUR", 0, 2).lit(30, "9");
  sc_testing::stmt plain(38);
  plain.ref(0, "ABC", "BALANCE", 0, 2).lit(30, "2").raw(60, {1});
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts({when, unknown, plain}, "ABC", "00"));
  FDB fdb{};
  // The output file has records of kLineLen bytes, one for each rendered line, which is why the
  // loop below reads kLineLen characters from each address.
  INIT_FDB(&fdb, kClassMemory, kLineLen, 0, nullptr, 0);
  INIT_UNIQUE_PATH(&fdb, "SE", "LS", 1);
  u8 made = 0;
  arb *out = CREATE_EM_FI(fdb, &made);
  ASSERT_TRUE(made);
  u8 *p = fm_testing::buf(56);
  std::memset(p, 0, 56);
  std::memcpy(p, "ABC00", 5);
  ut_cpy_fill(p + 5, "TPROC", 30);
  p[35] = 2;
  p[52] = 1;
  // Set to 9 beforehand, so that the 1 checked after the call must have been written by it.
  p[55] = 9;
  ASSERT_TRUE(sc_stmt_list(nullptr, p, out));
  EXPECT_EQ(p[55], 1);
  std::vector<std::string> lines;
  // Records are numbered from 1, and the null address after the last one ends the loop.
  for (u32 n = 1; const u8 *r = MADDR(out, n); ++n) {
    const std::string l(reinterpret_cast<const char *>(r), kLineLen);
    lines.push_back(l.substr(0, l.find_last_not_of(' ') + 1));
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "T     IF       ABC COLOUR                     EQ     GREEN");
  // The literal 9 has no token, so the listing shows question marks in place of the number.
  EXPECT_EQ(lines[1], "      SET      ABC COLOUR                     =      ??????????");
  EXPECT_EQ(lines[2], "      IF       ABC BALANCE                    EQ     2");
}

TEST_F(Se, TheCompileErrorListAndTheListingRenderThroughThePoint) {
  // These two pointers are null unless something sets them. The fixture has only called se_init()
  // for this module, so the check covers its registration as well.
  ASSERT_NE(velt::se_gen_stmt_point, nullptr);
  ASSERT_NE(velt::cnv_token_point, nullptr);
  sc_testing::stmt s(37);
  s.text(0, "DONE", 30);
  char line[kLineLen];
  SET_BLANK(line, kLineLen);
  len_str out{kLineLen, 0, line};
  u8 ctx[16] = {};
  velt::se_gen_stmt_point(ctx, &out, s.rec, 0, 0);
  // Only the first 19 characters are compared: 15 up to the operands and the 4 of DONE.
  EXPECT_EQ(std::string(line, 19), "      GOTO     DONE");
}

// ---- The screen form of a window line ----

// The memory work files: items in the order written, characteristics in
// column order (the window manager's description of a run).
arb *work_file(bool chrs) {
  auto *fdb = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
  auto *kdb = static_cast<KDB *>(velt::fm_zalloc(sizeof(KDB) * kWmFdbKeys));
  auto *sdb = static_cast<SDB *>(velt::fm_zalloc(sizeof(SDB) * kWmFdbSegs));
  if (chrs)
    INIT_TCHR_FDB(fdb, kdb, sdb);
  else
    INIT_FDB(fdb, kClassMemory, sizeof(itm), 0, nullptr, 0);
  if (!FM_CREATE(fdb, com->base_scope, 0, kFoCreateOpen | kFoNoDict, 0x0F, 0x0F)) return nullptr;
  return fdb->fi_arb.get();
}

// Reads a whole file from its first record. One buffer serves every read, so each record is copied
// out before the next read overwrites it. A file without records gives an empty vector, because
// the start already fails.
template <class R>
std::vector<R> all(arb *a) {
  std::vector<R> out;
  R *r = reinterpret_cast<R *>(fm_testing::buf(sizeof(R)));
  a->rec = reinterpret_cast<u8 *>(r);
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return out;
  for (;;) {
    // Buffer, length and options are set anew for each read. The options have to lose kAoFirst,
    // which was meant for the start only.
    a->rec = reinterpret_cast<u8 *>(r);
    a->max_len = sizeof(R);
    a->options = 0;
    if (!fm_rdnxt(a)) break;
    out.push_back(*r);
  }
  return out;
}

struct screen_line {
  std::string items;  // "col/width@buffer offset" each
  std::string chrs;   // "col/width=attr" each, "*" when bound to an item
};

TEST_F(Se, TheScreenFormOfALine) {
  // Each buffer has room for three lines: 3 * 5, 3 * 8 and 3 * 64 characters. The line under test
  // uses the second part, so its offsets start at 5, 8 and 64.
  char cond[15], verb[24], oper[192];
  auto form = [&](u8 *rec, u8 mode, u8 upcase) {
    se_ctx c{};
    char line[kLineLen];
    c.line_len = kLineLen;
    c.line_text = line;
    c.mode = mode;
    c.upcase = upcase;
    c.stmt_itm = work_file(false);
    c.stmt_chr = work_file(true);
    c.cond_buf = cond;
    c.verb_buf = verb;
    c.oper_buf = oper;
    EXPECT_TRUE(se_gen_stmt(&c, rec, 2, false));
    // A comment is drawn with the setting inverted, so this makes sure that the caller's own
    // setting survives the call.
    EXPECT_EQ(c.upcase, upcase);
    screen_line out;
    char b[64];
    for (const itm &i : all<itm>(c.stmt_itm)) {
      const char *at = static_cast<const char *>(i.cnv.int_addr.get());
      // Finds the buffer an item points into, so that the expected texts can name it by a letter
      // and an offset instead of an address.
      const char *base = at >= oper && at < oper + sizeof oper   ? oper
                         : at >= verb && at < verb + sizeof verb ? verb
                                                                 : cond;
      std::snprintf(b, sizeof b, "%d/%u@%c%ld ", i.col, i.cnv.int_len,
                    base == oper   ? 'o'
                    : base == verb ? 'v'
                                   : 'c',
                    static_cast<long>(at - base));
      out.items += b;
      EXPECT_EQ(i.row, 1);
    }
    for (const chr &h : all<chr>(c.stmt_chr)) {
      std::snprintf(b, sizeof b, "%d/%d=%x%s ", h.col, h.cols, h.attr, h.item_row != 0 ? "*" : "");
      out.chrs += b;
    }
    FM_CLOSE(c.stmt_itm, 0);
    FM_CLOSE(c.stmt_chr, 0);
    return out;
  };
  sc_testing::stmt s(38, "T    ");
  s.ref(0, "ABC", "CUSTOMER", 0, 2).ref(30, "0LA", "LIMIT", 0, 2).raw(60, {8});
  const screen_line f = form(s.rec, 0, 0);
  // Items come in table order, so the occurrence at column 43 precedes the application at 16. An
  // offset is 64 plus the operand column: the first occurrence is at column 27, giving 91 in the
  // buffer and 16 + 27 = 43 on the screen. The hidden row gives no item.
  EXPECT_EQ(f.items, "1/5@c5 7/8@v8 43/3@o91 16/3@o64 20/22@o68 77/3@o125 50/3@o98 54/22@o102 47/2@o95 ");
  // Here the order is by column. Between two fields stands a gap of one column that belongs to no
  // item and so has no star.
  EXPECT_EQ(f.chrs,
            "1/5=200e* 6/1=0 7/8=200a* 15/1=0 16/3=200a* 19/1=0 20/22=200a* 42/1=0 43/3=200a* 46/1=0 47/2=200a* "
            "49/1=0 50/3=200a* 53/1=0 54/22=200a* 76/1=0 77/3=200a* ");
  // The attributes of the condition, the verb and an element, by mode.
  struct {
    u8 mode;
    u8 upcase;
    const char *first;  // condition, gap, verb, gap, the first application
  } modes[] = {
      {0, 0, "1/5=200e* 6/1=0 7/8=200a* 15/1=0 16/3=200a* "},   {1, 0, "1/5=304f* 6/1=0 7/8=200a* 15/1=0 16/3=304f* "},
      {2, 0, "1/5=200e* 6/1=0 7/8=304f* 15/1=0 16/3=200a* "},   {4, 0, "1/5=304f* 6/1=0 7/8=200a* 15/1=0 16/3=304f* "},
      {8, 0, "1/5=204e* 6/1=40 7/8=204a* 15/1=40 16/3=204a* "}, {0, 1, "1/5=240e* 6/1=0 7/8=240a* 15/1=0 16/3=240a* "},
      {1, 1, "1/5=344f* 6/1=0 7/8=240a* 15/1=0 16/3=344f* "},
  };
  for (auto &m : modes) {
    sc_testing::stmt r(38, "T    ");
    // A fresh record for each mode, because rendering may write to it. Only the first reference is
    // filled, since the comparison ends with the first application.
    r.ref(0, "ABC", "CUSTOMER", 0, 2).raw(60, {8});
    EXPECT_EQ(form(r.rec, m.mode, m.upcase).chrs.substr(0, std::strlen(m.first)), m.first)
        << int(m.mode) << " " << int(m.upcase);
  }
  // A comment: no condition; its verb and text follow the inverse of the
  // upper-case setting.
  sc_testing::stmt com0(0);
  com0.text(0, "a note", 64);
  const screen_line c0 = form(com0.rec, 0, 0);
  EXPECT_EQ(c0.items, "7/8@v8 16/64@o64 ");
  // The condition and the gap behind it are one run of 6 columns without an item, so a comment's
  // condition can't be typed into. With the setting off, verb and text carry the 0x400 that other
  // statements have with it on.
  EXPECT_EQ(c0.chrs, "1/6=0 7/8=240a* 15/1=0 16/64=240a* ");
  EXPECT_EQ(form(com0.rec, 0, 1).chrs, "1/6=0 7/8=200a* 15/1=0 16/64=200a* ");
}

// ---- Render, then parse: the same record ----

// A value within the element's shown range.
void set_value(u8 *ops, const xme_row &e, int i) {
  u8 *v = ops + e.offset;
  switch (e.type) {
    case kEtText:
    case kEtProc:
      for (u16 k = 0; k < e.len; ++k) v[k] = static_cast<u8>('A' + (k + i) % 26);
      break;
    case kEtAppl:
      std::memcpy(v, "XYZ", 3);
      break;
    case kEtField:
      ut_cpy_fill(v, ("FLD" + std::to_string(i)).c_str(), 22);
      // The field is stored in 23 bytes but shown in 22 columns. The last byte is kept blank so
      // that it can come back unchanged.
      v[22] = ' ';
      break;
    case kEtFile:
      ut_cpy_fill(v, ("FILE" + std::to_string(i)).c_str(), 8);
      break;
    case kEtOcc:
    case kEtAppear:
    case kEtNumber:
    case kEtLoop:
      put_u16le(v, static_cast<u16>(7 + i));
      // Kind 0, a plain number. The value is at least 7, so it is never the 000 that the parse may
      // turn into a blank.
      put_u16le(v + 2, 0);
      break;
    case kEtWork:
      v[0] = 'B';
      v[1] = 'I';
      // Kind 1, the two-letter form of a work variable.
      put_u16le(v + 2, 1);
      break;
    case kEtInvoc:
      v[0] = 1;
      break;
    case kEtFail:
      v[0] = 3;
      break;
    case kEtHold:
      v[0] = 2;
      break;
    case kEtRel:
      v[0] = 5;
      break;
    case kEtRel78:
      v[0] = 7;
      break;
    case kEtOper:
      v[0] = '/';
      break;
    case kEtYesNo:
      v[0] = '1';
      break;
    case kEtDigit:
      v[0] = 9;
      break;
    case kEtDigit18:
      v[0] = '8';
      break;
    case kEtArea:
      v[0] = 6;
      break;
    case kEtPassArea:
      v[0] = 4;
      break;
    case kEtNameLen:
      v[0] = 'S';
      break;
    case kEtNum5:
      std::memcpy(v, "  042", 5);
      break;
    case kEtFromInto:
      std::memcpy(v, "INTO", 4);
      break;
    default:
      break;
  }
}

// The types stored as 4 bytes, a value and a kind of two bytes each. Their blank is kind 2 with
// value 0. With zeros in all four bytes they would show as 000.
bool occurrence_like(u16 t) { return t == kEtOcc || t == kEtAppear || t == kEtNumber || t == kEtWork || t == kEtLoop; }

std::string hex(const u8 *p, u32 n) {
  std::string s;
  char b[4];
  for (u32 i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

TEST_F(Se, RenderThenParseIsTheIdentityForEveryVerb) {
  // Variant 0 fills every element that can be shown, variant 1 only the required ones, so that
  // blanks are tested on the way out and back too.
  for (int variant = 0; variant < 2; ++variant) {
    for (u16 v = 0; v < kVerbs; ++v) {
      sc_testing::stmt s(v, "TF-  ");
      u8 *ops = s.rec + dstmt::kOps;
      const xme_row *rows = xme_stmt_desc[v];
      for (int i = 0; rows[i].type != 0; ++i) {
        // A row without the required flag may be left empty. In the second run the record then
        // keeps what it had there, except for the occurrence-like types, which need their explicit
        // blank.
        const bool optional = (rows[i].flags & kEfReq) == 0;
        if (variant == 1 && optional) {
          // Blank: an occurrence-like element of kind 2.
          if (occurrence_like(rows[i].type)) {
            put_u16le(ops + rows[i].offset, 0);
            put_u16le(ops + rows[i].offset + 2, 2);
          }
          continue;
        }
        set_value(ops, rows[i], i);
      }
      u8 before[dstmt::kOpsLen];
      // Copied before rendering, because render() may write to the record and would then be
      // compared with its own changes.
      std::memcpy(before, ops, sizeof before);
      const std::string l = render(s.rec);
      // Parsed without a column pointer: the values are made up and exist in no dictionary, so
      // only their form can be tested here.
      parsed p = parse(l, false);
      EXPECT_TRUE(p.ok) << v << ": " << l;
      EXPECT_EQ(get_u16le(p.rec + dstmt::kVerb), v) << l;
      EXPECT_EQ(std::string(reinterpret_cast<char *>(p.rec + dstmt::kTf), 5), "TF-  ");
      // Compared as hex so that a failure prints the bytes, and a difference can be matched to an
      // offset in the element table.
      EXPECT_EQ(hex(p.rec + dstmt::kOps, dstmt::kOpsLen), hex(before, dstmt::kOpsLen))
          << "verb " << v << " variant " << variant << ": " << l;
    }
  }
}

// ---- Parsing ----

TEST_F(Se, RefusalsGiveTheirColumns) {
  // One line for each rule. The column is 16 plus the operand column of the element at fault: a
  // field of the first reference gives 16 + 4 = 20, one of the second 16 + 38 = 54. Where start
  // isn't 0 it is the column of the application in the same reference, 16 or 50.
  struct {
    const char *what;
    std::string line;
    bool ok;
    u16 col;    // 0xFFFF: none
    u16 start;  // 0: none
  } cases[] = {
      {"a condition of T F -", line_of("TF-", "GOTO", {{0, "X"}}), true, 0xFFFF, 0},
      {"a blank inside the condition", line_of("T F", "GOTO", {{0, "X"}}), false, 1, 0},
      {"an unknown verb", line_of("", "GOTOX", {{0, "X"}}), false, 7, 0},
      {"a comment line with anything", line_of("CT F", "NOSUCH", {{0, "X"}}), true, 0xFFFF, 0},
      {"a required text", line_of("", "GOTO", {}), false, 16, 0},
      {"a work variable A I", line_of("", "END LOOP", {{0, "AI"}}), true, 0xFFFF, 0},
      {"A and 1", line_of("", "END LOOP", {{0, "A1"}}), false, 16, 0},
      {"a number of minus 5", line_of("", "SET TEMP", {{0, "1"}, {9, "-5"}, {17, "1"}, {21, "FROM"}, {26, "1"}}), false,
       25, 0},
      {"a blank SET TEMP designation", line_of("", "SET TEMP", {{9, "001"}, {17, "001"}, {21, "FROM"}, {26, "001"}}),
       false, 16, 0},
      {"two minus signs", line_of("", "IF", {{0, "ABC"}, {4, "CUSTOMER"}, {27, "--5"}, {31, "EQ"}}), false, 43, 0},
      {"A1 as an occurrence", line_of("", "IF", {{0, "ABC"}, {4, "NAMES"}, {27, "A1"}, {31, "EQ"}}), false, 43, 0},
      {"an occurrence over the count", line_of("", "IF", {{0, "ABC"}, {4, "NAMES"}, {27, "6"}, {31, "EQ"}}), false, 43,
       0},
      {"an occurrence within it", line_of("", "IF", {{0, "ABC"}, {4, "NAMES"}, {27, "5"}, {31, "EQ"}}), true, 0xFFFF,
       0},
      {"minus 5 as an occurrence", line_of("", "IF", {{0, "ABC"}, {4, "NAMES"}, {27, "-5"}, {31, "EQ"}}), true, 0xFFFF,
       0},
      {"a field nowhere", line_of("", "IF", {{0, "ABC"}, {4, "NOBODY"}, {31, "EQ"}}), false, 20, 16},
      {"READ with a key on organisation 1",
       line_of("", "READ", {{0, "ABC"}, {4, "CUST1"}, {19, "0"}, {29, "0"}, {42, "C1 KEY"}}), false, 58, 0},
      {"READ by a key field", line_of("", "READ", {{0, "ABC"}, {4, "CUST3"}, {19, "0"}, {29, "0"}, {42, "CUSTOMER"}}),
       true, 0xFFFF, 0},
      {"READ by a field that is no key",
       line_of("", "READ", {{0, "ABC"}, {4, "CUST3"}, {19, "0"}, {29, "0"}, {42, "BALANCE"}}), false, 58, 0},
      {"SET --- MODE", line_of("", "SET", {{0, "---"}, {4, "MODE"}, {34, "ABC"}, {38, "CUSTOMER"}}), false, 20, 0},
      {"a token text that does not exist", line_of("", "IF", {{0, "ABC"}, {4, "COLOUR"}, {31, "EQ"}, {38, "PURPLE"}}),
       false, 54, 50},
      {"a token text that exists", line_of("", "IF", {{0, "ABC"}, {4, "COLOUR"}, {31, "EQ"}, {38, "GREEN"}}), true,
       0xFFFF, 0},
      {"a literal that is no number", line_of("", "IF", {{0, "ABC"}, {4, "BALANCE"}, {31, "EQ"}, {38, "ABC"}}), false,
       54, 50},
      {"a literal number", line_of("", "IF", {{0, "ABC"}, {4, "BALANCE"}, {31, "EQ"}, {38, "12"}}), true, 0xFFFF, 0},
      {"a literal into an alpha field wider than the literal",
       line_of("", "IF", {{0, "ABC"}, {4, "REMARK"}, {31, "EQ"}, {38, "PAID IN FULL"}}), true, 0xFFFF, 0},
      {"an occurrence on a literal", line_of("", "IF", {{0, "ABC"}, {4, "BALANCE"}, {31, "EQ"}, {38, "12"}, {61, "1"}}),
       false, 77, 0},
      {"fields of different types",
       line_of("", "IF", {{0, "ABC"}, {4, "BALANCE"}, {31, "EQ"}, {34, "ABC"}, {38, "FLAG"}}), false, 54, 50},
      {"numbers compared", line_of("", "IF", {{0, "ABC"}, {4, "BALANCE"}, {31, "EQ"}, {34, "---"}, {38, "LIMIT"}}),
       true, 0xFFFF, 0},
      {"COPY of a missing subroutine", line_of("", "COPY", {{0, "ABC"}, {4, "NO SUCH"}}), false, 20, 0},
      {"COPY of a subroutine", line_of("", "COPY", {{0, "ABC"}, {4, "CALC TAX"}}), true, 0xFFFF, 0},
      {"COMPUTE on alpha",
       line_of("", "COMPUTE", {{0, "ABC"}, {4, "CUSTOMER"}, {31, "+"}, {34, "ABC"}, {38, "BALANCE"}}), false, 20, 16},
      // The cross-element rule moves a refusal to an earlier element.
      {"CALL with an occurrence and no application", line_of("", "CALL", {{27, "2"}, {49, "N"}, {57, "0"}}), false, 43,
       0},
      {"DEFINE with a field and no application", line_of("", "DEFINE", {{4, "CUSTOMER"}}), false, 16, 0},
      {"CALL without application, a field is free", line_of("", "CALL", {{4, "X"}, {41, "N"}, {49, "N"}, {57, "0"}}),
       true, 0xFFFF, 0},
  };
  // Column and start are compared only for refused lines. The 0xFFFF and 0 of the accepted ones
  // are there for the reader and aren't checked.
  for (auto &c : cases) {
    parsed p = parse(c.line);
    EXPECT_EQ(p.ok, c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(p.col, c.col) << c.what;
      EXPECT_EQ(p.start, c.start) << c.what;
    }
  }
}

TEST_F(Se, ParsedValuesOfTheEdgeCases) {
  // "C" skips the judging: verb 105, operands with LABEL's layout.
  parsed c = parse(line_of("C", "NOSUCH", {{0, "HERE"}}));
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(get_u16le(c.rec + dstmt::kVerb), kNoVerb);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(c.rec + dstmt::kOps), 4), "HERE");
  // "000" becomes blank, but in BEG LOOP it stays the number 0.
  parsed z = parse(line_of("", "IF", {{0, "ABC"}, {4, "NAMES"}, {27, "000"}, {31, "EQ"}}));
  // Bytes 2 and 3 of an occurrence are its kind, and 2 means blank.
  EXPECT_EQ(get_u16le(z.rec + dstmt::kOps + 2), 2);
  parsed loop = parse(line_of("", "BEG LOOP", {{0, "A"}, {5, "000"}, {12, "5"}, {22, "1"}}));
  EXPECT_TRUE(loop.ok) << loop.col;
  // The second loop value is stored at byte 4, its kind at byte 6. Both have to be 0, a number and
  // not a blank.
  EXPECT_EQ(get_u16le(loop.rec + dstmt::kOps + 4), 0);
  EXPECT_EQ(get_u16le(loop.rec + dstmt::kOps + 6), 0);
  // get_occ by itself.
  struct {
    const char *text;
    u16 type;
    bool ok;
    i16 value;
    u16 kind;
  } occs[] = {{"A I", kEtOcc, true, 0x4941, 1}, {"A1 ", kEtOcc, false, 0, 0},    {"-5 ", kEtOcc, true, -5, 0},
              {"--5", kEtOcc, false, 0, 0},     {"-5 ", kEtNumber, false, 0, 0}, {" 12", kEtWork, false, 0, 0},
              {"   ", kEtOcc, true, 0, 2},      {"AB ", kEtOcc, false, 0, 0},    {"-A ", kEtOcc, false, 0, 0}};
  for (auto &o : occs) {
    u8 v[4] = {};
    EXPECT_EQ(get_occ(o.text, v, o.type), o.ok) << o.text;
    // A refused text promises no value, so value and kind are compared only after success.
    if (!o.ok) continue;
    EXPECT_EQ(static_cast<i16>(get_u16le(v)), o.value) << o.text;
    EXPECT_EQ(get_u16le(v + 2), o.kind) << o.text;
  }
  // A field that only 0LA has: the application becomes 0LA, the line shows
  // dashes.
  parsed la = parse(line_of("", "IF", {{0, "ABC"}, {4, "LIMIT"}, {31, "EQ"}, {38, "5"}}));
  EXPECT_TRUE(la.ok) << la.col;
  // Byte 4 starts the application, behind the 4 bytes of the occurrence. The line typed with ABC
  // is redrawn by the parse, which is why parse() gives the line back.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(la.rec + dstmt::kOps + 4), 3), "0LA");
  EXPECT_EQ(la.line.substr(15, 9), "--- LIMIT");
  // An unknown file: accepted, the cursor on the file.
  parsed f = parse(line_of("", "READ", {{0, "ABC"}, {4, "NOFILE"}, {19, "0"}, {29, "0"}}));
  EXPECT_TRUE(f.ok);
  // An accepted line that sets a column nevertheless: 16 + 4, the file's place. The two soft flags
  // tell the caller that this is a hint and no refusal, and that it concerns a file.
  EXPECT_EQ(f.col, 20);
  EXPECT_EQ(f.soft_set, 1);
  EXPECT_EQ(f.soft_file, 1);
  // A line never judged keeps its blanks and what follows a field name
  // through a render and a parse.
  parsed menu = parse(line_of("C", "MENU", {{0, "ABC"}, {4, "PROC"}, {34, "X"}}));
  ASSERT_TRUE(menu.ok);
  // Byte 34 is the yes/no of E2. It has the default N, which must not be put into a line that was
  // never judged, or the next save would change what was typed.
  EXPECT_EQ(menu.rec[dstmt::kOps + 34], ' ');
  const std::string shown = render(menu.rec);
  EXPECT_EQ(shown.substr(0, 20), "C     MENU     ABC P");
  EXPECT_EQ(shown.substr(65, 6), "END?  ");  // the yes/no at 70 blank, not N
  parsed again = parse(shown);
  // The whole operand area has to come back, which also covers the bytes that no single check here
  // names.
  EXPECT_EQ(std::memcmp(again.rec + dstmt::kOps, menu.rec + dstmt::kOps, dstmt::kOpsLen), 0);
  parsed set = parse(line_of("C", "SET", {{0, "ABC"}, {4, "CUSTOMER"}, {26, "Z"}}));
  // Z is typed at column 26, one behind the 22 that a field name is shown in, and goes to byte 7 +
  // 22 = 29, the last of the 23 stored. The next check sees it shown again at 15 + 26 = 41.
  EXPECT_EQ(set.rec[dstmt::kOps + 29], 'Z');
  EXPECT_EQ(render(set.rec).substr(41, 1), "Z");
  // Without a column pointer element errors do not refuse.
  EXPECT_TRUE(parse(line_of("", "GOTO", {}), false).ok);
  EXPECT_FALSE(parse(line_of("", "NOSUCH", {}), false).ok);
}

// ---- Token literals ----

TEST_F(Se, TokenLiteralsLoadAsTextAndSaveAsNumbers) {
  sc_testing::stmt s(69);
  s.ref(0, "ABC", "COLOUR", 0, 2).lit(30, "3");
  // The third argument is the direction: 1 turns a number into its token's text, 2 a text into its
  // number. The literal stands at byte 37, where the second reference keeps its field.
  cnv_token(s.rec, "00", 1, true);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(s.rec + dstmt::kOps + 37), 22), pad("BLUE", 22));
  // The number takes the sign's place and the element's integer digits:
  // three tokens make COLOUR a 1-byte binary of 1 digit.
  cnv_token(s.rec, "00", 2, true);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(s.rec + dstmt::kOps + 37), 6), "03    ");
  // Reads the 03 written by the save above, so the sign's place in front doesn't hinder the way
  // back.
  cnv_token(s.rec, "00", 1, false);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(s.rec + dstmt::kOps + 37), 4), "BLUE");
  // Blank saves as -1 and loads as blank.
  sc_testing::stmt b(69);
  b.ref(0, "ABC", "COLOUR", 0, 2).lit(30, "");
  cnv_token(b.rec, "00", 2, true);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b.rec + dstmt::kOps + 37), 3), "-1 ");
  // Continues with the record just saved. The -1 must not look like a number without a token,
  // which would show question marks.
  cnv_token(b.rec, "00", 1, true);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b.rec + dstmt::kOps + 37), 22), pad("", 22));
  // A number without a token shows question marks, to the token length.
  sc_testing::stmt q(38);
  q.ref(0, "ABC", "COLOUR", 0, 2).lit(30, "9");
  cnv_token(q.rec, "00", 1, false);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(q.rec + dstmt::kOps + 37), 12), "??????????  ");
  // A text that names no token stays as it is.
  sc_testing::stmt n(38);
  n.ref(0, "ABC", "COLOUR", 0, 2).lit(30, "PURPLE");
  // Left alone, not blanked, so the user's text is still there to be corrected.
  cnv_token(n.rec, "00", 2, true);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(n.rec + dstmt::kOps + 37), 6), "PURPLE");
  // Not a token field: nothing changes.
  sc_testing::stmt o(38);
  o.ref(0, "ABC", "BALANCE", 0, 2).lit(30, "3");
  cnv_token(o.rec, "00", 1, false);
  EXPECT_EQ(o.rec[dstmt::kOps + 37], '3');
}

}  // namespace

namespace {

// ---- velt_stmt ----

TEST(VeltStmt, PrintsTheLineOrWhereItWasRefused) {
  // mkdtemp() replaces the X characters in place, so the template has to be a writable array and
  // names the new directory afterwards.
  char tmpl[] = "/tmp/velt_stmt.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl, prog = VELT_STMT;
  // The first run only writes the dictionary under the root. The second needs it there to judge
  // the three lines.
  ASSERT_EQ(dd_testing::run_command(prog + " " + root + " write").status, 0);
  const std::string in = root + "/in.txt";
  FILE *f = std::fopen(in.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // One line that is accepted and two that are refused, for a literal that is no token and for a
  // missing operand. The refused ones account for the exit status 1.
  std::fputs("      IF       ABC LIMIT                      EQ     5\n", f);
  std::fputs("      IF       ABC COLOUR                     EQ    PURPLE\n", f);
  std::fputs("      GOTO\n", f);
  std::fclose(f);
  const dd_testing::run_result r = dd_testing::run_command(prog + " " + root + " ABC 00 -x < " + in);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines;
  // Splits at line ends. Text after the last one would be dropped.
  for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(r.out.substr(at, nl - at));
  // Two lines of output for each line of input. For the accepted one they are the line as redrawn
  // and its operand area in hex.
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "      IF       --- LIMIT                      EQ     5");
  // The occurrence blank (kind 2), 0LA, LIMIT, ...
  EXPECT_EQ(lines[1].substr(0, 24), "00000200304c414c494d4954");
  // 64 bytes of operands at two hex digits each.
  EXPECT_EQ(lines[1].size(), 128u);
  EXPECT_EQ(lines[2], "refused at column 54 from 50");
  EXPECT_EQ(lines[4], "refused at column 16");
  EXPECT_EQ(dd_testing::run_command("rm -rf " + root).status, 0);
}

}  // namespace

// ---- The context line ----

// The owner's keys by event point on the left, its type and its event
// point's name at the right end.
TEST_F(Se, TheContextLineNamesTheOwnerItsKeysAndItsEventPoint) {
  // The event point decides how many keys are shown: none at 1 and 11, the first two at 21, the
  // third as well at 30 and 44, and one more at 62. The request carries all of them each time, so
  // a key shown too early would be seen.
  struct {
    u8 type, ep;
    const char *left, *right;
  } const cases[] = {
      {6, 1, "TPROC", "SUBROUTINE  (Subroutine)"},
      {2, 11, "TPROC", "INPUT  (Set Extended Values)"},
      {3, 21, "TPROC(3)70000", "OUTPUT  (Start of Frame)"},
      {2, 30, "TPROC(3)70000.4", "INPUT  (?\?\?)"},
      {2, 44, "TPROC(3)70000.4", "INPUT  (Verify)"},
      {2, 62, "TPROC(3)70000.4.123456", "INPUT  (Post Invocation)"},
  };
  for (const auto &c : cases) {
    se_request req{};
    std::memcpy(req.owner, pad("TPROC", 30).data(), 30);
    req.owner_type = c.type;
    req.ep = c.ep;
    req.key1 = 3;
    req.key2 = 70000;
    req.key3 = 4;
    req.key5 = 123456;
    char text[160];
    const std::string right = c.right;
    // The left text is padded to 80 less the length of the right one, so the right text has to end
    // exactly in column 80.
    EXPECT_EQ(std::string(set_context_line(text, sizeof text, &req, 80), 80), pad(c.left, 80 - right.size()) + right)
        << "event point " << int(c.ep);
    // The buffer is twice as wide as the line, and the part behind the line has to be blank as
    // well.
    EXPECT_EQ(std::string(text + 80, 80), std::string(80, ' '));
  }
}

// ---- The line list ----

// The lines front to back and back to front, by the first byte of each
// one's record.
std::string walk(const se_lines &l) {
  std::string fwd, back;
  for (se_line *n = l.head; n != nullptr; n = n->next) fwd += static_cast<char>(n->rec[0]);
  for (se_line *n = l.tail; n != nullptr; n = n->prev) back += static_cast<char>(n->rec[0]);
  return fwd + "/" + back;
}

// Lines taken out at the head, inside and at the tail leave the list whole
// both ways; each line holds its own copy of the record.
TEST_F(Se, TheLineListKeepsItsLinksAndItsCopies) {
  se_lines l{};
  se_line *n[4];
  u8 rec[dstmt::kLen];
  for (int i = 0; i < 4; ++i) {
    std::memset(rec, 'A' + i, sizeof rec);
    NEW_LINE(&n[i], rec, &l);
  }
  // Overwrites the caller's buffer after all lines are made. If a line only pointed to it, the
  // walk would show Z for that line.
  std::memset(rec, 'Z', sizeof rec);
  EXPECT_EQ(walk(l), "ABCD/DCBA");
  EXPECT_EQ(n[3]->rec[dstmt::kLen - 1], 'D');
  // The four removals cover the four cases: inside the list, at the head, at the tail, and the
  // only line left.
  OLD_LINE(n[1], &l);
  EXPECT_EQ(walk(l), "ACD/DCA");
  OLD_LINE(n[0], &l);
  EXPECT_EQ(walk(l), "CD/DC");
  OLD_LINE(n[3], &l);
  EXPECT_EQ(walk(l), "C/C");
  OLD_LINE(n[2], &l);
  EXPECT_EQ(walk(l), "/");
  // After the last removal both ends must be null. A stale tail could pass unnoticed until the
  // next line is appended.
  EXPECT_FALSE(l.head || l.tail);
}
