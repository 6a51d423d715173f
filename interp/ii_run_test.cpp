// RUN over compiled fixture processes, with the program that writes its
// arguments: the "$" references as arguments of their own, each passed
// type's text, the exit code, the failures, the terminal around the
// program; the packed-number text.
#include "interp/ii_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/testing/test_files.h"
#include "dict/pdf.h"
#include "interp/ii_call.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/ii_flow_testing.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_call.h"
#include "types/pd.h"

namespace {
namespace ii_run_test {

using namespace velt;
using ii_testing::at;
using ii_testing::pass;
using ii_testing::run_field;
using sc_testing::stmt;

// File-scope counters, because the suspend and resume hooks are plain function pointers and a
// lambda put there can capture nothing.
u32 g_suspends = 0, g_resumes = 0;

// SetUp points the terminal hooks at counters and gives the echo program an output file through
// the environment; a test then loads a process, fills its fields, runs it and reads that file back
// with args().
class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    ASSERT_NO_FATAL_FAILURE(ii_testing::seed_files());
    ii_flow_testing::stand_loads();
    dir_ = velt_test::make_temp_dir("velt_run");
    ASSERT_FALSE(dir_.empty());
    out_ = dir_ + "/args";
    // The started program inherits the environment, so this must be set before a RUN.
    setenv("VELT_ECHO_FILE", out_.c_str(), 1);
    g_suspends = g_resumes = 0;
    ii_suspend_fn = [] { ++g_suspends; };
    ii_resume_fn = [] { ++g_resumes; };
  }
  void TearDown() override {
    unsetenv("VELT_ECHO_FILE");
    // A test may set the exit code variable; left in place it would change the exit code seen by
    // the next test.
    unsetenv("VELT_ECHO_EXIT");
    // The hooks are globals shared by the whole test binary, so the real functions go back after
    // each test.
    ii_suspend_fn = wm_suspend;
    ii_resume_fn = wm_resume;
    std::system(("rm -rf " + dir_).c_str());
  }

  // A process that passes the fields, then runs the command field A300.
  std::unique_ptr<ii_testing::process> load(std::vector<stmt> s) {
    return ii_testing::load_calling("RUN", std::move(s));
  }
  u8 *field(ii_testing::process &p, const char *name, u32 *len = nullptr) {
    u8 *f = p.field("TST", name, len);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  void set(ii_testing::process &p, const char *name, const std::string &text) {
    u32 len = 0;
    u8 *f = field(p, name, &len);
    if (f != nullptr) ii_testing::set_text(f, len, text.c_str());
  }
  // The command with the program's path for "@".
  static std::string command(const std::string &text) {
    std::string out;
    // Each "@" is replaced, so a command text cannot hold a literal one.
    for (char ch : text) out += ch == '@' ? std::string(ii_testing::echo_args()) : std::string(1, ch);
    return out;
  }
  // The arguments the program wrote, "|" after each; "-" when it did not
  // run.
  std::string args() const {
    // A missing file gives "-", while a file without lines gives "", so "did not run" and "ran
    // without arguments" stay apart.
    std::ifstream in(out_);
    if (!in) return "-";
    std::string out;
    for (std::string line; std::getline(in, line);) out += line + "|";
    return out;
  }
  static u32 level(const ii_testing::process &p) { return tf_level(p.call.tf, 10); }
  static u32 result(const ii_testing::process &p) { return get_u32le(pcb_call_result(p.pcb)); }

  std::string dir_, out_;
};

// In "$2 $*" the number sets last to 2, so "$*" starts at parameter 3 and gives only C. Inside a
// word, as in "x$*y", the values stay in one argument, each followed by a blank: "xA B y". In "$12
// $1x" parameter 12 does not exist, its word comes out empty and is dropped, and "Ax" remains.
TEST_F(Run, ReferencesBecomeArgumentsOfTheirOwn) {
  struct {
    const char *cmd;
    std::vector<const char *> values;  // into TEMP ALPHA, A12, A6
    const char *args;
  } cases[] = {
      {"/W @ $1 $2", {"AB", "CD  EF"}, "AB|CD  EF|"},
      {"/W @ $*", {"A", "B", "C"}, "A|B|C|"},
      {"/W @ $* end", {}, "end|"},
      {"/W @ x$*y", {"A", "B"}, "xA B y|"},
      {"/W @ $2 $*", {"A", "B", "C"}, "B|C|"},
      {"/W @ $3 $1", {"A", "B"}, "A|"},
      {"/W @ \\$1 $1", {"A"}, "$1|A|"},
      {"/W @ $12 $1x", {"A"}, "Ax|"},
      {"/W @ a$", {"A"}, "a|"},
      {"/W @ $x1 k", {"A"}, "1|k|"},
      {"/W @ \"$1\"", {"a \"b\" c; rm x"}, "a \"b\" c; rm x|"},
      {"/W @ $1", {"/W"}, "/W|"},
      {"/W @ p\xB6q", {}, "pq|"},
  };
  // Value i of a case goes into field i here, so a case can have at most three values.
  static const char *const kFields[][2] = {{"0LA", "TEMP ALPHA"}, {"TST", "A12"}, {"TST", "A6"}};
  for (const auto &c : cases) {
    std::vector<stmt> s;
    for (size_t i = 0; i < c.values.size(); ++i) s.push_back(pass(kFields[i][0], kFields[i][1]));
    s.push_back(run_field("TST", "A300", 2));
    auto p = load(s);
    set(*p, "A300", command(c.cmd));
    for (size_t i = 0; i < c.values.size(); ++i) {
      u32 len = 0;
      u8 *f = p->field(kFields[i][0], kFields[i][1], &len);
      ASSERT_NE(f, nullptr) << kFields[i][1];
      ii_testing::set_text(f, len, c.values[i]);
    }
    // Without this, the output of the previous case could pass for this one's.
    unlink(out_.c_str());
    EXPECT_EQ(p->run(1), kEndNormal) << c.cmd;
    EXPECT_EQ(args(), c.args) << c.cmd;
    EXPECT_EQ(level(*p), kTfTrue) << c.cmd;
  }
}

// The pass order is the order of the expected words. "<invalid file>" holds a blank and is still
// one argument, since "$*" alone makes one word per parameter.
TEST_F(Run, EachPassedTypeWritesItsText) {
  auto p = load({pass("TST", "V"), pass("TST", "B4S"), pass("TST", "B1S"), pass("TST", "L"), pass("TST", "AT2"),
                 pass("TST", "SCFILE", 2), pass("TST", "P5"), run_field("TST", "A300")});
  set(*p, "A300", command("/W @ $*"));
  ASSERT_TRUE(ii_flow_testing::put_var(field(*p, "V"), "123.45"));
  put_u32le(field(*p, "B4S"), static_cast<u32>(-5));
  // One byte of 0xFF is read as signed, which gives -1 and not 255.
  field(*p, "B1S")[0] = 0xFF;
  field(*p, "L")[0] = 'Y';
  set(*p, "AT2", "TYPE TWO");
  u32 len = 0;
  u8 *p5 = field(*p, "P5", &len);
  pd_cvp(p5, len, -1234);
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(args(), "123.45|-5|-1|Y|TYPE TWO|<invalid file>|-1234|");
}

// An exit code of 3 still leaves the level true: only a program that could not be started counts
// as a failure.
TEST_F(Run, TheExitCodeIsTheResultAndFailuresRunNothing) {
  setenv("VELT_ECHO_EXIT", "3", 1);
  {
    auto p = load({run_field("TST", "A300", 2)});
    set(*p, "A300", command("/W @ x"));
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(result(*p), 3u);
    EXPECT_EQ(level(*p), kTfTrue);
  }
  struct {
    std::string cmd;
    // The value of $1 is then the command text itself, over 200 characters; two of them and the
    // 200 x's pass the limit of 511. References inside a value are not expanded again.
    bool self;  // pass the command field as $1
  } cases[] = {{"/W velt_no_such_program x", false}, {command("/W @ $1 $1 ") + std::string(200, 'x'), true}};
  for (const auto &c : cases) {
    std::vector<stmt> s;
    if (c.self) s.push_back(pass("TST", "A300"));
    s.push_back(run_field("TST", "A300", 2));
    auto p = load(s);
    set(*p, "A300", c.cmd);
    unlink(out_.c_str());
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(level(*p), kTfFalse) << c.cmd;
    EXPECT_EQ(get_u32le(pcb_pdf4(p->pcb, 8) + pdf::kPdfErrors), 1u);
    EXPECT_EQ(args(), "-");
  }
}

TEST_F(Run, WithoutWaitingTheResultIsZeroAndTheListIsEmptyAfter) {
  setenv("VELT_ECHO_EXIT", "3", 1);
  ii_ifn_point(IFN_RT_SLEEP) = [](const ii_args &a) { return a.count == 0 ? 1u : 0u; };
  {
    // This one writes elsewhere: it may end after the next.
    setenv("VELT_ECHO_FILE", (dir_ + "/quiet").c_str(), 1);
    auto p = load({run_field("TST", "A300")});
    set(*p, "A300", command("@ quiet"));
    // A value RUN would not write, so that the 0 below is proved to come from it.
    put_u32le(pcb_call_result(p->pcb), 9);
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(result(*p), 0u) << "not waited for: 0, whatever its exit code";
    EXPECT_EQ(level(*p), kTfTrue);
    setenv("VELT_ECHO_FILE", out_.c_str(), 1);
  }
  auto p = load({pass("TST", "A10"), run_field("TST", "A300"), ii_testing::call(".RT_SLEEP")});
  set(*p, "A300", command("@ $1"));
  set(*p, "A10", "nowait");
  put_u32le(pcb_call_result(p->pcb), 9);
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(level(*p), kTfTrue) << "the CALL after the RUN got no values";
  EXPECT_EQ(result(*p), 1u) << "the CALL's";
  // Nothing waits for the program, so its output is polled for up to 500 times 10 ms, about five
  // seconds.
  for (int i = 0; i < 500 && args() != "nowait|"; ++i) usleep(10000);
  EXPECT_EQ(args(), "nowait|");
  ii_ifn_point(IFN_RT_SLEEP) = nullptr;
}

TEST_F(Run, NewPageAfterZeroKeepsTheScreen) {
  for (char npa : {'0', ' ', '1'}) {
    g_suspends = g_resumes = 0;
    auto p = load({run_field("TST", "A300")});
    set(*p, "A300", command("/W @"));
    u8 *pdf4 = pcb_pdf4(p->pcb, pdf::kPdfNewPageAfter + 1);
    ASSERT_NE(pdf4, nullptr);
    pdf4[pdf::kPdfNewPageAfter] = static_cast<u8>(npa);
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(g_suspends, npa == '0' ? 0u : 1u) << npa;
    EXPECT_EQ(g_resumes, npa == '0' ? 0u : 1u) << npa;
    // The '0' holds for one RUN: it is set back to a blank, while other values are left alone.
    EXPECT_EQ(pdf4[pdf::kPdfNewPageAfter], npa == '0' ? ' ' : npa);
  }
}

// For -5 with one decimal the digits are "05", the point makes "0.5", and dropping leading zeros
// leaves "-.5". For 5 with three decimals "05" is first filled to "0005", giving ".005".
TEST(RunPtos, PackedValuesAsText) {
  struct {
    i64 value;
    u32 len;
    i32 dec;
    const char *text;
  } cases[] = {
      {1234, 3, 2, "12.34"}, {-5, 1, 1, "-.5"},  {0, 3, 0, "0"},          {5, 1, 3, ".005"},
      {5, 1, -2, "500"},     {-70, 2, 0, "-70"}, {12345, 5, 2, "123.45"},
  };
  for (const auto &c : cases) {
    u8 pd[8] = {};
    pd_cvp(pd, c.len, c.value);
    EXPECT_EQ(ptos(pd, c.len, c.dec), c.text) << c.value << "/" << c.dec;
  }
}

}  // namespace ii_run_test
}  // namespace
