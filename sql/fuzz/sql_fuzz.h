// The main of the SQL drivers' fuzz targets: the common area and the
// memory pools, then the fuzzer on the engine thread with each input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/com.h"
#include "core/mm.h"
#include "core/testing/fuzz_engine.h"

inline int sql_fuzz_main(int argc, char **argv, int (*one_input)(const std::uint8_t *, std::size_t)) {
  return fuzz_engine::drive(
      argc, argv,
      [] {
        com = velt::com_alloc();
        return mm_init() == 0 ? 70 : 0;
      },
      one_input);
}
