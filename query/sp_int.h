// What the scan-list routines share among themselves.
#pragma once

#include <optional>

#include "core/base.h"
#include "fms/fms_cat.h"
#include "interp/ii_call.h"
#include "types/delem.h"

struct PCB;
struct arb;

namespace velt {

// The scan block passed as value i: the caller's field by address, at
// least its 500 bytes; else null.
u8 *sp_scan_block(const ii_args &a, u32 i);
// The process's interactive phase (1 add, 6 key entry), 0 without one.
u8 sp_phase(PCB *pcb);

// Positions the file before its first record by key 0: false when it
// cannot be started.
bool sp_rewind(arb *a);

// The scan's parts the block's handles name, each checked: false when a
// word names nothing live of the scanned process (logged).
struct sp_parts {
  PCB *scanned = nullptr;
  arb *file = nullptr;
  bool own_file = false;  // opened for the scan
  arb *att = nullptr;
  u8 *cfi = nullptr;
  arb *ctl = nullptr;
  arb *tag = nullptr;
};
bool sp_parts_of(const ii_args &a, const u8 *b, const char *routine, sp_parts *p);
// Closes the scan file when the scan opened it.
void sp_release_file(const sp_parts &p);
// The scan's files go (its attached block, its tag and control files, a
// file opened for it) and the block's handles with them.
void sp_release(u8 *b, const sp_parts &p);

// The open options of a scan's design or process file of the application:
// the system's own applications bypass the system directory.
u32 sp_open_opts(const char *ap);

// The ELEMENT or FILE design file of one application and version at a
// time, opened in the user's language when the common area names one and
// the application has a PARAM record; opened again only for another
// application or version. Lives on the engine's stack (the file's
// descriptors hold references into it).
class sp_design {
 public:
  explicit sp_design(bool elements) : elements_(elements) {}
  // The open file, or null when it cannot be opened.
  arb *open(const char *ap, const char *ver);

 private:
  bool elements_;
  char ap_[3] = {}, ver_[2] = {};
  std::optional<cat_file> f_;
};

// The element of the name (22 characters) into *e; false when there is
// none.
bool sp_elem_by_name(arb *el, const char *name, DELEM *e);
// The element of the file following the sequence number in the order of
// key 2 into *e; false at the end of the file's elements.
bool sp_elem_after(arb *el, const char *file, u32 seq, DELEM *e);
// The element's heading width: the longer of its two headings, trailing
// blanks not counted.
u16 sp_head_width(const DELEM *e);
// The element's conversion block for one row of 132 columns, its token
// group loaded.
bool sp_elem_cnv(const DELEM *e, const char *ap, const char *ver, cnv_blk *b);

// The first key of a keyed scan file and every scannable one, each a row
// of the caller's path-list file, marked when the attached block reads by
// it: false when the FILE record or a key's ELEMENT record cannot be read.
bool sp_keyed_paths(arb *work, const u8 *cfi, const arb *att);

// The key fields of the caller's field list (rows of key flag '1', in
// listing order), one a call to next: the slot it takes (0 to 9), its
// offset in the record and its scan control record's conversion block.
// A row that names no control record uses up its slot; false after the
// last key row or the last slot.
class sp_key_fields {
 public:
  sp_key_fields(arb *fields, arb *ctl);
  bool next(u32 *slot, u16 *off, cnv_blk *b);

 private:
  arb *fields_, *ctl_;
  u32 slot_ = 0;
  bool ok_;
};

// Gives back the record prototype the scan control file's blocks point
// into (one reference a fill of the file).
void sp_uncache_proto(arb *ctl);

void sp_flds_register();

}  // namespace velt
