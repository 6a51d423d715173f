// Test kit of the remote file protocol: the bytes a little-endian or a
// simulated big-endian peer sends for each message, written here with plain
// shifts (not through the codec under test), the fixture structure files of
// remote/testing/fixtures/ as records, and a structure-file source that
// records its opens.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/test_paths.h"
#include "remote/net_proto.h"
#include "types/delem.h"

namespace net_wire {

using bytes = std::vector<u8>;
using velt::net_endian;

inline bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline std::span<std::byte> as_span(bytes &b) { return std::as_writable_bytes(std::span<u8>(b)); }
inline std::span<const std::byte> as_span(const bytes &b) { return std::as_bytes(std::span<const u8>(b)); }

// A peer writing in its own order.
struct peer {
  net_endian order;

  bytes u16v(u16 v) const { return order == net_endian::little ? bytes{u8(v), u8(v >> 8)} : bytes{u8(v >> 8), u8(v)}; }
  bytes u32v(u32 v) const {
    return order == net_endian::little ? bytes{u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)}
                                       : bytes{u8(v >> 24), u8(v >> 16), u8(v >> 8), u8(v)};
  }
  // The login block (the same in every order).
  static bytes login(const std::string &user, const std::string &password) {
    bytes b(331, 0);
    std::memcpy(b.data(), user.data(), user.size() < 20 ? user.size() : 20);
    std::memcpy(b.data() + 21, password.data(), password.size() < 51 ? password.size() : 51);
    std::memcpy(b.data() + 74, "-fms_server", 11);
    b[330] = 4;
    return b;
  }
  // A request header: the message layer's, big-endian whatever the peer.
  static bytes request(u8 no) { return {0, 0, 0, 0, no, 0, 0, 0}; }
  // The acceptor's reply and the greeting.
  static bytes accepted() { return {0, 1}; }
  static bytes greeting() { return {0, 4}; }
  bytes length_word(u16 n) const { return u16v(n); }
  bytes markers() const { return cat({u16v(1), u32v(0x00010203)}); }
  // The settings after the greeting: markers, pause, debug mask, option word.
  bytes settings(u8 pause, u32 mask, u32 options) const { return cat({markers(), {pause}, u32v(mask), u32v(options)}); }
  bytes netarb(bytes peer4, u32 key, u32 len, u32 key_off, u32 rec_len, u16 mod) const {
    return cat({peer4, u32v(key), u32v(len), u32v(key_off), u32v(rec_len), u16v(mod), {0, 0}});
  }
  bytes netstat(u32 status, u32 rid_len, u32 rec_len, u32 len_read, u8 result) const {
    return cat({u32v(status), u32v(rid_len), u32v(rec_len), u32v(len_read), {result, 0, 0, 0}});
  }
  // An FDB image of a data (1) or structure (2) file of application app.
  bytes fdb(const char *app, const char *file, u8 path_kind, u8 keys, u16 rec_len, u32 options, u32 date0, u32 date1,
            u32 size_hint = 0) const {
    bytes b(72, 0);
    std::memcpy(b.data() + 4, app, 3);
    std::memcpy(b.data() + 7, "00", 2);
    std::memset(b.data() + 9, ' ', 8);
    std::memcpy(b.data() + 9, file, std::strlen(file) < 8 ? std::strlen(file) : 8);
    std::memcpy(b.data() + 17, "   ", 3);
    std::memcpy(b.data() + 20, "   ", 3);
    std::memcpy(b.data() + 23, "  ", 2);
    b[25] = path_kind;
    b[32] = keys;
    bytes hint = u32v(size_hint);
    std::copy(hint.begin(), hint.end(), b.begin() + 36);
    bytes tail = cat({u16v(rec_len), {0, 0, 1, 3, 0x0F, 0x0F}, u32v(options), u32v(date0), u32v(date1)});
    std::copy(tail.begin(), tail.end(), b.begin() + 40);
    return b;
  }
  static bytes kdb(u8 key, u8 dir, u8 key_len, u8 flags, u8 segs) {
    return {key, dir, key_len, flags, segs, 0, 0, 0, 0, 0, 0, 0};
  }
  bytes sdb(u16 fld, u16 off, u16 len, u8 type, u8 order_byte) const {
    return cat({u16v(fld), u16v(off), u16v(len), {type, order_byte}});
  }
};

inline const peer kLittle{net_endian::little};
inline const peer kBig{net_endian::big};

// ---- Fixture structure files ----

inline constexpr size_t kStructLen = 1016;

inline std::string fixture_path(const char *name) {
  return std::string(velt_test_source_dir()) + "/remote/testing/fixtures/" + name;
}

// The lines of a fixture without comments and blank lines.
inline std::vector<std::vector<std::string>> fixture_lines(const char *name) {
  std::ifstream in(fixture_path(name));
  if (!in) {
    std::fprintf(stderr, "net_wire: no fixture %s\n", name);
    std::abort();
  }
  std::vector<std::vector<std::string>> out;
  for (std::string line; std::getline(in, line);) {
    if (auto h = line.find('#'); h != std::string::npos) line.erase(h);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (!w.empty()) out.push_back(std::move(w));
  }
  return out;
}

// The records of a fixture structure file, in the server's order (the
// machine's): counts, FILE record, INITIAL records, ELEMENT records.
inline std::vector<bytes> struct_records(const char *name, const char *file = "ORDERS") {
  std::vector<bytes> inits, elems;
  for (const auto &w : fixture_lines(name)) {
    bytes r(kStructLen, 0);
    if (w[0] == "initial") {
      std::memset(r.data(), ' ', 8);
      std::memcpy(r.data(), w[1].data(), w[1].size());
      inits.push_back(std::move(r));
      continue;
    }
    DELEM d;
    std::memset(&d, ' ', sizeof d);
    d.elem_no = static_cast<u32>(elems.size() + 1);
    std::memcpy(d.elem_name, w[1].data(), w[1].size());
    d.fld_class = static_cast<u8>(std::stoi(w[2]));
    d.elem_off = static_cast<u16>(std::stoi(w[3]));
    d.elem_len = static_cast<u16>(std::stoi(w[4]));
    d.occurs = static_cast<u16>(std::stoi(w[5]));
    d.elem_type = static_cast<u8>(std::stoi(w[6]));
    d.fld_no = static_cast<u16>(elems.size() + 1);
    d.token_len = 0;
    std::memcpy(r.data(), &d, sizeof d);
    elems.push_back(std::move(r));
  }
  std::vector<bytes> out;
  bytes head(kStructLen, 0);
  velt::put_u32le(head.data(), static_cast<u32>(inits.size()));
  velt::put_u32le(head.data() + 4, static_cast<u32>(elems.size()));
  out.push_back(std::move(head));
  bytes file_rec(kStructLen, ' ');
  std::memcpy(file_rec.data(), file, std::strlen(file));
  out.push_back(std::move(file_rec));
  out.insert(out.end(), inits.begin(), inits.end());
  out.insert(out.end(), elems.begin(), elems.end());
  return out;
}

// A row of stmt.rows: a verb and the offsets of its occurrence operands.
struct stmt_row {
  u16 verb;
  std::vector<u16> ops;
};
inline std::vector<stmt_row> stmt_rows() {
  std::vector<stmt_row> out;
  for (const auto &w : fixture_lines("stmt.rows")) {
    stmt_row r{static_cast<u16>(std::stoi(w[0])), {}};
    for (size_t i = 1; i < w.size(); ++i) r.ops.push_back(static_cast<u16>(std::stoi(w[i])));
    out.push_back(std::move(r));
  }
  return out;
}

// A 152-byte STMT record of a verb (in the machine's order), every other
// byte distinct.
inline bytes stmt_record(u16 verb) {
  bytes r(152);
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<u8>(i + 1);
  velt::put_u16le(r.data() + 84, verb);
  return r;
}

// A structure file's records as the server's file manager would give them;
// it records what was opened and stops after `limit` records.
struct recording_src : velt::net_struct_src {
  std::vector<bytes> records;
  bool present = true;
  size_t limit = static_cast<size_t>(-1);
  std::vector<velt::net_fdb> opened;
  size_t at = 0;
  bool open_now = false;

  bool open(const velt::net_fdb &s) override {
    opened.push_back(s);
    if (!present) return false;
    at = 0;
    open_now = true;
    return true;
  }
  bool next(std::span<std::byte> rec) override {
    if (at >= records.size() || at >= limit) return false;
    std::memcpy(rec.data(), records[at].data(), rec.size() < records[at].size() ? rec.size() : records[at].size());
    ++at;
    return true;
  }
  void close() override { open_now = false; }
};

}  // namespace net_wire
