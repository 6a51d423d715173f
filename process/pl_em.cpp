// The EM and DBG files of a module: their names, the save rules, the save
// and the load.
//
// EM file: record 1 the 1348-byte header (status 0, run-time fields 0),
// then 21 count-prefixed subfile streams, the dlf array (count + 1 records
// of 28 bytes) and the rows of every image (CIMG key order, a record a row).
// DBG file: {stamp day, stamp hundredths, TOC count, trap count}, then the
// TOC and trap records, 12 bytes each.
//
// A file read back may be damaged or another module's: every count and
// length is checked against what the file holds before anything is
// allocated or read through it; a damaged file is deleted and the caller
// compiles.
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ss.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/pl_int.h"
#include "types/cnv.h"

namespace velt {
namespace {

constexpr const char *kModule = "PL";
constexpr char kAlphabet[] = "BCDFGHJKLMNPQRSTVWXYZ0123456789";
constexpr u32 kAlphaLen = 31;
static_assert(sizeof kAlphabet == kAlphaLen + 1);

constexpr u16 kEmMaxRec = 32767;
constexpr u16 kDbgRec = 16;
constexpr u16 kDbgItem = 12;
constexpr u32 kEmFiOptions = kFoNoDict | kFoSysdirOpt;
constexpr u32 kSubCreate = kFoSysdirOpt | kFoNoDict | kFoCreateOpen | kFoScopedTmp;

// One subfile stream of the EM file: where its handle is, the descriptor
// and the path code it loads with.
struct stream_row {
  ref32<arb> *(*handle)(em *m);
  pc_desc desc;
  const char *prefix;
  const char *code;
};

template <em_sub S>
ref32<arb> *sub(em *m) {
  return &m->sub[S];
}
ref32<arb> *cnv_h(em *m) { return &m->cnv; }
ref32<arb> *pk_h(em *m) { return &m->pk; }
ref32<arb> *sum_h(em *m) { return &m->sum_ref; }
ref32<arb> *scan_h(em *m) { return &m->scan; }

// The 21 streams in file order; the first four load before verification.
constexpr stream_row kStreams[] = {
    {sub<kEmCap>, kPdCap, "EM", "AP"},   {sub<kEmCfi>, kPdCfi, "EM", "FI"},     {sub<kEmCfld>, kPdCfld, "EM", "FL"},
    {sub<kEmClib>, kPdClib, "EM", "LI"}, {sub<kEmInst>, kPdInst, "IN", "IN"},   {sub<kEmCfrm>, kPdCfrm, "EM", "FR"},
    {sub<kEmCimg>, kPdCimg, "EM", "IM"}, {sub<kEmCchr>, kPdCchr, "EM", "CR"},   {sub<kEmCchld>, kPdCchld, "EM", "CL"},
    {sub<kEmCitm>, kPdCitm, "EM", "IT"}, {sub<kEmCnst>, kPdCnst, "EM", "CN"},   {cnv_h, kPdCnv, "EM", "CV"},
    {sub<kEmKdb>, kPdKdb, "EM", "KD"},   {sub<kEmSdb>, kPdSdb, "EM", "SD"},     {sub<kEmCdlu>, kPdCdlu, "EM", "DL"},
    {pk_h, kPdPk, "EM", "PK"},           {sub<kEmQslct>, kPdQslct, "EM", "QL"}, {sub<kEmQsort>, kPdQsort, "EM", "QO"},
    {sum_h, kPdSumRef, "EM", "SR"},      {sub<kEmCtok>, kPdCtok, "EM", "CT"},   {scan_h, kPdScan, "EM", "SC"},
};
static_assert(std::size(kStreams) == 21);
constexpr size_t kFirstStreams = 4;

// The two files' descriptor: a variable-length disk file of 0AD without
// keys, named by the stamp, in the module or debug folder.
void describe(FDB *fdb, const em *m, u8 kind, const char *qualifier) {
  INIT_FDB(fdb, kClassDisk, kind == kPathEm ? kEmMaxRec : kDbgRec, 1, nullptr, 0);
  fdb->options = kEmFiOptions;
  char name[8];
  pl_gen_nam(nullptr, m->file_stamp, name);
  INIT_DB_PATH(fdb, "", "0AD", "00", "", kind);
  std::memcpy(fdb->path.file, name, 8);
  std::memcpy(fdb->path.src_app, m->ap, 3);
  std::memcpy(fdb->path.src_ver, m->ver, 2);
  std::memcpy(fdb->path.db, qualifier, 3);
}

bool blank3(const char *s) { return std::memcmp(s, "   ", 3) == 0; }

// Scratches the file; a missing one is no failure.
bool scratch_em_fi(FDB *fdb) {
  FDB f = *fdb;
  return FM_SCRATCH(&f, kEmFiOptions) || f.status == kFsNoFile;
}

// The next record of the file: its address and length, or null.
const u8 *next_rec(arb *a, lent_buf &lent, u16 *len) {
  lent.reset();
  const u8 *r = fm_rdnxt_fast(a, 0);
  *len = r != nullptr ? a->rec_len : 0;
  return r;
}

// Walks a subfile from its first record by key 0.
bool start(arb *a) {
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  return fm_start(a);
}

u32 count_recs(arb *a) {
  u32 n = 0;
  if (a == nullptr || !start(a)) return 0;
  while (fm_rdnxt_fast(a, 0) != nullptr) ++n;
  return n;
}

bool put(arb *fi, const u8 *rec, u16 len) { return stream_put(fi, rec, len) != 0; }

// The CIMG stream: its records with the run-time words (buffer, item and
// characteristic paths) written as 0.
bool save_cimg(arb *fi, arb *cimg) {
  u8 c[4];
  put_u32le(c, count_recs(cimg));
  if (!put(fi, c, 4)) return false;
  if (cimg == nullptr || get_u32le(c) == 0) return true;
  if (!start(cimg)) return false;
  while (const u8 *r = fm_rdnxt_fast(cimg, 0)) {
    u8 rec[cimg_rec::kLen];
    std::memcpy(rec, r, cimg_rec::kLen);
    for (u32 off : {cimg_rec::kBuf, cimg_rec::kItmArb, cimg_rec::kChrArb}) put_u32le(rec + off, 0);
    if (!put(fi, rec, cimg_rec::kLen)) return false;
  }
  return true;
}

// The rows of an image as the file holds them: 0 rows or 0 width is none.
u64 image_bytes(const u8 *cimg) {
  return static_cast<u64>(get_u32le(cimg + cimg_rec::kRows)) * get_u32le(cimg + cimg_rec::kWidth);
}

bool SAVE_FILE(arb *fi, ref32<arb> *handle, em *m) {
  arb *s = handle->get();
  const bool ok = handle == &m->sub[kEmCimg] ? save_cimg(fi, s) : mm_save_fi(fi, s) != 0;
  if (!ok) {
    checkstat(fi->status, "EM SAVE FAILED", kModule, __LINE__);
    m->status = static_cast<i32>(fi->status);
  }
  return ok;
}

// Writes a debugger subfile's records into the DBG file.
bool save_dbg_list(arb *dbg, arb *list, u32 cnt, const char *start_txt, const char *read_txt, const char *write_txt) {
  if (list == nullptr || cnt == 0) return true;
  if (!start(list)) {
    checkstat(list->status, start_txt, kModule, __LINE__);
    return false;
  }
  for (u32 i = 0; i < cnt; ++i) {
    const u8 *r = fm_rdnxt_fast(list, 0);
    if (r == nullptr) {
      checkstat(list->status, read_txt, kModule, __LINE__);
      return false;
    }
    if (!put(dbg, r, kDbgItem)) {
      checkstat(dbg->status, write_txt, kModule, __LINE__);
      return false;
    }
  }
  return true;
}

// Step 1 of write_em: false when the DBG file could not be replaced.
bool write_dbg(em *m) {
  FDB fdb;
  describe(&fdb, m, kPathDbg, "   ");
  if (!scratch_em_fi(&fdb)) return false;
  if (!FM_CREATE(&fdb, com->base_scope, 0, kEmFiOptions | kFoCreateOpen, 2, 0)) return false;
  arb *dbg = fdb.fi_arb.get();
  u8 rec1[kDbgRec];
  put_u32le(rec1, m->file_stamp[0]);
  put_u32le(rec1 + 4, m->file_stamp[1]);
  put_u32le(rec1 + 8, m->toc_cnt);
  put_u32le(rec1 + 12, m->trap_cnt);
  if (!put(dbg, rec1, kDbgRec))
    checkstat(dbg->status, "pl_put() - DBG header write", kModule, __LINE__);
  else if (save_dbg_list(dbg, m->toc.get(), m->toc_cnt, "pl_put() - DBG TOC start", "DBG TOC read",
                         "pl_put() - DBG TOC write"))
    save_dbg_list(dbg, m->trap.get(), m->trap_cnt, "DBG Trap start", "DBG Trap read", "pl_put() - DBG Trap write");
  TRASH_FILE(&m->toc);
  TRASH_FILE(&m->trap);
  if (!FM_CLOSE(dbg, 0)) checkstat(dbg->status, "pl_put() - DBG close", kModule, __LINE__);
  return true;
}

struct save_ctx {
  em *m;
  bool filled;
};

bool fill_em(arb *a, void *ctx) {
  auto *c = static_cast<save_ctx *>(ctx);
  c->filled = true;
  return write_em(a, c->m) != 0;
}

// Gives up a load: what the module holds so far, its pool and its header.
u8 drop(em *m, PCB *pcb, u32 status, arb *em_fi, u8 scratch) {
  m->use_cnt = 0;
  purge_em(m, scratch, em_fi);
  mm_free(m);
  pcb->module = nullptr;
  pcb->inv.end_status = status;
  return 0;
}

void nap(u32 seconds) {
  if (pl_sleep_point != nullptr)
    pl_sleep_point(seconds);
  else
    sleep(seconds);
}

// The aside name of the module's file, where a save builds it.
FDB aside_of(const FDB *fdb) {
  FDB f = *fdb;
  f.path.file[0] = '~';
  std::memcpy(f.path.file + 1, fdb->path.file, 7);
  return f;
}

// A save in progress keeps its file under the aside name until it is
// whole: while that is there, the module's file counts as busy.
bool aside_exists(const FDB *fdb) {
  FDB f = aside_of(fdb);
  if (!FM_OPEN(&f, com->base_scope, kEmFiOptions, 1, 0x0F)) return f.status != kFsNoFile;
  FM_CLOSE(f.fi_arb.get(), 0);
  return true;
}

// Opens the EM file, waiting while it is busy: at once, then every 2
// seconds up to the bound or a quit request. 1 open, else 0 with the status
// in *status.
u8 open_em(FDB *fdb, u32 *status) {
  u32 waited = 0;
  for (bool again = false;; again = true) {
    FDB f = *fdb;
    if (FM_OPEN(&f, com->base_scope, kEmFiOptions, 1, 0x0F)) {
      *fdb = f;
      return 1;
    }
    *status = f.status;
    if (f.status == kFsNoFile && aside_exists(fdb)) *status = kFsBusy;
    if (*status != kFsBusy) return 0;
    if (again) {
      if (ss_quit_requested()) return 0;
      if (waited >= pl_busy_limit) {
        // No save takes this long: the aside file is what a stopped save
        // left. It goes, so that the next miss saves the module again
        // instead of waiting here as well.
        FDB f = aside_of(fdb);
        scratch_em_fi(&f);
        return 0;
      }
      nap(2);
      waited += 2;
    }
  }
}

// Whether the header counts records of the subfile at h, so that a module
// whose file holds none of them is damaged: its own application always, a
// compiled file, constant, key or key segment when the compile wrote one.
bool counted(const em *m, const ref32<arb> *h) {
  if (h == &m->sub[kEmCap]) return true;
  if (h == &m->sub[kEmCfi]) return m->fi_cnt != 0;
  if (h == &m->sub[kEmCnst]) return m->cnst_cnt != 0;
  if (h == &m->sub[kEmKdb]) return m->kdb_cnt != 0;
  if (h == &m->sub[kEmSdb]) return m->sdb_cnt != 0;
  return false;
}

bool load_stream(const stream_row &row, em *m, arb *em_fi) {
  FDB fdb = *pc_fdb(row.desc);
  INIT_UNIQUE_PATH(&fdb, row.prefix, row.code, 1);
  fdb.options = kSubCreate;
  fdb.access = 0x0F;
  fdb.share = 0x0F;
  if (!mm_load_fi(&fdb, em_fi, com->base_scope)) return false;
  arb *a = fdb.fi_arb.get();
  *row.handle(m) = a;
  // A count of 0 loads no subfile.
  if (a == nullptr) return !counted(m, row.handle(m));
  // The compiled files' record images are the run's own, cached and given
  // back by this run alone: whatever the file holds in their words goes.
  if (row.handle(m) == &m->sub[kEmCfi] && start(a)) {
    while (u8 *r = fm_rdnxt_fast(a, 0))
      for (u32 off : {kCfiInitImg, kCfiNullImg}) put_u32le(r + off, 0);
  }
  return true;
}

// The dlf array and the image rows: read whole before anything is kept.
bool load_arrays(em *m, arb *em_fi) {
  lent_buf lent(em_fi);
  u16 len = 0;
  std::vector<u8> dlf;
  for (u64 i = 0; i <= m->dlf_cnt; ++i) {
    const u8 *r = next_rec(em_fi, lent, &len);
    if (r == nullptr || len != dlf_rec::kLen) return false;
    dlf.insert(dlf.end(), r, r + len);
  }
  mm_pool_rec *pool = m->pool.get();
  auto *arr = static_cast<u8 *>(MM_ALLOC(pool, static_cast<u32>(dlf.size())));
  std::memcpy(arr, dlf.data(), dlf.size());
  m->dlf = arr;
  arb *cimg = m->sub[kEmCimg].get();
  if (cimg == nullptr) return true;
  if (!start(cimg)) return false;
  while (u8 *img = fm_rdnxt_fast(cimg, 0)) {
    put_u32le(img + cimg_rec::kBuf, 0);
    const u64 size = image_bytes(img);
    if (size == 0) continue;
    const u32 rows = get_u32le(img + cimg_rec::kRows);
    const u32 width = get_u32le(img + cimg_rec::kWidth);
    if (width > kEmMaxRec) return false;
    std::vector<u8> buf;
    for (u32 i = 0; i < rows; ++i) {
      const u8 *r = next_rec(em_fi, lent, &len);
      if (r == nullptr || len != width) return false;
      buf.insert(buf.end(), r, r + len);
    }
    auto *b = static_cast<u8 *>(MM_ALLOC(pool, static_cast<u32>(size)));
    std::memcpy(b, buf.data(), size);
    put_u32le(img + cimg_rec::kBuf, to_off(b));
  }
  return true;
}

}  // namespace
}  // namespace velt

using namespace velt;

u8 pl_gen_nam(void *, const u32 stamp[2], char out[8]) {
  u32 d = stamp[0] % 36500;
  out[0] = kAlphabet[d % kAlphaLen];
  d /= kAlphaLen;
  out[1] = kAlphabet[d % kAlphaLen];
  d /= kAlphaLen;
  u32 v = d * 8640000u + stamp[1];
  for (int i = 2; i < 7; ++i) {
    out[i] = kAlphabet[v % kAlphaLen];
    v /= kAlphaLen;
  }
  // A second word past a day leaves more than one character's worth.
  out[7] = kAlphabet[v % kAlphaLen];
  return 1;
}

bool dflt_save_em(const u8 *dproc, const PCB *pcb) {
  auto decide = [](u8 c) { return c == '1' ? 1 : c == '0' ? 0 : -1; };
  // 1. The process's own option.
  if (int d = decide(dproc[dproc::kSave]); d >= 0) return d == 1;
  const u8 type = dproc[dproc::kType];
  const bool typed = type >= 1 && type <= 6;
  const invoc &inv = pcb->inv;
  // 2. The application's.
  if (const u8 *appl = pl_read_appl(inv.ap, inv.ver); appl != nullptr) {
    if (!typed) return true;
    if (int d = decide(appl[kApplSave + type - 1]); d >= 0) return d == 1;
  }
  // 3. and 4. The system's.
  const u8 *sys = pi_get_dsysparm_point != nullptr ? pi_get_dsysparm_point() : nullptr;
  if (sys != nullptr) {
    if (!typed) return true;
    if (int d = decide(sys[dsysparm::kSave + type - 1]); d >= 0) return d == 1;
    u32 off = 0;
    if (std::memcmp(inv.ap, "0SA", 3) == 0) off = dsysparm::kSave0SA;
    if (std::memcmp(inv.ap, "0LA", 3) == 0) off = dsysparm::kSave0LA;
    if (std::memcmp(inv.ap, "0AD", 3) == 0) off = dsysparm::kSave0AD;
    if (off != 0 && sys[off] == '0') return false;
  }
  // 5.
  return true;
}

void INIT_EM_FDB(FDB *fdb, const em *m) {
  const u8 *parm = pi_get_dparm_point != nullptr ? pi_get_dparm_point(m->ap, m->ver) : nullptr;
  const bool own =
      blank3(m->lang) || (parm != nullptr && (blank3(reinterpret_cast<const char *>(parm + dparm::kLang)) ||
                                              std::memcmp(parm + dparm::kLang, m->lang, 3) == 0));
  describe(fdb, m, kPathEm, own ? "   " : m->lang);
}

u8 pl_put(em *m) {
  // 1.
  if (m == nullptr) {
    sys_err(kModule, __LINE__, "pl_put() - got a NULL em pointer");
    return 0;
  }
  // 2. and 3. The file is built aside and takes its name only when whole.
  FDB fdb;
  INIT_EM_FDB(&fdb, m);
  if (!scratch_em_fi(&fdb)) return 1;
  save_ctx ctx{m, false};
  if (fm_build_whole(&fdb, 8, kEmFiOptions, fill_em, &ctx)) return 1;
  // 4. A failed write has been reported; a file that could not be made is
  // given up quietly.
  if (!ctx.filled || fdb.status == kFsBusy) return 1;
  if (m->status != 0) return 1;
  // 5.
  checkstat(fdb.status, "em_arb close failed", kModule, __LINE__);
  m->status = static_cast<i32>(fdb.status);
  return 0;
}

u8 write_em(arb *em_fi, em *m) {
  // 1.
  if (m->status != 1 && !write_dbg(m)) return 1;
  // 2.
  m->status = 0;
  u8 hdr[kEmSize];
  em_to_file(m, hdr);
  if (!put(em_fi, hdr, kEmSize)) {
    checkstat(em_fi->status, "EM header write failed", kModule, __LINE__);
    m->status = static_cast<i32>(em_fi->status);
    return 0;
  }
  // 3.
  for (const stream_row &row : kStreams) {
    if (!SAVE_FILE(em_fi, row.handle(m), m)) return 0;
  }
  // 4.
  const u8 *dlf = m->dlf.get();
  for (u64 i = 0; i <= m->dlf_cnt; ++i) {
    u8 zero[dlf_rec::kLen] = {};
    if (!put(em_fi, dlf != nullptr ? dlf + i * dlf_rec::kLen : zero, dlf_rec::kLen)) {
      checkstat(em_fi->status, "bad dlf write", kModule, __LINE__);
      m->status = static_cast<i32>(em_fi->status);
      return 0;
    }
  }
  // 5.
  arb *cimg = m->sub[kEmCimg].get();
  if (cimg == nullptr) return 1;
  if (!start(cimg)) {
    checkstat(cimg->status, "CIMG start failed", kModule, __LINE__);
    return 0;
  }
  while (const u8 *img = fm_rdnxt_fast(cimg, 0)) {
    if (image_bytes(img) == 0) continue;
    const u32 width = get_u32le(img + cimg_rec::kWidth);
    const u8 *buf = static_cast<const u8 *>(from_off(get_u32le(img + cimg_rec::kBuf)));
    for (u32 i = 0; i < get_u32le(img + cimg_rec::kRows); ++i) {
      std::vector<u8> blank;
      const u8 *row = buf;
      if (buf != nullptr) {
        row = buf + static_cast<u64>(i) * width;
      } else {
        blank.assign(width, ' ');
        row = blank.data();
      }
      if (!put(em_fi, row, static_cast<u16>(width))) {
        checkstat(em_fi->status, "CIMG write failed", kModule, __LINE__);
        m->status = static_cast<i32>(em_fi->status);
        return 0;
      }
    }
  }
  if (cimg->status != kFsEof && cimg->status != 0)
    checkstat(cimg->status, "pl_put() - CIMG rdnxt failed", kModule, __LINE__);
  // 6.
  return 1;
}

u8 load_em(const u8 *dproc, PCB *pcb) {
  const invoc &inv = pcb->inv;
  // 1. The header and the module's pool.
  auto *m = static_cast<em *>(MM_ALLOC(pl_pool(), kEmSize));
  std::memset(static_cast<void *>(m), 0, kEmSize);
  m->pool = mm_create_pool(nullptr, com->base_scope);
  m->pool_level = com->base_scope;
  std::memcpy(m->ap, inv.ap, 3);
  std::memcpy(m->ver, inv.ver, 2);
  std::memcpy(m->name, inv.name, 30);
  m->type = inv.type;
  std::memcpy(m->lang, pcb->language, 3);
  std::memcpy(m->file_stamp, dproc + dproc::kFileStamp, 8);
  std::memcpy(m->mod_stamp, dproc + dproc::kModStamp, 8);
  // 2. and 3.
  FDB fdb;
  INIT_EM_FDB(&fdb, m);
  u32 status = 0;
  if (!open_em(&fdb, &status)) {
    if (status != kFsNoFile && status != kFsBusy) checkstat(status, "can't open EM", kModule, __LINE__);
    return drop(m, pcb, status, nullptr, 0);
  }
  arb *em_fi = fdb.fi_arb.get();
  if (em_fi == nullptr) {
    sys_err(kModule, __LINE__, "NULL em_arb");
    return drop(m, pcb, kFsNoFile, nullptr, 0);
  }
  // 4. and 5. The header record.
  u32 bad = 0;
  u8 scratch = 1;
  {
    lent_buf lent(em_fi);
    u16 len = 0;
    const u8 *r = next_rec(em_fi, lent, &len);
    const auto *f = reinterpret_cast<const em *>(r);
    if (r == nullptr) {
      bad = em_fi->status != 0 ? em_fi->status : kFsEof;
    } else if (len != kEmSize || r[0] != kEmFormat) {
      bad = kFsRecLen;
    } else if (std::memcmp(f->ap, inv.ap, 3) != 0 || std::memcmp(f->ver, inv.ver, 2) != 0 || f->type != inv.type ||
               std::memcmp(f->name, inv.name, 30) != 0) {
      // Another process's module under this name (a renamed or copied
      // process keeping its stamps) counts as no file: the save replaces it.
      bad = kFsNoFile;
      scratch = 0;
    } else {
      mm_pool_rec *pool = m->pool.get();
      const u32 level = m->pool_level;
      em_from_file(m, r, pool, level);
    }
  }
  if (bad != 0) return drop(m, pcb, bad, em_fi, scratch);
  // 6. The applications, files, fields and subroutines.
  for (size_t i = 0; i < kFirstStreams; ++i) {
    if (!load_stream(kStreams[i], m, em_fi)) return drop(m, pcb, kFsRecLen, em_fi, 1);
  }
  // A module always has its own application.
  if (!m->sub[kEmCap]) return drop(m, pcb, kFsRecLen, em_fi, 1);
  // 7.
  if (!verify_em(m, inv.kind, dproc, em_fi, pcb->language)) {
    if (m->status != 1) {
      const u32 st = m->status == 6 ? kFsNoFile : static_cast<u32>(m->status);
      mm_free(m);
      pcb->module = nullptr;
      pcb->inv.end_status = st;
      return 0;
    }
  }
  // 8. The rest.
  m->use_cnt = 1;
  for (size_t i = kFirstStreams; i < std::size(kStreams); ++i) {
    if (!load_stream(kStreams[i], m, em_fi)) return drop(m, pcb, kFsRecLen, em_fi, 1);
  }
  // 9. and 10.
  if (!load_arrays(m, em_fi)) return drop(m, pcb, kFsRecLen, em_fi, 1);
  // 11.
  if (m->status == 1) {
    FM_CLOSE(em_fi, kAoCloseDel);
    std::memcpy(m->name, inv.name, 30);
    m->type = inv.type;
    if (!pl_put(m)) return drop(m, pcb, static_cast<u32>(m->status), nullptr, 0);
  } else if (!FM_CLOSE(em_fi, 0)) {
    checkstat(em_fi->status, "bad EM file close", kModule, __LINE__);
  }
  // 12.
  pcb->module = m;
  return 1;
}

u8 pl_scratch(PCB *, const char *ap, const char *ver, u8 type, const char *name, u32 *status) {
  u8 rec[dproc::kLen];
  u32 st = 0;
  if (!read_dproc(ap, ver, type, name, rec, nullptr, &st)) return 0;
  em m;
  std::memset(static_cast<void *>(&m), 0, sizeof m);
  std::memcpy(m.ap, ap, 3);
  std::memcpy(m.ver, ver, 2);
  std::memcpy(m.file_stamp, rec + dproc::kFileStamp, 8);
  FDB fdb;
  describe(&fdb, &m, kPathEm, "   ");
  if (FM_SCRATCH(&fdb, kEmFiOptions)) return 1;
  *status = fdb.status;
  return 0;
}
