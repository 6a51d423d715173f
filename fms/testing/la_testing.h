// Shared by the tests that need the messages: a file manager on a fresh
// data root with the MESSAGE and TOKEN files built from the project's own
// sources, as the build step writes them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include "core/testing/test_paths.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"

namespace la_testing {

// A file of the checkout.
inline std::string source(const char *rel) { return std::string(VELT_SOURCE_DIR) + "/" + rel; }

// The data root the build tree's system applications are compiled in,
// with 0AD's compiled dictionary (under the build tree: VELT_TEST_BIN_DIR,
// as CTest sets it, else the one the program was built in).
inline std::string staging_root() { return velt_test_bin("data/staging"); }

// Starts the file manager, builds the files (0AD's FILE records taken from
// the staging root) and loads the token cache; with select, language "00"
// is selected at the base scope. Use under ASSERT_NO_FATAL_FAILURE.
inline void built_root(bool select) {
  // A test before this one left its languages' access blocks in the stack;
  // the file manager's restart below forgets the files they name.
  la_top = nullptr;
  fm_testing::bind_disk();
  ASSERT_EQ(fm_init(), 1);
  velt::la_register();
  const std::string staging = staging_root();
  ASSERT_TRUE(std::filesystem::is_directory(staging)) << staging << ": build the target velt_sysapps";
  char err[512];
  ASSERT_TRUE(velt::la_build_data(source("data/messages/00.msg").c_str(), source("data/tokens/tokens.src").c_str(),
                                  staging.c_str(), err, sizeof err))
      << err;
  cv_init();
  if (!select) return;
  char lang[3] = {'0', '0', ' '};
  ASSERT_TRUE(la_slct(lang, com->base_scope));
}

// A MESSAGE file of another language with the given records, with the
// FILE design, SYSDIR and APPL records its open needs. Use under
// ASSERT_NO_FATAL_FAILURE.
inline void make_lang(const char *lang, std::initializer_list<std::pair<u32, const char *>> msgs) {
  static const u8 kZero[8] = {};
  u32 status = 0;
  ASSERT_TRUE(fm_testing::add_file_rec("0LA", lang, "MESSAGE", kZero, kZero, &status)) << status;
  fm_testing::add_sysdir("", "0LA", "MESSAGE");
  // The language's files are found through SYSDIR, with a known date.
  for (const char *file : {"MESSAGE", "FILE"}) {
    u8 *dir = fm_testing::buf(kSysdirLen);
    SET_BLANK(dir, kSysdirLen);
    std::memcpy(dir + 3, "0LA", 3);
    std::memcpy(dir + 6, lang, 2);
    ut_cpy_fill(dir + 8, file, 8);
    std::memset(dir + 16, 0, 4);
    velt::put_u16le(dir + 20, kDrvNative);
    std::memset(dir + 568, 0, 8);
    ASSERT_TRUE(fm_testing::write_rec(fm_dsysdir_arb, dir, kSysdirLen)) << file << " " << fm_dsysdir_arb->status;
  }
  ASSERT_TRUE(fm_testing::add_appl("0LA", lang)) << fm_dap_arb->status;

  FDB fdb;
  KDB kdb;
  SDB sdb;
  INIT_DMSG_FDB(&fdb, &kdb, &sdb, lang);
  fdb.struct_date[0] = fdb.struct_date[1] = 0;
  ASSERT_TRUE(FM_CREATE(&fdb, com->base_scope, 0, kFoCreateOpen | kFoNoDict, 0x0F, 0x0F)) << fdb.status;
  arb *a = fdb.fi_arb.get();
  for (auto &[n, t] : msgs) {
    u8 *rec = fm_testing::buf(kMsgRecLen);
    velt::put_u32le(rec, n);
    velt::put_u32le(rec + 4, 0);
    std::memcpy(rec + 8, t, std::strlen(t));
    ASSERT_TRUE(fm_testing::write_rec(a, rec, static_cast<u16>(8 + std::strlen(t)))) << a->status;
  }
  FM_CLOSE(a, 0);
}

}  // namespace la_testing
