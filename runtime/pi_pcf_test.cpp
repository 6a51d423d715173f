// The primary file's reads and updates on compiled input processes over
// TST's PCFA: the event points' order and failures, the hold rule, read
// security against a model, the stamps, the delete guard, a failed
// rewrite and the modification log.
#include "runtime/pi_pcf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "dict/pdf.h"
#include "dict/testing/dd_pcf_files.h"
#include "fms/fms_int.h"
#include "interp/ii.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "interp/testing/ii_testing_fi.h"
#include "interp/testing/ii_testing_img.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pl_testing.h"
#include "runtime/pi_cfi.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_mlog.h"
#include "runtime/pi_rd.h"
#include "runtime/pi_types.h"
#include "runtime/testing/rt_testing.h"
#include "runtime/testing/rt_testing_exec.h"
#include "runtime/testing/rt_testing_pcf.h"
#include "types/pd.h"
#include "wm/wm.h"

namespace {

using namespace velt;
using sc_testing::stmt;
using pc_procs::operator+;
namespace pa = dd_testing::pcfa;

[[maybe_unused]] std::string text(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

// What the trace point saw: "ep N" at each event point's code, "file M" at
// each record operation's trace record (M the message or the status).
std::vector<std::string> g_seen;
u32 record_trace(u32 flags, u32, u32 msg, PCB *, ii_call *c) {
  if (flags == 8) g_seen.push_back("file " + std::to_string(msg));
  if (flags == 3078 && c != nullptr) g_seen.push_back("ep " + std::to_string(c->ep));
  return 0;
}
std::string seen() {
  std::string s;
  for (const std::string &w : g_seen) s += (s.empty() ? "" : ", ") + w;
  return s;
}
std::vector<std::string> g_shown;

[[maybe_unused]] u8 *pdf(PCB *pcb, u32 rec, u32 off) { return pcb_pdf(pcb, rec, off + 1) + off; }

// n packed into len bytes with the common area's positive sign.
void packed(u8 *p, u32 len, u32 n) {
  const u8 sign = com->pd_0[7] & 0x0F;
  std::memset(p, 0, len);
  p[len - 1] = static_cast<u8>((n % 10) << 4 | sign);
  n /= 10;
  for (u32 i = len - 1; i-- > 0; n /= 100) p[i] = static_cast<u8>((n / 10 % 10) << 4 | n % 10);
}

// A PCFA record: code, number, class, text.
void fill(u8 *r, const char *code, u32 number, const char *cls = "    ", const char *txt = "") {
  if (r == nullptr) return;
  std::memset(r, ' ', dd_testing::kPcfaLen);
  ut_cpy_fill(r + pa::kCode, code, 6);
  packed(r + pa::kNumber, 5, number);
  std::memcpy(r + pa::kClass, cls, 4);
  r[pa::kNoDel] = '0';
  put_u16le(r + pa::kCount, 0);
  ut_cpy_fill(r + pa::kText, txt, 50);
}

class PiPcf : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_start());
    sys_err_box_cancel_point = [](const char *, u32) { return false; };
    g_seen.clear();
    g_shown.clear();
    trace_velt_point = record_trace;
    rt_err_point = [](PCB *, const u8 *rec, u32 len) -> u32 {
      g_shown.emplace_back(reinterpret_cast<const char *>(rec), len);
      return 0;
    };
  }
  void TearDown() override {
    trace_velt_point = nullptr;
    rt_err_point = nullptr;
    sys_err_box_cancel_point = nullptr;
  }
};

// The record operations' event points and file steps in their order, and
// where each failing event point stops the operation.
TEST_F(PiPcf, EventPointsRunInTheirOrderAndAFailureStopsThere) {
  struct row {
    const char *what;
    std::set<u8> errors;
    u8 auto_mode;
    std::function<u8(PCB *)> op;
    u8 result;
    u32 end;
    const char *order;
  } rows[] = {
      {"write", {}, 0, pi_write, 1, 0, "ep 11, ep 4, file 603900, ep 5"},
      {"write, 5 fails", {5}, 0, pi_write, 0, 12, "ep 11, ep 4, file 603900, ep 5"},
      {"rewrite", {}, 0, pi_rewrite, 1, 0, "ep 11, ep 4, file 604000, ep 11, ep 5"},
      {"automatic rewrite", {}, 1, pi_rewrite, 1, 0, "ep 11, file 604000, ep 11"},
      {"delete", {}, 0, pi_del, 1, 0, "file 604100, ep 5"},
      {"write, 11 fails", {11}, 0, pi_write, 0, 26, "ep 11"},
      {"write, 4 fails", {4}, 0, pi_write, 0, 11, "ep 11, ep 4"},
      {"rewrite, 5 fails", {5}, 0, pi_rewrite, 0, 12, "ep 11, ep 4, file 604000, ep 11, ep 5"},
      {"delete, 5 fails", {5}, 0, pi_del, 0, 12, "file 604100, ep 5"},
  };
  u32 n = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    const std::string name = "PCFEP" + std::to_string(n++);
    ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_define(name.c_str(), r.errors));
    rt_testing::pcf_proc p(name.c_str());
    ASSERT_TRUE(p.opened);
    // A record of its own, read and held for the change and the delete.
    fill(p.rec(), name.c_str(), n);
    const bool add = std::string(r.what).rfind("write", 0) == 0;
    if (!add) {
      ASSERT_EQ(fm_write(p.strm()), 1) << p.strm()->status;
      p.strm()->options = kAoEqual | kAoHold | kAoHoldMode;
      ASSERT_EQ(fm_read(p.strm()), 1) << p.strm()->status;
    }
    p.pcb->inv.auto_mode = r.auto_mode;
    p.pcb->inv.end_status = 0;
    g_seen.clear();
    EXPECT_EQ(r.op(p.pcb), r.result);
    EXPECT_EQ(p.pcb->inv.end_status, r.end);
    EXPECT_EQ(seen(), r.order);
  }
}

}  // namespace
