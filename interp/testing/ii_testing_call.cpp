// The test kit of CALL, PASS, RUN and INVOKE (ii_testing_call.h).
#include "interp/testing/ii_testing_call.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "core/mm.h"
#include "core/os.h"
#include "core/region.h"
#include "core/testing/test_paths.h"
#include "fms/fm.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "process/testing/pl_testing.h"

namespace ii_testing {

using sc_testing::stmt;

// The operand starts at 0 and the options at 30: resident flag, a blank, failure action. That is
// the reverse of the parameters' order.
stmt call(const char *name, u8 fail, u8 resident) {
  stmt s(kVCall);
  s.lit(0, name).raw(30, {resident, ' ', fail});
  return s;
}

stmt call_field(const char *ap, const char *field, u8 fail, u8 resident) {
  stmt s(kVCall);
  s.ref(0, ap, field).raw(30, {resident, ' ', fail});
  return s;
}

stmt pass(const char *ap, const char *name, u8 kind, char by_addr) {
  stmt s(kVPass);
  s.ref(0, ap, name).raw(30, {kind, static_cast<u8>(by_addr)});
  return s;
}

// The failure action is the second option byte here, at 31, where CALL has it third, at 32.
stmt run(const char *command, u8 fail) {
  stmt s(kVRun);
  s.lit(0, command).raw(30, {' ', fail});
  return s;
}

stmt run_field(const char *ap, const char *field, u8 fail) {
  stmt s(kVRun);
  s.ref(0, ap, field).raw(30, {' ', fail});
  return s;
}

// The application takes 3 bytes and the name 30, so the options start at 33 and not at 30 as in
// the other statements.
stmt invoke(u16 verb, const char *ap, const char *name, u8 kind, char chain, u8 fail) {
  stmt s(verb);
  s.text(0, ap, 3).text(3, name, 30).raw(33, {kind, static_cast<u8>(chain), fail});
  return s;
}

std::vector<stmt> pass_every_kind() {
  return {pass("TST", "A10"),       pass("TST", "AT2"),       pass("TST", "SCA13"),     pass("TST", "B1S"),
          pass("TST", "B2U"),       pass("TST", "B4S"),       pass("TST", "L"),         pass("TST", "A12", 1, '1'),
          pass("TST", "SCFILE", 2), pass("TST", "SCFILE", 3), pass("TST", "SCFILE", 4), pass("TST", "SCFILE", 6)};
}

// Exactly three bytes are copied, without a terminator, as the field holds the bare application
// code.
void as_system_app(process &p) { std::memcpy(p.pcb->inv.ap, "0SA", 3); }

void seed_files() {
  // Both statements share event point 1, so the one header made from a serves them both. They name
  // SCFILE once as a file and once as its record.
  const stmt a = at("SEEDCALL", 1, pass("TST", "SCFILE", 2)), b = at("SEEDCALL", 1, pass("TST", "SCFILE", 3));
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts({sc_testing::header_of(a), a, b}));
  // The process is only built, never run: its module is what seed_images takes the record images
  // from.
  pc_run::built seed = pc_run::build(pl_testing::process(6, "SEEDCALL", 1));
  ASSERT_TRUE(seed.ok) << seed.errs;
  ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(seed.m));
}

void install_calltest() {
  const std::string lib = std::string(velt::data_root()) + "/lib";
  // The result is not checked, as the directory may exist already; if it cannot be made, the copy
  // below fails and reports it.
  mkdir(lib.c_str(), 0755);
  // Copied beside it and renamed into place: an earlier test of the process
  // may have loaded the library from there, and writing over a mapped
  // library changes the code it runs.
  const std::string to = lib + "/libvelt_calltest.so";
  std::error_code ec;
  std::filesystem::copy_file(VELT_CALLTEST_LIB, to + ".new", std::filesystem::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << VELT_CALLTEST_LIB << ": " << ec.message();
  // The ".new" file lies in the same directory, so the rename stays within one file system and
  // replaces the name in one step.
  std::filesystem::rename(to + ".new", to, ec);
  ASSERT_FALSE(ec) << to << ": " << ec.message();
}

const char *echo_args() { return VELT_ECHO_ARGS; }

std::unique_ptr<process> load_calling(const char *prefix, std::vector<sc_testing::stmt> s) {
  // The count runs on across all prefixes. The name keeps four characters of the prefix: "CALLX"
  // on the first call gives "CALL0001".
  static int count = 0;
  char name[16];
  std::snprintf(name, sizeof name, "%.4s%04d", prefix, ++count);
  for (sc_testing::stmt &x : s) x = at(name, 1, x);
  s.push_back(at(name, 2, pass("0LA", "CALL RESULT")));
  define(name, std::move(s));
  auto p = std::make_unique<process>(name);
  // ASSERT needs a void function, so a failed load is only recorded here and the process is still
  // returned; a test must check p->m before it goes on.
  EXPECT_EQ(p->load(), 1) << p->pcb->inv.end_status;
  if (p->m != nullptr) fill_locations(*p);
  return p;
}

void fill_locations(process &p) {
  em *m = p.m;
  u32 *slots = m->ira.get();
  if (slots == nullptr) return;
  // Locations with the same kind, application and number share one area, so these three make its
  // key.
  auto key = [](const u8 *d) {
    return std::to_string(d[velt::dlf_rec::kKind]) +
           std::string(reinterpret_cast<const char *>(d + velt::dlf_rec::kAp), 3) +
           std::to_string(velt::get_u32le(d + velt::dlf_rec::kNum));
  };
  auto each = [&](auto fn) {
    // Entries count from 1. Those without a slot or size are passed over, and so are slots already
    // filled, which keeps the data the kit set and makes a second call harmless to it.
    for (u32 i = 1; i <= m->dlf_cnt; ++i) {
      const u8 *d = m->dlf.get() + static_cast<size_t>(i) * velt::dlf_rec::kLen;
      const u32 slot = velt::get_u32le(d + velt::dlf_rec::kIra);
      if (slot == 0 || slot > m->dlf_cnt || slots[slot] != 0 || velt::get_u32le(d + velt::dlf_rec::kSize) == 0)
        continue;
      fn(d, slot, velt::get_u32le(d + velt::dlf_rec::kOff), velt::get_u32le(d + velt::dlf_rec::kSize));
    }
  };
  // The extent of each area its locations need, then the areas.
  std::map<std::string, u32> extent;
  // The area must reach the end of its furthest location: 4 bytes at 0 and 2 at 10 need 12. This
  // takes a pass of its own, because the areas are allocated at their full size in the next one.
  each([&](const u8 *d, u32, u32 off, u32 size) {
    u32 &e = extent[key(d)];
    e = std::max(e, off + size);
  });
  each([&](const u8 *d, u32 slot, u32 off, u32) {
    // The reference is to the map's entry, so a new area is recorded in the process at once and
    // the next location with this key finds it.
    u8 *&area = p.areas[key(d)];
    if (area == nullptr) {
      const u32 n = extent[key(d)];
      area = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), n));
      std::memset(area, 0, n);
    }
    // Slots hold region offsets, not pointers.
    slots[slot] = velt::to_off(area + off);
  });
}

std::string message_lines(PCB *pcb) {
  std::string out;
  arb *a = pcb->msg_lists[0].get();
  // Allocated once and used again by each later call; the texts are copied out of it before the
  // next read.
  static u8 *rec = static_cast<u8 *>(velt::region_static_alloc(200));
  if (a == nullptr) return out;
  a->key_num = 0;
  a->key_end = nullptr;
  a->rec = rec;
  a->options = kAoFirst;
  if (!fm_start(a)) return out;
  for (;;) {
    a->rec = rec;
    a->options = 0;
    if (!fm_rdnxt(a)) break;
    // The text's length is the two bytes at 6 and the text starts at 8. Messages "A" and "B" give
    // "A|B|".
    out += std::string(reinterpret_cast<char *>(rec + 8), velt::get_u16le(rec + 6)) + "|";
  }
  return out;
}

void set_text(u8 *field, u32 len, const char *text) {
  std::memset(field, ' ', len);
  const size_t n = std::strlen(text);
  // Longer text is cut without notice, where set_field would refuse it; no terminator is written.
  std::memcpy(field, text, n < len ? n : len);
}

}  // namespace ii_testing
