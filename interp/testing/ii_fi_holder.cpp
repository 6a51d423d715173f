// velt_ii_fi_holder: the second process of the file statements' tests. On
// the data root it opens the file whose descriptor (and keys) the test
// gives in hexadecimal, holds the record whose key 0 text it is given,
// says "held", waits for a line, releases the record, says "released" and
// waits for a line before it ends.
//
//   velt_ii_fi_holder ROOT FDB KEYS KEY
//     FDB   the 72-byte descriptor; KEYS each key's KDB ":" its SDBs ","
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/region.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"

namespace {

std::vector<u8> unhex(const std::string &s) {
  std::vector<u8> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<u8>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

void *region_copy(const std::vector<u8> &b) {
  void *p = MM_ALLOC(mm_generic_pool(), static_cast<u32>(b.size() ? b.size() : 1));
  if (!b.empty()) std::memcpy(p, b.data(), b.size());
  return p;
}

void say(const char *w) {
  std::printf("%s\n", w);
  std::fflush(stdout);
}

void wait_line() {
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return;
}

int hold(const std::string &fdb_hex, const std::string &keys, const std::string &key) {
  if (!dd_testing::start_on_root()) return 3;
  auto *fdb = static_cast<FDB *>(region_copy(unhex(fdb_hex)));
  auto *kdb = static_cast<KDB *>(MM_ALLOC(mm_generic_pool(), static_cast<u32>(sizeof(KDB) * (fdb->key_cnt + 1))));
  size_t at = 0;
  for (u8 i = 0; i < fdb->key_cnt; ++i) {
    const size_t colon = keys.find(':', at);
    const size_t comma = keys.find(',', colon);
    if (colon == std::string::npos || comma == std::string::npos) return 4;
    const std::vector<u8> k = unhex(keys.substr(at, colon - at));
    std::memcpy(&kdb[i], k.data(), sizeof(KDB));
    kdb[i].sdb = static_cast<SDB *>(region_copy(unhex(keys.substr(colon + 1, comma - colon - 1))));
    at = comma + 1;
  }
  fdb->kdb = fdb->key_cnt != 0 ? kdb : nullptr;
  fdb->fi_arb = nullptr;
  if (!FM_OPEN(fdb, com->base_scope, fdb->options & ~kFoJoin, 0x0F, 0x0F)) {
    std::fprintf(stderr, "holder: open failed with %u\n", static_cast<unsigned>(fdb->status));
    return 5;
  }
  arb *a = fdb->fi_arb.get();
  auto *rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), fdb->rec_len));
  std::memset(rec, ' ', fdb->rec_len);
  std::memcpy(rec, key.data(), key.size());
  a->rec = rec;
  a->max_len = fdb->rec_len;
  a->key_num = 0;
  a->key = len_str{};
  a->key_end = nullptr;
  a->lock_wait = 0;
  a->options = kAoEqual | kAoHold | kAoHoldMode;
  if (!fm_read(a)) {
    std::fprintf(stderr, "holder: read failed with %u\n", static_cast<unsigned>(a->status));
    return 6;
  }
  say("held");
  wait_line();
  fm_release(a);
  say("released");
  wait_line();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: velt_ii_fi_holder ROOT FDB KEYS KEY\n");
    return 2;
  }
  const std::string root = argv[1], fdb = argv[2], keys = argv[3], key = argv[4];
  return velt::run_on_engine_thread([&] {
    static char prog[] = "velt_ii_fi_holder";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 2;
    dd_testing::name_root(root.c_str());
    return hold(fdb, keys, key);
  });
}
