// A query's first read beside other engine processes on the same data
// root: the records its scan holds while the sort runs, and two processes
// building the same query at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "fms/fms.h"
#include "interp/ii_call.h"
#include "interp/testing/ii_testing_call.h"
#include "query/pb_drv.h"
#include "query/pb_fqry.h"
#include "query/testing/pb_drv_testing.h"
#include "query/testing/pb_sel_testing.h"
#include "query/testing/pb_testing.h"

namespace {
namespace pb_proc_test {

using namespace velt;
using pb_sel_kit::road;
using pb_sel_kit::row;

class PbProc : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pb_testing::start()); }
  void TearDown() override {
    unsetenv("VELT_RUN_MEM");
    ii_ifn_point(IFN_RT_SLEEP) = ii_ifn_bound(IFN_RT_SLEEP);
  }
};

bool every_row(const row &) { return true; }

// Sorted by group, then amount descending, with no selection.
pb_testing::spec unselected(const char *name) {
  return {.name = name, .sorts = {{1, "PA GROUP"}, {2, "PA AMOUNT", '-'}}};
}

// The run memory that gives the rows of the query about n runs.
std::string run_mem_for(const FQRY *q, u32 rows, u32 n) { return std::to_string(rows / n * (q->key_len + q->id_len)); }

// What another engine process sees when it reads a record with hold and
// no wait: "held" when it got the record, else the failure it reported.
std::string other_reads(const pb_testing::built &f, const std::string &code) {
  ::testing::internal::CaptureStderr();
  std::string line;
  {
    std::unique_ptr<pb_testing::built::holder> h(f.hold_elsewhere(code));
    line = h->line;
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  if (!line.empty()) return line;
  const size_t at = err.find("read failed with ");
  return at == std::string::npos ? "no answer: " + err : err.substr(at, err.find('\n', at) - at);
}

// With the hold option the scan reads with hold and wait, and another
// process reading the record the scan stands on, with hold and no wait, is
// refused. A native stream holds one record at a time: each read lets the
// record before it go, and the read that finds the end lets the last one
// go, so that nothing is held once the build is done. Without the option
// nothing is held. The record the scan stands on is asked for by the Query
// Post Select code of the ninth record.
TEST_F(PbProc, TheHoldOptionHoldsTheRecordTheScanStandsOn) {
  struct hold_case {
    const char *name;
    char hold;
    std::vector<std::string> while_scanning;  // the first record read, the ninth
  };
  static const hold_case cases[] = {{"QHOLD1", '1', {"held", "read failed with 200530"}},
                                    {"QHOLD0", ' ', {"held", "held"}}};
  for (const hold_case &c : cases) {
    SCOPED_TRACE(c.name);
    static const hold_case *cur;
    cur = &c;
    static std::vector<std::string> ends, seen;
    static int calls;
    static FQRY *q;
    static const pb_testing::built *f;
    seen.clear();
    calls = 0;
    ii_ifn_point(IFN_RT_SLEEP) = [](const ii_args &) -> u32 {
      if (++calls == 9)
        for (const std::string &code : ends) seen.push_back(other_reads(*f, code));
      return 1;
    };
    sc_testing::stmt st = ii_testing::call(".RT_SLEEP");
    st.owner(5, c.name).ep(8);
    ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts({sc_testing::header_of(st), st}));
    road r{unselected(c.name), pb_sel_kit::random_rows(120, 3), [](road &r, rt_testing::starting &) {
             arb *s = r.stream();
             ASSERT_NE(s, nullptr);
             q = r.query();
             ASSERT_NE(q, nullptr);
             ASSERT_NE(q->qry.module.get(), nullptr);
             q->qry.module->qry_hold = cur->hold;
             // Runs of 9 records through the work files.
             setenv("VELT_RUN_MEM", run_mem_for(q, 120, 13).c_str(), 1);
             std::vector<std::string> scan;
             for (const row &w : r.rows) scan.push_back(w.code);
             std::sort(scan.begin(), scan.end());
             ends = {scan[0], scan[8]};
             f = r.pcfa;
             const pb_sel_kit::model m = pb_sel_kit::sorted(r.rows, every_row);
             EXPECT_EQ(pb_sel_kit::codes(s), m.codes);
             EXPECT_EQ(seen, cur->while_scanning);
             for (const std::string &code : ends) EXPECT_EQ(other_reads(*f, code), "held") << code;
           }};
    r.blank_numbers = true;
    r.run();
  }
}

// The files of the data root's temporary folders.
std::set<std::string> temporary_files() {
  std::set<std::string> out;
  const std::string root(com->inst_paths[1].str.get(), com->inst_paths[1].len);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && it->path().parent_path().filename() == "Tmpdata") out.insert(it->path().string());
  return out;
}

// Two engine processes, forked once the query process is up, build the
// same query at the same moment through the work files: each serves the
// model's records and levels, its work files gone, and once each has shut
// its query down no temporary file of either is left.
TEST_F(PbProc, TwoProcessesBuildingOneQueryAtOnceGetTheSameResult) {
  road r{unselected("QTWICE"), pb_sel_kit::random_rows(400, 11), [](road &r, rt_testing::starting &) {
           // The query attached here, built by neither process yet.
           arb *s = r.stream();
           ASSERT_NE(s, nullptr);
           FQRY *q = r.query();
           ASSERT_NE(q, nullptr);
           // About 55 runs: cascade passes before the final one.
           setenv("VELT_RUN_MEM", run_mem_for(q, 400, 55).c_str(), 1);
           const std::set<std::string> before = temporary_files();
           int go[2];
           ASSERT_EQ(pipe(go), 0);
           struct kid {
             pid_t pid;
             int from;
           };
           std::vector<kid> kids;
           for (int i = 0; i < 2; ++i) {
             int out[2];
             ASSERT_EQ(pipe(out), 0);
             const pid_t pid = fork();
             ASSERT_GE(pid, 0);
             if (pid == 0) {
               close(go[1]);
               close(out[0]);
               char c;
               (void)!read(go[0], &c, 1);
               std::string said = pb_sel_kit::codes(s) + "\n";
               said += pb_sel_kit::levels(q) + "\nwork files ";
               said += std::to_string(pb_sel_kit::work_files_left(q));
               fm_detach(s);
               pb_shutdown(q);
               (void)!write(out[1], said.data(), said.size());
               _exit(0);
             }
             close(out[1]);
             kids.push_back({pid, out[0]});
           }
           // Both start at once.
           close(go[0]);
           close(go[1]);
           const pb_sel_kit::model m = pb_sel_kit::sorted(r.rows, every_row);
           for (const kid &k : kids) {
             std::string said;
             char buf[4096];
             for (ssize_t n; (n = read(k.from, buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
             close(k.from);
             int st = 0;
             EXPECT_EQ(waitpid(k.pid, &st, 0), k.pid);
             EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
             EXPECT_EQ(said, m.codes + "\n" + m.levels + "\nwork files 0");
           }
           EXPECT_EQ(temporary_files(), before);
         }};
  r.run();
}

}  // namespace pb_proc_test
}  // namespace
