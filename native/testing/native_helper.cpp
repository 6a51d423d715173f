// Helper process of the native tests: the other process that holds a lock
// or changes an index while the test watches.
//   hold <file> <pos>                  locks the byte at pos, "locked"; on a
//                                      line from the test unlocks, "released"
//   hold-index <key file> <uid> <track> <retry ms>
//                                      takes the index header lock as user
//                                      uid (lock tracking 1 or 0), "locked";
//                                      on a line releases it, "released"
//   insert <key file> <long> <seed> <count> <retry ms>
//                                      inserts count random test keys (long
//                                      layout 1 or 0), a short pause after
//                                      each so that another process gets the
//                                      lock between them, "done"
// Each waits for a last line (or the end of its input) before it ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/os.h"
#include "core/region.h"
#include "native/bt.h"
#include "native/testing/native_testing.h"

namespace {

void say(const char *text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

void wait_line() {
  char line[64];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return;
}

int hold(const char *path, i32 pos) {
  int slot = velt_open(path, kVevRdWr);
  if (slot < 0 || velt_seek(slot, pos, 0) != pos || !bt_share(slot, false, true, kLockAnalyser)) return 3;
  say("locked");
  wait_line();
  velt_seek(slot, pos, 0);
  if (!bt_share(slot, false, false, kLockAnalyser)) return 4;
  say("released");
  wait_line();
  return 0;
}

int hold_index(const char *path, const char *uid, bool track) {
  std::memcpy(com->user_id, uid, 3);
  int st;
  bt_file *f = bopen(&st, path, 0);
  if (f == nullptr || st != kBtOk) return 3;
  if (track) f->flags |= kBtTrackLocks;
  bfid *b = baccess(&st, f, 0);
  if (b == nullptr || !block(b, true)) return 4;
  say("locked");
  wait_line();
  bunlock(b, true);
  say("released");
  wait_line();
  return 0;
}

int insert(const char *path, bool long_key, u32 seed, int n) {
  int st;
  bt_file *f = bopen(&st, path, 0);
  if (f == nullptr || st != kBtOk) return 3;
  bfid *b = baccess(&st, f, 0);
  bt_keydesc d = velt_test::test_key(long_key);
  if (b == nullptr || bsetkey(b, &d, false) != kBtOk) return 4;
  velt_test::key_gen gen(seed);
  for (int i = 0; i < n; ++i) {
    velt_test::trec r(gen.next());
    st = binsert(b, r.bytes, 16 * (i + 1));
    if (st != kBtOk && st != kBtDuplicate) return 5;
    usleep(300);
  }
  say("done");
  wait_line();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  return velt::run_on_engine_thread([&] {
    if (!os_init(1, argv)) return 70;
    binit();
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hold" && argc == 4) return hold(argv[2], static_cast<i32>(std::strtol(argv[3], nullptr, 0)));
    if (mode == "hold-index" && argc == 6) {
      velt::lock_retry_ms = static_cast<u32>(std::atoi(argv[5]));
      return hold_index(argv[2], argv[3], argv[4][0] == '1');
    }
    if (mode == "insert" && argc == 7) {
      velt::lock_retry_ms = static_cast<u32>(std::atoi(argv[6]));
      return insert(argv[2], argv[3][0] == '1', static_cast<u32>(std::atoi(argv[4])), std::atoi(argv[5]));
    }
    return 2;
  });
}
