// velt_xfer: one transfer of a data file from the command line, run as a
// process of the database application 0DB, over a data root the test
// fixture made.
//
//   velt_xfer ROOT export|import MODE APP VER DB FILE [S]
//
// export writes the PORT file of the native file (S '1': with the
// structure section), import loads the native file from it in MODE (0 add,
// 1 add or update, 2 replace). A data file without a SYSDIR record gets one
// that sends it to the native driver. Prints each MESSAGE2 record (number,
// class, text) and the result; ends 0 when the transfer gave 1 and told
// no error (a message of class 3), 1 when it gave 0 or told one (a file
// that does not exist gives 1 and tells it), 2 on any other trouble.
//
// VELT_XFER_FAULT=PART:N:kill|fail stands for a writer that stops: the
// N-th write to a file whose path holds PART ends the process with status
// 7 (kill) or fails with EIO (fail), after a line on standard error.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/region.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/mu.h"
#include "dict/mu_xfer.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "fms/ut_pass.h"
#include "native/u_drv.h"
#include "native/vev.h"

namespace {

// The class of a message that tells an error.
constexpr u8 kErrorClass = 3;

bool as_0db(char app[3], char user[3]) {
  std::memcpy(app, "0DB", 3);
  std::memcpy(user, "XFR", 3);
  return true;
}

// The SYSDIR record of the data file, written when there is none.
void ensure_sysdir(const char *db, const char *app, const char *file) {
  if (fm_dsysdir_arb == nullptr || get_dsysdir(fm_testing::buf(kSysdirLen), app, nullptr, db, file)) return;
  fm_testing::write_rec(fm_dsysdir_arb, fm_testing::sysdir_rec(db, app, file), kSysdirLen);
}

struct fault_plan {
  std::string part;
  int left = 0;
  bool kill = false;
} g_fault;

int fault_at_write(int slot, i32) {
  if (std::strstr(fd_cache[slot].path, g_fault.part.c_str()) == nullptr || --g_fault.left != 0) return 0;
  std::fprintf(stderr, "velt_xfer: write fault at %s\n", fd_cache[slot].path);
  std::fflush(stderr);
  if (g_fault.kill) _exit(7);
  return EIO;
}

// Arms the write fault VELT_XFER_FAULT names; false when it is malformed.
bool arm_fault() {
  const char *v = std::getenv("VELT_XFER_FAULT");
  if (v == nullptr || *v == 0) return true;
  const std::string t(v);
  const size_t a = t.find(':'), b = t.rfind(':');
  if (a == std::string::npos || b == a) return false;
  g_fault.part = t.substr(0, a);
  g_fault.left = std::atoi(t.substr(a + 1, b - a - 1).c_str());
  const std::string how = t.substr(b + 1);
  if (g_fault.part.empty() || g_fault.left <= 0 || (how != "kill" && how != "fail")) return false;
  g_fault.kill = how == "kill";
  velt::vev_write_fault_point = fault_at_write;
  return true;
}

std::string trimmed(const char *p, size_t n) {
  std::string s(p, n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

int transfer(bool import, u8 mode, const char *app, const char *ver, const char *db, const char *file, char flag) {
  if (!dd_testing::start_on_root()) {
    std::fprintf(stderr, "velt_xfer: the file manager does not start on %s\n", dd_testing::named_root());
    return 2;
  }
  ensure_sysdir(db, app, file);
  if (!arm_fault()) {
    std::fprintf(stderr, "velt_xfer: VELT_XFER_FAULT is PART:N:kill|fail\n");
    return 2;
  }
  arb *m[2] = {};
  for (int i = 0; i < 2; ++i) {
    auto *d = static_cast<dd_fdb *>(velt::fm_zalloc(sizeof(dd_fdb)));
    (i == 0 ? INIT_MSG1_FDB : INIT_MSG2_FDB)(&d->fdb, d->kdb, d->sdb, app, ver);
    if (!FM_CREATE(&d->fdb, com->base_scope, 0, kFoCreateOpen | kFoNoDict, 0x0F, 0x0F)) return 2;
    m[i] = d->fdb.fi_arb.get();
  }
  velt::ii_caller_point = as_0db;
  mu_init(nullptr);
  FDB h = fm_fdb;
  INIT_DB_PATH(&h, db, app, ver, file, kPathData);
  auto *b = reinterpret_cast<xlate_blk *>(fm_testing::buf(sizeof(xlate_blk)));
  std::memcpy(b->path, &h.path, sizeof b->path);
  b->dir = import ? 1 : 0;
  b->mode = mode;
  b->structure = static_cast<u8>(flag);
  const u8 r = mu_xlate(nullptr, b, m[0], m[1]);
  bool told_error = false;
  auto *rec = reinterpret_cast<dd_msg2 *>(fm_testing::buf(sizeof(dd_msg2)));
  m[1]->key_num = 0;
  m[1]->key_end = nullptr;
  m[1]->options = kAoFirst;
  if (fm_start(m[1]))
    for (;;) {
      m[1]->rec = reinterpret_cast<u8 *>(rec);
      m[1]->max_len = sizeof(dd_msg2);
      m[1]->options = 0;
      if (!fm_rdnxt(m[1])) break;
      const size_t len = rec->text_len < sizeof rec->text ? rec->text_len : sizeof rec->text;
      std::printf("%u %u %s\n", rec->number, rec->cls, trimmed(rec->text, len).c_str());
      told_error = told_error || rec->cls == kErrorClass;
    }
  std::printf("result %u\n", r);
  std::fflush(stdout);
  return r == 1 && !told_error ? 0 : 1;
}

int usage() {
  std::fprintf(stderr, "usage: velt_xfer ROOT export|import MODE APP VER DB FILE [S]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 8 || argc > 9 || argv[1][0] == 0) return usage();
  const bool import = std::strcmp(argv[2], "import") == 0;
  if (!import && std::strcmp(argv[2], "export") != 0) return usage();
  if (std::strlen(argv[4]) != 3 || std::strlen(argv[5]) != 2 || std::strlen(argv[6]) > 3 || std::strlen(argv[7]) > 8 ||
      argv[3][0] < '0' || argv[3][0] > '2' || argv[3][1] != 0)
    return usage();
  const char flag = argc == 9 ? argv[8][0] : '0';
  const char *root = argv[1];
  return velt::run_on_engine_thread([&] {
    static char prog[] = "velt_xfer";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 2;
    dd_testing::name_root(root);
    return transfer(import, static_cast<u8>(argv[3][0] - '0'), argv[4], argv[5], argv[6], argv[7], flag);
  });
}
