// The slots of the SQL driver's frame, once for every build: B names the
// build's state, its controls, its call layer and whether it keeps a proxy
// lock file. The build's own file instantiates it (sql/od_drv.cpp).
#pragma once

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "sql/sb.h"

namespace velt::sql {

void *sb_zalloc(u32 n);
// The system error text of a controls field that does not parse; the text
// near a refused password is never shown.
// group names the FMS group (null: the file's own controls).
void ctl_error(int code, const char *group, u32 group_len, const char *rest, u32 rest_len);

// The table id record of a physical file, or null.
inline tbl_id *tbl_of_pfb(const PFB *pfb) {
  // id16 holds the record's size as a mark that this frame set id32. alloc_id writes both and
  // free_id clears both.
  if (pfb == nullptr || pfb->id16 != sizeof(tbl_id) || pfb->id32 == 0) return nullptr;
  return static_cast<tbl_id *>(from_off(pfb->id32));
}

// The functions are static and keep their state in B::st() and in the blocks. alloc_id hangs the
// table id record on the PFB, where the other slots find it through of_pfb, and attach hangs a
// stream block on both the STRM and the record. vector() puts these slots and the build's own
// calls into one table for the file manager.
template <class B>
struct frame {
  static constexpr u32 kSysdirCtlOff = 308;
  static constexpr u32 kSysdirApplOff = 3;

  static tbl_id *of_pfb(const PFB *pfb) { return tbl_of_pfb(pfb); }
  static tbl_id *of_lfb(const LFB *lfb) { return lfb != nullptr ? of_pfb(lfb->pfb.get()) : nullptr; }

  static u8 alloc_fi(LFB *lfb, const u8 *, const u8 *) {
    PFB *pfb = lfb->pfb.get();
    tbl_id *t = of_pfb(pfb);
    // The comma form used in these slots sets the status and returns 0, the failure result.
    if (t == nullptr) return lfb->status = kFsUnexpected, 0;
    lfb->drv[0] = pfb->id16;
    lfb->drv[1] = pfb->id32;
    // close compares this count with 1 to see whether the table has other open files, and free_fi
    // takes it back.
    ++t->files;
    return 1;
  }

  // The sum of the primary key's extents.
  static u16 rs_get_rid_len(const PFB *pfb) {
    // A file without a key gets length 0, and its record id buffers then hold no value. Segments
    // of 3 and 8 bytes give 11.
    if (pfb->pkb.get() == nullptr || pfb->key_cnt == 0) return 0;
    const PKB &k = pfb->pkb.get()[0];
    u32 n = 0;
    for (u16 i = 0; i < k.cnt; ++i) n += k.ssb.get()[i].length;
    return static_cast<u16>(n);
  }

  static bool blank_field(const u8 *f, u32 n) {
    for (u32 i = 0; i < n; ++i)
      if (!std::isspace(f[i]) && f[i] != 0) return false;
    return true;
  }

  static u32 trimmed(const char *f, u32 n) {
    while (n > 0 && (f[n - 1] == ' ' || f[n - 1] == 0)) --n;
    return n;
  }

  // Does not unlink the record: it must either not be in the idlist yet or have been taken out. A
  // record given up in alloc_id still has null map and query pointers, so the build's free_map and
  // free_qry have to accept that.
  static void free_tbl(tbl_id *t) {
    B::free_map(t);
    if (t->select_hint != nullptr) mm_free(t->select_hint);
    for (char *o : t->storage)
      if (o != nullptr) mm_free(o);
    B::free_qry(t->rid_qry);
    mm_free(t);
  }

  // Finds the record of the path or makes it. The controls are read only when the record is made,
  // so a later open of the same path shares the names and options set then.
  static u8 alloc_id(LFB *lfb, const len_str *host, const len_str *root, const u8 *sysdir, const u8 *sysdflt) {
    sb_state &st = B::st();
    PFB *pfb = lfb->pfb.get();
    const LFN *lfn = lfb->lfn.get();
    log_path lp = lfn->path;
    if ((lfb->options & 0x1) == 0) lp.scope = 0;
    const len_str *p = ss_bld_path(&lp, host, root, sysdir, sysdflt);
    if (p == nullptr || p->len == 0 || p->len > kPathLen) return lfb->status = kFsNoFile, 0;
    const char *path = p->str.get();
    tbl_id *t = st.idlist;
    while (t != nullptr && std::strcmp(t->path, path) != 0) t = t->next;
    if (t == nullptr) {
      t = static_cast<tbl_id *>(sb_zalloc(sizeof(tbl_id)));
      if (t == nullptr) return lfb->status = kFsUnexpected, 0;
      std::snprintf(t->path, sizeof t->path, "%s", path);
      t->rid_len = rs_get_rid_len(pfb);
      // The file's name, lower-cased, a character that cannot stand in a
      // name made "_"; controls that name no table keep it.
      const u32 n = trimmed(lp.file, 8);
      for (u32 i = 0; i < n; ++i) {
        const u8 ch = static_cast<u8>(lp.file[i]);
        t->tbl_nam[i] = std::isalnum(ch) != 0 && ch < 0x80 ? static_cast<char>(std::tolower(ch)) : '_';
      }
      std::memcpy(t->db_nam, st.dflt_db_nam, kNameLen);
      std::memset(t->proxy_db, ' ', 3);
      u32 at = 0;
      // The group's controls are parsed before the file's own, so where both set a value the
      // file's wins.
      if (sysdflt != nullptr) {
        const char *text = reinterpret_cast<const char *>(sysdflt + kSysdfltCtlOff);
        const int r = parse_ctl(B::ctl(), t, &lp, text, st.my_pid, &at);
        if (r != kParseOk) {
          ctl_error(r, reinterpret_cast<const char *>(sysdflt), trimmed(reinterpret_cast<const char *>(sysdflt), 30),
                    text + at, kCtlLen - at);
          // The record is not in the idlist yet, so freeing it is enough.
          free_tbl(t);
          return lfb->status = kFsUnexpected, 0;
        }
      }
      // A field that is blank or starts with "*" is not parsed.
      if (sysdir != nullptr && !blank_field(sysdir + kSysdirCtlOff, kCtlLen) && sysdir[kSysdirCtlOff] != '*') {
        const char *text = reinterpret_cast<const char *>(sysdir + kSysdirCtlOff);
        const int r = parse_ctl(B::ctl(), t, &lp, text, st.my_pid, &at);
        if (r != kParseOk) {
          ctl_error(r, nullptr, 0, text + at, kCtlLen - at);
          free_tbl(t);
          return lfb->status = kFsUnexpected, 0;
        }
      }
      // For this application the name is set after the controls and so overrides them: file "ABC"
      // gives "TMP_ABC", its case kept.
      if (std::memcmp(lp.app, "0DN", 3) == 0) {
        std::memset(t->tbl_nam, 0, kNameLen);
        std::snprintf(t->tbl_nam, kNameLen, "TMP_%.*s", static_cast<int>(n), lp.file);
      }
      if constexpr (B::kProxy) {
        if (!get_proxy_arb(t, lp)) {
          free_tbl(t);
          return lfb->status = kFsUnexpected, 0;
        }
      }
      // Copied only now that the table name is final.
      std::memcpy(t->slct_nam, t->tbl_nam, kNameLen);
      // The record is linked last, once nothing can fail any more in making it, so the idlist
      // holds complete records only.
      t->prev = st.idlast;
      if (st.idlast != nullptr)
        st.idlast->next = t;
      else
        st.idlist = t;
      st.idlast = t;
    }
    pfb->id16 = sizeof(tbl_id);
    pfb->id32 = to_off(t);
    // The build's prepare step runs until it has succeeded once. After a failure the flag stays
    // clear and the next call tries again.
    if (!st.orio_ready) {
      if (!B::prepare(&lfb->status)) return 0;
      st.orio_ready = true;
    }
    return 1;
  }

  // The proxy lock file of the table: the file's path in the proxy
  // database, one record per locked row; created, or opened when it exists.
  static bool get_proxy_arb(tbl_id *t, const log_path &lp) {
    // attach needs the lock file for row locks, so a table whose controls named no proxy database
    // is refused here.
    if (t->proxy_db[0] == ' ' && t->proxy_db[1] == ' ' && t->proxy_db[2] == ' ') {
      sys_err(__FILE__, __LINE__, "You Must Provide A Proxy Database For This File");
      return false;
    }
    auto *sdb = static_cast<SDB *>(sb_zalloc(sizeof(SDB)));
    auto *kdb = static_cast<KDB *>(sb_zalloc(sizeof(KDB)));
    auto *fdb = static_cast<FDB *>(sb_zalloc(sizeof(FDB)));
    if (sdb == nullptr || kdb == nullptr || fdb == nullptr) return false;
    // The lengths follow the record id: for one of 11 bytes the key has 12 and the record 18, the
    // size attach gives lock_rec.
    init_sdb_func(sdb, 1, 4, static_cast<u16>(t->rid_len + 1), kStAlpha, kKeyOrder);
    INIT_KDB(kdb, 0, kAscending, 0, sdb, 1);
    INIT_FDB(fdb, kClassDisk, static_cast<u16>(t->rid_len + 7), 0, kdb, 1);
    // The path fields have fixed lengths and no NUL, so they are copied into terminated strings.
    char db[4] = {t->proxy_db[0], t->proxy_db[1], t->proxy_db[2], 0};
    char app[4] = {lp.app[0], lp.app[1], lp.app[2], 0};
    char ver[3] = {lp.ver[0], lp.ver[1], 0};
    char file[9] = {};
    std::memcpy(file, lp.file, 8);
    INIT_DB_PATH(fdb, db, app, ver, file, kPathData);
    fdb->struct_date[0] = fdb->struct_date[1] = 0;
    const u32 opts = kFoNoDict | kFoSysdirOpt;
    if (!FM_OPEN(fdb, com->base_scope, opts, 0x0F, 0x0F)) {
      // Only a missing file leads to its creation. Any other open error gives up, so an existing
      // file is not created over.
      if (fdb->status != kFsNoFile || !FM_CREATE(fdb, com->base_scope, 0, opts | kFoCreateOpen, 0x0F, 0x0F))
        return false;
    }
    // The record keeps this access block. attach makes each stream's own from it, and free_id
    // closes it.
    t->proxy_arb = fdb->fi_arb.get();
    return t->proxy_arb != nullptr;
  }

  // Bytes 0 to 3 are the state, 4 to 7 the total size, and the key value starts at 8. A record id
  // of 11 bytes makes a buffer of 23.
  static u8 *alloc_rid(const tbl_id *t) {
    const u32 size = t->rid_len + kRidExtra;
    auto *r = static_cast<u8 *>(sb_zalloc(size));
    if (r != nullptr) put_u32le(r + 4, size);
    return r;
  }

  static u8 attach(arb *a, STRM *s) {
    sb_state &st = B::st();
    tbl_id *t = of_lfb(s->lfb.get());
    if (t == nullptr) return a->status = kFsNotAttached, 0;
    auto *b = static_cast<strm_blk *>(sb_zalloc(sizeof(strm_blk)));
    if (b == nullptr) return a->status = kFsUnexpected, 0;
    b->tbl = t;
    // A work connection means that the table is already open, so a stream attached now gets its
    // connection at once and starts in state 2 instead of 0.
    if (t->work_conn != nullptr) {
      if (!B::check_connect(&b->conn, t->db_nam)) {
        // The error is passed on before the block is freed.
        B::xlate(a, s, nullptr);
        mm_free(b);
        return 0;
      }
      s->state = 2;
    } else {
      s->state = 0;
    }
    b->hold = alloc_rid(t);
    b->rid = alloc_rid(t);
    if (b->hold == nullptr || b->rid == nullptr) return a->status = kFsUnexpected, 0;
    // The caller's access block points into the stream block's buffer, which lives until detach.
    a->rec_id.str = reinterpret_cast<char *>(b->rid);
    a->rec_id.len = static_cast<u16>(t->rid_len + kRidExtra);
    if constexpr (B::kProxy) {
      b->lock_rec = static_cast<u8 *>(sb_zalloc(t->rid_len + 7u));
      // Only the process id is filled in here. The rest stays zero.
      if (b->lock_rec != nullptr) put_u32le(b->lock_rec, st.my_pid);
      b->proxy = t->proxy_arb != nullptr ? FM_ATTACH(t->proxy_arb, fm_fad, com->base_scope) : nullptr;
      if (b->proxy == nullptr)
        checkstat(t->proxy_arb != nullptr ? t->proxy_arb->status : kFsNotAttached, "can't attach proxy", __FILE__,
                  __LINE__);
    }
    s->drv = b;
    // tail points at the link to be set, be it the list head or a block's next, so an empty list
    // needs no case of its own.
    strm_blk **tail = &t->strms;
    strm_blk *prev = nullptr;
    while (*tail != nullptr) {
      prev = *tail;
      tail = &(*tail)->next;
    }
    b->prev = prev;
    *tail = b;
    return 1;
  }

  // Joins the neighbours of b but leaves b's own links as they were. The caller frees it.
  static void unlink(tbl_id *t, strm_blk *b) {
    if (b->prev != nullptr)
      b->prev->next = b->next;
    else
      t->strms = b->next;
    if (b->next != nullptr) b->next->prev = b->prev;
  }

  static u8 close(arb *a, STRM *s) {
    tbl_id *t = of_lfb(s->lfb.get());
    if (t == nullptr) return 1;
    const u16 o = a->options;
    // Without kAoKeepId, a close only lowers the open count while other files use the table or
    // when kAoCloseOnly is set. Otherwise everything below is shut down.
    if ((o & kAoKeepId) == 0 && (t->files != 1 || (o & kAoCloseOnly) != 0)) {
      if (t->opens > 0) --t->opens;
      return 1;
    }
    // This runs over every stream of the table, not only the caller's. The blocks stay in the list
    // for detach to free.
    for (strm_blk *b = t->strms; b != nullptr; b = b->next) {
      // Builds without end_load skip this at compile time. A load is ended while its stream still
      // has its connection.
      if constexpr (requires { B::end_load; }) B::end_load(b);
      b->in_use = 0;
      if (b->conn != nullptr) B::free_connect(b->conn, __LINE__);
      b->conn = nullptr;
      std::memset(b->rid + kRidHead, 0, t->rid_len);
      std::memset(b->hold + kRidHead, 0, t->rid_len);
      // Clears the state word only. The size in bytes 4 to 7 stays, so the buffer can be used
      // again after the next open.
      put_u32le(b->rid, 0);
      put_u32le(b->hold, 0);
    }
    if (t->work_conn != nullptr) B::free_connect(t->work_conn, __LINE__);
    if (t->rid_conn != nullptr) B::free_connect(t->rid_conn, __LINE__);
    t->work_conn = t->rid_conn = nullptr;
    t->opens = 0;
    s->lfb->pfb->open = 0;
    // Deletion comes last, after the table's connections have been given back.
    if ((o & kAoCloseDel) != 0 && s->lfb->pfb->open == 0) return B::scratch(a, s);
    return 1;
  }

  static u8 detach(arb *, STRM *s) {
    auto *b = static_cast<strm_blk *>(s->drv.get());
    if (b == nullptr) return 1;
    tbl_id *t = b->tbl;
    // The load is ended first, while the block's connection and buffers still exist.
    if constexpr (requires { B::end_load; }) B::end_load(b);
    unlink(t, b);
    if (b->conn != nullptr) B::free_connect(b->conn, __LINE__);
    if constexpr (B::kProxy) {
      if (b->proxy != nullptr) fm_detach(b->proxy);
      if (b->lock_rec != nullptr) mm_free(b->lock_rec);
      if (b->kept != nullptr) mm_free(b->kept);
      if (b->kept_null != nullptr) mm_free(b->kept_null);
    }
    if (b->rid != nullptr) mm_free(b->rid);
    if (b->hold != nullptr) mm_free(b->hold);
    if (b->fast_buf != nullptr) mm_free(b->fast_buf);
    if (b->after != nullptr) mm_free(b->after);
    B::free_qry(b->qry);
    mm_free(b);
    // With the pointer cleared, a second detach of this stream returns at the null test above.
    s->drv = nullptr;
    return 1;
  }

  static u8 free_fi(LFB *lfb) {
    tbl_id *t = of_lfb(lfb);
    if (t != nullptr && t->files > 0) --t->files;
    // Clears the copy of the PFB's ids that alloc_fi made.
    lfb->drv[0] = lfb->drv[1] = 0;
    return 1;
  }

  static void dump_stats(const tbl_id *t) {
    sb_state &st = B::st();
    if ((st.dbg_log_code & kLogStats) == 0) return;
    dbg_log(st, kLogStats, "Stats for %s\n", t->tbl_nam);
    for (int i = 0; i < kCounters; ++i) dbg_log(st, kLogStats, " %02d - %05d\n", i, static_cast<int>(t->counters[i]));
  }

  static u8 free_id(PFB *pfb) {
    sb_state &st = B::st();
    // The record has to be looked up before the ids are cleared, because they are the way to it.
    tbl_id *t = of_pfb(pfb);
    pfb->id16 = 0;
    pfb->id32 = 0;
    if (t == nullptr) return 1;
    if constexpr (B::kProxy) {
      if (t->proxy_arb != nullptr) FM_CLOSE(t->proxy_arb, 0);
    }
    if (t->prev != nullptr)
      t->prev->next = t->next;
    else
      st.idlist = t->next;
    if (t->next != nullptr)
      t->next->prev = t->prev;
    else
      st.idlast = t->prev;
    // The counters go with the record, so they are logged before it is freed.
    dump_stats(t);
    free_tbl(t);
    return 1;
  }

  // Runs at exit for the records still in the idlist. Those already freed were logged by free_id.
  static void dump_all_stats() {
    for (const tbl_id *t = B::st().idlist; t != nullptr; t = t->next) dump_stats(t);
  }

  static u8 nothing(arb *, STRM *) { return 1; }
  static u8 nam(arb *, STRM *) { return 1; }

  static fms_fn vector() {
    // Slots that are not assigned below stay null.
    fms_fn v{};
    v.type = B::kType;
    v.alloc_fi = alloc_fi;
    v.alloc_id = alloc_id;
    v.attach = attach;
    v.create = B::create;
    v.close = close;
    v.del = B::del;
    v.detach = detach;
    v.free_fi = free_fi;
    v.free_id = free_id;
    v.locate = nothing;
    v.nam = nam;
    v.open = B::open;
    v.rdnxt = B::rdnxt;
    v.read = B::read;
    v.release = B::release;
    v.relocate = B::relocate;
    v.rename = B::rename;
    v.rewrite = B::rewrite;
    v.scratch = B::scratch;
    v.start = B::start;
    v.write = B::write;
    // A build with transactions of its own answers the file manager's
    // commits and rollbacks.
    if constexpr (requires { B::transact; }) v.transact = B::transact;
    if constexpr (requires { B::ctl_arb; }) v.ctl_arb = B::ctl_arb;
    return v;
  }

  // The initialiser: settings, command buffer, vector, exit handler.
  static u8 init(const fms_fn **vec) {
    sb_state &st = B::st();
    // The settings come first because they give the command buffer its size. The proxy flag also
    // stands for ODBC here and turns parameter inserts off.
    read_settings(st, B::kProxy);
    // A repeated initialisation keeps the buffer it has.
    if (st.cmd_buf == nullptr) st.cmd_buf = static_cast<char *>(sb_zalloc(st.cmd_buf_size));
    // The table is static because the caller keeps only a pointer to it.
    static fms_fn v = vector();
    *vec = &v;
    static bool registered = false;
    // A second registration would log the statistics twice at exit.
    if (!registered) {
      registered = true;
      std::atexit(dump_all_stats);
    }
    return B::init_db();
  }
};

}  // namespace velt::sql
