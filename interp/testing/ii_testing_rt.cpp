// The runtime services' calling processes (ii_testing_rt.h).
#include "interp/testing/ii_testing_rt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "core/ref32.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_call.h"
#include "interp/ii_flow.h"
#include "interp/testing/ii_testing.h"
#include "process/em.h"

namespace ii_testing {

// Builds loaded processes that act as callers of the runtime services, and reaches into their
// storage to set up and check a test. The statements under test run at event point 1, while PASS
// statements at point 2 bring the predefined fields into the module. A test loads a process or a
// family, plants access blocks and field values, runs it, then reads fields, level 10 and the call
// result back. A static counter keeps the process names distinct within one test program.
std::unique_ptr<process> load_rt(std::vector<sc_testing::stmt> s) {
  static int count = 0;
  char name[16];
  std::snprintf(name, sizeof name, "RTCX%04d", ++count);
  for (sc_testing::stmt &x : s) x = at(name, 1, x);
  for (const char *f : {"CALL RESULT", "SELECTED DATABASE", "OPERATIONAL PHASE", "PROCESS APPLICATION"})
    s.push_back(at(name, 2, pass("0LA", f)));
  define(name, std::move(s));
  auto p = std::make_unique<process>(name);
  EXPECT_EQ(p->load(), 1) << p->pcb->inv.end_status;
  if (p->m != nullptr) fill_locations(*p);
  return p;
}

family load_family(std::vector<sc_testing::stmt> s, const char *ap) {
  family f;
  f.parent = load_rt({});
  f.sub = load_rt(std::move(s));
  // Exactly three bytes are copied without a terminator, so ap must hold at least three
  // characters.
  std::memcpy(f.parent->pcb->inv.ap, ap, 3);
  std::memcpy(f.sub->pcb->inv.ap, ap, 3);
  f.sub->pcb->inv.parent = f.parent->pcb;
  return f;
}

u8 *fi_blk_of(const process &p, u32 n) {
  std::string err;
  // n counts down on file PASSes alone, as the tests before it short-circuit: with n = 1 the first
  // match is passed over and the second returned.
  for (const sc_testing::inst &i : sc_testing::decode(p.m, {1, kPageUse}, &err))
    if (i.name == "PASS" && i.get("kind") == velt::kPassFile && n-- == 0)
      return static_cast<u8 *>(velt::from_off(p.m->ira.get()[i.get("ira")]));
  return nullptr;
}

void pass_file(const process &p, arb *a, u32 n) {
  u8 *blk = fi_blk_of(p, n);
  ASSERT_NE(blk, nullptr);
  // The block holds a 32-bit offset from to_off, not a pointer.
  velt::put_u32le(blk + 4, velt::to_off(a));
}

std::vector<std::string> records(arb *a, u16 len) {
  std::vector<std::string> out;
  u8 *r = fm_testing::buf(len);
  a->rec = r;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return out;
  for (;;) {
    a->rec = r;
    a->max_len = len;
    a->options = 0;
    if (!fm_rdnxt(a)) break;
    // The same buffer takes each record, so its bytes are copied out before the next read.
    out.emplace_back(reinterpret_cast<char *>(r), len);
  }
  return out;
}

u8 *pdf_field(process &p, const char *name) { return p.field("0LA", name); }

std::string text(const u8 *p, u32 n) { return p != nullptr ? std::string(reinterpret_cast<const char *>(p), n) : ""; }

u8 *tst_field(process &p, const char *name, u32 *len) {
  u8 *f = p.field("TST", name, len);
  EXPECT_NE(f, nullptr) << name;
  return f;
}

void set_tst(process &p, const char *name, const std::string &t) {
  u32 len = 0;
  if (u8 *f = tst_field(p, name, &len)) set_text(f, len, t.c_str());
}

std::string get_tst(process &p, const char *name) {
  u32 len = 0;
  const u8 *f = tst_field(p, name, &len);
  return text(f, len);
}

// A level in any state other than kTfTrue shows as 'F'.
char tf10(const process &p) { return tf_level(p.call.tf, 10) == kTfTrue ? 'T' : 'F'; }

u32 call_result(process &p) { return velt::get_u32le(velt::pcb_call_result(p.pcb)); }

}  // namespace ii_testing
