// The program's start-up: brings the subsystems up in their fixed order,
// runs the utility modes that end the program early, and runs the start-up
// invocation.
#pragma once

// The engine's entry, run on the engine thread. Returns the exit code.
int velt_main(int argc, char **argv);

// Where main recorded the bottom of the engine stack (core/mm.h).
extern void *mm_bottom_of_stack;

// Reports a fatal start-up failure ("VELT Startup Failure: " and the text)
// and ends the program with the exit code.
[[noreturn]] void startup_err(const char *text, int code);

namespace velt {
// Starts the window manager; a failure ends the program through
// startup_err (no keymap for the terminal and user, or any other failure).
void start_window_manager();
}  // namespace velt
