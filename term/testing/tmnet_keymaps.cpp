// The network terminal tests' look at the keymaps an engine stored: the
// DATA ENTRY records of a keymap in the KEYMAP file of the data root
// (VELTPATH), one line a record, its number and its first logical key.
// Tests only.
//
//   velt_tmnet_keymaps TYPE USER
#include <cstdio>
#include <cstring>

#include "core/com.h"
#include "core/os.h"
#include "core/region.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "native/u_drv.h"
#include "wm/wm.h"

namespace {

int list_keymap(const char *type, const char *user) {
  velt::cat_file keymap(INIT_DKEYMAP_FDB);
  if (!keymap.open(com->base_scope, kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F)) return 3;
  arb *a = keymap.file();
  for (u16 seq = 1; seq != 0; ++seq) {
    namespace k = keymap_rec;
    u8 rec[k::kLen];
    std::memset(rec, ' ', sizeof rec);
    ut_cpy_fill(rec + k::kType, type, 10);
    ut_cpy_fill(rec + k::kUser, user, 3);
    std::memcpy(rec + k::kMode, "DATA ENTRY", 10);
    velt::put_u16le(rec + k::kSeq, seq);
    a->rec = rec;
    a->max_len = sizeof rec;
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual;
    if (!fm_read(a)) break;
    std::printf("%u %u\n", seq, velt::get_u16le(rec + keymap_rec::kCodes));
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velt_tmnet_keymaps TYPE USER\n");
    return 1;
  }
  return velt::run_on_engine_thread([&] {
    velt::fm_init_point = [] { return fm_init() != 0; };
    velt::u_bind();
    static char prog[] = "velt_tmnet_keymaps";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 2;
    return list_keymap(argv[1], argv[2]);
  });
}
