// The query builder's test kit: the interpreter's kit with FST's files
// (PCFA among them, dict/testing/dd_pcf_files.h) and the query builder
// registered, and a query process's QPARM, QSLCT and QSORT records written
// from a short table at a scope level.
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <string>
#include <vector>

#include "core/base.h"
#include "query/pb_node.h"

struct arb;
struct FQRY;
struct mm_pool_rec;
namespace ii_testing {
struct process;
}

namespace pb_testing {

// The kit started (ii_testing_fi::start), FST's PCF files, the record
// images of the call kit's processes, and velt::pb_register: once per
// process, later calls only registering again, so that the tests of one
// process name queries of their own.
void start();

// A selection statement: number, frame type (8 or 9), the field of FST
// (occurrence 0), the relation code (1-7, 255 none) and the comparand: a
// constant, or with cmp_ap a field of that application.
struct slct {
  u32 num;
  u8 frame;
  const char *field;
  u8 rel;
  const char *comparand;
  const char *cmp_ap = "   ";
};
// A sort statement: number, field of FST, order '+' or '-', in force.
struct sort {
  u32 num;
  const char *field;
  char order = '+';
  bool in_force = true;
};
// A query process's specification: the process (application, name), the
// two expressions and the sort limit, its statements.
struct spec {
  const char *name;
  const char *ap = "FST";
  const char *expr8 = "";
  const char *expr9 = "";
  u32 sort_limit = 0;
  std::vector<slct> slcts = {};
  std::vector<sort> sorts = {};
};

// The records of the query written into the files of the path's scope
// level, opened at that level (QPARM created when missing), as the query
// process writes them: a frame-8 statement takes part unless its relation
// is 255 or its comparand and comparand application are blank; every
// referenced flag '0'.
void write_spec(const spec &q, u32 level);

// The file of the query at the level, restricted to its records
// (open_qfi), with a record buffer of the file's length.
arb *spec_file(const char *file, const spec &q, u32 level);
// Changes the first record of a specification file of the query at the
// current level: 'c' its comparand ("ZZZZ"), '+' a copy under another
// sequence number, '-' it deleted.
void change_spec(const spec &q, const char *file, char op);
// The records of a restricted path in key order, each as its bytes.
std::vector<std::string> records(arb *a);

// The tree in functional form: a leaf's statement number, "AND(l, r)" and
// "OR(l, r)"; "-" for no tree.
std::string tree_text(const pb_node *n);

// A 30-character process name, blank padded.
std::string name30(const char *name);

// The stored bytes of a binary field of n bytes (little-endian) and of a
// packed field of n bytes holding v.
std::string le_bytes(long long v, u32 n);
std::string packed(long long v, u32 n);

// FST's file PCFS (keyed, 60 bytes, record area 2000309) with a field of
// every sortable type, and FST's work variable PS VAR (type 12, 9 bytes,
// 15.2). The primary key is the group PS KEY of three members: PS CODE
// (alpha 4 at 0), PS LINE (binary 2 unsigned at 4), PS FLAG (logic 1 at 6).
// Then PS NAME (alpha 10 at 7); binaries PS B1S, PS B1U, PS B2S, PS B2U,
// PS B4S, PS B4U (signed and unsigned of 1, 2, 4 bytes, at 17, 18, 19, 21,
// 23, 27); packed PS PEVEN (3 bytes, 4 digits, at 31) and PS PODD (3
// bytes, 3.2, at 34); dates PS DALP (alpha "08070605", 8 at 37) and PS DBIN
// (binary 8, century to hundredths, at 45); PS TOKEN (binary 2 at 53) of
// domain PS HUE, whose tokens are RED 1, GREEN 2 and BLUE 3; PS INIT
// (binary 2 signed at 55, initial value 5); PS SHORT (alpha 3 at 57).
// PS VAR has the initial value 7.
inline constexpr u16 kPcfsLen = 60;
namespace pcfs {
inline constexpr u16 kCode = 0, kLine = 4, kFlag = 6, kName = 7, kB1s = 17, kB1u = 18, kB2s = 19, kB2u = 21, kB4s = 23,
                     kB4u = 27, kPeven = 31, kPodd = 34, kDalp = 37, kDbin = 45, kToken = 53, kInit = 55, kShort = 57;
}  // namespace pcfs
void sort_file();

// A built query of TST's query process (type 5) over FST's PCFS, run as
// the query builder runs it: the query process loaded with an area for
// each of its data locations, the FQRY block and its build block with the
// query's specification files (write_spec first), compiled by compile().
struct query {
  explicit query(const spec &s);
  ~query();
  // cmpl_slct, cmpl_sort, the module's compile finished and rloc_qry;
  // false when the selection (its status in q->ep_status) or the sort does
  // not compile.
  bool compile();
  // Runs the selection code over the record (kPcfsLen bytes in the query
  // process's area): 'T' selected, 'F' rejected, '-' no selection code, '!'
  // the run did not end normally.
  char select(const std::string &record);
  // The query process's PCFS record area.
  u8 *record();

  spec s;
  ii_testing::process *p = nullptr;
  FQRY *q = nullptr;
  mm_pool_rec *pool = nullptr;
};

}  // namespace pb_testing
