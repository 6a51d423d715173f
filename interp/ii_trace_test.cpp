// The run-time trace over a loaded fixture process: the records of each
// type byte for byte, the watched fields, the rendering of every field the
// trace knows, the level stack and its pool, the switch of the system's
// own applications, and the trace that stops by itself when its file goes
// away or a write fails.
#include "interp/ii_trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/ss.h"
#include "core/testing/test_paths.h"
#include "dict/pdf.h"
#include "dict/testing/dd_files.h"
#include "fms/fm.h"
#include "interp/ii_call.h"
#include "interp/ii_flow_testing.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_call.h"
#include "interp/testing/ii_testing_trace.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "runtime/pi_pcb.h"
#include "types/date.h"

namespace {
namespace ii_trace_test {

using namespace velt;
using ii_testing::trace_bytes;

std::vector<std::string> g_errs;

class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    g_errs.clear();
    // The user continues after every system error.
    sys_err_box_cancel_point = [](const char *, u32) {
      g_errs.emplace_back(ut_dbg);
      return false;
    };
    // A process whose module has the predefined records; event point 2
    // names the call-result field. The kit gives data to the locations
    // from the second on: the first, PDF2's, gets the area the kit made
    // for the call-result field inside it.
    ASSERT_NO_FATAL_FAILURE(ii_testing::seed_files());
    ii_flow_testing::stand_loads();
    p = ii_testing::load_calling("TRACED", {});
    ASSERT_NE(p, nullptr);
    u32 *slots = p->m->ira.get();
    if (slots[pdf_slot(pdf::PDF2)] == 0) slots[pdf_slot(pdf::PDF2)] = to_off(p->field("0LA", "CANCEL OK"));
    ut_cpy_fill(p->pcb->inv.name, "TRACED", 30);
    file = ii_testing::trace_file(com->base_scope);
    ASSERT_NE(file, nullptr);
  }
  void TearDown() override {
    rt_stop_trace(nullptr);
    sys_err_box_cancel_point = nullptr;
  }
  PCB *pcb() { return p->pcb; }
  // A field of 0LA by its dictionary entry.
  u8 *pdf(const char *name) {
    u8 *f = p->field("0LA", name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  std::vector<std::string> lines() { return ii_testing::trace_lines(file); }
  // A fresh trace file and a trace started on it.
  void restart() {
    rt_stop_trace(pcb());
    file = ii_testing::trace_file(com->base_scope);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(rt_start_trace(pcb(), file), 1u);
  }

  std::unique_ptr<ii_testing::process> p;
  arb *file = nullptr;
};

std::string joined(const std::vector<std::string> &l) {
  std::string s;
  for (const std::string &x : l) s += x + "\n";
  return s;
}

u32 live_blocks() {
  u32 total = 0, count = 0;
  mm_alloc_info(&total, &count, "");
  return count;
}

// ---- One event point ----

TEST_F(Trace, OneEventPointOpensALevelAndClosesIt) {
  ASSERT_EQ(rt_start_trace(pcb(), file), 1u);
  EXPECT_EQ(trace_depth(), 1u);
  u32 before[2], after[2];
  os_velt_time(before);
  EXPECT_EQ(p->run(2), kEndNormal);
  os_velt_time(after);
  const std::vector<trace_bytes> r = ii_testing::trace_records(file);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(ii_testing::trace_line(r[0].data()).substr(0, 7), "0 1 t6 ");
  EXPECT_EQ(ii_testing::trace_line(r[1].data()).substr(0, 7), "1 2 t6 ");
  for (const trace_bytes &b : r) {
    EXPECT_GE(get_u32le(b.data() + trace_rec::kTime), before[1]);
    EXPECT_LE(get_u32le(b.data() + trace_rec::kTime), after[1]);
  }
  EXPECT_EQ(get_u32le(r[0].data() + trace_rec::kMsg), 600300u);
  EXPECT_EQ(get_u32le(r[1].data() + trace_rec::kMsg), 602500u);
  EXPECT_EQ(trace_depth(), 1u);
  EXPECT_TRUE(g_errs.empty());
}

// ---- Golden records ----

// The bytes a record starts from: zero, blanks at 46-79, 122-123, 129-131.
trace_bytes base_record(u32 serial, u8 type, u32 msg) {
  trace_bytes b{};
  std::memset(b.data() + 46, ' ', 34);
  std::memset(b.data() + 122, ' ', 2);
  std::memset(b.data() + 129, ' ', 3);
  put_u32le(b.data() + 4, serial);
  put_u32le(b.data() + 8, 0xFFFFFFFF);
  b[12] = type;
  put_u32le(b.data() + 80, msg);
  return b;
}

void put_text(trace_bytes &b, u32 at, const char *text, u32 width) {
  std::memset(b.data() + at, ' ', width);
  std::memcpy(b.data() + at, text, std::strlen(text));
}

// The process's fields of a record: application, blanks, type and name.
void put_proc(trace_bytes &b) {
  std::memcpy(b.data() + 13, "TST", 3);
  std::memset(b.data() + 16, ' ', 30);
  b[84] = 6;
  put_text(b, 85, "TRACED", 30);
}

struct levels {
  bool frame = false, image = false, child = false;
};
void put_levels(trace_bytes &b, levels l) {
  if (l.frame) {
    b[115] = 7;
    put_u32le(b.data() + 116, 21);
  }
  if (l.image) b[120] = 3;
  if (l.child) {
    b[121] = 12;
    put_u32le(b.data() + 124, 5);
  }
}

TEST_F(Trace, EachRecordTypeByteForByte) {
  // The process's frame (class 7, sequence 21), image (alternate 3) and
  // child (option 12, sequence 5).
  auto *frm = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), cfrm_rec::kLen));
  auto *img = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), cimg_rec::kLen));
  auto *chld = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), cchld_rec::kLen));
  std::memset(frm, 0, cfrm_rec::kLen);
  std::memset(img, 0, cimg_rec::kLen);
  std::memset(chld, 0, cchld_rec::kLen);
  frm[cfrm_rec::kType] = 7;
  put_u32le(frm + cfrm_rec::kSeq, 21);
  img[cimg_rec::kNum] = 3;
  chld[cchld_rec::kImgChld] = 12;
  put_u32le(chld + cchld_rec::kNum, 5);
  pcb()->cur_frame = frm;
  pcb()->cur_image = img;
  pcb()->cur_child = chld;
  log_path path{};
  std::memcpy(path.app, "FST", 3);
  std::memcpy(path.file, "FSTKEY  ", 8);
  u8 *mode = pdf("MODE");
  ASSERT_NE(mode, nullptr);
  ii_call call{};

  // What a record carries besides its header: the process's fields, the
  // level fields (frame, image, child), the event point; the file's and
  // the field's records are written out whole.
  struct row {
    const char *what;
    u32 code, msg;
    u16 ep;          // type 6 and 7: the call block's event point
    bool child_img;  // the current child belongs to an image
    int datum;       // 1 the call block, 2 the path, 3 MODE
    bool proc;
    levels lv;
    void (*fill)(trace_bytes &);
  };
  constexpr levels none{}, frame{true, false, false}, image{true, true, false};
  constexpr levels child_of_image{true, true, true}, child_of_frame{true, false, true};
  static const row rows[] = {
      {"plain", 0, 601300, 0, false, 0, false, none, nullptr},
      {"process", 1, 600000, 0, false, 0, true, none, nullptr},
      {"frame", 2, 600400, 0, false, 0, true, frame, nullptr},
      {"image", 3, 600800, 0, false, 0, true, image, nullptr},
      {"child with an image", 4, 600600, 0, true, 0, true, child_of_image, nullptr},
      {"child without one", 5, 600600, 0, false, 0, true, child_of_frame, nullptr},
      {"event point 11", 6, 600300, 11, false, 1, true, none, nullptr},
      {"event point 12", 6, 600300, 12, false, 1, true, frame, nullptr},
      {"event point 25", 6, 600300, 25, false, 1, true, frame, nullptr},
      {"event point 26", 6, 600300, 26, false, 1, true, image, nullptr},
      {"event point 46", 7, 602500, 46, false, 1, true, image, nullptr},
      {"event point 47, a child of an image", 6, 600300, 47, true, 1, true, child_of_image, nullptr},
      {"event point 47, a frame's child", 6, 600300, 47, false, 1, true, child_of_frame, nullptr},
      {"record access", 8, 200360, 0, false, 2, false, none,
       [](trace_bytes &b) {
         std::memcpy(b.data() + 13, "FSTFSTKEY  ", 11);
         std::memset(b.data() + 24, ' ', 22);
         std::memset(b.data() + 85, ' ', 30);
       }},
      {"field change", 9, 0, 0, false, 3, false, none,
       [](trace_bytes &b) {
         std::memcpy(b.data() + 13, "---", 3);
         std::memset(b.data() + 16, ' ', 8);
         put_text(b, 24, "MODE", 22);
         put_text(b, 46, "CHANGE", 34);
         std::memset(b.data() + 85, ' ', 30);
       }},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NO_FATAL_FAILURE(restart());
    put_u32le(chld + cchld_rec::kImgSeq, r.child_img ? 2 : 0);
    call.ep = r.ep;
    *mode = 4;
    void *datum = r.datum == 1 ? static_cast<void *>(&call) : r.datum == 2 ? static_cast<void *>(&path) : mode;
    EXPECT_EQ(rt_trace(r.code, 0, r.msg, pcb(), r.datum != 0 ? datum : nullptr), 1u);
    trace_bytes want = base_record(1, static_cast<u8>(r.code), r.msg);
    if (r.proc) put_proc(want);
    put_levels(want, r.lv);
    if (r.code == 6 || r.code == 7) want[128] = static_cast<u8>(r.ep);
    if (r.fill != nullptr) r.fill(want);
    const std::vector<trace_bytes> got = ii_testing::trace_records(file);
    ASSERT_EQ(got.size(), 1u);
    for (u32 i = 0; i < kTraceRecLen; ++i) EXPECT_EQ(got[0][i], want[i]) << "byte " << i;
  }
  // Above 62 the record is still written, with the system error.
  ASSERT_NO_FATAL_FAILURE(restart());
  call.ep = 63;
  EXPECT_EQ(rt_trace(6, 0, 600300, pcb(), &call), 1u);
  EXPECT_EQ(g_errs, std::vector<std::string>{"rt_trace() - invalid event point"});
  pcb()->cur_frame = nullptr;
  pcb()->cur_image = nullptr;
  pcb()->cur_child = nullptr;
}

TEST_F(Trace, TheTimeBitPutsTheProgramClock) {
  ASSERT_EQ(rt_start_trace(pcb(), file), 1u);
  u32 before[2], after[2];
  os_velt_time(before);
  EXPECT_EQ(rt_trace(kTraceTime | 0, 0, 601300, pcb(), nullptr), 1u);
  os_velt_time(after);
  EXPECT_EQ(rt_trace(0, 0, 601300, pcb(), nullptr), 2u);
  const std::vector<trace_bytes> r = ii_testing::trace_records(file);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_GE(get_u32le(r[0].data() + 8), before[1]);
  EXPECT_LE(get_u32le(r[0].data() + 8), after[1]);
  EXPECT_EQ(get_u32le(r[1].data() + 8), 0xFFFFFFFFu);
  // With VELT_FAKE_TIME the clock starts at its moment: 12:00:00.00 is
  // 4320000 hundredths (the run takes less than a minute from there).
  cv_date_register();
  ::setenv("VELT_FAKE_TIME", "2026121812000000", 1);
  i32 now[2];
  ss_time(now);
  os_read_fake_time(now);
  EXPECT_EQ(rt_trace(kTraceTime | 0, 0, 601300, pcb(), nullptr), 3u);
  const u32 fake = get_u32le(ii_testing::trace_records(file).back().data() + 8);
  EXPECT_GE(fake, 4320000u);
  EXPECT_LT(fake, 4320000u + 6000u);
  ::unsetenv("VELT_FAKE_TIME");
  os_read_fake_time(now);
}

// ---- Watched fields ----

TEST_F(Trace, WatchedFieldsByTheTopLevelsProcessType) {
  struct row {
    u8 type;
    u32 msg;
    u8 kind;
    std::vector<std::string> fields;
  };
  const std::vector<std::string> common = {"CANCEL OK", "OPERATIONAL PHASE", "SUBMIT PROCESS"};
  const std::vector<std::string> all = {
      "CANCEL OK", "OPERATIONAL PHASE", "SUBMIT PROCESS",    "BUFFER SCROLLING IMG", "INTERACTIVE PHASE",
      "MODE",      "AUTO READNEXT",     "EXACT KEY REQUIRED"};
  const std::vector<std::string> inquiry = {"CANCEL OK", "OPERATIONAL PHASE", "SUBMIT PROCESS", "AUTO READNEXT",
                                            "EXACT KEY REQUIRED"};
  const row rows[] = {
      {2, 601300, 2, all},    {9, 601300, 2, inquiry}, {6, 601300, 2, common},
      {2, 600000, 0, common}, {2, 600000, 2, {}},      {9, 600000, 0, common},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.type) + " " + std::to_string(r.msg) + " kind " + std::to_string(r.kind));
    pcb()->inv.type = r.type;
    pcb()->inv.kind = r.kind;
    for (const std::string &f : all) *pdf(f.c_str()) = 0;
    ASSERT_NO_FATAL_FAILURE(restart());
    *pdf("CANCEL OK") = '1';
    *pdf("OPERATIONAL PHASE") = 2;
    *pdf("SUBMIT PROCESS") = '0';
    *pdf("BUFFER SCROLLING IMG") = '1';
    *pdf("INTERACTIVE PHASE") = 6;
    *pdf("MODE") = 4;
    *pdf("AUTO READNEXT") = '0';
    *pdf("EXACT KEY REQUIRED") = '1';
    const u32 serial = rt_trace(r.msg == 600000 ? 1 : 0, 0, r.msg, pcb(), nullptr);
    EXPECT_EQ(serial, r.fields.size() + 1) << "the changes come first";
    const std::vector<trace_bytes> recs = ii_testing::trace_records(file);
    ASSERT_EQ(recs.size(), r.fields.size() + 1);
    // The next trace point brings only what was not compared yet.
    if (r.msg != 600000) {
      rt_trace(0, 0, 601300, pcb(), nullptr);
      EXPECT_EQ(ii_testing::trace_records(file).size(), r.fields.size() + 2);
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < r.fields.size(); ++i) {
      EXPECT_EQ(recs[i][trace_rec::kType], 9);
      std::string n(reinterpret_cast<const char *>(recs[i].data() + trace_rec::kField), trace_rec::kFieldLen);
      names.push_back(n.substr(0, n.find_last_not_of(' ') + 1));
    }
    EXPECT_EQ(names, r.fields);
  }
}

// The first level is the caller's parent's: a subroutine called by an
// input process watches the input fields.
TEST_F(Trace, TheFirstLevelIsTheParents) {
  PCB parent;
  std::memset(static_cast<void *>(&parent), 0, sizeof parent);
  for (u8 type : {u8{2}, u8{0}}) {
    SCOPED_TRACE(type);
    parent.inv.type = type;
    pcb()->inv.parent = type != 0 ? &parent : nullptr;
    *pdf("MODE") = 0;
    ASSERT_NO_FATAL_FAILURE(restart());
    *pdf("MODE") = 4;
    EXPECT_EQ(rt_trace(0, 0, 601300, pcb(), nullptr), type == 2 ? 2u : 1u);
  }
  pcb()->inv.parent = nullptr;
}

TEST_F(Trace, AModeChangeIsWrittenAtThePopOfItsLevel) {
  pcb()->inv.type = 2;
  *pdf("MODE") = 1;
  ASSERT_EQ(rt_start_trace(pcb(), file), 1u);
  const u32 s = rt_trace(kTracePush | 2, 0, 602400, pcb(), nullptr);
  ASSERT_EQ(s, 1u);
  EXPECT_EQ(trace_depth(), 2u);
  *pdf("MODE") = 3;
  EXPECT_EQ(rt_trace(kTracePopBefore, s, 0, pcb(), nullptr), 0u);
  EXPECT_EQ(trace_depth(), 1u);
  const std::vector<std::string> l = lines();
  // The change in the popped level, then in the level it returns to.
  ASSERT_EQ(l.size(), 3u) << joined(l);
  EXPECT_EQ(l[1], "1 2 t9 - 0 ap=--- name=MODE value=INQUIRE p0  f0/0 a0 c0/0 e0");
  EXPECT_EQ(l[2], "0 3 t9 - 0 ap=--- name=MODE value=INQUIRE p0  f0/0 a0 c0/0 e0");
  EXPECT_EQ(rt_trace(0, 0, 601300, pcb(), nullptr), 4u);
  EXPECT_EQ(lines().size(), 4u);
}

TEST_F(Trace, EveryFieldTheTraceKnowsIsRendered) {
  ASSERT_EQ(rt_start_trace(pcb(), file), 1u);
  const std::string yes(1, com->logic_true), no(1, com->logic_false);
  struct row {
    const char *name;
    std::vector<u8> bytes;
    std::string value;
  };
  const auto text = [](const char *t) { return std::vector<u8>(t, t + std::strlen(t)); };
  const row rows[] = {
      {"NEXT CHILD ID", text("AB12"), "AB12"},
      {"NEXT DATABASE", text("DB1"), "DB1"},
      {"NEXT APPLICATION", text("APP"), "APP"},
      {"NEXT VERSION", text("07"), "07"},
      {"NEXT PROCESS NAME", text("SOME PROCESS                  "), "SOME PROCESS"},
      {"CANCEL OK", {'1'}, yes},
      {"CANCEL OK", {'0'}, no},
      {"CANCEL OK", {'Y'}, ""},
      {"NEW PAGE AFTER", {'1'}, yes},
      {"NEW PAGE BEFORE", {'0'}, no},
      {"INCLUDE RECORD", {'1'}, yes},
      {"INCLUDE CHILDREN", {'0'}, no},
      {"AUTO READNEXT", {'1'}, yes},
      {"EXACT KEY REQUIRED", {'0'}, no},
      {"BUFFER SCROLLING IMG", {'1'}, yes},
      {"SUBMIT PROCESS", {'1'}, yes},
      {"ERRORS", {0xFB, 0xFF, 0xFF, 0xFF}, "-5"},
      {"WARNINGS", {12, 0, 0, 0}, "12"},
      {"ALTERNATE IMAGE NUMBER", {200}, "200"},
      {"ENTRY LEVEL", {3}, "3"},
      {"OPERATIONAL PHASE", {3}, "MAINTENANCE"},
      {"OPERATIONAL PHASE", {9}, ""},
      {"MODE", {1}, "ADD"},
      {"INTERACTIVE PHASE", {5}, "DISPLAY"},
      {"OPTION", {12, 0}, "OPTION 12"},
      {"OPTION", {0xFF, 0xFF}, ""},
  };
  u32 serial = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.name) + " " + r.value);
    u8 *f = pdf(r.name);
    ASSERT_NE(f, nullptr);
    std::memcpy(f, r.bytes.data(), r.bytes.size());
    EXPECT_EQ(rt_trace(9, 0, 0, pcb(), f), ++serial);
    const std::vector<std::string> l = lines();
    ASSERT_EQ(l.size(), serial);
    EXPECT_EQ(l.back(), "0 " + std::to_string(serial) + " t9 - 0 ap=--- name=" + r.name + " value=" + r.value +
                            " p0  f0/0 a0 c0/0 e0");
  }
  // DEFAULT MODE, a work field of its own.
  u8 *dflt = pdf("DEFAULT MODE");
  ASSERT_NE(dflt, nullptr);
  *dflt = 3;
  EXPECT_EQ(rt_trace(9, 0, 0, pcb(), dflt), ++serial);
  EXPECT_NE(lines().back().find("name=DEFAULT MODE value=INQUIRE "), std::string::npos) << lines().back();
  // A byte the trace does not know: the system error, nothing written.
  EXPECT_EQ(rt_trace(9, 0, 0, pcb(), pdf("ERRORS") + 8), 0u);
  EXPECT_EQ(g_errs, std::vector<std::string>{"rt_trace() - unsupported PDF"});
  EXPECT_EQ(lines().size(), serial);
}

// ---- The filter ----

TEST_F(Trace, PurePopsAndNoTraceWriteNothing) {
  EXPECT_EQ(TRACE_VELT(1, 0, 600000, pcb(), nullptr), 0u) << "no trace open";
  ASSERT_EQ(rt_start_trace(pcb(), file), 1u);
  const u32 s = TRACE_VELT(kTracePush | 1, 0, 600000, pcb(), nullptr);
  ASSERT_EQ(s, 1u);
  u32 serial = 1;
  for (u32 code : {kTracePopAfter, kTracePopBefore}) {
    SCOPED_TRACE(code);
    ASSERT_EQ(TRACE_VELT(kTracePush | 2, 0, 600400, pcb(), nullptr), ++serial);
    EXPECT_EQ(trace_depth(), 3u);
    EXPECT_EQ(TRACE_VELT(code, 0, 0, pcb(), nullptr), 0u);
    EXPECT_EQ(trace_depth(), 2u);
  }
  EXPECT_EQ(lines().size(), 3u);
  // The caller that started the trace ends untraced: its pure pops stop at
  // the outermost level without a report.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(TRACE_VELT(kTracePopBefore, 0, 0, pcb(), nullptr), 0u);
  EXPECT_EQ(trace_depth(), 1u);
  EXPECT_TRUE(g_errs.empty());
  rt_stop_trace(pcb());
  EXPECT_EQ(TRACE_VELT(1, 0, 600000, pcb(), nullptr), 0u);
  EXPECT_EQ(lines().size(), 3u);
}

TEST_F(Trace, SystemApplicationsAreLeftOutWithoutTheSwitch) {
  ::unsetenv("VELT_TRACE_0APPS");
  std::memcpy(pcb()->inv.ap, "0LA", 3);
  ASSERT_EQ(rt_start_trace(pcb(), file), 1u);
  EXPECT_EQ(TRACE_VELT(1, 0, 600000, pcb(), nullptr), 0u);
  // Read once: setting it now changes nothing.
  ::setenv("VELT_TRACE_0APPS", "1", 1);
  EXPECT_EQ(TRACE_VELT(1, 0, 600000, pcb(), nullptr), 0u);
  std::memcpy(pcb()->inv.ap, "TST", 3);
  EXPECT_EQ(TRACE_VELT(1, 0, 600000, pcb(), nullptr), 1u);
  EXPECT_EQ(lines().size(), 1u);
  ::unsetenv("VELT_TRACE_0APPS");
}

TEST_F(Trace, SystemApplicationsAreTracedWithTheSwitch) {
  ::setenv("VELT_TRACE_0APPS", "1", 1);
  std::memcpy(pcb()->inv.ap, "0LA", 3);
  ASSERT_EQ(rt_start_trace(pcb(), file), 1u);
  EXPECT_EQ(TRACE_VELT(1, 0, 600000, pcb(), nullptr), 1u);
  ::unsetenv("VELT_TRACE_0APPS");
  EXPECT_EQ(TRACE_VELT(1, 0, 600000, pcb(), nullptr), 2u);
  EXPECT_EQ(lines().size(), 2u);
}

// ---- The stack ----

TEST_F(Trace, DeepNestingKeepsEveryLevel) {
  ASSERT_EQ(rt_start_trace(pcb(), file), 1u);
  for (u32 i = 1; i <= 250; ++i) ASSERT_EQ(TRACE_VELT(kTracePush | 1, 0, 600000, pcb(), nullptr), i);
  EXPECT_EQ(trace_depth(), 251u);
  // Each record names the one before it.
  const std::vector<trace_bytes> r = ii_testing::trace_records(file);
  ASSERT_EQ(r.size(), 250u);
  for (u32 i = 0; i < 250; ++i) EXPECT_EQ(get_u32le(r[i].data() + trace_rec::kParent), i);
  // A pop to the level record 150 opened closes it and every later one.
  EXPECT_EQ(TRACE_VELT(kTracePopBefore | 1, 150, 602500, pcb(), nullptr), 251u);
  EXPECT_EQ(get_u32le(ii_testing::trace_records(file).back().data() + trace_rec::kParent), 149u);
  EXPECT_EQ(trace_depth(), 150u);
  EXPECT_EQ(TRACE_VELT(kTracePopBefore, 1, 0, pcb(), nullptr), 0u);
  EXPECT_EQ(trace_depth(), 1u);
}

TEST_F(Trace, TheStopLeavesThePoolsAsTheStartFoundThem) {
  const u32 blocks = live_blocks();
  for (u32 levels : {1u, 100u, 101u, 250u}) {
    SCOPED_TRACE(levels);
    ASSERT_EQ(rt_start_trace(pcb(), file), 1u);
    for (u32 i = 1; i < levels; ++i) push_trace(pcb());
    EXPECT_EQ(trace_depth(), levels);
    // A second start frees the first one's stack; stopping twice frees
    // nothing more.
    ASSERT_EQ(rt_start_trace(pcb(), file), 1u);
    for (u32 i = 1; i < levels; ++i) push_trace(pcb());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(rt_stop_trace(pcb()), 1u);
    EXPECT_EQ(trace_depth(), 0u);
    EXPECT_EQ(live_blocks(), blocks);
  }
}

// ---- The trace ends by itself ----

TEST_F(Trace, StartWithoutAProcessOrAnOpenFileChangesNothing) {
  ASSERT_EQ(rt_start_trace(pcb(), file), 1u);
  ASSERT_EQ(TRACE_VELT(kTracePush | 1, 0, 600000, pcb(), nullptr), 1u);
  ii_args none;
  EXPECT_EQ(ifn_rt_start_trace(none), 0u) << "\".\": no PCB";
  none.pcb = pcb();
  EXPECT_EQ(ifn_rt_start_trace(none), 0u) << "no open file";
  EXPECT_EQ(rt_start_trace(nullptr, file), 0u);
  EXPECT_EQ(trace_depth(), 2u);
  EXPECT_EQ(TRACE_VELT(1, 0, 600000, pcb(), nullptr), 2u);
}

TEST_F(Trace, AClosedFileEndsTheTrace) {
  arb *own = ii_testing::trace_file(com->base_scope);
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(rt_start_trace(pcb(), own), 1u);
  ASSERT_EQ(TRACE_VELT(kTracePush | 1, 0, 600000, pcb(), nullptr), 1u);
  ASSERT_TRUE(FM_CLOSE(own, 0));
  EXPECT_EQ(TRACE_VELT(1, 0, 600000, pcb(), nullptr), 0u);
  EXPECT_EQ(trace_depth(), 0u);
  EXPECT_EQ(rt_trace_arb, nullptr);
  EXPECT_EQ(rt_tstk_ptr, nullptr);
  EXPECT_TRUE(g_errs.empty());
}

TEST_F(Trace, TheEndOfTheFilesLevelEndsTheTrace) {
  static PCB *g_pcb;
  g_pcb = pcb();
  EXPECT_EQ(MARK(
                kMarkNested,
                +[](void *) {
                  arb *own = ii_testing::trace_file(com->level);
                  ASSERT_NE(own, nullptr);
                  ASSERT_EQ(rt_start_trace(g_pcb, own), 1u);
                  ASSERT_EQ(TRACE_VELT(1, 0, 600000, g_pcb, nullptr), 1u);
                },
                nullptr, ut_cleanup),
            kEndNormal);
  // The level's files are gone; a file opened now takes no record.
  arb *other = ii_testing::trace_file(com->base_scope);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(TRACE_VELT(1, 0, 600000, pcb(), nullptr), 0u);
  EXPECT_EQ(rt_trace_arb, nullptr);
  EXPECT_TRUE(ii_testing::trace_records(other).empty());
}

TEST_F(Trace, AFailedWriteIsReportedOnceAndEndsTheTrace) {
  ASSERT_EQ(rt_start_trace(pcb(), file), 1u);
  ASSERT_EQ(TRACE_VELT(1, 0, 600000, pcb(), nullptr), 1u);
  // A second trace into the same file repeats serial 1.
  ASSERT_EQ(rt_start_trace(pcb(), file), 1u);
  EXPECT_EQ(TRACE_VELT(1, 0, 600000, pcb(), nullptr), 0u);
  EXPECT_EQ(TRACE_VELT(1, 0, 600000, pcb(), nullptr), 0u);
  ASSERT_EQ(g_errs.size(), 1u);
  EXPECT_NE(g_errs[0].find("rt_trace() - trace write failed"), std::string::npos) << g_errs[0];
  EXPECT_EQ(trace_depth(), 0u);
  EXPECT_EQ(lines().size(), 1u);
}

// ---- A process that starts the trace ----

TEST_F(Trace, AProcessCallsTheStartWithItsTraceFile) {
  auto q =
      ii_testing::load_calling("TRACE", {ii_testing::pass("TST", "SCFILE", 2), ii_testing::call(",RT_START_TRACE")});
  ASSERT_NE(q, nullptr);
  // The file the process passes is the trace file: its run-time block
  // names the trace file's access block.
  u8 *blk = nullptr;
  std::string err;
  for (const sc_testing::inst &i : sc_testing::decode(q->m, {1, kPageUse}, &err))
    if (i.name == "PASS" && i.get("kind") == kPassFile)
      blk = static_cast<u8 *>(from_off(q->m->ira.get()[i.get("ira")]));
  ASSERT_NE(blk, nullptr) << err;
  put_u32le(blk + 4, to_off(file));
  // Event point 1's code runs untraced (as event point 63) and starts the
  // trace; event point 2 is the first one traced.
  EXPECT_EQ(q->run(63, kTfBlank, nullptr, 1), kEndNormal);
  EXPECT_EQ(get_u32le(pcb_call_result(q->pcb)), 1u);
  EXPECT_EQ(trace_depth(), 1u);
  EXPECT_EQ(q->run(2), kEndNormal);
  const std::vector<std::string> l = lines();
  ASSERT_EQ(l.size(), 2u);
  const std::string name = std::string(q->pcb->inv.name, 30).substr(0, std::string(q->pcb->inv.name, 30).find(' '));
  EXPECT_EQ(l[0].substr(0, 7) + l[0].substr(l[0].find(" 600300 ")),
            "0 1 t6  600300 ap=TST name= value= p6 " + name + " f0/0 a0 c0/0 e2");
  EXPECT_EQ(l[1].substr(0, 7) + l[1].substr(l[1].find(" 602500 ")),
            "1 2 t6  602500 ap=TST name= value= p6 " + name + " f0/0 a0 c0/0 e2");
  EXPECT_EQ(trace_depth(), 1u);
  ii_args stop;
  stop.pcb = q->pcb;
  EXPECT_EQ(ifn_rt_stop_trace(stop), 1u);
  EXPECT_EQ(trace_depth(), 0u);
  EXPECT_TRUE(g_errs.empty());
}

}  // namespace ii_trace_test
}  // namespace

namespace {
namespace ii_trace_test {

// velt_scdump's traced run: the records of the event point (their times
// put aside).
TEST(TraceScdump, ARunIsTracedIntoAFileOfItsOwn) {
  const struct {
    const char *args;
    const char *out;
  } cases[] = {
      {"--run goto-trap 1 --trace",
       "END 1\nTF [     ]\nCALL errors=0 warnings=0\n"
       "TRACE 0 1 t6 T 600300 ap=TST name= value= p6 goto-trap f0/0 a0 c0/0 e1\n"
       "TRACE 1 2 t6 T 602500 ap=TST name= value= p6 goto-trap f0/0 a0 c0/0 e1\n"},
      {"--run goto-trap 2 --trace", "END 1 (no code)\nTF [-----]\nCALL errors=0 warnings=0\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    const dd_testing::run_result r = dd_testing::run_command(std::string(VELT_SCDUMP) + " " + c.args + " 2>&1");
    EXPECT_EQ(r.status, 0);
    std::string out = r.out;
    for (size_t at = 0; (at = out.find(" t6 ", at)) != std::string::npos; at += 4) {
      const size_t end = out.find(' ', at + 4);
      if (end != std::string::npos) out.replace(at + 4, end - at - 4, "T");
    }
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace ii_trace_test
}  // namespace
