/*
 * Runs the statement editor on a scripted headless terminal and lets tests look at what it showed
 * and stored. start must come first: it builds the application, dictionaries and window manager
 * once per process, then empties the statement file before each test. write stores groups through
 * se_save_group, and call::edit hands its keys to g_term and runs se_edit on the request that call
 * built. The screens stay in g_term.shots and the system errors in sys_errors, both shared by the
 * whole process and cleared by start. pass_exchange plays the chooser's side of DRLEPASS, and
 * failing_change makes chosen file changes fail.
 */
#include "editor/testing/se_kit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/ref32.h"
#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "dict/testing/dd_testing.h"
#include "dict/testing/se_fixture.h"
#include "fms/fms_cat.h"
#include "fms/fms_int.h"
#include "fms/testing/fm_testing.h"
#include "process/em.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "runtime/pi_pcb.h"
#include "types/delem.h"
#include "types/num.h"
#include "wm/wm.h"
#include "wm/wm_keys.h"
#include "wm/wm_testing.h"

namespace se_kit {
namespace {

using namespace velt;

wm_testing::headless g_term;
int g_idle = 0;  // shows that found the script used up, this run

// The owner of the kit's groups.
constexpr u8 kOwnerType = 2;
constexpr char kOwner[] = "TPROC";

}  // namespace

void start(i32 rows, i32 cols) {
  // Turns true only at the end of the set-up. An ASSERT that fails on the way returns early, so
  // the next start goes through the whole set-up again.
  static bool made = false;
  if (!made) {
    ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
    ASSERT_NO_FATAL_FAILURE(dd_testing::se_application());
    ASSERT_NO_FATAL_FAILURE(sc_testing::dictionary_entry("STMT", 951));
    ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts({}, "ABC", "00"));
    ASSERT_NO_FATAL_FAILURE(pc_procs::put_elems("ABC", {pc_procs::work_elem("SE TEXT30", ET_ALP, 30, 8001)}));
    cv_num_register();
    pc_init();
    se_init();
    g_term.rows = rows;
    g_term.cols = cols;
    g_term.install();
    // A run that keeps reading past its script would spin for ever: it
    // ends the test's process instead, saying so.
    g_term.keys_ran_out = [] {
      // The first 9999 idle shows of a run are let pass and the 10000th ends the process;
      // call::edit sets the count back to 0.
      if (++g_idle < 10000) return;
      std::fprintf(stderr, "the editor kept reading keys past its script\n");
      std::_Exit(98);
    };
    wm_testing::screen_settings();
    // The size is held both in the terminal and in com. The two must agree, and are set before
    // wm_init; the branch for a later start changes them together too.
    com->trm_rows = static_cast<u16>(rows);
    com->trm_cols = static_cast<u16>(cols);
    ASSERT_NO_FATAL_FAILURE(wm_testing::data_entry_keymap());
    ASSERT_TRUE(wm_state_init());
    u32 status = 0;
    ASSERT_EQ(wm_init(&status), 1) << status;
    made = true;
  } else if (rows != g_term.rows || cols != g_term.cols) {
    g_term.rows = rows;
    g_term.cols = cols;
    com->trm_rows = static_cast<u16>(rows);
    com->trm_cols = static_cast<u16>(cols);
  }
  // A user at the window continues after each system error.
  sys_err_window_point = [](const char *, u32) {
    sys_errors.emplace_back(ut_dbg);
    return 1;
  };
  sys_err_box_cancel_point = [](const char *, u32) {
    sys_errors.emplace_back(ut_dbg);
    return false;
  };
  // Cleared before the files are emptied, so an error raised by the emptying below still reaches
  // the test.
  sys_errors.clear();
  // Each test starts on no statement, whatever an earlier test of the
  // process stored.
  {
    cat_file f(INIT_DSTMT_FDB, "ABC", "00");
    ASSERT_TRUE(f.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << f.status();
    ASSERT_TRUE(fm_del_all(f.file())) << f.file()->status;
  }
  // Nor on a request passed to a chooser.
  for (const char *app : {"ABC", "XYZ"}) {
    FDB f{};
    INIT_FDB(&f, kClassMemory, sizeof(se_request), 0, nullptr, 0);
    f.org = kOrgRelative;
    INIT_SRC_PATH(&f, app, "00", "DRLEPASS", kPathData);
    // Closing with kAoCloseDel removes the file. That it does not open is no failure: then there
    // is no request left to remove.
    if (FM_OPEN(&f, com->base_scope, kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F)) FM_CLOSE(f.fi_arb.get(), kAoCloseDel);
  }
  g_term.install();
  // Cleared last, so that shots[0] is a screen of the test and not one shown while starting.
  g_term.shots.clear();
  g_term.cursors.clear();
}

wm_testing::headless &screen() { return g_term; }

std::vector<sc_testing::stmt> group(u32 n, u8 ep) {
  std::vector<sc_testing::stmt> out;
  for (u32 i = 1; i <= n; ++i) {
    const std::string text = "LINE " + std::to_string(i);
    out.push_back(sc_testing::stmt(sc_testing::kVComment).owner(kOwnerType, kOwner).ep(ep).text(0, text.c_str(), 64));
  }
  return out;
}

void write(const std::vector<sc_testing::stmt> &lines) {
  // An empty list cannot be stored here, because the group's key is taken from lines[0].
  ASSERT_FALSE(lines.empty());
  cat_file f(INIT_DSTMT_FDB, "ABC", "00");
  ASSERT_TRUE(f.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << f.status();
  ASSERT_EQ(se_text_begin("ABC", "00"), 0);
  std::vector<const u8 *> recs;
  for (const sc_testing::stmt &s : lines) recs.push_back(s.rec);
  // The result is kept and judged only after se_text_end: a failing ASSERT returns at once and
  // would leave the dictionary files of se_text_begin open.
  const bool ok = se_save_group(f.file(), lines[0].rec, recs.data(), static_cast<u32>(recs.size()));
  se_text_end();
  ASSERT_TRUE(ok) << f.file()->status;
}

std::string stored() {
  cat_file f(INIT_DSTMT_FDB, "ABC", "00");
  // ASSERT needs a void function, so a failed open is noted with EXPECT and the null file is
  // tested for below.
  EXPECT_TRUE(f.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << f.status();
  return f.file() != nullptr ? fm_testing::records(f.file()) : "";
}

answer key(u16 k, i32 row, i32 col) { return answer{row, col, "", k}; }

caller::caller() {
  pcb = reinterpret_cast<PCB *>(fm_testing::buf(sizeof(PCB)));
  for (ref32<void> *s : {&pcb->inv.surface1, &pcb->inv.surface2}) {
    srf_desc sd{nullptr, 0, 0};
    *s = WM__CREATE_SRF(&sd, com->base_scope);
  }
  // A module whose only data location is DEFAULT MODE, as the calling
  // process's predefined field.
  auto *m = reinterpret_cast<em *>(fm_testing::buf(sizeof(em)));
  m->dlf_cnt = kSlotDefaultMode;
  u8 *dlf = fm_testing::buf(dlf_rec::kLen * m->dlf_cnt);
  put_u32le(dlf + dlf_rec::kIra, kSlotDefaultMode);
  put_u32le(dlf + dlf_rec::kSize, 1);
  m->dlf = dlf;
  // One entry more than dlf_cnt, so that the table can be indexed by the slot number itself;
  // kSlotDefaultMode is its last entry.
  auto *ira = reinterpret_cast<u32 *>(fm_testing::buf(4 * (m->dlf_cnt + 1)));
  default_mode = fm_testing::buf(1);
  *default_mode = 1;
  ira[kSlotDefaultMode] = to_off(default_mode);
  m->ira = ira;
  pcb->module = m;
  pcb->ira = ira;
}

caller::~caller() {
  // Only the surfaces are given back here; the memory from fm_testing::buf is not freed by this
  // destructor.
  for (ref32<void> *s : {&pcb->inv.surface1, &pcb->inv.surface2})
    if (s->get() != nullptr) wm_destroy_srf(static_cast<srf *>(s->get()));
}

call::call(u8 ep, u32 start_seq) {
  req = reinterpret_cast<se_request *>(fm_testing::buf(sizeof(se_request)));
  std::memcpy(req->app, "ABC", 3);
  std::memcpy(req->ver, "00", 2);
  // Owner and type are the ones group() gives its lines, so a request with the same ep names the
  // group that write stored.
  ut_cpy_fill(req->owner, kOwner, sizeof req->owner);
  req->owner_type = kOwnerType;
  req->ep = ep;
  req->start_seq = start_seq;
}

bool call::edit(std::vector<answer> keys) {
  // A guard: read only by a run that goes on past its script.
  keys.push_back(key(::kKeyCancel));
  g_term.script.assign(keys.begin(), keys.end());
  g_idle = 0;
  g_term.shots.clear();
  g_term.cursors.clear();
  g_term.modes.clear();
  const bool ok = se_edit(from.pcb, req);
  // A run that worked leaves just the guard: {END} is scripted as two keys and one must remain.
  // None left means the run read past its script. A refused call must have read no key, so all of
  // them, guard included, are still there.
  EXPECT_EQ(g_term.script.size(), ok ? 1u : keys.size()) << "the keys were not read as scripted";
  g_term.script.clear();
  return ok;
}

bool pass_exchange(const char *app, se_request *seen, const std::function<void(se_request *)> &answer) {
  FDB f{};
  INIT_FDB(&f, kClassMemory, sizeof(se_request), 0, nullptr, 0);
  f.org = kOrgRelative;
  INIT_SRC_PATH(&f, app, "00", "DRLEPASS", kPathData);
  if (!FM_OPEN(&f, com->base_scope + 1, kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F)) return false;
  arb *a = f.fi_arb.get();
  se_request r{};
  a->rec = reinterpret_cast<u8 *>(&r);
  a->max_len = sizeof r;
  a->rrn = 1;
  a->options = kAoEqual | kAoHold;
  bool ok = fm_read(a) != 0;
  if (ok) {
    *seen = r;
    // *seen was copied before this call, so it keeps the request as it was found, whatever answer
    // changes in r.
    answer(&r);
    a->rec_len = sizeof r;
    a->rrn = 1;
    a->options = 0;
    ok = fm_rewrite(a) != 0;
  }
  // The close stands first in the condition so that it also runs after a failed read or rewrite.
  return FM_CLOSE(a, 0) != 0 && ok;
}

std::vector<i32> marked_rows(i32 rows) {
  std::vector<i32> out;
  for (i32 r = 2; r <= rows + 1; ++r)
    for (i32 col = 1; col <= g_term.cols; ++col)
      if (g_term.attr_at(r, col) & 0x40u) {
        out.push_back(r);
        break;
      }
  return out;
}

std::string row(const std::vector<std::string> &screen, i32 r) {
  if (r < 1 || static_cast<size_t>(r) > screen.size()) return "";
  std::string s = screen[static_cast<size_t>(r - 1)];
  // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the result is the empty
  // string.
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

void expect_screen(const std::string &name, const std::vector<std::string> &screen) {
  const std::string path = std::string(velt_test_source_dir()) + "/editor/testing/screens/" + name + ".txt";
  std::string text;
  for (const std::string &r : screen) text += r.substr(0, r.find_last_not_of(' ') + 1) + "\n";
  // With the variable set the screen is only written, not compared, so such a run checks nothing
  // here.
  if (std::getenv("VELT_KEEP_SCREENS") != nullptr) {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, kept) << name;
}

namespace {
// The replacement functions are plain function pointers and can capture nothing, so the real ones
// and the counters are globals. Hence only one failing_change may live at a time.
u8 (*g_real_del)(arb *, STRM *) = nullptr;
u8 (*g_real_write)(arb *, STRM *) = nullptr;
u32 g_dels = 0, g_writes = 0, g_fail_del = 0, g_fail_write = 0;
u8 refuse(arb *a) {
  a->status = 22;
  return 0;
}
}  // namespace

failing_change::failing_change(arb *a, u32 del_at, u32 write_at)
    : strm_(a->owner->cur.get()), real_(strm_->fn.get()), table_(static_cast<fms_fn *>(fm_zalloc(sizeof(fms_fn)))) {
  *table_ = *real_;
  g_dels = g_writes = 0;
  g_fail_del = del_at;
  g_fail_write = write_at;
  g_real_del = real_->del;
  g_real_write = real_->write;
  // The count is raised before it is compared, so 0 never matches. With del_at 2 the first delete
  // goes through, the second is refused and the third goes through again.
  table_->del = [](arb *x, STRM *s) { return ++g_dels == g_fail_del ? refuse(x) : g_real_del(x, s); };
  table_->write = [](arb *x, STRM *s) { return ++g_writes == g_fail_write ? refuse(x) : g_real_write(x, s); };
  strm_->fn = table_;
}

// Writes through the stream, so the file must still be open when this object goes.
failing_change::~failing_change() { strm_->fn = real_; }

}  // namespace se_kit
