// Parameter substitution and the per-process message lists.
//
// Message list record (memory file of 0LA "00", database " LM", named by a
// running counter in 8 hex digits; variable length):
//   offset 0  u32  sequence
//   offset 4  u16  class (as in the MESSAGE file)
//   offset 6  u16  text length
//   offset 8       text, at most the maximum length given at creation
// Key: sequence ascending, then class descending; duplicates allowed.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "fms/mm_file.h"

namespace velt {
namespace {

// Creates message lists, fills them with translated or ready-made messages, and shows them.
// la_add_msg builds each record in the work buffer that la_xlate also reads messages into, or in
// the caller's own record, and sub_parm puts the parameters into the text. Adding and showing both
// borrow the list's access block: they point its rec elsewhere and put the caller's pointer and
// length back at the end. The text limit comes from the open file by way of la_list_rec_len,
// because the block's max_len changes with use.
constexpr const char *kModule = "LA";
constexpr u16 kKeyEnter = 0x130;
u32 la_msg_fi_cnt = 0;

// The room the parameters may add to a text: all of them, since each ~n
// may be replaced by its whole parameter.
u32 parm_room(const len_str *const *parms, u32 np) {
  u32 room = 0;
  for (u32 i = 0; i < np; ++i) room += parms[i]->len;
  return room;
}

// Reads the parameters of a call; false after the report of a bad one.
bool take_parms(va_list ap, u32 np, const len_str **parms, const char *fn) {
  // A placeholder is one digit, ~1 to ~9, and the caller's array has nine slots, so a tenth
  // parameter would be written past its end.
  if (np > 9) {
    sys_err(kModule, __LINE__, "%s() - too many parameters", fn);
    return false;
  }
  for (u32 i = 0; i < np; ++i) {
    parms[i] = va_arg(ap, const len_str *);
    if (parms[i] == nullptr) {
      sys_err(kModule, __LINE__, "%s() - bad arg", fn);
      return false;
    }
  }
  return true;
}

u32 list_rec_len(const arb *list) { return velt::la_list_rec_len(list); }

}  // namespace

u32 la_list_rec_len(const arb *list) {
  // Prefers the record length of the open file; the access block's max_len is only the fallback
  // when there is no current stream.
  const STRM *s = fm_cur_strm(list);
  return s != nullptr && s->lfb && s->lfb->pfb ? s->lfb->pfb->rec_len : list->max_len;
}

u32 sub_parm(char *out, u32 out_len, const char *in, u32 in_len, const len_str *const *parms, u32 np) {
  u32 at = 0;
  for (u32 i = 0; i < in_len && at < out_len; ++i) {
    const char c = in[i];
    // k is the parameter's index, with 9 for no placeholder. np is at most 9, so k >= np leaves
    // the tilde as plain text: with one parameter, ~1 gives k = 0 and is replaced, while ~3 gives
    // k = 2 and stays as written.
    const u32 k = i + 1 < in_len && in[i + 1] >= '1' && in[i + 1] <= '9' ? static_cast<u32>(in[i + 1] - '1') : 9;
    if (c != '~' || k >= np) {
      out[at++] = c;
      continue;
    }
    const len_str *p = parms[k];
    u32 n = p->len != 0 ? ut_buflen(p->str.get(), p->len) : 0;
    const char *t = p->str.get();
    // A parameter of blanks stands as one blank; an empty one as nothing.
    if (n == 0 && p->len != 0) {
      t = " ";
      n = 1;
    }
    // Cuts the parameter to the space left. With 60 characters of output and "~1/~2/~3" filled by
    // three texts of 20, 42 are used before the third, which keeps 18.
    if (n > out_len - at) n = out_len - at;
    std::memcpy(out + at, t, n);
    at += n;
    // Steps onto the digit; the loop's own increment then passes it.
    ++i;
  }
  std::memset(out + at, ' ', out_len - at);
  return at;
}

}  // namespace velt

using namespace velt;

arb *la_create_fi(u16 max_len, u32 scope) {
  auto *fdb = static_cast<FDB *>(fm_zalloc(sizeof(FDB)));
  auto *kdb = static_cast<KDB *>(fm_zalloc(sizeof(KDB)));
  auto *sdb = static_cast<SDB *>(fm_zalloc(2 * sizeof(SDB)));
  init_sdb_func(&sdb[0], 1, 0, 4, kStBinary, kAscending);
  init_sdb_func(&sdb[1], 2, 4, 2, kStBinary, kDescending);
  // Without kKeyDups, a second message of the same sequence and class would collide with the
  // first.
  INIT_KDB(kdb, 0, kAscending, kKeyDups, sdb, 2);
  // Eight header bytes come on top of the text. The sum is held in 32 bits so that a max_len above
  // 65527 is capped at 0xFFFF below instead of wrapping to a tiny record.
  const u32 rec_len = 8u + max_len;
  INIT_FDB(fdb, kClassMemory, static_cast<u16>(rec_len > 0xFFFF ? 0xFFFF : rec_len), 1, kdb, 1);
  char name[9];
  std::snprintf(name, sizeof name, "%08X", la_msg_fi_cnt++);
  INIT_DB_PATH(fdb, " LM", "0LA", "00", name, kPathData);
  arb *a = nullptr;
  if (FM_CREATE(fdb, scope, 0, kFoCreateOpen, 0x0F, 0x0F)) a = fdb->fi_arb.get();
  if (a == nullptr) sys_err(kModule, __LINE__, "la_create_fi() - create failed");
  mm_free(sdb);
  mm_free(kdb);
  mm_free(fdb);
  return a;
}

// False also covers a null list, one without a current stream and one not held in memory, so only
// true is a firm answer.
bool la_list_empty(const arb *list) {
  const STRM *s = list != nullptr ? fm_cur_strm(list) : nullptr;
  if (s == nullptr || s->fn->type != kDrvMemory) return false;
  const mfb *f = mmf::mfb_of_lfb(s->lfb.get());
  return f != nullptr && f->rec_cnt == 0;
}

void la_add_msg(u32 count, arb *list, u32 number, u32 sequence, ...) {
  if (list == nullptr) {
    sys_err(kModule, __LINE__, "la_add_msg() - bad arg");
    return;
  }
  const len_str *parms[9] = {};
  // count includes list, number and sequence, so a call with one parameter passes 4.
  const u32 np = count >= 3 ? count - 3 : 0;
  va_list ap;
  va_start(ap, sequence);
  const bool ok = take_parms(ap, np, parms, "la_add_msg");
  va_end(ap);
  if (!ok) return;
  const u32 room = parm_room(parms, np);
  // The list's own maximum again, for the text and for the write.
  list->max_len = static_cast<u16>(list_rec_len(list));
  const u32 max_text = list->max_len > 8 ? list->max_len - 8u : 0u;
  u8 *const caller_rec = list->rec.get();
  const u16 caller_len = list->rec_len;

  u16 cls;
  u32 text_len;
  u8 *rec;
  if (number != 0) {
    i32 c = 0;
    // The first call only measures, class word included; the second fills a buffer of that size.
    const u32 n = la_xlate(number, nullptr, nullptr);
    if (n == 0) {
      sys_err(kModule, __LINE__, "la_add_msg() - xlate failed");
      return;
    }
    ut_chk_buf(&la_fmt_work(), n + room + 8);
    rec = reinterpret_cast<u8 *>(la_fmt_work().str.get());
    // The text needs a buffer of its own: la_xlate reads the MESSAGE record into the same work
    // buffer that rec points to, so translating straight into rec + 8 would overwrite itself.
    auto *text = static_cast<char *>(MM_ALLOC(la_pool, n));
    len_str t{static_cast<u16>(n), 0, text};
    la_xlate(number, &t, &c);
    cls = static_cast<u16>(c);
    // The list keeps at most its maximum text length.
    const u32 area = n + room < max_text ? n + room : max_text;
    if (room == 0) {
      text_len = n < area ? n : area;
      std::memcpy(rec + 8, text, text_len);
    } else {
      text_len = sub_parm(reinterpret_cast<char *>(rec + 8), area, text, n, parms, np);
    }
    mm_free(text);
  } else {
    if (caller_rec == nullptr) {
      sys_err(kModule, __LINE__, "la_add_msg() - bad arg");
      return;
    }
    cls = get_u16le(caller_rec + 4);
    const u32 n = get_u16le(caller_rec + 6);
    // A ready text that is too long is refused, whereas a translated one is cut. The second test
    // keeps the copy inside the caller's record.
    if (n > max_text || 8u + n > caller_len) {
      sys_err(kModule, __LINE__, "la_add_msg() - message length invalid");
      return;
    }
    if (room == 0) {
      // The caller's record is written as it stands, so the header stores below change its
      // sequence field. With parameters the work buffer is used and the caller's record stays as
      // it was.
      rec = caller_rec;
      text_len = n;
    } else {
      ut_chk_buf(&la_fmt_work(), n + room + 8);
      rec = reinterpret_cast<u8 *>(la_fmt_work().str.get());
      const u32 area = n + room < max_text ? n + room : max_text;
      text_len = sub_parm(reinterpret_cast<char *>(rec + 8), area, reinterpret_cast<const char *>(caller_rec + 8), n,
                          parms, np);
    }
  }
  put_u32le(rec, sequence);
  put_u16le(rec + 4, cls);
  put_u16le(rec + 6, static_cast<u16>(text_len));
  list->rec = rec;
  list->rec_len = static_cast<u16>(8 + text_len);
  list->options = 0;
  if (!fm_write(list)) sys_err(kModule, __LINE__, "la_add_msg() - fm_write failed");
  list->rec = caller_rec;
  list->rec_len = caller_len;
}

// Reads the list twice, first to count rows and find the widest text, then to fill an image of
// that size. If there are no messages, or all are empty, nothing is shown and key_out is left
// alone.
void la_show_msg(arb *list, u16 *key_out) {
  if (list == nullptr) return;
  u8 *const caller_rec = list->rec.get();
  const u16 caller_len = list->rec_len;
  const u16 caller_max = list->max_len;
  const u16 max_len = static_cast<u16>(list_rec_len(list));
  auto *rec = static_cast<u8 *>(MM_ALLOC(la_pool, max_len));
  // Reads every record in key order; each as its text.
  auto pass = [&](auto &&each, const char *start_text) {
    list->key_num = 0;
    list->key_end = nullptr;
    list->rec = rec;
    list->options = kAoFirst;
    if (!fm_start(list)) {
      // End of file or not found here just means an empty list; other statuses are reported.
      if (list->status != kFsEof && list->status != kFsNotFound) checkstat(list->status, start_text, kModule, __LINE__);
      return;
    }
    for (;;) {
      list->rec = rec;
      list->max_len = max_len;
      list->options = 0;
      if (!fm_rdnxt(list)) break;
      u32 n = get_u16le(rec + 6);
      // Trusts the stored length only as far as the record read: with 20 bytes read and a stored
      // length of 40, n becomes 12.
      if (n + 8u > list->rec_len) n = list->rec_len > 8 ? list->rec_len - 8u : 0u;
      each(reinterpret_cast<const char *>(rec + 8), n);
    }
  };
  u32 rows = 0, cols = 0;
  pass(
      [&](const char *, u32 n) {
        ++rows;
        if (n > cols) cols = n;
      },
      "la_show_msg - fm_start");
  if (rows != 0 && cols != 0) {
    // Rows lie end to end without separators, blank-padded to cols: texts of 24 and 35 give 70
    // characters, the second starting at offset 35.
    std::string image(static_cast<size_t>(rows) * cols, ' ');
    u32 row = 0;
    pass(
        [&](const char *t, u32 n) {
          if (row < rows) std::memcpy(&image[static_cast<size_t>(row++) * cols], t, n);
        },
        "la_show_msg - msg start");
    char prompt[132];
    len_str p{sizeof prompt, 0, prompt};
    const u32 pn = la_xlate(kMsgPrompt, &p, nullptr);
    // Enter is the answer when no display routine is installed and the rows go to stderr.
    u16 key = kKeyEnter;
    if (la_show_point != nullptr) {
      key = la_show_point(image.data(), rows, cols, prompt, pn);
    } else {
      for (u32 r = 0; r < rows; ++r)
        std::fprintf(stderr, "%.*s\n", static_cast<int>(ut_buflen(&image[static_cast<size_t>(r) * cols], cols)),
                     &image[static_cast<size_t>(r) * cols]);
      // No keymap here: the keys' names without their braces.
      std::string bare(prompt, ut_buflen(prompt, pn));
      std::erase_if(bare, [](char c) { return c == '{' || c == '}'; });
      std::fprintf(stderr, "%s\n", bare.c_str());
    }
    if (key_out != nullptr) *key_out = key;
  }
  mm_free(rec);
  // The block still points at the buffer just freed, so the caller's pointer has to come back. Key
  // number, key end and options are not restored.
  list->rec = caller_rec;
  list->rec_len = caller_len;
  list->max_len = caller_max;
}
