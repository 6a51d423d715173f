// The test kit of CALL, PASS, RUN and INVOKE: their statements, the test
// library velt_calltest installed in the data root's lib/, the program
// velt_echo_args that writes its arguments, and the PASS records a routine
// sees. Names and commands longer than a literal (22 characters) come from
// fields: put them there with set_text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "interp/ii_call.h"
#include "interp/testing/ii_testing.h"

namespace ii_testing {

inline constexpr u16 kVCall = 13;
inline constexpr u16 kVPass = 55;
inline constexpr u16 kVRun = 65;
// Invocation verbs by process type 1 to 6.
inline constexpr u16 kVMenu = 44, kVInput = 40, kVOutput = 53, kVAction = 2, kVQuery = 58, kVSubr = 76;

// CALL of a literal name (22 characters at most) or of the name a field
// holds; failure action and resident flag.
sc_testing::stmt call(const char *name, u8 fail = 0, u8 resident = 0);
sc_testing::stmt call_field(const char *ap, const char *field, u8 fail = 0, u8 resident = 0);
// PASS of a field or file: kind 1 to 7, by address ('1') or not.
sc_testing::stmt pass(const char *ap, const char *name, u8 kind = 1, char by_addr = '0');
// RUN of a literal command or of the command a field holds.
sc_testing::stmt run(const char *command, u8 fail = 0);
sc_testing::stmt run_field(const char *ap, const char *field, u8 fail = 0);
// An invocation statement: verb, application, process name, kind, chain
// option, failure action.
sc_testing::stmt invoke(u16 verb, const char *ap, const char *name, u8 kind = 0, char chain = ' ', u8 fail = 0);

// PASS statements of every kind and element type the kit's fields have,
// in this order: alpha types 1, 2 and 13 (A10, AT2, SCA13), binaries of 1,
// 2 and 4 bytes (B1S, B2U, B4S), logic (L), an alpha by address (A12),
// the file SCFILE (kind 2) and its record (kinds 3, 4, 6).
std::vector<sc_testing::stmt> pass_every_kind();
// Makes the process one of the system administration application 0SA (its
// invocation's application), as the system-applications-only rows ask.
void as_system_app(process &p);

// The record images of the files the kit's processes pass (TST's SCFILE),
// which the loader needs: after start.
void seed_files();

// Copies velt_calltest into lib/ of the data root as libvelt_calltest.so.
void install_calltest();
// The path of velt_echo_args, and the file it writes its arguments to (one
// a line) while VELT_ECHO_FILE names it.
const char *echo_args();

// Gives every data location the kit left without data (a location inside
// an area the module has no location of its own for, as the call-result
// field's) a zeroed area of its own. After process::load.
// The areas so made are the process's (process::field finds their fields).
void fill_locations(process &p);

// A loaded process of a name of its own (the prefix and a count: a module
// is cached by its name) whose event point 1 runs the statements. Event
// point 2, which no test runs, names the call-result field, so that the
// module has its record; its locations are filled as above.
std::unique_ptr<process> load_calling(const char *prefix, std::vector<sc_testing::stmt> s);

// The texts of the process's current message list, "|" after each.
std::string message_lines(PCB *pcb);

// Writes text into a field, blank-padded to its length.
void set_text(u8 *field, u32 len, const char *text);

}  // namespace ii_testing
