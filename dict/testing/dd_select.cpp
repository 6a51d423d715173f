// The dictionary and SELECT records of the child-constraint tests.
#include "dict/testing/dd_select.h"

#include <cstring>

#include "dict/dd_elem.h"
#include "dict/testing/dd_testing.h"

namespace dd_testing {
namespace {

// Exactly n bytes from off are written and no terminator: short text is padded with blanks, so
// "TST" in a 22-byte field leaves 19 of them, and text longer than n is cut. The range off to off
// + n must lie inside r, since nothing here checks it.
void put_text(std::vector<u8> &r, u32 off, const char *s, u32 n) {
  std::memset(r.data() + off, ' ', n);
  std::memcpy(r.data() + off, s, std::min<size_t>(std::strlen(s), n));
}

}  // namespace

void select_files() {
  // Each key pairs an element's seq with its segment count: {1, 2} is CHF KEY with two segments,
  // {5, 1} is CHF D alone. Renumbering the elements below means changing these too.
  const std::vector<file_def> files = {
      {.name = "CHF",
       .org = kOrgKeyed,
       .rec_len = 40,
       .rec_ano = 2000110,
       .ctl_ano = 2000111,
       .keys = {{1, 2}, {5, 1}}},
      {.name = "PAR", .rec_len = 44, .rec_ano = 2000112, .ctl_ano = 2000113},
  };
  // These repeat the rec_ano values above; every element carries its file's number as ano, so both
  // places must change together.
  constexpr u32 kC = 2000110;
  constexpr u32 kP = 2000112;
  // Offsets count occurrences: CHF OCC at 24 takes 3 times 4 bytes, so CHF HIGH starts at 36. A
  // group's base names its last field, which lets CHF G and the nested CHF GN both end at CHF G2;
  // a kFcGroupEnd element names its group instead.
  const std::vector<elem_def> elems = {
      {.name = "CHF KEY",
       .file = "CHF",
       .seq = 1,
       .ano = kC,
       .cls = kFcGroup,
       .base = "CHF B",
       .len = 10,
       .key_no = 0,
       .key_type = 0,
       .dup = '0'},
      {.name = "CHF A", .file = "CHF", .seq = 2, .ano = kC, .len = 4, .fld_no = 1},
      {.name = "CHF B", .file = "CHF", .seq = 3, .ano = kC, .off = 4, .len = 6, .fld_no = 2},
      {.name = "CHF KEY END", .file = "CHF", .seq = 4, .ano = kC, .cls = kFcGroupEnd, .base = "CHF KEY"},
      {.name = "CHF D",
       .file = "CHF",
       .seq = 5,
       .ano = kC,
       .off = 10,
       .len = 4,
       .fld_no = 4,
       .key_no = 1,
       .key_type = 1,
       .dup = '1'},
      {.name = "CHF G", .file = "CHF", .seq = 6, .ano = kC, .cls = kFcGroup, .base = "CHF G2", .off = 14, .len = 10},
      {.name = "CHF G1", .file = "CHF", .seq = 7, .ano = kC, .off = 14, .len = 4, .fld_no = 5},
      {.name = "CHF GN", .file = "CHF", .seq = 8, .ano = kC, .cls = kFcGroup, .base = "CHF G2", .off = 18, .len = 6},
      {.name = "CHF G2", .file = "CHF", .seq = 9, .ano = kC, .off = 18, .len = 6, .fld_no = 6},
      {.name = "CHF OCC", .file = "CHF", .seq = 10, .ano = kC, .off = 24, .len = 4, .occurs = 3, .fld_no = 7},
      {.name = "CHF HIGH", .file = "CHF", .seq = 11, .ano = kC, .off = 36, .len = 4, .fld_no = 300},
      {.name = "CHF BAD",
       .file = "CHF",
       .seq = 12,
       .ano = kC,
       .cls = kFcGroup,
       .base = "CHF NONE",
       .off = 40,
       .len = 4},
      {.name = "PAR X", .file = "PAR", .seq = 1, .ano = kP, .len = 4, .fld_no = 1},
      {.name = "PAR Y", .file = "PAR", .seq = 2, .ano = kP, .off = 4, .len = 6, .fld_no = 2},
      {.name = "PAR TEN", .file = "PAR", .seq = 3, .ano = kP, .off = 10, .len = 10, .fld_no = 3},
      {.name = "PAR LONG", .file = "PAR", .seq = 4, .ano = kP, .off = 20, .len = 12, .fld_no = 4},
      {.name = "PAR OCC", .file = "PAR", .seq = 5, .ano = kP, .off = 32, .len = 4, .occurs = 2, .fld_no = 5},
      {.name = "PAR NUM",
       .file = "PAR",
       .seq = 6,
       .ano = kP,
       .type = ET_BIN,
       .off = 40,
       .len = 4,
       .fld_no = 6,
       .digits = 9},
  };
  ASSERT_NO_FATAL_FAILURE(write_design("TST", "00", files, elems));
}

std::vector<u8> select_rec(const select_def &d) {
  // Bytes not set below stay blank, among them 0x4c and everything from 0x70 on.
  std::vector<u8> r(144, ' ');
  r[0] = 2;
  put_text(r, 1, "SELTEST", 30);
  r[0x1f] = 1;                               // frame type
  // Clears 0x20 to 0x2f, so it must come before the writes into that range; the frame number then
  // needs only its low byte set.
  std::memset(r.data() + 0x20, 0, 0x10);     // frame number, image, child
  r[0x20] = 1;                               // frame number 1
  r[0x24] = d.img;                           // image number
  r[0x25] = d.img_chld;                      // image child byte
  std::memcpy(r.data() + 0x28, &d.id, 4);    // child identifier
  r[0x30] = static_cast<u8>(d.flag);         // entry flag
  put_text(r, 0x31, "TST", 3);               // target application
  put_text(r, 0x34, d.target, 22);           // target field
  std::memcpy(r.data() + 0x4a, &d.tocc, 2);  // target occurrence
  // An empty src_ap leaves three blanks here, which marks src as a constant's text.
  put_text(r, 0x4d, d.src_ap, 3);            // source application
  put_text(r, 0x50, d.src, 30);              // source field or constant
  std::memcpy(r.data() + 0x6e, &d.socc, 2);  // source occurrence
  return r;
}

}  // namespace dd_testing
