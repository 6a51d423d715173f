// What a starting process finds in its PCB: the message lists and the
// frame, image, item and child tables (made once per PCB), the initial
// contents of its own data areas, its predefined fields, and the scan
// control blocks that limit the reads of its primary file.
#pragma once

#include <cstddef>

#include "core/base.h"
#include "core/ref32.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "process/pc_pcb_scr.h"

struct em;

namespace velt {

// ---- The tables beside the PCB (its arrays words) ----
//
// Frames (frm_ent, 16 bytes) and images by their records' sequences
// (CFRM 0x08, CIMG 0x90), children by their numbers (CCHLD 0x00): one
// entry for each number from 0 to the count, entry n for number n. Items
// (itm_state, 16 bytes) by their numbers (CITM 0xf6) from 1: item n in
// entry n - 1, as the screen statements read them.
inline constexpr int kArrFrames = 0;
inline constexpr int kArrImages = 2;
inline constexpr int kArrItems = 3;
inline constexpr int kArrChildren = 4;
// The two words init_pcb clears besides the tables.
inline constexpr int kArrSpare1 = 1;
inline constexpr int kArrSpare2 = 5;

// An image-table entry: the compiled image, the frame processor's reset
// request and the image's window holder.
struct img_ent {
  ref32<u8> img;  // the CIMG record
  u8 reset;       // 1: image execution resets the image's items
  u8 pad5[3];
  ref32<void> holder;  // the window (menus, class-14 frames) or a record whose first word is it
};
static_assert(sizeof(img_ent) == 12);

// A child-table entry: the compiled child and a word of its own.
struct chld_ent {
  ref32<u8> chld;  // the CCHLD record
  u32 word;
};
static_assert(sizeof(chld_ent) == 8);

inline img_ent *pcb_images(PCB *p) { return static_cast<img_ent *>(from_off(p->arrays[kArrImages])); }
inline chld_ent *pcb_children(PCB *p) { return static_cast<chld_ent *>(from_off(p->arrays[kArrChildren])); }

// Text length of the PCB's five message lists: the message line's width.
inline constexpr u16 kPcbMsgLen = 80;

// The byte of a compiled frame that says its window scrolls (0 it does
// not): the scroll kind of the frame's window description.
inline constexpr u32 kCfrmScroll = 0x2c;
// The compiled item's designed duplicate flag, which its item-state
// entry starts with as its duplicate attribute.
inline constexpr u32 kCitmDup = 0x0fa;

// ---- Predefined fields ----
//
// IRA slots of the predefined records (record, then its control area) and
// of the three work fields that follow them in every module.
constexpr u32 pdf_slot(pdf::rec r) { return 2u * r + 1u; }
inline constexpr u32 kSlotDefaultMode = 15;
inline constexpr u32 kSlotUserId = 16;
inline constexpr u32 kSlotProcessCode = 17;

// The area of IRA slot n of the PCB's own IRA value array, null when the
// PCB has none, the module has fewer slots, or the slot's data location
// is shorter than need bytes.
u8 *pi_slot(PCB *pcb, u32 slot, u32 need);
inline u8 *pi_pdf(PCB *pcb, pdf::rec r, u32 need) { return pi_slot(pcb, pdf_slot(r), need); }

// The two 48-byte disposition blocks of the USER, APPL, DBXAP, DATABASE
// and SYSPARM records: four characters (0-3, blank: not set), two one-byte
// numbers (4, 5; 0xFF not set), a u16 (6; 0 not set), four 10-character
// texts (8, 18, 28, 38; blank not set).
inline constexpr u32 kDispLen = 48;
// Where a record keeps its two blocks.
inline constexpr u32 kUsrDisp1 = 268, kUsrDisp2 = 316;
inline constexpr u32 kApplDisp1 = 44, kApplDisp2 = 92;
inline constexpr u32 kDbxapDisp1 = 8, kDbxapDisp2 = 56;
inline constexpr u32 kDdbDisp1 = 188, kDdbDisp2 = 236;
inline constexpr u32 kSysparmDisp1 = 104, kSysparmDisp2 = 152;

// Fields of the records init_pdf reads.
inline constexpr u32 kUsrCurAp = 190;                // USER: default current application (3)
inline constexpr u32 kUsrCurVer = 193;               // USER: default current version (2)
inline constexpr u32 kDbxapPhase = 6;                // DBXAP: operational phase (1 byte)
inline constexpr u32 kDdbText[4] = {38, 68, 98, 8};  // DATABASE texts into PDF5 4, 34, 64, 94

// A first source of the dispositions, most specific first: the record and
// the offsets of its two blocks.
struct disp_src {
  const u8 *rec;
  u32 block1, block2;
};
// Fills PDF0's disposition fields from the sources in order: each field
// from the first source whose block sets it; a field none sets keeps its
// value. Null records are skipped.
void pi_set_disp(u8 *pdf0, const disp_src *srcs, u32 n);

// ---- The primary file's scan control blocks (PCB pcf_scb) ----
inline constexpr u8 kPcfScbQuery = 3;
inline constexpr u8 kPcfScbCns = 4;

struct pcf_scb {
  u8 type;  // kPcfScbQuery or kPcfScbCns
  u8 pad1[3];
  ref32<pcf_scb> next;
};

// The constraint values of the invocation.
struct pcf_scb_cns {
  pcf_scb h;
  len_str vals;  // the values end to end
  u16 count;     // values counted
  u8 pad18[2];
  ref32<u8> map;  // one 6-byte field-map entry per value
};
static_assert(sizeof(pcf_scb_cns) == 24 && offsetof(pcf_scb_cns, vals) == 8 && offsetof(pcf_scb_cns, map) == 20);

// The query that gives the process its ranges.
struct pcf_scb_qry {
  pcf_scb h;
  u32 scope;  // pool scope of the holder of the runtime application's category 7
  char ap[3];
  char ver[2];
  char name[30];
  u8 byte1;  // the invocation's first query byte
  u8 out;    // 1 for output, action and update processes
  u8 byte2;  // its second query byte
  u8 pad51;
};
static_assert(sizeof(pcf_scb_qry) == 52 && offsetof(pcf_scb_qry, ap) == 12 && offsetof(pcf_scb_qry, byte1) == 47);

// A value descriptor of cns_desc, 16 bytes: u16 offset in the value
// buffer, u16 offset in the datum, the datum's reference, an indirect flag
// (the reference names a slot holding the datum's address), u16 length, and
// the flag that keeps the value in an automatic run.
inline constexpr u32 kCnsDescLen = 16;
inline constexpr u32 kCnsDescBufOff = 0;
inline constexpr u32 kCnsDescOff = 2;
inline constexpr u32 kCnsDescRef = 4;
inline constexpr u32 kCnsDescInd = 8;
inline constexpr u32 kCnsDescLength = 10;
inline constexpr u32 kCnsDescKeep = 12;
// A field-map entry, 6 bytes: u16 field number, u16 offset, u16 length.
inline constexpr u16 kCnsMapLen = 6;
}  // namespace velt

// The PCB's message lists (those it has stay), and afresh for its module
// the IRA value array, the frame, image, item and child tables and the
// input scroll block.
void init_pcb(PCB *pcb);
// Whether the PCB's tables were made for the layout of its module: a module
// compiled again since the PCB last ran may have more data locations,
// frames, images, items or children.
bool pcb_fits(const PCB *pcb);
// Gives an area of the data location's size (dlf: its 28-byte entry) its
// initial contents by the location's initialisation kind.
void init_area(u8 *area, PCB *pcb, const u8 *dlf);
// Sets the predefined fields once every IRA address is set.
void init_pdf(PCB *pcb);
// Builds the PCB's scan control blocks from the invocation's constraint
// values and query; a constraint list made for another primary file adds
// 200750 to the parent's list and ends the invocation with 2.
void bld_pcf_scb(PCB *pcb);
// The constraint table: a memory file "PI" "CD" of 6-byte field-map
// entries, one key on the field number (bytes 0 and 1).
void INIT_CDB_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
