// Compiled applications and files on a compiled dictionary of the native
// driver: the predefined fields' indexes, key descriptors and segments, the
// file's descriptor and paths, and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/testing/dd_files.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/testing/pc_dict.h"
#include "process/testing/pc_testing.h"

namespace {
namespace pc_fi_test {

using namespace velt;

using pc_dict::name22;
using pc_dict::name8;
using pc_dict::reports;
using PcFi = pc_dict::fixture;

TEST_F(PcFi, PredefinedFilesAndFieldsTakeIndexes1To17) {
  std::memcpy(m->ver, "01", 2);  // 0LA's files take version 00 all the same
  u8 *cap = pc_ap("0LA", m);
  ASSERT_NE(cap, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(cap), 5), "0LA00");
  EXPECT_EQ(static_cast<i32>(get_u32le(cap + cap_rec::kStamp1)), -1);
  EXPECT_EQ(static_cast<i32>(get_u32le(cap + cap_rec::kStamp2)), -1);
  u32 n = 0;
  for (const char *f : dd_testing::kPdfFiles) {
    u8 *cfi = nullptr;
    ASSERT_EQ(pc_fi(cap, name8(f).c_str(), &cfi, pc), 1) << f << " " << m->status;
    EXPECT_EQ(get_u32le(cfi + cfi_rec::kRecIra), 2 * n + 1) << f;
    EXPECT_EQ(get_u32le(cfi + cfi_rec::kCtlIra), 2 * n + 2) << f;
    ++n;
  }
  // The table's DEFAULT MODE, USER ID and PROCESS CODE are work fields,
  // each an area of its own.
  u32 ira = 15;
  for (const char *f : dd_testing::kPdfFields) {
    u8 celem[celem_rec::kLen];
    ASSERT_TRUE(pc_fld("0LA", name22(f).c_str(), 1, celem, pc)) << f << " " << m->status;
    EXPECT_EQ(get_u32le(celem + celem_rec::kIra), ira++) << f;
    EXPECT_EQ(celem[celem_rec::kKind], 2) << f;
  }
  EXPECT_EQ(m->dlf_cnt, 17u);
  // The highest area number of each kind: those of the seven records'
  // two areas and of the three work fields.
  u32 highest[13] = {};
  const auto count = [&](u32 ano) { highest[ano / 1000000] = std::max(highest[ano / 1000000], ano % 1000000); };
  for (const char *f : dd_testing::kPdfFiles) {
    const std::vector<u8> r = dd_testing::file_rec_of("0LA", f);
    ASSERT_EQ(r.size(), kFileRecLen) << f;
    count(get_u32le(r.data() + kFiElemNo1));
    count(get_u32le(r.data() + kFiElemNo2));
  }
  for (const DELEM &e : dd_testing::elems_of("0LA", ""))
    for (const char *f : dd_testing::kPdfFields)
      if (name22(f) == std::string(e.elem_name, 22)) count(e.elem_no);
  for (u32 k = 0; k < 13; ++k) EXPECT_EQ(get_u32le(cap + cap_rec::kMaxNum + 4 * k), highest[k]) << "area kind " << k;
}

TEST_F(PcFi, KeyedFileGetsItsKeysSegmentsAndDescriptor) {
  u8 *cfi = file("TST", "KEYED");
  ASSERT_NE(cfi, nullptr) << m->status;
  u8 *cap = pc_ap("TST", m);
  EXPECT_EQ(get_u32le(cap + cap_rec::kStamp1), 11u);
  EXPECT_EQ(get_u32le(cap + cap_rec::kStamp2), 22u);
  const auto *fdb = reinterpret_cast<const FDB *>(cfi);
  EXPECT_EQ(std::string(fdb->path.app, 3) + std::string(fdb->path.ver, 2) + std::string(fdb->path.file, 8),
            "TST00KEYED   ");
  EXPECT_EQ(std::string(fdb->path.db, 3), "   ");
  EXPECT_EQ(fdb->path.kind, kPathData);
  EXPECT_EQ(get_u32le(cfi + 28), 1u) << "KDB record number";
  EXPECT_EQ(fdb->key_cnt, 4);
  EXPECT_EQ(fdb->rec_len, 47);
  EXPECT_EQ(fdb->fi_class, kClassDisk);
  EXPECT_EQ(fdb->org, kOrgKeyed);
  EXPECT_EQ(fdb->access, 0);
  EXPECT_EQ(fdb->share, 15);
  EXPECT_EQ(fdb->options, 0u);
  EXPECT_EQ(fdb->struct_date[0], 8u);
  EXPECT_EQ(fdb->struct_date[1], 9u);
  EXPECT_EQ(get_u16le(cfi + cfi_rec::kNum), 1);
  EXPECT_EQ(get_u32le(cfi + cfi_rec::kStamp), 5u);
  EXPECT_EQ(get_u32le(cfi + cfi_rec::kRecAno), 2000001u);
  EXPECT_EQ(get_u32le(cfi + cfi_rec::kCtlAno), 2000002u);
  EXPECT_EQ(cfi[cfi_rec::kOne], 1);
  EXPECT_EQ(static_cast<i32>(get_u32le(cfi + cfi_rec::kSpecOff1)), 32);
  EXPECT_EQ(static_cast<i32>(get_u32le(cfi + cfi_rec::kSpecOff2)), 42);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(cfi + cfi_rec::kText), 19), "The keyed test file");
  EXPECT_EQ(cfi[cfi_rec::kUsage], 1) << "the usage flag of FILE offset 300";
  EXPECT_EQ(m->kdb_cnt, 1);
  EXPECT_EQ(m->sdb_cnt, 1);

  // The key descriptors: flags, segment counts by the dictionary's rule.
  const auto *kdb = reinterpret_cast<const KDB *>(MADDR(m->sub[kEmKdb].get(), 1));
  ASSERT_NE(kdb, nullptr);
  struct {
    u8 num, flags, segs;
  } keys[] = {{0, 0x15, 3}, {1, 0, 2}, {2, 1, 2}, {3, 3, 2}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(kdb[i].key_num, keys[i].num) << i;
    EXPECT_EQ(kdb[i].flags, keys[i].flags) << i;
    EXPECT_EQ(kdb[i].seg_cnt, keys[i].segs) << i;
    EXPECT_EQ(get_u32le(reinterpret_cast<const u8 *>(&kdb[i]) + 8), 1u) << "SDB record number";
  }
  const auto *sdb = reinterpret_cast<const SDB *>(MADDR(m->sub[kEmSdb].get(), 1));
  ASSERT_NE(sdb, nullptr);
  const SDB want[] = {{1, 0, 4, kStAlpha, '+'},   {2, 4, 4, kStAlpha, '+'},   {3, 8, 2, kStAlpha, '-'},
                      {4, 10, 4, kStBinary, '+'}, {5, 14, 4, kStBinary, '+'}, {6, 18, 4, kStBinary, '+'},
                      {7, 22, 4, kStBinary, '+'}, {8, 26, 3, kStAlpha, '+'},  {9, 29, 3, kStAlpha, '+'}};
  for (size_t i = 0; i < std::size(want); ++i)
    EXPECT_EQ(pc_testing::hex(reinterpret_cast<const u8 *>(&sdb[i]), 8),
              pc_testing::hex(reinterpret_cast<const u8 *>(&want[i]), 8))
        << "segment " << i;

  // A second call finds the same record and counts nothing.
  EXPECT_EQ(file("TST", "KEYED"), cfi);
  EXPECT_EQ(m->fi_cnt, 1);
  EXPECT_EQ(m->kdb_cnt, 1);
}

TEST_F(PcFi, KeylessFileWritesNoKeysAndItsControlAreaTakesItsOwnShareBytes) {
  u8 *cfi = file("TST", "PLAIN");
  ASSERT_NE(cfi, nullptr) << m->status;
  EXPECT_EQ(get_u32le(cfi + 28), 0u);
  EXPECT_EQ(cfi[32], 0);
  EXPECT_EQ(m->kdb_cnt, 0);
  EXPECT_EQ(m->sdb_cnt, 0);
  EXPECT_EQ(MADDR(m->sub[kEmKdb].get(), 1), nullptr);
  EXPECT_EQ(reinterpret_cast<const FDB *>(cfi)->options, 1u) << "FILE offset 14";
  EXPECT_EQ(cfi[cfi_rec::kUsage], 0);
  EXPECT_EQ(static_cast<i32>(get_u32le(cfi + cfi_rec::kSpecOff1)), -1);
  // Share bytes 1 and 0 count 2 and 2: shared 0x20, private 0x24; the
  // control-area kind of (1, 0) is 1.
  EXPECT_EQ(cfi[cfi_rec::kCtlKind], 1);
  const std::string ctl = dlf_of(get_u32le(cfi + cfi_rec::kCtlIra));
  EXPECT_EQ(ctl.substr(0, 2 * 24), "0254535404000000000000002c0000000200000001002024");
  const std::string rec = dlf_of(get_u32le(cfi + cfi_rec::kRecIra));
  EXPECT_EQ(rec.substr(0, 2 * 24), "025453540300000000000000140000000100000000011012");
}

TEST_F(PcFi, FailuresSetTheirStatus) {
  reports r;
  // A group key whose last field is missing gives fewer segments than the
  // FILE record counts: nothing is written.
  EXPECT_EQ(file("TST", "ZBROKEN"), nullptr);
  EXPECT_EQ(m->status, 200300);
  EXPECT_EQ(m->kdb_cnt, 0);
  EXPECT_EQ(m->sdb_cnt, 0);
  EXPECT_EQ(m->fi_cnt, 0);
  EXPECT_EQ(file("TST", "NOFILE"), nullptr);
  EXPECT_EQ(m->status, 102100);
  // 0SA has no FILE design file: it does not exist, so the compile is not
  // marked failed.
  EXPECT_EQ(file("0SA", "PLAIN"), nullptr);
  EXPECT_EQ(m->status, 102090);
  EXPECT_EQ(pc->failed, 0);
  // 0DF has a FILE design file and no ELEMENT file.
  {
    velt::cat_file fi(INIT_DFI_FDB, "0DF", "00");
    ASSERT_NE(fm_testing::make(&fi), nullptr);
    std::vector<u8> rec = dd_testing::file_rec({.name = "PLAIN", .rec_len = 4, .rec_ano = 1, .ctl_ano = 2});
    u8 *buf = fm_testing::buf(static_cast<u32>(rec.size()));
    std::memcpy(buf, rec.data(), rec.size());
    ASSERT_TRUE(fm_testing::write_rec(fi.file(), buf, static_cast<u16>(rec.size())));
  }
  EXPECT_EQ(file("0DF", "PLAIN"), nullptr);
  EXPECT_EQ(m->status, 102070);
  EXPECT_EQ(pc->failed, 0);
  // A FILE design file that does not open for another reason (here: no
  // structure file) marks the compile failed.
  ASSERT_TRUE(fm_testing::add_appl("NSF", "00"));
  {
    velt::cat_file fi(INIT_DFI_FDB, "NSF", "00");
    ASSERT_NE(fm_testing::make(&fi), nullptr);
  }
  EXPECT_EQ(file("NSF", "PLAIN"), nullptr);
  EXPECT_EQ(m->status, 102090);
  EXPECT_EQ(pc->failed, 1);
  // An application without an APPL record that is not the system's own.
  m->status = 0;
  EXPECT_EQ(pc_ap("XYZ", m), nullptr);
  EXPECT_EQ(m->status, 101910);
  m->status = 0;
  EXPECT_EQ(pc_ap("XYZ", m), nullptr) << "found again, still unknown";
  EXPECT_EQ(m->status, 101910);
  EXPECT_EQ(r.texts, "");
}

TEST_F(PcFi, PathsFollowTheApplication) {
  struct {
    const char *ap;
    const char *path_ap;
    const char *src;
    u8 kind;
  } cases[] = {
      {"0AD", "0AD", "TST00", kPathData}, {"0SA", "0SA", nullptr, kPathData},    {"0LA", "0LA", nullptr, kPathData},
      {"OTH", "OTH", nullptr, kPathData}, {"0DN", "0DN", nullptr, kPathNewdata},
  };
  for (auto &cs : cases) {
    if (!IS_ZOZ_AP(cs.ap)) {
      ASSERT_TRUE(fm_testing::add_appl(cs.ap, "00"));
    }
    ASSERT_NO_FATAL_FAILURE(
        dd_testing::write_design(cs.ap, "00", {{.name = "PATHS", .rec_len = 4, .rec_ano = 3000001, .ctl_ano = 3000002}},
                                 {}, std::strcmp(cs.ap, "0DN") == 0 ? kClassMemory : kClassDisk));
    u8 *cfi = file(cs.ap, "PATHS");
    ASSERT_NE(cfi, nullptr) << cs.ap << " " << m->status;
    const auto &p = reinterpret_cast<const FDB *>(cfi)->path;
    EXPECT_EQ(std::string(p.app, 3) + std::string(p.ver, 2), std::string(cs.path_ap) + "00") << cs.ap;
    if (cs.src != nullptr) {
      EXPECT_EQ(std::string(p.src_app, 3) + std::string(p.src_ver, 2), cs.src) << cs.ap;
    }
    EXPECT_EQ(std::string(p.db, 3), "   ") << cs.ap;
    EXPECT_EQ(p.kind, cs.kind) << cs.ap;
  }
}

TEST_F(PcFi, OpenDapReturnsTheStartUpsBlock) {
  ASSERT_NE(com->appl_arb.get(), nullptr);
  EXPECT_EQ(open_dap(), com->appl_arb.get());
  com->appl_arb = nullptr;
  arb *a = open_dap();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(com->appl_arb.get(), a);
  EXPECT_EQ(open_dap(), a);
}

TEST_F(PcFi, DesignFilesOpenOnceIntoTheirSlots) {
  std::memcpy(pc->ap_lang, "01 ", 3);
  u8 *cap = pc_ap("TST", m);
  u8 *slot = cap + cap_rec::kSlots + 4 * kSlotFile;
  arb *a = pc_open_src(pc, cap, slot);
  ASSERT_NE(a, nullptr) << m->status;
  EXPECT_EQ(get_u32le(slot), to_off(a));
  EXPECT_EQ(std::string(a->lang1, 3) + std::string(a->lang2, 3), "01 00 ");
  ASSERT_NE(file("TST", "PLAIN"), nullptr);
  EXPECT_EQ(get_u32le(slot), to_off(a)) << "the file compile used the open one";
  // The ELEMENT file's second language is blank only while the file's
  // elements are read.
  const arb *el = static_cast<arb *>(from_off(get_u32le(cap + cap_rec::kSlots + 4 * kSlotElement)));
  ASSERT_NE(el, nullptr);
  EXPECT_EQ(std::string(el->lang2, 3), "00 ");
  // A design file that does not exist: 102100, the compile goes on.
  u8 *sa = pc_ap("0SA", m);
  EXPECT_EQ(pc_open_src(pc, sa, sa + cap_rec::kSlots + 4 * kSlotFile), nullptr);
  EXPECT_EQ(m->status, 102100);
  EXPECT_EQ(pc->failed, 0);
  // One that fails otherwise (the dictionary does not describe TST's STMT
  // file): 102100, and the compile fails at its end.
  EXPECT_EQ(pc_open_src(pc, cap, cap + cap_rec::kSlots + 4 * kSlotStmt), nullptr);
  EXPECT_EQ(m->status, 102100);
  EXPECT_EQ(pc->failed, 1);
  // That one is also the compile's first error: the file's status and name.
  arb *errs = velt::cmpl_err_arb;
  ASSERT_NE(errs, nullptr);
  u8 *buf = pc_testing::zalloc<u8>(sizeof(CMPL_ERR));
  errs->key_num = 0;
  errs->key_end = nullptr;
  errs->options = kAoFirst;
  ASSERT_TRUE(fm_start(errs));
  errs->rec = buf;
  errs->options = 0;
  ASSERT_TRUE(fm_rdnxt(errs));
  CMPL_ERR e;
  std::memcpy(&e, buf, sizeof e);
  EXPECT_EQ(e.seq, 1u);
  EXPECT_EQ(e.kind, kCeProcess);
  EXPECT_NE(e.msg, 0);
  EXPECT_NE(e.msg, 200340);
  EXPECT_EQ(std::string(e.text, 8), "STMT    ");
}

}  // namespace pc_fi_test
}  // namespace
