// The utility module: intrusive lists, the reset list of scope frames,
// two-dimensional text buffers and fixed-width text routines.
//
// Lists: a head {first, last} and a link {prev, next} embedded anywhere in
// the element. Links point at the start of the neighbouring element, never at
// its link; each call receives the element and the address of its link, and
// the link's offset inside the element is their difference, so an element can
// sit in several lists through several links. Both are pairs of ref32.
#pragma once

#include <cstdio>

#include "core/base.h"
#include "core/ref32.h"

struct ut_list {
  ref32<void> first;
  ref32<void> last;
};
struct ut_link {
  ref32<void> prev;
  ref32<void> next;
};
static_assert(sizeof(ut_list) == 8 && sizeof(ut_link) == 8);

struct mark_frame;
struct mm_pool_rec;

// Links elem into the list (appended when a head is given; else next to the
// neighbour the caller wrote into the link, see ut_list.cpp).
void ut_add_to_lst(void *elem, ut_link *link, ut_list *head);
void ut_remove_from_lst(void *elem, ut_link *link, ut_list *head);
// Walks and checks a list; damage is a system error naming the list.
void ut_verify_lst(ut_list *head, u32 link_offset, bool (*check)(void *elem), const char *name);

// Typed helpers over an element type and its link member.
template <class T>
ut_link *ut_link_of(T *elem, ut_link T::*member) {
  return &(elem->*member);
}

// Reset list: length bytes at from are copied now and written to target when
// the level ends.
void ut_add_reset(u32 level, void *target, const void *from, u8 length);
void ut_clr_scope(mark_frame *frame, u32 level);
void ut_cleanup(u32 level);

// Two-dimensional text buffer; rows and columns count from 1.
struct bg {
  ref32<char> text;
  u32 rows;
  u32 cols;
};
bg *ut_alloc_bg(mm_pool_rec *pool, u32 rows, u32 cols);
bg *ut_free_bg(bg *b);
void ut_bg_cpy(bg *b, const char *text, u32 row, u32 col);
void ut_bg_ncpy(bg *b, const char *text, u32 row, u32 col, u32 max);
void ut_bg_center(bg *b, const char *text, u32 row);

u32 ut_buflen(const void *buf, u32 len);
void ut_center(void *field, u32 width, const void *text, u32 text_len);
u32 ut_cpy_case(char code, void *target, u32 target_len, const void *source, u32 source_len);
void ut_cpy_fill(void *target, const char *source, u32 width);
bool ut_is_all(const void *area, u8 byte, u32 n);
const void *ut_memchr(const void *area, u8 byte, u32 n);
const void *ut_find_chr(u8 byte, const void *area, u32 n);
void ut_itoa(void *target, u8 width, u32 value);
void ut_chk_buf(len_str *s, u32 n);
void ut_hex_dump(std::FILE *stream, const void *area, u32 length);

struct ut_point {
  i32 row;
  i32 col;
};
struct ut_subdiv_rec {
  i32 count;
  ut_point tl[5];
  ut_point br[5];
};
bool ut_subdiv(ut_point a_tl, ut_point a_br, ut_point b_tl, ut_point b_br, ut_subdiv_rec *out);

i32 ut_xlate_secr(const char *code);
