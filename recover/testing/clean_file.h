// For the tests and the fuzz target: checks that bytes hold a clean data file
// as recover writes it, and hands back its records' data.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "recover/datafile.h"

namespace recover::testing {

struct clean_file {
  file_header header;
  std::vector<std::string> records;  // data of each record, in file order
};

// Returns "" when the file is clean, else what is wrong with it.
inline std::string check_clean_file(std::span<const std::byte> file, clean_file &result) {
  auto at = [](std::int64_t off, const char *what) {
    char text[96];
    std::snprintf(text, sizeof text, "%s at offset %lld", what, static_cast<long long>(off));
    return std::string(text);
  };
  result = {};
  const auto size = static_cast<std::int64_t>(file.size());
  if (size < header_block_size) return at(size, "header block cut short");
  result.header = decode_header(file.first<header_fields_size>());
  const file_header &h = result.header;
  if (h.free_list != 0) return at(8, "free list not empty");
  if (h.end_of_data != size) return at(12, "end of data is not the file size");
  std::int64_t pos = header_block_size;
  while (pos < size) {
    if (size - pos < static_cast<std::int64_t>(record_overhead)) return at(pos, "record cut short");
    auto rest = file.subspan(static_cast<std::size_t>(pos));
    record_header r = decode_record_header(rest.first<record_header_size>());
    if (r.status != 0 || r.age != 0) return at(pos, "record not active and new");
    if (r.link != pos) return at(pos, "link is not the record's own offset");
    if (r.number != static_cast<std::int32_t>(result.records.size())) return at(pos, "record number out of order");
    if (h.fixed() && r.length != h.record_length) return at(pos, "length differs from the file's record length");
    if (size - pos < static_cast<std::int64_t>(record_overhead + r.length)) return at(pos, "record runs past the end");
    if (get_i32le(rest, record_header_size + r.length) != r.length) return at(pos, "trailer differs from the length");
    result.records.emplace_back(reinterpret_cast<const char *>(rest.data()) + record_header_size, r.length);
    pos += static_cast<std::int64_t>(record_overhead + r.length);
  }
  return "";
}

}  // namespace recover::testing
