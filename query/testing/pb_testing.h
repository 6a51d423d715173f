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

namespace pb_testing {

// The kit started (ii_testing_fi::start), FST's PCF files, the record
// images of the call kit's processes, and velt::pb_register.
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
// The records of a restricted path in key order, each as its bytes.
std::vector<std::string> records(arb *a);

// The tree in functional form: a leaf's statement number, "AND(l, r)" and
// "OR(l, r)"; "-" for no tree.
std::string tree_text(const pb_node *n);

// A 30-character process name, blank padded.
std::string name30(const char *name);

}  // namespace pb_testing
