// The cascades of a change and a deletion on PCFA to the compiled child of
// PCFA INPUT, the input process PCFL INPUT constrained on CODE, whose
// automatic routine reads its lines and rewrites or deletes each of them,
// and what a change cascade leaves when the child ends fatally or its
// module is damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "dict/pdf.h"
#include "dict/testing/dd_pcf_files.h"
#include "interp/ii.h"
#include "interp/ii_trace.h"
#include "process/pc_rec.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_pcf.h"
#include "runtime/pi_types.h"
#include "runtime/testing/rt_testing_exec.h"
#include "runtime/testing/rt_testing_pcf.h"

namespace {
namespace pi_pcf_cascade_test {

using namespace velt;
namespace pa = dd_testing::pcfa;

std::string text(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

// How the child's automatic routine ends.
u32 g_child_end = kEndNormal;
// The child's automatic routine: every line it reads is rewritten (a
// change cascade) or deleted (a delete cascade).
void child_auto(PCB *pcb) {
  while (pi_rdnxt(pcb, 0) == 1)
    if ((pcb->inv.auto_mode == 1 ? pi_rewrite(pcb) : pi_del(pcb)) == 0) break;
  if (g_child_end != kEndNormal) unwind_to_frame(g_child_end);
}

// The parent's event points, file steps and the cascades' trace levels
// ("level M" opened, "end" or "end M" closed), as the trace point sees them.
PCB *g_parent = nullptr;
std::string g_seen, g_errs;
u32 record_trace(u32 flags, u32, u32 msg, PCB *pcb, ii_call *c) {
  if (pcb != g_parent) return 0;
  const std::string sep = g_seen.empty() ? "" : ", ";
  if (flags == kTracePush) g_seen += sep + "level " + std::to_string(msg);
  if (flags == kTracePopBefore) g_seen += sep + (msg != 0 ? "end " + std::to_string(msg) : "end");
  if (flags == 8) g_seen += sep + "file " + std::to_string(msg);
  if (flags == 3078 && c != nullptr) g_seen += sep + "ep " + std::to_string(c->ep);
  return 0;
}

// A PCFL line: code, line number, quantity.
void line(u8 *r, const std::string &code, u16 no) {
  std::memset(r, ' ', dd_testing::kPcflLen);
  ut_cpy_fill(r, code.c_str(), 6);
  put_u16le(r + 6, no);
  std::memcpy(r + 8, "0001", 4);
}

class PiPcfCascade : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_start());
    sys_err_box_cancel_point = [](const char *module, u32) {
      g_errs += std::string(module) + ";";
      return false;
    };
    g_errs.clear();
    g_child_end = kEndNormal;
  }
  void TearDown() override {
    sys_err_box_cancel_point = nullptr;
    trace_velt_point = nullptr;
    g_parent = nullptr;
    rt_testing::record_all_types();
  }

  // Lines 1 and 2 of code and line 1 of its neighbours before and after.
  static void seed(const std::string &code) {
    rt_testing::pcf_proc c(rt_testing::kPcflInput);
    ASSERT_TRUE(c.opened);
    const std::string before = code.substr(0, code.size() - 1), after = code + "Z";
    for (const auto &[k, no] :
         std::vector<std::pair<std::string, u16>>{{before, 1}, {code, 1}, {code, 2}, {after, 1}}) {
      line(c.rec(), k, no);
      ASSERT_EQ(fm_write(c.strm()), 1) << c.strm()->status;
    }
  }
  // The codes and line numbers on PCFL in key order, of the codes that
  // start as first does.
  static std::vector<std::string> lines(char first) {
    rt_testing::pcf_proc c(rt_testing::kPcflInput);
    std::vector<std::string> out;
    for (u8 ok = pi_read(c.pcb, kAoFirst); ok == 1; ok = pi_rdnxt(c.pcb, 0))
      if (c.rec()[0] == first) out.push_back(text(c.rec(), 6) + std::to_string(get_u16le(c.rec() + 6)));
    return out;
  }

  // The parent's record of code, written, then read in the phase (change
  // or delete) and held; the child's routine the stand-in; the trace
  // recording the parent.
  static void start_parent(rt_testing::pcf_proc &p, const char *code, u8 phase) {
    ASSERT_TRUE(p.opened);
    std::memset(p.rec(), ' ', dd_testing::kPcfaLen);
    ut_cpy_fill(p.rec() + pa::kCode, code, 6);
    ASSERT_EQ(pi_write(p.pcb), 1) << p.pcb->inv.end_status;
    *(pcb_pdf(p.pcb, pdf::PDF6, pdf::kPdfInteractivePhase + 1) + pdf::kPdfInteractivePhase) = phase;
    ASSERT_EQ(pi_read(p.pcb, kAoEqual), 1) << p.pcb->inv.end_status;
    ASSERT_EQ(p.m->chld_cnt, 1);
    pi_types[kTypeInput].auto_exec = child_auto;
    rt_testing::type_log().clear();
    g_parent = p.pcb;
    g_seen.clear();
    trace_velt_point = record_trace;
  }
};

// The compiled child's constraint value descriptor.
u8 *cns_desc(rt_testing::pcf_proc &p) {
  u8 *c = pcb_children(p.pcb)[1].chld.get();
  auto *inv = reinterpret_cast<invoc *>(c + cchld_rec::kInvoc);
  return static_cast<u8 *>(inv->cns_desc.get());
}

constexpr u8 kChangePhase = 7, kDeletePhase = 2;

TEST_F(PiPcfCascade, ChangesAndDeletionsReachTheChildsOwnLines) {
  struct row {
    const char *what;
    const char *code;  // the parent's CODE
    const char *to;    // its new CODE, null for a deletion
    const char *txt;
    const char *child;  // what the child's type routines did
    const char *order;  // the parent's event points and file steps
    std::vector<std::string> want;
  } rows[] = {
      {"a changed TEXT invokes no child",
       "AB",
       "AB",
       "NEW",
       "",
       "ep 11, ep 4, file 604000, level 603300, ep 61, end 603500, ep 11, ep 61, end, ep 11, ep 5",
       {"A     1", "AB    1", "AB    2", "ABZ   1"}},
      {"a changed CODE moves the lines",
       "BB",
       "BC",
       "",
       "setup 2 PCFL INPUT cleanup 2",
       "ep 11, ep 4, file 604000, level 603300, ep 61, end 603500, ep 11, ep 61, ep 62, end, ep 11, ep 5",
       {"B     1", "BBZ   1", "BC    1", "BC    2"}},
      // After the child, the parent's record is read again by its id.
      {"a deletion removes them",
       "CB",
       nullptr,
       "",
       "setup 2 PCFL INPUT cleanup 2",
       "level 603200, ep 61, ep 62, file 603700, ep 3, ep 11, end, file 604100, ep 5",
       {"C     1", "CBZ   1"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NO_FATAL_FAILURE(seed(r.code));
    rt_testing::pcf_proc p(rt_testing::kPcfaInput);
    ASSERT_NO_FATAL_FAILURE(start_parent(p, r.code, r.to != nullptr ? kChangePhase : kDeletePhase));
    u8 frame = 0, image = 0, child = 0;
    p.pcb->cur_frame = &frame;
    p.pcb->cur_image = &image;
    p.pcb->cur_child = &child;
    u8 ok = 0;
    if (r.to != nullptr) {
      ut_cpy_fill(p.rec() + pa::kCode, r.to, 6);
      ut_cpy_fill(p.rec() + pa::kText, r.txt, 50);
      ok = pi_rewrite(p.pcb);
    } else {
      ok = pi_del(p.pcb);
    }
    trace_velt_point = nullptr;
    EXPECT_EQ(ok, 1) << p.pcb->inv.end_status << " " << p.strm()->status;
    EXPECT_EQ(rt_testing::type_log(), r.child);
    EXPECT_EQ(g_seen, r.order);
    EXPECT_EQ(lines(r.code[0]), r.want);
    EXPECT_EQ(g_errs, "");
    EXPECT_EQ(p.pcb->cur_frame.get(), &frame);
    EXPECT_EQ(p.pcb->cur_image.get(), &image);
    EXPECT_EQ(p.pcb->cur_child.get(), &child);
  }
}

// A child that ends with 37, or a constraint value placed past the
// values' length, stops the change cascade: the file holds the new
// record, and so do the buffer and the before image, with the frame,
// image and child the parent had.
TEST_F(PiPcfCascade, AStoppedChangeCascadeLeavesTheNewRecord) {
  struct row {
    const char *what;
    const char *code;
    u32 child_end;
    u16 at;  // where the constraint's value lies in the values
    const char *child;
    const char *errs;  // the modules that reported a system error
    std::vector<std::string> want;
  } rows[] = {
      {"the child ends with 37",
       "DB",
       kEndFatal,
       0,
       "setup 2 PCFL INPUT cleanup 2",
       "",
       {"D     1", "DBZ   1", "DC    1", "DC    2"}},
      {"a value past the constraint values",
       "EB",
       kEndNormal,
       1,
       "",
       "pi_pcf;",
       {"E     1", "EB    1", "EB    2", "EBZ   1"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NO_FATAL_FAILURE(seed(r.code));
    rt_testing::pcf_proc p(rt_testing::kPcfaInput);
    ASSERT_NO_FATAL_FAILURE(start_parent(p, r.code, kChangePhase));
    // The module's descriptor, put back for the next process.
    u8 *desc = cns_desc(p);
    ASSERT_NE(desc, nullptr);
    const u16 at_before = get_u16le(desc + cns_rec::kCdbDataOff);
    put_u16le(desc + cns_rec::kCdbDataOff, static_cast<u16>(at_before + r.at));
    g_child_end = r.child_end;
    g_errs.clear();
    u8 frame = 0, image = 0, child = 0;
    p.pcb->cur_frame = &frame;
    p.pcb->cur_image = &image;
    p.pcb->cur_child = &child;
    std::string want(reinterpret_cast<char *>(p.rec()), dd_testing::kPcfaLen);
    want[1] = 'C';
    p.rec()[1] = 'C';
    EXPECT_EQ(pi_rewrite(p.pcb), 0);
    trace_velt_point = nullptr;
    EXPECT_EQ(p.pcb->inv.end_status, kPcfFileFailed);
    EXPECT_EQ(p.strm()->status, kPcfChildFatal);
    EXPECT_EQ(rt_testing::type_log(), r.child);
    EXPECT_EQ(g_errs, r.errs);
    EXPECT_EQ(p.pcb->cur_frame.get(), &frame);
    EXPECT_EQ(p.pcb->cur_image.get(), &image);
    EXPECT_EQ(p.pcb->cur_child.get(), &child);
    // The stamps of the rewrite are in the file's record too.
    put_u16le(desc + cns_rec::kCdbDataOff, at_before);
    rt_testing::pcf_proc q(rt_testing::kPcfaInput);
    ut_cpy_fill(q.rec() + pa::kCode, (std::string(1, r.code[0]) + "C").c_str(), 6);
    std::memcpy(q.rec() + pa::kNumber, p.rec() + pa::kNumber, 5);
    q.strm()->options = kAoEqual;
    ASSERT_EQ(fm_read(q.strm()), 1) << q.strm()->status;
    EXPECT_EQ(text(p.rec(), dd_testing::kPcfaLen), text(q.rec(), dd_testing::kPcfaLen));
    EXPECT_EQ(text(p.pcb->before_img.get(), dd_testing::kPcfaLen), text(q.rec(), dd_testing::kPcfaLen));
    EXPECT_EQ(text(p.rec(), 2), want.substr(0, 2));
    EXPECT_EQ(lines(r.code[0]), r.want);
  }
}

}  // namespace pi_pcf_cascade_test
}  // namespace

namespace {
namespace pi_pcf_cascade_test {

// A child that ends with 37 stops the deletion: 32 and 200860, the
// parent's record stays, the cascade's trace level is closed and the
// frame, image and child are the parent's again.
TEST_F(PiPcfCascade, AChildEndingWith37StopsTheDeletion) {
  ASSERT_NO_FATAL_FAILURE(seed("FB"));
  rt_testing::pcf_proc p(rt_testing::kPcfaInput);
  ASSERT_NO_FATAL_FAILURE(start_parent(p, "FB", kDeletePhase));
  g_child_end = kEndFatal;
  u8 frame = 0, image = 0, child = 0;
  p.pcb->cur_frame = &frame;
  p.pcb->cur_image = &image;
  p.pcb->cur_child = &child;
  EXPECT_EQ(pi_del(p.pcb), 0);
  trace_velt_point = nullptr;
  EXPECT_EQ(p.pcb->inv.end_status, kPcfFileFailed);
  EXPECT_EQ(p.strm()->status, kPcfChildFatal);
  EXPECT_EQ(g_seen, "level 603200, ep 61, end");
  EXPECT_EQ(rt_testing::type_log(), "setup 2 PCFL INPUT cleanup 2");
  EXPECT_EQ(p.pcb->cur_frame.get(), &frame);
  EXPECT_EQ(p.pcb->cur_image.get(), &image);
  EXPECT_EQ(p.pcb->cur_child.get(), &child);
  // The child's own deletions stand; the parent's record stays.
  EXPECT_EQ(lines('F'), (std::vector<std::string>{"F     1", "FBZ   1"}));
  ut_cpy_fill(p.rec() + pa::kCode, "FB", 6);
  p.strm()->options = kAoEqual;
  EXPECT_EQ(fm_read(p.strm()), 1);
}

}  // namespace pi_pcf_cascade_test
}  // namespace
