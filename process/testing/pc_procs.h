// The compile driver's fixture: the statement compiler's fixture
// application, the design files processes own (described in 0AD and made
// for TST), PROCESS, FRAME and STMT records of every type, and a file with
// special-role fields, a group key and validating fields.
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "core/ut.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "process/pc_rec.h"
#include "process/testing/pc_testing.h"
#include "types/num.h"

namespace pc_procs {

using namespace velt;

// ---- Records ----

// Bytes set at an offset of a record.
using patch = std::vector<std::pair<u32, std::string>>;
inline void apply(std::vector<u8> &r, const patch &p) {
  for (const auto &[off, bytes] : p) std::memcpy(r.data() + off, bytes.data(), bytes.size());
}
inline std::string le32(u32 v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
inline std::string le16(u16 v) { return std::string(reinterpret_cast<const char *>(&v), 2); }
inline std::string byte(u8 v) { return std::string(1, static_cast<char>(v)); }

// A PROCESS record: blank text, zero numbers, the type and name, then the
// patch.
inline std::vector<u8> proc(u8 type, const char *name, const patch &p = {}) {
  std::vector<u8> r(dproc::kLen, ' ');
  r[dproc::kType] = type;
  ut_cpy_fill(r.data() + dproc::kName, name, 30);
  r[dproc::kShrData] = 0;
  r[dproc::kResidency] = 0;
  std::memset(r.data() + dproc::kFileStamp, 0, 16);
  std::memset(r.data() + dproc::kU306, 0, 2);
  std::memset(r.data() + dproc::kU378, 0, 2);
  apply(r, p);
  return r;
}
// The primary file of a PROCESS record.
inline patch pcf(const char *ap, const char *file, const char *key = "") {
  std::string f(file), k(key);
  f.resize(8, ' ');
  k.resize(22, ' ');
  return {{dproc::kPcfAp, ap}, {dproc::kPcfFile, f}, {dproc::kKeyField, k}};
}
inline patch operator+(patch a, const patch &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A FRAME record of the process: blank text, zero numbers, image mode 1,
// no statements of its own.
inline std::vector<u8> frame(u8 ptype, const char *pname, u8 ftype, i32 num, const patch &p = {}) {
  std::vector<u8> r(dfrm::kLen, ' ');
  r[0] = ptype;
  ut_cpy_fill(r.data() + 1, pname, 30);
  r[dfrm::kType] = ftype;
  std::memcpy(r.data() + dfrm::kNum, &num, 4);
  std::memset(r.data() + dfrm::kImgMode, 0, 0x44 - dfrm::kImgMode);
  r[dfrm::kImgMode] = 1;
  r[dfrm::kFlagA] = '0';
  std::memset(r.data() + dfrm::kRow, 0, 16);
  r[dfrm::kStack] = 0;
  r[0x58] = 0;
  r[0x5f] = r[0x60] = r[0x63] = r[0x64] = 0;
  std::memset(r.data() + dfrm::kBrkOcc, 0, 2);
  std::memset(r.data() + dfrm::kSortLimit, 0, 4);
  apply(r, p);
  return r;
}

// ---- Design files ----

// The process-owned design files of TST besides STMT (which the statement
// compiler's kit makes), with the constructor of each.
struct design_row {
  const char *name;
  void (*init)(FDB *, KDB *, SDB *, const char *, const char *);
};
inline const design_row kDesign[] = {
    {"PROCESS", INIT_DPROC_FDB}, {"FRAME", INIT_DFRM_FDB},    {"IMAGE", INIT_DIMG_FDB}, {"SORT", INIT_DSORT_FDB},
    {"CHILD", INIT_DCHLD_FDB},   {"SELECT", INIT_DSLCT_FDB},  {"CHR", INIT_DCHR_FDB},   {"ROW", INIT_DROW_FDB},
    {"ITEM", INIT_DITM_FDB},     {"EXCEPT", INIT_DXCEPT_FDB},
};

// Writes records into one of them (the file made on first use, with its
// SYSDIR record and structure file).
inline void put(const char *file, const std::vector<std::vector<u8>> &recs, const char *ap = "TST",
                const char *ver = "00") {
  for (const design_row &d : kDesign) {
    if (std::strcmp(d.name, file) != 0) continue;
    ASSERT_NO_FATAL_FAILURE(dd_testing::sysdir(ap, ver, file));
    cat_file f(d.init, ap, ver);
    if (!f.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) {
      ASSERT_TRUE(f.create(com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << file << " " << f.status();
    }
    for (const std::vector<u8> &r : recs) {
      u8 *b = fm_testing::buf(static_cast<u32>(r.size()));
      std::memcpy(b, r.data(), r.size());
      ASSERT_TRUE(fm_testing::write_rec(f.file(), b, static_cast<u16>(r.size()))) << file << " " << f.file()->status;
    }
    return;
  }
  FAIL() << "no design file " << file;
}

// A work field's ELEMENT record: the name, type and length, one occurrence,
// class 1; `no` gives its element number (1000000 + no), sequence number and
// add stamp's day.
inline DELEM work_elem(const char *name, u8 type, u16 len, u32 no) {
  DELEM d;
  std::memset(static_cast<void *>(&d), 0, sizeof d);
  INIT_ALP_DELEM(&d, len);
  SET_BLANK(d.elem_name, sizeof d.elem_name);
  ut_cpy_fill(d.elem_name, name, sizeof d.elem_name);
  d.elem_type = type;
  d.elem_len = len;
  d.occurs = 1;
  d.wrk_flag = '1';
  d.fld_class = 1;
  d.elem_no = 1000000 + no;
  SET_BLANK(d.fi_name, sizeof d.fi_name);
  d.seq_no = no;
  d.add_stamp[0] = no;
  d.add_stamp[1] = 0x1E;
  return d;
}

// ELEMENT records given whole, into the application's ELEMENT file.
inline void put_elems(const char *ap, const std::vector<DELEM> &elems) {
  cat_file el(INIT_DELEM_FDB, ap, "00");
  ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
  for (const DELEM &d : elems) {
    auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
    *e = d;
    ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << el.file()->status;
  }
}

// ---- The application ----

// TST's file ORDERS (record area 2000040, control area 2000041, 60 bytes,
// keyed): key 0 the group ORD KEY of ORD NO (4) and ORD LINE (2) closed by
// the group end ORD END; the special roles ADDED BY (alpha 2), CHANGED BY
// (alpha 3), ADDED ON (alpha date "08070605"), CHANGED ON (binary date of
// 8 bytes, century to hundredths), NO DELETE and LOGIC3 (logic 2 and 3),
// COUNT (binary 2) and COUNT3 (packed 4); the synonym SYN NO of ORD NO;
// CUSTOMER validated by TST's PLAIN NOTE, WVAL by the work field WTOTAL,
// XVAL by a field of the unknown application XYZ.
inline const char *const kOrders[] = {"ORD KEY",  "ORD NO",     "ORD LINE",  "ORD END", "ADDED BY", "CHANGED BY",
                                      "ADDED ON", "CHANGED ON", "NO DELETE", "LOGIC3",  "COUNT",    "COUNT3",
                                      "SYN NO",   "CUSTOMER",   "WVAL",      "XVAL"};
inline void orders() {
  using dd_testing::elem_def;
  dd_testing::file_def f{
      .name = "ORDERS", .org = kOrgKeyed, .rec_len = 60, .rec_ano = 2000040, .ctl_ano = 2000041, .keys = {{1, 2}}};
  std::vector<u8> fr = dd_testing::file_rec(f);
  // The special roles by element sequence: logic 2 and 3, numeric 2 and 3,
  // date 2 and 3, alpha 2 and 3.
  const u32 roles[] = {9, 10, 11, 12, 7, 8, 5, 6};
  for (u32 i = 0; i < 8; ++i) put_u32le(fr.data() + 140 + 4 * i, roles[i]);
  const elem_def defs[] = {
      {.name = "ORD KEY", .seq = 1, .cls = kFcGroup, .base = "ORD END", .len = 6, .key_no = 0, .key_type = 0},
      {.name = "ORD NO", .seq = 2, .off = 0, .len = 4, .fld_no = 1},
      {.name = "ORD LINE", .seq = 3, .off = 4, .len = 2, .fld_no = 2},
      {.name = "ORD END", .seq = 4, .cls = kFcGroupEnd, .off = 6, .len = 0},
      {.name = "ADDED BY", .seq = 5, .off = 6, .len = 3, .fld_no = 3, .usage = 2},
      {.name = "CHANGED BY", .seq = 6, .off = 9, .len = 3, .fld_no = 4, .usage = 3},
      {.name = "ADDED ON", .seq = 7, .type = ET_DATE_ALP, .off = 12, .len = 8, .fld_no = 5, .usage = 2},
      {.name = "CHANGED ON", .seq = 8, .type = ET_DATE_BIN, .off = 20, .len = 8, .fld_no = 6, .usage = 3},
      {.name = "NO DELETE", .seq = 9, .type = ET_LOG, .off = 28, .len = 1, .fld_no = 8, .usage = 2},
      {.name = "LOGIC3", .seq = 10, .type = ET_LOG, .off = 29, .len = 1, .fld_no = 9, .usage = 3},
      {.name = "COUNT", .seq = 11, .type = ET_BIN, .off = 30, .len = 2, .fld_no = 10, .usage = 2, .digits = 4},
      {.name = "COUNT3", .seq = 12, .type = ET_PD, .off = 32, .len = 4, .fld_no = 11, .usage = 3, .digits = 7},
      {.name = "SYN NO", .seq = 13, .cls = kFcSynonym, .base = "ORD NO", .off = 0, .len = 4, .fld_no = 12},
      {.name = "CUSTOMER", .seq = 14, .off = 36, .len = 4, .fld_no = 13},
      {.name = "WVAL", .seq = 15, .off = 40, .len = 4, .fld_no = 14},
      {.name = "XVAL", .seq = 16, .off = 44, .len = 4, .fld_no = 15},
  };
  std::vector<DELEM> elems;
  for (elem_def d : defs) {
    d.file = "ORDERS";
    d.ano = 2000040;
    DELEM e = dd_testing::elem_rec(d);
    e.key_type = e.key_no = 0xFF;
    if (d.seq == 1) e.key_type = e.key_no = 0;
    auto lookup = [&](const char *ap, const char *file, const char *fld) {
      ut_cpy_fill(e.lkp_app, ap, 3);
      ut_cpy_fill(e.lkp_fi, file, 8);
      ut_cpy_fill(e.lkp_fld, fld, 22);
    };
    auto date = [&](const char *mask, u8 hi, u8 lo) {
      ut_cpy_fill(e.elem_msk, mask, kMaskLen);
      e.hi_digits = hi;
      e.lo_digits = lo;
    };
    if (d.seq == 7) date("08070605", 8, 5);
    if (d.seq == 8) date("0807-06-05 04:03:02.01", 8, 1);
    if (d.seq == 14) lookup("TST", "PLAIN", "NOTE");
    if (d.seq == 15) lookup("TST", "", "WTOTAL");
    if (d.seq == 16) lookup("XYZ", "OTHER", "FIELD");
    elems.push_back(e);
  }
  ASSERT_NO_FATAL_FAILURE(dd_testing::write_design("TST", "00", {}, {}));
  {
    cat_file fi(INIT_DFI_FDB, "TST", "00");
    ASSERT_TRUE(fi.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << fi.status();
    u8 *b = fm_testing::buf(static_cast<u32>(fr.size()));
    std::memcpy(b, fr.data(), fr.size());
    ASSERT_TRUE(fm_testing::write_rec(fi.file(), b, static_cast<u16>(fr.size()))) << fi.file()->status;
  }
  ASSERT_NO_FATAL_FAILURE(put_elems("TST", elems));
}

// Everything: the statement compiler's fixture application, the design
// files above (empty), ORDERS, and the compiler's descriptors.
// Its files are written once a build tree as well, by velt_fixture_root
// --process into kProcessRoot there, and each test starts on a copy of
// them; where that root is missing, application writes them itself
// (build_application).
inline constexpr const char *kProcessRoot = "compile/testing/process_root";
inline void build_application() {
  ASSERT_NO_FATAL_FAILURE(sc_testing::fixture_app());
  std::vector<const char *> names;
  for (const design_row &d : kDesign) names.push_back(d.name);
  ASSERT_NO_FATAL_FAILURE(dd_testing::describe_0ad(names, 960));
  for (const design_row &d : kDesign) ASSERT_NO_FATAL_FAILURE(put(d.name, {}));
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts({}));
  ASSERT_NO_FATAL_FAILURE(orders());
}
// On a root of the build tree written over this fixture (rel, with what
// its build added) when it is there: *on is true and *rest what its build
// kept beside it (dd_testing::copied_root); otherwise on the fixture, as
// application gives it, and *on is false.
inline void application_on(const char *rel, bool *on, std::string *rest = nullptr) {
  ASSERT_NO_FATAL_FAILURE(dd_testing::copied_root(rel, on, rest));
  if (*on) {
    cv_num_register();
  } else if (std::strcmp(rel, kProcessRoot) != 0) {
    bool copied = false;
    ASSERT_NO_FATAL_FAILURE(application_on(kProcessRoot, &copied));
    return;
  } else {
    ASSERT_NO_FATAL_FAILURE(build_application());
  }
  pc_init();
  ASSERT_TRUE(pc_testing::no_cmpl_errs()) << velt::cmpl_err_arb->status;
}
inline void application() {
  bool copied = false;
  ASSERT_NO_FATAL_FAILURE(application_on(kProcessRoot, &copied));
}

// ---- Running a compile ----

// A process control block for TST "00", language "00 ".
inline PCB *pcb_for(const std::vector<u8> &dproc) {
  auto *p = pc_testing::zalloc<PCB>();
  std::memcpy(p->inv.ap, "TST", 3);
  std::memcpy(p->inv.ver, "00", 2);
  p->inv.type = dproc[dproc::kType];
  std::memcpy(p->inv.name, dproc.data() + dproc::kName, 30);
  std::memcpy(p->language, "00 ", 3);
  return p;
}

// The compile errors of the process, "number:text" each (text without
// trailing blanks), blank-separated.
inline std::string errors(u8 type, const char *name, const char *apver = "TST00") {
  arb *a = cmpl_err_arb;
  if (a == nullptr) return "";
  CMPL_ERR *e = pc_testing::zalloc<CMPL_ERR>();
  std::memcpy(e->ap, apver, 5);
  e->proc_type = type;
  ut_cpy_fill(e->proc_name, name, 30);
  a->rec = reinterpret_cast<u8 *>(e);
  a->max_len = sizeof *e;
  a->key_num = 0;
  a->key_end = reinterpret_cast<u8 *>(e->proc_name) + 29;
  a->options = 0;
  std::string out;
  if (!fm_start(a)) return out;
  for (;;) {
    a->options = 0;
    if (!fm_rdnxt(a)) break;
    if (e->proc_type != type || std::memcmp(e->proc_name, name, std::strlen(name)) != 0) break;
    std::string t(e->text, 22);
    t.erase(t.find_last_not_of(' ') + 1);
    out += (out.empty() ? "" : " ") + std::to_string(e->msg) + ":" + t;
  }
  return out;
}

}  // namespace pc_procs
