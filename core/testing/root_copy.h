// Copying a data root over the copy an earlier test of the process made.
#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

namespace velt_test {

// Copies the folder from over to, every file of from put in place as a new
// file: an earlier test of the process may still hold the one there open,
// mapped or locked, and rewriting it in place would change the bytes under
// that open (a mapping reads past its end, an index no longer matches its
// data). The open keeps the old bytes; the path names the copy. A file or
// folder the earlier test added, which from lacks, is removed: the copy is
// the root as from has it. The first error, if any, is in ec.
inline void copy_root(const std::filesystem::path &from, const std::filesystem::path &to, std::error_code &ec) {
  namespace fs = std::filesystem;
  ec.clear();
  fs::create_directories(to, ec);
  if (ec) return;
  std::vector<fs::path> added;
  for (auto it = fs::recursive_directory_iterator(to, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!fs::exists(from / fs::relative(it->path(), to), ec) && !ec) {
      added.push_back(it->path());
      it.disable_recursion_pending();
    }
  }
  for (const fs::path &p : added)
    if (!ec) fs::remove_all(p, ec);
  if (ec) return;
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path dest = to / fs::relative(it->path(), from, ec);
    if (ec) return;
    if (it->is_directory(ec)) {
      fs::create_directories(dest, ec);
    } else {
      fs::remove(dest, ec);
      if (!ec) fs::copy_file(it->path(), dest, ec);
    }
    if (ec) return;
  }
}

}  // namespace velt_test
