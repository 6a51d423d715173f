// Fuzz target of the script compiler: any file compiles, and playing it
// back never reads outside the literal table.
#include <cstdio>
#include <string_view>

#include "term/tm_local.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  // A pause sleeps for real: not for fuzzing.
  if (std::string_view(reinterpret_cast<const char *>(data), size).find("PAUSE") != std::string_view::npos) return 0;
  std::FILE *f = fmemopen(const_cast<unsigned char *>(data), size, "r");
  if (f == nullptr) return 0;
  velt::tm_script_reset();
  velt::cmpl_script(f);
  std::fclose(f);
  u16 key;
  bool logical;
  // Directives wait for a key; with no terminal the wait ends the script.
  for (int i = 0; i < 100000 && velt::get_script(&key, &logical); ++i) {
  }
  return 0;
}
