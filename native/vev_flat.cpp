// Flat text conversion: a native data file to a text file of one line a
// record, and a text file to a new variable-length data file without index.
#include "native/vev_flat.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/mm.h"
#include "core/ss_path.h"

namespace {

// The base name as a string ("" for none).
std::string base_of(const char *name) {
  char *b = vev_strip_ext(name);
  if (b == nullptr) return "";
  std::string s = b;
  mm_free(b);
  return s;
}

// The text side of -i=, read in large blocks: pieces of lines of up to
// kFlatMax bytes, each through its line feed when that comes first.
class piece_in {
 public:
  explicit piece_in(std::FILE *in) : in_(in) { blk_.resize(kBlock); }
  // The next piece into buf: its length, 0 at the end of the input.
  u32 read(u8 *buf) {
    u32 n = 0;
    while (n < kFlatMax) {
      if (at_ == have_ && !fill()) break;
      const size_t room = std::min<size_t>(kFlatMax - n, have_ - at_);
      const u8 *from = blk_.data() + at_;
      const void *lf = std::memchr(from, '\n', room);
      const size_t take = lf != nullptr ? static_cast<const u8 *>(lf) - from + 1 : room;
      std::memcpy(buf + n, from, take);
      n += static_cast<u32>(take);
      at_ += take;
      if (lf != nullptr) break;
    }
    return n;
  }

 private:
  static constexpr size_t kBlock = 1u << 20;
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

bool is_line_end(u8 c) { return c == '\r' || c == '\n'; }

// A full disk ends a conversion as it ends the engine: the message and
// exit code 255.
constexpr int kDiskFullExit = 255;
int out_of_space(const std::string &path) {
  std::fprintf(stderr, "OUT OF SPACE while writing %s\n", path.c_str());
  return kDiskFullExit;
}

// Where the reading in record-number order stopped (status st) before the
// header's end of data: the position after the last record it reached,
// where a record is missing, cannot be read or carries another number;
// -1 when it stopped at the end of data itself.
i32 stop_before_end(vev_access *a, int st) {
  const vev_file *f = a->file;
  i64 next = kDatHdrLen;
  if (a->cur_pos >= kDatHdrLen) {
    u8 h[kRecHdrLen];
    vev_rec r{};
    if (velt::vev::read_at(f->slot, a->cur_pos, h, kRecHdrLen) != kVevOk) return a->cur_pos;
    velt::vev::decode_rec(h, &r);
    next = static_cast<i64>(a->cur_pos) + kRecOverhead + r.len;
  }
  if (st == kVevEnd && next == f->hdr.eod) return -1;
  return next < INT32_MAX ? static_cast<i32>(next) : INT32_MAX;
}

// Whether the record the access stands on has a status bit besides
// deleted and being written: such a record is damage, not an active one.
bool odd_status(const vev_access *a) {
  u8 h[kRecHdrLen];
  if (a->file->flat || velt::vev::read_at(a->file->slot, a->cur_pos, h, kRecHdrLen) != kVevOk) return false;
  return (h[0] & ~(kRecDeleted | kRecWriting)) != 0;
}

// The text side of -e=: lines gathered in a large buffer, written out
// whole when it fills and at the end.
class line_out {
 public:
  explicit line_out(std::FILE *out) : out_(out) { buf_.reserve(kRoom + kFlatMax + 1); }
  bool put(const u8 *p, u32 n) {
    buf_.insert(buf_.end(), p, p + n);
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

// The records of a variable-length file in record-number order, read in
// large sequential blocks. A plain active record that carries the number
// after the last one, lies whole before the end of data and ends in its
// length is taken from the block; anything else (deleted, being written,
// numbered otherwise, cut short) is left to brfnext from the same place,
// which passes it over or stops as a read of one record at a time does.
class block_reader {
 public:
  explicit block_reader(vev_access *a) : a_(a), f_(a->file) { blk_.resize(kBlock); }

  // The next record as brfnext gives it (its status; the bytes at *data);
  // *plain tells whether it came from the block (its status 0).
  int next(const u8 **data, u32 *len, bool *plain_one) {
    *plain_one = true;
    if (const u8 *p = plain(len); p != nullptr) {
      *data = p;
      return kVevOk;
    }
    *plain_one = false;
    const int st = brfnext(a_, rec_, sizeof rec_, len);
    *data = rec_;
    if (st == kVevOk) after_ = after_cur();
    return st;
  }

 private:
  static constexpr u32 kBlock = 1u << 20;

  // The record at after_ when it is plain: its bytes, the access moved onto
  // it; else null with the access where brfnext expects it.
  const u8 *plain(u32 *len) {
    const i64 pos = after_ < 0 ? kDatHdrLen : after_;
    // After record 0 a lookup walks from the first record again.
    if (a_->last_rcd == 0 && a_->cur_pos != kDatHdrLen) return nullptr;
    if (pos + kRecOverhead > f_->hdr.eod) return nullptr;
    if (!cover(pos, kRecHdrLen)) return nullptr;
    vev_rec r;
    velt::vev::decode_rec(blk_.data() + (pos - start_), &r);
    const i64 end = pos + kRecOverhead + r.len;
    if (r.status != 0 || r.number != a_->last_rcd + 1 || end > f_->hdr.eod) return nullptr;
    if (!cover(pos, static_cast<u32>(end - pos))) return nullptr;
    const u8 *p = blk_.data() + (pos - start_) + kRecHdrLen;
    if (velt::get_u32le(p + r.len) != r.len) return nullptr;
    a_->cur_rcd = a_->last_rcd = r.number;
    a_->cur_pos = static_cast<i32>(pos);
    after_ = end;
    *len = r.len < kFlatMax ? r.len : kFlatMax;
    return p;
  }

  // Whether the block holds n bytes from pos, read anew from pos when not.
  bool cover(i64 pos, u32 n) {
    if (pos >= start_ && pos + n <= start_ + have_) return true;
    const i64 want = f_->hdr.eod - pos < kBlock ? f_->hdr.eod - pos : kBlock;
    have_ = 0;
    start_ = pos;
    if (velt_seek(f_->slot, static_cast<i32>(pos), 0) != pos) return false;
    const i32 got = velt_read(f_->slot, blk_.data(), static_cast<i32>(want));
    have_ = got > 0 ? got : 0;
    return pos + n <= start_ + have_;
  }

  // The position after the record brfnext left the access on; past the
  // end of data (every later record left to brfnext) when its header
  // cannot be read again.
  i64 after_cur() {
    u8 h[kRecHdrLen];
    vev_rec r{};
    if (velt::vev::read_at(f_->slot, a_->cur_pos, h, kRecHdrLen) != kVevOk) return INT32_MAX;
    velt::vev::decode_rec(h, &r);
    return static_cast<i64>(a_->cur_pos) + kRecOverhead + r.len;
  }

  vev_access *a_;
  vev_file *f_;
  std::vector<u8> blk_;
  i64 start_ = 0;
  i64 have_ = 0;
  i64 after_ = -1;  // the position after the last record read, -1 none
  u8 rec_[kFlatMax];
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

int velt::vev2flat_run(const char *name) {
  brfinit();
  const std::string base = base_of(name);
  int st = kVevOk;
  // Record length 0: the header comes from the file, and a file of
  // fixed-length records with a header is read record by record.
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
  std::FILE *out = ss_open_export(base.c_str());
  if (out == nullptr) {
    brfclose(f);
    std::fprintf(stderr, "Can't create output file (%s)\n", base.c_str());
    return 1;
  }
  vev_access *a = brfaccess(&st, f, 0, false);
  if (a == nullptr) {
    std::fclose(out);
    brfclose(f);
    std::fprintf(stderr, "Can't brfacces file \"%s\"\n", base.c_str());
    return 1;
  }
  // A variable-length file is read in large blocks; a file of fixed-length
  // records, or one already in memory, record by record.
  const bool blocks = !f->flat && f->rec_len <= 0 && a->preload == nullptr;
  auto reader = blocks ? std::make_unique<block_reader>(a) : nullptr;
  static u8 buf[kFlatMax];
  line_out lines(out);
  u32 len = 0;
  int count = 0;
  bool written = true;
  int st_next;
  i32 odd_at = -1;
  for (;;) {
    const u8 *data = buf;
    bool plain = false;
    st_next = reader != nullptr ? reader->next(&data, &len, &plain) : brfnext(a, buf, sizeof buf, &len);
    if (st_next != kVevOk) break;
    if (!plain && odd_status(a)) {
      odd_at = a->cur_pos;
      break;
    }
    written = lines.put(data, len);
    if (!written) break;
    ++count;
  }
  written = lines.flush() && written;
  const i32 stopped_at = !written ? -1 : odd_at >= 0 ? odd_at : stop_before_end(a, st_next);
  brfdeaccess(a);
  brfclose(f);
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "Can't create output file (%s)\n", base.c_str());
    return 1;
  }
  if (stopped_at >= 0) {
    std::fprintf(stderr, "Can not read \"%s.dat\" at position %d; \"%s\" holds the %d records before it\n",
                 base.c_str(), static_cast<int>(stopped_at), base.c_str(), count);
    return 1;
  }
  std::printf("%s - %d records\n", name, count);
  return 0;
}

int velt::flat2vev_run(const char *name) {
  brfinit();
  const std::string base = base_of(name);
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
  vev_access *a = brfaccess(&st, f, 0, false);
  const char *fault = a == nullptr      ? "Can't brfacces file \"%s\"\n"
                      : !vev_upd_ver(a) ? "Can't initialize file \"%s\"\n"
                                        : nullptr;
  if (fault != nullptr) {
    const bool full = a != nullptr && a->status == kVevDiskFull;
    if (a != nullptr) brfdeaccess(a);
    brfclose(f);
    std::fclose(in);
    if (full) return out_of_space(base);
    std::fprintf(stderr, fault, base.c_str());
    return 1;
  }
  static u8 buf[kFlatMax + 1];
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
  for (u32 n; st == kVevOk && (n = pieces.read(buf)) > 0;) {
    const bool ended = buf[n - 1] == '\n';
    u32 len = n;
    for (int cut = 0; cut < 2 && len > 0 && is_line_end(buf[len - 1]); ++cut) --len;
    const bool tail_of_split = split && len == 0 && (n == 1 || (n == 2 && buf[0] == '\r'));
    split = !ended;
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
  if (st == kVevDiskFull) {
    // What the new file holds: the records of the runs written whole.
    std::printf("%s - %d records\n", name, count);
    std::fflush(stdout);
    return out_of_space(base);
  }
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
