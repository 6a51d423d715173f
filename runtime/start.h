// The program's start-up: brings the subsystems up in their fixed order,
// runs the utility modes that end the program early, identifies the user,
// makes sure the system applications' APPL records exist (running the
// installation on a first start), runs the start-up invocation and ends
// with an exit code.
#pragma once

#include "core/base.h"

// The engine's entry, run on the engine thread. Returns the exit code.
int velt_main(int argc, char **argv);

// Where main recorded the bottom of the engine stack (core/mm.h).
extern void *mm_bottom_of_stack;

// Reports a fatal start-up failure ("VELT Startup Failure: " and the text)
// and ends the program with the exit code.
[[noreturn]] void startup_err(const char *text, int code);

// Writes the system applications' APPL records that are missing; when the
// file had none, runs the installation process and returns true (the
// program then ends). An installation that does not end normally is
// reported, the records it wrote are removed and the program ends.
bool chk_install();
// Fills a 324-byte APPL record: application id (3), version (2) and
// description (blank padded to 30), both time stamps now.
void init_dap(u8 *rec, const char *app, const char *ver, const char *desc);
// The clean-up routine of the start-up's scope frames: nothing to do.
void cleanup(u32 level);

namespace velt {
// Starts the window manager; a failure ends the program through
// startup_err (no keymap for the terminal and user, or any other failure).
void start_window_manager();

// Exit codes of the start-up's own failures.
inline constexpr int kExitNoUser = 17;      // the login name is not in the USER file, or the file cannot be read
inline constexpr int kExitNoLanguage = 18;  // the messages of language "00" cannot be opened
inline constexpr int kExitNoAppl = 19;      // the APPL file cannot be created or opened
inline constexpr int kExitInstall = 20;     // the installation process did not end normally
inline constexpr int kExitBigStatus = 21;   // the start-up process ended with a status above 255
inline constexpr int kExitBadSession = 22;  // a background run's session file cannot be read back
inline constexpr int kExitBadCommand = 23;  // a bad command line (after the usage text)
// The command line's start-up names no database, application or process
// that exists, or one without a default process: the end status of a
// start-up that finds no process.
inline constexpr int kExitNoStartup = 20;
inline constexpr int kExitDamaged = 24;        // a system file is damaged (its path named)
inline constexpr int kExitNoCheckedUser = 25;  // -fms_server without the user the login service checked

// The remote file server of start mode 5 (-fms_server): serves the
// connection on the common area's socket and gives the exit code. Unset,
// the mode is not available in the program.
inline int (*netio_serve_point)() = nullptr;

// Initialisers of subsystems that the program links beside the engine, in
// the order the start-up runs them (after the statement editor's, before
// the dictionary compile's). The program's main sets those it links; an
// unset one is skipped.
enum start_init : u8 {
  kInitReports,  // the report manager
  kInitFrames,   // the frame processor
  kInitMenus,    // menu processes
  kInitInput,    // input processes
  kInitBatch,    // action, update, job and status processes
  kInitQueries,  // query processes
  kStartInits
};
inline void (*start_init_points[kStartInits])() = {};
}  // namespace velt
