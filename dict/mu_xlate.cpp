// MU_INIT and MU_XLATE: the transfer of one data file between its native
// form and the PORT file, in either direction, with the PORT side of the
// native file (its safe replace from a PORT file, the STRUCT file rebuilt
// from the structure section, the INITIAL records loaded last).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_int.h"
#include "dict/mu.h"
#include "dict/mu_xfer.h"
#include "fms/fms_cat.h"
#include "fms/ut_pass.h"

using namespace velt::dd;
using velt::tme_cur;

namespace {

constexpr const char *kModule = "MU";
constexpr u32 kNativeLen = 32767;
constexpr u16 kStructLen = 1016;
constexpr u16 kHeaderLen = 18;

bool is(const char *a, const char *b, u32 n) { return std::memcmp(a, b, n) == 0; }

// The static table of a file, 0 for a data file's own layout: ELEMENT and
// STMT of the design files only.
u8 static_table_of(const log_path *lp) {
  if (!is(lp->app, "0AD", 3)) return 0;
  if (is(lp->file, "ELEMENT ", 8)) return kTblElem;
  if (is(lp->file, "STMT    ", 8)) return kTblStmt;
  return 0;
}

// The MESSAGE1 record of the call's file; false when there is none.
bool read_msg1(const log_path *lp, arb *msg1, dd_msg1 *m1) {
  *m1 = dd_msg1{};
  const bool design = is(lp->app, "0AD", 3);
  std::memcpy(m1->app, design ? lp->src_app : lp->app, 3);
  std::memcpy(m1->ver, design ? lp->src_ver : lp->ver, 2);
  std::memcpy(m1->name, lp->file, 8);
  return msg1 != nullptr && rd(msg1, m1, sizeof *m1, 0, kAoEqual) != 0;
}

// The number of errors recorded in this call so far.
u32 errors_told(const log_path *lp, arb *msg1) {
  dd_msg1 m1;
  return read_msg1(lp, msg1, &m1) ? m1.count : 0;
}

// A failure that no message has told since `told` errors were counted is
// recorded with the status.
void tell_unless_told(const log_path *lp, arb *msg1, arb *msg2, u32 told, u32 status) {
  if (errors_told(lp, msg1) == told) db_err(status != 0 ? status : kFsUnexpected, lp, msg1, msg2);
}

// A record the transfer refuses: the status with the field's portable
// position and the record's number.
void rec_err(u32 number, const log_path *lp, arb *msg1, arb *msg2, u32 field, u32 rec) {
  db_err(number, lp, msg1, msg2);
  dd_msg1 m1;
  if (!read_msg1(lp, msg1, &m1)) return;
  dd_msg2 m2;
  std::memset(&m2, 0, sizeof m2);
  std::memcpy(m2.app, m1.app, kDdKeyLen);
  SET_BLANK(m2.blanks, 3);
  m2.seq = m1.count;
  if (!rd(msg2, &m2, sizeof m2, 0, kAoEqual | kAoHold)) return;
  char tail[64];
  const int n = std::snprintf(tail, sizeof tail, " - field at %u, record %u", field, rec);
  if (n > 0 && m2.text_len + n <= kMsg2TextLen) {
    std::memcpy(m2.text + m2.text_len, tail, static_cast<size_t>(n));
    m2.text_len = static_cast<u16>(m2.text_len + n);
  }
  if (!reput(msg2, &m2, sizeof m2)) checkstat(msg2->status, "bad db_msg2 file write", kModule, __LINE__);
}

struct xfer {
  log_path lp{};
  u8 table = 0;
  arb *layout = nullptr;
  FDB layout_fdb{};
  arb *native = nullptr;
  FDB native_fdb{};
  arb *port = nullptr;
  FDB port_fdb{};
  arb *msg1 = nullptr, *msg2 = nullptr;
  // The native record buffer lies in the transfer pool: the file manager
  // keeps its address.
  struct pool_buf {
    u8 *p = static_cast<u8 *>(MM_ALLOC(velt::mu_pool_get(), kNativeLen + 1));
    pool_buf() { std::memset(p, 0, kNativeLen + 1); }
    ~pool_buf() { mm_free(p); }
    pool_buf(const pool_buf &) = delete;
    pool_buf &operator=(const pool_buf &) = delete;
    u8 *data() { return p; }
    u8 *begin() { return p; }
  } nbuf;
  std::vector<char> pbuf;
  // The NULL image of a variable-length file, empty when its structure
  // file has none: the bytes past a record's end.
  std::vector<u8> null_img;
  // The fields of the layout in record order, {offset, end}: the pieces a
  // variable-length record is trimmed by.
  std::vector<std::pair<u16, u16>> fields;
  u32 rec_no = 0;
  u32 bad_field = 0;
  u32 fault = 0;
};

// Walks the layout over one record in either direction; false when a
// field refused the record (cnv_fault says why, bad_field where).
bool convert(xfer *x, bool to_native, u16 rec_len) {
  tme_cur c;
  if (!velt::start_tme(&c, x->layout, &x->lp)) return true;
  bool ok = true;
  do {
    const TME *e = c.e;
    if (e->n_off + e->n_len > rec_len) {
      std::printf("element beyond end of record - offset %d, len %d, rec_size %d\n", e->n_off, e->n_len, rec_len);
      continue;
    }
    const bool good = to_native ? velt::port_to_native(e, c.msk_class, x->nbuf.data(), x->pbuf.data())
                                : velt::native_to_port(e, c.msk_class, x->nbuf.data(), x->pbuf.data());
    if (!good) {
      if (ok) {
        x->bad_field = e->p_off;
        x->fault = velt::cnv_fault;
      }
      ok = false;
    }
    if (e->type == kTmVerb && c.file == nullptr) {
      // The verb's operand chain: the verb now in the native record; a
      // refused verb's chain is the last one.
      const u16 v = good ? get_u16le(x->nbuf.data() + e->n_off) : 0xFFFF;
      c.row = velt::tme_chain(v) - 1;
    }
  } while (velt::rdnxt_tme(&c));
  return ok;
}

u32 fault_status(const xfer *x) { return x->fault != 0 ? x->fault : kMuNotStored; }

// The layout of the file, and the data record's portable length; false
// after the report.
bool choose_layout(xfer *x, const log_path *struct_lp) {
  x->table = static_table_of(&x->lp);
  if (x->table != 0) {
    velt::fill_src_tme_tbl(x->table);
    velt::rec_port_len = velt::tme_table_len(x->table);
    return true;
  }
  x->layout = velt::fill_tme_fi(&x->layout_fdb, struct_lp, x->msg1, x->msg2);
  return x->layout != nullptr;
}

// The NULL image of a variable-length file from the structure file of
// the path, when it has one, and the fields of the chosen layout.
void take_null_image(xfer *x, const log_path *struct_lp) {
  x->null_img.clear();
  x->fields.clear();
  if (!x->native_fdb.var_len) return;
  std::vector<u8> img(x->native_fdb.rec_len);
  if (velt::mu_struct_null_image(struct_lp, img.data(), x->native_fdb.rec_len)) x->null_img = std::move(img);
  tme_cur c;
  if (x->layout == nullptr || !velt::start_tme(&c, x->layout, &x->lp)) return;
  do {
    const u32 end = static_cast<u32>(c.e->n_off) + c.e->n_len;
    if (c.e->n_len != 0 && end <= x->native_fdb.rec_len) x->fields.emplace_back(c.e->n_off, static_cast<u16>(end));
  } while (velt::rdnxt_tme(&c));
  std::sort(x->fields.begin(), x->fields.end());
}

// The length a variable-length record is stored at: its trailing fields
// that equal their NULL values, each one whole, are not part of it (a
// field that ends in bytes equal to its null value's stays whole); the
// keys' bytes always are. 0 without an image: the file manager trims it.
u16 var_rec_len(const xfer *x) {
  if (x->null_img.empty()) return 0;
  const FDB &f = x->native_fdb;
  u16 fixed = 1;
  for (u8 i = 0; f.org == kOrgKeyed && i < f.key_cnt; ++i) {
    const KDB &k = f.kdb.get()[i];
    for (u8 j = 0; j < k.seg_cnt; ++j) {
      const SDB &g = k.sdb.get()[j];
      if (g.offset + g.length > fixed) fixed = static_cast<u16>(g.offset + g.length);
    }
  }
  u16 len = f.rec_len;
  const u8 *rec = x->nbuf.p;
  // From the last field back; bytes after a field that no field holds go
  // or stay with it.
  for (size_t i = x->fields.size(); i-- > 0;) {
    const u16 start = x->fields[i].first;
    if (x->fields[i].second > len) continue;
    if (start < fixed || std::memcmp(rec + start, x->null_img.data() + start, len - start) != 0) break;
    len = start;
  }
  return len;
}

// Writes one converted native record: add; in mode 1 a key that exists
// is rewritten. False when it is not stored (mode 0's stop included).
bool store(xfer *x, u8 mode) {
  arb *a = x->native;
  const u16 len = x->native_fdb.var_len ? var_rec_len(x) : x->native_fdb.rec_len;
  a->rec = x->nbuf.data();
  a->rec_len = len;
  a->options = 0;
  if (fm_write(a)) return true;
  const u32 status = a->status;
  if (mode == 1) {
    u8 old[kNativeLen];
    std::memcpy(old, x->nbuf.data(), x->native_fdb.rec_len);
    if (!rd(a, old, x->native_fdb.rec_len, 0, kAoEqual | kAoHold)) {
      checkstat(a->status, "Bad NATIVE file read ", kModule, __LINE__);
    } else {
      a->rec = x->nbuf.data();
      a->rec_len = len;
      a->options = 0;
      if (fm_rewrite(a)) return true;
    }
  }
  if (mode != 0) {
    // The portable record is no string: its first and next 79 characters
    // as far as it goes.
    const int n = static_cast<int>(velt::rec_port_len);
    const int first_part = n < 79 ? n : 79, next_part = n - first_part < 79 ? n - first_part : 79;
    std::snprintf(ut_dbg, sizeof ut_dbg, "Portable record contains:\n%.*s\n%.*s\n", first_part, x->pbuf.data(),
                  next_part, x->pbuf.data() + first_part);
    const u8 t = com->trace;
    com->trace = 1;
    TRACE();
    com->trace = t;
    checkstat(a->status, "main() - Cannot write NATIVE file\n", kModule, __LINE__);
  }
  rec_err(mode == 0 ? status : kMuNotStored, &x->lp, x->msg1, x->msg2, 0, x->rec_no);
  return false;
}

// The record loop of the portable-to-native direction; false when a
// record was refused or not stored (mode 0 stops at the first).
bool load_records(xfer *x, u8 mode) {
  bool ok = true;
  const u16 rec_len = x->native_fdb.rec_len;
  x->pbuf.assign(velt::rec_port_len + 1u, ' ');
  std::memset(x->nbuf.data(), 0, rec_len);
  for (;;) {
    bool cut = false;
    if (!velt::rdnxt_port_fi(x->port, x->pbuf.data(), velt::rec_port_len, &cut)) {
      if (cut) {
        rec_err(kMuCutShort, &x->lp, x->msg1, x->msg2, 0, x->rec_no + 1);
        ok = false;
      }
      return ok;
    }
    ++x->rec_no;
    // Bytes no chain carries are blank in every statement.
    if (x->table == kTblStmt) std::memset(x->nbuf.data(), ' ', rec_len);
    if (!convert(x, true, rec_len)) {
      rec_err(fault_status(x), &x->lp, x->msg1, x->msg2, x->bad_field, x->rec_no);
      ok = false;
      continue;
    }
    if (!store(x, mode)) {
      ok = false;
      if (mode == 0) return false;
    }
  }
}

struct whole_ctx {
  xfer *x;
  bool flag;
  log_path aside;
  bool ok;
};

// Fills the aside data file; with the structure section the STRUCT file
// then takes the aside STRUCT file's records.
bool fill_new(arb *a, void *p) {
  auto *c = static_cast<whole_ctx *>(p);
  xfer *x = c->x;
  x->native = a;
  const bool ok = load_records(x, 2);
  x->native = nullptr;
  if (!ok) return false;
  if (!c->flag) return true;
  // The STRUCT file takes the aside one's records whole.
  FDB from{}, to{};
  FDB d = fm_fdb;
  d.path = c->aside;
  velt::fm_struct_fdb(&d, &from);
  d.path = x->lp;
  d.path.kind = kPathData;
  velt::fm_struct_fdb(&d, &to);
  if (!FM_OPEN(&from, com->base_scope, 0, 0x0F, 0x0F)) return false;
  struct copy_ctx {
    arb *from;
  } cc{from.fi_arb.get()};
  const bool copied = velt::fm_build_whole(
                          &to, 0, kFoNoDict | kFoSysdirOpt | kFoStructFile,
                          [](arb *dst, void *q) {
                            arb *src = static_cast<copy_ctx *>(q)->from;
                            u8 rec[kStructLen];
                            if (!first(src, 0)) return false;
                            while (next(src, rec, kStructLen))
                              if (!put(dst, rec, src->rec_len)) return false;
                            return src->status == kFsEof;
                          },
                          &cc) != 0;
  FM_CLOSE(cc.from, 0);
  FDB sc = from;
  sc.fi_arb = nullptr;
  FM_SCRATCH(&sc, 0);
  if (!copied) db_err(to.status, &x->lp, x->msg1, x->msg2);
  return copied;
}

bool describe(xfer *x, const log_path *struct_lp);

// The INITIAL records of the aside STRUCT file from the PORT file, which
// then stands at its first data record again.
bool load_inits(xfer *x, const log_path *aside) {
  if (!bld_native_init(&x->port, &x->lp, aside, x->layout, x->msg1, x->msg2)) return false;
  char hdr[kHeaderLen];
  bool cut = false;
  if (!first(x->port, 0) || !velt::rdnxt_port_fi(x->port, hdr, kHeaderLen, &cut)) {
    checkstat(x->port->status, "Bad PORT file start ", kModule, __LINE__);
    return false;
  }
  return velt::read_port_struct(x->port, x->layout, &x->lp, x->native_fdb.rec_len);
}

// Mode 2: the new file is loaded aside and takes the old one's place only
// when every record is in.
bool replace_load(xfer *x, xlate_blk *blk, bool flag) {
  whole_ctx c{x, flag, x->lp, false};
  const u32 told = errors_told(&x->lp, x->msg1);
  if (!replace_native_fi(&x->native_fdb, blk, x->port, x->msg1, x->msg2)) return false;
  if (static_table_of(&x->lp) == kTblStmt && !describe(x, &x->lp)) return false;
  const log_path *struct_lp = &x->lp;
  if (flag) {
    // Not '~': the file manager's whole build puts its own aside there.
    c.aside.file[0] = '#';
    std::memcpy(c.aside.file + 1, x->lp.file, 7);
    if (!bld_native_struct(x->port, &c.aside)) {
      tell_unless_told(&x->lp, x->msg1, x->msg2, told, x->port->status);
      return false;
    }
    FDB d{};
    if (!mu_bld_native_fdb(&d, &c.aside, 2, x->msg1, x->msg2)) {
      db_err(d.status, &x->lp, x->msg1, x->msg2);
      return false;
    }
    x->native_fdb = d;
    struct_lp = &c.aside;
  }
  x->native_fdb.path = x->lp;
  x->native_fdb.path.kind = kPathData;
  if (!choose_layout(x, struct_lp)) return false;
  // The aside STRUCT file takes its INITIAL records before the data, so
  // that the records are stored at their own lengths against its NULL
  // image; the PORT file is then read again up to its data records.
  if (flag && !load_inits(x, &c.aside)) {
    tell_unless_told(&x->lp, x->msg1, x->msg2, told, x->port != nullptr ? x->port->status : 0);
    return false;
  }
  take_null_image(x, struct_lp);
  const bool done = velt::fm_build_whole(&x->native_fdb, 0, kFoNoDict | kFoSysdirOpt, fill_new, &c) != 0;
  if (!done) tell_unless_told(&x->lp, x->msg1, x->msg2, told, x->native_fdb.status);
  if (flag) {
    FDB d = fm_fdb, s{};
    d.path = c.aside;
    velt::fm_struct_fdb(&d, &s);
    FM_SCRATCH(&s, 0);
  }
  return done;
}

bool caller_allowed() {
  char app[3], user[3];
  return velt::ii_caller_point != nullptr && velt::ii_caller_point(app, user) && IS_ZOZ_AP(app);
}

// The native file described: the statement design file by its fixed
// descriptor (its structure file carries no record length of its own),
// any other from its structure file.
bool describe(xfer *x, const log_path *struct_lp) {
  if (static_table_of(&x->lp) == kTblStmt) {
    char ap[4] = {x->lp.src_app[0], x->lp.src_app[1], x->lp.src_app[2], 0};
    char ver[3] = {x->lp.src_ver[0], x->lp.src_ver[1], 0};
    mm_pool_rec *pool = velt::mu_pool_get();
    auto *kdb = static_cast<KDB *>(MM_ALLOC(pool, kCatKeys * sizeof(KDB)));
    auto *sdb = static_cast<SDB *>(MM_ALLOC(pool, kCatSegs * sizeof(SDB)));
    x->native_fdb = fm_fdb;
    INIT_DSTMT_FDB(&x->native_fdb, kdb, sdb, ap, ver);
    x->native_fdb.access = 0x0F;
    x->native_fdb.share = 0;
    return true;
  }
  return mu_bld_native_fdb(&x->native_fdb, struct_lp, 2, x->msg1, x->msg2);
}

// The native file open, as open_native_fi opens it.
arb *open_native(xfer *x, bool to_native) {
  if (static_table_of(&x->lp) != kTblStmt) return open_native_fi(to_native, &x->native_fdb, &x->lp, x->msg1, x->msg2);
  if (!describe(x, &x->lp)) return nullptr;
  const u32 options = (to_native ? 0x4000u : 8u) | kFoSysdirOpt;
  if (FM_OPEN(&x->native_fdb, com->base_scope, options, 0x0F, 0)) return x->native_fdb.fi_arb.get();
  if (x->native_fdb.status == kFsBusy && FM_OPEN(&x->native_fdb, com->base_scope, options, 0x0F, 0x0F))
    return x->native_fdb.fi_arb.get();
  return nullptr;
}

u8 to_native(xfer *x, xlate_blk *blk) {
  if (x->port == nullptr) return x->port_fdb.status == kFsNoFile ? 1 : 0;
  char hdr[kHeaderLen];
  bool cut = false;
  if (!velt::rdnxt_port_fi(x->port, hdr, kHeaderLen, &cut)) {
    checkstat(x->port->status, "Bad PORT HEADER read ", kModule, __LINE__);
    return 0;
  }
  const bool flag = hdr[0] == '1';
  blk->structure = flag ? '1' : '0';
  u32 hdr_len = 0;
  for (u32 i = 11; i < kHeaderLen && hdr[i] >= '0' && hdr[i] <= '9'; ++i) hdr_len = hdr_len * 10 + (hdr[i] - '0');
  if (hdr_len == 0 && static_table_of(&x->lp) == 0) {
    velt::sys_err(kModule, __LINE__, "Zero record len - PORT file");
    db_err(x->port->status != 0 ? x->port->status : kFsRecLen, &x->lp, x->msg1, x->msg2);
    return 0;
  }
  velt::rec_port_len = static_cast<u16>(hdr_len);
  if (blk->mode == 2) return replace_load(x, blk, flag) ? 1 : 0;
  x->native = open_native(x, true);
  if (x->native == nullptr) {
    db_err(x->native_fdb.status, &x->lp, x->msg1, x->msg2);
    return 0;
  }
  if (!choose_layout(x, &x->lp)) return 0;
  if (flag && !velt::read_port_struct(x->port, x->layout, &x->lp, x->native_fdb.rec_len)) return 0;
  take_null_image(x, &x->lp);
  return load_records(x, blk->mode) ? 1 : 0;
}

// Whether the data file of the path is there.
bool data_file_there(const log_path *lp) {
  FDB f = fm_fdb;
  f.path = *lp;
  f.path.kind = kPathData;
  // Found without its structure file.
  f.options = kFoNoDict | kFoSysdirOpt;
  f.struct_date[0] = f.struct_date[1] = 0;
  return fm_locate(&f) != 0;
}

u8 to_port(xfer *x, xlate_blk *blk) {
  x->native = open_native(x, false);
  if (x->native == nullptr) {
    // A file that is not there has nothing to carry. The description
    // reads the structure file first: a file that is there without it is
    // told from one that is not there at all.
    const bool missing = !data_file_there(&x->lp);
    const u32 st = x->native_fdb.status;
    db_err(missing ? kFsNoFile : st == kFsNoFile ? kFsNoStructFile : st, &x->lp, x->msg1, x->msg2);
    return missing ? 1 : 0;
  }
  if (!velt::replace_port_fi(&x->port_fdb, &x->lp, x->msg1, x->msg2)) return 0;
  x->port = x->port_fdb.fi_arb.get();
  if (x->port_fdb.status == kFsExisted) {
    db_err(kFsExisted, &x->lp, x->msg1, x->msg2);
    return 0;
  }
  if (!choose_layout(x, &x->lp)) return 0;
  const bool flag = blk->structure == '1';
  char hdr[kHeaderLen + 1];
  std::snprintf(hdr, sizeof hdr, "%c %.8s %06u+", flag ? '1' : '0', x->lp.file, velt::rec_port_len % 1000000u);
  if (!velt::wrt_port_rec(x->port, hdr, kHeaderLen)) return 0;
  if (flag && !velt::bld_port_struct(x->port, &x->lp, x->layout, x->msg1, x->msg2)) return 0;
  const u16 rec_len = x->native_fdb.rec_len;
  x->pbuf.assign(velt::rec_port_len + 1u, ' ');
  take_null_image(x, &x->lp);
  bool ok = true;
  for (;;) {
    // The bytes past a short record's end are its NULL image (blanks
    // when the file has none).
    if (x->native_fdb.var_len) {
      if (x->null_img.empty())
        std::memset(x->nbuf.data(), ' ', rec_len);
      else
        std::memcpy(x->nbuf.data(), x->null_img.data(), rec_len);
    }
    x->native->rec = x->nbuf.data();
    x->native->max_len = rec_len;
    if (!velt::rdnxt_native_fi(x->native)) break;
    ++x->rec_no;
    std::memset(x->pbuf.data(), ' ', x->pbuf.size());
    if (!convert(x, false, rec_len)) {
      rec_err(fault_status(x), &x->lp, x->msg1, x->msg2, x->bad_field, x->rec_no);
      ok = false;
      continue;
    }
    if (!velt::wrt_port_rec(x->port, x->pbuf.data(), velt::rec_port_len)) return 0;
  }
  return ok ? 1 : 0;
}

}  // namespace

u8 mu_init(void *) {
  velt::mu_pool_get();
  velt::msk_create();
  return 1;
}

u8 mu_xlate(void *, xlate_blk *blk, arb *msg1, arb *msg2) {
  xfer x;
  std::memcpy(&x.lp, blk->path, sizeof blk->path);
  x.msg1 = msg1;
  x.msg2 = msg2;
  velt::rec_port_len = 0;
  if (!velt::msk_create()) return 0;
  dd_msg1 m1{};
  const bool design = is(x.lp.app, "0AD", 3);
  std::memcpy(m1.app, design ? x.lp.src_app : x.lp.app, 3);
  std::memcpy(m1.ver, design ? x.lp.src_ver : x.lp.ver, 2);
  std::memcpy(m1.name, x.lp.file, 8);
  std::memcpy(m1.unset, x.lp.db, 3);
  if (!put(msg1, &m1, sizeof m1)) {
    checkstat(msg1->status, "Bad MESSAGE write ", kModule, __LINE__);
    return 0;
  }
  // The transfer scratches and rewrites whatever file it is given: only
  // the system applications' processes may ask for it.
  if (!caller_allowed()) {
    db_err(kMuRefused, &x.lp, msg1, msg2);
    return 0;
  }
  u8 result = 0;
  if (blk->dir == 1) {
    x.port = velt::open_port_fi(&x.port_fdb, &x.lp, msg1, msg2);
    result = to_native(&x, blk);
  } else {
    result = to_port(&x, blk);
  }
  if (x.native != nullptr) FM_CLOSE(x.native, 0);
  if (x.port != nullptr) FM_CLOSE(x.port, 0);
  if (x.layout != nullptr && !FM_CLOSE(x.layout, kAoCloseDel))
    checkstat(x.layout->status, "Cannot close TME file", kModule, __LINE__);
  velt::msk_close();
  return result;
}
