// velt_ddc: the compile of files, domains and work fields from the command
// line, over the test fixture's applications, for trying the compile by hand.
//
//   velt_ddc ROOT write [APP]   writes the fixture application APP (TST by
//                               default) into the data root ROOT
//   velt_ddc ROOT APP NAME      compiles in ROOT the file NAME of APP, the
//                               domains (NAME blank) or the work fields (*)
//
// A compile prints each MESSAGE2 record, one a line: number, class, the
// object and the text; it ends 0 when all it named was written, 1 when not,
// 3 on a fatal report. Any other trouble ends it with 2.
//
// The restructure and the verify of a file (dd_rest_ddc.cpp):
//
//   velt_ddc restruct [--list] ROOT APP VER FILE DB
//   velt_ddc verify ROOT APP VER FILE DB A B
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/region.h"
#include "dict/dd.h"
#include "dict/testing/dd_files.h"
#include "dict/testing/dd_rest_ddc.h"
#include "dict/testing/dd_testing.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "native/u_drv.h"

namespace {

void write_app(const char *app) {
  using namespace dd_testing;
  ASSERT_NO_FATAL_FAILURE(empty_app(app));
  ASSERT_NO_FATAL_FAILURE(std_domains(app));
  ASSERT_NO_FATAL_FAILURE(orders(app));
  ASSERT_NO_FATAL_FAILURE(alltypes(app));
  ASSERT_NO_FATAL_FAILURE(varlen(app));
  ASSERT_NO_FATAL_FAILURE(big(app));
  ASSERT_NO_FATAL_FAILURE(work_fields(app));
  ASSERT_NO_FATAL_FAILURE(ref_domains(app));
}

std::string trimmed(const char *p, size_t n) {
  std::string s(p, n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The root as the fixture left it: the file manager started on it and
// language "00" selected (building the messages again would write 0AD's
// FILE records over the fixture's).
int compile(const char *app, const char *name) {
  if (!dd_testing::start_on_root()) {
    std::fprintf(stderr, "velt_ddc: the file manager does not start on %s\n", dd_testing::named_root());
    return 2;
  }
  const velt::dd_outcome o = velt::dd_compile(app, "00", name);
  for (const auto &m : o.msgs) {
    const size_t len = m.text_len < sizeof m.text ? m.text_len : sizeof m.text;
    std::printf("%u %u %s: %s\n", m.number, m.cls, trimmed(m.obj, sizeof m.obj).c_str(), trimmed(m.text, len).c_str());
  }
  std::fflush(stdout);
  if (o.fatal) return 3;
  return o.written ? 0 : 1;
}

int usage() {
  std::fprintf(stderr, "usage: velt_ddc ROOT write [APP]\n       velt_ddc ROOT APP NAME\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && rest_command(argv[1])) return rest_main(argc, argv);
  if (argc < 3 || argc > 4 || argv[1][0] == 0) return usage();
  const bool writing = std::strcmp(argv[2], "write") == 0;
  if (!writing && (argc != 4 || std::strlen(argv[2]) != 3 || std::strlen(argv[3]) > 8)) return usage();
  const char *root = argv[1];
  return velt::run_on_engine_thread([&] {
    static char prog[] = "velt_ddc";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 2;
    dd_testing::name_root(root);
    if (!writing) return compile(argv[2], argv[3]);
    write_app(argc == 4 ? argv[3] : "TST");
    return testing::Test::HasFailure() ? 2 : 0;
  });
}
