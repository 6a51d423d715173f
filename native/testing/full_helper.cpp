// Helper process of the full-disk tests: a writer that adds records to a
// keyed native file through the file manager until it is told to stop or
// the disk is full, which the driver reports by ending the process.
//   full <root> <file> <errors> <count> <fault> <model>
//     standard error goes to the file <errors>; prints "path <pair path>",
//     then adds records 0 .. count-1 in a fixed shuffled order, "w <n>"
//     after each add has returned, and "writes <total>" after the last.
//     fault > 0 fails write number <fault> (counted from the first add)
//     with ENOSPC; model "once" fails that write alone, "full" also every
//     later write that would make a file longer, as a full disk does, and
//     "stop" every later write.
//   serve
//     reads lines of the arguments above (after "full", tab-separated)
//     and runs each in a writer process of its own, forked from this one
//     before the engine starts, one after the other: that writer's lines,
//     then "end <exit code>" (-1 for a writer killed). Ends at the end of
//     its input. A loop that starts a writer for every write of a run
//     pays the program's start once.
//
// The records (fixed length kFullRecLen) carry two unique keys, both long
// so that pages fill after a few entries: key 0 over bytes 0-254 (7
// entries a page), key 1 over bytes 255-404 (12 entries a page).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/os.h"
#include "core/region.h"
#include "fms/fm.h"
#include "fms/mm_file.h"
#include "fms/testing/fm_testing.h"
#include "native/testing/full_testing.h"
#include "native/u_drv.h"

namespace {

std::string g_root;

// The file manager's disk files on the native driver, under the data root
// the test gave.
void bind_root() {
  const u32 n = static_cast<u32>(g_root.size());
  auto *text = static_cast<char *>(MM_ALLOC(mm_generic_pool(), n + 1));
  std::memcpy(text, g_root.c_str(), n + 1);
  com->inst_paths[1] = len_str{static_cast<u16>(n), 0, text};
  velt::u_bind();
  unix_fm_init();
}

arb *open_file(const char *file) {
  velt::bt_stat_line_point = [](const char *) {};
  velt::mm_bind();
  fm_testing::bind_disk_driver = bind_root;
  bind_root();
  if (!velt::fm_book_init()) return nullptr;
  auto *sdb = static_cast<SDB *>(velt::fm_zalloc(2 * sizeof(SDB)));
  auto *kdb = static_cast<KDB *>(velt::fm_zalloc(2 * sizeof(KDB)));
  auto *fdb = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
  init_sdb_func(&sdb[0], 1, 0, velt_test::kFullKey0Len, kStAlpha, kKeyOrder);
  init_sdb_func(&sdb[1], 2, velt_test::kFullKey0Len, velt_test::kFullKey1Len, kStAlpha, kKeyOrder);
  INIT_KDB(&kdb[0], 0, kAscending, 0, &sdb[0], 1);
  INIT_KDB(&kdb[1], 1, kAscending, 0, &sdb[1], 1);
  INIT_FDB(fdb, kClassDisk, velt_test::kFullRecLen, 0, kdb, 2);
  INIT_DB_PATH(fdb, "", "0AD", "00", file, kPathEm);
  std::memcpy(fdb->path.src_app, "0SA", 3);
  std::memcpy(fdb->path.src_ver, "00", 2);
  if (!FM_CREATE(fdb, com->base_scope, 10, kFoCreateOpen, 0x0F, 0x0F)) return nullptr;
  arb *a = fdb->fi_arb.get();
  a->rec = static_cast<u8 *>(velt::fm_zalloc(velt_test::kFullRecLen));
  return a;
}

// The write fault: the count of writes so far, the one to fail and the
// model.
u32 g_writes = 0;
u32 g_fault = 0;
char g_model = 'o';

int fault_point(int slot, i32 count) {
  ++g_writes;
  if (g_fault == 0 || g_writes < g_fault) return 0;
  if (g_writes == g_fault || g_model == 's') return ENOSPC;
  if (g_model != 'f') return 0;
  struct stat st;
  const int h = check_fd(slot);
  if (h < 0 || fstat(h, &st) != 0) return 0;
  return fd_cache[slot].pos + count > st.st_size ? ENOSPC : 0;
}

int full(const char *root, const char *file, const char *errors, u32 n, u32 fault, char model) {
  if (std::freopen(errors, "w", stderr) == nullptr) return 6;
  g_root = root;
  arb *a = open_file(file);
  if (a == nullptr) return 3;
  len_str name;
  if (!fm_nam(a, &name)) return 4;
  std::printf("path %.*s\n", static_cast<int>(name.len), name.str.get());
  std::fflush(stdout);
  g_fault = fault;
  g_model = model;
  velt::vev_write_fault_point = fault_point;
  for (u32 i = 0; i < n; ++i) {
    const u32 k = velt_test::full_order(i, n);
    velt_test::full_record(k, a->rec.get());
    a->rec_len = velt_test::kFullRecLen;
    a->options = 0;
    if (!fm_write(a)) return 5;
    std::printf("w %u\n", k);
    std::fflush(stdout);
  }
  velt::vev_write_fault_point = nullptr;
  std::printf("writes %u\n", g_writes);
  std::fflush(stdout);
  return 0;
}

int run(int argc, char **argv);

// The writers of the lines of standard input, each in a child process.
int serve(char *self) {
  for (std::string line; std::getline(std::cin, line);) {
    std::vector<std::string> args{"full"};
    std::istringstream in(line);
    for (std::string a; std::getline(in, a, '\t');) args.push_back(a);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return 71;
    if (pid == 0) {
      std::vector<char *> argv{self};
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::exit(run(static_cast<int>(argv.size()) - 1, argv.data()));
    }
    int st = 0;
    const int code = waitpid(pid, &st, 0) == pid && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::printf("end %d\n", code);
    std::fflush(stdout);
  }
  return 0;
}

int run(int argc, char **argv) {
  return velt::run_on_engine_thread([&] {
    if (!os_init(1, argv)) return 70;
    binit();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "full" && argc == 8)
      return full(argv[2], argv[3], argv[4], static_cast<u32>(std::strtoul(argv[5], nullptr, 10)),
                  static_cast<u32>(std::strtoul(argv[6], nullptr, 10)), argv[7][0]);
    return 2;
  });
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "serve") == 0) return serve(argv[0]);
  return run(argc, argv);
}
