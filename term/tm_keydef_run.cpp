// The local keyboard definition session (see tm_keydef.h): everything
// between attaching the terminal and detaching it.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/com.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "term/tm_keydef.h"
#include "wm/wm.h"

namespace velt {

// Takes finished text, not a format, so a percent sign in a file cause or terminal type is shown
// as it is. Like the dialogue's lines, it is cut at 256 characters and its newlines become blanks.
void kd_say(kd_io &io, const char *text) {
  char buf[257];
  std::snprintf(buf, sizeof buf, "%s", text);
  for (char *p = buf; *p != '\0'; ++p)
    if (*p == '\n') *p = ' ';
  io.line(buf);
}

void kd_banner(kd_io &io) {
  const auto centred = [&](const char *text, const char *end) {
    char buf[257];
    // Centres on 80 columns, with an odd blank going to the left. The title has 42 characters: (81
    // - 42) / 2 gives 19 blanks before it and leaves 19 after it.
    const int pad = (81 - static_cast<int>(std::strlen(text))) / 2;
    // The width pads an empty string, which yields exactly pad blanks. A negative width would be
    // taken as left alignment and still pad, hence the limit at 0.
    std::snprintf(buf, sizeof buf, "%*s%s%s", pad > 0 ? pad : 0, "", text, end);
    kd_say(io, buf);
  };
  kd_say(io, "\n\n\n\n\n");
  centred("***  VELT Keyboard Definition Utility  ***", "\n");
  centred(" ", "\n\n");
}

// The precisions 10 and 3 bound the reads, so neither field needs a terminating null. The sizes in
// the parameter list are not enforced by the language.
void kd_intro(kd_io &io, const char type[10], const char user[3]) {
  char line[64];
  std::snprintf(line, sizeof line, "Terminal Type: %.*s\n", 10, type);
  kd_say(io, line);
  std::snprintf(line, sizeof line, "VELT User ID : %.*s\n", 3, user);
  kd_say(io, line);
  for (const char *t :
       {"This program will ask you to identify 27 special keys on\n", "your keyboard, plus 10 number keys.\n\n",
        "After it has been defined, BACKSPACE can be used to back up\n",
        "in the list of requested keys so they can be redefined.\n",
        "Except when defining it, the END key allows you to exit the\n",
        "program leaving the current VELT keymap file unchanged.\n\n"})
    kd_say(io, t);
}

namespace {

// Whether a record of the keymap exists.
bool exists(arb *a, const char *type, const char *user, const char *mode) {
  // An empty list still yields a first record, used here for the type, user and mode it carries.
  // The read asks for an equal key, so a keymap of another user or mode does not count.
  kd_record r = kd_records({}, type, user, mode)[0];
  a->rec = r.data();
  a->max_len = kKdRecLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoEqual;
  return fm_read(a) != 0;
}

}  // namespace

// True for "---" and for a field of blanks and nulls in any mix. One other character is enough to
// make it a single user's id: "A  " gives false.
bool kd_all_users(const char user[3]) {
  if (std::memcmp(user, "---", 3) == 0) return true;
  for (int i = 0; i < 3; ++i)
    if (user[i] != ' ' && user[i] != '\0') return false;
  return true;
}

// Returns 1 when the keymaps were written, 0 when the user stopped or the dialogue refused the
// keys, and 2 on a failure or a missing right. veltkeys turns these into the exit code.
int kd_local_session(kd_io &io) {
  char line[257];
  kd_banner(io);
  // The KEYMAP file, closed on every way out.
  cat_file keymap(INIT_DKEYMAP_FDB);
  // Creating is tried only after opening has failed, so an existing KEYMAP file is used as it is.
  if (!keymap.open(com->base_scope, kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F) &&
      !keymap.create(com->base_scope, 200, kFoCreateOpen | kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F)) {
    std::snprintf(line, sizeof line, "\n\nUnable to Create a KEYMAP File(%u)\n", keymap.status());
    kd_say(io, line);
    kd_say(io, (kd_file_cause(keymap.status()) + "\n\n").c_str());
    return 2;
  }
  arb *a = keymap.file();
  // One byte longer than the fields and zeroed, so both can be used as strings after the
  // fixed-length copies.
  char type[11] = {}, user[4] = {};
  std::memcpy(type, com->keymap_name, 10);
  // Capitals make "abc" and "ABC" the same user in the records. The cast matters because toupper
  // is undefined for negative char values.
  for (int i = 0; i < 3; ++i)
    user[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(com->keymap_user[i])));
  // "---", and a run without a user id, write the keymaps of all users.
  const bool all_users = kd_all_users(user);
  if (all_users) {
    // With no check installed the request is refused, the same as for a user who is not the
    // administrator.
    if (kd_admin_point == nullptr || !kd_admin_point()) {
      kd_say(io, "\n\nOnly the system administrator can define the keymaps of all users\n\n");
      return 2;
    }
    // Brings "---", nulls and blanks to one form, so they all reach the same records. The blank
    // first character also keeps the user out of the closing message.
    std::memcpy(user, "   ", 3);
    std::memset(com->keymap_user, 0, 3);
  }
  kd_intro(io, type, user);
  const auto stopped = [&] {
    kd_say(io, "\n\nProgram terminated at User request.\n");
    kd_say(io, "No files were changed.\n\n");
    return 0;
  };
  // The old keymaps stay until the new ones are written over them.
  if (exists(a, type, user, "MENU ENTRY") || exists(a, type, user, "DATA ENTRY")) {
    kd_say(io, "WARNING!  Keyboard maps for this Terminal and User\n");
    kd_say(io, "          ALREADY EXIST and will be OVERWRITTEN!\n\n");
  }
  kd_say(io, "\nDo you wish to Continue? (Y or N)  ");
  if (kd_yes_no(io) != 'Y') return stopped();
  std::vector<kd_combo> list;
  const kd_outcome o = kd_dialogue(io, &list);
  if (o == kd_outcome::stopped) return stopped();
  // The dialogue has already said why, so the text about the user's request is left out.
  if (o == kd_outcome::refused) return 0;
  kd_say(io, "\nWriting out new keymap records ...\n");
  u32 status = 0;
  // The first write of keymap records in the session; each question has been answered by now. The
  // status goes into its own variable, so the message below does not depend on the file closed in
  // between.
  const bool ok = kd_store(a, list, type, user, &status);
  keymap.close();
  if (!ok) {
    std::snprintf(line, sizeof line, "\n\nThe keymap records could not be written (status %u)\n", status);
    kd_say(io, line);
    kd_say(io, (kd_file_cause(status) + "\n\n").c_str());
    return 2;
  }
  // The type is padded with blanks to 10 characters. "VT100     " is cut to length 5, so no gap
  // appears before the user or the rest of the sentence.
  int tlen = 10;
  while (tlen > 0 && type[tlen - 1] == ' ') --tlen;
  std::snprintf(line, sizeof line, "\nKeymap for terminal %.*s%s%s successfully completed!\n\n", tlen, type,
                user[0] != ' ' ? ", user " : "", user[0] != ' ' ? user : "");
  kd_say(io, line);
  return 1;
}

}  // namespace velt
