// The print file's control block and print line, as the print manager
// keeps them: the block a report owns, which names its print file and
// counts its lines and pages, and the line pm_write writes and pm_rdnxt
// gives back.
#pragma once

#include "core/base.h"
#include "core/ref32.h"

struct prt_file;

// The print control block of a report.
struct prt_blk {
  char name[8];          // print name; the file's actual name once made
  ref32<prt_file> file;  // the open file's state, null when none is open
  i32 line;              // writing: line feeds since the last eject; reading: line of the last record, pm_read's target
  u8 page_lines;         // reading: line feeds since the last form feed
  i32 page;              // writing: pages started; reading: page of the last record, pm_read's target (0: by line)
  char mask_text[5];     // text overstruck for a masked character
  u8 mask_len;           // characters of the mask text in use
  char format[10];       // print option
  u8 mode;               // 1 HOLD, 2 SPOOL, 3 KEEP, 4 ONLINE
  u8 disposition;        // 1 SCRATCH, 2 SAVE, 3 REQUEUE
  char priority[10];     // print option
  u32 copies;            // 1 to 254
  u32 date[2];           // day number and time; first word -1: none
  u8 notify;             // 1 yes
  u8 banner;             // 1 yes
  u8 dispatch;           // 1 hand the finished file on, 0 delete it
  u32 status;            // 0 good; reading: 1 end of file, 2 no open file
  char form_name[10];    // from the form record
  char form_id[80];
  char form_control[100];
  char printer_name[10];  // from the printer record
  char printer_id[80];
  char printer_queue[30];
  char printer_control[100];
  u8 printer_flag;
  char report_options[256];  // print option
};

// Status words of a block being read.
inline constexpr u32 kPrtEnd = 1;     // end of file
inline constexpr u32 kPrtNoFile = 2;  // no open file

// Controls of a print line.
inline constexpr u8 kPrtEject = 1;    // new page
inline constexpr u8 kPrtAdvance = 2;  // advance line feeds before the text
inline constexpr u8 kPrtSkip = 3;     // skip to a line

// One attribute run of a line being written, 12 bytes.
struct prt_run {
  u32 bits;
  u16 first;  // column, from 1
  u16 len;
  u8 colour;
  u8 unused[3];
};
static_assert(sizeof(prt_run) == 12);

// Columns of a line.
inline constexpr u32 kPrtCols = 255;

// A print line.
struct prt_line {
  ref32<char> text;     // its characters; null for a line without text
  u16 width;            // writing: the report width; reading: the decoded length
  ref32<prt_run> attr;  // writing: attribute runs in column order
  u8 attr_cnt;          // writing: runs in the list
  u8 control;           // kPrtEject, kPrtAdvance or kPrtSkip
  u8 advance;           // advance: line feeds before the text; skip: the target line
  ref32<u32> words;     // reading: 255 attribute words, one per decoded column
};

// Attribute bits.
inline constexpr u32 kPrtUnderline = 0x100;
inline constexpr u32 kPrtBold = 0x40;
inline constexpr u32 kPrtMasked = 0x3000;
