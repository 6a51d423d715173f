// A query process with the scan flag: the lines its scan marks become the
// query's tags, and a process reading through the query gets exactly the
// records they name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_call.h"
#include "interp/ii_fi.h"
#include "interp/testing/ii_testing_rt.h"
#include "proctypes/fp.h"
#include "proctypes/testing/pt_kit.h"
#include "proctypes/testing/qp_kit.h"
#include "query/rt_scan.h"
#include "query/sp.h"
#include "runtime/pi_pcb.h"

namespace {
namespace qp_scan_test {

using namespace velt;

class QpScan : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(qp_kit::start());
    pt_kit::reset();
  }
  void TearDown() override { qp_kit::on_scan = nullptr; }
};

// The passed file of an internal call.
ii_passed passed_file(arb *a) {
  auto *fi = reinterpret_cast<fi_blk *>(fm_testing::buf(sizeof(fi_blk)));
  fi->fi_arb = a;
  return {kPassFile, 0, 0, 0, reinterpret_cast<u8 *>(fi)};
}

// The SCAN child's list, as its own child: the engine-driven scan set up
// over ENTRY, one page, the lines marked, the end. The codes of the lines
// shown into *shown.
void scan_list(PCB *scan, const std::vector<u16> &marked, std::string *shown) {
  auto *list = reinterpret_cast<PCB *>(fm_testing::buf(sizeof(PCB)));
  list->inv.parent = scan;
  // The query starts its scan at its current record: none read yet.
  PCB *query = scan->inv.parent.get();
  std::memset(query->pcf_arb->rec.get(), 0, query->pcf_arb->max_len);
  u8 *rec = fm_testing::buf(rt_scan_rec::kLen);
  rec[rt_scan_rec::kNoKeys] = '1';
  rec[rt_scan_rec::kPage] = 9;
  arb *disp = sp_memory_file("DS", rt_line::kLen, 2, com->base_scope);
  ASSERT_NE(disp, nullptr);
  arb *entry = fp_entry_arb != nullptr ? fp_entry_arb : fm_testing::entry_file();
  ASSERT_NE(entry, nullptr);
  ii_args a;
  a.pcb = list;
  a.count = 2;
  a.rec[0] = {1, 0, 1, static_cast<u16>(rt_scan_rec::kLen), rec};
  a.rec[1] = passed_file(entry);
  EXPECT_EQ(ii_ifn_point(IFN_RT_SCAN_SETUP)(a), 1u);
  EXPECT_EQ(rec[rt_scan_rec::kStatus], kRtReady);
  EXPECT_EQ(rec[rt_scan_rec::kType], kScanQuery);
  a.rec[1] = passed_file(disp);
  EXPECT_EQ(ii_ifn_point(IFN_RT_POPULATE_SCAN)(a), 1u);
  const std::vector<std::string> lines = ii_testing::records(disp, rt_line::kLen);
  ASSERT_EQ(fm_del_all(disp), 1);
  for (std::string l : lines) {
    const u16 no = get_u16le(reinterpret_cast<const u8 *>(l.data()));
    *shown += std::to_string(no);
    if (std::find(marked.begin(), marked.end(), no) != marked.end()) l[rt_line::kFlag] = '1';
    u8 *b = fm_testing::buf(rt_line::kLen);
    std::memcpy(b, l.data(), rt_line::kLen);
    ASSERT_EQ(fm_testing::write_rec(disp, b, rt_line::kLen), 1);
  }
  EXPECT_EQ(ii_ifn_point(IFN_RT_SCAN_CLEANUP)(a), 1u);
  EXPECT_EQ(get_u32le(rec + rt_scan_rec::kRtb), 0u);
  FM_CLOSE(disp, kAoCloseDel);
}

TEST_F(QpScan, TheMarkedLinesAreTheRecordsReadThroughTheQuery) {
  const struct {
    std::vector<u16> marked;
    const char *read;
  } rows[] = {{{1, 3}, "R01 R03"}, {{2}, "R02"}, {{}, ""}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.read);
    std::string shown;
    qp_kit::on_scan = [&](PCB *scan) { ASSERT_NO_FATAL_FAILURE(scan_list(scan, r.marked, &shown)); };
    const std::vector<qp_kit::result> got =
        qp_kit::run({{qp_kit::kScan, 1}, {qp_kit::kReader, 0}}, false, qp_kit::kScan);
    ASSERT_EQ(got.size(), 1u) << qp_kit::host_status;
    EXPECT_EQ(shown, "123");
    EXPECT_EQ(qp_kit::read, r.read);
    EXPECT_TRUE(pt_kit::sys_errors.empty()) << pt_kit::sys_errors[0];
  }
}

}  // namespace qp_scan_test
}  // namespace
