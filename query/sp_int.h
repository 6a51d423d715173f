// What the scan-list routines share among themselves.
#pragma once

#include <optional>
#include <vector>

#include "core/base.h"
#include "fms/fms_cat.h"
#include "interp/ii_call.h"
#include "types/cnv.h"
#include "types/delem.h"

struct PCB;
struct arb;
struct em;
struct fi_blk;
struct FDB;
struct SCB;
struct log_path;

namespace velt {

// The scan block passed as value i: the caller's field by address, at
// least its 500 bytes; else null.
u8 *sp_scan_block(const ii_args &a, u32 i);
// The process's interactive phase (1 add, 6 key entry), 0 without one.
u8 sp_phase(PCB *pcb);

// Positions the file before its first record by key 0: false when it
// cannot be started.
bool sp_rewind(arb *a);

// The scan's parts the block's handles name, each checked: false when a
// word names nothing live of the scanned process (logged).
struct sp_parts {
  PCB *scanned = nullptr;
  arb *file = nullptr;
  bool own_file = false;  // opened for the scan
  arb *att = nullptr;
  u8 *cfi = nullptr;
  arb *ctl = nullptr;
  arb *tag = nullptr;
};
bool sp_parts_of(const ii_args &a, const u8 *b, const char *routine, sp_parts *p);
// Closes the scan file when the scan opened it.
void sp_release_file(const sp_parts &p);
// The scan's files go (its attached block, its tag and control files, a
// file opened for it) and the block's handles with them.
void sp_release(u8 *b, const sp_parts &p);

// The open options of a scan's design or process file of the application:
// the system's own applications bypass the system directory.
u32 sp_open_opts(const char *ap);

// The ELEMENT or FILE design file of one application and version at a
// time, opened in the user's language when the common area names one and
// the application has a PARAM record; opened again only for another
// application or version. Lives on the engine's stack (the file's
// descriptors hold references into it).
class sp_design {
 public:
  explicit sp_design(bool elements) : elements_(elements) {}
  // The open file, or null when it cannot be opened.
  arb *open(const char *ap, const char *ver);

 private:
  bool elements_;
  char ap_[3] = {}, ver_[2] = {};
  std::optional<cat_file> f_;
};

// The element of the name (22 characters) into *e; false when there is
// none.
bool sp_elem_by_name(arb *el, const char *name, DELEM *e);
// The element of the file following the sequence number in the order of
// key 2 into *e; false at the end of the file's elements.
bool sp_elem_after(arb *el, const char *file, u32 seq, DELEM *e);
// The element's heading width: the longer of its two headings, trailing
// blanks not counted.
u16 sp_head_width(const DELEM *e);
// Puts n characters of a heading text into a heading line: the hard space
// that keeps a label's default heading at its width shows as a blank.
void sp_put_head(u8 *line, const char *text, u32 n);
// The element's conversion block for one row of the columns, its token
// group loaded.
bool sp_elem_cnv(const DELEM *e, const char *ap, const char *ver, cnv_blk *b, u32 cols = 132);

// The application and version a compiled file's design records are kept
// under: its own; a design file (of the application-design application,
// whatever application it holds the design of) is described by 0AD's
// dictionary, version "00".
void sp_design_of(const u8 *cfi, char *ap, char *ver);
// The scannable access paths of a keyed scan file: the first key and
// every key flagged scannable, in key order (at most 17; with upto_blank
// up to the first key without a name): false when the FILE record or a
// key's ELEMENT record cannot be read.
struct sp_path {
  u8 key_no;
  char label[30];
  u32 seq;  // the key element's number in its file
};
bool sp_key_paths(const u8 *cfi, std::vector<sp_path> *out, bool upto_blank);
// The same, each a row of the caller's path-list file, marked when the
// attached block reads by it.
bool sp_keyed_paths(arb *work, const u8 *cfi, const arb *att);
// The module's SCAN subfile records of the file number, in element order.
std::vector<std::vector<u8>> sp_scan_recs(const em *m, u16 fnum);
// Element classes: a group, shown by its members, and one never shown.
inline constexpr u8 kElemGroup = 2;
inline constexpr u8 kElemHidden = 3;

// ---- Choosing a scan file ----
inline constexpr u8 kPhaseAdd = 1;
inline constexpr u8 kPhaseKeyEntry = 6;
// The module's compiled record of the file number, of its primary file,
// of the application and file name, or null.
const u8 *sp_cfi_by_num(const em *m, u16 num);
const u8 *sp_pcf_cfi(const em *m);
const u8 *sp_cfi_named(const em *m, const char *ap, const char *file);
// The file block of a compiled file of the running process.
fi_blk *sp_fi_of(const u8 *cfi);
// Whether the field of the key-field number is a segment of a key of the
// primary file: in key entry of the key the file is now read by, in add of
// any key; in another phase of none.
bool sp_key_segment(PCB *pcb, u16 seg, u8 phase);
// The compiled record of the field's look-up file: the look-up's CDLU
// record gives the data location of the file's control area, whose area
// number names the module's compiled file. Null for a field without one.
const u8 *sp_lookup_cfi(const em *m, const u8 *citm);
// A file opened for the scan and kept open until its end: true with the
// access block in *out, a record buffer of its length.
bool sp_open_for_scan(FDB *fdb, arb **out);
// The scan's attached block over the file on the key, restricted by the
// chain (null: none), started at its first record.
arb *sp_attach(arb *file, u8 key, SCB *scb);
// The TOKEN file of the application (version "00" for the system's own)
// opened for the scan and attached restricted to the token group the
// element names (its record into *e when given): false, logged under the
// routine's name, when the file cannot be opened.
bool sp_token_file(const char *ap, const char *ver, const char *elem, const char *routine, arb **file, arb **att,
                   DELEM *e);
// The design file of an editor request's scan type (17 to 20) opened for
// the scan; its path into *path.
bool sp_design_file(u8 type, arb **file, log_path *path);
// The file of the scan-statement list at the position, opened anew from
// its compiled record with the path the list keeps.
bool sp_stmt_file(PCB *pcb, u8 pos, const u8 **cfi, arb **file);
// A line of the system log.
void sp_log(const char *text);

// ---- Key values ----
// A key field of the access path: its slot of the start-value record, its
// offset in the record and its conversion block.
struct sp_key_fld {
  u32 slot;
  u16 off;
  cnv_blk blk;
};
// The key rows of the caller's field list (key flag '1', in listing
// order), each with its slot and its scan control record's block.
std::vector<sp_key_fld> sp_key_rows(arb *fields, arb *ctl);
// The current values of the key fields of the record into their slots
// (ten of 32 characters): dates as universal text, a logic field as its
// stored byte when logic_byte, else by its conversion.
void sp_current_values(const std::vector<sp_key_fld> &keys, const u8 *rec, u16 rec_len, char *slots, bool logic_byte);
// The slots into a key buffer of the record's length by the same rules:
// the number of fields converted.
u32 sp_start_values(const std::vector<sp_key_fld> &keys, const char *slots, u8 *key, u16 key_len, bool logic_byte);
// The displayed fields of the scan control file (length not 0) converted
// out of the record into the line of the columns; a field outside the
// record is left out.
void sp_put_fields(arb *ctl, const u8 *rec, u16 rec_len, char *line, u32 cols);
// Blanks a record buffer of the engine region.
void sp_blank_rec(u8 *rec, u32 len);

// ---- Taking the selection back ----
// The scanned process's current record becomes the one of the record id
// (read through the process's own record access); in key entry the image
// ends as after the key that reads the record; every item of the image
// is marked. False when it cannot be read.
bool sp_take_primary(PCB *pcb, const u8 *rid, u16 rid_len);
// The look-up's key over its items: from the look-up's first item on,
// each item of that look-up takes the next bytes of the key in its own
// length, until the key is used up or the look-up's last item; items of
// other look-ups keep their values.
void sp_spread_key(PCB *pcb, u16 lkp, u32 first, const u8 *key, u32 len);
// The editor's request value receives the chosen record's key.
void sp_take_editor(u8 type, const u8 *rec, u16 len);
// The SCAN statements' code of the scanned process over the chosen
// record; then the list of their code goes.
void sp_run_scan_code(PCB *pcb, u8 *rec);
// The token id into a field of 1, 2 or 4 bytes (its low-order bytes):
// false, nothing stored, for another length.
bool sp_put_token_id(u8 *field, u32 id, u32 len);
// Marks the item to be shown again with its new value.
void sp_mark(PCB *pcb, const u8 *citm);
// The TOKEN record: the token id and its text.
inline constexpr u32 kTokenId = 24;
inline constexpr u32 kTokenText = 28;
inline constexpr u32 kTokenTextMax = 30;

// The key fields of the caller's field list (rows of key flag '1', in
// listing order), one a call to next: the slot it takes (0 to 9), its
// offset in the record and its scan control record's conversion block.
// A row that names no control record uses up its slot; false after the
// last key row or the last slot.
class sp_key_fields {
 public:
  sp_key_fields(arb *fields, arb *ctl);
  bool next(u32 *slot, u16 *off, cnv_blk *b);

 private:
  arb *fields_, *ctl_;
  u32 slot_ = 0;
  bool ok_;
};

// Gives back the record prototype the scan control file's blocks point
// into (one reference a fill of the file).
void sp_uncache_proto(arb *ctl);

void sp_flds_register();

}  // namespace velt
