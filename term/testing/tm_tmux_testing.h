// Shared by the terminal tests that drive programs under tmux: a shell
// command's output. Tests only.
#pragma once

#include <cstdio>
#include <string>

namespace tm_tmux_testing {

inline std::string run(const std::string &cmd) {
  std::string out;
  if (std::FILE *p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace tm_tmux_testing
