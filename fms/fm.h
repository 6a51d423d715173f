// The file manager's own routines: open-file bookkeeping (the physical and
// logical file blocks, streams, access blocks and their two memory tables),
// driver selection from the system-administration records, the whole-file
// operations, structure files and structure dates, and the record level's
// unrestricted operations.
//
// The folder's drivers are reached through the vectors of fms.h. Later
// subsystems reach the file manager through the wrappers of fms.h and give
// it their services through the registration points at the end of this
// header; an unset point gives the failure or the neutral answer.
#pragma once

#include <string>

#include "core/base.h"
#include "core/invoc.h"
#include "core/mm.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "fms/fms_int.h"
#include "types/cnv.h"

struct MARB;

// The attach request of FM_ATTACH: a restriction chain or null, and the
// returned access block.
struct fm_att_req {
  ref32<SCB> scb;
  ref32<arb> ap;
};
static_assert(sizeof(fm_att_req) == 8);

// ---- Shared state ----

extern mm_pool_rec *fm_pool_id;  // " FM        " at the base scope
extern ut_list fm_pfb;           // every physical file block
extern ut_list fm_marb;          // every master access block
extern ut_list fm_clean_lst;     // clean-up entries, one per scope level in use
extern u32 fm_clean_deepest;     // no entry of fm_clean_lst lies deeper
extern u32 fm_unique_id;         // names of files opened with a blank name
extern u32 fm_recursion_lvl;     // file-process events in progress
extern fm_att_req *fm_fad;       // attach without restriction (both words zero)
extern log_path *fm_err_path;    // null
// Access blocks of the working tables and of the system-administration
// files; null while the table or file is not open (its operations are then
// skipped or answer "no record").
extern arb *fm_pfb_arb;
extern arb *fm_pfb_seq_arb;
extern arb *fm_lfn_arb;
extern arb *fm_lfn_seq_arb;
extern arb *fm_cache_arb;
extern arb *fm_dsysdir_arb;
extern arb *fm_dsysdflt_arb;
extern arb *fm_dap_arb;
extern arb *fm_ddb_arb;
// The data-server override: when set, every selection but memory and
// executable-module files uses this SYSDIR record.
extern u8 *override_dsysdir;

// Record sizes of the system-administration records selection reads.
inline constexpr u16 kSysdirLen = velt::cat_rec_len("SYSDIR");
inline constexpr u16 kSysdfltLen = velt::cat_rec_len("SYSDFLT");
inline constexpr u16 kApplLen = velt::cat_rec_len("APPL");
inline constexpr u16 kDatabaseLen = velt::cat_rec_len("DATABASE");
inline constexpr u16 kStructRecLen = 1016;  // records of a structure file
inline constexpr u16 kDateCacheLen = 24;

// ---- Bookkeeping ----

fm_clean *get_clean(u32 scope);
LFB *alloc_lfb(FDB *fdb, u32 scope);
PFB *create_pfb(FDB *fdb);
void create_pkb(PFB *pfb);
void sdb_to_ssb(const KDB *kdb, const SDB *sdb, SSB *ssb);
u8 verify_pfb(FDB *fdb, PFB *pfb);
u8 create_strm(LFB *lfb, fm_att_req *req, u32 scope);
fscb *create_fscb(SCB *scb, PFB *pfb);
u8 free_lfb(LFB *lfb, u8 release);
void free_pfb(PFB *pfb);
u8 is_key_seg(const PFB *pfb, u16 offset);

// ---- Driver selection ----

u8 slct_fms(LFB *lfb, u8 **sysdflt, u8 **sysdir);
u8 get_dsysdir(u8 *buffer, const char *app, const char *ver, const char *db, const char *file);
u8 get_dsysdflt(u8 *buffer, u16 type, const char *group);
u8 is_ap(const char *app, const char *other);
// While a replace runs, the name it keeps the old file under (aside), which
// has no SYSDIR record, takes the record of the old file (replaced) when
// that record names a driver other than the native one, so that the old
// file's driver serves both names. Null ends it.
void fm_stand_in(const log_path *aside, const log_path *replaced);
// While a whole build of a file runs, its build file (built), which no
// FILE record names, takes the INITIAL and NULL images of the file it is
// built for (replaced), so that its keys and records are stored as that
// file's are. Null ends it.
void fm_image_stand_in(const log_path *built, const log_path *replaced);

// ---- File operations ----

u8 fm__open(FDB *fdb, u32 scope);
u8 fm__create(FDB *fdb, u32 scope);
u8 fm__attach(arb *a, fm_att_req *req, u32 scope);
u8 fm__close(arb *a);
u8 fm_detach(arb *a);
u8 fm__scratch(FDB *fdb);
u8 fm_locate(FDB *fdb);
u8 fm_nam(arb *a, len_str *name);
// A driver's relocate: puts the file's path into the driver text of the
// SYSDIR record at the request's buffer, which the caller blank-filled.
// False with 200650 when the record has no room for the text or the path
// is longer than the text (it would name another file).
u8 fm_put_driver_text(arb *a, const char *path, size_t len);
log_path *fm_path(arb *a);
u8 fm_actv(arb *a, STRM *s);

// ---- Structure files and dates ----

// Whether a file name is one the file manager makes for itself beside a
// file (a whole build's '~' file, a swap's '%' side file, a replace's '#'
// aside file): no design file describes it.
inline bool fm_own_name(const char *file) { return file[0] == '~' || file[0] == '%' || file[0] == '#'; }

u8 get_struct_date(FDB *fdb);
void fill_date_cache(const char *app);
u8 create_struct(arb *a);
u8 verify_struct(arb *a);
u8 chk_struct(const FDB *fdb, const LFB *lfb);

// ---- Record operations ----

u8 fm_read(arb *a);
u8 fm_rdnxt(arb *a);
u8 fm_start(arb *a);
u8 fm_write(arb *a);
u8 fm_rewrite(arb *a);
u8 fm_del(arb *a);
// The held record's delete in a file of any organisation: delete-all's own.
u8 fm_del_emptying(arb *a);
u8 fm_release(arb *a);
u8 code_read(arb *a, STRM *s);
u8 code_rdnxt(arb *a, STRM *s);
u8 code_write(arb *a, STRM *s);
u8 code_rewrite(arb *a, STRM *s);
u16 get_rec_len(const arb *a);
void RESTORE_NULL(arb *a, PFB *pfb);
u8 decode_rec(arb *a, STRM *s);

// ---- File events ----

// The post-read event: 1 when the record is accepted, 0 with 200450 when
// the file process refused it.
// held_rec: the record came with a held status (no save, no release).
u8 post_read(arb *a, u8 held_rec = 0);
// The pre-update (write 1, rewrite 4) and post-update (write 1, delete 2,
// rewrite 4) events.
inline constexpr u8 kEvWrite = 1;
inline constexpr u8 kEvDelete = 2;
inline constexpr u8 kEvRead = 3;
inline constexpr u8 kEvRewrite = 4;
void pre_upd(arb *a, u8 op);
void post_upd(arb *a, u8 op);

// ---- Scope clean-up, delete-all, commit ----

// Releases the logical files, scoped temporary files and secondary access
// blocks of the level and above.
void fm_clr_scope(u32 level);
// Deletes every record of the file, keyed or not, or of the access block's
// key range.
u8 fm_del_all(arb *a);
// Commit modes: 0 check then commit, 1 commit without the check, 2 check
// then the SQL drivers' pass 2.
inline constexpr u32 kCommitForce = 1;
u8 fm_commit(u32 mode);
// Writes a file descriptor for every open scoped temporary file of the
// session into the file of the access block.
void fm_find_fis(arb *a);

// ---- Start-up, whole-file copy and replace, file streams ----

// Brings the file manager up: the drivers, its working tables, the record
// cache, the system-administration files and the structure-date cache.
u8 fm_init();
// Creates the target file and copies every record of the source into it.
u8 fm_copy(FDB *to, FDB *from);
// discard 0: the new file takes the old one's place; else the new file goes.
u8 fm_replace(FDB *old_fdb, FDB *new_fdb, u8 discard);
// Writes the file open on the second access block into the stream; a
// failure leaves its status in the stream's access block.
void fm_save_fi(arb *stream, arb *file);
// Creates the file and fills it from the stream; on success it is open at
// its first record with its access block in the descriptor.
u8 fm_load_fi(FDB *fdb, arb *stream, u32 scope);
// The count-prefixed stream of a memory file (source null: an empty one).
u8 mm_save_fi(arb *stream, arb *source);
u8 mm_load_fi(FDB *fdb, arb *stream, u32 scope);
// Sets the access block's record buffer and record length.
void VAR_REC(arb *a, u8 *rec, u16 len);

namespace velt {
// Builds a file whole before anyone sees it: the records go into a new file
// beside it, of the same path with '~' and the first 7 characters of its
// name (what a stopped build left there goes first), which then takes the
// file's place by fm_replace, or its name when there is no file yet. fill
// writes the records through the open access block and answers false on a
// failure, the status in the block. The file under its name is always the
// old one or the new one whole (the rename moves a native pair's index
// first, and a data file without its index opens with the index rebuilt).
// The swap keeps the old file under a side name of the file's own ('%' and
// a hash of the name) until the new one has the name; a stop during the
// swap may leave the name without a file, and the next open or create of
// the name, or the next build of the file, ends the swap
// (fm_settle_swap). 1, or 0 with the status in the descriptor.
// With a STRUCT file (with), whose build file fill has made whole too
// (fm_build_aside), the two swap as one: the old data file goes to a side
// name of the pair's, the STRUCT file's new file takes its place, then the
// data's; a stop midway leaves the next open to finish both.
u8 fm_build_whole(FDB *fdb, u32 size_hint, u32 options, bool (*fill)(arb *a, void *ctx), void *ctx,
                  FDB *with = nullptr);
// The first half of fm_build_whole: the file's build file made anew and
// filled, left under its own name. 1, or 0 with the status in the
// descriptor (nothing left under the build file's name).
u8 fm_build_aside(FDB *fdb, u32 size_hint, u32 options, bool (*fill)(arb *a, void *ctx), void *ctx);
// Ends a whole build's swap of the file that a stop cut short, found by its
// side file: while the name has no file, the new file (still under the
// build's name) takes it, or else the old one from the side file; when the
// name has its file, the side file goes. True when a file has come under
// the name.
bool fm_settle_swap(const FDB *fdb);
// The same for the swap of a data file with its STRUCT file alone, which a
// stop may cut short with the old data file still under its name: asked
// by every open of a data file.
bool fm_settle_pair(const FDB *fdb);
// Writes one record of the caller's bytes into a stream file (options 0);
// the stream's own record buffer is kept.
u8 stream_put(arb *stream, const u8 *rec, u16 len);
// Ends a failed load: the status into the descriptor, the half-built file
// closed with the delete option. Answers 0.
u8 drop_loaded(FDB *fdb, arb *a, u32 status, u32 sub);
// Lends an access block a record buffer of its file's record length (the
// block's own may be a stale or pointer-mode address), so that a driver
// that copies records has somewhere to put them; reset() restores buffer
// and length before each read (a pointer-mode read replaces both). The
// block's own buffer and length come back when this goes.
struct lent_buf {
  arb *a;
  u8 *own;
  u16 own_max;
  u16 size;
  u8 *buf;
  explicit lent_buf(arb *ap);
  ~lent_buf();
  void reset();
  lent_buf(const lent_buf &) = delete;
  lent_buf &operator=(const lent_buf &) = delete;
};
}  // namespace velt

// ---- Record cache ----

extern arb *fm_proto_arb;  // the PROTO memory file of the cached images
extern arb *fm_dinit_arb;  // the INITIAL design file last opened, or null
// Image kinds.
inline constexpr u8 kImgInitial = 1;
inline constexpr u8 kImgNull = 2;
// The cached image of kind 1 (initial) or any other (null image) of the
// descriptor's file, one reference more; null with the reason in the
// descriptor.
u8 *fm_cache(FDB *fdb, u8 kind);
// Gives one reference back; the last one frees the image.
void fm_uncache(u8 *image);

// ---- Field translation and language maps ----

struct lang_ent;
struct lang_map;
u8 fm_set_lang(arb *a, const char *base, const char *derived);
u8 xlate_rec(arb *a, STRM *s, const char *func);
u8 xlate_fld(arb *a, STRM *s, lang_ent *e, const char *func);
u8 fm_xlate_fld(const char *base, const char *derived, char *text, u32 len, const char *app, const char *ver,
                const char *fld, const char *func, u8 kind);
u8 load_xlate_proc();
void call_xlate(const char *func);
void fake_translate(const char *base, const char *derived);
u8 fm_bld_map(lang_map *map, const log_path *path, void (*helper)(lang_ent *e, const u8 *elem));
void bld_lang_map_helper(lang_ent *e, const u8 *elem);
void fm_free_map(lang_map *map);
arb *get_struct_arb(const log_path *path, const u32 *struct_date);

// ---- Diagnostics ----

// Dumps of the physical-file and logical-name tables: with the to-file flag
// into pfb.out, lfn.out, lfb.out and sarb.out of the diagnostic directory
// (core/mm.h), else to standard error. lfb.out and sarb.out stay empty.
void dbg_dump_all(u8 to_file);
void dbg_dump_pfb(u8 to_file);
void dbg_dump_lfn(u8 to_file);
void dbg_dump_lfb(u8 to_file);
void dbg_dump_sarb(u8 to_file);
// The physical file behind the access block and its logical names, with
// records set every record in hex; on standard output.
void dbg_dump_fi(arb *a, u8 records);
// The open physical and logical files; the logical names; on standard output.
void dbg_fm();
void dbg_fm_short();
// Checks of the bookkeeping lists (each element routine answers true).
void dbg_fm_lst();
bool dbg_pfb_lst(void *pfb);
bool dbg_marb_lst(void *marb);
bool dbg_sarb_lst(void *sarb);
bool dbg_lfb_lst(void *lfb);

namespace velt {

// Fills the pool diagnostics' memory-file point (mm_memfile_of); part of
// the file manager's start-up.
void fm_dbg_register();

// Creates the file manager's pool and its working tables (physical files,
// logical file names, structure dates) and fills the templates; part of the
// file manager's start-up. 0 when a table cannot be created.
u8 fm_book_init();
// Fills the data-server SYSDIR record with driver type 7, verify flag '0'
// and the server name, and makes it the override; null or empty: none.
void fm_set_data_server(const char *server);
// Whether the system directory keeps the data file whose native path
// (without extension) would be base with another driver than the native
// one: that driver type, and the file as db/app/name in *name; 0 when no
// SYSDIR record of a data file leads there, or the file manager has no
// system directory open.
u16 fm_kept_by(const char *base, std::string *name);

// The current stream of an access block, or null. Inline: every record
// operation asks for it, a scan's read next several times a record.
inline STRM *fm_cur_strm(const arb *a) {
  if (a == nullptr || !a->owner) return nullptr;
  return a->owner->cur.get();
}
// Unlinks and frees a stream (clearing its access block's current stream
// when it was that), and an access block with its restriction chain.
void fm_free_strm(STRM *s);
void fm_free_sarb(SARB *sarb);
// The access block of a close that failed: its caller reads the status
// there after the close, so its memory stays until the next failed close.
// fm__close names it here before the file's blocks go.
extern SARB *fm_failed_close_sarb;
// get_dsysdir with the read's access options (a held read for an update).
u8 read_dsysdir(u8 *buffer, const char *app, const char *ver, const char *db, const char *file, u16 options);
// The descriptor of a data file's structure file: class 1, 1016-byte
// records, no keys, the same path with kind 2 and the same structure date.
void fm_struct_fdb(const FDB *data, FDB *out);
// A zeroed block from the file manager's pool.
void *fm_zalloc(u32 size);
// True for a structure date whose words are both unknown.
inline bool date_unknown(const u32 d[2]) { return d[0] == kDateUnknown && d[1] == kDateUnknown; }

// List walking over the intrusive lists of fms_int.h.
template <class T>
T *lst_first(const ut_list &l) {
  return static_cast<T *>(l.first.get());
}
template <class T>
T *lst_next(const T *e, ut_link T::*link) {
  return static_cast<T *>((e->*link).next.get());
}

// Fills MARK's files step with fm_clr_scope; part of the file manager's
// start-up.
void fm_scope_register();

// The restricted forms of read, read next (the whole read next after the
// prologue and the position check) and start.
u8 fm_read_rst(arb *a, STRM *s);
u8 fm_rdnxt_loop(arb *a, STRM *s);
u8 fm_start_rst(arb *a, STRM *s);
// The trimmed length of a variable-length record to write: trailing bytes
// equal to the null image (NUL without one) go, down to the fixed part; a
// rewrite keeps at least 1 byte.
u16 fm_trim_len(const arb *a, const PFB *pfb, bool rewrite);
// True when the stream's logical file asks for events and its physical
// file has a file process.
bool fm_has_events(const STRM *s);

// ---- Registration points ----

// Record cache: the file's null record image (kind 2) or null, and its
// release.
inline u8 *(*fm_cache_point)(FDB *fdb, u8 kind) = nullptr;
inline void (*fm_cache_free_point)(u8 *image) = nullptr;
// The process runtime's cached APPL and DATABASE readers are
// pi_get_dap_point (types/cnv.h) and pi_get_ddb_point (core/ss_path.h);
// unset, the file manager reads the records itself through fm_dap_arb and
// fm_ddb_arb.
// File events: the loader, the runtime's data areas and files, the
// interpreter, the debugger's clean-up. pcb is the 640-byte process control
// block the file manager builds (PCB below; the invocation at offset 4).
inline void *(*pl_get_point)(void *pcb, u32 mode) = nullptr;
inline u32 (*pi_shr_data_point)(void *pcb, u32 family_scope, u32 scope) = nullptr;
inline void (*pi_open_fi_point)(void *pcb) = nullptr;
// Links the loaded module to the block and stores the path's database,
// source application and source version in the process's system record.
inline void (*pi_set_sys_point)(void *pcb, const log_path *path) = nullptr;
// The interpreter runs the process's event point (1 when it has code);
// the caller's block of four words takes the error and warning counts in
// its third and fourth.
inline u32 (*ii_proc_exec_point)(void *pcb, void *call, u16 event) = nullptr;
inline void (*dbg_cleanup_point)(void *pcb) = nullptr;
// Record events: the process's record area for a file (null: none), its
// mode, phase and caller fields, whether the module has code at an event
// point (unset: it has), and the saving and restoring of its data areas.
inline u8 *(*pi_find_rec_point)(void *pcb, const char *app, const char *file) = nullptr;
inline void (*pi_set_mode_point)(void *pcb, u8 mode, u8 phase, const char *caller) = nullptr;
inline u8 (*ii_has_point_point)(void *pcb, u16 event) = nullptr;
inline void (*pi_store_data_point)(void *pcb, void *buf, u32 size) = nullptr;
inline void (*pi_restore_data_point)(void *pcb, const void *buf, u32 size) = nullptr;
inline void (*pi_free_data_point)(void *pcb, u32 mode) = nullptr;
// Queries: installs the query driver on a new stream; 0 with the status in
// the arb.
inline u8 (*pb_attach_point)(arb *a, STRM *s, fm_att_req *req) = nullptr;
// Reads of the path by the count record ids at ids (len bytes each, back to
// back, in the order of the reads) are to follow soon: the path's driver
// may ask the records into the processor's cache now. A hint only: it reads
// nothing, checks nothing and reports nothing; unset, or for a path of
// another driver, nothing happens.
inline void (*fm_read_hint_point)(const arb *a, const u8 *ids, u32 len, u32 count) = nullptr;
// The len bytes at off of each of the count records from ahead places
// after the one the path read last on, in a file of fixed-length records
// without keys, where the path's driver has them at hand without a read:
// into out back to back, and how many records gave them (those before the
// first that cannot). A look only, as a hint is: nothing is read, moved,
// checked or reported. The memory driver answers itself, another driver
// through the point (unset, or for a path of a driver that does not set
// it: 0).
u32 fm_peek_ahead(const arb *a, u32 ahead, u32 count, u32 off, u8 *out, u32 len);
// True when the path's driver knows at hand that its file holds no record
// (a memory file without records): a look only, which neither reads,
// starts nor reports anything. False says nothing.
bool fm_holds_none(const arb *a);
// Deletes every record of a memory file in one pass where that leaves what
// deleting each in turn leaves: the path's stream the only one on the file,
// no restriction, no file events. True when it did; false, nothing done,
// where the records must go one at a time (another driver, another stream,
// a restriction or events).
bool fm_empty_alone(arb *a);
inline u32 (*fm_peek_ahead_point)(const arb *a, u32 ahead, u32 count, u32 off, u8 *out, u32 len) = nullptr;
// Writes the count records at recs, a->rec_len bytes each, back to back,
// as fm_write of each in turn would (options 0). A run of a fixed-length
// file's own record length that takes no events goes to the path's driver
// in one call where it takes it (fm_write_run_point: 1, 0 with the status
// in the arb, or -1, nothing done, for a run it does not take); else each
// record goes through fm_write with a->rec at it. 1, or 0 with the status
// of the write that failed (the records before it written). a->rec is
// kept.
u8 fm_write_run(arb *a, const u8 *recs, u32 count);
inline int (*fm_write_run_point)(arb *a, STRM *s, const u8 *recs, u32 count) = nullptr;
// Reads next up to count records of a file of fixed-length records without
// keys, as fm_rdnxt of each in turn with kAoFast alone would, in one call
// where the path's driver has them at hand (fm_rdnxt_run_point: how many,
// or -1 for a run it does not take): an entry for each, stride bytes apart
// from out, the record's bytes, its record number (4 bytes), its record
// id's length (2 bytes) and its record id (at most stride less the record
// and six bytes); the path as after the read next of the last. 0 for a run
// not taken, nothing read or changed: the caller reads on one at a time,
// which gives every status (the end of the file among them). A path on a
// record, without restriction, events, translation or hold, asks with
// a->options kAoFast and a->max_len the file's record length.
u32 fm_rdnxt_run(arb *a, u8 *out, u32 count, u32 stride);
inline int (*fm_rdnxt_run_point)(arb *a, STRM *s, u8 *out, u32 count, u32 stride) = nullptr;

inline constexpr u32 kPcbSize = 640;
inline constexpr u8 kProcFile = 12;
// The process runtime's template invocation record (kInvocSize bytes);
// null: a zeroed record.
inline const u8 *pi_invoc_point = nullptr;
// The process runtime's run of an invocation to its end (end status in the
// record). Unset: nothing runs (the compile-error list is not shown, a
// restructure fails and keeps the old file).
inline void (*pi_exec_point)(invoc *inv) = nullptr;
// The restructure's calls up: a module's CFI record by its key (the
// record form, application at 4 and file name at 9; null: none), the
// loader's release of a module it handed out (use count lowered, the
// module out of the cache), and the dictionary file create of the
// runtime's file services. Unset: no record, nothing released, no file
// made (0).
inline u8 *(*pi_get_cfi_point)(const void *module, const u8 *key) = nullptr;
inline void (*pl_discard_point)(void *module) = nullptr;
inline u8 (*rt_create_point)(void *pcb, const log_path *file, arb *msg1, arb *msg2, const char *replace) = nullptr;

}  // namespace velt

// ---- The process control block ----
//
// PCB, 640 bytes: one per running or remembered process, kept by reference
// in the process runtime's PCB table (key: family, the invocation's ap, ver,
// type and name, instance, toggle). Every pointer is a ref32; every field
// lies at its natural alignment. The working areas whose inner layout
// belongs to their own readers (output, per-run screen state, output
// totals) are byte arrays here.
struct em;

struct PCB {
  u32 family;    // 0: family number (key)
  invoc inv;     // 4: the invocation; its end status (136) is the process's current one
  u16 instance;  // 148: re-entry number (key)
  u8 toggle;     // 150: 0 or 1 (key)
  u8 owner;      // 151: nonzero when the PCB heads its family
  // 152: the modification-log and output working fields.
  ref32<PCB> mlog_owner;  // 152: the PCB owning the modification log of an input process
  ref32<arb> mlog_arb;    // 156: this PCB's modification-log (STDMLOG) access block
  ref32<arb> elem_arb;    // 160: the primary file's ELEMENT design file
  u32 rt_timeout;         // 164: RT_SET_TIMEOUT's seconds, cleared before each run
  u8 out_rsv[52];         // 168: the output processes' reserve
  u16 reentry;            // 220: re-entry number handed to a new PCB of the process
  u8 single_rec;          // 222: an input process works on one record without key entry
  u8 pad223;
  ref32<em> module;         // 224: the executable module
  ref32<mm_pool_rec> pool;  // 228: the process's memory pool
  ref32<PCB> holders[13];   // 232: holder PCB of each share category
  ref32<PCB> sources[13];   // 284: source PCB of each share category
  ref32<u32> ira;           // 336: run-time data addresses, a slot per dlf of the module plus one
  ref32<arb> pass_list;     // 340: the PASS argument list
  ref32<void> cur_scan;     // 344: the scan a SCAN statement started
  ref32<PCB> next_pcb;      // 348: a chained invocation run next in place of this one
  ref32<void> cur_frame;    // 352: frame-processor position
  ref32<void> cur_image;    // 356
  u32 frm_word;             // 360
  ref32<void> cur_child;    // 364
  ref32<void> pcf_blk;      // 368: run-time file block of the primary file
  ref32<arb> pcf_arb;       // 372: the primary file's stream, null without one
  ref32<u8> before_img;     // 376: the primary record as last read or written
  ref32<u8> rec2;           // 380: second primary-record buffer of input processes
  u16 rid_cap;              // 384: capacity of the current-record-id buffer
  u8 pad386[2];
  ref32<u8> rid;                // 388: current record id of the primary file
  ref32<void> pcf_scb;          // 392: head of the primary file's scan control blocks
  ref32<arb> cns_arb;           // 396: constraint table of an input process
  u8 run_state[120];            // 400: per-run screen state, cleared before each run
  ref32<arb> msg_lists[5];      // 520: current and four previous message lists
  u32 frm_work;                 // 540: frame-processor working field
  u32 arrays[8];                // 544: frames, -, images, items, children, -, run-time items first and last
  ref32<void> rng;              // 576: range entries
  u32 rng_work;                 // 580: range working field of output processes
  u8 rng_cnt;                   // 584: number of range entries
  u8 out_tot[19];               // 585: break and total state of output processes
  ref32<void> batch_wnd;        // 604: status display of an action, update or job process
  ref32<void> batch_show;       // 608
  ref32<void> scroll;           // 612: scroll state of an input process
  ref32<void> dynakey;          // 616: dynamic keys of the primary file
  ref32<mm_pool_rec> sub_pool;  // 620: pool of the shared-data blocks
  ref32<void> status_line;      // 624: status-line state of menu and input processes
  ref32<void> dbg;              // 628: debugger state
  ref32<u8> prof;               // 632: the security profile for the process's database, or null
  char language[3];             // 636: language id of the process
  u8 pad639;
};
static_assert(sizeof(PCB) == velt::kPcbSize);
static_assert(offsetof(PCB, inv) == 4 && offsetof(PCB, instance) == 148 && offsetof(PCB, toggle) == 150);
static_assert(offsetof(PCB, owner) == 151 && offsetof(PCB, module) == 224 && offsetof(PCB, holders) == 232);
static_assert(offsetof(PCB, ira) == 336 && offsetof(PCB, rid) == 388 && offsetof(PCB, run_state) == 400);
static_assert(offsetof(PCB, msg_lists) == 520 && offsetof(PCB, out_tot) == 585 && offsetof(PCB, dbg) == 628);
static_assert(offsetof(PCB, language) == 636);
static_assert(offsetof(PCB, family) == 0);
static_assert(offsetof(PCB, mlog_owner) == 152);
static_assert(offsetof(PCB, mlog_arb) == 156);
static_assert(offsetof(PCB, elem_arb) == 160);
static_assert(offsetof(PCB, rt_timeout) == 164);
static_assert(offsetof(PCB, out_rsv) == 168 && offsetof(PCB, reentry) == 220);
static_assert(offsetof(PCB, sources) == 284 && offsetof(PCB, next_pcb) == 348);
static_assert(offsetof(PCB, pcf_arb) == 372 && offsetof(PCB, cns_arb) == 396);
static_assert(offsetof(PCB, arrays) == 544 && offsetof(PCB, rng_cnt) == 584);
static_assert(offsetof(PCB, batch_wnd) == 604 && offsetof(PCB, sub_pool) == 620);
static_assert(offsetof(PCB, prof) == 632);

namespace velt {
// Where the block keeps the invocation and the end status of its last event.
inline constexpr u32 kPcbInvoc = offsetof(PCB, inv);
inline constexpr u32 kPcbEndStatus = kPcbInvoc + offsetof(invoc, end_status);
static_assert(kPcbEndStatus == 136);
}  // namespace velt
