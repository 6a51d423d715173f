// Control flow over compiled fixture processes: which statements a T/F
// state lets run, the loops with bounds set by name, GOSUB in and out of
// the event point, ON OVERFLOW. Every TRAP statement that runs is recorded
// (its slot replaced), so a test sees the statements in the order they ran.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "dict/pdf.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/ii_flow_testing.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_calc.h"
#include "process/pc_rec.h"
#include "types/pd.h"

namespace {
namespace ii_flow_run_test {

using namespace velt;
using ii_testing::at;
using ii_testing::label;
using sc_testing::stmt;

constexpr u16 kVBegLoop = 7, kVEndLoop = 31, kVOverflow = 54, kVTrap = sc_testing::kVTrap;

// ---- The recording TRAP ----

struct recorder {
  std::vector<u32> ran;  // the ref32 of every TRAP that ran
  u32 start = kTfBlank;  // the mask the first TRAP of a run sets
  bool set_start = false;
};
recorder &rec() {
  static recorder r;
  return r;
}
void recording_trap(ii_call *, ii_regs *r) {
  if (rec().set_start) {
    rec().set_start = false;
    r->tf_msk = rec().start;
  } else {
    rec().ran.push_back(to_off(r->pc));
  }
  PC_ADJUST(4, r);
}

// ---- Statements ----

// A loop value: a literal number, or the 0LA field of that name.
std::vector<u8> lit(i16 n) { return {static_cast<u8>(n), static_cast<u8>(static_cast<u16>(n) >> 8), 0, 0}; }
std::vector<u8> var(const char *name) {
  return {static_cast<u8>(name[0]), static_cast<u8>(name[1] != 0 ? name[1] : ' '), 1, 0};
}
stmt beg_loop(const char *name, std::vector<u8> from, const std::vector<u8> &to, const std::vector<u8> &step) {
  stmt s(kVBegLoop);
  s.text(0, name, 4);
  from.insert(from.end(), to.begin(), to.end());
  from.insert(from.end(), step.begin(), step.end());
  s.raw(4, from);
  return s;
}
stmt end_loop(const char *name) {
  stmt s(kVEndLoop);
  s.text(0, name, 4);
  return s;
}
stmt gosub(const char *name) {
  stmt s(ii_testing::kVGosub);
  s.text(0, "", 3).text(3, name, 30);
  return s;
}
stmt trap(const char *tf = "     ") { return stmt(kVTrap, tf); }

// ---- The module ----

// The TRAP instructions of the code before its first run, ref32 to their
// number in code order (1 the first).
std::map<u32, int> trap_numbers(const em *m) {
  std::map<u32, int> out;
  std::string err;
  int n = 0;
  for (const sc_testing::inst &i : sc_testing::decode(m, {1, kPageUse}, &err)) {
    if (i.name != "TRAP") continue;
    u8 a[4];
    put_u16le(a, i.at.page);
    put_u16le(a + 2, i.at.off);
    if (INST_RLOC(a, m->sub[kEmInst].get())) out[get_u32le(a)] = ++n;
  }
  return out;
}

// The data of the first IRA_n operand of the code before its first run:
// register n's operand of the first statement that loads one.
u8 *first_area(const em *m, const char *name) {
  std::string err;
  for (const sc_testing::inst &i : sc_testing::decode(m, {1, kPageUse}, &err)) {
    if (i.name == "END") break;
    if (i.name == name) return static_cast<u8 *>(from_off(m->ira.get()[i.get("ira")]));
  }
  return nullptr;
}

// "digits/decimals" of a work variable.
std::string get_var(const u8 *p) {
  char b[40];
  std::snprintf(b, sizeof b, "%d/%d", pd_cvb(p, 8), static_cast<i8>(p[8]));
  return b;
}

class FlowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    ii_inst_fns[450] = ii_inst_fns[451] = recording_trap;
    ii_flow_testing::stand_loads();
    rec() = recorder{};
  }

  // Defines and loads the process of the event point 1 statements.
  std::unique_ptr<ii_testing::process> load(const char *name, std::vector<stmt> s) {
    for (stmt &x : s) x = at(name, 1, x);
    define(name, std::move(s));
    auto p = std::make_unique<ii_testing::process>(name);
    EXPECT_EQ(p->load(), 1) << p->pcb->inv.end_status;
    if (p->m != nullptr) numbers = trap_numbers(p->m);
    return p;
  }
  // The same, with the loop's start, end and step (B, C, D) set by name
  // where given, and no TRAP run yet.
  std::unique_ptr<ii_testing::process> load_with(const char *name, std::vector<stmt> s, const char *const bounds[3]) {
    rec().ran.clear();
    auto p = load(name, std::move(s));
    for (int i = 0; i < 3; ++i)
      if (bounds[i] != nullptr) {
        u8 *v = first_area(p->m, i == 0 ? "IRA_2" : i == 1 ? "IRA_3" : "IRA_4");
        EXPECT_NE(v, nullptr);
        if (v != nullptr) {
          // A bound of a binary loop is written as "i" and its number.
          if (bounds[i][0] == 'i')
            put_u32le(v, static_cast<u32>(std::atoll(bounds[i] + 1)));
          else
            EXPECT_TRUE(ii_flow_testing::put_var(v, bounds[i])) << bounds[i];
        }
      }
    return p;
  }
  static void define(const char *name, std::vector<stmt> s) { ASSERT_NO_FATAL_FAILURE(ii_testing::define(name, s)); }

  // The TRAPs that ran, by their numbers in the code, in order.
  std::string ran() const {
    std::string out;
    for (u32 a : rec().ran) {
      const auto it = numbers.find(a);
      out += (out.empty() ? "" : " ") + (it == numbers.end() ? "?" : std::to_string(it->second));
    }
    return out;
  }
  std::map<u32, int> numbers;
};

// From every state of the first three levels exactly the statements whose
// columns the state satisfies run: the compiler's branches and the
// interpreter's tests agree.
TEST_F(FlowRun, EachStateRunsExactlyTheStatementsItsMaskAllows) {
  static const char *const cols[] = {"T    ", "TT   ", "T    ", "F    ", "     ", " F   ", "TF   ",
                                     "FT   ", "  T  ", "T F  ", "1    ", "0 1  ", "?T   "};
  std::vector<stmt> s{trap()};  // sets the state
  for (const char *c : cols) s.push_back(trap(c));
  auto p = load("TFSTATES", s);
  // The TRAP of column i (the code's TRAP i + 2) runs when (state | mask)
  // = mask.
  auto mask_of = [](const char *c) {
    u32 m = 0;
    for (int i = 0; i < 5; ++i) m = m * 4 + (c[i] == 'T' || c[i] == '1' ? 1 : c[i] == 'F' || c[i] == '0' ? 2 : 3);
    return m;
  };
  for (u32 l1 = 1; l1 <= 3; ++l1)
    for (u32 l2 = 1; l2 <= 3; ++l2)
      for (u32 l3 = 1; l3 <= 3; ++l3) {
        const u32 state = l1 << 8 | l2 << 6 | l3 << 4 | 0xF;
        rec().ran.clear();
        rec().start = state;
        rec().set_start = true;
        ASSERT_EQ(p->run(1), kEndNormal);
        std::string want;
        for (size_t i = 0; i < std::size(cols); ++i)
          if ((state | mask_of(cols[i])) == mask_of(cols[i])) want += (want.empty() ? "" : " ") + std::to_string(i + 2);
        EXPECT_EQ(ran(), want) << std::hex << state;
      }
}

TEST_F(FlowRun, LoopsRunTheirBodiesAndLeaveTheLastValue) {
  static const struct {
    const char *what;
    std::vector<stmt> s;
    const char *bounds[3];  // start, end, step set by name (B, C, D)
    const char *var;        // the loop variable
    u32 runs;
    const char *left;  // the variable after the loop
  } cases[] = {
      {"packed 1.5 to 2 step .25",
       {beg_loop("A", var("B"), var("C"), var("D")), trap(), end_loop("A")},
       {"1.5", "2", ".25"},
       "A",
       3,
       "200/2"},
      {"whole numbers", {beg_loop("A", lit(1), lit(4), lit(1)), trap(), end_loop("A")}, {}, "A", 4, "4/0"},
      {"binary 1 to 3", {beg_loop("AI", lit(1), lit(3), lit(1)), trap(), end_loop("AI")}, {}, "AI", 3, "3"},
      {"descending, start below the end",
       {beg_loop("A", lit(1), lit(5), lit(-1)), trap(), end_loop("A")},
       {},
       "A",
       0,
       "1/0"},
      {"binary descending", {beg_loop("AI", lit(3), lit(-3), lit(-2)), trap(), end_loop("AI")}, {}, "AI", 4, "-3"},
      // Bounds four thousand million apart, and a step past the 32-bit
      // limit: compared in 64 bits, neither wraps.
      {"binary across the 32-bit range",
       {beg_loop("AI", var("BI"), var("CI"), var("DI")), trap(), end_loop("AI")},
       {"i-2000000000", "i2000000000", "i1000000000"},
       "AI",
       5,
       "2000000000"},
      {"binary step past the limit",
       {beg_loop("AI", var("BI"), var("CI"), var("DI")), trap(), end_loop("AI")},
       {"i2147483640", "i2147483647", "i5"},
       "AI",
       2,
       "2147483645"},
  };
  char name[] = "LOOPA";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto p = load_with(name, c.s, c.bounds);
    ++name[4];
    const u8 *v = first_area(p->m, "IRA_1");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(rec().ran.size(), c.runs);
    EXPECT_EQ(c.var[1] == 'I' ? std::to_string(static_cast<i32>(get_u32le(v))) : get_var(v), c.left);
  }
}

// Loops without a body, whose turns go straight back to END LOOP: each
// run, the first (which relocates) and the one after it, leaves the last
// value in range and the end status, over thousands of turns past many
// yields, both directions, zero crossed and the last 15-digit value.
TEST_F(FlowRun, LoopsWithoutABodyLeaveTheLastValue) {
  static const struct {
    const char *what;
    const char *bounds[3];
    u32 end;
    const char *left;
  } cases[] = {
      {"whole numbers past many yields", {"1", "3000", "1"}, kEndNormal, "3000/0"},
      {"decimals", {"0.01", "50", "0.01"}, kEndNormal, "5000/2"},
      {"descending across zero", {"10", "-10", "-3"}, kEndNormal, "-8/0"},
      {"ascending across zero", {"-5", "5", "2"}, kEndNormal, "5/0"},
      {"down to zero", {"5", "0", "-1"}, kEndNormal, "0/0"},
      {"an end the step passes", {"1", "10", "4"}, kEndNormal, "9/0"},
      {"decimals the first step aligns", {"1", "3.5", ".5"}, kEndNormal, "35/1"},
      {"the start past the end", {"5", "1", "1"}, kEndNormal, "5/0"},
      {"up to the last 15-digit value", {"999999999999000", "999999999999999", "1"}, kErrOverflow, "999999999999999/0"},
      {"a sum past 15 digits", {"999999999990000", "999999999999999", "7"}, kErrOverflow, "999999999999996/0"},
  };
  char name[] = "EMPTA";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto p = load_with(name, {beg_loop("A", var("B"), var("C"), var("D")), end_loop("A")}, c.bounds);
    ++name[4];
    const u8 *v = first_area(p->m, "IRA_1");
    ASSERT_NE(v, nullptr);
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      EXPECT_EQ(p->run(1), c.end);
      EXPECT_EQ(ii_testing::var_text(v), c.left);
    }
  }
}

TEST_F(FlowRun, ErrorsEndTheProcessOrGoToTheOverflowTarget) {
  static const struct {
    const char *what;
    std::vector<stmt> s;
    const char *bounds[3];
    u32 end;
    const char *ran;
  } cases[] = {
      // The loop has ended; GOTO brings control back to its END LOOP.
      {"END LOOP after the end",
       {beg_loop("A", lit(1), lit(1), lit(1)), label(ii_testing::kVLabel, "L1"), trap(), end_loop("A"),
        label(ii_testing::kVGoto, "L1")},
       {},
       kErrOverflow,
       "1 1"},
      {"RETURN without GOSUB, under ON OVERFLOW",
       {label(kVOverflow, "L1"), stmt(63), label(ii_testing::kVLabel, "L1"), trap()},
       {},
       kErrOverflow,
       ""},
      // Past 15 digits in the whole-number step: the target, the variable
      // as it was.
      {"fast step past 15 digits",
       {label(kVOverflow, "L1"), beg_loop("A", var("B"), var("C"), var("D")), trap(), end_loop("A"),
        stmt(ii_testing::kVEnd), label(ii_testing::kVLabel, "L1"), trap()},
       {"999999999999998", "999999999999999", "5"},
       kEndNormal,
       "1 2"},
      // An end of 10^16: the sum has 16 digits and no decimals to drop.
      {"aligned step past 15 digits",
       {label(kVOverflow, "L1"), beg_loop("A", var("B"), var("C"), var("D")), trap(), end_loop("A"),
        stmt(ii_testing::kVEnd), label(ii_testing::kVLabel, "L1"), trap()},
       {"999999999999999", "e16", "1"},
       kEndNormal,
       "1 2"},
      {"the same without ON OVERFLOW",
       {beg_loop("A", var("B"), var("C"), var("D")), trap(), end_loop("A")},
       {"999999999999998", "999999999999999", "5"},
       kErrOverflow,
       "1"},
  };
  char name[] = "ERRSA";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto p = load_with(name, c.s, c.bounds);
    ++name[4];
    const u8 *v = first_area(p->m, "IRA_1");
    const u8 *start = first_area(p->m, "IRA_2");
    EXPECT_EQ(p->run(1), c.end);
    EXPECT_EQ(ran(), c.ran);
    // A failed step leaves the variable at the value the body last had.
    if (c.bounds[0] != nullptr) {
      EXPECT_EQ(get_var(v), get_var(start));
    }
  }
}

TEST_F(FlowRun, NestedGosubsReturnInReverse) {
  auto p = load("GOSUBS", {gosub("S1"), trap(), stmt(ii_testing::kVEnd), label(ii_testing::kVLabel, "S1"), trap(),
                           gosub("S2"), trap(), stmt(ii_testing::kVReturn), label(ii_testing::kVLabel, "S2"), trap(),
                           stmt(ii_testing::kVReturn)});
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(ran(), "2 4 3 1");
  // Again, over the relocated forms.
  rec().ran.clear();
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(ran(), "2 4 3 1");
}

TEST_F(FlowRun, AnExternalGosubRunsTheSubroutineThroughItsCopy) {
  define("SUB1", {at("SUB1", 1, trap()), at("SUB1", 1, trap())});
  auto p = load("CALLER", {gosub("SUB1"), trap()});
  EXPECT_EQ(p->run(1), kEndNormal);
  // The caller's TRAP is the code's first, the subroutine's follow END.
  EXPECT_EQ(ran(), "2 3 1");
}

}  // namespace ii_flow_run_test
}  // namespace

namespace {
namespace ii_flow_run_test {

// The debugger of the error stop: it takes every process, and each showing
// answers the next key of the script (clearing the error-stop flag where
// the script says 0).
struct error_stop {
  std::vector<u32> keys;
  u32 shown = 0;
  u32 msg = 0;
};
error_stop &stop() {
  static error_stop s;
  return s;
}

// Sets the length the module's data location gives PDF4's area; the
// length it gave.
u32 set_pdf4_len(em *m, u32 len) {
  const u32 slot = 2 * pdf::PDF4 + 1;
  u32 was = 0;
  for (u32 i = 0; i <= m->dlf_cnt; ++i) {
    u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
    if (get_u32le(d + dlf_rec::kIra) != slot) continue;
    was = get_u32le(d + dlf_rec::kSize);
    put_u32le(d + dlf_rec::kSize, len);
  }
  return was;
}

TEST_F(FlowRun, TheDebuggerTakesARunTimeError) {
  dbg_init_point = [](PCB *pcb, int flag) {
    if (flag != 1) return false;
    if (pcb->dbg.get() == nullptr) {
      auto *d = static_cast<dbg_blk_head *>(MM_ALLOC(mm_generic_pool(), sizeof(dbg_blk_head)));
      std::memset(static_cast<void *>(d), 0, sizeof *d);
      pcb->dbg = d;
    }
    return true;
  };
  dbg_stmt_point = [](ii_call *c, ii_regs *, u32 *key) -> u8 {
    auto *d = static_cast<dbg_blk_head *>(c->pcb->dbg.get());
    stop().msg = d->err_msg;
    const u32 k = stop().shown < stop().keys.size() ? stop().keys[stop().shown] : 0x130u;
    ++stop().shown;
    if (k == 0) d->err_stop = 0;  // the user goes on
    *key = k;
    return 1;
  };
  static const struct {
    const char *what;
    std::vector<u32> keys;
    u32 shown, end;
    u16 option;
  } cases[] = {
      {"ENTER ends", {0x130}, 1, kErrOverflow, 0},
      {"key 100 shows the debugger again", {100, 100, 0x130}, 3, kErrOverflow, 0},
      {"CANCEL ends with 4", {100, kOptionCancel}, 2, kEndDbgCancel, kOptionCancel},
      // Going on reruns the RETURN, whose error comes back.
      {"a cleared flag reruns the instruction", {0, 0x130}, 2, kErrOverflow, 0},
  };
  char name[] = "DBGERRA";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    stop() = error_stop{c.keys};
    auto p = load(name, {stmt(ii_testing::kVReturn)});
    ++name[6];
    // An area too short for OPTION is not written; the process's own is.
    const u32 len = set_pdf4_len(p->m, pdf::kPdfOption + 1);
    ASSERT_EQ(pcb_pdf4(p->pcb, pdf::kPdfOption + 2), nullptr);
    set_pdf4_len(p->m, len);
    u8 *pdf4 = pcb_pdf4(p->pcb, pdf::kPdfOption + 2);
    ASSERT_NE(pdf4, nullptr);
    u8 *option = pdf4 + pdf::kPdfOption;
    EXPECT_EQ(p->run(1), c.end);
    EXPECT_EQ(stop().shown, c.shown);
    EXPECT_EQ(stop().msg, kErrNoGosub);
    EXPECT_EQ(get_u16le(option), c.option);
  }
  dbg_init_point = nullptr;
  dbg_stmt_point = nullptr;
}

}  // namespace ii_flow_run_test
}  // namespace
