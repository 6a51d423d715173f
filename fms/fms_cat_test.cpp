/*
 * Builds catalogue descriptors through their public constructors and compares them with values
 * written out by hand, then runs the owning class against a live file manager. A table pairs each
 * constructor under test with its padded file name; the descriptor tests go through it, either row
 * by row or by looking a name up, and build a new descriptor every time. Key layout, record
 * lengths, field positions and paths are checked in separate tests. The last test needs the
 * engine's memory, book and scope set up first, and its blocks follow one file through being
 * closed, handed on and unwound.
 */
#include "fms/fms_cat.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "fms/ut_pass.h"
#include "types/delem.h"

namespace {
namespace fms_cat_test {

// One descriptor as a constructor leaves it, in engine-region storage (the
// test runs on the engine stack).
struct desc {
  // The descriptor refers to kdb, and its keys refer into sdb, so a desc copied elsewhere would
  // still refer to the arrays of the first one.
  FDB fdb;
  KDB kdb[kCatKeys];
  SDB sdb[kCatSegs];
};

using ctor = void (*)(desc *);

// Pairs a constructor with the name it must put in the path; the function pointer hides the
// differing argument lists.
struct file {
  const char *name;  // the path's file name, blank-padded
  ctor build;
};

// Every constructor, design files for application "ORD" version "01",
// query temporaries at scope 5.
#define SA(name, f)                                   \
  {                                                   \
    name, [](desc *d) { f(&d->fdb, d->kdb, d->sdb); } \
  }
// The lambdas capture nothing, which is what lets them convert to the plain function pointer of
// the table.
#define SRC(name, f)                                               \
  {                                                                \
    name, [](desc *d) { f(&d->fdb, d->kdb, d->sdb, "ORD", "01"); } \
  }
#define TMP(name, f)                                     \
  {                                                      \
    name, [](desc *d) { f(&d->fdb, d->kdb, d->sdb, 5); } \
  }
// The macros are chosen by argument list, not by path kind, so CMPLERR and IFNS go through SA as
// well. IFNS, INST and TOC have blank names because their paths carry no file name; IFNS stands
// first of the three, and a lookup by a blank name relies on that.
const file kFiles[] = {
    SA("APPL    ", INIT_DAP_FDB),
    SA("DATABASE", INIT_DDB_FDB),
    SA("DBXAP   ", INIT_DDBXAP_FDB),
    SA("USER    ", INIT_DUSR_FDB),
    SA("PROFILE ", INIT_DPROF_FDB),
    SA("PRINTER ", INIT_DPRTR_FDB),
    SA("FORM    ", INIT_DFORM_FDB),
    SA("KEYMAP  ", INIT_DKEYMAP_FDB),
    SA("DFLTMAP ", INIT_DDFLTMAP_FDB),
    SA("SYSDIR  ", INIT_DSYSDIR_FDB),
    SA("SYSDFLT ", INIT_DSYSDFLT_FDB),
    {"SYSPARM ", [](desc *d) { INIT_DSYSPARM_FDB(&d->fdb); }},
    SRC("BITMAP  ", INIT_DBITMAP_FDB),
    SRC("CHILD   ", INIT_DCHLD_FDB),
    SRC("CHR     ", INIT_DCHR_FDB),
    SRC("DOMAIN  ", INIT_DDOM_FDB),
    SRC("ELEMENT ", INIT_DELEM_FDB),
    SRC("EXCEPT  ", INIT_DXCEPT_FDB),
    SRC("FILE    ", INIT_DFI_FDB),
    SRC("FIELD   ", INIT_DFLD_FDB),
    SRC("FRAME   ", INIT_DFRM_FDB),
    SRC("INITIAL ", INIT_DINIT_FDB),
    SRC("ITEM    ", INIT_DITM_FDB),
    SRC("PROCESS ", INIT_DPROC_FDB),
    SRC("RECORD  ", INIT_DREC_FDB),
    SRC("ROW     ", INIT_DROW_FDB),
    SRC("SELECT  ", INIT_DSLCT_FDB),
    SRC("STMT    ", INIT_DSTMT_FDB),
    SRC("TOKEN   ", INIT_DTOKEN_FDB),
    {"ERROR   ", [](desc *d) { INIT_ERR_FDB(&d->fdb); }},
    SA("CMPLERR ", INIT_CMPL_ERR_FDB),
    SA("        ", INIT_IFNS_FDB),
    {"        ", [](desc *d) { INIT_INST_FDB(&d->fdb); }},
    {"        ", [](desc *d) { INIT_TOC_FDB(&d->fdb); }},
    TMP("QPARM   ", INIT_QPARM_FDB),
    TMP("QSLCT   ", INIT_QSLCT_FDB),
    TMP("QSORT   ", INIT_QSORT_FDB),
    TMP("QTAG    ", INIT_QTAG_FDB),
};
#undef SA
#undef SRC
#undef TMP

desc built(ctor f) {
  velt::fm_fill_templates();
  desc d;
  // Filling with 0x55 first makes a field that a constructor forgets show up as a wrong value,
  // where zeroed storage could pass for a correct one.
  std::memset(&d, 0x55, sizeof d);
  f(&d);
  return d;
}

// The path's text fields, separated by '|'.
std::string path_of(const FDB &f) {
  const log_path &p = f.path;
  // The lengths are explicit because the fields have no terminator. Scope and kind are not part of
  // this text and need checks of their own.
  return std::string(p.app, 3) + "|" + std::string(p.ver, 2) + "|" + std::string(p.file, 8) + "|" +
         std::string(p.db, 3) + "|" + std::string(p.src_app, 3) + "|" + std::string(p.src_ver, 2);
}

// Matches by prefix, so "APPL" finds "APPL    ", and the first match in table order wins. An
// unknown name throws and fails the test instead of yielding some other file's descriptor.
const file &named(const char *name) {
  for (const file &f : kFiles)
    if (std::string(f.name).starts_with(name)) return f;
  throw std::runtime_error(name);
}

TEST(Catalogue, EveryKeyLiesWithinItsRecord) {
  for (const file &f : kFiles) {
    desc d = built(f.build);
    const FDB &fdb = d.fdb;
    EXPECT_EQ(std::string(fdb.path.file, 8), f.name);
    // A file without keys must not claim keyed organisation or refer to a key array; the checks on
    // keys do not apply to it.
    if (fdb.key_cnt == 0) {
      EXPECT_NE(fdb.org, kOrgKeyed) << f.name;
      EXPECT_FALSE(fdb.kdb) << f.name;
      continue;
    }
    EXPECT_EQ(fdb.org, kOrgKeyed) << f.name;
    // The descriptor must refer to the array the caller supplied, not to storage of the
    // catalogue's own.
    EXPECT_EQ(fdb.kdb.get(), d.kdb) << f.name;
    for (u8 k = 0; k < fdb.key_cnt; ++k) {
      const KDB &kdb = d.kdb[k];
      EXPECT_EQ(kdb.dir, '+') << f.name;
      EXPECT_EQ(kdb.key_len, 0) << f.name;
      // Masks out the one flag a key text can set; any other bit is an error.
      EXPECT_EQ(kdb.flags & ~kKeyDups, 0) << f.name;
      ASSERT_GT(kdb.seg_cnt, 0) << f.name << " key " << int(kdb.key_num);
      for (u8 s = 0; s < kdb.seg_cnt; ++s) {
        const SDB &sdb = kdb.sdb.get()[s];
        // A segment reference outside this descriptor's own array ends the test here, before the
        // segment's fields are read through it.
        ASSERT_GE(&sdb, d.sdb) << f.name;
        ASSERT_LT(&sdb, d.sdb + kCatSegs) << f.name;
        EXPECT_GT(sdb.length, 0) << f.name;
        EXPECT_LE(sdb.offset + sdb.length, fdb.rec_len) << f.name << " key " << int(kdb.key_num);
        EXPECT_TRUE(sdb.type == kStAlpha || sdb.type == kStBinary) << f.name;
        EXPECT_EQ(sdb.order, '+') << f.name;
      }
    }
  }
}

// The record lengths stored files have: the catalogue's row of every file
// and the lengths other parts take from it (cat_rec_len), against the sizes
// pinned here and the records laid out elsewhere.
TEST(Catalogue, RecordLengthsAreThePinnedSizesOfTheRecords) {
  // The files with blank path names cannot be looked up by label, so IFNS, INST and TOC are pinned
  // in the second table.
  struct {
    const char *file;
    u16 rec_len;
  } cases[] = {
      {"APPL", 324},   {"DATABASE", 424}, {"DBXAP", 176},   {"USER", 436},     {"PROFILE", 1340}, {"PRINTER", 328},
      {"FORM", 252},   {"KEYMAP", 548},   {"DFLTMAP", 548}, {"SYSDIR", 576},   {"SYSDFLT", 572},  {"SYSPARM", 508},
      {"BITMAP", 212}, {"CHILD", 188},    {"CHR", 64},      {"DOMAIN", 584},   {"ELEMENT", 592},  {"EXCEPT", 2196},
      {"FILE", 304},   {"FIELD", 604},    {"FRAME", 976},   {"INITIAL", 1013}, {"ITEM", 204},     {"PROCESS", 440},
      {"RECORD", 212}, {"ROW", 296},      {"SELECT", 144},  {"STMT", 152},     {"TOKEN", 60},     {"ERROR", 1265},
      {"QPARM", 1644}, {"QSLCT", 112},    {"QSORT", 92},    {"QTAG", 1064},
  };
  // Goes through the constructor, so it checks the length that reaches the descriptor and not just
  // the one in the row.
  for (const auto &c : cases) EXPECT_EQ(built(named(c.file).build).fdb.rec_len, c.rec_len) << c.file;
  // These are the constants and record types other code sizes its buffers by; each must agree with
  // the same pinned number.
  struct {
    const char *what;
    u32 used;
    u32 pinned;
  } taken[] = {
      {"ELEMENT record", sizeof(DELEM), 592},
      {"SYSDIR", kSysdirLen, 576},
      {"SYSDFLT", kSysdfltLen, 572},
      {"APPL", kApplLen, 324},
      {"DATABASE", kDatabaseLen, 424},
      {"USER", velt::kUsrRecLen, 436},
      {"TOKEN", kTokenRecLen, 60},
      {"IFNS", velt::cat_rec_len("IFNS"), 32},
      {"INST", velt::cat_rec_len("INST"), 2024},
      {"TOC", velt::cat_rec_len("TOC"), 12},
  };
  for (const auto &t : taken) EXPECT_EQ(t.used, t.pinned) << t.what;
}

TEST(Catalogue, KeySegmentsWhereReadersFindTheFields) {
  // Key segments (key number, segment index) against the offsets other
  // code reads the same fields at.
  struct {
    const char *file;
    u8 key;
    u8 seg;
    u32 offset;
    u32 length;
  } cases[] = {
      {"APPL", 0, 0, 4, 3},  // application id
      {"APPL", 0, 1, 7, 2},  // version
      {"DATABASE", 0, 0, 0, 3},
      {"SYSDIR", 0, 0, kSysdirDbOff, 3},
      {"SYSDIR", 0, 1, 3, 3},
      {"SYSDIR", 0, 2, 6, 2},
      {"SYSDIR", 0, 3, 8, 8},
      {"SYSDFLT", 0, 0, 0, 30},  // FMS group
      {"SYSDFLT", 0, 1, 30, 2},  // driver type
      {"USER", 0, 0, 0, 3},
      {"USER", 1, 0, velt::kUserLoginOff, velt::kUserLoginLen},
      {"ELEMENT", 0, 0, offsetof(DELEM, elem_name), sizeof(DELEM::elem_name)},
      {"ELEMENT", 1, 0, offsetof(DELEM, wrk_flag), 1},
      {"ELEMENT", 1, 1, offsetof(DELEM, elem_name), sizeof(DELEM::elem_name)},
      {"ELEMENT", 3, 0, offsetof(DELEM, elem_no), 4},
  };
  for (const auto &c : cases) {
    desc d = built(named(c.file).build);
    const KDB *kdb = nullptr;
    // Finds the key by its number, because cases name key numbers and not positions in the array.
    for (u8 k = 0; k < d.fdb.key_cnt; ++k)
      if (d.kdb[k].key_num == c.key) kdb = &d.kdb[k];
    // Stops here when the key is missing, since the lines below go through the pointer.
    ASSERT_NE(kdb, nullptr) << c.file << " key " << int(c.key);
    ASSERT_LT(c.seg, kdb->seg_cnt) << c.file;
    // The index counts within the key: segment 1 of ELEMENT's key 1 is the third segment of the
    // whole row, at offset 5 with length 22.
    EXPECT_EQ(kdb->sdb.get()[c.seg].offset, c.offset) << c.file << " key " << int(c.key);
    EXPECT_EQ(kdb->sdb.get()[c.seg].length, c.length) << c.file << " key " << int(c.key);
  }
}

TEST(Catalogue, FieldsOtherPartsReadLieWithinTheRecord) {
  struct {
    const char *file;
    u32 offset;
    u32 length;
  } cases[] = {
      {"APPL", 188, 60},  // default date mask
      {"APPL", 256, 30},  // FMS group
      {"DATABASE", velt::kDatabaseVerOff, 2},
      {"DATABASE", 332, 30},  // FMS group
      {"SYSPARM", 248, 60},   // default date mask
      {"SYSDIR", kSysdirPathOff, kCatPathLen},
      {"SYSDIR", 308, 256},  // FMS controls
      {"SYSDIR", 568, 8},    // structure date
      {"SYSDFLT", kSysdfltPathOff, kCatPathLen},
      {"SYSDFLT", kSysdfltCtlOff, kCatPathLen},
      {"USER", 202, 30},  // password
  };
  // A field may end exactly at the end of the record: the structure date of SYSDIR gives 568 + 8 =
  // 576, its full length.
  for (const auto &c : cases) EXPECT_LE(c.offset + c.length, built(named(c.file).build).fdb.rec_len) << c.file;
}

TEST(Catalogue, PathsClassesAndOrganisations) {
  // Organisation 3 belongs to the files with keys and 1 to those read by record number. The
  // closing "00" of most paths is the source version INIT_FDB leaves; only design files replace
  // it.
  struct {
    const char *file;
    const char *path;
    u32 scope;
    u8 fi_class;
    u8 org;
    u8 var_len;
    u32 options;
  } cases[] = {
      {"APPL", "0SA|00|APPL    |   |   |00", 0, 1, 3, 0, 0},
      {"SYSPARM", "0SA|00|SYSPARM |   |   |00", 0, 1, 1, 0, 0},  // read by record number
      {"ELEMENT", "0AD|00|ELEMENT |   |ORD|01", 0, 1, 3, 0, 0},  // a design file of ORD version 01
      {"INITIAL", "0AD|00|INITIAL |   |ORD|01", 0, 1, 3, 1, 0},
      {"ERROR", "0LA|00|ERROR   |   |   |00", 0, 2, 1, 0, 0},
      {"        ", " II|00|        |  I|   |00", 0, 2, 3, 0, 0},  // IFNS: a private memory file
      {"QPARM", "0LA|00|QPARM   |   |   |00", 5, 2, 3, 0, 0},     // the caller's scope in the path
      {"QSLCT", "0LA|00|QSLCT   |   |   |00", 5, 2, 3, 0, kFoScopedTmp},
      {"QTAG", "0LA|00|QTAG    |   |   |00", 5, 2, 3, 1, 0},
  };
  for (const auto &c : cases) {
    desc d = built(named(c.file).build);
    EXPECT_EQ(path_of(d.fdb), c.path) << c.file;
    // Holds for the query temporaries too, although their path initialiser does not set the kind.
    EXPECT_EQ(d.fdb.path.kind, kPathData) << c.file;
    EXPECT_EQ(d.fdb.path.scope, c.scope) << c.file;
    EXPECT_EQ(d.fdb.fi_class, c.fi_class) << c.file;
    EXPECT_EQ(d.fdb.org, c.org) << c.file;
    EXPECT_EQ(d.fdb.var_len, c.var_len) << c.file;
    EXPECT_EQ(d.fdb.options, c.options) << c.file;
  }
  // The three private memory files of the interpreter and debugger differ
  // in their application and database codes.
  struct {
    // Calls the constructors directly, because the three share a blank file name and a lookup
    // would return IFNS for each of them.
    void (*build)(desc *);
    const char *app_db;
  } unique[] = {
      {[](desc *d) { INIT_IFNS_FDB(&d->fdb, d->kdb, d->sdb); }, " II  I"},
      {[](desc *d) { INIT_INST_FDB(&d->fdb); }, " IN IN"},
      {[](desc *d) { INIT_TOC_FDB(&d->fdb); }, " DB TC"},
  };
  for (const auto &u : unique) {
    desc d = built(u.build);
    // Joins two three-character fields: " II" and "  I" give " II  I".
    EXPECT_EQ(std::string(d.fdb.path.app, 3) + std::string(d.fdb.path.db, 3), u.app_db);
  }
}

TEST(Catalogue, PathInitialisersTakeFixedWidthFields) {
  velt::fm_fill_templates();
  FDB fdb;
  // Supplies the fields the path initialisers leave alone, here the blank source application and
  // the source version "00".
  INIT_FDB(&fdb, kClassDisk, 10, 0, nullptr, 0);
  // An 8-character field without a terminating NUL, and short texts.
  const char name[8] = {'O', 'R', 'D', 'E', 'R', 'S', '0', '1'};
  // The name must be cut off at eight characters without looking for a terminator, while the
  // version "2" is padded to "2 ".
  INIT_DB_PATH(&fdb, "DB1", "APX", "2", name, kPathNewdata);
  EXPECT_EQ(path_of(fdb), "APX|2 |ORDERS01|DB1|   |00");
  EXPECT_EQ(fdb.path.kind, kPathNewdata);
  // Reuses the descriptor on purpose: the database "DB1" must be blanked, and the shorter name
  // must leave nothing of "ORDERS01" behind.
  INIT_LA_PATH(&fdb, "FR", "MESSAGE", 1);
  EXPECT_EQ(path_of(fdb), "0LA|FR|MESSAGE |   |   |00");
}

TEST(Catalogue, SystemApplications) {
  // The refused names each miss by little: "1SA", "0TA" and "0SB" differ from 0SA in the first,
  // second and third character, and "0sa" only in case.
  struct {
    const char *app;
    u8 own;
  } cases[] = {
      {"0AD", 1}, {"0SU", 1}, {"0DF", 1},  {"0SA", 1}, {"0DB", 1}, {"SQL", 1}, {"1LT", 1},
      {"0RG", 1}, {"0LA", 1}, {"0SAX", 1},  // three characters are compared
      {"1SA", 0}, {"0TA", 0}, {"0SB", 0},  {"0sa", 0}, {"ORD", 0}, {"0DN", 0}, {"   ", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(IS_ZOZ_AP(c.app), c.own) << c.app;
}

// The owner of a catalogue file closes what it opened when it goes, unless
// the file was closed or handed on first; going by an unwind, it leaves the
// file to the release of the level.
TEST(CatalogueFile, TheOwnerClosesWhatItOpened) {
  velt::mm_bind();
  ASSERT_TRUE(fm_testing::fresh_book());
  velt::fm_scope_register();
  // A query temporary: a memory file whose record length no table has.
  static const auto is_open = [] {
    // Looks for QPARM's record length, 1644, which no other catalogue row has. The lambda is
    // static so that the callback given to MARK can call it without a capture.
    for (auto *p = velt::lst_first<PFB>(fm_pfb); p != nullptr; p = velt::lst_next(p, &PFB::all_link))
      if (p->rec_len == velt::cat_rec_len("QPARM")) return true;
    return false;
  };
  {
    velt::cat_file f(INIT_QPARM_FDB, com->base_scope);
    // With kFoCreateOpen the create leaves the file open and owned, so the end of this block has
    // to close it.
    ASSERT_TRUE(f.create(com->base_scope, 0, kFoCreateOpen | kFoNoDict, 0x0F, 0x0F)) << f.status();
    EXPECT_NE(f.file(), nullptr);
    EXPECT_TRUE(is_open());
  }
  EXPECT_FALSE(is_open());

  arb *kept = nullptr;
  {
    velt::cat_file f(INIT_QPARM_FDB, com->base_scope);
    ASSERT_TRUE(f.open(com->base_scope, kFoNoDict, 0x0F, 0x0F)) << f.status();
    // From here the owner holds nothing and its destructor does nothing; the test must close the
    // file through the block it kept.
    kept = f.release();
    EXPECT_EQ(f.file(), nullptr);
  }
  EXPECT_TRUE(is_open());
  EXPECT_TRUE(FM_CLOSE(kept, 0));
  EXPECT_FALSE(is_open());

  {
    velt::cat_file f(INIT_QPARM_FDB, com->base_scope);
    // Closing with nothing open counts as success and leaves the owner usable for the open that
    // follows.
    EXPECT_EQ(f.close(), 1);  // nothing open
    ASSERT_TRUE(f.open(com->base_scope, kFoNoDict, 0x0F, 0x0F)) << f.status();
    EXPECT_TRUE(f.close());
    EXPECT_FALSE(is_open());
  }

  const u32 end = MARK(
      kMarkNested,
      +[](void *) {
        velt::cat_file f(INIT_QPARM_FDB, com->base_scope);
        // Opened in the scope of the nested level, not in the base scope as in the blocks above,
        // so that the release of that level covers it.
        ASSERT_TRUE(f.open(com->level, kFoNoDict, 0x0F, 0x0F)) << f.status();
        EXPECT_TRUE(is_open());
        // The unwind raises the exception count above the one the owner recorded, so its
        // destructor leaves the file alone; MARK then returns this code.
        velt::unwind_to_frame(kEndCancel);
      },
      nullptr, ut_cleanup);
  EXPECT_EQ(end, kEndCancel);
  // With the destructor standing aside, the file must have been closed by the release of the
  // level.
  EXPECT_FALSE(is_open());
}

}  // namespace fms_cat_test
}  // namespace
