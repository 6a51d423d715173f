// Encoding of the data file's headers and the file access of recover.
#include "recover/datafile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace recover {

// Both access classes below reach the system through this table, so replacing an entry changes
// every later read or write.
sys_calls sys = {::pread, ::pwrite};

// Only unpacks the fields: flags, version and offsets come back unchecked, so judging them is left
// to the caller.
file_header decode_header(std::span<const std::byte, header_fields_size> b) {
  file_header h;
  h.flags = get_u16le(b, 0);
  h.version = get_u16le(b, 2);
  h.record_length = get_i32le(b, 4);
  h.free_list = get_i32le(b, 8);
  h.end_of_data = get_i32le(b, 12);
  return h;
}

header_bytes encode_header(const file_header &h) {
  header_bytes b{};
  put_u16le(b, 0, h.flags);
  put_u16le(b, 2, h.version);
  put_i32le(b, 4, h.record_length);
  put_i32le(b, 8, h.free_list);
  put_i32le(b, 12, h.end_of_data);
  return b;
}

record_header decode_record_header(std::span<const std::byte, record_header_size> b) {
  record_header h;
  h.status = std::to_integer<std::uint8_t>(b[0]);
  h.age = std::to_integer<std::uint8_t>(b[1]);
  h.length = get_u16le(b, 2);
  h.link = get_i32le(b, 4);
  h.number = get_i32le(b, 8);
  return h;
}

record_header_bytes encode_record_header(const record_header &h) {
  record_header_bytes b{};
  b[0] = static_cast<std::byte>(h.status);
  b[1] = static_cast<std::byte>(h.age);
  put_u16le(b, 2, h.length);
  put_i32le(b, 4, h.link);
  put_i32le(b, 8, h.number);
  return b;
}

namespace {

// Reads until dst is full, the file ends or a read fails; returns the bytes
// read.
std::size_t pread_full(int fd, std::span<std::byte> dst, std::int64_t off) {
  std::size_t done = 0;
  while (done < dst.size()) {
    ssize_t n = sys.pread(fd, dst.data() + done, dst.size() - done, static_cast<off_t>(off + done));
    // An interrupted call is repeated with the same remainder. Any other failure ends the loop
    // just as the end of the file does, so the caller sees only a short count.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

input_file::input_file(int fd) : fd_(fd), blocks_(new block[block_count]) {}
input_file::~input_file() = default;

const input_file::block *input_file::load(std::int64_t index) {
  // Each block has one possible slot: block 17 goes to slot 1 and replaces block 1 there. The
  // index must not be negative, which read_some ensures.
  block &b = blocks_[static_cast<std::size_t>(index) % block_count];
  if (b.index == index) return &b;
  b.index = -1;
  // A short or failed read is cached too, so its bytes are not asked for again until another block
  // takes the slot.
  b.valid = pread_full(fd_, b.bytes, index * static_cast<std::int64_t>(block_size));
  b.index = index;
  return &b;
}

std::size_t input_file::read_some(std::int64_t off, std::span<std::byte> dst) {
  if (off < 0) return 0;
  if (dst.size() > block_size) return pread_full(fd_, dst, off);
  std::size_t done = 0;
  while (done < dst.size()) {
    std::int64_t at = off + static_cast<std::int64_t>(done);
    std::int64_t index = at / static_cast<std::int64_t>(block_size);
    std::size_t within = static_cast<std::size_t>(at % static_cast<std::int64_t>(block_size));
    const block *b = load(index);
    // With 16384-byte blocks, 12 bytes at 16380 take 4 from block 0 and then 8 from the start of
    // block 1.
    if (b->valid <= within) break;
    std::size_t n = std::min(b->valid - within, dst.size() - done);
    std::memcpy(dst.data() + done, b->bytes + within, n);
    done += n;
    // A block read short ends the file (or a failed read): nothing follows it.
    if (b->valid < block_size && done < dst.size()) break;
  }
  return done;
}

output_file::output_file(int fd, std::int64_t limit) : fd_(fd), limit_(limit) {}

void output_file::write_out(std::int64_t off, std::span<const std::byte> b) {
  std::size_t done = 0;
  while (error_ == 0 && done < b.size()) {
    ssize_t n = sys.pwrite(fd_, b.data() + done, b.size() - done, static_cast<off_t>(off + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      error_ = errno != 0 ? errno : EIO;
    else if (n == 0)
      error_ = ENOSPC;
    else
      done += static_cast<std::size_t>(n);
  }
}

void output_file::flush() {
  if (used_ == 0 || error_ != 0) return;
  write_out(flushed_, std::span(buffer_.data(), used_));
  // Moves on even if the write failed; the kept error then stops all further output.
  flushed_ += static_cast<std::int64_t>(used_);
  used_ = 0;
}

void output_file::append(std::span<const std::byte> b) {
  if (error_ != 0) return;
  // Subtracting from the limit avoids overflowing the sum. A piece that does not fit is refused
  // whole, before any of it is buffered.
  if (static_cast<std::int64_t>(b.size()) > limit_ - size_) {
    error_ = EFBIG;
    return;
  }
  size_ += static_cast<std::int64_t>(b.size());
  while (!b.empty() && error_ == 0) {
    // Bypassing the buffer needs it empty, or these bytes would land ahead of older ones. With 100
    // bytes waiting, 70000 more first fill it with 65436, and the last 4564 stay buffered.
    if (used_ == 0 && b.size() >= buffer_.size()) {
      write_out(flushed_, b);
      flushed_ += static_cast<std::int64_t>(b.size());
      return;
    }
    std::size_t n = std::min(b.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, b.data(), n);
    used_ += n;
    b = b.subspan(n);
    if (used_ == buffer_.size()) flush();
  }
}

// Without the flush, bytes still buffered for this range would later overwrite the patch. The
// append position and size stay as they are.
void output_file::write_at(std::int64_t off, std::span<const std::byte> b) {
  flush();
  write_out(off, b);
}

}  // namespace recover
