// Linked into the file manager's tests to run them again on native files:
// the native driver is bound as the type-1 vector and the data root is a
// scratch directory of the test process, removed at exit.
#include <filesystem>
#include <string>

#include "core/com.h"
#include "core/mm.h"
#include "fms/testing/fm_testing.h"
#include "native/testing/native_testing.h"
#include "native/u_drv.h"

namespace {

std::string g_root;

void remove_root() {
  std::error_code ec;
  if (!g_root.empty()) std::filesystem::remove_all(g_root, ec);
}

void bind_native() {
  if (g_root.empty()) {
    g_root = velt_test::scratch_dir();
    auto *text = static_cast<char *>(MM_ALLOC(mm_generic_pool(), static_cast<u32>(g_root.size() + 1)));
    std::memcpy(text, g_root.c_str(), g_root.size() + 1);
    com->inst_paths[1].len = static_cast<u16>(g_root.size());
    com->inst_paths[1].str = text;
    std::atexit(remove_root);
  }
  velt::u_bind();
  unix_fm_init();
}

[[maybe_unused]] const bool g_bound = (fm_testing::bind_disk_driver = bind_native, true);

}  // namespace
