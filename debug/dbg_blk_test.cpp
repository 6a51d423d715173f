// The debug block on compiled fixture processes: the marks dbg_init sets
// through the DBG file, the refusals that leave nothing behind, the file a
// never-saved module writes, damaged files, the statement searches, the
// screen on the headless terminal, and a break the debugger does not take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ss.h"
#include "debug/dbg.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii.h"
#include "interp/ii_int.h"
#include "interp/testing/ii_testing.h"
#include "process/pc_rec.h"
#include "process/testing/pl_testing.h"
#include "wm/tm.h"
#include "wm/wm_headless.h"
#include "wm/wm_keys.h"
#include "wm/wm_testing.h"

namespace {

using namespace velt;
using bytes = std::vector<u8>;
using sc_testing::stmt;

constexpr u16 kVStarStar = 1;

u32 g_sys_errs = 0;

class DbgBlk : public ::testing::Test {
 protected:
  wm_testing::headless term;

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start(24, 80)); }
  void start(i32 rows, i32 cols) {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    wm_testing::screen_settings();
    term.rows = rows;
    term.cols = cols;
    term.install();
    ASSERT_NO_FATAL_FAILURE(wm_testing::data_entry_keymap());
    u32 status = 0;
    ASSERT_EQ(wm_init(&status), 1) << status;
    dbg_register();
    dbg_ctl_reset();
    com->no_dbg_traps = 0;
    g_sys_errs = 0;
    // System errors are counted and answered "continue".
    sys_err_box_cancel_point = [](const char *, u32) {
      ++g_sys_errs;
      return false;
    };
  }
  void TearDown() override {
    sys_err_box_cancel_point = nullptr;
    dbg_init_point = nullptr;
    dbg_cleanup_point = nullptr;
    dbg_ctl_point = nullptr;
    dbg_chk_watches_point = nullptr;
    tm_poll_point = nullptr;
    dbg_ctl_reset();
    com->no_dbg_traps = 1;
    wm_finish();
    wm_testing::screen_reset();
  }
};

// Event point 1: a comment, TRAP, a "**" line, GOTO L1, TRAP, LABEL L1,
// TRAP; event point 2: TRAP, TRAP.
std::vector<stmt> marked() {
  return {stmt(sc_testing::kVComment).ep(1),
          stmt(sc_testing::kVTrap).ep(1),
          stmt(kVStarStar).ep(1),
          ii_testing::label(ii_testing::kVGoto, "L1").ep(1),
          stmt(sc_testing::kVTrap).ep(1),
          ii_testing::label(ii_testing::kVLabel, "L1").ep(1),
          stmt(sc_testing::kVTrap).ep(1),
          stmt(sc_testing::kVTrap).ep(2),
          stmt(sc_testing::kVTrap).ep(2)};
}

// A fixture process of TST saved by its option (save "1") or compiled each
// time and never saved ("0").
void define(const char *name, std::vector<stmt> stmts, u32 day, const char *save = "1") {
  (void)pl_testing::process(6, name, day, {{dproc::kSave, save}});
  std::vector<stmt> all;
  std::vector<u8> groups;
  for (stmt &s : stmts) {
    s.owner(6, name);
    const u8 ep = s.rec[dstmt::kEp];
    if (std::find(groups.begin(), groups.end(), ep) == groups.end()) {
      groups.push_back(ep);
      all.push_back(sc_testing::header_of(s));
    }
    all.push_back(s);
  }
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(all));
}

// The instruction pages of the module, whole.
std::vector<bytes> pages(const ii_testing::process &p) {
  std::vector<bytes> out;
  for (u16 page = 1;; ++page) {
    const u8 *b = p.inst(page, 0);
    if (b == nullptr) return out;
    out.emplace_back(b, b + kPageLen);
  }
}

// The positions ("page:offset") whose bytes differ, with the new byte.
std::string diff(const std::vector<bytes> &before, const std::vector<bytes> &after) {
  std::string out;
  for (size_t p = 0; p < before.size() && p < after.size(); ++p)
    for (size_t i = 0; i < before[p].size(); ++i)
      if (before[p][i] != after[p][i])
        out += std::to_string(p + 1) + ":" + std::to_string(i) + "=" + std::to_string(after[p][i]) + " ";
  return out;
}

// The flag bytes dbg_init should set: flag 1 on every trap record's
// instruction, 4 as well on the last one with code of event point ep.
std::string expected_marks(const std::vector<bytes> &dbg, u16 ep) {
  const u32 tocs = get_u32le(dbg[0].data() + 8);
  std::vector<std::pair<u32, u32>> at;  // page, offset
  u32 last = 0;
  for (size_t i = 1 + tocs; i < dbg.size(); ++i) {
    const u8 *t = dbg[i].data();
    if (get_u32le(t) == 0) continue;
    at.emplace_back(get_u16le(t), get_u16le(t + 2) + 2);
    if (get_u16le(t + 8) == ep) last = static_cast<u32>(at.size());
  }
  std::sort(at.begin(), at.end());
  std::string out;
  for (size_t i = 0; i < at.size(); ++i) {
    const bool is_last = last != 0 && at[i] == at[last - 1];
    out += std::to_string(at[i].first) + ":" + std::to_string(at[i].second) + "=" + (is_last ? "5" : "1") + " ";
  }
  return out;
}

// What a preparation may leave: open files, surfaces, windows.
struct counts {
  size_t files, srfs, wnds;
  bool operator==(const counts &) const = default;
};
size_t length(const ut_list &l, size_t link_off) {
  size_t n = 0;
  for (auto *p = static_cast<u8 *>(l.first.get()); p != nullptr;
       p = static_cast<u8 *>(reinterpret_cast<ut_link *>(p + link_off)->next.get()))
    ++n;
  return n;
}
counts now() {
  return {length(fm_marb, offsetof(MARB, link)), length(wm_x.srfs, offsetof(srf, link)),
          length(wm_x.wnds, offsetof(reg, glink))};
}

TEST_F(DbgBlk, EveryStatementStartIsMarkedAndTheEventPointsLastOne) {
  ASSERT_NO_FATAL_FAILURE(define("MARKED", marked(), 9300));
  ii_testing::process p("MARKED");
  ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
  const std::vector<bytes> dbg = pl_testing::file_records(p.m, kPathDbg);
  ASSERT_EQ(dbg.size(), 1u + 2 + 9);
  // Comments, "**" lines and labels have no code.
  for (size_t i : {3u, 5u, 8u}) EXPECT_EQ(get_u32le(dbg[i].data()), 0u) << i;
  // Event point 2's range ends at the last trap record.
  for (u16 ep : {1, 2}) {
    SCOPED_TRACE(ep);
    ii_testing::process q("MARKED");
    ASSERT_EQ(q.load(), 1);
    const std::vector<bytes> before = pages(q);
    q.m->cur_ep = ep;
    ASSERT_TRUE(dbg_init(q.pcb, 0));
    EXPECT_EQ(diff(before, pages(q)), expected_marks(dbg, ep));
    // A second invocation of the module takes the marks again.
    dbg_cleanup(q.pcb);
    for (size_t i = 0; i < before.size(); ++i)
      std::memcpy(q.inst(static_cast<u16>(i + 1), 0), before[i].data(), kPageLen);
    ii_testing::process again("MARKED");
    ASSERT_EQ(again.load(), 1);
    EXPECT_EQ(again.m, q.m);
    again.m->cur_ep = ep;
    ASSERT_TRUE(dbg_init(again.pcb, 0));
    EXPECT_EQ(diff(before, pages(again)), expected_marks(dbg, ep));
    // The event point's range as dbg_custom found it.
    auto *d = static_cast<dbg_blk *>(again.pcb->dbg.get());
    EXPECT_EQ(d->head.cur[0], ep == 1 ? 0 : 7);
    EXPECT_EQ(d->head.cur[1], ep == 1 ? 6 : 8);
    dbg_cleanup(again.pcb);
    for (size_t i = 0; i < before.size(); ++i)
      std::memcpy(q.inst(static_cast<u16>(i + 1), 0), before[i].data(), kPageLen);
  }
  EXPECT_EQ(g_sys_errs, 0u);
}

// Scratches the module's DBG file.
void scratch_dbg(const em *m) {
  FDB fdb;
  INIT_EM_FDB(&fdb, m);
  fdb.path.kind = kPathDbg;
  SET_BLANK(fdb.path.db, 3);
  FM_SCRATCH(&fdb, kFoNoDict | kFoSysdirOpt);
}

bytes hex(const char *h) {
  bytes out;
  for (const char *c = h; c[0] != 0 && c[1] != 0;) {
    if (*c == ' ') {
      ++c;
      continue;
    }
    out.push_back(static_cast<u8>(std::stoi(std::string(c, 2), nullptr, 16)));
    c += 2;
  }
  return out;
}

// MARKED's DBG file as the module saver writes it.
const char *const kMarkedDbg[] = {
    "54240000 01000000 02000000 09000000",  // stamp {9300, 1}, 2 TOC records, 9 trap records
    "01 00 0000 00000000 06000000",         // TOC: event point 1, index 0, traps 0 to 6
    "02 01 0000 07000000 08000000",         // event point 2, index 1, traps 7 and 8
    "00000000 c8000000 0100 00 00",         // trap 0: comment, no code, sequence 200
    "01000000 2c010000 0100 00 00",         // TRAP at 1:0
    "00000000 90010000 0100 00 00",         // "**"
    "01000400 f4010000 0100 00 00",         // GOTO at 1:4
    "01000c00 58020000 0100 00 00",         // TRAP at 1:12
    "00000000 bc020000 0100 00 00",         // LABEL
    "01001000 20030000 0100 00 00",         // TRAP at 1:16
    "01001800 e8030000 0200 01 00",         // event point 2: TRAP at 1:24
    "01001c00 4c040000 0200 01 00",         // TRAP at 1:28
};

// The DBG file with record i replaced (a record past the end is added, a
// null one dropped).
std::vector<bytes> with(size_t i, const char *rec) {
  std::vector<bytes> out;
  for (const char *r : kMarkedDbg) out.push_back(hex(r));
  if (rec == nullptr) {
    out.erase(out.begin() + static_cast<long>(i));
  } else if (i >= out.size()) {
    out.push_back(hex(rec));
  } else {
    out[i] = hex(rec);
  }
  return out;
}

TEST_F(DbgBlk, ARefusalLeavesNothingBehind) {
  ASSERT_NO_FATAL_FAILURE(define("MARKED", marked(), 9300));
  ii_testing::process p("MARKED");
  ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
  {
    std::vector<bytes> good;
    for (const char *r : kMarkedDbg) good.push_back(hex(r));
    ASSERT_EQ(pl_testing::file_records(p.m, kPathDbg), good);
  }
  const struct {
    const char *what;
    std::vector<bytes> file;  // empty: no file
    u16 ep = 1;
    int flag = 0;
    bool traps = true;
    bool no_inst = false;
    const char *fails = nullptr;  // a design file that does not open
    bool taken = false;
    u8 type = 0;  // the module's process type, when not its own
    u32 errs = 0;
  } cases[] = {
      {"the file as written", with(0, kMarkedDbg[0]), 1, 0, true, false, nullptr, true},
      {"event point 81", with(0, kMarkedDbg[0]), 81},
      {"no traps switch", with(0, kMarkedDbg[0]), 1, 0, false},
      {"no traps switch at an error stop", with(0, kMarkedDbg[0]), 1, 1, false, false, nullptr, true},
      {"a module without instructions", with(0, kMarkedDbg[0]), 1, 0, true, true},
      {"no DBG file", {}},
      {"another module's stamp", with(0, "54240000 02000000 02000000 09000000")},
      {"a TOC count 0", with(0, "54240000 01000000 00000000 09000000")},
      {"a trap count 0", with(0, "54240000 01000000 02000000 00000000")},
      {"cut short", with(11, nullptr)},
      {"a header cut short", {hex("54240000 01000000 02000000")}},
      {"a record past the counts", with(12, "01001c00 4c040000 0200 01 00")},
      {"a count beyond the records", with(0, "54240000 01000000 02000000 0a000000")},
      {"a TOC count beyond the records", with(0, "54240000 01000000 03000000 09000000")},
      {"a TOC index at the TOC count", with(2, "02 02 0000 07000000 08000000")},
      {"a TOC index twice", with(2, "02 00 0000 07000000 08000000")},
      {"a group's range past the traps", with(2, "02 01 0000 07000000 09000000")},
      {"a trap on page 0", with(11, "00001c00 4c040000 0200 01 00")},
      {"a trap past the last page", with(11, "02001c00 4c040000 0200 01 00")},
      {"a trap off an instruction boundary", with(11, "01001e00 4c040000 0200 01 00")},
      {"a trap past the page's code", with(11, "0100e407 4c040000 0200 01 00")},
      {"no STMT file", with(0, kMarkedDbg[0]), 1, 0, true, false, "STMT"},
      {"no ELEMENT file", with(0, kMarkedDbg[0]), 1, 0, true, false, "ELEMENT"},
      // The one refusal with a report.
      {"a process type without a name", with(0, kMarkedDbg[0]), 1, 0, true, false, nullptr, false, 11, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.file.empty()) {
      scratch_dbg(p.m);
    } else {
      ASSERT_NO_FATAL_FAILURE(pl_testing::write_file(p.m, c.file, kPathDbg));
    }
    ii_testing::process q("MARKED");
    ASSERT_EQ(q.load(), 1);
    q.m->cur_ep = c.ep;
    com->no_dbg_traps = c.traps ? 0 : 1;
    ref32<arb> inst = q.m->sub[kEmInst];
    if (c.no_inst) q.m->sub[kEmInst] = nullptr;
    const u8 type = q.m->type;
    if (c.type != 0) q.m->type = c.type;
    const std::vector<bytes> before = pages(q);
    const counts had = now();
    g_sys_errs = 0;
    bool got = false;
    if (c.fails != nullptr) {
      fm_testing::failing_open f(c.fails, kFsBusy);
      got = dbg_init(q.pcb, c.flag);
    } else {
      got = dbg_init(q.pcb, c.flag);
    }
    q.m->sub[kEmInst] = inst;
    q.m->type = type;
    EXPECT_EQ(got, c.taken);
    EXPECT_EQ(g_sys_errs, c.errs);
    EXPECT_EQ(q.pcb->dbg.get() != nullptr, c.taken);
    if (c.taken) {
      EXPECT_NE(diff(before, pages(q)), "");
      dbg_cleanup(q.pcb);
    } else {
      EXPECT_EQ(diff(before, pages(q)), "");
    }
    EXPECT_EQ(now(), had);
    EXPECT_EQ(q.pcb->dbg.get(), nullptr);
    for (size_t i = 0; i < before.size(); ++i)
      std::memcpy(q.inst(static_cast<u16>(i + 1), 0), before[i].data(), kPageLen);
  }
}

}  // namespace

namespace {

// The bytes of the module's DBG file on disk; empty when there is none.
std::string disk_bytes(const em *m) {
  char name[9] = {};
  pl_gen_nam(nullptr, m->file_stamp, name);
  const std::string root(com->inst_paths[1].str.get(), com->inst_paths[1].len);
  for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.path().filename() != std::string(name) + ".dat" || e.path().parent_path().filename() != "Dbg") continue;
    std::ifstream in(e.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  return "";
}

void restore(const ii_testing::process &p, const std::vector<bytes> &pg) {
  for (size_t i = 0; i < pg.size(); ++i) std::memcpy(p.inst(static_cast<u16>(i + 1), 0), pg[i].data(), kPageLen);
}

TEST_F(DbgBlk, ANeverSavedModuleWritesTheSaversFileOnceAndReadsItAfterwards) {
  // The same statements and stamp, saved by the module saver.
  ASSERT_NO_FATAL_FAILURE(define("SAVED", marked(), 9400));
  std::vector<bytes> saved;
  std::string disk;
  {
    ii_testing::process s("SAVED");
    ASSERT_EQ(s.load(), 1) << s.pcb->inv.end_status;
    saved = pl_testing::file_records(s.m, kPathDbg);
    ASSERT_FALSE(saved.empty());
    disk = disk_bytes(s.m);
    ASSERT_FALSE(disk.empty());
    scratch_dbg(s.m);
  }
  ASSERT_NO_FATAL_FAILURE(define("NEVER", marked(), 9400, "0"));
  ii_testing::process p("NEVER");
  ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
  ASSERT_EQ(p.m->save, 0);
  ASSERT_TRUE(p.m->toc && p.m->trap);
  ASSERT_TRUE(pl_testing::file_records(p.m, kPathDbg).empty());
  const std::vector<bytes> before = pages(p);
  const counts had = now();
  p.m->cur_ep = 1;
  ASSERT_TRUE(dbg_init(p.pcb, 0));
  EXPECT_EQ(pl_testing::file_records(p.m, kPathDbg), saved);
  EXPECT_EQ(disk_bytes(p.m), disk);
  EXPECT_EQ(diff(before, pages(p)), expected_marks(saved, 1));
  // Both lists are given up, their counts kept.
  EXPECT_FALSE(p.m->toc);
  EXPECT_FALSE(p.m->trap);
  EXPECT_EQ(p.m->toc_cnt, 2u);
  EXPECT_EQ(p.m->trap_cnt, 9u);
  dbg_cleanup(p.pcb);
  EXPECT_EQ(now(), (counts{had.files - 2, had.srfs, had.wnds}));
  restore(p, before);
  // The next invocation of the cached module reads the file written.
  ii_testing::process again("NEVER");
  ASSERT_EQ(again.load(), 1);
  ASSERT_EQ(again.m, p.m);
  again.m->cur_ep = 1;
  ASSERT_TRUE(dbg_init(again.pcb, 0));
  EXPECT_EQ(diff(before, pages(again)), expected_marks(saved, 1));
  EXPECT_EQ(pl_testing::file_records(p.m, kPathDbg), saved);
  dbg_cleanup(again.pcb);
  restore(p, before);
  EXPECT_EQ(g_sys_errs, 0u);
}

}  // namespace

namespace {

u32 addr_of(const ii_testing::process &p, u16 page, u16 off) { return to_off(p.inst(page, off)); }

TEST_F(DbgBlk, AStatementIsFoundFromAnyOfItsInstructionsAcrossAPage) {
  // Event point 1 has only a comment: its END is the first instruction and
  // no statement's. Event point 2's statements fill pages.
  std::vector<stmt> s{stmt(sc_testing::kVComment).ep(1)};
  s.resize(301, sc_testing::calc_stmt("A ", "B + 1").ep(2));
  ASSERT_NO_FATAL_FAILURE(define("CALCS", s, 9500));
  ii_testing::process p("CALCS");
  ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
  const std::vector<bytes> before = pages(p);
  ASSERT_GE(before.size(), 3u);
  p.m->cur_ep = 2;
  ASSERT_TRUE(dbg_init(p.pcb, 0));
  auto *d = static_cast<dbg_blk *>(p.pcb->dbg.get());
  ASSERT_EQ(d->trap_cnt, 301u);
  // A statement that begins on one page and goes on at the next one's
  // start, and its successor on that page.
  u32 across = 0;
  for (u32 i = 1; i + 1 < d->trap_cnt && across == 0; ++i) {
    const u32 next = d->traps[i + 1].addr;
    for (u16 page = 2; page <= before.size(); ++page)
      if (addr_of(p, page, 0) > d->traps[i].addr && addr_of(p, page, 0) < next) across = i;
  }
  ASSERT_NE(across, 0u);
  const u32 page_of_next = [&] {
    for (u16 page = 2; page <= before.size(); ++page)
      if (addr_of(p, page, 0) < d->traps[across + 1].addr && d->traps[across + 1].addr - addr_of(p, page, 0) < kPageLen)
        return static_cast<u32>(page);
    return 0u;
  }();
  ASSERT_NE(page_of_next, 0u);
  const u32 page_start = addr_of(p, static_cast<u16>(page_of_next), 0);
  const struct {
    const char *what;
    u32 addr;
    bool found;
    u32 index;
  } cases[] = {
      {"a statement start", d->traps[across].addr, true, across},
      {"inside a statement", d->traps[across].addr + 4, true, across},
      {"inside a statement at a page's start", page_start, true, across},
      {"the next statement, on that page", d->traps[across + 1].addr, true, across + 1},
      {"inside the last statement", d->traps[d->trap_cnt - 1].addr + 4, true, d->trap_cnt - 1},
      {"before the first statement", addr_of(p, 1, 0), false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    u32 index = 0xFFFFFFFF;
    trap_blk *t = find_prev_trap(p.m, d, c.addr, &index);
    ASSERT_EQ(t != nullptr, c.found);
    if (!c.found) continue;
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(t, &d->traps[c.index]);
    // Only a statement start is found by its own address.
    u32 exact = 0xFFFFFFFF;
    EXPECT_EQ(find_trap(d, c.addr, &exact) != nullptr, c.addr == d->traps[c.index].addr);
  }
  dbg_cleanup(p.pcb);
  restore(p, before);
}

}  // namespace

namespace {

class DbgScreen : public DbgBlk, public ::testing::WithParamInterface<std::pair<i32, i32>> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start(GetParam().first, GetParam().second)); }
};

std::string padded(const char *text, size_t width) {
  std::string s(text);
  s.resize(width, ' ');
  return s;
}

TEST_P(DbgScreen, OneShowAfterThePreparation) {
  const i32 H = GetParam().first, W = GetParam().second;
  ASSERT_NO_FATAL_FAILURE(define("SHOWN", marked(), 9600));
  const char *legend1 = "0 Run  1 Step  2 To RETURN  3 To end  ENTER Over  SELECT Break  ADD Jump";
  const char *legend2 = "DELETE Watch  INQUIRE Field  CHANGE Values  PROC1 Stack  CANCEL Cancel";
  const struct {
    u16 ep;
    const char *name;  // the event point's, in the header
  } cases[] = {{1, "Subroutine"}, {44, "Verify"}, {30, "??????????????????"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ep);
    ii_testing::process p("SHOWN");
    ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
    p.m->cur_ep = c.ep;
    EXPECT_EQ(dbg_init(p.pcb, 0), c.ep == 1);
    auto *d = static_cast<dbg_blk *>(p.pcb->dbg.get());
    ASSERT_NE(d, nullptr);
    show_blk sb{};
    std::memcpy(sb.keymap, "DATA ENTRY", sizeof sb.keymap);
    sb.phy = d->srf1;
    sb.log = d->srf2;
    sb.mode = kShowRedraw;
    ASSERT_EQ(wm_show(&sb, nullptr), 1);
    const std::string hdr = term.row_text(1);
    EXPECT_EQ(hdr.substr(6, 30), padded("SHOWN", 30));
    EXPECT_EQ(hdr.substr(37, 19), "0000000.000.0000000");
    EXPECT_EQ(hdr.substr(static_cast<size_t>(W - 23), 3), "SUB");
    EXPECT_EQ(hdr.substr(static_cast<size_t>(W - 19), 18), padded(c.name, 18));
    for (i32 col = 1; col < W; ++col) EXPECT_EQ(term.attr_at(1, col) & 0x80, 0x80u) << col;
    // The statement rows, filled with placeholders.
    EXPECT_EQ(d->stmt_rows, static_cast<u32>(H - 9));
    EXPECT_EQ(d->stmt_w->reg_cnt, H - 9);
    for (i32 r = 2; r <= H - 8; ++r) EXPECT_EQ(term.row_text(r), std::string(static_cast<size_t>(W), ' ')) << r;
    EXPECT_EQ(term.row_text(H - 7), padded("Appl Field Name             Occ Field Value", static_cast<size_t>(W)));
    for (i32 col = 1; col <= W; ++col)
      EXPECT_EQ(term.attr_at(H - 7, col) & 0x100, col == 5 || col == 28 || col == 32 ? 0u : 0x100u) << col;
    for (i32 r : {H - 6, H - 5}) {
      EXPECT_EQ(term.row_text(r), std::string(static_cast<size_t>(W), ' ')) << r;
      for (i32 col : {1, 3, 6, 27, 29, 31, 33, W}) EXPECT_EQ(term.attr_at(r, col) & 0x200a, 0x200au) << r << " " << col;
    }
    EXPECT_EQ(term.row_text(H - 4), padded((std::string(8, ' ') + legend1).c_str(), static_cast<size_t>(W)));
    EXPECT_EQ(term.row_text(H - 3), padded(legend2, static_cast<size_t>(W)));
    dbg_cleanup(p.pcb);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DbgScreen,
                         ::testing::Values(std::pair<i32, i32>{24, 80}, std::pair<i32, i32>{30, 100}));

}  // namespace

namespace {

u32 g_polls = 0, g_cancel_at = 0, g_traps = 0, g_trap_limit = 0;
ii_fn g_trap_fn = nullptr;

TEST_F(DbgBlk, ABreakTheDebuggerDoesNotTakeEndsTheRunAndIsCleared) {
  ASSERT_TRUE(ii_testing::define_fixture("endless"));
  ii_testing::process p("endless");
  ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
  com->no_dbg_traps = 1;
  g_trap_fn = ii_inst_fns[450];
  ii_inst_fns[450] = [](ii_call *c, ii_regs *r) {
    g_trap_fn(c, r);
    if (++g_traps == g_trap_limit) r->done |= kIiDone;
  };
  tm_poll_point = [](tm_key_msg *out) {
    if (++g_polls != g_cancel_at) return 0;
    out->key = ::kKeyCancel;
    return 1;
  };
  const struct {
    const char *what;
    u32 cancel_at;
    u32 end;
    u32 traps;  // 0: fewer than the limit
  } runs[] = {
      {"CANCEL at the second yield", 2, 4, 0},
      // The request is gone: a long loop after it runs its course.
      {"no CANCEL", 0, kEndNormal, 5000},
      {"CANCEL again", 3, 4, 0},
  };
  for (const auto &r : runs) {
    SCOPED_TRACE(r.what);
    g_polls = g_traps = 0;
    g_cancel_at = r.cancel_at;
    g_trap_limit = 5000;
    EXPECT_EQ(p.run(1), r.end);
    if (r.traps != 0) {
      EXPECT_EQ(g_traps, r.traps);
    } else {
      EXPECT_LT(g_traps, 5000u);
      EXPECT_EQ(g_polls, r.cancel_at);
    }
    EXPECT_EQ(dbg_ctl_word & kDbgCtlBreak, 0u);
    // What a lock wait reads.
    EXPECT_EQ(dbg_ctl_bits_point() & kDbgBreakBit, 0u);
    EXPECT_EQ(p.pcb->dbg.get(), nullptr);
  }
  ii_inst_fns[450] = g_trap_fn;
}

}  // namespace

namespace {

// A watch of owner as DBG_WATCH leaves one, over a byte of its own (which
// the removal leaves to the pool).
dbg_watch *watch_of(PCB *owner) {
  auto *w = static_cast<dbg_watch *>(MM_ALLOC(ii_pool, sizeof(dbg_watch)));
  std::memset(static_cast<void *>(w), 0, sizeof *w);
  w->len = 1;
  w->value = static_cast<u8 *>(MM_ALLOC(ii_pool, 1));
  w->saved = static_cast<u8 *>(MM_ALLOC(ii_pool, 1));
  w->owner = owner;
  ut_add_to_lst(w, &w->link, &watch_head);
  dbg_ctl(14);
  return w;
}

TEST_F(DbgBlk, TheCleanUpRemovesTheWatchesAndLeavesNothing) {
  ASSERT_NO_FATAL_FAILURE(define("MARKED", marked(), 9300));
  ii_testing::process p("MARKED"), other("MARKED");
  ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
  ASSERT_EQ(other.load(), 1);
  const std::vector<bytes> before = pages(p);
  for (bool prepared : {true, false}) {
    SCOPED_TRACE(prepared);
    const counts had = now();
    watch_of(p.pcb);
    dbg_watch *kept = watch_of(other.pcb);
    watch_of(p.pcb);
    p.m->cur_ep = 1;
    if (prepared) {
      ASSERT_TRUE(dbg_init(p.pcb, 0));
    }
    dbg_cleanup(p.pcb);
    EXPECT_EQ(p.pcb->dbg.get(), nullptr);
    EXPECT_EQ(now(), had);
    // The other process's watch stays, and with it the watch bit.
    EXPECT_EQ(watch_head.first.get(), kept);
    EXPECT_EQ(watch_head.last.get(), kept);
    EXPECT_NE(dbg_ctl_word & kDbgWatches, 0u);
    cleanup_watches(other.pcb);
    EXPECT_EQ(dbg_ctl_word & kDbgWatches, 0u);
    restore(p, before);
  }
  EXPECT_EQ(g_sys_errs, 0u);
}

}  // namespace
