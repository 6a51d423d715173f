// The compile block's services: the working memory files of a compile call,
// the design files opened once per call, and the findings written to the
// caller's MESSAGE1 and MESSAGE2 memory files.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "fms/fm.h"
#include "fms/la.h"

namespace {

// Sets up and winds down a compile call and records its findings. dd_begin creates the work files,
// puts the MESSAGE1 row of the name key and opens the design files listed in kDesign; dd_end
// closes those files and empties their register. open_dsgn_fi looks in that register,
// velt::dd::open_arb, before it opens anything, so it must exist first. dd_err and db_err prepare
// the message keys and hand over to record, which needs the MESSAGE1 row to be there already.
constexpr const char *kModule = "DD";

// Descriptors with room for every catalogue constructor.
struct design_fdb {
  FDB fdb;
  KDB kdb[kCatKeys];
  SDB sdb[kCatSegs];
};

// A memory file of the compile: class 2, fixed-length records, its path
// under the database given, application " DD", version "00".
void init_work_fdb(FDB *fdb, KDB *kdb, u16 rec_len, u8 key_cnt, const char *db, const char *file) {
  INIT_FDB(fdb, kClassMemory, rec_len, 0, kdb, key_cnt);
  INIT_DB_PATH(fdb, db, " DD", "00", file, kPathData);
}

// MESSAGE1 and MESSAGE2: memory files in the application's design-file
// space with one unique key.
void init_msg_fdb(FDB *fdb, KDB *kdb, SDB *sdb, u16 rec_len, u8 seg_cnt, const char *app, const char *ver,
                  const char *file) {
  // The segments adjoin: 3 + 2 + 8 bytes make the 13-byte name key, then come 3 blanks and a
  // 4-byte sequence number at 16. MESSAGE1 uses the first three segments, one row per name key;
  // MESSAGE2 uses all five, 20 bytes, so its rows sort by name key and then by sequence.
  init_sdb_func(&sdb[0], 1, 0, 3, kStAlpha, kKeyOrder);
  init_sdb_func(&sdb[1], 2, 3, 2, kStAlpha, kKeyOrder);
  init_sdb_func(&sdb[2], 3, 5, 8, kStAlpha, kKeyOrder);
  init_sdb_func(&sdb[3], 4, 13, 3, kStAlpha, kKeyOrder);
  init_sdb_func(&sdb[4], 5, 16, 4, kStBinary, kKeyOrder);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, seg_cnt);
  INIT_FDB(fdb, kClassMemory, rec_len, 0, kdb, 1);
  INIT_SRC_PATH(fdb, app, ver, file, kPathData);
}

// The record serves as key and as target: the caller fills in the key part, and a successful read
// replaces the contents of the same buffer.
u8 read_key(arb *a, void *rec, u8 key_num, u16 options) {
  a->rec = static_cast<u8 *>(rec);
  a->key_num = key_num;
  a->key_end = nullptr;
  a->options = options;
  return fm_read(a);
}

// Adds a record. Under a unique key a second record with the same key fails, which dd_begin relies
// on to notice a repeated call.
u8 put(arb *a, void *rec, u16 len) {
  a->rec = static_cast<u8 *>(rec);
  a->rec_len = len;
  a->options = 0;
  return fm_write(a);
}

// Replaces the record read before it; record() reads with kAoHold for this purpose.
u8 reput(arb *a, void *rec, u16 len) {
  a->rec = static_cast<u8 *>(rec);
  a->rec_len = len;
  a->options = 0;
  return fm_rewrite(a);
}

// One message into the two files: MESSAGE1's key in m1 (its count and
// class read here), MESSAGE2's key, database, kind and object in m2.
void record(u32 number, dd_msg1 *m1, dd_msg2 *m2, arb *msg1, arb *msg2) {
  // Fails when the name key has no MESSAGE1 row, and the message is then not stored.
  if (!read_key(msg1, m1, 0, kAoEqual | kAoHold)) {
    checkstat(msg1->status, "Bad first level message read ", kModule, __LINE__);
    return;
  }
  // The new count doubles as the sequence number in MESSAGE2, so the first message gets 1, the
  // second 2, and the keys stay unique.
  ++m1->count;
  // Copies 13 bytes, running from app on through the version and the name that follow it.
  std::memcpy(m2->app, m1->app, kDdKeyLen);
  SET_BLANK(m2->blanks, 3);
  m2->seq = m1->count;
  m2->number = number;
  SET_BLANK(m2->text, kMsg2TextLen);
  len_str out{kMsg2TextLen, 0, m2->text};
  i32 cls = 0;
  const u32 n = la_xlate(number, &out, &cls);
  m2->cls = static_cast<u16>(cls);
  // Caps the stored length at the width of the text, so a reader may use it without a check of its
  // own.
  m2->text_len = static_cast<u16>(n < kMsg2TextLen ? n : kMsg2TextLen);
  // The sign is tested before the cast because -1 would turn into 4294967295 and stick as the
  // highest class. Classes 2 and then 1 leave 2.
  if (cls > 0 && static_cast<u32>(cls) > m1->max_class) m1->max_class = static_cast<u32>(cls);
  // The count is saved before the MESSAGE2 row is written; if this fails, no row goes out under a
  // number that the next message would use again.
  if (!reput(msg1, m1, sizeof *m1)) {
    checkstat(msg1->status, "Bad db_msg1 write ", kModule, __LINE__);
    return;
  }
  if (!put(msg2, m2, sizeof *m2)) checkstat(msg2->status, "bad db_msg2 file write", kModule, __LINE__);
}

}  // namespace

// The key is application, version and file name, without duplicates, so a design file has one row
// in the register.
void INIT_OPEN_FI_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  init_sdb_func(&sdb[0], 1, 0, 3, kStAlpha, kKeyOrder);
  init_sdb_func(&sdb[1], 2, 3, 2, kStAlpha, kKeyOrder);
  init_sdb_func(&sdb[2], 3, 5, 8, kStAlpha, kKeyOrder);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 3);
  init_work_fdb(fdb, kdb, sizeof(dd_open_rec), 1, " OP", "OPEN");
}

// Key 0 finds an element by its name. Key 1 is the 8-byte add stamp at 68, split into two binary
// words; it allows duplicates, since fields may be added at the same moment. member_kept in
// dd_cmpl.cpp uses it when the name is not found.
void INIT_MELEM_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  init_sdb_func(&sdb[0], 3, 5, 22, kStAlpha, kKeyOrder);
  init_sdb_func(&sdb[1], 11, 68, 4, kStBinary, kKeyOrder);
  init_sdb_func(&sdb[2], 12, 72, 4, kStBinary, kKeyOrder);
  INIT_KDB(&kdb[0], 0, kAscending, 0, &sdb[0], 1);
  INIT_KDB(&kdb[1], 1, kAscending, kKeyDups, &sdb[1], 2);
  init_work_fdb(fdb, kdb, kMelemLen, 2, " MM", "MELEM");
}

void INIT_GROUP_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  init_sdb_func(&sdb[0], 1, 0, 2, kStAlpha, kKeyOrder);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 1);
  init_work_fdb(fdb, kdb, kGroupLen, 1, " GR", "GROUP");
}

void INIT_MSG1_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  init_msg_fdb(fdb, kdb, sdb, sizeof(dd_msg1), 3, app, ver, "MESSAGE1");
}

void INIT_MSG2_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  init_msg_fdb(fdb, kdb, sdb, sizeof(dd_msg2), 5, app, ver, "MESSAGE2");
}

// Returns the arb already registered for this application, version and file, or opens the file and
// registers it. On null, fdb->status holds the reason, and open_design decides by it whether to
// create the file.
arb *open_dsgn_fi(FDB *fdb, const char *name_key) {
  arb *o = velt::dd::open_arb;
  dd_open_rec r{};
  // Five bytes cover the application and the version, which adjoin in the record as they do in the
  // name key.
  std::memcpy(r.app, name_key, 5);
  std::memcpy(r.file, fdb->path.file, 8);
  if (read_key(o, &r, 0, kAoEqual)) return r.fi_arb.get();
  // Not found just means not opened yet; another status is a failure of the register itself and
  // goes to the caller.
  if (o->status != kFsNotFound) {
    fdb->status = o->status;
    return nullptr;
  }
  if (!FM_OPEN(fdb, com->level, kFoNoDict, 0x0F, 0x0F)) return nullptr;
  r.fi_arb = fdb->fi_arb.get();
  if (!put(o, &r, sizeof r)) checkstat(o->status, "bad file write", kModule, __LINE__);
  return fdb->fi_arb.get();
}

void dd_err(dd_blk *b, u32 number, u8 kind, const char *name) {
  dd_msg1 m1{};
  std::memcpy(m1.app, b->app, kDdKeyLen);
  dd_msg2 m2;
  std::memset(&m2, 0, sizeof m2);
  SET_BLANK(m2.db, 3);
  m2.kind = kind;
  SET_BLANK(m2.obj, sizeof m2.obj);
  // A file name is read for 8 characters, any other object for the full width of obj. No
  // terminator is looked for, so the caller must supply that many. With a null name the object
  // stays blank.
  if (name != nullptr) std::memcpy(m2.obj, name, kind == kDdFile ? 8 : sizeof m2.obj);
  record(number, &m1, &m2, b->msg1, b->msg2);
}

void db_err(u32 number, const log_path *path, arb *msg1, arb *msg2) {
  dd_msg1 m1{};
  // A path under 0AD is filed under its source application and version, so the message lands on
  // the MESSAGE1 row of the application being compiled.
  const bool design = std::memcmp(path->app, "0AD", 3) == 0;
  std::memcpy(m1.app, design ? path->src_app : path->app, 3);
  std::memcpy(m1.ver, design ? path->src_ver : path->ver, 2);
  std::memcpy(m1.name, path->file, 8);
  dd_msg2 m2;
  std::memset(&m2, 0, sizeof m2);
  std::memcpy(m2.db, path->db, 3);
  // The message is about the file of the path: no object of its own.
  m2.kind = 0;
  SET_BLANK(m2.obj, sizeof m2.obj);
  record(number, &m1, &m2, msg1, msg2);
}

void dd_init() {}

namespace velt {

namespace {

// A working memory file of the call, created at the current level.
arb *create_work(void (*init)(FDB *, KDB *, SDB *)) {
  // The descriptor is local to this call; what outlives it is the arb.
  dd_fdb d{};
  init(&d.fdb, d.kdb, d.sdb);
  if (!FM_CREATE(&d.fdb, com->level, 0, kFoCreateOpen | kFoNoDict, 0x0F, 0x0F)) {
    checkstat(d.fdb.status, "open file file", kModule, __LINE__);
    return nullptr;
  }
  return d.fdb.fi_arb.get();
}

struct design_row {
  void (*init)(FDB *, KDB *, SDB *, const char *, const char *);
  // A pointer to member lets the one table drive both dd_begin, which fills the slots, and dd_end,
  // which clears them.
  arb *dd_blk::*slot;
  const char *create_text;  // null: a missing file is not created
  const char *open_text;    // null: no fatal report
  u32 message;              // 0: the open is not checked
};

// TOKEN has message 0, so a call goes on without it and its slot may be null. BITMAP gives no
// fatal report when it cannot be opened but still records its message.
constexpr design_row kDesign[] = {
    {INIT_DELEM_FDB, &dd_blk::elem, "element file create", "Cannot open ELEMENT file ", 100110},
    {INIT_DDOM_FDB, &dd_blk::dom, nullptr, "Cannot open DOMAIN file", 100090},
    {INIT_DFLD_FDB, &dd_blk::fld, nullptr, "Cannot open FIELD file ", 100140},
    {INIT_DFI_FDB, &dd_blk::fi, "FILE file create", "Cannot open FILE file ", 100130},
    {INIT_DREC_FDB, &dd_blk::rec, nullptr, "Cannot open RECORD file ", 100160},
    {INIT_DBITMAP_FDB, &dd_blk::bitmap, "Cannot create BITMAP file ", nullptr, 100220},
    {INIT_DTOKEN_FDB, &dd_blk::token, nullptr, nullptr, 0},
};

// Opens one design file, creating it first when the row allows; false
// when the call fails by it.
bool open_design(dd_blk *b, const design_row &r) {
  design_fdb d{};
  r.init(&d.fdb, d.kdb, d.sdb, b->app, b->ver);
  arb *a = open_dsgn_fi(&d.fdb, b->app);
  // Creation is tried for a missing file alone; a file that exists but fails to open is left as it
  // is.
  if (a == nullptr && r.create_text != nullptr && d.fdb.status == kFsNoFile) {
    design_fdb c{};
    r.init(&c.fdb, c.kdb, c.sdb, b->app, b->ver);
    if (!FM_CREATE(&c.fdb, com->level, 0, 0, 0x0F, 0x0F)) checkstat(c.fdb.status, r.create_text, kModule, __LINE__);
    // The descriptor was used by the failed open, so it is built anew. Going through open_dsgn_fi
    // again also enters the new file in the register, from which dd_end closes it.
    d = design_fdb{};
    r.init(&d.fdb, d.kdb, d.sdb, b->app, b->ver);
    a = open_dsgn_fi(&d.fdb, b->app);
  }
  b->*r.slot = a;
  if (a != nullptr || r.message == 0) return true;
  // The fatal report comes first: if it cancels the call, dd_err below is not reached.
  if (r.open_text != nullptr) checkstat(d.fdb.status, r.open_text, kModule, __LINE__);
  dd_err(b, r.message, kDdFile, nullptr);
  return false;
}

}  // namespace

bool dd_begin(dd_blk *b, const void *caller, const char *name_key, arb *msg1, arb *msg2) {
  std::memset(b, 0, sizeof *b);
  std::memcpy(b->app, name_key, kDdKeyLen);
  b->msg1 = msg1;
  b->msg2 = msg2;
  // A null caller marks a call that no other program part made.
  dd::standalone = caller == nullptr ? 1 : 0;
  b->pool = mm_create_pool(" DD_POOL   ", com->level);
  // The register has to exist before the first open_design, which reads it.
  dd::open_arb = create_work(INIT_OPEN_FI_FDB);
  dd::melem_arb = create_work(INIT_MELEM_FDB);
  dd::group_arb = create_work(INIT_GROUP_FDB);
  if (dd::open_arb == nullptr || dd::melem_arb == nullptr || dd::group_arb == nullptr) return false;
  // A call that a fatal report ended left its records behind.
  for (arb *w : {dd::open_arb, dd::melem_arb, dd::group_arb}) fm_del_all(w);

  dd_msg1 m1{};
  std::memcpy(m1.app, name_key, kDdKeyLen);
  // Must precede the design files, because their messages count on this row. It fails if MESSAGE1
  // still holds the key from an earlier call.
  if (!put(msg1, &m1, sizeof m1)) {
    checkstat(msg1->status, "Bad MSG1 read ", kModule, __LINE__);
    return false;
  }
  bool ok = true;
  // Goes on after a failure so that one call reports every design file that cannot be opened.
  for (const design_row &r : kDesign)
    if (!open_design(b, r)) ok = false;
  return ok;
}

// Also works after a dd_begin that returned false: a register that was not created is skipped, and
// an empty one has nothing to close.
void dd_end(dd_blk *b) {
  arb *o = dd::open_arb;
  if (o != nullptr) {
    dd_open_rec r{};
    o->key_num = 0;
    o->key_end = nullptr;
    o->options = kAoFirst;
    if (fm_start(o)) {
      for (;;) {
        o->rec = reinterpret_cast<u8 *>(&r);
        o->options = 0;
        if (!fm_rdnxt(o)) break;
        if (r.fi_arb.get() != nullptr) FM_CLOSE(r.fi_arb.get(), 0);
      }
    }
    // The rows hold arbs that are now closed; if they stayed, the next lookup would return one of
    // them.
    fm_del_all(o);
  }
  // The work files are emptied but stay open.
  if (dd::melem_arb != nullptr && !fm_del_all(dd::melem_arb))
    checkstat(dd::melem_arb->status, "Bad Melem Delete", kModule, __LINE__);
  for (const design_row &r : kDesign) b->*r.slot = nullptr;
  b->init = nullptr;
}

}  // namespace velt
