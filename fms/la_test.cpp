// Tests of the messages, the language stack, message lists and the build
// step, on a fresh data root built from the project's own sources. The
// root's class-1 files come from bind_disk alone, so these hold on disk too.
#include "fms/la.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "core/com.h"
#include "core/mark.h"
#include "core/testing/test_files.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "fms/testing/la_testing.h"
#include "types/num.h"

namespace {
namespace la_test {

using velt::get_u16le;
using velt::get_u32le;
using velt::put_u16le;
using velt::put_u32le;

using la_testing::source;

using velt_test::read_file;

// A data root with the built MESSAGE and TOKEN files and language "00"
// selected at the base scope.
class La : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(la_testing::built_root(true)); }

  static std::string xlate(u32 number, u16 width, i32 *cls = nullptr, u32 *ret = nullptr) {
    char *buf = static_cast<char *>(velt::fm_zalloc(width));
    len_str out{width, 0, buf};
    const u32 n = la_xlate(number, &out, cls);
    if (ret != nullptr) *ret = n;
    std::string s(buf, width);
    mm_free(buf);
    return s;
  }
};

TEST_F(La, AFreshRootOpensTheBuiltFilesAndLoadsTheLanguageWords) {
  EXPECT_EQ(std::string(com->labels[kLblMore], 6), "(MORE)");
  EXPECT_EQ(com->warning_len, 7);
  EXPECT_EQ(std::string(com->day_name[3], 9), "WEDNESDAY");
  EXPECT_EQ(com->month_len[9], 9);
  EXPECT_EQ(std::string(com->proc_type_text[1], 30).find_first_not_of(' ') != std::string::npos, true);
  struct {
    u32 verb;
    const char *spell;
  } verbs[] = {{0, "*       "}, {60, "READNEXT"}, {99, "DELATTR "}, {100, "MOVEATTR"}, {104, "REFRESH "}};
  for (auto &v : verbs) EXPECT_EQ(std::string(opcode_tbl[v.verb], 8), v.spell) << v.verb;
  // Currency and separators from the last resort when no record has them.
  EXPECT_EQ(std::string(com->currency, com->currency_len), "$");
  EXPECT_EQ(com->dec_sep, '.');
  EXPECT_EQ(com->thou_sep, ',');
  char buf[16];
  EXPECT_STREQ(la_get_str(buf, sizeof buf, 300090), "Press {ENTER}, ");
  EXPECT_EQ(la_get_str(buf, sizeof buf, 999999), nullptr);
}

TEST_F(La, TheClassWordGoesInFrontAndTheOutputCutsTheText) {
  struct {
    u32 number;
    u16 width;
    const char *text;
    u32 ret;
    i32 cls;
  } cases[] = {
      {1220, 10, "WARNING - ", 10, 1},
      {1220, 40, "WARNING - The verify found warnings     ", 35, 1},
      {200450, 20, "ERROR - Record not f", 20, 2},
      {200450, 30, "ERROR - Record not found      ", 24, 2},
      {880, 10, "WARNING   ", 7, 0},
      {999999, 60, "ERROR - Unable to translate message: 999999 (200450,0)      ", 54, 3},
  };
  for (auto &c : cases) {
    i32 cls = -1;
    u32 ret = 0;
    EXPECT_EQ(xlate(c.number, c.width, &cls, &ret), c.text) << c.number;
    EXPECT_EQ(ret, c.ret) << c.number;
    EXPECT_EQ(cls, c.cls) << c.number;
  }
  EXPECT_EQ(la_xlate(200450, nullptr, nullptr), 24u);
}

// A root built again after a restart of the file manager, as the next test
// of the program gets it: the language is opened on the new file.
TEST_F(La, ARootBuiltAgainTranslatesThroughItsOwnFile) {
  ASSERT_NO_FATAL_FAILURE(la_testing::built_root(true));
  EXPECT_EQ(xlate(200450, 30), "ERROR - Record not found      ");
}

TEST_F(La, TheLastSoftSystemErrorIsMessage200650AndTheLogHoldsEveryText) {
  EXPECT_EQ(xlate(200650, 40), "ERROR - A system error occurred         ");
  char path[] = "/tmp/velt_la_log_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv("VELT_SYS_ERR_LOG", path, 1);
  la_init();
  la_sys_err("disk full", 0);
  EXPECT_EQ(xlate(200650, 20), "ERROR - *disk full  ");
  const std::string long_text(300, 'x');
  la_sys_err(long_text.c_str(), 0);
  la_sys_err(long_text.c_str(), 0);
  u32 ret = 0;
  EXPECT_EQ(xlate(200650, 400, nullptr, &ret).substr(0, 310), "ERROR - *" + long_text + " ");
  EXPECT_EQ(ret, 8u + 301u);
  la_sys_err(nullptr, 42);
  EXPECT_EQ(xlate(200650, 40), "ERROR - *System Error 42 Reported       ");
  EXPECT_EQ(read_file(path), "disk full" + long_text + long_text + "System Error 42 Reported");
  unlink(path);
  // The system-error point of the core goes here too.
  EXPECT_EQ(velt::la_sys_err_point, la_sys_err);
}

// The records of a message list, "class:text|" each, in key order.
std::string list_texts(arb *a) {
  std::string out;
  a->key_num = 0;
  a->key_end = nullptr;
  u8 rec[600];
  a->rec = rec;
  a->options = kAoFirst;
  if (!fm_start(a)) return "#" + std::to_string(a->status);
  for (;;) {
    a->rec = rec;
    a->max_len = sizeof rec;
    a->options = 0;
    if (!fm_rdnxt(a)) break;
    out += std::to_string(get_u32le(rec)) + "/" + std::to_string(get_u16le(rec + 4)) + ":" +
           std::string(reinterpret_cast<char *>(rec + 8), get_u16le(rec + 6)) + "|";
  }
  return out;
}

TEST_F(La, MessageListsSubstituteEveryParameterUpToTheListsLength) {
  arb *list = la_create_fi(60, com->base_scope);
  ASSERT_NE(list, nullptr);
  auto text = [](const char *t) {
    auto *s = static_cast<len_str *>(velt::fm_zalloc(sizeof(len_str)));
    const u16 n = static_cast<u16>(std::strlen(t));
    char *p = static_cast<char *>(velt::fm_zalloc(n + 1));
    std::memcpy(p, t, n);
    *s = len_str{n, 0, p};
    return s;
  };
  // A ready record: class, length, text.
  auto ready = [&](const char *t, u16 cls) {
    u8 *r = fm_testing::buf(80);
    put_u16le(r + 4, cls);
    put_u16le(r + 6, static_cast<u16>(std::strlen(t)));
    std::memcpy(r + 8, t, std::strlen(t));
    list->rec = r;
    list->rec_len = 80;
  };
  ready("File ~1 not found ~3", 2);
  la_add_msg(4, list, 0, 1, text("ORDERS    "));
  const std::string a20(20, 'a'), b20(20, 'b'), c20(20, 'c');
  ready("~1/~2/~3", 1);
  la_add_msg(6, list, 0, 2, text(a20.c_str()), text(b20.c_str()), text(c20.c_str()));
  ready("[~1][~2]~", 0);
  la_add_msg(5, list, 0, 3, text("   "), text(""));
  la_add_msg(3, list, 200450, 4);
  la_add_msg(4, list, 1220, 4, text("x"));
  EXPECT_EQ(list_texts(list),
            "1/2:File ORDERS not found ~3|"
            "2/1:" +
                a20 + "/" + b20 + "/" + c20.substr(0, 18) +
                "|"
                "3/0:[ ][]~|"
                "4/2:ERROR - Record not found|"
                "4/1:WARNING - The verify found warnings|");
}

// The list's first message read fast: its access block points at it.
const u8 *read_first_fast(arb *list) {
  list->key_num = 0;
  list->key_end = nullptr;
  list->options = kAoFirst;
  return fm_start(list) ? fm_rdnxt_fast(list, 0) : nullptr;
}

// A fast read of a list points its access block at the record it found;
// the next message still has the list's whole length.
TEST_F(La, AMessageAfterAFastReadOfItsListIsWhole) {
  arb *list = la_create_fi(79, com->base_scope);
  ASSERT_NE(list, nullptr);
  la_add_msg(3, list, 200450, 1);
  ASSERT_NE(read_first_fast(list), nullptr);
  list->rec = nullptr;
  ASSERT_TRUE(fm_del_all(list));
  la_add_msg(3, list, 1220, 1);
  EXPECT_EQ(list_texts(list), "1/1:WARNING - The verify found warnings|");
}

// A list is empty until its first message and again once its messages
// are deleted; a block that reads no list tells nothing.
TEST_F(La, AListIsEmptyWithoutMessagesOnly) {
  EXPECT_FALSE(la_list_empty(nullptr));
  arb *list = la_create_fi(79, com->base_scope);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(la_list_empty(list));
  la_add_msg(3, list, 200450, 1);
  EXPECT_FALSE(la_list_empty(list));
  la_add_msg(3, list, 1220, 2);
  ASSERT_NE(read_first_fast(list), nullptr);
  EXPECT_FALSE(la_list_empty(list));
  ASSERT_TRUE(fm_del_all(list));
  EXPECT_TRUE(la_list_empty(list));
}

TEST_F(La, CenteredMessagesStayInsideTheirField) {
  char field[30];
  std::memset(field, '.', sizeof field);
  len_str out{sizeof field, 0, static_cast<char *>(velt::fm_zalloc(sizeof field))};
  std::memset(out.str.get(), '.', sizeof field);
  la_center(2, &out, 200450);
  EXPECT_EQ(std::string(out.str.get(), 30), "...ERROR - Record not found...");
  len_str small{10, 0, static_cast<char *>(velt::fm_zalloc(10))};
  std::memset(small.str.get(), '.', 10);
  i32 cls = 0;
  la_center(3, &small, 1220, &cls);
  EXPECT_EQ(std::string(small.str.get(), 10), "WARNING -.");
  EXPECT_EQ(cls, 1);
}

void in_level(void *arg) {
  auto *seen = static_cast<std::string *>(arg);
  char de[3] = {'0', '1', ' '};
  EXPECT_TRUE(la_slct(de, com->level));
  char buf[32];
  const std::string user = la_get_str(buf, sizeof buf, 790);
  *seen += user + " " + std::string(opcode_tbl[59], 8) + "|";
}

TEST_F(La, LanguagesArePushedForALevelAndPoppedWhenItEnds) {
  la_testing::make_lang("01", {{790, "BENUTZER:"}, {105590, "LESEN"}});
  std::string seen;
  EXPECT_EQ(MARK(kMarkNested, in_level, &seen, ut_cleanup), kEndNormal);
  char buf[32];
  const std::string user = la_get_str(buf, sizeof buf, 790);
  seen += user + " " + std::string(opcode_tbl[59], 8);
  EXPECT_EQ(seen, "BENUTZER: LESEN   |USER: READ    ");
  // The words of the language left come back with its next selection.
  char zero[3] = {'0', '0', ' '};
  EXPECT_TRUE(la_slct(zero, com->base_scope));
  EXPECT_EQ(std::string(com->labels[kLblUser], 5), "USER:");
}

TEST_F(La, SelectingThePreviousLanguageAtOneScopePopsBackToIt) {
  la_testing::make_lang("01", {{790, "BENUTZER:"}});
  const u32 level = com->base_scope + 1;
  char de[3] = {'0', '1', ' '}, zero[3] = {'0', '0', ' '}, mu[3] = {'M', 'U', ' '};
  char buf[32];
  struct step {
    char *lang;
    u32 scope;
    bool ok;
    const char *user;
  } steps[] = {
      {zero, level, true, "USER:"},    // pushed
      {zero, level, true, "USER:"},    // the same: nothing reopened
      {de, level, true, "BENUTZER:"},  // replaces the top at its scope
      {zero, level, true, "USER:"},    // the previous entry's language: popped
      {mu, level, false, "USER:"},     // "MU" reads "00" but opens nothing
  };
  // The level is entered by hand so that the entries stay.
  com->level = level;
  for (auto &s : steps) {
    EXPECT_EQ(la_slct(s.lang, s.scope), s.ok);
    EXPECT_STREQ(la_get_str(buf, sizeof buf, 790), s.user);
  }
  EXPECT_EQ(std::string(mu, 2), "00");
  char none[3] = {'9', '9', ' '};
  EXPECT_FALSE(la_slct(none, level));
  EXPECT_STREQ(la_get_str(buf, sizeof buf, 790), "USER:");
  com->level = com->base_scope;
}

TEST_F(La, CheckstatAndTheConversionsTakeTheirTextsFromTheMessages) {
  ASSERT_NE(velt::la_xlate_point, nullptr);
  char buf[40];
  len_str out{sizeof buf, 0, buf};
  u16 cls = 0;
  const u32 n = velt::cv_la_xlate_point(760, &out, &cls);
  EXPECT_EQ(std::string(buf, n), "0807060504030201");
  EXPECT_EQ(cls, 0);
}

// Every message number the engine's code uses has a text: the statuses of
// the file level's table, each six-digit status written in the engine's
// sources, and the language words the message layer loads.
TEST_F(La, EveryMessageNumberTheCodeUsesHasAText) {
  std::set<u32> numbers;
#define LA_TEST_STATUS(name, number, meaning) numbers.insert(number);
  FMS_STATUSES(LA_TEST_STATUS)
#undef LA_TEST_STATUS
  {
    // Every source folder: each top-level folder of the checkout with a
    // CMakeLists.txt of its own, with its subfolders; the system
    // applications' sources (images, statements, records) too.
    const std::string cmd = "cd " + source("") +
                            " && for d in */; do [ -f \"$d/CMakeLists.txt\" ] && find \"$PWD/$d\" -name '*.cpp' -o "
                            "-name '*.h'; done; find \"$PWD/data/sysapps\" -name '*.src' -o -name '*.rec'";
    FILE *ls = popen(cmd.c_str(), "r");
    ASSERT_NE(ls, nullptr);
    char line[1024];
    while (std::fgets(line, sizeof line, ls) != nullptr) {
      std::string file(line);
      file.pop_back();
      if (file.ends_with("_test.cpp")) continue;
      const std::string text = read_file(file);
      // Runs of exactly six digits from 100000 to 309999 that are not a
      // factor of a product or part of a hex or decimal literal.
      for (size_t i = 0; i < text.size();) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
          ++i;
          continue;
        }
        size_t j = i;
        while (j < text.size() && std::isalnum(static_cast<unsigned char>(text[j]))) ++j;
        size_t k = i;
        while (k > 0 && text[k - 1] == ' ') --k;
        const char before = i > 0 ? text[i - 1] : ' ';
        const bool factor = k > 0 && text[k - 1] == '*';
        const std::string run = text.substr(i, j - i);
        if (run.size() == 6 && run.find_first_not_of("0123456789") == std::string::npos && run[0] >= '1' &&
            run[0] <= '3' && run[1] == '0' && before != '.' && !factor)
          numbers.insert(static_cast<u32>(std::stoul(run)));
        i = j;
      }
    }
    pclose(ls);
  }
  for (u32 n : {580u, 590u, 630u, 640u, 670u, 680u, 690u, 700u,  710u,  720u,  730u,  740u,
                750u, 760u, 770u, 780u, 790u, 800u, 810u, 820u,  880u,  890u,  900u,  910u,
                920u, 930u, 940u, 950u, 960u, 970u, 980u, 1310u, 1320u, 1330u, 1340u, 1350u})
    numbers.insert(n);
  for (u32 v = 0; v < 100; ++v) numbers.insert(105000 + 10 * v);
  std::string missing;
  char buf[8];
  for (u32 n : numbers)
    if (la_get_str(buf, sizeof buf, n) == nullptr) missing += std::to_string(n) + " ";
  EXPECT_EQ(missing, "");
}

TEST(LaBuild, BadSourcesAreRefusedWithTheirLine) {
  fm_testing::bind_disk();
  ASSERT_EQ(fm_testing::fresh_init(), 1);
  const std::string toks = source("data/tokens/tokens.src");
  struct {
    const char *msgs;
    const char *tokens;  // null: the project's own
    const char *error;
  } cases[] = {
      {"10 0 A\n5 0 B\n", nullptr, ":2: message 5 is out of order"},
      {"10 0 A\n10 0 B\n", nullptr, ":2: message 10 is out of order"},
      {"10 0 A \n", nullptr, ":1: the text ends in a blank"},
      {"# c\n\n10 0 \\q\n", nullptr, ":3: a bad escape"},
      {"1000000 0 A\n", nullptr, ":1: a message number"},
      {"10 A\n", nullptr, ":1: a blank and a class digit"},
      {"10 0  A\n", "[B]\n1 X\n[A]\n", ":3: group A is out of order"},
      {"10 0 A\n", "[A]\n2 X\n1 Y\n", ":3: token 1 is out of order"},
      {"10 0 A\n", "[A]\n1 X\n2 X\n", ":3: text X repeated"},
      {"10 0 A\n", "1 X\n", ":1: a token before the first group"},
  };
  for (auto &c : cases) {
    char mpath[] = "/tmp/velt_la_msg_XXXXXX", tpath[] = "/tmp/velt_la_tok_XXXXXX";
    close(mkstemp(mpath));
    close(mkstemp(tpath));
    std::ofstream(mpath) << c.msgs;
    if (c.tokens != nullptr) std::ofstream(tpath) << c.tokens;
    char err[256];
    EXPECT_FALSE(velt::la_build_data(mpath, c.tokens != nullptr ? tpath : toks.c_str(), nullptr, err, sizeof err))
        << c.msgs;
    EXPECT_NE(std::string(err).find(c.error), std::string::npos) << err;
    unlink(mpath);
    unlink(tpath);
  }
  // An escape gives its byte.
  char mpath[] = "/tmp/velt_la_msg_XXXXXX";
  close(mkstemp(mpath));
  std::ofstream(mpath) << "10 0 a\\xB6b\\\\c\n";
  char err[256];
  // The language opens by 0LA's FILE record of MESSAGE, from the
  // compiled dictionary of the staging root.
  ASSERT_TRUE(velt::la_build_data(mpath, toks.c_str(), la_testing::staging_root().c_str(), err, sizeof err)) << err;
  unlink(mpath);
  char lang[3] = {'0', '0', ' '};
  ASSERT_TRUE(la_slct(lang, com->base_scope));
  char buf[16];
  EXPECT_STREQ(la_get_str(buf, sizeof buf, 10),
               "a\xB6"
               "b\\c");
}

}  // namespace la_test
}  // namespace

namespace {
namespace la_test {

// The structure date of a FILE design record of the root; {~0, ~0} when
// there is none.
std::pair<u32, u32> dated(const char *app, const char *name) {
  velt::cat_file d(INIT_DFI_FDB, app, "00");
  d.fdb()->struct_date[0] = d.fdb()->struct_date[1] = 0;
  if (!d.open(com->base_scope, kFoNoDict | kFoSysdirOpt, 1, 0x0F)) return {~0u, ~0u};
  u8 *rec = fm_testing::buf(velt::cat_rec_len("FILE"));
  SET_BLANK(rec, velt::cat_rec_len("FILE"));
  ut_cpy_fill(rec, name, 8);
  arb *a = d.file();
  a->rec = rec;
  a->max_len = velt::cat_rec_len("FILE");
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoEqual;
  const bool found = fm_read(a) != 0;
  d.close();
  return found ? std::pair{get_u32le(rec + 132), get_u32le(rec + 136)} : std::pair{~0u, ~0u};
}

// The date an open of the file, as the engine opens it (date unknown), finds.
std::pair<u32, u32> opened(void (*init)(FDB *, KDB *, SDB *, const char *, const char *), const char *app,
                           const char *ver) {
  velt::cat_file f(init, app, ver);
  if (!f.open(com->base_scope, 0, 1, 0x0F)) return {~0u, ~0u};
  const std::pair<u32, u32> d{f.fdb()->struct_date[0], f.fdb()->struct_date[1]};
  f.close();
  return d;
}

void init_msg(FDB *fdb, KDB *kdb, SDB *sdb, const char *lang, const char *) { INIT_DMSG_FDB(fdb, kdb, sdb, lang); }

// 0AD's FILE records come from its compiled dictionary, dated as the
// compile dates 0AD's design files by name; the TOKEN open finds its date
// there and the MESSAGE open in 0LA's record, whose date a rebuild keeps.
TEST(LaBuild, TheOpensFindTheDatesOfTheCompiledDictionary) {
  ASSERT_NO_FATAL_FAILURE(la_testing::built_root(false));
  static const struct {
    const char *file;
    u32 date;
  } kFixed[] = {{"FILE", 2}, {"TOKEN", 3}, {"DOMAIN", 3}, {"ELEMENT", 2}, {"INITIAL", 1}};
  for (const auto &f : kFixed) EXPECT_EQ(dated("0AD", f.file), std::pair(0u, f.date)) << f.file;
  EXPECT_EQ(opened(INIT_DTOKEN_FDB, "0LA", "00"), std::pair(0u, 3u));
  const std::pair<u32, u32> msg = dated("0LA", "MESSAGE");
  EXPECT_NE(msg.first, 0u) << "a date of its own, neither empty nor a fixed one";
  EXPECT_NE(msg.first, ~0u);
  EXPECT_EQ(opened(init_msg, "00", nullptr), msg);
  char err[512];
  ASSERT_TRUE(velt::la_build_data(source("data/messages/00.msg").c_str(), source("data/tokens/tokens.src").c_str(),
                                  nullptr, err, sizeof err))
      << err;
  EXPECT_EQ(dated("0LA", "MESSAGE"), msg);
  EXPECT_EQ(opened(init_msg, "00", nullptr), msg);
}

// A root without 0AD's compiled dictionary is refused before anything is
// built; a root where the dictionary is still to be compiled gets no 0AD
// records at all.
TEST(LaBuild, ARootWithoutTheCompiledDictionaryIsRefused) {
  fm_testing::bind_disk();
  ASSERT_EQ(fm_testing::fresh_init(), 1);
  const std::string empty = velt_test::make_temp_dir("velt_la_dict");
  ASSERT_FALSE(empty.empty());
  char err[512];
  EXPECT_FALSE(velt::la_build_data(source("data/messages/00.msg").c_str(), source("data/tokens/tokens.src").c_str(),
                                   empty.c_str(), err, sizeof err));
  EXPECT_NE(std::string(err).find("holds no compiled dictionary of 0AD"), std::string::npos) << err;
  EXPECT_EQ(dated("0LA", "MESSAGE").first, ~0u) << "nothing built";
  ASSERT_TRUE(velt::la_build_data(source("data/messages/00.msg").c_str(), source("data/tokens/tokens.src").c_str(),
                                  nullptr, err, sizeof err))
      << err;
  for (const char *f : {"FILE", "TOKEN", "DOMAIN", "ELEMENT", "INITIAL"}) EXPECT_EQ(dated("0AD", f).first, ~0u) << f;
  std::filesystem::remove_all(empty);
}

}  // namespace la_test
}  // namespace
