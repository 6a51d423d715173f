/*
 * Defines output, inquiry and batch processes for tests, runs them on made-up records and returns
 * what they printed, logged and ended with. A start routine registers the process types and puts
 * the kit's own routines into the type table; a define routine then writes a process's dictionary
 * records, and a run routine starts it. The run routines leave their settings in file-level
 * variables, because the installed routines are handed nothing but a PCB. Those routines fill the
 * primary file, set the run options and go on into op_exec, op_inquire or ap_exec, while hooks on
 * image execution and on frames take notes. The notes are copied into the result after the run, so
 * the variables serve one run at a time.
 */
#include "proctypes/testing/op_kit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include "core/com.h"
#include "core/mark.h"
#include "core/testing/test_files.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "dict/testing/dd_pcf_files.h"
#include "dict/testing/dd_query.h"
#include "dict/testing/dd_screen.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "interp/testing/ii_testing_img.h"
#include "process/pc_rec.h"
#include "process/testing/pc_run.h"
#include "process/testing/pl_testing.h"
#include "proctypes/ap.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/op.h"
#include "proctypes/op_rng.h"
#include "proctypes/op_sum.h"
#include "proctypes/testing/pt_kit.h"
#include "proctypes/testing/qp_kit.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_types.h"
#include "runtime/testing/rt_testing.h"
#include "types/delem.h"
#include "types/pd.h"

using namespace velt;

namespace op_kit {

namespace {

// Settings of the current run, stored by the run routines before the process starts and read by
// the mains and hooks inside it.
u32 g_records = 0;
bool g_suppress = false;
char g_form[10];
// From here on, notes that recording_img takes during a run; run and run_breaks reset them first,
// so nothing of an earlier report shows in a result.
std::vector<u32> g_footings;
u32 g_width = 0, g_page_len = 0;
bool g_first = true;
size_t g_alt_at = 0;

// PCFL's fields: PL CODE (alpha 6) and PL LINE (binary 2), its key.
constexpr u32 kPlCode = 0, kPlLine = 6;

// PCFL's records of lookup_codes, written through the process's stream.
void put_lines(arb *a) {
  // A file that is already empty makes the delete fail with one of these two statuses, which is as
  // good as success here; another status fails the test.
  if (!fm_del_all(a)) {
    ASSERT_TRUE(a->status == kFsEof || a->status == kFsNotFound) << a->status;
  }
  ASSERT_EQ(a->max_len, dd_testing::kPcflLen);
  u8 *r = a->rec.get();
  for (size_t i = 0; i < lookup_codes.size(); ++i) {
    std::memset(r, ' ', dd_testing::kPcflLen);
    ut_cpy_fill(r + kPlCode, lookup_codes[i].c_str(), 6);
    // The key is the place counted from 1, so the records read back in the order of lookup_codes.
    put_u16le(r + kPlLine, static_cast<u16>(i + 1));
    a->options = 0;
    a->rec_len = dd_testing::kPcflLen;
    ASSERT_TRUE(fm_write(a)) << a->status;
  }
}

// PA AMOUNT n x amount_step and PA COUNT n in record n of PCFA, written
// again in key order.
std::set<std::string> g_summed;
// The invocation's name is a padded 30-byte field while g_summed holds plain strings, so it is cut
// to its used length before the search.
bool summed(const PCB *pcb) {
  const std::string n(pcb->inv.name, ut_buflen(pcb->inv.name, 30));
  return g_summed.count(n) != 0;
}
// Each record of the file, in key order, changed by fn with its place
// (from 1) and written again.
void rewrite_each(arb *a, const std::function<void(u8 *rec, i32 n)> &fn) {
  // Copies the whole file into memory before deleting anything, so the read loop never walks a
  // file that is being changed. The place passed to fn is the one in key order before the rewrite.
  // A file that cannot be started or emptied fails the test, and callers meet that as a fatal
  // failure.
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  ASSERT_TRUE(fm_start(a)) << a->status;
  std::vector<std::vector<u8>> recs;
  while (fm_rdnxt(a)) recs.emplace_back(a->rec.get(), a->rec.get() + a->max_len);
  ASSERT_TRUE(fm_del_all(a)) << a->status;
  for (size_t i = 0; i < recs.size(); ++i) {
    u8 *r = a->rec.get();
    std::memcpy(r, recs[i].data(), a->max_len);
    // fn works directly in the file's record buffer, after the old content is back in it, so it
    // need set only the fields it changes.
    ASSERT_NO_FATAL_FAILURE(fn(r, static_cast<i32>(i + 1)));
    a->options = 0;
    a->rec_len = a->max_len;
    ASSERT_TRUE(fm_write(a)) << a->status;
  }
}
// With an amount_step of 100, the third record gets the packed amount 300 and the binary count 3.
void put_amounts(arb *a) {
  rewrite_each(a, [](u8 *r, i32 n) {
    ASSERT_TRUE(pd_cvp(r + dd_testing::pcfa::kAmount, 5, n * amount_step));
    put_u16le(r + dd_testing::pcfa::kCount, static_cast<u16>(n));
  });
}

// Takes the place of the output type's exec routine: prepares the primary file in one of three
// ways, sets the print options, then runs the real report through op_exec. A process without a
// primary file goes straight to the options.
void op_main(PCB *pcb) {
  // Through a query the query process wrote the records.
  arb *a = pcb->pcf_arb.get();
  if (a != nullptr && pcb->inv.query_name[0] != ' ') {
    // The report's own code until the query's is taken.
    if (u8 *code = !query_code.empty() ? pi_slot(pcb, kSlotProcessCode, 4) : nullptr) ut_cpy_fill(code, "OWN", 4);
    // The records are already there, so the file is only placed at its first one; writing them
    // again would undo the query's selection.
    a->options = kAoFirst;
    fm_start(a);
  } else if (a != nullptr) {
    // The module's file name decides which records are made: PCFL gets the lookup lines and the
    // files they point to, another file gets records 1 to g_records.
    if (std::memcmp(pcb->module->pcf_file, "PCFL", 4) == 0) {
      put_lines(a);
      pt_kit::lookup_records(pcb);
    } else {
      std::vector<u32> n;
      for (u32 i = 1; i <= g_records; ++i) n.push_back(i);
      pt_kit::put_records(pcb, n);
      // Has to follow put_records, since it rewrites the records that call left in the file.
      if (summed(pcb)) put_amounts(a);
    }
    // Writing used the same file block, so it is set back to the first record on key 0, without an
    // end key, before the report reads on.
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoFirst;
    fm_start(a);
  }
  // The options are filled in here rather than by a user on a screen. Printer and path are blanked
  // so that no earlier value decides where the output goes.
  if (u8 *o = fp::field(pcb, pdf::PDF0, 0, pdf::rec_len(pdf::PDF0))) {
    o[pdf::kPdfPrintDispatch] = '1';
    o[pdf::kPdfPrintMode] = 3;
    o[pdf::kPdfPrintDetailSuppress] = g_suppress ? '1' : '0';
    o[pdf::kPdfPrintBrowse] = browse ? '1' : '0';
    std::memcpy(o + pdf::kPdfPrintFormId, g_form, 10);
    SET_BLANK(o + pdf::kPdfPrintPrinterId, 10);
    SET_BLANK(o + pdf::kPdfPrintFilePath, 255);
  }
  if (u8 *c = fp::field(pcb, pdf::PDF2, pdf::kPdfCancelOk, 1)) c[0] = static_cast<u8>(cancel_ok);
  op_exec(pcb);
}

// Takes the place of the inquiry type's exec routine. Unlike op_main it does not place the file at
// its first record after writing, and it leaves the form blank and the dispatch flag at '0'.
void inquiry_main(PCB *pcb) {
  if (pcb->pcf_arb.get() != nullptr) {
    std::vector<u32> n;
    for (u32 i = 1; i <= g_records; ++i) n.push_back(i);
    pt_kit::put_records(pcb, n);
  }
  if (u8 *f = fp::field(pcb, pdf::PDF7, pdf::kPdfAutoReadnext, 1)) f[0] = static_cast<u8>(auto_readnext);
  if (u8 *o = fp::field(pcb, pdf::PDF0, 0, pdf::rec_len(pdf::PDF0))) {
    o[pdf::kPdfPrintDispatch] = '0';
    SET_BLANK(o + pdf::kPdfPrintFormId, 10);
    SET_BLANK(o + pdf::kPdfPrintPrinterId, 10);
    SET_BLANK(o + pdf::kPdfPrintFilePath, 255);
  }
  op_inquire(pcb);
}

// Stands in front of op_img_exec for each image of a report: notes what the tests ask about, runs
// the real routine and passes its result on unchanged. The on_image hook sees the state before
// execution, after_image the state after it.
i32 recording_img(PCB *pcb) {
  // Width and page length are noted at the first image alone; the run routines set g_first again
  // for the next report. A run that shows no image leaves both at 0.
  if (g_first) {
    g_first = false;
    const u8 *w = fp::field(pcb, pdf::PDF6, pdf::kPdfReportWidth, 2);
    const u8 *l = fp::field(pcb, pdf::PDF6, pdf::kPdfPageLength, 2);
    g_width = w != nullptr ? get_u16le(w) : 0;
    g_page_len = l != nullptr ? get_u16le(l) : 0;
  }
  // Alternate image numbers are handed out one per detail image, in order. With alternates {2, 3},
  // the first two detail images get 2 and 3 and later ones get 0.
  const auto *frm = static_cast<const u8 *>(pcb->cur_frame.get());
  if (!alternates.empty() && frm != nullptr && frm[cfrm_rec::kType] == kFcDetail)
    fp::set_byte(pcb, pdf::PDF4, pdf::kPdfAlternateImageNumber,
                 g_alt_at < alternates.size() ? alternates[g_alt_at++] : 0);
  if (on_image != nullptr && frm != nullptr) on_image(pcb, frm);
  // The page number is read before the footing image runs, so the list holds the number as it
  // stood when the footing was reached. A missing field counts as 0.
  if (frm != nullptr && frm[cfrm_rec::kType] == kFcPageFtg) {
    const u8 *f = fp::field(pcb, pdf::PDF6, pdf::kPdfPageNumber, 4);
    g_footings.push_back(f != nullptr ? get_u32le(f) : 0);
  }
  const i32 res = op_img_exec(pcb);
  if (after_image != nullptr && frm != nullptr) after_image(pcb, frm);
  return res;
}

// An item that keeps its column: no float gap.
const pc_procs::patch kFixed = {{0xc9, std::string(1, '\xff')}};

// The length is given explicitly because the value usually holds a zero byte: on a little-endian
// host 20 becomes 0x14 0x00, which a plain C string would cut to one byte.
std::string le16(u16 v) { return std::string(reinterpret_cast<const char *>(&v), 2); }

// The frames of the process with their images, rows and items (those of
// the frames and the extra ones), and the statements.
void put_design(u8 t, const char *name, const std::vector<frame> &frames, bool pcfa_items,
                std::vector<std::vector<u8>> items, std::vector<sc_testing::stmt> stmts, i32 cols = 40) {
  // Collects the records of the whole design first and writes them file by file afterwards. The
  // items passed in come before the standard ones added here for detail and page footing frames.
  std::vector<std::vector<u8>> frms, imgs, rows;
  for (const frame &f : frames) {
    // A frame starts from a window at row 1, column 1 with 24 rows and 80 columns, joined with the
    // frame's own patch.
    frms.push_back(pc_procs::frame(
        t, name, f.cls, f.num,
        pc_procs::operator+
        ({{dfrm::kRow, dd_screen::le32(1) + dd_screen::le32(1) + dd_screen::le32(24) + dd_screen::le32(80)}}, f.p)));
    const dd_screen::owner o{t, name, f.cls, f.num, 1};
    // The image is as high as the number of row texts given, so a frame listed with one empty text
    // still gets one row to place items on.
    imgs.push_back(dd_screen::image(o, dd_screen::at(1, 1, static_cast<i32>(f.rows.size()), cols)));
    for (size_t i = 0; i < f.rows.size(); ++i) rows.push_back(dd_screen::row(o, static_cast<i32>(i + 1), f.rows[i]));
    if (f.cls == kFcDetail && pcfa_items) items.push_back(dd_screen::item(o, 1, 20, "FST", "PA CODE", kFixed));
    // Shown afresh on every pass: kind 1.
    if (f.cls == kFcPageFtg)
      items.push_back(dd_screen::item(o, 1, 30, "0LA", "PAGE NUMBER", pc_procs::operator+(kFixed, {{0x3b, "\x01"}})));
  }
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", frms));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("IMAGE", imgs));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("ROW", rows));
  // A design may have no items at all, and the file is then left alone.
  if (!items.empty()) {
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("ITEM", items));
  }
  if (stmts.empty()) return;
  // Statements need a header in front of the first one of their group. Given A1, A2 and B1, the
  // list written is header A, A1, A2, header B, B1.
  std::vector<sc_testing::stmt> all;
  std::set<std::string> groups;
  for (sc_testing::stmt &s : stmts) {
    // The owner is set before the header is derived, so header and statement name the same
    // process.
    s.owner(t, name);
    // The group is the raw bytes from the context up to and including the event point, so
    // statements at another frame or another event point get a header of their own.
    const std::string group(reinterpret_cast<const char *>(s.rec) + dstmt::kCtx31, dstmt::kEp + 1 - dstmt::kCtx31);
    // The insert reports true only the first time a group is seen. Statements of one group should
    // therefore be passed together: if a group comes back later in the list, no second header is
    // written.
    if (groups.insert(group).second) all.push_back(sc_testing::header_of(s));
    all.push_back(s);
  }
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(all));
}

}  // namespace

pc_procs::patch image_mode(u8 mode) { return {{dfrm::kImgMode, dd_screen::byte(mode)}}; }
// The one patch at kRow covers four neighbouring 4-byte fields: row and column, both 1, then the
// height and width asked for.
pc_procs::patch window(u8 scroll, i32 rows, i32 cols) {
  return {{dfrm::kRow, dd_screen::le32(1) + dd_screen::le32(1) + dd_screen::le32(rows) + dd_screen::le32(cols)},
          {dfrm::kStack, dd_screen::byte(scroll)}};
}

pc_procs::patch footing(u16 lines) { return {{dproc::kU378, le16(lines)}}; }
pc_procs::patch width(u16 columns) { return {{dproc::kU306, le16(columns)}}; }
pc_procs::patch message(const std::string &text) {
  // Cut or padded to exactly 60 characters, so the patch covers the whole field: "DONE" is
  // followed by 56 blanks.
  std::string t = text.substr(0, 60);
  t.resize(60, ' ');
  return {{dproc::kText246, t}};
}

// Must come before the define and run routines. The kit's routines go in after the register calls,
// so that whatever those put in the same places does not stay.
void start() {
  ASSERT_NO_FATAL_FAILURE(pt_kit::start());
  op_register();
  op_sum_register();
  op_rng_register();
  pi_types[kTypeOutput].exec = op_main;
  op_img_exec_point = recording_img;
  pi_types[kTypeInquiry].exec = inquiry_main;
  // On this test's root: each test starts on a root of its own.
  ASSERT_TRUE(put_form("FORM20", 20) && put_form("FORM0", 0));
}

// Lets form set-up be used inside a condition. It asks whether the test has failed fatally so far,
// so it also gives false after an earlier fatal failure.
bool put_form(const char *id, u16 lines) {
  put_form(id, lines, 80);
  return !::testing::Test::HasFatalFailure();
}

// The primary file and the PA CODE item on detail frames go together: without_pcf leaves out both,
// because the item reads a field of that file.
void define(const char *name, const std::vector<frame> &frames, const pc_procs::patch &proc, bool without_pcf,
            std::vector<sc_testing::stmt> stmts, u8 t) {
  (void)pl_testing::process(t, name, 9000,
                            without_pcf ? proc : pc_procs::operator+(pc_procs::pcf("FST", "PCFA"), proc));
  ASSERT_NO_FATAL_FAILURE(put_design(t, name, frames, !without_pcf, {}, std::move(stmts)));
}

// Builds a report on PCFL whose single detail row holds a code at column 1 that is looked up in
// PCFA, and the text of the record found at column 10. op_main recognises PCFL and writes the
// lines and the lookup records.
void define_lookup(const char *name, std::vector<sc_testing::stmt> stmts) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_lookups());
  (void)pl_testing::process(kTypeOutput, name, 9000, pc_procs::pcf("FST", "PCFL"));
  using dd_screen::byte;
  const dd_screen::owner o{kTypeOutput, name, kFcDetail, 1, 1};
  using pc_procs::operator+;
  // The key entered at level 1, looked up exactly; the display item without
  // input.
  const pc_procs::patch key = kFixed + dd_screen::lookup(1, "FST", "PCFA", "PA KEY") +
                              pc_procs::patch{{ditm::kInput, "1"}, {ditm::kMode, byte(1)},  {ditm::kFlag39, "1"},
                                              {ditm::kLkpA, "1"},  {ditm::kLkpDirect, "0"}, {ditm::kLkpOpt, byte(2)}};
  const pc_procs::patch shown = kFixed + pc_procs::patch{{ditm::kKind, byte(2)}, {ditm::kInput, "0"}};
  ASSERT_NO_FATAL_FAILURE(
      put_design(kTypeOutput, name, {{kFcDetail, 1, {""}}}, false,
                 {dd_screen::item(o, 1, 1, "FST", "PL CODE", key), dd_screen::item(o, 1, 10, "FST", "PA TEXT", shown)},
                 std::move(stmts), 80));
}

// The child process has no primary file, so a run makes records for the owner alone; the CHILD
// record ties it to the owner's detail frame 1.
void define_joined() {
  ASSERT_NO_FATAL_FAILURE(define(kJoinOwner, {{kFcDetail, 1, {"DETAIL"}}}));
  ASSERT_NO_FATAL_FAILURE(define(kJoinChild, {{kFcDetail, 1, {"CHILD"}}}, {}, true));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put(
      "CHILD", {dd_query::child({kTypeOutput, kJoinOwner, kFcDetail, 1, 0}, 0, 1, kTypeOutput, "TST", kJoinChild)}));
}

void define_summed(const char *name, bool with_child, bool child_per_level, const pc_procs::patch &proc,
                   bool footing_frame, bool summary_items, bool child_pcf) {
  // Marks the process so that op_main gives its records amounts and counts. Names are not taken
  // out again, so a name used here stays marked for later tests in the same program.
  g_summed.insert(name);
  using dd_screen::byte;
  using pc_procs::operator+;
  (void)pl_testing::process(kTypeOutput, name, 9000, pc_procs::pcf("FST", "PCFA") + proc);
  // Two kinds of item work together: those in the detail frame are totalled, and those in the
  // footing frame show the sums of the same fields.
  const pc_procs::patch total = kFixed + pc_procs::patch{{ditm::kTotKind, byte(1)}};
  const pc_procs::patch summary = kFixed + pc_procs::patch{{ditm::kKind, byte(4)}};
  const dd_screen::owner d{kTypeOutput, name, kFcDetail, 1, 1}, f{kTypeOutput, name, kFcRngFtg, 2, 1};
  std::vector<frame> own = {{kFcDetail, 1, {""}}};
  std::vector<std::vector<u8>> own_items = {dd_screen::item(d, 1, 30, "FST", "PA AMOUNT", total),
                                            dd_screen::item(d, 1, 50, "FST", "PA COUNT", total)};
  // Without a footing frame of its own, frame 2 is the range footing of
  // PA TEXT, which level 0 does not take.
  const pc_procs::patch of_text = {{dfrm::kBrkAp, "FST"}, {dfrm::kBrkName, std::string("PA TEXT").append(15, ' ')}};
  own.push_back({kFcRngFtg, 2, {"TOTAL"}, footing_frame ? pc_procs::patch{} : of_text});
  if (summary_items) {
    own_items.push_back(dd_screen::item(f, 1, 30, "FST", "PA AMOUNT", summary));
    own_items.push_back(dd_screen::item(f, 1, 50, "FST", "PA COUNT", summary));
  }
  ASSERT_NO_FATAL_FAILURE(put_design(kTypeOutput, name, own, true, own_items, {}, 80));
  if (!with_child) return;
  // The child is named after its owner with a C added, so "SUMS" has the child "SUMSC"; the
  // owner's name must leave room for it.
  const std::string child = std::string(name) + "C";
  (void)pl_testing::process(kTypeOutput, child.c_str(), 9000,
                            child_pcf ? pc_procs::pcf("FST", "PCFA") : pc_procs::patch{});
  const dd_screen::owner cd{kTypeOutput, child.c_str(), kFcDetail, 1, 1};
  const dd_screen::owner cf{kTypeOutput, child.c_str(), kFcRngFtg, 2, 1};
  std::vector<frame> frames = {{kFcDetail, 1, {"CHILD"}}};
  std::vector<std::vector<u8>> items = {dd_screen::item(cd, 1, 30, "FST", "PA AMOUNT", total)};
  // With a level of its own the child shows its amount in its own range footing; otherwise its
  // detail item is the only one it has.
  if (child_per_level) {
    frames.push_back({kFcRngFtg, 2, {"CHILD TOTAL"}});
    items.push_back(dd_screen::item(cf, 1, 30, "FST", "PA AMOUNT", summary));
  }
  ASSERT_NO_FATAL_FAILURE(put_design(kTypeOutput, child.c_str(), frames, false, items, {}, 80));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put(
      "CHILD", {dd_query::child({kTypeOutput, name, kFcDetail, 1, 0}, 0, 1, kTypeOutput, "TST", child.c_str())}));
}

// A run's print file decoded, its directory removed, and what the kit saw
// of the run added to its result.
static result finished(result &out, const std::string &dir) {
  // The run's directory is its own, so what lies in it, apart from .cfg files, is this run's print
  // output. No such file leaves printed false, which is how a test sees that nothing was printed.
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".cfg") continue;
    out.printed = true;
    out.bytes = e.file_size();
    // With read_print off the size is still reported, which spares decoding a large print.
    if (!read_print) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    out.recs = ii_testing::decode_print(ss.str());
  }
  std::error_code ec;
  // The error code form does not throw, so a directory that cannot be removed does not end the
  // test.
  std::filesystem::remove_all(dir, ec);
  out.footing_pages = g_footings;
  out.width = g_width;
  out.page_len = g_page_len;
  for (const std::string &s : pt_kit::sys_errors) out.sys_errors += s + "\n";
  return out;
}

// Stores the settings, clears the notes, and runs the report with its print directed into a new
// directory, which finished reads and removes.
result run(const char *name, u32 records, const char *form, bool suppress) {
  result out;
  g_records = records;
  g_suppress = suppress;
  ut_cpy_fill(g_form, form, 10);
  g_footings.clear();
  g_first = true;
  g_alt_at = 0;
  g_width = g_page_len = 0;
  const std::string dir = velt_test::make_temp_dir("velt_op");
  // The variable is set for this run only and taken away right after it, so that a later process
  // does not print into a directory that is gone.
  setenv("VELT_PRT_FI_DIR", (dir + "/").c_str(), 1);
  pt_kit::reset();
  out.status = pt_kit::run(kTypeOutput, name, [](invoc &v) {
    v.can_cancel = can_cancel ? 1 : 0;
    v.parent = run_parent;
  });
  unsetenv("VELT_PRT_FI_DIR");
  return finished(out, dir);
}

// Returns the end status alone; the print directory is dropped unread. It calls neither
// pt_kit::reset nor clears the notes of recording_img, so those still hold what earlier runs left.
u32 run_inquiry(const char *name, u32 records) {
  g_records = records;
  const std::string dir = velt_test::make_temp_dir("velt_op");
  setenv("VELT_PRT_FI_DIR", (dir + "/").c_str(), 1);
  const u32 st = pt_kit::run(kTypeInquiry, name);
  unsetenv("VELT_PRT_FI_DIR");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return st;
}

// Rebuilds a page as lines of text from the print records. An advance of 3 gives two empty lines
// and then the text; an advance of 0 or 1 gives the text alone. Trailing blanks are dropped, so
// expected lines can be written without padding.
std::vector<std::string> page_lines(const result &r, i32 page) {
  std::vector<std::string> lines;
  for (const ii_testing::prt_rec &x : r.recs) {
    if (x.page != page || x.control != kPrtAdvance) continue;
    for (u32 i = 1; i < x.advance; ++i) lines.emplace_back();
    std::string t = x.text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    lines.push_back(t);
  }
  return lines;
}

// The highest page number in the print, or 0 when there are no records.
i32 pages(const result &r) {
  i32 n = 0;
  for (const ii_testing::prt_rec &x : r.recs) n = std::max(n, x.page);
  return n;
}

}  // namespace op_kit

namespace op_kit {
// Counts the eject records, which need not agree with the number of pages.
i32 form_feeds(const result &r) {
  i32 n = 0;
  for (const ii_testing::prt_rec &x : r.recs) n += x.control == kPrtEject ? 1 : 0;
  return n;
}
}  // namespace op_kit

namespace op_kit {
namespace {

// The break fixture's records: codes, groups, amounts and counts, written
// again in key order.
void put_breaks(PCB *pcb) {
  // The code goes into the process's slot before the records are made, so a test can check that it
  // reaches the report run through this query.
  if (!query_code.empty()) {
    u8 *code = pi_slot(pcb, kSlotProcessCode, 4);
    ASSERT_NE(code, nullptr);
    ut_cpy_fill(code, query_code.c_str(), 4);
  }
  std::vector<u32> n;
  for (u32 i = 1; i <= g_records; ++i) n.push_back(i);
  ASSERT_NO_FATAL_FAILURE(pt_kit::put_records(pcb, n));
  arb *a = pcb->pcf_arb.get();
  std::vector<std::vector<u8>> recs;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  ASSERT_TRUE(fm_start(a)) << a->status;
  while (fm_rdnxt(a)) recs.emplace_back(a->rec.get(), a->rec.get() + a->max_len);
  ASSERT_TRUE(fm_del_all(a)) << a->status;
  for (std::vector<u8> &r : recs) {
    u32 i = 0;
    // The record's number comes from its key text, not from its place in the file, so the values
    // below do not depend on how the keys sort.
    ASSERT_EQ(std::sscanf(reinterpret_cast<const char *>(r.data()), "R%u", &i), 1);
    // Codes change with each record and groups after three: records 1 to 3 get C1, C2, C3 in G1,
    // records 4 to 6 the same codes in G2, and record 7 is back at C1 in G1. Record 5 gives 4 % 3
    // + 1 = 2 and 4 / 3 % 2 + 1 = 2, so C2 and G2.
    const std::string code = "C" + std::to_string((i - 1) % 3 + 1), group = "G" + std::to_string((i - 1) / 3 % 2 + 1);
    ut_cpy_fill(r.data() + dd_testing::pcfa::kCode, code.c_str(), 6);
    ut_cpy_fill(r.data() + dd_testing::pcfa::kGroup, group.c_str(), 4);
    ASSERT_TRUE(pd_cvp(r.data() + dd_testing::pcfa::kAmount, 5, static_cast<i32>(i) * amount_step));
    put_u16le(r.data() + dd_testing::pcfa::kCount, static_cast<u16>(i));
    std::memcpy(a->rec.get(), r.data(), r.size());
    a->options = 0;
    a->rec_len = a->max_len;
    ASSERT_TRUE(fm_write(a)) << a->status;
  }
}

// The routine found at op_sof_point when watch_sof was put there, called at its end.
void (*g_sof)(PCB *, frm_ent *) = nullptr;
// Runs at op_sof_point: redirects standard children to the kit's, lets the test's on_frame look,
// then goes on to the routine it replaced. The redirection comes first, so both see the changed
// invocation.
void watch_sof(PCB *pcb, frm_ent *e) {
  const u8 *f = e != nullptr ? e->frm.get() : nullptr;
  // The standard child of a generated frame, or of a frame asking for a
  // standard heading, runs as the kit child of its name.
  if (f != nullptr && (get_u32le(f + cfrm_rec::kNum) > pcb->module->frm_cnt || f[cfrm_rec::kHdgKind] != 0))
    for (u32 c = get_u16le(f + cfrm_rec::kFirstChld); c != 0 && c <= get_u16le(f + cfrm_rec::kLastChld); ++c) {
      // Changed in place in the process's child table. Only children of application 0LA are
      // touched, and the name stays, which is why start_breaks defines kit children under the
      // standard names.
      auto *v = reinterpret_cast<invoc *>(pcb_children(pcb)[c].chld.get() + cchld_rec::kInvoc);
      if (std::memcmp(v->ap, "0LA", 3) != 0) continue;
      std::memcpy(v->ap, "TST", 3);
      v->type = pt_kit::kChildType;
    }
  if (on_frame && f != nullptr) on_frame(pcb, f);
  if (g_sof != nullptr) g_sof(pcb, e);
}

// Reads a whole work file from its first record and thereby moves its position. A missing file or
// one that cannot be started gives an empty list, not a failure.
std::vector<std::string> lines_of(arb *a, bool sums) {
  std::vector<std::string> out;
  if (a == nullptr) return out;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return out;
  while (const u8 *r = fm_rdnxt_fast(a, 0)) {
    std::string t = sums ? std::string(reinterpret_cast<const char *>(r + stdtsum_rec::kText), 30)
                         : std::string(reinterpret_cast<const char *>(r), kStdhsubLen);
    // An all-blank text ends up empty: find_last_not_of then gives npos, and adding 1 wraps to 0.
    // With sums the column and length go in front, as in "30/12/TOTAL".
    t.erase(t.find_last_not_of(' ') + 1);
    if (sums)
      t = std::to_string(get_u16le(r + stdtsum_rec::kCol)) + "/" + std::to_string(get_u16le(r + stdtsum_rec::kLen)) +
          "/" + t;
    out.push_back(t);
  }
  return out;
}

}  // namespace

void start_breaks() {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(qp_kit::start_queries());
  // Each start: the root copied at the start holds none of them.
  for (const char *n : {kStdSubheading, kStdSubtotal, "STANDARD COLUMN HEADING"})
    ASSERT_NO_FATAL_FAILURE(pt_kit::define_child(n));
  // Saves the earlier routine only when watch_sof is not yet in place. On a second start it would
  // otherwise save itself and call itself without end.
  if (op_sof_point != watch_sof) {
    g_sof = op_sof_point;
    op_sof_point = watch_sof;
  }
}

result run_breaks(const char *name, const char *query, u32 records) {
  result out;
  g_records = records;
  g_suppress = false;
  ut_cpy_fill(g_form, "", 10);
  g_footings.clear();
  g_first = true;
  g_alt_at = 0;
  g_width = g_page_len = 0;
  const std::string dir = velt_test::make_temp_dir("velt_op");
  setenv("VELT_PRT_FI_DIR", (dir + "/").c_str(), 1);
  pt_kit::reset();
  // A test's own break_records takes precedence over the standard break fixture. This pointer and
  // the through_query entry are taken back after the run, so they do not affect later queries.
  qp_kit::put_records = break_records ? break_records : put_breaks;
  qp_kit::through_query[name] = kTypeOutput;
  const std::vector<qp_kit::result> got = qp_kit::run({{query, 255}, {name, 0}}, false, query);
  qp_kit::through_query.erase(name);
  qp_kit::put_records = nullptr;
  unsetenv("VELT_PRT_FI_DIR");
  // Two results are expected, the query's and the report's, and the second is the one wanted. If
  // the chain broke off, the host's status plus 1000 is given, so a host status of 4 shows as 1004
  // and is not taken for the report's.
  out.status = got.size() == 2 ? got[1].status : 1000 + qp_kit::host_status;
  return finished(out, dir);
}

// Takes the items exactly as given, without the standard PA CODE item, and compiles the process at
// once, so a faulty definition shows up here with its messages and not later in a run.
void define_items(const char *name, const std::vector<frame> &frames, const std::vector<std::vector<u8>> &items,
                  const pc_procs::patch &proc, i32 cols) {
  const auto dd = pl_testing::process(kTypeOutput, name, 9000, pc_procs::operator+(pc_procs::pcf("FST", "PCFA"), proc));
  ASSERT_NO_FATAL_FAILURE(put_design(kTypeOutput, name, frames, false, items, {}, cols));
  const pc_run::built b = pc_run::build(dd);
  ASSERT_TRUE(b.ok) << "the process does not compile: " << b.errs;
}

std::vector<std::string> stdhsub_lines(PCB *pcb) { return lines_of(op_st(pcb)->osub_arb.get(), false); }
std::vector<std::string> stdtsum_lines(PCB *pcb) {
  // The file belongs to the report that started the chain. A child finds it through rpt_start;
  // where that is null the process is itself the start.
  PCB *owner = op_st(pcb)->rpt_start.get() != nullptr ? op_st(pcb)->rpt_start.get() : pcb;
  return lines_of(op_st(owner)->osum_arb.get(), true);
}

}  // namespace op_kit

namespace op_kit {

void label_field(const char *field, const char *label) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::change_elem(field, [&](DELEM *e) { ut_cpy_fill(e->label, label, sizeof e->label); }));
}

void define_break_lookup() {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_lookups());
  // Points PA GROUP at the key of PCFK, so a break on the group has a record to look up. The
  // definitions must stand before the run below, which writes those records.
  ASSERT_NO_FATAL_FAILURE(pt_kit::change_elem("PA GROUP", [](DELEM *e) {
    std::memcpy(e->lkp_app, "FST", 3);
    ut_cpy_fill(e->lkp_fi, "PCFK", sizeof e->lkp_fi);
    ut_cpy_fill(e->lkp_fld, "PK KEY", sizeof e->lkp_fld);
  }));
  ASSERT_NO_FATAL_FAILURE(pt_kit::change_elem("PK TEXT", [](DELEM *e) { e->fld_opt2 = 1; }));
  // PCFK's records, written by a process that has it open.
  pt_kit::reset();
  pt_kit::on_main = [](PCB *pcb) { pt_kit::lookup_records(pcb); };
  (void)pt_kit::run(kTypeInput, pt_kit::kLuGroup);
  pt_kit::reset();
}

void put_0ad(void (*init)(FDB *, KDB *, SDB *, const char *, const char *), const std::vector<std::vector<u8>> &recs) {
  cat_file f(init, "0AD", "00");
  // Opens the catalogue file if it exists and creates it otherwise, so repeated calls add to the
  // same file.
  if (!f.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) {
    ASSERT_TRUE(f.create(com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << f.status();
  }
  for (const std::vector<u8> &r : recs) {
    u8 *b = fm_testing::buf(static_cast<u32>(r.size()));
    std::memcpy(b, r.data(), r.size());
    ASSERT_TRUE(fm_testing::write_rec(f.file(), b, static_cast<u16>(r.size()))) << f.file()->status;
  }
}

void put_form(const char *id, u16 lines, u16 width, const char *text) {
  arb *forms = rt_testing::open_sa("FORM", INIT_DFORM_FDB);
  ASSERT_NE(forms, nullptr);
  // The record starts as blanks, so text fields not set here are empty; the binary fields and the
  // two eject flags must then be set explicitly, since a blank byte is not zero.
  std::vector<u8> form(cat_rec_len("FORM"), ' ');
  ut_cpy_fill(form.data() + form_rec::kId, id, 10);
  ut_cpy_fill(form.data() + form_rec::kText, text, 80);
  put_u16le(form.data() + form_rec::kLines, lines);
  put_u16le(form.data() + form_rec::kWidth, width);
  form[form_rec::kEjectFirst] = form[form_rec::kEjectEnd] = 0;
  u8 *fb = fm_testing::buf(static_cast<u32>(form.size()));
  std::memcpy(fb, form.data(), form.size());
  ASSERT_TRUE(fm_testing::write_rec(forms, fb, static_cast<u16>(form.size()))) << forms->status;
  ASSERT_TRUE(FM_CLOSE(forms, 0));
}

// Builds set statements at event point 1 as raw records, with one header in front as they share
// one group. The owner is the output process of the given name.
std::vector<std::vector<u8>> start_sets(const char *name,
                                        const std::vector<std::pair<const char *, const char *>> &sets) {
  std::vector<sc_testing::stmt> set;
  for (const auto &[field, value] : sets) set.push_back(pt_kit::set_pdf(field, value).owner(kTypeOutput, name).ep(1));
  std::vector<std::vector<u8>> stmts;
  // The header is derived from the first statement, so an empty list has to leave before that.
  if (set.empty()) return stmts;
  const sc_testing::stmt head = sc_testing::header_of(set[0]);
  stmts.emplace_back(head.rec, head.rec + dstmt::kLen);
  for (size_t i = 0; i < set.size(); ++i) {
    // Sequence numbers run 100, 200, 300, which keeps the statements in the order of the pairs.
    put_u32le(set[i].rec + dstmt::kSeq, static_cast<u32>(100 * (i + 1)));
    stmts.emplace_back(set[i].rec, set[i].rec + dstmt::kLen);
  }
  return stmts;
}

}  // namespace op_kit

namespace op_kit {
namespace {

// One entry is added to each of these three lists per run of the showing process, so the same
// index in them means the same showing.
std::vector<u32> g_shown_ids;
std::vector<std::vector<std::string>> g_shown;
std::vector<std::string> g_show_codes;

std::string trimmed(const u8 *p, u32 n) {
  std::string t(reinterpret_cast<const char *>(p), n);
  t.erase(t.find_last_not_of(' ') + 1);
  return t;
}

// Gives 0 for an empty file as well as for one that cannot be started, and leaves the file
// positioned at its end.
u32 count_records(arb *a) {
  u32 n = 0;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (fm_start(a))
    while (fm_rdnxt_fast(a, 0) != nullptr) ++n;
  return n;
}

// APSHOW: the lines of ALOGID's log.
void record_show(PCB *pcb) {
  // The log shown is the one named by the first record of the id file; without such a record it is
  // 0. Its lines are picked out of the log file, which may hold other logs too.
  g_show_codes.emplace_back(pcb->inv.invoc_code, 4);
  arb *id = ap_fi.id;
  id->key_num = 0;
  id->key_end = nullptr;
  id->options = kAoFirst;
  const u8 *r = fm_start(id) ? fm_rdnxt_fast(id, 0) : nullptr;
  const u32 log = r != nullptr ? get_u32le(r) : 0;
  g_shown_ids.push_back(log);
  std::vector<std::string> lines;
  arb *a = ap_fi.log;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (fm_start(a))
    while (const u8 *l = fm_rdnxt_fast(a, 0)) {
      if (get_u32le(l + stdalog_rec::kLogId) != log) continue;
      // One line is label, name, file, record id, text and the first-line flag, joined by bars and
      // trimmed, so a test can compare it as one string.
      lines.push_back(
          trimmed(l + stdalog_rec::kLabel, stdalog_rec::kLabelLen) + "|" + trimmed(l + stdalog_rec::kName, 30) + "|" +
          trimmed(l + stdalog_rec::kFile, 8) + "|" + trimmed(l + stdalog_rec::kRecId, stdalog_rec::kRecIdLen) + "|" +
          trimmed(l + stdalog_rec::kText, stdalog_rec::kTextLen) + "|" + static_cast<char>(l[stdalog_rec::kFirst]));
    }
  g_shown.push_back(lines);
}

void put_texts(arb *a) {
  rewrite_each(a, [](u8 *r, i32 n) {
    // Without batch_text, records 10, 20, 30 and so on get "W" and the rest are blank; 25 records
    // therefore give two warnings with the code of detail_code. An "E" has to come from
    // batch_text.
    const std::string t = batch_text ? batch_text(static_cast<u32>(n)) : n % 10 == 0 ? "W" : "";
    ut_cpy_fill(r + dd_testing::pcfa::kText, t.c_str(), 50);
  });
}

// The status processes define_batch gave, which run as batch processes;
// the kit's children's routine for the others of type 10.
std::set<std::string> g_status;
// The routine the status type had before status_main took its place, which still serves processes
// that define_batch did not give.
void (*g_kids)(PCB *) = nullptr;
void batch_main(PCB *pcb);
void status_main(PCB *pcb) {
  if (g_status.count(std::string(pcb->inv.name, ut_buflen(pcb->inv.name, 30))) != 0) return batch_main(pcb);
  if (g_kids != nullptr) g_kids(pcb);
}

// PCFR's records R1 to Rn, by number.
void put_numbered(arb *a) {
  // Empties the file record by record, asking for a hold before each read because the record is to
  // be deleted next. A file that cannot be started is taken as having nothing to delete.
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (fm_start(a)) {
    for (a->options = kAoHold; fm_rdnxt(a); a->options = kAoHold) {
      ASSERT_TRUE(fm_del(a)) << a->status;
    }
  }
  for (u32 i = 1; i <= g_records; ++i) {
    u8 *r = a->rec.get();
    ut_cpy_fill(r, ("R" + std::to_string(i)).c_str(), dd_testing::kPcfrLen);
    a->rec_len = dd_testing::kPcfrLen;
    a->options = 0;
    ASSERT_TRUE(fm_write(a)) << a->status;
  }
}

// Exec routine of the batch types. It notes the log when run as the showing process; otherwise it
// prepares the primary file by query, by PCFR or by standard records, and goes on into ap_exec.
void batch_main(PCB *pcb) {
  if (std::string(pcb->inv.name, ut_buflen(pcb->inv.name, 30)) == kShowLog) {
    record_show(pcb);
    // Leaves the showing process at once with the end the test chose in show_end, so nothing below
    // runs for it.
    unwind_to_frame(show_end);
  }
  arb *a = pcb->pcf_arb.get();
  if (a != nullptr && pcb->inv.query_name[0] != ' ') {
    a->options = kAoFirst;
    fm_start(a);
  } else if (a != nullptr && std::memcmp(pcb->module->pcf_file, "PCFR", 4) == 0) {
    put_numbered(a);
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoFirst;
    fm_start(a);
  } else if (a != nullptr) {
    std::vector<u32> n;
    for (u32 i = 1; i <= g_records; ++i) n.push_back(i);
    pt_kit::put_records(pcb, n);
    // Rewrites the records put_records has just made, so it must come after it and before the file
    // is placed at the start.
    put_texts(a);
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoFirst;
    fm_start(a);
  }
  if (u8 *c = fp::field(pcb, pdf::PDF2, pdf::kPdfCancelOk, 1)) c[0] = static_cast<u8>(cancel_ok);
  // Called last before the real run, so a test can still change the records, the position or the
  // options set above.
  if (before_batch) before_batch(pcb);
  ap_exec(pcb);
}

// Code at event point 21 of the detail frame 1.
sc_testing::stmt at_detail(sc_testing::stmt s, u8 cls = kFcDetail, i32 frame = 1) {
  s.ep(21).keys(cls, "  ", "   ").ctx(static_cast<u32>(frame));
  return s;
}

std::vector<sc_testing::stmt> detail_code(const char *name, u8 messages) {
  constexpr u16 kVIf = 38;
  std::vector<sc_testing::stmt> out;
  // The value 2 asks for one warning without a condition, carrying the process's name. Other
  // values give two pairs, each a compare of PA TEXT followed by its message: "W" warns with
  // TENTH, "E" is an error with BAD. The message has to come directly after its compare.
  if (messages == 2) {
    out.push_back(at_detail(ii_testing::msg_stmt(ii_testing::kVWarning, name)));
    return out;
  }
  for (const auto &[value, verb, text] :
       {std::tuple{"W", ii_testing::kVWarning, "TENTH"}, std::tuple{"E", ii_testing::kVError, "BAD"}}) {
    sc_testing::stmt cmp(kVIf);
    cmp.ref(0, "FST", "PA TEXT").lit(30, value).raw(60, {1});
    out.push_back(at_detail(cmp));
    sc_testing::stmt m(verb, "T    ");
    m.text(0, text, dstmt::kOpsLen);
    out.push_back(at_detail(m));
  }
  return out;
}

}  // namespace

sc_testing::stmt warning_at(u8 cls, i32 frame, const char *text) {
  return at_detail(ii_testing::msg_stmt(ii_testing::kVWarning, text), cls, frame);
}

void start_batch(bool breaks) {
  if (breaks) {
    ASSERT_NO_FATAL_FAILURE(start_breaks());
  } else {
    ASSERT_NO_FATAL_FAILURE(start());
  }
  // Type 10 stays the process types' kit children, but for the status
  // processes define_batch gives.
  if (pi_types[kTypeStatus].exec != status_main) g_kids = pi_types[kTypeStatus].exec;
  // Registered before the slots are filled, so that the kit's routines are the ones left in them.
  // The loop also covers the status type, which the line after it then gives to status_main.
  ap_register();
  for (u8 t : {kTypeAction, kTypeUpdate, kTypeJob, kTypeStatus}) pi_types[t].exec = batch_main;
  pi_types[kTypeStatus].exec = status_main;
  ap_show_proc = {"TST", kTypeAction, kShowLog};
  // Each start: the file manager's start above forgot the log's files of
  // an earlier test, and the copied root the showing process.
  ap_init();
  // The showing process is an ordinary batch process without file or messages, since batch_main
  // stops it before it would do any work.
  batch_def d;
  d.pcf = false;
  d.messages = 0;
  ASSERT_NO_FATAL_FAILURE(define_batch(kShowLog, d));
  ASSERT_TRUE(ap_fi.fam != nullptr && ap_fi.log != nullptr && ap_fi.id != nullptr);
}

void define_batch(const char *name, const batch_def &d) {
  using pc_procs::operator+;
  // status_main looks the name up here to tell a batch process from the kit's children of the same
  // type. The name stays for the rest of the program.
  if (d.type == kTypeStatus) g_status.insert(name);
  pc_procs::patch proc = {{dproc::kAlog1, std::string(1, d.alog)}, {dproc::kAlog2, std::string(1, d.abort)}};
  proc = proc + message(d.progress);
  // PCFA is added by define itself, along with its items. Another file is added to the patch here,
  // and define is told there is none, so it does not add PCFA over it. With pcf false the process
  // has no primary file.
  const bool pcfa = d.pcf && d.file == "PCFA";
  if (d.pcf && !pcfa) {
    ASSERT_NO_FATAL_FAILURE(pt_kit::define_rel_file());
    proc = proc + pc_procs::pcf("FST", d.file.c_str());
  }
  std::vector<frame> frames = {{kFcDetail, 1, {"DETAIL"}}};
  for (const frame &f : d.more) frames.push_back(f);
  // The generated message code comes first and the test's own statements after it.
  std::vector<sc_testing::stmt> code =
      d.messages != 0 ? detail_code(name, d.messages) : std::vector<sc_testing::stmt>{};
  code.insert(code.end(), d.code.begin(), d.code.end());
  ASSERT_NO_FATAL_FAILURE(define(name, frames, proc, !pcfa, code, d.type));
  if (d.child.empty()) return;
  ASSERT_NO_FATAL_FAILURE(pc_procs::put(
      "CHILD", {dd_query::child({d.type, name, kFcDetail, 1, 0}, 0, 1, d.child_type, "TST", d.child.c_str(),
                                {{0x53, std::string(1, static_cast<char>(d.child_kind))}})}));
}

// One string per family record, name and log id, such as "NIGHTLY:7", in key order.
std::vector<std::string> alog_families() {
  std::vector<std::string> out;
  arb *a = ap_fi.fam;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (fm_start(a))
    while (const u8 *r = fm_rdnxt_fast(a, 0))
      out.push_back(trimmed(r + alogfam_rec::kName, 30) + ":" + std::to_string(get_u32le(r + alogfam_rec::kLogId)));
  return out;
}

// Runs a batch process directly, or behind a query when one is named, and returns what was shown
// and what is left in the log files. No print directory is set up here.
batch_result run_batch(const char *name, u32 records, u8 type, const char *query) {
  batch_result out;
  g_records = records;
  g_shown_ids.clear();
  g_shown.clear();
  g_show_codes.clear();
  pt_kit::reset();
  if (query == nullptr) {
    out.status = pt_kit::run(type, name, [](invoc &v) { v.can_cancel = can_cancel ? 1 : 0; });
  } else {
    // Behind a query the records are those of the break fixture; put_texts is not applied to them.
    qp_kit::put_records = put_breaks;
    qp_kit::through_query[name] = type;
    const std::vector<qp_kit::result> got = qp_kit::run({{query, 255}, {name, 0}}, false, query);
    qp_kit::through_query.erase(name);
    qp_kit::put_records = nullptr;
    out.status = got.size() == 2 ? got[1].status : 1000 + qp_kit::host_status;
  }
  out.shown_ids = g_shown_ids;
  out.shown = g_shown;
  out.show_codes = g_show_codes;
  // Counted after the process has ended, so these tell what the run left behind. record_show has
  // taken its copy of the lines by then.
  out.log_left = count_records(ap_fi.log);
  out.fam_left = count_records(ap_fi.fam);
  out.families = alog_families();
  for (const std::string &s : pt_kit::sys_errors) out.sys_errors += s + "\n";
  return out;
}

}  // namespace op_kit
