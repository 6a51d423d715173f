// Rendering a statement record as its line of text.
#include <cstring>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "editor/se.h"
#include "editor/se_int.h"
#include "fms/fm.h"
#include "process/pc_err.h"
#include "wm/wm.h"

// Turns a statement record into text at fixed columns and, when a window line is given, also into
// the item and characteristic records of that line. se_gen_stmt walks the verb's rows in
// xme_stmt_desc, where a row's type decides how the bytes at its offset become characters at its
// column; asm_stmt_chr walks the same rows for the attributes. Both depend on the context's upcase
// flag, which is flipped while a free-text statement is rendered. In add mode, defaults are stored
// in the record before they are shown. se_register installs the pointers through which other code
// reaches the renderer.
char se_app[3] = {' ', ' ', ' '};
char se_ver[2] = {' ', ' '};
arb *cur_delem_arb = nullptr;
arb *cur_dtoken_arb = nullptr;
arb *lang_delem_arb = nullptr;
arb *lang_dtoken_arb = nullptr;
u8 edit_checking = 0;

namespace {

// Copies at most n characters of a terminated text.
void put_text(char *at, const char *text, u32 n) {
  // The terminator is not copied and the rest of the field is left alone, so the field has to be
  // blanked beforehand.
  for (u32 i = 0; i < n && text[i] != 0; ++i) at[i] = text[i];
}

void put_word(char *at, const char *text, u32 width) {
  SET_BLANK(at, width);
  put_text(at, text, width);
}

// Decides both whether the condition item is written and whether a characteristic is bound to it;
// the two must agree.
bool no_cond(u16 v) { return v == 0 || v == 1 || v == kVerbLabel; }

bool write_rec(arb *a, void *rec, u16 len) {
  a->rec = static_cast<u8 *>(rec);
  a->rec_len = len;
  a->options = 0;
  return fm_write(a) != 0;
}

// One item of the line, bound to its buffer.
void put_itm(se_ctx *ctx, i32 col, u16 width, char *data) {
  if (!sei::put_alpha(ctx->stmt_itm, 1, col, width, data))
    velt::sys_err("SE", __LINE__, "se_gen_stmt() - error writing record");
}

// One characteristic; bound to the item at its column unless a gap.
bool put_chr(se_ctx *ctx, i32 col, i32 width, u32 attr, bool bound) {
  chr c;
  CHR_PREP(&c);
  c.row = 1;
  SET_CHR(&c, col, width);
  c.attr = attr;
  c.item_row = bound ? 1 : 0;
  // A gap must name no item, so the column is cleared after SET_CHR as well as the row.
  if (!bound) c.item_col = 0;
  if (!write_rec(ctx->stmt_chr, &c, sizeof c)) {
    velt::sys_err("SE", __LINE__, "asm_stmt_chr() - error writing record");
    return false;
  }
  return true;
}

}  // namespace

// An operand of four bytes: a signed little-endian value, then its kind. Kind 0 is a number, kind
// 1 two characters held in the value's bytes, and other kinds show blank. Exactly three characters
// are written, with no terminator.
void put_occ(char *at, const u8 *occ) {
  const i16 v = static_cast<i16>(velt::get_u16le(occ));
  const u16 kind = velt::get_u16le(occ + 2);
  if (kind == 0) {
    if (v >= 0) {
      // Only the last three digits fit: 7 gives 007 and 1234 gives 234.
      const int n = v % 1000;
      at[0] = static_cast<char>('0' + n / 100);
      at[1] = static_cast<char>('0' + n / 10 % 10);
      at[2] = static_cast<char>('0' + n % 10);
    } else if (v >= -99) {
      // The sign takes one column, so -5 gives -05, and values below -99 show as question marks.
      at[0] = '-';
      at[1] = static_cast<char>('0' + -v / 10);
      at[2] = static_cast<char>('0' + -v % 10);
    } else {
      std::memcpy(at, "???", 3);
    }
  } else if (kind == 1) {
    at[0] = static_cast<char>(occ[0]);
    at[1] = static_cast<char>(occ[1]);
    at[2] = ' ';
  } else {
    SET_BLANK(at, 3);
  }
}

// Replaces the whole characteristic file with a row that covers columns 1 to 79: condition 1 to 5,
// verb 7 to 14, operands 16 to 79, and unbound gaps between them. After the first failed write, ok
// keeps the remaining ones from being tried.
bool asm_stmt_chr(se_ctx *ctx, u8 *stmt) {
  if (!fm_del_all(ctx->stmt_chr)) {
    velt::sys_err("SE", __LINE__, "asm_stmt_chr() - fm_del_all");
    return false;
  }
  u16 verb = velt::get_u16le(stmt + dstmt::kVerb);
  if (verb >= kNoVerb) verb = kVerbLabel;
  const u32 up = ctx->upcase != 0 ? 0x400 : 0;
  // se_gen_stmt has already flipped upcase for a free-text verb, so the test is turned round here
  // to give the condition the editor's own setting. With upcase 1 before the flip, the operands
  // lose 0x400 and the condition keeps it.
  const u32 cond_up = (sei::free_text_verb(verb) ? ctx->upcase == 0 : ctx->upcase != 0) ? 0x400 : 0;
  // Added to gaps as well as to items, so that in mode 8 the whole row carries it without breaks.
  const u32 hl = ctx->mode == 8 ? 0x40 : 0;
  const bool entered = ctx->mode == 1 || ctx->mode == 4;
  const u32 cond = (entered ? 0x304f : 0x200e) + cond_up;
  const u32 verb_attr = (ctx->mode == 2 ? 0x304f : 0x200a) + up;
  const u32 elem = (entered ? 0x304f : 0x200a) + up;
  bool ok = true;
  if (!no_cond(verb)) {
    ok = ok && put_chr(ctx, 1, 5, cond | hl, true) && put_chr(ctx, 6, 1, hl, false);
  } else {
    ok = ok && put_chr(ctx, 1, 6, hl, false);
  }
  ok = ok && put_chr(ctx, 7, 8, verb_attr | hl, true) && put_chr(ctx, 15, 1, hl, false);
  bool marked[64] = {};
  for (const xme_row *e = xme_stmt_desc[verb]; ok && e->type != 0; ++e) {
    if (e->type == kEtHidden) continue;
    ok = put_chr(ctx, e->column + 16, e->width, elem | hl, true);
    // The bound of 64 protects the array when a row reaches past the operand area.
    for (u16 k = e->column; k < e->column + e->width && k < 64; ++k) marked[k] = true;
  }
  for (u16 k = 0; ok && k < 64;) {
    if (marked[k]) {
      ++k;
      continue;
    }
    u16 end = k;
    while (end < 64 && !marked[end]) ++end;
    // One characteristic spans a whole run of free columns: with elements at 0 to 9 and from 12
    // on, the run from 10 to 12 gives screen column 26, width 2.
    ok = put_chr(ctx, k + 16, end - k, hl, false);
    k = end;
  }
  return ok;
}

bool se_gen_stmt(se_ctx *ctx, u8 *stmt, u16 line, bool no_verb) {
  char *t = ctx->line_text;
  // Values out of range write nothing below, so this blanking is what they show as.
  SET_BLANK(t, ctx->line_len);
  u16 verb = velt::get_u16le(stmt + dstmt::kVerb);
  const bool none = verb >= kNoVerb;
  if (none) {
    verb = kVerbLabel;
    // The replacement is stored in the record too, and it keeps the table lookups by verb in
    // range. The condition columns stay blank in this case.
    velt::put_u16le(stmt + dstmt::kVerb, verb);
  } else {
    std::memcpy(t, stmt + dstmt::kTf, 5);
  }
  if (!no_verb && !none) {
    std::memcpy(t + 6, opcode_tbl[verb], 8);
    if (ctx->bold_names != 0) {
      if (std::memcmp(t + 6, opcode_tbl[11], 8) == 0)
        std::memcpy(t + 6, "BOLD    ", 8);
      else if (std::memcmp(t + 6, opcode_tbl[27], 8) == 0)
        std::memcpy(t + 6, "NO BOLD ", 8);
    }
  }
  if (!no_verb && drl_spell_tbl[verb] != nullptr)
    put_text(t + kOperCol, drl_spell_tbl[verb], ctx->line_len > kOperCol ? ctx->line_len - kOperCol : 0);
  const bool free_text = sei::free_text_verb(verb);
  // Lasts until the flip before the return; a return added in between would leave the editor in
  // the wrong case.
  if (free_text) ctx->upcase = !ctx->upcase;
  const bool screen = line != 0;
  if (screen) {
    if (!no_cond(verb)) put_itm(ctx, 1, 5, ctx->cond_buf + (line - 1) * 5);
    put_itm(ctx, 7, 8, ctx->verb_buf + (line - 1) * 8);
    if (!asm_stmt_chr(ctx, stmt)) velt::sys_err("SE", __LINE__, "se_gen_stmt() - asm_stmt_chr");
  }
  const bool add = ctx->mode == 4;
  u8 *ops = stmt + dstmt::kOps;
  for (const xme_row *e = xme_stmt_desc[verb]; e->type != 0; ++e) {
    u8 *v = ops + e->offset;
    char *at = t + kOperCol + e->column;
    const bool dflt = add && (e->flags & kEfDflt) != 0;
    if (screen && e->type != kEtHidden)
      put_itm(ctx, e->column + 16, e->width, ctx->oper_buf + (line - 1) * 64 + e->column);
    switch (e->type) {
      case kEtField:
        // With the line character that is stored after the name, which
        // parsing takes back from the same column.
        if (kOperCol + e->column + e->len <= ctx->line_len) {
          std::memcpy(at, v, e->len);
          break;
        }
        std::memcpy(at, v, e->width);
        break;
      case kEtText:
      case kEtProc:
      case kEtOper:
      case kEtFile:
      case kEtDigit18:
      case kEtNameLen:
      case kEtNum5:
        std::memcpy(at, v, e->width);
        break;
      case kEtAppl:
        if (dflt) std::memcpy(v, se_app, 3);
        // This application is shown as dashes, while the record keeps its value.
        if (std::memcmp(v, "0LA", 3) == 0)
          std::memset(at, '-', e->width);
        else
          std::memcpy(at, v, e->width);
        break;
      case kEtOcc:
      case kEtAppear:
      case kEtNumber:
      case kEtWork:
      case kEtLoop:
        if (dflt) {
          // Value 1 with kind 0, which put_occ then shows as 001.
          velt::put_u16le(v, 1);
          velt::put_u16le(v + 2, 0);
        }
        put_occ(at, v);
        break;
      case kEtInvoc:
        if (dflt) v[0] = 2;
        if (v[0] <= 2) std::memcpy(at, invoc_spell_tbl[v[0]], 10);
        break;
      case kEtFail:
      case kEtHold:
        if (dflt) v[0] = 0;
        if (v[0] <= (e->type == kEtFail ? 3 : 2)) at[0] = static_cast<char>(v[0] + '0');
        break;
      case kEtRel:
      case kEtRel78:
        // Operators are two characters each, so code 3 is read at offset 4.
        if (e->type == kEtRel && v[0] >= 1 && v[0] <= 6) std::memcpy(at, com->rel_ops + (v[0] - 1) * 2, 2);
        // Still blank means that no operator was placed above; for kEtRel78 this is the only way
        // to a text, and only codes 7 and 8 have one.
        if (at[0] == ' ' && at[1] == ' ') {
          if (v[0] == 7)
            std::memcpy(at, com->rel_ops + 12, 2);
          else if (v[0] == 8)
            std::memcpy(at, "EX", 2);
        }
        break;
      case kEtYesNo:
        if (add) {
          if ((e->flags & kEfYes) != 0)
            v[0] = '1';
          else if ((e->flags & kEfNo) != 0)
            v[0] = '0';
        }
        // A blank (a line never judged) stays blank, so that it reads back
        // as it was.
        if (v[0] != ' ') at[0] = v[0] == '1' ? 'Y' : 'N';
        break;
      case kEtDigit:
        if (add && (e->flags & kEfDigit1) != 0) v[0] = 1;
        if (v[0] <= 9) at[0] = static_cast<char>(v[0] + '0');
        break;
      case kEtArea:
      case kEtPassArea:
        if (v[0] >= 1 && v[0] <= 7) put_word(at, area_spell_tbl[v[0]], 14);
        break;
      case kEtFromInto:
        // The record holds the fixed words FROM and INTO, and the line shows their spelling from
        // the table; other values appear as stored.
        if (std::memcmp(v, "FROM", 4) == 0)
          put_word(at, temp_spell_tbl[1], e->width);
        else if (std::memcmp(v, "INTO", 4) == 0)
          put_word(at, temp_spell_tbl[2], e->width);
        else
          std::memcpy(at, v, e->width);
        break;
      default:
        break;
    }
  }
  if (free_text) ctx->upcase = !ctx->upcase;
  return true;
}

namespace {

// The compile-error list's and the statement listing's renderer.
void gen_point(void *, len_str *out, const u8 *stmt, u16, u8) {
  // Rendering may write into the record, so it works on a copy of the caller's const one.
  u8 rec[dstmt::kLen];
  std::memcpy(rec, stmt, dstmt::kLen);
  se_ctx ctx{};
  ctx.line_len = out->len;
  ctx.line_text = out->str.get();
  se_gen_stmt(&ctx, rec, 0, false);
}

void token_point(u8 *stmt, const char *ver, u8 direction, u8 flag) { cnv_token(stmt, ver, direction, flag != 0); }

}  // namespace

void velt::se_register() {
  velt::se_edit_register();
  velt::se_gen_stmt_point = gen_point;
  velt::cnv_token_point = token_point;
}
