// The process-context routines: RT_SLCT_AP, RT_SLCT_DB, RT_CHANGE_PHASE,
// RT_GETENV, RT_GETPARAM and RT_ACT_LOG.
#include "interp/ii_rtctx.h"

#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_rd.h"

using namespace velt;

namespace {

constexpr char kModule[] = "RT";
// Longest name looked up; name_arg cuts a longer one to its first 22 characters.
constexpr u32 kNameMax = 22;
constexpr u32 kLogText = 250;
// A log record is a two-byte line number, a class byte and 250 characters of text, 253 bytes in
// all.
constexpr u32 kLogLen = 3 + kLogText;

// The scope level whose end gives back what the routine changed for the
// calling process: that of its memory pool.
u32 pcb_level(PCB *pcb) { return pcb->pool ? pcb->pool->scope : com->level; }

// Reads the record whose full key 0 is in rec (hold with options).
bool read_key(arb *a, u8 *rec, u16 len, u16 options) {
  a->rec = rec;
  a->max_len = len;
  a->rec_len = len;
  // The key is taken from rec, so the caller must have set the key fields there before the call.
  PROTO_FULL(a, 0, rec);
  a->options = static_cast<u16>(kAoEqual | options);
  return fm_read(a) != 0;
}

// The name of a name/value argument: the field's first characters within
// the length argument, without trailing blanks, at most 22. False when
// either argument is missing.
struct name_arg {
  // One byte more than the longest name, so the terminator always fits.
  char s[kNameMax + 1] = {};
  u8 *field = nullptr;
  u32 room = 0;  // what may be written: the length argument within the field

  explicit name_arg(const ii_args &a) {
    u32 len_room = 0;
    field = a.out(0, &room);
    if (field == nullptr || a.out(1, &len_room) == nullptr) {
      // A null field is the one sign of a missing argument that callers test, so it is also set
      // when only the length is absent.
      field = nullptr;
      return;
    }
    const u32 want = a.num(1);
    // With a field of 40 bytes and a length of 30, room becomes 30 and the name is sought in the
    // first 22. A length above the field's size changes nothing.
    if (want < room) room = want;
    u32 n = room < kNameMax ? room : kNameMax;
    while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == 0)) --n;
    // An all-blank field gives n = 0 and an empty name, which the callers refuse.
    std::memcpy(s, field, n);
    s[n] = 0;
  }
  // The value goes back into the field that brought the name, blank-filled and cut to room. The
  // name stays usable because s is a copy.
  void put(const char *value, u32 n) const {
    std::memset(field, ' ', room);
    std::memcpy(field, value, n < room ? n : room);
  }
};

// Stores the number low byte first, in at most four bytes. For 300 the bytes are 2C 01 00 00, and
// a two-byte argument receives 2C 01.
void put_len(const ii_args &a, u32 n) {
  u32 room = 0;
  a.out(1, &room);
  u8 b[4];
  put_u32le(b, n);
  a.write(1, b, room < 4 ? room : 4);
}

}  // namespace

// Exact, case-sensitive match. For these names rt_getenv returns 0, just as for a variable that is
// not set.
bool velt::rt_env_hidden(const char *name) {
  return std::strcmp(name, "VELT_UID") == 0 || std::strcmp(name, "VELT_ORACLE_CONNECT") == 0;
}

// Selects an application version for the calling process. The selection is written only once the
// version is found in the applications file, so a return of 0 leaves the old one in place.
u32 rt_slct_ap(const ii_args &a) {
  const u8 *ap = a.in(0, 3), *ver = a.in(1, 2);
  if (a.pcb == nullptr || ap == nullptr || ver == nullptr) {
    sys_err(kModule, __LINE__,
            a.pcb == nullptr ? "NULL pcb pointer"
            : ap == nullptr  ? "NULL ap id pointer"
                             : "NULL version pointer");
    return 0;
  }
  u8 *pdf3 = pi_pdf(a.pcb, pdf::PDF3, pdf::kPdfSelectedVersion + 2);
  if (pdf3 == nullptr) return 0;
  cat_file f(INIT_DAP_FDB);
  if (!f.open(com->level, 0, 1, 0x0F)) {
    checkstat(f.status(), "can't open applications file", kModule, __LINE__);
    return 0;
  }
  // The buffer comes zeroed; only the application at 4 and the version at 7 are filled in for the
  // lookup.
  u8 *rec = static_cast<u8 *>(fm_zalloc(kApplLen));
  std::memcpy(rec + 4, ap, 3);
  std::memcpy(rec + 7, ver, 2);
  const bool found = read_key(f.file(), rec, kApplLen, 0);
  mm_free(rec);
  if (!f.close()) checkstat(f.status(), "AP close failed", kModule, __LINE__);
  // Tested after the close, so the file is closed whether or not the version exists. Nothing else
  // of the record is used.
  if (!found) return 0;
  std::memcpy(pdf3 + pdf::kPdfSelectedApplication, ap, 3);
  std::memcpy(pdf3 + pdf::kPdfSelectedVersion, ver, 2);
  // Must come before the flag is cleared, so that the value to be restored at the caller's level
  // is still in place.
  ut_add_reset(pcb_level(a.pcb), &com->no_dbg_traps, &com->no_dbg_traps, 1);
  com->no_dbg_traps = 0;
  return 1;
}

u32 rt_slct_db(const ii_args &a) {
  const u8 *db = a.in(0, 3);
  if (a.pcb == nullptr || db == nullptr) {
    sys_err(kModule, __LINE__, a.pcb == nullptr ? "NULL pcb pointer" : "NULL database ID pointer");
    return 0;
  }
  u8 *pdf3 = pi_pdf(a.pcb, pdf::PDF3, pdf::kPdfSelectedDatabase + 3);
  if (pdf3 == nullptr) return 0;
  char id[3];
  std::memcpy(id, db, 3);
  // An unknown database ends here, before the current selection is touched.
  if (pi_get_ddb(id) == nullptr) return 0;
  std::memcpy(pdf3 + pdf::kPdfSelectedDatabase, id, 3);
  return 1;
}

// Changes the phase for the parent of the calling process, first in the database and application
// record, then in the parent's own PDF5 field. Without a parent nothing happens.
u32 rt_chg_phase(const ii_args &a) {
  PCB *parent = a.pcb != nullptr ? a.pcb->inv.parent.get() : nullptr;
  if (parent == nullptr || a.in(0) == nullptr) return 0;
  u8 *pdf5 = pi_pdf(parent, pdf::PDF5, pdf::kPdfOperationalPhase + 1);
  const u8 *pdf6 = pi_pdf(parent, pdf::PDF6, pdf::kPdfProcessApplication + 3);
  if (pdf5 == nullptr || pdf6 == nullptr) return 0;
  const u32 phase = a.num(0);
  // Comes before the range check and the file access, so asking for the phase already set succeeds
  // without any write.
  if (pdf5[pdf::kPdfOperationalPhase] == phase) return 1;
  // Checked at full width, before the cast to a byte: 257 is refused here, whereas cast first it
  // would pass as 1.
  if (phase < 1 || phase > 3) return 0;
  cat_file f(INIT_DDBXAP_FDB);
  if (!f.open(com->level, 0x20, 5, 0x0F)) return 0;
  u8 *rec = static_cast<u8 *>(fm_zalloc(kDbxapLen));
  std::memcpy(rec, pdf5 + pdf::kPdfProcessDatabase, 3);
  std::memcpy(rec + 3, pdf6 + pdf::kPdfProcessApplication, 3);
  arb *x = f.file();
  // Read with hold because the same record is rewritten below. The key is the database's three
  // characters followed by the application's three.
  if (!read_key(x, rec, kDbxapLen, kAoHold)) {
    mm_free(rec);
    return 0;
  }
  // Only the byte after the six-byte key changes; the rest goes back as read.
  rec[6] = static_cast<u8>(phase);
  x->options = 0;
  if (!fm_rewrite(x)) checkstat(x->status, "can't rewrite ddbxap", kModule, __LINE__);
  mm_free(rec);
  // Follows the rewrite, so a missing record returns above with the parent's phase unchanged.
  pdf5[pdf::kPdfOperationalPhase] = static_cast<u8>(phase);
  pi_get_ddbxap(nullptr, nullptr);
  if (!f.close()) checkstat(f.status(), "ddbxap close failed", kModule, __LINE__);
  return 1;
}

u32 rt_getenv(const ii_args &a) {
  const name_arg n(a);
  if (n.field == nullptr || n.s[0] == 0 || rt_env_hidden(n.s)) return 0;
  const char *value = std::getenv(n.s);
  if (value == nullptr) return 0;
  const u32 len = static_cast<u32>(std::strlen(value));
  n.put(value, len);
  // Reports the value's full length even where put cut it: 100 characters in a room of 30 still
  // give 100.
  put_len(a, len);
  return 1;
}

u32 rt_getparam(const ii_args &a) {
  const name_arg n(a);
  if (n.field == nullptr || n.s[0] == 0 || com->argv == nullptr) return 0;
  const size_t want = std::strlen(n.s);
  // Starts at 1 to pass over the program name. The first argument that matches wins.
  for (u32 i = 1; i < com->argc && com->argv[i] != nullptr; ++i) {
    const char *arg = com->argv[i];
    const char *eq = std::strchr(arg, '=');
    const size_t name_len = eq != nullptr ? static_cast<size_t>(eq - arg) : std::strlen(arg);
    // Length and bytes must both agree, so the name DB does not match DBX=1. As the split is at
    // the first '=', A=b=c gives the value b=c.
    if (name_len != want || std::memcmp(arg, n.s, want) != 0) continue;
    // A bare name without '=' counts as found: the field is blanked and the length argument keeps
    // what it held.
    if (eq == nullptr) {
      n.put("", 0);
      return 1;
    }
    const u32 len = static_cast<u32>(std::strlen(eq + 1));
    n.put(eq + 1, len);
    // Unlike rt_getenv, this reports only the length that fitted into the field.
    put_len(a, len < n.room ? len : n.room);
    return 1;
  }
  return 0;
}

// Moves the parent's messages into the log file, one line each, and empties the list on the way.
// Argument 1 becomes 0xFF when there was nothing to move and is otherwise left alone; arguments 2
// to 5 receive the counts for classes 0 to 3.
u32 rt_act_log(const ii_args &a) {
  arb *log = a.file(0, kLogLen);
  if (log == nullptr || !log->rec) return 0;
  u8 counts[4] = {};
  // Zeroed up front, so the early return for a missing list also leaves valid counts.
  for (u32 i = 0; i < 4; ++i) a.write(2 + i, counts, 1);
  const u8 empty = 0xFF;
  PCB *parent = a.pcb != nullptr ? a.pcb->inv.parent.get() : nullptr;
  arb *list = parent != nullptr ? parent->msg_lists[0].get() : nullptr;
  if (list == nullptr) {
    a.write(1, &empty, 1);
    return 1;
  }
  u8 *msg = static_cast<u8 *>(fm_zalloc(kMsgRecLen));
  list->rec = msg;
  list->max_len = kMsgRecLen;
  list->key_num = 0;
  list->key_end = nullptr;
  list->options = kAoFirst;
  if (!fm_start(list)) checkstat(list->status, "Can't start cur msg file ", kModule, __LINE__);
  u16 line = 0;
  for (;;) {
    list->rec = msg;
    list->max_len = kMsgRecLen;
    // Set anew on each pass, because the delete at the end of the loop clears the options and the
    // next message must again be read with hold.
    list->options = kAoHold;
    if (!fm_rdnxt(list)) break;
    const u16 cls = get_u16le(msg + 4);
    // A count stops at 255 instead of wrapping to 0. Messages of class 4 and above are logged but
    // not counted.
    if (cls < 4 && counts[cls] < 0xFF) ++counts[cls];
    u32 n = get_u16le(msg + 6);
    // Longer texts are cut to the log's 250 characters; shorter ones leave the blanks set below.
    if (n > kLogText) n = kLogText;
    u8 *r = log->rec.get();
    put_u16le(r, ++line);
    r[2] = static_cast<u8>(cls);
    std::memset(r + 3, ' ', kLogText);
    std::memcpy(r + 3, msg + 8, n);
    log->rec_len = kLogLen;
    log->options = 0;
    if (!fm_write(log)) checkstat(log->status, "Bad act log write ", kModule, __LINE__);
    list->options = 0;
    // The message is deleted only after its log line has been written.
    if (!fm_del(list)) checkstat(list->status, "Bad delete ", kModule, __LINE__);
  }
  mm_free(msg);
  for (u32 i = 0; i < 4; ++i) a.write(2 + i, &counts[i], 1);
  if (line == 0) a.write(1, &empty, 1);
  return 1;
}
