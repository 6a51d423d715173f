// What the window manager's files share: the memory-file helpers through
// which every RECT, TRECT, TITM and TCHR record is read and written, and
// small rectangle helpers.
#pragma once

#include <vector>

#include "core/mark.h"
#include "fms/fm.h"
#include "wm/wm.h"

namespace velt::wmf {

inline constexpr const char *kModule = "WM";

// Creates one of the window manager's memory files ("WM" and the two-letter
// code) at the scope level, described by init; its master access block, or
// null after reporting the failure with the text through checkstat.
arb *create(void (*init)(FDB *, KDB *, SDB *), const char *code, u32 scope, u32 hint, const char *fail);
// A second access block on a's file restricted to the records whose key
// key_num begins with the len bytes at prefix; null after reporting.
arb *attach_prefix(arb *a, u8 key_num, const void *prefix, u16 len, u32 scope, const char *fail);
// Closes with scratch; 0 after reporting.
u8 scratch(arb *a, const char *fail);

// Adds a copy of the record; the stored record, or null after reporting.
void *put(arb *a, const void *rec, u16 len, const char *fail);
// The stored record whose key key_num equals that of keyrec, or null.
void *get(arb *a, u8 key_num, const void *keyrec, u16 len);
// Positions at the first record whose key is at or after that of keyrec
// and reads it: the stored record, or null at the end. A failure other
// than the end is reported with the text.
void *first_at(arb *a, u8 key_num, const void *keyrec, u16 len, const char *fail);
// The next stored record of the scan, or null at the end (a failure other
// than the end is reported with the text).
void *next(arb *a, const char *fail);
// Deletes the record whose key key_num equals that of keyrec; 0 after
// reporting.
u8 del(arb *a, u8 key_num, const void *keyrec, u16 len, const char *fail);
// Rewrites the record whose key key_num equals that of keyrec with rec (its
// other keys may change); 0 after reporting.
u8 rewrite(arb *a, u8 key_num, const void *keyrec, const void *rec, u16 len, const char *fail);
// Deletes every record the access block reaches; 0 after reporting.
u8 del_all(arb *a, const char *fail);

// Every record from the first at or after keyrec while keep(record) holds.
template <class T, class Keep>
std::vector<T> collect(arb *a, u8 key_num, const T &keyrec, Keep keep, const char *fail) {
  std::vector<T> out;
  for (T *r = static_cast<T *>(first_at(a, key_num, &keyrec, sizeof(T), fail)); r != nullptr && keep(*r);
       r = static_cast<T *>(next(a, fail)))
    out.push_back(*r);
  return out;
}

}  // namespace velt::wmf

namespace velt {

// Sets a rectangle's bounds and its rows and cols.
template <class R>
void set_bounds(R *r, i32 top, i32 left, i32 bottom, i32 right) {
  r->top = top;
  r->left = left;
  r->bottom = bottom;
  r->right = right;
  r->rows = bottom - top + 1;
  r->cols = right - left + 1;
}

// Reports a broken invariant: formats into ut_dbg and calls os_sys_err,
// which returns when the user continues.
#define WM_ERR(...) velt::sys_err(velt::wmf::kModule, __LINE__, __VA_ARGS__)
#define WM_CHECK(status, text) checkstat((status), (text), velt::wmf::kModule, __LINE__)

// Window status: the first problem wins.
inline void wm_status(reg *r, u32 status) {
  if (r->status == 0) r->status = status;
}

// Removes one text region with its items and characteristics; texts name
// the caller's steps for the item and the characteristic file.
struct rm_texts {
  const char *itm_attach, *itm_del, *itm_detach;
  const char *chr_attach, *chr_del, *chr_detach;
};
void remove_treg(treg *t, const rm_texts &texts);

// The window's item and characteristic files, made on first use; 0 after
// reporting the failure with the texts.
u8 ensure_titm(reg *r, const char *fail);
u8 ensure_tchr(reg *r, const char *fail, const char *attach_fail);

// Loads the items and the characteristics of a caller's files into a region
// just written (the window's status keeps the first problem).
void load_items(reg *r, treg *t, arb *items);
void load_chrs(reg *r, treg *t, arb *chrs);

}  // namespace velt
