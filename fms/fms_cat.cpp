// The catalogue of the engine's own files: one table row per file (its
// path, class, record and keys), the path initialisers, one constructor per
// file, and the test for the system's own applications.
//
// A row's keys are written as the catalogue is read: keys separated by
// ';', each "<number>[ dups]:" followed by its segments
// "<field>:<offset>/<length><A|B>" (A alpha, storage type 1; B binary,
// storage type 8). Every key and segment is ascending; "dups" allows
// duplicate keys. The rows are parsed and checked at compile time: every
// segment lies within its record, and kCatKeys and kCatSegs are the largest
// counts a row has.
#include <array>
#include <cstring>
#include <string_view>

#include "core/mm.h"
#include "core/ut.h"
#include "fms/fms.h"

namespace velt {
namespace {

enum class cat_path : u8 {
  sa,      // INIT_SA_PATH: application 0SA
  src,     // INIT_SRC_PATH: a design file of the application and version given
  la,      // INIT_LA_PATH, version "00"
  unique,  // INIT_UNIQUE_PATH with the row's prefix and code
  tmp,     // INIT_TMP_PATH, application 0LA, version "00", the scope given
};

struct cat_file {
  std::string_view label;  // the file's name (for a unique path: its name in the catalogue)
  cat_path path;
  u8 fi_class;
  u16 rec_len;
  u8 var_len;
  u8 org;  // 0: as INIT_FDB leaves it
  u32 options;
  const char *keys;
  const char *prefix = nullptr;  // unique paths
  const char *code = nullptr;
};

constexpr cat_file kCatalogue[] = {
    // System administration files.
    {"APPL", cat_path::sa, 1, 324, 0, 0, 0, "0: 1:4/3A 2:7/2A; 1 dups: 3:0/2A 4:2/2A 1:4/3A; 2: 2:7/2A 1:4/3A"},
    {"DATABASE", cat_path::sa, 1, 424, 0, 0, 0, "0: 1:0/3A"},
    {"DBXAP", cat_path::sa, 1, 176, 0, 0, 0, "0: 1:0/3A 2:3/3A"},
    {"USER", cat_path::sa, 1, 436, 0, 0, 0, "0: 1:0/3A; 1: 2:3/80A"},
    {"PROFILE", cat_path::sa, 1, 1340, 0, 0, 0, "0: 1:0/30A 2:30/3A"},
    {"PRINTER", cat_path::sa, 1, 328, 0, 0, 0, "0: 1:0/10A; 1: 2:10/80A"},
    {"FORM", cat_path::sa, 1, 252, 0, 0, 0, "0: 1:0/10A; 1 dups: 2:10/80A"},
    {"KEYMAP", cat_path::sa, 1, 548, 0, 0, 0, "0: 1:0/10A 2:10/3A 3:13/10A 4:23/1A 5:24/2B"},
    {"DFLTMAP", cat_path::sa, 1, 548, 0, 0, 0, "0: 1:0/10A 2:10/3A 3:13/10A 4:23/1A 5:24/2B"},
    {"SYSDIR", cat_path::sa, 1, 576, 0, 0, 0, "0: 1:0/3A 2:3/3A 3:6/2A 4:8/8A"},
    {"SYSDFLT", cat_path::sa, 1, 572, 0, 0, 0, "0: 1:0/30A 2:30/2B"},
    {"SYSPARM", cat_path::sa, 1, 508, 0, kOrgRelative, 0, ""},
    // Design files of an application.
    {"BITMAP", cat_path::src, 1, 212, 0, 0, 0, "0: 1:0/4B 2:4/4B"},
    {"CHILD", cat_path::src, 1, 188, 0, 0, 0, "0: 1:0/1B 2:1/30A 3:31/1B 4:32/4B 5:36/1B 6:37/1B 7:38/2A 8:40/4B"},
    {"CHR", cat_path::src, 1, 64, 0, 0, 0, "0: 1:0/1B 2:1/30A 3:31/1B 4:32/4B 5:36/1B 6:37/3A 7:40/4B 8:44/4B"},
    {"DOMAIN", cat_path::src, 1, 584, 0, 0, 0, "0: 1:0/1A 2:1/22A; 1 dups: 2:1/22A"},
    {"ELEMENT", cat_path::src, 1, 592, 0, 0, 0,
     "0: 3:5/22A; 1: 2:4/1A 3:5/22A; 2 dups: 9:56/8A 10:64/4B; 3 dups: 1:0/4B; 4: 11:68/4B 12:72/4B"},
    {"FILE", cat_path::src, 1, 304, 0, 0, 0, "0: 1:0/8A; 1: 3:100/4B; 2: 5:104/4B"},
    {"FIELD", cat_path::src, 1, 604, 0, 0, 0,
     "0: 3:5/22A; 1: 2:4/1A 3:5/22A; 2 dups: 1:0/4B; 3 dups: 9:56/8A 10:64/4B; 4 dups: 4:27/1B 5:28/22A"},
    {"FRAME", cat_path::src, 1, 976, 0, 0, 0,
     "0: 1:0/1B 2:1/30A 3:31/1B 4:32/4B; 1 dups: 1:0/1B 2:1/30A 5:975/1B 4:32/4B"},
    {"INITIAL", cat_path::src, 1, 1013, 1, 0, 0, "0: 1:0/8A 2:8/1B 3:9/4B"},
    {"ITEM", cat_path::src, 1, 204, 0, 0, 0, "0: 1:0/1B 2:1/30A 3:31/1B 4:32/4B 5:36/1B 6:37/3A 7:40/4B 8:44/4B"},
    {"PROCESS", cat_path::src, 1, 440, 0, 0, 0, "0: 1:0/1B 2:1/30A"},
    {"RECORD", cat_path::src, 1, 212, 0, 0, 0, "0: 1:0/8A"},
    {"ROW", cat_path::src, 1, 296, 1, 0, 0, "0: 1:0/1B 2:1/30A 3:31/1B 4:32/4B 5:36/1B 6:37/3A 7:40/4B"},
    {"SELECT", cat_path::src, 1, 144, 0, 0, 0,
     "0: 1:0/1B 2:1/30A 3:31/1B 4:32/4B 5:36/1B 6:37/1B 7:38/2A 8:40/4B 9:44/4B"},
    {"STMT", cat_path::src, 1, 152, 0, 0, 0,
     "0: 1:0/1B 2:1/30A 3:31/1B 4:32/4B 5:36/1B 6:37/1B 7:38/2A 8:40/4B 9:44/1B 10:45/3A 11:48/4B"},
    {"TOKEN", cat_path::src, 1, 60, 0, 0, 0, "0: 1:0/1B 2:1/22A 3:23/1A 4:24/4B; 1: 1:0/1B 2:1/22A 5:28/30A"},
    // Work files of the language application, the interpreter and the query builder.
    {"ERROR", cat_path::la, 2, 1265, 0, kOrgRelative, 0, ""},
    {"IFNS", cat_path::unique, 2, 32, 0, 0, 0, "0: 1:0/22A", "II", " I"},
    {"INST", cat_path::unique, 2, 2024, 0, 0, 0, "", "IN", "IN"},
    {"TOC", cat_path::unique, 2, 12, 0, 0, 0, "", "DB", "TC"},
    {"QPARM", cat_path::tmp, 2, 1644, 0, 0, 0, "0: 1:0/3A 2:3/30A"},
    {"QSLCT", cat_path::tmp, 2, 112, 0, 0, kFoScopedTmp, "0: 1:0/3A 2:3/30A 3:33/1B 4:34/2A 5:36/4B"},
    {"QSORT", cat_path::tmp, 2, 92, 0, 0, 0, "0: 1:0/3A 2:3/30A 3:33/3A 4:36/4B"},
    {"QTAG", cat_path::tmp, 2, 1064, 1, 0, 0, "0: 1:0/3A 2:3/30A 3:33/3A 4:36/4B"},
};
constexpr int kRows = static_cast<int>(std::size(kCatalogue));

// ---- The key text, parsed at compile time ----

struct seg_spec {
  u16 fld_num, offset, length;
  u8 type;
};
struct key_spec {
  u8 key_num, flags, first, seg_cnt;
};
struct cat_keys {
  key_spec keys[kCatKeys]{};
  seg_spec segs[kCatSegs]{};
  u8 key_cnt = 0;
  u8 seg_cnt = 0;
  bool ok = true;
};

struct reader {
  const char *p;
  constexpr bool eat(char c) {
    if (*p != c) return false;
    ++p;
    return true;
  }
  constexpr bool number(u32 *out) {
    if (*p < '0' || *p > '9') return false;
    u32 v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<u32>(*p++ - '0');
    *out = v;
    return v <= 0xFFFF;
  }
};

constexpr cat_keys parse_keys(const char *text) {
  cat_keys out;
  reader r{text};
  while (out.ok && *r.p != 0) {
    u32 num = 0;
    if (out.key_cnt == kCatKeys || !r.number(&num) || num > 0xFF) {
      out.ok = false;
      break;
    }
    key_spec &k = out.keys[out.key_cnt++];
    k.key_num = static_cast<u8>(num);
    k.first = out.seg_cnt;
    if (std::string_view(r.p).starts_with(" dups")) {
      r.p += 5;
      k.flags = kKeyDups;
    }
    out.ok = r.eat(':');
    while (out.ok && r.eat(' ')) {
      u32 fld = 0, off = 0, len = 0;
      if (out.seg_cnt == kCatSegs || !r.number(&fld) || !r.eat(':') || !r.number(&off) || !r.eat('/') ||
          !r.number(&len) || (*r.p != 'A' && *r.p != 'B')) {
        out.ok = false;
        break;
      }
      out.segs[out.seg_cnt++] = {static_cast<u16>(fld), static_cast<u16>(off), static_cast<u16>(len),
                                 *r.p++ == 'A' ? kStAlpha : kStBinary};
      ++k.seg_cnt;
    }
    if (out.ok && !r.eat(';') && *r.p != 0) out.ok = false;
    r.eat(' ');
    if (k.seg_cnt == 0) out.ok = false;
  }
  return out;
}

constexpr std::array<cat_keys, kRows> parse_all() {
  std::array<cat_keys, kRows> all{};
  for (int i = 0; i < kRows; ++i) all[i] = parse_keys(kCatalogue[i].keys);
  return all;
}
constexpr std::array<cat_keys, kRows> kKeys = parse_all();

// Every row parses; every segment is non-empty and lies within its record;
// a key's stored length fits its descriptor; key numbers are distinct;
// files without keys are read in sequence or by record number.
constexpr bool rows_sound() {
  for (int i = 0; i < kRows; ++i) {
    const cat_keys &k = kKeys[i];
    if (!k.ok) return false;
    if (k.key_cnt == 0 && kCatalogue[i].org == kOrgKeyed) return false;
    for (u8 j = 0; j < k.key_cnt; ++j) {
      u32 sum = 0;
      for (u8 s = k.keys[j].first; s < k.keys[j].first + k.keys[j].seg_cnt; ++s) {
        if (k.segs[s].length == 0 || k.segs[s].offset + k.segs[s].length > kCatalogue[i].rec_len) return false;
        sum += k.segs[s].length;
      }
      if (sum > 0xFF) return false;
      for (u8 m = 0; m < j; ++m)
        if (k.keys[m].key_num == k.keys[j].key_num) return false;
    }
  }
  return true;
}
static_assert(rows_sound(), "a catalogue row is malformed or a key segment lies outside its record");

constexpr bool counts_are_largest() {
  u8 keys = 0, segs = 0;
  for (const cat_keys &k : kKeys) {
    keys = k.key_cnt > keys ? k.key_cnt : keys;
    segs = k.seg_cnt > segs ? k.seg_cnt : segs;
  }
  return keys == kCatKeys && segs == kCatSegs;
}
static_assert(counts_are_largest(), "kCatKeys and kCatSegs must be the largest counts of the catalogue");

consteval int row(std::string_view label) {
  for (int i = 0; i < kRows; ++i)
    if (kCatalogue[i].label == label) return i;
  throw "no such file in the catalogue";
}

// Fills the descriptor, its keys and segments from the row, then sets the path.
void build(int i, FDB *fdb, KDB *kdb, SDB *sdb, const char *app = nullptr, const char *ver = nullptr, u32 scope = 0) {
  const cat_file &f = kCatalogue[i];
  const cat_keys &k = kKeys[i];
  INIT_FDB(fdb, f.fi_class, f.rec_len, f.var_len, k.key_cnt != 0 ? kdb : nullptr, k.key_cnt);
  if (f.org != 0) fdb->org = f.org;
  fdb->options |= f.options;
  for (u8 j = 0; j < k.key_cnt; ++j) {
    const key_spec &ks = k.keys[j];
    INIT_KDB(&kdb[j], ks.key_num, kAscending, ks.flags, &sdb[ks.first], ks.seg_cnt);
    for (u8 s = ks.first; s < ks.first + ks.seg_cnt; ++s)
      init_sdb_func(&sdb[s], k.segs[s].fld_num, k.segs[s].offset, k.segs[s].length, k.segs[s].type, kAscending);
  }
  char name[9] = {};
  f.label.copy(name, 8);
  switch (f.path) {
    case cat_path::sa:
      INIT_SA_PATH(fdb, name, kPathData);
      break;
    case cat_path::src:
      INIT_SRC_PATH(fdb, app, ver, name, kPathData);
      break;
    case cat_path::la:
      INIT_LA_PATH(fdb, "00", name, kPathData);
      break;
    case cat_path::unique:
      INIT_UNIQUE_PATH(fdb, f.prefix, f.code, kPathData);
      break;
    case cat_path::tmp:
      INIT_TMP_PATH(fdb, "0LA", "00", name, scope);
      break;
  }
}

}  // namespace
}  // namespace velt

using velt::build;
using velt::row;

// ---- Path initialisers ----

void INIT_SA_PATH(FDB *fdb, const char *file, u8 kind) {
  log_path &p = fdb->path;
  std::memcpy(p.app, "0SA", 3);
  std::memcpy(p.ver, "00", 2);
  ut_cpy_fill(p.file, file, 8);
  SET_BLANK(p.db, 3);
  p.kind = kind;
}

void INIT_SRC_PATH(FDB *fdb, const char *app, const char *ver, const char *file, u8 kind) {
  log_path &p = fdb->path;
  std::memcpy(p.app, "0AD", 3);
  std::memcpy(p.ver, "00", 2);
  ut_cpy_fill(p.file, file, 8);
  SET_BLANK(p.db, 3);
  ut_cpy_fill(p.src_app, app, 3);
  ut_cpy_fill(p.src_ver, ver, 2);
  p.kind = kind;
}

void INIT_DB_PATH(FDB *fdb, const char *db, const char *app, const char *ver, const char *file, u8 kind) {
  log_path &p = fdb->path;
  ut_cpy_fill(p.db, db, 3);
  ut_cpy_fill(p.app, app, 3);
  ut_cpy_fill(p.ver, ver, 2);
  ut_cpy_fill(p.file, file, 8);
  p.kind = kind;
}

void INIT_LA_PATH(FDB *fdb, const char *ver, const char *file, u8 kind) {
  log_path &p = fdb->path;
  std::memcpy(p.app, "0LA", 3);
  ut_cpy_fill(p.ver, ver, 2);
  ut_cpy_fill(p.file, file, 8);
  SET_BLANK(p.db, 3);
  p.kind = kind;
}

void INIT_TMP_PATH(FDB *fdb, const char *app, const char *ver, const char *file, u32 scope) {
  log_path &p = fdb->path;
  p.scope = scope;
  ut_cpy_fill(p.app, app, 3);
  ut_cpy_fill(p.ver, ver, 2);
  ut_cpy_fill(p.file, file, 8);
}

// A leading blank gives the process's private files paths no application has.
void INIT_UNIQUE_PATH(FDB *fdb, const char *prefix, const char *code, u8 kind) {
  log_path &p = fdb->path;
  p.app[0] = ' ';
  ut_cpy_fill(p.app + 1, prefix, 2);
  std::memcpy(p.ver, "00", 2);
  SET_BLANK(p.file, 8);
  p.db[0] = ' ';
  ut_cpy_fill(p.db + 1, code, 2);
  p.kind = kind;
}

// ---- Constructors ----

void INIT_DAP_FDB(FDB *fdb, KDB *kdb, SDB *sdb) { build(row("APPL"), fdb, kdb, sdb); }
void INIT_DDB_FDB(FDB *fdb, KDB *kdb, SDB *sdb) { build(row("DATABASE"), fdb, kdb, sdb); }
void INIT_DDBXAP_FDB(FDB *fdb, KDB *kdb, SDB *sdb) { build(row("DBXAP"), fdb, kdb, sdb); }
void INIT_DUSR_FDB(FDB *fdb, KDB *kdb, SDB *sdb) { build(row("USER"), fdb, kdb, sdb); }
void INIT_DPROF_FDB(FDB *fdb, KDB *kdb, SDB *sdb) { build(row("PROFILE"), fdb, kdb, sdb); }
void INIT_DPRTR_FDB(FDB *fdb, KDB *kdb, SDB *sdb) { build(row("PRINTER"), fdb, kdb, sdb); }
void INIT_DFORM_FDB(FDB *fdb, KDB *kdb, SDB *sdb) { build(row("FORM"), fdb, kdb, sdb); }
void INIT_DKEYMAP_FDB(FDB *fdb, KDB *kdb, SDB *sdb) { build(row("KEYMAP"), fdb, kdb, sdb); }
void INIT_DDFLTMAP_FDB(FDB *fdb, KDB *kdb, SDB *sdb) { build(row("DFLTMAP"), fdb, kdb, sdb); }
void INIT_DSYSDIR_FDB(FDB *fdb, KDB *kdb, SDB *sdb) { build(row("SYSDIR"), fdb, kdb, sdb); }
void INIT_DSYSDFLT_FDB(FDB *fdb, KDB *kdb, SDB *sdb) { build(row("SYSDFLT"), fdb, kdb, sdb); }
void INIT_DSYSPARM_FDB(FDB *fdb) { build(row("SYSPARM"), fdb, nullptr, nullptr); }

void INIT_DBITMAP_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  build(row("BITMAP"), fdb, kdb, sdb, app, ver);
}
void INIT_DCHLD_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  build(row("CHILD"), fdb, kdb, sdb, app, ver);
}
void INIT_DCHR_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  build(row("CHR"), fdb, kdb, sdb, app, ver);
}
void INIT_DDOM_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  build(row("DOMAIN"), fdb, kdb, sdb, app, ver);
}
void INIT_DELEM_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  build(row("ELEMENT"), fdb, kdb, sdb, app, ver);
}
void INIT_DFI_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  build(row("FILE"), fdb, kdb, sdb, app, ver);
}
void INIT_DFLD_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  build(row("FIELD"), fdb, kdb, sdb, app, ver);
}
void INIT_DFRM_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  build(row("FRAME"), fdb, kdb, sdb, app, ver);
}
void INIT_DINIT_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  build(row("INITIAL"), fdb, kdb, sdb, app, ver);
}
void INIT_DITM_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  build(row("ITEM"), fdb, kdb, sdb, app, ver);
}
void INIT_DPROC_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  build(row("PROCESS"), fdb, kdb, sdb, app, ver);
}
void INIT_DREC_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  build(row("RECORD"), fdb, kdb, sdb, app, ver);
}
void INIT_DROW_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  build(row("ROW"), fdb, kdb, sdb, app, ver);
}
void INIT_DSLCT_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  build(row("SELECT"), fdb, kdb, sdb, app, ver);
}
void INIT_DSTMT_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  build(row("STMT"), fdb, kdb, sdb, app, ver);
}
void INIT_DTOKEN_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  build(row("TOKEN"), fdb, kdb, sdb, app, ver);
}

void INIT_ERR_FDB(FDB *fdb) { build(row("ERROR"), fdb, nullptr, nullptr); }
void INIT_IFNS_FDB(FDB *fdb, KDB *kdb, SDB *sdb) { build(row("IFNS"), fdb, kdb, sdb); }
void INIT_INST_FDB(FDB *fdb) { build(row("INST"), fdb, nullptr, nullptr); }
void INIT_TOC_FDB(FDB *fdb) { build(row("TOC"), fdb, nullptr, nullptr); }
void INIT_QPARM_FDB(FDB *fdb, KDB *kdb, SDB *sdb, u32 scope) {
  build(row("QPARM"), fdb, kdb, sdb, nullptr, nullptr, scope);
}
void INIT_QSLCT_FDB(FDB *fdb, KDB *kdb, SDB *sdb, u32 scope) {
  build(row("QSLCT"), fdb, kdb, sdb, nullptr, nullptr, scope);
}
void INIT_QSORT_FDB(FDB *fdb, KDB *kdb, SDB *sdb, u32 scope) {
  build(row("QSORT"), fdb, kdb, sdb, nullptr, nullptr, scope);
}
void INIT_QTAG_FDB(FDB *fdb, KDB *kdb, SDB *sdb, u32 scope) {
  build(row("QTAG"), fdb, kdb, sdb, nullptr, nullptr, scope);
}

u8 IS_ZOZ_AP(const char *app) {
  static constexpr const char *kOwn[] = {"0AD", "0SU", "0DF", "0SA", "0DB", "SQL", "1LT", "0RG", "0LA"};
  for (const char *own : kOwn)
    if (std::memcmp(app, own, 3) == 0) return 1;
  return 0;
}
