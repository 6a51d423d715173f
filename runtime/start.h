// The program's start-up: brings the subsystems up in their fixed order,
// runs the utility modes that end the program early, and runs the start-up
// invocation.
#pragma once

// The engine's entry, run on the engine thread. Returns the exit code.
int velt_main(int argc, char **argv);

// Where main recorded the bottom of the engine stack.
extern void *mm_bottom_of_stack;
