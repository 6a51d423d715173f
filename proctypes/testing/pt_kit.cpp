// The process types' test kit (pt_kit.h).
#include "proctypes/testing/pt_kit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "dict/testing/dd_pcf_files.h"
#include "dict/testing/dd_screen.h"
#include "dict/testing/dd_testing.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_call.h"
#include "interp/testing/ii_testing_fi.h"
#include "interp/testing/ii_testing_img.h"
#include "process/pc_pcb_scr.h"
#include "process/pc_rec.h"
#include "process/testing/pc_run.h"
#include "process/testing/pl_testing.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/im.h"
#include "proctypes/ip.h"
#include "proctypes/lu.h"
#include "proctypes/qp.h"
#include "query/qp_pend.h"
#include "runtime/pi_cfi.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_open.h"
#include "runtime/pi_pcf.h"
#include "runtime/pi_rd.h"
#include "runtime/pi_types.h"
#include "runtime/testing/rt_testing.h"
#include "runtime/testing/rt_testing_pcf.h"
#include "wm/wm_keys.h"

namespace pt_kit {

using namespace velt;
using sc_testing::stmt;

namespace {

constexpr u16 kVSet = 69;
// kit_trace keeps the event point number of a trace call only when it carries this message, and
// event_points picks the calls out by it again, so both must use the same number.
constexpr u32 kMsgEpEntry = 600300;
constexpr u32 kDchldLen = 188;

// Text of nothing but blanks gives "": find_last_not_of then returns npos, npos + 1 wraps to 0,
// and erase(0) drops the whole string.
std::string trimmed(const char *p, size_t n) {
  std::string s(p, n);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string name_of(const PCB *pcb) { return trimmed(pcb->inv.name, 30); }

// Main routine that start gives the process types other than the kit's child type: one call of the
// frame processor, its result logged as "fp NAME -> r". The message lines are taken before on_end,
// so a test's on_end already finds them in messages.
void kit_main(PCB *pcb) {
  if (on_main) on_main(pcb);
  const i32 r = fp_exec(pcb, 1);
  note_log("fp " + name_of(pcb) + " -> " + std::to_string(r));
  messages = ii_testing::message_lines(pcb);
  if (on_end) on_end(pcb);
}

// Main routine of the kit children. The end status is the next one queued under the child's name
// in ends, taken off the queue, or kEndEnd when nothing is queued. Status 0 returns normally and
// another one unwinds. With ends["O1"] = {0, 5} the first run returns, the second unwinds with 5
// and the third with kEndEnd. on_child runs before the queue is looked at, so it can still add the
// status of its own run.
void child_main(PCB *pcb) {
  const std::string name = name_of(pcb);
  note_log("child " + name);
  if (on_child) on_child(pcb);
  u32 status = kEndEnd;
  std::vector<u32> &q = ends[name];
  if (!q.empty()) {
    status = q.front();
    q.erase(q.begin());
  }
  if (status != 0) unwind_to_frame(status);
}

// The codes of the records put_records wrote, by record id.
std::map<std::string, std::string> g_codes;
// The code of the record new_record put in the record area, named by its
// record id once the record writer added it.
std::string g_new_code;
// Ties the code left by new_record to the record id the process now has, so that code_of can name
// the record. Clearing g_new_code makes it count once: further calls do nothing until new_record
// fills another record.
void note_added(PCB *pcb) {
  const arb *a = pcb->pcf_arb.get();
  if (g_new_code.empty() || a == nullptr || pcb->rid.get() == nullptr) return;
  g_codes[std::string(reinterpret_cast<const char *>(pcb->rid.get()), a->rec_id.len)] = g_new_code;
  g_new_code.clear();
}

// The loop's read next after the last tag, tagged; false at the end.
bool read_tagged(PCB *pcb) {
  arb *a = pcb->pcf_arb.get();
  const bool read = pi_rdnxt(pcb, kAoSkipHeld) != 0;
  // A record that is held, here or elsewhere, makes the read fail and yet is there, so it gets a
  // tag marked held. Any other failure ends the reading.
  const bool held = a != nullptr && (a->status == kFsHeldHere || a->status == kFsHeldElsewhere);
  if (!read && !held) return false;
  add_tag(pcb, held);
  return true;
}

// The phase of the process's MODE: add, delete, change or inquire.
u8 mode_phase(PCB *pcb) {
  // Modes 1 and 2 are their own phases, mode 4 gives phase 7, and any other value, 3 included,
  // gives phase 3.
  const u8 mode = fp::byte_of(pcb, pdf::PDF6, pdf::kPdfMode);
  return mode == 1 || mode == 2 ? mode : mode == 4 ? 7 : 3;
}

// Main routine with the scrolling loop of an input process: position the file, tag a first record,
// then for each pass fill the window, run the frame processor and act on its result. A scroll key
// or a request for the next record leads to another pass, and any other result ends the loop. The
// mode is set before on_main so that a test can choose another one there, and mode_phase reads it
// only afterwards.
void scroll_main(PCB *pcb) {
  fp::set_byte(pcb, pdf::PDF6, pdf::kPdfMode, 3);
  if (on_main) on_main(pcb);
  fp::set_byte(pcb, pdf::PDF6, pdf::kPdfInteractivePhase, 5);
  // The file is positioned at the start of key 0 while the phase is 5; the phase that belongs to
  // the mode is set only after the first record has been read. A failed start is logged and the
  // run goes on to the read.
  if (arb *a = pcb->pcf_arb.get()) {
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoFirst;
    if (!fm_start(a)) note_log("start " + std::to_string(a->status));
  }
  // BUFFER SCROLLING IMG '1': every record read into the window at once.
  const u8 *buffer = fp::field(pcb, pdf::PDF7, pdf::kPdfBufferScrollingImg, 1);
  const bool to_end = buffer != nullptr && *buffer == '1';
  // When the whole file is to be read at once nothing is tagged here, since scroll_to_end does the
  // reading in pass 0. The "empty" exit below is therefore taken only when records are read one at
  // a time.
  const bool first = to_end || read_tagged(pcb);
  fp::set_byte(pcb, pdf::PDF6, pdf::kPdfInteractivePhase, mode_phase(pcb));
  // This exit comes before the message lines are taken and on_end is called, so a test over an
  // empty file sees only "empty" in the log.
  if (!first) return note_log("empty");
  for (int pass = 0;; ++pass) {
    ip_detach(pcb->family, pcb->inv.ap, pcb->inv.name, pcb->instance, false, pass == 0);
    if (on_pass) on_pass(pcb, pass);
    // A pass of the add phase shows a new record without a fill.
    if (pass == 0 && to_end)
      scroll_to_end(pcb);
    else if (fp::phase(pcb) != 1)
      fill_wnd(pcb);
    const i32 r = fp_exec(pcb, 1);
    note_log("fp " + name_of(pcb) + " -> " + std::to_string(r));
    // While the phase is still 1 the code of the new record stays pending; once the frame
    // processor has left the add phase, the record id is taken as that of the added record.
    if (fp::phase(pcb) != 1) note_added(pcb);
    if (r == 33) {  // a scroll key
      ip_scroll(pcb);
    } else if (r == 23 || r == kFrNext) {  // next record, frame finished
      fp::set_byte(pcb, pdf::PDF6, pdf::kPdfInteractivePhase, mode_phase(pcb));
      // Held records are passed over only when the next-record key was the option taken. When the
      // frame simply finished, a held record is stopped at like any other.
      const u16 opt = im_option(pcb) == kKeyNextRecord ? kAoSkipHeld : 0;
      iscroll *sc = pcb_scroll(pcb);
      // The order of the three tests matters: first the next tag already in the list, then whether
      // a tag is still current, and only without one a new record from the file. Reading first
      // would add tags while there are still some to go through.
      if (!nxt_tag(pcb, opt) && sc->tag.get() == nullptr && !read_tagged(pcb)) {
        // At the end of the file: the last record that is still there.
        const reg *w = frm_ent_window(sc->frame.get());
        sc->cur_row = w != nullptr ? w->reg_cnt : 0;
        sc->tag = sc->last.get();
        // The empty body relies on get_tag moving sc->tag to another tag, or to null, whenever it
        // fails; the loop ends only on a record that can still be fetched or when no tag is left.
        while (sc->tag.get() != nullptr && !get_tag(pcb)) {
        }
        if (sc->tag.get() == nullptr) break;
      }
    } else {
      break;
    }
    // Reached only when another pass follows: the breaks above skip it, so after_pass does not see
    // the last result here, whereas input_main calls it after each pass, the last one too.
    if (after_pass) after_pass(pcb, pass, r);
  }
  messages = ii_testing::message_lines(pcb);
  if (on_end) on_end(pcb);
}

// Main routine of an input process without scrolling: the frame processor is run again for as long
// as it ends with kFrNext. With input_logs a process invoked by another input process that has a
// log owner shares that owner, and otherwise becomes the owner itself and starts the log. This is
// done before on_main, so the hook finds mlog_owner set.
void input_main(PCB *pcb) {
  if (input_logs) {
    PCB *parent = pcb->inv.parent.get();
    if (parent != nullptr && parent->inv.type == kTypeInput && parent->mlog_owner.get() != nullptr) {
      pcb->mlog_owner = parent->mlog_owner;
    } else {
      pcb->mlog_owner = pcb;
      mod_start(pcb);
    }
  }
  if (on_main) on_main(pcb);
  for (int pass = 0;; ++pass) {
    ip_detach(pcb->family, pcb->inv.ap, pcb->inv.name, pcb->instance, false, pass == 0);
    if (on_pass) on_pass(pcb, pass);
    const i32 r = fp_exec(pcb, 1);
    note_log("fp " + name_of(pcb) + " -> " + std::to_string(r));
    if (after_pass) after_pass(pcb, pass, r);
    if (r != kFrNext) break;
  }
  messages = ii_testing::message_lines(pcb);
  if (on_end) on_end(pcb);
}

// Called by the frame processor in place of the image execution. It logs the frame's sequence
// number ("img 0" without a frame), makes the image current, calls on_image and returns the next
// answer from images, or kFrNext once they are used up. on_image runs before the answer is taken,
// so it can still script the answer to its own image.
i32 kit_img(PCB *pcb) {
  const auto *frm = static_cast<const u8 *>(pcb->cur_frame.get());
  note_log("img " + std::to_string(frm != nullptr ? get_u32le(frm + cfrm::kSeq) : 0));
  fp_get_cimg(pcb);
  if (on_image) on_image(pcb);
  const i32 r = images.empty() ? kFrNext : images.front();
  if (!images.empty()) images.erase(images.begin());
  // As image execution leaves the direction of the automatic children.
  if (u8 *nci = pcb_pdf(pcb, pdf::PDF4, pdf::kPdfNextChildId + 4)) {
    // The field is 4 characters wide, so the sign is written with its trailing blanks. Results
    // other than previous and next leave the field as it was.
    if (r == kFrPrev) std::memcpy(nci + pdf::kPdfNextChildId, "-   ", 4);
    if (r == kFrNext) std::memcpy(nci + pdf::kPdfNextChildId, "+   ", 4);
  }
  return r;
}

// Records each trace call in traces. The event point is read from the call block only for the
// entry message and is 0 for all others. The number returned grows from 1 over the whole test
// program, since reset does not touch it.
u32 kit_trace(u32 code, u32 handle, u32 msg, PCB *pcb, ii_call *c) {
  static u32 serial = 0;
  traces.push_back({code, handle, msg, msg == kMsgEpEntry && c != nullptr ? c->ep : u16{0}});
  if (on_trace) on_trace(msg, pcb);
  return ++serial;
}

bool sys_error(const char *, u32) {
  sys_errors.emplace_back(ut_dbg);
  return false;
}

u32 show_error(PCB *, const u8 *rec, u32 len) {
  errors.emplace_back(reinterpret_cast<const char *>(rec), len);
  return 0;
}

// Builds a CHILD design record: blanks first, then the binary and flag fields that must not stay
// blank, and the caller's patch last so that it wins over the defaults. The option number at 0x25
// is 0 here, for instance, and becomes 2 when the patch is number(2).
std::vector<u8> child_rec(u8 ptype, const char *pname, const child_def &c) {
  std::vector<u8> r(kDchldLen, ' ');
  r[0] = ptype;
  ut_cpy_fill(r.data() + 1, pname, 30);
  r[0x1f] = 1;
  std::memcpy(r.data() + 0x20, &c.frame, 4);
  r[0x24] = c.img;
  r[0x25] = 0;
  std::memcpy(r.data() + 0x28, &c.id, 4);
  r[0x2c] = c.ptype;
  ut_cpy_fill(r.data() + 0x2d, c.ap.c_str(), 3);
  ut_cpy_fill(r.data() + 0x30, c.name.c_str(), 30);
  r[dchld::kLevel] = 0;
  r[dchld::kKind] = 0;
  r[dchld::kAbort] = 0;
  r[dchld::kChain] = 1;
  r[dchld::kSubmit] = '0';
  r[dchld::kBackup] = '0';
  r[0x71] = 0;
  r[0x72] = r[0x73] = '0';
  r[0x95] = 0;
  r[0x96] = '0';
  pc_procs::apply(r, c.p);
  return r;
}

// Makes FST's PCFA (or the seed's file) in DB1 through a loaded process
// that creates its primary file, then closes it.
void make_pcfa(const char *seed = "PTSEED") {
  // The process is loaded only to reach its file block; its main routine is not run. The database
  // name has to be in place before pi_open_fi, so that the file is made in DB1, where the sysdir
  // entry added by the caller points.
  ii_testing::process p(seed);
  p.pcb->inv.type = kTypeInput;
  ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
  ii_testing_fi::fill(p);
  p.pcb->pool = mm_generic_pool();
  std::memcpy(pcb_pdf(p.pcb, pdf::PDF5, 3) + pdf::kPdfProcessDatabase, "DB1", 3);
  u8 key[cfi_rec::kLen];
  std::memset(key, ' ', sizeof key);
  std::memcpy(key + cfi_rec::kAp, p.m->pcf_ap, 3);
  std::memcpy(key + cfi_rec::kFile, p.m->pcf_file, 8);
  const u8 *cfi = pi_get_cfi(p.m, key);
  ASSERT_NE(cfi, nullptr);
  // Two steps through offsets: the CFI record holds the offset of a slot, and the slot holds the
  // offset of the file block. rewrite_file goes the same way.
  auto *fi = static_cast<fi_blk *>(from_off(*static_cast<u32 *>(from_off(get_u32le(cfi + cfi_rec::kCtlIra)))));
  fi->open_mode = 2;
  // An open that fails leaves by unwinding. MARK catches it and returns the end code, so the test
  // fails with the recorded error text instead of losing its own stack frame.
  const u32 end = MARK(
      kMarkNested, +[](PCB *pcb) { pi_open_fi(pcb); }, p.pcb, ut_cleanup);
  ASSERT_EQ(end, kEndNormal) << (errors.empty() ? std::string("-") : errors[0].substr(0, 150))
                             << (sys_errors.empty() ? std::string("-") : sys_errors[0]);
  ASSERT_NE(fi->fi_arb.get(), nullptr);
  FM_CLOSE(fi->fi_arb.get(), 0);
}

}  // namespace

child_def child(i32 frame, i32 id, const char *name, const pc_procs::patch &p) {
  return child_def{frame, 0, id, kChildType, "TST", name, p};
}
// Differs from child in naming an image, where child gives image 0. The option's number stays 0
// unless the patch sets it, as define_options and define_input do at 0x25.
child_def option(i32 frame, u8 img, i32 id, const char *name, const pc_procs::patch &p) {
  return child_def{frame, img, id, kChildType, "TST", name, p};
}

stmt at_frame(i32 frame, u8 ep, stmt s) {
  s.ep(ep).keys(1, "  ", "   ").ctx(static_cast<u32>(frame));
  return s;
}
// Like at_frame, with the child's id as a further part of the context, so that statements for two
// children of one frame fall into different groups.
stmt at_child(i32 frame, i32 id, u8 ep, stmt s) {
  s.ep(ep).keys(1, "  ", "   ").ctx(static_cast<u32>(frame), 0, 0, static_cast<u32>(id));
  return s;
}
stmt set_pdf(const char *field, const char *literal) {
  stmt s(kVSet);
  s.ref(0, "0LA", field).lit(30, literal);
  return s;
}
stmt note(const char *text) { return ii_testing::msg_stmt(ii_testing::kVMessage, text); }

// Writes a whole process design: the process record, then FRAME, IMAGE, ROW, ITEM and CHILD
// records gathered over all frames, then the statements. Each file is written in one go and left
// out when there is nothing for it. Nothing is compiled here, so callers can still add records of
// their own, as define_lu does with its items.
void define(u8 type, const char *name, const std::vector<frame_def> &frames, const std::vector<child_def> &children,
            std::vector<stmt> stmts, const pc_procs::patch &p) {
  (void)pl_testing::process(type, name, 9000, p);
  std::vector<std::vector<u8>> frms, imgs, rows, items, kids;
  for (const frame_def &f : frames) {
    frms.push_back(pc_procs::frame(
        type, name, 1, f.num,
        {{dfrm::kRow, dd_screen::le32(f.o.row) + dd_screen::le32(1) + dd_screen::le32(f.o.rows) + dd_screen::le32(80)},
         {dfrm::kFlagA, f.o.input ? "1" : "0"},
         {0x59, f.o.skip ? "1" : "0"},
         {0x55, f.o.border ? "1" : "0"},
         {0x58, std::string(1, static_cast<char>(f.o.wnd_opt))},
         {0x5a, f.o.key ? "1" : "0"},
         {dfrm::kStack, dd_screen::byte(f.o.stack)}}));
    for (u8 i = 1; i <= f.o.images; ++i) {
      imgs.push_back(dd_screen::image({type, name, 1, f.num, i}, dd_screen::at(2, 1, f.o.img_rows, f.o.img_cols)));
      // With the code item the row text starts with 8 blanks, because PA CODE, 6 characters long,
      // is shown from column 1. "IMAGE 1" then begins in column 9 and is not overwritten.
      rows.push_back(dd_screen::row(
          {type, name, 1, f.num, i}, 1,
          f.o.code_item ? std::string(8, ' ') + "IMAGE " + std::to_string(i) : "IMAGE " + std::to_string(i)));
      if (f.o.code_item) items.push_back(dd_screen::item({type, name, 1, f.num, i}, 1, 1, "FST", "PA CODE"));
      if (f.o.text_item)
        items.push_back(dd_screen::item({type, name, 1, f.num, i}, 1, 20, "FST", "PA TEXT", {{ditm::kInput, "1"}}));
      if (f.o.seq != nullptr)
        items.push_back(dd_screen::item({type, name, 1, f.num, i}, 2, 1, "FST", f.o.seq,
                                        {{ditm::kKeyVal, "1"}, {ditm::kStart, dd_screen::le32(f.o.incr)}}));
    }
  }
  for (const child_def &c : children) kids.push_back(child_rec(type, name, c));
  if (!frms.empty()) {
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", frms));
  }
  if (!imgs.empty()) {
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("IMAGE", imgs));
  }
  if (!rows.empty()) {
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("ROW", rows));
  }
  if (!items.empty()) {
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("ITEM", items));
  }
  if (!kids.empty()) {
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("CHILD", kids));
  }
  if (stmts.empty()) return;
  std::vector<stmt> all;
  std::set<std::string> groups;
  for (stmt &s : stmts) {
    s.owner(type, name);
    // The bytes from kCtx31 up to kEp name the place a statement belongs to. A header goes in
    // front of the first statement of each such place and not again: two statements at event point
    // 21 of frame 1 give one header and two statements. The owner is set first because the header
    // is derived from the statement.
    const std::string group(reinterpret_cast<const char *>(s.rec) + dstmt::kCtx31, dstmt::kEp + 1 - dstmt::kCtx31);
    if (groups.insert(group).second) all.push_back(sc_testing::header_of(s));
    all.push_back(s);
  }
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(all));
}

// Fixtures for input processes that invoke each other: kIpA on PCFA offers kIpB, and kIpB offers
// kIpC, both on PCFL. IPW1 to IPW3 differ only in their window option, 1 to 3, and IPR0 and IPR2
// in their frame rows, 0 and -2.
void define_input() {
  // PCFL in DB1 too, for the children.
  fm_testing::add_sysdir("DB1", "FST", "PCFL");
  ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_define("PTSEEDL", kTypeInput, "PCFL", nullptr));
  ASSERT_NO_FATAL_FAILURE(make_pcfa("PTSEEDL"));
  using pc_procs::operator+;
  const u8 t = kTypeInput;
  auto on = [](const char *file) {
    return pc_procs::pcf("FST", file) +
           pc_procs::patch{{dproc::kAddOk, "1"}, {dproc::kChgOk, "1"}, {dproc::kDelOk, "1"}};
  };
  auto opt_to = [&](const char *name) {
    return child_def{1, 1, 1, t, "TST", name, {{0x25, dd_screen::byte(kIpOption)}}};
  };
  ASSERT_NO_FATAL_FAILURE(define(t, kIpA, {{1, {.images = 2, .border = true}}}, {opt_to(kIpB)}, {}, on("PCFA")));
  ASSERT_NO_FATAL_FAILURE(define(t, kIpB, {{1, {.images = 1, .border = true}}}, {opt_to(kIpC)}, {}, on("PCFL")));
  ASSERT_NO_FATAL_FAILURE(define(t, kIpC, {{1, {.images = 1, .border = true}}}, {}, {}, on("PCFL")));
  for (u8 w = 1; w <= 3; ++w) {
    const std::string name = "IPW" + std::to_string(w);
    ASSERT_NO_FATAL_FAILURE(
        define(t, name.c_str(), {{1, {.images = 1, .border = true, .wnd_opt = w}}}, {}, {}, on("PCFA")));
  }
  ASSERT_NO_FATAL_FAILURE(define(t, "IPR0", {{1, {.images = 1, .border = true, .rows = 0}}}, {}, {}, on("PCFA")));
  ASSERT_NO_FATAL_FAILURE(define(t, "IPR2", {{1, {.images = 1, .border = true, .rows = -2}}}, {}, {}, on("PCFA")));
}

namespace {

// The record images of the file from a first compile of the seed, as the
// dictionary compile leaves them, and the data file.
void seed_file(const char *seed, const char *file) {
  const pl_testing::bytes d = pl_testing::process(kTypeInput, seed, 9000, pc_procs::pcf("FST", file));
  const pc_run::built built = pc_run::build(d);
  ASSERT_TRUE(built.ok) << built.errs;
  // The record images and initial values come from the compiled module and are written before
  // make_pcfa loads the process and opens its file.
  ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(built.m));
  ASSERT_NO_FATAL_FAILURE(pl_testing::write_initials(built.m));
  ASSERT_NO_FATAL_FAILURE(make_pcfa(seed));
}

}  // namespace

void define_seq_file() {
  ASSERT_NO_FATAL_FAILURE(dd_testing::pcf_seq_files());
  ASSERT_NO_FATAL_FAILURE(seed_file("PTSEEDN", "PCFN"));
}

void define_rel_file() {
  ASSERT_NO_FATAL_FAILURE(dd_testing::pcf_rel_files());
  ASSERT_NO_FATAL_FAILURE(seed_file("PTSEEDR", "PCFR"));
}

// Replaces exec for input processes only. reset leaves pi_types alone, so the change lasts until
// start fills the table again.
void use_input_main() { pi_types[kTypeInput].exec = input_main; }

// Runs the real input processor behind the on_main hook. Neither routine collects messages or
// calls on_end, on_pass or after_pass, so tests that use it have to look elsewhere for their
// results.
void use_input_loop() {
  pi_types[kTypeInput].exec = [](PCB *pcb) {
    if (on_main) on_main(pcb);
    ip_exec(pcb);
  };
  pi_types[kTypeInput].auto_exec = [](PCB *pcb) {
    if (on_main) on_main(pcb);
    ip_auto(pcb);
  };
}

void define_scroll() {
  using pc_procs::operator+;
  const pc_procs::patch ok = pc_procs::pcf("FST", "PCFA") + pc_procs::patch{{dproc::kAddOk, "1"}, {dproc::kChgOk, "1"}};
  // Three processes alike but for their items: kIpSk adds the frame's key flag, and kIpSe both
  // that flag and an input item for PA TEXT. The frame has 10 rows and its image only 1, which
  // leaves room for several records.
  struct {
    const char *name;
    bool text, key;
  } procs[] = {{kIpS, false, false}, {kIpSk, false, true}, {kIpSe, true, true}};
  for (const auto &p : procs) {
    ASSERT_NO_FATAL_FAILURE(define(kTypeInput, p.name,
                                   {{1,
                                     {.images = 1,
                                      .rows = 10,
                                      .stack = 1,
                                      .img_rows = 1,
                                      .img_cols = 80,
                                      .code_item = true,
                                      .text_item = p.text,
                                      .key = p.key}}},
                                   {}, {}, ok));
  }
}

void use_scroll_main() { pi_types[kTypeInput].exec = scroll_main; }

namespace {
// Record n of PCFA into the stream's buffer: "Rnn", PA NUMBER n.
void fill_record(arb *a, u32 n, char (&code)[8]) {
  u8 *r = a->rec.get();
  // The sign digit is borrowed from the program's own packed zero, so the numbers built here carry
  // the sign the runtime itself uses.
  const u8 sign = com->pd_0[7] & 0x0F;
  std::memset(r, ' ', a->max_len);
  std::snprintf(code, sizeof code, "R%02u", n);
  ut_cpy_fill(r + dd_testing::pcfa::kCode, code, 6);
  u8 *p = r + dd_testing::pcfa::kNumber;
  // PA NUMBER is packed into 5 bytes: the last holds the lowest digit and the sign, and the four
  // before it two digits each, filled from the right. For n = 123 the last byte gets digit 3 and
  // the sign, v becomes 12, the byte before it gets 0x12, and the first three are 0. The code is
  // then "R123"; for n = 7 it is "R07".
  p[4] = static_cast<u8>((n % 10) << 4 | sign);
  u32 v = n / 10;
  for (u32 i = 4; i-- > 0; v /= 100) p[i] = static_cast<u8>((v / 10 % 10) << 4 | v % 10);
  r[dd_testing::pcfa::kNoDel] = '0';
  put_u16le(r + dd_testing::pcfa::kCount, 0);
  std::memset(r + dd_testing::pcfa::kAmount, 0, 5);
  r[dd_testing::pcfa::kAmount + 4] = sign;
}
void note_code(const arb *a, const char *code) { g_codes[std::string(a->rec_id.str.get(), a->rec_id.len)] = code; }
}  // namespace

// Empties PCFA and writes one record for each number, in the order given. The map of codes is
// cleared first, because ids of deleted records could turn up again for new ones. Deleting from a
// file that is already empty fails with end of file or not found, which is accepted.
void put_records(PCB *pcb, const std::vector<u32> &numbers) {
  g_codes.clear();
  arb *a = pcb->pcf_arb.get();
  ASSERT_NE(a, nullptr);
  if (!fm_del_all(a)) {
    ASSERT_TRUE(a->status == kFsEof || a->status == kFsNotFound) << a->status;
  }
  for (u32 n : numbers) {
    char code[8];
    fill_record(a, n, code);
    a->options = 0;
    a->rec_len = a->max_len;
    ASSERT_TRUE(fm_write(a)) << a->status;
    note_code(a, code);
  }
}

// Fills the record area only and writes nothing. The code waits in g_new_code until note_added
// finds the record's id, after the frame processor has written it or at once through add_record.
void new_record(PCB *pcb, u32 n) {
  arb *a = pcb->pcf_arb.get();
  ASSERT_NE(a, nullptr);
  char code[8];
  fill_record(a, n, code);
  g_new_code = code;
}

void add_record(PCB *pcb, u32 n) {
  ASSERT_NO_FATAL_FAILURE(new_record(pcb, n));
  ASSERT_EQ(pi_write(pcb), 1) << pcb->pcf_arb->status;
  note_added(pcb);
}

// fill_record serves to build the key here. The equal read on key 0 then brings the stored record
// into the same area and holds it, so all fields but PA TEXT keep their stored values in the
// rewrite.
void rewrite_record(PCB *pcb, u32 n, const char *text) {
  arb *a = pcb->pcf_arb.get();
  ASSERT_NE(a, nullptr);
  char code[8];
  fill_record(a, n, code);
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoEqual | kAoHold | kAoHoldMode;
  ASSERT_TRUE(fm_read(a)) << a->status;
  ut_cpy_fill(a->rec.get() + dd_testing::pcfa::kText, text, 50);
  ASSERT_EQ(pi_rewrite(pcb), 1) << a->status;
}

std::string code_of(const u8 *rid, u16 len) {
  auto it = g_codes.find(std::string(reinterpret_cast<const char *>(rid), len));
  return it != g_codes.end() ? it->second : "?";
}

void define_child(const char *name) { (void)pl_testing::process(kChildType, name, 9000); }

// Sets up everything a test needs, in this order: the runtime, the error hooks, PCFA in DB1,
// cleared globals of the processors, the frame processor, and then the kit's own routines over it.
// The hooks go in early because make_pcfa reports their texts when the open fails. reset comes
// last, so a test starts without the errors and log of the set-up; its own hooks and scripts must
// be set after start.
void start() {
  ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_start());
  // PCFA made in DB1, as a starting process makes its primary file.
  rt_err_point = show_error;
  sys_err_box_cancel_point = sys_error;
  fm_testing::add_sysdir("DB1", "FST", "PCFA");
  ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_define("PTSEED"));
  ASSERT_NO_FATAL_FAILURE(make_pcfa());
  // The frame processor not started, as in a new process: the work files
  // and services of an earlier test's start went with its file manager.
  fp_entry_arb = fp_help_arb = fp_helpopt_arb = nullptr;
  fp_inv = nullptr;
  fp_no_dynakeys = false;
  // Nor the input processor: its files and pool went the same way.
  ip_wcb_arb = ip_dis_arb = nullptr;
  ip_pool = nullptr;
  ip_s = nullptr;
  // Nor the query processor's open and pending files.
  qp_open_arb = nullptr;
  qp_pend_arb = pend_seq_arb = nullptr;
  fp_register();
  for (u8 t : {kTypeMenu, kTypeInput, kTypeOutput, kTypeAction, kTypeUpdate, kTypeJob, kTypeInquiry})
    pi_types[t] = pi_type_fns{nullptr, kit_main, kit_main, nullptr, nullptr};
  pi_types[kChildType] = pi_type_fns{nullptr, child_main, nullptr, nullptr, nullptr};
  fp_img_fn = kit_img;
  trace_velt_point = kit_trace;
  rt_err_point = show_error;
  // System errors are answered "continue", as a user at the window would.
  sys_err_box_cancel_point = sys_error;
  reset();
}

// Invokes a TST process through pi_exec, with a copy of pi_invoc as the starting point. tweak runs
// after the defaults and can change them, but end_status is cleared after it. A normal return
// gives the process's end status; an unwinding that reaches the mark gives 1000 plus its code, so
// 1003 means code 3 was caught here.
u32 run(u8 type, const char *name, const std::function<void(invoc &)> &tweak) {
  invoc v = pi_invoc;
  std::memcpy(v.ap, "TST", 3);
  v.type = type;
  ut_cpy_fill(v.name, name, 30);
  v.kind = 2;
  v.chain = 1;
  v.parent = nullptr;
  if (tweak) tweak(v);
  v.end_status = 0;
  const u32 caught = MARK(kMarkNested, pi_exec, &v, ut_cleanup);
  return caught != kEndNormal ? 1000 + caught : v.end_status;
}

std::string &log() {
  static std::string l;
  return l;
}
void note_log(const std::string &what) {
  std::string &l = log();
  if (!l.empty()) l += ' ';
  l += what;
}

// The traces numbered 600400 to 602400, both included, as "message/low byte of the code" in the
// order they came: message 600400 with code 0x0102 reads "600400/2".
std::string frame_traces() {
  std::string out;
  for (const trace_call &t : traces) {
    if (t.msg < 600400 || t.msg > 602400) continue;
    out += (out.empty() ? "" : " ") + std::to_string(t.msg) + "/" + std::to_string(t.code & 0xFF);
  }
  return out;
}

std::string event_points() {
  std::string out;
  for (const trace_call &t : traces)
    if (t.msg == kMsgEpEntry) out += (out.empty() ? "" : " ") + std::to_string(t.ep);
  return out;
}

// Clears the scripts, hooks and recorded results. It does not touch pi_types, the record codes or
// the dialog scripts: those are renewed by start, put_records and use_dialogs.
void reset() {
  log().clear();
  images.clear();
  on_image = nullptr;
  ends.clear();
  on_child = nullptr;
  on_main = nullptr;
  on_end = nullptr;
  on_trace = nullptr;
  on_pass = nullptr;
  after_pass = nullptr;
  input_logs = false;
  traces.clear();
  errors.clear();
  sys_errors.clear();
  messages.clear();
}

std::string message(u32 number) {
  char buf[kErrRecTextMax];
  len_str out{sizeof buf, 0, buf};
  return std::string(buf, ut_buflen(buf, la_xlate(number, &out, nullptr)));
}

std::string message_lines(PCB *pcb) { return ii_testing::message_lines(pcb); }

}  // namespace pt_kit

// ---- Look-ups ----

namespace pt_kit {

namespace {

constexpr u16 kPcfkLen = 38;
namespace pcfk {
// The fields fill the record without gaps: 4 for the code, 4 for the sub code, 20 for the text and
// 10 for the secret make kPcfkLen, 38. The element definitions below repeat these lengths, so a
// change has to be made in all three places.
constexpr u16 kCode = 0, kSub = 4, kText = 8, kSecret = 28;
}  // namespace pcfk

// PCFK's FILE and ELEMENT records in FST's design files, its record
// images, and its data file in DB1.
void pcfk_file() {
  const dd_testing::file_def f{.name = "PCFK",
                               .org = kOrgKeyed,
                               .rec_len = kPcfkLen,
                               .rec_ano = 2000331,
                               .ctl_ano = 2000332,
                               .keys = {{1, 2}},
                               .text = "Kinds"};
  const dd_testing::elem_def defs[] = {
      {.name = "PK KEY", .seq = 1, .cls = kFcGroup, .base = "PK END", .len = 8, .key_no = 0, .key_type = 0},
      {.name = "PK CODE", .seq = 2, .off = pcfk::kCode, .len = 4, .fld_no = 1},
      {.name = "PK SUB", .seq = 3, .off = pcfk::kSub, .len = 4, .fld_no = 2},
      {.name = "PK END", .seq = 4, .cls = kFcGroupEnd, .off = 8, .len = 0},
      {.name = "PK TEXT", .seq = 5, .off = pcfk::kText, .len = 20, .fld_no = 3},
      {.name = "PK SECRET", .seq = 6, .off = pcfk::kSecret, .len = 10, .fld_no = 4},
  };
  {
    cat_file fi(INIT_DFI_FDB, "FST", "00");
    ASSERT_TRUE(fi.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << fi.status();
    const std::vector<u8> r = dd_testing::file_rec(f);
    u8 *rec = fm_testing::buf(kFileRecLen);
    std::memcpy(rec, r.data(), kFileRecLen);
    ASSERT_TRUE(fm_testing::write_rec(fi.file(), rec, kFileRecLen)) << fi.file()->status;
  }
  {
    cat_file el(INIT_DELEM_FDB, "FST", "00");
    ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
    for (dd_testing::elem_def d : defs) {
      d.file = "PCFK";
      d.ano = f.rec_ano;
      auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
      *e = dd_testing::elem_rec(d);
      // Only the group PK KEY, the first definition, carries key 0. All other elements get 0xFF in
      // both key fields, over whatever elem_rec put there.
      e->key_type = e->key_no = d.seq == 1 ? 0 : 0xFF;
      if (d.seq == 6) std::memcpy(e->code2, "13  ", 4);
      e->alp_cnv_code = 2;
      e->cmpl_stamp[0] = e->cmpl_stamp[1] = 0;
      ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << el.file()->status;
    }
  }
  // PCFK is entered both without a database and under DB1, before the seeds: LUSEED is compiled
  // for the record images, and LUSEEDK then makes the data file in DB1.
  fm_testing::add_sysdir("   ", "FST", "PCFK");
  fm_testing::add_sysdir("DB1", "FST", "PCFK");
  ASSERT_NO_FATAL_FAILURE(
      ii_testing::define("LUSEED", {ii_testing_fi::fst(sc_testing::kVOpen, "PCFK", {' ', 0}).ep(1)}, 9000));
  const pc_procs::patch stamps{{dproc::kSave, "1"},
                               {dproc::kFileStamp, pc_procs::le32(9000) + pc_procs::le32(1)},
                               {dproc::kModStamp, pc_procs::le32(9000) + pc_procs::le32(2)}};
  pc_run::built seed = pc_run::build(pc_procs::proc(6, "LUSEED", stamps));
  ASSERT_TRUE(seed.ok) << seed.errs;
  ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(seed.m));
  ASSERT_NO_FATAL_FAILURE(pl_testing::write_initials(seed.m));
  ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_define("LUSEEDK", kTypeInput, "PCFK", nullptr));
  ASSERT_NO_FATAL_FAILURE(make_pcfa("LUSEEDK"));
}

// FST's field takes blanks anywhere (alpha rule 2), as the look-up keys
// typed shorter than their fields need.
void blanks_allowed(const char *field) {
  ASSERT_NO_FATAL_FAILURE(change_elem(field, [](DELEM *e) { e->alp_cnv_code = 2; }));
}

// The cached initial and null record images of FST's file made blank, as
// the dictionary leaves a file of alpha fields without initial values.
void blank_images(const char *file, u16 len) {
  for (u8 kind : {kImgInitial, kImgNull}) {
    u8 key[18] = {};
    // The key is the application and version in 5 bytes, the file name in 8 and the kind of image
    // at byte 13. The record found has an 18-byte header with the image length at 14. The length
    // is compared before the memset, which writes into the cached record itself and would run past
    // its end if the two differed.
    std::memcpy(key, "FST00", 5);
    ut_cpy_fill(key + 5, file, 8);
    key[13] = kind;
    arb *pa = fm_proto_arb;
    pa->rec = key;
    pa->key_num = 0;
    pa->key_end = nullptr;
    u8 *hdr = fm_read_fast(pa, kAoEqual);
    ASSERT_NE(hdr, nullptr) << file << " " << pa->status;
    ASSERT_EQ(get_u16le(hdr + 14), len) << file;
    std::memset(hdr + 18, ' ', len);
  }
}

using dd_screen::byte;
using dd_screen::patch;
using pc_procs::operator+;

// An item of the look-up fixtures: input at the entry level, not
// required, or a display item (kind 2) without input.
patch entered(u8 level) { return {{ditm::kInput, "1"}, {ditm::kMode, byte(level)}, {ditm::kFlag39, "1"}}; }
const patch kShown = {{ditm::kKind, byte(2)}, {ditm::kInput, "0"}};
// A look-up of the item: kind 1 opens one by the key field, kind 2 goes on
// with the file's open one; exact, direct and the failure action.
patch looks_up(u8 kind, const char *file, const char *key, bool exact, u8 fail, bool direct = false) {
  patch p = dd_screen::lookup(kind, "FST", file, key);
  p.push_back({ditm::kLkpA, exact ? "1" : "0"});
  p.push_back({ditm::kLkpDirect, direct ? "1" : "0"});
  p.push_back({ditm::kLkpOpt, byte(fail)});
  return p;
}
// The process on FST's file with its frame and image, and the items.
void define_lu(const char *name, const char *file, std::vector<std::vector<u8>> items, u8 type = kTypeInput) {
  const pc_procs::patch ok =
      pc_procs::pcf("FST", file) + pc_procs::patch{{dproc::kAddOk, "1"}, {dproc::kChgOk, "1"}, {dproc::kDelOk, "1"}};
  ASSERT_NO_FATAL_FAILURE(define(type, name, {{1, {.images = 1, .img_cols = 80}}}, {}, {}, ok));
  // The items are put separately because define knows only its own code, text and sequence items.
  // None of those are asked for above, so the image holds exactly the items given here.
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("ITEM", items));
}

// Writes the records anew into the open file of the module named.
void rewrite_file(PCB *pcb, const char *file, u16 len, const std::vector<std::vector<u8>> &recs) {
  // Finds the file's block through the module's CFI records, which works only in a process that
  // has the file in its module and open. Only the first 4 characters of the name are compared, and
  // exactly one entry must match.
  em *m = pcb->module.get();
  arb *cfis = m != nullptr ? m->sub[kEmCfi].get() : nullptr;
  ASSERT_NE(cfis, nullptr);
  std::vector<u8 *> found;
  cfis->key_num = 0;
  cfis->key_end = nullptr;
  cfis->options = kAoFirst;
  ASSERT_TRUE(fm_start(cfis)) << cfis->status;
  while (u8 *cfi = fm_rdnxt_fast(cfis, 0))
    if (std::memcmp(cfi + cfi_rec::kFile, file, 4) == 0) found.push_back(cfi);
  ASSERT_EQ(found.size(), 1u) << file;
  auto *fi = static_cast<fi_blk *>(from_off(*static_cast<u32 *>(from_off(get_u32le(found[0] + cfi_rec::kCtlIra)))));
  arb *a = fi->fi_arb.get();
  ASSERT_NE(a, nullptr) << file << " is not open";
  // The stream is lent another buffer so that the process's own record area keeps its contents.
  // From here to the restore the checks are EXPECT, because an ASSERT would return with the stream
  // still on the lent buffer.
  u8 *saved = a->rec.get();
  u8 *buf = fm_testing::buf(len);
  a->rec = buf;
  if (!fm_del_all(a)) {
    EXPECT_TRUE(a->status == kFsEof || a->status == kFsNotFound) << a->status;
  }
  for (const std::vector<u8> &r : recs) {
    std::memcpy(buf, r.data(), len);
    a->options = 0;
    a->rec_len = len;
    EXPECT_TRUE(fm_write(a)) << file << " " << a->status;
  }
  a->rec = saved;
}

std::vector<u8> record(u16 len, const std::vector<std::pair<u16, std::string>> &fields) {
  // Bytes no field names stay blank, binary and packed ones too. The texts are copied as they are,
  // without a length check, so offset plus length must stay within len.
  std::vector<u8> r(len, ' ');
  for (const auto &[off, text] : fields) std::memcpy(r.data() + off, text.data(), text.size());
  return r;
}

}  // namespace

// Changes one ELEMENT record of FST in place: read by name with a hold, passed to fn, rewritten.
// fn must leave the name alone, since the record was found by it. A process takes the change only
// when it is compiled afterwards.
void change_elem(const char *field, const std::function<void(DELEM *)> &fn) {
  cat_file el(INIT_DELEM_FDB, "FST", "00");
  ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
  arb *a = el.file();
  auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
  std::memset(static_cast<void *>(e), ' ', sizeof *e);
  ut_cpy_fill(e->elem_name, field, sizeof e->elem_name);
  a->rec = reinterpret_cast<u8 *>(e);
  a->max_len = sizeof *e;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoEqual | kAoHold;
  ASSERT_TRUE(fm_read(a)) << field << " " << a->status;
  fn(e);
  a->options = 0;
  ASSERT_TRUE(fm_rewrite(a)) << field << " " << a->status;
}

// Builds the look-up fixtures in order: the data files PCFL and PCFK, the changed elements, the
// blank record images and then the processes. start must have run, as PCFA and its cached images
// are expected to be there.
void define_lookups() {
  fm_testing::add_sysdir("DB1", "FST", "PCFL");
  ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_define("LUSEEDL", kTypeInput, "PCFL", nullptr));
  ASSERT_NO_FATAL_FAILURE(make_pcfa("LUSEEDL"));
  ASSERT_NO_FATAL_FAILURE(pcfk_file());
  for (const char *f : {"PL CODE", "PA CLASS", "PA GROUP"}) ASSERT_NO_FATAL_FAILURE(blanks_allowed(f));
  ASSERT_NO_FATAL_FAILURE(blank_images("PCFA", dd_testing::kPcfaLen));
  ASSERT_NO_FATAL_FAILURE(blank_images("PCFL", dd_testing::kPcflLen));
  ASSERT_NO_FATAL_FAILURE(blank_images("PCFK", kPcfkLen));
  const u8 t = kTypeInput;
  auto by_code = [&](const char *name, bool exact, u8 fail, u8 type = kTypeInput) {
    const dd_screen::owner o{type, name, 1, 1, 1};
    return std::vector<std::vector<u8>>{
        dd_screen::item(o, 2, 1, "FST", "PL CODE", entered(1) + looks_up(1, "PCFA", "PA KEY", exact, fail)),
        dd_screen::item(o, 3, 1, "FST", "PA TEXT", kShown), dd_screen::item(o, 4, 1, "FST", "PA GROUP", kShown)};
  };
  // The index is also the failure action, so the three exact processes differ only in what a
  // failed look-up does. kLuNear is the same with an inexact look-up, and kLuReport the same as an
  // output process.
  const char *exact[] = {kLuExact0, kLuExact1, kLuExact2};
  for (u8 fail = 0; fail < 3; ++fail) {
    ASSERT_NO_FATAL_FAILURE(define_lu(exact[fail], "PCFL", by_code(exact[fail], true, fail)));
  }
  ASSERT_NO_FATAL_FAILURE(define_lu(kLuNear, "PCFL", by_code(kLuNear, false, 2)));
  ASSERT_NO_FATAL_FAILURE(define_lu(kLuReport, "PCFL", by_code(kLuReport, true, 2, kTypeOutput), kTypeOutput));
  {
    const dd_screen::owner o{t, kLuLevel2, 1, 1, 1};
    ASSERT_NO_FATAL_FAILURE(
        define_lu(kLuLevel2, "PCFL",
                  {dd_screen::item(o, 2, 1, "FST", "PL QTY", entered(1)),
                   dd_screen::item(o, 3, 1, "FST", "PL CODE", entered(2) + looks_up(1, "PCFA", "PA KEY", true, 2)),
                   dd_screen::item(o, 4, 1, "FST", "PA TEXT", kShown)}));
  }
  {
    // Two look-ups in a row: the code fetches the PCFA record, and that record's PA GROUP is in
    // turn the key into PCFK. With the records of lookup_records "AB1" leads to group G1 and on to
    // "KIND ONE", while "123" leads to G7, which PCFK does not hold.
    const dd_screen::owner o{t, kLuChain, 1, 1, 1};
    ASSERT_NO_FATAL_FAILURE(define_lu(
        kLuChain, "PCFL",
        {dd_screen::item(o, 2, 1, "FST", "PL CODE", entered(1) + looks_up(1, "PCFA", "PA KEY", true, 0, true)),
         dd_screen::item(o, 3, 1, "FST", "PA TEXT", kShown),
         dd_screen::item(o, 4, 1, "FST", "PA GROUP", kShown + looks_up(1, "PCFK", "PK KEY", true, 0)),
         dd_screen::item(o, 5, 1, "FST", "PK TEXT", kShown)}));
  }
  {
    // One look-up whose key is typed in two items: PA CLASS opens it with the first part of PK
    // KEY, and PA GROUP goes on with the second. "G1" and "S2" give the record "G1 AND S2"; "G1"
    // and blanks give "KIND ONE".
    const dd_screen::owner o{t, kLuGroup, 1, 1, 1};
    ASSERT_NO_FATAL_FAILURE(define_lu(
        kLuGroup, "PCFA",
        {dd_screen::item(o, 2, 1, "FST", "PA CLASS", entered(1) + looks_up(1, "PCFK", "PK KEY", true, 1)),
         dd_screen::item(o, 2, 11, "FST", "PA GROUP", entered(1) + looks_up(2, "PCFK", "", true, 1)),
         dd_screen::item(o, 3, 1, "FST", "PK TEXT", kShown), dd_screen::item(o, 4, 1, "FST", "PK SECRET", kShown)}));
  }
}

// Writes the look-up data from within a running process. Files the process does not have in its
// module are passed over, so one hook serves all the look-up fixtures; those it does have must be
// open.
void lookup_records(PCB *pcb) {
  using namespace dd_testing::pcfa;
  const u16 a = dd_testing::kPcfaLen;
  em *m = pcb->module.get();
  ASSERT_NE(m, nullptr);
  auto has = [&](const char *file) {
    arb *cfis = m->sub[kEmCfi].get();
    cfis->key_num = 0;
    cfis->key_end = nullptr;
    cfis->options = kAoFirst;
    if (!fm_start(cfis)) return false;
    while (u8 *cfi = fm_rdnxt_fast(cfis, 0))
      if (std::memcmp(cfi + cfi_rec::kFile, file, 4) == 0) return true;
    return false;
  };
  if (has("PCFA")) {
    ASSERT_NO_FATAL_FAILURE(rewrite_file(pcb, "PCFA", a,
                                         {record(a, {{kCode, "AB1"}, {kText, "FIRST A"}, {kGroup, "G1"}}),
                                          record(a, {{kCode, "123"}, {kText, "ONE TWO THREE"}, {kGroup, "G7"}})}));
  }
  if (has("PCFK")) {
    ASSERT_NO_FATAL_FAILURE(rewrite_file(
        pcb, "PCFK", kPcfkLen,
        {record(kPcfkLen, {{pcfk::kCode, "G1"}, {pcfk::kText, "KIND ONE"}, {pcfk::kSecret, "HUSH"}}),
         record(kPcfkLen,
                {{pcfk::kCode, "G1"}, {pcfk::kText, "G1 AND S2"}, {pcfk::kSecret, "HIDDEN"}, {pcfk::kSub, "S2  "}})}));
  }
}

// Searches the items of the current image, or all items of the module when no image is current.
// Names are compared over the full 22 characters, so "PA CODE" does not match a longer name. An
// image without items has first 0, which ends the loop at once.
u8 *item_of(PCB *pcb, const char *field) {
  const u8 *img = static_cast<const u8 *>(pcb->cur_image.get());
  em *m = pcb->module.get();
  const u32 first = img != nullptr ? get_u16le(img + cimg_rec::kFirstItm) : 1;
  const u32 last = img != nullptr ? get_u16le(img + cimg_rec::kLastItm) : (m != nullptr ? m->itm_cnt : 0);
  std::string name(field);
  name.resize(22, ' ');
  for (u32 n = first; n != 0 && n <= last; ++n) {
    itm_state *s = im_state(pcb, n);
    u8 *it = s != nullptr ? s->itm.get() : nullptr;
    if (it != nullptr && std::memcmp(it + citm_rec::kName, name.data(), 22) == 0) return it;
  }
  return nullptr;
}

// The file block behind look-up n, or null when there is no such look-up, no table yet, or an
// index of 0 or above the module's file count. The checks come before the table is read.
fi_blk *lookup_file(PCB *pcb, u16 n) {
  u8 *l = get_cdlu(pcb, n);
  if (l == nullptr) return nullptr;
  const u32 i = get_u32le(l + cdlu_rec::kRecArea);
  const u32 *ira = pcb->ira.get();
  return ira != nullptr && i != 0 && i <= pcb->module->dlf_cnt ? static_cast<fi_blk *>(from_off(ira[i])) : nullptr;
}

}  // namespace pt_kit

// ---- Image key services ----

namespace pt_kit {

namespace {

constexpr const char *kDialogs[] = {"SET ENTRY ATTRIBUTES", "SELECT ACCESS PATH", "HELP", "HELP OPTION", "SCAN"};

// Record 1 of a record-number work file, or "" without one.
std::string rec1(arb *a, u16 len) {
  if (a == nullptr) return "";
  u8 *buf = fm_testing::buf(len);
  // The file's record pointer is put back after the read, since the service that owns the file
  // goes on using it. max_len is left at len.
  u8 *const was = a->rec.get();
  a->rec = buf;
  a->max_len = len;
  a->rrn = 1;
  a->options = 0;
  const bool ok = fm_read(a) != 0;
  a->rec = was;
  return ok ? std::string(reinterpret_cast<const char *>(buf), len) : "";
}

// on_child hook for the service dialogs; other children are ignored. It first copies the work
// files as the service left them for the dialog, and only then plays the user's part: dialog_bytes
// are written into the entry record, and for SCAN the picked record is put into the parent's
// record area. Done the other way round, dialog_runs would show the answer instead of the request.
void record_dialog(PCB *pcb) {
  const std::string name = name_of(pcb);
  bool known = false;
  for (const char *d : kDialogs) known = known || name == d;
  if (!known) return;
  PCB *parent = pcb->inv.parent.get();
  dialog_runs.push_back(
      {name, entry_bytes(), help_bytes(), helpopt_bytes(), parent != nullptr ? im_option(parent) : u16{0}});
  if (arb *a = fp_entry_arb; a != nullptr && !dialog_bytes.empty()) {
    u8 *buf = fm_testing::buf(kEntryLen);
    a->rec = buf;
    a->max_len = kEntryLen;
    a->rrn = 1;
    a->options = kAoHold;
    ASSERT_TRUE(fm_read(a)) << a->status;
    for (const auto &[at, bytes] : dialog_bytes) std::memcpy(buf + at, bytes.data(), bytes.size());
    a->rec_len = kEntryLen;
    a->options = 0;
    ASSERT_TRUE(fm_rewrite(a)) << a->status;
  }
  if (name == "SCAN" && !scan_pick.empty() && parent != nullptr && parent->pcf_arb.get() != nullptr) {
    std::memcpy(parent->pcf_arb.get()->rec.get(), scan_pick.data(), scan_pick.size());
    im_set_option(parent, 22);
  }
}

}  // namespace

// Points the five service invocations at kit children of TST. The application name written here is
// also the sign, on a second call, that the children are already defined; start sets fp_inv to
// null, so the check begins afresh. Call it after fp_init and after reset, which would remove the
// on_child hook again.
void use_dialogs() {
  dialog_runs.clear();
  dialog_bytes.clear();
  scan_pick.clear();
  ASSERT_NE(fp_inv, nullptr) << "fp_init first";
  // Once after each start-up.
  if (std::memcmp(fp_inv->entry.ap, "TST", 3) != 0) {
    for (const char *d : kDialogs) ASSERT_NO_FATAL_FAILURE(define_child(d));
  }
  for (invoc *v : {&fp_inv->entry, &fp_inv->select, &fp_inv->help, &fp_inv->helpopt, &fp_inv->scan}) {
    std::memcpy(v->ap, "TST", 3);
    v->type = kChildType;
  }
  on_child = record_dialog;
}

std::string entry_bytes() { return rec1(fp_entry_arb, kEntryLen); }
std::string help_bytes() { return rec1(fp_help_arb, kHelpLen); }

// The records in key order from the first, each cut to kHelpOptLen bytes, or none without a file.
// The fast reads may move the record pointer, so it is saved and put back.
std::vector<std::string> helpopt_bytes() {
  std::vector<std::string> out;
  arb *a = fp_helpopt_arb;
  if (a == nullptr) return out;
  u8 *const was = a->rec.get();
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (fm_start(a)) {
    while (const u8 *r = fm_rdnxt_fast(a, 0)) out.emplace_back(reinterpret_cast<const char *>(r), kHelpOptLen);
  }
  a->rec = was;
  return out;
}

void set_paths(PCB *pcb, const std::vector<std::pair<std::string, u8>> &paths) {
  em *m = pcb->module.get();
  ASSERT_NE(m, nullptr);
  // The two arrays run in parallel, the field name and its flags at the same index. Both are
  // cleared in full first, so a shorter list leaves nothing of an earlier one behind.
  std::memset(m->scan_flds, ' ', sizeof m->scan_flds);
  std::memset(m->path_flags, 0, sizeof m->path_flags);
  ASSERT_LE(paths.size(), std::size(m->path_flags));
  for (size_t k = 0; k < paths.size(); ++k) {
    ut_cpy_fill(m->scan_flds[k], paths[k].first.c_str(), sizeof m->scan_flds[k]);
    m->path_flags[k] = paths[k].second;
  }
}

namespace {
// An option's number (the CHILD record's).
pc_procs::patch number(u8 n) { return {{0x25, std::string(1, static_cast<char>(n))}}; }
}  // namespace

// Two input processes that differ only in their options: kSvcOpts offers O1, O2 and O3 on image 1
// under the numbers 1 to 3, and kSvcNone offers none.
void define_options() {
  const pc_procs::patch ok = pc_procs::pcf("FST", "PCFA");
  for (const char *o : {"O1", "O2", "O3"}) ASSERT_NO_FATAL_FAILURE(define_child(o));
  ASSERT_NO_FATAL_FAILURE(define(
      kTypeInput, kSvcOpts, {{1, {.images = 1}}},
      {option(1, 1, 1, "O1", number(1)), option(1, 1, 2, "O2", number(2)), option(1, 1, 3, "O3", number(3))}, {}, ok));
  ASSERT_NO_FATAL_FAILURE(define(kTypeInput, kSvcNone, {{1, {.images = 1}}}, {}, {}, ok));
}

void make_param(const char *app) {
  // PARAM's description lies in 0AD's design (once).
  if (!rt_testing::register_file("0AD", "00", "  ", "PARAM")) {
    cat_file d(INIT_DFI_FDB, "0AD", "00");
    ASSERT_TRUE(d.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << d.status();
    constexpr u16 kLen = cat_rec_len("FILE");
    u8 *fr = fm_testing::buf(kLen);
    SET_BLANK(fr, kLen);
    ut_cpy_fill(fr, "PARAM", 8);
    fr[12] = kClassDisk;
    put_u32le(fr + 100, 990001);
    put_u32le(fr + 104, 990001);
    put_u32le(fr + 132, rt_testing::kDate);
    put_u32le(fr + 136, rt_testing::kDate);
    // A duplicate key is accepted: the description is then already in the design file from an
    // earlier call.
    ASSERT_TRUE(fm_testing::write_rec(d.file(), fr, kLen) || d.file()->status == kFsDupKey) << d.file()->status;
  }
  rt_testing::app_sysdir(app, "00", "PARAM");
  auto *fdb = static_cast<FDB *>(fm_zalloc(sizeof(FDB)));
  INIT_DPARM_FDB(fdb, app, "00");
  fdb->struct_date[0] = fdb->struct_date[1] = rt_testing::kDate;
  // The file is made and closed at once, which leaves an empty PARAM for the application. The
  // sysdir entry is added beforehand, and the structure date is the one written into the FILE
  // record above.
  ASSERT_NE(fm_testing::make(fdb), nullptr) << fdb->status;
  ASSERT_TRUE(FM_CLOSE(fdb->fi_arb.get(), 0));
}

}  // namespace pt_kit
