// The statement editor's scan request: 72 bytes the editor fills when the
// user presses SCAN on a statement operand. While its active flag is
// non-zero every scan routine serves the editor instead of an image field.
#pragma once

#include <cstddef>

#include "core/base.h"

struct se_scan_req {
  u8 active;       // 0: no request
  char ap[3];      // 1: the request's application
  char ver[2];     // 4: and version
  u8 kind;         // 6: 1 applications, 2 fields, 3 files, 4 processes, 5 tokens
  char value[30];  // 7: the operand's text, and the scan's result
  u8 srf1[4];      // 37: the editor's two surfaces, where the scan shows its
  u8 srf2[4];      // 41:   dialogs: ref32 offsets (core/ref32.h), unaligned
  char elem[22];   // 45: kind 5: the field whose token values are listed
  u8 verb[2];      // 67: u16 verb number of the statement
  u8 pad69[3];
};
static_assert(sizeof(se_scan_req) == 72);
static_assert(offsetof(se_scan_req, kind) == 6 && offsetof(se_scan_req, value) == 7);
static_assert(offsetof(se_scan_req, srf1) == 37 && offsetof(se_scan_req, srf2) == 41);
static_assert(offsetof(se_scan_req, elem) == 45 && offsetof(se_scan_req, verb) == 67);

// The request (inactive until the editor sets it; se_init clears it).
extern se_scan_req se_scan;
