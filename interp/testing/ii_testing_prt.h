// A stand-in of the print manager's reader and of the report, for the
// print-preview routines: a print file's bytes decoded into its line
// records (line feeds, form feeds, backspace overstrikes), read back by
// page through pm_read_point and pm_rdnxt_point, and the report of an
// output process through rm_report_point.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "interp/ii_rtprt.h"

namespace ii_testing {

struct prt_rec {
  i32 page = 1;
  u8 control = kPrtAdvance;
  u8 advance = 0;
  std::string text;
  std::vector<u32> words;
};

// The records of a print file: an eject record (control 1) at each form
// feed, a text line with its preceding line feeds as its advance; an
// underlined character (c BS _) gets 0x100, a bold one (c BS c BS c)
// 0x40, the mask text a blank with 0x1000.
std::vector<prt_rec> decode_print(const std::string &bytes);

// The print manager's own reader, where the test program links it: the
// bytes written as the block's print file and opened as a writer leaves
// it, and the reader's routines; false when it cannot.
struct prt_reader {
  u8 (*open)(prt_blk *);
  u8 (*close)(prt_blk *);
  u8 (*read)(prt_blk *, prt_line *);
  u8 (*rdnxt)(prt_blk *, prt_line *);
};
inline bool (*prt_real_reader)(const std::string &bytes, prt_blk &blk, prt_reader *out) = nullptr;

struct prt_stand {
  prt_blk &blk;  // in the engine region, as a report's is
  std::vector<prt_rec> recs;
  size_t at = 0;
  int opens = 0, closes = 0;
  // The records come from the real reader (recs then only describe them).
  bool real = false;
  prt_reader reader{};

  // Fills the points; the report of each PCB given to report().
  explicit prt_stand(const std::string &bytes);
  ~prt_stand();
  void report(PCB *pcb, u16 width, arb *browse = nullptr);
  std::map<PCB *, velt::rm_report> reports;
};

}  // namespace ii_testing
