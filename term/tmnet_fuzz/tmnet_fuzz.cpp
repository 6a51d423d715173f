// libFuzzer target: any bytes as what a network terminal client sends. The
// server runs a whole conversation on them (handshake, feature mask,
// attach, keymap handle, shows and their replies, requests during the
// waits, ping, file transfer both ways, client objects); the decoders also
// run on the bytes directly. A refused or lost connection ends the
// conversation through the layer's exit, which throws here.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "native/u_drv.h"
#include "term/tmnet_fuzz/tmnet_fuzz_peer.h"
#include "term/tmnet_msg.h"
#include "term/tmnet_srv.h"

namespace {

std::string g_dir;
i64 g_now = 0;

void run_server() {
  tmnet_srv_init(0);
  trm t{};
  tmnet_srv_trm_attach(&t);
  tkey_seq keys[2]{};
  keys[0].code = 0x101;
  for (u16 &k : keys[0].keys) k = kSeqEnd;
  keys[1].code = kSeqEnd;
  tmnet_srv_keymap("FUZZ      ", keys);
  const tline_run run{1, 5, 0x5, 3, {}};
  const tline line{5, "hello", 1, 1, &run, 1};
  tmnet_srv_upd_scr(&t, &line);
  // Scrolls over the window the client asked for, in every direction.
  for (u8 dir : {kScrollUp, kScrollDown, kScrollLeft, kScrollRight})
    tmnet_srv_scroll(&t, {t.rows2, t.cols2}, {t.rows, t.cols}, dir, t.rows - t.cols2);
  tshow_blk b{};
  tmnet_srv_show(&b);
  tmnet_srv_upd_scr(&t, &line);
  tmnet_srv_show(&b);
  g_now += 60;
  tmnet_srv_ping();
  char name[16] = "f.txt";
  tmnet_srv_send_file((g_dir + "/src").c_str(), name, sizeof name);
  tmnet_srv_recv_file(name, (g_dir + "/dst").c_str(), sizeof name);
  u32 handle = 0;
  char arg[4] = "abc";
  const tmnet_obj_arg args[2] = {{1, 3, arg}, {5, 4, arg}};
  char res[8];
  tmnet_obj_req req{"int f(a,b)", 10, 2, args, 1, sizeof res, res, 1};
  tmnet_srv_create_object(&req, &handle);
  tmnet_srv_invoke_method(&req);
  tmnet_srv_wait_for_event(&handle);
  tmnet_srv_finish(&t);
}

int one_input(const std::uint8_t *data, std::size_t size) {
  // A first byte 'H' runs the conversation with a header on every message.
  packet_headers = size > 0 && data[0] == 'H';
  if (packet_headers) ++data, --size;
  std::vector<u32> out(8192);
  tmnet_expand_record(data, out.data(), static_cast<u32>(size), 8127);
  tmnet_expand_u16_record(data, out.data(), static_cast<u32>(size), 8127);
  tmnet_expand_u32_record(data, out.data(), static_cast<u32>(size), 8127);

  tmnet_role = kRoleTermServer;
  srv_feature_mask = kFeatAll;
  cli_feature_mask = kFeatKeymapEntries;
  srvr_timeout = 10;
  tmnet_fuzz::converse(data, size, [](int) { run_server(); });
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  return fuzz_engine::drive(
      argc, argv,
      [&] {
        static char prog[] = "tmnet_fuzz";
        static char *args[] = {prog, nullptr};
        // The file manager starts as in the program: the native driver bound
        // and the whole start-up run by os_init, since requests served during
        // the waits (option names) open files.
        velt::u_bind();
        velt::fm_init_point = [] { return fm_init() != 0; };
        if (!os_init(1, args)) return 70;
        velt::restore_outer_fault_handlers();
        char tmpl[] = "/tmp/tmnet_fuzz.XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return 71;
        g_dir = tmpl;
        if (std::FILE *f = std::fopen((g_dir + "/src").c_str(), "wb")) {
          std::fputs(std::string(3000, 'x').c_str(), f);
          std::fclose(f);
        }
        velt::tmnet_exit = [](int) { throw tmnet_fuzz::conversation_ended{}; };
        velt::tmnet_wait_readable = [](int, i32) { return true; };
        velt::tmnet_clock = [] { return g_now; };
        return 0;
      },
      one_input);
}
