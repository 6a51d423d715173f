// The command line: start-up overrides, run modes, the keymap and the
// network terminal options, and the native file utilities that run at once
// and end the program.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/os.h"
#include "core/ut.h"

// Holds exactly 8 characters, padded with blanks and without a NUL, so it must be read by its
// width.
char ss_session[8];

// Covers part of what os_parse_cmd accepts: -b, -f, -s, -x, -anf and the two server words are not
// listed.
const char velt::os_usage_text[] =
    "Usage:  -k                          define a new keymap\n"
    "        -m=<[user_id:]keymap_name>  override keymap ID\n"
    "        -d=<database_id>            override startup database\n"
    "        -a=<application_id>         override startup application\n"
    "        -t=<process_type>           override startup process type\n"
    "        -p=<process_name>           override startup process name\n"
    "        -i=<flat_file_name>         convert a flat file into UNIXIO format\n"
    "        -e=<data_file_name>         convert a UNIXIO file into a flat format\n"
    "        -v=<data_file_name>         verify the integrity of a UNIXIO file\n"
    "        -an=<data_file_name>        analyze a UNIXIO file\n"
    "Restrictions:\n"
    "  An application_id and process_type must always be included when specifying\n"
    "  a process_name.  If an application_id is included without specifying a\n"
    "  process_type/name, the startup menu for the application will be used.\n"
    "\n"
    "  If no application_id is specified, the startup application and menu for the\n"
    "  database will be used.  If no database_id is specified, the startup database\n"
    "  defined for the user within System Administration is used.  If the startup\n"
    "  database is also unspecified, the Velt main menu is used.\n"
    "\n"
    "  The valid process_types are Menu, Job, Input, Output, Update, Action,\n"
    "  Inquiry, Query, Status, and Subroutine.\n"
    "  Use underscores (_) in place of any embedded spaces within parameters.\n";

namespace {

// Changes the letters A to Z alone, whatever the locale; other bytes, negative char values among
// them, pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The value of a letter option: the text after its first '='.
const char *value_of(const char *opt) {
  // Later '=' signs belong to the value: "d=A=B" gives "A=B". Without a '=' the value is empty,
  // which the length checks of -a and -d then refuse.
  const char *eq = std::strchr(opt, '=');
  return eq != nullptr ? eq + 1 : "";
}

[[noreturn]] void end_program(int code) { velt::os_end_program(code); }

[[noreturn]] void not_here(const char *what) {
  std::fprintf(stderr, "veltutil: %s is not available in this program\n", what);
  end_program(velt::kExitNoUtility);
}

[[noreturn]] void analyse(const char *file, int mode) {
  // not_here does not return, so the call below is reached only with a registered function, whose
  // result becomes the exit code.
  if (velt::brfanal_point == nullptr) not_here(mode == 1 ? "the data file analysis" : "the data file verification");
  end_program(velt::brfanal_point(file, mode, 0, 0));
}

// -e and -i: the file of "-x=file", or without '=' every argument after the
// option; then the program ends.
[[noreturn]] void convert(void (*fn)(const char *), const char *what, const char *opt, int at, int argc, char **argv) {
  if (fn == nullptr) not_here(what);
  if (std::strchr(opt, '=') != nullptr) {
    fn(value_of(opt));
  } else {
    // With "-e one two" both files are converted. The arguments are still complete here, because
    // os_parse_cmd rewrites the list only after its scan. Whatever follows the option counts as a
    // file, even if it starts with '-'.
    for (int j = at + 1; j < argc; ++j) fn(argv[j]);
  }
  end_program(0);
}

// -t: the process type by the value's first letter; 0 for none.
u8 process_type(const char *v) {
  // Only the letters tested here matter. "Input" and "Inquiry" differ at the third letter, p
  // against q, giving 2 and 9; "Subroutine" and "Status" differ at the second, giving 6 and 10.
  // The test of v[1] keeps a lone "I" from being read past its end.
  switch (upper(v[0])) {
    case 'A':
      return 4;
    case 'I':
      return v[1] != '\0' && upper(v[2]) == 'Q' ? 9 : 2;
    case 'J':
      return 8;
    case 'M':
      return 1;
    case 'O':
      return 3;
    case 'Q':
      return 5;
    case 'S':
      return upper(v[1]) == 'U' ? 6 : 10;
    case 'U':
      return 7;
    default:
      return 0;
  }
}

// A decimal number of 1 to max, else -1.
long number(const char *text, long max) {
  char *end = nullptr;
  long n = std::strtol(text, &end, 10);
  // Refuses an empty text, trailing characters as in "80x", and values outside the range. An
  // overflowing number is refused too, since strtol then returns the limit of long, provided max
  // is below that limit.
  return end == text || *end != '\0' || n < 1 || n > max ? -1 : n;
}

// -x=[host:]port
void connect_client(const char *v) {
  // Splits at the last colon, so a host may contain colons itself: "::1:5000" gives host "::1" and
  // port 5000. Without a colon the whole value is the port and the host is the local machine.
  const char *colon = std::strrchr(v, ':');
  std::string host = colon != nullptr ? std::string(v, static_cast<size_t>(colon - v)) : "127.0.0.1";
  long port = number(colon != nullptr ? colon + 1 : v, 65535);
  // A bad port is reported and the scan goes on, unlike a bad -a, -d or -t value.
  if (port < 0) {
    std::fprintf(stderr, "veltutil: -x=%s does not name a port\n", v);
    return;
  }
  if (velt::tmnet_cli_conn_point == nullptr) not_here("the network terminal");
  com->net_socket = velt::tmnet_cli_conn_point(host.c_str(), static_cast<int>(port));
  if (com->net_socket == 0)
    std::fprintf(stderr, "veltutil: cannot connect to the network terminal client at %s:%ld\n", host.c_str(), port);
}

// A bad -a, -d or -t value stops the parse; the rest of the command line is
// not read.
bool bad_value(const char *arg, const char *what) {
  // The result is always false, so a caller can return it directly. As false also means that no
  // override was given, a filled os_cmd_refusal is what tells the two apart.
  velt::os_cmd_refusal = std::string(arg) + ": the option needs " + what;
  return false;
}

}  // namespace

void ss_stuff_arg(char *target, const char *source, u32 width) {
  u32 n = 0;
  // Dropped quotes do not use up width: "ab" typed with its quotes into a field of 3 gives AB and
  // one blank. The field gets no NUL.
  for (const char *s = source; *s != '\0' && n < width; ++s)
    if (*s != '"') target[n++] = upper(*s);
  std::memset(target + n, ' ', width - n);
}

void ss_parse_keymap(const char *value) {
  // Without a colon the user part keeps what it held before, which in os_parse_cmd is taken from
  // the current user id.
  if (const char *colon = std::strchr(value, ':')) {
    std::string user(value, static_cast<size_t>(colon - value));
    ut_cpy_fill(com->keymap_user, user.c_str(), 3);
    ut_cpy_fill(com->keymap_name, colon + 1, 10);
  } else {
    ut_cpy_fill(com->keymap_name, value, 10);
  }
  for (char &c : com->keymap_user) c = upper(c);
  for (char &c : com->keymap_name) c = upper(c);
}

// Scans the arguments once, writing option values straight into invoc, db_id and com, while the
// arguments to keep are gathered aside. When the parse stops with false, the list is untouched but
// fields filled by earlier options keep their new values.
bool os_parse_cmd(int *argc, char ***argvp, u8 *invoc, char *db_id, u8 *mode) {
  char **argv = *argvp;
  std::memset(ss_session, ' ', sizeof ss_session);
  *mode = kModeNormal;
  velt::os_cmd_refusal.clear();

  const char *term = std::getenv("TERM");
  ut_cpy_fill(com->trm_type, term != nullptr ? term : "Windows", sizeof com->trm_type);
  // Keymaps are stored under the upper-case type, as -m and VELT_KEYMAP
  // give it.
  std::memcpy(com->keymap_name, com->trm_type, sizeof com->keymap_name);
  for (char &c : com->keymap_name) c = upper(c);
  std::memcpy(com->keymap_user, com->user_id, sizeof com->keymap_user);
  // The order sets the precedence: the terminal type gives the default keymap, VELT_KEYMAP
  // replaces it, and a later -m replaces both.
  if (const char *k = std::getenv("VELT_KEYMAP")) ss_parse_keymap(k);

  // The kept arguments close up in their order once the scan has ended.
  std::vector<char *> kept{argv[0]};
  bool overrides = false;
  // Which of the application, process type and name the options gave.
  bool gave_ap = false, gave_type = false;
  const char *gave_name = nullptr;
  for (int i = 1; i < *argc; ++i) {
    char *arg = argv[i];
    if (arg[0] != '-' && arg[0] != '/') {
      kept.push_back(arg);
      continue;
    }
    const char *opt = arg + 1;
    const char *v = value_of(opt);
    // The whole words are tested before the switch, which looks at the first letter and would take
    // "fms_server" for the socket option -f.
    if (std::strcmp(opt, "fms_server") == 0) {
      *mode = kModeFmsServer;
      continue;
    }
    if (std::strcmp(opt, "odbc_server") == 0) {
      *mode = kModeOdbcServer;
      continue;
    }
    if (std::strncmp(opt, "login_user=", 11) == 0) continue;  // the run's user, taken by ss_uid
    switch (lower(opt[0])) {
      case '-':  // --NAME=value, already in the environment
        break;
      case 'a':
        // The analysis forms share their letter with -a and must be tested before its length
        // check. For "-anf=x" the file name starts at opt + 4. Neither call returns.
        if (lower(opt[1]) == 'n' && opt[2] == '=') analyse(opt + 3, 1);
        if (lower(opt[1]) == 'n' && lower(opt[2]) == 'f' && opt[3] == '=') analyse(opt + 4, 2);
        if (std::strlen(v) != 3) return bad_value(arg, "an application id of 3 characters");
        ss_stuff_arg(reinterpret_cast<char *>(invoc + kInvocAp), v, 3);
        overrides = gave_ap = true;
        break;
      case 'b':
        *mode = kModeBootstrap;
        break;
      case 'd':
        if (std::strlen(v) != 3) return bad_value(arg, "a database id of 3 characters");
        ss_stuff_arg(db_id, v, 3);
        overrides = true;
        break;
      case 'e':
        // Needs no break, as convert ends the program.
        convert(velt::vev2flat_point, "the data file conversion", opt, i, *argc, argv);
      case 'f': {
        long s = number(v, 65535);
        if (s < 0)
          std::fprintf(stderr, "veltutil: -f=%s does not name a socket\n", v);
        else
          com->net_socket = static_cast<u16>(s);
        break;
      }
      case 'i':
        convert(velt::flat2vev_point, "the flat file conversion", opt, i, *argc, argv);
      case 'k':
        *mode = kModeKeymap;
        break;
      case 'm':
        ss_parse_keymap(v);
        break;
      case 'p': {
        char *name = reinterpret_cast<char *>(invoc + kInvocName);
        ss_stuff_arg(name, v, 30);
        // Works over the full 30 characters, since the field is already padded: "order_entry"
        // becomes "ORDER ENTRY" and 19 blanks.
        std::replace(name, name + 30, '_', ' ');
        // Kept for the check after the scan, so that -p may stand before -a and -t.
        gave_name = arg;
        overrides = true;
        break;
      }
      case 's':
        ss_stuff_arg(ss_session, v, sizeof ss_session);
        com->background = 1;
        overrides = true;
        break;
      case 't': {
        u8 type = process_type(v);
        if (type == 0)
          return bad_value(
              arg, "a process type: Menu, Job, Input, Output, Update, Action, Inquiry, Query, Status or Subroutine");
        invoc[kInvocType] = type;
        overrides = gave_type = true;
        break;
      }
      case 'u':
        // The scan goes on after printing; the mode tells the caller that usage was asked for, and
        // a later mode option would replace it.
        std::fputs(velt::os_usage_text, stdout);
        *mode = kModeUsage;
        break;
      case 'v':
        analyse(v, 0);
      case 'x':
        connect_client(v);
        break;
      default:
        // An unknown option stays in the list for whoever reads the arguments next.
        kept.push_back(arg);
        break;
    }
  }
  if (gave_name != nullptr && !(gave_ap && gave_type))
    return bad_value(gave_name, "an application (-a=) and a process type (-t=) beside it");
  for (size_t i = 0; i < kept.size(); ++i) argv[i] = kept[i];
  // Even when nothing was removed, this index is that of the list's own closing null, so argv must
  // have that extra slot.
  argv[kept.size()] = nullptr;
  *argc = static_cast<int>(kept.size());
  return overrides;
}
