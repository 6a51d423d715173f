// The query file driver's test kit: a built query entered in the table of
// built queries over FST's native PCFA as its identifier file, with a
// pointer file written from a table of rows, the built flag set; query
// streams attached through the file manager; a stream's reads as text.
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "core/base.h"

struct arb;
struct FDB;
struct FQRY;

namespace pb_testing {

// A pointer record: the level to the previous and to the next record, and
// the identifier file's record (an index into the records written).
struct ptr_row {
  u16 prev, next;
  int rec;
};

// The built query of TST's query process name at the current scope level:
// PCFA (at the level) holds one record for each code, PA CODE the code;
// the pointer file (a sequential memory file "%08X" of the instance
// number) holds the rows; groups sort groups, tag for tag mode.
struct built {
  built(const std::vector<std::string> &codes, const std::vector<ptr_row> &rows, u8 groups, const char *name = "Q1",
        bool tag = false);
  // A query stream on PCFA at the level: breaks and reuse mode as the
  // query restriction gives them; null with the status in *status.
  arb *stream(u8 breaks, u8 reuse = 4, u32 *status = nullptr) const;
  // Deletes the record of the code from PCFA.
  void remove(const std::string &code) const;

  // A second engine process that holds the record of the code in PCFA
  // until it goes; its first line, "held" once it holds the record.
  struct holder {
    void *child = nullptr;
    std::string line;
    ~holder();
  };
  holder *hold_elsewhere(const std::string &code) const;

  FQRY *q = nullptr;
  FDB *fdb = nullptr;  // PCFA's descriptor
  arb *pcf = nullptr;  // PCFA's master access block
  std::string name;
  u32 level = 0;
};

// The reports of read next until the end or a failure: "S<level>" a group
// start, "E<level>" a group end, "R<code>" a record (its PA CODE, blanks
// dropped), then "#<status>". The first read with kAoFirst when first.
std::string reads(arb *s, bool first = false, int max = 40);

// Runs f in a nested scope (one level deeper); the scope's end status.
u32 in_scope(void (*f)(void *), void *arg);

// What outlives a scope level unless it is given back: the open physical
// files and the pools at or below the base level.
struct left {
  int files = 0, base_pools = 0;
  bool operator==(const left &) const = default;
};
left leftovers();
void PrintTo(const left &l, std::ostream *out);
// The queries in the table of built queries (0 without the table).
int built_queries();
// Whether a file of the application and 8-character name is open; the
// name of the query's pointer file.
bool is_open(const char *app, const std::string &file);
std::string ptr_file(const FQRY *q);

}  // namespace pb_testing
