// An installed data root for the runtime's tests: the build installs the
// system applications' kit once (scripts/install.sh: veltutil -b over the
// kit; APPL and USER stay empty) into runtime/testing/root of the build
// tree; each test process works on a copy of its own, removed at exit,
// with the native driver bound as the disk driver, the file manager, the
// messages and the conversions started and language "00" selected.
//
//   ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root());
//
// The root has every file of the four system applications (0SA's USER,
// DATABASE, DBXAP, PROFILE, SYSPARM, HOOK and ATRIBUTE among them, empty),
// the SYSDIR records of 0SA's files and, written by the start below, the
// four APPL records of the system applications. The writers of
// rt_testing.h (sa_files) add records to it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mm.h"
#include "core/testing/root_copy.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii.h"
#include "native/u_drv.h"
#include "process/pc.h"
#include "process/pl.h"
#include "runtime/pi_invoc.h"
#include "types/cnv.h"
#include "types/date.h"
#include "types/num.h"

namespace rt_testing {

// The root the build installed (VELT_TEST_BIN_DIR names the build tree, as
// CTest sets it); "" outside a build tree.
inline std::string installed_root() {
  const char *bin = std::getenv("VELT_TEST_BIN_DIR");
  return bin != nullptr ? std::string(bin) + "/runtime/testing/root" : std::string();
}

namespace detail {

inline std::string &root_copy() {
  static std::string dir;
  return dir;
}

inline pid_t &owner() {
  static pid_t pid = 0;
  return pid;
}

// Removes the copy at the end of the process that made it (a death test's
// child leaves it to its parent).
inline void remove_copy() {
  std::error_code ec;
  if (!root_copy().empty() && owner() == ::getpid()) std::filesystem::remove_all(root_copy(), ec);
}

// The native driver under the copy, whenever the file manager's test
// binding asks for the disk driver.
inline void bind_copy() {
  const std::string &dir = root_copy();
  auto *text = static_cast<char *>(MM_ALLOC(mm_generic_pool(), static_cast<u32>(dir.size() + 1)));
  std::memcpy(text, dir.c_str(), dir.size() + 1);
  com->inst_paths[1].len = static_cast<u16>(dir.size());
  com->inst_paths[1].str = text;
  velt::u_bind();
  unix_fm_init();
}

// The disk driver's binding and the data root that the suite found: the
// copy is bound for the suite's tests only (a suite may start on it once),
// and a later suite of the process starts on its own root again.
struct suite_binding : ::testing::EmptyTestEventListener {
  void (*was)() = nullptr;
  len_str path{};
  bool kept = false;
  void OnTestSuiteEnd(const ::testing::TestSuite &) override {
    if (!kept) return;
    kept = false;
    fm_testing::bind_disk_driver = was;
    com->inst_paths[1] = path;
  }
};

inline void keep_suite_binding() {
  static suite_binding *b = nullptr;
  if (b == nullptr) {
    b = new suite_binding;
    ::testing::UnitTest::GetInstance()->listeners().Append(b);  // the listeners own it
  }
  if (b->kept) return;
  b->kept = true;
  b->was = fm_testing::bind_disk_driver;
  b->path = com->inst_paths[1];
}

}  // namespace detail

// The data root the file manager is bound to: the copy, or the root a kit's
// test started on (add_installed_files).
inline std::string root() {
  const len_str &p = com->inst_paths[1];
  return p.str.get() != nullptr && p.len != 0 ? std::string(p.str.get(), p.len) : detail::root_copy();
}

// The path of a file of the copy, relative to the root ("0SA/Data/HOOK.dat").
inline std::string root_file(const char *rel) { return root() + "/" + rel; }

// The four APPL records of the system applications, as the first start
// writes them (the key: two blank class pairs, the application, version
// "00"); one already there is kept (its write fails on the key).
inline void system_appl_records() {
  for (const char *ap : {"0AD", "0DB", "0LA", "0SA"}) {
    u8 *r = fm_testing::buf(kApplLen);
    SET_BLANK(r, kApplLen);
    std::memcpy(r + 4, ap, 3);
    std::memcpy(r + 7, "00", 2);
    fm_testing::write_rec(fm_dap_arb, r, kApplLen);
  }
}

// Copies the installed root, binds the native driver under the copy,
// starts the file manager, the messages and the conversions (numbers: the
// numeric conversions too) and selects language "00". A later test of the
// process starts on a fresh copy over the same folder.
// Use under ASSERT_NO_FATAL_FAILURE.
inline void start_on_installed_root(bool numbers = false) {
  const std::string from = installed_root();
  ASSERT_FALSE(from.empty()) << "VELT_TEST_BIN_DIR names the build tree";
  ASSERT_TRUE(std::filesystem::exists(from + "/0SA/Data/USER.dat")) << from << " is not installed";
  // A later test of the process copies the root again over the same copy.
  if (detail::root_copy().empty() || detail::owner() != ::getpid()) {
    const char *tmp = std::getenv("TMPDIR");
    std::string made = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/velt_rt_root_XXXXXX";
    ASSERT_NE(mkdtemp(made.data()), nullptr);
    detail::root_copy() = made;
    detail::owner() = ::getpid();
    std::atexit(detail::remove_copy);
  }
  const std::string dir = detail::root_copy();
  // An earlier test of the process may have left files of its copy open:
  // they close through the driver, and what the driver still keeps of them
  // is forgotten, so that the native driver does not go on with their open
  // pairs and headers of before.
  fm_testing::close_disk_files();
  velt::u_forget_files();
  // The languages' access blocks were of those files: the start below
  // selects the language again.
  la_top = nullptr;
  std::error_code ec;
  velt_test::copy_root(from, dir, ec);
  ASSERT_FALSE(ec) << "copying " << from << ": " << ec.message();
  detail::keep_suite_binding();
  fm_testing::bind_disk_driver = detail::bind_copy;
  fm_testing::bind_disk();
  ASSERT_EQ(fm_init(), 1) << "the file manager does not start on " << dir;
  // The record cache is a memory file the start joins: the images an
  // earlier test of the process put there would stand for this root's.
  if (!fm_del_all(fm_proto_arb)) {
    ASSERT_TRUE(fm_proto_arb->status == kFsEof || fm_proto_arb->status == kFsNotFound) << fm_proto_arb->status;
  }
  // The kit ships a new installation's system parameters (its print
  // options); these tests start from a root without the record, where the
  // engine's own defaults and the installation run's record show.
  {
    FDB gone{};
    INIT_DSYSPARM_FDB(&gone);
    gone.options |= kFoScratch;
    ASSERT_TRUE(fm__scratch(&gone) || gone.status == kFsNoFile) << gone.status;
    FDB made{};
    INIT_DSYSPARM_FDB(&made);
    ASSERT_TRUE(FM_CREATE(&made, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << made.status;
    ASSERT_TRUE(FM_CLOSE(made.fi_arb.get(), 0));
  }
  velt::la_register();
  cv_init();
  if (numbers) cv_num_register();
  char lang[3] = {'0', '0', ' '};
  ASSERT_TRUE(la_slct(lang, com->base_scope)) << "language 00 does not open on " << dir;
  system_appl_records();
}

// The installed root's files that a kit's root (on the native driver, the
// data root com->inst_paths[1]) lacks, so that the program starts on it:
// the system applications' keymaps, APPL and dictionaries; the kit's own
// files stay, the dictionaries of the applications named are taken whole
// (0SA's describes every file of 0SA; 0LA's has the runtime's processes),
// and there is no USER file, so every login runs. The kit's root is then
// the root the runs of rt_start.h start on.
inline void add_installed_files(std::initializer_list<const char *> whole = {"0SA"}) {
  const std::string kit = installed_root();
  ASSERT_FALSE(kit.empty()) << "VELT_TEST_BIN_DIR names the build tree";
  const std::filesystem::path to_root(std::string(com->inst_paths[1].str.get(), com->inst_paths[1].len));
  if (detail::root_copy().empty()) detail::root_copy() = to_root.string();
  for (const auto &e : std::filesystem::recursive_directory_iterator(kit)) {
    const std::filesystem::path rel = std::filesystem::relative(e.path(), kit), to = to_root / rel;
    std::error_code ec;
    if (e.is_directory()) {
      std::filesystem::create_directories(to, ec);
    } else if (std::any_of(whole.begin(), whole.end(),
                           [&](const char *ap) { return rel.string().rfind(std::string("00/") + ap + "/", 0) == 0; })) {
      std::filesystem::copy_file(e.path(), to, std::filesystem::copy_options::overwrite_existing, ec);
    } else if (!std::filesystem::exists(to) && e.path().stem() != "USER" && e.path().stem() != "SYSDIR") {
      std::filesystem::copy_file(e.path(), to, ec);
    }
    ASSERT_FALSE(ec) << to << ": " << ec.message();
  }
}

// The start-up of a run on the copy, as the program's: the root started
// as above with the date and numeric conversions, the process compiler,
// the module loader, the statement compiler and the interpreter, then the
// user id of the run (3 characters) and the process runtime's start-up
// (pi_init). Processes of the system applications then load and run. Once
// per process; use under ASSERT_NO_FATAL_FAILURE.
inline void start_run_on_installed_root(const char *user = "TST") {
  cv_date_register();
  ASSERT_NO_FATAL_FAILURE(start_on_installed_root(true));
  pc_init();
  pl_init();
  sc_init();
  ii_init();
  ut_cpy_fill(com->user_id, user, 3);
  pi_init();
}

}  // namespace rt_testing
