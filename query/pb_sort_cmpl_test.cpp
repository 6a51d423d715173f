// The sort key and identifier of a query compiled from its QSORT records
// over FST's PCFS: the parts of the statements in force, a group's members
// as parts of one group, dates of 8 bytes, the identifier, and the parts
// bound to the query process's fields.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ref32.h"
#include "interp/ii_call.h"
#include "interp/testing/ii_testing.h"
#include "query/pb_bind.h"
#include "query/pb_fqry.h"
#include "query/pb_key.h"
#include "query/pb_sort.h"
#include "query/testing/pb_testing.h"
#include "types/date_testing.h"
#include "types/delem.h"
#include "types/pd.h"

namespace {
namespace pb_sort_cmpl_test {

using namespace velt;
using So = pb_testing::sort;

class PbSortCmpl : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pb_testing::start()); }
  void TearDown() override {
    for (u16 i = 0; i < ii_ifn_rows(); ++i) ii_ifn_point(i) = ii_ifn_bound(i);
  }
};

// "group:type:length@offset" of every part, descending marked "-".
std::string sort_layout(const FQRY *q) {
  std::string out;
  for (u32 i = 0; i < q->n_parts; ++i) {
    const pb_kpart &p = q->parts.get()[i];
    out += std::to_string(p.group) + ":" + std::to_string(p.type) + ":" + std::to_string(p.len) + "@" +
           std::to_string(p.off) + (p.order == '-' ? "-" : "") + " ";
  }
  return out;
}

TEST_F(PbSortCmpl, PartsOfTheStatementsInForce) {
  const struct {
    const char *name;
    std::vector<So> sorts;
    const char *layout;
    u8 groups;
  } cases[] = {
      {"PB K NONE", {}, "0:0:4@0 ", 0},
      {"PB K GROUP", {{1, "PS KEY"}}, "1:1:4@0 1:5:3@4 1:11:1@7 0:0:4@8 ", 1},
      {"PB K DATES", {{1, "PS DALP", '-'}, {2, "PS DBIN"}}, "1:7:8@0- 2:7:8@8 0:0:4@16 ", 2},
      {"PB K SKIPPED",
       {{0, "PS NAME"}, {1, "PS B4S"}, {2, "PS PODD", '+', false}, {3, "PS VAR", '-'}},
       "1:5:5@0 2:12:18@5- 0:0:4@23 ",
       2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pb_testing::spec s;
    s.name = c.name;
    s.sorts = c.sorts;
    pb_testing::query qr(s);
    ASSERT_TRUE(qr.compile());
    EXPECT_EQ(sort_layout(qr.q), c.layout);
    EXPECT_EQ(qr.q->n_groups, c.groups);
    // No identifier file: the record address.
    EXPECT_EQ(qr.q->rec_addr, 1);
    EXPECT_EQ(qr.q->n_id_parts, 0);
  }
}

// The key parts read the query process's own fields.
TEST_F(PbSortCmpl, PartsAreBoundToTheQueryProcesssFields) {
  pb_testing::spec s;
  s.name = "PB K BOUND";
  s.sorts = {{1, "PS NAME"}, {2, "PS KEY"}, {3, "PS INIT"}, {4, "PS B4S"}, {5, "PS VAR"}};
  pb_testing::query qr(s);
  ASSERT_TRUE(qr.compile());
  ASSERT_EQ(qr.q->n_parts, 8u);
  const pb_kpart *p = qr.q->parts.get();
  EXPECT_EQ(p[0].data, to_off(qr.p->field("FST", "PS NAME")));
  EXPECT_EQ(p[1].data, to_off(qr.p->field("FST", "PS CODE")));
  EXPECT_EQ(p[3].data, to_off(qr.p->field("FST", "PS FLAG")));
  // A field with a null value takes its initial value from the file's
  // record image; one without has none.
  EXPECT_EQ(p[4].null_len, 2);
  EXPECT_NE(p[4].null_val.get(), nullptr);
  EXPECT_EQ(p[5].null_len, 0);
  // A work field's null value is its initial-value constant: 7, no
  // decimals.
  ASSERT_EQ(p[6].null_len, 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(p[6].null_val.get()), 9),
            pb_testing::packed(7, 8) + std::string(1, '\0'));
}

// One stored value of a field and its place in the model order: the
// values compared in turn, the field's initial value before all others.
struct model_val {
  std::string bytes;
  std::vector<long double> model;
  bool initial = false;
};

int model_cmp(const model_val &a, const model_val &b) {
  if (a.initial != b.initial) return a.initial ? -1 : 1;
  if (a.initial) return 0;
  return a.model < b.model ? -1 : a.model > b.model ? 1 : 0;
}

using pb_testing::le_bytes;
using pb_testing::packed;

// Values of the part's field by its key type (binaries signed or not as
// the field is): the extremes, zero, -1, random ones, blank, and the
// field's null value where it has one.
std::vector<model_val> values_of(const pb_kpart &kp, bool sign, std::mt19937 &rng) {
  std::vector<model_val> out;
  auto num = [&](const std::string &b, long double v) { out.push_back({b, {v}}); };
  switch (kp.type) {
    case kPbKeyAlpha: {
      out.push_back({std::string(kp.len, ' '), {-1}});
      std::uniform_int_distribution<int> ch('0', 'Z');
      for (int i = 0; i < 12; ++i) {
        model_val v;
        for (u32 k = 0; k < kp.len; ++k) v.bytes.push_back(static_cast<char>(k > 0 && i % 3 == 0 ? ' ' : ch(rng)));
        for (char c : v.bytes) v.model.push_back(static_cast<u8>(c));
        out.push_back(v);
      }
      break;
    }
    case kPbKeyLogic:
      for (const char *b : {"0", "1", " "}) num(b, static_cast<u8>(b[0]));
      break;
    case kPbKeyBinary: {
      const u32 n = kp.len - 1;
      const long long lo = sign ? -(1LL << (8 * n - 1)) : 0;
      const long long hi = sign ? (1LL << (8 * n - 1)) - 1 : (1LL << (8 * n)) - 1;
      std::vector<long long> vs = {lo, hi, 0, 1};
      if (sign) vs.push_back(-1);
      std::uniform_int_distribution<long long> d(lo, hi);
      for (int i = 0; i < 12; ++i) vs.push_back(d(rng));
      for (long long v : vs) num(le_bytes(v, n), static_cast<long double>(v));
      break;
    }
    case kPbKeyPacked: {
      const u32 n = kp.len - 1;
      long long max = 1;
      for (int i = 0; i < kp.digits + kp.decimals; ++i) max *= 10;
      max -= 1;
      std::vector<long long> vs = {-max, max, 0, 1, -1};
      std::uniform_int_distribution<long long> d(-max, max);
      for (int i = 0; i < 12; ++i) vs.push_back(d(rng));
      for (long long v : vs) num(packed(v, n), static_cast<long double>(v));
      break;
    }
    case kPbKeyScaled: {
      // The packed number and its decimals byte.
      const u32 n = kp.len / 2 - 1;
      auto scaled = [&](long long v, u8 dec) {
        long double m = static_cast<long double>(v);
        for (u8 k = 0; k < dec; ++k) m /= 10;
        num(packed(v, n) + std::string(1, static_cast<char>(dec)), m);
      };
      for (long long v : {-999999999LL, 999999999LL, 0LL, -1LL}) scaled(v, 0);
      scaled(-10, 1);
      scaled(1, 4);
      std::uniform_int_distribution<long long> d(-999999999, 999999999);
      std::uniform_int_distribution<int> dec(0, 4);
      for (int i = 0; i < 12; ++i) scaled(d(rng), static_cast<u8>(dec(rng)));
      break;
    }
    case kPbKeyDate: {
      const pb_date_ctl &c = *kp.date.get();
      velt::testing::date_field f(c.msk, c.hi, c.lo, c.type);
      EXPECT_EQ(f.size, c.len);
      out.push_back({std::string(c.len, c.type == ET_DATE_ALP || c.type == ET_DATE_ALP_JUL ? ' ' : '\0'), {-1}});
      std::uniform_int_distribution<int> y(1900, 2099), m(1, 12), d(1, 28), h(0, 23), mi(0, 59), hs(0, 99);
      for (int i = 0; i < 12; ++i) {
        const velt::testing::ymd v{y(rng), m(rng), d(rng), h(rng), mi(rng), mi(rng), hs(rng)};
        EXPECT_EQ(f.write(v), 1);
        std::vector<long double> model = {static_cast<long double>(v.year), static_cast<long double>(v.month),
                                          static_cast<long double>(v.day)};
        if (c.lo < 5)
          for (int x : {v.hour, v.minute, v.second, v.hundredths}) model.push_back(x);
        out.push_back({f.text(), model});
      }
      break;
    }
    default:
      ADD_FAILURE() << "key type " << static_cast<int>(kp.type);
  }
  if (kp.null_len != 0) {
    // A date has no null byte: its initial value, the empty date, sorts
    // with the blank dates.
    const std::string init(reinterpret_cast<const char *>(kp.null_val.get()), kp.null_len);
    std::erase_if(out, [&](const model_val &v) { return v.bytes.compare(0, init.size(), init) == 0; });
    if (kp.type == kPbKeyDate)
      out.push_back({init, {-1}});
    else
      out.push_back({init, {}, true});
  }
  return out;
}

// Whole keys built from the query process's fields by the compiled parts,
// one field changing at a time, compare with memcmp as the field's values
// do: ascending with the initial value first, descending with it last.
TEST_F(PbSortCmpl, CompiledKeysOrderAsTheirValues) {
  const struct {
    const char *name;
    bool sign = false;
  } fields[] = {{"PS NAME"}, {"PS FLAG"},      {"PS B1S", true}, {"PS B1U"},        {"PS B2S", true},
                {"PS B2U"},  {"PS B4S", true}, {"PS B4U"},       {"PS PEVEN"},      {"PS PODD"},
                {"PS DALP"}, {"PS DBIN"},      {"PS TOKEN"},     {"PS INIT", true}, {"PS VAR"}};
  u8 coll[256];
  for (int i = 0; i < 256; ++i) coll[i] = static_cast<u8>(i);
  pb_key_run run{coll, "TSTPB K MODEL                    ", 0};
  std::mt19937 rng(20261219);
  for (char order : {'+', '-'}) {
    SCOPED_TRACE(order);
    pb_testing::spec s;
    s.name = order == '+' ? "PB K MODEL UP" : "PB K MODEL DOWN";
    u32 num = 0;
    for (const auto &f : fields) s.sorts.push_back({++num, f.name, order});
    pb_testing::query qr(s);
    ASSERT_TRUE(qr.compile());
    const u32 n = qr.q->n_parts - 1;
    ASSERT_EQ(n, std::size(fields));
    const pb_kpart *parts = qr.q->parts.get();
    std::vector<std::vector<model_val>> vals;
    for (u32 i = 0; i < n; ++i) vals.push_back(values_of(parts[i], fields[i].sign, rng));
    auto key = [&] {
      std::string k(qr.q->key_len, '\0');
      for (u32 i = 0; i <= n; ++i)
        pb_enc_part(parts[i], static_cast<const u8 *>(from_off(parts[i].data)), 1, &run,
                    reinterpret_cast<u8 *>(k.data()) + parts[i].off);
      return k;
    };
    auto put = [&](u32 i, const std::string &b) { std::memcpy(from_off(parts[i].data), b.data(), b.size()); };
    for (u32 i = 0; i < n; ++i) put(i, vals[i][0].bytes);
    for (u32 i = 0; i < n; ++i) {
      SCOPED_TRACE(fields[i].name);
      std::vector<std::string> keys;
      for (const model_val &v : vals[i]) {
        put(i, v.bytes);
        keys.push_back(key());
      }
      put(i, vals[i][0].bytes);
      for (size_t a = 0; a < keys.size(); ++a)
        for (size_t b = 0; b < keys.size(); ++b) {
          const int want = (order == '-' ? -1 : 1) * model_cmp(vals[i][a], vals[i][b]);
          const int c = std::memcmp(keys[a].data(), keys[b].data(), keys[a].size());
          ASSERT_EQ(c < 0 ? -1 : c > 0 ? 1 : 0, want) << "values " << a << " and " << b;
        }
    }
  }
}

// The identifier of the selected records by its three cases: tag mode
// over the keyed PCFS gives its primary key; no identifier file the record
// address, as long as the identifier file's access block gives it (the
// primary file's when none came with the query process); an identifier
// file and field that field's parts, a group's members one each. An
// identifier file's access block that came with the query process stays.
TEST_F(PbSortCmpl, TheIdentifierByItsCases) {
  const struct {
    const char *name;
    bool tag;
    const char *id_field;  // null: no identifier file
    bool given;            // an access block (a memory file's) came with the query process
    u8 rec_addr;
    u16 len;
    std::vector<u16> parts;
    u16 key;
  } cases[] = {
      {"PB K ID TAG", true, nullptr, false, 0, 7, {}, 0},
      {"PB K ID ADDR", false, nullptr, false, 1, 4, {}, 0},
      {"PB K ID GIVEN", false, nullptr, true, 1, 8, {}, 0},
      {"PB K ID GROUP", false, "PS KEY", true, 0, 7, {4, 2, 1}, 0},
      {"PB K ID FIELD", false, "PS NAME", false, 0, 10, {10}, 0xFF},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pb_testing::spec s;
    s.name = c.name;
    pb_testing::query qr(s);
    ASSERT_NE(qr.q, nullptr);
    qr.q->tag_mode = c.tag ? 1 : 0;
    em *qm = qr.q->qry.module.get();
    if (c.id_field != nullptr) {
      std::memcpy(qm->fi2_ap, "FST", 3);
      std::memcpy(qm->fi2_file, "PCFS    ", 8);
      std::memcpy(qm->fld_name, pb_testing::name30(c.id_field).data(), 22);
    }
    arb *given = c.given ? static_cast<pb_bld *>(qr.q->bld.get())->files.qsort : nullptr;
    qr.q->id_arb = given;
    ASSERT_TRUE(qr.compile());
    EXPECT_EQ(qr.q->rec_addr, c.rec_addr);
    EXPECT_EQ(qr.q->id_len, c.len);
    EXPECT_EQ(qr.q->id_arb.get(), c.given ? given : c.id_field != nullptr ? nullptr : qr.q->qry.pcf_arb.get());
    ASSERT_EQ(qr.q->n_id_parts, c.parts.size());
    const auto *ids = reinterpret_cast<const pb_id_part *>(qr.q->id_parts.get());
    for (size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_EQ(ids[i].len, c.parts[i]) << i;
      EXPECT_NE(ids[i].data, 0u) << i;
    }
    if (c.id_field != nullptr) {
      EXPECT_EQ(qr.q->id_key, c.key);
    }
  }
}

TEST_F(PbSortCmpl, AnUnknownSortFieldFailsTheCompile) {
  pb_testing::spec s;
  s.name = "PB K UNKNOWN";
  s.sorts = {{1, "PS NO SUCH"}};
  pb_testing::query qr(s);
  struct job {
    pb_testing::query *qr;
    bool ok;
  } j{&qr, true};
  ut_dbg[0] = 0;
  const u32 st = MARK(
      kMarkNested, +[](job *p) { p->ok = p->qr->compile(); }, &j, clean_stub);
  EXPECT_TRUE(st != kEndNormal || !j.ok);
  EXPECT_NE(std::string(ut_dbg).find("bad sort field name"), std::string::npos) << ut_dbg;
}

}  // namespace pb_sort_cmpl_test
}  // namespace
