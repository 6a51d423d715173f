// The kit of the tests of a query's first read: the query of a
// specification over FST's PCFA records, its query process started and
// suspended as its end leaves it; the codes and levels a stream serves, and
// the model they are checked against.
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "dict/testing/dd_pcf_files.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/fms_int.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pl_testing.h"
#include "query/pb_drv.h"
#include "query/pb_fqry.h"
#include "query/pb_run.h"
#include "query/pb_susp.h"
#include "query/testing/pb_drv_testing.h"
#include "query/testing/pb_testing.h"
#include "runtime/testing/rt_testing_pcb.h"

namespace pb_sel_kit {

using namespace velt;

// One PCFA record: code, group, amount, class, text.
struct row {
  std::string code, group;
  long long amount;
  std::string cls = "    ", text = "";
};

// The last system error's text.
inline std::string last_err() {
  char *buf = reinterpret_cast<char *>(fm_testing::buf(200));
  len_str out{200, 0, buf};
  la_xlate(kMsgLastSysErr, &out, nullptr);
  std::string t(buf, 200);
  while (!t.empty() && (t.back() == ' ' || t.back() == 0)) t.pop_back();
  return t;
}

// The query process of the name on FST's PCFA, compiled once per process.
inline pl_testing::bytes proc(const char *name) {
  static std::map<std::string, pl_testing::bytes> made;
  if (auto it = made.find(name); it != made.end()) return it->second;
  // Resident: the loader keeps it cached once its query has ended.
  using pc_procs::operator+;
  pl_testing::bytes d = pl_testing::process(
      5, name, 9200, pc_procs::pcf("FST", "PCFA") + pc_procs::patch{{dproc::kResidency, pc_procs::byte(9)}});
  pc_run::built b = pc_run::build(d);
  EXPECT_TRUE(b.ok) << b.errs;
  if (b.ok) pl_testing::seed_images(b.m);
  made[name] = d;
  return d;
}

// The query of the specification over the rows, its query process started
// one level deeper and suspended as its end leaves it; body runs there.
struct road {
  pb_testing::spec sp;
  std::vector<row> rows;
  void (*body)(road &r, rt_testing::starting &s);
  pb_testing::built *pcfa = nullptr;
  // Run before the query process's end is written, over the started process.
  void (*before)(road &r, rt_testing::starting &s) = nullptr;
  // PA NUMBER left blank, so that a record's key is its code alone.
  bool blank_numbers = false;

  void run() {
    pl_testing::bytes d = proc(sp.name);
    struct ctx {
      road *r;
      pl_testing::bytes *d;
    } c{this, &d};
    const u32 end = pb_testing::in_scope(
        +[](void *p) {
          auto *c = static_cast<ctx *>(p);
          rt_testing::starting s(*c->d, 0);
          ASSERT_TRUE(s.load());
          ASSERT_EQ(s.bring_up(), kEndNormal);
          road &r = *c->r;
          pb_testing::built f({}, {}, 0, (std::string(r.sp.name) + "X").c_str());
          f.name = pb_testing::name30(r.sp.name);
          r.pcfa = &f;
          ASSERT_NO_FATAL_FAILURE(r.write_rows());
          pb_testing::spec sp = r.sp;
          sp.ap = "TST";
          ASSERT_NO_FATAL_FAILURE(pb_testing::write_spec(sp, com->level));
          if (r.before != nullptr) r.before(r, s);
          suspend(s.pcb);
          r.body(r, s);
          r.pcfa = nullptr;
        },
        &c);
    EXPECT_EQ(end, kEndNormal) << last_err();
  }
  void write_rows() const {
    arb *a = pcfa->pcf;
    u8 *rec = a->rec.get();
    for (const row &w : rows) {
      std::memset(rec, ' ', dd_testing::kPcfaLen);
      std::memcpy(rec, w.code.data(), w.code.size());
      if (!blank_numbers) std::memcpy(rec + 6, pb_testing::packed(0, 5).data(), 5);
      std::memcpy(rec + 11, w.cls.data(), 4);
      std::memcpy(rec + 57, w.text.data(), w.text.size());
      std::memcpy(rec + 107, pb_testing::packed(w.amount, 5).data(), 5);
      std::memcpy(rec + 112, w.group.data(), w.group.size());
      ASSERT_TRUE(fm_testing::write_rec(a, rec, dd_testing::kPcfaLen)) << a->status;
    }
  }
  // A query stream of the query (reuse mode 4).
  arb *stream(u8 breaks = 0, u32 *status = nullptr) const { return pcfa->stream(breaks, 4, status); }
  FQRY *query() const { return find_fqry("TST", pcfa->name.c_str(), com->level); }
};

// A PCFA record's code, blanks dropped.
inline std::string code_of(const u8 *rec) {
  std::string c(reinterpret_cast<const char *>(rec), 6);
  while (!c.empty() && c.back() == ' ') c.pop_back();
  return c;
}

// The codes of every record the stream serves, then "#status".
inline std::string codes(arb *s) {
  std::string out;
  for (;;) {
    s->options = 0;
    const u8 r = fm_rdnxt(s);
    if (r && s->status == kPbRecord) {
      out += code_of(s->rec.get()) + " ";
      continue;
    }
    if (r) continue;  // a group report
    return out + "#" + std::to_string(s->status);
  }
}

// The levels of the pointer file's records, "prev/next" each.
inline std::string levels(FQRY *q) {
  arb *p = FM_ATTACH(q->ptr_arb.get(), fm_fad, com->level);
  if (p == nullptr) return "no pointer file";
  const u16 len = static_cast<u16>(q->id_len + kPtrExtra);
  p->rec = fm_testing::buf(len);
  p->max_len = len;
  p->key_num = 0;
  p->options = kAoFirst;
  std::string out;
  if (fm_start(p)) {
    for (;;) {
      p->options = 0;
      if (!fm_rdnxt(p)) break;
      out += std::to_string(get_u16le(p->rec.get() + kPtrPrev)) + "/" +
             std::to_string(get_u16le(p->rec.get() + kPtrNext)) + " ";
    }
  }
  fm_detach(p);
  return out;
}

// The model: the rows in primary-key order that pass keep, stably sorted
// by group, then amount descending; their codes and levels.
struct model {
  std::string codes, levels;
};
inline model sorted(std::vector<row> rows, bool (*keep)(const row &)) {
  std::sort(rows.begin(), rows.end(), [](const row &a, const row &b) { return a.code < b.code; });
  std::vector<row> sel;
  for (const row &r : rows)
    if (keep(r)) sel.push_back(r);
  std::stable_sort(sel.begin(), sel.end(), [](const row &a, const row &b) {
    return a.group != b.group ? a.group < b.group : a.amount > b.amount;
  });
  model m;
  u16 prev = 0;
  for (size_t i = 0; i < sel.size(); ++i) {
    m.codes += sel[i].code + " ";
    u16 next = 0;
    if (i + 1 < sel.size()) next = sel[i].group != sel[i + 1].group ? 1 : sel[i].amount != sel[i + 1].amount ? 2 : 3;
    m.levels += std::to_string(prev) + "/" + std::to_string(next) + " ";
    prev = next;
  }
  m.codes += "#" + std::to_string(kPbEnd);
  return m;
}

inline std::vector<row> random_rows(u32 n, u32 seed) {
  std::mt19937 g(seed);
  std::vector<row> out;
  const char *groups[] = {"AA", "AB", "B", "C", "MM", "Z"};
  for (u32 i = 0; i < n; ++i) {
    char code[8];
    std::snprintf(code, sizeof code, "%06u", (i * 7919u) % 1000000u);
    out.push_back({code, groups[g() % 6], static_cast<long long>(g() % 9) - 4, "    ", g() % 2 ? "X" : "Y"});
  }
  return out;
}

// The work files of the query (the instance number + 1 to + 6) that can
// still be opened.
inline int work_files_left(const FQRY *q) {
  int n = 0;
  for (u32 i = 0; i < kPbWorkFiles; ++i) {
    char name[9];
    std::snprintf(name, sizeof name, "%08X", q->qry_id + 1 + i);
    FDB f;
    INIT_FDB(&f, kClassDisk, 16, 0, nullptr, 0);
    INIT_TMP_PATH(&f, "TST", "00", name, q->level);
    if (!FM_OPEN(&f, com->level, kFoScopedTmp | kFoNoDict | kFoSysdirOpt, 0x0F, 0)) continue;
    ++n;
    FM_CLOSE(f.fi_arb.get(), 0);
  }
  return n;
}

}  // namespace pb_sel_kit
