// Child invocation on compiled fixture processes: a child's end status
// mapped onto its parent, options refused by their entry level, an option
// without a process, and the walk over a frame's automatic children that
// INCLUDE CHILDREN and NEXT CHILD ID steer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/mark.h"
#include "dict/pdf.h"
#include "interp/ii_err.h"
#include "proctypes/fp.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_types.h"

namespace {

using namespace velt;
using pt_kit::at_child;
using pt_kit::child;
using pt_kit::note;
using pt_kit::set_pdf;

std::string nci(PCB *pcb) {
  return std::string(reinterpret_cast<const char *>(pcb_pdf(pcb, pdf::PDF4, 80) + pdf::kPdfNextChildId), 4);
}

class FpChld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pt_kit::start());
    ASSERT_NO_FATAL_FAILURE(pt_kit::define_child("C"));
  }
  // A menu (or the type given) whose frame 1, without the input flag,
  // has the one automatic child C (the patch applied to its CHILD record);
  // run with backup allowed after C ends with the status. The log, the
  // NEXT CHILD ID the main routine finds, and the run's end status.
  std::string run_one(u32 status, const pc_procs::patch &p = {}, u8 type = kTypeMenu, u8 kind = 2) {
    const std::string name = "P" + std::to_string(++n_);
    EXPECT_NO_FATAL_FAILURE(pt_kit::define(type, name.c_str(), {{1, {.input = false}}}, {child(1, 1, "C", p)}));
    pt_kit::reset();
    pt_kit::ends["C"] = {status};
    pt_kit::on_end = [](PCB *pcb) { pt_kit::note_log("nci '" + nci(pcb) + "'"); };
    const u32 end = pt_kit::run(type, name.c_str(), [&](invoc &v) {
      v.query_opt = 1;
      v.kind = kind;
    });
    return pt_kit::log() + " end " + std::to_string(end);
  }
  int n_ = 0;
};

// The child's end status mapped onto the parent (a menu, a child of kind
// 2 unless said), with NEXT CHILD ID after it.
TEST_F(FpChld, TheChildsEndStatusMapsOntoTheParent) {
  using pc_procs::byte;
  constexpr u32 kAbort = pt_kit::dchld::kAbort;
  const struct row {
    u32 status;
    pc_procs::patch p;
    u8 type, kind;
    const char *want;
  } rows[] = {
      {0, {}, kTypeMenu, 2, "child C fp P1 -> 22 nci '+   ' end 1"},
      {1, {}, kTypeMenu, 2, "child C fp P2 -> 22 nci '+   ' end 1"},
      {2, {}, kTypeMenu, 2, "child C fp P3 -> 22 nci '+   ' end 1"},
      {5, {}, kTypeMenu, 2, "child C fp P4 -> 5 nci '-   ' end 1"},
      {19, {}, kTypeMenu, 2, "child C fp P5 -> 22 nci '+   ' end 1"},
      {34, {}, kTypeMenu, 2, "child C fp P6 -> 22 nci '+   ' end 1"},
      // Cancel: the parent ends with END, a plain child parent is cancelled.
      {3, {}, kTypeMenu, 2, "child C end 2"},
      {3, {}, kTypeMenu, 0, "child C end 3"},
      // Abort by the abort option.
      {4, {{kAbort, byte(0)}}, kTypeMenu, 2, "child C fp P9 -> 22 nci '+   ' end 1"},
      {4, {{kAbort, byte(1)}}, kTypeMenu, 2, "child C fp P10 -> 22 nci '+   ' end 1"},
      {4, {{kAbort, byte(2)}}, kTypeMenu, 2, "child C end 2"},
      {4, {{kAbort, byte(3)}}, kTypeMenu, 2, "child C end 4"},
      {4, {{kAbort, byte(7)}}, kTypeMenu, 2, "child C fp P13 -> 22 nci '+   ' end 1"},
      // Fatal: an interactive parent goes on with 200860, a batch one ends.
      {37, {}, kTypeMenu, 2, "child C fp P14 -> 22 nci '+   ' end 1"},
      {37, {}, kTypeAction, 2, "child C end 37"},
      // A message number joins the list.
      {200450, {}, kTypeMenu, 2, "child C fp P16 -> 22 nci '+   ' end 1"},
      // Chain option 3 ends the parent after the child.
      {2, {{pt_kit::dchld::kChain, byte(3)}}, kTypeMenu, 2, "child C end 2"},
  };
  for (const row &r : rows) {
    const std::string got = run_one(r.status, r.p, r.type, r.kind);
    EXPECT_EQ(got, r.want) << r.status;
    const std::string msg = r.status == 37 && r.type == kTypeMenu ? pt_kit::message(200860) + "|"
                            : r.status == 200450                  ? pt_kit::message(200450) + "|"
                                                                  : "";
    EXPECT_EQ(pt_kit::messages, msg) << r.status;
    const bool odd_abort = r.status == 4 && !r.p.empty() && r.p[0].second == byte(7);
    EXPECT_EQ(pt_kit::sys_errors.size(), odd_abort ? 1u : 0u) << r.status;
    if (odd_abort && !pt_kit::sys_errors.empty()) {
      EXPECT_NE(pt_kit::sys_errors[0].find("fp, invoc_chld entered default in switch"), std::string::npos);
    }
  }
}

}  // namespace
