// Layouts of the transfer: the static tables of the dictionary's own
// records (structure contents, INITIAL header, ELEMENT, FILE, statement),
// the TME memory file of a data file's layout, the INITIAL layout, and the
// MSK memory file of the date masks.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/dd_int.h"
#include "dict/mu.h"
#include "dict/mu_xfer.h"
#include "fms/la.h"
#include "types/date.h"

using namespace velt::dd;

namespace {

// Builds the layouts that the field conversions walk: rows giving each field's place in the native
// and the portable record. The dictionary's own records get static tables, parsed from short
// strings once and then kept. A data file gets a TME memory file made from its ELEMENT records by
// fill_tme_fi, from which bld_init_tme derives the layout of the INITIAL records. start_tme and
// rdnxt_tme read either kind through one cursor. Date masks lie apart in one shared MSK memory
// file, keyed by a class and a native offset, where msk_put stores them and msk_get finds them.
constexpr const char *kModule = "MU";

// A table written in a short notation, one field a word:
//   An alpha, Un/w unsigned binary of n bytes in w characters, Sn/w signed,
//   Kn/w a count (unsigned, its sign position a digit when it must), L logic, X occurrence, D a binary date (8 bytes,
//   century to hundredths), V the verb, Tn/w the first w of n bytes; *k repeats.
std::vector<TME> parse_rows(const char *spec) {
  std::vector<TME> out;
  const char *p = spec;
  while (*p != 0) {
    while (*p == ' ') ++p;
    if (*p == 0) break;
    const char kind = *p++;
    u32 n = 0, w = 0, k = 1;
    while (*p >= '0' && *p <= '9') n = n * 10 + static_cast<u32>(*p++ - '0');
    if (*p == '/') {
      ++p;
      while (*p >= '0' && *p <= '9') w = w * 10 + static_cast<u32>(*p++ - '0');
    }
    if (*p == '*') {
      ++p;
      k = 0;
      while (*p >= '0' && *p <= '9') k = k * 10 + static_cast<u32>(*p++ - '0');
    }
    TME e{};
    switch (kind) {
      case 'A':
        e = {0, 0, static_cast<u16>(n), static_cast<u16>(n), kTmAlpha, 0, 0, 0};
        break;
      case 'U':
        e = {0, 0, static_cast<u16>(n), static_cast<u16>(w), kTmUnsigned, 0, 0, 0};
        break;
      case 'S':
        e = {0, 0, static_cast<u16>(n), static_cast<u16>(w), kTmSigned, 0, 0, 0};
        break;
      case 'K':
        e = {0, 0, static_cast<u16>(n), static_cast<u16>(w), kTmCount, 0, 0, 0};
        break;
      case 'L':
        e = {0, 0, 1, 1, kTmLogic, 0, 0, 0};
        break;
      case 'X':
        e = {0, 0, 4, 6, kTmOccur, 0, 0, 0};
        break;
      case 'D':
        // Eight components from 8 down to 1 at two characters each give the 16 characters, the
        // same as (8 - 1) * 2 + 2 in update_tme_blk.
        e = {0, 0, 8, 16, 12, 8, 1, 0};
        break;
      case 'V':
        e = {0, 0, 2, 8, kTmVerb, 0, 0, 0};
        break;
      // A prefix that carries nothing keeps its separator position.
      case 'T':
        e = {0, 0, static_cast<u16>(n), static_cast<u16>(w), kTmPrefix, 0, 0, 0};
        break;
      default:
        velt::sys_err(kModule, __LINE__, "fill_src_tme_tbl() - unexpected case switch");
        return out;
    }
    for (u32 i = 0; i < k; ++i) out.push_back(e);
  }
  return out;
}

constexpr const char *kToc = "U4/11 U4/11";
// These rows take 13 native bytes and 25 portable characters. bld_init_tme relies on both: image
// fields start at native 13 and, after a separator, at portable 26.
constexpr const char *kInit = "A8 U1/4 U4/11";
// The range operators (193, 194, 516, 517) are 1 to 5 or 0xFF for none:
// in their two characters 0xFF travels as -1, which reads back as 0xFF.
constexpr const char *kElem =
    "U4/9 L A22 U1/2 A22 U2/6*3 A8 U4/8 D*3 L U1/2*2 A30*3 S1/2*3 U1/2 S1/2 U1/4 A1 L S1/2*2 A30*2 A3 A8 A22 A4*3 "
    "U2/4 U1/3 A60 A33 A60*2 S1/2*2 A30*2 U2/6 U1/2*3 L A1 L*2 U1/3*2 A3";
constexpr const char *kFile =
    "A8 A4 U1/2*2 L S1/2*2 L*6 A30*2 A4*3 S1/2*3 U2/6 U4/9*2 D*4 U4/8*10 K1/2 U1/3*17 U2/4*17 U4/8*17 L A3";
// The fixed part of a statement record up to the verb, and the two bytes
// after it, which no chain carries.
constexpr const char *kStmtFixed = "U1/3 A30 U1/3 U4/8 U1/4 U1/4 A2 U4/8 U1/4 A3 U4/8 U2/6 U2/6 D D A3 A3 A5 A1 V A2";

// The operand chain of each verb over the 64-byte operand area.
const char *chain_of(u16 v) {
  // The native lengths of each chain add up to 64, so the rows cover the whole operand area; a
  // changed chain has to keep that sum. For verb 3 it is 4 + 3 + 23 + 4 + 3 + 23 + 1 + 3 = 64.
  switch (v) {
    case 0:
    case 1:
    case 14:
    case 29:
    case 34:
    case 45:
    case 79:
    case 83:
    case 104:
      return "A64";
    case 2:
    case 40:
    case 44:
    case 53:
    case 58:
    case 76:
    case 87:
    case 88:
    case 89:
    case 90:
    case 91:
      return "A3 A30 U1/4 L U1/4 T28/22";
    case 3:
    case 4:
    case 38:
    case 52:
      return "X A3 A23 X A3 A23 U1/4 T3/0";
    case 5:
    case 9:
    case 10:
    case 11:
    case 25:
    case 27:
    case 28:
    case 41:
    case 46:
    case 48:
    case 49:
    case 50:
    case 56:
    case 81:
    case 82:
    case 92:
    case 93:
    case 94:
    case 95:
      return "X A3 A23 X T30/26";
    case 6:
    case 30:
      return "A3 A8 U1/4 X A3 A23 T22/17";
    case 7:
      return "X X X X T48/40";
    case 8:
      return "A3 A8 U1/4 A23 T29/26";
    case 12:
      return "X A59 T1/0";
    case 13:
      return "X A3 A23 L L U1/4 T31/26";
    case 15:
      return "A3 A8 L T52/52";
    case 16:
    case 17:
    case 18:
    case 19:
    case 66:
    case 69:
    case 74:
      return "X A3 A23 X A3 A23 T4/0";
    case 20:
    case 23:
    case 24:
    case 71:
    case 72:
    case 78:
      return "X A3 A23 X A3 A23 A1 T3/0";
    case 21:
    case 36:
      return "A3 A30 T31/31";
    case 22:
    case 51:
      return "A3 A8 L U1/4 T51/48";
    case 26:
    case 33:
      return "A3 A8 T53/53";
    case 31:
      return "X T60/58";
    case 37:
    case 42:
    case 54:
      return "A30 T34/34";
    case 39:
    case 64:
    case 67:
    case 84:
      return "A3 A8 U1/4 T52/49";
    case 43:
      return "L T63/63";
    case 55:
    case 61:
      return "X A3 A23 U1/4 L T32/27";
    case 57:
      return "X A3 A23 X X X T22/16";
    case 59:
    case 60:
      return "A3 A8 U1/4 U1/4 A23 T28/25";
    case 62:
    case 75:
      return "X A3 A23 U1/4 T33/26";
    case 63:
    case 70:
      return "X A3 A23 T34/32";
    case 65:
      return "X A3 A23 L U1/4 T32/27";
    case 68:
      return "A3 A8 A23 T30/30";
    case 73:
      return "X X A4 X X A3 A23 A5 T13/5";
    case 77:
      return "A30 X A3 A23 T4/2";
    case 86:
      return "A50 T14/14";
    case 96:
      return "X A3 A23 U1/4 U1/4 T32/24";
    case 97:
      return "X A3 A23 A3 A8 A14 T9/7";
    // The field reference stands at 28, as the attribute statements keep it.
    case 98:
      return "A3 A8 A14 T3/0 X A3 A23 T6/6";
    case 99:
      return "A3 A8 A14 T39/39";
    // Ends with the operand area.
    case 100:
      return "A3 A8 T17/17 X A3 A23 T6/6";
    case 101:
    case 102:
    case 103:
      return "A3 A8 A3 A8 T42/42";
    default:
      return "T64/64";  // 32, 35, 47, 80, 85 and the last chain
  }
}

constexpr u16 kChains = 106;
// The operand area starts where kStmtFixed ends: its fields take 88 native bytes and, each with a
// separator, 164 characters. A change to kStmtFixed has to change both numbers.
constexpr u16 kOperandOff = 88;
constexpr u16 kOperandPort = 164;
constexpr u16 kStmtPortLen = 251;

// The rows end in one whose n_len is 0 and which len does not count. Once ready is set the rows
// stay as they are, so pointers into them hold.
struct static_table {
  std::vector<TME> rows;
  u16 len = 0;
  bool ready = false;
};
static_table g_tbl[6];
u32 g_chain_at[kChains];  // index of chain n's first row in the statement table

// Offsets along the rows, from a native and a portable start.
u16 lay_out(TME *rows, size_t n, u16 n_off, u16 p_off) {
  u16 end = 0;
  // One position stays free after each field: with widths 4 and 6 from 0 the offsets are 0 and 5
  // and the end is 11. The end returned leaves out the last separator.
  for (size_t i = 0; i < n; ++i) {
    rows[i].n_off = n_off;
    velt::update_tme_blk(&rows[i], p_off, rows[i].p1, rows[i].p2);
    n_off = static_cast<u16>(n_off + rows[i].n_len);
    p_off = static_cast<u16>(p_off + rows[i].p_len + 1);
    const u16 e = static_cast<u16>(rows[i].p_off + rows[i].p_len);
    if (e > end) end = e;
  }
  return end;
}

// The static tables' dates are all binary dates of century to hundredths.
void static_masks(const std::vector<TME> &rows) {
  // Keys hold class and offset but no table, so tables with a date at the same offset share a
  // record; that works because the mask is the same for each.
  for (const TME &e : rows)
    if (e.type == 12) velt::msk_put(1, e.n_off, "0807060504030201", 8, 1, ET_DATE_BIN);
}

arb *g_msk = nullptr;
constexpr u16 kMskLen = 96;

// One mask as it stands after cv_cmpl_date_msk, with the values needed to rebuild a date_blk. The
// first four bytes are the key, and spare fills the record up to 96 bytes: 4 + 60 + 5 + 27.
struct msk_rec {
  u32 key;  // class x 65536 + native offset
  char msk[60];
  u8 hi, lo, type, julian, ampm;
  u8 spare[27];
};
static_assert(sizeof(msk_rec) == kMskLen);

void init_msk_fdb(FDB *fdb, KDB *kdb, SDB *sdb) {
  init_sdb_func(sdb, 3, 0, 4, kStBinary, kKeyOrder);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 1);
  INIT_FDB(fdb, kClassMemory, kMskLen, 0, kdb, 1);
  INIT_SRC_PATH(fdb, " MU", "00", "MSK", kPathData);
}

// Gives each TME file a name of its own, since a data layout and an INITIAL layout can be open
// together.
u32 g_tme_seq = 0;

}  // namespace

namespace velt {

// A width already set is kept and only the offset is written. An unknown type is reported and
// leaves both width and offset as they were, so a caller can tell by a p_len of 0.
void update_tme_blk(TME *e, u16 p_off, u8 p1, u8 p2) {
  if (e->p_len == 0) {
    switch (e->type) {
      case kTmVerb:
        e->p_len = 8;
        break;
      case kTmAlpha:
        e->p_len = e->n_len;
        break;
      case kTmSigned:
      case kTmUnsigned:
      case kTmCount:
      case kTmPacked:
        e->p_len = static_cast<u16>(p1 + 1 + p2);
        break;
      // Digits, the point and the sign.
      case kTmPackedVar:
        e->p_len = static_cast<u16>(p1 + p2 + 2);
        break;
      case kTmLogic:
        e->p_len = 1;
        break;
      case kTmOccur:
        e->p_len = 6;
        break;
      case kTmPrefix:
        // Reached only by a prefix of width 0: it becomes alpha text of no characters. One with a
        // width, such as T28/22, skips this switch and stays kTmPrefix.
        e->type = kTmAlpha;
        break;
      case kTmUniv:
        e->p_len = 16;
        break;
      default:
        if (e->type >= kTmDateFirst && e->type <= kTmDateLast) {
          e->p_len = static_cast<u16>((p1 - p2) * 2 + 2);
        } else {
          sys_err(kModule, __LINE__, "update_tme_blk() - bad data type %d", e->type);
          return;
        }
    }
  }
  e->p_off = p_off;
}

// Builds a table on its first use only. Slot 0 stands in for a number out of range, which the
// switch then reports.
void prep_src_tme_tbl(u8 table) {
  static_table &t = g_tbl[table < 6 ? table : 0];
  switch (table) {
    case kTblToc:
    case kTblFile:
    case kTblElem:
    case kTblInit: {
      if (!t.ready) {
        const char *spec = table == kTblToc ? kToc : table == kTblFile ? kFile : table == kTblElem ? kElem : kInit;
        t.rows = parse_rows(spec);
        t.len = lay_out(t.rows.data(), t.rows.size(), 0, 0);
        t.rows.push_back(TME{});
        t.ready = true;
      }
      return;
    }
    case kTblStmt: {
      if (!t.ready) {
        t.rows = parse_rows(kStmtFixed);
        u16 end = lay_out(t.rows.data(), t.rows.size(), 0, 0);
        for (u16 v = 0; v < kChains; ++v) {
          // rdnxt_tme stops at this empty row, so a walk from the table's start sees just the
          // fixed part; tme_chain leads to the operands.
          t.rows.push_back(TME{});  // the chain's separator
          // An index, not a pointer, because the vector still grows while chains are added.
          g_chain_at[v] = static_cast<u32>(t.rows.size());
          std::vector<TME> c = parse_rows(chain_of(v));
          const u16 e = lay_out(c.data(), c.size(), kOperandOff, kOperandPort);
          // The furthest chain, that of verbs 3, 4, 38 and 52, ends at 239, below kStmtPortLen.
          if (e > end) end = e;
          t.rows.insert(t.rows.end(), c.begin(), c.end());
        }
        t.rows.push_back(TME{});
        t.rows.push_back(TME{});
        // Statement records are 251 characters in every PORT file, as
        // far as the longest chain ever reached.
        t.len = end > kStmtPortLen ? end : kStmtPortLen;
        t.ready = true;
      }
      return;
    }
    default:
      sys_err(kModule, __LINE__, "fill_src_tme_tbl() - unexpected case switch");
  }
}

// The rows are built once, but the masks are put again on each call, because msk_close may have
// emptied the MSK file in between.
void fill_src_tme_tbl(u8 table) {
  prep_src_tme_tbl(table);
  if (table >= kTblToc && table <= kTblStmt) static_masks(g_tbl[table].rows);
}

const TME *tme_table(u8 table) { return g_tbl[table].rows.data(); }
u16 tme_table_len(u8 table) { return g_tbl[table].len; }
const TME *tme_chain(u16 verb) {
  if (verb >= kChains) verb = kChains - 1;
  return g_tbl[kTblStmt].rows.data() + g_chain_at[verb];
}

bool msk_create() {
  if (g_msk != nullptr) return true;
  struct {
    FDB fdb;
    KDB kdb;
    SDB sdb;
  } d{};
  init_msk_fdb(&d.fdb, &d.kdb, &d.sdb);
  if (!FM_CREATE(&d.fdb, com->base_scope, 0, kFoCreateOpen | kFoNoDict, 0x0F, 0x0F)) {
    checkstat(d.fdb.status, "Bad MSK file create ", kModule, __LINE__);
    return false;
  }
  g_msk = d.fdb.fi_arb.get();
  return true;
}

arb *msk_open() { return g_msk; }

void msk_forget() { g_msk = nullptr; }

void msk_close() {
  if (g_msk == nullptr) return;
  // Each round goes back to the first record, since the one read before is gone. g_msk stays set,
  // so the next msk_put reuses the file.
  msk_rec r{};
  while (first(g_msk, 0) && next(g_msk, &r, kMskLen, kAoHold))
    if (!del(g_msk)) {
      checkstat(g_msk->status, "Cannot close TME file\n", kModule, __LINE__);
      return;
    }
}

bool msk_put(u8 cls, u16 off, const char *mask60, u8 hi, u8 lo, u8 type) {
  if (g_msk == nullptr && !msk_create()) return false;
  msk_rec r{};
  // Class 1 and offset 56 give 65536 + 56 = 65592.
  r.key = static_cast<u32>(cls) << 16 | off;
  ut_cpy_fill(r.msk, mask60, sizeof r.msk);
  date_blk b{};
  // The block works on the record's own mask, so the form cv_cmpl_date_msk leaves is what gets
  // stored; julian and ampm are taken from it only after that call.
  b.msk = r.msk;
  b.msk_len = 60;
  b.hi = hi;
  b.lo = lo;
  b.type = type;
  b.ampm = 1;
  cv_cmpl_date_msk(&b);
  r.hi = hi;
  r.lo = lo;
  r.type = type;
  r.julian = b.julian;
  r.ampm = b.ampm;
  msk_rec old{};
  old.key = r.key;
  // A table's masks are written again on every call that uses it.
  if (rd(g_msk, &old, kMskLen, 0, kAoEqual | kAoHold)) return reput(g_msk, &r, kMskLen) != 0;
  if (!put(g_msk, &r, kMskLen)) {
    checkstat(g_msk->status, "Bad MSK file write", kModule, __LINE__);
    return false;
  }
  return true;
}

// The date block of a field's mask; false when there is none.
bool msk_get(u8 cls, u16 off, date_blk *b, char *mask60) {
  msk_rec r{};
  r.key = static_cast<u32>(cls) << 16 | off;
  if (g_msk == nullptr || !rd(g_msk, &r, kMskLen, 0, kAoEqual)) {
    checkstat(g_msk != nullptr ? g_msk->status : kFsNoFile, "Bad MSK file read ", kModule, __LINE__);
    return false;
  }
  std::memcpy(mask60, r.msk, 60);
  *b = date_blk{};
  // The block points into the caller's mask60, which has to live as long as the block is used.
  b->msk = mask60;
  b->msk_len = 60;
  b->hi = r.hi;
  b->lo = r.lo;
  b->type = r.type;
  b->julian = r.julian;
  b->ampm = r.ampm;
  return true;
}

arb *open_tme_fi(FDB *fdb) {
  INIT_FDB(fdb, kClassMemory, sizeof(TME), 0, nullptr, 0);
  char name[9];
  std::snprintf(name, sizeof name, "TME%05u", ++g_tme_seq % 100000);
  INIT_SRC_PATH(fdb, " MU", "00", name, kPathData);
  if (!FM_CREATE(fdb, com->base_scope, 0, kFoCreateOpen | kFoNoDict, 0x0F, 0)) {
    checkstat(fdb->status, "open_tme_fi() - Cannot create TME file\n", kModule, __LINE__);
    return nullptr;
  }
  return fdb->fi_arb.get();
}

// Turns the file's elements into one row for each occurrence and leaves rec_port_len at the
// portable length of the record. Null when either file cannot be opened; a TME file already made
// is then dropped.
arb *fill_tme_fi(FDB *fdb, const log_path *lp, arb *msg1, arb *msg2) {
  arb *t = open_tme_fi(fdb);
  if (t == nullptr) return nullptr;
  arb *el = open_struct_fi(lp, 2, msg1, msg2);
  if (el == nullptr) {
    FM_CLOSE(t, kAoCloseDel);
    return nullptr;
  }
  std::vector<DELEM> elems;
  DELEM e;
  // The structure file holds the file's own elements only.
  if (first(el, 2))
    while (next(el, &e, sizeof e)) elems.push_back(e);
  close_struct_fi(el);
  u16 p_off = 0;
  rec_port_len = 0;
  for (const DELEM &d : elems) {
    if (d.fld_class >= kFcGroup && d.fld_class <= kFcSynonym) continue;
    const u16 occurs = d.occurs == 0 ? 1 : d.occurs;
    u8 type = 0;
    switch (d.elem_type) {
      case ET_ALP:
      case ET_ALP_ITEM:
        type = kTmAlpha;
        break;
      case ET_BIN:
        type = d.signed_flag == '1' ? kTmSigned : kTmUnsigned;
        break;
      case ET_PD:
        type = kTmPacked;
        break;
      case ET_LOG:
        type = kTmLogic;
        break;
      case ET_PD_VAR:
        type = kTmPackedVar;
        break;
      case ET_DATE_UNIV:
        type = kTmUniv;
        break;
      case ET_DATE_ALP_JUL:
      case ET_DATE_ALP:
      case ET_DATE_BIN_JUL:
      case ET_DATE_BIN:
      case ET_DATE_PD_JUL:
      case ET_DATE_PD: {
        char m[60];
        // Compiled on a copy, since msk_put below needs the mask as the dictionary has it and
        // compiles it itself.
        std::memcpy(m, d.elem_msk, 60);
        date_blk b{};
        b.msk = m;
        b.msk_len = 60;
        b.hi = d.hi_digits;
        b.lo = d.lo_digits;
        b.type = d.elem_type;
        b.ampm = 1;
        if (cv_cmpl_date_msk(&b) != d.elem_len) sys_err(kModule, __LINE__, "fill_tme_fi() - bad element length");
        // Each occurrence has a row of its own and so a mask under its own offset: a date of 8
        // bytes at 20 occurring 3 times needs the offsets 20, 28 and 36.
        for (u16 k = 0; k < occurs; ++k)
          msk_put(0, static_cast<u16>(d.elem_off + k * d.elem_len), d.elem_msk, d.hi_digits, d.lo_digits, d.elem_type);
        const u8 map[] = {0, 0, 0, 9, 10, 0, 11, 12, 0, 13, 14};
        type = map[d.elem_type];
        break;
      }
      default:
        sys_err(kModule, __LINE__, "fill_tme_fi() - bad data type %d", d.elem_type);
        continue;
    }
    u16 n_off = d.elem_off;
    for (u16 k = 0; k < occurs; ++k) {
      TME m{n_off, 0, d.elem_len, 0, type, d.hi_digits, d.lo_digits, 0};
      update_tme_blk(&m, p_off, d.hi_digits, d.lo_digits);
      if (m.p_len == 0) break;
      if (!put(t, &m, sizeof m)) checkstat(t->status, "fill_tme_fi() - Cannot write TME file\n", kModule, __LINE__);
      p_off = static_cast<u16>(p_off + m.p_len + 1);
      n_off = static_cast<u16>(n_off + d.elem_len);
      // Leaves out the separator after the last field: text fields of 4 and 6 bytes give 11, while
      // p_off stands at 12.
      rec_port_len = static_cast<u16>(m.p_off + m.p_len);
    }
  }
  return t;
}

// Sets the cursor on the first row. With a file the rows come from it and msk_class stays as the
// caller had it; without one lp picks a static table, which must already be prepared. False when
// the layout is empty or no table matches.
bool start_tme(tme_cur *c, arb *file, const log_path *lp) {
  c->file = file;
  c->row = nullptr;
  c->e = nullptr;
  if (file != nullptr) {
    if (!first(file, 0) || !next(file, &c->buf, sizeof c->buf)) {
      if (file->status != kFsEof) checkstat(file->status, "start_tme() - Cannot start TME file\n", kModule, __LINE__);
      return false;
    }
    c->e = &c->buf;
    return true;
  }
  u8 t = 0;
  if (std::memcmp(lp->app, "0AD", 3) == 0 && std::memcmp(lp->file, "ELEMENT ", 8) == 0) t = kTblElem;
  if (std::memcmp(lp->app, "0AD", 3) == 0 && std::memcmp(lp->file, "STMT    ", 8) == 0) t = kTblStmt;
  if (std::memcmp(lp->app, "0AD", 3) == 0 && std::memcmp(lp->file, "FILE    ", 8) == 0) t = kTblFile;
  if (t == 0) {
    sys_err(kModule, __LINE__, "start_tme() - bad file type");
    return false;
  }
  c->msk_class = 1;
  c->row = c->e = tme_table(t);
  return true;
}

bool rdnxt_tme(tme_cur *c) {
  if (c->file == nullptr) {
    if (c->row == nullptr) return false;
    ++c->row;
    // End rows and chain separators both have type 0. The cursor is spent after false: another
    // call would step beyond that row.
    c->e = c->row->type == 0 ? nullptr : c->row;
    return c->e != nullptr;
  }
  if (next(c->file, &c->buf, sizeof c->buf)) return true;
  if (c->file->status != kFsEof) sys_err(kModule, __LINE__, "rdnxt_tme() - Cannot read tme file");
  c->e = nullptr;
  return false;
}

// Cuts the record image into groups of 1000 bytes and gives each the three header rows, then the
// data fields that fall into it. The groups share one file and are told apart by spare; init_group
// picks one out.
arb *bld_init_tme(arb *data, const log_path *lp, u16 rec_len, u32 *len) {
  FDB f{};
  arb *t = open_tme_fi(&f);
  if (t == nullptr) return nullptr;
  fill_src_tme_tbl(kTblInit);
  std::vector<TME> fields;
  tme_cur c;
  if (start_tme(&c, data, lp)) do {
      fields.push_back(*c.e);
    } while (rdnxt_tme(&c));
  // Rounded up: 2500 bytes make 3 groups. A length of 0 still gives one, and 65535 gives 66, which
  // fits spare and the mask class.
  const u32 groups = rec_len == 0 ? 1 : (rec_len + 999u) / 1000u;
  *len = 0;
  for (u32 g = 0; g < groups; ++g) {
    const u32 lo = g * 1000u, hi = lo + 1000u;
    for (const TME *h = tme_table(kTblInit); h->n_len != 0; ++h) {
      TME r = *h;
      r.spare = static_cast<u8>(g);
      if (!put(t, &r, sizeof r)) checkstat(t->status, "Bad INIT_TME write ", kModule, __LINE__);
    }
    u32 p_off = 26;
    for (const TME &e : fields) {
      if (e.n_off + e.n_len <= lo || e.n_off >= hi) continue;
      TME m = e;
      if (e.n_off < lo || e.n_off + e.n_len > hi) {
        // A field the chunks cut travels as the bytes of each chunk; only
        // text is cut so (the chunk bounds fall inside no number).
        if (e.type != kTmAlpha) {
          sys_err(kModule, __LINE__, "bld_init_tme() - field across an image chunk");
          continue;
        }
        // Text of 20 bytes at 990 becomes 10 bytes at 990 in group 0 and 10 at 1000 in group 1.
        const u32 from = e.n_off < lo ? lo : e.n_off;
        const u32 to = e.n_off + e.n_len > hi ? hi : e.n_off + e.n_len;
        m.n_off = static_cast<u16>(from);
        m.n_len = m.p_len = static_cast<u16>(to - from);
      }
      // Kept before the shift, as the data file's masks are stored under the offset in the data
      // record.
      const u16 data_off = m.n_off;
      m.n_off = static_cast<u16>(13 + m.n_off - lo);
      m.p_off = static_cast<u16>(p_off);
      m.spare = static_cast<u8>(g);
      if (m.type >= kTmDateFirst && m.type <= kTmDateLast) {
        date_blk b{};
        char mk[60];
        if (msk_get(0, data_off, &b, mk)) {
          // The mask stays as the data file's compiled it.
          msk_rec r{};
          // The classes from 2 up keep the groups apart, since each counts its offsets from 13
          // again. Group 1 at offset 13 has the key 3 * 65536 + 13 = 196621.
          r.key = static_cast<u32>(2 + g) << 16 | m.n_off;
          std::memcpy(r.msk, mk, 60);
          r.hi = b.hi;
          r.lo = b.lo;
          r.type = b.type;
          r.julian = b.julian;
          r.ampm = b.ampm;
          msk_rec old{};
          old.key = r.key;
          if (rd(g_msk, &old, kMskLen, 0, kAoEqual | kAoHold) ? !reput(g_msk, &r, kMskLen) : !put(g_msk, &r, kMskLen))
            checkstat(g_msk->status, "Bad MSK file write", kModule, __LINE__);
        }
      }
      if (!put(t, &m, sizeof m)) checkstat(t->status, "Bad INIT_TME write ", kModule, __LINE__);
      p_off += m.p_len + 1u;
    }
    // Only the first group's length is reported, less the last separator; group_len gives that of
    // the others.
    if (g == 0) *len = p_off - 1;
  }
  return t;
}

}  // namespace velt
