// The print manager: a report's print file (text, line feeds, form feeds,
// backspace overstrikes) made under a unique name, written through a
// buffer, read back record by record for the preview, and at the report's
// end handed with an option file to the print dispatch program.
//
// A print file as written:
// - a form feed (0x0C) starts every page after the first;
// - each line is preceded by its line feeds (0x0A): the advance from the
//   line before; blank lines are extra line feeds; nothing ends the file;
// - a line's text runs to its last non-blank or to its last run's end; each
//   column is written as its character, or a blank (bits 0x30), or the mask
//   text with a backspace between its characters (bits 0x3000); bold (0x40)
//   writes that three times with a backspace between, underline (0x100)
//   puts a backspace and "_" after each character written. A column takes
//   at most 35 bytes, a line at most 8,925.
//
// Files: the print folder is VELT_PRT_FI_DIR as given, else
// <root>/PRINT/<user id>/ (made 0700); print file and option file are 0600.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "core/base.h"
#include "query/pm_prt.h"

// The state of an open print file (in memory only).
// The bytes a print file's writer keeps before a write, and its reader
// reads ahead.
inline constexpr u32 kPrtBufLen = 16384;

struct prt_file {
  i32 fd;                 // the open file, -1 none
  i32 line_count;         // reading: line feeds and form feeds read from the start
  i32 page;               // reading: page of the read position (0 after opening)
  i32 page_start_line;    // reading: line count just after the page's form feed
  i32 page_start_offset;  // file offset just after the page's form feed (writing: 0 before the first)
  i32 line_start_offset;  // reading: where the last line read began
  i32 offset;             // reading: offset of the read position; writing: bytes written
  u8 buf[kPrtBufLen];     // writing: bytes waiting; reading: bytes read ahead
  i32 fill;               // writing: bytes waiting
  i32 got;                // reading: bytes read ahead
  i32 at;                 // reading: next byte of buf
  i32 error;              // the first failed write's errno, 0 none
};

// Statuses of a block beyond the reader's (kPrtEnd, kPrtNoFile): each
// carries the system's error number in its low bits where there is one.
inline constexpr u32 kPrtNoOpenFile = 0x10000;   // pm_cleanup without a file
inline constexpr u32 kPrtCfgFailed = 0x20000;    // the option file not made
inline constexpr u32 kPrtWriteFailed = 0x40000;  // a write of the print file failed

// The raw line a reader takes at most; the rest of a longer line is the
// next record.
inline constexpr u32 kPrtRawMax = 8925;

// Makes and opens a new print file under a unique name; its full path,
// blank padded, into path (255 characters). 1, or 0.
u8 pm_bld(prt_blk *b, char *path);
// Writes one print line: 1, or 0 without a file, with a control other than
// 1 to 3, or once a write has failed (the first failure stays in status).
u8 pm_write(prt_blk *b, const prt_line *l);
// Buffers count bytes; count 0 writes out what waits. False once a write
// failed (its errno in f->error).
bool buf_write(prt_file *f, const void *bytes, u32 count);
// Writes out and closes the open file and frees its state: 1, or 0 without
// a file or when the last writes fail.
u8 pm_close(prt_blk *b);
// Opens the print file the block names for reading: 1, or 0 (also when a
// write of the block's file has failed).
u8 pm_open(prt_blk *b);
// Reads one line into target (room bytes, NUL-ended): its length, 0 at the
// end; a null target discards what was read ahead.
u32 read_line(prt_file *f, char *target, u32 room);
// The next record: 1, or 0 with status kPrtEnd or kPrtNoFile.
u8 pm_rdnxt(prt_blk *b, prt_line *l);
// Positions on the block's page (or, page 0, its line) and reads its first
// record: 1, or 0.
u8 pm_read(prt_blk *b, prt_line *l);
// Ends the report's print file: deleted, or kept with its option file and
// handed to the dispatch program. 1, or 0 with the status set.
u8 pm_cleanup(prt_blk *b);

// Words of the modes and dispositions, by number (0 not used).
inline constexpr const char *modes[] = {"", "HOLD", "SPOOL", "KEEP", "ONLINE"};
inline constexpr const char *disps[] = {"", "SCRATCH", "SAVE", "REQUEUE"};

namespace velt {

// Fills the print preview's reader points with this reader.
void pm_register();

// The print folder, ending in "/" (made when it is the default one): false
// when it cannot be built or made.
bool pm_dir(char *out, size_t room);
// The folder and the block's name: false when it does not fit.
bool pm_path(const prt_blk *b, char *out, size_t room);

// Every write of a print file or an option file goes through here; a test
// sets it to fail or shorten writes (-1 with errno, or fewer bytes).
inline ssize_t (*pm_write_fault_point)(int fd, const void *bytes, size_t count) = nullptr;
// Writes all n bytes through that point: false with the errno in error
// (ENOSPC for a write that took nothing).
bool pm_write_all(int fd, const void *bytes, size_t n, i32 *error);

}  // namespace velt
