// Host services: start-up, host facts, the user name, the clock, sleeping
// and error texts.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/com.h"
#include "core/crash.h"
#include "core/os.h"
#include "core/region.h"
#include "core/ss.h"
#include "core/ss_path.h"
#include "core/ss_secret.h"

u8 os_version = 2;
std::FILE *dbg_log_fi = nullptr;
u32 dbg_mask = 0;

namespace {

constexpr u32 kInfoRoom = 4096;  // a program path of any length fits
constexpr u32 kUidRoom = 30;

// Results of the host facts, inside the engine region so that their len_str
// texts can be stored.
struct host_texts {
  char info[kInfoRoom];
  char uid[kUidRoom + 1];
  char serial[16];
  char model[16];
  char type[16];
  char name[16];
};

host_texts *texts() {
  static host_texts *t = static_cast<host_texts *>(velt::region_static_alloc(sizeof(host_texts)));
  return t;
}

void set_text(len_str *out, char *buf, u32 room, const char *text, u32 n) {
  if (n >= room) n = room - 1;
  std::memcpy(buf, text, n);
  buf[n] = 0;
  out->len = static_cast<u16>(n);
  out->pad = 0;
  out->str = buf;
}

void set_text(len_str *out, char *buf, u32 room, const char *text) {
  set_text(out, buf, room, text, static_cast<u32>(std::strlen(text)));
}

len_str g_info{};
len_str g_uid{};
bool g_uid_known = false;

// The processor type number of the machine, as the model names count them.
u32 processor_type() {
  utsname u{};
  if (uname(&u) != 0) return 0;
  const char *m = u.machine;
  if (std::strcmp(m, "i386") == 0) return 386;
  if (std::strcmp(m, "i486") == 0) return 486;
  if (std::strcmp(m, "i586") == 0 || std::strcmp(m, "i686") == 0 || std::strcmp(m, "x86_64") == 0) return 586;
  return 0;
}

void read_debug_settings() {
  if (const char *log = std::getenv("VELT_SS_LOG"); log != nullptr && log[0] != 0) {
    if (dbg_log_fi != nullptr) std::fclose(dbg_log_fi);
    dbg_log_fi = ss_open_log(log, true);
    if (dbg_log_fi == nullptr)
      std::fprintf(stderr, "velt: VELT_SS_LOG: cannot open %s (%s)\n", log, std::strerror(errno));
  }
  if (const char *code = std::getenv("VELT_SS_CODE"); code != nullptr) {
    char *end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(code, &end, 0);
    if (end == code || *end != 0 || errno != 0 || v > 0xFFFFFFFFul)
      std::fprintf(stderr, "velt: VELT_SS_CODE: \"%s\" is not a number; the debug mask stays %u\n", code, dbg_mask);
    else
      dbg_mask = static_cast<u32>(v);
  }
}

}  // namespace

namespace velt {

void time_stamp(int year, int month, int day, int hour, int minute, int second, int millis, i32 out[2]) {
  // Days of the proleptic Gregorian calendar, counted so that 1 January 2000
  // is day 730116 of the stamp.
  auto civil = [](i64 y, i64 m, i64 d) {
    y -= m <= 2;
    i64 era = (y >= 0 ? y : y - 399) / 400;
    i64 yoe = y - era * 400;
    i64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
  };
  out[0] = static_cast<i32>(730116 + civil(year, month, day) - civil(2000, 1, 1));
  out[1] = hour * 360000 + minute * 6000 + second * 100 + millis / 10;
}

const char *processor_model(u32 type) {
  switch (type) {
    case 386:
      return "386";
    case 486:
      return "486";
    case 586:
      return "Pentium";
    default:
      return "Unknown";
  }
}

bool login_dialog_asked(char **argv, bool by_default) {
  if (argv == nullptr || argv[0] == nullptr) return by_default;
  for (char **a = argv + 1; *a != nullptr; ++a) {
    if (std::strcmp(*a, "/login") == 0 || std::strcmp(*a, "-login") == 0) return true;
    if (std::strcmp(*a, "/nologin") == 0 || std::strcmp(*a, "-nologin") == 0) return false;
  }
  return by_default;
}

const char *login_user_arg(char **argv) {
  static constexpr char kArg[] = "-login_user=";
  const char *found = nullptr;
  for (char **a = argv != nullptr && argv[0] != nullptr ? argv + 1 : argv; a != nullptr && *a != nullptr; ++a)
    if (std::strncmp(*a, kArg, sizeof kArg - 1) == 0) found = *a + sizeof kArg - 1;
  return found;
}

const char *login_user_refused(const char *name, u32 root_owner) {
  const size_t n = std::strlen(name);
  if (n == 0 || n > kUidRoom) return "-login_user= needs a login name of 1 to 30 characters";
  for (const char *c = name; *c != 0; ++c)
    if (static_cast<unsigned char>(*c) <= 0x20 || static_cast<unsigned char>(*c) >= 0x7F)
      return "-login_user= needs a login name of printable characters without blanks";
  if (getuid() != geteuid() || geteuid() != root_owner)
    return "-login_user= is taken only from the account that owns the data root (the login service's)";
  return nullptr;
}

const char *login_user_refused(const char *name) {
  struct stat st {};
  const char *root = data_root();
  if (root == nullptr || stat(root, &st) != 0) return login_user_refused(name, UINT32_MAX);
  // Every account of the installation's group may run the login service:
  // each of them can rewrite the USER file as the root's owner can.
  const bool group = getuid() == geteuid() && account_in_group(static_cast<long>(st.st_gid));
  return login_user_refused(name, group ? geteuid() : st.st_uid);
}

bool refuse_argument_password(char **argv) {
  static constexpr char kArg[] = "--VELT_UID=";
  bool refused = false;
  for (char **a = argv != nullptr && argv[0] != nullptr ? argv + 1 : argv; a != nullptr && *a != nullptr; ++a) {
    if (std::strncmp(*a, kArg, sizeof kArg - 1) != 0) continue;
    const char *value = *a + sizeof kArg - 1;
    const char *colon = std::strchr(value, ':');
    if (colon == nullptr) continue;
    std::fprintf(stderr,
                 "velt: a password in --VELT_UID= is refused (every local user can read the process list); "
                 "set VELT_UID in the environment or in an environment file only you can read\n");
    // Only the name of the last such argument (the one that won) is kept.
    std::string name(value, static_cast<size_t>(colon - value));
    setenv("VELT_UID", name.c_str(), 1);
    refused = true;
  }
  return refused;
}

}  // namespace velt

bool ss_init() {
  // 1. The debug log and its mask.
  read_debug_settings();
  // 2. The platform family.
  os_version = 2;
  // 3. The path kind names.
  static const char *const kinds[kPathKinds] = {"",         "Data",  "Struct", "Em",     "Dbg",
                                                "Portdata", "Print", "Sess",   "Newdata"};
  for (u32 k = 0; k < kPathKinds; ++k) {
    path_types[k].len = static_cast<u16>(std::strlen(kinds[k]));
    std::snprintf(path_types[k].name, sizeof path_types[k].name, "%s", kinds[k]);
  }
  // 4. No session yet.
  std::memset(ss_session, ' ', sizeof ss_session);
  // 5. The system administration directory.
  sys_adm_override.len = 0;
  if (const char *sa = std::getenv("VELT_0SA_PATH"); sa != nullptr && sa[0] != 0) {
    size_t n = std::strlen(sa);
    if (n < sizeof sys_adm_override.text) {
      std::memcpy(sys_adm_override.text, sa, n + 1);
      sys_adm_override.len = static_cast<u16>(n);
    } else {
      std::fprintf(stderr, "velt: VELT_0SA_PATH is longer than %zu characters and is not used\n",
                   sizeof sys_adm_override.text - 1);
    }
  }
  // The crash report, the host facts for path templates, and no password
  // taken from the command line.
  velt::crash_init();
  velt::host_info_point = ss_host_info;
  velt::refuse_argument_password(os_argv);
  // 6. The dump thread.
  velt::create_debug_thread();
  return true;
}

len_str *ss_info(u32 code) {
  host_texts *t = texts();
  char buf[32];
  switch (code) {
    case 10:
      set_text(&g_info, t->info, kInfoRoom, img_nam != nullptr ? img_nam : "");
      break;
    case 11:
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(getpid()));
      set_text(&g_info, t->info, kInfoRoom, buf);
      break;
    case 12:
      if (com != nullptr && com->background)
        set_text(&g_info, t->info, kInfoRoom, "background");
      else if (com != nullptr && com->trm_id.str)
        set_text(&g_info, t->info, kInfoRoom, com->trm_id.str.get(), com->trm_id.len);
      else
        set_text(&g_info, t->info, kInfoRoom, "");
      break;
    default:
      break;
  }
  return &g_info;
}

bool ss_host_info(len_str *serial, len_str *model, len_str *type, len_str *name) {
  host_texts *t = texts();
  char buf[32];
  struct statvfs fs {};
  unsigned long id = statvfs("/", &fs) == 0 ? fs.f_fsid : 0;
  std::snprintf(buf, sizeof buf, "0-%08lx", id & 0xFFFFFFFFul);
  set_text(serial, t->serial, sizeof t->serial, buf);
  set_text(model, t->model, sizeof t->model, velt::processor_model(processor_type()));
  set_text(type, t->type, sizeof t->type, "PC Compatible");
  char host[256] = "";
  if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  host[sizeof host - 1] = 0;
  set_text(name, t->name, sizeof t->name, host, static_cast<u32>(strnlen(host, 15)));
  return true;
}

void ss_time(void *target8) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  i32 stamp[2];
  velt::time_stamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                   static_cast<int>(now.tv_nsec / 1000000), stamp);
  std::memcpy(target8, stamp, 8);
}

void ss_uid(len_str *out) {
  host_texts *t = texts();
  // 0. Started by the login service: the user it checked, when this
  //    account may take it (else none; the start-up says why).
  if (const char *named = velt::login_user_arg(os_argv); named != nullptr) {
    if (velt::login_user_refused(named) != nullptr) {
      *out = len_str{};
      return;
    }
    set_text(out, t->uid, sizeof t->uid, named);
    return;
  }
  // 1. A data server: the name part of VELT_UID, each time.
  const char *server_uid = std::getenv("VELT_UID");
  if (std::getenv("VELT_DATA_SERVER") != nullptr && server_uid != nullptr) {
    const char *colon = std::strchr(server_uid, ':');
    u32 n = static_cast<u32>(colon != nullptr ? colon - server_uid : std::strlen(server_uid));
    set_text(out, t->uid, sizeof t->uid, server_uid, n);
    return;
  }
  if (!g_uid_known) {
    // 2. The login dialog by the arguments; by default only where the
    //    platform has no user accounts.
    if (velt::login_dialog_asked(os_argv, os_version == 0)) {
      // 3. The dialog, once per run.
      const char *id = velt::tm_login_point != nullptr ? velt::tm_login_point() : nullptr;
      if (id != nullptr) {
        set_text(&g_uid, t->uid, sizeof t->uid, id, static_cast<u32>(strnlen(id, kUidRoom)));
        g_uid_known = true;
      }
    } else if (os_version == 0) {
      // 4. No accounts: VELTUSER, else a blank.
      const char *user = std::getenv("VELTUSER");
      set_text(&g_uid, t->uid, sizeof t->uid, user != nullptr ? user : " ",
               static_cast<u32>(strnlen(user != nullptr ? user : " ", kUidRoom)));
      g_uid_known = true;
    } else {
      // 5. The login name of the process's user; a name longer than the
      //    field is not cut (it would name another user) but left unset.
      char buf[1024];
      passwd pw{}, *found = nullptr;
      if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
          std::strlen(found->pw_name) <= kUidRoom) {
        set_text(&g_uid, t->uid, sizeof t->uid, found->pw_name);
        g_uid_known = true;
      }
    }
  }
  if (g_uid_known)
    *out = g_uid;
  else
    *out = len_str{};
}

u8 ss_trm_id() { return 1; }

void ss_sleep(u32 seconds) {
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += seconds;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

const char *ss_msg(int error) {
  static char text[256];
  const char *known = error >= 0 ? strerrordesc_np(error) : nullptr;
  if (known != nullptr)
    std::snprintf(text, sizeof text, "%s", known);
  else
    std::snprintf(text, sizeof text, "No message string for #%d", error);
  return text;
}

void ss_logout() {}

void ss_reset_sig_handler() {}
