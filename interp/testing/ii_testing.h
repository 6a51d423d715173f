// The interpreter's test kit: fixture processes (type 6) compiled from
// statement records and loaded as an invocation loads them, a process
// control block with a zeroed area in each data location's slot, and runs
// of an event point under a scope frame.
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "interp/ii_int.h"
#include "types/delem.h"

namespace ii_testing {

// The verbs the fixtures use.
inline constexpr u16 kVGoto = 37;
inline constexpr u16 kVLabel = 42;
inline constexpr u16 kVGosub = 36;
inline constexpr u16 kVReturn = 63;
inline constexpr u16 kVEnd = 29;

// A statement of the fixture process name at event point ep.
sc_testing::stmt at(const char *name, u8 ep, sc_testing::stmt s);
// A GOTO, GOSUB or LABEL statement of the label.
sc_testing::stmt label(u16 verb, const char *label, const char *tf = "     ");

// The fixture application with the loader, the compilers and the
// interpreter started. Slots of END, END_STMT, GOTO, RETURN, TRAP and NOP
// that no family fills yet run stand-ins (the relocation and the jump of
// GOTO, the done flag of the ends, the advance of the others). Its files
// and the record images of the files every fixture process compiles come
// from the build tree's kInterpRoot (velt_fixture_root --interp) when it
// is there.
inline constexpr const char *kInterpRoot = "compile/testing/interp_root";
void start();
// The same on a root of the build tree that build wrote over the kit once
// it had started: each test starts on a copy of it with the record images
// its build seeded, and *copied is true; where it is missing, the kit
// starts and runs build.
void start_on(const char *rel, void (*build)(), bool *copied = nullptr);

// A debugger stand-in that takes every run-time error: it records the
// error's message number in *msg and answers with the key that ends the
// event point, as a run without a debugger ends. release_errors() takes it
// away.
void catch_errors(u32 *msg);
void release_errors();

// A named fixture process: its statements (owner type 6, the name).
struct fixture {
  const char *name;
  const char *what;
  std::vector<sc_testing::stmt> (*stmts)();
};
const std::vector<fixture> &fixtures();

// Writes the process's PROCESS record (saved by option "1") and its
// statements (each statement's owner set to the process).
void define(const char *name, std::vector<sc_testing::stmt> stmts, u32 day = 9000);
// The same for a named fixture; false when there is none of that name.
bool define_fixture(const char *name);

// The ELEMENT record of the field (application, name) into *e; false when
// there is none.
bool element_of(const char *ap, const char *name, DELEM *e);

// A running process: the PCB of an invocation of kind 2 with the module
// pl_get gives, a zeroed area of each data location in its slot (a
// location inside an area at its offset there), and its current and
// previous message lists.
struct process {
  explicit process(const char *name);
  ~process();
  // pl_get: 1 with the module, else 0 with the reason in the end status.
  u8 load();
  // Runs the process's event point under a scope frame, from the T/F mask
  // (1023: the executor's own start): the scope's end status; *ran the
  // entry's answer. With code_ep the code is that of the process's event
  // point code_ep, run as event point ep (II_EXEC_MISC).
  u32 run(u16 ep, u32 tf = kTfBlank, bool *ran = nullptr, u16 code_ep = 0);
  // The data of a field by its application and name (its ELEMENT record):
  // null when the module has no area of it; *len its length.
  u8 *field(const char *ap, const char *name, u32 *len = nullptr);
  // The instruction at {page, offset} of the module's pages.
  u8 *inst(u16 page, u16 off) const;

  PCB *pcb = nullptr;
  em *m = nullptr;
  ii_call call{};
  bool ran = false;
  // The areas of the data locations, by kind, application and number.
  std::map<std::string, u8 *> areas;
};

// The whole of the file from its start (after a flush), as the trace
// tests read an instruction trace back.
std::string read_all(std::FILE *f);

}  // namespace ii_testing
