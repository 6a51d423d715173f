// The query processes' test kit: query processes of TST over FST's PCFA
// (the process types' kit, pt_kit) compiled from their design records and
// run through the runtime's real invocation as children of a host process,
// so that one run's specification files stay for the next; the runtime's
// two editing dialogs and SCAN are recording kit children.
//
//   QP SEL    a selection frame (type 8): PA CODE = "R02" (1), PA CODE > "R00"
//             (2)
//   QP FIXED  a fixed selection frame (type 9): PA CODE = "R01", its
//             expression "3" (that statement)
//   QP SORT   a sort frame (type 7, sort limit 1): statement 1 on PA CODE
//   QP BOTH   frames 8 and 7 with QP SEL's and QP SORT's statements
//   QP NONE   neither frame
//   QP SCAN   a selection frame and the scan flag 1
//   QP DFLT3  QP SEL with the module's default option 3
//   QP BADX   QP SEL whose selection expression "1 AND" does not read
//   QP BREAK  a sort frame (limit 1): statement 1 on PA CODE asking for a
//             range heading and a range footing
//   QP BREAK2 a sort frame (limit 2): PA CODE, then PA GROUP, each asking
//             for a range heading and a range footing
//
//   ASSERT_NO_FATAL_FAILURE(qp_kit::start());
//   pt_kit::ends["QSLCT EDIT"] = {5};
//   const std::vector<qp_kit::result> r = qp_kit::run({{qp_kit::kSel, 1}});
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/base.h"

struct PCB;

namespace qp_kit {

inline constexpr const char *kSel = "QP SEL", *kFixed = "QP FIXED", *kSort = "QP SORT", *kBoth = "QP BOTH",
                            *kNone = "QP NONE", *kScan = "QP SCAN", *kDflt3 = "QP DFLT3", *kBadExpr = "QP BADX",
                            *kBreak = "QP BREAK", *kBreak2 = "QP BREAK2";
// The kit children that stand for the dialogs and SCAN.
inline constexpr const char *kSlctEdit = "QSLCT EDIT", *kSortEdit = "QSORT EDIT", *kScanProc = "SCAN";

// pt_kit started, the query routines registered and started (qp_init),
// the dialogs pointed at kit children, every fixture compiled once.
void start();
// The same over the process types' kit already started (by a kit built
// on it).
void start_queries();

// When not empty, the next selection dialog writes this comparand into the
// query process's first own QSLCT record before it ends.
inline std::string comparand;

// What one query process left at its clean-up, after qp_cleanup.
struct result {
  u32 status = 0;                  // its end status
  u8 option = 0;                   // the settled option (slot 15)
  std::string qparm;               // its QPARM record ("" none)
  std::vector<std::string> qslct;  // its QSLCT and QSORT records in key order
  std::vector<std::string> qsort;
  bool suspended = false;  // its suspend file is there
  bool built = false;      // a query built for it is there
  u32 open_records = 0;    // records in the OPEN file
};
// Runs the query processes in order, each with its option in slot 15 (255:
// none given) as a child of one host: what each left. auto_mode runs them
// automatically. An entry named kReader runs QP READER, an input process
// on PCFA, through the reader query in its place: read holds the codes its primary
// stream delivered in order ("#status" for a failed read, "ended N" when
// it did not run). Each query process's set-up first writes PCFA's
// records R01, R02 and R03.
inline constexpr const char *kReader = "QP READER";
inline std::string read;
std::vector<result> run(const std::vector<std::pair<const char *, u8>> &queries, bool auto_mode = false,
                        const char *reader_query = nullptr);
// Entries named here run TST's process of that type in kReader's place,
// with its own main routine: an output process reading through the query.
inline std::map<std::string, u8> through_query;
// When not empty, the range options (below) that the query's sort
// records get before an entry of through_query runs.
inline std::vector<std::string> reader_options;
// When set, each query process's set-up writes PCFA's records with it in
// place of R01, R02 and R03.
inline std::function<void(PCB *)> put_records;
// Sets the range options (QSORT bytes 70 to 74: new page at the start,
// heading, unused, footing, new page at the end; "1" or "0" each) of the
// query's sort records in force, in order, as the sort dialog would leave
// them, in the file of the process's query level.
void set_range_options(PCB *reader, const char *query, const std::vector<std::string> &opts);
// When set, the SCAN child runs it with its PCB (the query process its
// parent), as the runtime's SCAN would run its list.
inline std::function<void(PCB *scan)> on_scan;
// The dialogs and scans run, in order, blank-separated, each as its name,
// "/" and the option byte it was given.
inline std::string dialogs;
// The applications of the query process's OPEN records while the last
// selection dialog ran ("!" after one without an access block).
inline std::string open_apps;
// The host's end status in the last run.
inline u32 host_status = 0;

// The records of the query process's own records of a specification file
// ("QPARM   " ...), in key order.
std::vector<std::string> own_records(PCB *pcb, const char *file);

}  // namespace qp_kit
