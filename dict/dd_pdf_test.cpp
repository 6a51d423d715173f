// The predefined fields of 0LA: the design records made from the table,
// compiled by the dictionary compile, give ELEMENT records with the
// table's offsets, lengths, types and share categories, and every offset
// the engine reads or writes by record and offset.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "core/ut.h"
#include "dict/dd.h"
#include "dict/pdf.h"
#include "dict/testing/dd_files.h"
#include "dict/testing/dd_testing.h"

using namespace dd_testing;
namespace pdf = velt::pdf;

namespace {

// Names in a DELEM are fixed-width and blank-filled, so the length has to be passed in; cut to
// their text they can serve as map keys and compare equal to the table's names.
std::string trim(const char *s, size_t n) { return std::string(s, ut_buflen(s, static_cast<u32>(n))); }

// One record of the table after the compile. The map holds one element per name, so a later
// element of the same name would replace the earlier; fillers stay apart because their names carry
// their offset.
struct compiled {
  std::vector<u8> file;  // the FILE record
  std::map<std::string, DELEM> elems;
};

// Builds the dictionary and compiles the predefined fields before each test, then reads the
// results back into maps. The ASSERT_NO_FATAL_FAILURE wrappers matter: a fatal failure inside a
// helper returns from that helper only, and the setup would otherwise go on to read records that
// were not made.
class Predefined : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(native_root());
    ASSERT_NO_FATAL_FAILURE(dictionary_0ad());
    ASSERT_NO_FATAL_FAILURE(la_predefined());
    for (const pdf::record &r : pdf::kRecords) {
      compiled &c = recs[r.name];
      c.file = file_rec_of("0LA", r.name);
      for (const DELEM &e : elems_of("0LA", r.name)) c.elems[trim(e.elem_name, 22)] = e;
    }
    // A blank file name selects the work fields, which design_records writes with no record.
    for (const DELEM &e : elems_of("0LA", "")) work[trim(e.elem_name, 22)] = e;
  }

  std::map<std::string, compiled> recs;
  std::map<std::string, DELEM> work;
};

// The element type expected for a table field, worked out apart from domain_of so that the two
// check each other. The token test comes first because a token field is stored as a binary number
// whatever its shape, though its domain is of the alpha class.
u8 elem_type(const pdf::field &f) {
  if (f.token[0] != 0) return ET_BIN;
  switch (f.type) {
    case pdf::shape::A:
      return ET_ALP;
    case pdf::shape::U:
    case pdf::shape::S:
      return ET_BIN;
    case pdf::shape::P:
      return ET_PD;
    case pdf::shape::D:
      return ET_DATE_BIN;
    case pdf::shape::W:
      return ET_PD_VAR;
  }
  return 0;
}

TEST_F(Predefined, EachElementHasTheTablesOffsetLengthTypeAndCategory) {
  for (const pdf::record &r : pdf::kRecords) {
    const compiled &c = recs[r.name];
    // The size is asserted first because the lines below read the bytes at fixed offsets.
    ASSERT_EQ(c.file.size(), kFileRecLen) << r.name;
    // The design record leaves the length zero, so this value comes from the compile. It reaches
    // the table's length only if the closing filler covers whatever follows the last field.
    EXPECT_EQ(velt::get_u16le(c.file.data() + kFiRecLen), r.len) << r.name;
    EXPECT_EQ(c.file[kFiClass], 0) << r.name;
    EXPECT_EQ(static_cast<int>(velt::get_u32le(c.file.data() + kFiElemNo1) / 1000000), pdf::category(r.r, r.c))
        << r.name;
  }
  for (const pdf::field &f : pdf::kFields) {
    // A record number of kRecCount marks a work field. It must be tested before kRecords is
    // indexed, as it lies one past the last record number.
    const bool is_work = f.record == pdf::kRecCount;
    const auto &m = is_work ? work : recs[pdf::kRecords[f.record].name].elems;
    const auto it = m.find(f.name);
    ASSERT_NE(it, m.end()) << f.name;
    const DELEM &e = it->second;
    // The design fields carry offset and length 0; both are results of the compile, from field
    // order, domain lengths and fillers. A missing filler would shift every later field of the
    // record.
    EXPECT_EQ(e.elem_off, f.off) << f.name;
    EXPECT_EQ(e.elem_len, f.width) << f.name;
    EXPECT_EQ(e.elem_type, elem_type(f)) << f.name;
    // A work field has share classes of its own, while a record's field is written with 0, 0 and
    // takes its category from the record.
    const int cat =
        is_work ? pdf::category(f.r, f.c) : pdf::category(pdf::kRecords[f.record].r, pdf::kRecords[f.record].c);
    EXPECT_EQ(static_cast<int>(e.elem_no / 1000000), cat) << f.name;
    if (f.token[0] != 0) {
      EXPECT_EQ(trim(e.base_name, 22), f.token) << f.name;
    }
  }
}

// Every offset the engine reaches directly, as the runtime's contract
// lists it: record, offset, width.
TEST_F(Predefined, EveryDirectlyAddressedOffsetIsAField) {
  // These are literals on purpose: the test above compares the table with its own compile, so a
  // field moved in the table would still pass there and fails only here.
  static const struct {
    const char *rec;
    u16 off, width;
  } kOffsets[] = {
      {"PDF0", 16, 2},  {"PDF0", 18, 1},   {"PDF0", 19, 10},  {"PDF0", 29, 10},  {"PDF0", 39, 10},   {"PDF0", 49, 1},
      {"PDF0", 50, 10}, {"PDF0", 60, 1},   {"PDF0", 61, 1},   {"PDF0", 62, 1},   {"PDF0", 319, 1},   {"PDF0", 328, 2},
      {"PDF0", 330, 1}, {"PDF0", 331, 10}, {"PDF0", 341, 10}, {"PDF0", 351, 10}, {"PDF0", 361, 1},   {"PDF0", 362, 10},
      {"PDF0", 372, 1}, {"PDF0", 628, 1},  {"PDF0", 630, 1},  {"PDF2", 0, 1},    {"PDF2", 4, 4},     {"PDF3", 30, 3},
      {"PDF3", 33, 3},  {"PDF3", 36, 2},   {"PDF4", 0, 4},    {"PDF4", 4, 4},    {"PDF4", 24, 2},    {"PDF4", 26, 2},
      {"PDF4", 28, 4},  {"PDF4", 32, 4},   {"PDF4", 36, 2},   {"PDF4", 40, 1},   {"PDF4", 41, 1},    {"PDF4", 46, 1},
      {"PDF4", 47, 8},  {"PDF4", 55, 1},   {"PDF4", 56, 1},   {"PDF4", 57, 1},   {"PDF4", 58, 1},    {"PDF4", 59, 4},
      {"PDF4", 63, 3},  {"PDF4", 66, 3},   {"PDF4", 69, 2},   {"PDF4", 71, 30},  {"PDF4", 129, 256}, {"PDF4", 642, 1},
      {"PDF4", 643, 1}, {"PDF4", 644, 1},  {"PDF4", 664, 3},  {"PDF5", 0, 3},    {"PDF5", 3, 1},     {"PDF5", 4, 30},
      {"PDF5", 34, 30}, {"PDF5", 64, 30},  {"PDF5", 94, 30},  {"PDF5", 124, 3},  {"PDF5", 127, 2},   {"PDF5", 129, 3},
      {"PDF6", 0, 3},   {"PDF6", 3, 2},    {"PDF6", 5, 1},    {"PDF6", 6, 30},   {"PDF6", 36, 4},    {"PDF6", 40, 1},
      {"PDF6", 41, 1},  {"PDF6", 42, 1},   {"PDF6", 43, 4},   {"PDF7", 0, 1},    {"PDF7", 1, 1},     {"PDF7", 2, 1},
  };
  for (const auto &o : kOffsets) {
    bool found = false;
    // Offset and width must both match, so one 3-byte field at PDF4 642 would not stand in for the
    // three 1-byte fields at 642, 643 and 644. Fillers are passed over, since one could cover a
    // lost field's place.
    for (const auto &[name, e] : recs[o.rec].elems)
      if (e.elem_off == o.off && e.elem_len == o.width && name.find("FILLER") == std::string::npos) found = true;
    EXPECT_TRUE(found) << o.rec << " " << o.off;
  }
  // Those the engine reads as numbers: binaries (signed where they hold a
  // status or a cursor position) and the packed result of DATE BTW. OPTION
  // is a token field: its texts, not its sign, show it.
  static const struct {
    const char *rec;
    u16 off;
    u8 type;
    // Character '1' expects a signed element and '0' an unsigned one; binary 0, used for OPTION,
    // leaves the sign unchecked.
    char sign;
  } kNumbers[] = {
      {"PDF0", 16, ET_BIN, '0'}, {"PDF0", 328, ET_BIN, '0'}, {"PDF2", 4, ET_BIN, '1'},  {"PDF4", 0, ET_BIN, '0'},
      {"PDF4", 4, ET_BIN, '0'},  {"PDF4", 24, ET_BIN, '0'},  {"PDF4", 26, ET_BIN, '0'}, {"PDF4", 28, ET_BIN, '1'},
      {"PDF4", 32, ET_BIN, '1'}, {"PDF4", 36, ET_BIN, 0},    {"PDF4", 46, ET_BIN, '0'}, {"PDF4", 47, ET_PD, '1'},
      {"PDF6", 36, ET_BIN, '1'},
  };
  for (const auto &n : kNumbers) {
    bool found = false;
    // Width is not compared here, as kOffsets lists each of these offsets with its width.
    for (const auto &[name, e] : recs[n.rec].elems)
      if (e.elem_off == n.off && name.find("FILLER") == std::string::npos) {
        found = true;
        EXPECT_EQ(e.elem_type, n.type) << n.rec << " " << n.off;
        if (n.sign != 0) {
          EXPECT_EQ(e.signed_flag, n.sign) << n.rec << " " << n.off;
        }
      }
    EXPECT_TRUE(found) << n.rec << " " << n.off;
  }
  // The named ones, by their names.
  static const struct {
    // Offset and width alone cannot tell equal neighbours apart: NEW PAGE AFTER at 55 and NEW PAGE
    // BEFORE at 56 are one byte each, and a swap shows only by name.
    const char *rec, *name;
    u16 off;
  } kNamed[] = {
      {"PDF0", "SUBMIT PROCESS", 630},
      {"PDF2", "CANCEL OK", 0},
      {"PDF4", "ERRORS", 0},
      {"PDF4", "WARNINGS", 4},
      {"PDF4", "OPTION", 36},
      {"PDF4", "ALTERNATE IMAGE NUMBER", 46},
      {"PDF4", "NEW PAGE AFTER", 55},
      {"PDF4", "NEW PAGE BEFORE", 56},
      {"PDF4", "INCLUDE RECORD", 57},
      {"PDF4", "INCLUDE CHILDREN", 58},
      {"PDF4", "NEXT CHILD ID", 59},
      {"PDF4", "NEXT DATABASE", 63},
      {"PDF4", "NEXT APPLICATION", 66},
      {"PDF4", "NEXT VERSION", 69},
      {"PDF4", "NEXT PROCESS NAME", 71},
      {"PDF5", "OPERATIONAL PHASE", 3},
      {"PDF6", "STATUS CODE", 36},
      {"PDF6", "MODE", 40},
      {"PDF6", "ENTRY LEVEL", 41},
      {"PDF6", "INTERACTIVE PHASE", 42},
      {"PDF6", "READ STATUS", 48},
      {"PDF6", "PAGE NUMBER", 52},
      {"PDF6", "LINES REMAINING", 56},
      {"PDF6", "REPORT WIDTH", 60},
      {"PDF6", "PAGE LENGTH", 62},
      {"PDF7", "AUTO READNEXT", 0},
      {"PDF7", "EXACT KEY REQUIRED", 1},
      {"PDF7", "BUFFER SCROLLING IMG", 2},
  };
  for (const auto &n : kNamed) {
    const auto it = recs[n.rec].elems.find(n.name);
    // Fatal, because the iterator is dereferenced next; a missing name therefore also ends the
    // test before the work fields are checked.
    ASSERT_NE(it, recs[n.rec].elems.end()) << n.name;
    EXPECT_EQ(it->second.elem_off, n.off) << n.name;
  }
  // The work fields, each an area of its own, with their widths.
  static const struct {
    const char *name;
    u16 width;
  } kWork[] = {{"DEFAULT MODE", 1}, {"USER ID", 3},          {"PROCESS CODE", 4},  {"A", 9}, {"Z", 9}, {"AI", 4},
               {"ZI", 4},           {"TEXT AT POSITION", 2}, {"SCANOPT FI NAM", 8}};
  for (const auto &w : kWork) {
    const auto it = work.find(w.name);
    ASSERT_NE(it, work.end()) << w.name;
    // Offsets do not add up across work fields: A and Z are nine bytes each and both start at 0.
    EXPECT_EQ(it->second.elem_off, 0) << w.name;
    EXPECT_EQ(it->second.elem_len, w.width) << w.name;
  }
}

}  // namespace
