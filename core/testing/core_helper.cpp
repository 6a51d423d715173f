// Test helper linked with the core library, started by the core tests:
//   core_helper submit <session>  starts the background copy of itself and ends
//   core_helper dump              runs the yield loop until killed, for dump requests
//   core_helper -session=<id> ... (the background copy) writes its words and
//                                 whether it leads its own session to
//                                 $VELT_HELPER_OUT, then ends
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/os.h"
#include "core/region.h"
#include "core/ss.h"
#include "core/testing/sample_job.h"

namespace {

int resumed(int argc, char **argv) {
  const char *out = std::getenv("VELT_HELPER_OUT");
  if (out == nullptr) return 2;
  std::string tmp = std::string(out) + ".tmp";
  std::FILE *f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return 3;
  for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fprintf(f, "leader=%d\n", getsid(0) == getpid() ? 1 : 0);
  std::fclose(f);
  return std::rename(tmp.c_str(), out) == 0 ? 0 : 4;
}

void list_files(std::FILE *out) {
  std::fprintf(out, "native files: none open\n");
  std::fflush(out);
  // Not through stdout: the engine thread may be stopped holding its lock.
  static const char kDone[] = "dumped\n";
  if (write(1, kDone, sizeof kDone - 1) < 0) std::_Exit(5);
}

}  // namespace

// Exported, so that a thread dump names it; it tells the test when it runs.
extern "C" __attribute__((noinline)) void velt_helper_idle() {
  std::printf("ready\n");
  std::fflush(stdout);
  for (int i = 0; i < 6000; ++i) {
    ss_yield();
    usleep(10000);
  }
}

int main(int argc, char **argv) {
  if (argc > 1 && std::strncmp(argv[1], "-session=", 9) == 0) return resumed(argc, argv);
  return velt::run_on_engine_thread([&] {
    if (!os_init(argc, argv)) return 70;
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "submit" && argc > 2 && std::strlen(argv[2]) == 8) {
      ss_job job = velt_test::sample_job();
      return ss_submit(argv[2], &job) ? 0 : 3;
    }
    if (mode == "dump") {
      velt::vev_dump_files_point = list_files;
      velt_helper_idle();
      return 0;
    }
    return 2;
  });
}
