// velt_boot: the bootstrap's readers one at a time on a data root, and the
// writer of its fixture kit.
//
//   velt_boot WORK kit OUT                  writes the fixture kit under OUT
//                                           (WORK: a scratch data root)
//   velt_boot ROOT STEPS SUM KIND APP [NAME]
//       runs, each in a scope frame of its own, the readers STEPS names
//       (l bs_load_init, i bs_import, b bs_bld_struct) on the SUMMARY of
//       application SUM, with the target KIND (src: the design files of
//       APP; db: the data files of APP, no database; la: 0LA's; sa: 0SA's)
//       and its file NAME (blank: all)
//
// Ends 0 when every step completed, 15 when one stopped on a failure or a
// record was "bad rec len", 2 on a bad command line or start.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/os.h"
#include "core/region.h"
#include "dict/bs.h"
#include "dict/testing/bs_kit.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"

namespace {

struct call {
  char step;
  log_path summary;
  log_path target;
};

// The frame has nothing of its own to release.
void no_cleanup(u32) {}

void run(call *c) {
  if (c->step == 'l') bs_load_init(&c->summary);
  if (c->step == 'i') bs_import(&c->summary, &c->target);
  if (c->step == 'b') bs_bld_struct(&c->summary, &c->target);
}

int steps(const char *which, const char *sum, const char *kind, const char *app, const char *name) {
  // A fresh root has no messages yet: the language is not selected.
  fm_testing::bind_disk();
  if (fm_init() != 1) return 2;
  velt::la_register();
  cv_init();
  call c{};
  FDB f = fm_fdb;
  INIT_SRC_PATH(&f, sum, "00", "SUMMARY", kPathData);
  c.summary = f.path;
  if (std::strcmp(kind, "src") == 0)
    INIT_SRC_PATH(&f, app, "00", name, kPathData);
  else if (std::strcmp(kind, "db") == 0)
    INIT_DB_PATH(&f, "", app, "00", name, kPathData);
  else if (std::strcmp(kind, "la") == 0)
    INIT_LA_PATH(&f, "00", name, kPathData);
  else if (std::strcmp(kind, "sa") == 0)
    INIT_SA_PATH(&f, name, kPathData);
  else
    return 2;
  c.target = f.path;
  velt::bs_failed = false;
  for (const char *s = which; *s != 0; ++s) {
    c.step = *s;
    if (MARK(kMarkNested, run, &c, no_cleanup) != kEndNormal) velt::bs_failed = true;
  }
  std::fflush(stdout);
  return velt::bs_failed ? velt::kExitBootFailed : 0;
}

int usage() {
  std::fprintf(stderr, "usage: velt_boot WORK kit OUT\n       velt_boot ROOT STEPS SUM KIND APP [NAME]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) return usage();
  const bool kit = std::strcmp(argv[2], "kit") == 0;
  if (kit ? argc != 4 : argc < 6 || argc > 7) return usage();
  const char *root = argv[1];
  return velt::run_on_engine_thread([&] {
    static char prog[] = "velt_boot";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 2;
    dd_testing::name_root(root);
    if (kit) return bs_testing::write_kit(root, argv[3]) ? 0 : 2;
    return steps(argv[2], argv[3], argv[4], argv[5], argc == 7 ? argv[6] : "");
  });
}
