// Keyboard redefinition over the network, the engine's side: the client
// runs the key dialogue on its own terminal; the engine tells it the
// terminal type and user, receives the finished combinations, checks them
// and stores them as the MENU ENTRY and DATA ENTRY keymaps.
//
//   to client    REMAP (header, length 0); {2, file ready}; terminal type
//                (10); user id (3, blanks for all users)
//   from client  {2, completed}; then, when completed: the entry count n
//                (u16), n logical keys (u16 each), the coded length (u32)
//                and the n key sequences of 25 codes, coded 16 bits wide
//
// The old keymaps stay until the new entries are in and have passed the
// checks; they are then rewritten in place and the surplus deleted, so a
// user who stops, a lost connection or a bad entry list leaves them as
// they were. The keymaps of all users ("---", or no keymap user) need the
// system administrator.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/os.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "term/tm_keydef.h"
#include "term/tmnet_cli.h"
#include "term/tmnet_msg.h"

namespace velt {

namespace {

// n entries as the client sent them: the last one the terminator, every
// other one a logical key with a sequence that ends properly, in the
// order the dialogue sorts them.
bool entries_sound(const std::vector<u16> &keys, const std::vector<u16> &codes, std::vector<kd_combo> *out) {
  const size_t n = keys.size();
  if (n == 0 || keys[n - 1] != kSeqEnd) return false;
  for (int c = 0; c < kKeySeqLen; ++c)
    if (codes[(n - 1) * kKeySeqLen + c] != kSeqEnd) return false;
  out->clear();
  for (size_t i = 0; i + 1 < n; ++i) {
    kd_combo e;
    e.logical = keys[i];
    std::memcpy(e.seq.c, &codes[i * kKeySeqLen], sizeof e.seq.c);
    if (e.logical == kSeqEnd || e.seq.c[0] == kSeqEnd) return false;
    for (int c = 1; c < kKeySeqLen; ++c)
      if (e.seq.c[c - 1] == kSeqEnd && e.seq.c[c] != kSeqEnd) return false;
    out->push_back(e);
  }
  std::vector<kd_combo> sorted = *out;
  kd_sort(&sorted);
  for (size_t i = 0; i < sorted.size(); ++i)
    if (std::memcmp(sorted[i].seq.c, (*out)[i].seq.c, sizeof sorted[i].seq.c) != 0) return false;
  return true;
}

}  // namespace

}  // namespace velt

int velt::tmnet_srv_remap(int s, arb *a) {
  char type[11] = {}, user[4] = {};
  std::memcpy(type, com->keymap_name, 10);
  for (int i = 0; i < 3; ++i)
    user[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(com->keymap_user[i])));
  // "---", and an engine started without a keymap user, write the keymaps
  // of all users.
  const bool all_users = kd_all_users(user);
  bool ready = a != nullptr;
  if (all_users && (kd_admin_point == nullptr || !kd_admin_point())) {
    tmnet_dbg_log(kNetLogError, "veltkeys: only the system administrator can define the keymaps of all users");
    std::fprintf(stderr, "veltutil: only the system administrator can define the keymaps of all users\n");
    ready = false;
  }
  const u8 status[2] = {2, static_cast<u8>(ready ? 1 : 0)};
  tmnet_send_raw(s, kNetRemap, 2, status);
  if (!ready) return kExitRemapFailed;
  if (all_users) {
    std::memcpy(user, "   ", 3);
    std::memset(com->keymap_user, 0, 3);
  }
  tmnet_send_raw(s, kNetRemap, 10, type);
  tmnet_send_raw(s, kNetKeymap, 3, user);

  u8 done[2];
  tmnet_need(s, kNetRemap, 2, done, "no keyboard definition status");
  if (done[1] != 1) return 0;  // the user stopped: the old keymaps stay
  u8 nb[2];
  tmnet_need(s, kNetRemap, 2, nb, "no entry count");
  const u32 n = get_u16be(nb);
  if (n == 0 || n > kKdMaxCombos + 1) tmnet_lost(s, "entry count out of range");
  std::vector<u8> wire(n * 2);
  tmnet_need(s, kNetRemap, n * 2, wire.data(), "logical keys cut short");
  std::vector<u16> keys(n);
  for (u32 i = 0; i < n; ++i) keys[i] = get_u16be(&wire[i * 2]);
  u8 lb[4];
  tmnet_need(s, kNetRemap, 4, lb, "no coded length");
  const u32 units = n * kKeySeqLen;
  const u32 len = get_u32be(lb);
  if (len == 0 || len > tmnet_coded_units(units) * 2 || len > static_cast<u32>(kNetMaxMsg))
    tmnet_lost(s, "coded key sequences out of range");
  std::vector<u8> in(len);
  tmnet_need(s, kNetRemap, len, in.data(), "key sequences cut short");
  std::vector<u16> codes(units);
  if (tmnet_expand_u16_record(in.data(), codes.data(), len, units) != static_cast<i32>(units))
    tmnet_lost(s, "key sequences malformed");
  std::vector<kd_combo> list;
  if (!entries_sound(keys, codes, &list)) {
    tmnet_dbg_log(kNetLogError, "veltkeys: the entries received are not a keymap; nothing was written");
    std::fprintf(stderr, "veltutil: the keymap entries received are not sound; the keymaps are unchanged\n");
    return kExitRemapFailed;
  }
  u32 st = 0;
  if (!kd_store(a, list, type, user, &st)) {
    tmnet_dbg_log(kNetLogError, "Menu Keymap not written");
    tmnet_dbg_log(kNetLogError, "Entry Keymap not written");
    std::fprintf(stderr, "veltutil: the keymap records could not be written (status %u)\n", st);
    return kExitRemapFailed;
  }
  return 1;
}

void tmnet_srv_veltkeys() {
  using namespace velt;
  tmnet_role = kRoleTermServer;
  tmnet_init();
  const int s = com->net_socket;
  tmnet_send_hdr(s, kNetRemap);
  cat_file keymap(INIT_DKEYMAP_FDB);
  if (!keymap.open(com->base_scope, kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F) &&
      !keymap.create(com->base_scope, 200, kFoCreateOpen | kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F))
    tmnet_dbg_log(kNetLogError, "veltkeys: Can't create keymap file");
  const int code = tmnet_srv_remap(s, keymap.file());
  // Closed here: the program ends without leaving this frame.
  keymap.close();
  velt::os_end_program(code);
}
