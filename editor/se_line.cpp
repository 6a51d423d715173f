// The request of an editing run, its context line and its line list.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mm.h"
#include "core/ut.h"
#include "editor/se.h"
#include "fms/la.h"

namespace {

// Appends n characters at *at within [.., end), cut at end.
void append(char *&at, const char *end, const char *s, size_t n) {
  // Needs at no further than end; stopping exactly there keeps that true for the next call, which
  // then copies nothing.
  n = std::min<size_t>(n, static_cast<size_t>(end - at));
  std::memcpy(at, s, n);
  at += n;
}

void append(char *&at, const char *end, const char *s) { append(at, end, s, std::strlen(s)); }

}  // namespace

se_request *se_context = nullptr;

const char *se_get_ver(const se_request *req) { return req != nullptr ? req->ver : nullptr; }

// Appends a line holding its own copy of rec, so the caller may reuse its buffer. Line and copy
// are separate allocations, which OLD_LINE frees.
void NEW_LINE(se_line **out, const u8 *rec, se_lines *list) {
  auto *line = static_cast<se_line *>(MM_ALLOC(se_pool, sizeof(se_line)));
  auto *copy = static_cast<u8 *>(MM_ALLOC(se_pool, dstmt::kLen));
  std::memcpy(copy, rec, dstmt::kLen);
  line->rec = copy;
  line->next = nullptr;
  line->prev = list->tail;
  if (list->tail)
    list->tail->next = line;
  else
    list->head = line;
  list->tail = line;
  *out = line;
}

void OLD_LINE(se_line *line, se_lines *list) {
  // Done first, while the line is still linked and allocated.
  velt::se_browse_forget(line);
  if (line->prev)
    line->prev->next = line->next;
  else
    list->head = line->next;
  if (line->next)
    line->next->prev = line->prev;
  else
    list->tail = line->prev;
  // The record is reached through the line, so it has to be freed before it.
  mm_free(line->rec.get());
  mm_free(line);
}

// Returns the number of characters written, at most size and without a terminator; an unknown type
// writes nothing and gives 0.
u16 alp_proc_type(char *area, u16 size, u8 type, bool upcase) {
  if (type >= std::size(com->proc_type_text)) return 0;
  const char *name = com->proc_type_text[type];
  const u16 n = static_cast<u16>(std::min<u32>(ut_buflen(name, sizeof com->proc_type_text[type]), size));
  for (u16 i = 0; i < n; ++i)
    area[i] = upcase ? static_cast<char>(std::toupper(static_cast<unsigned char>(name[i]))) : name[i];
  return n;
}

// Builds a line of width characters, using the next width characters as scratch space. A shorter
// buffer therefore comes back all blank.
char *set_context_line(char *text, u32 len, const se_request *req, u16 width) {
  std::memset(text, ' ', len);
  if (len < 2u * width) return text;
  char *at = text;
  char *const end = text + width;
  append(at, end, req->owner, ut_buflen(req->owner, sizeof req->owner));
  char num[48];
  // Deeper event points add more keys: with keys 2, 30, 4 and 5, event point 20 appends (2)30 and
  // event point 47 appends (2)30.4.5 to the owner.
  if (req->ep >= 12) {
    std::snprintf(num, sizeof num, "(%d)%ld", req->key1, static_cast<long>(req->key2));
    append(at, end, num);
  }
  if (req->ep >= 26) {
    std::snprintf(num, sizeof num, ".%ld", static_cast<long>(req->key3));
    append(at, end, num);
  }
  if (req->ep >= 47) {
    std::snprintf(num, sizeof num, ".%ld", static_cast<long>(req->key5));
    append(at, end, num);
  }
  char *right = text + width;
  char *r = right;
  const char *const right_end = right + width;
  r += alp_proc_type(r, width, req->owner_type, false);
  append(r, right_end, "  (");
  if (const u32 msg = velt::se_ep_name_msg(req->ep, req->owner_type); msg != 0) {
    char desc[80];
    std::memset(desc, ' ', sizeof desc);
    len_str out{static_cast<u16>(sizeof desc), 0, desc};
    const u32 n = std::min<u32>(la_xlate(msg, &out, nullptr), sizeof desc);
    append(r, right_end, desc, ut_buflen(desc, n));
  } else {
    append(r, right_end, "???");
  }
  append(r, right_end, ")");
  // Right-aligned over the blanks after the left part.
  const size_t n = std::min<size_t>(static_cast<size_t>(r - right), static_cast<size_t>(end - at));
  // The tail of the right part is copied: with width 80, 20 characters on the left and 30 on the
  // right, it lands at 50 to 79. When room is short, its beginning is lost and the closing
  // parenthesis stays.
  std::memcpy(end - n, r - n, n);
  // Clears the scratch half, so that only the finished line remains in the buffer.
  std::memset(right, ' ', width);
  return text;
}
