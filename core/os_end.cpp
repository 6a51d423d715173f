// The end of the program from anywhere in the engine: the terminal given
// back, then the last word, then the exit.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/os.h"

namespace velt {

namespace {

[[noreturn]] void end_with(int code, const char *message) {
  if (end_program_point != nullptr) end_program_point(code, message);
  std::fflush(stdout);
  if (end_restore_point != nullptr) end_restore_point();
  if (message[0] != '\0') std::fprintf(stderr, "%s\n", message);
  std::fflush(nullptr);
  std::exit(code);
}

}  // namespace

void os_end_program(int code) { end_with(code, ""); }

void os_end_program(int code, const char *fmt, ...) {
  char message[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  end_with(code, message);
}

}  // namespace velt
