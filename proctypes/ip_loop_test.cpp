// The input loop: compiled fixture processes on FST's PCFA and PCFL run
// through the invocation with the loop as their main routine, the frame
// results scripted through the kit's image routine; the record area,
// MODE and INTERACTIVE PHASE seen at each frame, the file read back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "dict/testing/dd_pcf_files.h"
#include "dict/testing/dd_query.h"
#include "dict/testing/dd_screen.h"
#include "interp/ii_fi.h"
#include "native/testing/native_testing.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_testing.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/ip.h"
#include "proctypes/testing/im_testing.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/pi_dyna.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_pcf.h"
#include "runtime/pi_types.h"
#include "runtime/testing/rt_testing_pcf.h"
#include "types/delem.h"
#include "types/pd.h"

namespace {
namespace ip_loop_test {

using namespace velt;
namespace pcfa = dd_testing::pcfa;

constexpr const char *kKeyed = "IPK", *kOneRec = "IPK1", *kParent = "IPP", *kLines = "IPL", *kDeleter = "IPD",
                     *kRelated = "IPR", *kKeyedParent = "IPQ", *kCascader = "IPM";
constexpr u16 kPlLine = 6, kPlQty = 8;

std::string trim(const u8 *p, size_t n) {
  std::string s(reinterpret_cast<const char *>(p), n);
  s.erase(s.find_last_not_of(std::string(" \0", 2)) + 1);
  return s;
}
std::string name_of(const PCB *pcb) { return trim(reinterpret_cast<const u8 *>(pcb->inv.name), 30); }
u8 mode_of(PCB *pcb) { return fp::byte_of(pcb, pdf::PDF6, pdf::kPdfMode); }
void set_pdf7(PCB *pcb, u16 off, char v) {
  if (u8 *p = fp::field(pcb, pdf::PDF7, off, 1)) *p = static_cast<u8>(v);
}
u8 *rec_of(PCB *pcb) { return pcb->pcf_arb->rec.get(); }
// "MODE/PHASE CODE": the record's code outside the add and key-entry
// phases.
std::string state(PCB *pcb) {
  const u8 p = fp::phase(pcb);
  return std::to_string(mode_of(pcb)) + "/" + std::to_string(p) + " " +
         (p == 1 || p == 6 ? "" : trim(rec_of(pcb) + pcfa::kCode, 6));
}

// The primary file's records of len bytes in key order, each as row gives
// it, blank-separated, through a stream of the whole file.
std::string each_record(PCB *pcb, u16 len, const std::function<std::string(const u8 *)> &row) {
  auto *fi = static_cast<fi_blk *>(pcb->pcf_blk.get());
  arb *s = FM_ATTACH(fi->fi_arb.get(), fm_fad, com->level);
  if (s == nullptr) return "no stream";
  u8 rec[dd_testing::kPcfaLen];
  if (len > sizeof rec) return "too long";
  s->rec = rec;
  s->max_len = len;
  s->key_num = 0;
  s->key_end = nullptr;
  s->options = kAoFirst;
  std::string out;
  if (fm_start(s))
    while (fm_rdnxt(s)) out += (out.empty() ? "" : " ") + row(rec);
  fm_detach(s);
  return out;
}

// The key of PCFA's record "code", PA NUMBER number, entered into the
// record area.
void enter_key(PCB *pcb, const char *code, u32 number) {
  u8 *r = rec_of(pcb);
  ut_cpy_fill(r + pcfa::kCode, code, 6);
  u8 *p = r + pcfa::kNumber;
  // Byte by byte: a fixed-size clear of the record is taken by the
  // optimiser for a write past an object of no size.
  p[0] = p[1] = p[2] = 0;
  p[4] = static_cast<u8>((number % 10) << 4 | (com->pd_0[7] & 0x0F));
  p[3] = static_cast<u8>((number / 100 % 10) << 4 | (number / 10 % 10));
}

// Another engine process (velt_pcf in DB1) holding the record whose key
// the record area holds, for a change, until the signal file says "go"
// or it is killed.
std::unique_ptr<velt_test::child> hold(PCB *pcb, const std::string &signal) {
  const len_str &root = com->inst_paths[1];
  const std::string key(reinterpret_cast<const char *>(rec_of(pcb)), pcfa::kClass);
  auto holder = std::make_unique<velt_test::child>(std::vector<std::string>{
      VELT_PCF, std::string(root.str.get(), root.len), kKeyed, pc_testing::hex(key.data(), key.size()),
      std::to_string(pcfa::kCount), "1", "hold", signal, "DB1"});
  EXPECT_EQ(holder->read_line(), "read 1 0 0");
  EXPECT_EQ(holder->read_line(), "held");
  return holder;
}

class Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pt_kit::start());
    ASSERT_NO_FATAL_FAILURE(pt_kit::define_input());
    using pc_procs::operator+;
    const u8 t = kTypeInput;
    const pc_procs::patch ok{{dproc::kAddOk, "1"}, {dproc::kChgOk, "1"}, {dproc::kDelOk, "1"}};
    ASSERT_NO_FATAL_FAILURE(
        pt_kit::define(t, kKeyed, {{1, {.images = 1, .key = true}}}, {}, {}, pc_procs::pcf("FST", "PCFA") + ok));
    ASSERT_NO_FATAL_FAILURE(
        pt_kit::define(t, kOneRec, {{1, {.images = 1}}}, {}, {}, pc_procs::pcf("FST", "PCFA") + ok));
    // IPP's automatic child IPL over the lines of IPP's record's code; IPQ
    // the same with key entry; IPM's IPL follows a change and a deletion.
    const pc_procs::patch cascades{{pt_kit::dchld::kLevel, dd_screen::byte(3)}, {0x73, "1"}};
    for (const auto &[name, key, p] :
         {std::tuple{kParent, false, pc_procs::patch{}}, std::tuple{kKeyedParent, true, pc_procs::patch{}},
          std::tuple{kCascader, true, cascades}}) {
      ASSERT_NO_FATAL_FAILURE(pt_kit::define(t, name, {{1, {.images = 1, .key = key}}},
                                             {pt_kit::child_def{1, 0, 1, t, "TST", kLines, p}}, {},
                                             pc_procs::pcf("FST", "PCFA") + ok));
      ASSERT_NO_FATAL_FAILURE(pc_procs::put(
          "SELECT", {dd_query::select(
                        t, name, 1, "FST", "PL CODE", "",
                        dd_query::second_field("FST", "PA CODE") +
                            pc_procs::patch{{0x20, dd_screen::le32(1)}, {0x28, dd_screen::le32(1)}, {0x30, "1"}})}));
    }
    sc_testing::stmt dflt(69);
    dflt.ref(0, "FST", "PL QTY").lit(30, "DFLT");
    dflt.ep(2);
    // PL LINE numbers IPL's new lines: its image's key-value item, increment
    // 1.
    ASSERT_NO_FATAL_FAILURE(
        pt_kit::define(t, kLines, {{1, {.images = 1, .key = true, .seq = "PL LINE", .incr = 1}}}, {}, {dflt},
                       pc_procs::pcf("FST", "PCFL") + ok + pc_procs::patch{{dproc::kDfltMode, "1 "}}));
    // The kit's image routine answers for the frames.
    const auto img = fp_img_fn;
    // IPD deletes its record over IPL's lines of its code (a delete
    // cascade); IPL's event point 5 fails on a line whose PL QTY reads E5.
    ASSERT_NO_FATAL_FAILURE(pt_kit::define(t, kDeleter, {{1, {.images = 1}}},
                                           {pt_kit::child_def{1, 0, 1, t, "TST", kLines, {{0x73, "1"}}}}, {},
                                           pc_procs::pcf("FST", "PCFA") + ok));
    ASSERT_NO_FATAL_FAILURE(pc_procs::put(
        "SELECT",
        {dd_query::select(t, kDeleter, 1, "FST", "PL CODE", "",
                          dd_query::second_field("FST", "PA CODE") +
                              pc_procs::patch{{0x20, dd_screen::le32(1)}, {0x28, dd_screen::le32(1)}, {0x30, "1"}})}));
    ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(rt_testing::pcf_ep_code(t, kLines, 5, "EI", "PL QTY")));
    // IPR runs IPL as a related process (invocation kind 1).
    ASSERT_NO_FATAL_FAILURE(
        pt_kit::define(t, kRelated, {{1, {.images = 1}}},
                       {pt_kit::child_def{1, 0, 1, t, "TST", kLines, {{pt_kit::dchld::kKind, dd_screen::byte(1)}}}}, {},
                       pc_procs::pcf("FST", "PCFA") + ok));
    ASSERT_NO_FATAL_FAILURE(pt_kit::define_scroll());
    scr = std::make_unique<im_testing::screen_run>();
    fp_img_fn = img;
    ip_register();
    ip_init();
    pt_kit::use_input_loop();
    // A script that runs out ends the process (PREV IMAGE).
    pt_kit::on_image = [this](PCB *pcb) {
      if (pcb->inv.type != kTypeInput) return;
      seen.push_back(state(pcb));
      if (at_image) at_image(pcb);
      if (pt_kit::images.empty()) pt_kit::images = {kFrPrev};
    };
  }
  void TearDown() override {
    pt_kit::reset();
    scr.reset();
  }
  // Runs the process with the frame results; "unwound" ends are counted
  // as the kit counts them.
  u32 run(const char *name, std::vector<i32> results) {
    seen.clear();
    pt_kit::images = std::move(results);
    if (pt_kit::images.empty()) pt_kit::images = {kFrPrev};
    return pt_kit::run(kTypeInput, name);
  }
  std::unique_ptr<im_testing::screen_run> scr;
  std::function<void(PCB *)> at_image;
  std::vector<std::string> seen;
};

// The starting mode and phase by DEFAULT MODE, what the design allows,
// key entry or one record, AUTO READNEXT and whether a first record is
// there.
TEST_F(Loop, TheStartingMode) {
  struct {
    u8 dflt;
    const char *allowed;  // add, delete, change: "1" or "0"
    bool single;
    char auto_rdnxt;
    bool records;
    const char *want;          // MODE/PHASE and the record at the first frame
    const char *refused = "";  // the classes the profile refuses: a, d, c
    bool held = false;         // another engine process holds R01
  } cases[] = {
      {1, "111", false, ' ', true, "1/1 "},
      {1, "011", false, ' ', true, "4/6 "},
      {1, "000", false, ' ', true, "3/6 "},
      {1, "111", true, ' ', true, "4/7 R01"},
      {1, "110", true, ' ', true, "3/3 R01"},
      {1, "111", true, ' ', false, "1/1 "},
      {2, "111", false, '1', true, "2/2 R01"},
      {2, "111", false, ' ', true, "2/6 "},
      {2, "111", false, '1', false, "2/6 "},
      {2, "101", false, '1', true, "3/3 R01"},
      {3, "111", false, '0', true, "3/6 "},
      {3, "111", false, '1', true, "3/3 R01"},
      {3, "111", true, '0', true, "3/3 R01"},
      {3, "111", true, '0', false, "1/1 "},
      {3, "011", true, '0', false, "3/6 "},
      {4, "111", false, '1', true, "4/7 R01"},
      {4, "111", false, ' ', true, "4/6 "},
      {4, "110", false, '1', true, "3/3 R01"},
      {4, "111", false, '1', false, "1/1 "},
      {4, "011", false, '1', false, "4/6 "},
      {4, "011", true, '1', false, "1/1 "},
      {0xFF, "111", false, '1', true, "3/3 R01"},
      // Refused by the profile: inquire, or change in place of add.
      {1, "111", false, ' ', true, "3/6 ", "a"},
      {1, "111", true, ' ', true, "3/3 R01", "a"},
      {1, "101", true, ' ', false, "3/6 ", "a"},
      {2, "111", false, '1', true, "3/3 R01", "d"},
      {4, "111", false, '1', true, "3/3 R01", "c"},
      {4, "111", true, '1', false, "1/1 ", "c"},
      {4, "111", true, '1', false, "3/6 ", "ac"},
      // The first record held elsewhere: shown in the inquire phase.
      {4, "111", false, '1', true, "4/3 R01", "", true},
      {2, "111", false, '1', true, "3/3 R01", "", true},
      {3, "111", true, '0', true, "3/3 R01", "", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.dflt) + " " + c.allowed + (c.single ? " one record" : " keyed") + " '" +
                 c.auto_rdnxt + "'" + (c.records ? " records" : " empty") + " refused " + c.refused +
                 (c.held ? " held" : ""));
    std::unique_ptr<velt_test::child> holder;
    pt_kit::on_main = [&](PCB *pcb) {
      em *m = pcb->module.get();
      const std::string no(c.refused);
      m->add_secr = no.find('a') != std::string::npos ? 13 : -1;
      m->del_secr = no.find('d') != std::string::npos ? 13 : -1;
      m->chg_secr = no.find('c') != std::string::npos ? 13 : -1;
      rt_testing::pcf_restrict(pcb);
      fp::set_byte(pcb, pdf::PDF5, pdf::kPdfOperationalPhase, 2);
      m->add_ok = c.allowed[0] == '1';
      m->del_ok = c.allowed[1] == '1';
      m->chg_ok = c.allowed[2] == '1';
      *pi_slot(pcb, kSlotDefaultMode, 1) = c.dflt;
      set_pdf7(pcb, pdf::kPdfAutoReadnext, c.auto_rdnxt);
      std::vector<u32> numbers;
      if (c.records) numbers = {1, 2, 3};
      pt_kit::put_records(pcb, numbers);
      if (c.held) {
        enter_key(pcb, "R01", 1);
        holder = hold(pcb, "-");
      }
    };
    const u32 end = run(c.single ? kOneRec : kKeyed, {kFrPrev});
    holder.reset();
    ASSERT_FALSE(seen.empty()) << end << " " << (pt_kit::sys_errors.empty() ? "" : pt_kit::sys_errors[0])
                               << (pt_kit::errors.empty() ? "" : pt_kit::errors[0].substr(0, 200)) << pt_kit::log();
    EXPECT_EQ(seen[0], c.want);
  }
}

// Key entry over 1,000 records: nothing entered reads the first record, a
// code alone the first of its records, the whole key that record; with
// EXACT KEY REQUIRED '1' the code alone finds nothing. A record shown
// whose key is not the one typed says so.
TEST_F(Loop, KeyEntry) {
  struct {
    const char *code;  // entered, null: nothing
    u32 number;        // PA NUMBER entered, 0: none
    char exact;
    const char *want;  // the second frame
    bool not_found;
    bool other_key;  // the message that another key is shown
  } cases[] = {
      {nullptr, 0, ' ', "4/7 R01", false, false}, {"R500", 0, ' ', "4/7 R500", false, false},
      {"R5", 0, ' ', "4/7 R50", false, true},     {"R500", 500, '1', "4/7 R500", false, false},
      {"R500", 0, '1', "4/6 ", true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.code != nullptr ? c.code : "-") + " exact " + c.exact);
    pt_kit::on_main = [&](PCB *pcb) {
      *pi_slot(pcb, kSlotDefaultMode, 1) = 4;
      set_pdf7(pcb, pdf::kPdfAutoReadnext, '0');
      set_pdf7(pcb, pdf::kPdfExactKeyRequired, c.exact);
      std::vector<u32> numbers;
      for (u32 n = 1; n <= 1000; ++n) numbers.push_back(n);
      pt_kit::put_records(pcb, numbers);
    };
    std::string msgs;
    int frame = 0;
    at_image = [&](PCB *pcb) {
      if (++frame == 2) msgs = pt_kit::message_lines(pcb);
      if (frame != 1) return;
      u8 *r = rec_of(pcb);
      if (c.code != nullptr) ut_cpy_fill(r + pcfa::kCode, c.code, 6);
      if (c.number != 0) {
        // As the kit writes PA NUMBER: the run's positive sign.
        u8 *p = r + pcfa::kNumber;
        std::memset(p, 0, 5);
        p[4] = static_cast<u8>((c.number % 10) << 4 | (com->pd_0[7] & 0x0F));
        p[3] = static_cast<u8>((c.number / 100 % 10) << 4 | (c.number / 10 % 10));
      }
    };
    run(kKeyed, {kFrNext, kFrPrev});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "4/6 ");
    EXPECT_EQ(seen[1], c.want) << msgs;
    EXPECT_EQ(msgs.find(pt_kit::message(kFsNotFound)) != std::string::npos, c.not_found) << msgs;
    EXPECT_EQ(msgs.find(pt_kit::message(kMsgIpOtherKey)) != std::string::npos, c.other_key) << msgs;
  }
}

// The primary file's records replaced, through a stream of the whole
// file, by n records of len bytes, each blank and then filled.
void replace_all(PCB *pcb, u16 len, size_t n, const std::function<void(u8 *, size_t)> &fill) {
  auto *fi = static_cast<fi_blk *>(pcb->pcf_blk.get());
  arb *s = FM_ATTACH(fi->fi_arb.get(), fm_fad, com->level);
  ASSERT_NE(s, nullptr);
  u8 rec[64];
  ASSERT_LE(len, sizeof rec);
  s->rec = rec;
  s->max_len = len;
  if (!fm_del_all(s)) {
    ASSERT_TRUE(s->status == kFsEof || s->status == kFsNotFound) << s->status;
  }
  for (size_t i = 0; i < n; ++i) {
    std::memset(rec, ' ', len);
    fill(rec, i);
    s->options = 0;
    s->rec_len = len;
    ASSERT_TRUE(fm_write(s)) << s->status;
  }
  fm_detach(s);
}

// The next sequence number of a line, as the compiled key-value item
// gives the field and increment: the range's highest plus the increment,
// other codes' lines apart, event point 2's default kept.
TEST_F(Loop, SequenceNumbers) {
  struct {
    std::vector<u16> lines;  // lines of R01; R02 has lines 1 to 900
    u16 want;
  } cases[] = {{{}, 1}, {{1, 2, 3}, 4}, {{}, 1}, {{7, 65000, 65535}, 65535}};
  std::vector<u16> many;
  for (u16 n = 1; n <= 137; ++n) many.push_back(n);
  cases[2].lines = many;
  cases[2].want = 138;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.lines.size());
    pt_kit::on_main = [&](PCB *pcb) {
      if (name_of(pcb) == kParent) {
        pt_kit::put_records(pcb, {1});
        return;
      }
      *pi_slot(pcb, kSlotDefaultMode, 1) = 1;
      std::vector<std::pair<const char *, u16>> lines;
      for (u16 l : c.lines) lines.emplace_back("R01", l);
      for (u16 l = 1; l <= 900; l += 7) lines.emplace_back("R02", l);
      replace_all(pcb, dd_testing::kPcflLen, lines.size(), [&](u8 *rec, size_t i) {
        ut_cpy_fill(rec, lines[i].first, 6);
        put_u16le(rec + kPlLine, lines[i].second);
        std::memcpy(rec + kPlQty, "LAST", 4);
      });
    };
    std::string line;
    bool overflow = false;
    at_image = [&](PCB *pcb) {
      if (name_of(pcb) != kLines) return;
      const u8 *r = rec_of(pcb);
      line = trim(r, 6) + " " + std::to_string(get_u16le(r + kPlLine)) + " " + trim(r + kPlQty, 4) + " " +
             std::to_string(fp::phase(pcb));
      overflow = pt_kit::message_lines(pcb).find(pt_kit::message(kMsgIpSeqOverflow)) != std::string::npos;
      pt_kit::images = {kFrPrev};
    };
    run(kParent, {kFrNext});
    // Past the field's largest number: 300540, the record still to be
    // entered in the add phase.
    EXPECT_EQ(line, "R01 " + std::to_string(c.want) + " DFLT 1");
    EXPECT_EQ(overflow, c.want == 65535);
  }
}

// The records of PCFN, "CODE/BYTE/PACKED/QTY" in key order.
std::string pcfn_records(PCB *pcb) {
  namespace pcfn = dd_testing::pcfn;
  return each_record(pcb, dd_testing::kPcfnLen, [](const u8 *rec) {
    return trim(rec, 6) + "/" + std::to_string(rec[pcfn::kByte]) + "/" +
           std::to_string(pd_cvb(rec + pcfn::kPacked, 2)) + "/" + trim(rec + pcfn::kQty, 4);
  });
}

// The sequence search over a 1-byte binary field (under PCFA's R01) and a
// 3-digit packed one (over the whole file, its own key): the range's
// highest plus the increment; past what the field holds 300540 with the
// range's highest shown, and the record the user then enters is added.
// Either way the new record keeps event point 2's PN QTY.
TEST_F(Loop, SequenceFieldsOfOneByteAndPacked) {
  namespace pcfn = dd_testing::pcfn;
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_seq_file());
  using pc_procs::operator+;
  const u8 t = kTypeInput;
  const pc_procs::patch ok = pc_procs::patch{{dproc::kAddOk, "1"}, {dproc::kChgOk, "1"}, {dproc::kDelOk, "1"}};
  sc_testing::stmt dflt(69);
  dflt.ref(0, "FST", "PN QTY").lit(30, "DFLT");
  dflt.ep(2);
  constexpr const char *kByteParent = "IPNP", *kByte = "IPN1", *kPacked = "IPN3";
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(t, kByteParent, {{1, {.images = 1}}},
                                         {pt_kit::child_def{1, 0, 1, t, "TST", kByte, {}}}, {},
                                         pc_procs::pcf("FST", "PCFA") + ok));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put(
      "SELECT",
      {dd_query::select(t, kByteParent, 1, "FST", "PN CODE", "",
                        dd_query::second_field("FST", "PA CODE") +
                            pc_procs::patch{{0x20, dd_screen::le32(1)}, {0x28, dd_screen::le32(1)}, {0x30, "1"}})}));
  for (const auto &[name, field, incr] : {std::tuple{kByte, "PN BYTE", 10}, std::tuple{kPacked, "PN PACKED", 1}})
    ASSERT_NO_FATAL_FAILURE(
        pt_kit::define(t, name, {{1, {.images = 1, .key = true, .seq = field, .incr = incr}}}, {}, {dflt},
                       pc_procs::pcf("FST", "PCFN") + ok + pc_procs::patch{{dproc::kDfltMode, "1 "}}));
  struct rec {
    const char *code;
    u8 byte;
    i32 packed;
  };
  struct {
    const char *what;
    bool packed;             // IPN3 on its own, else IPN1 under R01
    std::vector<rec> there;  // PN QTY "LAST"
    i32 want;                // the number shown
    bool overflow;
    rec entered;  // the key the user enters after an overflow
    const char *file;
  } cases[] = {
      {"1 byte: 240 plus 10, R02's 255 apart",
       false,
       {{"R01", 1, 1}, {"R01", 240, 2}, {"R02", 255, 3}},
       250,
       false,
       {nullptr, 0, 9},
       "R01/1/1/LAST R01/240/2/LAST R01/250/9/DFLT R02/255/3/LAST"},
      {"1 byte: 250 plus 10",
       false,
       {{"R01", 1, 1}, {"R01", 250, 2}, {"R02", 5, 3}},
       250,
       true,
       {nullptr, 7, 4},
       "R01/1/1/LAST R01/7/4/DFLT R01/250/2/LAST R02/5/3/LAST"},
      {"3 digits packed: 997 plus 1",
       true,
       {{"R01", 1, 5}, {"R02", 1, 997}},
       998,
       false,
       {"R03", 1, 0},
       "R01/1/5/LAST R02/1/997/LAST R03/1/998/DFLT"},
      {"3 digits packed: 999 plus 1",
       true,
       {{"R01", 1, 5}, {"R02", 1, 998}, {"R03", 1, 999}},
       999,
       true,
       {"R04", 1, 6},
       "R01/1/5/LAST R02/1/998/LAST R03/1/999/LAST R04/1/6/DFLT"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    pt_kit::on_main = [&](PCB *pcb) {
      if (name_of(pcb) == kByteParent) {
        *pi_slot(pcb, kSlotDefaultMode, 1) = 3;
        pt_kit::put_records(pcb, {1});
        return;
      }
      *pi_slot(pcb, kSlotDefaultMode, 1) = 1;
      replace_all(pcb, dd_testing::kPcfnLen, c.there.size(), [&](u8 *r, size_t i) {
        const rec &x = c.there[i];
        ut_cpy_fill(r + pcfn::kCode, x.code, 6);
        r[pcfn::kByte] = x.byte;
        EXPECT_TRUE(pd_cvp(r + pcfn::kPacked, 2, x.packed));
        std::memcpy(r + pcfn::kQty, "LAST", 4);
      });
    };
    std::string shown, file;
    bool overflow = false;
    int frame = 0;
    at_image = [&](PCB *pcb) {
      if (name_of(pcb) == kByteParent) return;
      u8 *r = rec_of(pcb);
      if (++frame == 2) {
        file = pcfn_records(pcb);
        pt_kit::images = {kFrPrev};
        return;
      }
      shown = std::to_string(c.packed ? pd_cvb(r + pcfn::kPacked, 2) : r[pcfn::kByte]) + " " + trim(r + pcfn::kQty, 4) +
              " " + std::to_string(fp::phase(pcb));
      overflow = pt_kit::message_lines(pcb).find(pt_kit::message(kMsgIpSeqOverflow)) != std::string::npos;
      // The user enters the rest of the record, and after an overflow a
      // number in place of the one the field cannot hold.
      if (c.entered.code != nullptr) ut_cpy_fill(r + pcfn::kCode, c.entered.code, 6);
      if (c.overflow || c.packed) r[pcfn::kByte] = c.entered.byte;
      if (c.overflow || !c.packed) {
        ASSERT_TRUE(pd_cvp(r + pcfn::kPacked, 2, c.entered.packed));
      }
      pt_kit::images = {kFrNext};
    };
    if (c.packed) {
      run(kPacked, {kFrNext});
    } else {
      run(kByteParent, {kFrNext});
    }
    EXPECT_EQ(shown, std::to_string(c.want) + " DFLT 1");
    EXPECT_EQ(overflow, c.overflow);
    EXPECT_EQ(file, c.file) << ::testing::PrintToString(seen);
  }
}

// What a frame does before it answers: enter a key ("K" code and number),
// change the text ("T" text).
struct act {
  char what = 0;
  const char *code = nullptr;
  u32 number = 0;
};

// The codes and texts (or another field) of PCFA's records, "CODE:TEXT"
// in key order.
std::string pcfa_records(PCB *pcb, u16 field = pcfa::kText, u16 len = 10) {
  return each_record(pcb, dd_testing::kPcfaLen,
                     [&](const u8 *rec) { return trim(rec, 6) + ":" + trim(rec + field, len); });
}

// Changes, deletions and the next record in key-entry processes: the
// states at each frame and the file afterwards.
TEST_F(Loop, ChangeDeleteAndNext) {
  struct step {
    i32 result;
    const char *key = nullptr;   // entered first
    const char *text = nullptr;  // PA TEXT set first
  };
  struct {
    const char *what;
    u8 mode;
    char auto_rdnxt;
    std::vector<step> steps;
    const char *want;  // the states, "," between
    const char *file;
    bool last;                    // 300670 given
    const char *users = nullptr;  // PA USER, which a rewrite stamps, and
                                  // R02 read for a change elsewhere after
  } cases[] = {
      {"a changed record is rewritten",
       4,
       '0',
       {{kFrNext, "R02"}, {kFrNext, nullptr, "NEW"}},
       "4/6 ,4/7 R02,4/6 ",
       "R01: R02:NEW R03:",
       false,
       "R01: R02:USR R03:"},
      {"an unchanged one is not",
       4,
       '0',
       {{kFrNext, "R02"}, {kFrNext}},
       "4/6 ,4/7 R02,4/6 ",
       "R01: R02: R03:",
       false,
       "R01: R02: R03:"},
      {"delete, AUTO READNEXT blank: key entry",
       2,
       ' ',
       {{kFrNext, "R02"}, {kFrAckDel}},
       "2/6 ,2/2 R02,2/6 ",
       "R01: R03:",
       false},
      {"delete, AUTO READNEXT '1': the next", 2, '1', {{kFrAckDel}}, "2/2 R01,2/2 R02", "R02: R03:", false},
      {"NEXT RECORD with '0' and past the last",
       3,
       '0',
       {{kFrNext, "R02"}, {kFrNextRecord}, {kFrNextRecord}},
       "3/6 ,3/3 R02,3/3 R03,3/6 ",
       "R01: R02: R03:",
       true},
      {"ENTER with '1' goes on",
       4,
       '1',
       {{kFrNext}, {kFrNext}, {kFrNext}},
       "4/7 R01,4/7 R02,4/7 R03,4/6 ",
       "R01: R02: R03:",
       true,
       "R01: R02: R03:"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    pt_kit::on_main = [&](PCB *pcb) {
      *pi_slot(pcb, kSlotDefaultMode, 1) = c.mode;
      set_pdf7(pcb, pdf::kPdfAutoReadnext, c.auto_rdnxt);
      pt_kit::put_records(pcb, {1, 2, 3});
    };
    size_t frame = 0;
    std::string msgs, file, users, other;
    at_image = [&](PCB *pcb) {
      msgs = pt_kit::message_lines(pcb);
      file = pcfa_records(pcb);
      users = pcfa_records(pcb, pcfa::kUser, 3);
      if (frame == c.steps.size() && c.users != nullptr) {
        enter_key(pcb, "R02", 2);
        const len_str &root = com->inst_paths[1];
        velt_test::child o({VELT_PCF, std::string(root.str.get(), root.len), kKeyed,
                            pc_testing::hex(rec_of(pcb), pcfa::kClass), std::to_string(pcfa::kCount), "1", "read", "-",
                            "DB1"});
        other = o.read_line();
      }
      if (frame < c.steps.size()) {
        const step &s = c.steps[frame];
        if (s.key != nullptr) enter_key(pcb, s.key, static_cast<u32>(std::stoul(s.key + 1)));
        if (s.text != nullptr) ut_cpy_fill(rec_of(pcb) + pcfa::kText, s.text, 50);
      }
      ++frame;
    };
    std::vector<i32> results;
    for (const step &s : c.steps) results.push_back(s.result);
    results.push_back(kFrPrev);
    EXPECT_EQ(run(kKeyed, results), kEndPrevious);
    std::string got;
    for (const std::string &s : seen) got += (got.empty() ? "" : ",") + s;
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(file, c.file);
    EXPECT_EQ(msgs.find(pt_kit::message(kMsgIpLastRecord)) != std::string::npos, c.last) << msgs;
    if (c.users != nullptr) {
      EXPECT_EQ(users, c.users);
      EXPECT_EQ(other, "read 1 0 0");
    }
  }
}

// The mode keys in key entry and under the scrolling window, and refused
// by the profile: the refused mode's message, mode and phase as they were.
TEST_F(Loop, ModeKeys) {
  struct {
    i32 key;
    bool refused;
    const char *want;
    bool scroll = false;  // the scrolling fixture in place of key entry
  } cases[] = {
      {kFrAddMode, false, "1/1 "},          {kFrDelMode, false, "2/6 "},         {kFrInqMode, false, "3/6 "},
      {kFrChgMode, false, "4/6 "},          {kFrAddMode, true, "3/6 "},          {kFrDelMode, true, "3/6 "},
      {kFrChgMode, true, "3/6 "},           {kFrInqMode, true, "3/6 "},          {kFrAddMode, false, "1/1 ", true},
      {kFrDelMode, false, "2/2 R01", true}, {kFrInqMode, false, "3/6 ", true},   {kFrChgMode, false, "4/7 R01", true},
      {kFrAddMode, true, "3/3 R01", true},  {kFrChgMode, true, "3/3 R01", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + (c.refused ? " refused" : "") + (c.scroll ? " scrolling" : ""));
    pt_kit::on_main = [&](PCB *pcb) {
      *pi_slot(pcb, kSlotDefaultMode, 1) = 3;
      set_pdf7(pcb, pdf::kPdfAutoReadnext, '0');
      pt_kit::put_records(pcb, {1, 2, 3});
      em *m = pcb->module.get();
      m->add_secr = m->del_secr = m->chg_secr = c.refused ? 13 : -1;
      m->del_ok = 1;
      rt_testing::pcf_restrict(pcb);
      fp::set_byte(pcb, pdf::PDF5, pdf::kPdfOperationalPhase, 2);
    };
    std::string msgs;
    at_image = [&](PCB *pcb) { msgs = pt_kit::message_lines(pcb); };
    run(c.scroll ? pt_kit::kIpS : kKeyed, {c.key});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], c.scroll ? "3/3 R01" : "3/6 ");
    EXPECT_EQ(seen[1], c.want);
    const bool refusal = c.refused && c.key != kFrInqMode;
    const u32 said = c.key == kFrAddMode ? kMsgIpAddRefused : c.key == kFrDelMode ? kMsgIpDelRefused : kMsgIpChgRefused;
    EXPECT_EQ(msgs.find(pt_kit::message(said)) != std::string::npos, refusal) << msgs;
  }
}

// The lines of PCFL, "CODE/LINE" in key order, through a stream of the
// whole file; on the way in, the lines given (PL QTY "E5" for a line
// above 1000, its number 1000 less) replace them.
std::string pcfl_lines(PCB *pcb, const std::vector<std::pair<const char *, u16>> &put = {}, bool replace = false) {
  if (replace) {
    replace_all(pcb, dd_testing::kPcflLen, put.size(), [&](u8 *rec, size_t i) {
      const auto &[code, line] = put[i];
      ut_cpy_fill(rec, code, 6);
      put_u16le(rec + kPlLine, static_cast<u16>(line % 1000));
      std::memcpy(rec + kPlQty, line > 1000 ? "E5  " : "    ", 4);
    });
  }
  return each_record(pcb, dd_testing::kPcflLen,
                     [](const u8 *r) { return trim(r, 6) + "/" + std::to_string(get_u16le(r + kPlLine)); });
}

// One record without key entry: the first finished frame ends with END; a
// missing record in change mode is added, then the process ends. READ
// STATUS 200350 in key entry reads at once, without the frame, the default
// record or event point 2.
TEST_F(Loop, OneRecordAndReadAtOnce) {
  pt_kit::on_main = [](PCB *pcb) {
    *pi_slot(pcb, kSlotDefaultMode, 1) = 4;
    pt_kit::put_records(pcb, {1, 2});
  };
  EXPECT_EQ(run(kOneRec, {kFrNext}), kEndEnd);
  EXPECT_EQ(::testing::PrintToString(seen), "{ \"4/7 R01\" }");

  std::string file;
  pt_kit::on_main = [](PCB *pcb) {
    *pi_slot(pcb, kSlotDefaultMode, 1) = 4;
    pt_kit::put_records(pcb, {});
  };
  at_image = [&](PCB *pcb) { enter_key(pcb, "R07", 7); };
  pt_kit::on_end = nullptr;
  EXPECT_EQ(run(kOneRec, {kFrNext}), kEndEnd);
  EXPECT_EQ(::testing::PrintToString(seen), "{ \"1/1 \" }");
  u32 read_status = 1;
  at_image = [&](PCB *pcb) { read_status = get_u32le(fp::field(pcb, pdf::PDF6, pdf::kPdfReadStatus, 4)); };
  // The key entered before the loop is read as it is: no default record
  // over it.
  pt_kit::on_main = [&](PCB *pcb) {
    file = pcfa_records(pcb);
    pt_kit::put_records(pcb, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    *pi_slot(pcb, kSlotDefaultMode, 1) = 3;
    set_pdf7(pcb, pdf::kPdfAutoReadnext, '0');
    put_u32le(fp::field(pcb, pdf::PDF6, pdf::kPdfReadStatus, 4), kIpReadAtOnce);
    enter_key(pcb, "R07", 7);
  };
  EXPECT_EQ(run(kKeyed, {kFrPrev}), kEndPrevious);
  EXPECT_EQ(::testing::PrintToString(seen), "{ \"3/3 R07\" }");
  EXPECT_EQ(file, "R07:") << "the one-record process's add";
  EXPECT_EQ(read_status, 0u);
  // Event point 2 (IPL's sets PL QTY) does not run before the read; it
  // runs when key entry comes back.
  pt_kit::traces.clear();
  at_image = nullptr;
  pt_kit::on_main = [](PCB *pcb) {
    pcfl_lines(pcb, {{"R01", 1}, {"R01", 2}}, true);
    *pi_slot(pcb, kSlotDefaultMode, 1) = 3;
    set_pdf7(pcb, pdf::kPdfAutoReadnext, '0');
    put_u32le(fp::field(pcb, pdf::PDF6, pdf::kPdfReadStatus, 4), kIpReadAtOnce);
    ut_cpy_fill(rec_of(pcb), "R01", 6);
    put_u16le(rec_of(pcb) + kPlLine, 2);
  };
  std::vector<std::string> ran;  // the event points run before each frame
  at_image = [&](PCB *) { ran.push_back(pt_kit::event_points()); };
  EXPECT_EQ(run(kLines, {kFrNext, kFrPrev}), kEndPrevious);
  EXPECT_EQ(::testing::PrintToString(seen), "{ \"3/3 R01\", \"3/6 \" }");
  EXPECT_EQ(::testing::PrintToString(ran), "{ \"\", \"2\" }");
}

// A deletion over its lines: the automatic run deletes the lines of the
// record's code; a line it cannot delete ends it with 37, so the deletion
// of the record fails with 200860 and the lines after it stay.
TEST_F(Loop, DeleteCascade) {
  struct {
    const char *what;
    u16 failing;  // the line whose deletion fails, 0 none
    const char *lines, *records;
  } cases[] = {
      {"every line deleted", 0, "R02/1", "R02:"},
      {"the second line fails", 2, "R01/3 R02/1", "R01: R02:"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string lines, records;
    pt_kit::on_main = [&](PCB *pcb) {
      if (name_of(pcb) == kLines) return;
      *pi_slot(pcb, kSlotDefaultMode, 1) = 2;
      set_pdf7(pcb, pdf::kPdfAutoReadnext, '1');
      pt_kit::put_records(pcb, {1, 2});
    };
    // The lines, put through IPL run alone before.
    pt_kit::on_main = [&, outer = pt_kit::on_main](PCB *pcb) {
      if (name_of(pcb) == kLines && pcb->inv.auto_mode == 0 && pcb->inv.parent.get() == nullptr) {
        const u16 f = c.failing;
        pcfl_lines(pcb,
                   {{"R01", static_cast<u16>(f == 1 ? 1001 : 1)},
                    {"R01", static_cast<u16>(f == 2 ? 1002 : 2)},
                    {"R01", 3},
                    {"R02", 1}},
                   true);
        return;
      }
      outer(pcb);
    };
    run(kLines, {kFrPrev});
    const u32 end = run(kDeleter, {kFrAckDel, kFrPrev});
    const std::string states = ::testing::PrintToString(seen);
    pt_kit::on_main = [&](PCB *pcb) {
      if (name_of(pcb) == kLines) lines = pcfl_lines(pcb);
      if (name_of(pcb) == kKeyed) records = pcfa_records(pcb);
    };
    run(kLines, {kFrPrev});
    run(kKeyed, {kFrPrev});
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(records, c.records);
    EXPECT_EQ(end, c.failing != 0 ? kEndPrevious : kEndEnd) << states;
  }
}

// The modification log a process writes: its own with OPERATIONAL PHASE 3,
// or 2 and a print name; none without a parent; its input parent's, whose
// ELEMENT file it opens.
TEST_F(Loop, TheLogOwner) {
  // IPRP runs IPP as a related process: IPP's automatic child IPL writes
  // into IPP's log.
  constexpr const char *kRelParent = "IPRP";
  using pc_procs::operator+;
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(
      kTypeInput, kRelParent, {{1, {.images = 1}}},
      {pt_kit::child_def{1, 0, 1, kTypeInput, "TST", kParent, {{pt_kit::dchld::kKind, dd_screen::byte(1)}}}}, {},
      pc_procs::pcf("FST", "PCFA") + pc_procs::patch{{dproc::kAddOk, "1"}, {dproc::kChgOk, "1"}}));
  struct {
    const char *what;
    const char *run;  // the process run
    u8 op;
    const char *print;
    const char *want;  // "NAME:OWNER" of each input process, ELEMENT open "+"
  } cases[] = {
      {"phase 3; none without a parent", kRelated, 3, "        ", "IPR:- IPL:IPL+"},
      {"phase 2 without a print name", kRelated, 2, "        ", "IPR:- IPL:-"},
      {"phase 2 with one", kRelated, 2, "PRT1    ", "IPR:- IPL:IPL+"},
      {"a child takes its input parent's", kParent, 3, "PRT1    ", "IPP:- IPL:-"},
      {"a child writes into its input parent's", kRelParent, 3, "        ", "IPRP:- IPP:IPP+ IPL:IPP+"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    pt_kit::on_main = [&](PCB *pcb) {
      fp::set_byte(pcb, pdf::PDF5, pdf::kPdfOperationalPhase, c.op);
      if (pcb->inv.type != kTypeInput) return;
      std::memcpy(pcb->module->text1096, c.print, 8);
      *pi_slot(pcb, kSlotDefaultMode, 1) = 3;
      if (name_of(pcb) != kLines && pcb->inv.parent.get() == nullptr) pt_kit::put_records(pcb, {1});
    };
    std::string got;
    at_image = [&](PCB *pcb) {
      const PCB *o = pcb->mlog_owner.get();
      if (got.find(name_of(pcb) + ":") != std::string::npos) return;
      got += (got.empty() ? "" : " ") + name_of(pcb) + ":" + (o != nullptr ? name_of(o) : "-") +
             (o != nullptr && pcb->elem_arb.get() != nullptr ? "+" : "");
      if (name_of(pcb) == kLines) pt_kit::images = {kFrPrev};
    };
    run(c.run, {kFrNext, kFrNext});
    EXPECT_EQ(got, c.want);
  }
}

// The automatic run starts no log of its own: IPD1's deletion runs IPL
// over its lines as a related process in OPERATIONAL PHASE 3, where a
// process started by a frame would log.
TEST_F(Loop, TheAutomaticRunStartsNoLog) {
  constexpr const char *kRelDeleter = "IPD1";
  using pc_procs::operator+;
  const u8 t = kTypeInput;
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(
      t, kRelDeleter, {{1, {.images = 1}}},
      {pt_kit::child_def{1, 0, 1, t, "TST", kLines, {{0x73, "1"}, {pt_kit::dchld::kKind, dd_screen::byte(1)}}}}, {},
      pc_procs::pcf("FST", "PCFA") +
          pc_procs::patch{{dproc::kAddOk, "1"}, {dproc::kChgOk, "1"}, {dproc::kDelOk, "1"}}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put(
      "SELECT",
      {dd_query::select(t, kRelDeleter, 1, "FST", "PL CODE", "",
                        dd_query::second_field("FST", "PA CODE") +
                            pc_procs::patch{{0x20, dd_screen::le32(1)}, {0x28, dd_screen::le32(1)}, {0x30, "1"}})}));
  pt_kit::on_main = [&](PCB *pcb) {
    fp::set_byte(pcb, pdf::PDF5, pdf::kPdfOperationalPhase, 3);
    if (name_of(pcb) == kLines) {
      if (pcb->inv.auto_mode == 0) pcfl_lines(pcb, {{"R01", 1}, {"R01", 2}, {"R02", 1}}, true);
      return;
    }
    *pi_slot(pcb, kSlotDefaultMode, 1) = 2;
    set_pdf7(pcb, pdf::kPdfAutoReadnext, '1');
    pt_kit::put_records(pcb, {1, 2});
  };
  run(kLines, {kFrPrev});
  // The owner the automatic run has at each record it deletes.
  std::string owners;
  pt_kit::on_trace = [&](u32, PCB *pcb) {
    if (pcb == nullptr || pcb->inv.auto_mode == 0 || name_of(pcb) != kLines) return;
    const PCB *o = pcb->mlog_owner.get();
    const std::string owner = o != nullptr ? name_of(o) : "-";
    if (owners.find(owner) == std::string::npos) owners += owner;
  };
  run(kRelDeleter, {kFrAckDel, kFrPrev});
  pt_kit::on_trace = nullptr;
  std::string lines;
  pt_kit::on_main = [&](PCB *pcb) { lines = pcfl_lines(pcb); };
  run(kLines, {kFrPrev});
  EXPECT_EQ(lines, "R02/1") << "the automatic run ran";
  EXPECT_EQ(owners, "-");
}

// Another engine process (velt_pcf in DB1) holds R02: a key read in change
// mode shows it in the inquire phase with the hold's status as message;
// once the other process has let it go, the same key reads it for a
// change.
TEST_F(Loop, ARecordHeldByAnotherProcess) {
  static std::unique_ptr<velt_test::child> holder;
  const len_str &root = com->inst_paths[1];
  const std::string at(root.str.get(), root.len), signal = at + "/held.signal";
  pt_kit::on_main = [&](PCB *pcb) {
    *pi_slot(pcb, kSlotDefaultMode, 1) = 4;
    set_pdf7(pcb, pdf::kPdfAutoReadnext, '0');
    pt_kit::put_records(pcb, {1, 2, 3});
    enter_key(pcb, "R02", 2);
    holder = hold(pcb, signal);
  };
  int frame = 0;
  std::string msgs;
  at_image = [&](PCB *pcb) {
    ++frame;
    if (frame == 1 || frame == 3) enter_key(pcb, "R02", 2);
    if (frame != 2) return;
    msgs = pt_kit::message_lines(pcb);
    std::ofstream(signal) << "go\n";
    EXPECT_EQ(holder->read_line(), "rewrite 1 0 0");
    EXPECT_EQ(holder->read_line(), "released");
    EXPECT_EQ(holder->read_line(), "done 1");
  };
  EXPECT_EQ(run(kKeyed, {kFrNext, kFrNext, kFrNext, kFrPrev}), kEndPrevious);
  EXPECT_EQ(::testing::PrintToString(seen), "{ \"4/6 \", \"4/3 R02\", \"4/6 \", \"4/7 R02\" }");
  EXPECT_NE(msgs.find(pt_kit::message(kFsHeldElsewhere)), std::string::npos) << msgs;
  holder.reset();
}

// The module's sequence-field descriptor set by hand, its increment
// cleared: where the increment goes.
// Out of line: the optimiser takes a clear of a record in the engine region
// for one outside any object.
[[gnu::noinline]] void clear_bytes(u8 *p, u32 len) { std::memset(p, 0, len); }

u8 *set_seq(em *m, u8 type, u16 width, u8 digits, u32 off) {
  u8 *b = m->auto_key;
  clear_bytes(b, sizeof m->auto_key);
  b[em_seq::kType] = type;
  put_u16le(b + em_seq::kWidth, width);
  b[em_seq::kInt] = digits;
  put_u32le(b + em_seq::kOff, off);
  return b + em_seq::kIncr;
}

// The increment added in the field's own range: a carry out of a 1-byte
// or 2-byte field, a 4-byte field past 2,147,483,647, a packed field that
// cannot hold the sum or has more digits than designed are an overflow,
// the field as it was; digit counts the field cannot hold are a damaged
// module.
TEST_F(Loop, SequenceIncrements) {
  struct {
    u8 type, width, digits;
    u32 off;
    i64 value;
    i32 incr;
    bool ok;
    i64 after;
  } cases[] = {
      {5, 1, 3, pcfa::kCount, 245, 10, true, 255},
      {5, 1, 3, pcfa::kCount, 250, 10, false, 250},
      {5, 2, 5, pcfa::kCount, 65535, 1, false, 65535},
      {5, 4, 10, pcfa::kClass, 2147483646, 1, true, 2147483647},
      {5, 4, 10, pcfa::kClass, 2147483647, 1, false, 2147483647},
      {5, 4, 9, pcfa::kClass, 999999999, 1, false, 999999999},
      {8, 2, 3, pcfa::kAmount, 999, 1, false, 999},
      {8, 3, 3, pcfa::kAmount, 999, 1, false, 999},
      {8, 3, 3, pcfa::kAmount, 998, 1, true, 999},
      {12, 5, 9, pcfa::kAmount, 41, 9, true, 50},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.width) + " " + std::to_string(c.value) + "+" +
                 std::to_string(c.incr));
    bool ok = !c.ok;
    i64 after = -1;
    pt_kit::on_main = [&](PCB *pcb) {
      em *m = pcb->module.get();
      u8 *incr = set_seq(m, c.type, c.width, c.digits, c.off);
      u8 *f = rec_of(pcb) + c.off;
      if (c.type == 5) {
        put_u32le(incr, static_cast<u32>(c.incr));
        std::memcpy(f, &c.value, c.width);
      } else {
        ASSERT_TRUE(pd_cvp(incr, 16, c.incr));
        ASSERT_TRUE(pd_cvp(f, c.width, static_cast<i32>(c.value)));
      }
      ok = find_nxt_sno(pcb, false);
      after = 0;
      if (c.type == 5)
        std::memcpy(&after, f, c.width);
      else
        after = pd_cvb(f, c.width);
      std::memset(m->auto_key, 0, sizeof m->auto_key);
    };
    run(kKeyed, {kFrPrev});
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(after, c.after);
  }
  // Digit counts a field cannot hold.
  struct {
    u8 type, width, digits;
  } damaged[] = {{5, 1, 4}, {5, 2, 6}, {8, 3, 6}, {8, 16, 32}, {5, 3, 5}};
  for (const auto &d : damaged) {
    SCOPED_TRACE(std::to_string(d.type) + "/" + std::to_string(d.width) + " " + std::to_string(d.digits));
    pt_kit::sys_errors.clear();
    pt_kit::on_main = [&](PCB *pcb) {
      set_seq(pcb->module.get(), d.type, d.width, d.digits, pcfa::kText);
      find_nxt_sno(pcb, false);
    };
    EXPECT_EQ(run(kKeyed, {kFrPrev}) % 1000, 4u);
    EXPECT_FALSE(pt_kit::sys_errors.empty());
  }
}

// A child run in the add phase: the new record is written first, and
// the child runs over it.
TEST_F(Loop, AChildOfANewRecord) {
  pt_kit::on_main = [&](PCB *pcb) {
    if (name_of(pcb) != kParent) return;
    *pi_slot(pcb, kSlotDefaultMode, 1) = 1;
    pcb->module->chg_ok = 0;
    pt_kit::put_records(pcb, {});
  };
  std::string file = "-";
  at_image = [&](PCB *pcb) {
    if (name_of(pcb) == kLines) {
      file = pcfa_records(pcb->inv.parent.get());
      pt_kit::images = {kFrPrev};
      return;
    }
    if (fp::phase(pcb) == 1) enter_key(pcb, "R05", 5);
  };
  run(kParent, {kFrNext, kFrPrev});
  EXPECT_EQ(file, "R05:") << ::testing::PrintToString(seen);
  EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
}

// R02 of the parent's PCFA deleted through a stream of its own: "0", or
// the status.
std::string delete_r02(PCB *parent) {
  auto *fi = static_cast<fi_blk *>(parent->pcf_blk.get());
  arb *s = FM_ATTACH(fi->fi_arb.get(), fm_fad, com->level);
  if (s == nullptr) return "no stream";
  u8 rec[dd_testing::kPcfaLen];
  std::memset(rec, ' ', sizeof rec);
  ut_cpy_fill(rec + pcfa::kCode, "R02", 6);
  u8 *p = rec + pcfa::kNumber;
  std::memset(p, 0, 5);
  p[4] = static_cast<u8>(2 << 4 | (com->pd_0[7] & 0x0F));
  s->rec = rec;
  s->max_len = sizeof rec;
  s->key_num = 0;
  s->key_end = nullptr;
  s->options = kAoEqual | kAoHold | kAoHoldMode;
  const std::string out = fm_read(s) && fm_del(s) ? "0" : std::to_string(s->status);
  fm_detach(s);
  return out;
}

// A child of a keyed record: in the add phase the record is written first
// (a duplicate key refuses the child); in the change phase a changed record
// is rewritten, an unchanged one let go; after the child the record is
// read again, and one the child deleted leaves the inquire phase.
TEST_F(Loop, ChildrenOfAKeyedRecord) {
  struct {
    const char *what;
    u8 mode;
    const char *text;    // PA TEXT set before the frame ends
    bool del;            // the child deletes R02
    const char *child;   // the file and R02's hold seen in the child, "-" not run
    const char *states;  // the states at each frame, the child's (1/1) among them
    u32 msg;             // a message the parent shows, 0 none
  } cases[] = {
      {"add over a key there", 1, nullptr, false, "-", R"({ "1/1 ", "1/1 ", "1/1 " })", kFsDupKey},
      {"change, unchanged", 4, nullptr, false, "R01: R02: read 1 0 0", R"({ "4/6 ", "4/7 R02", "1/1 ", "4/7 R02" })",
       0},
      {"change, changed", 4, "NEW", false, "R01: R02:NEW read 1 0 0", R"({ "4/6 ", "4/7 R02", "1/1 ", "4/7 R02" })", 0},
      {"change, deleted by the child", 4, nullptr, true, "R01: R02: 0", R"({ "4/6 ", "4/7 R02", "1/1 ", "4/3 R02" })",
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    pt_kit::on_main = [&](PCB *pcb) {
      if (name_of(pcb) != kKeyedParent) return;
      *pi_slot(pcb, kSlotDefaultMode, 1) = c.mode;
      set_pdf7(pcb, pdf::kPdfAutoReadnext, '0');
      pt_kit::put_records(pcb, {1, 2});
    };
    std::string child = "-", msgs;
    int frame = 0;
    at_image = [&](PCB *pcb) {
      if (name_of(pcb) == kLines) {
        PCB *parent = pcb->inv.parent.get();
        child = pcfa_records(parent);
        if (c.del) {
          child += " " + delete_r02(parent);
        } else {
          // Another engine process reads the record for a change.
          const len_str &root = com->inst_paths[1];
          velt_test::child other({VELT_PCF, std::string(root.str.get(), root.len), kKeyed,
                                  pc_testing::hex(rec_of(parent), pcfa::kClass), std::to_string(pcfa::kCount), "1",
                                  "read", "-", "DB1"});
          child += " " + other.read_line();
        }
        pt_kit::images = {kFrPrev};
        return;
      }
      if (++frame == 1) enter_key(pcb, "R02", 2);
      if (frame == 2 && c.text != nullptr) ut_cpy_fill(rec_of(pcb) + pcfa::kText, c.text, 50);
      if (frame == 3) msgs = pt_kit::message_lines(pcb);
    };
    run(kKeyedParent, {kFrNext, kFrNext, kFrPrev});
    EXPECT_EQ(child, c.child) << ::testing::PrintToString(seen);
    EXPECT_EQ(::testing::PrintToString(seen), c.states);
    if (c.msg != 0) {
      EXPECT_NE(msgs.find(pt_kit::message(c.msg)), std::string::npos) << msgs;
    }
  }
}

// The automatic runs over the lines of one code: a changed code moves
// every line of the old one (each rewritten), a deletion deletes them;
// other codes' lines stay. A line whose rewrite fails ends the run with 37:
// the lines after it stay, and the parent's change reports 200860.
TEST_F(Loop, AutomaticRunsOverLines) {
  struct {
    const char *what;
    u8 mode;
    i32 result;
    const char *code;  // the code changed to, null none
    const char *lines, *records;
    bool clash = false;  // R03 has a line 1 already: the first line's rewrite fails
  } cases[] = {
      {"a changed code", 4, kFrNext, "R03", "R02/1 R03/1 R03/2", "R02: R03:"},
      {"a deletion", 2, kFrAckDel, nullptr, "R02/1", "R02:"},
      {"a line that cannot move stops the run", 4, kFrNext, "R03", "R01/1 R01/2 R02/1 R03/1", "R02: R03:", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    pt_kit::on_main = [&](PCB *pcb) {
      if (name_of(pcb) == kLines && pcb->inv.auto_mode == 0 && pcb->inv.parent.get() == nullptr) {
        std::vector<std::pair<const char *, u16>> put = {{"R01", 1}, {"R01", 2}, {"R02", 1}};
        if (c.clash) put.emplace_back("R03", 1);
        pcfl_lines(pcb, put, true);
      }
      if (name_of(pcb) != kCascader) return;
      *pi_slot(pcb, kSlotDefaultMode, 1) = c.mode;
      set_pdf7(pcb, pdf::kPdfAutoReadnext, '1');
      pt_kit::put_records(pcb, {1, 2});
    };
    run(kLines, {kFrPrev});
    std::string msgs;
    at_image = [&](PCB *pcb) {
      if (name_of(pcb) == kLines) {
        pt_kit::images = {kFrPrev};
        return;
      }
      msgs = pt_kit::message_lines(pcb);
      if (c.code != nullptr && trim(rec_of(pcb) + pcfa::kCode, 6) == "R01")
        ut_cpy_fill(rec_of(pcb) + pcfa::kCode, c.code, 6);
    };
    run(kCascader, {c.result, kFrPrev});
    const std::string states = ::testing::PrintToString(seen);
    // The parent's rewrite reports the run that stopped.
    EXPECT_EQ(msgs.find(pt_kit::message(kPcfChildFatal)) != std::string::npos, c.clash) << msgs;
    std::string lines, records;
    at_image = nullptr;
    pt_kit::on_main = [&](PCB *pcb) {
      if (name_of(pcb) == kLines) lines = pcfl_lines(pcb);
      if (name_of(pcb) == kKeyed) records = pcfa_records(pcb);
    };
    run(kLines, {kFrPrev});
    run(kKeyed, {kFrPrev});
    EXPECT_EQ(lines, c.lines) << states;
    EXPECT_EQ(records, c.records) << states;
  }
}

// After a run that changes and deletes records on disk, the verifier finds
// the primary file sound.
TEST_F(Loop, TheFileVerifiedAfterARun) {
  pt_kit::on_main = [&](PCB *pcb) {
    *pi_slot(pcb, kSlotDefaultMode, 1) = 4;
    set_pdf7(pcb, pdf::kPdfAutoReadnext, '0');
    std::vector<u32> numbers;
    for (u32 n = 1; n <= 300; ++n) numbers.push_back(n);
    pt_kit::put_records(pcb, numbers);
  };
  // R02 changed, then R03 deleted.
  int frame = 0;
  at_image = [&](PCB *pcb) {
    ++frame;
    if (frame == 1) enter_key(pcb, "R02", 2);
    if (frame == 2) ut_cpy_fill(rec_of(pcb) + pcfa::kText, "NEW", 50);
    if (frame == 4) enter_key(pcb, "R03", 3);
  };
  EXPECT_EQ(run(kKeyed, {kFrNext, kFrNext, kFrDelMode, kFrNext, kFrAckDel, kFrPrev}), kEndPrevious);
  EXPECT_EQ(::testing::PrintToString(seen), R"({ "4/6 ", "4/7 R02", "4/6 ", "2/6 ", "2/2 R03", "2/6 " })");
  std::string file;
  pt_kit::on_main = [&](PCB *pcb) { file = pcfa_records(pcb).substr(0, 22); };
  at_image = nullptr;
  run(kKeyed, {kFrPrev});
  EXPECT_EQ(file, "R01: R02:NEW R04: R05:");
  const len_str &root = com->inst_paths[1];
  const std::string dir = std::string(root.str.get(), root.len) + "/DB1/FST/Data";
  const std::string cmd = "cd '" + dir + "' && " + VELT_VELTUTIL + " -v=PCFA >verify.out 2>&1";
  const int st = std::system(cmd.c_str());
  std::ifstream in(dir + "/verify.out");
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(WIFEXITED(st)) << out;
  EXPECT_EQ(WEXITSTATUS(st), 1) << out;
}

// Key entry with a dynakey on PA TEXT active: records read by its
// segments, PA TEXT "Tn" of record 10 - n; nothing entered reads the first
// in its order, a text its record.
TEST_F(Loop, KeyEntryByADynakey) {
  struct {
    const char *text;  // entered, null: nothing
    const char *want;
  } cases[] = {{nullptr, "3/3 R09"}, {"T3", "3/3 R07"}, {"T8", "3/3 R02"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "-");
    pt_kit::on_main = [&](PCB *pcb) {
      *pi_slot(pcb, kSlotDefaultMode, 1) = 3;
      set_pdf7(pcb, pdf::kPdfAutoReadnext, '0');
      pt_kit::put_records(pcb, {1, 2, 3, 4, 5, 6, 7, 8, 9});
      for (u32 n = 1; n <= 9; ++n) {
        ASSERT_NO_FATAL_FAILURE(pt_kit::rewrite_record(pcb, n, ("T" + std::to_string(10 - n)).c_str()));
      }
      dyna_fld f{};
      f.data = rec_of(pcb) + pcfa::kText;
      f.type = ET_ALP;
      f.len = 50;
      f.order = kAscending;
      ut_cpy_fill(f.name, "PA TEXT", 7);
      ASSERT_EQ(pi_dyna_add(pcb, &f), 1);
    };
    at_image = [&](PCB *pcb) {
      if (seen.size() == 1 && c.text != nullptr) ut_cpy_fill(rec_of(pcb) + pcfa::kText, c.text, 50);
    };
    run(kKeyed, {kFrNext, kFrPrev});
    EXPECT_EQ(::testing::PrintToString(seen), std::string(R"({ "3/6 ", ")") + c.want + "\" }");
  }
}

}  // namespace ip_loop_test
}  // namespace
