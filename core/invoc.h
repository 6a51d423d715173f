// The invocation record: what a caller fills in to ask for a process, 144
// bytes. The layout is stored byte for byte (a session file's first record,
// the compiled child records of a module) and copied into every process
// control block, so every offset is pinned.
//
//   0   3  ap          application id (blank padded)
//   3   2  ver         version
//   5   1  type        process type (1 menu .. 10 status; 11, 12 other kinds)
//   6  30  name        process name
//  36   1  kind        0 child, 1 related, 2 new
//  37   1  auto_mode   0 interactive, 1 automatic run, 2 automatic delete
//  38   1  chain       1 ordinary, 2 chained
//  39   1  can_cancel  a break request may abort the process
//  40   1  submit      run as a detached background session
//  41   1  query_opt   query option byte
//  42   4  invoc_code  4-character code handed to the process
//  48   4  surface1    first display surface handed to a child (ref32)
//  52   4  surface2    second display surface (ref32)
//  60   4  parent      PCB of the invoking process (ref32)
//  64   1  (0xFF in the template)
//  65   1  key_no      key number of the primary stream; 0xFF the default
//  66   3  query_ap    application of the query giving the ranges
//  69  30  query_name  its process name; blank: no ranges
//  99   2  two query bytes for the primary-file scan control block
// 104   4  cns_count   number of constraint entries
// 108   4  cns_map     field-map entries (ref32; a constant number in a module)
// 112   4  cns_desc    value descriptors (ref32; a constant number in a module)
// 116   2  cns_len     total length of the constraint values
// 120   4  cns_vals    constraint value buffer (ref32)
// 124   1  input-process flag
// 125   3  cns_ap      application of the constrained primary file
// 128   4  cns_fi      its file number
// 132   4  end_status  the invocation's end status
// 136   8  unused
#pragma once

#include <cstddef>

#include "core/base.h"
#include "core/ref32.h"

struct PCB;

struct invoc {
  char ap[3];
  char ver[2];
  u8 type;
  char name[30];
  u8 kind;
  u8 auto_mode;
  u8 chain;
  u8 can_cancel;
  u8 submit;
  u8 query_opt;
  char invoc_code[4];
  u8 unused46[2];
  ref32<void> surface1;
  ref32<void> surface2;
  u8 unused56[4];
  ref32<PCB> parent;
  u8 flag64;
  u8 key_no;
  char query_ap[3];
  char query_name[30];
  u8 query_byte1;
  u8 query_byte2;
  u8 unused101[3];
  u32 cns_count;
  ref32<void> cns_map;
  ref32<void> cns_desc;
  u16 cns_len;
  u8 unused118[2];
  ref32<void> cns_vals;
  u8 input_flag;
  char cns_ap[3];
  u32 cns_fi;
  u32 end_status;
  u8 unused136[8];
};

namespace velt {
inline constexpr u32 kInvocSize = 144;
}  // namespace velt
static_assert(sizeof(invoc) == velt::kInvocSize);
static_assert(offsetof(invoc, type) == 5 && offsetof(invoc, name) == 6 && offsetof(invoc, kind) == 36);
static_assert(offsetof(invoc, invoc_code) == 42 && offsetof(invoc, surface1) == 48 && offsetof(invoc, parent) == 60);
static_assert(offsetof(invoc, key_no) == 65 && offsetof(invoc, query_ap) == 66 && offsetof(invoc, query_name) == 69);
static_assert(offsetof(invoc, cns_count) == 104 && offsetof(invoc, cns_len) == 116 && offsetof(invoc, cns_vals) == 120);
static_assert(offsetof(invoc, input_flag) == 124 && offsetof(invoc, cns_ap) == 125 && offsetof(invoc, cns_fi) == 128);
static_assert(offsetof(invoc, end_status) == 132);
