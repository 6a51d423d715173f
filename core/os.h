// The operating-system layer: start-up of the common area and the host
// services, the environment file, the command line and the $(name) text
// expansion, and the thin os_ entry points the rest of the engine calls.
#pragma once

#include <cstddef>
#include <string>

#include "core/base.h"
#include "core/invoc.h"
#include "core/ref32.h"

extern char **os_argv;

// Operating-system start-up: fills the common area, starts the host
// services and the file manager. Runs once, on the engine thread.
bool os_init(int argc, char **argv);

// Days and hundredths of a second added to the host clock.
extern i32 os_fake_time_off[2];
// A clock that stands still at this moment (day word, hundredths) while its
// day word is not 0; the host clock and the offset are not read. For tests
// whose records carry the clock in a stamp.
extern i32 os_frozen_time[2];

// Environment: the data root's velt.env, then the system-wide file, then the
// arguments "--NAME=value"; later settings win. Runs before os_init.
void os_load_env(int argc, char **argv);
// Reads one environment file and the files it includes.
void load_env_fi(const char *path);

// Sets slot of the extra environment (a null-ended table of NAME=value
// texts) to name=value less the value's trailing blanks.
void os_add_to_env(char **table, u32 slot, const char *name, const char *value, u32 value_len);
// Copies source with every $(name) replaced by its value. *room gives the
// output's size and receives the length of the whole result with its NUL;
// false for a bad reference or an unknown name (length 0) or when the
// result does not fit (the full length).
bool os_expand(char *out, const char *source, u32 *room, u32 source_len, char **extra);
// The value of a variable: the entry of the extra environment of exactly
// that name, else the process environment's value, else null.
const char *findenv(const char *name, char **extra);
// Makes the buffer hold at least n bytes; returns its text.
char *chk_buf(len_str *buf, u32 n);
// Appends n bytes at the cursor when they fit the room left, else sets the
// room to 0 and copies nothing. Returns n.
u32 outbuf(char **cursor, u32 *room, const char *text, u32 n);

// Run modes of the command line.
inline constexpr u8 kModeNormal = 0;
inline constexpr u8 kModeKeymap = 1;
inline constexpr u8 kModeBootstrap = 2;
inline constexpr u8 kModeUsage = 3;
inline constexpr u8 kModeFmsServer = 5;
inline constexpr u8 kModeOdbcServer = 6;

// Offsets in the invocation record (core/invoc.h) that the command line fills.
inline constexpr u32 kInvocAp = offsetof(invoc, ap);
inline constexpr u32 kInvocType = offsetof(invoc, type);
inline constexpr u32 kInvocName = offsetof(invoc, name);

// Reads and removes the options of the command line; true when a start-up
// override (-a, -d, -p, -t or -s) was given. A bad -a, -d or -t value, and
// a process name (-p) without both an application (-a) and a process type
// (-t), stop the parse with false (the reason in velt::os_cmd_refusal) and
// leave the argument list as it was. The underscores of
// a process name stand for blanks.
bool os_parse_cmd(int *argc, char ***argv, u8 *invoc, char *db_id, u8 *mode);

namespace velt {
// Why the last os_parse_cmd stopped on a bad command line ("" when it did
// not).
inline std::string os_cmd_refusal;
// The usage text that -u prints.
extern const char os_usage_text[];
}  // namespace velt

// The 8-character session id of a resumed background session (-s=).
extern char ss_session[8];

// Keymap selection "[user_id:]keymap_name" into the common area.
void ss_parse_keymap(const char *value);
// Copies an option value into a field: upper case, '"' dropped, cut at the
// width, blank-padded.
void ss_stuff_arg(char *target, const char *source, u32 width);

namespace velt {
// The data root directory (NUL-terminated), or null while the installation
// paths are not known yet.
const char *data_root();
// What keeps the data root from being used (read, or also written by this
// account), as a text naming it: not known, missing, no directory, not
// writable; null when nothing does.
const char *data_root_problem(bool writing);

// The system-wide environment file, read after the data root's.
inline const char *sys_env_file = "/etc/velt/velt.env";

// Steps of os_init that need no host service: clears the common area and
// fills its constants, texts, masks and character classes.
void os_fill_com();
// Reads VELT_FAKE_TIME against the host clock's now (day word, hundredths)
// and sets os_fake_time_off; a value that cannot be read is reported and
// leaves the clock unshifted.
void os_read_fake_time(const i32 now[2]);

// Registration point of the file manager's start-up; until the file manager
// exists the start-up only starts the memory manager.
inline bool (*fm_init_point)() = nullptr;

// Registration point of the date conversions: a universal date text (two
// digits per component, century to hundredths) into a binary date stamp
// (day word, hundredths); false when the text is no date.
inline bool (*fake_time_point)(const char *text, i32 stamp[2]) = nullptr;

// Registration points of the native file utilities that the command line
// runs before ending the program, and of the network terminal connection.
// analysis (mode 1; mode 2 also of a file that is not of the current
// format, -anf=) or verification (mode 0) of a data file: the exit code
inline int (*brfanal_point)(const char *file, int mode, int, int) = nullptr;
inline void (*vev2flat_point)(const char *file) = nullptr;
inline void (*flat2vev_point)(const char *file) = nullptr;
// connects to a network terminal client: the socket, or 0 on failure
inline u16 (*tmnet_cli_conn_point)(const char *host, int port) = nullptr;

// Exit code of a command-line utility that this program does not contain.
inline constexpr int kExitNoUtility = 3;

// Ends the program with the exit code: the one way library code ends it.
// The terminal is given back first (end_restore_point), so that the
// message (one line, when given) and whatever was written to standard
// error while the full screen was up stay readable on the user's terminal
// after the program ends; standard error that is no terminal takes them as
// they come. Standard output is flushed, and the exit handlers run.
[[noreturn]] void os_end_program(int code);
[[noreturn]] void os_end_program(int code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Gives the terminal back before the program ends: filled by the local
// terminal while it holds the full screen (idempotent; nothing while
// unset).
inline void (*end_restore_point)() = nullptr;
// Test hook: called with the code and the message ("" for none) in place
// of ending the program; it must not return (it throws).
inline void (*end_program_point)(int code, const char *message) = nullptr;
}  // namespace velt
