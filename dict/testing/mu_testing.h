// The transfer's tests: the records of a PORT file as text.
#pragma once

#include <string>
#include <vector>

#include "dict/mu_xfer.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"

namespace mu_testing {

// Every record of the PORT file of the path, in order; none when it cannot
// be opened.
inline std::vector<std::string> port_records(const log_path *p) {
  std::vector<std::string> out;
  FDB *f = reinterpret_cast<FDB *>(fm_testing::buf(sizeof(FDB)));
  arb *a = velt::open_port_fi(f, p, nullptr, nullptr);
  if (a == nullptr) return out;
  u8 *b = fm_testing::buf(900);
  for (;;) {
    a->rec = b;
    a->max_len = 900;
    a->options = 0;
    if (!fm_rdnxt(a)) break;
    out.emplace_back(reinterpret_cast<char *>(b), a->rec_len);
  }
  FM_CLOSE(a, 0);
  return out;
}

}  // namespace mu_testing
