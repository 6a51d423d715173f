// What the engine-driven scan's three calls share among themselves.
#pragma once

#include <cstring>
#include <vector>

#include "core/base.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "interp/ii_call.h"
#include "query/rt_scan.h"
#include "query/sp_int.h"

struct PCB;
struct arb;

namespace velt {

// The key fields an engine-driven scan exchanges through the ten slots.
inline constexpr u32 kRtKeyFlds = 10;

// The run-time block with what the routines keep beside it; from the
// generic pool (the caller of the set-up may end before the clean-up),
// named by the scan record's token at 240.
struct rt_scan {
  rt_blk b;
  PCB *scanned;
  const u8 *cfi;   // the scan file's compiled record, null for a token scan
  u8 type;         // the scan type
  u8 key_no;       // the access path
  bool own_file;   // the scan file was opened for the scan
  bool token_txt;  // a token scan takes the text (value offset 28)
  u8 key_cnt;
  u16 key_off[kRtKeyFlds];  // the key fields' offsets, in key order
};

// The engine-driven scan's state record of the field: the scanned
// process's record of its current item (a static default one without an
// item), or the editor's record of its request kind. Choices 16 the file
// (255 ask), 17 the access path (255 ask), 18 the no-key-values switch.
u8 *rt_scan_track(PCB *scanned);
inline constexpr u8 kRtAsk = 255;
// The "Query" access path: the process's own query-restricted stream.
inline constexpr u8 kRtPathQuery = ' ';

// The scan record passed as value i (at least its 325 bytes), else null.
u8 *rt_scan_record(const ii_args &a, u32 i);
// The run-time block the scan record's token names, or null: none (0, no
// line) or a token that names no live block of the scanned process (a
// system-log line naming the routine).
rt_scan *rt_scan_of(PCB *scanned, const u8 *rec, const char *routine);
// The scan's files go (the prototype references of its control records,
// its control and tag files, its attached block, a file opened for it),
// and the block with its saved first record. Once the scanned process has
// gone, a block attached to one of its own files went with the file.
void rt_scan_free(rt_scan *s, bool process_gone = false);

// The scanned process's scan-statement list goes; a failed close unwinds,
// or with log_only is a system-log line.
void rt_close_stmts(PCB *scanned, bool log_only);

// Whether the record may be shown under the scanned process's profile.
bool rt_rec_allowed(const rt_scan *s, const u8 *rec, u16 rec_len);

// A file of the DRL code read or written through a buffer of the
// routines' own (of len bytes of the fill): the file's record buffer
// while aimed, from the start unless asked otherwise; the file's own
// buffer is as it was once restored, and when this goes.
class rt_own_buf {
 public:
  rt_own_buf(arb *a, u16 len, u8 fill = 0, bool aimed = true)
      : a_(a),
        buf_(static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), len))),
        rec_(a->rec.get()),
        max_(a->max_len),
        len_(a->rec_len),
        buf_len_(len) {
    std::memset(buf_, fill, len);
    if (aimed) aim();
  }
  rt_own_buf(const rt_own_buf &) = delete;
  rt_own_buf &operator=(const rt_own_buf &) = delete;
  ~rt_own_buf() {
    restore();
    mm_free(buf_);
  }
  u8 *get() { return buf_; }
  void aim() {
    a_->rec = buf_;
    a_->max_len = buf_len_;
  }
  void restore() {
    a_->rec = rec_;
    a_->max_len = max_;
    a_->rec_len = len_;
  }

 private:
  arb *a_;
  u8 *buf_;
  u8 *rec_;
  u16 max_, len_, buf_len_;
};

void rt_scan_page_register();
void rt_scan_take_register();

}  // namespace velt
