// The bootstrap: the field and operand conversions, the SUMMARY reader,
// the images in the INITIAL file, the readers run as their own process on
// raw files of every kind of damage, a round trip of the compile fixture's
// files through raw files into a fresh root, and veltutil -b on the
// fixture kit.
#include "dict/bs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "dict/bs_int.h"
#include "dict/testing/bs_kit.h"
#include "dict/testing/dd_files.h"
#include "fms/fm.h"
#include "native/testing/native_testing.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<u8>;
using dd_testing::run_command;
using dd_testing::run_result;

// The expected sign nibble comes from the engine's own constants and not from a literal, so com
// has to be set up first: the tests that use neg() and pos() call native_root() before they build
// their expected bytes.
u8 neg() { return com->pd_m1[7] & 0x0F; }
u8 pos() { return com->pd_1[7] & 0x0F; }

// Makes the parent directories first, so a test can place a file in a root that is still empty.
// Binary mode and a sized string let zero bytes and line ends through unchanged.
void write_bytes(const std::string &path, const std::string &text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// ---- Conversions ----

TEST(BootConvert, EachFieldTypeToTheEnginesOrder) {
  // The wrapper is needed because a fatal failure inside a helper returns from the helper alone;
  // without it the test would run on without a root.
  ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
  const u8 n = neg(), p = pos();
  struct {
    // In the order type, offset, length, occurrences: {5, 0, 2, 2} is type 5 at offset 0, two
    // bytes long, twice, so bytes 0-1 and 2-3 are each swapped on their own.
    velt::bs_fld fld;
    bytes raw;
    bytes native;
  } cases[] = {
      {{5, 0, 2, 1}, {1, 2}, {2, 1}},
      {{5, 0, 4, 1}, {1, 2, 3, 4}, {4, 3, 2, 1}},
      {{5, 0, 3, 1}, {1, 2, 3}, {1, 2, 3}},        // other lengths stay
      {{5, 0, 2, 2}, {1, 2, 3, 4}, {2, 1, 4, 3}},  // each occurrence
      {{6, 0, 4, 1}, {1, 2, 3, 4}, {4, 3, 2, 1}},
      {{7, 0, 8, 1}, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},  // each half on its own
      {{8, 0, 2, 1}, {0x12, 0x3D}, {0x12, static_cast<u8>(0x30 | n)}},
      {{9, 0, 2, 1}, {0x12, 0x3C}, {0x12, static_cast<u8>(0x30 | p)}},
      {{10, 0, 2, 1}, {0x12, 0x3F}, {0x12, static_cast<u8>(0x30 | p)}},
      {{8, 0, 1, 1}, {0x1B}, {static_cast<u8>(0x10 | p)}},  // only 0xD is negative
      {{12, 0, 3, 1}, {0x12, 0x3D, 0x05}, {0x12, static_cast<u8>(0x30 | n), 0x05}},
      {{1, 0, 2, 1}, {1, 2}, {1, 2}},
      {{5, 2, 2, 1}, {1, 2, 3, 4}, {1, 2, 4, 3}},
      {{5, 3, 2, 1}, {1, 2, 3, 4}, {1, 2, 3, 4}},  // past the record's end: left
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.fld.type << " len " << c.fld.length);
    bytes r = c.raw;
    // The size passed is that of the whole record, and it decides the last case: a two-byte field
    // at offset 3 would end at 5 in a record of 4, so its bytes stay as they are.
    adjust_rec(r.data(), static_cast<u32>(r.size()), &c.fld, 1);
    EXPECT_EQ(r, c.native);
    // And back, as the export writes it (signs as 0xC and 0xD).
    velt::bs::convert(r.data(), static_cast<u32>(r.size()), &c.fld, 1, velt::bs::dir::out);
    // The second pass is compared with the native form and not with the raw bytes, since the way
    // out does not restore every sign. 0x3F comes in as positive and goes out as 0x3C; taken in
    // again, it gives the same native byte.
    bytes again = r;
    adjust_rec(again.data(), static_cast<u32>(again.size()), &c.fld, 1);
    EXPECT_EQ(again, c.native);
  }
}

// Checks the swap of a single operand first, then which operand offsets adjust_stmt() picks for
// each verb.
TEST(BootConvert, StatementOperandsByVerb) {
  // A number (second word 0) has both words swapped, a reference only its
  // second.
  bytes num = {0x00, 0x05, 0x00, 0x00}, ref = {0x41, 0x42, 0x00, 0x07};
  // Here 00 05 00 00 has a zero second word, so its first word turns into 05 00; 41 42 00 07 has a
  // second word of 7, so 41 42 stays and only 00 07 turns into 07 00.
  adjust_occ(num.data());
  adjust_occ(ref.data());
  EXPECT_EQ(num, (bytes{0x05, 0x00, 0x00, 0x00}));
  EXPECT_EQ(ref, (bytes{0x41, 0x42, 0x07, 0x00}));
  struct {
    u16 verb;
    // Offsets in the record where a four-byte operand starts. An empty list, as for verb 2, means
    // the record must come back unchanged.
    std::vector<u16> ops;
  } cases[] = {{38, {88, 118}}, {17, {88, 118}}, {19, {88, 118}}, {7, {88, 92, 96, 100}},    {96, {88}},
               {97, {88}},      {98, {116}},     {100, {116}},    {57, {88, 118, 122, 126}}, {2, {}}};
  for (const auto &c : cases) {
    // The last operand in the table starts at 126 and ends before 130, well inside the 152 bytes.
    bytes r(152, 0);
    velt::put_u16le(r.data() + velt::kBsStmtVerb, c.verb);
    // Distinct bytes show which operands moved (each with a second word
    // other than 0).
    for (u16 at = 88; at < 152; ++at) r[at] = static_cast<u8>(at);
    bytes want = r;
    // With its second word not 0, an operand counts as a reference: for offset 88 bytes 90 and 91
    // change places while 88 and 89 stay. As the whole record is compared, an operand moved for
    // the wrong verb shows too.
    for (u16 o : c.ops) std::swap(want[o + 2], want[o + 3]);
    adjust_stmt(r.data(), static_cast<u32>(r.size()));
    EXPECT_EQ(r, want) << "verb " << c.verb;
  }
}

// ---- The SUMMARY reader ----

const char kOrders[] =
    "1\n"
    "FILE:  ORDERS   1 3 0 12 0 1 2\n"
    "KEY:  ORDER NO               + 0 21 1\n"
    "SEGMENT:  ORDER NO               + 1 0 2 8\n"
    "ORDER NO               1 5 0 2\n"
    "ORDER NAME             1 1 2 10\n"
    "000020202020202020202020\n"
    "0000202020202020202020FF\n";

// Reads one file description from start to end and checks a value from each kind of line, so that
// a column read out of step would show.
TEST(BootSummary, ReadsWhatTheCompileWrites) {
  // The terminating zero is left out of the length, as it would be when the text comes from a
  // file; the reader stops by length, not by a terminator.
  velt::bs_summary s(kOrders, sizeof kOrders - 1);
  ASSERT_TRUE(s.header());
  velt::bs_file f;
  ASSERT_EQ(s.next(&f), velt::kBsFile) << s.err();
  // The name is eight characters padded with blanks and is copied without a terminator, so the
  // length has to be given.
  EXPECT_EQ(std::string(f.name, 8), "ORDERS  ");
  EXPECT_EQ(f.org, 3);
  EXPECT_EQ(f.rec_len, 12);
  ASSERT_EQ(f.keys.size(), 1u);
  // The KEY line ends in number, flags and segment count, here 0, 21 and 1.
  EXPECT_EQ(f.keys[0].flags, 21);
  ASSERT_EQ(f.segs.size(), 1u);
  // The SEGMENT line ends in field number, offset, length and type, here 1, 0, 2 and 8.
  EXPECT_EQ(f.segs[0].type, 8);
  EXPECT_EQ(f.segs[0].length, 2);
  ASSERT_EQ(f.flds.size(), 2u);
  // A field line gives occurrences, type, offset and length, which is not the order of bs_fld's
  // members. For "1 1 2 10" the field starts at 2 and ends at 12, exactly the record length.
  EXPECT_EQ(f.flds[1].offset, 2);
  EXPECT_EQ(f.flds[1].length, 10);
  // The NULL image is read last and FF is its last byte, so this shows that both images were taken
  // at their full 12 bytes.
  EXPECT_EQ(f.null.back(), 0xFF);
  // What remains is the line end after the last image. It passes as the separator before a FILE
  // line, then the tag does not read, and that counts as the end of the text and not as damage.
  EXPECT_EQ(s.next(&f), velt::kBsEnd);
}

// The cases of damage: the text changed, and the message it gives.
struct damage {
  // The first place in kOrders where this text stands is the one changed, so it has to be long
  // enough to pick out the intended line.
  const char *from;
  const char *to;
  // The reader's own text. BootReaders uses the same table and expects it behind "BOOT - " in the
  // program's output.
  const char *msg;
};
// A number left out is noticed on the next line: the reader skips the line end as white space and
// meets a letter. The range cases are just as exact: a segment at 11 of length 2 ends at 13 in a
// record of 12, a field at 4 of length 10 ends at 14, and two occurrences of 10 from offset 2 end
// at 22.
const damage kSummaryDamage[] = {
    {"1\nFILE", "2\nFILE", "bs_import() - bad summary header"},
    {"+ 0 21 1\n", "+ 0 21\n", "bs_import() - bad file in summary"},
    {"+ 1 0 2 8\n", "+ 1 0 2\n", "bs_import() - bad seg in summary"},
    {"1 5 0 2\n", "1 5 0\n", "bs_import() - bad fld in summary"},
    {"000020202020202020202020\n", "0000202G2020202020202020\n", "bs_import() - bad proto in summary"},
    {"1 3 0 12 0 1 2", "1 3 0 -5 0 1 2", "bs_import() - bad file in summary"},
    {"1 3 0 12 0 1 2", "1 3 0 0 0 1 2", "bs_import() - bad file in summary"},
    {"1 3 0 12 0 1 2", "1 3 0 12 0 18 2", "bs_import() - bad file in summary"},
    {"+ 0 21 1\n", "+ 0 21 256\n", "bs_import() - bad file in summary"},
    {"+ 0 21 1\n", "+ 17 21 1\n", "bs_import() - bad file in summary"},
    {"+ 1 0 2 8\n", "+ 1 11 2 8\n", "bs_import() - bad seg in summary"},
    {"1 1 2 10\n", "1 1 4 10\n", "bs_import() - bad fld in summary"},
    {"1 1 2 10\n", "2 1 2 10\n", "bs_import() - bad fld in summary"},
    {"0000202020202020202020FF\n", "0000202020\n", "bs_import() - bad proto in summary"},
};

// If the text to change is not found, kOrders comes back as it was; the caller below checks for
// that, so an entry that no longer fits kOrders cannot pass unnoticed.
std::string damaged(const damage &d) {
  std::string t = kOrders;
  const size_t at = t.find(d.from);
  if (at != std::string::npos) t.replace(at, std::strlen(d.from), d.to);
  return t;
}

// Runs the reader in process on each damaged text and checks the result, the message and that the
// failure lasts.
TEST(BootSummary, DamageStopsTheReaderWithItsMessage) {
  for (const damage &d : kSummaryDamage) {
    const std::string t = damaged(d);
    ASSERT_NE(t, kOrders) << d.from;
    velt::bs_summary s(t.data(), t.size());
    velt::bs_file f;
    const bool head = s.header();
    // A bad header has already stopped the reader, so next() is not called for the result; the
    // call at the end of the loop shows that it refuses after a bad header too.
    const int r = head ? s.next(&f) : velt::kBsBad;
    EXPECT_EQ(r, velt::kBsBad) << d.to;
    EXPECT_STREQ(s.err(), d.msg) << d.to;
    // fail() sets a flag that next() looks at before it reads anything, so a second call cannot
    // pick up the text in the middle of a damaged description.
    EXPECT_EQ(s.next(&f), velt::kBsBad) << "the reader stays stopped: " << d.to;
  }
}

// The text of a file, every byte of it, whatever its length against the
// reader's blocks; a missing file is no text.
TEST(BootSummary, AFileIsReadWhole) {
  const std::string dir = velt_test::make_temp_dir("velt_bs_text");
  ASSERT_FALSE(dir.empty());
  // bs_read_text() reads blocks of 65536 bytes. The lengths cover no data, less than a block, one
  // byte either side of a full block, exactly one block, and three blocks with 3395 bytes over.
  for (size_t len : {0u, 1u, 65535u, 65536u, 65537u, 200003u}) {
    std::string want(len, '\0');
    // The pattern repeats every 251 bytes, which does not divide the block size, so a block lost,
    // doubled or put in the wrong place would give different bytes.
    for (size_t i = 0; i < len; ++i) want[i] = static_cast<char>((i * 7 + len) % 251);
    const std::string path = dir + "/f" + std::to_string(len);
    write_bytes(path, want);
    // Text already in the string must be gone afterwards, for the empty file as well, where no
    // block is appended.
    std::string got = "before";
    ASSERT_TRUE(velt::bs_read_text(path.c_str(), &got)) << len;
    // Compared as a truth value so that a failure prints the two lengths and not up to 200003
    // bytes of data.
    EXPECT_TRUE(got == want) << len << " bytes, " << got.size() << " read";
  }
  std::string got;
  EXPECT_FALSE(velt::bs_read_text((dir + "/none").c_str(), &got));
  fs::remove_all(dir);
}

// ---- Images in the INITIAL file ----

TEST(BootImages, ChunksOfAThousandNumberedFromOne) {
  ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
  bytes img(2500);
  // The values repeat every 256 bytes and a chunk holds 1000, so the three chunks of the image
  // start at different values and a chunk out of place would be seen.
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<u8>(i * 7);
  const std::string dat = bs_testing::os_path(bs_testing::src_path("TST", "INITIAL", kPathData)) + ".dat";
  // Each record carries 13 bytes ahead of its piece of the image, hence 1013 for a full chunk. An
  // image of 2500 bytes splits into 1000, 1000 and 500, giving 1013, 1013 and 513; an image of no
  // bytes still leaves one record of 13.
  struct {
    u32 len;
    u8 kind;
    std::vector<u32> chunks;  // the record lengths of this file and kind, in order
  } cases[] = {{2500, kImgInitial, {1013, 1013, 513}},
               {2500, kImgNull, {1013, 1013, 513}},
               {1000, kImgInitial, {1013}},  // the three records go, one comes
               {0, kImgNull, {13}}};
  // The cases share one INITIAL file and build on each other: the third replaces the records of
  // the first, the fourth those of the second. Their order therefore matters.
  for (const auto &c : cases) {
    upd_init("TST", "00", "ORDERS  ", img.data(), c.len, c.kind);
    std::vector<u32> got;
    u32 from = 0;
    for (const auto &[key, rec] : bs_testing::initial_records(dat)) {
      // The first eight bytes of the key are the file name and the ninth is the kind, so records
      // of the other kind are passed over.
      if (key.compare(0, 8, "ORDERS  ") != 0 || static_cast<u8>(key[8]) != c.kind) continue;
      got.push_back(static_cast<u32>(rec.size()));
      // The chunk number stands at offset 9. The record has just been added to got, so its size is
      // the number expected: 1 for the first, 2 for the second.
      EXPECT_EQ(velt::get_u32le(rec.data() + 9), got.size());
      EXPECT_TRUE(std::equal(rec.begin() + 13, rec.end(), img.begin() + from)) << c.len;
      from += static_cast<u32>(rec.size()) - 13;
    }
    EXPECT_EQ(got, c.chunks) << c.len << " kind " << int(c.kind);
  }
  // The other kind was left alone.
  u32 null_recs = 0;
  // The one record expected is the empty NULL image written by the last case.
  for (const auto &[key, rec] : bs_testing::initial_records(dat)) null_recs += static_cast<u8>(key[8]) == kImgNull;
  EXPECT_EQ(null_recs, 1u);
}

// The SUMMARY holds its images as the compiling machine does: only the
// packed signs change on the way in.
TEST(BootImages, TheSummarysImagesKeepTheirByteOrder) {
  ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
  // The steps below depend on their order: the new images go in first, because their first digits
  // mark the place where the third field line is inserted, and the field count goes from 2 to 3 to
  // match that line.
  std::string t = std::string(kOrders);
  const std::string plain = "000020202020202020202020\n0000202020202020202020FF\n";
  // The line break before 4A is allowed because the reader skips white space ahead of each pair of
  // digits; the image still has its 12 bytes.
  t.replace(t.find(plain), plain.size(), "0102414243444546474849\n4A\n0304202020202020202020FF\n");
  t.replace(t.find("1 3 0 12 0 1 2"), 14, "1 3 0 12 0 1 3");
  t.insert(t.find("01024142"), "ORDER SIGN             1 8 11 1\n");
  write_bytes(bs_testing::os_path(bs_testing::src_path("TST", "SUMMARY", kPathData)), t);
  const log_path sum = bs_testing::src_path("TST", "SUMMARY", kPathData);
  ASSERT_TRUE(bs_load_init(&sum));
  const std::string dat = bs_testing::os_path(bs_testing::src_path("TST", "INITIAL", kPathData)) + ".dat";
  std::map<u8, bytes> got;
  for (const auto &[key, rec] : bs_testing::initial_records(dat))
    got[static_cast<u8>(key[8])] = bytes(rec.begin() + 13, rec.end());
  // Bytes 0 and 1 belong to a field of type 5, which a raw record would have swapped, yet they
  // stay 1, 2. Byte 11 is the type 8 field: the low half of 4A is not D, so it becomes the
  // positive sign.
  EXPECT_EQ(got[kImgInitial],
            (bytes{1, 2, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', static_cast<u8>(0x40 | pos())}));
  // The same rule turns the last byte FF into F with the positive sign.
  EXPECT_EQ(got[kImgNull], (bytes{3, 4, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', static_cast<u8>(0xF0 | pos())}));
}

// ---- The readers as their own process ----

// A raw record: status, data, and how it is cut.
struct raw_rec {
  // 0 marks a record to be copied; the tests use 1 for a deleted one, which is skipped.
  u8 status = 0;
  bytes data;
  i32 len = -1;  // the header's length, -1: the data's
  bool trailer = true;
};
// High byte first. The casts drop all above 16 bits, so raw_file() can pass a 32-bit length once
// shifted and once as it is to write its two halves.
void be16(bytes *b, size_t at, u32 v) {
  (*b)[at] = static_cast<u8>(v >> 8);
  (*b)[at + 1] = static_cast<u8>(v);
}
// Builds a raw file: the file header, then for each record a 12-byte header, the data and a 4-byte
// trailer. Length, trailer and header size can be made wrong one at a time, so each check of the
// copy can be reached by itself.
bytes raw_file(const std::vector<raw_rec> &recs, bool v0 = false, size_t header = 512) {
  bytes out(header, 0);
  if (header >= 4) {
    be16(&out, 0, v0 ? 1 : 3);
    be16(&out, 2, v0 ? 0 : 2);
  }
  u32 n = 0;
  for (const raw_rec &r : recs) {
    bytes h(12, 0);
    h[0] = r.status;
    // Only a negative len means the size of the data; an explicit 0 is written as 0, which the
    // case of the zero length needs.
    const u32 len = r.len < 0 ? static_cast<u32>(r.data.size()) : static_cast<u32>(r.len);
    if (v0) {
      // A reader that took the length from offset 2 here would get 61166 and fail on the first
      // record.
      be16(&h, 2, 0xEEEE);  // not the length in a file of version 0
      be16(&h, 4, len >> 16);
      be16(&h, 6, len);
    } else {
      be16(&h, 2, len);
    }
    be16(&h, 10, ++n);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), r.data.begin(), r.data.end());
    if (r.trailer) out.insert(out.end(), {0, 0, 0, static_cast<u8>(len)});
  }
  return out;
}

// A record of 12 bytes as ORDERS describes it: the number in two bytes, high byte first, and the
// name cut or padded with blanks to 10.
bytes orders_raw(u16 no, const char *name) {
  bytes r = {static_cast<u8>(no >> 8), static_cast<u8>(no)};
  std::string n = name;
  n.resize(10, ' ');
  r.insert(r.end(), n.begin(), n.end());
  return r;
}
// The same record as the engine holds it: the number has its bytes swapped and the text stays.
bytes orders_native(u16 no, const char *name) {
  bytes r = orders_raw(no, name);
  std::swap(r[0], r[1]);
  return r;
}

// A fresh root with the 0LA SUMMARY text and the raw file of 0LA's data
// file ORDERS; velt_boot runs the reader steps on it.
struct boot_root {
  std::string root = velt_test::scratch_dir();
  std::string raw() const { return root + "/00/0LA/Portdata/ORDERS"; }
  std::string dat() const { return root + "/00/0LA/Data/ORDERS.dat"; }
  void put(const std::string &summary, const bytes &raw_bytes) const {
    write_bytes(root + "/00/0LA/Data/SUMMARY", summary);
    write_bytes(raw(), std::string(raw_bytes.begin(), raw_bytes.end()));
  }
  // The error output is joined to the standard output so that a test can look for messages in one
  // text.
  run_result run(const char *steps = "li") const {
    return run_command(std::string(VELT_BOOT) + " '" + root + "' " + steps + " 0LA la 0LA 2>&1");
  }
};

std::vector<velt::bs_file> orders_file() { return bs_testing::read_summary(kOrders); }

// Runs velt_boot on a fresh root for each row, so nothing from an earlier row can affect the next.
// The first row is sound input and shows that the others fail through their damage alone.
TEST(BootReaders, DamagedInputGivesItsMessageAndTheFailureCode) {
  const bytes good = raw_file({{0, orders_raw(1, "ONE")}, {0, orders_raw(2, "TWO")}});
  struct row {
    std::string summary;
    bytes raw;
    const char *msg;  // "" for none
  };
  std::vector<row> rows = {{kOrders, good, ""}};
  for (const damage &d : kSummaryDamage) rows.push_back({damaged(d), good, d.msg});
  bytes cut = raw_file({{0, orders_raw(1, "ONE")}});
  // Takes off the 4-byte trailer and 7 of the 12 data bytes, so the file ends after 5 bytes of a
  // record whose header promises 12.
  cut.resize(cut.size() - 4 - 7);
  // Each of these breaks one part: a file header of 100 bytes instead of 512, then a record of 13
  // bytes where the file allows 12.
  rows.push_back({kOrders, raw_file({}, false, 100), "copy_recs() - bad fi hdr"});
  rows.push_back({kOrders, raw_file({{0, bytes(13, 'x')}}), "copy_recs() - rec to long"});
  rows.push_back({kOrders, cut, "copy_recs() - bad rec read"});
  rows.push_back({kOrders, raw_file({{0, orders_raw(1, "ONE")}, {0, orders_raw(2, "TWO"), -1, false}}),
                  "copy_recs() - bad trail read"});
  // The deleted record claims 30 bytes and the file ends after 10, so the failure comes from
  // passing over it and not from copying.
  rows.push_back({kOrders, raw_file({{1, bytes(10, 'x'), 30, false}}), "copy_recs() - bad skip"});
  for (const row &r : rows) {
    boot_root b;
    ASSERT_FALSE(b.root.empty());
    b.put(r.summary, r.raw);
    const run_result out = b.run();
    SCOPED_TRACE(std::string(r.msg) + "\n" + out.out);
    if (*r.msg == 0) {
      EXPECT_EQ(out.status, 0);
      EXPECT_EQ(bs_testing::native_records(b.dat(), orders_file()[0]).size(), 2u);
    } else {
      EXPECT_EQ(out.status, velt::kExitBootFailed);
      EXPECT_NE(out.out.find(std::string("BOOT - ") + r.msg), std::string::npos);
    }
  }
  // No SUMMARY at all.
  boot_root none;
  // put() was not called for this root, so it holds neither the SUMMARY nor a raw file.
  const run_result out = none.run();
  EXPECT_EQ(out.status, velt::kExitBootFailed);
  EXPECT_NE(out.out.find("bs_import() - missing summary file"), std::string::npos) << out.out;
}

// Input that is unusual but still leaves records behind; the exit status, the output and the exact
// records in the data file are checked for each.
TEST(BootReaders, EdgesOfTheRawCopy) {
  const velt::bs_file f = orders_file()[0];
  // A short record of a fixed-length file: the rest from the NULL image.
  bytes short_native = {7, 0, 'S', 'H', 'O'};
  // The record brings 5 bytes; the other 7 come from offset 5 of the NULL image, six blanks and
  // the FF at the end.
  short_native.insert(short_native.end(), f.null.begin() + 5, f.null.end());
  struct {
    const char *name;
    bytes raw;
    int status;
    // An empty text is found in every output, so it checks nothing.
    const char *out;  // a text the output holds
    std::vector<bytes> recs;
  } cases[] = {
      {"a record twice",
       raw_file({{0, orders_raw(1, "ONE")}, {0, orders_raw(1, "ONE")}, {0, orders_raw(2, "TWO")}}),
       0,
       "Already on file at record 2 in ",
       {orders_native(1, "ONE"), orders_native(2, "TWO")}},
      {"version 0 takes the length at offset 4",
       raw_file({{0, orders_raw(3, "THREE")}, {1, bytes(40, 'x')}}, true),
       0,
       "",
       {orders_native(3, "THREE")}},
      {"a deleted record is skipped",
       raw_file({{1, orders_raw(4, "GONE")}, {0, orders_raw(5, "KEPT")}}),
       0,
       "",
       {orders_native(5, "KEPT")}},
      {"a short record",
       raw_file({{0, {0, 7, 'S', 'H', 'O'}}}),
       velt::kExitBootFailed,
       "BOOT - copy_recs() - bad rec len",
       {short_native}},
      {"a zero length ends the copy",
       raw_file({{0, orders_raw(6, "SIX")}, {0, {}, 0}, {0, orders_raw(8, "EIGHT")}}),
       0,
       "",
       {orders_native(6, "SIX")}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    boot_root b;
    b.put(kOrders, c.raw);
    const run_result out = b.run();
    EXPECT_EQ(out.status, c.status) << out.out;
    EXPECT_NE(out.out.find(c.out), std::string::npos) << out.out;
    // The full line holds the path of this case's root, which is not known when the table is
    // built.
    if (std::strcmp(c.name, "a record twice") == 0) {
      EXPECT_NE(out.out.find("Already on file at record 2 in " + b.raw() + "\n"), std::string::npos) << out.out;
    }
    // Compared whatever the exit status: the short record makes the run fail, yet it has to be on
    // file, filled up.
    EXPECT_EQ(bs_testing::native_records(b.dat(), f), c.recs);
  }
}

// ---- A round trip through raw files ----

std::string rebased(const std::string &p, const std::string &from, const std::string &to) {
  // Cuts off as many characters as from has and does not compare them, so p has to lie under from.
  return to + p.substr(from.size());
}

// Compiles and fills the files in one root, exports them as raw files into a copy of that root,
// imports them there and compares the two. The original root stays as it is and serves as the
// reference.
TEST(BootRoundTrip, TheFixtureFilesComeBackByteForByte) {
  using namespace bs_testing;
  ASSERT_NO_FATAL_FAILURE(dd_testing::empty_app("TST", true));
  ASSERT_NO_FATAL_FAILURE(dd_testing::describe_0ad(kKitExtra, 909));
  ASSERT_NO_FATAL_FAILURE(dd_testing::std_domains("TST"));
  ASSERT_NO_FATAL_FAILURE(dd_testing::orders("TST"));
  ASSERT_NO_FATAL_FAILURE(dd_testing::alltypes("TST"));
  ASSERT_NO_FATAL_FAILURE(dd_testing::varlen("TST"));
  ASSERT_NO_FATAL_FAILURE(dd_testing::big("TST"));
  ASSERT_NO_FATAL_FAILURE(dd_testing::relative("TST"));
  ASSERT_NO_FATAL_FAILURE(dd_testing::twelve_keys("TST"));
  setenv("DD_SUMMARY_FILE", "1", 1);
  // The order counts: the SUMMARY is read back in the order of these compiles, and the check of
  // ALLTYPES below takes the second entry.
  static const char *const kFiles[] = {"ORDERS", "ALLTYPES", "VARLEN", "BIG", "REL1", "KEYS12"};
  for (const char *name : kFiles) {
    const velt::dd_outcome o = velt::dd_compile("TST", "00", name);
    ASSERT_TRUE(o.written) << name << ": " << dd_testing::numbers(o);
  }
  // The setting belongs to the process and would be inherited by the programs started further
  // down.
  unsetenv("DD_SUMMARY_FILE");
  std::string text;
  ASSERT_TRUE(velt::bs_read_text(os_path(src_path("TST", "SUMMARY", kPathData)).c_str(), &text));
  // KEYS12's key on a signed field takes the signed binary type (136), as a
  // descriptor written in code may give it: the bootstrap keeps it, so the
  // key orders its negative values first.
  const size_t k11 = text.find("SEGMENT:  K11 ");
  ASSERT_NE(k11, std::string::npos);
  const size_t k11_end = text.find('\n', k11);
  // The type is the last number on the segment's line. Checking for a blank and 8 makes sure that
  // the one character replaced is the whole number.
  ASSERT_EQ(text.substr(k11_end - 2, 2), " 8");
  text.replace(k11_end - 1, 1, "136");
  // The changed text goes both to the file and to read_summary(), so the fixture files are filled
  // with the same descriptors that the import will read.
  write_bytes(os_path(src_path("TST", "SUMMARY", kPathData)), text);
  const std::vector<velt::bs_file> files = read_summary(text);
  ASSERT_EQ(files.size(), std::size(kFiles));
  const std::vector<velt::bs_file> design = read_summary(catalogue_summary(kKitDesign));
  const velt::bs_file &stmt = *find(design, "STMT");
  for (const velt::bs_file &f : files) ASSERT_NO_FATAL_FAILURE(fill_file(f, db_path("TST", f.name, kPathData), 40));
  ASSERT_NO_FATAL_FAILURE(fill_stmt("TST"));

  // What the files hold, in file order and in each key's order.
  struct held {
    // Points into files or design, so neither may change while before is in use.
    const velt::bs_file *f;
    std::string dat;
    // Entry 0 is the file order and entry k + 1 the order of key k.
    std::vector<std::vector<bytes>> orders;
  };
  std::vector<held> before;
  auto orders_of = [](const std::string &dat, const velt::bs_file &f) {
    std::vector<std::vector<bytes>> o = {native_records(dat, f)};
    for (int k = 0; k < f.key_cnt; ++k) o.push_back(native_records(dat, f, k));
    return o;
  };
  for (const velt::bs_file &f : files) {
    const std::string dat = os_path(db_path("TST", f.name, kPathData)) + ".dat";
    before.push_back({&f, dat, orders_of(dat, f)});
  }
  const std::string stmt_dat = os_path(src_path("TST", "STMT", kPathData)) + ".dat";
  before.push_back({&stmt, stmt_dat, orders_of(stmt_dat, stmt)});
  // Compares STMT with the known records before the trip, so that two equally wrong files could
  // not pass as a match.
  EXPECT_EQ(before.back().orders[0], stmt_records());
  EXPECT_GE(before[1].orders[0].size(), 20u);  // ALLTYPES: duplicates of its key that allows them
  const std::string init_dat = os_path(src_path("TST", "INITIAL", kPathData)) + ".dat";
  const auto inits = initial_records(init_dat);
  ASSERT_EQ(inits.size(), 2u * 5 + 2 * 3);  // five files of one chunk, BIG of three

  // The fresh root: a copy without the data files, their structure files,
  // STMT and INITIAL; the raw files and 0AD's SUMMARY put in.
  const std::string a = std::string(com->inst_paths[1].str.get(), com->inst_paths[1].len);
  const std::string b = velt_test::scratch_dir();
  ASSERT_FALSE(b.empty());
  // Clears the way for the copy, which makes the directory again.
  fs::remove(b);
  fs::copy(a, b, fs::copy_options::recursive);
  // Removes files from the copy alone. A file without a .key is no problem, since removing a
  // missing path is not an error.
  auto drop = [&](const log_path &lp) {
    const std::string p = rebased(os_path(lp), a, b);
    fs::remove(p + ".dat");
    fs::remove(p + ".key");
  };
  for (const velt::bs_file &f : files) {
    drop(db_path("TST", f.name, kPathData));
    drop(db_path("TST", f.name, kPathStruct));
    const std::string raw = rebased(os_path(db_path("TST", f.name, kPathPortdata)), a, b);
    fs::create_directories(fs::path(raw).parent_path());
    std::string err;
    // Reads from the original root and writes into the copy, so the copy's data files can already
    // be gone.
    ASSERT_TRUE(velt::bs_export(os_path(db_path("TST", f.name, kPathData)).c_str(), f, false, raw.c_str(), &err))
        << err;
  }
  drop(src_path("TST", "STMT", kPathData));
  drop(src_path("TST", "INITIAL", kPathData));
  {
    const std::string raw = rebased(os_path(src_path("TST", "STMT", kPathPortdata)), a, b);
    fs::create_directories(fs::path(raw).parent_path());
    std::string err;
    ASSERT_TRUE(velt::bs_export(stmt_dat.c_str(), stmt, true, raw.c_str(), &err)) << err;
    // The operands went out swapped: the raw file is no copy of the records.
    std::string raw_text;
    ASSERT_TRUE(velt::bs_read_text(raw.c_str(), &raw_text));
    const bytes first = stmt_records()[0];
    EXPECT_EQ(raw_text.find(std::string(first.begin(), first.end())), std::string::npos);
  }
  write_bytes(rebased(os_path(src_path("0AD", "SUMMARY", kPathData)), a, b), catalogue_summary(kKitDesign));

  const run_result data = run_command(std::string(VELT_BOOT) + " '" + b + "' lib TST db TST 2>&1");
  ASSERT_EQ(data.status, 0) << data.out;
  // STMT alone by a design target that names it; then every design file
  // of TST from 0AD's SUMMARY (STMT's records are already on file).
  const run_result named = run_command(std::string(VELT_BOOT) + " '" + b + "' ib 0AD src TST STMT 2>&1");
  ASSERT_EQ(named.status, 0) << named.out;
  const std::string child = rebased(os_path(src_path("TST", "CHILD", kPathData)), a, b) + ".dat";
  // CHILD is another design file; its absence shows that naming STMT brought in STMT alone. The
  // full run below then has to make it.
  EXPECT_FALSE(fs::exists(child));
  const char *bin = std::getenv("VELT_TEST_BIN_DIR");
  const run_result boot = run_command("VELTPATH='" + b + "' VELT_BOOTSTRAP=1 VELT_BOOT_AP=TST '" +
                                      std::string(bin != nullptr ? bin : ".") + "/programs/veltutil' -b 2>&1");
  ASSERT_EQ(boot.status, 0) << boot.out;
  // STMT came in with the step before, so its first record is refused as a duplicate, and the run
  // must still end with 0.
  EXPECT_NE(boot.out.find("Already on file at record 1 in "), std::string::npos) << boot.out;
  EXPECT_TRUE(fs::exists(child));

  for (const held &h : before) {
    SCOPED_TRACE(std::string(h.f->name, 8));
    const std::vector<std::vector<bytes>> after = orders_of(rebased(h.dat, a, b), *h.f);
    ASSERT_EQ(after.size(), h.orders.size());
    for (size_t k = 0; k < after.size(); ++k) EXPECT_TRUE(after[k] == h.orders[k]) << "order " << k;
    if (std::string(h.f->name, 8) == "KEYS12  ") {
      // K11 (the last key, at 44) in signed order.
      ASSERT_EQ(after.size(), 13u);
      // Entry 12 is the twelfth key, after the file order in entry 0. Read as unsigned, -1 would
      // be 65535 and sort last; the check for a negative first value makes sure that the data has
      // such a case.
      std::vector<i16> k11;
      for (const bytes &r : after[12]) k11.push_back(static_cast<i16>(velt::get_u16le(r.data() + 44)));
      EXPECT_TRUE(std::is_sorted(k11.begin(), k11.end()));
      EXPECT_LT(k11.front(), 0);
    }
    const std::string stem = rebased(h.dat, a, b);
    // Turns a path such as x/Data/ORDERS.dat into x/Struct/ORDERS.dat, where the structure file is
    // expected.
    const std::string st = stem.substr(0, stem.rfind("/Data/")) + "/Struct" + stem.substr(stem.rfind('/'));
    EXPECT_TRUE(fs::exists(st)) << st;
  }
  EXPECT_TRUE(initial_records(rebased(init_dat, a, b)) == inits);
}

// ---- veltutil -b on the fixture kit ----

run_result veltutil_b(const std::string &root, const std::string &env) {
  // Without the variable the programs are looked for under the current directory.
  const char *bin = std::getenv("VELT_TEST_BIN_DIR");
  return run_command("VELTPATH='" + root + "' " + env + " '" + std::string(bin != nullptr ? bin : ".") +
                     "/programs/veltutil' -b 2>&1");
}

// Works on a copy, so that a run does not write into the source tree.
std::string kit_root() {
  const std::string root = velt_test::scratch_dir();
  fs::remove(root);
  fs::copy(std::string(VELT_SOURCE_DIR) + "/dict/testing/bootkit", root, fs::copy_options::recursive);
  return root;
}

// First the refusal, then a full build with every data file verified, then two partial builds.
TEST(BootKit, VeltutilBuildsTheSystemApplications) {
  const std::string plain = kit_root();
  const run_result refused = veltutil_b(plain, "");
  EXPECT_EQ(refused.status, velt::kExitBootRefused);
  EXPECT_NE(refused.out.find("Invalid command switch"), std::string::npos) << refused.out;
  // The refused run must leave no data file, because the full build below uses the same root.
  EXPECT_FALSE(fs::exists(plain + "/00/0AD/Data/FILE.dat"));

  const run_result all = veltutil_b(plain, "VELT_BOOTSTRAP=1");
  ASSERT_EQ(all.status, 0) << all.out;
  const char *bin = std::getenv("VELT_TEST_BIN_DIR");
  u32 checked = 0;
  for (const auto &e : fs::recursive_directory_iterator(plain)) {
    const std::string p = e.path().string();
    // Every data file, structure files (flat, without index) too.
    if (e.path().extension() != ".dat") continue;
    const run_result v = run_command("VELTPATH='" + plain + "' '" + std::string(bin != nullptr ? bin : ".") +
                                     "/programs/veltutil' '-v=" + p + "' 2>&1");
    // The verification is expected to end with 1 here, not 0.
    EXPECT_EQ(v.status, 1) << p << ": " << v.out;
    ++checked;
  }
  // Keeps the loop from passing when it found few files or none.
  EXPECT_GE(checked, 4u * 16);
  for (const char *f : {"/00/0LA/Data/ORDERS.dat", "/00/0LA/Data/REL1.dat", "/0SA/Data/VARLEN.dat",
                        "/00/0DB/Data/INITIAL.dat", "/00/0SA/Struct/STMT.dat"})
    EXPECT_TRUE(fs::exists(plain + f)) << f;

  struct {
    const char *env;
    int status;
    // Both lists are needed: made shows that the setting let the build go on, absent that it left
    // out the rest.
    std::vector<const char *> made, absent;
  } cases[] = {
      {"VELT_BOOTSTRAP=1 VELT_BOOT_AP=0AD",
       0,
       {"/00/0AD/Data/FILE.dat", "/00/0AD/Struct/STMT.dat"},
       {"/00/0LA/Data/FILE.dat", "/00/0LA/Data/ORDERS.dat", "/0SA/Data/ORDERS.dat", "/00/0DB/Data/FILE.dat"}},
      // Without 0LA's dictionary its data files come in but get no structure.
      {"VELT_BOOTSTRAP=1 NO_0LA=1",
       velt::kExitBootFailed,
       {"/00/0AD/Data/FILE.dat", "/0SA/Data/ORDERS.dat"},
       {"/00/0LA/Data/FILE.dat", "/00/0LA/Struct/ORDERS.dat"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.env);
    // A new root for each case, since files left by another build would spoil the check for absent
    // ones.
    const std::string root = kit_root();
    const run_result r = veltutil_b(root, c.env);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const char *f : c.made) EXPECT_TRUE(fs::exists(root + f)) << f;
    for (const char *f : c.absent) EXPECT_FALSE(fs::exists(root + f)) << f;
  }
}

}  // namespace
