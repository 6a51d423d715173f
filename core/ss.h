// Host services: the ss_ routines through which the engine reaches the
// operating system for the clock, the user, the host's facts, the terminal
// id, sleeping, the yield step of long loops, the dump thread, programs,
// background sessions and library calls; and the thin os_ entry points that
// the rest of the engine calls instead. Nothing outside core/ (and the
// terminal, the native file layer and the sockets) calls the platform
// directly.
//
// The program is single-threaded apart from the dump thread (and a waiter
// thread per program started without waiting, which only reaps it).
#pragma once

#include <signal.h>

#include <cstdint>
#include <cstdio>

#include "core/base.h"
#include "core/ref32.h"
#include "core/ut.h"

struct log_path;

// ---- Start-up and host facts (ss_host.cpp) ----

// Platform family: 2, a platform with user accounts (so the login name,
// not a login dialog, identifies the user by default).
extern u8 os_version;
// The debug log (VELT_SS_LOG, null when unset) and its class mask
// (VELT_SS_CODE), shared with the native file layer and the remote file
// interface.
extern std::FILE *dbg_log_fi;
extern u32 dbg_mask;

// Start-up of the host services, run by os_init: the debug log, the path
// kind names, the blank session id, the 0SA directory, the crash handler and
// (with VELT_DEBUG_THREAD) the dump thread. Always true.
bool ss_init();

// Host facts: 10 the program's path, 11 the process id in decimal, 12 the
// terminal id ("background" in a background session). Any other code
// returns the previous result. The result is overwritten by the next call.
len_str *ss_info(u32 code);
// serial: "0-%08x" of the root file system's id; model: "386", "486",
// "Pentium" by processor type, else "Unknown"; type: "PC Compatible"; name:
// the computer name, at most 15 characters. Always true.
bool ss_host_info(len_str *serial, len_str *model, len_str *type, len_str *name);
// The local date and time as a binary date stamp: i32 day word (1 January
// 2000 is 730116), then i32 hundredths of a second since midnight.
void ss_time(void *target8);
// The user name of the run (up to 30 characters), worked out on the first
// call and kept; length 0 while it cannot be had (asked again next call).
void ss_uid(len_str *out);
// Terminal number of the process: always 1.
u8 ss_trm_id();
// Returns after that many seconds (a real sleep).
void ss_sleep(u32 seconds);
// The standard text of an error number, or "No message string for #%d".
const char *ss_msg(int error);
// Hooks at logout and around process deletion and restarts: nothing to do
// on this platform.
void ss_logout();
void ss_reset_sig_handler();

// ---- Yield step and dump thread (ss_yield.cpp) ----

// Set while the yield step runs; read by the terminal.
extern u8 ss_yielding;
// One yield step: pings a network terminal client (a lost client ends the
// program with exit status 9), takes a pending SIGINT as a break request and
// one pending terminal event: false when a key was queued as type-ahead or
// a quit request taken, else true. Never waits.
bool ss_yield();
// Once the terminal is the user's: SIGINT becomes a break request and
// SIGTERM and SIGHUP become quit requests, each taken by the next yield
// step. A second signal of either kind while the first is still pending (a
// second quit request at any time) takes the default action, so a program
// that never yields still ends.
void ss_catch_terminal_signals();
// A quit request has arrived (pending or taken).
bool ss_quit_requested();

// ---- Programs, background sessions, library calls (ss_prog.cpp) ----

// RUN: starts the program of the command ("[/W] program parameters"); with
// /W waits and stores its exit code. False when the command cannot be
// parsed or the program cannot be started.
bool ss_spawn(const len_str *command, i32 *exit_code);
// Starts the program of an argument vector (null-ended; words[0] found
// through PATH): with wait, waits and stores its exit code; without, leaves
// it running with /dev/null as its standard files. False when it cannot be
// started.
bool ss_spawn_words(char **words, bool wait, i32 *exit_code);

// The disposition of a background job, from the predefined fields of the
// submitting process.
struct ss_job {
  i8 print_mode;  // -1 none, 0 to 4
  char notify;    // ' ' none, '1' yes, other no
  i32 start_day;  // binary date stamp of the start; day -1: none
  i32 start_time;
  char priority[10];
  char queue[10];
  char user[80];  // login name of the current USER record
};
// Starts the background session that resumes the suspended session: a
// detached copy of this program with -session=<id>, or the VELT_BG_SCRIPT
// script under the data root. False when it cannot be started (its
// command does not fit, or the program or script does not start): the
// caller still holds the session's file.
bool ss_submit(const char *session8, const ss_job *job);

// Makes the native files of the path (data and index, those there are)
// readable and writable by their owner alone. False when one that exists
// cannot be changed or the path cannot be built.
bool ss_owner_only(const log_path *path);

// The entry cache: one element per resolved library entry, for the run.
extern ut_list dyn_fns;
// Resolves "library,entry" (or "library%entry"; blanks ignored; an empty
// entry name is "DllMain") to the entry's address and convention byte (1).
// Only libraries of the installation load: a bare name (no "/") in lib/
// under the data root, and only an entry of that library itself.
bool ss_dyn_load(const len_str *text, void **entry, u8 *conv);
// Libraries stay loaded for the run.
void ss_dyn_free(const len_str *text);
// Calls the routine with the arguments of the vector: argv[0] the count
// (0 to 16), then the values, pointer-sized. Convention 0 (the engine's own
// routines) gives their byte result, 1 (library entries) their int result.
// More than 16 arguments are refused (result 0, a system error).
i32 ss_call(const uintptr_t *argv, void *routine, u8 conv);
// A library by name (already loaded, as given, lib<name>.so, <name>.so),
// and an entry of it; null when missing.
void *ss_load_lib(const char *ignored, const char *name);
void *ss_load_fn(void *handle, const char *name);
// Moves the text pointer past the next delimiter (or to the end).
void ss_find_delim(const char **text, char delim);

// ---- The os_ entry points (os_host.cpp): each passes its arguments on ----

len_str *os_info(u32 code);
void os_uid(len_str *out);
// The program clock: the host clock plus the fake-time offset, each part.
void os_velt_time(void *time8);
void os_logout();
i32 os_call(void *routine, const uintptr_t *argv, u8 conv);
bool os_spawn(const len_str *command, i32 *exit_code);
bool os_submit(const char *session8, const ss_job *job);

namespace velt {

// Logical key code of CANCEL.
inline constexpr u32 kKeyCancel = 0x116;
// Exit status of a program whose network terminal client is lost.
inline constexpr int kExitLostClient = 9;
// Exit status of a program the user ended with a second Ctrl-C while it
// worked (as a shell gives a program an interrupt ended).
inline constexpr int kExitInterrupted = 130;
// The dump request: sent by the same user (kill -USR1 <pid>); ignored when
// VELT_DEBUG_THREAD is not set.
inline constexpr int kDumpSignal = SIGUSR1;
// Debugger operation that raises the break request.
inline constexpr int kDbgBreak = 13;

// A key the terminal took while the engine yields.
struct tm_key_msg {
  u32 key;  // character, or logical key code (CANCEL 0x116)
  u32 aux;  // the terminal's own detail, passed through unchanged
};

// Registration points of the subsystems the host services call.
// Terminal: takes one pending event without waiting: 0 none, 1 a key (in
// *out), 2 any other event, which the terminal has handled itself.
inline int (*tm_poll_point)(tm_key_msg *out) = nullptr;
// Terminal: appends a key to the type-ahead list read by the key input.
inline void (*tm_add_typeahead_point)(const tm_key_msg *msg) = nullptr;
// Terminal: the login dialog; the login name it accepted ("" when there
// is no USER file to check against; null: none). A cancelled or refused
// login ends the program there.
inline const char *(*tm_login_point)() = nullptr;
// Network terminal server: false when the client gave no sign of life.
inline bool (*tmnet_srv_ping_point)() = nullptr;
// Debugger: dbg_ctl (operation 13 raises the break request).
inline void (*dbg_ctl_point)(int op) = nullptr;
// The debugger's control word, read without a call by the interpreter and
// the long loops. While dbg_ctl_point is unset the break request sets
// kDbgCtlBreak here itself.
inline u32 dbg_ctl_word = 0;
inline constexpr u32 kDbgCtlBreak = 0x40000;
// What debugger operation 3, at every entry into the interpreter, keeps:
// the low byte and the seven highest bits go.
inline constexpr u32 kDbgEntryKeeps = 0x1ffff00;
// Native file layer: writes the open native files and their byte locks.
inline void (*vev_dump_files_point)(std::FILE *stream) = nullptr;
// Date conversions: a binary date stamp as 16 digits CCYYMMDDhhmmssth.
inline bool (*ss_host_time_point)(len_str *target, const void *stamp8) = nullptr;

// The parts of the host services that tests reach directly.
// The binary date stamp of a local time (year, month 1-12, day, ...).
void time_stamp(int year, int month, int day, int hour, int minute, int second, int millis, i32 out[2]);
// Processor model name of a processor type number.
const char *processor_model(u32 type);
// Whether the login dialog identifies the user: the first of /login,
// -login (true), /nologin, -nologin (false) among the arguments from the
// second on, else the default.
bool login_dialog_asked(char **argv, bool by_default);
// The VELT_UID value of a --VELT_UID= argument holds a password: it is
// refused (a message) and only the name is kept in the environment.
bool refuse_argument_password(char **argv);
// The run's user as the login service hands it over: the value of the last
// -login_user=NAME among the arguments from the second on, or null.
const char *login_user_arg(char **argv);
// Why the run may not take that name as its user, or null when it may. It
// is taken only by a run whose real and effective accounts are one and the
// same and own the data root (root_owner; the account the login service
// runs as, which can rewrite the USER file anyway), so that no other local
// account becomes another user with it; the name is 1 to 30 printable
// characters without blanks.
const char *login_user_refused(const char *name, u32 root_owner);
// The same against the owner of the run's data root; an account of the
// installation's group (the root's) is taken as its owner.
const char *login_user_refused(const char *name);
// Splits a RUN command into the wait option and the words of the program
// and its parameters (argv, null-ended, inside buf). False for a command
// without a program or one that does not fit.
bool run_words(const char *command, u32 length, bool *wait, char *buf, u32 room, char **words, u32 max_words);
// The command words of a background submit (program, then options).
// False when they do not fit.
bool submit_words(const char *session8, const ss_job *job, const char *script, const char *root, const char *program,
                  char *buf, u32 room, char **words, u32 max_words);
// Starts the dump thread (VELT_DEBUG_THREAD), or makes the dump signal
// ignored; once per run.
void create_debug_thread();

}  // namespace velt
