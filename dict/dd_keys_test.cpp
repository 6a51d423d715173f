// The key-segment rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ut.h"
#include "dict/dd_elem.h"

namespace {

// Checks segment layouts and part counts against literal expectations. member builds a zeroed
// element holding only the properties the rule reads. segs runs dd_key_segs once to write and once
// only to count, requires both counts to agree, and renders the result as text: the count, then
// field number, offset, length, type and order of each segment.
DELEM member(u8 cls, cnv_type type, u16 fld, u16 off, u16 len, u16 occurs, u8 lo = 0) {
  DELEM e;
  std::memset(&e, 0, sizeof e);
  e.fld_class = cls;
  e.elem_type = type;
  e.fld_no = fld;
  e.elem_off = off;
  e.elem_len = len;
  e.occurs = occurs;
  e.lo_digits = lo;
  return e;
}

std::string segs(const std::vector<DELEM> &m, u16 room = 32) {
  std::vector<const DELEM *> p;
  for (const DELEM &e : m) p.push_back(&e);
  SDB out[32];
  // The filler makes a write past the room visible: the entry at index room must still read
  // 0xEEEE.
  std::memset(out, 0xEE, sizeof out);
  const u16 n = velt::dd_key_segs(p.data(), static_cast<u16>(p.size()), '+', out, room);
  EXPECT_EQ(velt::dd_key_segs(p.data(), static_cast<u16>(p.size()), '+', nullptr, 0), n);
  std::string s = std::to_string(n) + ":";
  // The count may exceed room, and entries from room on hold only filler, so both limits apply.
  for (u16 i = 0; i < n && i < room; ++i)
    s += " " + std::to_string(out[i].fld_num) + "/" + std::to_string(out[i].offset) + "/" +
         std::to_string(out[i].length) + "/" + std::to_string(out[i].type) + static_cast<char>(out[i].order);
  if (room < 32) {
    EXPECT_EQ(out[room].fld_num, 0xEEEE) << "written past the room";
  }
  return s;
}

// The work variable and the packed Julian with time use two field numbers but one segment per
// occurrence, so their second occurrence starts at field 3.
TEST(DdKeySegs, EachMemberGivesASegmentPerOccurrence) {
  static const struct {
    const char *name;
    std::vector<DELEM> members;
    std::string want;
  } cases[] = {
      {"alpha field", {member(1, ET_ALP, 3, 10, 6, 1)}, "1: 3/10/6/1+"},
      {"three occurrences", {member(1, ET_ALP, 5, 0, 2, 3)}, "3: 5/0/2/1+ 6/2/2/1+ 7/4/2/1+"},
      {"binary", {member(1, ET_BIN, 2, 4, 2, 1)}, "1: 2/4/2/8+"},
      {"date with time, two occurrences",
       {member(1, ET_DATE_BIN, 4, 8, 8, 2)},
       "4: 4/8/4/8+ 5/12/4/8+ 6/16/4/8+ 7/20/4/8+"},
      {"8-byte binary", {member(1, ET_BIN, 1, 0, 8, 1)}, "2: 1/0/4/8+ 2/4/4/8+"},
      {"binary date only", {member(1, ET_DATE_BIN, 1, 0, 4, 2)}, "2: 1/0/4/8+ 2/4/4/8+"},
      {"work variable", {member(1, ET_PD_VAR, 1, 0, 9, 2)}, "2: 1/0/9/1+ 3/9/9/1+"},
      {"Julian packed with time", {member(1, ET_DATE_PD_JUL, 1, 0, 4, 2, 3)}, "2: 1/0/4/1+ 3/4/4/1+"},
      {"group",
       {member(2, ET_ALP, 1, 0, 0, 1), member(1, ET_BIN, 1, 0, 2, 1), member(1, ET_ALP, 2, 2, 6, 1),
        member(3, 0, 0, 0, 0, 1)},
       "2: 1/0/2/8+ 2/2/6/1+"},
  };
  for (const auto &c : cases) EXPECT_EQ(segs(c.members), c.want) << c.name;
}

// Three occurrences meet a room of two: the count stays 3 while two segments are written.
TEST(DdKeySegs, OnlyTheRoomIsWrittenAndTheCountIsWhole) {
  EXPECT_EQ(segs({member(1, ET_ALP, 5, 0, 2, 3)}, 2), "3: 5/0/2/1+ 6/2/2/1+");
}

// The packed Julian rows turn on lo_digits: 3 is below 5 and gives two parts, 5 gives one.
TEST(DdKeySegs, PartCounts) {
  static const struct {
    DELEM e;
    u16 parts;
  } cases[] = {
      {member(1, ET_DATE_BIN, 1, 0, 8, 1), 2},
      {member(1, ET_DATE_BIN, 1, 0, 4, 1), 1},
      {member(1, ET_PD_VAR, 1, 0, 9, 1), 2},
      {member(1, ET_DATE_PD_JUL, 1, 0, 4, 1, 3), 2},
      {member(1, ET_DATE_PD_JUL, 1, 0, 3, 1, 5), 1},
      {member(2, ET_ALP, 1, 0, 0, 1), 0},
      {member(3, 0, 1, 0, 0, 1), 0},
      {member(4, ET_ALP, 1, 0, 3, 1), 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(velt::dd_part_count(&cases[i].e), cases[i].parts) << i;
}

}  // namespace
