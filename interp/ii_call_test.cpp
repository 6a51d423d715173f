// CALL over compiled fixture processes: the name forms, the internal
// function table and its system-applications column, the argument list an
// internal routine and a library entry receive, the accessor, the result
// and the failure actions, get_addr and atol, the PASS list emptied
// however a CALL ends.
#include "interp/ii_call.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/os.h"
#include "core/testing/test_paths.h"
#include "dict/pdf.h"
#include "dict/testing/dd_files.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "fms/ut_pass.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/ii_flow_testing.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_call.h"
#include "interp/testing/ii_testing_fi.h"

namespace {
namespace ii_call_test {

using namespace velt;
using ii_testing::at;
using ii_testing::call;
using ii_testing::call_field;
using ii_testing::pass;
using sc_testing::stmt;

// ---- The recording routine ----

struct seen_call {
  bool called = false;
  bool had_pcb = false;
  PCB *pcb = nullptr;
  // A whole copy of the list, readable after the CALL. Values that point at copies made for the
  // CALL must not be followed then, since the pool holding them is destroyed when inst_call_body
  // returns; the records' data pointers still name the process's own fields.
  ii_args args;
  bool caller_known = false;
  // The caller point copies three bytes and no NUL, so the zeroed fourth byte is what ends the
  // string EXPECT_STREQ compares.
  char caller_ap[4] = {};
};
seen_call g_seen;
// What recording returns. A zero here would make inst_call take its failure branch although the
// routine ran.
u32 g_answer = 1;
// Extra work a test wants done while the CALL is still running, when the copied texts and the
// passed files can be looked at. ii_ifn is a plain function pointer that can carry no captures, so
// the hook has to be a global. A test whose lambda refers to its locals must replace or drop it
// before they go.
std::function<void(const ii_args &)> g_act;

// Put into a row's point in place of the bound routine. It fills g_seen before it runs g_act, so
// the record stands even when g_act unwinds and the return is never reached.
u32 recording(const ii_args &a) {
  g_seen.called = true;
  g_seen.pcb = a.pcb;
  g_seen.had_pcb = a.pcb != nullptr;
  g_seen.args = a;
  char user[3];
  g_seen.caller_known = ii_caller_point != nullptr && ii_caller_point(g_seen.caller_ap, user);
  if (g_act) g_act(a);
  return g_answer;
}

u16 row_of(const char *name) {
  for (u16 i = 0; i < ii_ifn_rows(); ++i)
    if (std::strcmp(ii_ifn_name(i), name) == 0) return i;
  // A name without a row fails the test but does not stop it: the caller goes on with row 0.
  ADD_FAILURE() << name;
  return 0;
}

std::vector<std::string> g_log;

class Call : public ::testing::Test {
 protected:
  // The kit's start is kept apart from prepare because CallFile starts another kit and then needs
  // the same preparation.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    ASSERT_NO_FATAL_FAILURE(prepare());
  }
  // All but the kit's start.
  void prepare() {
    ASSERT_NO_FATAL_FAILURE(ii_testing::seed_files());
    ii_flow_testing::stand_loads();
    g_seen = seen_call{};
    g_answer = 1;
    g_act = nullptr;
    g_log.clear();
    la_sys_err_point = [](const char *text, u32) { g_log.emplace_back(text); };
  }
  void TearDown() override {
    // The points are shared by the whole program, so a routine left in one would answer the CALLs
    // of the tests that follow.
    for (u16 i = 0; i < ii_ifn_rows(); ++i) ii_ifn_point(i) = ii_ifn_bound(i);
    la_sys_err_point = nullptr;
    sys_err_box_cancel_point = nullptr;
    g_act = nullptr;
  }

  // Each process a name of its own: a module is cached by its name.
  std::unique_ptr<ii_testing::process> load(std::vector<stmt> s) {
    return ii_testing::load_calling("CALL", std::move(s));
  }
  u8 *field(ii_testing::process &p, const char *name, u32 *len = nullptr) {
    u8 *f = p.field("TST", name, len);
    // This records a failure and still returns the null. The set helper tests for it; callers that
    // use the pointer directly do not.
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  // Writes the text into the field, blank-padded.
  void set(ii_testing::process &p, const char *name, const char *text) {
    u32 len = 0;
    u8 *f = field(p, name, &len);
    if (f != nullptr) ii_testing::set_text(f, len, text);
  }
  static u32 level(const ii_testing::process &p) { return tf_level(p.call.tf, 10); }
  // inst_call stores here only when the routine was called. Tests that expect no call put a number
  // of their own in first and check that it is still there.
  static u32 result(const ii_testing::process &p) { return get_u32le(pcb_call_result(p.pcb)); }
  static u32 errors(const ii_testing::process &p) { return get_u32le(pcb_pdf4(p.pcb, 8) + pdf::kPdfErrors); }
};

// ---- Names, the table, the failure actions ----

TEST_F(Call, PlGenNamFindsItsRowWhateverBlanksSurroundTheName) {
  // Blanks go in two steps: inst_call_body trims both ends of the whole name, then resolve trims
  // again behind the comma. The second form becomes ", PL_GEN_NAM", then "PL_GEN_NAM", which is
  // padded to the 22 characters of the key.
  for (const char *name : {",PL_GEN_NAM", "  , PL_GEN_NAM  ", ",PL_GEN_NAM      "}) {
    auto p = load({pass("TST", "P8"), pass("TST", "A10", 1, '1'), call(name, 2)});
    // The dots show how far the routine writes: eight characters arrive and the last two bytes of
    // the field stay as they were.
    u8 *out = field(*p, "A10");
    std::memset(out, '.', 10);
    EXPECT_EQ(p->run(1), kEndNormal) << name;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 10), "BBBBBBBB..") << name;
    EXPECT_EQ(level(*p), kTfTrue) << name;
    EXPECT_EQ(result(*p), 1u) << name;
    EXPECT_EQ(errors(*p), 0u) << name;
  }
}

TEST_F(Call, AnUnknownNameFailsWithItsAction) {
  struct {
    u8 action;
    u32 end;
    u32 errors;
    u16 option;
  } cases[] = {{0, kEndNormal, 0, 0}, {2, kEndNormal, 1, 0}, {3, kEndCancel, 0, 0x116}};
  for (const auto &c : cases) {
    auto p = load({call(".NO_SUCH", c.action)});
    put_u32le(pcb_call_result(p->pcb), 77);
    EXPECT_EQ(p->run(1), c.end) << +c.action;
    if (c.end == kEndNormal) {
      EXPECT_EQ(level(*p), kTfFalse);
    }
    EXPECT_EQ(errors(*p), c.errors);
    EXPECT_EQ(get_u16le(pcb_pdf4(p->pcb, 40) + pdf::kPdfOption), c.option);
    EXPECT_EQ(result(*p), 77u) << "the routine never ran";
    EXPECT_EQ(ii_testing::message_lines(p->pcb).find("CALL FAILED") != std::string::npos, c.errors == 1);
  }
}

TEST_F(Call, AnUnsetRowIsAnUnknownNameAndABoundOneGetsThePcbOnlyForAComma) {
  {
    // The row is found but its point is null, so resolve returns at once without trying a library.
    // Neither ifn nor entry is set, nothing is called, and the 5 stays in the result field.
    auto p = load({pass("TST", "B4S"), call(",IE_INIT", 0)});
    put_u32le(pcb_call_result(p->pcb), 5);
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(level(*p), kTfFalse);
    EXPECT_EQ(result(*p), 5u);
  }
  ii_ifn_point(row_of("RT_SLEEP")) = recording;
  // Both forms reach the same row and differ only in the PCB. It travels beside the values, so
  // count stays 1 in either case.
  for (const char *name : {",RT_SLEEP", ".RT_SLEEP"}) {
    g_seen = seen_call{};
    auto p = load({pass("TST", "B4S"), call(name, 0)});
    put_u32le(field(*p, "B4S"), 3);
    EXPECT_EQ(p->run(1), kEndNormal);
    ASSERT_TRUE(g_seen.called) << name;
    EXPECT_EQ(g_seen.pcb, name[0] == ',' ? p->pcb : nullptr) << name;
    ASSERT_EQ(g_seen.args.count, 1u);
    EXPECT_EQ(g_seen.args.v[0], 3u);
    EXPECT_EQ(level(*p), kTfTrue);
    // The caller is known while the routine runs, and only then.
    EXPECT_TRUE(g_seen.caller_known);
    EXPECT_STREQ(g_seen.caller_ap, "TST");
    char ap[3], user[3];
    // run_routine takes the caller off its stack when the routine returns, so the depth is back at
    // 0 and the point answers false without touching the two buffers.
    EXPECT_FALSE(ii_caller_point(ap, user));
  }
}

TEST_F(Call, MarkedRowsServeOnlyTheSystemApplications) {
  // Every row, a test routine in it: a marked row refuses an ordinary
  // application's caller with a log line and serves 0SA's; an open row
  // serves both.
  u32 marked = 0;
  for (u16 row = 0; row < ii_ifn_rows(); ++row) {
    ii_ifn_point(row) = recording;
    const std::string name = std::string(".") + ii_ifn_name(row);
    // The name with its point may be 23 characters, that is 22 for the key. A longer one would go
    // to the library look-up instead of the table. TearDown restores the point of a row passed
    // over here.
    if (name.size() > 23) continue;
    for (const char *ap : {"TST", "0SA"}) {
      g_seen = seen_call{};
      g_log.clear();
      auto p = load({call(name.c_str(), 0)});
      if (std::strcmp(ap, "0SA") == 0) ii_testing::as_system_app(*p);
      EXPECT_EQ(p->run(1), kEndNormal);
      // Only a marked row together with the ordinary application is refused; the other three
      // combinations must run the routine and log nothing.
      const bool refused = ii_ifn_zoz(row) && std::strcmp(ap, "TST") == 0;
      EXPECT_EQ(g_seen.called, !refused) << name << " " << ap;
      EXPECT_EQ(level(*p), refused ? kTfFalse : kTfTrue) << name << " " << ap;
      ASSERT_EQ(g_log.size(), refused ? 1u : 0u) << name << " " << ap;
      if (refused) {
        EXPECT_NE(g_log[0].find(ii_ifn_name(row)), std::string::npos) << g_log[0];
        EXPECT_NE(g_log[0].find("TST"), std::string::npos) << g_log[0];
      }
    }
    marked += ii_ifn_zoz(row) ? 1 : 0;
    ii_ifn_point(row) = ii_ifn_bound(row);
  }
  // These eleven names are the whole marked column, as the count below confirms. A row newly
  // marked has to be added here and counted there.
  for (const char *name : {"RT_SCRATCH", "RT_CREATE", "DB_RESTRUCT", "PL_SCRATCH", "PL_BLD", "DD_CMPL", "MU_INIT",
                           "MU_XLATE", "UT_SET_PASS", "SE_EDIT", "IE_EDIT"})
    EXPECT_TRUE(ii_ifn_zoz(row_of(name))) << name;
  for (const char *name : {"CV_XLATE_DAT_MSK", "PL_GEN_NAM", "DB_VFY", "RT_GETENV", "RT_CHANGE_PHASE", "UT_GET_PASS",
                           "RT_SECR_BITS", "PB_VALID_EXPR", "FP_UPD_CHR", "OP_UPD_CHR", "get_addr"})
    EXPECT_FALSE(ii_ifn_zoz(row_of(name))) << name;
  EXPECT_EQ(marked, 11u);
  // The total includes the two external calls, get_addr and atol. The scdump test further down
  // expects the same number of lines, so a new row changes both.
  EXPECT_EQ(ii_ifn_rows(), 99u);
}

TEST_F(Call, TheRealRoutinesOfAMarkedAndAnOpenRow) {
  // MU_INIT from the fixture application: refused, nothing made; a CV_ row
  // serves it.
  {
    auto p = load({call(",MU_INIT", 0)});
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(level(*p), kTfFalse);
    ASSERT_EQ(g_log.size(), 1u);
  }
  {
    auto p = load({pass("TST", "A300", 1, '1'), call(".CV_XLATE_NUM_MSK", 0)});
    u32 len = 0;
    u8 *mask = field(*p, "A300", &len);
    ii_testing::set_text(mask, len, "ZZ9");
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(level(*p), kTfTrue);
    EXPECT_EQ(get_u32le(mask + 60), 1u) << "the status word of the mask argument";
  }
  // 0SA's MU_INIT runs.
  g_log.clear();
  auto p = load({call(",MU_INIT", 0)});
  // The application is changed after loading and before the run, because resolve looks at the
  // caller's application each time a CALL is made.
  ii_testing::as_system_app(*p);
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(level(*p), kTfTrue);
  EXPECT_TRUE(g_log.empty()) << (g_log.empty() ? "" : g_log[0]);
}

TEST_F(Call, PlScratchTakesItsTextsAndTypeFromThePassedFields) {
  // The saved module of the process itself is deleted; a process that does
  // not exist is not.
  for (bool own : {true, false}) {
    auto p = load({pass("TST", "A4"), pass("TST", "A5"), pass("TST", "B1U"), pass("TST", "A300"),
                   pass("TST", "B4S", 1, '1'), call(",PL_SCRATCH")});
    ii_testing::as_system_app(*p);
    set(*p, "A4", "TST");
    set(*p, "A5", "00");
    field(*p, "B1U")[0] = 6;
    set(*p, "A300", own ? std::string(p->pcb->inv.name, 30).c_str() : "NO SUCH PROCESS");
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_TRUE(g_log.empty());
    // For the missing process the routine does run and answers 0. That 0 is stored in the result
    // field, and the level turns false because the result is zero; with an unknown name the field
    // would have kept its old value.
    EXPECT_EQ(result(*p), own ? 1u : 0u) << own;
    EXPECT_EQ(level(*p), own ? kTfTrue : kTfFalse) << own;
  }
}

// ---- The accessor ----

TEST_F(Call, TheAccessorWritesNoFurtherThanThePassLengthAndOnlyByAddress) {
  ii_ifn_point(row_of("RT_SLEEP")) = recording;
  struct {
    std::vector<stmt> passes;
    u32 written;
  } cases[] = {
      {{pass("TST", "A10", 1, '1')}, 10},
      {{pass("TST", "A10", 1, '0')}, 0},
  };
  for (auto &c : cases) {
    // A number neither case produces, so a routine that never ran cannot pass for one that wrote
    // nothing.
    u32 wrote = 99;
    g_act = [&wrote](const ii_args &a) {
      const std::string fifty(50, 'x');
      // Fifty bytes are offered to a field of ten. By address, out gives a room of 10 and write
      // copies just that many; by value, out returns null and write answers 0, leaving the blanks
      // alone.
      wrote = a.write(0, fifty.data(), 50);
      // A value never passed: nothing.
      EXPECT_EQ(a.write(1, fifty.data(), 50), 0u);
      EXPECT_EQ(a.in(1), nullptr);
      EXPECT_EQ(a.num(1), 0u);
    };
    std::vector<stmt> s = c.passes;
    s.push_back(call(".RT_SLEEP"));
    auto p = load(s);
    u8 *f = field(*p, "A10");
    std::memset(f, ' ', 10);
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(wrote, c.written);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(f), 10),
              std::string(c.written, 'x') + std::string(10 - c.written, ' '));
  }
  // A closed file and "." to a routine that needs the PCB: 0, nothing done.
  g_act = [](const ii_args &a) { EXPECT_EQ(a.file(0), nullptr); };
  auto p = load({pass("TST", "SCFILE", 2), call(".RT_SLEEP")});
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_TRUE(g_seen.called);
  auto q = load({call(".PL_BLD", 0)});
  // Without this the marked row would be refused before its routine ran, and the level would be
  // false for another reason than the missing PCB.
  ii_testing::as_system_app(*q);
  EXPECT_EQ(q->run(1), kEndNormal);
  EXPECT_EQ(level(*q), kTfFalse);
}

// ---- The argument list ----

TEST_F(Call, EachKindAndTypeBecomesItsValue) {
  ii_ifn_point(row_of("RT_SLEEP")) = recording;
  // The copies live until the CALL ends: read while the routine runs.
  std::vector<std::string> texts;
  g_act = [&texts](const ii_args &a) {
    // Only the first three values are pointers to NUL-ended copies. The numbers behind them must
    // not be read as texts.
    for (u32 i = 0; i < 3; ++i) texts.emplace_back(reinterpret_cast<const char *>(a.v[i]));
  };
  std::vector<stmt> s = ii_testing::pass_every_kind();
  s.push_back(call(".RT_SLEEP"));
  auto p = load(s);
  set(*p, "A10", "ALPHA");
  set(*p, "AT2", "TWO");
  ii_testing::set_text(field(*p, "SCA13"), 6, "SIX");
  // A binary value is widened without its sign: the byte 0xFF arrives as 255, not as -1, although
  // the field is a signed one.
  field(*p, "B1S")[0] = 0xFF;
  put_u16le(field(*p, "B2U"), 0xFFFE);
  put_u32le(field(*p, "B4S"), 104260);
  field(*p, "L")[0] = 'Y';
  EXPECT_EQ(p->run(1), kEndNormal);
  ASSERT_TRUE(g_seen.called);
  const ii_args &a = g_seen.args;
  ASSERT_EQ(a.count, 12u);
  EXPECT_EQ(texts, (std::vector<std::string>{"ALPHA     ", "TWO       ", "SIX   "}));
  EXPECT_NE(a.v[0], reinterpret_cast<uintptr_t>(field(*p, "A10"))) << "a copy";
  EXPECT_EQ(a.v[3], 0xFFu);
  EXPECT_EQ(a.v[4], 0xFFFEu);
  EXPECT_EQ(a.v[5], 104260u);
  EXPECT_EQ(a.v[6], static_cast<uintptr_t>('Y'));
  // Passed by address, so the value is the field itself and no copy is made.
  EXPECT_EQ(a.v[7], reinterpret_cast<uintptr_t>(field(*p, "A12")));
  EXPECT_EQ(a.v[8], 0u) << "a file not open";
  // These three are untyped data passed by value. For them value_of hands over the PASS length,
  // here 38, and does not look at the data.
  EXPECT_EQ(a.v[9], 38u);
  EXPECT_EQ(a.v[10], 38u);
  EXPECT_EQ(a.v[11], 38u);
  EXPECT_EQ(a.num(5), 104260u);
  // A typed field passed by value as a copy is read as its field holds it.
  EXPECT_EQ(a.num(0), get_u32le(reinterpret_cast<const u8 *>("ALPH")));
  // Here num reads through the record, which points at the field and not at the copy, so it still
  // works after the CALL. The field holds more than four bytes, so the first four are taken as a
  // little-endian number: T, W, O and the padding blank.
  EXPECT_EQ(a.num(1), get_u32le(reinterpret_cast<const u8 *>("TWO ")));
}

// The run-time block of the file the process's PASS of kind 2 names.
u8 *fi_blk_of(const ii_testing::process &p) {
  std::string err;
  // Looks through the instructions of event point 1 for the first PASS of a file. Its operand is
  // the number of an IRA slot, and the slot holds the offset of the block.
  for (const sc_testing::inst &i : sc_testing::decode(p.m, {1, kPageUse}, &err))
    if (i.name == "PASS" && i.get("kind") == kPassFile)
      return static_cast<u8 *>(from_off(p.m->ira.get()[i.get("ira")]));
  return nullptr;
}

TEST_F(Call, AnOpenFileComesAsItsAccessBlock) {
  ii_ifn_point(row_of("RT_SLEEP")) = recording;
  arb *file = la_create_fi(79, com->base_scope);
  ASSERT_NE(file, nullptr);
  // Both start at the opposite of what is expected, so the test fails if the routine never runs.
  bool long_enough = false, too_short = true;
  g_act = [&](const ii_args &a) {
    // The limit is inclusive: file refuses only when max_len is less than the need. Exactly
    // max_len gives the block, one byte more gives null.
    long_enough = a.file(0, file->max_len) == file;
    too_short = a.file(0, file->max_len + 1u) != nullptr;
  };
  auto p = load({pass("TST", "SCFILE", 2), call(".RT_SLEEP")});
  u8 *blk = fi_blk_of(*p);
  ASSERT_NE(blk, nullptr);
  // The primary access block follows the compiled file's key.
  put_u32le(blk + 4, to_off(file));
  EXPECT_EQ(p->run(1), kEndNormal);
  ASSERT_TRUE(g_seen.called);
  // An internal CALL gets the access block itself; a library entry of the plain form would get a
  // copy of the file's name.
  EXPECT_EQ(g_seen.args.v[0], reinterpret_cast<uintptr_t>(file));
  EXPECT_TRUE(long_enough);
  EXPECT_FALSE(too_short);
}

// A routine that points a passed file's record buffer at records of its
// own (as the dictionary compile does when it writes its messages) leaves
// the file's buffer and length as they were once it returns: the
// process's next read of the file fills its record area again.
TEST_F(Call, APassedFileGetsItsRecordBufferBackAfterTheRoutine) {
  ii_ifn_point(row_of("RT_SLEEP")) = recording;
  arb *file = la_create_fi(79, com->base_scope);
  ASSERT_NE(file, nullptr);
  u8 area[79] = {}, own[79] = {};
  file->rec = area;
  file->rec_len = 79;
  bool pointed = false;
  g_act = [&](const ii_args &a) {
    arb *f = a.file(0);
    if (f == nullptr) return;
    f->rec = own;
    f->rec_len = 12;
    pointed = true;
  };
  auto p = load({pass("TST", "SCFILE", 2), call(".RT_SLEEP")});
  u8 *blk = fi_blk_of(*p);
  ASSERT_NE(blk, nullptr);
  put_u32le(blk + 4, to_off(file));
  EXPECT_EQ(p->run(1), kEndNormal);
  // Without this the checks below would also hold if the routine had never touched the buffer.
  ASSERT_TRUE(pointed);
  // The kept_records object in call_it noted both members before the routine ran and puts them
  // back when it goes out of scope. The length has to return with the buffer, or the 12 would
  // describe the wrong one.
  EXPECT_EQ(file->rec.get(), area);
  EXPECT_EQ(file->rec_len, 79u);
}

// A process's PASS list lives among the temporary files of its prefix,
// which the file manager names by its own count: the list takes a name
// none of them has, whatever names they were given before it.
TEST_F(Call, APassListTakesANameNoTemporaryFileOfItsPrefixHas) {
  ii_ifn_point(row_of("RT_SLEEP")) = recording;
  // Takes the names 00000000 to 000003FF before the process makes its list. The files have 16-byte
  // records and an 8-byte alphabetic key, unlike the list's 32-byte records with a 4-byte binary
  // key, so none of them could serve as the list.
  constexpr u32 kNamed = 0x400;
  for (u32 n = 0; n < kNamed; ++n) {
    FDB fdb;
    KDB kdb;
    SDB sdb;
    std::memset(static_cast<void *>(&fdb), 0, sizeof fdb);
    init_sdb_func(&sdb, 1, 8, 8, kStAlpha, kAscending);
    INIT_KDB(&kdb, 0, kAscending, 0, &sdb, 1);
    INIT_FDB(&fdb, kClassMemory, 16, 0, &kdb, 1);
    INIT_UNIQUE_PATH(&fdb, "PI", "TT", kPathData);
    char name[9];
    std::snprintf(name, sizeof name, "%08X", n);
    // Replaces only the file part of the path, so it has to follow INIT_UNIQUE_PATH, which fills
    // the path in. The eight digits go without their NUL.
    std::memcpy(fdb.path.file, name, 8);
    // One of these names may be taken already, by a file of another
    // layout: then that file holds it.
    FM_CREATE(&fdb, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F);
  }
  // Moves the file manager's count past the names taken above. A count that is already higher is
  // left alone, so it never runs backwards over names in use.
  if (fm_unique_id < kNamed) fm_unique_id = kNamed;
  auto p = load({pass("TST", "B4S"), call(".RT_SLEEP")});
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_TRUE(g_log.empty()) << g_log.front();
  EXPECT_EQ(g_seen.args.count, 1u);
}

// A file of the process through CREATE, CLOSE and OPEN: while open its
// access block (to a library its name), once closed null (""), never the
// block the close left behind.
class CallFile : public Call {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing_fi::start());
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(ii_testing::install_calltest());
  }
};

TEST_F(CallFile, AClosedFileComesAsNullAndToALibraryAsNoName) {
  ii_ifn_point(row_of("RT_SLEEP")) = recording;
  const std::vector<u8> shared{'1', 0};
  // The event points are run one at a time below: 1 creates the file, 2 closes it, 3 passes it to
  // the internal routine, 4 passes a text and the file to a library entry, and 5 opens it again.
  ii_testing_fi::proc p(
      "CALLFI",
      {ii_testing_fi::fst(sc_testing::kVCreate, "FSTKEY", shared).ep(1),
       ii_testing_fi::fst(sc_testing::kVClose, "FSTKEY").ep(2), pass("FST", "FSTKEY", 2).ep(3), call(".RT_SLEEP").ep(3),
       pass("TST", "A10").ep(4), pass("FST", "FSTKEY", 2).ep(4), call_field("TST", "A300", 2).ep(4),
       ii_testing_fi::fst(sc_testing::kVOpen, "FSTKEY", shared).ep(5), pass("0LA", "CALL RESULT").ep(6)});
  ASSERT_TRUE(p.loaded);
  ii_testing::fill_locations(p);
  u32 len = 0;
  u8 *name = p.field("TST", "A300", &len);
  ASSERT_NE(name, nullptr);
  // Library and entry, separated by a comma inside the name. With no leading comma or point and no
  // percent sign this is the plain form, where a file is passed as its name.
  ii_testing::set_text(name, len, "velt_calltest,velt_calltest_texts");
  const fi_blk *fi = p.fi("FST", "FSTKEY");
  // The handle is never closed, which keeps the library loaded. inst_call may let a plain library
  // go after each CALL, and this pointer into its data is read after several of them.
  auto *texts = static_cast<char(*)[64]>(dlsym(
      dlopen((std::string(data_root()) + "/lib/libvelt_calltest.so").c_str(), RTLD_NOW), "velt_calltest_texts_seen"));
  ASSERT_NE(texts, nullptr);
  bool accessor_null = false;
  g_act = [&accessor_null](const ii_args &a) { accessor_null = a.file(0) == nullptr; };
  static const struct {
    const char *what;
    u16 ep;  // the statement before: CREATE, CLOSE, OPEN
    bool open;
  } rows[] = {{"created", 1, true}, {"closed", 2, false}, {"opened again", 5, true}, {"closed again", 2, false}};
  // The rows depend on their order, since each one starts from the state the one before left the
  // file in.
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(p.ep(row.ep), kEndNormal);
    if (row.ep != 2) {
      ASSERT_EQ(p.tf(), 'T') << p.status();
    }
    g_seen = seen_call{};
    EXPECT_EQ(p.ep(3), kEndNormal);
    ASSERT_TRUE(g_seen.called);
    ASSERT_EQ(g_seen.args.count, 1u);
    EXPECT_EQ(g_seen.args.v[0], row.open ? reinterpret_cast<uintptr_t>(fi->fi_arb.get()) : 0u);
    EXPECT_EQ(accessor_null, !row.open);
    std::string os;
    len_str n{};
    if (row.open && fm_nam(fi->fi_arb.get(), &n)) os.assign(n.str.get(), n.len);
    EXPECT_EQ(!os.empty(), row.open);
    // Old contents are overwritten, so an empty name found afterwards was written by this CALL and
    // is not left from an earlier one.
    std::memset(texts[1], 'x', 8);
    texts[1][8] = 0;
    EXPECT_EQ(p.ep(4), kEndNormal);
    EXPECT_EQ(std::string(texts[1]), os);
  }
}

TEST_F(Call, ResultsAreKeptWholeAndTheNextCallGetsNoValues) {
  ii_ifn_point(row_of("RT_SLEEP")) = recording;
  // Chosen to show a shortened result: 104260 cut to 16 bits would be 38724, and 256 cut to a byte
  // would be 0 and turn the level false.
  for (u32 answer : {104260u, 256u}) {
    g_answer = answer;
    // One PASS and two CALLs. The first CALL empties the list when it ends, and g_seen keeps what
    // the second one received.
    auto p = load({pass("TST", "B4S"), call(".RT_SLEEP"), call(".RT_SLEEP")});
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(result(*p), answer);
    EXPECT_EQ(level(*p), kTfTrue);
    EXPECT_EQ(g_seen.args.count, 0u) << "the second CALL";
  }
  // A routine that unwinds: the list is empty for the next CALL.
  g_answer = 1;
  // The exception passes through inst_call, which clears the list and throws on, so the process
  // ends with the 4 given here.
  g_act = [](const ii_args &) { unwind_to_frame(4); };
  auto p = load({pass("TST", "B4S"), call(".RT_SLEEP")});
  EXPECT_EQ(p->run(1), 4u);
  g_act = nullptr;
  auto q = load({call(".RT_SLEEP")});
  // The new process takes over the list of the one that unwound. An empty argument list now proves
  // that list was cleared; a list of its own would have been empty anyway.
  q->pcb->pass_list = p->pcb->pass_list;
  EXPECT_EQ(q->run(1), kEndNormal);
  EXPECT_EQ(g_seen.args.count, 0u);
}

TEST_F(Call, SeventeenValuesAreASystemErrorAndNoCall) {
  ii_ifn_point(row_of("RT_SLEEP")) = recording;
  // The PCB counts towards the limit: sixteen values and the PCB of the comma form make 17, one
  // more than kIiMaxArgs. The point form would still pass sixteen.
  std::vector<stmt> s(16, pass("TST", "B4S"));
  s.push_back(call(",RT_SLEEP"));
  auto p = load(s);
  sys_err_box_cancel_point = [](const char *, u32) { return false; };
  testing::internal::CaptureStderr();
  EXPECT_EQ(p->run(1), kEndNormal);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(g_seen.called);
  EXPECT_EQ(level(*p), kTfFalse);
}

TEST_F(Call, AnUnknownKindOrTypeIsASystemErrorAndItsValueIsZero) {
  ii_ifn_point(row_of("RT_SLEEP")) = recording;
  sys_err_box_cancel_point = [](const char *, u32) { return false; };
  // The PASS instruction's kind at +32 (9), its element type at +20 (14).
  for (u32 at : {32u, 20u}) {
    g_seen = seen_call{};
    auto p = load({pass("TST", "B4S"), pass("TST", "B2U"), call(".RT_SLEEP")});
    put_u32le(field(*p, "B4S"), 77);
    put_u16le(field(*p, "B2U"), 5);
    std::string err;
    for (const sc_testing::inst &i : sc_testing::decode(p->m, {1, kPageUse}, &err)) {
      // The length picks the PASS of B4S; the one of B2U, two bytes long, keeps its valid kind and
      // type.
      if (i.name != "PASS" || i.get("len") != 4) continue;
      // Changes the loaded instruction, so it must come between load and run. Kind 9 is neither a
      // file nor data, and type 14 falls in none of value_of's groups; each ends in a system error
      // and a value of 0, and the CALL still goes ahead.
      p->inst(i.at.page, i.at.off)[at] = at == 32 ? 9 : 14;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(p->run(1), kEndNormal);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(at == 32 ? "default in outer switch" : "default in switch"), std::string::npos) << said;
    ASSERT_TRUE(g_seen.called);
    ASSERT_EQ(g_seen.args.count, 2u);
    EXPECT_EQ(g_seen.args.v[0], 0u);
    EXPECT_EQ(g_seen.args.v[1], 5u) << "the next record goes on";
  }
}

TEST_F(Call, GetAddrAndAtol) {
  struct {
    char second_by;
    const char *second;
    u32 level;
  } cases[] = {{'1', "B4S", kTfTrue}, {'0', "B4S", kTfFalse}, {'1', "B2U", kTfFalse}};
  // The address is stored as a 4-byte offset, so the second field must be passed by address and
  // have room for it. By value there is nothing to write to, and B2U is two bytes short.
  for (const auto &c : cases) {
    auto p = load({pass("TST", "A10", 1, '1'), pass("TST", c.second, 1, c.second_by), call(".get_addr")});
    u8 *second = field(*p, c.second);
    // Two bytes are marked because B2U has no more. For the failing cases they must come through
    // unchanged.
    std::memset(second, 0xEE, 2);
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(level(*p), c.level) << c.second << c.second_by;
    if (c.level == kTfTrue) {
      EXPECT_EQ(get_u32le(second), to_off(field(*p, "A10")));
    } else {
      EXPECT_EQ(get_u16le(second), 0xEEEE);
    }
  }
  auto p = load({pass("TST", "A10"), call(".atol")});
  set(*p, "A10", "123");
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(result(*p), 123u);
  EXPECT_EQ(level(*p), kTfTrue);
}

TEST(CallScdump, IfnsListsEveryRowWithItsStateAndColumn) {
  // The command is a program of its own, so its listing does not depend on points set by the tests
  // here. Its error output is merged in and would add to the line count.
  const dd_testing::run_result r = dd_testing::run_command(std::string(VELT_SCDUMP) + " --ifns 2>&1");
  EXPECT_EQ(r.status, 0);
  u32 rows = 0;
  for (char ch : r.out) rows += ch == '\n' ? 1 : 0;
  EXPECT_EQ(rows, 99u);
  // Bound as veltutil's start-up binds them: every row, the statement
  // editor's among them.
  EXPECT_EQ(r.out.find(" unset "), std::string::npos) << r.out;
  for (const char *line :
       {"PL_GEN_NAM             bound any application\n", "IE_INIT                bound any application\n",
        "SE_EDIT                bound system applications only\n", "RT_SCAN_SETUP          bound any application\n",
        "DBG_WATCH              bound any application\n", "MU_XLATE               bound system applications only\n",
        "DB_RESTRUCT            bound system applications only\n", "atol                   bound any application\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
}

// ---- Library routines ----

class CallLibrary : public Call {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Call::SetUp());
    ASSERT_NO_FATAL_FAILURE(ii_testing::install_calltest());
  }
  void *entry(const char *name) {
    // RTLD_NOLOAD gives a handle only if the library is already in memory, so the arrays read are
    // the ones the CALL filled. If it is not loaded the result is null.
    void *h = dlopen((std::string(data_root()) + "/lib/libvelt_calltest.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    return h != nullptr ? dlsym(h, name) : nullptr;
  }
};

TEST_F(CallLibrary, EightValuesInOrderAndAFieldByAddress) {
  std::vector<stmt> s;
  // SCFILE is the one name here beginning with S and is passed as a file, the others as typed data
  // by value. A12 follows by address as the eighth value.
  for (const char *f : {"B1S", "B2U", "B4S", "L", "A10", "SCFILE", "AT2"})
    s.push_back(pass("TST", f, f[0] == 'S' ? 2 : 1));
  s.push_back(pass("TST", "A12", 1, '1'));
  s.push_back(call_field("TST", "A300", 2));
  auto p = load(s);
  set(*p, "A300", "velt_calltest,velt_calltest_eight");
  field(*p, "B1S")[0] = 1;
  put_u16le(field(*p, "B2U"), 2);
  put_u32le(field(*p, "B4S"), 3);
  field(*p, "L")[0] = '4';
  set(*p, "A10", "FIVE");
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(result(*p), 8u);
  EXPECT_EQ(level(*p), kTfTrue);
  auto *seen = static_cast<uintptr_t *>(entry("velt_calltest_seen"));
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen[0], 1u);
  EXPECT_EQ(seen[1], 2u);
  EXPECT_EQ(seen[2], 3u);
  EXPECT_EQ(seen[3], static_cast<uintptr_t>('4'));
  EXPECT_NE(seen[4], reinterpret_cast<uintptr_t>(field(*p, "A10"))) << "a copy";
  EXPECT_EQ(seen[7], reinterpret_cast<uintptr_t>(field(*p, "A12")));

  // The texts a library routine gets: NUL-ended copies; a file not open
  // is an empty name.
  auto t = load({pass("TST", "A10"), pass("TST", "SCFILE", 2), call_field("TST", "A300", 2)});
  set(*t, "A300", "velt_calltest,velt_calltest_texts");
  set(*t, "A10", "FIVE");
  EXPECT_EQ(t->run(1), kEndNormal);
  EXPECT_EQ(result(*t), 2u);
  auto *texts = static_cast<char(*)[64]>(entry("velt_calltest_texts_seen"));
  ASSERT_NE(texts, nullptr);
  EXPECT_STREQ(texts[0], "FIVE      ");
  EXPECT_STREQ(texts[1], "");

  auto q = load({pass("TST", "B4S", 1, '1'), pass("TST", "B4N"), call_field("TST", "A300", 2)});
  set(*q, "A300", "velt_calltest,velt_calltest_store");
  // The first value is the address of B4S and the second the number itself, so the entry can store
  // 4711 straight into the process's field.
  put_u32le(field(*q, "B4N"), 4711);
  EXPECT_EQ(q->run(1), kEndNormal);
  EXPECT_EQ(get_u32le(field(*q, "B4S")), 4711u);
}

TEST_F(CallLibrary, NamesOutsideTheInstallationRunNothing) {
  // Two names carry a path, one names a system library, and the last asks the installed library
  // for system. dlsym also searches the libraries a handle depends on, so a bare look-up could
  // find that entry in the C library.
  for (const char *name : {"dir/x,e", "../x,e", "libc.so.6,system", "velt_calltest,system"}) {
    auto p = load({pass("TST", "A10"), call_field("TST", "A300", 2)});
    set(*p, "A300", name);
    set(*p, "A10", "exit 7");
    put_u32le(pcb_call_result(p->pcb), 9);
    // Had system been reached, the text "exit 7" would have given a non-zero result: the level
    // would be true and the 9 overwritten.
    EXPECT_EQ(p->run(1), kEndNormal) << name;
    EXPECT_EQ(level(*p), kTfFalse) << name;
    EXPECT_EQ(result(*p), 9u) << name;
    EXPECT_EQ(errors(*p), 1u) << name;
  }
}

}  // namespace ii_call_test
}  // namespace
