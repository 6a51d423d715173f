// Descriptions of native data files: the file descriptor with its keys and
// segments from the file's FILE and ELEMENT records (the design files, or
// the copy in the file's structure file), the element records behind it,
// and the open of a described file.
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/dd_int.h"
#include "dict/dd_struct.h"
#include "dict/mu.h"
#include "dict/mu_xfer.h"
#include "native/brf.h"

using namespace velt::dd;

namespace {

constexpr const char *kModule = "MU";
constexpr u16 kStructLen = 1016;
// The design files are the dictionary itself: opened without a structure
// file of their own.
constexpr u32 kDesignOpen = kFoNoDict;

struct design_fdb {
  FDB fdb;
  KDB kdb[kCatKeys];
  SDB sdb[kCatSegs];
};

bool is(const char *field, const char *text, u32 n) { return std::memcmp(field, text, n) == 0; }

// The application and version of the design files behind a path: a 0AD
// path's source application; version "00" for the built-in applications.
void design_app(const log_path *lp, char ap[4], char ver[3]) {
  const bool design = is(lp->app, "0AD", 3);
  std::memcpy(ap, design ? lp->src_app : lp->app, 3);
  ap[3] = 0;
  std::memcpy(ver, design ? lp->src_ver : lp->ver, 2);
  if (IS_ZOZ_AP(ap)) std::memcpy(ver, "00", 2);
  ver[2] = 0;
}

void struct_fdb(const log_path *lp, FDB *out) {
  FDB data = fm_fdb;
  data.path = *lp;
  data.path.kind = kPathData;
  velt::fm_struct_fdb(&data, out);
}

// Reads the next record of a file without keys.
bool next_rec(arb *a, u8 *rec) { return next(a, rec, kStructLen) != 0; }

// The FILE record from the structure file; false with the status in fdb.
bool struct_file_rec(const log_path *lp, FDB *fdb, u8 *fi, u32 counts[2]) {
  // The first record holds two counts, the INITIAL records and then the ELEMENT records; the
  // second is the FILE record, of which fi gets kFileRecLen bytes.
  FDB s{};
  struct_fdb(lp, &s);
  if (!FM_OPEN(&s, com->level, 0, 1, 0x0F)) {
    fdb->status = s.status;
    return false;
  }
  arb *a = s.fi_arb.get();
  u8 rec[kStructLen];
  bool ok = first(a, 0) && next_rec(a, rec);
  if (ok) {
    counts[0] = get_u32le(rec);
    counts[1] = get_u32le(rec + 4);
    if (!next_rec(a, rec)) {
      checkstat(a->status, "Bad STRUCT file record read ", kModule, __LINE__);
      ok = false;
    }
    std::memcpy(fi, rec, kFileRecLen);
  }
  if (!ok) fdb->status = a->status != 0 ? a->status : kFsNoStructRec;
  FM_CLOSE(a, 0);
  return ok;
}

// The memory ELEMENT file of the last structure file read.
arb *g_struct_elems = nullptr;

// The element records of one key into the SDBs, at most room of them;
// their count.
u16 group_segs(arb *el, const DELEM &head, SDB *out, u16 room, bool *found_last) {
  DELEM m;
  std::memcpy(&m, &head, sizeof m);
  u16 n = 0;
  *found_last = false;
  while (next(el, &m, sizeof m)) {
    if (std::memcmp(m.fi_name, head.fi_name, 8) != 0) break;
    // Group marks inside the group give no segments, but one of them may still be the last member,
    // so the test below runs for them too.
    if (m.fld_class != kFcGroup && m.fld_class != kFcGroupEnd) {
      if (m.elem_type == ET_ALP_NOCNV || m.elem_type == ET_NONE)
        velt::sys_err(kModule, __LINE__, "bld_kdb() - bad data type");
      // Each member takes its own direction character, as the process
      // compiler's descriptors do; the key's own direction turns them.
      const DELEM *p = &m;
      // Once room is used up a null destination is passed and n goes on counting. The result may
      // therefore be above room, and bld_kdb sees by it that the key does not agree with the FILE
      // record.
      n = static_cast<u16>(n + velt::dd_key_segs(&p, 1, static_cast<u8>(m.key_dir), n < room ? out + n : nullptr,
                                                 n < room ? static_cast<u16>(room - n) : 0));
    }
    if (std::memcmp(m.elem_name, head.base_name, 22) == 0) {
      *found_last = true;
      break;
    }
  }
  if (!*found_last) velt::sys_err(kModule, __LINE__, "Bld_kdb() - group thru not found");
  return n;
}

}  // namespace

namespace velt {

mm_pool_rec *mu_pool_get() {
  if (mu_pool == nullptr) mu_pool = mm_create_pool(" MU_POOL   ", com->base_scope);
  return mu_pool;
}

void mu_forget_start() {
  g_struct_elems = nullptr;
  msk_forget();
  // Key and segment arrays handed out earlier go with the pool, so descriptors built before this
  // call must not be used after it.
  if (mu_pool != nullptr) mm_destroy_pool(mu_pool);
  mu_pool = nullptr;
}

}  // namespace velt

bool bld_kdb(arb *el, const char *file, u32 seq, u8 seg_cnt, u16 key_len, KDB *kdb, SDB *sdb) {
  DELEM e;
  SET_BLANK(&e, sizeof e);
  std::memcpy(e.fi_name, file, 8);
  e.seq_no = seq;
  // The element is found by file name and sequence number; group_segs reads on from this place in
  // el, so no other read may come between.
  if (!rd(el, &e, sizeof e, 2, kAoEqual)) return false;
  *kdb = fm_kdb;
  u8 flags = e.dup_opt == '1' ? kKeyDups : e.dup_opt == ' ' ? 0x11 : 0;
  if (e.key_no == 0) flags |= 0x04;
  if (e.key_type == 2) flags |= kKeyNoNull;
  INIT_KDB(kdb, e.key_no, static_cast<u8>(e.key_dir), flags, sdb, seg_cnt);
  kdb->key_len = static_cast<u8>(key_len);
  u16 n = 0;
  if (e.fld_class != kFcGroup && e.fld_class != kFcGroupEnd) {
    const u32 occurs = e.occurs == 0 ? 1 : e.occurs;
    if (key_len != e.elem_len * occurs) velt::sys_err(kModule, __LINE__, "bld_kdb() - key size mismatch");
    if (e.elem_type == ET_ALP_NOCNV || e.elem_type == ET_NONE)
      velt::sys_err(kModule, __LINE__, "Bld_kdb() - bad data type");
    const DELEM *p = &e;
    // The key's own direction already went into INIT_KDB, so the segments of a lone element are
    // built ascending; passing key_dir here would apply it twice.
    n = velt::dd_key_segs(&p, 1, kAscending, sdb, seg_cnt);
  } else {
    bool found_last = false;
    n = group_segs(el, e, sdb, seg_cnt, &found_last);
  }
  // A key whose members give other segments than the FILE record counts
  // cannot be described.
  if (n != seg_cnt) {
    el->status = kFsNotCompiled;
    return false;
  }
  return true;
}

arb *open_struct_fi(const log_path *lp, u8 source, arb *msg1, arb *msg2) {
  char ap[4], ver[3];
  design_app(lp, ap, ver);
  if (source == 1) {
    design_fdb d{};
    INIT_DELEM_FDB(&d.fdb, d.kdb, d.sdb, ap, ver);
    if (!FM_OPEN(&d.fdb, com->base_scope, kDesignOpen, 1, 0x0F)) {
      checkstat(d.fdb.status, "Bad ELEMENT file open ", kModule, __LINE__);
      return nullptr;
    }
    return d.fdb.fi_arb.get();
  }
  FDB s{};
  struct_fdb(lp, &s);
  if (!FM_OPEN(&s, com->level, 0, 1, 0x0F)) {
    db_err(s.status, lp, msg1, msg2);
    return nullptr;
  }
  arb *sa = s.fi_arb.get();
  // One memory ELEMENT file is kept at a time. An arb returned by an earlier call with source 2 is
  // closed and deleted here and must no longer be used.
  if (g_struct_elems != nullptr) {
    FM_CLOSE(g_struct_elems, kAoCloseDel);
    g_struct_elems = nullptr;
  }
  design_fdb m{};
  INIT_DELEM_FDB(&m.fdb, m.kdb, m.sdb, " MU", "00");
  m.fdb.fi_class = kClassMemory;
  if (!FM_CREATE(&m.fdb, com->level, 0, kFoCreateOpen, 0x0F, 0)) {
    checkstat(m.fdb.status, "Bad create of MEMORY ELEMENT file ", kModule, __LINE__);
    FM_CLOSE(sa, 0);
    return nullptr;
  }
  arb *ma = m.fdb.fi_arb.get();
  velt::rs::struct_snap snap;
  if (!velt::rs::read_struct(sa, &snap, false)) {
    checkstat(sa->status, "Bad STRUCT file read ", kModule, __LINE__);
    FM_CLOSE(sa, 0);
    FM_CLOSE(ma, kAoCloseDel);
    return nullptr;
  }
  // The transfer numbers the fields by their place in the file.
  for (u32 pos = 0; pos < snap.n_elem; ++pos) {
    DELEM e;
    std::memcpy(&e, snap.elem_rec(pos), sizeof e);
    // The place counts from 0: the third element gets 2 and 0 in its add stamp, in place of what
    // the structure file held there.
    e.add_stamp[0] = pos;
    e.add_stamp[1] = 0;
    if (!put(ma, &e, sizeof e)) checkstat(ma->status, "Bad MEMORY ELEMENT write ", kModule, __LINE__);
  }
  FM_CLOSE(sa, 0);
  g_struct_elems = ma;
  return ma;
}

bool mu_bld_native_fdb(FDB *fdb, const log_path *lp, u8 source, arb *msg1, arb *msg2) {
  *fdb = fm_fdb;
  mm_pool_rec *pool = velt::mu_pool_get();
  char ap[4], ver[3];
  design_app(lp, ap, ver);
  const char file[9] = {
      lp->file[0], lp->file[1], lp->file[2], lp->file[3], lp->file[4], lp->file[5], lp->file[6], lp->file[7], 0};
  // The ELEMENT and FILE design files are described by their built-in descriptors; no record is
  // read for them, whatever the source.
  if (is(lp->app, "0AD", 3) && (is(lp->file, "ELEMENT ", 8) || is(lp->file, "FILE    ", 8))) {
    const bool elem = is(lp->file, "ELEMENT ", 8);
    auto *kdb = static_cast<KDB *>(MM_ALLOC(pool, kCatKeys * sizeof(KDB)));
    auto *sdb = static_cast<SDB *>(MM_ALLOC(pool, kCatSegs * sizeof(SDB)));
    (elem ? INIT_DELEM_FDB : INIT_DFI_FDB)(fdb, kdb, sdb, ap, ver);
    fdb->access = 0x0F;
    fdb->share = 0;
    return true;
  }
  fdb->path = *lp;
  fdb->path.kind = kPathData;
  if (is(lp->app, "0AD", 3))
    INIT_SRC_PATH(fdb, ap, ver, file, kPathData);
  else if (is(lp->app, "0LA", 3))
    INIT_LA_PATH(fdb, ver, file, kPathData);
  else if (is(lp->app, "0SA", 3))
    INIT_SA_PATH(fdb, file, kPathData);
  u8 fi[kFileRecLen];
  if (source == 1) {
    design_fdb d{};
    INIT_DFI_FDB(&d.fdb, d.kdb, d.sdb, ap, ver);
    if (!FM_OPEN(&d.fdb, com->base_scope, kDesignOpen, 1, 0x0F)) {
      checkstat(d.fdb.status, "bld_native_fdb - Cannot open file ", kModule, __LINE__);
      fdb->status = d.fdb.status;
      return false;
    }
    arb *a = d.fdb.fi_arb.get();
    SET_BLANK(fi, kFileRecLen);
    std::memcpy(fi, lp->file, 8);
    const bool found = rd(a, fi, kFileRecLen, 0, kAoEqual) != 0;
    if (!found) {
      fdb->status = a->status;
      checkstat(a->status, "bld_native_fdb() - Cannot read files file\n", kModule, __LINE__);
    }
    FM_CLOSE(a, 0);
    if (!found) return false;
  } else {
    u32 counts[2] = {};
    if (!struct_file_rec(lp, fdb, fi, counts)) return false;
  }
  // A damaged record cannot say more keys than a file has.
  const u8 keys = fi[kFiOrg] == kOrgKeyed ? fi[kFiKeyCnt] : 0;
  if (keys > 17) {
    fdb->status = kFsKeyCount;
    return false;
  }
  u32 total = 0;
  // The segments of the keys lie one behind another in one array. Counts of 2, 1 and 3 give 6,
  // with the keys' parts starting at 0, 2 and 3.
  for (u8 i = 0; i < keys; ++i) total += fi[kFiKeySegs + i];
  KDB *kdb = keys != 0 ? static_cast<KDB *>(MM_ALLOC(pool, keys * sizeof(KDB))) : nullptr;
  SDB *sdb = total != 0 ? static_cast<SDB *>(MM_ALLOC(pool, total * sizeof(SDB))) : nullptr;
  fdb->var_len = fi[kFiVarLen] == '1' ? 1 : 0;
  fdb->org = fi[kFiOrg];
  fdb->rec_len = get_u16le(fi + kFiRecLen);
  fdb->key_cnt = keys;
  fdb->access = 0x0F;
  fdb->share = 0;
  fdb->fi_class = fi[kFiClass];
  fdb->attr = static_cast<u8>((fi[20] == '1' ? 2 : 0) | (fi[21] == '1' ? 4 : 0));
  std::memcpy(fdb->struct_date, fi + kFiStructDate, 8);
  fdb->kdb = nullptr;
  arb *el = open_struct_fi(lp, source, msg1, msg2);
  if (el == nullptr) {
    // open_struct_fi reports its own failure but does not write to fdb, so a status is put in here
    // for the caller.
    if (fdb->status == 0) fdb->status = kFsNoStructFile;
    return false;
  }
  bool ok = true;
  if (keys != 0) {
    fdb->kdb = kdb;
    u32 at = 0;
    for (u8 i = 0; i < keys; ++i) {
      const u8 n = fi[kFiKeySegs + i];
      if (!bld_kdb(el, reinterpret_cast<const char *>(fi), get_u32le(fi + kFiKeySeq + 4 * i), n,
                   get_u16le(fi + kFiKeyLen + 2 * i), &kdb[i], sdb + at)) {
        // The loop goes on after a bad key, so that each one is reported; fdb keeps the status of
        // the last. The index at moves on by the count in the FILE record in either case, which
        // keeps the later keys in their own part.
        db_err(el->status, lp, msg1, msg2);
        fdb->status = el->status;
        ok = false;
      }
      at += n;
    }
  }
  if (source == 1) {
    FM_CLOSE(el, 0);
  } else {
    // The memory file was made for this call. g_struct_elems is cleared with it, or the next
    // open_struct_fi would close it a second time.
    FM_CLOSE(el, kAoCloseDel);
    g_struct_elems = nullptr;
  }
  return ok;
}

void close_struct_fi(arb *el) {
  if (el == nullptr) return;
  if (el == g_struct_elems) g_struct_elems = nullptr;
  FM_CLOSE(el, kAoCloseDel);
}

arb *open_native_fi(bool to_native, FDB *fdb, const log_path *lp, arb *msg1, arb *msg2) {
  if (!mu_bld_native_fdb(fdb, lp, 2, msg1, msg2)) return nullptr;
  const u32 options = to_native ? 0x4000 : 8;
  // A busy file gets a second try with the last argument 0x0F in place of 0. Another status is
  // final and stays in fdb.
  if (FM_OPEN(fdb, com->base_scope, options, 0x0F, 0)) return fdb->fi_arb.get();
  if (fdb->status == kFsBusy && FM_OPEN(fdb, com->base_scope, options, 0x0F, 0x0F)) return fdb->fi_arb.get();
  return nullptr;
}

namespace {

// Places one INITIAL record of the structure file into the NULL image: its
// chunk's bytes at their offset. The bytes placed are added to *have.
void place_null_chunk(const u8 *rec, u32 n, std::vector<u8> *img, u32 *have) {
  // The record begins with 13 bytes, with the kind of image at 8 and the chunk number at 9 to 12;
  // the image bytes follow. Images of other kinds are passed over.
  if (n < 13 || rec[8] != kImgNull) return;
  const u32 chunk = get_u32le(rec + 9);
  if (chunk == 0) return;
  // Chunks count from 1 and hold 1000 bytes: chunk 3 begins at 2000. A data record of 1500 bytes
  // takes two, of 1013 and 513 bytes with their headers. The test for 0 above keeps chunk - 1 from
  // wrapping.
  const u32 from = 1000 * (chunk - 1);
  const u32 rec_len = static_cast<u32>(img->size());
  for (u32 j = 0; j + 13 < n && from + j < rec_len && j < 1000; ++j) (*img)[from + j] = rec[13 + j];
  *have += n - 13;
}

}  // namespace

namespace velt {

// Reads in the file's order: contents, FILE, then as many INITIAL records as the contents record
// counts. The image goes to out at the end, so out keeps its content when the answer is false.
bool mu_struct_null_image(const log_path *lp, u8 *out, u16 rec_len) {
  FDB s{};
  struct_fdb(lp, &s);
  if (!FM_OPEN(&s, com->level, 0, 1, 0x0F)) return false;
  arb *a = s.fi_arb.get();
  u8 rec[kStructLen];
  bool ok = first(a, 0) && next_rec(a, rec);
  const u32 inits = ok ? get_u32le(rec) : 0;
  ok = ok && next_rec(a, rec) && get_u16le(rec + kFiRecLen) == rec_len;
  std::vector<u8> img(rec_len, 0);
  u32 have = 0;
  for (u32 i = 0; ok && i < inits; ++i) {
    ok = next(a, rec, kStructLen) != 0;
    if (ok) place_null_chunk(rec, a->rec_len, &img, &have);
  }
  FM_CLOSE(a, 0);
  // have counts the image bytes met; fewer than the record length means that chunks are absent,
  // and the vector's zeros would pass for their content.
  if (!ok || rec_len == 0 || have < rec_len) return false;
  std::memcpy(out, img.data(), rec_len);
  return true;
}

// The same reading as in mu_struct_null_image, but below the file manager: it works from a path
// name and the brf calls, and takes the record length from the FILE record instead of checking it
// against one given.
bool dd_struct_null_rec(const char *data_path, u8 *out, u32 room, u32 *len) {
  std::string p(data_path);
  if (p.size() > 4 && (p.compare(p.size() - 4, 4, ".dat") == 0 || p.compare(p.size() - 4, 4, ".key") == 0))
    p.resize(p.size() - 4);
  // The structure file lies beside the data file, in the directory of its
  // kind.
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string dir = p.substr(0, slash);
  const size_t up = dir.rfind('/');
  const std::string kind = up == std::string::npos ? dir : dir.substr(up + 1);
  if (kind != "Data" && kind != "Newdata") return false;
  // /x/Data/CUST.dat gives /x/Struct/CUST: the piece from the last slash on is kept. Data/CUST has
  // no directory above and gives Struct/CUST.
  const std::string sp = dir.substr(0, up == std::string::npos ? 0 : up + 1) + "Struct" + p.substr(slash);
  int st = kVevOk;
  vev_file *f = brfopen(&st, sp.c_str(), kBrfNoIndex, kStructLen, false);
  if (f == nullptr) return false;
  vev_access *a = brfaccess(&st, f, 0, false);
  if (a == nullptr) {
    brfclose(f);
    return false;
  }
  u8 rec[kStructLen];
  u32 n = 0;
  bool ok = brffirst(a, rec, kStructLen, &n) == kVevOk;
  const u32 inits = ok ? get_u32le(rec) : 0;
  ok = ok && brfnext(a, rec, kStructLen, &n) == kVevOk;
  const u32 rec_len = ok ? get_u16le(rec + kFiRecLen) : 0;
  std::vector<u8> img(rec_len, 0);
  u32 have = 0;
  for (u32 i = 0; ok && i < inits; ++i) {
    if (brfnext(a, rec, kStructLen, &n) != kVevOk || n < 13) {
      ok = false;
      break;
    }
    place_null_chunk(rec, n, &img, &have);
  }
  brfdeaccess(a);
  brfclose(f);
  if (!ok || rec_len == 0 || rec_len > room || have < rec_len) return false;
  std::memcpy(out, img.data(), rec_len);
  *len = rec_len;
  return true;
}

}  // namespace velt

// ---- The native side of a transfer from a PORT file ------------------------------

namespace {

constexpr u16 kPiece = 900;
// The length of an ELEMENT record in its PORT form. An all blank record of this length is also the
// end record of the section.
constexpr u16 kElemPort = 724;

// The next PORT record into piece (blank-filled); its length, or -1.
int port_piece(arb *port, char *piece) {
  // The blank fill makes columns beyond a short record read as blanks. port->rec is set to the
  // caller's buffer on each call, as the buffers belong to different functions.
  SET_BLANK(piece, kPiece);
  port->rec = reinterpret_cast<u8 *>(piece);
  port->max_len = kPiece;
  port->options = 0;
  if (!fm_rdnxt(port)) return -1;
  return port->rec_len;
}

bool all_blank(const char *p, u32 n) {
  for (u32 i = 0; i < n; ++i)
    if (p[i] != ' ') return false;
  return true;
}

}  // namespace

bool replace_native_fi(FDB *fdb, xlate_blk *blk, arb *, arb *msg1, arb *msg2) {
  log_path lp{};
  std::memcpy(&lp, blk->path, sizeof blk->path);
  if (blk->structure == '1') return true;
  char ap[4], ver[3];
  design_app(&lp, ap, ver);
  // A design file (0AD) is described by 0AD's own dictionary.
  if (!IS_ZOZ_AP(lp.app) && !IS_ZOZ_AP(ap)) {
    design_fdb d{};
    INIT_DFI_FDB(&d.fdb, d.kdb, d.sdb, ap, ver);
    if (!FM_OPEN(&d.fdb, com->level, 0x880, 1, 0x0F)) {
      db_err(d.fdb.status, &lp, msg1, msg2);
      return false;
    }
    arb *a = d.fdb.fi_arb.get();
    u8 fi[kFileRecLen];
    SET_BLANK(fi, kFileRecLen);
    std::memcpy(fi, lp.file, 8);
    const bool found = rd(a, fi, kFileRecLen, 0, kAoEqual) != 0;
    FM_CLOSE(a, 0);
    if (!found) {
      db_err(kFsNoDesign, &lp, msg1, msg2);
      return false;
    }
    // All ones in either half of the compile date mark a file that has not been compiled.
    if (get_u32le(fi + kFiCmplDate) == 0xFFFFFFFF || get_u32le(fi + kFiCmplDate + 4) == 0xFFFFFFFF) {
      db_err(kFsNotCompiled, &lp, msg1, msg2);
      return false;
    }
  }
  if (!mu_bld_native_fdb(fdb, &lp, 2, msg1, msg2)) {
    db_err(fdb->status, &lp, msg1, msg2);
    return false;
  }
  return true;
}

bool bld_native_struct(arb *port, const log_path *lp) {
  FDB s{};
  struct_fdb(lp, &s);
  FDB sc = s;
  FM_SCRATCH(&sc, 0);
  if (!FM_CREATE(&s, com->base_scope, 0, 0x1002 | kFoSysdirOpt, 0x0F, 0x0F)) {
    checkstat(s.status, "Bad STRUCT file create ", kModule, __LINE__);
    return false;
  }
  arb *sa = s.fi_arb.get();
  velt::fill_src_tme_tbl(kTblToc);
  velt::fill_src_tme_tbl(kTblFile);
  velt::fill_src_tme_tbl(kTblElem);
  char piece[kPiece];
  u8 rec[kStructLen];
  // Contents and FILE records, then every record of the section up to the
  // end record: the counts are checked against what the file holds before
  // anything is written.
  std::vector<std::vector<char>> rest;
  bool ok = port_piece(port, piece) >= 0;
  std::memset(rec, 0, sizeof rec);
  ok = ok && velt::tbl_to_native(kTblToc, piece, rec);
  const u32 inits = get_u32le(rec), elems = get_u32le(rec + 4);
  u8 fi[kStructLen] = {};
  ok = ok && port_piece(port, piece) >= 0 && velt::tbl_to_native(kTblFile, piece, fi);
  int n = 0;
  while (ok && (n = port_piece(port, piece)) >= 0) {
    rest.emplace_back(piece, piece + n);
    // The end record closes a run of ELEMENT records of the count given.
    if (n == kElemPort && all_blank(piece, kElemPort) && rest.size() > elems) {
      bool run = true;
      // A blank record of this length could also be part of INITIAL data, so the elems records
      // before it must be ELEMENT records with content. The end record is at size() - 1, so the
      // run starts at size() - 2 and goes back.
      for (u32 i = 0; run && i < elems; ++i) {
        const auto &r = rest[rest.size() - 2 - i];
        run = r.size() == kElemPort && !all_blank(r.data(), kElemPort);
      }
      if (run) break;
    }
  }
  // With 3 elements and 8 records collected, the end record is 7, the elements are 4 to 6 and the
  // first 4 records belong to the INITIAL part.
  const size_t init_pieces = rest.size() >= elems + 1 ? rest.size() - elems - 1 : 0;
  // There may be more pieces than INITIAL records, but not fewer, and there must be none when
  // their count is 0. A negative n means that the reading stopped before an end record came.
  if (n < 0 || !ok || rest.size() < elems + 1 || init_pieces < inits || (inits == 0 && init_pieces != 0)) {
    port->status = kFsBadFormat;
    FM_CLOSE(sa, 0);
    return false;
  }
  ok = put(sa, rec, kStructLen) && put(sa, fi, kStructLen);
  std::memset(rec, 0, sizeof rec);
  // Zero records hold the places of the INITIAL records; bld_native_init later rewrites them one
  // by one. They must come before the ELEMENT records, as the readers count on that order.
  for (u32 i = 0; ok && i < inits; ++i) ok = put(sa, rec, kStructLen);
  for (u32 i = 0; ok && i < elems; ++i) {
    std::memset(rec, 0, sizeof rec);
    ok = velt::tbl_to_native(kTblElem, rest[init_pieces + i].data(), rec) && put(sa, rec, kStructLen);
  }
  if (!ok) port->status = sa->status != 0 ? sa->status : kFsBadFormat;
  FM_CLOSE(sa, 0);
  return ok;
}

bool bld_native_init(arb **port, const log_path *real, const log_path *lp, arb *layout, arb *msg1, arb *msg2) {
  // The PORT file is read again from its start, so it is closed and reopened. *port is replaced:
  // after a null the caller has no PORT file any more.
  FM_CLOSE(*port, 0);
  FDB pf{};
  *port = velt::open_port_fi(&pf, real, msg1, msg2);
  if (*port == nullptr) return false;
  FDB s{};
  struct_fdb(lp, &s);
  if (!FM_OPEN(&s, com->level, 0, 0x0F, 0x0F)) {
    db_err(s.status, real, msg1, msg2);
    return false;
  }
  arb *sa = s.fi_arb.get();
  u8 rec[kStructLen];
  u8 fi[kStructLen];
  char piece[kPiece];
  bool ok = first(sa, 0) && next_rec(sa, rec) && next_rec(sa, fi);
  if (!ok) checkstat(sa->status, "Bad STRUCT read ", kModule, __LINE__);
  const u32 inits = ok ? get_u32le(rec) : 0;
  u32 ilen = 0;
  arb *it = ok ? velt::bld_init_tme(layout, real, get_u16le(fi + kFiRecLen), &ilen) : nullptr;
  ok = ok && it != nullptr;
  // Passes over the three PORT records in front of the INITIAL ones, the contents and FILE records
  // among them.
  for (int i = 0; ok && i < 3; ++i) ok = port_piece(*port, piece) >= 0;
  std::vector<char> text;
  for (u32 i = 0; ok && i < inits; ++i) {
    u32 chunk = 0;
    // A record is accepted when it begins with this file's name and its chunk number is not 0, as
    // chunk - 1 picks the field group.
    ok = velt::read_init_rec(*port, it, &text, &chunk) && std::memcmp(text.data(), real->file, 8) == 0 && chunk != 0;
    if (!ok) {
      db_err(kFsBadFormat, real, msg1, msg2);
      break;
    }
    std::memset(rec, 0, sizeof rec);
    for (const TME &e : velt::init_group(it, chunk - 1)) {
      // The 13 byte header is class 1 in each chunk, the image bytes have a class per chunk: 2 for
      // chunk 1, 4 for chunk 3. Date fields use it to find their mask.
      const u8 cls = static_cast<u8>(e.n_off < 13 ? 1 : 2 + (chunk - 1));
      if (!velt::port_to_native(&e, cls, rec, text.data())) {
        db_err(velt::cnv_fault, real, msg1, msg2);
        ok = false;
      }
    }
    u8 old[kStructLen];
    // The held read moves sa to the placeholder, and reput then overwrites it; its old content is
    // not used.
    if (ok && !next(sa, old, kStructLen, kAoHold))
      checkstat(sa->status, "Bad STRUCT file read ", kModule, __LINE__), ok = false;
    if (ok && !reput(sa, rec, kStructLen))
      checkstat(sa->status, "Bad STRUCT file rewrite ", kModule, __LINE__), ok = false;
  }
  // The ELEMENT records follow the last INITIAL record.
  if (ok && (port_piece(*port, piece) != kElemPort)) {
    db_err(kFsBadFormat, real, msg1, msg2);
    ok = false;
  }
  if (it != nullptr) FM_CLOSE(it, kAoCloseDel);
  FM_CLOSE(sa, 0);
  return ok;
}
