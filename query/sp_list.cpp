// The scan-list routines: the scan state of the field, the access paths
// of the scan file and the chosen one.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/base.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/la.h"
#include "interp/ii_call.h"
#include "interp/ii_err.h"
#include "query/sp.h"
#include "query/sp_int.h"
#include "runtime/pi_shr.h"
#include "types/cnv.h"
#include "types/date.h"
#include "types/delem.h"

using namespace velt;

namespace {

// Serves a scan list's calls from the interpreter: copying the scan state record out and back,
// listing the access paths, storing the chosen one and filling the start value slots. The
// interpreter routines take their arguments from ii_args and return 1 for success and 0 for
// failure. The process being scanned is found through sp_scanned, two levels up the parent chain
// from the caller. While se_scan.active is non-zero, the state comes from the editor's own record
// instead. The chosen path and the scan's progress travel between calls in the caller's scan
// block, and sp_register hooks the routines up.
constexpr u8 kListChoices[3] = {0, 0, 255};
constexpr char kTokenFile[] = "TOKEN   ";

// The caller's 20-byte state area.
u8 *state_area(const ii_args &a) {
  u32 room = 0;
  u8 *s = a.out(0, &room);
  // An area shorter than a whole record counts as missing, so the full-length copies to and from
  // it stay inside it.
  return s != nullptr && room >= scan_info_rec::kLen ? s : nullptr;
}

// The record is made on first use, with the choice bytes 0, 0, 255, so a scan with no earlier
// state still gets a filled area. Without an active editor request or a scanned process there is
// no record, and the result is 0.
u32 sp_get_info(const ii_args &a) {
  u8 *s = state_area(a);
  PCB *scanned = sp_scanned(a.pcb);
  if (s == nullptr) return 0;
  u8 *r = nullptr;
  if (se_scan.active != 0) {
    r = sp_se_info(se_scan.kind, true, kListChoices);
  } else if (scanned != nullptr) {
    r = sp_info(scanned, sp_item_no(scanned), true, kListChoices);
  }
  if (r == nullptr) return 0;
  std::memcpy(s, r, scan_info_rec::kLen);
  return 1;
}

u32 sp_set_info(const ii_args &a) {
  const u8 *s = state_area(a);
  PCB *scanned = sp_scanned(a.pcb);
  if (s == nullptr) return 0;
  u8 *r = nullptr;
  if (se_scan.active != 0) {
    r = sp_se_info(se_scan.kind, true, kListChoices);
    if (r == nullptr) return 0;
    std::memcpy(r + scan_info_rec::kProc, s + scan_info_rec::kProc, scan_info_rec::kLen - scan_info_rec::kProc);
    return 1;
  }
  if (scanned == nullptr) return 0;
  const u16 item = sp_item_no(scanned);
  // Item 0 means the process has no current item. Nothing is stored then, yet the call succeeds.
  if (item == 0) return 1;
  r = sp_info(scanned, item, true, kListChoices);
  if (r == nullptr) return 0;
  std::memcpy(r + scan_info_rec::kChoice, s + scan_info_rec::kChoice, scan_info_rec::kLen - scan_info_rec::kChoice);
  // sp_info finds a record by these two words. Setting them again after the copy keeps the record
  // findable, whatever the caller's area held there.
  put_u32le(r + scan_info_rec::kProc, to_off(scanned));
  put_u32le(r + scan_info_rec::kItem, item);
  return 1;
}

// Writes a row of len bytes into the caller's work file.
bool put_row(arb *f, const u8 *row, u32 len) {
  std::memcpy(f->rec.get(), row, len);
  return fm_write(f) != 0;
}

void label(u8 *at, const char *text) { ut_cpy_fill(reinterpret_cast<char *>(at), text, 30); }

u32 sp_get_scan_paths(const ii_args &a) {
  arb *f = a.file(0, scan_path_row::kLen);
  const u8 *b = sp_scan_block(a, 1);
  if (f == nullptr || b == nullptr) return 0;
  // Compares eight bytes, the five letters and three padding blanks, without the terminator. The
  // token file has two fixed paths and needs none of the scan's handles; other files take theirs
  // from the key information behind p.cfi.
  if (std::memcmp(b + scan_blk::kFiNam, kTokenFile, 8) != 0) {
    sp_parts p;
    if (!sp_parts_of(a, b, "SP_GET_SCAN_PATHS", &p)) return 0;
    // A zero cfi word is no error: the list is left without rows and the call succeeds.
    if (p.cfi == nullptr) return 1;
    return sp_keyed_paths(f, p.cfi, p.att) ? 1 : 0;
  }
  const struct {
    u8 key;
    char cur;
    const char *label;
  } rows[] = {{0, '0', "Token Values"}, {1, '1', "Token Names"}};
  u32 ord = 0;
  for (const auto &p : rows) {
    // Zeroed afresh for each row, so bytes that are not set below are zero.
    u8 row[scan_path_row::kLen] = {};
    put_u32le(row + scan_path_row::kOrd, ord++);
    row[scan_path_row::kKeyNo] = p.key;
    row[scan_path_row::kCur] = static_cast<u8>(p.cur);
    label(row + scan_path_row::kLabel, p.label);
    put_u32le(row + scan_path_row::kVal, 0);
    if (!put_row(f, row, sizeof row)) return 0;
  }
  return 1;
}

// Copies the key number and path value of the picked row into the block. sp_scan_start reads the
// key number from there when it positions the file, so a choice takes effect at the next start.
u32 sp_set_scan_path(const ii_args &a) {
  const u8 *row = a.in(0, scan_path_row::kLen);
  u8 *b = sp_scan_block(a, 1);
  if (row == nullptr || b == nullptr) return 0;
  b[scan_blk::kKeyNo] = row[scan_path_row::kKeyNo];
  std::memcpy(b + scan_blk::kPathVal, row + scan_path_row::kVal, 4);
  return 1;
}

}  // namespace

u8 *velt::sp_scan_block(const ii_args &a, u32 i) {
  u32 room = 0;
  u8 *b = a.out(i, &room);
  return b != nullptr && room >= scan_blk::kLen ? b : nullptr;
}

namespace {

// The process type word for the statement verb of a process scan: the
// verb's spelling for the verbs that invoke a process of that type,
// "SUBROUTINE" for the verbs that run a subroutine, else blank.
void proc_type_word(u16 verb, char *slot) {
  static constexpr const char *kTyped[] = {"ACTION", "INPUT", "MENU",    "OUTPUT", "QUERY",
                                           "UPDATE", "JOB",   "INQUIRY", "STATUS"};
  static constexpr const char *kSubr[] = {"COPY", "GOSUB", "SUBR"};
  // Blanked first, so a verb in neither table, or a number past kVerbSpell, leaves 30 blanks. A
  // verb spelled MENU gives "MENU", and GOSUB gives "SUBROUTINE".
  SET_BLANK(slot, 30);
  if (verb >= kVerbs) return;
  const char *v = kVerbSpell[verb];
  for (const char *t : kTyped)
    if (std::strcmp(v, t) == 0) ut_cpy_fill(slot, v, 8);
  for (const char *t : kSubr)
    if (std::strcmp(v, t) == 0) ut_cpy_fill(slot, "SUBROUTINE", 10);
}

}  // namespace

// The reverse of sp_start_values: turns each key field of rec into text in its own slot. Slots of
// skipped fields are not touched, so the caller blanks them beforehand.
void velt::sp_current_values(const std::vector<sp_key_fld> &keys, const u8 *rec, u16 rec_len, char *slots,
                             bool logic_byte) {
  for (const sp_key_fld &k : keys) {
    cnv_blk b = k.blk;
    char *text = slots + kStartSlotLen * k.slot;
    // The field must end within the record: offset 10 with length 4 needs a rec_len of at least
    // 14.
    if (static_cast<u32>(k.off) + b.int_len > rec_len || b.dspl_len == 0) continue;
    b.int_addr = const_cast<u8 *>(rec) + k.off;
    b.int_ind = 0;
    if (logic_byte && b.cnv_type == ET_LOG) {
      // The stored byte goes out unconverted, and sp_start_values puts it back the same way.
      text[0] = static_cast<char>(rec[k.off]);
      continue;
    }
    if (IS_ELEM_DATE(static_cast<cnv_type>(b.cnv_type))) {
      date_blk d{};
      INT_DATE(&d, &b, 1);
      date_blk u{};
      UNIVERSAL_DATE(&u, text, kStartSlotLen);
      if (cv_ntos_date(&d)) {
        // The two date blocks meet in ud: it is filled from the field through d, copied to u, and
        // written from there into the slot as text.
        std::memcpy(u.ud, d.ud, sizeof u.ud);
        cv_ston_date(&u);
      }
      // A date that left the slot blank is shown as sixteen zeros, the text length sp_start_values
      // reads back.
      if (ut_is_all(text, ' ', kStartSlotLen)) std::memset(text, '0', 16);
      continue;
    }
    // The conversion gets a buffer of the full display length, since that may exceed the slot; the
    // copy below stops at the shorter of the two.
    auto *d = static_cast<char *>(MM_ALLOC(mm_generic_pool(), b.dspl_len));
    std::memset(d, ' ', b.dspl_len);
    b.dspl = d;
    // A record never read is zero bytes: its slot shows blanks.
    if (cv_itoe(&b))
      for (u32 i = 0; i < std::min<u32>(b.dspl_len, kStartSlotLen); ++i) text[i] = d[i] != '\0' ? d[i] : ' ';
    mm_free(d);
  }
}

namespace {

// The current values of the key rows of the caller's field list (key flag
// '1', in listing order) into their slots.
void current_values(arb *fields, arb *ctl, const u8 *rec, u16 rec_len, char *slots) {
  sp_current_values(sp_key_rows(fields, ctl), rec, rec_len, slots, true);
}

u32 sp_get_start_vals(const ii_args &a) {
  u32 room = 0;
  u8 *start = a.out(0, &room);
  const u8 *b = sp_scan_block(a, 2);
  if (start == nullptr || room < kStartRecLen || b == nullptr) return 0;
  char *slot = reinterpret_cast<char *>(start + kStartVals);
  SET_BLANK(slot, kStartSlots * kStartSlotLen);
  switch (b[scan_blk::kType]) {
    case kScanPrimary: {
      arb *fields = a.file(1, scan_fld_row::kLen);
      sp_parts p;
      if (fields == nullptr || !sp_parts_of(a, b, "SP_GET_START_VALS", &p)) return 0;
      // Without a current record the slots stay blank and the call still succeeds.
      const arb *pcf = p.scanned->pcf_arb.get();
      if (pcf == nullptr || pcf->rec.get() == nullptr || pcf->max_len == 0) break;
      // From a copy of the current record.
      auto *rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), pcf->max_len));
      std::memcpy(rec, pcf->rec.get(), pcf->max_len);
      current_values(fields, p.ctl, rec, pcf->max_len, slot);
      mm_free(rec);
      break;
    }
    case kScanAppl:
    case kScanFields:
    case kScanFiles:
      std::memcpy(slot, se_scan.value, sizeof se_scan.value);
      break;
    case kScanProcs:
      // A process scan uses two slots, the type word first and the operand's text second.
      proc_type_word(get_u16le(se_scan.verb), slot);
      std::memcpy(slot + kStartSlotLen, se_scan.value, sizeof se_scan.value);
      break;
    default:
      break;
  }
  return 1;
}

}  // namespace

u8 velt::sp_phase(PCB *pcb) {
  // One byte more than the offset is asked for, so that the phase byte itself is covered. A null
  // result reads as phase 0.
  const u8 *pdf6 = pcb_pdf(pcb, pdf::PDF6, pdf::kPdfInteractivePhase + 1);
  return pdf6 != nullptr ? pdf6[pdf::kPdfInteractivePhase] : 0;
}

void velt::sp_register() {
  ii_ifn_point(IFN_SP_GET_INFO) = sp_get_info;
  ii_ifn_point(IFN_SP_SET_INFO) = sp_set_info;
  ii_ifn_point(IFN_SP_GET_SCAN_PATHS) = sp_get_scan_paths;
  ii_ifn_point(IFN_SP_SET_SCAN_PATH) = sp_set_scan_path;
  ii_ifn_point(IFN_SP_GET_START_VALS) = sp_get_start_vals;
  sp_page_register();
  sp_take_register();
  sp_fis_register();
  sp_flds_register();
  // sp_handle_drop_all closes the tag, control and own files that a process's live handles still
  // name, which covers scans that sp_release did not end.
  pi_release_point = sp_handle_drop_all;
}
