// libFuzzer target: any bytes as a native file pair. The first two bytes
// choose where the data file ends and the index file begins in the rest; a
// data file shorter than its header gets a sound header in front, so that
// the walks of the records are reached. The verifier, the analyser's
// walking commands, the record reads (in record order and by every key)
// and then changes (an add, held rewrites at another length and deletes in
// record order and by every key, the settling of a stopped writer's
// leftovers, a key built from the data) must end without a crash, a hang
// or a sanitizer report.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/mark.h"
#include "core/os.h"
#include "core/region.h"
#include "core/testing/fuzz_engine.h"
#include "native/vev_flat.h"

namespace {

std::string g_path;

bool put(const std::string &name, const std::uint8_t *p, std::size_t n) {
  std::FILE *f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = n == 0 || std::fwrite(p, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

// Runs op on an access of the pair, with the number of keys its index
// header gives (0 without a readable one).
template <class Op>
void on_pair(Op op) {
  int st = 0;
  vev_file *f = brfopen(&st, g_path.c_str(), 0, 0, false);
  if (f == nullptr) return;
  if (vev_access *a = brfaccess(&st, f, 0, false)) {
    const int keys = a->ix != nullptr && static_cast<i16>(velt::get_u16le(f->index->hdr)) == 1
                         ? std::min<int>(velt::bt::key_count(f->index), kBtMaxKeys)
                         : 0;
    op(a, keys);
    brfdeaccess(a);
  }
  brfclose(f);
}

u8 g_buf[0x10000];

// Reads records in record order, then by each key, a bounded number each.
void read_all(vev_access *a, int keys) {
  u32 len = 0;
  for (int k = -1; k < keys; ++k) {
    if (a->ix != nullptr) a->ix->key_idx = k;
    a->last_rcd = -1;
    int got = k < 0 ? brfnext(a, g_buf, sizeof g_buf, &len) : brffirst(a, g_buf, sizeof g_buf, &len);
    for (int i = 0; i < 200 && got == kVevOk; ++i) got = brfnext(a, g_buf, sizeof g_buf, &len);
  }
}

// Changes the pair as the driver would, a bounded number each.
void change_some(vev_access *a, int keys) {
  static u8 rec[300];
  std::memset(rec, 'w', sizeof rec);
  u32 len = 0;
  brfput(a, rec, 40);
  for (int k = -1; k < keys; ++k) {
    if (a->ix != nullptr) a->ix->key_idx = k;
    a->last_rcd = -1;
    a->lock_flags = kLkAsk;
    int got = k < 0 ? brfnext(a, g_buf, sizeof g_buf, &len) : brffirst(a, g_buf, sizeof g_buf, &len);
    for (int i = 0; i < 4 && (got == kVevOk || got == kVevLocked); ++i) {
      if (i % 2 == 0)
        brfrewrite(a, rec, std::min<u32>(len + 1 + static_cast<u32>(i), sizeof rec));
      else
        brfdelete(a);
      brfunlock(a);
      a->lock_flags = kLkAsk;
      got = brfnext(a, g_buf, sizeof g_buf, &len);
    }
    brfunlock(a);
  }
  vev_repair(a);
  if (a->ix != nullptr) {
    bt_keydesc d{};
    d.seg_cnt = 1;
    d.segs[0] = {kSegAlpha, 4, 1};
    brfsetkey(a, &d, true, false, nullptr, 4);
  }
}

int one_input(const std::uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t cut = std::min<std::size_t>(size - 2, static_cast<std::size_t>(data[0] | data[1] << 8) << 4);
  const std::uint8_t *dat = data + 2;
  std::string d(reinterpret_cast<const char *>(dat), cut);
  if (d.size() < 16) {
    // A sound header and end of data: the bytes become records.
    u8 h[kDatHdrLen] = {2, 0, 2, 0};
    velt::put_u32le(h + 12, static_cast<u32>(kDatHdrLen + d.size()));
    d = std::string(reinterpret_cast<const char *>(h), sizeof h) + d;
  }
  if (!put(g_path + ".dat", reinterpret_cast<const std::uint8_t *>(d.data()), d.size()) ||
      !put(g_path + ".key", dat + cut, size - 2 - cut))
    std::abort();
  {
    brfanal(g_path.c_str(), false);
    static const char commands[] =
        "VERIFY KEY # ALL\nCHECK REFS\nDUMP FREE\nVERIFY FREE\nDUMP HEADER\nDUMP REC @ 512\nFIND POINTERS\n"
        "SET KEY # 1\nDUMP INDEX @ 1536\nDUMP INDEX @ 3584\n";
    std::FILE *in = fmemopen(const_cast<char *>(commands), sizeof commands - 1, "r");
    velt::anal_input = in;
    brfanal(g_path.c_str(), true);
    velt::anal_input = nullptr;
    std::fclose(in);
    on_pair(read_all);
    on_pair(change_some);
  }
  return 0;
}

}  // namespace

// The fuzzer runs on the engine thread, one thread for the whole run: a
// thread started for each input left its heap and its sanitizer state
// behind, and the run died after about a thousand inputs.
int main(int argc, char **argv) {
  char dir[] = "/tmp/velt_fuzz_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 2;
  g_path = std::string(dir) + "/f";
  static std::FILE *sink = std::fopen("/dev/null", "w+");
  velt::anal_output = sink;
  velt::anal_dump = sink;
  // System errors of the walks go on.
  velt::sys_err_box_cancel_point = [](const char *, u32) { return false; };
  return fuzz_engine::drive(
      argc, argv,
      [&] {
        static char prog[] = "native_fuzz";
        static char *args[] = {prog, nullptr};
        if (!os_init(1, args)) return 70;
        return 0;
      },
      one_input);
}
