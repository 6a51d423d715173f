// Parsing a statement line back into its record, with the checks against
// the data dictionary.
#include <algorithm>
#include <cstring>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "editor/se.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "interp/ii.h"
#include "query/pb.h"
#include "types/cnv.h"
#include "types/delem.h"

namespace {

// Stands for no column. As the largest u8 it lets a plain less-than test keep the leftmost column
// found so far.
constexpr u8 kNone = 0xFF;
// kBlank means the element was not given, which is an error just for a required one; kInvalid
// means it was given in a form it cannot have.
constexpr u8 kInvalid = 0, kValid = 1, kBlank = 2;
constexpr u16 kFileRecLen = velt::cat_rec_len("FILE");
constexpr u16 kTokenLen = velt::cat_rec_len("TOKEN");

bool blank(const char *t, u32 n) { return ut_is_all(t, ' ', n); }

// The elements validate looks at: index in the group, or -1.
struct elem_ref {
  int a1 = -1, f1 = -1, o1 = -1, a2 = -1, f2 = -1, o2 = -1, file = -1, area = -1;
};

// Working state of one line: parse_elem fills the values and flags, validate reads them and adds
// its verdict. Copies share the same ctx and stmt, so a value written through a copy changes the
// one statement.
struct parse {
  se_ctx *ctx;
  u8 *stmt;
  u16 verb;
  const xme_row *rows;
  elem_ref r;
  u8 states[kMaxElems];
  // Set when parse_elem matches area 1; for verbs 55, 61 and 96 validate checks nothing without
  // it.
  bool area_field = false;
  // Set for the operators P and M, which let verbs 20 and 78 take an alphabetic second field.
  bool oper_pm = false;
  bool redraw = false;
  // Leftmost column that is doubtful but not refused. The statement is still accepted, and the
  // caller is told the column.
  u8 soft = kNone;
  u8 err = kNone;
  u8 start = 0;  // with err from validate; 0 none
  bool has_start = false;

  // val points at the stored value in the statement, shown at the same element's characters on the
  // screen line; both use the index of the row.
  u8 *val(int i) const { return stmt + dstmt::kOps + rows[i].offset; }
  const char *shown(int i) const { return ctx->line_text + kOperCol + rows[i].column; }
  u8 col(int i) const { return static_cast<u8>(rows[i].column); }
  bool is_blank_elem(int i) const { return i < 0 || states[i] == kBlank; }
  void soft_at(int i) {
    if (i >= 0 && col(i) < soft) soft = col(i);
  }
  // A refusal of validate; false.
  bool refuse(int i, int start_i = -1) {
    err = col(i);
    has_start = start_i >= 0;
    start = start_i >= 0 ? col(start_i) : 0;
    return false;
  }
};

// The whole width must match, with blanks after the word: at width 8, FROM matches "FROM    " but
// not "FROMX   ". The width must not exceed the 32 bytes of w.
bool word_at(const char *shown, const char *word, u32 width) {
  char w[32];
  SET_BLANK(w, sizeof w);
  for (u32 i = 0; i < width && word[i] != 0; ++i) w[i] = word[i];
  return std::memcmp(shown, w, width) == 0;
}

// Tests a prefix, so whatever follows the word is ignored. An empty word, or one longer than
// width, does not match.
bool begins(const char *shown, const char *word, u32 width) {
  const u32 n = static_cast<u32>(std::strlen(word));
  return n > 0 && n <= width && std::memcmp(shown, word, n) == 0;
}

// Turns the shown characters of row i into its stored value and returns the element's state. The
// caller has blanked the value first, so a branch that returns kBlank without writing leaves
// blanks in the statement.
u8 parse_elem(parse *p, int i) {
  const xme_row &e = p->rows[i];
  u8 *v = p->val(i);
  const char *s = p->shown(i);
  const bool b = blank(s, e.width);
  switch (e.type) {
    case kEtText:
    case kEtProc:
    case kEtFile:
      std::memcpy(v, s, e.len);
      return blank(s, e.len) ? kBlank : kValid;
    case kEtAppl:
      std::memcpy(v, s, 3);
      // Three dashes on the screen stand for application 0LA, and the element counts as given.
      if (std::memcmp(s, "---", 3) == 0) std::memcpy(v, "0LA", 3);
      return blank(s, 3) ? kBlank : kValid;
    case kEtField:
      // The copy takes 23 characters but the blank test looks at 22, so a character in the last
      // position alone does not make the field given.
      std::memcpy(v, s, 23);
      return blank(s, 22) ? kBlank : kValid;
    case kEtOcc:
    case kEtAppear:
    case kEtNumber:
    case kEtWork:
    case kEtLoop: {
      if (!get_occ(s, v, e.type)) {
        // Kept as no value, as a blank shows and reads back.
        velt::put_u16le(v, 0);
        // The second word is the kind of the occurrence, and 2 means not given.
        velt::put_u16le(v + 2, 2);
        return kInvalid;
      }
      // A typed 0 is normally turned into "not given" below. Verb 7, and the first occurrence of
      // verb 18, keep it as the number 0.
      const bool first_cnv_text = p->verb == 18 && i == p->r.o1;
      if (velt::get_u16le(v + 2) == 0 && velt::get_u16le(v) == 0 && p->verb != 7 && !first_cnv_text) {
        velt::put_u16le(v + 2, 2);
      }
      return velt::get_u16le(v + 2) == 2 ? kBlank : kValid;
    }
    case kEtInvoc:
      for (u8 k = 0; k < 3; ++k)
        if (std::memcmp(s, invoc_spell_tbl[k], 10) == 0) {
          v[0] = k;
          return kValid;
        }
      return b ? kBlank : kInvalid;
    case kEtFail:
    case kEtHold:
    case kEtDigit:
      if (b) return kBlank;
      // The upper limit depends on the type: 3 for kEtFail, 2 for kEtHold, 9 for kEtDigit. The
      // value is stored as a number, so '2' becomes 2, unlike kEtDigit18, which stores the
      // character.
      if (s[0] >= '0' && s[0] <= (e.type == kEtFail ? '3' : e.type == kEtHold ? '2' : '9')) {
        v[0] = static_cast<u8>(s[0] - '0');
        return kValid;
      }
      return kInvalid;
    case kEtRel:
    case kEtRel78:
      // Codes 1 to 6 are accepted for kEtRel alone; codes 7 and 8 below are open to both types.
      if (e.type == kEtRel)
        for (u8 k = 1; k <= 6; ++k)
          if (std::memcmp(s, com->rel_ops + (k - 1) * 2, 2) == 0) {
            v[0] = k;
            return kValid;
          }
      // The table has two characters for each operator, so code 7 stands at (7 - 1) * 2 = 12.
      if (std::memcmp(s, com->rel_ops + 12, 2) == 0) {
        v[0] = 7;
        return kValid;
      }
      if (std::memcmp(s, "EX", 2) == 0) {
        v[0] = 8;
        return kValid;
      }
      return b ? kBlank : kInvalid;
    case kEtOper:
      v[0] = static_cast<u8>(s[0]);
      if (b) return kBlank;
      if (std::strchr("+-*/PM", s[0]) == nullptr) return kInvalid;
      p->oper_pm = s[0] == 'P' || s[0] == 'M';
      return kValid;
    case kEtYesNo:
      // Either case is accepted, and the answer is stored as the character '1' or '0'.
      if (s[0] == 'Y' || s[0] == 'y') {
        v[0] = '1';
        return kValid;
      }
      if (s[0] == 'N' || s[0] == 'n') {
        v[0] = '0';
        return kValid;
      }
      return b ? kBlank : kInvalid;
    case kEtDigit18:
      if (b) return kBlank;
      if (s[0] < '1' || s[0] > '8') return kInvalid;
      v[0] = static_cast<u8>(s[0]);
      return kValid;
    case kEtNameLen:
      if (b) return kBlank;
      if (s[0] != 'L' && s[0] != 'S') return kInvalid;
      v[0] = static_cast<u8>(s[0]);
      return kValid;
    case kEtNum5: {
      if (b) return kBlank;
      // The scan passes leading blanks, one run of digits and trailing blanks, and must reach 5. "
      // 12 " does; "1 2  " stops at position 2 and is invalid.
      u32 k = 0;
      while (k < 5 && s[k] == ' ') ++k;
      while (k < 5 && s[k] >= '0' && s[k] <= '9') ++k;
      while (k < 5 && s[k] == ' ') ++k;
      if (k < 5) return kInvalid;
      std::memcpy(v, s, 5);
      return kValid;
    }
    case kEtFromInto:
      // The table gives the spelling on the screen, while the statement gets the fixed word FROM
      // or INTO.
      if (word_at(s, temp_spell_tbl[1], e.width)) {
        std::memcpy(v, "FROM", 4);
        return kValid;
      }
      if (word_at(s, temp_spell_tbl[2], e.width)) {
        std::memcpy(v, "INTO", 4);
        return kValid;
      }
      return b ? kBlank : kInvalid;
    case kEtPassArea:
    case kEtArea: {
      // kEtPassArea tries three areas of its own before the four it shares with kEtArea. begins
      // accepts a prefix, so the first match in list order decides.
      if (e.type == kEtPassArea)
        for (u8 a : {2, 4, 5})
          if (begins(s, area_spell_tbl[a], 14)) {
            v[0] = a;
            return kValid;
          }
      for (u8 a : {1, 3, 7, 6})
        if (begins(s, area_spell_tbl[a], 14)) {
          v[0] = a;
          if (a == 1) p->area_field = true;
          return kValid;
        }
      return blank(s, 14) ? kBlank : kInvalid;
    }
    // The value stays blank, and se_degen_stmt skips its checks for such a row.
    case kEtHidden:
      return kBlank;
    default:
      velt::sys_err("SE", __LINE__, "se_degen_stmt() - unexpected case switch");
      return kInvalid;
  }
}

// The first and second application, field and occurrence of the verb.
elem_ref refs_of(u16 verb, const xme_row *rows) {
  elem_ref r;
  // A third element of the same type is left out, since both slots are taken by then.
  auto take = [](int *first, int *second, int i) {
    if (*first < 0)
      *first = i;
    else if (*second < 0)
      *second = i;
  };
  // A row of type 0 ends the table. The first file is kept, but the last area.
  for (int i = 0; rows[i].type != 0; ++i) {
    switch (rows[i].type) {
      case kEtAppl:
        take(&r.a1, &r.a2, i);
        break;
      case kEtField:
        take(&r.f1, &r.f2, i);
        break;
      case kEtOcc:
        take(&r.o1, &r.o2, i);
        break;
      case kEtFile:
        if (r.file < 0) r.file = i;
        break;
      case kEtArea:
      case kEtPassArea:
        r.area = i;
        break;
      default:
        break;
    }
  }
  // PUTATTR and MOVEATTR: the field is a second field, there is no first.
  if (verb == 98 || verb == 100) {
    // With f1 and o1 at -1, validate accepts at its step 7 and does not look this field up.
    r.f2 = r.f1;
    r.f1 = -1;
    r.o2 = r.o1;
    r.o1 = -1;
  }
  return r;
}

// ---- The dictionary ----

// An ELEMENT file chosen for an application: the editor's, 0LA's, or one
// opened for the check and closed again.
struct delem_file {
  arb *a = nullptr;
  // Tells the destructor to close the file. The editor's shared files leave it false and stay
  // open; an object that owns its file must not be copied, or the file would be closed twice.
  bool own = false;
  ~delem_file() {
    if (own && a != nullptr) FM_CLOSE(a, 0);
  }
  // 0LA is tested before the editor's own application, so it gets lang_delem_arb even when se_app
  // is 0LA. False means there is no file to look in.
  bool choose(const char *app) {
    if (std::memcmp(app, "0LA", 3) == 0) {
      a = lang_delem_arb;
    } else if (std::memcmp(app, se_app, 3) == 0 && cur_delem_arb != nullptr) {
      a = cur_delem_arb;
    } else {
      a = ii_open_delem_fi(app, se_ver);
      own = a != nullptr;
    }
    return a != nullptr;
  }
};

// Builds a blank record holding just the 22-character name and reads by key 0. out is overwritten
// even when the read fails, unless the file is null.
bool read_elem(arb *a, const u8 *name, DELEM *out) {
  if (a == nullptr) return false;
  std::memset(out, ' ', sizeof *out);
  std::memcpy(out->elem_name, name, 22);
  return se_read_key(a, 0, out, sizeof *out);
}

// The token of a group by its text (key 1) in a TOKEN file.
bool read_token_text(arb *t, const char *group, const u8 *text, u8 *rec) {
  if (t == nullptr) return false;
  SET_BLANK(rec, kTokenLen);
  // The key has a zero byte first, the group in bytes 1 to 22 and the text in bytes 28 to 49; the
  // rest stays blank.
  rec[0] = 0;
  std::memcpy(rec + 1, group, 22);
  std::memcpy(rec + 28, text, 22);
  return se_read_key(t, 1, rec, kTokenLen);
}

// Uses a file the editor already has open where it can, otherwise opens one for this check. If
// that open fails the result is false, and validate refuses the literal as if the token were
// absent.
bool token_exists(const char *app, const char *group, const u8 *text) {
  u8 rec[kTokenLen];
  if (std::memcmp(app, se_app, 3) == 0 && cur_dtoken_arb != nullptr)
    return read_token_text(cur_dtoken_arb, group, text, rec);
  if (std::memcmp(app, "0LA", 3) == 0) return read_token_text(lang_dtoken_arb, group, text, rec);
  const char a[4] = {app[0], app[1], app[2], 0};
  // An application that ii_sys_app accepts is read in version 00, any other in the editor's
  // version.
  const char v[3] = {ii_sys_app(app) ? '0' : se_ver[0], ii_sys_app(app) ? '0' : se_ver[1], 0};
  velt::cat_file f(INIT_DTOKEN_FDB, a, v);
  if (f.open(com->base_scope, kFoSysdirOpt, 1, 0x0F) != 1) {
    velt::sys_err("SE", __LINE__, "validate() - fm__open failed");
    return false;
  }
  return read_token_text(f.file(), group, text, rec);
}

// The three groups do not overlap. Types 11 and 14 belong to none of them, so validate tests for
// 11 by itself.
bool is_date(cnv_type t) { return t == 3 || t == 4 || t == 6 || t == 7 || t == 9 || t == 10 || t == 15; }
bool is_num(cnv_type t) { return t == 5 || t == 8 || t == 12; }
bool is_alpha(cnv_type t) { return t == 1 || t == 2 || t == 13; }

// The literal converts to the element's type.
bool converts(const DELEM *e, const char *app, const u8 *literal, bool date_add) {
  // Works on a copy, because the element is altered for the check and the caller still needs the
  // original.
  DELEM d = *e;
  // For verb 23 the literal is checked as a number, not as a value of the first field's date type,
  // just as a second field of that verb must be numeric.
  if (date_add) {
    INIT_NUM_DELEM(&d, 4, 10);
    SET_BLANK(d.null_text, sizeof d.null_text);
  }
  d.token_len = 0;
  const char a[4] = {app[0], app[1], app[2], 0};
  const char v[3] = {se_ver[0], se_ver[1], 0};
  cnv_blk b{};
  if (!cv_get_cnv(&b, &d, a, v)) {
    velt::sys_err("SE", __LINE__, "cv_get_cnv() - bad delem");
    return false;
  }
  if (IS_ELEM_ALP(b.cnv_type)) {
    b.sec.alp.token_grp = 0;
    b.sec.alp.token_kind = 0;
  }
  // The conversion reads the field's whole display and may write its whole
  // internal value: the 22 characters of the literal stand first in a display
  // as wide as the field's, blanks after them. Both live in the engine region.
  const u32 internal_len = (std::max<u32>({512, b.int_len, b.hold_len}) + 7) & ~7u;
  // One allocation holds both parts. The internal part is rounded up to a multiple of 8, so 513
  // becomes 520 and the text starts there; the minimum of 22 makes room for the literal.
  const u32 text_len = std::max<u32>(22, b.rows * b.cols);
  u8 *block = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), internal_len + text_len));
  if (block == nullptr) return false;
  char *text = reinterpret_cast<char *>(block + internal_len);
  SET_BLANK(text, text_len);
  std::memcpy(text, literal, 22);
  b.dspl = text;
  b.dspl_len = 22;
  b.int_addr = block;
  b.int_ind = 0;
  const bool ok = cv_etoi(&b) != 0;
  mm_free(block);
  return ok;
}

// Looks a field up in the chosen file, then in 0LA's: the application
// becomes "0LA" when only 0LA has it.
bool find_field(parse *p, arb *a, int ai, int fi, DELEM *e) {
  if (read_elem(a, p->val(fi), e)) return true;
  // The first test avoids reading 0LA's file twice when it was the chosen one.
  if (a != lang_delem_arb && read_elem(lang_delem_arb, p->val(fi), e)) {
    // The statement itself is changed, so later steps that read val(ai) see 0LA, while a copy of
    // the application taken earlier does not. redraw makes se_degen_stmt write the line anew.
    std::memcpy(p->val(ai), "0LA", 3);
    p->redraw = true;
    return true;
  }
  return false;
}

// An element with occurs 0 has no limit, and an occurrence given by letters (kind 1) cannot be
// compared. One not given counts as 1. With occurs 5, a typed 6 is over and 5 is not.
bool occ_over(const parse *p, int oi, const DELEM *e) {
  if (oi < 0 || e->occurs == 0) return false;
  const u8 *o = p->val(oi);
  const u16 kind = velt::get_u16le(o + 2);
  if (kind == 1) return false;
  const i32 n = kind == 2 ? 1 : static_cast<i16>(velt::get_u16le(o));
  return n > static_cast<i32>(e->occurs);
}

// For these verbs the first application goes with the file, so validate uses it to find the file
// and then moves on to the next application for the fields.
bool file_verb(u16 v) {
  switch (v) {
    case 6:
    case 8:
    case 15:
    case 22:
    case 26:
    case 30:
    case 33:
    case 39:
    case 51:
    case 59:
    case 60:
    case 64:
    case 67:
    case 68:
    case 84:
      return true;
    default:
      return false;
  }
}

// Checks the parsed statement against the dictionary. False always comes from refuse, which sets
// err; doubts go to soft and the result stays true. It may also change an application in the
// statement, through find_field.
bool validate(parse *p) {
  const u16 v = p->verb;
  // A local copy, since the file step shifts a2 into a1 and the caller still needs the indexes in
  // p->r.
  elem_ref r = p->r;
  // 1.
  if ((v == 55 || v == 61 || v == 96) && !p->area_field) return true;
  // 3. The file verbs.
  u8 org = 0;
  bool file_found = false;
  if (file_verb(v) && r.a1 >= 0 && r.file >= 0) {
    const u8 *ap = p->val(r.a1);
    const char a[4] = {static_cast<char>(ap[0]), static_cast<char>(ap[1]), static_cast<char>(ap[2]), 0};
    const char ver[3] = {se_ver[0], se_ver[1], 0};
    velt::cat_file f(INIT_DFI_FDB, a, ver);
    u8 rec[kFileRecLen];
    if (f.open(com->base_scope, kFoSysdirOpt, 1, 0x0F) == 1) {
      SET_BLANK(rec, kFileRecLen);
      std::memcpy(rec, p->val(r.file), 8);
      file_found = se_read_key(f.file(), 0, rec, kFileRecLen);
      // Taken from the record even after a failed read, so it has meaning just when file_found is
      // true.
      org = rec[13];
    }
    if (!file_found) {
      // An unknown file is a doubt and not a refusal, so the statement can still be accepted.
      p->soft_at(r.file);
    } else if (v == 6 && org == kOrgRelative) {
      p->soft_at(r.file);
    } else if (v == 8 || v == 68 || v == 59 || v == 60) {
      // A malformed field does not count as a key here, because its state is not kValid.
      const bool key = r.f1 >= 0 && p->states[r.f1] == kValid;
      if (org == kOrgSequential) {
        // Verb 60 gets the mark when a key is given, verbs 8, 59 and 68 when it is missing.
        if ((v == 60) == key && r.f1 >= 0) p->soft_at(r.f1);
      } else if (org == kOrgRelative) {
        if (key) return p->refuse(r.f1);
      } else if (key) {
        // For the remaining organizations the key field must be in the application's ELEMENT file
        // with a key_no other than 0xFF. If that file cannot be had, the field is refused as well.
        delem_file df;
        if (!df.choose(a)) {
          if (!blank(p->shown(r.a1), 3)) p->soft_at(r.a1);
          return p->refuse(r.f1);
        }
        DELEM e;
        if (!read_elem(df.a, p->val(r.f1), &e) || e.key_no == 0xFF) return p->refuse(r.f1);
      }
    }
    // The file's application is done with, so the next one becomes the first for the field checks.
    // If there is none, a1 turns -1 and step 4 accepts.
    r.a1 = r.a2;
    r.a2 = -1;
  }
  // 4.
  if (r.a1 < 0) return true;
  // 5.
  const u8 *ap1 = p->val(r.a1);
  const char a1[4] = {static_cast<char>(ap1[0]), static_cast<char>(ap1[1]), static_cast<char>(ap1[2]), 0};
  delem_file df1;
  // Without a dictionary file the first field is not looked up: found1 stays false, and the checks
  // that need its type are skipped instead of failing.
  const bool checked = df1.choose(a1);
  if (!checked && !blank(p->shown(r.a1), 3)) p->soft_at(r.a1);
  // 6. COPY of a subroutine.
  if (v == 21) {
    // Just a definite kFsNotFound refuses the name; a null result with another status is let
    // through.
    u32 st = 0;
    if (pb_get_dproc(a1, se_ver, 6, p->ctx->line_text + 19, &st) == nullptr && st == kFsNotFound) return p->refuse(1);
    return true;
  }
  // 7.
  if (r.f1 < 0 || r.o1 < 0) return true;
  if (v == 5 && p->states[r.f1] == kBlank) return true;
  DELEM e1;
  bool found1 = false;
  if (checked) {
    // 8.
    found1 = find_field(p, df1.a, r.a1, r.f1, &e1);
    // 9.
    if (!found1) {
      // For verbs 75 and 62 an unknown field is refused just when the area text begins with
      // spelling 1 or 7. Otherwise checking goes on with found1 false.
      if (v == 75 || v == 62) {
        const char *area = p->ctx->line_text + kOperCol + 31;
        if (begins(area, area_spell_tbl[1], 14) || begins(area, area_spell_tbl[7], 14)) return p->refuse(r.f1);
      } else {
        // The error column is the field's, and the start column is that of its application.
        return p->refuse(r.f1, r.a1);
      }
    }
  }
  if (found1) {
    // 10.
    if (occ_over(p, r.o1, &e1)) return p->refuse(r.o1);
    // 11.
    if (v == 69 && std::memcmp(p->val(r.a1), "0LA", 3) == 0 &&
        std::memcmp(p->val(r.f1), "MODE                  ", 22) == 0)
      return p->refuse(r.f1);
    // 12.
    const cnv_type t = e1.elem_type;
    // Verbs not listed in the switch accept a first field of any type.
    bool ok = true;
    switch (v) {
      case 70:
      case 23:
      case 24:
        ok = is_date(t);
        break;
      case 20:
      case 74:
      case 77:
      case 78:
        ok = is_num(t);
        break;
      case 63:
        ok = t == 11;
        break;
      case 73:
      case 13:
      case 57:
      case 65:
      case 71:
      case 72:
        ok = is_alpha(t);
        break;
      case 4:
        ok = is_alpha(t) || t == 3 || t == 4;
        break;
      case 16:
        ok = is_alpha(t) || is_num(t);
        break;
      case 6:
        // The type matters just for a sequential file that was found; then the field must be
        // numeric or of type 11.
        ok = !(file_found && org == kOrgSequential) || is_num(t) || t == 11;
        break;
      default:
        break;
    }
    if (!ok) return p->refuse(r.f1, r.a1);
  }
  // Verb 16 asks for an alphabetic field of 1 to 4 characters, verb 18 for one of any length. Used
  // below to judge the pair of fields.
  const bool alpha1 = found1 && ((v == 16 && is_alpha(e1.elem_type) && e1.elem_len >= 1 && e1.elem_len <= 4) ||
                                 (v == 18 && is_alpha(e1.elem_type)));
  // 13.
  if (r.a2 < 0 || r.f2 < 0 || r.o2 < 0) return true;
  // With the second application blank, the text in the second field's place is a literal, and a
  // literal can have no occurrence.
  if (blank(p->shown(r.a2), 3)) {
    // 14. A literal.
    if (p->states[r.o2] != kBlank) return p->refuse(r.o2);
    // Verb 16 takes its literal unchecked, and an unknown first field gives no type to check
    // against.
    if (v == 16 || !found1 || blank(p->shown(r.f2), 22)) return true;
    // For an element with tokens the literal must be a token text of the group named in base_name;
    // the conversion is not tried.
    if (e1.token_len != 0) {
      char group[22];
      std::memcpy(group, e1.base_name, 22);
      if (!token_exists(reinterpret_cast<const char *>(p->val(r.a1)), group, p->val(r.f2)))
        return p->refuse(r.f2, r.a2);
      return true;
    }
    if (!converts(&e1, reinterpret_cast<const char *>(p->val(r.a1)), p->val(r.f2), v == 23))
      return p->refuse(r.f2, r.a2);
    return true;
  }
  // 15. A second field.
  const u8 *ap2 = p->val(r.a2);
  const char a2[4] = {static_cast<char>(ap2[0]), static_cast<char>(ap2[1]), static_cast<char>(ap2[2]), 0};
  delem_file df2;
  // No dictionary for the second application is a doubt only, and the second field goes unchecked.
  if (!df2.choose(a2)) {
    p->soft_at(r.a2);
    return true;
  }
  DELEM e2;
  if (!find_field(p, df2.a, r.a2, r.f2, &e2)) return p->refuse(r.f2, r.a2);
  if (occ_over(p, r.o2, &e2)) return p->refuse(r.o2);
  const cnv_type t2 = e2.elem_type;
  bool ok = true;
  switch (v) {
    case 23:
      ok = is_num(t2);
      break;
    case 24:
      ok = is_date(t2);
      break;
    case 20:
    case 78:
      ok = is_num(t2) || (p->oper_pm && is_alpha(t2));
      break;
    case 74:
      ok = is_num(t2);
      break;
    case 16: {
      const bool alpha2 = is_alpha(t2) && e2.elem_len >= 1 && e2.elem_len <= 4;
      // A short alphabetic first field needs a numeric second one. In the other cases the second
      // must itself be alphabetic with 1 to 4 characters, so two short alphabetic fields are
      // refused.
      if (alpha1 && !is_num(t2))
        ok = false;
      else
        ok = alpha1 || alpha2;
      break;
    }
    case 18:
      // One alphabetic field of the two is enough.
      ok = alpha1 || is_alpha(t2);
      break;
    case 38:
    case 3:
    case 52:
      // Types must be equal or both numeric: 5 and 8 agree, 5 and 1 do not. An unknown first field
      // lets any second one pass.
      ok = !found1 || t2 == e1.elem_type || (is_num(t2) && is_num(e1.elem_type));
      break;
    default:
      break;
  }
  if (!ok) return p->refuse(r.f2, r.a2);
  return true;
}

bool attr_verb(u16 v) {
  switch (v) {
    case 5:
    case 9:
    case 10:
    case 11:
    case 27:
    case 28:
    case 41:
    case 46:
    case 48:
    case 49:
    case 50:
    case 56:
    case 81:
    case 82:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Reads three characters, skipping blanks, into two words: a value and its kind, 0 for a number, 1
// for letters, 2 for not given. " -5" gives -5 with kind 0. On false occ is left unwritten.
bool get_occ(const char *text, u8 *occ, u16 type) {
  char got[3];
  u32 n = 0;
  int sign = 0, digits = 0, letters = 0;
  i32 num = 0;
  for (u32 i = 0; i < 3; ++i) {
    const char c = text[i];
    if (c == ' ') continue;
    if (n == 3) return false;
    if (c == '-') {
      if (sign != 0) return false;
      sign = 1;
    } else if (c >= '0' && c <= '9') {
      num = num * 10 + (c - '0');
      ++digits;
    } else if (c >= 'A' && c <= 'Z') {
      if (n != 0 && !(n == 1 && letters == 1 && c == 'I')) return false;
      ++letters;
    } else {
      return false;
    }
    got[n++] = c;
  }
  if (n == 0) {
    velt::put_u16le(occ, 0);
    velt::put_u16le(occ + 2, 2);
    return true;
  }
  if (letters != 0 && (digits != 0 || sign != 0)) return false;
  // kEtNumber takes no sign, and kEtWork neither sign nor digits, which leaves it letters or
  // blank.
  if (sign != 0 && (type == kEtNumber || type == kEtWork)) return false;
  if (digits != 0 && type == kEtWork) return false;
  if (letters != 0) {
    occ[0] = static_cast<u8>(got[0]);
    // A single letter is padded with a blank, so both value bytes are set.
    occ[1] = letters > 1 ? static_cast<u8>(got[1]) : ' ';
    velt::put_u16le(occ + 2, 1);
    return true;
  }
  if (digits == 0) return false;  // a sign alone
  // Three characters hold at most 999, so the value fits; a negative one is stored as a signed
  // 16-bit pattern, which occ_over reads back the same way.
  velt::put_u16le(occ, static_cast<u16>(static_cast<i16>(sign != 0 ? -num : num)));
  velt::put_u16le(occ + 2, 0);
  return true;
}

// Checks which elements may stand together. st holds the states by row index, as parse_elem
// returned them; on false col gets the column from the table, without the offset of the operands.
bool opt_req(const u8 *stmt, const u8 *st, u16 *col) {
  const u16 v = velt::get_u16le(stmt + dstmt::kVerb);
  const xme_row *rows = xme_stmt_desc[v < kVerbs ? v : kVerbLabel];
  auto report = [&](int i) {
    *col = rows[i].column;
    return false;
  };
  // Rows 0 to 3 depend on each other: row 2 needs row 1, and rows 0 and 3 must be blank when row 2
  // is. Row 1 may stand without row 2.
  if (attr_verb(v)) {
    if (st[1] == kInvalid) return report(1);
    if (st[1] != kBlank) {
      if (st[2] == kInvalid) return report(2);
    } else if (st[2] != kBlank) {
      return report(2);
    }
    if (st[1] != kBlank && st[2] != kBlank) {
      const bool ok = st[0] == kBlank || (st[0] == kValid && st[3] != kInvalid);
      if (!ok) return report(0);
    }
    if (st[2] == kBlank) {
      if (st[0] != kBlank) return report(0);
      if (st[3] != kBlank) return report(3);
    }
    return true;
  }
  // Row indexes of occurrence, application and field. In verb 77 they start one row later.
  int o = -1, a = -1, f = -1;
  bool field_free = false;
  if (v == 13 || v == 65) {
    o = 0, a = 1, f = 2;
    field_free = true;
  } else if (v == 63) {
    o = 0, a = 1, f = 2;
  } else if (v == 77) {
    o = 1, a = 2, f = 3;
  } else {
    return true;
  }
  if (st[a] == kInvalid) return report(a);
  // A given application makes the field required and leaves the occurrence optional. Without one
  // the occurrence must be blank, and so must the field, except for verbs 13 and 65.
  if (st[a] != kBlank) {
    if (st[f] != kValid) return report(f);
    if (st[o] == kInvalid) return report(o);
  } else {
    if (!field_free && st[f] != kBlank) return report(f);
    if (st[o] != kBlank) return report(o);
  }
  return true;
}

// app must have 3 readable characters and field 22. The answer is false while 0LA's file is not
// open.
bool is_pdf(const char *app, const char *field) {
  if (std::memcmp(app, "0LA", 3) != 0 || lang_delem_arb == nullptr) return false;
  DELEM e;
  return read_elem(lang_delem_arb, reinterpret_cast<const u8 *>(field), &e);
}

// Works in a fixed order: condition, verb, elements, dictionary, then the rule between elements.
// On false col is the refused column; on true it is written just for a doubt, with soft_col_set at
// 1. With col null, element and dictionary errors do not refuse the line, but a bad condition or
// verb still does.
bool se_degen_stmt(se_ctx *ctx, u8 *stmt, u16 *col, u16 *start) {
  if (start != nullptr) *start = 0;
  char *t = ctx->line_text;
  u8 *ops = stmt + dstmt::kOps;
  SET_BLANK(ops, dstmt::kOpsLen);
  // 2. The condition.
  const bool judged = t[0] != 'C';
  // T, F and dashes come first, then blanks up to position 5: "TF-  " passes, "T F  " stops at 2
  // and is refused. A line starting with C is not refused for it.
  u32 k = judged ? 0 : 1;
  while (k < 5 && (t[k] == 'T' || t[k] == 'F' || t[k] == '-')) ++k;
  while (k < 5 && t[k] == ' ') ++k;
  if (judged && k < 5) {
    if (col != nullptr) *col = 1;
    return false;
  }
  std::memcpy(stmt + dstmt::kTf, t, 5);
  t[5] = 0;
  // 3. The verb.
  if (ctx->bold_names != 0) {
    // The other names are replaced in the line itself by the table's spelling, as the search below
    // compares against opcode_tbl alone.
    if (std::memcmp(t + 6, "BOLD    ", 8) == 0)
      std::memcpy(t + 6, opcode_tbl[11], 8);
    else if (std::memcmp(t + 6, "NO BOLD ", 8) == 0)
      std::memcpy(t + 6, opcode_tbl[27], 8);
  }
  u16 verb = 0;
  while (verb < kNoVerb && std::memcmp(opcode_tbl[verb], t + 6, 8) != 0) ++verb;
  velt::put_u16le(stmt + dstmt::kVerb, verb);
  if (verb == kNoVerb && judged) {
    // Columns are reported counting from 1, so the verb at t + 6 is column 7.
    if (col != nullptr) *col = 7;
    return false;
  }
  // 4.
  ctx->soft_col_set = 0;
  ctx->soft_col_is_file = 0;
  parse p{};
  p.ctx = ctx;
  p.stmt = stmt;
  // A C line with an unknown verb is read with the rows of kVerbLabel, though the statement keeps
  // kNoVerb.
  p.verb = verb < kNoVerb ? verb : kVerbLabel;
  p.rows = xme_stmt_desc[p.verb];
  p.r = refs_of(p.verb, p.rows);
  std::memset(p.states, kInvalid, sizeof p.states);
  // 5. The elements.
  for (int i = 0; p.rows[i].type != 0; ++i) {
    const xme_row &e = p.rows[i];
    SET_BLANK(ops + e.offset, e.len);
    p.states[i] = parse_elem(&p, i);
    if (e.type == kEtHidden) continue;
    // A first field found in 0LA's file drops the errors of the rows before it and asks for a
    // redraw. Its own state is still tested below.
    if (judged && e.type == kEtField && i == p.r.f1 && p.r.a1 >= 0 &&
        is_pdf(reinterpret_cast<const char *>(p.val(p.r.a1)), p.shown(i))) {
      p.err = kNone;
      p.redraw = true;
    }
    // A required element that is not given, and any element given in a form
    // it cannot have: a malformed optional value is refused, not dropped.
    const bool wrong = p.states[i] == kInvalid || ((e.flags & kEfReq) != 0 && p.states[i] != kValid);
    if (wrong && e.column < p.err) p.err = static_cast<u8>(e.column);
  }
  // 6. The dictionary.
  u8 vstart = 0;
  bool has_start = false;
  if (judged) {
    // validate gets a copy with err cleared, so its refusal can be compared with the form errors;
    // the leftmost wins, and on a tie the form error stays.
    parse q = p;
    q.err = kNone;
    if (!validate(&q) && q.err < p.err) {
      p.err = q.err;
      vstart = q.start;
      has_start = q.has_start;
    }
    p.soft = q.soft;
    if (q.redraw || p.redraw) {
      // The line is generated with mode 0, and the caller's mode is put back afterwards.
      const u16 mode = ctx->mode;
      ctx->mode = 0;
      se_gen_stmt(ctx, stmt, 0, false);
      ctx->mode = mode;
      edit_checking = 0;
    }
  }
  // 7. The cross-element rule.
  if (judged && p.err != kNone) {
    // Reached just when an error already stands: the rule can move it to the left but does not
    // refuse a statement alone. The start column belonged to the replaced error, so it is dropped.
    u16 c = 0;
    if (!opt_req(stmt, p.states, &c) && c < p.err) {
      p.err = static_cast<u8>(c);
      has_start = false;
    }
  }
  // 8. Accepted.
  if (!judged || col == nullptr || p.err == kNone) {
    // The 16 turns an operand column into a line column, so a doubt at 5 is reported as 21.
    if (col != nullptr && p.soft != kNone) {
      *col = static_cast<u16>(p.soft + 16);
      ctx->soft_col_set = 1;
      // Lets the caller tell a doubtful file name from other doubts.
      if (p.r.file >= 0 && p.soft == p.rows[p.r.file].column) ctx->soft_col_is_file = 1;
    }
    return true;
  }
  // 9. Refused.
  *col = static_cast<u16>(p.err + 16);
  // start is written just when the reported error came from validate and named a start; otherwise
  // it keeps the 0 set at the top.
  if (start != nullptr && has_start) *start = static_cast<u16>(vstart + 16);
  return false;
}
