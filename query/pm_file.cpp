// Print files written: the print folder, the unique name, the buffered
// writer and its column encoding, closing and opening again for reading.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/com.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/ss_path.h"
#include "query/pm.h"

namespace {

// Size of the path area pm_bld's caller must provide; all of it is written.
constexpr u32 kPathArea = 255;
constexpr mode_t kPrtFileMode = 0600;
constexpr mode_t kPrtFolderMode = 0700;

// A name's character as it may join a path: letters, digits, "_" and "-"
// stay, anything else becomes "_".
char path_char(char c) {
  // With "." and "/" replaced, no name or user id can lead out of its folder: "../a/b" becomes
  // "___a_b".
  const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  return ok ? c : '_';
}

// Makes every missing folder of dir (ending in "/"): the last, the user's
// own, with mode 0700; those above it (PRINT) shared by the installation's
// group, as every folder of the data root is.
bool make_folders(char *dir) {
  // Starts past the first character so that a leading "/" isn't cut down to an empty path. Each
  // "/" is replaced by a zero for the one mkdir and then put back, so dir must be writable.
  for (char *p = dir + 1; *p != 0; ++p) {
    if (*p != '/') continue;
    *p = 0;
    const mode_t mode = p[1] == 0 ? kPrtFolderMode : kFolderMode;
    // A folder already there counts as made and keeps the mode it has.
    const bool ok = mkdir(dir, mode) == 0 || errno == EEXIST;
    *p = '/';
    if (!ok) return false;
  }
  return true;
}

prt_file *new_file(int fd) {
  auto *f = new (MM_ALLOC(mm_generic_pool(), sizeof(prt_file))) prt_file{};
  f->fd = fd;
  return f;
}

// Frees the record without closing its descriptor; pm_close does that first.
void drop_file(prt_blk *b) {
  prt_file *f = b->file.get();
  b->file = nullptr;
  if (f != nullptr) mm_free(f);
}

// The block's status once its file's writes failed.
void note_failure(prt_blk *b, const prt_file *f) {
  // The first failure stays: once the kPrtWriteFailed bit is set, later calls leave the status
  // alone. The errno is added to the base, so a full disk gives kPrtWriteFailed + ENOSPC.
  if (f->error != 0 && (b->status & kPrtWriteFailed) == 0) b->status = kPrtWriteFailed + static_cast<u32>(f->error);
}

// The bytes of one column in one pass.
struct column_writer {
  prt_file *f;
  const prt_blk *b;
  bool under;
  void put(char c) {
    buf_write(f, &c, 1);
    if (under) buf_write(f, "\b_", 2);
  }
  void pass(char c, u32 bits) {
    if ((bits & kPrtMasked) == kPrtMasked) {
      // The length is capped at the mask's array. An empty mask still writes one blank, or the
      // columns after it would move left.
      const u32 n = b->mask_len < sizeof b->mask_text ? b->mask_len : sizeof b->mask_text;
      if (n == 0) put(' ');
      for (u32 i = 0; i < n; ++i) {
        if (i > 0) buf_write(f, "\b", 1);
        put(b->mask_text[i]);
      }
    } else {
      put((bits & 0x30) == 0x30 ? ' ' : c);
    }
  }
  // Repeats are joined by a backspace. The longest column is bold, masked and underlined: three
  // mask characters of 3 bytes with 2 backspaces make 11, and three passes with 2 more make 35.
  void column(char c, u32 bits) {
    under = (bits & kPrtUnderline) != 0;
    const int passes = (bits & kPrtBold) != 0 ? 3 : 1;
    for (int i = 0; i < passes; ++i) {
      if (i > 0) buf_write(f, "\b", 1);
      pass(c, bits);
    }
  }
};

}  // namespace

namespace velt {

// A short write continues with the remaining bytes, and an interrupted one is repeated. On failure
// some bytes may already be in the file, and *error holds the errno.
bool pm_write_all(int fd, const void *bytes, size_t n, i32 *error) {
  const auto *p = static_cast<const u8 *>(bytes);
  while (n > 0) {
    const ssize_t w = pm_write_fault_point != nullptr ? pm_write_fault_point(fd, p, n) : write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a full disk; taken as progress, it would loop forever.
    if (w <= 0) {
      *error = w < 0 ? errno : ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool pm_dir(char *out, size_t room) {
  const char *given = std::getenv("VELT_PRT_FI_DIR");
  // A given folder is used as it stands and isn't created. snprintf returns the length it needed,
  // so a result of room or more means the path was cut, which is refused.
  if (given != nullptr) return std::snprintf(out, room, "%s", given) < static_cast<int>(room);
  const char *root = data_root();
  if (root == nullptr) return false;
  u32 n = sizeof com->user_id;
  while (n > 0 && (com->user_id[n - 1] == ' ' || com->user_id[n - 1] == 0)) --n;
  char user[sizeof com->user_id + 1];
  for (u32 i = 0; i < n; ++i) user[i] = path_char(com->user_id[i]);
  user[n] = 0;
  const int len = std::snprintf(out, room, "%s/PRINT/%s%s", root, user, n > 0 ? "/" : "");
  return len < static_cast<int>(room) && make_folders(out);
}

bool pm_path(const prt_blk *b, char *out, size_t room) {
  if (!pm_dir(out, room)) return false;
  u32 n = sizeof b->name;
  while (n > 0 && b->name[n - 1] == ' ') --n;
  char name[sizeof b->name + 1];
  for (u32 i = 0; i < n; ++i) name[i] = path_char(b->name[i]);
  name[n] = 0;
  const size_t at = std::strlen(out);
  return std::snprintf(out + at, room - at, "%s", name) < static_cast<int>(room - at);
}

}  // namespace velt

// On failure the block's earlier file stays open and path is untouched, though a blank name has by
// then become "PRTFI".
u8 pm_bld(prt_blk *b, char *path) {
  char dir[PATH_MAX];
  if (!velt::pm_dir(dir, sizeof dir)) return 0;
  if (std::memcmp(b->name, "        ", 8) == 0) std::memcpy(b->name, "PRTFI   ", 8);
  char prefix[9];
  int len = 0;
  for (char c : b->name)
    if (c != ' ') prefix[len++] = path_char(c);
  prefix[len] = 0;
  char full[PATH_MAX];
  int fd = -1;
  for (;;) {
    // A prefix of eight leaves no digits, so no name is tried and it is shortened first. Once
    // every number is taken, another character gives way: "PAYROLL1" tries PAYROLL0 to PAYROLL9,
    // then PAYROL00.
    const int digits = 8 - len;
    if (digits > 0) {
      long limit = 1;
      for (int i = 0; i < digits; ++i) limit *= 10;
      for (long number = 0; number < limit && fd < 0; ++number) {
        if (std::snprintf(full, sizeof full, "%s%s%0*ld", dir, prefix, digits, number) >= static_cast<int>(sizeof full))
          return 0;
        // O_EXCL makes the creation itself the test for a free name, so two processes can't get
        // the same file.
        fd = open(full, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrtFileMode);
        // Only a taken name moves on to the next number; any other error, such as a missing
        // folder, would come back for each one.
        if (fd < 0 && errno != EEXIST) return 0;
      }
      if (fd >= 0) break;
    }
    // The prefix is used up and all eight-digit numbers are taken; stopping here also keeps len
    // from going below zero.
    if (digits == 8) return 0;
    prefix[--len] = 0;
  }
  const char *name = full + std::strlen(dir);
  const size_t n = std::strlen(name);
  std::memset(b->name, ' ', sizeof b->name);
  std::memcpy(b->name, name, n < sizeof b->name ? n : sizeof b->name);
  const size_t p = std::strlen(full);
  std::memset(path, ' ', kPathArea);
  std::memcpy(path, full, p < kPathArea ? p : kPathArea);
  // The old file is closed only once the new one exists, and before the status is cleared, since
  // pm_close may set it.
  if (b->file) pm_close(b);
  b->file = new_file(fd);
  b->line = 0;
  b->page = 0;
  b->status = 0;
  std::memcpy(b->mask_text, "amw  ", sizeof b->mask_text);
  b->mask_len = 3;
  return 1;
}

// A count of 0 sends what the buffer holds. After a failure every call answers false and takes in
// nothing.
bool buf_write(prt_file *f, const void *bytes, u32 count) {
  if (f->error != 0) return false;
  if (count == 0) {
    const bool ok = f->fill == 0 || velt::pm_write_all(f->fd, f->buf, static_cast<size_t>(f->fill), &f->error);
    f->fill = 0;
    return ok;
  }
  const auto *p = static_cast<const u8 *>(bytes);
  // Counts bytes accepted, whether or not they have left the buffer; pm_write compares it with
  // page_start_offset to see if a sheet has lines.
  f->offset += static_cast<i32>(count);
  while (count > 0) {
    // A full buffer is sent only when more bytes come, so one filled exactly waits for the next
    // write or for pm_close.
    if (f->fill == static_cast<i32>(sizeof f->buf)) {
      f->fill = 0;
      if (!velt::pm_write_all(f->fd, f->buf, sizeof f->buf, &f->error)) return false;
    }
    const u32 room = static_cast<u32>(sizeof f->buf) - static_cast<u32>(f->fill);
    const u32 n = count < room ? count : room;
    std::memcpy(f->buf + f->fill, p, n);
    f->fill += static_cast<i32>(n);
    p += n;
    count -= n;
  }
  return true;
}

u8 pm_write(prt_blk *b, const prt_line *l) {
  prt_file *f = b->file.get();
  if (f == nullptr || f->fd < 0 || l == nullptr) return 0;
  if (f->error != 0) {
    note_failure(b, f);
    return 0;
  }
  switch (l->control) {
    case kPrtEject:
      // The first eject starts the first sheet; a later one ends the sheet
      // of the lines written since the last form feed, and none is left
      // without lines (two new pages in a row make one).
      b->line = 0;
      if (b->page == 0) {
        b->page = 1;
      } else if (f->offset > f->page_start_offset) {
        buf_write(f, "\f", 1);
        // Taken after the form feed, so a second eject in a row finds the two equal and writes
        // nothing.
        f->page_start_offset = f->offset;
        ++b->page;
      }
      break;
    case kPrtAdvance:
      for (u32 i = 0; i < l->advance; ++i) buf_write(f, "\n", 1);
      b->line += l->advance;
      break;
    case kPrtSkip:
      for (; b->line < l->advance; ++b->line) buf_write(f, "\n", 1);
      break;
    default:
      return 0;
  }
  const char *text = l->text.get();
  const u32 width = l->width < kPrtCols ? l->width : kPrtCols;
  if (text != nullptr && width > 0) {
    const prt_run *runs = l->attr.get();
    const i32 count = runs != nullptr ? l->attr_cnt : 0;
    // The text to its last non-blank, or further to its last run's end;
    // never past its width.
    i32 len = static_cast<i32>(width);
    while (len > 0 && text[len - 1] == ' ') --len;
    for (i32 r = 0; r < count; ++r) {
      // Runs count columns from 1, so this is the column after the run, counted from 0: first 4
      // with len 1 ends at 4, and "ab   " is written to its fourth column.
      const i32 end = static_cast<i32>(runs[r].first) - 1 + runs[r].len;
      if (end > len) len = end < static_cast<i32>(width) ? end : static_cast<i32>(width);
    }
    column_writer w{f, b, false};
    i32 r = 0;
    // A line without characteristics goes in as it is.
    if (count == 0) buf_write(f, text, static_cast<u32>(len));
    for (i32 col = 0; count > 0 && col < len; ++col) {
      // Moves on by at most one run per column, so runs must be in column order and must not
      // overlap.
      if (r < count && col >= static_cast<i32>(runs[r].first) - 1 + runs[r].len) ++r;
      const bool inside = r < count && col >= static_cast<i32>(runs[r].first) - 1 &&
                          col < static_cast<i32>(runs[r].first) - 1 + runs[r].len;
      if (inside)
        w.column(text[col], runs[r].bits);
      else
        buf_write(f, &text[col], 1);
    }
  }
  // The results of buf_write above are ignored because the error stays in the file; one check here
  // covers them all.
  if (f->error != 0) {
    note_failure(b, f);
    return 0;
  }
  return 1;
}

u8 pm_close(prt_blk *b) {
  prt_file *f = b->file.get();
  if (f == nullptr || f->fd < 0) return 0;
  buf_write(f, nullptr, 0);
  // A late write error may only show at close, so it counts too, unless an earlier one is already
  // kept.
  if (close(f->fd) != 0 && f->error == 0 && errno != EINTR) f->error = errno;
  note_failure(b, f);
  const bool ok = f->error == 0;
  drop_file(b);
  return ok ? 1 : 0;
}

u8 pm_open(prt_blk *b) {
  // A file whose writes failed is not shown as if it were whole.
  if ((b->status & kPrtWriteFailed) != 0) return 0;
  char path[PATH_MAX];
  if (!velt::pm_path(b, path, sizeof path)) return 0;
  // Closing first sends the buffered bytes, so a file just written can be opened again and read
  // whole.
  if (b->file) pm_close(b);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  b->line = 0;
  prt_file *f = new_file(fd);
  b->file = f;
  read_line(f, nullptr, 0);
  return 1;
}
