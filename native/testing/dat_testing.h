// A native file pair for the data-layer tests: created in a scratch
// directory, its header written, with an access open; the file's bytes as
// they are on disk.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "native/brf.h"
#include "native/testing/native_testing.h"

namespace velt_test {

// Creates a native file pair in a scratch directory, holds it open through f and a, and deletes
// the directory on destruction. Records are added through the access, while the byte-level reads
// and patches reach the data file by its path, past that access. After close(), open() with create
// false takes up the same pair again. A null f or a marks a failed open.
struct dat_file {
  std::string dir = scratch_dir();
  std::string path = dir + "/t";
  vev_file *f = nullptr;
  vev_access *a = nullptr;
  int open_status = -1;

  // rec_len > 0 fixed length; keyed: with an index file.
  explicit dat_file(i32 rec_len = 0, bool keyed = false) { open(rec_len, keyed, true); }
  ~dat_file() {
    close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  dat_file(const dat_file &) = delete;
  dat_file &operator=(const dat_file &) = delete;

  void open(i32 rec_len, bool keyed, bool create) {
    int options = (keyed ? 0 : kBrfNoIndex) | (create ? kBrfCreate : 0);
    f = brfopen(&open_status, path.c_str(), options, rec_len, false);
    if (f == nullptr) return;
    int st;
    a = brfaccess(&st, f, 0, false);
    if (a == nullptr) return;
    // An index header that passes the check is kept, so reopening a keyed pair does not reset its
    // index.
    if (keyed && !bhdrcheck(a->ix)) {
      bhdrinit(a->ix);
      bhdrwrite(a->ix);
    }
    if (!f->flat) vev_upd_ver(a);
  }
  // The access goes before the file it was opened on; the nulled pointers let the destructor call
  // this again after a test has.
  void close() {
    if (a != nullptr) brfdeaccess(a);
    if (f != nullptr) brfclose(f);
    a = nullptr;
    f = nullptr;
  }
  std::string dat() const { return path + ".dat"; }
  u32 size() const {
    struct stat st;
    return stat(dat().c_str(), &st) == 0 ? static_cast<u32>(st.st_size) : 0;
  }
  std::vector<u8> bytes(u32 off, u32 n) const {
    std::vector<u8> v(n);
    int fd = ::open(dat().c_str(), O_RDONLY);
    ssize_t got = fd >= 0 ? pread(fd, v.data(), n, off) : -1;
    if (fd >= 0) ::close(fd);
    // A read past the end gives fewer than n bytes, a failed one none, so callers check the size.
    v.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return v;
  }
  // Overwrites in place without truncating: bytes outside the patch stay as they were.
  void patch(u32 off, const std::vector<u8> &v) const {
    int fd = ::open(dat().c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0 && pwrite(fd, v.data(), v.size(), off) < 0) {
    }
    if (fd >= 0) ::close(fd);
  }
  // Gives an all-zero record when fewer than kRecHdrLen bytes can be read at pos.
  vev_rec rec_at(i32 pos) const {
    vev_rec r{};
    std::vector<u8> h = bytes(static_cast<u32>(pos), kRecHdrLen);
    if (h.size() == kRecHdrLen) velt::vev::decode_rec(h.data(), &r);
    return r;
  }
  i32 hdr_i32(u32 off) const {
    std::vector<u8> h = bytes(off, 4);
    return h.size() == 4 ? static_cast<i32>(velt::get_u32le(h.data())) : -1;
  }
  // Adds a record of len bytes of fill; its position.
  i32 add(u32 len, u8 fill = 'x') {
    std::vector<u8> r(len, fill);
    if (brfput(a, r.data(), len) != kVevOk) return -1;
    return a->cur_pos;
  }
};

}  // namespace velt_test
