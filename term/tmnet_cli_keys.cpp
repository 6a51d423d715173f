// Keyboard redefinition over the network, the client's side: the key
// dialogue on the local terminal, the finished combinations sent to the
// engine, which stores them (tmnet_remap.cpp).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/os.h"
#include "term/tm_keydef.h"
#include "term/tm_local.h"
#include "term/tmnet_cli.h"
#include "term/tmnet_msg.h"

namespace velt {

namespace {

int sock() { return com != nullptr ? com->net_socket : 0; }

// The dialogue's lines go one under the other on the local screen, which
// rolls up once the last line is reached.
struct terminal_io : kd_io {
  int row = 1;
  u16 key() override {
    u16 option = 0;
    i32 r = -1, c = -1;
    const u16 k = wait_for_key(&option, &r, &c);
    return k == kKcCommand ? kSeqEnd : k;
  }
  void line(const char *text) override {
    std::string t(text);
    t.resize(kScrCols, ' ');
    const tline l{static_cast<u16>(kScrCols), t.c_str(), row, 1, nullptr, 0};
    tm_upd_scr(nullptr, &l);
    if (row < kScrRows - 1) ++row;
  }
};

[[noreturn]] void finish(trm *t, int code) {
  tm_local_table.finish(t);
  tm_curses_end();
  tmnet_cli_finish();
  if (tmnet_exit != nullptr) tmnet_exit(code);
  os_end_program(code);
}

}  // namespace

// The dialogue over a given key and line source; the process end code.
int tmnet_cli_remap(int s, kd_io &io, trm *t) {
  u8 status[2];
  char type[10], user[3];
  tmnet_need(s, kNetRemap, 2, status, "no keymap file status");
  const auto stopped = [&](bool told) {
    if (told) {
      kd_say(io, "\n\nProgram terminated at User request.\n");
      kd_say(io, "No files were changed.\n\n");
    }
    const u8 st[2] = {status[0], 0};
    tmnet_send_raw(s, kNetRemap, 2, st);
    return 0;
  };
  // Nothing follows a status of "not ready".
  if (status[1] == 0) {
    kd_say(io, "\n\nUnable to Create a KeyMap File\n\n");
    return kExitRemapFailed;
  }
  tmnet_need(s, kNetRemap, 10, type, "no terminal type");
  tmnet_need(s, kNetKeymap, 3, user, "no user id");
  if (t->rows == 0) {
    kd_say(io, "\n\nUnable to Initialize Terminal\n\n");
    stopped(false);
    return kExitRemapFailed;
  }
  kd_banner(io);
  kd_intro(io, type, user);
  kd_say(io, "\n\n");
  char line[257];
  std::vector<kd_combo> list;
  const kd_outcome o = kd_dialogue(io, &list);
  if (o != kd_outcome::built) return stopped(o == kd_outcome::stopped);
  kd_say(io, "\nDeleting existing keyboard layout for this terminal ...\n");
  // The completion: the combinations and the terminating entry.
  const u32 n = static_cast<u32>(list.size()) + 1;
  const u8 st[2] = {status[0], 1};
  tmnet_send_raw(s, kNetRemap, 2, st);
  tmnet_send_u16(s, kNetRemap, static_cast<u16>(n));
  std::vector<u8> keys(n * 2);
  std::vector<u16> codes(tmnet_coded_units(n * kKeySeqLen), kSeqEnd);
  for (u32 i = 0; i < n; ++i) {
    put_u16be(&keys[i * 2], i + 1 < n ? list[i].logical : kSeqEnd);
    if (i + 1 < n) std::memcpy(&codes[i * kKeySeqLen], list[i].seq.c, sizeof list[i].seq.c);
  }
  tmnet_send_raw(s, kNetRemap, n * 2, keys.data());
  const u32 len = tmnet_compress_u16_record(codes.data(), n * kKeySeqLen);
  tmnet_send_u32(s, kNetRemap, len);
  tmnet_send_raw(s, kNetRemap, len, codes.data());
  int tlen = 10;
  while (tlen > 0 && type[tlen - 1] == ' ') --tlen;
  const bool named = user[0] != ' ' && user[0] != '\0';
  std::snprintf(line, sizeof line, "\nKeymap for terminal %.*s%s%.*s successfully completed!\n\n", tlen, type,
                named ? ", user " : "", named ? 3 : 0, user);
  kd_say(io, line);
  return 1;
}

}  // namespace velt

void tmnet_cli_veltkeys() {
  // The engine answers no requests during a redefinition: clicked option
  // names are looked up locally.
  velt::tm_opt_key_point = nullptr;
  trm *t = velt::tmnet_cli_trm();
  velt::tm_local_table.init(0);
  velt::tm_local_table.trm_attach(t);
  velt::terminal_io io;
  const int code = velt::tmnet_cli_remap(velt::sock(), io, t);
  velt::finish(t, code);
}
