// Where the tests find the checkout and the programs of the build tree.
// Both are taken at run time (VELT_SOURCE_DIR and VELT_TEST_BIN_DIR, as CTest
// sets them, else the folders the build tree was configured for), so that no
// compiled test carries the location of one checkout: a second checkout then
// shares the compiler cache.
#pragma once

// The checkout; the build tree.
const char *velt_test_source_dir();
const char *velt_test_bin_dir();
// The build tree's file REL (a path under the build tree), for the run.
const char *velt_test_bin(const char *rel);

#define VELT_SOURCE_DIR velt_test_source_dir()
#define VELT_KIT_DIR velt_test_bin("data/kit")
// The build tree's data roots: the staging root its velt_mkdata built from
// data/sysapps (the kit's source), and the kit installed by
// scripts/install.sh (veltutil -b; APPL and USER empty). Tests work on
// copies of them.
#define VELT_STAGING_ROOT velt_test_bin("data/staging")
#define VELT_INSTALLED_ROOT velt_test_bin("runtime/testing/root")

// The programs and libraries the tests start or load.
#define VELT_VELTUTIL velt_test_bin("programs/veltutil")
#define VELT_VELTLOGIN velt_test_bin("programs/veltlogin")
#define VELT_RUNPROBE velt_test_bin("programs/velt_runprobe")
#define VELT_PCF velt_test_bin("runtime/velt_pcf")
#define VELT_MKDATA velt_test_bin("data/velt_mkdata")
#define VELT_SCDUMP velt_test_bin("compile/velt_scdump")
#define VELT_STMT velt_test_bin("editor/velt_stmt")
#define VELT_DDC velt_test_bin("dict/velt_ddc")
#define VELT_XFER velt_test_bin("dict/velt_xfer")
#define VELT_BOOT velt_test_bin("dict/velt_boot")
#define VELT_II_FI_HOLDER velt_test_bin("interp/velt_ii_fi_holder")
#define VELT_TERM_SCREEN velt_test_bin("term/velt_term_screen")
#define VELT_TERM_KEYS velt_test_bin("term/velt_term_keys")
#define VELT_TMNET_KEYMAPS velt_test_bin("term/velt_tmnet_keymaps")
#define VELT_TMNET_SCREEN velt_test_bin("term/velt_tmnet_screen")
#define VELT_ECHO_ARGS velt_test_bin("core/velt_echo_args")
#define VELT_CORE_HELPER velt_test_bin("core/velt_core_helper")
#define VELT_CALLTEST_LIB velt_test_bin("core/libvelt_calltest.so")
#define VELT_NATIVE_HELPER velt_test_bin("native/velt_native_helper")
#define VELT_FULL_HELPER velt_test_bin("native/velt_full_helper")
#define RECOVER_PROGRAM velt_test_bin("programs/recover")
