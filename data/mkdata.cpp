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
//                                (ROOT: a data root with 0AD's compiled
//                                 dictionary, the staging root of --apps,
//                                 whose FILE records of 0AD's design files
//                                 the built files open by; without it the
//                                 root holds them, or --apps follows and
//                                 the TOKEN check waits for it)
//   velt_mkdata --check          (only checks the files already built)
//   velt_mkdata --apps SOURCES [MESSAGES KEYMAPS]
//                                (the system applications' dictionaries
//                                 and the records they ship, over a root
//                                 with the files above built)
//   velt_mkdata --kit KIT        (the kit veltutil -b installs, from the
//                                 root the applications were built in)
//
// Exit codes: 0 built and checked; 1 usage; 2 the engine did not start;
// 3 a source or a file failed (the reason on standard error: a source's
// fault as file:line:column: reason); 4 the built files do not open as
// the engine opens them.
#include <cstdio>
#include <cstring>

#include "core/com.h"
#include "core/os.h"
#include "core/region.h"
#include "data/reader/src.h"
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

// Whether the root has 0AD's FILE record of TOKEN, which the TOKEN open
// reads.
bool has_token_rec() {
  velt::cat_file d(INIT_DFI_FDB, "0AD", "00");
  d.fdb()->struct_date[0] = d.fdb()->struct_date[1] = 0;
  if (!d.open(com->base_scope, kFoNoDict | kFoSysdirOpt, 1, 0x0F)) return false;
  u8 rec[velt::cat_rec_len("FILE")];
  SET_BLANK(rec, sizeof rec);
  std::memcpy(rec, "TOKEN", 5);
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

int run(int argc, char **argv) {
  const bool check = argc == 2 && std::strcmp(argv[1], "--check") == 0;
  const bool apps = (argc == 3 || argc == 5) && std::strcmp(argv[1], "--apps") == 0;
  const bool kit = argc == 3 && std::strcmp(argv[1], "--kit") == 0;
  const char *dict_root = nullptr;
  if (argc >= 5 && std::strcmp(argv[argc - 2], "--dict") == 0) {
    dict_root = argv[argc - 1];
    argc -= 2;
  }
  const bool option = argc > 1 && std::strncmp(argv[1], "--", 2) == 0;
  if ((((argc != 3 && argc != 4) || option) && !check && !apps && !kit) ||
      (dict_root != nullptr && (option || argc < 3))) {
    std::fprintf(stderr,
                 "usage: velt_mkdata MESSAGES TOKENS [KEYMAPS] [--dict ROOT] | velt_mkdata --check | velt_mkdata "
                 "--apps SOURCES [MESSAGES KEYMAPS] | velt_mkdata --kit KIT\n");
    return 1;
  }
  velt::fm_init_point = start_file_manager;
  velt::u_bind();
  static char prog[] = "velt_mkdata";
  static char *args[] = {prog, nullptr};
  if (!os_init(1, args)) return 2;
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
  if (apps) {
    if (!language_opens()) {
      std::fprintf(stderr, "velt_mkdata: the language files of %s do not open\n", velt::data_root());
      return 4;
    }
    // The records' and images' values convert as a screen converts them.
    cv_num_register();
    velt::src::fault f;
    const velt::src::shipped_sources shipped{argv[2], argc == 5 ? argv[3] : "", argc == 5 ? argv[4] : ""};
    if (!velt::src::build_apps(argv[2], &f) || !velt::src::build_shipped(shipped, &f)) {
      std::fprintf(stderr, "velt_mkdata: %s\n", f.text().c_str());
      return 3;
    }
    // 0AD's dictionary is there now: the option names open, and other
    // roots' builds take its FILE records from the export.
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
  // A root whose 0AD dictionary is still to be compiled (--apps follows)
  // has no FILE record for the TOKEN open yet; a check always needs one.
  const bool tokens = check || dict_root != nullptr || has_token_rec();
  if (!language_opens() || (tokens && !tokens_open())) {
    std::fprintf(stderr, "velt_mkdata: the built files do not open\n");
    return 4;
  }
  const char *what = check       ? "MESSAGE and TOKEN open"
                     : argc == 4 ? "MESSAGE, TOKEN and DFLTMAP built"
                                 : "MESSAGE and TOKEN built";
  std::printf("velt_mkdata: %s in %s%s\n", what, velt::data_root(),
              tokens ? "" : " (TOKEN opens once velt_mkdata --apps has built 0AD's dictionary)");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  return velt::run_on_engine_thread([&] { return run(argc, argv); });
}
