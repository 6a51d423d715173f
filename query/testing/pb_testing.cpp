// The query builder's test kit.
#include "query/testing/pb_testing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/com.h"
#include "dict/testing/dd_pcf_files.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "interp/testing/ii_testing_call.h"
#include "interp/testing/ii_testing_fi.h"
#include "process/pc_rec.h"
#include "query/pb_parse.h"
#include "query/pb_qfi.h"

namespace pb_testing {

using namespace velt;

void start() {
  ASSERT_NO_FATAL_FAILURE(ii_testing_fi::start());
  ASSERT_NO_FATAL_FAILURE(dd_testing::pcf_files());
  ASSERT_NO_FATAL_FAILURE(ii_testing::seed_files());
  pb_register();
}

std::string name30(const char *name) {
  std::string s(name);
  s.resize(30, ' ');
  return s;
}

namespace {

void fill(u8 *at, const char *text, u32 len) {
  std::memset(at, ' ', len);
  std::memcpy(at, text, std::min<std::size_t>(std::strlen(text), len));
}

void head(u8 *rec, const spec &q) {
  std::memcpy(rec, q.ap, 3);
  std::memcpy(rec + 3, name30(q.name).data(), 30);
}

void put_rec(arb *a, u8 *rec, u16 len) { ASSERT_TRUE(fm_testing::write_rec(a, rec, len)) << a->status; }

}  // namespace

arb *spec_file(const char *file, const spec &q, u32 level) {
  arb *a = open_qfi(level, level, file, q.ap, name30(q.name).c_str());
  if (a != nullptr) {
    a->rec = fm_testing::buf(fm_cur_strm(a)->lfb->pfb->rec_len);
    a->key_num = 0;
    a->key_end = nullptr;
  }
  return a;
}

void write_spec(const spec &q, u32 level) {
  {
    // The query process makes QPARM; the fixture makes it when missing.
    cat_file f(INIT_QPARM_FDB, level);
    if (!f.open(level, kFoScopedTmp, 1, 0x0F)) {
      ASSERT_TRUE(f.create(level, 10, kFoScopedTmp, 1, 0x0F)) << f.status();
    }
  }
  arb *parm = spec_file("QPARM   ", q, level);
  ASSERT_NE(parm, nullptr);
  u8 *p = fm_testing::buf(qparm_rec::kLen);
  head(p, q);
  put_u32le(p + qparm_rec::kLimit, q.sort_limit);
  p[qparm_rec::kOpt] = q.expr8[0] != 0 || !q.slcts.empty() ? '1' : 0;
  fill(p + qparm_rec::kExpr8, q.expr8, qparm_rec::kExprLen);
  fill(p + qparm_rec::kExpr9, q.expr9, qparm_rec::kExprLen);
  std::memcpy(p + qparm_rec::kVer, "00", 2);
  ASSERT_NO_FATAL_FAILURE(put_rec(parm, p, qparm_rec::kLen));

  arb *sl = spec_file("QSLCT   ", q, level);
  ASSERT_NE(sl, nullptr);
  for (const slct &s : q.slcts) {
    u8 *r = fm_testing::buf(qslct_rec::kLen);
    std::memset(r, ' ', qslct_rec::kLen);
    head(r, q);
    r[qslct_rec::kType] = s.frame;
    put_u32le(r + qslct_rec::kSeq, s.num);
    put_u16le(r + qslct_rec::kOcc1, 0);
    std::memcpy(r + qslct_rec::kAp1, "FST", 3);
    fill(r + qslct_rec::kName1, s.field, 22);
    put_u16le(r + qslct_rec::kOcc2, 0);
    std::memcpy(r + qslct_rec::kAp2, s.cmp_ap, 3);
    fill(r + qslct_rec::kName2, s.comparand, 30);
    r[qslct_rec::kRel] = s.rel;
    const bool idle =
        s.rel == 255 || (std::memcmp(s.cmp_ap, "   ", 3) == 0 && std::memcmp(r + qslct_rec::kName2, "   ", 3) == 0);
    r[qslct_rec::kHas2] = s.frame == 9 || !idle ? '1' : '0';
    r[qslct_rec::kZero] = '0';
    ASSERT_NO_FATAL_FAILURE(put_rec(sl, r, qslct_rec::kLen));
  }

  arb *so = spec_file("QSORT   ", q, level);
  ASSERT_NE(so, nullptr);
  for (const sort &s : q.sorts) {
    u8 *r = fm_testing::buf(qsort_rec::kLen);
    std::memset(r, ' ', qsort_rec::kLen);
    head(r, q);
    put_u32le(r + qsort_rec::kSeq, s.num);
    std::memcpy(r + qsort_rec::kFldAp, "FST", 3);
    fill(r + qsort_rec::kFld, s.field, 22);
    r[qsort_rec::kFld + 22] = 0;
    put_u16le(r + qsort_rec::kOcc, 0);
    r[qsort_rec::kOpt] = static_cast<u8>(s.order);
    std::memset(r + qsort_rec::kLogs1, '0', 5);
    if (s.field[0] == 0) r[qsort_rec::kLogs1 + 1] = '1';
    std::memcpy(r + qsort_rec::kZeros1, "000", 3);
    std::memset(r + qsort_rec::kLogs2, '0', 6);
    std::memcpy(r + qsort_rec::kZeros2, "000", 3);
    r[qsort_rec::kInLimit] = s.in_force ? '1' : '0';
    r[qsort_rec::kZero] = '0';
    std::memset(r + qsort_rec::kZero + 1, 0, 3);
    ASSERT_NO_FATAL_FAILURE(put_rec(so, r, qsort_rec::kLen));
  }
}

std::vector<std::string> records(arb *a) {
  std::vector<std::string> out;
  const PFB *pfb = fm_cur_strm(a)->lfb->pfb.get();
  u8 *own = fm_testing::buf(pfb->rec_len);
  a->rec = own;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (fm_start(a)) {
    for (;;) {
      a->rec = own;
      a->max_len = pfb->rec_len;
      a->options = 0;
      if (!fm_rdnxt(a)) break;
      out.emplace_back(reinterpret_cast<const char *>(own), pfb->var_len ? a->rec_len : pfb->rec_len);
    }
  }
  a->rec = nullptr;
  mm_free(own);
  return out;
}

std::string tree_text(const pb_node *n) {
  if (n == nullptr) return "-";
  if (n->kind == kPbLeaf)
    return std::to_string(get_u32le(reinterpret_cast<const pb_leaf *>(n)->rec.get() + qslct_rec::kSeq));
  const auto *o = reinterpret_cast<const pb_op_node *>(n);
  return std::string(o->op == kPbAnd  ? "AND("
                     : o->op == kPbOr ? "OR("
                                      : "?(") +
         tree_text(o->left.get()) + ", " + tree_text(o->right.get()) + ")";
}

}  // namespace pb_testing
