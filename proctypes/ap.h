// The batch processes (action, update, job and status): the record loop
// over the primary file through the detail frame, range heading and
// footing frames at group breaks with subtotals, and the action log of the
// messages each record produced, shown when the run ends.
//
// The log's memory files of 0LA, version "00", made at the base scope level:
//   ALOGFAM, 72 bytes, key 0 application, process type, process name: one
//     record a batch process that writes to a log, with the log's id and its
//     owner's type and name.
//   STDALOG, 380 bytes, key 0 log id, sequence number: one record a message.
//   ALOGID, 4 bytes, by record number: record 1 the log id shown next.
// With action-log option 1 the run's messages go to ACTION LOG instead,
// through ACTLOG, 253 bytes, key 0 the line number: made for each show at
// the batch process's level and gone after it.
#pragma once

#include "core/base.h"
#include "fms/fm.h"

namespace velt {

inline constexpr u16 kAlogFamLen = 72, kStdAlogLen = 380, kAlogIdLen = 4, kActLogLen = 253;

namespace alogfam_rec {
inline constexpr u32 kAp = 0, kType = 3, kName = 4, kLogId = 36, kOwnerType = 40, kOwnerName = 41;
}  // namespace alogfam_rec
namespace stdalog_rec {
inline constexpr u32 kLogId = 0, kSeq = 4, kName = 8, kLabel = 38, kFile = 56, kRecId = 64, kText = 124, kFirst = 379;
inline constexpr u32 kLabelLen = 18, kRecIdLen = 60, kTextLen = 255;
}  // namespace stdalog_rec

// Labels of the log lines: start, end, record.
inline constexpr u32 kAlogStart = 1260, kAlogEnd = 1270, kAlogRecord = 1280;

// The three files, open for the run (null before ap_init).
struct ap_files {
  arb *fam = nullptr;
  arb *log = nullptr;
  arb *id = nullptr;
  u32 next_log_id = 1;  // never reused within a run
};
inline ap_files ap_fi;

// The process the owner of a log invokes to show it, and the one invoked
// with action-log option 1 (tests point them elsewhere).
struct ap_proc_name {
  const char *ap;
  u8 type;
  const char *name;
};
inline ap_proc_name ap_show_proc = {"0LA", 4, "CONSTRAIN ALOG ID"};
inline ap_proc_name ap_act_log_proc = {"0LA", 2, "ACTION LOG"};

// Descriptors of the three files.
void INIT_ALOGFAM_FDB(FDB *fdb, KDB *kdb, SDB *sdb, u32 scope);
void INIT_STDALOG_FDB(FDB *fdb, KDB *kdb, SDB *sdb, u32 scope);
void INIT_ALOGID_FDB(FDB *fdb, u32 scope);
void INIT_ACTLOG_FDB(FDB *fdb, KDB *kdb, SDB *sdb, u32 scope);

// Fills the batch types' rows, the after-child point and the start-up's
// initialiser.
void ap_register();

}  // namespace velt

// Makes the three files and writes ALOGID's record; the log ids start at 1.
void ap_init();
// The main routine: does not return (the scope ends with the end status).
void ap_exec(PCB *pcb);
// After each child of a batch process: the current record again.
void ap_post_invoc(PCB *pcb, u8 *child);
void log_start(PCB *pcb);
void log_add(PCB *pcb, u32 label);
// The log's end: 2, or the end status of the process that showed it.
i32 log_end(PCB *pcb);
