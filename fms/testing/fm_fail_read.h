// A stream whose read next fails once, at the n-th call from the lay-over,
// with the status given: the stream's driver vector replaced by a copy
// whose read next counts the calls. Tests only.
//
//   fm_testing::failing_rdnxt::at = 4;
//   fm_testing::failing_rdnxt::fail = kFsSvcResource;
//   ASSERT_TRUE(fm_testing::failing_rdnxt::lay_over(a));
#pragma once

#include "core/mm.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/fms_int.h"

namespace fm_testing {

struct failing_rdnxt {
  static inline u8 (*real)(arb *, STRM *) = nullptr;
  static inline u32 at = 0, fail = 0, seen = 0;
  static u8 rdnxt(arb *a, STRM *s) {
    if (++seen == at) {
      a->status = fail;
      return 0;
    }
    return real(a, s);
  }
  // Over the current stream of a: false when it has none.
  static bool lay_over(arb *a) {
    STRM *s = a != nullptr ? velt::fm_cur_strm(a) : nullptr;
    if (s == nullptr) return false;
    auto *v = static_cast<fms_fn *>(MM_ALLOC(mm_generic_pool(), sizeof(fms_fn)));
    *v = *s->fn.get();
    real = v->rdnxt;
    v->rdnxt = rdnxt;
    s->fn = v;
    seen = 0;
    return true;
  }
};

}  // namespace fm_testing
