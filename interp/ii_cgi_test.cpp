// The web form and the invocation stack: bodies decoded into items, the
// request read from standard input (a pipe here) under CONTENT_LENGTH, the
// items imported into a compiled fixture process's fields, the log, and
// the stack of a subroutine's ancestors.
#include "interp/ii_cgi.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_flow.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_calc.h"
#include "interp/testing/ii_testing_call.h"
#include "interp/testing/ii_testing_rt.h"
#include "process/pc_rec.h"
#include "runtime/pi_exec.h"
#include "types/cnv.h"
#include "types/date.h"

namespace {
namespace ii_cgi_test {

using namespace velt;
using ii_testing::call;
using ii_testing::pass;
using ii_testing::process;

// Rebuilds the spelling "AP:NAME(n)=value" from an item. The three texts are not NUL-terminated,
// so the prefix is cut at 3 characters and the others at their stored lengths. An occurrence of 0
// stands for none given and is left out.
std::string item_text(const cgi_item &it) {
  std::string s = it.ap != nullptr ? std::string(it.ap, 3) + ":" : "";
  s += std::string(it.name, it.name_len);
  if (it.occ != 0) s += "(" + std::to_string(it.occ) + ")";
  return s + "=" + std::string(it.value, it.value_len);
}

// Copies each item into a string of its own, because the items point into a buffer that the next
// cgi_decode replaces. Standard input and CONTENT_LENGTH play no part here.
std::vector<std::string> decode(const std::string &body) {
  cgi_decode(body.data(), static_cast<u32>(body.size()));
  std::vector<std::string> out;
  for (const cgi_item &it : cgi_head) out.push_back(item_text(it));
  return out;
}

TEST(CgiDecode, BodiesGiveTheirItems) {
  using v = std::vector<std::string>;
  // In "ab(1234)=3" the "(" is dropped when met, but four characters stand before the ")", more
  // than the 3 allowed, so the ")" and the digits stay in the name. In "x=a=b" the second "="
  // moves the value's start from 1 to 2, so the name becomes "Xa", its "a" kept small because it
  // was written as value text. An escaped "=" is plain text and does not end a name, which gives
  // "A=+". The colon of "AB:C" comes after two characters, not three, so it makes no prefix.
  struct {
    std::string body;
    v items;
  } cases[] = {
      {"name=Smith&city=New+York", {"NAME=Smith", "CITY=New York"}},
      {"ABC%3ANAME=1", {"ABC:NAME=1"}},
      {"ABC:NAME=1", {"ABC:NAME=1"}},
      {"QTY(3)=5", {"QTY(3)=5"}},
      {"QTY%283%29=5", {"QTY(3)=5"}},
      {"first_name=x", {"FIRST NAME=x"}},
      {"a=1&b", {"A=1"}},
      {"&&a=1&", {"A=1"}},
      {"ab(12)=3", {"AB(12)=3"}},
      {"ab(1234)=3", {"AB1234)=3"}},
      {"x=a(1)_b", {"X=a(1)_b"}},
      {"x=a=b", {"Xa=b"}},
      {"%41%3d%2b=1", {"A=+=1"}},
      {"a=%4", {"A=\x04"}},
      {"a=%4G", {"A=\x04"}},
      {"a=%G4", {"A=" + std::string(1, '\0')}},
      {"a=%", {"A=" + std::string(1, '\0')}},
      {std::string("a=1\0b=2", 7), {"A=1"}},
      {"AB:C=1", {"AB:C=1"}},
      {"", {}},
  };
  // A broken escape still yields one byte: "%4G" keeps the 4 read before the bad digit, while
  // "%G4" and a lone "%" give a zero byte, which the expected strings must hold by explicit
  // length.
  for (const auto &c : cases) EXPECT_EQ(decode(c.body), c.items) << c.body;
  // Lengths past 16 bits.
  const std::string big(70000, 'v');
  // A 16-bit length would turn 70000 into 4464 and cut the value short.
  EXPECT_EQ(decode("a=" + big + "&b=1"), (v{"A=" + big, "B=1"}));
  // The decoded request is global. Left in place, it would make a later RT_PARSE_CGIDATA return
  // without reading.
  cgi_reset();
  EXPECT_EQ(cgi_content, nullptr);
  EXPECT_TRUE(cgi_head.empty());
}

// Dates compile with their application's APPL record: a blank one.
const u8 *blank_appl(const char *, const char *) {
  // Static because the caller gets a pointer that must outlive the call.
  static u8 rec[kApplLen];
  std::memset(rec, ' ', sizeof rec);
  return rec;
}

// Standard input as a pipe holding the bytes; the old one back at the end.
struct stdin_pipe {
  // Initialized before the constructor's body runs, so it duplicates the real standard input and
  // not the pipe.
  int saved = ::dup(STDIN_FILENO);
  int w = -1;
  explicit stdin_pipe(const std::string &bytes) {
    int p[2];
    if (::pipe(p) != 0) std::abort();
    ::dup2(p[0], STDIN_FILENO);
    ::close(p[0]);
    w = p[1];
    put(bytes);
  }
  // Nothing reads while this writes, so the bytes must fit the pipe's buffer or the test would
  // block.
  void put(const std::string &bytes) const {
    if (!bytes.empty() && ::write(w, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  }
  // Closes the only write end, so that a reader gets end of file after the last byte. Without it,
  // a CONTENT_LENGTH larger than the body would leave the read waiting. The -1 makes the
  // destructor's second call harmless.
  void end() {
    if (w >= 0) ::close(w);
    w = -1;
  }
  // What is left unread (after end()).
  std::string rest() const {
    std::string s;
    char b[256];
    for (ssize_t n; (n = ::read(STDIN_FILENO, b, sizeof b)) > 0;) s.append(b, static_cast<size_t>(n));
    return s;
  }
  ~stdin_pipe() {
    end();
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
  }
};

// Sets up the runtime for each test and undoes what is process-wide: the parsed request, the APPL
// hook and both environment variables.
class Cgi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    ASSERT_NO_FATAL_FAILURE(ii_testing::seed_files());
    cgi_reset();
    cv_date_register();
    pi_get_dap_point = blank_appl;
    // The process number keeps test processes that run side by side from sharing a log.
    log = ::testing::TempDir() + "cgi_" + std::to_string(::getpid()) + ".log";
    // The log is opened for appending and keeps an existing file's mode, so a leftover would spoil
    // both the text and the mode checks. It would also make the symlink call fail.
    std::remove(log.c_str());
  }
  void TearDown() override {
    pi_get_dap_point = nullptr;
    ::unsetenv("CONTENT_LENGTH");
    ::unsetenv("VELT_CGIDATA_LOG");
    cgi_reset();
    std::remove(log.c_str());
  }
  // A log that was never created reads as an empty string.
  std::string log_text() const {
    std::ifstream in(log, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string log;
};

TEST_F(Cgi, ContentLengthMustBeAPlainNumberWithinTheLimit) {
  const std::string body = "a=1&b=2";
  // 1048577 is one past kCgiMaxBody: its seven digits pass the digit check and the range check
  // refuses it. "0" is a valid number, but the routine returns before reading. "3" takes "a=1" and
  // leaves the rest in the pipe, and "10" stops at the end of the 7 bytes there are.
  struct {
    const char *length;  // null: unset
    size_t items;
    std::string rest;
  } cases[] = {
      {nullptr, 0, body},   {"abc", 0, body}, {"-1", 0, body}, {"12x", 0, body}, {"+7", 0, body},
      {"1048577", 0, body}, {"0", 0, body},   {"7", 2, ""},    {"3", 1, "&b=2"}, {"10", 2, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length != nullptr ? c.length : "unset");
    // Without this, the content left by an accepted length would make the next round return at
    // once.
    cgi_reset();
    if (c.length != nullptr)
      ::setenv("CONTENT_LENGTH", c.length, 1);
    else
      ::unsetenv("CONTENT_LENGTH");
    stdin_pipe in(body);
    in.end();
    auto p = ii_testing::load_rt({call(",RT_PARSE_CGIDATA")});
    EXPECT_EQ(p->run(1), kEndNormal);
    // The routine returns 1 for a refused length too, so the result is the same in every row.
    EXPECT_EQ(ii_testing::tf10(*p), 'T');
    EXPECT_EQ(cgi_head.size(), c.items);
    EXPECT_EQ(cgi_content != nullptr, c.items != 0);
    EXPECT_EQ(in.rest(), c.rest);
  }
  // Parsed once: a second parse reads nothing more.
  cgi_reset();
  ::setenv("CONTENT_LENGTH", "3", 1);
  // A second read of 3 bytes would take "b=2", so both the item and the bytes left in the pipe
  // show that the second call read nothing.
  stdin_pipe in("a=1b=2");
  in.end();
  auto p = ii_testing::load_rt({call(",RT_PARSE_CGIDATA"), call(",RT_PARSE_CGIDATA")});
  EXPECT_EQ(p->run(1), kEndNormal);
  ASSERT_EQ(cgi_head.size(), 1u);
  EXPECT_EQ(item_text(cgi_head[0]), "A=1");
  EXPECT_EQ(in.rest(), "b=2");
}

TEST_F(Cgi, ImportConvertsEachValueAsTypedAndSkipsWhatItMayNotSet) {
  ASSERT_NO_FATAL_FAILURE(sc_testing::second_application());
  // Besides plain fields, the body tries what must be refused: an unknown name, another
  // application's field, two predefined fields through the "---" prefix, which the import turns
  // into "0LA", and occurrence 6 of SCLIST. "TST:a5" names the caller's own application and is
  // accepted. The escaped line feed in "x%0AFORGED" tries to start a line of its own in the log.
  const std::string body =
      "a10=Hello+Bob&p5=12&b4s=-3&ddate=20261225&hue=GREEN&wlist(3)=abc&nosuch=1&a6=after"
      "&TS2:T2A=zz&---:USER+ID=ZZZ&---:NEXT+PROCESS+NAME=EVIL&sclist(6)=XXXX&sclist(2)=ok"
      "&TST:a5=pw42&dtime=1230&x%0AFORGED=1&a4=x%4";
  ::setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
  ::setenv("VELT_CGIDATA_LOG", log.c_str(), 1);
  stdin_pipe in(body);
  in.end();
  auto p = ii_testing::load_rt({pass("TST", "A10"), pass("TST", "P5"), pass("TST", "B4S"), pass("TST", "DDATE"),
                                pass("TST", "HUE"), pass("TST", "WLIST"), pass("TST", "A6"), pass("TST", "A5"),
                                pass("TST", "A4"), pass("TST", "DTIME"), pass("TST", "SCLIST"), pass("TST", "SCA13"),
                                pass("0LA", "USER ID"), pass("0LA", "NEXT PROCESS NAME"), call(",RT_IMPORT_CGIDATA")});
  u8 *user = p->field("0LA", "USER ID");
  u8 *next = p->field("0LA", "NEXT PROCESS NAME");
  u8 *sca13 = p->field("TST", "SCA13");
  ASSERT_NE(user, nullptr);
  ASSERT_NE(next, nullptr);
  ASSERT_NE(sca13, nullptr);
  // Known contents, so that a write by a refused item would show in the checks after the run.
  std::memcpy(user, "USR", 3);
  std::memset(next, ' ', 30);
  std::memcpy(sca13, "SIXSIX", 6);
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(ii_testing::tf10(*p), 'T');
  using ii_testing::get_field;
  EXPECT_EQ(get_field(*p, "A10"), "Hello Bob ");
  EXPECT_EQ(get_field(*p, "P5"), "1200");
  EXPECT_EQ(get_field(*p, "B4S"), "-300");
  EXPECT_EQ(get_field(*p, "DDATE"), "25/12/2026");
  EXPECT_EQ(get_field(*p, "DTIME"), "12:30");
  EXPECT_EQ(ii_testing::text(p->field("TST", "HUE"), 10), "GREEN     ");
  // Occurrence 3 of a 6-byte element starts at (3 - 1) * 6 = 12, so the bytes on both sides must
  // stay zero.
  EXPECT_EQ(ii_testing::text(p->field("TST", "WLIST"), 30), std::string(12, '\0') + "abc   " + std::string(12, '\0'));
  EXPECT_EQ(get_field(*p, "A6"), "after ");
  EXPECT_EQ(get_field(*p, "A5"), "pw42 ");
  EXPECT_EQ(ii_testing::text(p->field("TST", "A4"), 4), "x\x04  ");
  EXPECT_EQ(ii_testing::text(user, 3), "USR");
  EXPECT_EQ(ii_testing::text(next, 30), std::string(30, ' '));
  EXPECT_EQ(ii_testing::text(sca13, 6), "SIXSIX");
  EXPECT_EQ(ii_testing::text(p->field("TST", "SCLIST"), 8), std::string(4, '\0') + "ok  ");

  const std::string text = log_text();
  EXPECT_NE(text.find("\nrt_parse_cgidata()\nContent-Length: " + std::to_string(body.size()) + "\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nrt_import_cgidata()\n"), std::string::npos);
  // The name is padded to 22 characters, here with 20 blanks. An item without an occurrence is
  // logged as 000, although the import treats it as occurrence 1.
  EXPECT_NE(text.find("TST:A5                    (000)=(   4)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("TST:NOSUCH                (000)=(   1)\n*** Failed to read ELEMENT record for this field\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("0LA:USER ID               (000)=(   3)\n** Field not updated, Field is not of the calling "
                      "application\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("TS2:T2A"), std::string::npos);
  EXPECT_NE(text.find("TST:X?FORGED"), std::string::npos) << text;
  EXPECT_EQ(text.find("\nFORGED"), std::string::npos) << text;
  EXPECT_NE(text.find("TST:SCLIST                (006)=(   4)\n** Field not updated, Occurrence is past the field\n"),
            std::string::npos)
      << text;
  // Covers values that were placed as well as values that were refused, since an item is logged
  // before it is checked.
  for (const char *value : {"pw42", "Hello", "EVIL", "ZZZ", "GREEN"})
    EXPECT_EQ(text.find(value), std::string::npos) << value << " is in the log";
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second import imports again.
  ii_testing::set_field(*p, "A10", "changed");
  ii_testing::set_field(*p, "B4S", "1");
  // The parse returns at once because cgi_content is still set, and the import walks the same
  // items again. Standard input is already at its end and is not needed.
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(get_field(*p, "A10"), "Hello Bob ");
  EXPECT_EQ(get_field(*p, "B4S"), "-300");
}

// Opening a link fails under O_NOFOLLOW, which leaves the log without a descriptor and its writes
// without effect. The import itself still succeeds.
TEST_F(Cgi, TheLogIsNeverWrittenThroughALink) {
  const std::string target = ::testing::TempDir() + "cgi_target_" + std::to_string(::getpid());
  // The unnamed stream closes at the end of the statement, so the text is in the file before the
  // process runs.
  std::ofstream(target) << "kept";
  ASSERT_EQ(::symlink(target.c_str(), log.c_str()), 0);
  ::setenv("CONTENT_LENGTH", "3", 1);
  ::setenv("VELT_CGIDATA_LOG", log.c_str(), 1);
  stdin_pipe in("a4=");
  in.end();
  auto p = ii_testing::load_rt({pass("TST", "A4"), call(",RT_IMPORT_CGIDATA")});
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(ii_testing::tf10(*p), 'T');
  std::ifstream t(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(t), {}), "kept");
  // TearDown removes only the link, not the file it points to.
  std::remove(target.c_str());
}

// ---- The stack ----

TEST_F(Cgi, PopulateStackListsTheAncestorsOfTheFamily) {
  ii_testing::family f = ii_testing::load_family({pass("TST", "SCFILE", 2), call(",RT_POPULATE_STACK")}, "TST");
  auto grand = ii_testing::load_rt({});
  auto other = ii_testing::load_rt({});
  PCB *sub = f.sub->pcb, *parent = f.parent->pcb;
  // The walk goes up while an ancestor's family is not 0 and not above the caller's. Parent and
  // grandparent at 5 are listed, and the next one at 6 ends it.
  sub->family = parent->family = grand->pcb->family = 5;
  other->pcb->family = 6;
  parent->inv.parent = grand->pcb;
  grand->pcb->inv.parent = other->pcb;
  std::memcpy(parent->inv.ver, "01", 2);
  parent->inv.type = 2;
  parent->inv.kind = 1;
  grand->pcb->inv.type = 1;
  u8 *frm = fm_testing::buf(cfrm_rec::kLen);
  frm[cfrm_rec::kType] = 2;
  put_u32le(frm + cfrm_rec::kSeq, 7);
  u8 *img = fm_testing::buf(cimg_rec::kLen);
  // A nonzero image number makes the record take the child's kImgChld, 12, instead of its
  // sequence, 99.
  img[cimg_rec::kNum] = 3;
  u8 *ch = fm_testing::buf(cchld_rec::kLen);
  ch[cchld_rec::kImgChld] = 12;
  put_u32le(ch + cchld_rec::kNum, 99);
  parent->cur_frame = frm;
  parent->cur_image = img;
  parent->cur_child = ch;
  // The grandparent has an image but no child: no alternate image, child 0.
  grand->pcb->cur_image = img;
  arb *out = la_create_fi(55 - 8, com->base_scope);
  ASSERT_NE(out, nullptr);
  out->rec = fm_testing::buf(55);
  // A filler that is neither zero nor blank, so that a byte the routine fails to set shows up in
  // the comparison.
  std::memset(out->rec.get(), 0xEE, 55);
  ii_testing::pass_file(*f.sub, out);
  EXPECT_EQ(f.sub->run(1), kEndNormal);
  EXPECT_EQ(ii_testing::tf10(*f.sub), 'T');
  const std::vector<std::string> recs = ii_testing::records(out, 55);
  ASSERT_EQ(recs.size(), 2u);
  // Spells out the expected 55 bytes by offset: four little-endian numbers to 15, four single
  // bytes at 16 to 19, the application at 20, the version at 23 and the name from 25 to 54.
  auto rec = [](u32 level, u32 family, u32 child, u32 frm_seq, u8 cls, u8 alt, u8 kind, u8 type, const PCB *p) {
    std::string r(55, '\0');
    u8 *b = reinterpret_cast<u8 *>(r.data());
    put_u32le(b, level);
    put_u32le(b + 4, family);
    put_u32le(b + 8, child);
    put_u32le(b + 12, frm_seq);
    b[16] = cls;
    b[17] = alt;
    b[18] = kind;
    b[19] = type;
    std::memcpy(b + 20, p->inv.ap, 3);
    std::memcpy(b + 23, p->inv.ver, 2);
    std::memcpy(b + 25, p->inv.name, 30);
    return r;
  };
  EXPECT_EQ(recs[0], rec(1, 5, 12, 7, 2, 3, 1, 2, parent));
  EXPECT_EQ(recs[1], rec(2, 5, 0, 0, 0, 0, 2, 1, grand->pcb));
  // A child without an alternate image gives its sequence.
  grand->pcb->inv.parent = nullptr;
  // With no image the alternate number is 0, so the record falls back to the child's sequence, 99.
  parent->cur_image = nullptr;
  arb *out2 = la_create_fi(55 - 8, com->base_scope);
  out2->rec = fm_testing::buf(55);
  ii_testing::family g = ii_testing::load_family({pass("TST", "SCFILE", 2), call(",RT_POPULATE_STACK")}, "TST");
  g.sub->pcb->family = 5;
  // Hangs the new subroutine under the first family's parent, whose child record is still set. The
  // family of 5 above is needed too, or the walk could stop at that parent.
  g.sub->pcb->inv.parent = parent;
  ii_testing::pass_file(*g.sub, out2);
  EXPECT_EQ(g.sub->run(1), kEndNormal);
  const std::vector<std::string> recs2 = ii_testing::records(out2, 55);
  ASSERT_EQ(recs2.size(), 2u);
  EXPECT_EQ(get_u32le(reinterpret_cast<const u8 *>(recs2[0].data()) + 8), 99u);
  EXPECT_EQ(recs2[0][17], 0);
}

}  // namespace ii_cgi_test
}  // namespace
