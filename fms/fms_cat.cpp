// The catalogue of the engine's own files (its rows in fms_cat.h): the key
// texts parsed and checked at compile time, the path initialisers, one
// constructor per file, and the test for the system's own applications.
#include "fms/fms_cat.h"

#include <array>
#include <cassert>
#include <cstring>
#include <string_view>

#include "core/mm.h"
#include "core/ut.h"

namespace velt {
namespace {

// The rows' count sizes kKeys too, so a row and its parsed keys share one index everywhere below.
constexpr int kRows = static_cast<int>(std::size(kCatalogue));

// ---- The key text, parsed at compile time ----

struct seg_spec {
  // Sixteen bits are enough for these three because the reader refuses a number above 0xFFFF.
  u16 fld_num, offset, length;
  u8 type;
};
struct key_spec {
  // A key owns segs[first] to segs[first + seg_cnt - 1] of its row; the segments of successive
  // keys lie one after another in a single array.
  u8 key_num, flags, first, seg_cnt;
};
struct cat_keys {
  key_spec keys[kCatKeys]{};
  seg_spec segs[kCatSegs]{};
  u8 key_cnt = 0;
  u8 seg_cnt = 0;
  // Once false, the counts and arrays may be half filled, so ok must be tested before anything
  // else is read.
  bool ok = true;
};

// A cursor over NUL-terminated text. A failed eat leaves it in place, which lets the parser try an
// optional character and go on.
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
    // A value that is too large has still been stored and its digits passed over, so callers must
    // go by the answer, not by *out.
    return v <= 0xFFFF;
  }
};

// Parses one row's text. For APPL, "0: 1:4/3A 2:7/2A; 1 dups: ..." gives key 0 with first 0 and
// two segments, key 1 with first 2 and three, and key 2 with first 5 and two. An empty text skips
// the loop and is a valid row without keys.
constexpr cat_keys parse_keys(const char *text) {
  cat_keys out;
  reader r{text};
  while (out.ok && *r.p != 0) {
    u32 num = 0;
    // The test for a full array comes first, before the slot is taken below.
    if (out.key_cnt == kCatKeys || !r.number(&num) || num > 0xFF) {
      out.ok = false;
      break;
    }
    key_spec &k = out.keys[out.key_cnt++];
    k.key_num = static_cast<u8>(num);
    k.first = out.seg_cnt;
    // Five characters are skipped, leaving the cursor on the ':' that must follow with or without
    // the mark.
    if (std::string_view(r.p).starts_with(" dups")) {
      r.p += 5;
      k.flags = kKeyDups;
    }
    out.ok = r.eat(':');
    // One blank introduces each segment, so the list ends at the first character that is not a
    // blank.
    while (out.ok && r.eat(' ')) {
      u32 fld = 0, off = 0, len = 0;
      // The order of these tests is the grammar: each call consumes its part and leaves the cursor
      // where the next one starts. For "1:4/3A" they read 1, 4 and 3 and stop on the 'A', which is
      // consumed when the segment is stored.
      if (out.seg_cnt == kCatSegs || !r.number(&fld) || !r.eat(':') || !r.number(&off) || !r.eat('/') ||
          !r.number(&len) || (*r.p != 'A' && *r.p != 'B')) {
        out.ok = false;
        break;
      }
      out.segs[out.seg_cnt++] = {static_cast<u16>(fld), static_cast<u16>(off), static_cast<u16>(len),
                                 *r.p++ == 'A' ? kStAlpha : kStBinary};
      ++k.seg_cnt;
    }
    // A key ends with ';' or with the text. A ';' at the very end is accepted too, since the loop
    // then finds nothing more to read.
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
    // Refuses a keyless row that asks for keyed organisation outright. A keyless row with
    // organisation 0, such as INST, passes, and build leaves it the organisation INIT_FDB gives.
    if (k.key_cnt == 0 && kCatalogue[i].org == kOrgKeyed) return false;
    for (u8 j = 0; j < k.key_cnt; ++j) {
      u32 sum = 0;
      for (u8 s = k.keys[j].first; s < k.keys[j].first + k.keys[j].seg_cnt; ++s) {
        // The sum is taken in int, so two 16-bit values cannot wrap. A segment may end exactly at
        // the record's end, as FRAME's 975/1 does in 976 bytes.
        if (k.segs[s].length == 0 || k.segs[s].offset + k.segs[s].length > kCatalogue[i].rec_len) return false;
        sum += k.segs[s].length;
      }
      // The limit holds for the key as a whole, not for a segment: EXCEPT's seven segments add up
      // to 118.
      if (sum > 0xFF) return false;
      for (u8 m = 0; m < j; ++m)
        if (k.keys[m].key_num == k.keys[j].key_num) return false;
    }
  }
  return true;
}
static_assert(rows_sound(), "a catalogue row is malformed or a key segment lies outside its record");

// The two maxima are taken separately and may come from different rows: five keys from ELEMENT and
// FIELD, eleven segments from STMT. Too small a constant already fails in the parser; this also
// catches one that is too large.
constexpr bool counts_are_largest() {
  u8 keys = 0, segs = 0;
  for (const cat_keys &k : kKeys) {
    keys = k.key_cnt > keys ? k.key_cnt : keys;
    segs = k.seg_cnt > segs ? k.seg_cnt : segs;
  }
  return keys == kCatKeys && segs == kCatSegs;
}
static_assert(counts_are_largest(), "kCatKeys and kCatSegs must be the largest counts of the catalogue");

// Being consteval, a lookup that reaches the throw does not compile, so a misspelt label is found
// at build time and no search is left at run time.
consteval int row(std::string_view label) {
  for (int i = 0; i < kRows; ++i)
    if (kCatalogue[i].label == label) return i;
  throw "no such file in the catalogue";
}

// Fills the descriptor, its keys and segments from the row, then sets the path.
void build(int i, FDB *fdb, KDB *kdb, SDB *sdb, const char *app = nullptr, const char *ver = nullptr, u32 scope = 0) {
  const cat_row &f = kCatalogue[i];
  const cat_keys &k = kKeys[i];
  // Without keys the descriptor gets a null key array and the loop below does nothing, so
  // constructors of keyless files may pass null for both arrays.
  INIT_FDB(fdb, f.fi_class, f.rec_len, f.var_len, k.key_cnt != 0 ? kdb : nullptr, k.key_cnt);
  if (f.org != 0) fdb->org = f.org;
  // Adds to the options INIT_FDB has set instead of replacing them.
  fdb->options |= f.options;
  for (u8 j = 0; j < k.key_cnt; ++j) {
    const key_spec &ks = k.keys[j];
    // The caller's arrays take the layout of the parsed row, so sdb needs room for the segments of
    // all its keys together. APPL's key 1 refers to sdb[2] and counts three.
    INIT_KDB(&kdb[j], ks.key_num, kAscending, ks.flags, &sdb[ks.first], ks.seg_cnt);
    for (u8 s = ks.first; s < ks.first + ks.seg_cnt; ++s)
      init_sdb_func(&sdb[s], k.segs[s].fld_num, k.segs[s].offset, k.segs[s].length, k.segs[s].type, kAscending);
  }
  // The copy adds no terminator; the ninth byte, zeroed here, ends a name of full width such as
  // DATABASE.
  char name[9] = {};
  f.label.copy(name, 8);
  switch (f.path) {
    case cat_path::sa:
      INIT_SA_PATH(fdb, name, kPathData);
      break;
    case cat_path::src:
      // The one path kind that reads app and ver, which are null by default; a constructor for
      // such a row must pass both.
      INIT_SRC_PATH(fdb, app, ver, name, kPathData);
      break;
    case cat_path::la:
      INIT_LA_PATH(fdb, "00", name, kPathData);
      break;
    case cat_path::unique:
      INIT_UNIQUE_PATH(fdb, f.prefix, f.code, kPathData);
      break;
    case cat_path::tmp:
      // No kind is passed, so the path keeps the one INIT_FDB left in it.
      INIT_TMP_PATH(fdb, "0LA", "00", name, scope);
      break;
  }
}

}  // namespace
}  // namespace velt

using velt::build;
using velt::row;

// ---- The owner of a catalogue file ----

velt::cat_file::~cat_file() {
  // The count is compared with the one at construction, not with zero: an owner made while another
  // exception is already unwinding sees 1 both times and still closes its file.
  if (a_ != nullptr && std::uncaught_exceptions() == unwinds_) FM_CLOSE(a_, 0);
}

// An owner holds one file at a time, since a second open would overwrite the only reference to the
// first. After close or release it may open again.
u8 velt::cat_file::open(u32 scope, u32 options, u8 access, u8 share) {
  assert(a_ == nullptr);
  const u8 r = FM_OPEN(&fdb_, scope, options, access, share);
  a_ = r ? fdb_.fi_arb.get() : nullptr;
  return r;
}

u8 velt::cat_file::create(u32 scope, u32 size_hint, u32 options, u8 access, u8 share) {
  assert(a_ == nullptr);
  const u8 r = FM_CREATE(&fdb_, scope, size_hint, options, access, share);
  // A create that does not leave the file open leaves nothing to own. The flag is read from the
  // descriptor after the call, not from the argument.
  a_ = r && (fdb_.options & kFoCreateOpen) ? fdb_.fi_arb.get() : nullptr;
  return r;
}

arb *velt::cat_file::release() {
  arb *a = a_;
  a_ = nullptr;
  return a;
}

// Ownership is given up before FM_CLOSE runs, so the destructor does not try again after a close
// that fails.
u8 velt::cat_file::close(u16 options) {
  arb *a = release();
  return a != nullptr ? FM_CLOSE(a, options) : 1;
}

// ---- Path initialisers ----

void INIT_SA_PATH(FDB *fdb, const char *file, u8 kind) {
  // The path fields have fixed widths and no terminator. The source application and version are
  // not written here and keep what INIT_FDB left, so that call has to come first.
  log_path &p = fdb->path;
  std::memcpy(p.app, "0SA", 3);
  std::memcpy(p.ver, "00", 2);
  ut_cpy_fill(p.file, file, 8);
  SET_BLANK(p.db, 3);
  p.kind = kind;
}

void INIT_SRC_PATH(FDB *fdb, const char *app, const char *ver, const char *file, u8 kind) {
  log_path &p = fdb->path;
  // The path's own application is the fixed 0AD; the application and version given go into the
  // source fields.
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
  // The database field and the kind are left as they are.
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
  // With prefix "II" and code " I" the application becomes " II" and the database "  I". The file
  // name stays blank, so these two fields alone tell such files apart.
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

void INIT_ENTRY_FDB(FDB *fdb) {
  // This descriptor has no catalogue row, so the compile-time checks above do not cover it.
  INIT_FDB(fdb, kClassMemory, kEntryLen, 0, nullptr, 0);
  // Set after INIT_FDB, which fills in an organisation of its own.
  fdb->org = kOrgRelative;
  INIT_LA_PATH(fdb, "00", "ENTRY   ", kPathData);
}

void INIT_DBITMAP_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  build(row("BITMAP"), fdb, kdb, sdb, app, ver);
}
// The row's label, not the constructor's name, becomes the file name in the path: CHILD here.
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
void INIT_DXCEPT_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  build(row("EXCEPT"), fdb, kdb, sdb, app, ver);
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
// The key of this row has eleven segments and fills sdb to kCatSegs.
void INIT_DSTMT_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  build(row("STMT"), fdb, kdb, sdb, app, ver);
}
void INIT_DTOKEN_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  build(row("TOKEN"), fdb, kdb, sdb, app, ver);
}

void INIT_ERR_FDB(FDB *fdb) { build(row("ERROR"), fdb, nullptr, nullptr); }
void INIT_CMPL_ERR_FDB(FDB *fdb, KDB *kdb, SDB *sdb) { build(row("CMPLERR"), fdb, kdb, sdb); }
void INIT_IFNS_FDB(FDB *fdb, KDB *kdb, SDB *sdb) { build(row("IFNS"), fdb, kdb, sdb); }
void INIT_INST_FDB(FDB *fdb) { build(row("INST"), fdb, nullptr, nullptr); }
void INIT_TOC_FDB(FDB *fdb) { build(row("TOC"), fdb, nullptr, nullptr); }
// The scope ends up in the path; the two nulls are not read for a row of this path kind.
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

// Compares exactly three bytes, with case: "0SAX" counts as the system's own and "0sa" does not.
// The caller must supply at least three readable characters, and no terminator is needed.
u8 IS_ZOZ_AP(const char *app) {
  static constexpr const char *kOwn[] = {"0AD", "0SU", "0DF", "0SA", "0DB", "SQL", "1LT", "0RG", "0LA"};
  for (const char *own : kOwn)
    if (std::memcmp(app, own, 3) == 0) return 1;
  return 0;
}
