// The compile-error list: the entries' bytes, their numbering over
// compiles, and the display invocation.
#include "process/pc_err.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "process/testing/pc_testing.h"
#include "wm/wm.h"

namespace {
namespace pc_err_test {

using bytes = std::vector<u8>;

// The fixture behind the list's tests. The renderer and run hooks are process-wide pointers, so
// TearDown clears them even when an ASSERT ends a test early; otherwise the next test would call a
// function it did not install.
class CmplErr : public ::testing::Test {
 protected:
  void SetUp() override { pc_testing::start(); }
  void TearDown() override {
    velt::se_gen_stmt_point = nullptr;
    velt::pi_exec_point = nullptr;
  }

  // A compile of the input process of that name.
  static pc_testing::compile *compile_of(const char *name) {
    auto *c = new pc_testing::compile(2);
    // The name is blank-filled to 30 because pc_add_cmpl_err copies the field whole into the
    // entry's key, and remove_older compares those bytes. The caller owns the returned compile.
    ut_cpy_fill(c->dproc + velt::dproc::kName, name, 30);
    return c;
  }

  // Every entry of the list, in key order.
  static std::vector<bytes> entries() {
    std::vector<bytes> out;
    arb *a = velt::cmpl_err_arb;
    // Until pc_cmpl_err_init has made the file there is no access block, and the list counts as
    // empty.
    if (a == nullptr) return out;
    u8 *buf = pc_testing::zalloc<u8>(1128);
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoFirst;
    if (!fm_start(a)) return out;
    for (;;) {
      // pc_add_cmpl_err leaves the access block pointing at the list's own record buffer, so the
      // read is pointed at this one instead. Each round overwrites buf, hence the copy into out.
      a->rec = buf;
      a->options = 0;
      if (!fm_rdnxt(a)) break;
      out.emplace_back(buf, buf + 1128);
    }
    return out;
  }

  // The entry as the list's reader expects it, byte for byte.
  static bytes expected(const char *name, u32 seq, i32 msg, u16 kind, u16 len, const char *text, const u8 *rec,
                        const std::string &line) {
    // The record is 1128 bytes: a 36-byte process key, the sequence at 36, message at 40, copied
    // length at 44, kind at 46, text at 48, star at 70, the design record at 72 and the line at
    // 1048. Bytes not set here stay 0, so a comparison also proves that nothing lies beyond the
    // len bytes copied from the design record.
    bytes r(1128, 0);
    std::memcpy(r.data(), "TST00", 5);
    r[5] = 2;
    ut_cpy_fill(r.data() + 6, name, 30);
    velt::put_u32le(r.data() + 36, seq);
    velt::put_u32le(r.data() + 40, static_cast<u32>(msg));
    velt::put_u16le(r.data() + 44, len);
    velt::put_u16le(r.data() + 46, kind);
    ut_cpy_fill(r.data() + 48, text, 22);
    r[70] = '*';
    std::memcpy(r.data() + 72, rec, len);
    ut_cpy_fill(r.data() + 1048, line.c_str(), 80);
    return r;
  }
};

// A design record of the largest size, every byte told apart.
const u8 *design_rec() {
  static u8 *rec = nullptr;
  if (rec == nullptr) {
    rec = pc_testing::zalloc<u8>(976);
    // 7 is odd, so the values run through 256 different bytes before repeating: index 0 gives 1,
    // index 1 gives 8, index 36 gives 253 and index 37 wraps to 4. A copy shifted by a few bytes
    // therefore shows.
    for (u32 i = 0; i < 976; ++i) rec[i] = static_cast<u8>(i * 7 + 1);
  }
  return rec;
}

// The statement renderer of the tests: checks what the list hands it and
// writes a line longer than the entry keeps.
bool g_ctx_clear = false;
u16 g_out_len = 0;
void test_renderer(void *ctx, len_str *out, const u8 *stmt, u16 line, u8 spelling) {
  const u8 *c = static_cast<const u8 *>(ctx);
  // This assignment starts the result afresh on each call; the two loops below can only turn it
  // false.
  g_ctx_clear = line == 0 && spelling == 0 && stmt[0] == design_rec()[0];
  for (u32 i = 0; i < 1296; ++i) g_ctx_clear = g_ctx_clear && c[i] == 0;
  g_out_len = out->len;
  char *t = out->str.get();
  for (u16 i = 0; i < out->len; ++i) g_ctx_clear = g_ctx_clear && t[i] == ' ';
  // 13 characters and 90 Z make 103: within the 212-byte buffer, but more than the 79 an entry
  // keeps.
  const std::string text = "IF    A EQ B " + std::string(90, 'Z');
  std::memcpy(t, text.data(), text.size());
}

TEST_F(CmplErr, EntriesOfEachKindHaveTheirBytes) {
  std::unique_ptr<pc_testing::compile> c(compile_of("ORDERS"));
  pc_add_cmpl_err(c->pc, kCeProcess, design_rec(), 101910, "FILE1", 5);
  pc_add_cmpl_err(c->pc, kCeFrame, design_rec(), 102070, nullptr, 0);
  pc_add_cmpl_err(c->pc, kCeChr, design_rec(), 102080, "CHARACTERISTIC", 14);
  velt::se_gen_stmt_point = test_renderer;
  pc_add_cmpl_err(c->pc, kCeStmt, design_rec(), 102090, "FIELD", 5);
  EXPECT_TRUE(g_ctx_clear);
  EXPECT_EQ(g_out_len, 212);
  // With the hook unset, render_stmt returns at once and the fifth entry keeps the blanks that
  // pc_add_cmpl_err put in its line.
  velt::se_gen_stmt_point = nullptr;
  pc_add_cmpl_err(c->pc, kCeStmt, design_rec(), 102100, "FIELD", 5);
  EXPECT_EQ(c->pc->err_cnt, 5u);

  const std::string rendered = ("IF    A EQ B " + std::string(90, 'Z')).substr(0, 79);
  const std::vector<bytes> want = {
      expected("ORDERS", 1, 101910, 1, 440, "FILE1", design_rec(), ""),
      expected("ORDERS", 2, 102070, 2, 976, "", design_rec(), ""),
      expected("ORDERS", 3, 102080, 6, 64, "CHARACTERISTIC", design_rec(), ""),
      expected("ORDERS", 4, 102090, 7, 152, "FIELD", design_rec(), rendered),
      expected("ORDERS", 5, 102100, 7, 152, "FIELD", design_rec(), ""),
  };
  const std::vector<bytes> got = entries();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pc_testing::hex(got[i].data(), 1128), pc_testing::hex(want[i].data(), 1128));
  }
  // The 79 characters kept are the 13 leading ones and 66 Z, so index 78 holds the last Z and
  // index 79 keeps its blank.
  EXPECT_EQ(got[3][1048 + 78], 'Z');
  EXPECT_EQ(got[3][1048 + 79], ' ');
}

TEST_F(CmplErr, ATextIsCutAt22AndEntriesCountFromOne) {
  std::unique_ptr<pc_testing::compile> c(compile_of("ORDERS"));
  const char *text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 30 characters
  pc_add_cmpl_err(c->pc, kCeChr, design_rec(), 100930, text, 30);
  pc_add_cmpl_err(c->pc, kCeChr, design_rec(), 100930, text, 3);
  const std::vector<bytes> got = entries();
  ASSERT_EQ(got.size(), 2u);
  // Reading 23 bytes takes in the star behind the 22-byte text, which shows that the cut text does
  // not run over it.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(got[0].data()) + 48, 23), "ABCDEFGHIJKLMNOPQRSTUV*");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(got[1].data()) + 48, 23), "ABC                   *");
  EXPECT_EQ(velt::get_u32le(got[0].data() + 36), 1u);
  EXPECT_EQ(velt::get_u32le(got[1].data() + 36), 2u);
}

TEST_F(CmplErr, AnUnknownKindIsASystemErrorAndAddedWithoutItsRecord) {
  std::unique_ptr<pc_testing::compile> c(compile_of("ORDERS"));
  velt::sys_err_box_cancel_point = [](const char *, u32) { return false; };
  // 12 lies outside kinds 1 to 9, so the copied length stays 0 and the record area stays zero,
  // while the entry still carries the number 12.
  pc_add_cmpl_err(c->pc, 12, design_rec(), 101910, "X", 1);
  velt::sys_err_box_cancel_point = nullptr;
  const std::vector<bytes> got = entries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(pc_testing::hex(got[0].data(), 1128),
            pc_testing::hex(expected("ORDERS", 1, 101910, 12, 0, "X", design_rec(), "").data(), 1128));
}

TEST_F(CmplErr, ASecondFailedCompileOfAProcessReplacesItsEntries) {
  std::unique_ptr<pc_testing::compile> first(compile_of("ORDERS"));
  for (i32 m : {101910, 102070, 102080}) pc_add_cmpl_err(first->pc, kCeProcess, design_rec(), m, nullptr, 0);
  std::unique_ptr<pc_testing::compile> other(compile_of("CUSTOMERS"));
  // This entry is also number 1 and triggers remove_older. The first entry after its key belongs
  // to ORDERS, the keys differ, and the removal stops: 3 + 1 entries remain.
  pc_add_cmpl_err(other->pc, kCeProcess, design_rec(), 102090, nullptr, 0);
  ASSERT_EQ(entries().size(), 4u);

  // A fresh compile of the first process: its block starts at 0.
  std::unique_ptr<pc_testing::compile> again(compile_of("ORDERS"));
  // Number 1 again, so the three older ORDERS entries go before this one is written. The next call
  // is number 2 and removes nothing.
  pc_add_cmpl_err(again->pc, kCeFrame, design_rec(), 102100, nullptr, 0);
  pc_add_cmpl_err(again->pc, kCeFrame, design_rec(), 100930, nullptr, 0);
  std::string seen;
  for (const bytes &e : entries())
    seen += std::string(reinterpret_cast<const char *>(e.data()) + 6, 9) + " " +
            std::to_string(velt::get_u32le(e.data() + 36)) + " " + std::to_string(velt::get_u32le(e.data() + 40)) +
            "; ";
  EXPECT_EQ(seen, "CUSTOMERS 1 102090; ORDERS    1 102100; ORDERS    2 100930; ");
}

invoc g_ran;
u32 g_runs = 0;
void test_exec(invoc *inv) {
  g_ran = *inv;
  ++g_runs;
}

TEST_F(CmplErr, TheListIsShownByItsInvocationWithTwoNewSurfaces) {
  com->trm_rows = 24;
  com->trm_cols = 80;
  ASSERT_TRUE(velt::wm_state_init());
  velt::pc_cmpl_err_init();
  // A leftover parent is planted so that the check below proves pc_show_cmpl_err clears it.
  velt::cmpl_err_invoc->parent = reinterpret_cast<PCB *>(pc_testing::zalloc<u8>(16));
  velt::pi_exec_point = test_exec;
  pc_show_cmpl_err();
  ASSERT_EQ(g_runs, 1u);
  EXPECT_EQ(std::string(g_ran.ap, 3) + std::string(g_ran.ver, 2), "0LA00");
  EXPECT_EQ(g_ran.type, 2);
  EXPECT_EQ(std::string(g_ran.name, 30), "EM BUILD ERRORS" + std::string(15, ' '));
  EXPECT_EQ(g_ran.kind, 2);
  EXPECT_EQ(g_ran.parent.get(), nullptr);
  ASSERT_NE(g_ran.surface1.get(), nullptr);
  ASSERT_NE(g_ran.surface2.get(), nullptr);
  EXPECT_NE(g_ran.surface1.get(), g_ran.surface2.get());
  EXPECT_EQ(static_cast<srf *>(g_ran.surface1.get())->scope, com->mark_scope);

  // Without a process runtime nothing is shown.
  velt::pi_exec_point = nullptr;
  pc_show_cmpl_err();
  EXPECT_EQ(g_runs, 1u);
}

// The list's own process failing to compile asks for the list again while
// it is being shown: that is not shown through itself once more (which
// would nest without end).
void nested_exec(invoc *inv) {
  test_exec(inv);
  // The limit of 5 ends the nesting even if the guard in pc_show_cmpl_err fails, so the test then
  // reports a wrong count instead of exhausting the stack.
  if (g_runs < 5) pc_show_cmpl_err();
}

TEST_F(CmplErr, TheListIsNotShownAgainWhileItIsShown) {
  com->trm_rows = 24;
  com->trm_cols = 80;
  ASSERT_TRUE(velt::wm_state_init());
  velt::pc_cmpl_err_init();
  velt::pi_exec_point = nested_exec;
  // The counter is shared with the test above, so it is set back before counting.
  g_runs = 0;
  pc_show_cmpl_err();
  EXPECT_EQ(g_runs, 1u);
  // Once it has been shown, the next compile's list is shown again.
  pc_show_cmpl_err();
  // The guard is reset when the first display returns, so the second call runs once, and its own
  // nested request is refused again: 1 + 1 runs.
  EXPECT_EQ(g_runs, 2u);
  velt::pi_exec_point = nullptr;
}

}  // namespace pc_err_test
}  // namespace
