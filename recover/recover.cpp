// The recover run: argument and file checks, the record walk with its
// resynchronisation and hex dumps, and the new file.
//
// Invariants of the walk:
//  1. Every byte of the old file from offset 512 to its physical end is
//     either part of a record delivered by the reader or inside exactly one
//     hex dump (each dump counts one file error), up to the point where the
//     run stops; a run that stops on a failed data read counts one error too,
//     and so does a delivered record whose status byte has a bit set beyond
//     the two that mean something (the two decide how it is handled), and a
//     header whose record length had to be mended.
//  2. The new file is a clean data file: a header block with free list 0 and
//     the end of data equal to its size, then the active records in their old
//     order, record numbers 0, 1, 2, ..., each record's link its own offset.
//  3. Nothing is opened for writing before the new and deleted-records files
//     are known not to be the old file, nor each other.
#include "recover/recover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "recover/datafile.h"

namespace recover {
namespace {

constexpr const char *usage_text[] = {
    "usage: recover old_file new_file [ del-rec_file ]",
    "Version 2.0",
    "",
    "This utility will read an VELT indexed data file (.dat) and copy ",
    "the good/active records to the output file.  Any corrupt data    ",
    "will be hex-dumped to the screen.                                ",
    "",
    "Deleted Records will be discarded unless a third filename is     ",
    "given on the command line.  In this case, the deleted records    ",
    "will be copied to the given file.  This file is a fixed-length   ",
    "consecutive file.  To access it from within VELT, you must design",
    "transfer your data dictionary, remove the indices, and change the",
    "file type to consecutive.  This is needed since the deleted      ",
    "records could contain duplicate key values.                      ",
    "",
    "Overhead blocks are also removed.  These blocks are used to track",
    "deleted record space within the file for reuse.  Since the new   ",
    "file has no deleted record space, it no longer needs these blocks.",
    "",
    "*** IMPORTANT ***",
    "Any file that you recover, must have a new (.key) file built.  The ",
    "(.key) file contains pointers to all of the data records in the  ",
    "(.dat) file.  So, by recovering the file, you have invalidated the",
    " old (.key) file.",
};

constexpr std::uint8_t status_active = 0;
constexpr std::uint8_t status_deleted = 1;
// The bits of the status byte: deleted, and being written or free space.
// A record is handled by these alone.
constexpr std::uint8_t status_bits = 3;

std::uint8_t status_class(const record_header &h) { return h.status & status_bits; }

long long ll(std::int64_t v) { return static_cast<long long>(v); }

// Owns a file descriptor; close() reports the failure a destructor would
// lose.
class unique_fd {
 public:
  explicit unique_fd(int fd = -1) : fd_(fd) {}
  ~unique_fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  unique_fd(const unique_fd &) = delete;
  unique_fd &operator=(const unique_fd &) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // 0, or the errno of a failed close.
  int close() {
    if (fd_ < 0) return 0;
    int rc = ::close(release());
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// One pass over the old file.
class walk {
 public:
  walk(input_file &in, std::int64_t physical_size, const file_header &hdr, FILE *out)
      : in_(in), phys_(physical_size), hdr_(hdr), out_(out) {}

  // The header block's bytes 16-511; a short file gives what it has and
  // zeros for the rest, and counts one file error.
  std::array<std::byte, header_block_size - header_fields_size> header_rest() {
    std::array<std::byte, header_block_size - header_fields_size> rest{};
    std::size_t n = in_.read_some(header_fields_size, rest);
    if (n < rest.size()) {
      std::fprintf(out_, "\n*** Incomplete Header Block! %lld of %lld bytes read, the rest written as zero ***\n",
                   ll(static_cast<std::int64_t>(header_fields_size + n)), ll(header_block_size));
      ++errors_;
    }
    return rest;
  }

  // Reads the record at pos() into header() and data() and moves pos() past
  // it; false stops the run.
  bool next_record();

  std::int64_t pos() const { return pos_; }
  const record_header &header() const { return rec_; }
  std::span<const std::byte> data() const { return std::span(data_.data(), rec_.length); }
  std::int64_t errors() const { return errors_; }
  void count_error() { ++errors_; }

 private:
  bool read_record_header(std::int64_t at, record_header &h) {
    record_header_bytes b;
    if (!in_.read(at, b)) return false;
    h = decode_record_header(b);
    return true;
  }
  bool read_i32(std::int64_t at, std::int32_t &v) {
    std::array<std::byte, 4> b;
    if (!in_.read(at, b)) return false;
    v = get_i32le(b, 0);
    return true;
  }
  bool fits_file_length(const record_header &h) const {
    return !hdr_.fixed() || status_class(h) > status_deleted || h.length == hdr_.record_length;
  }
  std::optional<std::int64_t> resync(std::int64_t s);
  void dump(std::int64_t a, std::int64_t b);

  input_file &in_;
  std::int64_t phys_;
  file_header hdr_;
  FILE *out_;
  std::int64_t pos_ = header_block_size;
  record_header rec_;
  std::vector<std::byte> data_;
  std::int64_t errors_ = 0;
};

bool walk::next_record() {
  std::int64_t p = pos_;
  for (;;) {
    if (p + static_cast<std::int64_t>(record_header_size) > phys_) {
      std::fprintf(out_, "\n*** Incomplete Record Header at end of file! ***");
      dump(p, phys_ - 1);
      return false;
    }
    if (!read_record_header(p, rec_)) {
      std::fprintf(out_, "\n*** Bad read on record header! Recovery Aborting! ***");
      dump(p, p + static_cast<std::int64_t>(record_header_size) - 1);
      return false;
    }
    if (!fits_file_length(rec_)) {
      std::fprintf(out_, "\n*** Wrong Length in Record Header! ***\n");
      std::fprintf(out_, "    Offset = %lld, Header Len = %d\n", ll(p), rec_.length);
      std::optional<std::int64_t> c = resync(p);
      if (!c) return false;
      p = *c;
      continue;
    }
    std::int64_t data_end = p + static_cast<std::int64_t>(record_header_size) + rec_.length;
    if (data_end > phys_) {
      std::fprintf(out_, "\n*** Incomplete Data Record at end of file! ***");
      dump(p, phys_ - 1);
      return false;
    }
    if (data_end + static_cast<std::int64_t>(trailer_size) > phys_) {
      std::fprintf(out_, "\n*** Incomplete Record Trailer at end of file! ***");
      dump(p, phys_ - 1);
      return false;
    }
    std::int32_t trailer = 0;
    if (!read_i32(data_end, trailer)) {
      std::fprintf(out_, "\n*** Bad read on record header! ***");
      dump(p, phys_ - 1);
      return false;
    }
    if (trailer != rec_.length) {
      std::fprintf(out_, "\n*** Currupt Data, Header does not match Trailer! ***\n");
      std::fprintf(out_, "    Offset = %lld, Header Len = %d, Trailer Len = %d\n", ll(p), rec_.length, trailer);
      std::optional<std::int64_t> c = resync(p);
      if (!c) return false;
      p = *c;
      continue;
    }
    if (data_.size() < rec_.length) data_.resize(rec_.length);
    std::int64_t data_at = p + static_cast<std::int64_t>(record_header_size);
    if (!in_.read(data_at, std::span(data_.data(), rec_.length))) {
      std::fprintf(out_, "\n*** Bad Read on Data Block! ***");
      std::fprintf(out_, "    Offset = %lld, Len = %lld\n", ll(data_at), ll(phys_ - data_at));
      // The data is not copied: that is a file error like any dumped stretch.
      ++errors_;
      pos_ = p;
      return false;
    }
    if ((rec_.status & ~status_bits) != 0) {
      // The frame is sound: the record goes where its two bits say.
      std::fprintf(out_, "\n*** Bad Status in Record Header! ***\n");
      std::fprintf(out_, "    Offset = %lld, Status = 0x%02X\n", ll(p), rec_.status);
      ++errors_;
    }
    pos_ = data_end + static_cast<std::int64_t>(trailer_size);
    return true;
  }
}

// The record length a fixed-length file's own records show: they are walked
// as sound frames (a header, its data and a matching trailer) from offset
// 512. The header's length when an active or deleted record has it, or when
// no record shows any and it is a length at all; else the one length all
// those records have; else 0: their lengths differ, the records are of
// variable length.
std::int32_t records_length(input_file &in, std::int64_t phys, std::int32_t header_len) {
  std::set<std::uint16_t> seen;
  for (std::int64_t p = header_block_size; p + static_cast<std::int64_t>(record_overhead) <= phys;) {
    record_header_bytes b;
    std::array<std::byte, 4> t;
    if (!in.read(p, b)) break;
    const record_header h = decode_record_header(b);
    const std::int64_t end = p + static_cast<std::int64_t>(record_overhead) + h.length;
    if (end > phys || !in.read(end - static_cast<std::int64_t>(trailer_size), t) || get_i32le(t, 0) != h.length) break;
    if (status_class(h) <= status_deleted) {
      if (h.length == header_len) return header_len;
      seen.insert(h.length);
    }
    p = end;
  }
  if (seen.empty()) return header_len > 0 && header_len <= 0xFFFF ? header_len : 0;
  return seen.size() == 1 ? *seen.begin() : 0;
}

// Looks for the next plausible record after the bad offset s and dumps what
// lies between.
std::optional<std::int64_t> walk::resync(std::int64_t s) {
  for (std::int64_t c = s + 1; phys_ - c > static_cast<std::int64_t>(record_overhead); ++c) {
    record_header h;
    if (!read_record_header(c, h)) continue;
    if (h.status >= 4 || h.length == 0) continue;
    if (c + static_cast<std::int64_t>(record_overhead) + h.length > phys_) continue;
    if (!fits_file_length(h)) continue;
    std::int32_t trailer = 0;
    if (!read_i32(c + static_cast<std::int64_t>(record_header_size) + h.length, trailer)) continue;
    if (trailer != h.length) continue;
    dump(s, c - 1);
    return c;
  }
  dump(s, phys_ - 1);
  return std::nullopt;
}

// Prints bytes a to b of the old file, 16 a line; counts one file error.
void walk::dump(std::int64_t a, std::int64_t b) {
  ++errors_;
  std::fprintf(out_, "\n*** %lld Bytes starting at offset %lld not written to new file ***\n", ll(b - a + 1), ll(a));
  for (std::int64_t line = a; line <= b; line += 16) {
    std::array<std::byte, 16> bytes{};
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(16, b - line + 1));
    // A stretch that cannot be read is not shown; the error is counted.
    if (!in_.read(line, std::span(bytes.data(), want))) return;
    char text[17];
    std::fprintf(out_, "%-8.8llX: ", static_cast<unsigned long long>(line - a));
    for (std::size_t i = 0; i < 16; ++i) {
      unsigned v = std::to_integer<unsigned>(bytes[i]);
      if (i < want)
        std::fprintf(out_, "%-2.2X ", v);
      else
        std::fprintf(out_, ".. ");
      text[i] = i < want && v >= 0x20 && v <= 0x7e ? static_cast<char>(v) : '~';
    }
    text[16] = '\0';
    std::fprintf(out_, "|%-16.16s|\n", text);
  }
}

void print_header(const run_files &f, const file_header &h, FILE *out) {
  std::fprintf(out, "VELT Recover Utility:\n");
  std::fprintf(out, "              Input Filename = %s\n", f.old_name);
  std::fprintf(out, "             Output Filename = %s\n", f.new_name);
  if (f.deleted_fd >= 0) std::fprintf(out, "    Deleted Records Filename = %s\n", f.deleted_name);
  std::fprintf(out, "\nFile Header Information:\n");
  std::fprintf(out, "           File Organization = %d ", h.flags);
  if (h.fixed() && h.flags < 4) {
    std::fprintf(out, "( Fixed Length Records )\n");
    std::fprintf(out, "               Record Length = %d\n", h.record_length);
  } else {
    std::fprintf(out, "( Variable Length Records )\n");
    std::fprintf(out, "               Record Length = (var)\n");
  }
  std::fprintf(out, "              UnixIO Version = %d\n", h.version);
  std::fprintf(out, "   Freelist Starting Address = %d\n", h.free_list);
  std::fprintf(out, "         End of File Address = %d\n", h.end_of_data);
}

int write_failed(const char *name, int error, FILE *err, int status) {
  std::fprintf(err, "%s: %s\n", name, std::strerror(error));
  return status;
}

}  // namespace

int copy(const run_files &f, FILE *out, FILE *err) {
  unique_fd old_fd(f.old_fd), new_fd(f.new_fd), deleted_fd(f.deleted_fd);
  bool with_deleted = f.deleted_fd >= 0;

  off_t end = ::lseek(old_fd.get(), 0, SEEK_END);
  std::int64_t phys = end < 0 ? 0 : static_cast<std::int64_t>(end);

  input_file in(old_fd.get());
  header_bytes hb;
  std::size_t got = in.read_some(0, hb);
  if (got < hb.size()) {
    std::fprintf(out, "Bad File Header %d\n", static_cast<int>(got));
    return exit_bad_header;
  }
  file_header hdr = decode_header(hb);
  print_header(f, hdr, out);
  if (hdr.flags >= 4) {
    std::fprintf(out, "ERROR!!  Wrong File Organization!\n");
    return exit_wrong_format;
  }
  // Without flag bit 1 the version field means nothing (the file is of
  // version 0, whose record headers differ); a headerless flat file is
  // refused here too, since its first record is no valid header.
  if (hdr.version != current_version || (hdr.flags & flag_version_valid) == 0) {
    std::fprintf(out, "ERROR!!  Wrong File Manager Version!\n");
    return exit_wrong_format;
  }
  if (hdr.end_of_data != phys) {
    std::fprintf(out, "\n*** WARNING *** The Physical EOF does not match the file Header!\n");
    std::fprintf(out, "                  (Physical End of File is at %lld)\n", ll(phys));
  }

  // The header's record length is checked against the records: a fixed
  // length that no record has gives way to the one they show (or, when
  // they show several, to variable length), and a variable-length file has
  // none.
  std::int32_t record_length = hdr.fixed() ? records_length(in, phys, hdr.record_length) : 0;
  const bool length_mended = record_length != hdr.record_length || (hdr.fixed() && record_length == 0);
  if (length_mended) {
    std::fprintf(out, "\n*** WARNING *** The Record Length does not match the Records!\n");
    if (record_length > 0)
      std::fprintf(out, "                  (Header Len = %d, Record Len = %d)\n", hdr.record_length, record_length);
    else
      std::fprintf(out, "                  (Header Len = %d, Records of Variable Length)\n", hdr.record_length);
    hdr.record_length = record_length;
    if (record_length == 0) hdr.flags = static_cast<std::uint16_t>(hdr.flags & ~flag_fixed);
  }

  walk w(in, phys, hdr, out);
  if (length_mended) w.count_error();
  output_file nf(new_fd.get(), max_offset);
  output_file df(deleted_fd.get(), std::numeric_limits<std::int64_t>::max());
  file_header new_hdr = hdr;
  new_hdr.free_list = 0;
  nf.append(encode_header(new_hdr));
  nf.append(w.header_rest());

  std::int64_t active = 0, deleted = 0, overhead = 0;
  while (w.pos() < phys && w.next_record()) {
    const record_header &h = w.header();
    if (status_class(h) == status_active) {
      record_header copy_hdr;
      copy_hdr.length = h.length;
      copy_hdr.link = static_cast<std::int32_t>(nf.size());
      copy_hdr.number = static_cast<std::int32_t>(active);
      std::array<std::byte, 4> trailer;
      put_i32le(trailer, 0, h.length);
      nf.append(encode_record_header(copy_hdr));
      nf.append(w.data());
      nf.append(trailer);
      ++active;
    } else if (status_class(h) == status_deleted) {
      if (with_deleted) df.append(w.data());
      ++deleted;
    } else {
      ++overhead;
    }
    if (nf.error() != 0) return write_failed(f.new_name, nf.error(), err, exit_new_file);
    if (df.error() != 0) return write_failed(f.deleted_name, df.error(), err, exit_deleted_file);
  }

  nf.flush();
  std::int64_t new_eof = nf.size();
  new_hdr.end_of_data = static_cast<std::int32_t>(new_eof);
  nf.write_at(0, encode_header(new_hdr));
  df.flush();
  int new_error = nf.error() != 0 ? nf.error() : new_fd.close();
  if (new_error != 0) return write_failed(f.new_name, new_error, err, exit_new_file);
  int deleted_error = df.error() != 0 ? df.error() : deleted_fd.close();
  if (deleted_error != 0) return write_failed(f.deleted_name, deleted_error, err, exit_deleted_file);
  old_fd.close();

  std::fprintf(out, "\nRecover Completion Information:\n");
  std::fprintf(out, "      Active Records Copied  = %lld\n", ll(active));
  if (with_deleted)
    std::fprintf(out, "     Deleted Records Copied  = %lld\n", ll(deleted));
  else
    std::fprintf(out, "     Deleted Records Removed = %lld\n", ll(deleted));
  std::fprintf(out, "    Overhead Records Removed = %lld\n", ll(overhead));
  std::fprintf(out, "           File Errors Found = %lld\n", ll(w.errors()));
  std::fprintf(out, "       New Eof Seek Location = %lld\n", ll(new_eof));
  std::fprintf(out, "  Space Allocation Reduction = %lld bytes\n", ll(phys - new_eof));
  std::fprintf(out, "\n*** You MUST create a new '.key' file that matches your new '.dat' file!\n");
  return static_cast<int>(std::min<std::int64_t>(w.errors(), 255));
}

namespace {

// Opens a file to be written without truncating it, so that it can still be
// refused once open; refuses it when it is the old file or the other output.
// Returns the descriptor, or -1 after the message; *made tells whether this
// open made the file.
int open_output(const char *name, mode_t mode, const struct stat &old_st, const struct stat *other, FILE *err,
                bool *made) {
  int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  *made = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) {
    std::fprintf(err, "%s: %s\n", name, std::strerror(errno));
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    std::fprintf(err, "%s: %s\n", name, std::strerror(errno));
    ::close(fd);
    return -1;
  }
  if (same_file(st, old_st) || (other != nullptr && same_file(st, *other))) {
    std::fprintf(err, "%s: is the same file as %s\n", name, same_file(st, old_st) ? "the old file" : "the new file");
    ::close(fd);
    return -1;
  }
  return fd;
}

// An output file this run made and left empty (the run failed before it
// wrote anything) goes again.
void drop_if_empty(const char *name, bool made) {
  struct stat st;
  if (made && ::stat(name, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(name);
}

int truncate_output(int fd, const char *name, FILE *err) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
    std::fprintf(err, "%s: %s\n", name, std::strerror(errno));
    return -1;
  }
  return 0;
}

}  // namespace

int run(int argc, char **argv, FILE *out, FILE *err) {
  if (argc < 3 || argc > 4) {
    for (const char *line : usage_text) std::fprintf(out, "%s\n", line);
    return exit_usage;
  }
  const char *old_name = argv[1], *new_name = argv[2], *deleted_name = argc == 4 ? argv[3] : nullptr;

  // Without waiting: a pipe's open would wait for a writer.
  unique_fd old_fd(::open(old_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat old_st;
  if (old_fd.get() < 0 || ::fstat(old_fd.get(), &old_st) != 0) {
    std::fprintf(err, "%s: %s\n", old_name, std::strerror(errno));
    return exit_new_file;
  }
  // Only a file can be read as a data file, from end to end.
  if (!S_ISREG(old_st.st_mode)) {
    std::fprintf(err, "%s: cannot be read: %s\n", old_name,
                 S_ISDIR(old_st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    return exit_new_file;
  }

  // Refuse an output that is the old file before anything is opened for
  // writing; open_output checks again on the open file.
  struct stat st;
  if (::stat(new_name, &st) == 0 && same_file(st, old_st)) {
    std::fprintf(err, "%s: is the same file as the old file\n", new_name);
    return exit_new_file;
  }
  if (deleted_name != nullptr && ::stat(deleted_name, &st) == 0) {
    struct stat new_st;
    bool is_old = same_file(st, old_st);
    if (is_old || (::stat(new_name, &new_st) == 0 && same_file(st, new_st))) {
      std::fprintf(err, "%s: is the same file as %s\n", deleted_name, is_old ? "the old file" : "the new file");
      return exit_deleted_file;
    }
  }

  // The new files are no more open to others than the old one.
  mode_t mode = 0600 | (old_st.st_mode & 0066);
  bool new_made = false, deleted_made = false;
  // A failed run leaves no empty file of its own making behind.
  const auto failed = [&](int status) {
    drop_if_empty(new_name, new_made);
    if (deleted_name != nullptr) drop_if_empty(deleted_name, deleted_made);
    return status;
  };
  unique_fd new_fd(open_output(new_name, mode, old_st, nullptr, err, &new_made));
  if (new_fd.get() < 0) return exit_new_file;
  struct stat new_st;
  if (::fstat(new_fd.get(), &new_st) != 0) return failed(write_failed(new_name, errno, err, exit_new_file));
  unique_fd deleted_fd(deleted_name != nullptr ? open_output(deleted_name, mode, old_st, &new_st, err, &deleted_made)
                                               : -1);
  if (deleted_name != nullptr && deleted_fd.get() < 0) return failed(exit_deleted_file);
  if (truncate_output(new_fd.get(), new_name, err) != 0) return failed(exit_new_file);
  if (deleted_fd.get() >= 0 && truncate_output(deleted_fd.get(), deleted_name, err) != 0)
    return failed(exit_deleted_file);

  run_files files{old_fd.release(), old_name, new_fd.release(), new_name, deleted_fd.release(), deleted_name};
  const int status = copy(files, out, err);
  // Only a run that ends with the completion report wrote the new file.
  struct stat after;
  if (::stat(new_name, &after) == 0 && after.st_size == 0) return failed(status);
  return status;
}

}  // namespace recover
