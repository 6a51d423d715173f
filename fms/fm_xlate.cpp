// Field translation: text fields shown in another language than the one
// they are stored in. The translation itself is the work of the language
// application's process "TRANSLATE FIELD", loaded once and run through the
// XLATE record for each field; the derived codes "SWP", "UPC" and "LWC"
// (case swapped, upper, lower) are applied here, with or without that
// process. Records are translated right after the driver read them, from
// the base to the derived language, by the physical file's language map,
// which comes from the file's structure file.
//
// Bounds: a text goes into the 2048-byte areas of the XLATE record only up
// to their size (bytes beyond stay as they are), and a map entry that does
// not lie inside the file's record is never translated.
#include "fms/fm_xlate.h"

#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/region.h"
#include "core/ss_path.h"
#include "types/date.h"

// Shared state of the translation. xlate_pcb and xlate_rec_ptr are set together, once
// load_xlate_proc has found the XLATE record, and run_proc does nothing while xlate_pcb is null.
// While xlate_in_progress is 1, fm_xlate_fld, decode_rec and xlate_rec return at once, so records
// read by the process itself are not translated in their turn.
void *xlate_pcb = nullptr;
u8 *xlate_rec_ptr = nullptr;
u8 xlate_in_progress = 0;
std::FILE *dbg_xlate_log = nullptr;

namespace velt {
namespace {

constexpr const char *kModule = "FMXLATE";

// ELEMENT record fields read from a structure file's records.
constexpr u32 kElName = 5, kElKind = 27, kElOffset = 50, kElLen = 52, kElOccurs = 54, kElType = 302;
constexpr u32 kElMask = 396, kElTokenWidth = 578, kElHi = 587, kElLo = 588, kElXlate = 591;

u8 g_loading = 0;  // set once the load was tried: no second try
// The engine's own XLATE area, made by xlate_area at its first use there and kept when
// fm_xlate_forget drops the process.
u8 *g_own = nullptr;

bool blank3(const char *p) { return p[0] == ' ' && p[1] == ' ' && p[2] == ' '; }
// A blank code on either side means no translation, as do equal codes.
bool differ(const char *base, const char *derived) {
  return !blank3(base) && !blank3(derived) && std::memcmp(base, derived, 3) != 0;
}

// Length of the text without trailing blanks, 0 for an all-blank one: "hello  " over 7 bytes gives
// 5.
u32 trimmed(const u8 *p, u32 n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

// Latin-1 case: A-Z and the accented letters 0xC0-0xDE (less 0xD7) pair
// with a-z and 0xE0-0xFE (less 0xF7).
bool is_upper(u8 c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7); }
// 0xDF and 0xFF lie outside both ranges: they have no partner 0x20 away in Latin-1, so the case
// functions return them unchanged. 0xE9 pairs with 0xC9.
bool is_lower(u8 c) { return (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7); }
u8 to_lower(u8 c) { return is_upper(c) ? static_cast<u8>(c + 0x20) : c; }
u8 to_upper(u8 c) { return is_lower(c) ? static_cast<u8>(c - 0x20) : c; }

// Each name is nine characters wide, which keeps the log columns aligned; a kind above 5 shows as
// the invalid one.
const char *kind_name(u32 kind) {
  static const char *const kNames[] = {"*invalid*", "work fld ", "token    ", "record   ", "message  ", "0la msg  "};
  return kind < 6 ? kNames[kind] : kNames[0];
}

// Carries the control block through MARK, whose callback is a plain function that can capture
// nothing.
struct run_call {
  void *pcb;
};

// Runs the process's event point 1 in a scope frame; its end status goes
// into the process control block.
void run_proc() {
  // Without a loaded process this is no error: the result area keeps what the caller put there.
  if (xlate_pcb == nullptr || ii_proc_exec_point == nullptr) return;
  run_call c{xlate_pcb};
  const u32 end = MARK(
      kMarkNested,
      +[](run_call *r) {
        u32 call[4] = {};
        ii_proc_exec_point(r->pcb, call, 1);
      },
      &c, ut_cleanup);
  static_cast<PCB *>(xlate_pcb)->inv.end_status = end;
}

// Written before the process runs, so it shows the request as the caller made it. The areas are
// not null-terminated, so each format carries a precision that ends the output at the field's
// size.
void log_head(const u8 *rec) {
  std::FILE *f = dbg_xlate_log;
  std::fprintf(f, "%4.4s - %s - fld_len = %d, txt_len = %d\n", reinterpret_cast<const char *>(rec + xlate::kFunc),
               kind_name(get_u32le(rec + xlate::kKind)), static_cast<int>(get_u32le(rec + xlate::kFldLen)),
               static_cast<int>(get_u32le(rec + xlate::kTxtLen)));
  std::fprintf(f, "  %3.3s/%2.2s/%8.8s/%22.22s\n", reinterpret_cast<const char *>(rec + xlate::kApp),
               reinterpret_cast<const char *>(rec + xlate::kVer), reinterpret_cast<const char *>(rec + xlate::kFile),
               reinterpret_cast<const char *>(rec + xlate::kField));
  // The context is a key in stored form and need not be printable, hence the hex. Text that is no
  // record field has a blank context and gets no such line.
  const u32 n = trimmed(rec + xlate::kContext, xlate::kContextLen);
  if (n != 0) {
    std::fprintf(f, "  Context =");
    for (u32 i = 0; i < n; ++i) std::fprintf(f, " %02X", rec[xlate::kContext + i]);
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "  Base = %3.3s, Derived = %3.3s\n", reinterpret_cast<const char *>(rec + xlate::kBase),
               reinterpret_cast<const char *>(rec + xlate::kDerived));
  const int len = static_cast<int>(get_u32le(rec + xlate::kTxtLen));
  std::fprintf(f, "  Source = %*.*s\n", len, len, reinterpret_cast<const char *>(rec + xlate::kSource));
}

// Runs between the process and fake_translate, so for the case codes the log shows the process's
// result and not the text with its case changed.
void log_tail(const u8 *rec) {
  std::FILE *f = dbg_xlate_log;
  const int len = static_cast<int>(get_u32le(rec + xlate::kFldLen));
  std::fprintf(f, "  Result = %*.*s\n", len, len, reinterpret_cast<const char *>(rec + xlate::kResult));
  std::fprintf(f, "  status = %d\n", static_cast<int>(get_u32le(rec + xlate::kStatus)));
  // Flushed after each call so that the log can be read while it is still open.
  std::fflush(f);
}

// The header of a map entry from an ELEMENT record.
lang_ent *new_entry(u16 ordinal, const u8 *elem) {
  // Clearing the block leaves the entry untranslated, without a conversion block and as occurrence
  // 0. It also ends the name, since 22 bytes go into a field of 23.
  auto *e = static_cast<lang_ent *>(MM_ALLOC(mm_generic_pool(), sizeof(lang_ent)));
  std::memset(e, 0, sizeof *e);
  e->ordinal = ordinal;
  e->length = get_u16le(elem + kElLen);
  e->elem_type = elem[kElType];
  e->offset = get_u16le(elem + kElOffset);
  std::memcpy(e->name, elem + kElName, 22);
  return e;
}

// The conversion block of a date or packed field, or null.
void *conversion(const u8 *elem) {
  const u8 type = elem[kElType];
  const u16 len = get_u16le(elem + kElLen);
  switch (type) {
    case 3:
    case 4:
    case 6:
    case 7:
    case 9:
    case 10: {
      // Block and mask are one allocation, with the 60 mask bytes behind the block, so the single
      // mm_free in fm_free_map releases both.
      auto *b = static_cast<date_blk *>(MM_ALLOC(mm_generic_pool(), sizeof(date_blk) + 60));
      std::memset(b, 0, sizeof *b);
      auto *mask = reinterpret_cast<char *>(b + 1);
      std::memcpy(mask, elem + kElMask, 60);
      b->len = len;
      b->msk = mask;
      b->msk_len = 60;
      b->hi = elem[kElHi];
      b->lo = elem[kElLo];
      b->type = type;
      b->ampm = 1;
      // Must come last: it works on the block just filled in, with its mask, length and type.
      cv_cmpl_date_msk(b);
      return b;
    }
    case 8:
    case 12: {
      // Byte 4 takes the field length and byte 5 the decimal places: a field of length 8 with 2
      // decimals gives 8 and 2.
      auto *b = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), 7));
      std::memset(b, 0, 7);
      b[4] = static_cast<u8>(len);
      b[5] = elem[kElLo];
      return b;
    }
    default:
      return nullptr;
  }
}

// The record a translation may change: a pointer-mode read delivered the
// stored image itself, so that one is first copied into the map's buffer.
void own_record(arb *a, const PFB *pfb, lang_map *map) {
  if (!(a->options & kAoFast)) return;
  // One buffer per map, made at the first need and used again for each later pointer-mode read of
  // the file. A record delivered in it lasts only until the next such read is translated.
  if (map->copy == nullptr) map->copy = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), pfb->rec_len));
  // A variable-length record is copied only as far as it goes, 8 bytes of a 50-byte layout for
  // example. A length of 0 counts as not set and copies the full layout.
  const u16 n = pfb->var_len && a->rec_len != 0 && a->rec_len < pfb->rec_len ? a->rec_len : pfb->rec_len;
  std::memcpy(map->copy, a->rec.get(), n);
  a->rec = map->copy;
  // xlate_fld checks each field against max_len, which must now describe the new buffer.
  a->max_len = pfb->rec_len;
}

}  // namespace

u8 *xlate_area() {
  // The process's record takes over as soon as it is loaded. Code that may trigger the load must
  // therefore ask for the area afterwards, or it would fill the engine's own one.
  if (xlate_rec_ptr != nullptr) return xlate_rec_ptr;
  if (g_own == nullptr) g_own = static_cast<u8 *>(region_static_alloc(xlate::kSize));
  return g_own;
}

void fm_xlate_forget() {
  xlate_pcb = nullptr;
  xlate_rec_ptr = nullptr;
  // A flag left at 1 by a translation that did not end would switch off all later ones.
  xlate_in_progress = 0;
  g_loading = 0;
  if (dbg_xlate_log != nullptr) std::fclose(dbg_xlate_log);
  dbg_xlate_log = nullptr;
}

}  // namespace velt

using namespace velt;

// ---- The translation process ----

u8 load_xlate_proc() {
  // A repeated call never loads again. It answers 1 when the process is there or a translation is
  // under way, else 0.
  if (xlate_pcb != nullptr || g_loading) return xlate_pcb != nullptr || xlate_in_progress ? 1 : 0;
  // Set before the work starts, so that a translation asked for during the load does not begin a
  // second one.
  g_loading = 1;
  auto *pcb = static_cast<u8 *>(fm_zalloc(kPcbSize));
  PCB *block = reinterpret_cast<PCB *>(pcb);
  // The current invocation is copied first and then overwritten in part: application, version,
  // type and name become those of the translation process, the rest is inherited.
  if (pi_invoc_point != nullptr) std::memcpy(&block->inv, pi_invoc_point, kInvocSize);
  SET_BLANK(block->language, 3);
  invoc &inv = block->inv;
  std::memcpy(inv.ap, "0LA", 3);
  std::memcpy(inv.ver, "00", 2);
  inv.type = 6;
  ut_cpy_fill(inv.name, "TRANSLATE FIELD", 30);
  void *em = pl_get_point != nullptr ? pl_get_point(pcb, 1) : nullptr;
  // Without the program the case codes still work. g_loading stays set, so the search is not
  // repeated for each field until fm_xlate_forget clears it.
  if (em == nullptr) {
    mm_free(pcb);
    return 0;
  }
  if (pi_shr_data_point != nullptr) pi_shr_data_point(pcb, com->base_scope, com->base_scope);
  log_path path;
  std::memset(&path, ' ', sizeof path);
  path.scope = 0;
  std::memcpy(path.app, "0LA", 3);
  std::memcpy(path.ver, "00", 2);
  path.kind = kPathData;
  if (pi_set_sys_point != nullptr) pi_set_sys_point(pcb, &path);
  if (pi_open_fi_point != nullptr) pi_open_fi_point(pcb);
  u8 *rec = pi_find_rec_point != nullptr ? pi_find_rec_point(pcb, "0LA", "XLATE   ") : nullptr;
  if (rec == nullptr) {
    sys_err(kModule, __LINE__, "load_xlate_proc() - no XLATE record");
    return 0;
  }
  // Both pointers must be set before the INIT call, because run_proc returns at once while
  // xlate_pcb is null.
  xlate_pcb = pcb;
  xlate_rec_ptr = rec;
  std::memcpy(rec + xlate::kFunc, "INIT", 4);
  run_proc();
  // The variable is looked at only here, after a successful load. INIT itself is not logged, and
  // without the process there is no log.
  if (const char *log = std::getenv("VELT_XLATE_LOG"); log != nullptr && log[0] != 0)
    dbg_xlate_log = ss_open_log(log, true);
  return 1;
}

// Common step of fm_xlate_fld and xlate_fld. The caller has filled in the languages, source, field
// length and a result preset to the source; func must have four characters.
void call_xlate(const char *func) {
  u8 *rec = xlate_area();
  std::memcpy(rec + xlate::kFunc, func, 4);
  put_u32le(rec + xlate::kTxtLen, trimmed(rec + xlate::kSource, xlate::kTextLen));
  // Kept aside because the process works on the same record and may change it; the case codes go
  // by what the caller asked for.
  char base[3], derived[3];
  std::memcpy(base, rec + xlate::kBase, 3);
  std::memcpy(derived, rec + xlate::kDerived, 3);
  if (dbg_xlate_log != nullptr) log_head(rec);
  run_proc();
  if (dbg_xlate_log != nullptr) log_tail(rec);
  // Comes after the process so that for "UPC", "LWC" and "SWP" the result built here replaces the
  // one the process left.
  fake_translate(base, derived);
}

void fake_translate(const char *, const char *derived) {
  u8 *rec = xlate_area();
  // Stays null for "SWP", where each byte decides its own direction; any code but these three
  // returns with the result untouched.
  u8 (*fn)(u8) = nullptr;
  if (std::memcmp(derived, "UPC", 3) == 0)
    fn = to_upper;
  else if (std::memcmp(derived, "LWC", 3) == 0)
    fn = to_lower;
  else if (std::memcmp(derived, "SWP", 3) != 0)
    return;
  // The whole field comes from the source: the text with its case
  // changed, then the source's blanks.
  const u8 *src = rec + xlate::kSource;
  u8 *out = rec + xlate::kResult;
  // Read back from the record, which the process may have written to, and so limited again to the
  // size of the area.
  const u32 room = get_u32le(rec + xlate::kFldLen);
  const u32 n = room < xlate::kTextLen ? room : xlate::kTextLen;
  for (u32 i = 0; i < n; ++i) {
    const u8 c = src[i];
    // Swapping sends capitals to lower case and all else through to_upper, which leaves digits,
    // blanks and signs alone: "aBc 1" becomes "AbC 1".
    out[i] = fn != nullptr ? fn(c) : is_upper(c) ? to_lower(c) : to_upper(c);
  }
}

// Translates text in place over len bytes, without a terminator. It returns 1 in each case, also
// when nothing was translated. app and ver are read only when fld is given.
u8 fm_xlate_fld(const char *base, const char *derived, char *text, u32 len, const char *app, const char *ver,
                const char *fld, const char *func, u8 kind) {
  if (xlate_in_progress || !differ(base, derived)) return 1;
  // Raised before the load, so that records read while the process starts up are left as stored.
  xlate_in_progress = 1;
  if (xlate_pcb == nullptr && !g_loading) {
    // The load runs the process, which may move what the caller's text
    // lies in: the text waits in a copy.
    auto *safe = static_cast<char *>(fm_zalloc(len));
    std::memcpy(safe, text, len);
    load_xlate_proc();
    std::memcpy(text, safe, len);
    mm_free(safe);
  }
  u8 *rec = xlate_area();
  // Of a 3000-byte text 2048 bytes are translated, and the last 952 stay as they are in the
  // caller's buffer.
  const u32 n = len < xlate::kTextLen ? len : xlate::kTextLen;
  ut_cpy_fill(rec + xlate::kField, fld != nullptr ? fld : "", 22);
  // Application, version and file name lie side by side (275 to 287) and are blanked in one go;
  // the file name stays blank here.
  SET_BLANK(rec + xlate::kApp, 3 + 2 + 8);
  if (fld != nullptr) {
    std::memcpy(rec + xlate::kApp, app, 3);
    std::memcpy(rec + xlate::kVer, ver, 2);
  }
  put_u32le(rec + xlate::kKind, kind);
  std::memcpy(rec + xlate::kBase, base, 3);
  std::memcpy(rec + xlate::kDerived, derived, 3);
  SET_BLANK(rec + xlate::kContext, xlate::kContextLen);
  // Source and result are adjacent too, so this clears both, and nothing of a longer earlier text
  // remains behind this one.
  SET_BLANK(rec + xlate::kSource, 2 * xlate::kTextLen);
  std::memcpy(rec + xlate::kSource, text, n);
  // The result starts as the source, so a text that nobody translates comes back unchanged.
  std::memcpy(rec + xlate::kResult, text, n);
  put_u32le(rec + xlate::kFldLen, n);
  call_xlate(func);
  std::memcpy(text, rec + xlate::kResult, n);
  xlate_in_progress = 0;
  return 1;
}

// ---- Records ----

u8 decode_rec(arb *a, STRM *s) {
  PFB *pfb = s->lfb->pfb.get();
  auto *map = static_cast<lang_map *>(pfb->lang_map.get());
  // The test comes before own_record, so a pointer-mode read that needs no translation keeps its
  // pointer into the store and costs no copy.
  if (map == nullptr || !map->translate || xlate_in_progress || !differ(a->lang1, a->lang2)) return 1;
  own_record(a, pfb, map);
  return xlate_rec(a, s, "BTOD");
}

u8 xlate_rec(arb *a, STRM *s, const char *func) {
  PFB *pfb = s->lfb->pfb.get();
  auto *map = static_cast<lang_map *>(pfb->lang_map.get());
  if (map == nullptr || !map->translate || xlate_in_progress || !differ(a->lang1, a->lang2)) return 1;
  xlate_in_progress = 1;
  if (xlate_pcb == nullptr && !g_loading) load_xlate_proc();
  u8 *rec = xlate_area();
  const log_path &p = s->lfb->lfn->path;
  std::memcpy(rec + xlate::kBase, a->lang1, 3);
  std::memcpy(rec + xlate::kDerived, a->lang2, 3);
  std::memcpy(rec + xlate::kFile, p.file, 8);
  // Files of application "0AD" go to the process under the source application and version in their
  // path.
  const bool design = is_ap(p.app, "0AD");
  std::memcpy(rec + xlate::kApp, design ? p.src_app : p.app, 3);
  std::memcpy(rec + xlate::kVer, design ? p.src_ver : p.ver, 2);
  put_u32le(rec + xlate::kKind, 3);

  // The context: the record's key 0 in stored form.
  SET_BLANK(rec + xlate::kContext, xlate::kContextLen);
  if (pfb->key_cnt != 0) {
    // fm_cmprs builds the key that the access block describes, so key, key number and key end are
    // borrowed to aim it at the context area and then put back, leaving the caller's own key as it
    // was. This must precede the field loop: afterwards a translated key field would no longer
    // give the stored key.
    const len_str key = a->key;
    const u8 key_num = a->key_num;
    u8 *const key_end = a->key_end.get();
    a->key = len_str{static_cast<u16>(xlate::kContextLen), 0, reinterpret_cast<char *>(rec + xlate::kContext)};
    a->key_num = 0;
    a->key_end = nullptr;
    fm_cmprs(a);
    a->key = key;
    a->key_num = key_num;
    a->key_end = key_end;
  }

  // Goes in structure order. In a short record each field may change rec_len, and the next one
  // works with the new length.
  for (auto *e = lst_first<lang_ent>(map->list); e != nullptr; e = lst_next(e, &lang_ent::link))
    if (e->translate) xlate_fld(a, s, e, func);
  xlate_in_progress = 0;
  return 1;
}

u8 xlate_fld(arb *a, STRM *s, lang_ent *e, const char *func) {
  const PFB *pfb = s->lfb->pfb.get();
  const u32 end = static_cast<u32>(e->offset) + e->length;
  // The field must fit both the file's record and the caller's buffer; otherwise it is left alone
  // and the call still succeeds.
  if (end > pfb->rec_len || end > a->max_len || !a->rec) return 1;
  u8 *field = a->rec.get() + e->offset;
  u8 *rec = xlate_area();
  ut_cpy_fill(rec + xlate::kField, e->name, 22);
  SET_BLANK(rec + xlate::kSource, 2 * xlate::kTextLen);
  // True when a variable-length record ends before the field does. With a field at 4 of length 10
  // and a record of 8 bytes, end is 14 and only 4 bytes are text.
  const bool short_rec = pfb->var_len && a->rec_len != 0 && a->rec_len < end;
  u32 in = e->length;
  if (short_rec) in = a->rec_len > e->offset ? a->rec_len - e->offset : 0;
  if (in > xlate::kTextLen) in = xlate::kTextLen;
  u32 room = e->length < xlate::kTextLen ? e->length : xlate::kTextLen;
  std::memcpy(rec + xlate::kSource, field, in);
  std::memcpy(rec + xlate::kResult, field, in);
  put_u32le(rec + xlate::kFldLen, room);
  call_xlate(func);
  const u32 got = trimmed(rec + xlate::kResult, room);
  // The record ends before the field and the translation is empty too, so its length must not
  // change.
  if (short_rec && got == 0 && in == 0) return 1;
  // Writes the field's full room, past the old end of a short record if need be; the check of end
  // against max_len covers this.
  std::memcpy(field, rec + xlate::kResult, room);
  if (short_rec) {
    const u16 old_len = a->rec_len;
    // The record now ends after the translated text without its trailing blanks, so it can shrink
    // as well as grow: "jo  " at offset 4 becomes "JO" and the length goes from 8 to 6.
    const u16 new_len = static_cast<u16>(e->offset + got);
    // A record that grows into the field gets the file's null values in
    // the gap before it.
    if (new_len > old_len && e->offset > old_len) {
      const u8 *null_img = pfb->null_rec.get();
      if (null_img != nullptr)
        std::memcpy(a->rec.get() + old_len, null_img + old_len, e->offset - old_len);
      else
        std::memset(a->rec.get() + old_len, 0, e->offset - old_len);
    }
    a->rec_len = new_len;
  }
  return 1;
}

// ---- Language maps ----

u8 fm_set_lang(arb *a, const char *base, const char *derived) {
  // The languages belong to this access block, the map to the physical file. The codes are stored
  // even when no map is needed, which is how equal codes switch translation off again.
  std::memcpy(a->lang1, base, 3);
  std::memcpy(a->lang2, derived, 3);
  STRM *s = fm_cur_strm(a);
  if (s == nullptr || !differ(base, derived)) return 1;
  PFB *pfb = s->lfb->pfb.get();
  // Another open of the same file may have built the map already; it is shared, as it does not
  // depend on the languages.
  if (pfb->lang_map) return 1;
  auto *map = static_cast<lang_map *>(MM_ALLOC(mm_generic_pool(), sizeof(lang_map)));
  std::memset(map, 0, sizeof *map);
  const log_path path = s->lfb->lfn->path;
  // Without a structure file, reads simply stay untranslated. No map is attached, so the next call
  // tries again.
  if (!fm_bld_map(map, &path, bld_lang_map_helper)) {
    mm_free(map);
    return 1;
  }
  for (u16 i = 0; i < map->cnt; ++i) {
    lang_ent *e = map->ents[i];
    // Only here is the record length known: an entry at 45 of length 10 ends at 55 and is switched
    // off in a 50-byte record. The map's own flag is raised if an entry is left to translate.
    if (static_cast<u32>(e->offset) + e->length > pfb->rec_len) e->translate = 0;
    if (e->translate) map->translate = 1;
  }
  pfb->lang_map = map;
  return 1;
}

arb *get_struct_arb(const log_path *path, const u32 *struct_date) {
  auto *fdb = static_cast<FDB *>(fm_zalloc(sizeof(FDB)));
  INIT_FDB(fdb, kClassDisk, kStructRecLen, 0, nullptr, 0);
  fdb->path = *path;
  fdb->path.kind = kPathStruct;
  // A caller that has no structure date to compare passes null, and both halves are marked
  // unknown.
  fdb->struct_date[0] = struct_date != nullptr ? struct_date[0] : kDateUnknown;
  fdb->struct_date[1] = struct_date != nullptr ? struct_date[1] : kDateUnknown;
  const u8 ok = FM_OPEN(fdb, 0, 0, 0x0F, 0x0F);
  // The access block is taken out before the FDB is freed and outlives it; the caller must close
  // it with FM_CLOSE.
  arb *a = ok ? fdb->fi_arb.get() : nullptr;
  mm_free(fdb);
  return a;
}

// Reads the structure file's ELEMENT records into a list and an index by ordinal. Returns 0, with
// the map untouched, when that file cannot be opened.
u8 fm_bld_map(lang_map *map, const log_path *path, void (*helper)(lang_ent *e, const u8 *elem)) {
  arb *a = get_struct_arb(path, nullptr);
  if (a == nullptr) return 0;
  u16 ordinal = 0;
  map->list = ut_list{};
  {
    lent_buf lent(a);
    lent.reset();
    const u8 *counts = MADDR(a, 1);
    const u32 n_init = counts != nullptr ? get_u32le(counts) : 0;
    // Record 1 holds the counts, record 2 describes the file, and the INITIAL records follow, so
    // with one of those the elements start at record 4. The limit keeps a huge count from wrapping
    // round to a low record number.
    u32 rrn = n_init < 0xFFFF0000u ? 3 + n_init : 0xFFFFFFFFu;
    if (counts != nullptr) {
      for (;; ++rrn) {
        lent.reset();
        const u8 *elem = MADDR(a, rrn);
        if (elem == nullptr) break;
        const u8 kind = elem[kElKind];
        // These kinds make no entry and use up no ordinal, so ordinals stay without gaps.
        if (kind >= 2 && kind <= 5) continue;
        lang_ent *e = new_entry(ordinal++, elem);
        e->cnv = conversion(elem);
        ut_add_to_lst(e, &e->link, &map->list);
        // Called before the occurrences are copied, so that they take over the flag it sets.
        helper(e, elem);
        const u16 occurs = get_u16le(elem + kElOccurs);
        for (u16 o = 1; o < occurs; ++o) {
          // A field at 14 of length 3 that occurs three times gets further entries at 17 and 20.
          // Offsets beyond 16 bits end the series.
          const u32 off = e->offset + static_cast<u32>(o) * e->length;
          if (off > 0xFFFF || ordinal == 0xFFFF) break;
          auto *c = static_cast<lang_ent *>(MM_ALLOC(mm_generic_pool(), sizeof(lang_ent)));
          *c = *e;
          // The copy must not keep the links of the entry it came from, which is already in the
          // list. It does keep the pointer to the conversion block, which all occurrences share.
          c->link = ut_link{};
          c->ordinal = ordinal++;
          c->occurrence = o;
          c->offset = static_cast<u16>(off);
          ut_add_to_lst(c, &c->link, &map->list);
        }
        if (ordinal == 0xFFFF) break;
      }
    }
  }
  map->cnt = ordinal;
  // The extra slot keeps the size above zero for an empty map. It is not filled in, so readers
  // stop at cnt.
  map->ents = static_cast<lang_ent **>(MM_ALLOC(mm_generic_pool(), (ordinal + 1) * sizeof(lang_ent *)));
  for (auto *e = lst_first<lang_ent>(map->list); e != nullptr; e = lst_next(e, &lang_ent::link))
    map->ents[e->ordinal] = e;
  // Left at 0 until fm_set_lang has checked the entries against the record length.
  map->translate = 0;
  FM_CLOSE(a, 0);
  return 1;
}

void bld_lang_map_helper(lang_ent *e, const u8 *elem) {
  // Three conditions must hold: element type 1, the translate mark '1', and no token width.
  e->translate = elem[kElType] == 1 && elem[kElXlate] == '1' && get_u16le(elem + kElTokenWidth) == 0 ? 1 : 0;
}

void fm_free_map(lang_map *map) {
  if (map == nullptr) return;
  for (auto *e = lst_first<lang_ent>(map->list); e != nullptr;) {
    // Fetched first, since the link lies in the entry about to be freed.
    auto *next = lst_next(e, &lang_ent::link);
    // Further occurrences hold the same pointer, so only the field itself frees the block.
    if (e->occurrence == 0 && e->cnv != nullptr) mm_free(e->cnv);
    mm_free(e);
    e = next;
  }
  if (map->ents != nullptr) mm_free(map->ents);
  if (map->copy != nullptr) mm_free(map->copy);
  mm_free(map);
}
