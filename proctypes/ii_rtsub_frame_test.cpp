// The getters of the small runtime routines from a subroutine that a menu
// process INVOKEs: in a frame's event point they see the menu's frame and
// image; at its start, before any frame, the frame getters are false.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/mark.h"
#include "core/ut.h"
#include "interp/ii_call.h"
#include "interp/ii_rtsub.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_call.h"
#include "proctypes/fp.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_types.h"

namespace {
namespace ii_rtsub_frame_test {

using namespace velt;
using ii_testing::call;
using ii_testing::pass;

// What each getter answered and left in its field, in call order.
std::vector<std::string> g_got;

template <u32 (*Fn)(const ii_args &)>
u32 recorded(const ii_args &a) {
  u32 room = 0;
  u8 *f = a.out(0, &room);
  if (f != nullptr && room > 0) std::memset(f, '-', room);
  const u32 r = Fn(a);
  std::string s = std::to_string(r) + ":";
  for (u32 i = 0; f != nullptr && i < room && i < 30; ++i)
    s += f[i] >= 0x20 && f[i] < 0x7F ? std::string(1, static_cast<char>(f[i])) : "#" + std::to_string(f[i]);
  g_got.push_back(s);
  return r;
}

u16 row_of(const char *name) {
  for (u16 i = 0; i < ii_ifn_rows(); ++i)
    if (std::strcmp(ii_ifn_name(i), name) == 0) return i;
  ADD_FAILURE() << name;
  return 0;
}

class RtSubFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pt_kit::start());
    ii_ifn_point(row_of("RT_GET_AP")) = recorded<rt_get_ap>;
    ii_ifn_point(row_of("RT_GET_VER")) = recorded<rt_get_ver>;
    ii_ifn_point(row_of("RT_GET_PROC_NAM")) = recorded<rt_get_proc_nam>;
    ii_ifn_point(row_of("RT_GET_PROC_TYPE")) = recorded<rt_get_proc_type>;
    ii_ifn_point(row_of("RT_GET_FRM_CLASS")) = recorded<rt_get_frm_class>;
    ii_ifn_point(row_of("RT_GET_FRM_SNO")) = recorded<rt_get_frm_sno>;
    ii_ifn_point(row_of("RT_GET_ALT_IMG_NO")) = recorded<rt_get_alt_img_no>;
    g_got.clear();
  }
  void TearDown() override {
    for (u16 i = 0; i < ii_ifn_rows(); ++i) ii_ifn_point(i) = ii_ifn_bound(i);
  }
};

TEST_F(RtSubFrame, GettersSeeTheMenuTheSubroutineActsFor) {
  ii_testing::define(
      "GETSUB",
      {ii_testing::at("GETSUB", 1, pass("TST", "A4", 1, '1')), ii_testing::at("GETSUB", 1, call(",RT_GET_AP")),
       ii_testing::at("GETSUB", 1, pass("TST", "A5", 1, '1')), ii_testing::at("GETSUB", 1, call(",RT_GET_VER")),
       ii_testing::at("GETSUB", 1, pass("TST", "A300", 1, '1')), ii_testing::at("GETSUB", 1, call(",RT_GET_PROC_NAM")),
       ii_testing::at("GETSUB", 1, pass("TST", "AT1", 1, '1')), ii_testing::at("GETSUB", 1, call(",RT_GET_PROC_TYPE")),
       ii_testing::at("GETSUB", 1, pass("TST", "AT1", 1, '1')), ii_testing::at("GETSUB", 1, call(",RT_GET_FRM_CLASS")),
       ii_testing::at("GETSUB", 1, pass("TST", "B4S", 1, '1')), ii_testing::at("GETSUB", 1, call(",RT_GET_FRM_SNO")),
       ii_testing::at("GETSUB", 1, pass("TST", "AT1", 1, '1')),
       ii_testing::at("GETSUB", 1, call(",RT_GET_ALT_IMG_NO"))});
  const sc_testing::stmt invoke = ii_testing::invoke(ii_testing::kVSubr, "TST", "GETSUB");
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "GETM", {{1, {.input = false, .images = 1}}}, {},
                                         {pt_kit::at_frame(1, 21, invoke), sc_testing::stmt(invoke).ep(1)}));
  // Inside the image step the image is current: the subroutine is invoked
  // there as INVOKE invokes it, the menu its parent.
  pt_kit::on_image = [](PCB *pcb) {
    ASSERT_NE(fp_get_cimg(pcb), nullptr);
    invoc v = pi_invoc;
    std::memcpy(v.ap, "TST", 3);
    v.type = kTypeSubr;
    ut_cpy_fill(v.name, "GETSUB", 30);
    v.kind = 0;
    v.chain = 1;
    v.parent = pcb;
    MARK(kMarkNested, pi_exec, &v, ut_cleanup);
  };
  pt_kit::run(kTypeMenu, "GETM");
  const std::string name = "GETM" + std::string(26, ' ');
  // At the menu's start: no frame, no image; in frame 1's first event
  // point: the frame, no image yet; in the image step: the image too.
  const std::vector<std::string> start = {"1:TST-", "1:00---", "1:" + name, "1:#1", "0:-", "0:----", "0:-"};
  const std::vector<std::string> frame = {"1:TST-", "1:00---", "1:" + name, "1:#1", "1:#1", "1:#1#0#0#0", "0:-"};
  const std::vector<std::string> image = {"1:TST-", "1:00---", "1:" + name, "1:#1", "1:#1", "1:#1#0#0#0", "1:#1"};
  std::vector<std::string> want = start;
  want.insert(want.end(), frame.begin(), frame.end());
  want.insert(want.end(), image.begin(), image.end());
  EXPECT_EQ(g_got, want) << pt_kit::log() << " / " << pt_kit::event_points();
}

}  // namespace ii_rtsub_frame_test
}  // namespace
