// The system applications' processes of the first start, through the real
// build and bootstrap: the kit the build's velt_mkdata made from
// data/sysapps, installed by veltutil -b (a copy of the root the build
// installed), then each process loaded as a run loads it (pl_get, which
// compiles it) once the four APPL records the first start writes are
// there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "compile/sc.h"
#include "core/com.h"
#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_int.h"
#include "dict/pdf.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "process/em.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pc_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace velt;

std::string text(const u8 *p, size_t n) {
  std::string s(reinterpret_cast<const char *>(p), n);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}
std::string text(const std::string &r, u32 off, size_t n) {
  return text(reinterpret_cast<const u8 *>(r.data()) + off, n);
}
u32 word(const std::string &r, u32 off) { return get_u32le(reinterpret_cast<const u8 *>(r.data()) + off); }

const u8 *dlf_of(const em *m, u32 ira) {
  const u8 *arr = m->dlf.get();
  for (u32 i = 0; arr != nullptr && i <= m->dlf_cnt; ++i)
    if (get_u32le(arr + i * dlf_rec::kLen + dlf_rec::kIra) == ira) return arr + i * dlf_rec::kLen;
  return nullptr;
}

// The IRA index a relocated data reference names (relocation puts the
// address of the slot in its place).
u32 slot_of(const em *m, u32 ref) {
  return ref == 0 ? 0 : static_cast<u32>(static_cast<const u32 *>(from_off(ref)) - m->ira.get());
}

// The four APPL records the first start writes (the key: two blank class
// pairs, the application, version "00").
void appl_records() {
  arb *a = fm_dap_arb;
  ASSERT_NE(a, nullptr) << "APPL is not open";
  for (const char *ap : {"0AD", "0DB", "0LA", "0SA"}) {
    u8 *b = pc_testing::zalloc<u8>(kApplLen);
    SET_BLANK(b, kApplLen);
    std::memcpy(b + dappl::kAp, ap, 3);
    std::memcpy(b + dappl::kVer, "00", 2);
    a->rec = b;
    a->rec_len = kApplLen;
    a->options = 0;
    ASSERT_TRUE(fm_write(a)) << ap << " " << a->status;
  }
}

class SysappProcesses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char *tmp = std::getenv("TMPDIR");
    base = fs::path(tmp != nullptr ? tmp : "/tmp") / ("velt-procs-" + std::to_string(::getpid()));
    fs::remove_all(base);
    std::error_code ec;
    fs::create_directories(base);
    fs::copy(VELT_INSTALLED_ROOT, base / "root", fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << VELT_INSTALLED_ROOT << ": " << ec.message();
    dd_testing::name_root((base / "root").string().c_str());
    ASSERT_TRUE(dd_testing::start_on_root(true));
    ASSERT_NO_FATAL_FAILURE(appl_records());
    pc_init();
    pc_cmpl_err_init();
    pl_init();
    sc_init();
  }
  static void TearDownTestSuite() { fs::remove_all(base); }

  // The process loaded as a run loads it: its module, null when it does
  // not load; the compile errors in *errs.
  static em *load(const char *ap, u8 type, const char *name, std::string *errs) {
    PCB *p = pc_testing::zalloc<PCB>();
    std::memcpy(p->inv.ap, ap, 3);
    std::memcpy(p->inv.ver, "00", 2);
    p->inv.type = type;
    p->inv.kind = 2;
    ut_cpy_fill(p->inv.name, name, 30);
    std::memcpy(p->language, "00 ", 3);
    const u8 ok = pl_get(p, 0);
    *errs = pc_procs::errors(type, name, (std::string(ap) + "00").c_str());
    if (ok == 0) *errs += " status " + std::to_string(p->inv.end_status);
    return ok != 0 ? p->module.get() : nullptr;
  }

  static fs::path base;
};
fs::path SysappProcesses::base;

TEST_F(SysappProcesses, EveryProcessCompilesWithThePredefinedFieldsFirst) {
  static const struct {
    const char *ap;
    u8 type;
    const char *name;
  } kProcs[] = {{"0LA", 1, "VELT MENU"},
                {"0LA", 2, "ERROR MESSAGE"},
                {"0LA", 2, "EM BUILD ERRORS"},
                {"0LA", 6, "LOGOUT"},
                {"0SA", 6, "INSTALL"},
                {"0SA", 1, "SYSTEM ADMINISTRATION"},
                {"0SA", 2, "USERS"},
                {"0SA", 2, "PROFILES"},
                {"0SA", 2, "DATABASES"},
                {"0SA", 2, "DATABASE APPLICATIONS"},
                {"0SA", 2, "APPLICATIONS"},
                {"0SA", 2, "SYSTEM DIRECTORY"},
                {"0SA", 2, "PRINTERS"},
                {"0SA", 2, "FORMS"},
                {"0DB", 1, "DATABASE MANAGEMENT"},
                {"0DB", 2, "CREATE FILE"},
                {"0AD", 2, "BUILD PROCESS"},
                {"0AD", 2, "RUN PROCESS"},
                {"0LA", 2, "PRINT ON SCREEN"},
                {"0LA", 2, "SET ENTRY ATTRIBUTES"},
                {"0LA", 2, "SELECT ACCESS PATH"},
                {"0LA", 2, "HELP"},
                {"0LA", 2, "HELP OPTION"},
                {"0LA", 2, "CANCEL DYNAKEY"},
                {"0LA", 6, "SCAN"},
                {"0LA", 2, "SCAN LIST"},
                {"0LA", 2, "SCAN SELECT FILE"},
                {"0LA", 2, "SCAN KEY VALUE"},
                {"0LA", 2, "QSLCT EDIT"},
                {"0LA", 2, "QSORT EDIT"},
                {"0LA", 3, "STANDARD SUBHEADING"},
                {"0LA", 3, "STANDARD PAGE HEADING"},
                {"0LA", 3, "STANDARD COLUMN HEADING"},
                {"0LA", 3, "STANDARD SUBTOTAL"},
                {"0LA", 3, "STANDARD ACTION LOG"},
                {"0LA", 4, "CONSTRAIN ALOG ID"},
                {"0LA", 2, "WATCH TRIGGER"},
                {"0LA", 2, "WATCH FIELD"},
                {"0LA", 2, "STACK (EDIT)"},
                {"0LA", 2, "ACTION LOG"}};
  // IRA slots 1 to 17: the record and control areas of PDF0 and PDF2 to
  // PDF7, then DEFAULT MODE, USER ID and PROCESS CODE, in the share
  // categories of the table (PDF0 8, PDF3 to PDF5 4, PDF2, PDF6, PDF7 0,
  // the shared records' control areas 2; the work fields 8, 4 and 4).
  static const u8 kKinds[17] = {8, 2, 0, 0, 4, 2, 4, 2, 4, 2, 0, 0, 0, 0, 8, 4, 4};
  for (const auto &p : kProcs) {
    SCOPED_TRACE(p.name);
    std::string errs;
    const em *m = load(p.ap, p.type, p.name, &errs);
    ASSERT_NE(m, nullptr) << errs;
    EXPECT_EQ(errs, "");
    EXPECT_EQ(m->type, p.type);
    for (u32 i = 1; i <= 17; ++i) {
      const u8 *loc = dlf_of(m, i);
      ASSERT_NE(loc, nullptr) << i;
      EXPECT_EQ(text(loc + dlf_rec::kAp, 3), "0LA") << i;
      EXPECT_EQ(loc[dlf_rec::kKind], kKinds[i - 1]) << i;
      if (i <= 14 && i % 2 == 1) {
        EXPECT_EQ(get_u32le(loc + dlf_rec::kSize), pdf::kRecords[(i - 1) / 2].len) << i;
      }
    }
  }
}

TEST_F(SysappProcesses, TheMenuShowsItsTitleAndOptions) {
  std::string errs;
  const em *m = load("0LA", 1, "VELT MENU", &errs);
  ASSERT_NE(m, nullptr) << errs;
  const std::vector<std::string> frames = pc_run::records(m->sub[kEmCfrm].get(), cfrm_rec::kLen);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(static_cast<u8>(frames[0][cfrm_rec::kType]), 1);
  EXPECT_EQ(word(frames[0], cfrm_rec::kNum), 1u);
  EXPECT_EQ(word(frames[0], cfrm_rec::kRows), 21u);
  EXPECT_EQ(word(frames[0], cfrm_rec::kCols), 80u);
  const std::vector<std::string> imgs = pc_run::records(m->sub[kEmCimg].get(), cimg_rec::kLen);
  ASSERT_EQ(imgs.size(), 1u);
  const u32 rows = word(imgs[0], cimg_rec::kRows), width = word(imgs[0], cimg_rec::kWidth);
  ASSERT_EQ(width, 80u);
  const auto *buf = static_cast<const u8 *>(from_off(word(imgs[0], cimg_rec::kBuf)));
  ASSERT_NE(buf, nullptr);
  std::map<u32, std::string> shown;
  for (u32 r = 0; r < rows; ++r)
    if (const std::string t = text(buf + r * width, width); !t.empty()) shown[r + 1] = t;
  const std::map<u32, std::string> want = {{2, std::string(34, ' ') + "Velt Runtime"},
                                           {5, std::string(10, ' ') + "1  System administration"},
                                           {7, std::string(10, ' ') + "2  Demonstration"},
                                           {9, std::string(10, ' ') + "3  Application design"},
                                           {11, std::string(10, ' ') + "9  End"},
                                           {13, std::string(10, ' ') + "F2 and the option's number; F4 ends"}};
  EXPECT_EQ(shown, want);
  // The options: image children of image 1, each a process of this step.
  std::vector<std::string> children;
  for (const std::string &c : pc_run::records(m->sub[kEmCchld].get(), cchld_rec::kLen))
    children.push_back(text(c, cchld_rec::kCode, 4) + " " + text(c, cchld_rec::kAp, 3) +
                       std::to_string(static_cast<u8>(c[cchld_rec::kPtype])) + " " + text(c, cchld_rec::kPname, 30));
  EXPECT_EQ(children, (std::vector<std::string>{"1 0SA1 SYSTEM ADMINISTRATION", "2 0LA6 DEMONSTRATION",
                                                "3 0AD1 APPLICATION DESIGN", "9 0LA6 LOGOUT"}));
  // Each option's process loads.
  for (const auto &[ap, type, name] :
       {std::tuple<const char *, u8, const char *>{"0SA", 1, "SYSTEM ADMINISTRATION"}, {"0LA", 6, "LOGOUT"}}) {
    std::string e;
    EXPECT_NE(load(ap, type, name, &e), nullptr) << name << ": " << e;
  }
}

// CONSTRAIN ALOG ID's detail frame prints the log through its child, whose
// STDALOG records are constrained by one field: the log id of ALOGID's
// record.
TEST_F(SysappProcesses, TheActionLogsChildIsConstrainedToTheLogId) {
  std::string errs;
  const em *m = load("0LA", 4, "CONSTRAIN ALOG ID", &errs);
  ASSERT_NE(m, nullptr) << errs;
  const std::vector<std::string> kids = pc_run::records(m->sub[kEmCchld].get(), cchld_rec::kLen);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(text(kids[0], cchld_rec::kPname, 30), "STANDARD ACTION LOG");
  EXPECT_EQ(word(kids[0], cns_rec::kCnt), 1u);
  EXPECT_EQ(text(kids[0], cns_rec::kRecAp, 3), "0LA");
}

// The two displays' items over their files' records, each at its field's
// offset: ERROR MESSAGE over record 1 of ERROR, with the class word and
// the keys' row (work fields its frame's statements set) and each text
// over eight rows;
// EM BUILD ERRORS over CMPLERR, the statement as the editor shows it at
// 1048.
TEST_F(SysappProcesses, TheDisplaysShowTheirFilesFieldsAtTheirOffsets) {
  static const struct {
    const char *name, *file;
    u32 len;
    std::vector<std::string> items;  // row/column, then the file's offset or "work"
  } kDisplays[] = {
      {"ERROR MESSAGE", "ERROR", 1265, {"1/2 work",        "2/14 ERROR@1",   "2/24 ERROR@4",   "2/43 ERROR@15",
                                        "2/47 ERROR@18",   "3/2 work",       "4/2 ERROR@49",   "5/2 ERROR@125",
                                        "6/2 ERROR@201",   "7/2 ERROR@277",  "8/2 ERROR@353",  "9/2 ERROR@429",
                                        "10/2 ERROR@505",  "11/2 ERROR@581", "13/2 ERROR@657", "14/2 ERROR@733",
                                        "15/2 ERROR@809",  "16/2 ERROR@885", "17/2 ERROR@961", "18/2 ERROR@1037",
                                        "19/2 ERROR@1113", "20/2 ERROR@1189"}},
      {"EM BUILD ERRORS",
       "CMPLERR",
       1128,
       {"4/10 CMPLERR@0", "4/14 CMPLERR@6", "4/52 CMPLERR@40", "6/2 CMPLERR@48", "8/1 CMPLERR@1048"}},
  };
  for (const auto &d : kDisplays) {
    SCOPED_TRACE(d.name);
    std::string errs;
    const em *m = load("0LA", 2, d.name, &errs);
    ASSERT_NE(m, nullptr) << errs;
    EXPECT_EQ(std::string(m->pcf_ap, 3) + " " + text(reinterpret_cast<const u8 *>(m->pcf_file), 8),
              std::string("0LA ") + d.file);
    const std::vector<std::string> cfis = pc_run::records(m->sub[kEmCfi].get(), cfi_rec::kLen);
    const auto at = std::find_if(cfis.begin(), cfis.end(), [&](const std::string &c) {
      return text(c, cfi_rec::kAp, 3) + " " + text(c, cfi_rec::kFile, 8) == std::string("0LA ") + d.file;
    });
    ASSERT_NE(at, cfis.end());
    const u8 *pcf = dlf_of(m, slot_of(m, word(*at, cfi_rec::kRecIra)));
    ASSERT_NE(pcf, nullptr);
    EXPECT_EQ(get_u32le(pcf + dlf_rec::kSize), d.len);
    std::vector<std::string> items;
    for (const std::string &it : pc_run::records(m->sub[kEmCitm].get(), citm_rec::kLen)) {
      const u8 *loc = dlf_of(m, slot_of(m, word(it, citm_rec::kData)));
      ASSERT_NE(loc, nullptr) << word(it, citm_rec::kData);
      const bool in_pcf = get_u32le(loc + dlf_rec::kNum) == get_u32le(pcf + dlf_rec::kNum) &&
                          loc[dlf_rec::kKind] == pcf[dlf_rec::kKind];
      items.push_back(
          std::to_string(word(it, citm_rec::kRow)) + "/" + std::to_string(word(it, citm_rec::kCol)) + " " +
          (in_pcf ? std::string(d.file) + "@" + std::to_string(get_u32le(loc + dlf_rec::kOff)) : std::string("work")));
    }
    EXPECT_EQ(items, d.items);
  }
}

// The query process's two dialogs: each over its specification file,
// whose file is kept at the holder of the runtime's category 7 (where the
// query process left its records), in change mode, one statement a row of
// a scrolling window with only the user's fields enterable, which carry
// the protection exemption.
TEST_F(SysappProcesses, TheQueryDialogsChangeTheirStatementsInAScrollingWindow) {
  static const struct {
    const char *name, *file;
    std::vector<std::string> items;  // the offset in the file, "+" when entered
  } kDialogs[] = {
      {"QSLCT EDIT", "QSLCT", {"36", "45", "105+", "75+"}},
      {"QSORT EDIT", "QSORT", {"36", "43", "68+", "87+"}},
  };
  for (const auto &d : kDialogs) {
    SCOPED_TRACE(d.name);
    std::string errs;
    const em *m = load("0LA", 2, d.name, &errs);
    ASSERT_NE(m, nullptr) << errs;
    EXPECT_EQ(errs, "");
    EXPECT_EQ(std::string(m->pcf_ap, 3) + " " + text(reinterpret_cast<const u8 *>(m->pcf_file), 8),
              std::string("0LA ") + d.file);
    // Receiving its caller's data, the dialog finds the files kept at
    // category 7 at its caller's holder.
    EXPECT_EQ(m->shr_data, 1);
    EXPECT_EQ(m->dflt_mode[0], '4');
    EXPECT_EQ(m->chg_ok, 1);
    EXPECT_EQ(m->add_ok, 0);
    EXPECT_EQ(m->del_ok, 0);
    const std::vector<std::string> frames = pc_run::records(m->sub[kEmCfrm].get(), cfrm_rec::kLen);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(static_cast<u8>(frames[0][cfrm_rec::kStack]), 1);
    const std::vector<std::string> cfis = pc_run::records(m->sub[kEmCfi].get(), cfi_rec::kLen);
    const auto at = std::find_if(cfis.begin(), cfis.end(), [&](const std::string &c) {
      return text(c, cfi_rec::kAp, 3) + " " + text(c, cfi_rec::kFile, 8) == std::string("0LA ") + d.file;
    });
    ASSERT_NE(at, cfis.end());
    EXPECT_EQ(static_cast<u8>((*at)[cfi_rec::kCtlKind]), 7);
    const u8 *pcf = dlf_of(m, slot_of(m, word(*at, cfi_rec::kRecIra)));
    ASSERT_NE(pcf, nullptr);
    std::vector<std::string> items;
    for (const std::string &it : pc_run::records(m->sub[kEmCitm].get(), citm_rec::kLen)) {
      const u8 *loc = dlf_of(m, slot_of(m, word(it, citm_rec::kData)));
      ASSERT_NE(loc, nullptr);
      EXPECT_EQ(get_u32le(loc + dlf_rec::kNum), get_u32le(pcf + dlf_rec::kNum));
      const bool entered = (get_u32le(reinterpret_cast<const u8 *>(it.data()) + citm_rec::kAttr) & 0x1) != 0;
      // Operational phase 2, a system application's, protects every item
      // without the exemption.
      EXPECT_EQ(static_cast<u8>(it[citm_rec::kOpt139]) == 1, entered) << get_u32le(loc + dlf_rec::kOff);
      items.push_back(std::to_string(get_u32le(loc + dlf_rec::kOff)) + (entered ? "+" : ""));
    }
    EXPECT_EQ(items, d.items);
  }
}

// A field the sources build is plain (usage 0): ERROR MESSAGE's SET of its
// class word compiles (above). The same field marked usage 1, which no
// statement sets, fails the compile of that SET.
TEST_F(SysappProcesses, AFieldOfUsageOneIsNoSetTarget) {
  cat_file el(INIT_DELEM_FDB, "0LA", "00");
  ASSERT_TRUE(el.open(com->base_scope, kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
  auto *e = pc_testing::zalloc<DELEM>();
  SET_BLANK(e, sizeof *e);
  ut_cpy_fill(e->elem_name, "ERR CLASS WORD", sizeof e->elem_name);
  ASSERT_TRUE(dd::rd(el.file(), e, sizeof *e, 0, kAoEqual | kAoHold)) << el.file()->status;
  EXPECT_EQ(e->usage_type, 0);
  e->usage_type = 1;
  ASSERT_TRUE(dd::reput(el.file(), e, sizeof *e)) << el.file()->status;
  cat_file pr(INIT_DPROC_FDB, "0LA", "00");
  ASSERT_TRUE(pr.open(com->base_scope, kFoNoDict | kFoSysdirOpt, 1, 0x0F)) << pr.status();
  u8 *d = pc_testing::zalloc<u8>(dproc::kLen);
  SET_BLANK(d, dproc::kLen);
  d[dproc::kType] = 2;
  ut_cpy_fill(reinterpret_cast<char *>(d + dproc::kName), "ERROR MESSAGE", 30);
  ASSERT_TRUE(dd::rd(pr.file(), d, dproc::kLen, 0, kAoEqual)) << pr.file()->status;
  PCB *p = pc_testing::zalloc<PCB>();
  std::memcpy(p->inv.ap, "0LA", 3);
  std::memcpy(p->inv.ver, "00", 2);
  p->inv.type = 2;
  p->inv.kind = 2;
  std::memcpy(p->inv.name, d + dproc::kName, 30);
  std::memcpy(p->language, "00 ", 3);
  EXPECT_EQ(build_em(d, p, 0), 0);
  EXPECT_NE(pc_procs::errors(2, "ERROR MESSAGE", "0LA00").find("102360"), std::string::npos)
      << pc_procs::errors(2, "ERROR MESSAGE", "0LA00");
}

}  // namespace
