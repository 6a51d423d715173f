// The element of a field: a domain field from its FIELD and DOMAIN records,
// a group header, group end, substring or synonym from its FIELD record
// (on top of its base field's element), and the special roles a field
// takes in its FILE record.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/dd_int.h"

using velt::dd::field_err;

namespace {

// The FIELD record behind the part it shares with the ELEMENT record.
constexpr u16 kFldShared = 300;
// These three bytes lie behind the shared 300, so the block copy in bld_elem does not bring them
// and it reads them from the FIELD record by offset.
constexpr u16 kFldOpt3 = 529;
constexpr u16 kFldOpt4 = 525;
constexpr u16 kFldOpt5 = 531;

// The DOMAIN record.
constexpr u16 kDomLabel = 23;
constexpr u16 kDomMask = 86;
constexpr u16 kDomDsplMask = 146;
constexpr u16 kDomOptCode = 206;
constexpr u16 kDomHead1 = 207;
constexpr u16 kDomHead2 = 237;
constexpr u16 kDomCode1 = 267;
constexpr u16 kDomRngOp = 304;
constexpr u16 kDomRngVal = 306;
constexpr u16 kDomLkpApp = 366;
constexpr u16 kDomLkpFi = 369;
constexpr u16 kDomLkpFld = 377;
constexpr u16 kDomInit = 399;
constexpr u16 kDomNull = 459;
constexpr u16 kDomSubType = 493;
constexpr u16 kDomWrap = 497;

constexpr u32 kTextLen = 30;

bool blank(const char *v, u32 n) { return ut_buflen(v, n) == 0; }
const char *text(const u8 *rec, u16 off) { return reinterpret_cast<const char *>(rec + off); }
void blank_out(char *v, u32 n) { std::memset(v, ' ', n); }

// The label when blank: the field name, blank-padded to 30 characters.
void label_or_name(DELEM *d, const DELEM *fld) {
  if (!blank(fld->label, kTextLen)) {
    // The calls that pass one element for both arguments test for a blank label first, so this
    // memcpy never gets the same address twice.
    std::memcpy(d->label, fld->label, kTextLen);
    return;
  }
  // The name is shorter than the label, so the rest must be blanked before the copy.
  blank_out(d->label, kTextLen);
  std::memcpy(d->label, fld->elem_name, sizeof fld->elem_name);
}

// Headings of a substring or synonym: the field's, or line 2 the label when
// both of them are blank.
void sub_headings(DELEM *d, const DELEM *fld) {
  if (blank(fld->head1, kTextLen) && blank(fld->head2, kTextLen)) {
    blank_out(d->head1, kTextLen);
    // Takes the label already in d, so label_or_name has to run before this.
    std::memcpy(d->head2, d->label, kTextLen);
  } else {
    std::memcpy(d->head1, fld->head1, kTextLen);
    std::memcpy(d->head2, fld->head2, kTextLen);
  }
}

void lookup_from(DELEM *d, const DELEM *fld) {
  std::memcpy(d->lkp_app, fld->lkp_app, sizeof d->lkp_app);
  std::memcpy(d->lkp_fi, fld->lkp_fi, sizeof d->lkp_fi);
  std::memcpy(d->lkp_fld, fld->lkp_fld, sizeof d->lkp_fld);
}

// The kRngNone operators are what mark a range as absent; blanking the values alone would not do
// it.
void no_field_ranges(DELEM *d) {
  d->lo_rng_op = d->hi_rng_op = kRngNone;
  blank_out(d->lo_rng_val, kTextLen);
  blank_out(d->hi_rng_val, kTextLen);
}

void no_domain_ranges(DELEM *d) {
  d->dom_rng_op1 = d->dom_rng_op2 = kRngNone;
  blank_out(d->dom_rng_val1, kTextLen);
  blank_out(d->dom_rng_val2, kTextLen);
}

// The alpha attributes of an element without storage of its own.
void plain_alpha(DELEM *d) {
  d->token_len = 0;
  d->alp_cnv_code = 2;
  d->alp_sub_type = 0;
  d->alignment = 0;
  d->alp_cnv_flag = '1';
  d->fill_char = ' ';
  d->wrap_flag = '0';
}

void no_texts(DELEM *d) {
  blank_out(d->init_val, sizeof d->init_val);
  blank_out(d->null_text, sizeof d->null_text);
  blank_out(d->elem_msk, kMaskLen);
  blank_out(d->elem_dspl_msk, kMaskLen);
}

// Unlike bld_elem, this does not clear e first: what lies behind the shared 300 bytes keeps its
// earlier content unless it is set below.
void group_header(const u8 *fld, dd_elem *e) {
  DELEM *d = &e->elem;
  std::memcpy(d, fld, kFldShared);
  if (d->occurs == 0) d->occurs = 1;
  if (blank(d->label, kTextLen)) label_or_name(d, d);
  if (blank(d->head1, kTextLen) && blank(d->head2, kTextLen)) std::memcpy(d->head2, d->label, kTextLen);
  d->fld_no = 0;
  d->elem_len = 0;
  no_texts(d);
  no_domain_ranges(d);
  plain_alpha(d);
  d->hi_digits = d->lo_digits = 0;
  e->part_cnt = 0;
  // A group compares and moves as alpha text of its members.
  d->elem_type = ET_ALP;
  d->signed_flag = '0';
}

// Starts from the FIELD record, then neutralises what describes data, keys, ranges and lookups.
// The name, class, sequence number and stamps are not reset.
void group_end(const u8 *fld, dd_elem *e) {
  DELEM *d = &e->elem;
  std::memcpy(d, fld, kFldShared);
  d->elem_no = 0;
  d->wrk_flag = '0';
  blank_out(d->base_name, sizeof d->base_name);
  d->elem_off = d->elem_len = 0;
  d->occurs = 1;
  d->opt_code = '0';
  d->fld_opt2 = 0;
  blank_out(d->label, kTextLen);
  blank_out(d->head1, kTextLen);
  blank_out(d->head2, kTextLen);
  d->usage_type = 0;
  d->key_type = 0xFF;
  d->key_no = 0;
  d->key_dir = d->dup_opt = ' ';
  no_field_ranges(d);
  no_domain_ranges(d);
  blank_out(d->lkp_app, sizeof d->lkp_app);
  blank_out(d->lkp_fi, sizeof d->lkp_fi);
  blank_out(d->lkp_fld, sizeof d->lkp_fld);
  d->fld_no = 0;
  d->elem_type = 0;
  no_texts(d);
  plain_alpha(d);
  d->signed_flag = '0';
  d->hi_digits = d->lo_digits = 0;
  e->part_cnt = 0;
}

// What a substring and a synonym both take from their own FIELD record.
void own_names(DELEM *d, const DELEM *f) {
  std::memcpy(d->elem_name, f->elem_name, sizeof d->elem_name);
  d->fld_class = f->fld_class;
  std::memcpy(d->base_name, f->base_name, sizeof d->base_name);
  d->seq_no = f->seq_no;
  std::memcpy(d->add_stamp, f->add_stamp, sizeof d->add_stamp);
  std::memcpy(d->chg_stamp, f->chg_stamp, sizeof d->chg_stamp);
  d->opt_code = f->opt_code;
  d->fld_opt2 = f->fld_opt2;
  label_or_name(d, f);
  sub_headings(d, f);
  // No row of kRoles has usage 0, so an element built here can never claim a role slot through
  // fi_usage_type.
  d->usage_type = 0;
  d->key_type = f->key_type;
  d->key_dir = f->key_dir;
  d->dup_opt = f->dup_opt;
  lookup_from(d, f);
}

// On entry d holds the base field's element. Whatever is not overwritten here, such as the element
// type, is inherited from the base.
void substring(const DELEM *f, DELEM *d) {
  own_names(d, f);
  // The start position counts from 1; a position of 0 is taken as 1, so
  // the substring never starts before its base.
  const u16 start = f->elem_off != 0 ? f->elem_off : 1;
  // The base's offset must already be in d. With a base at offset 20, start position 3 gives 22,
  // and position 0 or 1 gives 20.
  d->elem_off = static_cast<u16>(d->elem_off + start - 1);
  d->elem_len = f->elem_len;
  d->occurs = f->occurs != 0 ? f->occurs : 1;
  d->lo_rng_op = f->lo_rng_op;
  d->hi_rng_op = f->hi_rng_op;
  std::memcpy(d->lo_rng_val, f->lo_rng_val, kTextLen);
  std::memcpy(d->hi_rng_val, f->hi_rng_val, kTextLen);
  blank_out(d->init_val, sizeof d->init_val);
  blank_out(d->elem_msk, kMaskLen);
  blank_out(d->elem_dspl_msk, kMaskLen);
  no_domain_ranges(d);
  // plain_alpha sets this flag to '1', so the base's value is saved around the call.
  const char flag = d->alp_cnv_flag;
  plain_alpha(d);
  d->alp_cnv_flag = flag;
}

// Only names, texts, key attributes, lookup and option flags are replaced. Offset, length, type,
// occurrences and ranges stay those of the base element already in d.
void synonym(const DELEM *f, DELEM *d) {
  d->wrk_flag = f->wrk_flag;
  own_names(d, f);
  d->fld_opt1 = f->fld_opt1;
}

// Slots of the FILE record for the special roles, by domain class and
// usage type.
struct role {
  u8 dom_class;
  u8 usage;
  // Offset in the FILE record of a u32 that holds the sequence number of the field in the role, or
  // 0 while the role is free.
  u16 slot1;
  u16 slot2;  // 0: one slot
  u32 msg;
};
// The slots are ten u32 values from offset 140 up to the key count at 180. Usage 4 of classes 1
// and 3 takes the slots of both usage 2 and usage 3, so it conflicts with either of them.
constexpr role kRoles[] = {
    {3, 2, 140, 0, 100400}, {3, 3, 144, 0, 100410},   {3, 4, 140, 144, 100390}, {1, 2, 148, 0, 100440},
    {1, 3, 152, 0, 100450}, {1, 4, 148, 152, 100430}, {2, 2, 156, 0, 100300},   {2, 3, 160, 0, 100310},
    {4, 2, 164, 0, 100640}, {4, 3, 168, 0, 100650},   {4, 4, 172, 0, 100470},   {4, 5, 176, 0, 100480},
};

}  // namespace

// The FIELD record is the base, and blank entries are filled from the DOMAIN record. A failed mask
// or range check makes the result false, but the element is still filled to the end.
bool bld_elem(dd_blk *b, const u8 *dom, const u8 *fld, dd_elem *e) {
  std::memset(e, 0, sizeof *e);
  DELEM *d = &e->elem;
  std::memcpy(d, fld, kFldShared);
  if (d->occurs == 0) d->occurs = 1;
  // These defaults must stand before parse_msk receives the element; set later, they would
  // overwrite any value it stores there.
  d->signed_flag = '0';
  d->fill_char = ' ';
  std::memcpy(d->elem_msk, dom + kDomMask, kMaskLen);
  bool ok = parse_msk(b, e, dom);
  d->elem_off = 0;
  if (d->opt_code == ' ') d->opt_code = static_cast<char>(dom[kDomOptCode]);
  // The field's own label wins, then the domain's, then the field name. This precedes the
  // headings, which may fall back on the label.
  if (blank(d->label, kTextLen)) {
    if (!blank(text(dom, kDomLabel), kTextLen))
      std::memcpy(d->label, dom + kDomLabel, kTextLen);
    else
      label_or_name(d, d);
  }
  if (blank(d->head1, kTextLen) && blank(d->head2, kTextLen)) {
    if (!blank(text(dom, kDomHead1), kTextLen) || !blank(text(dom, kDomHead2), kTextLen)) {
      std::memcpy(d->head1, dom + kDomHead1, kTextLen);
      std::memcpy(d->head2, dom + kDomHead2, kTextLen);
    } else {
      // Line 2 is the label with a hard space behind it, so that the
      // heading keeps its width.
      std::memcpy(d->head2, d->label, kTextLen);
      // n is the label's length without trailing blanks. A label of 6 characters gets the join
      // character at index 6; one that fills all 30 gets it at index 29, in place of its last
      // character.
      const u32 n = ut_buflen(d->label, kTextLen);
      d->head2[n < kTextLen ? n : kTextLen - 1] = com->join_char;
    }
  }
  // The three lookup names are replaced only as a set. Filling them one by one could combine parts
  // of two different references.
  if (blank(d->lkp_app, sizeof d->lkp_app) && blank(d->lkp_fi, sizeof d->lkp_fi) &&
      blank(d->lkp_fld, sizeof d->lkp_fld)) {
    std::memcpy(d->lkp_app, dom + kDomLkpApp, sizeof d->lkp_app);
    std::memcpy(d->lkp_fi, dom + kDomLkpFi, sizeof d->lkp_fi);
    std::memcpy(d->lkp_fld, dom + kDomLkpFld, sizeof d->lkp_fld);
  }
  char *codes[] = {d->code1, d->code2, d->code3};
  // Unlike the lookup, each code falls back by itself; the domain's codes are at offsets 267, 271
  // and 275.
  for (int i = 0; i < 3; ++i)
    if (blank(codes[i], 4)) std::memcpy(codes[i], dom + kDomCode1 + 4 * i, 4);
  std::memcpy(d->init_val, blank(text(fld, kFldInit), sizeof d->init_val) ? dom + kDomInit : fld + kFldInit,
              sizeof d->init_val);
  std::memcpy(d->null_text, dom + kDomNull, sizeof d->null_text);
  std::memcpy(d->elem_dspl_msk, dom + kDomDsplMask, kMaskLen);
  // Two operator bytes at 304 and 305 are followed by two 30-character values at 306 and 336.
  d->dom_rng_op1 = dom[kDomRngOp];
  d->dom_rng_op2 = dom[kDomRngOp + 1];
  std::memcpy(d->dom_rng_val1, dom + kDomRngVal, kTextLen);
  std::memcpy(d->dom_rng_val2, dom + kDomRngVal + kTextLen, kTextLen);
  d->alp_sub_type = dom[kDomSubType];
  d->wrap_flag = static_cast<char>(dom[kDomWrap]);
  d->fld_opt3 = fld[kFldOpt3];
  d->fld_opt4 = fld[kFldOpt4];
  d->fld_opt5 = fld[kFldOpt5];
  d->fld_no = 0;
  // Runs last, so the check receives the element with its domain values filled in, and only when
  // the field has a range of its own.
  if ((d->lo_rng_op != kRngNone || d->hi_rng_op != kRngNone) && !vfy_fld_rng(b, fld, dom, e)) ok = false;
  return ok;
}

// For a substring or synonym, e must already hold the base field's element; a group header or end
// needs no base.
bool cpy_elem(const u8 *fld, dd_elem *e) {
  const auto *f = reinterpret_cast<const DELEM *>(fld);
  switch (f->fld_class) {
    case kFcGroup:
      group_header(fld, e);
      break;
    case kFcGroupEnd:
      group_end(fld, e);
      break;
    case kFcSubstr:
      substring(f, &e->elem);
      break;
    case kFcSynonym:
      synonym(f, &e->elem);
      break;
    default:
      velt::sys_err("DD2", __LINE__, "dd2, cpy_elem entered default in switch");
      break;
  }
  return true;
}

bool fi_usage_type(dd_blk *b, u8 *fi, const dd_elem *e, u8 dom_class) {
  for (const role &r : kRoles) {
    if (r.dom_class != dom_class || r.usage != e->elem.usage_type) continue;
    // Every slot of the role is tested before one is written, so a refused field leaves the FILE
    // record unchanged. If 144 is taken and 140 is free, class 3 with usage 4 reports 100390 and
    // 140 stays 0.
    if (get_u32le(fi + r.slot1) != 0 || (r.slot2 != 0 && get_u32le(fi + r.slot2) != 0)) {
      field_err(b, e, r.msg);
      return false;
    }
    // A nonzero sequence number is what marks the slot as taken for later fields, so the slots
    // must be 0 before the first field of a file is handled.
    put_u32le(fi + r.slot1, e->elem.seq_no);
    if (r.slot2 != 0) put_u32le(fi + r.slot2, e->elem.seq_no);
    return true;
  }
  // A field whose class and usage match no row has no special role, which is not an error.
  return true;
}
