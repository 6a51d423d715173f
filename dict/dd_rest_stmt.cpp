// The statements of the generated restructure and verify processes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/dd_int.h"
#include "dict/dd_rest.h"
#include "fms/fm.h"

using namespace velt::rs;
using namespace velt::dd;

namespace {

// Writes the statements of the generated restructure and verify processes as records in the STMT
// file. One record buffer is shared by all the builders: stmt_begin lays down its fixed part, a
// builder fills in operands and condition, and emit numbers the record and adds it. The buffer is
// not cleared between statements, so a field that a builder leaves alone keeps the previous
// statement's value, and the order of calls matters. bld_restruct_stmts and bld_vfy_ep assemble
// whole processes; the restructure takes its field moves from comparing the new elements with the
// old ones.
constexpr const char *kModule = "DDREST";
// A reference is 2 bytes of occurrence, 2 of kind, 3 of application and 23 of name, 30 in all. Two
// of them fill operand bytes 0 to 59 and leave 60 to 63 free, where IF keeps its relation.
constexpr u32 kRefLen = 30;
constexpr u16 kElemLen = sizeof(DELEM);
constexpr char kStat1[] = "ENTRY RESTRUCT STAT1";
constexpr char kStat2[] = "ENTRY RESTRUCT STAT2";
constexpr char kStatus[] = "STATUS CODE";

u8 *ops(stmt_buf *b) { return b->rec + kStOps; }

void blank_ops(stmt_buf *b) { SET_BLANK(ops(b), kStOpsLen); }

// text: a C string or a field of width bytes (a path's application).
void put_text(u8 *at, const char *text, u32 width) {
  // Blanking first pads a short text, and a null text leaves the field blank. The copy stops at a
  // NUL or at the width, so unterminated fixed-width fields can be passed too.
  SET_BLANK(at, width);
  if (text != nullptr) std::memcpy(at, text, strnlen(text, width));
}

// A null condition still has work to do: it wipes the condition left by the previous statement.
// Builders that do not call this (label, write, ENTRY read, close) inherit what is there, so they
// belong after a statement with a blank condition.
void put_cond(stmt_buf *b, const char *cond) { put_text(b->rec + kStCond, cond, 5); }

// A field reference: occurrence, application (null: a constant, whose text
// is the name), name and a blank 23rd name byte.
void put_ref(u8 *at, const char *app, const char *name, const occ &o) {
  std::memcpy(at, o.value, 2);
  put_u16le(at + 2, o.kind);
  put_text(at + 4, app, 3);
  put_text(at + 7, name, 23);
}

// Adds the record: the verb, the next sequence number.
void emit(stmt_buf *b, u16 verb, const char *text) {
  put_u16le(b->rec + kStVerb, verb);
  // Counted up before the add, so the first statement after a renumbering stmt_begin gets sequence
  // 1.
  put_u32le(b->rec + kStSeq, get_u32le(b->rec + kStSeq) + 1);
  if (!put(b->stmt, b->rec, kStmtLen)) checkstat(b->stmt->status, text, kModule, __LINE__);
}

// READ, WRITE, REWRITE, OPEN, CREATE and CLOSE share the file operands.
void put_file(u8 *at, const char *app, const char *file) {
  put_text(at, app, 3);
  // Copies 8 bytes whatever they hold, so the file name must be blank-padded to its full width,
  // not a short C string.
  std::memcpy(at + 3, file, 8);
}

void set_stmt(stmt_buf *b, u16 verb, const char *tap, const char *tname, const occ &tocc, const char *sap,
              const char *sname, const occ &socc, const char *cond, const char *text) {
  blank_ops(b);
  put_ref(ops(b), tap, tname, tocc);
  put_ref(ops(b) + kRefLen, sap, sname, socc);
  put_cond(b, cond);
  emit(b, verb, text);
}

// The field reference of STORE and RESTORE: the name 8 characters wide for
// the record options.
void store_stmt(stmt_buf *b, u16 verb, u8 option, const char *name, const occ *o, const char *cond, const char *app,
                bool file_name) {
  blank_ops(b);
  u8 *p = ops(b);
  // Without an occurrence the first four bytes stay blanks, which differs from kNoOcc with its
  // binary kind 2.
  if (o != nullptr) {
    std::memcpy(p, o->value, 2);
    put_u16le(p + 2, o->kind);
  }
  put_text(p + 4, app, 3);
  put_text(p + 7, name, file_name ? 8 : 22);
  p[kRefLen] = option;
  put_cond(b, cond);
  emit(b, verb, "Statement write ");
}

void label_ops(stmt_buf *b, const char *label) {
  blank_ops(b);
  // Takes exactly 30 bytes with no regard to a NUL, so a label must be at least that long.
  // label_of meets this: a 22-byte name plus the 8 letters of OVERFLOW or CONTINUE.
  std::memcpy(ops(b), label, 30);
}

std::string label_of(const char *name, const char *tail) {
  std::string s(name, 22);
  return s + tail;
}

std::string trimmed(const char *p, size_t n) {
  std::string s(p, n);
  // An all-blank field gives an empty string: the search returns npos, and npos + 1 wraps to 0, so
  // everything is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The move of one field (or of one occurrence of the loop variable): an
// overflow resets the field to its initial value and warns, naming it, so
// that the action log lists each reset.
void bld_move(stmt_buf *b, const char *f, const char *g, const occ &o) {
  // Both labels begin with the new field's name, which keeps them apart from the labels of other
  // fields' moves in the same event point.
  const std::string over = label_of(f, "OVERFLOW"), cont = label_of(f, "CONTINUE");
  bld_overflow_stmt(b, over.c_str(), nullptr);
  set_stmt(b, kSet, "0DN", trimmed(f, 22).c_str(), o, "0DO", trimmed(g, 22).c_str(), o, nullptr,
           "SET stmt write failed");
  // Reached when the SET went through; it jumps over the reset and the warning, which belong to
  // the overflow label alone.
  bld_goto_stmt(b, cont.c_str(), nullptr);
  bld_label_stmt(b, over.c_str());
  bld_restore_stmt(b, kInitField, trimmed(f, 22).c_str(), &o, nullptr, "0DN");
  // At most 22 + 38 = 60 characters, so the whole text fits the 64 operand bytes of a message.
  const std::string warn = trimmed(f, 22) + " did not fit: set to its initial value";
  bld_msg_stmt(b, kWarning, warn.c_str(), nullptr);
  bld_label_stmt(b, cont.c_str());
}

std::string file_of(const log_path *p) { return std::string(p->file, 8); }

log_path with_app(const log_path *p, const char *app) {
  // Works on a copy, so the caller's path keeps its own application.
  log_path q = *p;
  std::memcpy(q.app, app, 3);
  return q;
}

// F: SET STAT1 = code; F: SET STAT2 = STATUS CODE; F: END (or END PROC).
void on_failure(stmt_buf *b, i32 code, u16 end) {
  // All three statements carry "F", and that condition stays in the record; the next builder must
  // set its own or follow a stmt_begin.
  bld_token_set(b, "0LA", kStat1, kNoOcc, code, "F");
  bld_full_set(b, "0LA", kStat2, kNoOcc, "0LA", kStatus, kNoOcc, "F");
  bld_end_stmt(b, end, "F");
}

bool is_date(const DELEM &e) { return IS_ELEM_DATE(e.elem_type) != 0; }

// Step 2 of event point 3 for one new element: the move, when it has one.
void move_elem(stmt_buf *b, restruct_ctx *c, const DELEM &n, std::string *key) {
  DELEM o;
  std::memcpy(&o, &n, sizeof o);
  arb *old = c->slot[kOldElem];
  // Looks for an old element of the same name first, then through key 4. The search record is
  // refilled from the new element before the second try, as the first read works in the same
  // buffer. With no match the new element gets no move.
  if (!rd(old, &o, kElemLen, 0, kAoEqual)) {
    std::memcpy(&o, &n, sizeof o);
    if (!rd(old, &o, kElemLen, 4, kAoEqual)) return;
  }
  // Noted before the tests below, so the key is known even when its element gets no move. It is
  // the old name, because the key is stored and restored in the old file's record.
  if (o.key_type == 0) *key = std::string(o.elem_name, 22);
  if (n.fld_class != kFcDomain && o.fld_class != kFcDomain) return;
  if (n.fld_class == kFcGroup || o.fld_class == kFcGroup || n.fld_class == kFcSynonym) return;
  // A new substring is moved by itself only when its base was a group in the old file. Groups get
  // no move above, so the data has to travel through the substrings; with any other base the
  // substring is left out.
  if (n.fld_class == kFcSubstr) {
    DELEM base;
    SET_BLANK(&base, sizeof base);
    std::memcpy(base.elem_name, n.base_name, 22);
    if (!rd(old, &base, kElemLen, 0, kAoEqual)) {
      if (old->status != kFsNotFound) checkstat(old->status, "Bad elem read", kModule, __LINE__);
      return;
    }
    if (base.fld_class == kFcGroup) bld_move(b, n.elem_name, o.elem_name, kOcc1);
    return;
  }
  if (is_date(n)) {
    // Two dates are moved only if their digit ranges overlap: new 4 to 8 against old 1 to 3 is
    // skipped because 4 > 3.
    if (is_date(o) && (n.lo_digits > o.hi_digits || o.lo_digits > n.hi_digits)) return;
    // An ET_ALP source for a date must be at least 16 long: 15 is skipped, 16 is moved.
    if (o.elem_type == ET_ALP && o.elem_len < 16) return;
  }
  // An occurs of 0 counts as 1. A new field with one occurrence takes the old first one; otherwise
  // the loop runs to the smaller count, so new 10 and old 4 give occurrences 1 to 4.
  const u16 nocc = n.occurs == 0 ? 1 : n.occurs, oocc = o.occurs == 0 ? 1 : o.occurs;
  if (nocc <= 1)
    bld_move(b, n.elem_name, o.elem_name, kOcc1);
  else
    bld_loop(b, n.elem_name, o.elem_name, std::min(nocc, oocc));
}

// The file's elements in element-name order.
std::vector<DELEM> elems_by_name(arb *a, const char *file) {
  std::vector<DELEM> out;
  DELEM e;
  SET_BLANK(&e, sizeof e);
  std::memcpy(e.fi_name, file, 8);
  // Key 2 is entered at the file's name with sequence 0, ahead of its elements; the reading stops
  // at the first element of another file. A file that cannot be positioned on gives an empty list.
  e.seq_no = 0;
  if (!at(a, &e, kElemLen, 2)) return out;
  while (next(a, &e, kElemLen) && std::memcmp(e.fi_name, file, 8) == 0) out.push_back(e);
  std::sort(out.begin(), out.end(),
            [](const DELEM &x, const DELEM &y) { return std::memcmp(x.elem_name, y.elem_name, 22) < 0; });
  return out;
}

}  // namespace

namespace velt::rs {

void stmt_begin(stmt_buf *b, u8 ep, bool renumber) {
  // Fetched before the memset wipes it. Without renumbering the count runs on: if event point 1
  // ended at 12, the next one starts at 13. The first call on a buffer must renumber, since the
  // record holds nothing usable yet.
  const u32 seq = renumber ? 0 : get_u32le(b->rec + kStSeq);
  std::memset(b->rec, 0, kStmtLen);
  b->rec[0] = 4;
  put_text(b->rec + 1, "RESTRUCTURE", 30);
  SET_BLANK(b->rec + 38, 2);
  b->rec[kStEp] = ep;
  SET_BLANK(b->rec + 45, 3);
  put_u32le(b->rec + kStSeq, seq);
  SET_BLANK(b->rec + kStCond, 6);
  SET_BLANK(ops(b), kStOpsLen);
}

}  // namespace velt::rs

void bld_full_set(stmt_buf *b, const char *tap, const char *tname, const occ &tocc, const char *sap, const char *sname,
                  const occ &socc, const char *cond) {
  set_stmt(b, kSet, tap, tname, tocc, sap, sname, socc, cond, "SET stmt write failed");
}

void bld_token_set(stmt_buf *b, const char *tap, const char *tname, const occ &tocc, i32 value, const char *cond) {
  char text[16];
  // The number goes in as decimal text, and the null application below marks it as a constant. The
  // longest value, -2147483648, takes 12 of the 16 bytes with its NUL.
  std::snprintf(text, sizeof text, "%d", value);
  set_stmt(b, kSet, tap, tname, tocc, nullptr, text, kNoOcc, cond, "SET stmt write failed");
}

void bld_pdf_set(stmt_buf *b, const char *name, const char *value, u32 count) {
  char text[24] = {};
  // The path's parts are fixed-width and need no NUL; the zeroed buffer ends the copy, which is
  // held to 23 bytes. A value starting with a NUL gives a blank constant.
  if (value[0] != 0) std::memcpy(text, value, std::min<u32>(count, 23));
  set_stmt(b, kSet, "0LA", name, kOcc1, nullptr, text, kNoOcc, nullptr, "Statement write - failed ");
}

void bld_if_stmt(stmt_buf *b, const char *tap, const char *tname, const occ &tocc, const char *sap, const char *sname,
                 const occ &socc, const char *cond, u16 relation) {
  blank_ops(b);
  put_ref(ops(b), tap, tname, tocc);
  put_ref(ops(b) + kRefLen, sap, sname, socc);
  // Bytes 60 and 61 lie just behind the two references, and a plain SET leaves them blank.
  put_u16le(ops(b) + 60, relation);
  put_cond(b, cond);
  emit(b, kIf, "SET stmt write failed");
}

void bld_fi_stmt(stmt_buf *b, u16 verb, const log_path *path) {
  blank_ops(b);
  put_file(ops(b), path->app, path->file);
  ops(b)[11] = '0';
  ops(b)[12] = 2;
  put_cond(b, nullptr);
  emit(b, verb, "Statement write - failed");
}

void bld_read_stmt(stmt_buf *b, const char *app, const char *file, const char *key, u8 hold, const char *cond) {
  // Fills operand bytes 0 to 34 only and does not blank the rest, so a caller that follows a
  // statement with longer operands blanks them first, as bld_vfy_ep does.
  u8 *p = ops(b);
  put_text(p, app, 3);
  put_text(p + 3, file, 8);
  p[11] = hold;
  p[12] = 0;
  put_text(p + 13, key, 22);
  put_cond(b, cond);
  emit(b, kRead, "Bad stmt write ");
}

void bld_read_entry_stmt(stmt_buf *b) {
  // Sets neither the condition nor the bytes after 34; both come from the statement before.
  u8 *p = ops(b);
  put_text(p, "0LA", 3);
  put_text(p + 3, "ENTRY", 8);
  p[11] = 1;
  p[12] = 2;
  SET_BLANK(p + 13, 22);
  emit(b, kRead, "Bad stmt write ");
}

void bld_msg_stmt(stmt_buf *b, u16 verb, const char *text, const char *cond) {
  blank_ops(b);
  // A text longer than 64 bytes is cut.
  put_text(ops(b), text, kStOpsLen);
  put_cond(b, cond);
  emit(b, verb, "Bad stmt write ");
}

void bld_end_stmt(stmt_buf *b, u16 verb, const char *cond) {
  put_cond(b, cond);
  emit(b, verb, "Statement write ");
}

void bld_trap_stmt(stmt_buf *b, const char *cond) {
  // The variable only has to exist; its value is not looked at. Without it no record is written
  // and the sequence does not move, so statement numbers differ between the two settings.
  if (std::getenv("VELT_TRAP_RESTRUCT") == nullptr) return;
  put_cond(b, cond);
  emit(b, kTrap, "Statement write ");
}

void bld_overflow_stmt(stmt_buf *b, const char *label, const char *cond) {
  label_ops(b, label);
  put_cond(b, cond);
  emit(b, kOverflow, "Statement write ");
}

void bld_goto_stmt(stmt_buf *b, const char *label, const char *cond) {
  label_ops(b, label);
  put_cond(b, cond);
  emit(b, kGoto, "Statement write ");
}

void bld_label_stmt(stmt_buf *b, const char *label) {
  label_ops(b, label);
  emit(b, kLabel, "Statement write ");
}

void bld_store_stmt(stmt_buf *b, u8 option, const char *name, const occ *o, const char *cond, const char *app) {
  // Options 4 and 6 name a file, 8 characters wide; the others name a field of up to 22.
  store_stmt(b, kStore, option, name, o, cond, app, option == 4 || option == kInitRec);
}

void bld_restore_stmt(stmt_buf *b, u8 option, const char *name, const occ *o, const char *cond, const char *app) {
  store_stmt(b, kRestore, option, name, o, cond, app, option == kInitRec);
}

void bld_write_stmt(stmt_buf *b, const log_path *path) {
  blank_ops(b);
  // The target is fixed to 0DN, the new file; only the file name is taken from the path.
  put_file(ops(b), "0DN", path->file);
  ops(b)[11] = 2;
  emit(b, kWrite, "Statement write - failed");
}

void bld_eop_rewrite(stmt_buf *b) {
  u8 *p = ops(b);
  put_text(p, "0LA", 3);
  put_text(p + 3, "ENTRY", 8);
  p[11] = 2;
  // Clears the condition, so that in the verify the rewrite runs even though the SET before it is
  // conditional on "T".
  put_cond(b, nullptr);
  emit(b, kRewriteV, "Bad stmt write ");
}

void bld_eop_re_store(stmt_buf *b, u16 verb) {
  u8 *p = ops(b);
  put_u16le(p, 0);
  put_u16le(p + 2, 0);
  put_text(p + 4, "0LA", 3);
  put_text(p + 7, "ENTRY", 22);
  p[kRefLen] = kWholeRec;
  emit(b, verb, "Bad stmt write ");
}

void bld_loop(stmt_buf *b, const char *new_name, const char *old_name, u16 n) {
  blank_ops(b);
  u8 *p = ops(b);
  std::memcpy(p, kLoopAI.value, 2);
  put_u16le(p + 2, 1);
  // Each bound is a value followed by a zero kind, at operand bytes 4, 8 and 12. For n = 4 they
  // hold 1, 4 and 1: from, to and step.
  const u16 from_to_step[3] = {1, n, 1};
  for (int i = 0; i < 3; ++i) {
    put_u16le(p + 4 + 4 * i, from_to_step[i]);
    put_u16le(p + 6 + 4 * i, 0);
  }
  emit(b, kBegLoop, "Statement write ");
  put_cond(b, nullptr);
  bld_move(b, new_name, old_name, kLoopAI);
  // The moves in between have overwritten the operands, so the loop variable is put in again for
  // the end of the loop.
  blank_ops(b);
  std::memcpy(p, kLoopAI.value, 2);
  put_u16le(p + 2, 1);
  emit(b, kEndLoop, "Statement write ");
}

void bld_sop(stmt_buf *b, const log_path *path) {
  stmt_begin(b, 1);
  bld_trap_stmt(b, nullptr);
  const struct {
    const char *name;
    const char *value;
    u32 n;
  } parts[] = {{"OLD FI AP", path->app, 3}, {"OLD FI VER", path->ver, 2},     {"OLD FI NAM", path->file, 8},
               {"OLD DB", path->db, 3},     {"OLD SRC AP", path->src_app, 3}, {"OLD SRC VER", path->src_ver, 2}};
  for (const auto &p : parts) bld_pdf_set(b, p.name, p.value, p.n);
  const log_path old = with_app(path, "0DO"), made = with_app(path, "0DN");
  bld_fi_stmt(b, kOpen, &old);
  on_failure(b, static_cast<i32>(kNoOldFile), kEnd);
  bld_fi_stmt(b, kCreate, &made);
  on_failure(b, static_cast<i32>(kNoNewFile), kEnd);
  // The outcome is set to done as soon as both files are there, and a later failure overwrites it.
  // Set any earlier than the two failure checks, it would hide nothing but say nothing either; set
  // after the records, it would cover a failed write.
  bld_token_set(b, "0LA", kStat1, kNoOcc, static_cast<i32>(kDone), nullptr);
  const std::string f = file_of(path);
  bld_restore_stmt(b, kInitRec, f.c_str(), nullptr, nullptr, "0DO");
}

void bld_post_pcf_read(stmt_buf *b, const log_path *path, restruct_ctx *c) {
  stmt_begin(b, 3);
  bld_trap_stmt(b, nullptr);
  std::string key;
  const std::string f = file_of(path);
  for (const DELEM &n : elems_by_name(c->slot[kNewElem], f.c_str())) move_elem(b, c, n, &key);
  bld_write_stmt(b, path);
  const std::string k = trimmed(key.data(), key.size());
  // The old key is saved before the old record is set back to its initial state and restored
  // afterwards, so the reset does not lose it. If no matched element gave a key, both statements
  // are left out.
  if (!key.empty()) bld_store_stmt(b, kOneField, k.c_str(), nullptr, nullptr, "0DO");
  bld_restore_stmt(b, kInitRec, f.c_str(), nullptr, nullptr, "0DO");
  if (!key.empty()) bld_restore_stmt(b, kOneField, k.c_str(), nullptr, nullptr, "0DO");
  on_failure(b, static_cast<i32>(kNotWritten), kEnd);
}

void bld_eop(stmt_buf *b, const log_path *path) {
  stmt_begin(b, 6);
  for (const char *app : {"0DN", "0DO"}) {
    // The condition is still blank from stmt_begin, which the closes rely on as they set none
    // themselves.
    blank_ops(b);
    put_file(ops(b), app, path->file);
    ops(b)[11] = '1';
    emit(b, kClose, "Statement write - failed");
  }
}

void bld_eop_entry(stmt_buf *b) {
  bld_trap_stmt(b, nullptr);
  // The fresh read replaces the record's contents, and with them the outcome set by the process,
  // so the record is stored before the read and restored after it. This continues the sequence of
  // event point 6 and so must follow bld_eop.
  bld_eop_re_store(b, kStore);
  bld_read_entry_stmt(b);
  bld_eop_re_store(b, kRestore);
  bld_eop_rewrite(b);
}

void bld_restruct_stmts(stmt_buf *b, const log_path *path, restruct_ctx *c) {
  // The three event points each restart their sequence at 0. The context's old and new element
  // slots must be open by now, as the moves are worked out from them.
  bld_sop(b, path);
  bld_post_pcf_read(b, path, c);
  bld_eop(b, path);
  bld_eop_entry(b);
}

void bld_vfy_ep(stmt_buf *b, log_path *path, u8 byte_a, u8 byte_b) {
  stmt_begin(b, 1);
  bld_read_entry_stmt(b);
  // Blanks the outcome of an earlier run, so that what the record holds at the end comes from this
  // one.
  bld_full_set(b, "0LA", kStat1, kNoOcc, nullptr, "", kNoOcc, nullptr);
  bld_fi_stmt(b, kOpen, path);
  on_failure(b, static_cast<i32>(kNoOldFile), kEndProc);

  stmt_begin(b, 3, false);
  bld_trap_stmt(b, nullptr);
  blank_ops(b);
  u8 *p = ops(b);
  // VERIFY names its file in the layout of a field reference, application at 4 and name at 7, not
  // in that of OPEN and CLOSE.
  put_text(p + 4, std::string(path->app, 3).c_str(), 3);
  std::memcpy(p + 7, path->file, 8);
  p[kRefLen] = kWholeRec;
  p[kRefLen + 1] = 1;
  emit(b, kVerify, "Verify statement write failed");

  if (byte_a == '1') {
    const bool design = std::memcmp(path->app, "0AD", 3) == 0;
    // This changes the caller's path, and the new version stays in it after the return.
    if (std::memcmp(path->app, "0SA", 3) == 0) std::memcpy(path->ver, "00", 2);
    struct {
      FDB fdb;
      KDB kdb[kCatKeys];
      SDB sdb[kCatSegs];
    } d{};
    // The elements of a 0AD file are looked up in version 00 of 0AD, whatever version the path
    // gives.
    const std::string ap(design ? "0AD" : std::string(path->app, 3));
    const std::string ver(design ? "00" : std::string(path->ver, 2));
    INIT_DELEM_FDB(&d.fdb, d.kdb, d.sdb, ap.c_str(), ver.c_str());
    if (FM_OPEN(&d.fdb, com->proc_scope, kFoSysdirOpt | kFoNoDict, 1, 0x0F)) {
      arb *el = d.fdb.fi_arb.get();
      arb *path2 = attach(el, "Bad elem attach");
      const std::string app(path->app, 3);
      if (path2 != nullptr) {
        for (const DELEM &e : elems_by_name(path2, path->file)) {
          // A blank lookup application means that the element has no validation file, so no check
          // is written for it.
          if (ut_is_all(e.lkp_app, ' ', 3)) continue;
          const std::string name = trimmed(e.elem_name, 22), vap(e.lkp_app, 3), vfi = trimmed(e.lkp_fi, 8),
                            vfld = trimmed(e.lkp_fld, 22);
          // With byte B '0' the IF is true only for a value that is not blank, so blank ones pass
          // over the lookup. Otherwise the field is compared with itself, which holds for every
          // value, and the "T" statements below can stay the same in both cases.
          if (byte_b == '0')
            bld_if_stmt(b, app.c_str(), name.c_str(), kNoOcc, nullptr, "", kNoOcc, nullptr, kNe);
          else
            bld_if_stmt(b, app.c_str(), name.c_str(), kNoOcc, app.c_str(), name.c_str(), kNoOcc, nullptr, kEq);
          // Puts the value into the validation file's key field first, because the READ that
          // follows looks up the record by that field.
          bld_full_set(b, vap.c_str(), vfld.c_str(), kNoOcc, app.c_str(), name.c_str(), kNoOcc, "T");
          blank_ops(b);
          bld_read_stmt(b, vap.c_str(), vfi.c_str(), vfld.c_str(), 0, "T");
          char text[80];
          std::snprintf(text, sizeof text, "%s does not match existing %s", name.c_str(), vfld.c_str());
          // "TF" is the false side of the READ inside the true side of the IF: the warning comes
          // only when a value was looked up and no record was found.
          bld_msg_stmt(b, kWarning, text, "TF");
        }
        // The second access path is given up before the file it was attached to is closed.
        fm_detach(path2);
      }
      FM_CLOSE(el, 0);
    }
  }

  stmt_begin(b, 6, false);
  bld_trap_stmt(b, nullptr);
  // Any warning counted during the run turns the outcome into 1220. The ENTRY record read at the
  // start of event point 1 is then rewritten, with or without warnings.
  bld_if_stmt(b, "0LA", "WARNINGS", kNoOcc, nullptr, "0", kNoOcc, nullptr, kNe);
  bld_token_set(b, "0LA", kStat1, kNoOcc, static_cast<i32>(kVfyWarnings), "T");
  bld_eop_rewrite(b);
}
