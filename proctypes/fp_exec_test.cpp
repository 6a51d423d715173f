// The frame processor on compiled fixture processes run through the
// runtime's invocation: the chain, the image step, back-outs through
// frames and children, skipped frames and damaged modules.
#include <gtest/gtest.h>

#include "proctypes/fp.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/pi_types.h"

namespace {

using namespace velt;
using pt_kit::at_frame;
using pt_kit::child;
using pt_kit::frame_def;
using pt_kit::note;

class FpExec : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pt_kit::start()); }
};

// A menu frame without images or children runs its event points 21 and 25
// and answers 22.
TEST_F(FpExec, AFrameWithoutImagesOrChildrenEndsWith22AfterItsEventPoints) {
  ASSERT_NO_FATAL_FAILURE(
      pt_kit::define(kTypeMenu, "M0", {{1}}, {}, {at_frame(1, 21, note("start")), at_frame(1, 25, note("end"))}));
  pt_kit::run(kTypeMenu, "M0");
  EXPECT_EQ(pt_kit::log(), "fp M0 -> 22");
  EXPECT_EQ(pt_kit::event_points(), "21 25");
}

}  // namespace
