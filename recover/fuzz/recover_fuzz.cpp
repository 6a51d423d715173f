// libFuzzer target: any bytes as the old file. recover must not crash, and
// what it writes must be a clean data file (empty when it refused the
// header).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "recover/recover.h"
#include "recover/testing/clean_file.h"

namespace {

int memory_file(const char *name) {
  int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) std::abort();
  return fd;
}

std::vector<std::byte> contents(int fd) {
  std::vector<std::byte> b(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)));
  if (::pread(fd, b.data(), b.size(), 0) != static_cast<ssize_t>(b.size())) std::abort();
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static FILE *sink = std::fopen("/dev/null", "w");
  int old_fd = memory_file("old");
  if (size > 0 && ::pwrite(old_fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  int new_fd = memory_file("new");
  int new_copy = ::dup(new_fd);
  recover::run_files files{old_fd, "old", new_fd, "new", memory_file("deleted"), "deleted"};
  int status = recover::copy(files, sink, sink);

  std::vector<std::byte> made = contents(new_copy);
  ::close(new_copy);
  // A refused header leaves the new file empty; a file error count can take
  // the same values, so the file tells the two apart.
  if (made.empty()) {
    if (status != recover::exit_bad_header && status != recover::exit_wrong_format) std::abort();
    return 0;
  }
  recover::testing::clean_file f;
  std::string why = recover::testing::check_clean_file(made, f);
  if (!why.empty()) {
    std::fprintf(stderr, "new file not clean: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}
