// The write step at the end of an input process's frame chain, on FST's
// keyed native file PCFA: an add writes and turns the phase into change, a
// change rewrites only a changed record, and a failed write keeps the user
// on the frame with its message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/mark.h"
#include "dict/pdf.h"
#include "dict/testing/dd_pcf_files.h"
#include "interp/ii_err.h"
#include "interp/testing/ii_testing_img.h"
#include "proctypes/fp.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/pi_pcf.h"
#include "runtime/pi_types.h"

namespace {
namespace fp_write_test {

using namespace velt;

u8 *pdf6(PCB *pcb) { return pcb_pdf(pcb, pdf::PDF6, 64); }

class FpWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pt_kit::start());
    using pc_procs::operator+;
    const pc_procs::patch p = pc_procs::pcf("FST", "PCFA") +
                              pc_procs::patch{{dproc::kAddOk, "1"}, {dproc::kChgOk, "1"}, {dproc::kDelOk, "1"}};
    ASSERT_NO_FATAL_FAILURE(
        pt_kit::define(kTypeInput, "WR", {{1, {.images = 1}}}, {}, {pt_kit::note("saving").ep(4)}, p));
  }
  // Runs WR in the phase with the record of the code in the buffer (phase
  // 7: read by its key first); text changes the record after the read.
  // The log, with the phase at the end and whether event point 4 ran.
  std::string run(u8 phase, const char *code, const char *text = nullptr) {
    pt_kit::reset();
    pt_kit::images = {22, 23};
    pt_kit::on_main = [=](PCB *pcb) {
      u8 *rec = pcb->pcf_arb->rec.get();
      std::memset(rec, ' ', dd_testing::kPcfaLen);
      std::memcpy(rec + dd_testing::pcfa::kCode, code, 6);
      std::memcpy(rec + dd_testing::pcfa::kNumber, "\x00\x00\x00\x01\x0c", 5);
      pdf6(pcb)[pdf::kPdfInteractivePhase] = phase;
      if (phase == 7) {
        ASSERT_EQ(pi_read(pcb, 8), 1) << pcb->pcf_arb->status;
      }
      if (text != nullptr) std::memcpy(rec + dd_testing::pcfa::kText, text, std::strlen(text));
    };
    pt_kit::on_end = [](PCB *pcb) {
      pt_kit::note_log("phase " + std::to_string(pdf6(pcb)[pdf::kPdfInteractivePhase]));
    };
    pt_kit::run(kTypeInput, "WR");
    const std::string eps = pt_kit::event_points();
    return pt_kit::log() + (eps.find('4') != std::string::npos ? " saved" : "");
  }
};

// Add writes and turns the phase into change; a change of an unchanged
// record writes nothing, a changed one is rewritten.
TEST_F(FpWrite, AddWritesAndChangeRewritesOnlyAChangedRecord) {
  EXPECT_EQ(run(1, "A00001"), "img 1 fp WR -> 22 phase 7 saved");
  EXPECT_EQ(run(7, "A00001"), "img 1 fp WR -> 22 phase 7");
  EXPECT_EQ(run(7, "A00001", "new text"), "img 1 fp WR -> 22 phase 7 saved");
}

// A duplicate key: the file's message is in the list and the frame is
// shown again.
TEST_F(FpWrite, ADuplicateKeyShowsTheFrameAgainWithItsMessage) {
  ASSERT_EQ(run(1, "A00002"), "img 1 fp WR -> 22 phase 7 saved");
  EXPECT_EQ(run(1, "A00002"), "img 1 img 1 fp WR -> 23 phase 1 saved");
  EXPECT_NE(pt_kit::messages.find(pt_kit::message(200170)), std::string::npos) << pt_kit::messages;
}

// A chain of skipped frames writes at its end too; a failed write there
// leaves its message and answers 5.
TEST_F(FpWrite, ASkippedFrameWritesAndAFailureThereAnswers5) {
  using pc_procs::operator+;
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeInput, "WRS", {{1, {.skip = true, .images = 1}}}, {}, {},
                                         pc_procs::pcf("FST", "PCFA") + pc_procs::patch{{dproc::kAddOk, "1"}}));
  for (const char *want : {"fp WRS -> 22", "fp WRS -> 5"}) {
    pt_kit::reset();
    pt_kit::on_main = [](PCB *pcb) {
      u8 *rec = pcb->pcf_arb->rec.get();
      std::memset(rec, ' ', dd_testing::kPcfaLen);
      std::memcpy(rec + dd_testing::pcfa::kCode, "S00001", 6);
      std::memcpy(rec + dd_testing::pcfa::kNumber, "\x00\x00\x00\x01\x0c", 5);
      pdf6(pcb)[pdf::kPdfInteractivePhase] = 1;
      pcb_pdf(pcb, pdf::PDF5, 8)[pdf::kPdfOperationalPhase] = 2;
    };
    pt_kit::run(kTypeInput, "WRS");
    EXPECT_EQ(pt_kit::log(), want);
  }
  EXPECT_NE(pt_kit::messages.find(pt_kit::message(200170)), std::string::npos) << pt_kit::messages;
}

// A write that fails (its event point 4 refuses it) while the primary file
// has no access block (its open failed unreported) sets the error flag
// too: the frame is shown again, not left as if saved.
TEST_F(FpWrite, AFailedWriteWithoutAnAccessBlockIsNotTakenAsSaved) {
  using pc_procs::operator+;
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeInput, "WRE", {{1, {.images = 1}}}, {},
                                         {ii_testing::msg_stmt(ii_testing::kVError, "refused").ep(4)},
                                         pc_procs::pcf("FST", "PCFA") + pc_procs::patch{{dproc::kAddOk, "1"}}));
  for (const u8 phase : {1, 7}) {
    pt_kit::reset();
    pt_kit::images = {22, 23};
    arb *kept = nullptr;
    pt_kit::on_main = [&](PCB *pcb) {
      pdf6(pcb)[pdf::kPdfInteractivePhase] = phase;
      kept = pcb->pcf_arb.get();
      pcb->pcf_arb = nullptr;
    };
    pt_kit::on_end = [&](PCB *pcb) { pcb->pcf_arb = kept; };
    pt_kit::run(kTypeInput, "WRE");
    EXPECT_EQ(pt_kit::log(), "img 1 img 1 fp WRE -> 23") << "phase " << int{phase};
  }
}

}  // namespace fp_write_test
}  // namespace
