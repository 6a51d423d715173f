// The catalogue of the engine's own files: one row per file, with its path
// kind, class, record length and keys. Other code takes a catalogue file's
// record length from here (cat_rec_len) and its descriptors from the
// constructors of fms.h, which fms_cat.cpp makes from the rows.
//
// A row's keys are written as the catalogue is read: keys separated by
// ';', each "<number>[ dups]:" followed by its segments
// "<field>:<offset>/<length><A|B>" (A alpha, storage type 1; B binary,
// storage type 8). Every key and segment is ascending; "dups" allows
// duplicate keys. fms_cat.cpp parses and checks the rows at compile time:
// every segment lies within its record, and kCatKeys and kCatSegs are the
// largest counts a row has.
#pragma once

#include <exception>
#include <string_view>

#include "core/base.h"
#include "fms/fms.h"

namespace velt {

enum class cat_path : u8 {
  sa,      // INIT_SA_PATH: application 0SA
  src,     // INIT_SRC_PATH: a design file of the application and version given
  la,      // INIT_LA_PATH, version "00"
  unique,  // INIT_UNIQUE_PATH with the row's prefix and code
  tmp,     // INIT_TMP_PATH, application 0LA, version "00", the scope given
};

struct cat_row {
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

inline constexpr cat_row kCatalogue[] = {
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
    {"EXCEPT", cat_path::src, 1, 2196, 0, 0, 0, "0: 1:0/8A 2:8/22A 3:30/2A 4:32/80A 5:112/3A 6:115/1A 7:116/2B"},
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
    {"CMPLERR", cat_path::la, 2, 1128, 0, 0, 0, "0: 1:0/3A 2:3/2A 3:5/1B 4:6/30A 5:36/4B"},
    {"IFNS", cat_path::unique, 2, 32, 0, 0, 0, "0: 1:0/22A", "II", " I"},
    {"INST", cat_path::unique, 2, 2024, 0, 0, 0, "", "IN", "IN"},
    {"TOC", cat_path::unique, 2, 12, 0, 0, 0, "", "DB", "TC"},
    {"QPARM", cat_path::tmp, 2, 1644, 0, 0, 0, "0: 1:0/3A 2:3/30A"},
    {"QSLCT", cat_path::tmp, 2, 112, 0, 0, kFoScopedTmp, "0: 1:0/3A 2:3/30A 3:33/1B 4:34/2A 5:36/4B"},
    {"QSORT", cat_path::tmp, 2, 92, 0, 0, 0, "0: 1:0/3A 2:3/30A 3:33/3A 4:36/4B"},
    {"QTAG", cat_path::tmp, 2, 1064, 1, 0, 0, "0: 1:0/3A 2:3/30A 3:33/3A 4:36/4B"},
};

// The record length of the catalogue's file of that name; a name the
// catalogue lacks does not compile.
consteval u16 cat_rec_len(std::string_view label) {
  for (const cat_row &r : kCatalogue)
    if (r.label == label) return r.rec_len;
  throw "no such file in the catalogue";
}

// One catalogue file for a scope: its descriptors, with room for the most
// keys and segments a catalogue constructor fills, and the access block of
// the open or create made through them. The file manager keeps its own
// copies, so the descriptors serve the one open only.
//
// The owner closes the file when it goes, unless close (the explicit
// release) or release (the file kept open for someone else) came first. It
// leaves the file open when it goes by an unwind: the level's release closes
// the files of its scope, and a close failing inside a destructor would have
// nowhere to go. The owner must lie in the engine region (the engine
// thread's stack, or a pool), since the descriptors refer to one another by
// 4-byte references.
class cat_file {
 public:
  // Fills the descriptors with a constructor of fms.h, given the arguments
  // that follow its three descriptors.
  template <class... Params, class... Args>
  explicit cat_file(void (*init)(FDB *, KDB *, SDB *, Params...), Args... args) {
    init(&fdb_, kdb_, sdb_, args...);
  }
  ~cat_file();
  cat_file(const cat_file &) = delete;
  cat_file &operator=(const cat_file &) = delete;

  FDB *fdb() { return &fdb_; }
  u32 status() const { return fdb_.status; }
  // FM_OPEN and FM_CREATE of the file, one at a time, with their answers;
  // the status of a failure is in the descriptor. The file opened (by a
  // create with kFoCreateOpen too) is file().
  u8 open(u32 scope, u32 options, u8 access, u8 share);
  u8 create(u32 scope, u32 size_hint, u32 options, u8 access, u8 share);
  // The open file's access block, or null.
  arb *file() const { return a_; }
  // Keeps the file open past the owner: its access block.
  arb *release();
  // FM_CLOSE of the open file; 1 when none is open.
  u8 close(u16 options = 0);

 private:
  FDB fdb_{};
  KDB kdb_[kCatKeys]{};
  SDB sdb_[kCatSegs]{};
  arb *a_ = nullptr;
  int unwinds_ = std::uncaught_exceptions();
};

}  // namespace velt
