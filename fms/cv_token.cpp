// The token cache and the keyboard option names.
//
// Token value record of "CV"/"TI", 40 bytes (cv_token_rec): group id u16
// at 0, token number u32 at 4, text (30) at 8. Key 0 (unique): group id,
// number; key 1 (unique): group id, text.
// Group record of "CV"/"TG", 48 bytes (cv_group_rec). Key 0 (unique):
// application, version, kind, name; key 1 (unique): group id.
//
// Invariants:
//  1. Group ids are given in loading order from 1 and never reused; a group
//     is loaded once per run.
//  2. The open TOKEN, DOMAIN and ELEMENT files all belong to cv_token_ap and
//     cv_token_ver: a change of application closes the three together.
//  3. A look-up answers a token of the group asked for, or none.
#include <cstdio>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ss.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "types/delem.h"

namespace velt {
namespace {

constexpr const char *kModule = "CV_TOKEN";

// TOKEN design record fields.
constexpr u32 kTokName = 1, kTokNumber = 24, kTokText = 28;
// Stamps of the design records.
constexpr u32 kDomStamp1 = 56, kDomStamp2 = 72, kDomLen = cat_rec_len("DOMAIN");
constexpr u32 kElemName = 5, kElemStamp1 = 68, kElemStamp2 = 84, kElemLen = cat_rec_len("ELEMENT");

arb *cv_token_group_arb = nullptr;
arb *cv_token_arb = nullptr;
// The next id to give. It starts at 1 because cv_load_token returns 0 for failure.
u16 cv_token_group_id = 1;
char cv_token_ap[3] = {' ', ' ', ' '};
char cv_token_ver[2] = {' ', ' '};
arb *cv_dtoken_arb = nullptr;
arb *cv_ddom_arb = nullptr;
arb *cv_delem_arb = nullptr;
// Set once an open was attempted, even in vain, so that an application without the file is not
// tried again at each load.
bool ddom_tried = false, delem_tried = false;
arb *opt_token_arb = nullptr;      // 0LA's TOKEN file, for the option names
cv_token_rec *token_id = nullptr;  // the static result of cv_get_token, in the region

// Creates a memory file with two keys and returns it open, or null after reporting. sdb holds the
// segments of key 0 followed directly by those of key 1: with 4 and 1, key 0 takes sdb[0] to
// sdb[3] and key 1 takes sdb[4].
arb *create_cache(const char *code, u16 rec_len, SDB *sdb, u8 segs0, u8 segs1, const char *fail) {
  FDB fdb;
  KDB kdb[2];
  INIT_KDB(&kdb[0], 0, kAscending, 0, sdb, segs0);
  INIT_KDB(&kdb[1], 1, kAscending, 0, sdb + segs0, segs1);
  INIT_FDB(&fdb, kClassMemory, rec_len, 0, kdb, 2);
  INIT_UNIQUE_PATH(&fdb, "CV", code, kPathData);
  if (!FM_CREATE(&fdb, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) {
    checkstat(fdb.status, fail, kModule, __LINE__);
    return nullptr;
  }
  return fdb.fi_arb.get();
}

// Takes the pointer by reference and clears it, so closing twice does nothing the second time.
void close_arb(arb *&a) {
  if (a != nullptr) FM_CLOSE(a, 0);
  a = nullptr;
}

// Opens one design file of the application at the base scope for reading;
// null when it cannot be opened.
arb *open_design(void (*init)(FDB *, KDB *, SDB *, const char *, const char *), const char *app, const char *ver) {
  cat_file f(init, app, ver);
  if (std::memcmp(app, "0DN", 3) == 0) f.fdb()->fi_class = kClassMemory;
  if (!f.open(com->base_scope, 0, 1, 0x0F)) {
    // Only a missing TOKEN file is reported. Without DOMAIN or ELEMENT the tokens still load, and
    // the group merely keeps zero stamps.
    if (init == INIT_DTOKEN_FDB) checkstat(f.status(), "cv_load_token() - Bad TOKEN file open ", kModule, __LINE__);
    return nullptr;
  }
  // The open file passes to the caller, who closes it with close_arb.
  return f.release();
}

// Reads a record by key (exact) into rec; 1 found.
u8 read_exact(arb *a, u8 *rec, u16 rec_len, u8 key_num) {
  // rec carries the key in and the record out. Every field the read depends on is set again,
  // because the same arb also serves scans and inexact reads that leave other values in it.
  a->rec = rec;
  a->max_len = rec_len;
  a->rec_len = rec_len;
  a->key_num = key_num;
  a->key_end = nullptr;
  a->options = kAoEqual;
  return fm_read(a);
}

void take_stamps(cv_group_rec *g) {
  // Clears stamp1 and stamp2 together, 8 bytes each; they stay zero when no design record is
  // found.
  std::memset(g->stamp1, 0, 16);
  if (g->kind == 0) {
    if (cv_ddom_arb == nullptr) return;
    u8 rec[kDomLen];
    // The DOMAIN key starts with a character before the name. Both values are tried, '0' first,
    // and the first record found gives the stamps.
    for (char c : {'0', '1'}) {
      SET_BLANK(rec, kDomLen);
      rec[0] = static_cast<u8>(c);
      std::memcpy(rec + 1, g->name, 22);
      if (read_exact(cv_ddom_arb, rec, kDomLen, 0)) {
        std::memcpy(g->stamp1, rec + kDomStamp1, 8);
        std::memcpy(g->stamp2, rec + kDomStamp2, 8);
        return;
      }
    }
    return;
  }
  if (cv_delem_arb == nullptr) return;
  u8 rec[kElemLen];
  SET_BLANK(rec, kElemLen);
  std::memcpy(rec + kElemName, g->name, 22);
  if (read_exact(cv_delem_arb, rec, kElemLen, 0)) {
    std::memcpy(g->stamp1, rec + kElemStamp1, 8);
    std::memcpy(g->stamp2, rec + kElemStamp2, 8);
  }
}

}  // namespace
}  // namespace velt

using namespace velt;

void cv_init() {
  cv_pool();
  cv_reset_buffers();
  close_arb(cv_dtoken_arb);
  close_arb(cv_ddom_arb);
  close_arb(cv_delem_arb);
  // The caches of an earlier making in this start of the file manager go
  // (a new start forgets them first: cv_forget_files).
  for (arb **cache : {&cv_token_group_arb, &cv_token_arb}) {
    // The caches are deleted as they close, while the design files above are closed with 0 because
    // they must stay on disk.
    if (*cache != nullptr) FM_CLOSE(*cache, kAoCloseDel);
    *cache = nullptr;
  }
  ddom_tried = delem_tried = false;
  cv_token_group_id = 1;
  SET_BLANK(cv_token_ap, 3);
  SET_BLANK(cv_token_ver, 2);
  // Allocated once and kept when cv_init runs again.
  if (token_id == nullptr) token_id = static_cast<cv_token_rec *>(MM_ALLOC(cv_pool(), sizeof(cv_token_rec)));
  SDB g[5], t[4];
  // Each segment gives its number, offset, length and type, and the offsets must follow
  // cv_group_rec: the name at 6 with length 22 ends where the id begins, at 28.
  init_sdb_func(&g[0], 1, 0, 3, kStAlpha, kKeyOrder);
  init_sdb_func(&g[1], 2, 3, 2, kStAlpha, kKeyOrder);
  init_sdb_func(&g[2], 3, 5, 1, kStBinary, kKeyOrder);
  init_sdb_func(&g[3], 4, 6, 22, kStAlpha, kKeyOrder);
  init_sdb_func(&g[4], 5, 28, 2, kStBinary, kKeyOrder);
  cv_token_group_arb = create_cache("TG", sizeof(cv_group_rec), g, 4, 1, "Bad com_token_dom create ");
  // Both keys begin with the group id, so the tokens of a group lie together by number as well as
  // by text. The scan in cv_get_token_list and the inexact read in cv_get_token depend on that.
  init_sdb_func(&t[0], 1, 0, 2, kStBinary, kKeyOrder);
  init_sdb_func(&t[1], 2, 4, 4, kStBinary, kKeyOrder);
  init_sdb_func(&t[2], 1, 0, 2, kStBinary, kKeyOrder);
  init_sdb_func(&t[3], 3, 8, 30, kStAlpha, kKeyOrder);
  cv_token_arb = create_cache("TI", sizeof(cv_token_rec), t, 2, 2, "Bad com_token_id create ");
}

// Returns the id of the group, loading its tokens on the first request, or 0 when the caches, the
// TOKEN file or the attach fail. A name is 22 characters, blank filled.
u16 cv_load_token(const char *app, const char *ver, u8 kind, const char *name) {
  if (cv_token_group_arb == nullptr || cv_token_arb == nullptr) return 0;
  cv_group_rec g{};
  // The application and version are settled before the look-up, so that "-" and "0LA" lead to one
  // cached group and not to two.
  std::memcpy(g.app, app[0] == '-' ? "0LA" : app, 3);
  std::memcpy(g.ver, IS_ZOZ_AP(g.app) ? "00" : ver, 2);
  g.kind = kind;
  std::memcpy(g.name, name, 22);
  arb *ga = cv_token_group_arb;
  // The record found replaces g, so g.grp is the id given when the group was loaded.
  if (read_exact(ga, reinterpret_cast<u8 *>(&g), sizeof g, 0)) return g.grp;

  // Invariant 2: the three design files change application together.
  if (std::memcmp(g.app, cv_token_ap, 3) != 0 || std::memcmp(g.ver, cv_token_ver, 2) != 0 || cv_dtoken_arb == nullptr) {
    close_arb(cv_dtoken_arb);
    close_arb(cv_ddom_arb);
    close_arb(cv_delem_arb);
    ddom_tried = delem_tried = false;
    cv_dtoken_arb = open_design(INIT_DTOKEN_FDB, g.app, g.ver);
    // Without a TOKEN file nothing can be loaded; the report is made.
    if (cv_dtoken_arb == nullptr) {
      // With the names blank and no open file, the next load tries to open TOKEN again.
      SET_BLANK(cv_token_ap, 3);
      SET_BLANK(cv_token_ver, 2);
      return 0;
    }
    std::memcpy(cv_token_ap, g.app, 3);
    std::memcpy(cv_token_ver, g.ver, 2);
  }
  // Only the file this kind needs is opened: DOMAIN for kind 0, ELEMENT for the others.
  // take_stamps reads it at the end.
  if (kind == 0 && !ddom_tried) {
    cv_ddom_arb = open_design(INIT_DDOM_FDB, g.app, g.ver);
    ddom_tried = true;
  } else if (kind != 0 && !delem_tried) {
    cv_delem_arb = open_design(INIT_DELEM_FDB, g.app, g.ver);
    delem_tried = true;
  }

  fm_att_req req{};
  // The scan runs on an arb of its own, attached to the open TOKEN file, and each path after a
  // successful attach reaches the detach below.
  arb *s = FM_ATTACH(cv_dtoken_arb, &req, com->base_scope);
  if (s == nullptr) {
    checkstat(cv_dtoken_arb->status, "cv_load_token() - Bad TOKEN file attach ", kModule, __LINE__);
    return 0;
  }
  // Taken only after the attach worked, so a load that failed earlier uses up no id.
  g.grp = cv_token_group_id++;
  u8 rec[kTokenRecLen];
  std::memset(rec, 0, sizeof rec);
  rec[0] = kind;
  std::memcpy(rec + kTokName, name, 22);
  s->rec = rec;
  s->max_len = kTokenRecLen;
  s->key_num = 0;
  // The start key ends with the last byte of the name: the kind at 0 and the name at 1 to 22, 23
  // bytes in all. The token number is left out, so the scan begins at the group's first token.
  s->key_end = rec + kTokName + 21;
  s->options = 0;
  if (fm_start(s)) {
    cv_token_rec v{};
    v.grp = g.grp;
    for (;;) {
      s->rec = rec;
      s->max_len = kTokenRecLen;
      s->options = 0;
      if (!fm_rdnxt(s)) break;
      // The scan would run on into the next group, so the first record of another kind or name
      // ends it.
      if (rec[0] != kind || std::memcmp(rec + kTokName, name, 22) != 0) break;
      v.number = static_cast<i32>(get_u32le(rec + kTokNumber));
      std::memcpy(v.text, rec + kTokText, 30);
      arb *va = cv_token_arb;
      va->rec = reinterpret_cast<u8 *>(&v);
      va->rec_len = sizeof v;
      va->options = 0;
      // A token the cache refuses is reported and skipped; the rest of the group still loads.
      if (!fm_write(va)) checkstat(va->status, "cv_load_token() - Bad write to cache", kModule, __LINE__);
    }
  }
  if (!fm_detach(s)) checkstat(s->status, "Bad detach ", kModule, __LINE__);

  take_stamps(&g);
  // The group record is written even when no token was found, so an empty group is not scanned
  // again at the next request.
  ga->rec = reinterpret_cast<u8 *>(&g);
  ga->rec_len = sizeof g;
  ga->options = 0;
  if (!fm_write(ga)) checkstat(ga->status, "cv_load_token() - Bad token group write ", kModule, __LINE__);
  return g.grp;
}

// Finds a token by text, or by number when text is null; len_or_number is then the number. The
// result lies in one shared record that the next call overwrites, so a caller that needs it longer
// must copy it.
const cv_token_rec *cv_get_token(u16 grp, const char *text, u32 len_or_number, u8 exact) {
  if (token_id == nullptr || cv_token_arb == nullptr) return nullptr;
  cv_token_rec *t = token_id;
  std::memset(t, 0, sizeof *t);
  t->grp = grp;
  arb *a = cv_token_arb;
  auto blank_token = [t] {
    t->number = -1;
    SET_BLANK(t->text, 30);
    return t;
  };
  if (text != nullptr) {
    SET_BLANK(t->text, 30);
    std::memcpy(t->text, text, len_or_number < 30 ? len_or_number : 30);
    // A blank text answers the blank token, number -1, even when exact is asked.
    if (ut_is_all(t->text, ' ', 30)) return blank_token();
    a->rec = reinterpret_cast<u8 *>(t);
    a->max_len = sizeof *t;
    a->rec_len = sizeof *t;
    a->key_num = 1;
    a->key_end = nullptr;
    // Without kAoEqual the read takes the first text at or after the one given. With ADD and
    // CHANGE in the group, "C" finds CHANGE, but so does "B": the text returned need not begin
    // with the text asked for.
    a->options = exact ? kAoEqual : 0;
    const u8 found = fm_read(a);
    if (exact) return found ? t : nullptr;
    // Invariant 3: a record of the next group is no token of this one.
    if (!found || t->grp != grp) {
      // The read may have put another group's id into the record, so the one asked for is set
      // back.
      t->grp = grp;
      return blank_token();
    }
    return t;
  }
  t->number = static_cast<i32>(len_or_number);
  // The counterpart of the blank text: number -1 answers the blank token, while any other number
  // not in the group gives null.
  if (t->number == -1) return blank_token();
  return read_exact(a, reinterpret_cast<u8 *>(t), sizeof *t, 0) ? t : nullptr;
}

// Copies the tokens from number first upwards and returns how many there were. With max 0 there is
// no limit, so out must have room for the rest of the group; with out null they are only counted.
// For numbers 1, 2 and 5, first 2 and max 0 give 2.
u32 cv_get_token_list(u16 grp, u32 first, u32 max, cv_token_rec *out) {
  if (cv_token_arb == nullptr) return 0;
  arb *a = cv_token_arb;
  cv_token_rec r{};
  r.grp = grp;
  r.number = static_cast<i32>(first);
  a->rec = reinterpret_cast<u8 *>(&r);
  a->max_len = sizeof r;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = 0;
  if (!fm_start(a)) return 0;
  u32 n = 0;
  while (max == 0 || n < max) {
    a->rec = reinterpret_cast<u8 *>(&r);
    a->max_len = sizeof r;
    a->options = 0;
    if (!fm_rdnxt(a) || r.grp != grp) break;
    if (out != nullptr) out[n] = r;
    ++n;
  }
  return n;
}

u8 cv_get_token_info(u16 grp, char name1[8], char name2[8], char app[3], char ver[2]) {
  if (cv_token_group_arb == nullptr) return 0;
  cv_group_rec g{};
  g.grp = grp;
  // Key 1 finds the group by its id alone. When there is none, 0 is returned and the caller's
  // fields stay untouched.
  if (!read_exact(cv_token_group_arb, reinterpret_cast<u8 *>(&g), sizeof g, 1)) return 0;
  if (pl_gen_nam_point != nullptr) {
    pl_gen_nam_point(name1, g.stamp1, 0);
    pl_gen_nam_point(name2, g.stamp2, 0);
  } else {
    SET_BLANK(name1, 8);
    SET_BLANK(name2, 8);
  }
  std::memcpy(app, g.app, 3);
  std::memcpy(ver, g.ver, 2);
  return 1;
}

void cv_forget_files() {
  // The pointers are dropped without a close, since a new start of the file manager has made them
  // stale. If they were kept, cv_init would try to close them.
  cv_token_group_arb = cv_token_arb = nullptr;
  cv_dtoken_arb = cv_ddom_arb = cv_delem_arb = opt_token_arb = nullptr;
  ddom_tried = delem_tried = false;
  SET_BLANK(cv_token_ap, 3);
  SET_BLANK(cv_token_ver, 2);
}

void cv_close_token() {
  // DOMAIN and ELEMENT stay open here. The blank names make the next load take the path of a
  // changed application, which closes them before it opens anything.
  close_arb(cv_dtoken_arb);
  SET_BLANK(cv_token_ap, 3);
  SET_BLANK(cv_token_ver, 2);
}

// ---- Keyboard option names and the default date mask ----

const char *ut_get_opt(const char *name, u32 len, u32 *id) {
  // 30 characters and the closing zero. The buffer is shared, so the next call by number
  // overwrites the name returned.
  static char result[31];
  // A reference to the global, so the file opened by the first call serves the later ones.
  arb *&tok = opt_token_arb;
  if (tok == nullptr) {
    cat_file f(INIT_DTOKEN_FDB, "0LA", "00");
    if (!f.open(com->base_scope, 0, 1, 0x0F)) {
      checkstat(f.status(), "can't open token file", "UT", __LINE__);
      if (name != nullptr) *id = kKeyCancel;
      result[0] = 0;
      return name != nullptr ? nullptr : result;
    }
    tok = f.release();
  }
  u8 rec[kTokenRecLen];
  SET_BLANK(rec, kTokenRecLen);
  rec[0] = 0;
  std::memcpy(rec + kTokName, "OPT", 3);
  // Without a name the call goes from *id to the option's text, by key 0; with one it goes from
  // the text to *id, by key 1, and returns null. A number not found gives an empty string, a text
  // not found gives kKeyCancel.
  if (name == nullptr) {
    put_u32le(rec + kTokNumber, *id);
    std::memset(result, 0, sizeof result);
    if (read_exact(tok, rec, kTokenRecLen, 0)) {
      std::memcpy(result, rec + kTokText, 30);
      // Stops at index 1, so the first character is kept even when it is blank.
      for (int i = 29; i >= 1 && result[i] == ' '; --i) result[i] = 0;
    }
    return result;
  }
  // The blanks set above fill the text to its 30 characters, as the key compares them all; a
  // longer name is cut.
  std::memcpy(rec + kTokText, name, len < 30 ? len : 30);
  *id = read_exact(tok, rec, kTokenRecLen, 1) ? get_u32le(rec + kTokNumber) : kKeyCancel;
  return nullptr;
}

// Takes the first mask that is not blank: the application's, the system parameters', the one in
// com, and at last a fixed one. A hook that is not set, or that returns null, passes the choice on
// to the next source.
void ut_get_date_msk(const char *app, const char *ver, char *target) {
  // Tested in this order, so only the first missing argument is named, and target is left as it
  // was.
  const char *missing = app == nullptr      ? "ap"
                        : com == nullptr    ? "com"
                        : target == nullptr ? "date_msk"
                        : ver == nullptr    ? "ver"
                                            : nullptr;
  if (missing != nullptr) {
    sys_err("UT", __LINE__, "ut_get_date_msk - missing %s", missing);
    return;
  }
  constexpr u32 kApplDateMsk = 188, kSysparmDateMsk = 248;
  const char *from = nullptr;
  if (pi_get_dap_point != nullptr) {
    const u8 *r = pi_get_dap_point(app, ver);
    if (r != nullptr && !BLANK_MSK(reinterpret_cast<const char *>(r + kApplDateMsk)))
      from = reinterpret_cast<const char *>(r + kApplDateMsk);
  }
  if (from == nullptr && pi_get_dsysparm_point != nullptr) {
    const u8 *r = pi_get_dsysparm_point();
    if (r != nullptr && !BLANK_MSK(reinterpret_cast<const char *>(r + kSysparmDateMsk)))
      from = reinterpret_cast<const char *>(r + kSysparmDateMsk);
  }
  if (from == nullptr && !BLANK_MSK(com->dflt_date_msk)) from = com->dflt_date_msk;
  // Exactly kMaskLen bytes are copied and no closing zero is added, so target needs that much room
  // and is no C string by itself.
  if (from != nullptr)
    std::memcpy(target, from, kMaskLen);
  else
    ut_cpy_fill(target, "06/05/0807 04:03 ~AU", kMaskLen);
}
