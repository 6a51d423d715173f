// 0LA's files of the engine's own layout as velt_mkdata builds them from
// data/sysapps: each file's descriptor read back from the 0LA SUMMARY (as
// the bootstrap reads it) and its FILE record equal the catalogue's, which
// the engine uses for these files: MESSAGE, which the language selection
// opens; ERROR and CMPLERR, which the run time creates and its error
// processes read; the query files, which compiled query modules use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "dict/bs.h"
#include "dict/dd.h"
#include "dict/testing/dd_files.h"
#include "fms/fms.h"
#include "fms/la.h"
#include "proctypes/ap.h"
#include "proctypes/fp.h"
#include "proctypes/op.h"
#include "query/rt_scan.h"
#include "runtime/pi_mlog.h"

namespace {

namespace fs = std::filesystem;

std::string head(u32 cls, u32 org, u32 len, u32 var) {
  return "class=" + std::to_string(cls) + " org=" + std::to_string(org) + " len=" + std::to_string(len) +
         " var=" + std::to_string(var);
}

// A descriptor as one line: class, organisation, record length, variable
// flag, then each key ("key N unique" or "dups") with its segments
// offset/length/type.
std::string shape(const FDB &f) {
  std::string s = head(f.fi_class, f.org, f.rec_len, f.var_len);
  for (u8 k = 0; k < f.key_cnt; ++k) {
    const KDB &kd = f.kdb.get()[k];
    s += " key " + std::to_string(kd.key_num) + ((kd.flags & kKeyDups) != 0 ? " dups:" : " unique:");
    for (u8 i = 0; i < kd.seg_cnt; ++i) {
      const SDB &sd = kd.sdb.get()[i];
      s += " " + std::to_string(sd.offset) + "/" + std::to_string(sd.length) + "/" +
           std::to_string(sd.type & ~kStSigned);
    }
  }
  return s;
}

// The FILE record's own account of the same: class, organisation, record
// length, variable flag, then each key's segment count and length.
std::string file_shape(const std::vector<u8> &r) {
  std::string s = head(r[kFiClass], r[kFiOrg], velt::get_u16le(r.data() + kFiRecLen), r[kFiVarLen] == '1' ? 1 : 0);
  const u8 keys = r[kFiOrg] == kOrgKeyed ? r[kFiKeyCnt] : 0;
  for (u8 k = 0; k < keys; ++k)
    s += " key " + std::to_string(r[kFiKeySegs + k]) + "x" +
         std::to_string(velt::get_u16le(r.data() + kFiKeyLen + 2 * k));
  return s;
}

std::string file_shape(const FDB &f) {
  std::string s = head(f.fi_class, f.org, f.rec_len, f.var_len);
  for (u8 k = 0; k < f.key_cnt; ++k) {
    const KDB &kd = f.kdb.get()[k];
    u32 len = 0;
    for (u8 i = 0; i < kd.seg_cnt; ++i) len += kd.sdb.get()[i].length;
    s += " key " + std::to_string(kd.seg_cnt) + "x" + std::to_string(len);
  }
  return s;
}

// The shipped messages, tokens and system applications as the build's
// velt_mkdata built them (its staging root), in a data root of the test's
// own.
void build_root(std::string *root) {
  const char *tmp = std::getenv("TMPDIR");
  *root = (fs::path(tmp != nullptr ? tmp : "/tmp") / ("velt-0la-" + std::to_string(::getpid()))).string();
  fs::remove_all(*root);
  std::error_code ec;
  fs::copy(VELT_STAGING_ROOT, *root, fs::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << VELT_STAGING_ROOT << ": " << ec.message();
}

TEST(Dictionary0LA, TheEnginesFilesAreTheCatalogues) {
  const struct {
    const char *name;
    void (*init)(FDB *, KDB *, SDB *);
  } files[] = {
      {"MESSAGE", [](FDB *f, KDB *k, SDB *s) { INIT_DMSG_FDB(f, k, s, "00"); }},
      {"ERROR", [](FDB *f, KDB *, SDB *) { INIT_ERR_FDB(f); }},
      {"CMPLERR", INIT_CMPL_ERR_FDB},
      {"QPARM", [](FDB *f, KDB *k, SDB *s) { INIT_QPARM_FDB(f, k, s, 0); }},
      {"QSLCT", [](FDB *f, KDB *k, SDB *s) { INIT_QSLCT_FDB(f, k, s, 0); }},
      {"QSORT", [](FDB *f, KDB *k, SDB *s) { INIT_QSORT_FDB(f, k, s, 0); }},
      {"QTAG", [](FDB *f, KDB *k, SDB *s) { INIT_QTAG_FDB(f, k, s, 0); }},
  };
  std::string root;
  ASSERT_NO_FATAL_FAILURE(build_root(&root));
  std::string text;
  ASSERT_TRUE(velt::bs_read_text((root + "/00/0LA/Data/SUMMARY").c_str(), &text));
  velt::bs_summary sum(text.data(), text.size());
  ASSERT_TRUE(sum.header()) << sum.err();
  std::map<std::string, std::string> built;
  for (;;) {
    velt::bs_file f;
    const int r = sum.next(&f);
    ASSERT_NE(r, velt::kBsBad) << sum.err();
    if (r == velt::kBsEnd) break;
    velt::bs_desc got{};
    velt::bs_describe(f, &got);
    built[std::string(f.name, ut_buflen(f.name, 8))] = shape(got.fdb);
  }
  dd_testing::name_root(root.c_str());
  ASSERT_TRUE(dd_testing::start_on_root());
  for (const auto &row : files) {
    SCOPED_TRACE(row.name);
    struct {
      FDB fdb;
      KDB kdb[kCatKeys];
      SDB sdb[kCatSegs];
    } want{};
    row.init(&want.fdb, want.kdb, want.sdb);
    EXPECT_EQ(built[row.name], shape(want.fdb));
    const std::vector<u8> r = dd_testing::file_rec_of("0LA", row.name);
    ASSERT_EQ(r.size(), kFileRecLen);
    EXPECT_EQ(file_shape(r), file_shape(want.fdb));
  }
  fs::remove_all(root);
}

// The DEFINE file, whose one record a DEFINE statement reads: a memory file
// of 115 bytes with its fields where the interpreter reads them (binaries
// for the position, the size and the numeric option, text for the rest).
TEST(Dictionary0LA, TheDefineRecordIsLaidOutForRunTimeItems) {
  std::string root;
  ASSERT_NO_FATAL_FAILURE(build_root(&root));
  dd_testing::name_root(root.c_str());
  ASSERT_TRUE(dd_testing::start_on_root());
  const std::vector<u8> r = dd_testing::file_rec_of("0LA", "DEFINE");
  ASSERT_EQ(r.size(), kFileRecLen);
  EXPECT_EQ(r[kFiClass], 2);
  EXPECT_EQ(velt::get_u16le(r.data() + kFiRecLen), 115);
  std::string got;
  for (const DELEM &e : dd_testing::elems_of("0LA", "DEFINE")) {
    const std::string name(e.elem_name, ut_buflen(e.elem_name, sizeof e.elem_name));
    if (name.find("FILLER") != std::string::npos) continue;
    got += name + " " + std::to_string(e.elem_off) + "/" + std::to_string(e.elem_len) +
           (e.elem_type == ET_BIN ? "b" : "") + "; ";
  }
  EXPECT_EQ(got,
            "DEFINE ROW 0/4b; DEFINE COLUMN 4/4b; DEFINE ROWS 8/4b; DEFINE COLUMNS 12/4b; DEFINE DSPL AP 16/3; "
            "DEFINE DSPL FIELD 19/22; DEFINE MASK 41/60; DEFINE NUM MASK 101/1; DEFINE INPUT 102/1; "
            "DEFINE BIT4 103/1; DEFINE HIDDEN 104/1; DEFINE ULINE 105/1; DEFINE BRIGHT 106/1; "
            "DEFINE INVERSE 107/1; DEFINE BLANK OK 109/1; DEFINE NUM OPTION 112/1b; DEFINE NUM DSPL 113/1; "
            "DEFINE RESERVED 114/1; ");
  fs::remove_all(root);
}

// The modification log, which the engine writes and the runtime
// application prints: a keyless memory file of 115 bytes in the order
// written, its fields where the engine puts them.
TEST(Dictionary0LA, TheModificationLogIsLaidOutAsTheEngineWritesIt) {
  std::string root;
  ASSERT_NO_FATAL_FAILURE(build_root(&root));
  dd_testing::name_root(root.c_str());
  ASSERT_TRUE(dd_testing::start_on_root());
  const std::vector<u8> r = dd_testing::file_rec_of("0LA", "STDMLOG");
  ASSERT_EQ(r.size(), kFileRecLen);
  EXPECT_EQ(r[kFiClass], 2);
  EXPECT_EQ(r[kFiOrg], kOrgSequential);
  EXPECT_EQ(velt::get_u16le(r.data() + kFiRecLen), velt::kMlogLen);
  std::string got;
  for (const DELEM &e : dd_testing::elems_of("0LA", "STDMLOG"))
    got += std::string(e.elem_name, ut_buflen(e.elem_name, sizeof e.elem_name)) + " " + std::to_string(e.elem_off) +
           "/" + std::to_string(e.elem_len) + (e.elem_type == ET_BIN ? "b" : "") + "; ";
  using namespace velt;
  const auto at = [](u32 off, u32 len, const char *b = "") {
    return std::to_string(off) + "/" + std::to_string(len) + b + "; ";
  };
  EXPECT_EQ(got, "ML KIND " + at(kMlogKind, 1, "b") + "ML AP " + at(kMlogAp, 3) + "ML NAME " + at(kMlogName, 30) +
                     "ML OCCURRENCE " + at(kMlogOcc, 1, "b") + "ML OLD VALUE " + at(kMlogOld, kMlogText) +
                     "ML NEW VALUE " + at(kMlogNew, kMlogText));
  fs::remove_all(root);
}

// The report's work files, which the engine writes and the standard
// heading processes read, and the action log's files: memory files of the engine's record
// lengths, each field where the engine puts it.
TEST(Dictionary0LA, TheReportWorkFilesAreLaidOutAsTheEngineWritesThem) {
  using namespace velt;
  const auto at = [](u32 off, u32 len, const char *b = "") {
    return std::to_string(off) + "/" + std::to_string(len) + b + "; ";
  };
  const struct {
    const char *name;
    u8 org;
    u16 len;
    std::string fields;
  } files[] = {
      {"STD", kOrgRelative, kStdLen,
       "STD PAGE " + at(std_rec::kPage, 4, "b") + "STD WIDTH " + at(std_rec::kWidth, 2, "b") + "STD IMAGE COUNTER " +
           at(std_rec::kImgCounter, 2, "b") + "STD COLUMN OWNER " + at(std_rec::kOwners, 2, "b x255") +
           "STD HEADING LINES " + at(std_rec::kHdgLines, 1, "b") + "STD TITLE " + at(std_rec::kTitle, 60) +
           "STD UNDERLINE " + at(std_rec::kUnderline, 1) + "STD HEADING MODE " + at(std_rec::kHdgMode, 1, "b") +
           "STD REBUILD " + at(std_rec::kRebuild, 1) + "STD FIRST SUBHEADING " + at(std_rec::kFirstSub, 1) +
           "STD LAST SUBHEADING " + at(std_rec::kLastSub, 1) + "STD PAGE HEADING " +
           at(std_rec::kPageHdg, std_rec::kAreaLen) + "STD COLUMN HEADING " + at(std_rec::kColHdg, std_rec::kAreaLen) +
           "STD DATE " + at(std_rec::kDate, 30) + "STD PAGE WORD " + at(std_rec::kPageWord, 30)},
      {"STDHITM", kOrgSequential, kStdhitmLen,
       "STDHITM COLUMN " + at(stdhitm_rec::kCol, 2, "b") + "STDHITM LENGTH " + at(stdhitm_rec::kLen, 2, "b") +
           "STDHITM IMAGE " + at(stdhitm_rec::kImg, 2, "b") + "STDHITM ALIGNMENT " + at(stdhitm_rec::kAlign, 1, "b") +
           "STDHITM HEADING 1 " + at(stdhitm_rec::kHdg1, 30) + "STDHITM HEADING 2 " + at(stdhitm_rec::kHdg2, 30)},
      {"STDHSUB", kOrgSequential, kStdhsubLen, "STDHSUB TEXT " + at(0, kStdhsubLen)},
      {"ALOGFAM", kOrgKeyed, kAlogFamLen,
       "AF AP " + at(alogfam_rec::kAp, 3) + "AF TYPE " + at(alogfam_rec::kType, 1, "b") + "AF NAME " +
           at(alogfam_rec::kName, 30) + "AF LOG ID " + at(alogfam_rec::kLogId, 4, "b") + "AF OWNER TYPE " +
           at(alogfam_rec::kOwnerType, 1, "b") + "AF OWNER NAME " + at(alogfam_rec::kOwnerName, 30)},
      {"STDALOG", kOrgKeyed, kStdAlogLen,
       "AL LOG ID " + at(stdalog_rec::kLogId, 4, "b") + "AL SEQUENCE " + at(stdalog_rec::kSeq, 4, "b") + "AL PROCESS " +
           at(stdalog_rec::kName, 30) + "AL LABEL " + at(stdalog_rec::kLabel, stdalog_rec::kLabelLen) + "AL FILE " +
           at(stdalog_rec::kFile, 8) + "AL RECORD " + at(stdalog_rec::kRecId, stdalog_rec::kRecIdLen) + "AL MESSAGE " +
           at(stdalog_rec::kText, stdalog_rec::kTextLen) + "AL FIRST " + at(stdalog_rec::kFirst, 1)},
      {"ALOGID", kOrgRelative, kAlogIdLen, "AI LOG ID " + at(0, 4, "b")},
      {"STDTSUM", kOrgSequential, kStdtsumLen,
       "STDTSUM COLUMN " + at(stdtsum_rec::kCol, 2, "b") + "STDTSUM LENGTH " + at(stdtsum_rec::kLen, 2, "b") +
           "STDTSUM TEXT " + at(stdtsum_rec::kText, 30)},
  };
  std::string root;
  ASSERT_NO_FATAL_FAILURE(build_root(&root));
  dd_testing::name_root(root.c_str());
  ASSERT_TRUE(dd_testing::start_on_root());
  for (const auto &f : files) {
    SCOPED_TRACE(f.name);
    const std::vector<u8> r = dd_testing::file_rec_of("0LA", f.name);
    ASSERT_EQ(r.size(), kFileRecLen);
    EXPECT_EQ(r[kFiClass], 2);
    EXPECT_EQ(r[kFiOrg], f.org);
    EXPECT_EQ(get_u16le(r.data() + kFiRecLen), f.len);
    std::string got;
    for (const DELEM &e : dd_testing::elems_of("0LA", f.name)) {
      const std::string name(e.elem_name, ut_buflen(e.elem_name, sizeof e.elem_name));
      // Fillers and a key's group take no field of their own.
      if (name.find("FILLER") != std::string::npos || e.fld_class == 2) continue;
      const std::string occurs = e.occurs > 1 ? " x" + std::to_string(e.occurs) : "";
      got += name + " " + at(e.elem_off, e.elem_len, ((e.elem_type == ET_BIN ? "b" : "") + occurs).c_str());
    }
    EXPECT_EQ(got, f.fields);
  }
  fs::remove_all(root);
}

// The scan's records as SCAN LIST passes them to the engine-driven scan
// routines: the scan record (a record area of 325 bytes), the display
// work file's line (keyed by its number) and ENTRY's scan fields, each
// field where the routines read or write it.
TEST(Dictionary0LA, TheScanRecordsAreLaidOutAsTheScanRoutinesUseThem) {
  using namespace velt;
  const auto at = [](u32 off, u32 len, const char *b = "") {
    return std::to_string(off) + "/" + std::to_string(len) + b + "; ";
  };
  namespace sr = rt_scan_rec;
  const struct {
    const char *name;
    u8 cls;
    u16 len;
    const char *prefix;  // the fields compared
    std::string fields;
  } files[] = {
      {"SCANREC", 0, sr::kLen, "SCR ",
       "SCR FILE AP " + at(sr::kAp, 3) + "SCR FILE NAME " + at(sr::kFiNam, 8) + "SCR TITLE " + at(sr::kTitle, 30) +
           "SCR HEADING 1 " + at(sr::kHead1, kRtCols) + "SCR HEADING 2 " + at(sr::kHead2, kRtCols) + "SCR STATUS " +
           at(sr::kStatus, 1, "b") + "SCR VERSION " + at(sr::kVer, 2) + "SCR LINES " + at(sr::kLines, 2, "b") +
           "SCR CHOSEN LINE " + at(sr::kChosen, 2, "b") + "SCR TYPE " + at(sr::kType, 1, "b") + "SCR LABEL " +
           at(sr::kLabel, 30) + "SCR NO KEY VALUES " + at(sr::kNoKeys, 1) + "SCR HANDLE " + at(sr::kRtb, 4, "b") +
           "SCR HEADING 3 " + at(sr::kHead3, kRtCols) + "SCR PAGE SIZE " + at(sr::kPage, 1, "b") +
           "SCR HEADING 1 SHOWN " + at(sr::kHead1, 78) + "SCR HEADING 2 SHOWN " + at(sr::kHead2, 78) +
           "SCR HEADING 3 SHOWN " + at(sr::kHead3, 78)},
      {"SCANLINE", 2, rt_line::kLen, "SC ",
       "SC LINE " + at(rt_line::kNo, 2, "b") + "SC SELECTED " + at(rt_line::kFlag, 1) + "SC TEXT " +
           at(rt_line::kText, kRtCols)},
      {"ENTRY", 2, 940, "ENTRY KEY ",
       "ENTRY KEY NUMBERS " + at(entry_rec::kKeyNums, entry_rec::kMaxKeys) + "ENTRY KEY ELEM AP " +
           at(entry_rec::kKeyElemAp, 3) + "ENTRY KEY ELEM NAME " + at(entry_rec::kKeyElemName, 22) +
           "ENTRY KEY VALUE 1 " + at(entry_rec::kKeyVals, entry_rec::kKeyValLen) + "ENTRY KEY VALUE 2 " +
           at(entry_rec::kKeyVals + entry_rec::kKeyValLen, entry_rec::kKeyValLen) + "ENTRY KEY VALUE 10 " +
           at(entry_rec::kKeyVals + 9 * entry_rec::kKeyValLen, entry_rec::kKeyValLen)},
      {"ENTRY", 2, 940, "ENTRY CHOSEN ",
       "ENTRY CHOSEN ROW " + at(entry_rec::kLine, 1, "b") + "ENTRY CHOSEN FILE " + at(entry_rec::kChosenFile, 1, "b")},
      {"ENTRY", 2, 940, "ENTRY VERSION", "ENTRY VERSION " + at(entry_rec::kVersion, 2)},
  };
  std::string root;
  ASSERT_NO_FATAL_FAILURE(build_root(&root));
  dd_testing::name_root(root.c_str());
  ASSERT_TRUE(dd_testing::start_on_root());
  for (const auto &f : files) {
    SCOPED_TRACE(f.prefix);
    const std::vector<u8> r = dd_testing::file_rec_of("0LA", f.name);
    ASSERT_EQ(r.size(), kFileRecLen);
    EXPECT_EQ(r[kFiClass], f.cls);
    EXPECT_EQ(get_u16le(r.data() + kFiRecLen), f.len);
    std::string got;
    for (const DELEM &e : dd_testing::elems_of("0LA", f.name)) {
      const std::string name(e.elem_name, ut_buflen(e.elem_name, sizeof e.elem_name));
      // The key values between the second and the last are left out.
      if (name.rfind(f.prefix, 0) != 0 || e.fld_class == 2 ||
          (name.rfind("ENTRY KEY VALUE ", 0) == 0 && name.size() == 17 && name.back() > '2'))
        continue;
      got += name + " " + at(e.elem_off, e.elem_len, e.elem_type == ET_BIN ? "b" : "");
    }
    EXPECT_EQ(got, f.fields);
  }
  fs::remove_all(root);
}

}  // namespace
