// The ODBC build of the SQL driver: driver type 6, the frame over the ODBC
// call layer, with a proxy lock file per table.
#include "runtime/pi_trx.h"
#include "sql/od_odbc.h"
#include "sql/od_read.h"
#include "sql/od_table.h"
#include "sql/or_trx.h"
#include "sql/sb_frame.h"
#include "sql/sql.h"

namespace velt::sql {

// Supplies the driver frame with its ODBC operations as static members, so that frame<odbc_build>
// binds them at compile time and no object is made. Most calls pass straight on to the sb_ and rs_
// functions, with od_st as the state they share. Create and open first run check_key_segs on the
// file's description; if it fails, they set kFsUnexpected and return 0 before the table is
// touched. Calls that share a member's name are qualified with velt::sql, as the bare name would
// find the member itself and recurse. Control codes and end_load lead to the buffered load.
struct odbc_build {
  static constexpr u16 kType = kDrvOdbc;
  static constexpr bool kProxy = true;
  static const ctl_build &ctl() { return kOdbcCtl; }
  static sb_state &st() { return od_st; }
  static u8 prepare(u32 *status) { return rs_prepare(status); }
  static bool check_connect(connect **slot, const char *db) { return velt::sql::check_connect(slot, db); }
  static void free_connect(connect *c, int site) { rs_logged_free_connect(c, site); }
  static u32 xlate(arb *a, STRM *s, connect *c) { return rs_xlate_stat(a, s, c); }
  static u8 create(arb *a, STRM *s) {
    if (!check_key_segs(s->lfb->pfb.get())) return a->status = kFsUnexpected, 0;
    return sb_create(a, s);
  }
  static u8 open(arb *a, STRM *s) {
    if (!check_key_segs(s->lfb->pfb.get())) return a->status = kFsUnexpected, 0;
    return sb_open(a, s);
  }
  static u8 write(arb *a, STRM *s) { return sb_write(a, s); }
  static u8 scratch(arb *a, STRM *s) { return sb_scratch(a, s); }
  static u8 relocate(arb *a, STRM *s) { return sb_relocate(a, s); }
  static u8 rename(LFB *to, LFB *from, void *unused) { return sb_rename(to, from, unused); }
  static void free_map(tbl_id *t) { velt::sql::free_map(t); }
  static void free_qry(void *q) { velt::sql::free_qry(q); }
  static u8 start(arb *a, STRM *s) { return sb_start(a, s); }
  static u8 rdnxt(arb *a, STRM *s) { return sb_rdnxt(a, s); }
  static u8 read(arb *a, STRM *s) { return sb_read(a, s); }
  static u8 release(arb *a, STRM *s) { return sb_release(a, s); }
  static u8 rewrite(arb *a, STRM *s) { return sb_rewrite(a, s); }
  static u8 del(arb *a, STRM *s) { return sb_del(a, s); }
  static u8 init_db() { return 1; }
  static u8 ctl_arb(arb *a, STRM *s, u32 code) { return sb_load_ctl(a, s, code); }
  static void end_load(strm_blk *b) { sb_end_load(b); }
};

using od_frame = frame<odbc_build>;

}  // namespace velt::sql

// An ordinary function around the template's static init, which gives the registration below one
// address to store; init's result goes back unchanged.
u8 od_fm_init(const fms_fn **vec) { return velt::sql::od_frame::init(vec); }

namespace velt {
// Only stores addresses and calls none of them, so registering does not load the ODBC library:
// that waits for rs_prepare. Running it twice stores the same values again.
void sql_register() {
  od_fm_init_point = od_fm_init;
  or_fm_init_point = or_fm_init;
  sb_transact_point = sql::ora::sb_transact;
}
}  // namespace velt
