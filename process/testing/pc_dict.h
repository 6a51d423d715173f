// The process compiler's tests on a compiled dictionary of the native
// driver: 0LA's predefined fields and the test application of
// dict/testing/dd_testing.h, with one prepared compile of a TST process.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/testing/pc_testing.h"
#include "types/num.h"

namespace pc_dict {

using namespace velt;

// System errors answered continue, their texts kept.
struct reports {
  static inline std::string *seen = nullptr;
  std::string texts;
  reports() {
    seen = &texts;
    sys_err_box_cancel_point = [](const char *, u32) {
      *seen += std::string(ut_dbg) + "|";
      return false;
    };
  }
  ~reports() { sys_err_box_cancel_point = nullptr; }
};

inline std::string name8(const char *n) {
  std::string s(n);
  s.resize(8, ' ');
  return s;
}
inline std::string name22(const char *n) {
  std::string s(n);
  s.resize(22, ' ');
  return s;
}

// The dictionaries of 0LA and TST on the native driver and one prepared
// compile of a TST process.
class fixture : public ::testing::Test {
 protected:
  u8 type = 2;  // the process type of the compile
  pc_testing::compile *c = nullptr;
  pc_blk *pc = nullptr;
  em *m = nullptr;
  void SetUp() override {
    // The design files an earlier test of the process wrote would be found.
    ASSERT_NO_FATAL_FAILURE(dd_testing::empty_native_root());
    ASSERT_NO_FATAL_FAILURE(dd_testing::dictionary_0ad());
    ASSERT_NO_FATAL_FAILURE(dd_testing::la_predefined());
    ASSERT_NO_FATAL_FAILURE(dd_testing::test_application());
    cv_num_register();
    pc_init();
    c = new pc_testing::compile(type);
    pc = c->pc;
    m = c->m;
    std::memcpy(m->ap, "TST", 3);
    std::memcpy(m->ver, "00", 2);
    m->pool = mm_create_pool(nullptr, com->base_scope);
    ASSERT_EQ(pc_prep(pc), 1);
  }
  void TearDown() override { delete c; }

  u8 *file(const char *ap, const char *name) {
    u8 *cap = pc_ap(ap, m);
    if (cap == nullptr) return nullptr;
    u8 *cfi = nullptr;
    return pc_fi(cap, name8(name).c_str(), &cfi, pc) ? cfi : nullptr;
  }
  // The data location of the record at IRA index ira.
  std::string dlf_of(u32 ira) {
    arb *a = pc->tdlf;
    u8 r[dlf_rec::kLen] = {};
    a->rec = r;
    a->max_len = dlf_rec::kLen;
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoFirst;
    if (!fm_start(a)) return "";
    while (fm_rdnxt(a))
      if (get_u32le(r + dlf_rec::kIra) == ira) return pc_testing::hex(r, dlf_rec::kLen);
    return "";
  }
};

}  // namespace pc_dict
