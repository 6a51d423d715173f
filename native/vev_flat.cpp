// Flat text conversion: a native data file to a text file of one line a
// record, and a text file to a new variable-length data file without index.
#include "native/vev_flat.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/mm.h"
#include "core/ss_path.h"
#include "fms/fm.h"

namespace {

// The base name as a string ("" for none).
std::string base_of(const char *name) {
  char *b = vev_strip_ext(name);
  if (b == nullptr) return "";
  std::string s = b;
  mm_free(b);
  return s;
}

// The text side of -i=, read in large blocks: pieces of lines, escapes
// read back, each piece through its line feed or of kFlatMax record bytes
// when the line is longer.
class piece_in {
 public:
  explicit piece_in(std::FILE *in) : in_(in) { blk_.resize(kBlock); }
  struct piece {
    u32 len;       // the record bytes in the buffer; 0 with raw 0 at the end of the input
    u32 raw;       // bytes of the text it took
    u32 line_end;  // the carriage returns and line feeds of the text that end it, at most two
    bool ended;    // it ends its line (with a line feed)
  };
  piece read(u8 *buf) {
    piece p{0, 0, 0, false};
    while (p.len < kFlatMax) {
      const int c = next();
      if (c < 0) break;
      ++p.raw;
      u8 b = static_cast<u8>(c);
      bool plain = true;
      if (b == kFlatEscape) {
        const int d = peek();
        if (d == ('\n' ^ kFlatEscapeFlip) || d == ('\r' ^ kFlatEscapeFlip) || d == (kFlatEscape ^ kFlatEscapeFlip)) {
          b = static_cast<u8>(next() ^ kFlatEscapeFlip);
          ++p.raw;
          plain = false;
        }
      }
      buf[p.len++] = b;
      p.line_end = plain && is_line_end(b) ? std::min<u32>(p.line_end + 1, 2) : 0;
      if (plain && b == '\n') {
        p.ended = true;
        break;
      }
    }
    return p;
  }

 private:
  static constexpr size_t kBlock = 1u << 20;
  static bool is_line_end(u8 c) { return c == '\r' || c == '\n'; }
  int peek() {
    if (at_ == have_ && !fill()) return -1;
    return blk_[at_];
  }
  int next() {
    const int c = peek();
    if (c >= 0) ++at_;
    return c;
  }
  bool fill() {
    at_ = 0;
    have_ = std::fread(blk_.data(), 1, blk_.size(), in_);
    return have_ > 0;
  }
  std::FILE *in_;
  std::vector<u8> blk_;
  size_t at_ = 0;
  size_t have_ = 0;
};

// The most records and bytes one run of appends takes.
constexpr size_t kRunRecords = 4096;
constexpr size_t kRunBytes = 1u << 20;

// A full disk ends a conversion as it ends the engine: the message and
// exit code 255.
constexpr int kDiskFullExit = 255;
int out_of_space(const std::string &path) {
  std::fprintf(stderr, "OUT OF SPACE while writing %s\n", path.c_str());
  return kDiskFullExit;
}

// The text side of -e=: lines gathered in a large buffer, written out
// whole when it fills and at the end; a record's bytes that would end or
// cut its line escaped.
class line_out {
 public:
  explicit line_out(std::FILE *out) : out_(out) { buf_.reserve(kRoom + 2 * kFlatMax + 1); }
  bool put(const u8 *p, u32 n) {
    for (const u8 *end = p + n; p < end;) {
      const u8 *plain = p;
      while (p < end && *p != '\n' && *p != '\r' && *p != kFlatEscape) ++p;
      buf_.insert(buf_.end(), plain, p);
      if (p < end) {
        buf_.push_back(kFlatEscape);
        buf_.push_back(static_cast<u8>(*p++ ^ kFlatEscapeFlip));
      }
    }
    buf_.push_back('\n');
    return buf_.size() < kRoom || flush();
  }
  bool flush() {
    const bool ok = buf_.empty() || std::fwrite(buf_.data(), 1, buf_.size(), out_) == buf_.size();
    buf_.clear();
    return ok;
  }

 private:
  static constexpr size_t kRoom = 1u << 20;
  std::FILE *out_;
  std::vector<u8> buf_;
};

// The records of a data file with a header in file order, which is their
// record-number order, read in large blocks. Each record's frame is
// checked as the verifier checks it (a header within the end of data, a
// known status, the trailer that repeats its length, in a file of
// fixed-length records its place and length, its number); the walk stops
// at the first that fails, so that it ends within the end of data
// whatever the file holds. Deleted records and space being written (free
// record blocks among it) are passed over.
class frame_reader {
 public:
  explicit frame_reader(const vev_file *f) : f_(f) { blk_.resize(kBlock); }

  // The next active record: kVevOk with its bytes at *data, its length and
  // number; kVevEnd at the end of data; kBtDamaged at a record no sound
  // file holds there, at damage_at().
  int next(const u8 **data, u32 *len, i32 *number) {
    using namespace velt::vev;
    const vev_hdr &h = f_->hdr;
    for (;;) {
      if (pos_ == h.eod) return kVevEnd;
      if (pos_ + kRecOverhead > h.eod || !cover(pos_, kRecHdrLen)) return kBtDamaged;
      vev_rec r;
      decode_rec(blk_.data() + (pos_ - start_), &r);
      const i64 end = pos_ + kRecOverhead + r.len;
      if (end > h.eod || !cover(pos_, static_cast<u32>(end - pos_))) return kBtDamaged;
      const u8 *p = blk_.data() + (pos_ - start_) + kRecHdrLen;
      const auto at = static_cast<i32>(pos_);
      // A version 1 file keeps what an older version held in the number.
      if (velt::get_u32le(p + r.len) != r.len || !status_known(r) || !on_its_place(h, at, r) ||
          (h.version == kDatVersion && !numbered_by_place(h, at, r, order_)))
        return kBtDamaged;
      ++order_;
      pos_ = end;
      if ((r.status & (kRecDeleted | kRecWriting)) != 0) continue;
      *data = p;
      *len = r.len;
      *number = r.number;
      return kVevOk;
    }
  }
  i32 damage_at() const { return static_cast<i32>(pos_); }

 private:
  static constexpr u32 kBlock = 1u << 20;

  // Whether the block holds n bytes from pos, read anew from pos when not.
  bool cover(i64 pos, u32 n) {
    if (pos >= start_ && pos + n <= start_ + have_) return true;
    const i64 want = std::min<i64>(f_->hdr.eod - pos, kBlock);
    have_ = 0;
    start_ = pos;
    if (velt_seek(f_->slot, static_cast<i32>(pos), 0) != pos) return false;
    const i32 got = velt_read(f_->slot, blk_.data(), static_cast<i32>(want));
    have_ = got > 0 ? got : 0;
    return pos + n <= start_ + have_;
  }

  const vev_file *f_;
  std::vector<u8> blk_;
  i64 start_ = 0;
  i64 have_ = 0;
  i64 pos_ = kDatHdrLen;
  i32 order_ = 0;  // the records before pos_
};

}  // namespace

bool vev_flat_data(const char *base, const vev_file *f) {
  if (vev_exists((std::string(base) + ".key").c_str())) return false;
  u8 h[kDatHdrFields];
  if (velt::vev::read_at(f->slot, 0, h, kDatHdrFields) != kVevOk) return false;
  const u16 flags = velt::get_u16le(h);
  const u16 version = velt::get_u16le(h + 2);
  return (flags & kDatVersioned) == 0 || (version != 1 && version != kDatVersion);
}

char *vev_strip_ext(const char *name) {
  if (name == nullptr) return nullptr;
  u32 n = ut_buflen(name, static_cast<u32>(std::strlen(name)));
  if (n == 0) return nullptr;
  if (n >= 4 && strncasecmp(name + n - 4, ".dat", 4) == 0) n -= 4;
  auto *out = static_cast<char *>(MM_ALLOC(mm_generic_pool(), n + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, name, n);
  out[n] = 0;
  return out;
}

namespace {

// Refuses a file the system directory keeps with another driver: true,
// after the message, when base names one.
bool kept_elsewhere(const std::string &base) {
  std::string file;
  const u16 type = velt::fm_kept_by(base.c_str(), &file);
  if (type == 0) return false;
  const std::string where = type == kDrvOracle || type == kDrvOdbc ? "in a database"
                            : type == kDrvRemote                   ? "on a remote file server"
                                                                   : "by another driver";
  std::fprintf(stderr,
               "\"%s\" is not a native file: the system directory keeps %s %s (driver type %u); the flat utilities "
               "serve native files only\n",
               base.c_str(), file.c_str(), where.c_str(), type);
  return true;
}

}  // namespace

int velt::vev2flat_run(const char *name) {
  brfinit();
  const std::string base = base_of(name);
  if (kept_elsewhere(base)) return 1;
  int st = kVevOk;
  // Record length 0: the header comes from the file.
  vev_file *f = base.empty() ? nullptr : brfopen(&st, base.c_str(), kBrfNoIndex, 0, false);
  if (f == nullptr) {
    std::fprintf(stderr, "Can not open file \"%s\"\n", base.c_str());
    return 1;
  }
  if (vev_flat_data(base.c_str(), f)) {
    brfclose(f);
    std::fprintf(
        stderr,
        "Can not read \"%s.dat\": it has no header of its own (a flat file, whose records it does not tell apart)\n",
        base.c_str());
    return 1;
  }
  // A header that does not agree with itself leads the walk nowhere.
  if (velt::vev::header_fault(f->hdr, false) != velt::vev::hdr_fault::none) {
    std::fprintf(stderr,
                 "Can not read \"%s.dat\": its header is damaged (flags 0x%x, record length %d, end of data %d)\n",
                 base.c_str(), f->hdr.flags, static_cast<int>(f->hdr.rec_len), static_cast<int>(f->hdr.eod));
    brfclose(f);
    return 1;
  }
  std::FILE *out = ss_open_export(base.c_str());
  if (out == nullptr) {
    const int err = errno;
    brfclose(f);
    std::fprintf(stderr, "Can't create output file (%s): %s\n", base.c_str(), std::strerror(err));
    return 1;
  }
  frame_reader reader(f);
  line_out lines(out);
  int count = 0;
  // Records too long for a line: their numbers.
  std::vector<i32> refused;
  bool written = true;
  const u8 *data = nullptr;
  u32 len = 0;
  i32 number = 0;
  int st_next;
  while (written && (st_next = reader.next(&data, &len, &number)) == kVevOk) {
    if (len > kFlatMax) {
      refused.push_back(number);
      continue;
    }
    written = lines.put(data, len);
    ++count;
  }
  written = lines.flush() && written;
  int err = errno;
  if (std::fclose(out) != 0 && written) {
    err = errno;
    written = false;
  }
  const i32 damage_at = reader.damage_at();
  brfclose(f);
  if (!written) {
    // What was written is no export: nothing is left of it.
    std::remove(base.c_str());
    std::fprintf(stderr, "Can't write output file (%s): %s\n", base.c_str(), std::strerror(err));
    return 1;
  }
  for (const i32 n : refused)
    std::fprintf(stderr, "Record %d of \"%s.dat\" is longer than a line's %u bytes: not written\n", static_cast<int>(n),
                 base.c_str(), kFlatMax);
  if (st_next != kVevEnd) {
    std::fprintf(stderr, "Can not read \"%s.dat\" at position %d; \"%s\" holds the %d records before it\n",
                 base.c_str(), static_cast<int>(damage_at), base.c_str(), count);
    return 1;
  }
  if (!refused.empty()) {
    std::fprintf(stderr, "\"%s\" holds %d records; %zu records were not written\n", base.c_str(), count,
                 refused.size());
    return 1;
  }
  std::printf("%s - %d records\n", name, count);
  return 0;
}

int velt::flat2vev_run(const char *name) {
  brfinit();
  const std::string base = base_of(name);
  if (kept_elsewhere(base)) return 1;
  std::FILE *in = base.empty() ? nullptr : std::fopen(base.c_str(), "rb");
  // Only a file's text can come in: a directory (which opens, but reads
  // nothing) is refused before the new file is made.
  struct stat info {};
  if (in != nullptr && (fstat(fileno(in), &info) != 0 || S_ISDIR(info.st_mode))) {
    std::fclose(in);
    in = nullptr;
  }
  if (in == nullptr) {
    std::fprintf(stderr, "Cannot open \"%s\" for input\n", base.c_str());
    return 1;
  }
  int st = kVevOk;
  if (vev_file *old = brfopen(&st, base.c_str(), kBrfNoIndex, 0, false); old != nullptr) {
    brfclose(old);
    std::fclose(in);
    std::fprintf(stderr, "Output file \"%s\" already exists.\n", base.c_str());
    return 1;
  }
  vev_file *f = brfopen(&st, base.c_str(), kBrfNoIndex | kBrfCreate, 0, false);
  if (f == nullptr) {
    std::fclose(in);
    if (st == kVevDiskFull) return out_of_space(base);
    std::fprintf(stderr, "Can not create file \"%s\"\n", base.c_str());
    return 1;
  }
  // A conversion that fails leaves no file behind: the one it made goes.
  const bool made = st == kVevNoFile;
  const std::string dat = base + ".dat";
  auto drop_new = [&] {
    if (made) std::remove(dat.c_str());
  };
  vev_access *a = brfaccess(&st, f, 0, false);
  const char *fault = a == nullptr      ? "Can't brfacces file \"%s\"\n"
                      : !vev_upd_ver(a) ? "Can't initialize file \"%s\"\n"
                                        : nullptr;
  if (fault != nullptr) {
    const bool full = a != nullptr && a->status == kVevDiskFull;
    if (a != nullptr) brfdeaccess(a);
    brfclose(f);
    std::fclose(in);
    drop_new();
    if (full) return out_of_space(base);
    std::fprintf(stderr, fault, base.c_str());
    return 1;
  }
  static u8 buf[kFlatMax];
  int count = 0;
  st = kVevOk;
  // The records go in in runs, under one take of the header lock each.
  std::vector<u8> run;
  std::vector<u32> lens;
  auto put_run = [&] {
    u32 added = 0;
    if (!lens.empty()) st = brfput_run(a, run.data(), lens.data(), static_cast<u32>(lens.size()), &added);
    count += static_cast<int>(added);
    run.clear();
    lens.clear();
  };
  // A line of exactly the longest length is read as two pieces: the text,
  // then its line end alone, which belongs to the record before it.
  bool split = false;
  piece_in pieces(in);
  for (piece_in::piece p; st == kVevOk && (p = pieces.read(buf)).raw > 0;) {
    // Up to two carriage returns or line feeds of the text end the line;
    // escaped ones are the record's.
    const u32 len = p.len - p.line_end;
    const bool tail_of_split = split && len == 0 && p.raw <= 2 && p.line_end == p.raw;
    split = !p.ended;
    if (tail_of_split) continue;
    run.insert(run.end(), buf, buf + len);
    lens.push_back(len);
    if (lens.size() >= kRunRecords || run.size() >= kRunBytes) put_run();
  }
  if (st == kVevOk) put_run();
  const bool read_failed = std::ferror(in) != 0;
  std::fclose(in);
  brfdeaccess(a);
  brfclose(f);
  if (st != kVevOk || read_failed) drop_new();
  if (st == kVevDiskFull) return out_of_space(base);
  if (st != kVevOk) {
    std::fprintf(stderr, "Status was %d\n", st);
    return 1;
  }
  if (read_failed) {
    std::fprintf(stderr, "Cannot open \"%s\" for input\n", base.c_str());
    return 1;
  }
  std::printf("%s - %d records\n", name, count);
  return 0;
}

void vev2flat(const char *name) {
  if (velt::vev2flat_run(name) != 0) {
    std::fflush(stdout);
    std::exit(1);
  }
}

void flat2vev(const char *name) {
  if (const int code = velt::flat2vev_run(name); code != 0) {
    std::fflush(stdout);
    std::exit(code);
  }
}
