// The native data file as recover reads and writes it: the layout, byte
// accessors and file access of its own. recover shares no code with the
// engine; this header and datafile.cpp are its whole platform layer.
//
// All integers are little-endian.
//
// Header block, bytes 0-511:
//
//   offset  size  meaning
//   0       2     organisation flags (u16): bit 0 fixed-length records,
//                 bit 1 the version field is valid (without it: version 0)
//   2       2     version (u16); 2 is the only one recover reads
//   4       4     record length of a fixed-length file (i32)
//   8       4     free list: offset of the first free-space block, 0 for none
//   12      4     end of data: where the next appended record starts (i32)
//   16      496   carried over unchanged
//
// Records follow from offset 512 without gaps. A record at offset p takes
// 16 + L bytes and the next one starts at p + 16 + L:
//
//   offset  size  meaning
//   0       1     status: 0 active, 1 deleted, 2 or 3 free space or a
//                 record being written; any other bit set is damage (the
//                 two low bits still say which of these the record is)
//   1       1     age: times the space was reused
//   2       2     L, the data length (u16)
//   4       4     link (i32): an active record's own offset
//   8       4     record number (i32)
//   12      L     data
//   12 + L  4     trailer (i32): L again
//
// Offsets in the file are 32-bit; recover keeps them in 64 bits so that a
// damaged file larger than that is still read, and refuses to make a new
// file whose offsets would not fit.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

namespace recover {

constexpr std::int64_t header_block_size = 512;
constexpr std::size_t header_fields_size = 16;
constexpr std::size_t record_header_size = 12;
constexpr std::size_t trailer_size = 4;
constexpr std::size_t record_overhead = record_header_size + trailer_size;
constexpr std::int64_t max_offset = std::numeric_limits<std::int32_t>::max();

constexpr std::uint16_t flag_fixed = 1;
constexpr std::uint16_t flag_version_valid = 2;
constexpr std::uint16_t current_version = 2;

inline std::uint16_t get_u16le(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[at]) | std::to_integer<unsigned>(b[at + 1]) << 8);
}
inline std::uint32_t get_u32le(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint32_t>(get_u16le(b, at)) | static_cast<std::uint32_t>(get_u16le(b, at + 2)) << 16;
}
inline std::int32_t get_i32le(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::int32_t>(get_u32le(b, at));
}
inline void put_u16le(std::span<std::byte> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::byte>(v & 0xff);
  b[at + 1] = static_cast<std::byte>(v >> 8);
}
inline void put_u32le(std::span<std::byte> b, std::size_t at, std::uint32_t v) {
  put_u16le(b, at, static_cast<std::uint16_t>(v & 0xffff));
  put_u16le(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void put_i32le(std::span<std::byte> b, std::size_t at, std::int32_t v) {
  put_u32le(b, at, static_cast<std::uint32_t>(v));
}

// The first 16 bytes of the header block.
struct file_header {
  std::uint16_t flags = 0;
  std::uint16_t version = 0;
  std::int32_t record_length = 0;
  std::int32_t free_list = 0;
  std::int32_t end_of_data = 0;

  bool fixed() const { return (flags & flag_fixed) != 0; }
};
using header_bytes = std::array<std::byte, header_fields_size>;
file_header decode_header(std::span<const std::byte, header_fields_size> b);
header_bytes encode_header(const file_header &h);

struct record_header {
  std::uint8_t status = 0;
  std::uint8_t age = 0;
  std::uint16_t length = 0;
  std::int32_t link = 0;
  std::int32_t number = 0;
};
using record_header_bytes = std::array<std::byte, record_header_size>;
record_header decode_record_header(std::span<const std::byte, record_header_size> b);
record_header_bytes encode_record_header(const record_header &h);

// The system calls behind the file access, replaceable so that tests can make
// a read or a write fail where they choose.
struct sys_calls {
  ssize_t (*pread)(int fd, void *buf, std::size_t n, off_t off);
  ssize_t (*pwrite)(int fd, const void *buf, std::size_t n, off_t off);
};
extern sys_calls sys;

// Reads the old file at any offset through a small cache of aligned blocks:
// the record walk reads headers and trailers a few bytes at a time, and the
// resynchronisation tries every offset of a damaged stretch. A read larger
// than a block goes to the file directly. The old file is never written, so
// cached blocks never go stale.
class input_file {
 public:
  explicit input_file(int fd);
  ~input_file();
  input_file(const input_file &) = delete;
  input_file &operator=(const input_file &) = delete;

  // Reads up to dst.size() bytes at off; returns how many could be read
  // before the end of the file or a failed read.
  std::size_t read_some(std::int64_t off, std::span<std::byte> dst);
  bool read(std::int64_t off, std::span<std::byte> dst) { return read_some(off, dst) == dst.size(); }

 private:
  static constexpr std::size_t block_size = 16 * 1024;
  static constexpr std::size_t block_count = 16;
  struct block {
    std::int64_t index = -1;  // block number held, -1 none
    std::size_t valid = 0;    // bytes read into it
    std::byte bytes[block_size];
  };
  const block *load(std::int64_t index);

  int fd_;
  std::unique_ptr<block[]> blocks_;
};

// Writes a new file from offset 0 through a buffer. The first failure is kept
// (as an errno value) and every later write does nothing, so a caller checks
// error() after each step it cares about.
class output_file {
 public:
  // limit: the size the file may not pass (EFBIG beyond it).
  output_file(int fd, std::int64_t limit);
  output_file(const output_file &) = delete;
  output_file &operator=(const output_file &) = delete;

  void append(std::span<const std::byte> b);
  // Writes b at off, below what was appended; flushes first.
  void write_at(std::int64_t off, std::span<const std::byte> b);
  void flush();
  std::int64_t size() const { return size_; }
  int error() const { return error_; }

 private:
  void write_out(std::int64_t off, std::span<const std::byte> b);

  int fd_;
  std::int64_t limit_;
  std::int64_t size_ = 0;     // bytes appended so far
  std::int64_t flushed_ = 0;  // bytes of them on the file
  int error_ = 0;
  std::array<std::byte, 64 * 1024> buffer_;
  std::size_t used_ = 0;
};

}  // namespace recover
