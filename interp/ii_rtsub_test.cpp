// The small runtime routines through CALL from compiled fixture processes:
// the version report, the getters of the process a subroutine acts for,
// the terminal emulator's strings on a scripted device, panning, the
// screen size, the security bits, the wait, the timeout and text streams.
#include "interp/ii_rtsub.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ss.h"
#include "core/ss_path.h"
#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "dict/testing/dd_files.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_flow.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_call.h"
#include "interp/testing/ii_testing_rt.h"
#include "process/pc_rec.h"
#include "runtime/pi_exec.h"
#include "term/tm_local.h"

namespace {
namespace ii_rtsub_test {

using namespace velt;
using ii_testing::call;
using ii_testing::pass;
using ii_testing::process;

// A memory file of len-byte records with a unique binary key of 4 bytes at
// key_off.
arb *keyed_file(u16 len, u16 key_off) {
  // The three descriptors start zeroed, so whatever the init calls below don't set reads as zero.
  auto *fdb = static_cast<FDB *>(fm_zalloc(sizeof(FDB)));
  auto *kdb = static_cast<KDB *>(fm_zalloc(sizeof(KDB)));
  auto *sdb = static_cast<SDB *>(fm_zalloc(sizeof(SDB)));
  // One ascending binary segment makes up the key. RT_VERSION needs it at offset 0, where its line
  // number goes, while the emulator test puts it at 80, behind the text of the line.
  init_sdb_func(sdb, 1, key_off, 4, kStBinary, kAscending);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 1);
  INIT_FDB(fdb, kClassMemory, len, 0, kdb, 1);
  // The counter gives each file of this test program its own name, so a later case can't open one
  // that an earlier case filled. Three letters, five digits and the NUL fill name's nine bytes,
  // which holds up to 99999 files.
  static u32 n = 0;
  char name[9];
  std::snprintf(name, sizeof name, "RTS%05u", ++n);
  INIT_DB_PATH(fdb, " LM", "0LA", "00", name, kPathData);
  // A failed create gives null, which callers must check before they use the file.
  arb *a = FM_CREATE(fdb, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F) ? fdb->fi_arb.get() : nullptr;
  if (a != nullptr) {
    // The record buffer and max_len belong to the handle and are set by hand here. The routines
    // rely on max_len: rt_version and rt_zobterm_exec size their own buffers from it.
    a->rec = fm_testing::buf(len);
    a->max_len = len;
  }
  return a;
}

// Writes bytes as one record through the file's own buffer. Nothing checks the size, so bytes must
// not be longer than the len given to keyed_file. The result is false when fm_write refuses the
// record, for instance for a key that is already there.
bool put_rec(arb *a, const std::string &bytes) {
  std::memcpy(a->rec.get(), bytes.data(), bytes.size());
  a->rec_len = static_cast<u16>(bytes.size());
  a->options = 0;
  return fm_write(a) != 0;
}

std::string le32(u32 v) {
  u8 b[4];
  put_u32le(b, v);
  return std::string(reinterpret_cast<char *>(b), 4);
}

// The scripted terminal: what the routines wrote, and the bytes they read.
struct zob_device {
  // The script and the log are function statics because the device's callbacks capture nothing and
  // so can't reach an object. All instances share them.
  static std::string &written() {
    static std::string s;
    return s;
  }
  static std::string &input() {
    static std::string s;
    return s;
  }
  // The position of the next byte to read in input(). What lies from here on is what the routine
  // left unread.
  static size_t &at() {
    static size_t n = 0;
    return n;
  }
  // Initialized before the constructor's body runs, so it holds the device that was in place
  // before the swap.
  const tm_device *saved = tm_dev;
  zob_device() {
    // The table is static because tm_dev keeps its address after the constructor returns. The
    // routines under test use just the last two entries, raw_write and read_byte, and refuse a
    // device that lacks either; the others are there to fill the table.
    static const tm_device d{[](tm_cmd *) -> u16 { return 0; },
                             []() -> u16 { return 0; },
                             [] {},
                             [](int, int, int, int) {},
                             [](int, int) {},
                             [](const char *b, size_t n) { written().append(b, n); },
                             []() -> int {
                               // A negative result means the end of input, on which rt_zobget
                               // gives up and answers 0.
                               if (at() >= input().size()) return -1;
                               // Without the cast to u8 a byte of 0x80 or more could turn negative
                               // and be taken for the end of input.
                               return static_cast<u8>(input()[at()++]);
                             }};
    // The statics outlive the object, so what an earlier test left in them is dropped before the
    // device goes in.
    written().clear();
    input().clear();
    at() = 0;
    tm_dev = &d;
  }
  // Runs on an early return from a failed ASSERT as well, so the next test doesn't inherit the
  // scripted device.
  ~zob_device() { tm_dev = saved; }
};

// The routines work through process-wide state: hooks, the break bit, the environment and the
// stream table. TearDown resets these whatever the test did, which is why the tests may set them
// without cleaning up.
class RtSub : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    ASSERT_NO_FATAL_FAILURE(ii_testing::seed_files());
    saved_host = host_info_point;
  }
  void TearDown() override {
    host_info_point = saved_host;
    rt_sleep_step = nullptr;
    tm_poll_point = nullptr;
    // rt_sleep looks at this bit after each step, so a bit left set would end the first wait of a
    // later test after one second.
    dbg_ctl_word &= ~kDbgCtlBreak;
    ::unsetenv("VELT_ZOBTERM");
    // Closes what a test left open and empties the table, so that stream numbers start from 1
    // again.
    rt_close_streams();
  }
  bool (*saved_host)(len_str *, len_str *, len_str *, len_str *) = nullptr;
};

// ---- RT_VERSION ----

struct host_texts {
  // Hands out a reference so that a case can change the name between runs; test_host has a fixed
  // signature and no other way to be told. The name must fit the 16 bytes kept for it, NUL
  // included.
  static const char *&name() {
    static const char *n = "HOSTA";
    return n;
  }
};

// Stands in for the host query. The four texts share one 64-byte buffer at offsets 0, 16, 32 and
// 48, allocated on the first call and kept, since the caller reads them through the len_str values
// after this returns. The lengths are given without the NUL, such as 7 for "Pentium".
bool test_host(len_str *serial, len_str *model, len_str *type, len_str *name) {
  static char *buf = nullptr;
  if (buf == nullptr) buf = reinterpret_cast<char *>(fm_testing::buf(64));
  std::strcpy(buf, "0-1234abcd");
  std::strcpy(buf + 16, "Pentium");
  std::strcpy(buf + 32, "PC Compatible");
  std::strcpy(buf + 48, host_texts::name());
  *serial = {10, 0, buf};
  *model = {7, 0, buf + 16};
  *type = {13, 0, buf + 32};
  *name = {static_cast<u16>(std::strlen(host_texts::name())), 0, buf + 48};
  return true;
}

TEST_F(RtSub, VersionWritesItsLinesThroughItsOwnBuffer) {
  host_info_point = test_host;
  struct {
    const char *what, *host;
    bool line5_there;
    u32 written;
    std::vector<u32> lines;
  } cases[] = {
      {"all", "HOSTA", false, 13, {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13}},
      {"no computer name", "", false, 12, {0, 1, 2, 3, 4, 5, 7, 9, 10, 11, 12, 13}},
      {"line 5 there", "HOSTA", true, 12, {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    host_texts::name() = c.host;
    auto p = ii_testing::load_rt({pass("TST", "SCFILE", 2), call(",RT_VERSION")});
    arb *f = keyed_file(94, 0);
    ASSERT_NE(f, nullptr);
    if (c.line5_there) {
      ASSERT_TRUE(put_rec(f, le32(5) + std::string(90, 'k')));
    }
    // rt_version points the file at a buffer of its own while it writes. The address kept here and
    // the length 7, which is not the report's 94, show whether both were put back.
    u8 *buffer = f->rec.get();
    f->rec_len = 7;
    ii_testing::pass_file(*p, f);
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(ii_testing::tf10(*p), 'T');
    EXPECT_EQ(ii_testing::call_result(*p), c.written);
    EXPECT_EQ(f->rec.get(), buffer);
    EXPECT_EQ(f->rec_len, 7);
    // The first four bytes of each record are its line number. Comparing the whole list checks the
    // order the records come in as well as which lines exist.
    const std::vector<std::string> recs = ii_testing::records(f, 94);
    std::vector<u32> lines;
    for (const std::string &r : recs) lines.push_back(get_u32le(reinterpret_cast<const u8 *>(r.data())));
    EXPECT_EQ(lines, c.lines);
    std::map<u32, std::string> by_line;
    for (const std::string &r : recs) by_line[get_u32le(reinterpret_cast<const u8 *>(r.data()))] = r.substr(4);
    // Builds the 90 bytes that follow the line number as version_writer lays them out: the label
    // filled to 30 with blanks, then the value cut at 60 and filled to 60.
    auto row = [](const char *label, const std::string &value) {
      std::string s = label;
      s.resize(30, ' ');
      std::string v = value.substr(0, 60);
      v.resize(60, ' ');
      return s + v;
    };
    EXPECT_EQ(by_line[0], row("Engine Version", "4.0.a"));
    EXPECT_EQ(by_line[3], row("Host Type", "PC Compatible"));
    // The record that was there first must keep its 90 'k' bytes: a refused write replaces
    // nothing.
    EXPECT_EQ(by_line[5], c.line5_there ? std::string(90, 'k') : row("Host Serial No.", "0-1234abcd"));
    EXPECT_EQ(by_line[7], row("OS Type", "LINUX"));
    EXPECT_EQ(by_line[9], row("C-ISAM Version", "Not Available"));
    // The process runs inside the test program, so both see the same process ID.
    EXPECT_EQ(by_line[11], row("Process ID", std::to_string(::getpid())));
    if (*c.host != 0) {
      EXPECT_EQ(by_line[6], row("Host Name", c.host));
    }
    // The date is that of the build of the routine's source, which can differ from this file's, so
    // the label and the length are compared but not the value.
    EXPECT_EQ(by_line[1].substr(0, 30), row("Compile Date", "").substr(0, 30));
    EXPECT_EQ(by_line[1].size(), 90u);
  }
  // No file: nothing to write, false.
  auto p = ii_testing::load_rt({call(",RT_VERSION")});
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(ii_testing::tf10(*p), 'F');
}

// ---- Getters ----

TEST_F(RtSub, GettersCopyTheParentsFacts) {
  ii_testing::family f = ii_testing::load_family(
      {pass("TST", "A4", 1, '1'), call(",RT_GET_AP"), pass("TST", "A5", 1, '1'), call(",RT_GET_VER"),
       pass("TST", "A300", 1, '1'), call(",RT_GET_PROC_NAM"), pass("TST", "B1U", 1, '1'), call(",RT_GET_PROC_TYPE"),
       pass("TST", "B1S", 1, '1'), call(",RT_GET_FRM_CLASS"), pass("TST", "B4S", 1, '1'), call(",RT_GET_FRM_SNO"),
       pass("TST", "AT1", 1, '1'), call(",RT_GET_ALT_IMG_NO")},
      "TST");
  // The getters answer for the process that called the subroutine, so the facts are planted in the
  // parent's block and the CALLs run in the sub.
  PCB *parent = f.parent->pcb;
  std::memcpy(parent->inv.ver, "07", 2);
  parent->inv.type = 3;
  // The frame and the image are bare buffers with just the bytes the getters read filled in. The
  // sequence number has four different bytes, so a short or reordered copy would show.
  u8 *frm = fm_testing::buf(cfrm_rec::kLen);
  frm[cfrm_rec::kType] = 4;
  put_u32le(frm + cfrm_rec::kSeq, 0x01020304);
  u8 *img = fm_testing::buf(cimg_rec::kLen);
  img[cimg_rec::kNum] = 9;
  parent->cur_frame = frm;
  parent->cur_image = img;
  ii_testing::set_tst(*f.sub, "AT1", "x");
  // Blanked first because the getters copy a fixed number of bytes and fill nothing: 3 bytes into
  // A4 leave one blank, 2 into A5 leave three.
  ii_testing::set_tst(*f.sub, "A4", "");
  ii_testing::set_tst(*f.sub, "A5", "");
  EXPECT_EQ(f.sub->run(1), kEndNormal);
  EXPECT_EQ(ii_testing::get_tst(*f.sub, "A4"), "TST ");
  EXPECT_EQ(ii_testing::get_tst(*f.sub, "A5"), "07   ");
  // The name is a fixed field of 30 bytes, compared by length and not up to a NUL.
  EXPECT_EQ(ii_testing::get_tst(*f.sub, "A300").substr(0, 30), std::string(parent->inv.name, 30));
  EXPECT_EQ(ii_testing::tst_field(*f.sub, "B1U")[0], 3);
  EXPECT_EQ(ii_testing::tst_field(*f.sub, "B1S")[0], 4);
  EXPECT_EQ(get_u32le(ii_testing::tst_field(*f.sub, "B4S")), 0x01020304u);
  EXPECT_EQ(ii_testing::tst_field(*f.sub, "AT1")[0], 9);
  EXPECT_EQ(ii_testing::tf10(*f.sub), 'T');
  // No frame, no image: false, the fields kept.
  for (const char *getter : {",RT_GET_FRM_CLASS", ",RT_GET_FRM_SNO", ",RT_GET_ALT_IMG_NO"}) {
    ii_testing::family g = ii_testing::load_family({pass("TST", "B4S", 1, '1'), call(getter)}, "TST");
    // This family has no frame or image planted, so give() gets a null source and returns before
    // it writes. The 77 would be lost if it copied anything.
    put_u32le(ii_testing::tst_field(*g.sub, "B4S"), 77);
    EXPECT_EQ(g.sub->run(1), kEndNormal);
    EXPECT_EQ(ii_testing::tf10(*g.sub), 'F') << getter;
    EXPECT_EQ(get_u32le(ii_testing::tst_field(*g.sub, "B4S")), 77u) << getter;
  }
  // No parent: false.
  auto p = ii_testing::load_rt({pass("TST", "A4", 1, '1'), call(",RT_GET_AP")});
  ii_testing::set_tst(*p, "A4", "old");
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(ii_testing::tf10(*p), 'F');
  EXPECT_EQ(ii_testing::get_tst(*p, "A4"), "old ");
}

// A message's text with its parameter, the parameter's trailing blanks
// dropped, blank-filled to the field; a number that is no message's or a
// number of 0 leaves the field as it was.
TEST_F(RtSub, GetMsgGivesTheTextWithItsParameter) {
  auto p = ii_testing::load_rt(
      {pass("TST", "A300", 1, '1'), pass("TST", "B4S", 1, '0'), pass("TST", "A4", 1, '0'), call(",RT_GET_MSG")});
  // Field 1 is the message number and field 2 the text for ~1. A4 is four bytes wide and holds
  // "C2" with two blanks after it, which must not reach the message.
  put_u32le(ii_testing::tst_field(*p, "B4S"), 309010);
  ii_testing::set_tst(*p, "A4", "C2");
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(ii_testing::tf10(*p), 'T');
  // The finished text is 17 characters long, so 283 blanks fill the 300-byte field.
  EXPECT_EQ(ii_testing::get_tst(*p, "A300"), "Customer C2 added" + std::string(300 - 17, ' '));
  ii_testing::set_tst(*p, "A300", "old");
  // A number of 0 makes rt_get_msg return before it looks a text up or writes field 0, so "old"
  // stays.
  put_u32le(ii_testing::tst_field(*p, "B4S"), 0);
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(ii_testing::tf10(*p), 'F');
  EXPECT_EQ(ii_testing::get_tst(*p, "A300").substr(0, 4), "old ");
}

// Each ~k takes the field passed k-th after the number; a number placed
// in the text fails the call with the field kept (its stored bytes are no
// text), a number the text does not place is let be.
TEST_F(RtSub, GetMsgPlacesEachParameterAndRefusesANumbersBytes) {
  // The first message places both ~1 and ~2, so P5 fails it in either position. The last one
  // places neither, so the same P5 does no harm there, nor does B4S, which is passed both as the
  // message number and as the second parameter.
  const struct {
    u32 msg;
    const char *second, *third;
    char tf;
    std::string want;
  } cases[] = {
      {309130, "A4", "A12", 'T', "A number of up to 12 digits and 2 decimals"},
      {309130, "A4", "P5", 'F', "old"},
      {309130, "P5", "A12", 'F', "old"},
      {309160, "P5", "B4S", 'T', "ENTER or END to go on"},
  };
  for (const auto &c : cases) {
    auto p = ii_testing::load_rt({pass("TST", "A300", 1, '1'), pass("TST", "B4S", 1, '0'),
                                  pass("TST", c.second, 1, '0'), pass("TST", c.third, 1, '0'), call(",RT_GET_MSG")});
    ii_testing::set_tst(*p, "A300", "old");
    put_u32le(ii_testing::tst_field(*p, "B4S"), c.msg);
    // Just the text fields need a value. B4S already holds the message number, and what P5 holds
    // doesn't matter, since its type alone decides.
    for (const char *f : {c.second, c.third}) {
      if (std::string(f) == "A4") ii_testing::set_tst(*p, "A4", "12");
      if (std::string(f) == "A12") ii_testing::set_tst(*p, "A12", "2");
    }
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(ii_testing::tf10(*p), c.tf) << c.msg << " " << c.second << " " << c.third;
    // One character more than the wanted text is compared: the blank shows that nothing follows
    // it, or that "old" was left alone.
    EXPECT_EQ(ii_testing::get_tst(*p, "A300").substr(0, c.want.size() + 1), c.want + " ") << c.second << c.third;
  }
}

// ---- The terminal emulator ----

TEST_F(RtSub, ZobtermExecWritesTheFilesLinesInOneControlString) {
  zob_device dev;
  ::setenv("VELT_ZOBTERM", "1", 1);
  auto p = ii_testing::load_rt({pass("TST", "SCFILE", 2), call(",RT_ZOBTERM_EXEC")});
  // The records are 84 bytes: 80 of text, then the sequence number as the key. The key gives the
  // reading order, and since rt_zobterm_exec takes at most 80 bytes of a record, it stays out of
  // the output.
  arb *f = keyed_file(84, 80);
  ASSERT_NE(f, nullptr);
  u32 seq = 0;
  for (const char *line : {"ab", "", "c"}) {
    std::string r = line;
    r.resize(80, ' ');
    ASSERT_TRUE(put_rec(f, r + le32(++seq)));
  }
  ii_testing::pass_file(*p, f);
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(ii_testing::tf10(*p), 'T');
  // Each line loses its trailing blanks and gets a newline: "ab" gives three bytes, the blank
  // record a newline alone. The opening and closing sequences come once, around all the lines.
  EXPECT_EQ(zob_device::written(), "\x1bP4.zab\n\nc\n\x1b\\");
}

TEST_F(RtSub, ZobPutAndGetSpeakOnlyToTheLocalEmulator) {
  zob_device dev;
  struct {
    const char *what;
    bool env, net;
    std::string input;
    char tf;
    std::string field, next;
  } cases[] = {
      {"a reply", true, false, std::string("hello world\0Z", 13), 'T', "hello-----", "Z"},
      {"input ends first", true, false, "abc", 'F', "abc-------", ""},
      {"no emulator asked for", false, false, std::string("hi\0", 3), 'F', "----------", std::string("hi\0", 3)},
      {"a network terminal", true, true, std::string("hi\0", 3), 'F', "----------", std::string("hi\0", 3)},
  };
  // RT_ZOBGET is asked for 5 bytes with a 10-byte field. Of "hello world" it keeps "hello", but it
  // reads on to the NUL, so the next read starts at "Z". If the input ends first, the three bytes
  // that came stay in the field though the answer is false. In the last two cases the device isn't
  // touched at all.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.env)
      ::setenv("VELT_ZOBTERM", "1", 1);
    else
      ::unsetenv("VELT_ZOBTERM");
    // Any number but 0 marks a network terminal for the routines; 99 is not used as a socket here.
    com->net_socket = c.net ? 99 : 0;
    zob_device::written().clear();
    zob_device::input() = c.input;
    zob_device::at() = 0;
    auto p = ii_testing::load_rt({pass("TST", "AT1"), call(",RT_ZOBPUT"), pass("TST", "A10", 1, '1'),
                                  pass("TST", "B4S", 1, '1'), call(",RT_ZOBGET")});
    ii_testing::set_tst(*p, "AT1", "x");
    ii_testing::set_tst(*p, "A10", "----------");
    put_u32le(ii_testing::tst_field(*p, "B4S"), 5);
    EXPECT_EQ(p->run(1), kEndNormal);
    // Put back before the checks, since com is shared with the tests that follow.
    com->net_socket = 0;
    EXPECT_EQ(ii_testing::tf10(*p), c.tf);
    EXPECT_EQ(ii_testing::get_tst(*p, "A10"), c.field);
    // The length is input to RT_ZOBGET and stays 5 even when fewer bytes came, unlike in
    // RT_READ_STREAM, which stores the length it read.
    EXPECT_EQ(get_u32le(ii_testing::tst_field(*p, "B4S")), 5u);
    EXPECT_EQ(zob_device::input().substr(zob_device::at()), c.next);
    // RT_ZOBPUT runs first in the same process and obeys the same conditions, so the log is empty
    // whenever the emulator is refused.
    EXPECT_EQ(zob_device::written(), c.env && !c.net ? "$START$ x $STOP$" : "");
  }
}

// ---- Screen ----

TEST_F(RtSub, PanBitsScreenWidthAndSize) {
  struct {
    std::vector<std::pair<const char *, char>> steps;
    u8 start, pan;
  } cases[] = {
      {{{",RT_PAN", '0'}, {",RT_VPAN", '1'}}, 1, 0},
      {{{",RT_PAN", '0'}, {",RT_VPAN", '0'}}, 1, 2},
      {{{",RT_VPAN", '0'}, {",RT_PAN", '1'}}, 0, 3},
      {{{",RT_VPAN", '1'}, {",RT_PAN", 'x'}}, 3, 1},
  };
  // RT_PAN sets bit 0 on '1', while RT_VPAN works the other way round and sets bit 1 on '0'. In
  // the third case 0 becomes 2 and then 3. In the fourth, RT_VPAN '1' turns 3 into 1, and 'x',
  // which is neither '0' nor '1', leaves it so.
  for (const auto &c : cases) {
    std::vector<sc_testing::stmt> s;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      // Each step has a field of its own because both values are stored before the run starts.
      s.push_back(pass("TST", i == 0 ? "AT1" : "AT2"));
      s.push_back(call(c.steps[i].first));
    }
    auto p = ii_testing::load_rt(s);
    ii_testing::set_tst(*p, "AT1", std::string(1, c.steps[0].second));
    ii_testing::set_tst(*p, "AT2", std::string(1, c.steps[1].second));
    com->pan_ctl = c.start;
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(com->pan_ctl, c.pan) << c.steps[0].first << c.steps[0].second << c.steps[1].first << c.steps[1].second;
  }
  // The size belongs to the shared com block, so it is kept here and put back after the loop.
  const u32 rows = com->trm_rows, cols = com->trm_cols;
  // 80 is the edge: a screen counts as wide from 81 columns on.
  for (u32 width : {80u, 132u}) {
    com->trm_rows = 25;
    com->trm_cols = width;
    auto p = ii_testing::load_rt(
        {call(",RT_WIDE_SCREEN", 0), pass("TST", "B4S", 1, '1'), pass("TST", "B4N", 1, '1'), call(",RT_SCREEN_SIZE")});
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(get_u32le(pcb_call_result(p->pcb)), 1u);
    EXPECT_EQ(get_u32le(ii_testing::tst_field(*p, "B4S")), 25u);
    EXPECT_EQ(get_u32le(ii_testing::tst_field(*p, "B4N")), width);
    auto w = ii_testing::load_rt({call(",RT_WIDE_SCREEN")});
    EXPECT_EQ(w->run(1), kEndNormal);
    EXPECT_EQ(ii_testing::tf10(*w), width > 80 ? 'T' : 'F') << width;
  }
  com->trm_rows = rows;
  com->trm_cols = cols;
}

// ---- Security bits ----

TEST_F(RtSub, SecrBitsStayInsideTheBitString) {
  // Start bit 6 over a 60-byte string: bits 6 to 105 set, then read back.
  auto p = ii_testing::load_rt(
      {pass("TST", "B2U", 1, '1'), pass("TST", "A300", 1, '1'), pass("0LA", "TEMP ALPHA", 1, '1'), pass("TST", "A4"),
       pass("TST", "AT1"), call(",RT_SECR_BITS"), pass("TST", "B2U", 1, '1'), pass("TST", "A300", 1, '1'),
       pass("0LA", "TEMP ALPHA", 1, '1'), pass("TST", "A4"), pass("TST", "AT2"), call(",RT_SECR_BITS")});
  // The arguments are the start bit, the flags, the bit string, a fourth that rt_secr_bits doesn't
  // read, and the direction. '1' packs the flags into bits and anything else unpacks them.
  put_u16le(ii_testing::tst_field(*p, "B2U"), 6);
  // The routine handles at most 100 flags, so "rest" behind them must come through both calls
  // unchanged.
  ii_testing::set_tst(*p, "A300", std::string(100, '1') + "rest");
  ii_testing::set_tst(*p, "AT1", "1");
  ii_testing::set_tst(*p, "AT2", "0");
  u8 *bits = p->field("0LA", "TEMP ALPHA");
  ASSERT_NE(bits, nullptr);
  std::memset(bits, 0, 60);
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(ii_testing::tf10(*p), 'T');
  // Bits count from the lowest of each byte. From bit 6 on, two flags fill the top of byte 0
  // (0xC0), 96 fill bytes 1 to 12, and the last two are bits 104 and 105, the low end of byte 13
  // (0x03).
  std::vector<u8> want(60, 0);
  want[0] = 0xC0;
  for (int i = 1; i <= 12; ++i) want[i] = 0xFF;
  want[13] = 0x03;
  EXPECT_EQ(std::vector<u8>(bits, bits + 60), want);
  EXPECT_EQ(ii_testing::get_tst(*p, "A300").substr(0, 104), std::string(100, '1') + "rest");

  // A 4-byte bit string: only its 26 bits from bit 6 are written or read.
  auto q = ii_testing::load_rt({pass("TST", "B2U", 1, '1'), pass("TST", "A300", 1, '1'), pass("TST", "A4", 1, '1'),
                                pass("TST", "A5"), pass("TST", "AT1"), call(",RT_SECR_BITS"),
                                pass("TST", "B2U", 1, '1'), pass("TST", "A300", 1, '1'), pass("TST", "A4", 1, '1'),
                                pass("TST", "A5"), pass("TST", "AT2"), call(",RT_SECR_BITS")});
  put_u16le(ii_testing::tst_field(*q, "B2U"), 6);
  ii_testing::set_tst(*q, "A300", std::string(100, '1'));
  ii_testing::set_tst(*q, "AT1", "1");
  ii_testing::set_tst(*q, "AT2", "0");
  std::memset(ii_testing::tst_field(*q, "A4"), 0, 4);
  EXPECT_EQ(q->run(1), kEndNormal);
  const u8 *b4 = ii_testing::tst_field(*q, "A4");
  // Four bytes hold 32 bits, and 6 of them lie before the start, so 26 flags find a place. The
  // other 74 are skipped, not written behind the field.
  EXPECT_EQ(std::vector<u8>(b4, b4 + 4), (std::vector<u8>{0xC0, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(ii_testing::get_tst(*q, "A300").substr(0, 100), std::string(100, '1'));
  // Read back from a string with bit 7 clear: position 1 becomes '0', those
  // past the string stay as they were.
  auto r = ii_testing::load_rt({pass("TST", "B2U", 1, '1'), pass("TST", "A300", 1, '1'), pass("TST", "A4", 1, '1'),
                                pass("TST", "A5"), pass("TST", "AT2"), call(",RT_SECR_BITS")});
  put_u16le(ii_testing::tst_field(*r, "B2U"), 6);
  // 'x' is neither of the two characters the routine writes, so every position it leaves alone can
  // be told apart.
  ii_testing::set_tst(*r, "A300", std::string(100, 'x'));
  ii_testing::set_tst(*r, "AT2", "0");
  // 0x40 has bit 6 set and bit 7 clear, which gives "1" and "0". The three full bytes give 24
  // ones, and the remaining 74 positions have no bit behind them.
  const u8 four[4] = {0x40, 0xFF, 0xFF, 0xFF};
  std::memcpy(ii_testing::tst_field(*r, "A4"), four, 4);
  EXPECT_EQ(r->run(1), kEndNormal);
  EXPECT_EQ(ii_testing::get_tst(*r, "A300").substr(0, 100),
            "1" + std::string(1, '0') + std::string(24, '1') + std::string(74, 'x'));
}

// ---- Waiting and the timeout ----

struct sleep_counts {
  static std::string &log() {
    static std::string s;
    return s;
  }
  // Counts down with each counted yield, and the cancel key comes when it reaches 0. A start of -1
  // moves away from 0, so no key comes.
  static int &cancel_at() {
    static int n = 0;
    return n;
  }
};

TEST_F(RtSub, SleepStepsAndYieldsAndABreakEndsIt) {
  // Replaces the one-second sleep, so the test takes no real time and the log shows the order of
  // steps and yields.
  rt_sleep_step = [] { sleep_counts::log() += 's'; };
  // The executor's own yields before the wait are not counted.
  tm_poll_point = [](tm_key_msg *out) -> int {
    // rt_sleep takes its step before it yields, so an 's' is in the log before the first yield
    // that belongs to the wait.
    if (sleep_counts::log().empty()) return 0;
    sleep_counts::log() += 'y';
    if (--sleep_counts::cancel_at() != 0) return 0;
    out->key = velt::kKeyCancel;
    out->aux = 0;
    return 1;
  };
  struct {
    int cancel_at;
    std::string log;
    u32 end;
    char tf;
  } cases[] = {{-1, "sysysy", kEndNormal, 'T'}, {2, "sysy", kEndAbort, 'F'}};
  // Three seconds without a key give three pairs of "sy". With 2, the second yield delivers the
  // cancel key, rt_sleep sees the request right after it and leaves, so the third pair is missing
  // and the process ends with kEndAbort.
  for (const auto &c : cases) {
    sleep_counts::log().clear();
    sleep_counts::cancel_at() = c.cancel_at;
    auto p = ii_testing::load_rt({pass("TST", "B2U"), call(",RT_SLEEP"), call(",RT_SET_VELT")});
    put_u16le(ii_testing::tst_field(*p, "B2U"), 3);
    EXPECT_EQ(p->run(1), c.end);
    EXPECT_EQ(sleep_counts::log(), c.log);
    if (c.end == kEndNormal) {
      EXPECT_EQ(ii_testing::tf10(*p), c.tf) << "the statement after the wait ran";
    }
    // The break would otherwise still be set for the runs that follow.
    dbg_ctl_word &= ~kDbgCtlBreak;
  }
  // Without a PCB or seconds: false at once.
  sleep_counts::log().clear();
  for (const char *name : {".RT_SLEEP", ",RT_SLEEP"}) {
    auto p = ii_testing::load_rt({call(name)});
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(ii_testing::tf10(*p), 'F');
  }
  // An empty log shows that the answer came before any step of the wait.
  EXPECT_EQ(sleep_counts::log(), "");
}

TEST_F(RtSub, SetTimeoutStoresTheSecondsInTheCallersBlock) {
  auto p = ii_testing::load_rt({pass("TST", "B2U"), call(",RT_SET_TIMEOUT")});
  put_u16le(ii_testing::tst_field(*p, "B2U"), 90);
  // A value unlike both 90 and 0, so the check below shows that the routine stored something.
  p->pcb->rt_timeout = 5;
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(ii_testing::tf10(*p), 'T');
  EXPECT_EQ(p->pcb->rt_timeout, 90u);
  auto q = ii_testing::load_rt({call(".RT_SET_TIMEOUT")});
  EXPECT_EQ(q->run(1), kEndNormal);
  EXPECT_EQ(ii_testing::tf10(*q), 'F');
}

// ---- Streams ----

TEST_F(RtSub, StreamsWriteReadAndCloseByTheirNumbers) {
  // A directory of this run's own: other runs of the test would write a
  // shared file between this one's write and its reads.
  const velt_test::scoped_temp_dir dir("velt_rt_stream");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.path() + "/rt_stream.txt";
  // A300 the path, A4 the mode, B4S the handle, A10 the text or the line,
  // B4N the line's length.
  auto stream_call = [&](std::vector<sc_testing::stmt> s) {
    // Each sequence of calls runs in a new process. The streams belong to the whole run, not to a
    // process, so a number stays good after the process that opened it.
    auto p = ii_testing::load_rt(std::move(s));
    ii_testing::set_tst(*p, "A300", path);
    return p;
  };
  auto w = stream_call({pass("TST", "A300"), pass("TST", "A4"), pass("TST", "B4S", 1, '1'), call(",RT_OPEN_STREAM"),
                        pass("TST", "A10"), pass("TST", "B4S", 1, '1'), call(",RT_WRITE_STREAM"),
                        pass("TST", "B4S", 1, '1'), call(",RT_CLOSE_STREAM")});
  // The field is filled with blanks behind the mode, and rt_open_stream strips them, as it does
  // for the path, before it calls fopen.
  ii_testing::set_tst(*w, "A4", "w");
  // The text "a\nb\n" and NULs after it.
  std::memcpy(ii_testing::tst_field(*w, "A10"), "a\nb\n\0\0\0\0\0\0", 10);
  EXPECT_EQ(w->run(1), kEndNormal);
  EXPECT_EQ(ii_testing::tf10(*w), 'T');
  // Four of the field's ten bytes reach the file, because the text ends at its first NUL.
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a\nb\n");

  auto r = stream_call({pass("TST", "A300"), pass("TST", "A4"), pass("TST", "B4S", 1, '1'), call(",RT_OPEN_STREAM")});
  ii_testing::set_tst(*r, "A4", "r");
  EXPECT_EQ(r->run(1), kEndNormal);
  // Carried into the later processes by hand. Numbers start from 1, so 0 can't stand for an open
  // stream.
  const u32 handle = get_u32le(ii_testing::tst_field(*r, "B4S"));
  EXPECT_NE(handle, 0u);
  struct {
    u32 len;
    char tf;
    std::string field;
    u32 len_after;
  } reads[] = {{10, 'T', std::string("a\n\0-------", 10), 2},
               {3, 'T', std::string("b\n\0-------", 10), 2},
               {10, 'F', "----------", 10}};
  // The length passed in counts the NUL. With 3, two characters fit, which is just "b\n". The
  // routine writes the line and its NUL and leaves the rest of the dashes. At the end of the file
  // it changes neither the field nor the length, so the 10 remains.
  for (const auto &c : reads) {
    auto p = ii_testing::load_rt(
        {pass("TST", "A10", 1, '1'), pass("TST", "B4N", 1, '1'), pass("TST", "B4S", 1, '1'), call(",RT_READ_STREAM")});
    ii_testing::set_tst(*p, "A10", "----------");
    put_u32le(ii_testing::tst_field(*p, "B4S"), handle);
    put_u32le(ii_testing::tst_field(*p, "B4N"), c.len);
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(ii_testing::tf10(*p), c.tf) << c.len;
    EXPECT_EQ(ii_testing::get_tst(*p, "A10"), c.field);
    EXPECT_EQ(get_u32le(ii_testing::tst_field(*p, "B4N")), c.len_after);
  }
  // A line longer than the length less one comes in two reads.
  {
    // The temporary closes at the end of this statement, so the line is in the file before the
    // next open reads it.
    std::ofstream(path, std::ios::binary) << "abcdef\n";
    auto o = stream_call({pass("TST", "A300"), pass("TST", "A4"), pass("TST", "B4S", 1, '1'), call(",RT_OPEN_STREAM")});
    ii_testing::set_tst(*o, "A4", "r");
    EXPECT_EQ(o->run(1), kEndNormal);
    const u32 h = get_u32le(ii_testing::tst_field(*o, "B4S"));
    std::vector<std::string> got;
    for (int i = 0; i < 2; ++i) {
      auto p = ii_testing::load_rt({pass("TST", "A10", 1, '1'), pass("TST", "B4N", 1, '1'), pass("TST", "B4S", 1, '1'),
                                    call(",RT_READ_STREAM")});
      put_u32le(ii_testing::tst_field(*p, "B4S"), h);
      // A length of 5 leaves room for four characters and the NUL: the first read gives "abcd" and
      // the second goes on with "ef\n".
      put_u32le(ii_testing::tst_field(*p, "B4N"), 5);
      EXPECT_EQ(p->run(1), kEndNormal);
      const std::string f = ii_testing::get_tst(*p, "A10");
      got.push_back(f.substr(0, f.find('\0')));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"abcd", "ef\n"}));
  }
  // Handles never opened, closed or made up, and a length below 2: false.
  auto c = ii_testing::load_rt({pass("TST", "B4S", 1, '1'), call(",RT_CLOSE_STREAM")});
  // From here to the end of the loop below no stream may be opened: rt_open_stream reuses the
  // lowest free number, which would make this handle good again.
  put_u32le(ii_testing::tst_field(*c, "B4S"), handle);
  EXPECT_EQ(c->run(1), kEndNormal);
  EXPECT_EQ(ii_testing::tf10(*c), 'T');
  struct {
    u32 handle, len;
  } bad[] = {{handle, 10}, {0, 10}, {12345, 10}, {0x7FFFFFFF, 10}};
  // The closed handle still lies within the table but its place is empty; 0 is below the first
  // number, and the other two lie past the end. The length of 10 would be fine, so it is the
  // handle that is refused.
  for (const auto &b : bad) {
    auto p = ii_testing::load_rt({pass("TST", "A10", 1, '1'), pass("TST", "B4N", 1, '1'), pass("TST", "B4S", 1, '1'),
                                  call(",RT_READ_STREAM"), pass("TST", "B4S", 1, '1'), call(",RT_CLOSE_STREAM"),
                                  pass("TST", "A10"), pass("TST", "B4S", 1, '1'), call(",RT_WRITE_STREAM")});
    put_u32le(ii_testing::tst_field(*p, "B4S"), b.handle);
    put_u32le(ii_testing::tst_field(*p, "B4N"), b.len);
    EXPECT_EQ(p->run(1), kEndNormal);
    // The result is that of the last CALL, here RT_WRITE_STREAM.
    EXPECT_EQ(ii_testing::call_result(*p), 0u) << b.handle;
  }
  auto o = stream_call({pass("TST", "A300"), pass("TST", "A4"), pass("TST", "B4S", 1, '1'), call(",RT_OPEN_STREAM")});
  ii_testing::set_tst(*o, "A4", "r");
  EXPECT_EQ(o->run(1), kEndNormal);
  // Below 2 there is no room for a character and its NUL, so the routine refuses before it reads
  // from the stream. The handle is a good one, which leaves the length as the sole reason.
  for (u32 len : {0u, 1u}) {
    auto p = ii_testing::load_rt(
        {pass("TST", "A10", 1, '1'), pass("TST", "B4N", 1, '1'), pass("TST", "B4S", 1, '1'), call(",RT_READ_STREAM")});
    put_u32le(ii_testing::tst_field(*p, "B4S"), get_u32le(ii_testing::tst_field(*o, "B4S")));
    put_u32le(ii_testing::tst_field(*p, "B4N"), len);
    ii_testing::set_tst(*p, "A10", "----------");
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(ii_testing::tf10(*p), 'F') << len;
    EXPECT_EQ(ii_testing::get_tst(*p, "A10"), "----------");
  }
}

TEST_F(RtSub, SetVeltAndSetUidAnswerTrue) {
  auto p = ii_testing::load_rt({call(",RT_SET_VELT"), call(",RT_SET_UID")});
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(ii_testing::tf10(*p), 'T');
}

}  // namespace ii_rtsub_test
}  // namespace

namespace {
namespace ii_rtsub_test {

// Runs the dump tool as a command of its own and needs no engine started, hence no fixture. The
// error output is joined to the rest so that a failure message shows it.
TEST(RtSubScdump, TheRowsOfTheSmallRoutinesTheFormAndTheClientAreBound) {
  const dd_testing::run_result r = dd_testing::run_command(std::string(VELT_SCDUMP) + " --ifns 2>&1");
  EXPECT_EQ(r.status, 0);
  const char *rows[] = {"RT_SECR_BITS",
                        "RT_VERSION",
                        "RT_GET_AP",
                        "RT_GET_VER",
                        "RT_GET_PROC_NAM",
                        "RT_GET_PROC_TYPE",
                        "RT_GET_FRM_CLASS",
                        "RT_GET_FRM_SNO",
                        "RT_GET_ALT_IMG_NO",
                        "RT_GET_MSG",
                        "RT_ZOBTERM_EXEC",
                        "RT_VPAN",
                        "RT_PAN",
                        "RT_WIDE_SCREEN",
                        "RT_SCREEN_SIZE",
                        "RT_ZOBGET",
                        "RT_ZOBPUT",
                        "RT_SLEEP",
                        "RT_SET_TIMEOUT",
                        "RT_OPEN_STREAM",
                        "RT_WRITE_STREAM",
                        "RT_READ_STREAM",
                        "RT_CLOSE_STREAM",
                        "RT_SET_VELT",
                        "RT_SET_UID",
                        "RT_POPULATE_STACK",
                        "RT_PARSE_CGIDATA",
                        "RT_IMPORT_CGIDATA",
                        "RT_SEND_FILE",
                        "RT_RECV_FILE",
                        "RT_LOAD_URL",
                        "RT_CLI_CREATE_OBJECT",
                        "RT_CLI_INVOKE_METHOD",
                        "RT_CLI_DESTROY_OBJECT",
                        "RT_CLI_WAIT_FOR_EVENT",
                        "RT_CHECK_CLI_FEATURE"};
  // Keeps an entry from being dropped unnoticed. Whoever adds a routine to the list must raise the
  // number too.
  static_assert(std::size(rows) == 36);
  for (const char *row : rows) {
    std::string line = row;
    // The name column is 23 wide, so the blanks tie the name to the binding text that follows it
    // on the same row.
    line.resize(23, ' ');
    EXPECT_NE(r.out.find(line + "bound any application\n"), std::string::npos) << line << "\n" << r.out;
  }
}

}  // namespace ii_rtsub_test
}  // namespace
