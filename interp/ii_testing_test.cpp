// The interpreter's test kit and the entries over it: fields by name, the
// entry family's tables, the file manager's points, velt_scdump --run.
#include "interp/testing/ii_testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/mark.h"
#include "core/testing/test_paths.h"
#include "dict/testing/dd_files.h"
#include "process/pc_rec.h"

namespace {
namespace ii_testing_test {

using namespace velt;

class IiKit : public ::testing::Test {
 protected:
  // A fatal failure inside start() would only return from start(); the wrapper makes it fatal here
  // too, so the test body does not run on a half-started kit.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(ii_testing::start()); }
};

TEST_F(IiKit, FieldsByNameAreTheDataOfTheirSlots) {
  ASSERT_TRUE(ii_testing::define_fixture("calc"));
  ii_testing::process p("calc");
  ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
  for (const char *name : {"A", "B", "AI", "BI"}) {
    u32 len = 0;
    u8 *d = p.field("0LA", name, &len);
    ASSERT_NE(d, nullptr) << name;
    // The second character picks the width: AI and BI have 4 bytes, while for A and B it is the
    // string's terminator, which gives 9.
    EXPECT_EQ(len, name[1] == 'I' ? 4u : 9u) << name;
    bool in_slot = false;
    // The slots count from 1 and hold offsets, so each is turned into a pointer before it is
    // compared with the field's address.
    for (u32 i = 1; i <= p.m->dlf_cnt; ++i) in_slot = in_slot || from_off(p.m->ira.get()[i]) == d;
    EXPECT_TRUE(in_slot) << name;
    for (u32 i = 0; i < len; ++i) EXPECT_EQ(d[i], 0) << name;
  }
  // Distinct fields do not overlap.
  EXPECT_GE(std::abs(p.field("0LA", "B") - p.field("0LA", "A")), 9);
  EXPECT_EQ(p.field("0LA", "NO SUCH FIELD"), nullptr);
  EXPECT_EQ(p.field("0LA", "C"), nullptr);
}

TEST_F(IiKit, EachEntryTakesItsOwnTable) {
  ASSERT_TRUE(ii_testing::define_fixture("goto-trap"));
  ii_testing::process p("goto-trap");
  ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
  // A record whose table has event point 1's code in its second entry.
  u8 rec[512];
  // One buffer serves as frame, image and child record at once, so the six entries of each
  // record's table are first set to no code; the rest of the buffer stays unset.
  for (u32 i = 0; i < 6; ++i) {
    const inst_addr none{kNoPage, 0};
    std::memcpy(rec + cfrm_rec::kEp + 4 * i, &none, 4);
    std::memcpy(rec + cimg_rec::kEp + 4 * i, &none, 4);
    std::memcpy(rec + cchld_rec::kEp + 4 * i, &none, 4);
  }
  // Byte 4 is the second entry of a table. Only 22, 42 and 62 are expected to reach it; their
  // neighbours and 20 must report that nothing ran.
  std::memcpy(rec + cfrm_rec::kEp + 4, &p.m->ep[0], 4);
  std::memcpy(rec + cimg_rec::kEp + 4, &p.m->ep[0], 4);
  std::memcpy(rec + cchld_rec::kEp + 4, &p.m->ep[0], 4);
  // Frame and image entries find their record through the PCB; the child entry is handed it as an
  // argument instead.
  p.pcb->cur_frame = rec;
  p.pcb->cur_image = rec;
  const struct {
    char kind;
    u16 ep;
    bool ran;
  } cases[] = {{'F', 22, true},  {'F', 21, false}, {'F', 26, false}, {'I', 42, true},  {'I', 41, false},
               {'I', 47, false}, {'C', 62, true},  {'C', 61, false}, {'C', 63, false}, {'C', 20, false}};
  for (const auto &c : cases) {
    // The lambda below becomes a plain function pointer and can capture nothing, so its input and
    // its result travel in this struct.
    struct args {
      PCB *pcb;
      const u8 *rec;
      char kind;
      u16 ep;
      bool ran;
    } a{p.pcb, rec, c.kind, c.ep, false};
    // The end code is checked beside ran, because ran also stays false when the call is cut short.
    const u32 end = MARK(
        kMarkNested,
        +[](args *x) {
          ii_call call{};
          x->ran = x->kind == 'F'   ? II_EXEC_FRM(x->pcb, x->ep, &call)
                   : x->kind == 'I' ? II_EXEC_IMG(x->pcb, x->ep, &call)
                                    : II_EXEC_CHLD(x->pcb, x->rec, x->ep, &call);
        },
        &a, ut_cleanup);
    EXPECT_EQ(end, kEndNormal) << c.kind << c.ep;
    EXPECT_EQ(a.ran, c.ran) << c.kind << c.ep;
  }
}

TEST_F(IiKit, TheFileManagersPoints) {
  ASSERT_TRUE(ii_testing::define_fixture("goto-trap"));
  ii_testing::process p("goto-trap");
  ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
  // Point 1 has code, point 2 has none, and 12 lies past the last point, 11; the last two both
  // answer 0.
  EXPECT_EQ(ii_has_point_point(p.pcb, 1), 1);
  EXPECT_EQ(ii_has_point_point(p.pcb, 2), 0);
  EXPECT_EQ(ii_has_point_point(p.pcb, 12), 0);
  // The file manager's block of four words takes the counts.
  struct args {
    PCB *pcb;
    u32 ran[2];
  } a{p.pcb, {}};
  const u32 end = MARK(
      kMarkFileEvent,
      +[](args *x) {
        // The words start at 9 so that the zeros expected in the last two can only come from the
        // calls.
        u32 call[4] = {9, 9, 9, 9};
        x->ran[0] = ii_proc_exec_point(x->pcb, call, 1);
        x->ran[1] = ii_proc_exec_point(x->pcb, call, 2);
        EXPECT_EQ(call[2], 0u);
        EXPECT_EQ(call[3], 0u);
      },
      &a, ut_cleanup);
  EXPECT_EQ(end, kEndNormal);
  EXPECT_EQ(a.ran[0], 1u);
  EXPECT_EQ(a.ran[1], 0u);
}

// Error output is merged into the returned text, so the cases can compare the tool's messages as
// well as its results.
std::string run(const std::string &args, int *rc) {
  const dd_testing::run_result r = dd_testing::run_command(std::string(VELT_SCDUMP) + " " + args + " 2>&1");
  *rc = r.status;
  return r.out;
}

TEST(IiScdump, RunPrintsTheEndOfAnEventPoint) {
  // A point without code still ends with status 0 and says so in its END line; an unknown process
  // or a point out of range gives 2 and one message.
  const struct {
    const char *args;
    int rc;
    const char *out;
  } cases[] = {
      {"--run goto-trap 1", 0, "END 1\nTF [     ]\nCALL errors=0 warnings=0\n"},
      {"--run goto-trap 2", 0, "END 1 (no code)\nTF [-----]\nCALL errors=0 warnings=0\n"},
      {"--run no-such 1", 2, "velt_scdump: no fixture process no-such (--list names them)\n"},
      {"--run goto-trap 12", 2, "velt_scdump: the event point is 1 to 11\n"},
  };
  for (const auto &c : cases) {
    int rc = -1;
    // run() sets rc here, so the status check has to come after this line.
    EXPECT_EQ(run(c.args, &rc), c.out) << c.args;
    EXPECT_EQ(rc, c.rc) << c.args;
  }
  int rc = -1;
  // Only this entry is looked for, so other fixtures can join the list without breaking the test.
  EXPECT_NE(run("--list", &rc).find("goto-trap            (--run) "), std::string::npos);
}

}  // namespace ii_testing_test
}  // namespace
