// The bootstrap of the system applications: on a new installation the
// design and data files of 0AD, 0LA, 0DB and 0SA are built from each
// application's SUMMARY text (the dictionary compile's description of its
// files) and from raw record files, native data files with their numbers
// stored most significant byte first.
//
// bs_sum.cpp: the SUMMARY reader. bs_conv.cpp: the field and statement
// operand conversions and the raw record copy. bs_boot.cpp: the readers
// that build files and images, and the run. bs_export.cpp: the build tool
// that writes a native file as a raw record file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "core/base.h"
#include "core/ss_path.h"
#include "fms/fms.h"

namespace velt {

// ---- The SUMMARY text ------------------------------------------------------------

// Field types the conversion changes.
inline constexpr u16 kBsBinary = 5;
inline constexpr u16 kBsDate = 6;
inline constexpr u16 kBsDateTime = 7;
inline constexpr u16 kBsPacked = 8;
inline constexpr u16 kBsPackedDate = 9;
inline constexpr u16 kBsPackedDate2 = 10;
inline constexpr u16 kBsPackedScale = 12;

// One entry of a file's field table, 8 bytes, from a field line.
struct bs_fld {
  u16 type;
  u16 offset;
  u16 length;
  u16 occurs;
};
static_assert(sizeof(bs_fld) == 8);

// A KEY line; its segments are segs[first_seg] on.
struct bs_key {
  char name[22];
  u8 dir;
  i16 num;
  i16 flags;
  i16 seg_cnt;
  u16 first_seg;
};

// A SEGMENT line.
struct bs_seg {
  char name[22];
  u8 order;
  i16 fld_num;
  i16 offset;
  i16 length;
  i16 type;
};

// The most keys and segments a file's descriptors take (key numbers 0 to
// 16; the segments of every key together).
inline constexpr u16 kBsMaxKeys = 17;
inline constexpr u16 kBsMaxSegs = 255;
// The longest record the SUMMARY may describe.
inline constexpr i16 kBsMaxRec = 32767;

// One FILE line and what follows it.
struct bs_file {
  char name[8];
  i16 cls = 0;
  i16 org = 0;
  i16 flag = 0;
  i16 rec_len = 0;
  i16 var_len = 0;
  i16 key_cnt = 0;
  i16 fld_cnt = 0;
  std::vector<bs_key> keys;
  std::vector<bs_seg> segs;
  std::vector<bs_fld> flds;
  std::vector<u8> init;  // the INITIAL image, rec_len bytes as written
  std::vector<u8> null;  // the NULL image
};

// Outcomes of bs_summary::next.
inline constexpr int kBsBad = -1;  // a line or byte that does not read: err() says which
inline constexpr int kBsEnd = 0;   // no further FILE line
inline constexpr int kBsFile = 1;

// Reads a SUMMARY text held in memory, in the order it was written: the
// header, then one file at a time. Every count, length and offset is
// checked before use; the first failure ends the reading.
class bs_summary {
 public:
  bs_summary(const char *text, size_t len) : p_(text), end_(text + len) {}
  // The header number 1; false with err() "bs_import() - bad summary header".
  bool header();
  // The next file into f.
  int next(bs_file *f);
  const char *err() const { return err_; }

 private:
  bool skip1();
  bool chars(char *out, size_t n);
  bool num(i16 *v);
  bool hex(u8 *v);
  int fail(const char *text);

  const char *p_;
  const char *end_;
  const char *err_ = "";
  bool bad_ = false;
};

// The text of a file; false when it cannot be read.
bool bs_read_text(const char *path, std::string *out);

// The descriptors of a file read from the SUMMARY, in engine storage (the
// FDB refers to its KDB, the KDBs to their SDBs): make one on the stack.
struct bs_desc {
  FDB fdb;
  KDB kdb[kBsMaxKeys];
  SDB sdb[kBsMaxSegs];
};
// Fills d from f; the path is left for the caller.
void bs_describe(const bs_file &f, bs_desc *d);

// ---- Conversions -------------------------------------------------------------------

// The record offsets of the 4-byte operands that a statement record of the
// verb holds (up to 4): their count.
u8 bs_stmt_operands(u16 verb, u16 off[4]);
// The offset of the verb number in a statement record.
inline constexpr u16 kBsStmtVerb = 84;
// The offset after the last operand any verb has: statement records shorter
// than this are left as they are.
inline constexpr u16 kBsStmtMin = 130;

// ---- Raw record files --------------------------------------------------------------

// Writes the native data file dat_path (the ".dat" file of the pair),
// described by f, as the raw record file raw_path: every active record in
// file order (one record for organisation 1), its headers and numbers most
// significant byte first, packed signs as 0xD negative and 0xC positive,
// and, with stmt, the statement operands swapped. False with the reason in
// *err.
bool bs_export(const char *dat_path, const bs_file &f, bool stmt, const char *raw_path, std::string *err);

// ---- Applications beside the system ones -----------------------------------------

// An application a root or a kit holds beside the system applications:
// its id, the version of its design (<version>/<app>/Data holds its
// SUMMARY) and the databases whose folders hold it (<database>/<app>/sub).
struct bs_added {
  std::string app, ver;
  std::vector<std::string> dbs;
};
// The added applications under root, in the order of their ids.
std::vector<bs_added> bs_added_apps(const char *root, const char *sub);

// While one lives: the file manager's selection takes, for each
// application named with add(), an APPL record of its id and version
// alone (APPL holds none before the first start's installation run);
// every other application's record comes from the reader set before, or
// from the APPL file.
class bs_appl_standin {
 public:
  bs_appl_standin();
  ~bs_appl_standin();
  bs_appl_standin(const bs_appl_standin &) = delete;
  bs_appl_standin &operator=(const bs_appl_standin &) = delete;
  static void add(const std::string &app, const std::string &ver);

 private:
  const u8 *(*before_)(const char *, const char *);
};

// ---- Exit codes of veltutil -b ----------------------------------------------------

inline constexpr int kExitBootFailed = 15;   // a step stopped on a failure, or a record was "bad rec len"
inline constexpr int kExitBootRefused = 16;  // VELT_BOOTSTRAP is not set
inline constexpr int kExitBootInUse = 17;    // a running session holds a file of the run: nothing changed

// Set when a running session holds a file the run would change, so that it
// stopped before changing anything; bs_bootstrap clears it first.
inline bool bs_in_use = false;

// Set by every step that stopped on a failure and by a "bad rec len"
// record; bs_bootstrap clears it first.
inline bool bs_failed = false;

}  // namespace velt

// The run: true when it ran (VELT_BOOTSTRAP set), false after "Invalid
// command switch". Each step runs in a scope frame of its own. First every
// file the run would change is opened alone and closed: when a running
// session holds one, the run sets bs_in_use, names the file in one line on
// standard error and changes nothing. With VELT_BOOT_PROBE set the run
// ends after that look.
bool bs_bootstrap();
// The readers over a SUMMARY (a log path: INIT_SRC_PATH of the
// application, "SUMMARY", kind 1). Each returns true when the SUMMARY was
// read to its end; a failure is a system error after which it stops.
bool bs_load_init(const log_path *summary);
bool bs_import(const log_path *summary, const log_path *target);
bool bs_bld_struct(const log_path *summary, const log_path *target);
// One raw file into a new native file (fdb's path); a missing raw file is
// skipped. null_img: the file's NULL image in the engine's order (the rest
// of a short record of a fixed-length file), or null for zeros.
void raw_to_native(const char *raw_path, FDB *fdb, const velt::bs_fld *tbl, u16 cnt, const u8 *null_img);
// The raw records into the file open in fdb; rec holds the record length.
void copy_recs(const char *raw_name, std::FILE *raw, FDB *fdb, u8 *rec, const velt::bs_fld *tbl, u16 cnt,
               const u8 *null_img);
// The fields of one record (of len bytes), to the engine's byte order and
// sign nibbles.
void adjust_rec(u8 *rec, u32 len, const velt::bs_fld *tbl, u16 cnt);
// The operands of a statement record of len bytes.
void adjust_stmt(u8 *rec, u32 len);
void adjust_occ(u8 *op);
// Stores an image into the application's INITIAL design file.
void upd_init(const char *app, const char *ver, const char *file, const u8 *img, u32 len, u8 kind);
