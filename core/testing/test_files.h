// Small file helpers shared by the core tests.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/region.h"

namespace velt_test {

// The whole text of a file ("" when it cannot be read).
inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts the program words[0] (looked up on PATH unless it holds a slash)
// with the arguments after it and exactly the settings envs, in dir, its
// standard input /dev/null and its output and errors to the files named:
// its process id, or -1 when it could not start.
inline pid_t spawn_to_files(std::vector<std::string> words, std::vector<std::string> envs, const std::string &dir,
                            const std::string &out, const std::string &err) {
  std::vector<char *> argv, envp;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (std::string &e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid = 0;
  const bool ok = posix_spawnp(&pid, words[0].c_str(), &fa, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&fa);
  return ok ? pid : -1;
}

// The folder the tests' scratch files go under: TMPDIR's, else /tmp.
inline std::string temp_base() {
  const char *tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// A new empty directory under temp_base() ("" when none can be made).
inline std::string make_temp_dir(const char *prefix) {
  std::string tmpl = temp_base() + "/" + prefix + "_XXXXXX";
  return mkdtemp(tmpl.data()) != nullptr ? tmpl : "";
}

// A new empty directory under temp_base(), gone with what it holds once this
// ends: the files of one run of a test, which no other run writes.
class scoped_temp_dir {
 public:
  explicit scoped_temp_dir(const char *prefix) : path_(make_temp_dir(prefix)) {}
  ~scoped_temp_dir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  scoped_temp_dir(const scoped_temp_dir &) = delete;
  scoped_temp_dir &operator=(const scoped_temp_dir &) = delete;
  // The directory ("" when none could be made).
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// Makes dir the data root for as long as it lives; the root it replaced
// comes back after.
class scoped_data_root {
 public:
  explicit scoped_data_root(const std::string &dir) : saved_(com->inst_paths[1]) {
    char *text = static_cast<char *>(velt::region_static_alloc(dir.size() + 1));
    std::memcpy(text, dir.c_str(), dir.size() + 1);
    com->inst_paths[1].len = static_cast<u16>(dir.size());
    com->inst_paths[1].str = text;
  }
  ~scoped_data_root() { com->inst_paths[1] = saved_; }
  scoped_data_root(const scoped_data_root &) = delete;
  scoped_data_root &operator=(const scoped_data_root &) = delete;

 private:
  len_str saved_;
};

}  // namespace velt_test
