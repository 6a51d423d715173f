// The instruction trace of every fixture process of the test kit, and of
// the counted and COMPUTE loops, against the trace kept in
// interp/testing/exec-trace.golden: each event point with code run twice
// (the first run relocates, the second runs the relocated forms). Addresses
// differ from run to run, so the trace names them: an instruction by its
// page and offset, an IRA slot by its index, the data a slot holds by the
// slot, any other address by the order of its first use; a register value
// below 64 KiB (the region's unmapped start) stays as it is.
//
// VELT_GOLDEN_WRITE=1 writes the file from the run instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/ss.h"
#include "core/testing/test_paths.h"
#include "interp/ii_flow_testing.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_img.h"
#include "process/em.h"
#include "process/pc_rec.h"

namespace {
namespace ii_exec_golden_test {

using namespace velt;
using sc_testing::stmt;

// Names the addresses of one process's trace.
class namer {
 public:
  explicit namer(const ii_testing::process &p) {
    for (u16 page = 1;; ++page) {
      u8 *rec = p.inst(page, 0);
      if (rec == nullptr) break;
      pages_[to_off(rec)] = page;
    }
    if (const u32 *ira = p.m->ira.get()) {
      ira_ = to_off(ira);
      slots_ = p.m->dlf_cnt + 1;
      for (u32 i = 1; i < slots_; ++i)
        if (ira[i] != 0) data_.emplace(ira[i], i);
    }
  }

  std::string name(u32 v) {
    char b[40];
    if (v < 0x10000) {
      std::snprintf(b, sizeof b, "%08X", v);
      return b;
    }
    if (auto it = pages_.upper_bound(v); it != pages_.begin() && v - (--it)->first < kPageLen) {
      std::snprintf(b, sizeof b, "P%u+%u", it->second, v - it->first);
      return b;
    }
    if (ira_ != 0 && v >= ira_ && v < ira_ + 4 * slots_) {
      std::snprintf(b, sizeof b, "S%u+%u", (v - ira_) / 4, (v - ira_) % 4);
      return b;
    }
    if (auto it = data_.find(v); it != data_.end()) {
      std::snprintf(b, sizeof b, "D%u", it->second);
      return b;
    }
    auto [it, fresh] = others_.try_emplace(v, static_cast<u32>(others_.size() + 1));
    std::snprintf(b, sizeof b, "@%u", it->second);
    return b;
  }

  // A trace's text with every address named: the instruction line's
  // address and four registers; the header lines as they are.
  std::string named(const std::string &trace) {
    std::istringstream in(trace);
    std::string out, line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // "ADDRESS TFTFT -NAME - R0 R1 R2 R3"
      const size_t regs_at = line.rfind(" - ");
      u32 at = 0, regs[4] = {};
      if (line.size() > 16 && line[0] != '(' && regs_at != std::string::npos &&
          std::sscanf(line.c_str(), "%8X", &at) == 1 &&
          std::sscanf(line.c_str() + regs_at + 3, "%8X %8X %8X %8X", &regs[0], &regs[1], &regs[2], &regs[3]) == 4) {
        std::string inst = line.substr(16, regs_at - 16);
        inst.erase(inst.find_last_not_of(' ') + 1);
        std::string named = name(at) + " [" + line.substr(9, 5) + "] " + inst;
        for (u32 v : regs) named += " " + name(v);
        line = named;
      }
      out += line + "\n";
    }
    return out;
  }

 private:
  static constexpr u32 kPageLen = 2024;
  std::map<u32, u16> pages_;
  u32 ira_ = 0, slots_ = 0;
  std::map<u32, u32> data_, others_;
};

// The trace of a run.
template <class Run>
std::string traced(Run run) {
  ii_trace = std::tmpfile();
  run();
  std::string s = ii_testing::read_all(ii_trace);
  std::fclose(ii_trace);
  ii_trace = nullptr;
  return s;
}

using ii_flow_testing::loop_stmt;

struct loop_case {
  const char *name;
  std::vector<stmt> stmts;
  std::vector<std::pair<const char *, const char *>> vars;        // work variable, its value
  std::vector<std::pair<const char *, const char *>> texts = {};  // TST alpha field, its text
};

std::vector<loop_case> loops() {
  stmt add(sc_testing::kVCompute);
  add.ref(0, "0LA", "A").ref(30, "0LA", "B").raw(60, {'+'});
  stmt less(38);
  less.ref(0, "0LA", "A").ref(30, "0LA", "C").raw(60, {5});
  stmt set(69);
  set.ref(0, "TST", "A12").ref(30, "TST", "A10");
  stmt set2(69);
  set2.ref(0, "TST", "AJUST").ref(30, "TST", "A10");
  stmt same(38);
  same.ref(0, "TST", "A12").ref(30, "TST", "A10").raw(60, {1});
  return {
      {"GWHOLE",
       {loop_stmt(7, "A", "B", "C", "D").ep(1), loop_stmt(31, "A").ep(1)},
       {{"B", "1"}, {"C", "3"}, {"D", "1"}}},
      {"GDEC",
       {loop_stmt(7, "A", "B", "C", "D").ep(1), loop_stmt(31, "A").ep(1)},
       {{"B", "0.01"}, {"C", "0.03"}, {"D", "0.01"}}},
      {"GBIN", {loop_stmt(7, "AI", "BI", "CI", "DI").ep(1), loop_stmt(31, "AI").ep(1)}, {}},
      {"GCOMPUTE",
       {ii_testing::label(ii_testing::kVLabel, "L1").ep(1), add.ep(1), less.ep(1),
        ii_testing::label(ii_testing::kVGoto, "L1", "T    ").ep(1)},
       {{"A", "0"}, {"B", "1"}, {"C", "3"}}},
      {"GALPHA",
       {loop_stmt(7, "A", "B", "C", "D").ep(1), set.ep(1), set2.ep(1), same.ep(1), loop_stmt(31, "A").ep(1)},
       {{"B", "1"}, {"C", "2"}, {"D", "1"}},
       {{"A10", "ALPHA TEXT"}}},
  };
}

class IiExecGolden : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    ii_flow_testing::stand_loads();
  }
  void TearDown() override { tm_poll_point = nullptr; }

  // Both runs of every event point of the process with code.
  static void run_all(ii_testing::process &p, std::string *out, u16 first = 1, u16 last = 11) {
    namer n(p);
    for (u16 ep = first; ep <= last; ++ep) {
      if (p.m->ep[ep - 1].page == kNoPage) continue;
      for (int twice = 0; twice < 2; ++twice) {
        u32 end = 0;
        *out += n.named(traced([&] { end = p.run(ep); }));
        *out += "END " + std::to_string(end) + "\n";
      }
    }
  }
};

TEST_F(IiExecGolden, EveryFixtureTracesAsKept) {
  std::string got;
  for (const ii_testing::fixture &f : ii_testing::fixtures()) {
    SCOPED_TRACE(f.name);
    got += std::string("== ") + f.name + "\n";
    ASSERT_TRUE(ii_testing::define_fixture(f.name));
    ii_testing::process p(f.name);
    ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
    // The endless loop ends at the cancel each run's second yield reads.
    static u32 polls;
    polls = 0;
    tm_poll_point = [](tm_key_msg *key) {
      if (++polls % 2 != 0) return 0;
      key->key = velt::kKeyCancel;
      return 1;
    };
    ASSERT_NO_FATAL_FAILURE(run_all(p, &got));
    tm_poll_point = nullptr;
  }
  for (const ii_testing::fixture &f : ii_testing::screen_fixtures()) {
    SCOPED_TRACE(f.name);
    got += std::string("== ") + f.name + "\n";
    ASSERT_NO_FATAL_FAILURE(ii_testing::define_screens(f.name, f.stmts()));
    ii_testing::screen s(f.name);
    std::string why;
    ASSERT_EQ(s.start(&why), 1) << why;
    ASSERT_TRUE(s.show_image(1));
    std::memcpy(s.p.field("TST", "A10"), "SHOWN TEXT", 10);
    std::memcpy(s.p.field("TST", "A4"), "CODE", 4);
    namer n(s.p);
    const u8 *img = s.img;
    for (u16 ep = 41; ep <= 46; ++ep) {
      if (get_u16le(img + cimg_rec::kEp + 4 * (ep - 41)) == kNoPage) continue;
      for (int twice = 0; twice < 2; ++twice) {
        u32 end = 0;
        got += n.named(traced([&] { end = s.run(ep); }));
        got += "END " + std::to_string(end) + "\n";
      }
    }
  }
  for (const loop_case &l : loops()) {
    SCOPED_TRACE(l.name);
    got += std::string("== ") + l.name + "\n";
    ASSERT_NO_FATAL_FAILURE(ii_testing::define(l.name, l.stmts));
    ii_testing::process p(l.name);
    ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
    for (const auto &[var, value] : l.vars) ASSERT_TRUE(ii_flow_testing::put_var(p.field("0LA", var), value)) << var;
    for (const auto &[name, text] : l.texts) std::memcpy(p.field("TST", name), text, std::strlen(text));
    if (l.vars.empty()) {
      const std::pair<const char *, u32> bin[] = {{"BI", 1}, {"CI", 3}, {"DI", 1}};
      for (const auto &[var, value] : bin) put_u32le(p.field("0LA", var), value);
    }
    ASSERT_NO_FATAL_FAILURE(run_all(p, &got));
  }
  const std::string path = std::string(VELT_SOURCE_DIR) + "/interp/testing/exec-trace.golden";
  if (const char *w = std::getenv("VELT_GOLDEN_WRITE"); w != nullptr && *w == '1') {
    std::ofstream(path, std::ios::binary) << got;
    GTEST_SKIP() << "written " << path;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Line by line, so that a difference names its line.
  std::istringstream a(got), b(want);
  std::string ga, wb;
  for (u32 n = 1;; ++n) {
    const bool more_a = static_cast<bool>(std::getline(a, ga)), more_b = static_cast<bool>(std::getline(b, wb));
    if (!more_a && !more_b) break;
    ASSERT_EQ(more_a ? ga : "(end)", more_b ? wb : "(end)") << "line " << n;
  }
}

}  // namespace ii_exec_golden_test
}  // namespace
