// The run-time trace's part of the interpreter's test kit: a trace file of
// its own, its records in serial order, and the decoder that prints one
// record on one line, for velt_scdump --trace and the tests of every
// emitter.
//
// A line: parent and own serial, record type, the time or "-", the
// message, the application, the file name (type 8) or the field name and
// value (type 9), the process type and name, the level fields (frame class
// and sequence, alternate image, child option and sequence) and the event
// point. Texts lose their trailing blanks; a zero byte ends one.
//   "0 1 t6 - 600300 ap=TST name= value= p6 TRACED f0/0 a0 c0/0 e1"
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/base.h"
#include "interp/ii_trace.h"

struct arb;

namespace ii_testing {

using trace_bytes = std::array<u8, velt::kTraceRecLen>;

// A memory file of 136-byte records keyed by the serial at offset 4
// (unique), created and open at the scope level; null when it cannot be.
arb *trace_file(u32 scope);
// Its records in serial order.
std::vector<trace_bytes> trace_records(arb *file);
// One record decoded; every record of a file decoded. Without times a
// time shows as "T", so that lines can be compared whole.
std::string trace_line(const u8 *rec, bool times = true);
std::vector<std::string> trace_lines(arb *file, bool times = true);

}  // namespace ii_testing
