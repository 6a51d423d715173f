// The modification log of input processes: every add, change and delete of
// the primary file appends a record line (kind, application, file, the key
// in displayed form) and one field line per logged field occurrence to the
// owner's STDMLOG memory file, values in their displayed form.
//
// STDMLOG record, 115 bytes:
//   0   1  kind: 1 added, 4 changed, 2 deleted; 0xFF a field line
//   1   3  record line: the file's application id; field line: blanks
//   4  30  record line: the file name; field line: the field name
//  34   1  field line: occurrence, 0 for a single one, else 1 to n
//  35  40  record line: the key text; field line of a change: the old value
//  75  40  field line: the new, added or deleted value
#pragma once

#include <string>
#include <vector>

#include "core/base.h"
#include "fms/fm.h"

// The descriptor of a STDMLOG file unique to the scope level given.
void INIT_MLOG_FDB(FDB *fdb, u32 unique);
// Opens the ELEMENT design file of the primary file's application (the
// version of the module's CAP record) into the PCB's elem_arb.
void pcf_delem(PCB *pcb);

// The logs of an add and a change (the primary record buffer as written,
// the before image as read) and of a deletion (rec: the record as read).
void pcf_log_add(PCB *pcb);
void pcf_log_change(PCB *pcb);
void pcf_log_delete(PCB *pcb, const u8 *rec);

namespace velt {

inline constexpr u16 kMlogLen = 115;
inline constexpr u32 kMlogKind = 0, kMlogAp = 1, kMlogName = 4, kMlogOcc = 34, kMlogOld = 35, kMlogNew = 75;
inline constexpr u32 kMlogText = 40;
inline constexpr u8 kMlogAdd = 1, kMlogDelete = 2, kMlogChange = 4, kMlogField = 0xFF;

// The 40-character key text of rec: the primary key's segments in displayed
// form, one blank after each, only whole segments. False after a fatal
// report.
bool pcf_key_text(PCB *pcb, const u8 *rec, char *text);
// The primary key's segments of rec in displayed form, trailing blanks
// dropped, each at most 60 characters. False after a fatal report.
bool pcf_key_parts(PCB *pcb, const u8 *rec, std::vector<std::string> *parts);

}  // namespace velt
