// ref32: a 4-byte address field. It holds the offset of the object from the
// engine region's base, 0 meaning null. Offsets rather than absolute
// addresses go into compared bytes, so keys built on addresses order the same
// way in every run.
#pragma once

#include <cassert>
#include <compare>
#include <cstdint>

#include "core/base.h"
#include "core/region.h"

namespace velt {

// Both conversions go through integers on purpose. An object whose address
// only ever reaches a ref32 (a record buffer on the stack, say) must count as
// escaped, and a pointer made from a ref32 may point at any such object: a
// pointer difference and pointer arithmetic on the region's base would let
// the optimiser assume neither, and drop writes made through the field.
inline u32 to_off(const void *p) {
  if (p == nullptr) return 0;
  assert(in_region(p) && "address outside the engine region stored in a ref32");
  return static_cast<u32>(reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(region_base()));
}

inline void *from_off(u32 off) {
  return off == 0 ? nullptr : reinterpret_cast<void *>(reinterpret_cast<std::uintptr_t>(region_base()) + off);
}

// The same without the null test, for references already checked (the
// relocated operands of a module): one load of the base and an add. An
// offset of 0 gives the region's base, which lies in its never-mapped first
// 64 KiB, so a use faults instead of reading another object.
inline void *from_off_nn(u32 off) {
  return reinterpret_cast<void *>(reinterpret_cast<std::uintptr_t>(region_base_addr) + off);
}

}  // namespace velt

template <class T>
struct ref32 {
  u32 off;  // trivial, so blocks holding ref32s may be cleared with memset

  ref32() = default;
  ref32(std::nullptr_t) : off(0) {}
  ref32(T *p) : off(velt::to_off(p)) {}

  static ref32 from_raw(u32 o) {
    ref32 r;
    r.off = o;
    return r;
  }

  T *get() const { return static_cast<T *>(velt::from_off(off)); }
  T *operator->() const { return get(); }
  T &operator*() const { return *get(); }
  explicit operator bool() const { return off != 0; }
  operator T *() const { return get(); }

  friend bool operator==(ref32 a, ref32 b) { return a.off == b.off; }
  friend auto operator<=>(ref32 a, ref32 b) { return a.off <=> b.off; }
};

template <>
struct ref32<void> {
  u32 off;  // trivial, so blocks holding ref32s may be cleared with memset

  ref32() = default;
  ref32(std::nullptr_t) : off(0) {}
  ref32(void *p) : off(velt::to_off(p)) {}
  ref32(const void *p) : off(velt::to_off(p)) {}

  void *get() const { return velt::from_off(off); }
  explicit operator bool() const { return off != 0; }
  operator void *() const { return get(); }

  friend bool operator==(ref32 a, ref32 b) { return a.off == b.off; }
  friend auto operator<=>(ref32 a, ref32 b) { return a.off <=> b.off; }
};

static_assert(sizeof(ref32<int>) == 4 && sizeof(ref32<void>) == 4);

// The counted text of the system: length, 2 bytes of padding, text.
struct len_str {
  u16 len;
  u16 pad;
  ref32<char> str;
};
static_assert(sizeof(len_str) == 8);
