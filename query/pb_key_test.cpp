// The sort key parts: random values of every sortable type against a model
// of their order, ascending and descending with the field's initial value,
// packed and scaled numbers across zero and their sign forms, dates of
// every storage form, blank and unconvertible dates.
#include "query/pb_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/ss.h"
#include "interp/ii_call.h"
#include "query/testing/pb_testing.h"
#include "types/date_testing.h"
#include "types/pd.h"

namespace {
namespace pb_key_test {

using velt::testing::date_field;
using velt::testing::ymd;

// One value of a field: its stored bytes and its place in the model order
// (a number, or the date's components).
struct val {
  std::string bytes;
  long double model;
  bool initial = false;
};

class PbKey : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pb_testing::start());
    for (int i = 0; i < 256; ++i) coll[i] = static_cast<u8>(i);
    run.coll = coll;
    run.query = "FSTQUERY                         ";
  }
  void TearDown() override {
    for (u16 i = 0; i < velt::ii_ifn_rows(); ++i) velt::ii_ifn_point(i) = velt::ii_ifn_bound(i);
  }

  std::string enc(pb_kpart &kp, const std::string &bytes, u32 count = 1) {
    std::string out(kp.len, '\xAA');
    pb_enc_part(kp, reinterpret_cast<const u8 *>(bytes.data()), count, &run, reinterpret_cast<u8 *>(out.data()));
    return out;
  }

  // Every pair of values orders by its keys as by the model: the initial
  // value first ascending and last descending, then by value.
  void check_order(pb_kpart kp, const std::vector<val> &vals) {
    for (char order : {'+', '-'}) {
      kp.order = order;
      std::vector<std::string> keys;
      for (const val &v : vals) keys.push_back(enc(kp, v.bytes));
      for (size_t i = 0; i < vals.size(); ++i)
        for (size_t j = 0; j < vals.size(); ++j) {
          const val &a = vals[i], &b = vals[j];
          int want = a.initial != b.initial ? (a.initial ? -1 : 1)
                     : a.initial            ? 0
                                            : (a.model < b.model   ? -1
                                               : a.model > b.model ? 1
                                                                   : 0);
          if (order == '-') want = -want;
          const int got = std::memcmp(keys[i].data(), keys[j].data(), kp.len);
          ASSERT_EQ(got < 0   ? -1
                    : got > 0 ? 1
                              : 0,
                    want)
              << "order " << order << ": " << static_cast<double>(a.model) << (a.initial ? " (initial)" : "") << " vs "
              << static_cast<double>(b.model) << (b.initial ? " (initial)" : "");
        }
    }
  }

  u8 coll[256];
  pb_key_run run{};
  std::mt19937 rng{20261219};
};

using pb_testing::le_bytes;
using pb_testing::packed;

pb_kpart part(u8 elem_type, u32 stored, std::string *null_val = nullptr) {
  pb_kpart kp{};
  EXPECT_TRUE(pb_part_form(elem_type, stored, &kp.type, &kp.len));
  kp.order = '+';
  if (null_val != nullptr) {
    kp.null_len = static_cast<u16>(null_val->size());
    kp.null_val = reinterpret_cast<u8 *>(null_val->data());
  }
  return kp;
}

struct bin_case {
  u32 len;
  bool sign;
};

TEST_F(PbKey, BinaryOrdersAsItsValue) {
  for (const bin_case &c : {bin_case{1, false}, bin_case{1, true}, bin_case{2, false}, bin_case{2, true},
                            bin_case{4, false}, bin_case{4, true}}) {
    SCOPED_TRACE(std::to_string(c.len) + (c.sign ? " signed" : " unsigned"));
    const long long lo = c.sign ? -(1LL << (8 * c.len - 1)) : 0;
    const long long hi = c.sign ? (1LL << (8 * c.len - 1)) - 1 : (1LL << (8 * c.len)) - 1;
    const long long init = c.sign ? 7 : 3;
    std::string null_val = le_bytes(init, c.len);
    pb_kpart kp = part(5, c.len, &null_val);
    kp.sign = c.sign;
    std::vector<val> vals = {{le_bytes(lo, c.len), static_cast<long double>(lo)},
                             {le_bytes(hi, c.len), static_cast<long double>(hi)},
                             {le_bytes(0, c.len), 0},
                             {le_bytes(init, c.len), static_cast<long double>(init), true}};
    if (c.sign) vals.push_back({le_bytes(-1, c.len), -1});
    std::uniform_int_distribution<long long> d(lo, hi);
    for (int i = 0; i < 12; ++i) {
      const long long v = d(rng);
      if (v != init) vals.push_back({le_bytes(v, c.len), static_cast<long double>(v)});
    }
    ASSERT_NO_FATAL_FAILURE(check_order(kp, vals));
  }
}

struct pd_case {
  u32 len;
  u8 digits, decimals;
};

// Packed values of even and odd digit counts, negative zero among them: a
// zero is one value, whatever its sign.
TEST_F(PbKey, PackedOrdersAsItsValue) {
  for (const pd_case &c : {pd_case{3, 3, 1}, pd_case{3, 5, 0}, pd_case{1, 1, 0}, pd_case{2, 2, 0}}) {
    SCOPED_TRACE(std::to_string(c.digits + c.decimals) + " digits");
    i32 max = 1;
    for (int i = 0; i < c.digits + c.decimals; ++i) max *= 10;
    max -= 1;
    std::string null_val = packed(max == 9 ? 4 : 12, c.len);
    pb_kpart kp = part(8, c.len, &null_val);
    kp.digits = c.digits;
    kp.decimals = c.decimals;
    std::string neg_zero = packed(-1, c.len);
    neg_zero[0] = static_cast<char>(neg_zero[0] & (c.len == 1 ? 0x0F : 0x00));
    neg_zero[c.len - 1] = static_cast<char>(neg_zero[c.len - 1] & 0x0F);
    std::vector<val> vals = {{packed(-max, c.len), static_cast<long double>(-max)},
                             {packed(max, c.len), static_cast<long double>(max)},
                             {packed(0, c.len), 0},
                             {neg_zero, 0},
                             {packed(-1, c.len), -1},
                             {packed(1, c.len), 1},
                             {null_val, 0, true}};
    std::uniform_int_distribution<i32> d(-max, max);
    for (int i = 0; i < 12; ++i) {
      const i32 v = d(rng);
      if (packed(v, c.len) != null_val) vals.push_back({packed(v, c.len), static_cast<long double>(v)});
    }
    ASSERT_NO_FATAL_FAILURE(check_order(kp, vals));
  }
}

// A scaled number: 3 packed bytes and a decimals byte, for 4 digits.
TEST_F(PbKey, ScaledNumberOrdersAsItsValue) {
  auto scaled = [](i32 v, u8 dec) {
    std::string s = packed(v, 3);
    s.push_back(static_cast<char>(dec));
    return s;
  };
  std::string null_val = scaled(5, 0);
  pb_kpart kp = part(12, 4, &null_val);
  kp.digits = 4;
  EXPECT_EQ(kp.len, 8u);
  std::string neg_zero = scaled(-1, 2);
  neg_zero[2] = static_cast<char>(neg_zero[2] & 0x0F);
  std::vector<val> vals = {{scaled(-99999, 0), -99999}, {scaled(-99999, 4), -9.9999L},
                           {scaled(-1, 0), -1},         {scaled(-10, 1), -1},
                           {scaled(0, 0), 0},           {neg_zero, 0},
                           {scaled(1, 4), 0.0001L},     {scaled(99999, 0), 99999},
                           {null_val, 5, true}};
  std::uniform_int_distribution<i32> d(-99999, 99999);
  std::uniform_int_distribution<int> dec(0, 4);
  for (int i = 0; i < 16; ++i) {
    const i32 v = d(rng);
    const int e = dec(rng);
    long double m = v;
    for (int k = 0; k < e; ++k) m /= 10;
    if (scaled(v, static_cast<u8>(e)) != null_val) vals.push_back({scaled(v, static_cast<u8>(e)), m});
  }
  ASSERT_NO_FATAL_FAILURE(check_order(kp, vals));
}

TEST_F(PbKey, AlphaAndLogic) {
  // Blank sorts first; the rest through the collating table, here one that
  // puts lower case with upper case.
  for (int c = 'a'; c <= 'z'; ++c) coll[c] = static_cast<u8>(c - 'a' + 'A');
  pb_kpart kp = part(1, 4);
  const std::vector<val> vals = {{"    ", -1}, {"ABC ", 2}, {"abd ", 3}, {"B   ", 4}, {"!   ", 1}};
  ASSERT_NO_FATAL_FAILURE(check_order(kp, vals));
  EXPECT_EQ(enc(kp, "abc "), enc(kp, "ABC "));
  pb_kpart lg = part(11, 1);
  ASSERT_NO_FATAL_FAILURE(check_order(lg, {{"0", 0}, {"1", 1}, {" ", -1}}));
}

TEST_F(PbKey, ClosingCounterIsBigEndian) {
  pb_kpart kp{};
  kp.len = 4;
  kp.order = '+';
  EXPECT_EQ(enc(kp, "", 0x01020304), std::string("\x01\x02\x03\x04", 4));
}

// The part of a date field of components 8 to 5, its mask in *ctl.
pb_kpart date_part(const date_field &fld, pb_date_ctl *ctl) {
  ctl->len = fld.b.len;
  ctl->hi = 8;
  ctl->lo = 5;
  ctl->type = fld.b.type;
  std::memcpy(ctl->msk, fld.msk, sizeof ctl->msk);
  pb_kpart kp = part(ctl->type, ctl->len);
  kp.date = ctl;
  return kp;
}

struct date_form {
  const char *name;
  const char *mask;
  u8 type;
};

// The same dates in every storage form give the same 8 key bytes, ordered
// as the dates; blank and unknown dates sort first as the empty date.
TEST_F(PbKey, DatesOrderAsTheDateInEveryForm) {
  const std::vector<ymd> dates = {{1899, 12, 31}, {1900, 1, 1}, {1999, 12, 31}, {2000, 2, 29}, {2026, 12, 19}};
  std::vector<std::string> first;
  for (const date_form &f :
       {date_form{"alpha", "08070605", 1}, date_form{"binary", "08070605", 5}, date_form{"packed", "08070605", 8}}) {
    SCOPED_TRACE(f.name);
    date_field fld(f.mask, 8, 5, f.type);
    ASSERT_NE(fld.size, 0u);
    pb_date_ctl ctl{};
    pb_kpart kp = date_part(fld, &ctl);
    EXPECT_EQ(kp.len, 8u);
    std::vector<val> vals;
    for (size_t i = 0; i < dates.size(); ++i) {
      ASSERT_EQ(fld.write(dates[i]), 1);
      vals.push_back({std::string(reinterpret_cast<char *>(fld.data), fld.b.len), static_cast<long double>(i + 1)});
    }
    vals.push_back({std::string(fld.b.len, f.type == 1 ? ' ' : '\0'), 0});
    ASSERT_NO_FATAL_FAILURE(check_order(kp, vals));
    std::vector<std::string> keys;
    for (const val &v : vals) keys.push_back(enc(kp, v.bytes));
    EXPECT_EQ(keys.back(), std::string(8, '\0'));
    if (first.empty())
      first = keys;
    else
      EXPECT_EQ(keys, first);
  }
}

// A date that does not convert sorts as the empty date, and the query logs
// it once.
TEST_F(PbKey, UnconvertibleDateIsEmptyAndLoggedOnce) {
  date_field fld("08070605", 8, 5, 1);
  pb_date_ctl ctl{};
  pb_kpart kp = date_part(fld, &ctl);
  std::FILE *log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  std::FILE *was = dbg_log_fi;
  dbg_log_fi = log;
  const std::string bad(fld.b.len, 'x');
  EXPECT_EQ(enc(kp, bad), std::string(8, '\0'));
  EXPECT_EQ(enc(kp, std::string("2026X219").substr(0, fld.b.len)), std::string(8, '\0'));
  kp.order = '-';
  EXPECT_EQ(enc(kp, bad), std::string(8, '\xFF'));
  dbg_log_fi = was;
  std::rewind(log);
  std::string text;
  for (int ch; (ch = std::fgetc(log)) != EOF;) text.push_back(static_cast<char>(ch));
  std::fclose(log);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("FSTQUERY"), std::string::npos) << text;
}

}  // namespace pb_key_test
}  // namespace
