// The PORT file of a transfer: its descriptor and path, the open and the
// replace, logical records in pieces of at most 900 characters, and the
// structure section (the file's STRUCT file: contents, FILE, INITIAL and
// ELEMENT records) written and skipped.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_int.h"
#include "dict/mu.h"
#include "dict/mu_xfer.h"
#include "types/date.h"

using namespace velt::dd;

namespace velt {
// Moves the portable form of a file to and from disk as records of at most 900 characters. Longer
// logical records are cut into pieces on writing and joined again on reading, so both sides must
// work from the same length. bld_port_struct writes the structure section as contents, FILE,
// INITIAL and ELEMENT records and one blank record, and read_port_struct passes over it in that
// order. INITIAL records vary in length, which both take from the layout bld_init_tme builds. The
// table conversions need fill_src_tme_tbl to have run for their table.
bool msk_get(u8 cls, u16 off, date_blk *b, char *mask60);
}

namespace {

constexpr const char *kModule = "MU";
constexpr u16 kPiece = 900;
constexpr u16 kStructLen = 1016;

// The path follows the application in lp: 0AD goes by its source application and version, 0LA and
// 0SA have paths of their own, and the rest go by database, application and version. The
// fixed-width fields are first copied into strings with a closing zero.
void port_fdb(FDB *fdb, const log_path *lp) {
  *fdb = fm_fdb;
  INIT_FDB(fdb, kClassDisk, kPiece, 1, nullptr, 0);
  char file[9];
  std::memcpy(file, lp->file, 8);
  file[8] = 0;
  char ver[3] = {lp->ver[0], lp->ver[1], 0};
  if (std::memcmp(lp->app, "0AD", 3) == 0) {
    char ap[4] = {lp->src_app[0], lp->src_app[1], lp->src_app[2], 0};
    char sv[3] = {lp->src_ver[0], lp->src_ver[1], 0};
    INIT_SRC_PATH(fdb, ap, sv, file, kPathPortdata);
  } else if (std::memcmp(lp->app, "0LA", 3) == 0) {
    INIT_LA_PATH(fdb, ver, file, kPathPortdata);
  } else if (std::memcmp(lp->app, "0SA", 3) == 0) {
    INIT_SA_PATH(fdb, file, kPathPortdata);
  } else {
    char ap[4] = {lp->app[0], lp->app[1], lp->app[2], 0};
    char db[4] = {lp->db[0], lp->db[1], lp->db[2], 0};
    INIT_DB_PATH(fdb, db, ap, ver, file, kPathPortdata);
  }
}

u8 next_port(arb *a, char *buf) {
  SET_BLANK(buf, kPiece);
  a->rec = reinterpret_cast<u8 *>(buf);
  a->max_len = kPiece;
  a->options = 0;
  return fm_rdnxt(a);
}

void struct_fdb(const log_path *lp, FDB *out) {
  FDB data = fm_fdb;
  data.path = *lp;
  data.path.kind = kPathData;
  velt::fm_struct_fdb(&data, out);
}

}  // namespace

namespace velt {

arb *open_port_fi(FDB *fdb, const log_path *lp, arb *msg1, arb *msg2) {
  port_fdb(fdb, lp);
  if (FM_OPEN(fdb, com->base_scope, 0x4800, 0x0F, 0)) return fdb->fi_arb.get();
  db_err(fdb->status, lp, msg1, msg2);
  return nullptr;
}

bool replace_port_fi(FDB *fdb, const log_path *lp, arb *msg1, arb *msg2) {
  port_fdb(fdb, lp);
  // Works on a copy so that the delete leaves fdb as port_fdb set it for the create. A file that
  // does not exist yet is no error.
  FDB s = *fdb;
  if (!FM_SCRATCH(&s, 0x880) && s.status != kFsNoFile) db_err(s.status, lp, msg1, msg2);
  if (!FM_CREATE(fdb, com->base_scope, 0, 0x4002 | kFoSysdirOpt, 0x0F, 0)) {
    db_err(fdb->status, lp, msg1, msg2);
    return false;
  }
  return true;
}

bool rdnxt_port_fi(arb *a, char *buf, u32 len, bool *cut) {
  char piece[kPiece];
  *cut = false;
  u32 at = 0;
  bool any = false;
  std::memset(buf, ' ', len);
  // A record of 2000 characters takes three reads of 900, 900 and 200. One of length 0 still takes
  // one read, as wrt_port_rec writes one piece for it.
  while (at < len || (len == 0 && !any)) {
    if (!next_port(a, piece)) {
      if (a->status == kFsEof) {
        // Part of a record is not a record.
        *cut = any;
        return false;
      }
      if (a->status != kFsRecLen) {
        checkstat(a->status, "rdnxt_port_fi() - Cannot read PORT file\n", kModule, __LINE__);
        return false;
      }
      std::snprintf(ut_dbg, sizeof ut_dbg, "Warning ! Incorrect record size, larger than %d", a->rec_len);
      const u8 t = com->trace;
      com->trace = 1;
      TRACE();
      com->trace = t;
    } else if (a->rec_len != kPiece && a->rec_len != (len - at < kPiece ? len - at : kPiece)) {
      std::snprintf(ut_dbg, sizeof ut_dbg, "Warning ! Incorrect record size, larger than %d", a->rec_len);
      TRACE();
    }
    any = true;
    const u32 n = len - at < kPiece ? len - at : kPiece;
    std::memcpy(buf + at, piece, n);
    at += n;
    if (len == 0) break;
  }
  return true;
}

bool wrt_port_rec(arb *a, const char *buf, u32 len) {
  u32 at = 0;
  do {
    const u32 n = len - at < kPiece ? len - at : kPiece;
    // The file manager keeps the buffer's address: a piece on this stack.
    char piece[kPiece];
    std::memcpy(piece, buf + at, n);
    a->rec = reinterpret_cast<u8 *>(piece);
    a->rec_len = static_cast<u16>(n);
    a->options = 0;
    if (!fm_write(a)) {
      checkstat(a->status, "Bad PORT file write ", kModule, __LINE__);
      return false;
    }
    at += n;
  } while (at < len);
  return true;
}

// Converts a record through a static table into text of the table's
// length.
bool tbl_to_port(u8 table, const u8 *rec, std::vector<char> *out) {
  out->assign(tme_table_len(table) + 1u, ' ');
  bool ok = true;
  // Conversion goes on after a failure, but only the first fault is kept; cnv_fault ends as 0 when
  // every row converted.
  u32 fault = 0;
  for (const TME *e = tme_table(table); e->n_len != 0; ++e)
    if (!native_to_port(e, 1, rec, out->data()) && ok) {
      ok = false;
      fault = cnv_fault;
    }
  out->resize(tme_table_len(table));
  cnv_fault = fault;
  return ok;
}

bool tbl_to_native(u8 table, const char *text, u8 *rec) {
  bool ok = true;
  for (const TME *e = tme_table(table); e->n_len != 0; ++e) ok = port_to_native(e, 1, rec, text) && ok;
  return ok;
}

// The INITIAL layout's elements of one group (an INITIAL record's chunk).
std::vector<TME> init_group(arb *init_tme, u32 group) {
  std::vector<TME> out;
  TME e;
  if (first(init_tme, 0))
    while (next(init_tme, &e, sizeof e))
      if (e.spare == group) out.push_back(e);
  return out;
}

u32 group_len(const std::vector<TME> &g) {
  // Takes the furthest end, not the last row's, so the row order does not matter. An empty group
  // gives 0.
  u32 end = 0;
  for (const TME &e : g)
    if (e.p_off + e.p_len > end) end = e.p_off + e.p_len;
  return end;
}

bool bld_port_struct(arb *port, const log_path *lp, arb *layout, arb *msg1, arb *msg2) {
  FDB s{};
  struct_fdb(lp, &s);
  if (!FM_OPEN(&s, com->base_scope, 0, 0x0F, 0x0F)) {
    db_err(kFsNoStructFile, lp, msg1, msg2);
    return false;
  }
  arb *sa = s.fi_arb.get();
  u8 rec[kStructLen];
  std::vector<char> text;
  fill_src_tme_tbl(kTblToc);
  fill_src_tme_tbl(kTblFile);
  fill_src_tme_tbl(kTblElem);
  bool ok = first(sa, 0) && next(sa, rec, kStructLen);
  if (!ok) checkstat(sa->status, "Bad STRUCT file read ", kModule, __LINE__);
  const u32 inits = ok ? get_u32le(rec) : 0;
  if (ok) {
    ok = tbl_to_port(kTblToc, rec, &text) && wrt_port_rec(port, text.data(), static_cast<u32>(text.size()));
  }
  u16 rec_len = 0;
  if (ok && !next(sa, rec, kStructLen)) {
    checkstat(sa->status, "Bad STRUCT file read ", kModule, __LINE__);
    ok = false;
  }
  if (ok) {
    // The native record length decides how many INITIAL groups bld_init_tme lays out, so the FILE
    // record has to be read before it.
    rec_len = get_u16le(rec + kFiRecLen);
    ok = tbl_to_port(kTblFile, rec, &text) && wrt_port_rec(port, text.data(), static_cast<u32>(text.size()));
  }
  u32 ilen = 0;
  arb *it = ok ? bld_init_tme(layout, lp, rec_len, &ilen) : nullptr;
  for (u32 i = 0; ok && it != nullptr && i < inits; ++i) {
    std::memset(rec, 0, sizeof rec);
    if (!next(sa, rec, kStructLen)) {
      checkstat(sa->status, "Bad STRUCT file read ", kModule, __LINE__);
      ok = false;
      break;
    }
    // The chunk number lies behind the 8 and 1 bytes that open the INITIAL header. Chunks count
    // from 1 and groups from 0, so chunk 2 is group 1; chunk 0 is taken as group 0.
    const u32 chunk = get_u32le(rec + 9);
    const std::vector<TME> g = init_group(it, chunk == 0 ? 0 : chunk - 1);
    const u32 len = group_len(g);
    text.assign(len + 1u, ' ');
    for (const TME &e : g) {
      // A field beyond the image of a short record is left blank.
      if (e.n_off + e.n_len > kStructLen) continue;
      // Masks of the 13-byte header are under class 1, those of the image under 2 plus the group,
      // as bld_init_tme stored them: chunk 2 reads class 3.
      const u8 cls = static_cast<u8>(e.n_off < 13 ? 1 : 2 + (chunk == 0 ? 0 : chunk - 1));
      if (!native_to_port(&e, cls, rec, text.data())) ok = false;
    }
    ok = ok && wrt_port_rec(port, text.data(), len);
  }
  if (it != nullptr) FM_CLOSE(it, kAoCloseDel);
  // Whatever follows the INITIAL records is taken as ELEMENT records; a read that returns nothing
  // ends the loop, not the count in the contents record.
  while (ok && next(sa, rec, kStructLen)) {
    ok = tbl_to_port(kTblElem, rec, &text) && wrt_port_rec(port, text.data(), static_cast<u32>(text.size()));
  }
  if (ok) {
    // A blank record of an ELEMENT's portable width, 724, closes the section; read_port_struct
    // counts on it.
    const std::vector<char> end(724, ' ');
    ok = wrt_port_rec(port, end.data(), 724);
  }
  // A structure the section's fields cannot carry is not written at all.
  if (!ok && cnv_fault != 0) db_err(cnv_fault, lp, msg1, msg2);
  FM_CLOSE(sa, 0);
  return ok;
}

// Reads the next INITIAL record of the section: its pieces (the first one
// says its chunk, and so its length).
bool read_init_rec(arb *port, arb *init_tme, std::vector<char> *text, u32 *chunk) {
  char piece[kPiece];
  if (!next_port(port, piece)) return false;
  u64 c = 0;
  // The chunk number is the header's third field: 8 and 4 characters with a separator each put it
  // at 14, and positions 14 to 23 hold its ten digits. A character that is no digit counts as 0.
  for (int i = 14; i < 24; ++i) c = c * 10 + static_cast<u64>(piece[i] >= '0' && piece[i] <= '9' ? piece[i] - '0' : 0);
  *chunk = static_cast<u32>(c);
  const u32 len = group_len(init_group(init_tme, *chunk == 0 ? 0 : *chunk - 1));
  // Never below 901, because the first piece is copied whole even when the record is shorter.
  text->assign(len + 1u > kPiece ? len + 1u : kPiece + 1u, ' ');
  std::memcpy(text->data(), piece, kPiece);
  for (u32 at = kPiece; at < len; at += kPiece) {
    if (!next_port(port, piece)) return false;
    std::memcpy(text->data() + at, piece, len - at < kPiece ? len - at : kPiece);
  }
  return true;
}

bool read_port_struct(arb *port, arb *layout, const log_path *lp, u16 rec_len) {
  char piece[kPiece];
  fill_src_tme_tbl(kTblToc);
  if (!next_port(port, piece)) {
    checkstat(port->status, "Bad STRUCT file read ", kModule, __LINE__);
    return false;
  }
  u8 toc[8] = {};
  tbl_to_native(kTblToc, piece, toc);
  const u32 inits = get_u32le(toc), elems = get_u32le(toc + 4);
  // The FILE record is read only to get past it; at 625 characters it fits one piece.
  if (!next_port(port, piece)) {
    checkstat(port->status, "Bad PORT file read ", kModule, __LINE__);
    return false;
  }
  u32 ilen = 0;
  // rec_len has to be the record length the section was written for, or the INITIAL records would
  // be expected in the wrong number of pieces and the reading would fall out of step.
  arb *it = bld_init_tme(layout, lp, rec_len, &ilen);
  bool ok = it != nullptr;
  std::vector<char> text;
  for (u32 i = 0; ok && i < inits; ++i) {
    u32 chunk = 0;
    ok = read_init_rec(port, it, &text, &chunk);
    if (!ok) checkstat(port->status, "Bad STRUCT file read ", kModule, __LINE__);
  }
  if (it != nullptr) FM_CLOSE(it, kAoCloseDel);
  // Runs one more time than the ELEMENT count, for the closing blank record.
  for (u32 i = 0; ok && i <= elems; ++i)
    if (!next_port(port, piece)) {
      checkstat(port->status, "Bad PORT file read ", kModule, __LINE__);
      ok = false;
    }
  return ok;
}

}  // namespace velt
