// The server's field maps and the conversion of record images and keys for
// a client of the other byte order.
//
// A map is built from the data file's structure file (fms/fm_struct.cpp):
//   record 1     u32 count of INITIAL records (0), u32 count of ELEMENT records (4)
//   record 2     the FILE design record
//   then         the INITIAL records, then the ELEMENT records (DELEM)
// Each ELEMENT record other than a group header or end, a substring or a
// synonym (classes 2 to 5) gives one entry per occurrence.
#include <algorithm>
#include <cstring>

#include "fms/fms.h"
#include "remote/net_proto.h"
#include "types/delem.h"

namespace velt {
namespace {

constexpr size_t kStructLen = 1016;
static_assert(sizeof(DELEM) <= kStructLen);

// The occurrence operands of the STMT verbs: one row per group of verbs.
constexpr u16 kVerbsPair[] = {3,  4,  5,  9,  10, 11, 16, 18, 20, 23, 24, 25, 27, 28, 38, 41, 46,
                              48, 49, 50, 52, 56, 66, 69, 71, 72, 74, 78, 81, 82, 92, 93, 94, 95};
constexpr u16 kVerbsAt[] = {6, 30};  // BEG AT, END AT
constexpr u16 kVerbsLoop[] = {7};    // BEG LOOP
constexpr u16 kVerbsOne[] = {12, 13, 31, 55, 61, 62, 63, 65, 70, 75};
constexpr u16 kVerbsPrint[] = {57};  // PRINT
constexpr u16 kVerbsTemp[] = {73};   // SET TEMP
constexpr u16 kVerbsTime[] = {77};   // TIMEOUT
constexpr u16 kOpsPair[] = {88, 118}, kOpsAt[] = {100}, kOpsLoop[] = {88, 92, 96, 100}, kOpsOne[] = {88},
              kOpsPrint[] = {88, 118, 122, 126}, kOpsTemp[] = {88, 92, 100, 104}, kOpsTime[] = {118};
struct stmt_row {
  std::span<const u16> offs, verbs;
};
constexpr stmt_row kStmtRows[] = {
    {kOpsPair, kVerbsPair},   {kOpsAt, kVerbsAt},     {kOpsLoop, kVerbsLoop}, {kOpsOne, kVerbsOne},
    {kOpsPrint, kVerbsPrint}, {kOpsTemp, kVerbsTemp}, {kOpsTime, kVerbsTime},
};

constexpr size_t kStmtVerb = 84;

bool is_stmt_file(const net_fdb &f) {
  return std::memcmp(f.app, "0AD", 3) == 0 && std::memcmp(f.file, "STMT    ", 8) == 0;
}

void conv_kind1(const net_order &o, const net_field_map &m, net_bytes rec) {
  for (const net_map_entry &e : m.entries) net_conv_field(o, e.type, e.len, rec, e.off);
}

void conv_operands(const net_order &o, u16 verb, net_bytes rec) {
  for (u16 off : net_stmt_operands(verb)) {
    if (off > rec.size() || rec.size() - off < 4) continue;
    o.conv2(rec, off + 2u);
    if (net_get_u16(rec, off + 2u, kNetHost) == 0) o.conv2(rec, off);
  }
}

u16 host_u16(net_bytes rec, size_t off) {
  return off + 2 <= rec.size() ? net_get_u16(rec, off, kNetHost) : static_cast<u16>(0xFFFF);
}

void conv_struct(const net_order &o, net_bytes rec, net_dir dir, net_struct_pos *pos) {
  const u32 ord = pos->ordinal;
  if (ord == 1) {
    if (dir == net_dir::to_client && rec.size() >= 4) pos->inits = net_get_u32(rec, 0, kNetHost);
    o.conv4(rec, 0);
    o.conv4(rec, 4);
    if (dir == net_dir::from_client && rec.size() >= 4) pos->inits = net_get_u32(rec, 0, kNetHost);
  } else if (ord == 2) {
    o.conv2(rec, 98);
    for (size_t i = 0; i < 20; ++i) o.conv4(rec, 100 + 4 * i);
    for (size_t i = 0; i <= 16; ++i) {
      o.conv2(rec, 198 + 2 * i);
      o.conv4(rec, 232 + 4 * i);
    }
  } else if (ord >= 3 && ord - 3 < pos->inits) {
    // INITIAL records travel as they are.
  } else if (ord != 0) {
    o.conv4(rec, 0);
    for (size_t off : {50, 52, 54}) o.conv2(rec, off);
    for (size_t off = 64; off <= 88; off += 4) o.conv4(rec, off);
    o.conv2(rec, 300);
    o.conv2(rec, 578);
  }
}

}  // namespace

std::span<const u16> net_stmt_operands(u16 verb) {
  for (const stmt_row &r : kStmtRows)
    if (std::find(r.verbs.begin(), r.verbs.end(), verb) != r.verbs.end()) return r.offs;
  return {};
}

net_map_built net_build_map(net_struct_src &src, const net_fdb &data, net_field_map *out) {
  out->entries.clear();
  net_fdb s = data;
  s.path_kind = kNetPathStruct;
  s.rec_len = static_cast<u16>(kStructLen);
  s.key_cnt = 0;
  if (!src.open(s)) return net_map_built::no_file;
  std::array<std::byte, kStructLen> rec{};
  if (!src.next(rec)) {
    src.close();
    return net_map_built::no_header;
  }
  const u32 inits = net_get_u32(rec, 0, kNetHost);
  const u32 fields = net_get_u32(rec, 4, kNetHost);
  // The FILE record and the INITIAL records are skipped.
  bool more = src.next(rec);
  for (u32 i = 0; more && i < inits; ++i) more = src.next(rec);
  for (u32 i = 0; more && i < fields; ++i) {
    if (!(more = src.next(rec))) break;
    DELEM d;
    std::memcpy(&d, rec.data(), sizeof d);
    if (d.fld_class >= 2 && d.fld_class <= 5) continue;
    size_t name_len = sizeof d.elem_name;
    while (name_len > 0 && d.elem_name[name_len - 1] == ' ') --name_len;
    const u16 occurs = d.occurs > 1 ? d.occurs : 1;
    for (u32 k = 0; k < occurs; ++k) {
      // An offset beyond any record ends the occurrences (the field's
      // numbers come from a file, and u16 offsets would wrap).
      const u32 off = d.elem_off + k * static_cast<u32>(d.elem_len);
      if (off > kNetMaxBody) break;
      out->entries.push_back(net_map_entry{d.elem_len, d.elem_type, static_cast<u16>(off), static_cast<u16>(k),
                                           std::string(d.elem_name, name_len)});
    }
  }
  src.close();
  return net_map_built::built;
}

u32 net_open_map(const net_order &o, const net_fdb &f, net_struct_src &src, net_field_map *out) {
  out->kind = kNetMapNone;
  out->entries.clear();
  if (!o.swap) return 1;
  if (f.path_kind == kNetPathStruct) {
    out->kind = kNetMapStruct;
    return 1;
  }
  if (net_build_map(src, f, out) != net_map_built::built) {
    out->entries.clear();
    return kFsNoStructFile;
  }
  out->kind = is_stmt_file(f) ? kNetMapStmt : kNetMapFields;
  return 1;
}

void net_conv_field(const net_order &o, u8 type, u16 len, net_bytes rec, size_t off) {
  if (type == ET_BIN) {
    if (len == 2)
      o.conv2(rec, off);
    else if (len != 1)
      o.conv4(rec, off);
  } else if (type == ET_DATE_BIN_JUL || type == ET_DATE_BIN) {
    o.conv4(rec, off);
    if (len == 8) o.conv4(rec, off + 4);
  }
}

void net_conv_record(const net_order &o, const net_field_map &m, net_bytes rec, net_dir dir, net_struct_pos *pos) {
  if (!o.swap) return;
  switch (m.kind) {
    case kNetMapFields:
      conv_kind1(o, m, rec);
      break;
    case kNetMapStmt: {
      // The verb is read in the server's own order: before the record's own
      // conversion on the way out, after it on the way in.
      u16 verb = dir == net_dir::to_client ? host_u16(rec, kStmtVerb) : 0;
      conv_kind1(o, m, rec);
      if (dir == net_dir::from_client) verb = host_u16(rec, kStmtVerb);
      conv_operands(o, verb, rec);
      break;
    }
    case kNetMapStruct:
      if (pos != nullptr) conv_struct(o, rec, dir, pos);
      break;
    default:
      break;
  }
}

void net_conv_key(const net_order &o, const net_field_map &m, std::span<const net_sdb> segs, net_bytes key) {
  if (!o.swap || m.entries.empty()) return;
  size_t pos = 0;
  for (const net_sdb &s : segs) {
    if (s.length > key.size() - pos) break;
    auto e =
        std::find_if(m.entries.begin(), m.entries.end(), [&](const net_map_entry &x) { return x.off == s.offset; });
    if (e != m.entries.end()) net_conv_field(o, e->type, e->len, key.subspan(pos, s.length), 0);
    pos += s.length;
  }
}

}  // namespace velt
