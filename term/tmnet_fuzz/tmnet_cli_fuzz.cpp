// libFuzzer target: any bytes as what the other side of a network
// terminal sends. A first byte below 0x80 makes them the engine's commands
// to the client (the command loop with its handlers, the show on a
// stand-in terminal that types two letters and then ends the input, a
// keyboard redefinition); any other makes them a client's answers to the
// engine's side of a keyboard redefinition, which stores what passes its
// checks in a keymap file of its own. A refused or lost connection, and
// the end of a redefinition, end the conversation through the layer's exit,
// which throws here.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/com.h"
#include "core/crash.h"
#include "core/os.h"
#include "core/region.h"
#include "core/testing/fuzz_engine.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "native/u_drv.h"
#include "term/tm_local.h"
#include "term/tmnet_cli.h"
#include "term/tmnet_fuzz/tmnet_fuzz_peer.h"
#include "term/tmnet_msg.h"
#include "term/tmnet_srv.h"

namespace {

arb *g_keymaps = nullptr;
int g_typed = 0;

const velt::tm_device kDevice{
    [](velt::tm_cmd *) -> u16 { return ++g_typed <= 2 ? static_cast<u16>('a' + g_typed) : 0; },
    []() -> u16 { return 0; },
    [] {},
    [](int, int, int, int) {},
    [](int, int) {},
    nullptr,
    nullptr};

void run_client(const std::uint8_t *data, std::size_t size) {
  tmnet_role = kRoleTermClient;
  tmnet_remote_version = size > 1 ? static_cast<u8>(data[1] & 7) : 4;
  srv_feature_mask = size > 2 && (data[2] & 1) ? kFeatAll : 0;
  tmnet_rows = tmnet_cols = tmnet_cells = 0;
  velt::tm_forget_keymaps();  // each input starts without the last one's keymaps
  velt::tmnet_cli_loop(velt::tmnet_cli_trm());
}

int one_input(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const bool client = data[0] < 0x80;
  const std::size_t skip = client ? 3 : 1;
  g_typed = 0;
  tmnet_fuzz::converse(data + std::min(skip, size), size - std::min(skip, size), [&](int s) {
    if (client) {
      run_client(data, size);
    } else {
      tmnet_role = kRoleTermServer;
      ut_cpy_fill(com->keymap_name, "FUZZ", 10);
      ut_cpy_fill(com->keymap_user, (data[0] & 1) ? "---" : "abc", 3);
      velt::tmnet_srv_remap(s, g_keymaps);
    }
  });
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  return fuzz_engine::drive(
      argc, argv,
      [&] {
        char tmpl[] = "/tmp/tmnet_cli_fuzz.XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return 71;
        ::setenv("VELTPATH", tmpl, 1);
        static char prog[] = "tmnet_cli_fuzz";
        static char *args[] = {prog, nullptr};
        velt::u_bind();
        velt::fm_init_point = [] { return fm_init() != 0; };
        if (!os_init(1, args)) return 70;
        velt::restore_outer_fault_handlers();
        // The owner lies on the engine thread's stack, in the engine region as
        // the file manager needs; the file stays open for the whole run.
        velt::cat_file keymap(INIT_DKEYMAP_FDB);
        if (!keymap.create(com->base_scope, 200, kFoCreateOpen | kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F)) return 72;
        g_keymaps = keymap.release();
        velt::tm_dev = &kDevice;
        velt::tm_get_ed_point = tmnet_cli_get_ed;
        velt::tmnet_exit = [](int) { throw tmnet_fuzz::conversation_ended{}; };
        velt::tmnet_wait_readable = [](int, i32) { return true; };
        return 0;
      },
      one_input);
}
