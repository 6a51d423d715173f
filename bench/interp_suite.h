// The interpreter's program suite (interp_suite.cpp): small programs written
// as applications write them, each beside the same work in Lua 5.4 and in
// CPython.
#pragma once

#include <string>

#include "bench/bench_ratio.h"
#include "core/base.h"

namespace suite {

// The suite's fields written, its programs parsed from their source text by
// the statement editor, stored as the editor stores a group, compiled and
// loaded, each run once and its result checked, the instructions of a run
// of each counted; its benchmarks registered, and the CPython script run
// (python3 on the PATH; without it that column stays empty). On the engine
// thread, after the interpreter's test kit has started with FST's files.
// record gives FSTKEY's record i; file_ready writes the file's records
// (once) before the read loop first runs. False with the reason on
// standard error.
bool setup(std::string (*record)(int), bool (*file_ready)());

// The instructions the executor ran in run(arg), as its yields count them
// (it yields at the start of a run and after each 1,001 instructions;
// the last stretch is taken as half of one); 0 when run gives false.
u64 instructions_of(bool (*run)(void *), void *arg);

// The suite's table: for each program the interpreter's, Lua's and
// CPython's CPU time per turn, the ratios to Lua's and CPython's, the
// instructions run per turn and the time per instruction; then the
// geometric means, and for the bodies of 1 to 8 statements the time of
// each body beside the one a statement shorter.
void print(const bench::ratio_reporter &report);

}  // namespace suite
