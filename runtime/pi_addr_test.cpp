// The version a process refers to an application under, and the address of
// a piece of its data from the module's data locations.
#include "runtime/pi_addr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/mm.h"
#include "core/ref32.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "runtime/pi_ver.h"

namespace {
namespace pi_addr_test {

using namespace velt;

template <class T>
T *zalloc(u32 n = sizeof(T)) {
  void *p = MM_ALLOC(mm_generic_pool(), n);
  std::memset(p, 0, n);
  return static_cast<T *>(p);
}

struct loc {
  u8 kind;
  const char *ap;
  u32 num;
  i32 off;
  u32 size;
  u32 ira;
  u8 type;
};

// A process of application ap, version ver, whose module has the data
// locations given (slot n's area is n × 1000 bytes from one block), PDF4
// always among them.
struct proc {
  PCB *pcb;
  u8 *data;
  proc(const char *ap, const char *ver, std::initializer_list<loc> locs = {}) {
    pcb = zalloc<PCB>();
    std::memcpy(pcb->inv.ap, ap, 3);
    std::memcpy(pcb->inv.ver, ver, 2);
    auto *m = zalloc<em>();
    const u32 n = static_cast<u32>(locs.size()) + 1;
    const u32 pdf4_slot = 2 * pdf::PDF4 + 1;
    const u32 slots = std::max<u32>(n, pdf4_slot) + 1;
    m->dlf_cnt = slots - 1;
    auto *dlf = zalloc<u8>((slots + 1) * dlf_rec::kLen);
    auto *ira = zalloc<u32>((slots + 1) * 4);
    data = zalloc<u8>((slots + 1) * 1000);
    for (u32 s = 1; s <= slots - 1; ++s) ira[s] = to_off(data + s * 1000);
    u32 i = 0;  // the array holds its records from the first entry, in key order
    for (const loc &l : locs) {
      u8 *d = dlf + i++ * dlf_rec::kLen;
      d[dlf_rec::kKind] = l.kind;
      std::memcpy(d + dlf_rec::kAp, l.ap, 3);
      put_u32le(d + dlf_rec::kNum, l.num);
      put_u32le(d + dlf_rec::kOff, static_cast<u32>(l.off));
      put_u32le(d + dlf_rec::kSize, l.size);
      put_u32le(d + dlf_rec::kIra, l.ira);
      d[dlf_rec::kType] = l.type;
    }
    u8 *d = dlf + i * dlf_rec::kLen;
    std::memcpy(d + dlf_rec::kAp, "0LA", 3);
    put_u32le(d + dlf_rec::kSize, pdf::rec_len(pdf::PDF4));
    put_u32le(d + dlf_rec::kIra, pdf4_slot);
    std::memset(pdf4(), ' ', pdf::rec_len(pdf::PDF4));
    m->dlf = dlf;
    m->ira = ira;
    pcb->module = m;
  }
  u8 *pdf4() const { return data + (2 * pdf::PDF4 + 1) * 1000; }
  void next_version(const char *v) const { std::memcpy(pdf4() + pdf::kPdfNextVersion, v, 2); }
};

std::string ver(PCB *pcb, const char *ap) {
  const char *v = pi_get_ver(pcb, ap);
  return std::string(v, 2);
}

TEST(PiGetVer, SystemNextParentOwn) {
  proc top("ABC", "03");
  proc menu("0LA", "00");
  menu.pcb->inv.parent = top.pcb;
  proc runner("0SU", "00");
  runner.pcb->inv.parent = menu.pcb;
  proc child("XYZ", "07");
  child.pcb->inv.parent = top.pcb;
  proc lone("0LA", "01");

  struct row {
    PCB *pcb;
    const char *ap, *want;
  } rows[] = {
      {child.pcb, "0LA", "00"},   // a system application: always "00"
      {child.pcb, "ABC", "07"},   // an application's process: its own version, not its parent's
      {menu.pcb, "ABC", "03"},    // a system process asks its parent
      {runner.pcb, "ABC", "03"},  // and its parent asks on
      {lone.pcb, "ABC", "01"},    // no parent: its own
      {nullptr, "ABC", "  "},
  };
  for (const row &r : rows) EXPECT_EQ(ver(r.pcb, r.ap), r.want) << r.ap;

  // NEXT VERSION, where it is not blank, comes first at every step.
  top.next_version("09");
  EXPECT_EQ(ver(runner.pcb, "ABC"), "09");
  menu.next_version("05");
  EXPECT_EQ(ver(runner.pcb, "ABC"), "05");
  child.next_version("11");
  EXPECT_EQ(ver(child.pcb, "ABC"), "11");
  EXPECT_EQ(ver(child.pcb, "0AD"), "00");
  child.next_version("1 ");
  EXPECT_EQ(ver(child.pcb, "ABC"), "1 ");
  // Zero bytes, as an area not yet set holds, give no version either: the
  // process's own, or its parent's for a system process.
  for (const char *none : {"\0\0", "\0 ", " \0"}) {
    child.next_version(none);
    EXPECT_EQ(ver(child.pcb, "ABC"), "07");
    menu.next_version(none);
    EXPECT_EQ(ver(runner.pcb, "ABC"), "09");
  }
}

TEST(PiFindAddr, FirstMatchInsideTheArea) {
  proc p("ABC", "01",
         {
             {1, "ABC", 5, 0, 40, 1, kLocArea},  // slot 1: area 1000005, 40 bytes
             {1, "ABC", 5, 0, 40, 2, kLocCopy},  // slot 2: its copy
             {1, "ABC", 5, 8, 40, 3, kLocArea},  // offset 8 in its area: never found
             {1, "XYZ", 5, 0, 16, 4, kLocArea},  // another application
             {2, "ABC", 5, 0, 24, 5, kLocArea},  // another kind
             {1, "ABC", 5, 0, 99, 6, kLocArea},  // a second match: the first wins
         });
  u8 *base = p.data;
  struct row {
    const char *ap;
    u32 id;
    u8 type;
    i32 off;
    long want;  // byte offset into the block, -1 null
    u32 slot;
  } rows[] = {
      {"ABC", 1000005, kLocArea, 0, 1000, 1},  {"ABC", 1000005, kLocArea, 39, 1039, 1},
      {"ABC", 1000005, kLocArea, 40, -1, 0},  // at the size
      {"ABC", 1000005, kLocArea, 41, -1, 0},  // past it
      {"ABC", 1000005, kLocArea, -1, -1, 0},   {"ABC", 1000005, kLocCopy, 4, 2004, 2},
      {"XYZ", 1000005, kLocArea, 15, 4015, 4}, {"XYZ", 1000005, kLocArea, 16, -1, 0},
      {"ABC", 2000005, kLocArea, 23, 5023, 5}, {"ABC", 1000006, kLocArea, 0, -1, 0},
      {"ABC", 1000005, kLocLookup, 0, -1, 0},
  };
  for (const row &r : rows) {
    u32 slot = 0;
    u8 *got = pi_find_addr(p.pcb, r.ap, r.id, r.type, r.off, &slot);
    if (r.want < 0) {
      EXPECT_EQ(got, nullptr) << r.ap << r.id << " " << r.off;
      EXPECT_EQ(slot, 0u) << r.ap << r.id << " " << r.off;
    } else {
      EXPECT_EQ(got, base + r.want) << r.ap << r.id << " " << r.off;
      EXPECT_EQ(slot, r.slot) << r.ap << r.id << " " << r.off;
    }
  }
  EXPECT_EQ(pi_find_addr(p.pcb, "ABC", 1000005, kLocArea, 3), base + 1003);  // no slot asked for
  EXPECT_EQ(pi_find_addr(nullptr, "ABC", 1000005, kLocArea, 0), nullptr);
}

}  // namespace pi_addr_test
}  // namespace
