// Test helper: writes its arguments, one a line, to the file named by
// VELT_ECHO_FILE and exits with the code in VELT_ECHO_EXIT (default 0).
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
  if (const char *path = std::getenv("VELT_ECHO_FILE")) {
    std::FILE *f = std::fopen(path, "w");
    if (f == nullptr) return 100;
    for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
  }
  const char *code = std::getenv("VELT_ECHO_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
