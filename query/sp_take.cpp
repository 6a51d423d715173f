// The end of a scan of the scan-list routines: the chosen line's record
// found and its key or value taken back into the scanned field or the
// editor's request, then the scan's files released.
#include <algorithm>
#include <cstring>

#include "core/base.h"
#include "core/ref32.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "interp/ii_call.h"
#include "interp/ii_err.h"
#include "process/em.h"
#include "process/pc_pcb_scr.h"
#include "process/pc_rec.h"
#include "query/sp.h"
#include "query/sp_int.h"
#include "types/cnv.h"

using namespace velt;

namespace {

constexpr u8 kPhaseKeyEntry = 6;
// The TOKEN record: the token id and its text.
constexpr u32 kTokenId = 24;
constexpr u32 kTokenText = 28;
constexpr u32 kTokenTextLen = 22;

// The line the user chose: the first of the display file in its key
// order whose selection flag is '1'; its number, 0 for none.
u32 chosen_line(arb *disp) {
  disp->key_num = 0;
  disp->key_end = nullptr;
  disp->options = kAoFirst;
  if (!fm_start(disp)) return 0;
  disp->options = 0;
  while (fm_rdnxt(disp)) {
    const u8 *l = disp->rec.get();
    if (l[2] == '1') return get_u16le(l);
  }
  return 0;
}

// Reads the record the line's tag names through the attached block.
bool read_chosen(arb *tag, arb *att, u32 line) {
  u8 *t = tag->rec.get();
  put_u32le(t, line);
  tag->key_num = 0;
  tag->key_end = nullptr;
  tag->options = kAoEqual;
  if (!fm_read(tag) || get_u32le(t) != line) return false;
  const u16 rid = att->rec_id.len;
  if (rid == 0 || att->rec_id.str.get() == nullptr || rid + 7u > tag->max_len) return false;
  std::memcpy(att->rec_id.str.get(), t + 4, rid);
  att->options = kAoById;
  const bool ok = fm_read(att) != 0;
  att->options = 0;
  return ok;
}

// The current field item of the scanned process and its item-state entry
// (null past the module's items).
itm_state *state_of(PCB *pcb, const u8 *citm) {
  const em *m = pcb->module.get();
  itm_state *tbl = pcb_itm_states(pcb);
  const u16 n = get_u16le(citm + citm_rec::kNum);
  if (m == nullptr || tbl == nullptr || n == 0 || n > m->itm_cnt) return nullptr;
  return &tbl[n - 1];
}
void mark(PCB *pcb, const u8 *citm) {
  if (itm_state *e = state_of(pcb, citm)) {
    e->dspl_sig = 1;
    e->dspl_mode = 0;
  }
}

// The token's id into the field in its own stored length: 1, 2 or 4
// bytes (the id's low-order bytes); any other length takes nothing.
void take_token(PCB *pcb, u8 *citm, const u8 *rec) {
  const auto *b = reinterpret_cast<const cnv_blk *>(citm + citm_rec::kCnv);
  auto *field = static_cast<u8 *>(cv_field_addr(b));
  if (field == nullptr) return;
  const u32 id = get_u32le(rec + kTokenId);
  switch (b->int_len) {
    case 1:
      field[0] = static_cast<u8>(id);
      break;
    case 2:
      put_u16le(field, static_cast<u16>(id));
      break;
    case 4:
      put_u32le(field, id);
      break;
    default:
      return;
  }
  mark(pcb, citm);
}

// The editor's request value receives the chosen record's key.
void take_editor(u8 type, const u8 *rec, u16 len) {
  struct at {
    u32 off, n;
  } key{};
  switch (type) {
    case kScanAppl:
      key = {4, 3};
      break;
    case kScanFields:
      key = {5, 22};
      break;
    case kScanFiles:
      key = {0, 8};
      break;
    case kScanProcs:
      key = {1, 30};
      break;
    case kScanToken:
      key = {kTokenText, kTokenTextLen};
      break;
    default:
      return;
  }
  if (key.off + key.n > len) return;
  SET_BLANK(se_scan.value, sizeof se_scan.value);
  std::memcpy(se_scan.value, rec + key.off, key.n);
}

u32 sp_scan_cleanup(const ii_args &a) {
  u8 *b = sp_scan_block(a, 0);
  arb *disp = a.file(1, kScanLineLen);
  if (b == nullptr || disp == nullptr) return 0;
  sp_parts p;
  if (!sp_parts_of(a, b, "SP_SCAN_CLEANUP", &p)) return 0;
  PCB *scanned = p.scanned;
  arb *att = p.att, *tag = p.tag;

  const u8 type = b[scan_blk::kType];
  const u32 line = att != nullptr && tag != nullptr ? chosen_line(disp) : 0;
  const bool found = line != 0 && read_chosen(tag, att, line);
  auto *citm = static_cast<u8 *>(from_off(scanned->frm_word));
  if (se_scan.active == 0 && citm != nullptr && (type == kScanLookup || type == kScanToken || type == kScanStmt) &&
      (get_u32le(citm + citm_rec::kAttr) & 1) == 0 && sp_phase(scanned) != kPhaseKeyEntry)
    put_u32le(b + scan_blk::kStatus, kScanCancel);
  if (found && get_u32le(b + scan_blk::kStatus) != kScanCancel) {
    const u8 *rec = att->rec.get();
    if (se_scan.active != 0) {
      take_editor(type, rec, att->max_len);
    } else if (type == kScanToken && citm != nullptr && kTokenId + 4 <= att->max_len) {
      take_token(scanned, citm, rec);
    }
  }

  sp_release(b, p);
  return 1;
}

}  // namespace

void velt::sp_take_register() { ii_ifn_point(IFN_SP_SCAN_CLEANUP) = sp_scan_cleanup; }
