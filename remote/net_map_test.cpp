#include <gtest/gtest.h>

#include <numeric>

#include "fms/fms.h"
#include "remote/net_proto.h"
#include "remote/testing/net_wire.h"

namespace {
namespace net_map_test {

using namespace velt;
using net_wire::as_span;
using net_wire::bytes;

const net_order kSwap{true};

// A record whose bytes are 1, 2, 3, ...
bytes counting(size_t n) {
  bytes b(n);
  std::iota(b.begin(), b.end(), static_cast<u8>(1));
  return b;
}

// The record after the given byte moves: out[i] = in[from[i]].
bytes moved(const bytes &in, const std::vector<size_t> &from) {
  bytes out(in.size());
  for (size_t i = 0; i < in.size(); ++i) out[i] = in[from[i]];
  return out;
}

// The identity order with the values (offset, width) reversed.
std::vector<size_t> reversing(size_t n, std::initializer_list<std::pair<size_t, size_t>> values) {
  std::vector<size_t> from(n);
  std::iota(from.begin(), from.end(), size_t{0});
  for (auto [off, w] : values)
    for (size_t i = 0; i < w; ++i) from[off + i] = off + w - 1 - i;
  return from;
}

net_fdb data_fdb(const char *app, const char *file, u8 kind = kNetPathData) {
  net_fdb f;
  std::memcpy(f.app, app, 3);
  std::memset(f.file, ' ', 8);
  std::memcpy(f.file, file, std::strlen(file));
  f.path_kind = kind;
  f.rec_len = 35;
  f.struct_date[0] = 0x01020304;
  f.struct_date[1] = 0x05060708;
  return f;
}

net_field_map fields_map(net_wire::recording_src *src = nullptr) {
  net_wire::recording_src own;
  if (src == nullptr) src = &own;
  src->records = net_wire::struct_records("fields.struct");
  net_field_map m;
  EXPECT_EQ(net_open_map(kSwap, data_fdb("ABC", "ORDERS"), *src, &m), 1u);
  return m;
}

// The fixture's record of 35 bytes converted by kind 1: 1-byte binary
// stays, 2-byte swapped, 4-byte reversed, the 8-byte date as two halves,
// each of three occurrences, nothing for classes 2 to 5 or alpha.
const std::vector<size_t> kFieldsMoved =
    reversing(35, {{1, 2}, {3, 4}, {7, 4}, {11, 4}, {15, 2}, {17, 2}, {19, 2}, {31, 4}});

TEST(NetMap, KindOneByTheStructureFile) {
  net_wire::recording_src src;
  const net_field_map m = fields_map(&src);
  EXPECT_EQ(m.kind, kNetMapFields);
  // The structure file: the data file's path as a structure file, 1016-byte
  // records, the data file's date; closed again.
  ASSERT_EQ(src.opened.size(), 1u);
  EXPECT_EQ(src.opened[0].path_kind, kNetPathStruct);
  EXPECT_EQ(src.opened[0].rec_len, 1016);
  EXPECT_EQ(std::memcmp(src.opened[0].file, "ORDERS  ", 8), 0);
  EXPECT_EQ(src.opened[0].struct_date[1], 0x05060708u);
  EXPECT_FALSE(src.open_now);

  const bytes rec = counting(35);
  bytes r = rec;
  net_conv_record(kSwap, m, as_span(r), net_dir::to_client, nullptr);
  EXPECT_EQ(r, moved(rec, kFieldsMoved));
  net_conv_record(kSwap, m, as_span(r), net_dir::from_client, nullptr);
  EXPECT_EQ(r, rec);
  // A record shorter than the map: the values wholly inside it only.
  bytes shortr = counting(5);
  net_conv_record(kSwap, m, as_span(shortr), net_dir::from_client, nullptr);
  EXPECT_EQ(shortr, (bytes{1, 3, 2, 4, 5}));

  std::vector<std::pair<std::string, u16>> names;
  for (const net_map_entry &e : m.entries) names.emplace_back(e.name, e.occ);
  EXPECT_EQ(names, (std::vector<std::pair<std::string, u16>>{{"BIN1", 0},
                                                             {"BIN2", 0},
                                                             {"BIN4", 0},
                                                             {"STAMP", 0},
                                                             {"TRIPLE", 0},
                                                             {"TRIPLE", 1},
                                                             {"TRIPLE", 2},
                                                             {"TEXT", 0},
                                                             {"JDATE", 0}}));
}

TEST(NetMap, StructureFileThatEndsEarlyOrIsMissing) {
  // The records: header, FILE, two INITIAL, then the ELEMENT records.
  struct row {
    const char *what;
    bool present;
    size_t limit;
    u32 status;
    std::vector<size_t> from;
  } rows[] = {
      {"ends after TRIPLE", true, 9, 1, reversing(35, {{1, 2}, {3, 4}, {7, 4}, {11, 4}, {15, 2}, {17, 2}, {19, 2}})},
      {"ends after the header", true, 1, 1, reversing(35, {})},
      {"no header record", true, 0, kFsNoStructFile, {}},
      {"no structure file", false, 99, kFsNoStructFile, {}},
  };
  for (const row &r : rows) {
    net_wire::recording_src src;
    src.records = net_wire::struct_records("fields.struct");
    src.present = r.present;
    src.limit = r.limit;
    net_field_map m;
    EXPECT_EQ(net_open_map(kSwap, data_fdb("ABC", "ORDERS"), src, &m), r.status) << r.what;
    EXPECT_FALSE(src.open_now) << r.what;
    if (r.status != 1) continue;
    const bytes rec = counting(35);
    bytes got = rec;
    net_conv_record(kSwap, m, as_span(got), net_dir::to_client, nullptr);
    EXPECT_EQ(got, moved(rec, r.from)) << r.what;
  }
}

// A client of the server's own order: nothing converted, no structure file
// opened, and a missing one does not matter.
TEST(NetMap, SameOrderOpensNothing) {
  for (bool present : {true, false}) {
    net_wire::recording_src src;
    src.records = net_wire::struct_records("fields.struct");
    src.present = present;
    net_field_map m;
    EXPECT_EQ(net_open_map(net_order{false}, data_fdb("ABC", "ORDERS"), src, &m), 1u);
    EXPECT_TRUE(src.opened.empty());
    EXPECT_EQ(m.kind, kNetMapNone);
    const bytes rec = counting(35);
    bytes r = rec;
    net_conv_record(net_order{false}, fields_map(), as_span(r), net_dir::from_client, nullptr);
    EXPECT_EQ(r, rec);
    std::vector<net_sdb> segs{{1, 3, 4, 5, ' '}};
    net_conv_key(net_order{false}, fields_map(), segs, as_span(r).first(4));
    EXPECT_EQ(r, rec);
  }
  // A structure file itself gets kind 3 and opens nothing either.
  net_wire::recording_src src;
  net_field_map m;
  EXPECT_EQ(net_open_map(kSwap, data_fdb("ABC", "ORDERS", kNetPathStruct), src, &m), 1u);
  EXPECT_EQ(m.kind, kNetMapStruct);
  EXPECT_TRUE(src.opened.empty());
}

// 0AD STMT records: the verb read in the server's order whichever way the
// record travels, the occurrence operands of its row converted.
TEST(NetMap, KindTwoOperandsPerVerb) {
  net_wire::recording_src src;
  src.records = net_wire::struct_records("stmt.struct", "STMT");
  net_field_map m;
  ASSERT_EQ(net_open_map(kSwap, data_fdb("0AD", "STMT"), src, &m), 1u);
  ASSERT_EQ(m.kind, kNetMapStmt);
  for (const net_wire::stmt_row &row : net_wire::stmt_rows()) {
    const bytes rec = net_wire::stmt_record(row.verb);
    std::vector<size_t> from = reversing(152, {{84, 2}});
    for (u16 off : row.ops) std::swap(from[off + 2u], from[off + 3u]);
    bytes r = rec;
    net_conv_record(kSwap, m, as_span(r), net_dir::to_client, nullptr);
    EXPECT_EQ(r, moved(rec, from)) << "verb " << row.verb;
    net_conv_record(kSwap, m, as_span(r), net_dir::from_client, nullptr);
    EXPECT_EQ(r, rec) << "verb " << row.verb << " back";
  }
  // A zero second half lets the first half be converted too.
  bytes rec = net_wire::stmt_record(73);
  rec[92 + 2] = rec[92 + 3] = 0;
  std::vector<size_t> from = reversing(152, {{84, 2}, {90, 2}, {92, 2}, {102, 2}, {106, 2}});
  bytes r = rec;
  net_conv_record(kSwap, m, as_span(r), net_dir::to_client, nullptr);
  EXPECT_EQ(r, moved(rec, from));
  net_conv_record(kSwap, m, as_span(r), net_dir::from_client, nullptr);
  EXPECT_EQ(r, rec);
}

// Structure files by record ordinal; the INITIAL records (ordinals 3 to
// k + 2) travel as they are.
TEST(NetMap, KindThreeByOrdinal) {
  std::initializer_list<std::pair<size_t, size_t>> file_rec = {
      {98, 2},  {100, 4}, {104, 4}, {108, 4}, {112, 4}, {116, 4}, {120, 4}, {124, 4}, {128, 4}, {132, 4}, {136, 4},
      {140, 4}, {144, 4}, {148, 4}, {152, 4}, {156, 4}, {160, 4}, {164, 4}, {168, 4}, {172, 4}, {176, 4}, {198, 2},
      {200, 2}, {202, 2}, {204, 2}, {206, 2}, {208, 2}, {210, 2}, {212, 2}, {214, 2}, {216, 2}, {218, 2}, {220, 2},
      {222, 2}, {224, 2}, {226, 2}, {228, 2}, {230, 2}, {232, 4}, {236, 4}, {240, 4}, {244, 4}, {248, 4}, {252, 4},
      {256, 4}, {260, 4}, {264, 4}, {268, 4}, {272, 4}, {276, 4}, {280, 4}, {284, 4}, {288, 4}, {292, 4}, {296, 4}};
  std::initializer_list<std::pair<size_t, size_t>> field_rec = {{0, 4},  {50, 2},  {52, 2}, {54, 2}, {64, 4},
                                                                {68, 4}, {72, 4},  {76, 4}, {80, 4}, {84, 4},
                                                                {88, 4}, {300, 2}, {578, 2}};
  struct row {
    u32 ordinal;
    std::vector<size_t> from;
  } rows[] = {
      {1, reversing(1016, {{0, 4}, {4, 4}})},
      {2, reversing(1016, file_rec)},
      {3, reversing(1016, {})},
      {4, reversing(1016, {})},
      {5, reversing(1016, field_rec)},
      {9, reversing(1016, field_rec)},
  };
  const net_field_map m{kNetMapStruct, {}};
  net_struct_pos pos;
  for (const row &r : rows) {
    bytes rec(1016);
    for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<u8>(i * 7 + 1);
    if (r.ordinal == 1) {
      velt::put_u32le(rec.data(), 2);  // two INITIAL records
      velt::put_u32le(rec.data() + 4, 9);
    }
    pos.ordinal = r.ordinal;
    bytes got = rec;
    net_conv_record(kSwap, m, as_span(got), net_dir::to_client, &pos);
    EXPECT_EQ(got, moved(rec, r.from)) << "ordinal " << r.ordinal;
    EXPECT_EQ(pos.inits, 2u);
    net_conv_record(kSwap, m, as_span(got), net_dir::from_client, &pos);
    EXPECT_EQ(got, rec) << "ordinal " << r.ordinal << " back";
  }
}

// A contiguous key: converted segment by segment, by the segments of the key
// the request names.
TEST(NetMap, ContiguousKeys) {
  const net_field_map m = fields_map();
  net_open_body opened;
  opened.keys = {net_kdb{0, '+', 2, 0, {{2, 1, 2, 8, ' '}}},
                 net_kdb{1, '+', 14, 0, {{3, 3, 4, 8, ' '}, {9, 21, 10, 1, ' '}}}};
  struct row {
    const char *what;
    std::vector<net_sdb> segs;
    size_t len;
    std::vector<size_t> from;
  } rows[] = {
      {"binary then alpha", net_find_key(opened, 1)->segs, 14, reversing(14, {{0, 4}})},
      {"the walk stops at a segment not wholly inside",
       {{2, 1, 2, 8, ' '}, {3, 3, 4, 8, ' '}, {1, 0, 1, 8, ' '}},
       5,
       reversing(5, {{0, 2}})},
      {"a segment of no entry stays", {{0, 99, 2, 8, ' '}, {2, 1, 2, 8, ' '}}, 4, reversing(4, {{2, 2}})},
  };
  for (const row &r : rows) {
    const bytes key = counting(r.len);
    bytes got = key;
    net_conv_key(kSwap, m, r.segs, as_span(got));
    EXPECT_EQ(got, moved(key, r.from)) << r.what;
  }
  EXPECT_EQ(net_find_key(opened, 7), nullptr);
}

}  // namespace net_map_test
}  // namespace
