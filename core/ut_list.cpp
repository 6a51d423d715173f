// Intrusive lists, their check, and the reset list of scope frames.
#include <cstddef>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"

namespace {

// The link of another element of the same list: at the same offset.
ut_link *link_in(void *elem, std::ptrdiff_t offset) {
  return reinterpret_cast<ut_link *>(static_cast<std::byte *>(elem) + offset);
}

// The elements of a list keep their link at the same distance from their start, so the distance
// measured on one element finds the link of a neighbour, of which only the element address is
// stored.
std::ptrdiff_t offset_of(void *elem, ut_link *link) {
  return reinterpret_cast<std::byte *>(link) - static_cast<std::byte *>(elem);
}

// One saved area: ut_clr_scope copies length bytes from copy back to target. The u8 length limits
// an area to 255 bytes.
struct reset_entry {
  void *target;  // may lie outside the region (a global)
  ref32<u8> copy;
  u8 length;
  ut_link link;
};

}  // namespace

// With a head the element goes to the end of the list and its link is overwritten. Without one the
// caller first names a neighbour in prev or next of the link; prev decides when both are set, and
// nothing happens when both are null.
void ut_add_to_lst(void *elem, ut_link *link, ut_list *head) {
  if (elem == nullptr) {
    velt::sys_err("UT", __LINE__, "ut_add_to_lst - elem is NULL");
    return;
  }
  if (link == nullptr) {
    velt::sys_err("UT", __LINE__, "ut_add_to_lst - elem_link NULL");
    return;
  }
  std::ptrdiff_t off = offset_of(elem, link);
  if (head != nullptr) {
    if (!head->first) {
      link->prev = nullptr;
      link->next = nullptr;
      head->first = elem;
      head->last = elem;
    } else {
      void *last = head->last.get();
      link_in(last, off)->next = elem;
      link->prev = last;
      link->next = nullptr;
      head->last = elem;
    }
    return;
  }
  if (link->prev) {
    void *prev = link->prev.get();
    ut_link *pl = link_in(prev, off);
    // The old successor must be read before pl->next is overwritten. In a list 1, 2 with a new 4
    // whose prev is 1, 4 takes 2 as next, 2 takes 4 as prev, and 1 then points to 4.
    link->next = pl->next;
    if (pl->next) link_in(pl->next.get(), off)->prev = elem;
    pl->next = elem;
  } else if (link->next) {
    void *next = link->next.get();
    ut_link *nl = link_in(next, off);
    link->prev = nl->prev;
    if (nl->prev) link_in(nl->prev.get(), off)->next = elem;
    nl->prev = elem;
  }
}

void ut_remove_from_lst(void *elem, ut_link *link, ut_list *head) {
  if (elem == nullptr) {
    velt::sys_err("UT", __LINE__, "ut_remove_from_lst - elem is NULL");
    return;
  }
  if (link == nullptr) {
    velt::sys_err("UT", __LINE__, "ut_remove - elem_link NULL");
    return;
  }
  std::ptrdiff_t off = offset_of(elem, link);
  if (head != nullptr) {
    // Equal ends mean a single element, or an empty list with both ends null. The branches below
    // follow a neighbour's link, which a single element does not have.
    if (head->first == head->last) {
      head->first = nullptr;
      head->last = nullptr;
    } else if (head->first.get() == elem) {
      head->first = link->next;
      link_in(head->first.get(), off)->prev = nullptr;
    } else if (head->last.get() == elem) {
      head->last = link->prev;
      link_in(head->last.get(), off)->next = nullptr;
    } else {
      link_in(link->prev.get(), off)->next = link->next;
      link_in(link->next.get(), off)->prev = link->prev;
    }
    return;
  }
  if (link->prev) link_in(link->prev.get(), off)->next = link->next;
  if (link->next) link_in(link->next.get(), off)->prev = link->prev;
  link->prev = nullptr;
  link->next = nullptr;
}

// Walks by next and compares each prev with the element just left, so both directions are checked
// in one pass. A bad element is reported by its place, counted from 1, and the walk goes on, so
// one call can report several.
void ut_verify_lst(ut_list *head, u32 link_offset, bool (*check)(void *elem), const char *name) {
  if (head == nullptr || !head->first) return;
  void *before = nullptr;
  int n = 0;
  for (void *e = head->first.get(); e != nullptr; e = link_in(e, link_offset)->next.get()) {
    ++n;
    ut_link *l = link_in(e, link_offset);
    if (l->prev.get() != before || (check != nullptr && !check(e)))
      velt::sys_err("UT", __LINE__, "link verify - bad element (#%d) of %s", n, name);
    before = e;
  }
  if (head->last.get() != before) velt::sys_err("UT", __LINE__, "link verify - bad last element of %s", name);
}

void ut_add_reset(u32 level, void *target, const void *from, u8 length) {
  if (level >= kMarkFrames) {
    velt::sys_err("UT", __LINE__, "ut_add_reset - bad level %u", level);
    return;
  }
  mm_pool_rec *pool = mm_create_pool(" RESET POOL", com->base_scope);
  auto *e = static_cast<reset_entry *>(MM_ALLOC(pool, sizeof(reset_entry)));
  // A zero length still gets one byte, so that the entry has a copy of its own to free in
  // ut_clr_scope.
  auto *copy = static_cast<u8 *>(MM_ALLOC(pool, length == 0 ? 1 : length));
  std::memcpy(copy, from, length);
  e->target = target;
  e->copy = copy;
  e->length = length;
  ut_add_to_lst(e, &e->link, &com->frames[level].reset);
}

void ut_clr_scope(mark_frame *frame, u32 level) {
  if (frame == nullptr) return;
  // Last to first, so the earliest registration for an address wins.
  for (void *p = frame->reset.last.get(); p != nullptr;) {
    auto *e = static_cast<reset_entry *>(p);
    // If one address was registered first with the value 1 and later with 2, this pass writes 2
    // and then 1, leaving 1.
    std::memcpy(e->target, e->copy.get(), e->length);
    p = e->link.prev.get();
  }
  // The head is read again after each removal, so no link of a freed entry is followed. The copy
  // is freed before the entry, which holds the only reference used to reach it.
  while (frame->reset.first) {
    auto *e = static_cast<reset_entry *>(frame->reset.first.get());
    ut_remove_from_lst(e, &e->link, &frame->reset);
    mm_free(e->copy.get());
    mm_free(e);
  }
  if (velt::wm_clr_scope_point) velt::wm_clr_scope_point(level);
  if (velt::pb_clr_scope_point) velt::pb_clr_scope_point(level);
  if (velt::fm_clr_scope_point) velt::fm_clr_scope_point(level);
  mm_clr_scope(level);
}

void ut_cleanup(u32) {}
