// velt_mkdata: builds the MESSAGE file of language "00", the TOKEN design
// file of 0LA and, given the key assignment, the DFLTMAP default keymaps
// from their sources into the data root (VELTPATH), with the engine's own
// file manager, then checks that the language opens. Over an installed
// root each of the three files is built beside the old one and then takes
// its place, so a stopped run leaves the old file or the new one, never a
// part of one; every other file of the root (KEYMAP, USER, application
// data) stays as it is.
//
//   velt_mkdata MESSAGES TOKENS [KEYMAPS] [--dict ROOT]
//                                (ROOT: a data root with the compiled
//                                 dictionaries, the staging root of --apps,
//                                 whose FILE records of 0AD's design files
//                                 and of 0LA's MESSAGE the built files open
//                                 by; without it the root holds them, or
//                                 --apps follows and the check waits for
//                                 it)
//   velt_mkdata --check          (checks an installed root, building
//                                 nothing: the language, the option names,
//                                 the default keymaps and every 0SA file
//                                 open as the engine opens them)
//   velt_mkdata --apps SOURCES [MESSAGES KEYMAPS]
//                                (the system applications' dictionaries
//                                 and the records they ship, over a root
//                                 with the files above built)
//   velt_mkdata --kit KIT        (the kit veltutil -b installs, from the
//                                 root the applications were built in)
//   velt_mkdata --site RECORDS   (a site's own records of system
//                                 administration, written into an
//                                 installed root: scripts/install.sh)
//
// A run over a root (made when missing) holds a lock on the root's
// directory (flock), so that a second run on the same root waits for the
// first; a root that is no directory or cannot be written is named as the
// cause and nothing is built.
//
// Exit codes: 0 built and checked; 1 usage; 2 the engine did not start;
// 3 a source or a file failed (the reason on standard error: a source's
// fault as file:line:column: reason), or the root cannot hold the files;
// 4 the built files do not open as the engine opens them.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "core/com.h"
#include "core/os.h"
#include "core/region.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "data/reader/src.h"
#include "dict/bs.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "native/u_drv.h"
#include "term/tm_keydef.h"
#include "types/num.h"

namespace {

bool start_file_manager() { return fm_init() != 0; }

// Whether the language "00" opens as the engine opens it.
bool language_opens() {
  la_init();
  cv_init();
  char lang[3] = {'0', '0', ' '};
  return la_slct(lang, com->base_scope);
}

// Whether the option names open as the engine opens them (through 0AD's
// FILE record of TOKEN).
bool tokens_open() {
  u32 enter = 0;
  ut_get_opt("ENTER", 5, &enter);
  return cv_load_token("0LA", "00", 0, "OPT                   ") != 0 && enter == 0x130;
}

// Whether the root has the application's FILE record of the file, which
// its open reads: 0AD's of TOKEN, 0LA's of MESSAGE.
bool has_file_rec(const char *app, const char *name) {
  velt::cat_file d(INIT_DFI_FDB, app, "00");
  d.fdb()->struct_date[0] = d.fdb()->struct_date[1] = 0;
  if (!d.open(com->base_scope, kFoNoDict | kFoSysdirOpt, 1, 0x0F)) return false;
  u8 rec[velt::cat_rec_len("FILE")];
  SET_BLANK(rec, sizeof rec);
  std::memcpy(rec, name, std::strlen(name));
  arb *a = d.file();
  a->rec = rec;
  a->max_len = sizeof rec;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoEqual;
  const bool found = fm_read(a) != 0;
  d.close();
  return found;
}

// The opens of the 0SA files the engine makes, each with its options:
// the USER file at start-up (0x800) and by the administration readers
// (0x20), DATABASE, DBXAP, PROFILE and SYSPARM by those readers, HOOK,
// ATRIBUTE and APPL by their own readers (0), APPL created at start-up
// (0x802, which opens the file there). The descriptor is the engine's, or
// for the files whose constructor the engine does not have yet the
// SUMMARY's.
struct sa_open {
  const char *file;
  void (*init)(FDB *, KDB *, SDB *);
  u32 options;
  bool create;
};
const sa_open kSaOpens[] = {
    {"USER", INIT_DUSR_FDB, kFoSysdirOpt, false},
    {"USER", INIT_DUSR_FDB, 0x20, false},
    {"DATABASE", INIT_DDB_FDB, 0x20, false},
    {"DBXAP", INIT_DDBXAP_FDB, 0x20, false},
    {"PROFILE", INIT_DPROF_FDB, 0x20, false},
    {"SYSPARM", nullptr, 0x20, false},
    {"HOOK", nullptr, 0, false},
    {"ATRIBUTE", nullptr, 0, false},
    {"APPL", INIT_DAP_FDB, 0, false},
    {"APPL", INIT_DAP_FDB, kFoSysdirOpt | kFoCreateOpen, true},
};

// The descriptor of a 0SA file from the root's SUMMARY of 0SA; false when
// the SUMMARY does not describe it.
bool summary_desc(const char *name, velt::bs_desc *d) {
  std::string text;
  const std::string path = std::string(velt::data_root()) + "/00/0SA/Data/SUMMARY";
  if (!velt::bs_read_text(path.c_str(), &text)) return false;
  velt::bs_summary sum(text.data(), text.size());
  if (!sum.header()) return false;
  velt::bs_file f;
  while (sum.next(&f) == velt::kBsFile)
    if (std::strncmp(f.name, name, std::strlen(name)) == 0 &&
        (std::strlen(name) == 8 || f.name[std::strlen(name)] == ' ')) {
      velt::bs_describe(f, d);
      return true;
    }
  return false;
}

// Whether every 0SA file opens as the engine opens it; else the first
// that does not, with its status, in why.
bool sa_files_open(std::string *why) {
  for (const sa_open &o : kSaOpens) {
    velt::bs_desc d{};
    if (o.init != nullptr) {
      o.init(&d.fdb, d.kdb, d.sdb);
    } else if (std::strcmp(o.file, "SYSPARM") == 0) {
      INIT_DSYSPARM_FDB(&d.fdb);
    } else if (summary_desc(o.file, &d)) {
      INIT_SA_PATH(&d.fdb, o.file, kPathData);
      d.fdb.struct_date[0] = d.fdb.struct_date[1] = kDateUnknown;
    } else {
      *why = std::string("the SUMMARY of 0SA does not describe ") + o.file;
      return false;
    }
    const u8 ok = o.create ? FM_CREATE(&d.fdb, com->base_scope, 100, o.options, 0x0F, 0x0F)
                           : FM_OPEN(&d.fdb, com->base_scope, o.options, 1, 0x0F);
    if (!ok) {
      char opt[16];
      std::snprintf(opt, sizeof opt, "0x%X", o.options);
      *why = std::string("0SA ") + o.file + (o.create ? " is not created" : " does not open") + " with options " + opt +
             " (status " + std::to_string(d.fdb.status) + ")";
      return false;
    }
    FM_CLOSE(d.fdb.fi_arb.get(), 0);
  }
  return true;
}

// Whether the default keymaps open as the window manager opens them, and
// every terminal type of the all-user keymaps has both modes.
bool keymaps_open(std::string *why) {
  velt::cat_file f(INIT_DDFLTMAP_FDB);
  if (!f.open(com->base_scope, kFoNoDict | kFoSysdirOpt, 1, 0x0F)) {
    *why = "DFLTMAP does not open (status " + std::to_string(f.status()) + ")";
    return false;
  }
  std::map<std::string, std::set<std::string>> modes;
  // Terminal type 0/10, user 10/3 (blank: all users), mode 13/10.
  for (const std::string &r : velt::src::held_records(f.file()))
    if (r.size() >= 23 && r.compare(10, 3, "   ") == 0)
      modes[r.substr(0, ut_buflen(r.data(), 10))].insert(r.substr(13, 10));
  if (modes.empty()) {
    *why = "DFLTMAP holds no keymap of all users";
    return false;
  }
  for (const auto &[term, m] : modes)
    if (m.count("DATA ENTRY") == 0 || m.count("MENU ENTRY") == 0) {
      *why = "DFLTMAP lacks a mode of terminal type " + term;
      return false;
    }
  return true;
}

// Takes the lock of the root (the directory itself, so that no file of
// its own is left in it) for the rest of the run, waiting while another
// run holds it: false (after the reason) when it cannot be taken.
bool hold_root() {
  const char *root = velt::data_root();
  const int fd = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (fd >= 0 && errno == EWOULDBLOCK) {
    std::fprintf(stderr, "velt_mkdata: waiting for another velt_mkdata on %s\n", root);
    std::fflush(stderr);
    int r;
    while ((r = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r == 0) return true;
  }
  std::fprintf(stderr, "velt_mkdata: the lock of %s cannot be taken: %s\n", root, std::strerror(errno));
  if (fd >= 0) ::close(fd);
  return false;
}

int run(int argc, char **argv) {
  // --apps SOURCES ... --with ADDED: the added applications' folder.
  const char *added = nullptr;
  if (argc >= 5 && std::strcmp(argv[1], "--apps") == 0 && std::strcmp(argv[argc - 2], "--with") == 0) {
    added = argv[argc - 1];
    argc -= 2;
  }
  const bool check = argc == 2 && std::strcmp(argv[1], "--check") == 0;
  const bool apps = (argc == 3 || argc == 5) && std::strcmp(argv[1], "--apps") == 0;
  const bool kit = argc == 3 && std::strcmp(argv[1], "--kit") == 0;
  const bool site = argc == 3 && std::strcmp(argv[1], "--site") == 0;
  const char *dict_root = nullptr;
  if (argc >= 5 && std::strcmp(argv[argc - 2], "--dict") == 0) {
    dict_root = argv[argc - 1];
    argc -= 2;
  }
  const bool option = argc > 1 && std::strncmp(argv[1], "--", 2) == 0;
  if ((((argc != 3 && argc != 4) || option) && !check && !apps && !kit && !site) ||
      (dict_root != nullptr && (option || argc < 3))) {
    std::fprintf(
        stderr,
        "usage: velt_mkdata MESSAGES TOKENS [KEYMAPS] [--dict ROOT] | velt_mkdata --check | velt_mkdata "
        "--apps SOURCES [MESSAGES KEYMAPS] [--with ADDED] | velt_mkdata --kit KIT | velt_mkdata --site RECORDS\n");
    return 1;
  }
  velt::fm_init_point = start_file_manager;
  velt::u_bind();
  static char prog[] = "velt_mkdata";
  static char *args[] = {prog, nullptr};
  if (!os_init(1, args)) return 2;
  // The root made when missing; one that cannot hold the files is named
  // as the cause before anything is built.
  if (const char *root = velt::data_root(); root != nullptr && !kit) ss_make_path((std::string(root) + "/").c_str());
  if (const char *why = velt::data_root_problem(!kit)) {
    std::fprintf(stderr, "velt_mkdata: %s\n", why);
    return 3;
  }
  // One run on a root at a time.
  if (!kit && !hold_root()) return 3;
  velt::la_register();
  if (kit) {
    std::string why;
    if (!velt::src::write_kit(argv[2], &why)) {
      std::fprintf(stderr, "velt_mkdata: %s\n", why.c_str());
      return 3;
    }
    std::printf("velt_mkdata: the kit written in %s\n", argv[2]);
    return 0;
  }
  if (site) {
    la_init();
    cv_init();
    velt::src::fault f;
    if (!velt::src::build_site(argv[2], &f)) {
      std::fprintf(stderr, "velt_mkdata: %s\n", f.text().c_str());
      return 3;
    }
    std::printf("velt_mkdata: the site's records of %s written in %s\n", argv[2], velt::data_root());
    return 0;
  }
  if (apps) {
    // The language opens by 0LA's FILE record of MESSAGE, which the build
    // compiles in a root that has none yet.
    la_init();
    cv_init();
    // The records' and images' values convert as a screen converts them.
    cv_num_register();
    velt::src::fault f;
    const std::string with = added != nullptr ? added : "";
    const velt::src::shipped_sources shipped{argv[2], argc == 5 ? argv[3] : "", argc == 5 ? argv[4] : "", with};
    if (!velt::src::build_apps(argv[2], &f, with) || !velt::src::build_shipped(shipped, &f)) {
      std::fprintf(stderr, "velt_mkdata: %s\n", f.text().c_str());
      return 3;
    }
    // The dictionaries are there now: the language and the option names
    // open, and other roots' builds take their FILE records from the
    // exports.
    if (!language_opens()) {
      std::fprintf(stderr, "velt_mkdata: the language files of %s do not open\n", velt::data_root());
      return 4;
    }
    if (!tokens_open()) {
      std::fprintf(stderr, "velt_mkdata: the TOKEN file of %s does not open\n", velt::data_root());
      return 4;
    }
    char err[512];
    if (!velt::la_dict_export(err, sizeof err)) {
      std::fprintf(stderr, "velt_mkdata: %s\n", err);
      return 3;
    }
    std::printf("velt_mkdata: the system applications' dictionaries built in %s\n", velt::data_root());
    return 0;
  }
  char err[512];
  if (!check && !velt::la_build_data(argv[1], argv[2], dict_root, err, sizeof err)) {
    std::fprintf(stderr, "velt_mkdata: %s\n", err);
    return 3;
  }
  if (argc == 4 && !velt::kd_build_dfltmap(argv[3], err, sizeof err)) {
    std::fprintf(stderr, "velt_mkdata: %s\n", err);
    return 3;
  }
  // A root whose dictionaries are still to be compiled (--apps follows)
  // has no FILE records for the MESSAGE and TOKEN opens yet; a check
  // always needs them.
  const bool dated = check || dict_root != nullptr || (has_file_rec("0LA", "MESSAGE") && has_file_rec("0AD", "TOKEN"));
  if (dated && (!language_opens() || !tokens_open())) {
    std::fprintf(stderr, "velt_mkdata: the built files do not open\n");
    return 4;
  }
  if (check) {
    std::string why;
    if (!sa_files_open(&why) || !keymaps_open(&why)) {
      std::fprintf(stderr, "velt_mkdata: %s\n", why.c_str());
      return 4;
    }
  }
  const char *what = check       ? "MESSAGE, TOKEN, DFLTMAP and the 0SA files open"
                     : argc == 4 ? "MESSAGE, TOKEN and DFLTMAP built"
                                 : "MESSAGE and TOKEN built";
  std::printf("velt_mkdata: %s in %s%s\n", what, velt::data_root(),
              dated ? "" : " (they open once velt_mkdata --apps has built the dictionaries)");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  return velt::run_on_engine_thread([&] { return run(argc, argv); });
}
