// One record set in a native file and in the SQL table of the same
// description, read through the file manager by a table of requests: the
// records of each request, record ids aside, and the status that ends it,
// compared in order. Use under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "fms/fm.h"
#include "fms/fms_int.h"
#include "fms/testing/fm_testing.h"

namespace sql_conform {

// A request: its options, the key value's record image, where the key
// ends (-1: the whole key), a restriction's end (empty: none), its type
// and flags, and how many records to read. A range restriction ends at
// the value (in stored form, as long as given); a match restriction
// (kRstMatch) keeps the first field, of match_len bytes, equal to the
// value's.
struct request {
  const char *name;
  u16 options;
  std::vector<u8> key;
  int last = -1;
  std::vector<u8> end = {};
  u8 rst = 0;
  u8 flags = 0;
  int limit = 100000;
  u16 match_len = 0;
};

// What a request read: the records and the status that ended it.
struct outcome {
  std::vector<std::vector<u8>> recs;
  u32 end = 0;
};

// Attaches a restriction of the request to the access block's owner.
inline void restrict(arb *a, const request &r) {
  a->owner->rst = nullptr;
  if (r.rst == 0) return;
  auto *f = static_cast<fscb *>(velt::fm_zalloc(sizeof(fscb)));
  f->type = r.rst;
  auto *v = static_cast<char *>(velt::fm_zalloc(static_cast<u32>(r.end.size())));
  std::memcpy(v, r.end.data(), r.end.size());
  if (r.rst == kRstRange) {
    f->range.key_num = 0;
    f->range.lo_flags = r.flags & kRngSingle;
    f->range.hi_flags = r.flags & kRngExcl;
    if ((r.flags & kRngSingle) != 0)
      f->range.lo = len_str{static_cast<u16>(r.end.size()), 0, v};
    else
      f->range.hi = len_str{static_cast<u16>(r.end.size()), 0, v};
  }
  if (r.rst == kRstMatch) {
    auto *ents = static_cast<fld_ent *>(velt::fm_zalloc(sizeof(fld_ent) + sizeof(SSB)));
    auto *ssb = reinterpret_cast<SSB *>(ents + 1);
    ents[0] = fld_ent{1, 0, r.match_len};
    ssb[0] = SSB{0, r.match_len, kCmpBytes, kAscending};
    f->match.ent_cnt = 1;
    f->match.ents = ents;
    f->match.ssb = ssb;
    f->match.val_len = r.match_len;
    f->match.val = reinterpret_cast<u8 *>(v);
    f->match.pfx = static_cast<u8 *>(velt::fm_zalloc(r.match_len));
    f->match.pfx_len = r.match_len;
  }
  a->owner->rst = f;
}

// Starts the request and reads next until it ends; each read next keeps
// to equal keys, in the key area or the record, as the start asked.
inline outcome run(arb *a, const request &r) {
  outcome o;
  const u16 len = a->max_len;
  a->rec = fm_testing::buf(len);
  std::memcpy(a->rec.get(), r.key.data(), std::min<size_t>(len, r.key.size()));
  a->rec_len = len;
  a->key_num = 0;
  a->key_end = r.last >= 0 ? a->rec.get() + r.last : nullptr;
  a->options = r.options;
  if ((r.options & kAoKeyArea) != 0) {
    // The key in stored form, cut where the key ends.
    const size_t n = r.last >= 0 ? static_cast<size_t>(r.last) + 1 : r.key.size();
    auto *k = static_cast<char *>(velt::fm_zalloc(static_cast<u32>(n)));
    std::memcpy(k, r.key.data(), n);
    a->key = len_str{static_cast<u16>(n), 0, k};
    a->key_end = nullptr;
  }
  restrict(a, r);
  if (fm_start(a) == 0) {
    o.end = a->status;
    a->owner->rst = nullptr;
    return o;
  }
  for (int i = 0; i < r.limit; ++i) {
    a->options = static_cast<u16>(r.options & (kAoFast | kAoEqual | kAoKeyArea));
    a->rec_len = len;
    if (fm_rdnxt(a) == 0) {
      o.end = a->status;
      break;
    }
    o.recs.emplace_back(a->rec.get(), a->rec.get() + len);
  }
  a->owner->rst = nullptr;
  return o;
}

// Every request on both files: the same records in the same order and the
// same end.
inline void same_reads(arb *native, arb *sql, const std::vector<request> &table) {
  for (const request &r : table) {
    const outcome want = run(native, r);
    const outcome got = run(sql, r);
    EXPECT_EQ(got.end, want.end) << r.name;
    EXPECT_EQ(got.recs.size(), want.recs.size()) << r.name;
    for (size_t i = 0; i < want.recs.size() && i < got.recs.size(); ++i)
      if (got.recs[i] != want.recs[i]) {
        ADD_FAILURE() << r.name << ": record " << i << " differs";
        break;
      }
  }
}

}  // namespace sql_conform
