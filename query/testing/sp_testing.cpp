// The scans' test kit.
#include "query/testing/sp_testing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "compile/testing/sc_fix_file.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/ref32.h"
#include "core/ut.h"
#include "dict/dd_elem.h"
#include "dict/pdf.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_call.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "interp/ii_ld.h"
#include "interp/testing/ii_testing_call.h"
#include "interp/testing/ii_testing_fi.h"
#include "interp/testing/ii_testing_rt.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pl_testing.h"
#include "query/sp.h"
#include "query/testing/pb_testing.h"
#include "runtime/pi_cfi.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_rd.h"
#include "types/cnv.h"
#include "types/delem.h"

namespace sp_testing {

using namespace velt;

namespace {

using dd_testing::elem_def;
using sc_testing::kVCreate;
using sc_testing::kVOpen;

// An element of a scan file with what the fixture's element records do
// not carry: headings, security class and related field.
struct scan_elem {
  // Common element definition. scan_design turns it into a DELEM with elem_rec first and then lays
  // the fields below over the result, so a value here wins over what elem_rec put in the same
  // place.
  elem_def d;
  // secr is copied as four bytes without regard to a terminator, so a value must have at least
  // four characters: four blanks by default, "0007" for SK SECRET.
  const char *head1 = "", *head2 = "", *secr = "    ";
  // An empty rel_fi means no relation: scan_design then leaves the look-up fields of the record
  // alone and ignores rel_fld.
  const char *rel_fi = "", *rel_fld = "";
};

// Writes the designs of SPKEYED and SPLOOK, their elements, the token element SP HUE and the
// tokens. The ASSERT macros leave the function at the first failure, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE to stop as well.
void scan_design() {
  using namespace keyed;
  // The first and last numbers of a key agree with the seq and len of an element below: {12, 1, 6}
  // goes with SK ALT, seq 12 and len 6. Change both places together. The key_no of an element
  // counts from zero, so SK ALT, on the third key, has 2.
  const std::vector<dd_testing::file_def> files = {
      {.name = "SPKEYED",
       .org = kOrgKeyed,
       .rec_len = kKeyedLen,
       .rec_ano = 2000311,
       .ctl_ano = 2000312,
       .keys = {{1, 1, 4}, {2, 1, 12}, {12, 1, 6}},
       .special1 = 3,
       .text = "Scanned customers"},
      {.name = "SPLOOK",
       .org = kOrgKeyed,
       .rec_len = kLookLen,
       .rec_ano = 2000313,
       .ctl_ano = 2000314,
       .keys = {{1, 2, 6}},
       .text = "Look-up codes"},
  };
  // These must equal the rec_ano of the two files above, since they tie each element to its file's
  // record.
  constexpr u32 k = 2000311, l = 2000313;
  // A group covers the elements up to its end marker and names its last member as base. SK ADDR is
  // 10 long because SK TOWN takes 6 and SK ZIP 4; SK END follows with length 0 at kSecret, where
  // the next field starts. SL KEY is likewise 3 + 3 = 6. A change of a member's length must be
  // carried into the group, the offsets and the key.
  const scan_elem elems[] = {
      {{.name = "SK CODE",
        .file = "SPKEYED",
        .seq = 1,
        .ano = k,
        .off = kCode,
        .len = 4,
        .fld_no = 1,
        .key_no = 0,
        .key_type = 0,
        .label = "By code"},
       "Code"},
      {{.name = "SK NAME",
        .file = "SPKEYED",
        .seq = 2,
        .ano = k,
        .off = kName,
        .len = 12,
        .fld_no = 2,
        .key_no = 1,
        .key_type = 1,
        .dup = '1',
        .opt_code = '1',
        .label = "By name"},
       "Name"},
      {{.name = "SK CLASS", .file = "SPKEYED", .seq = 3, .ano = k, .off = kClass, .len = 4, .fld_no = 3, .opt2 = 1},
       "Security class"},
      {{.name = "SK ADDR",
        .file = "SPKEYED",
        .seq = 4,
        .ano = k,
        .cls = kFcGroup,
        .base = "SK ZIP",
        .off = kTown,
        .len = 10,
        .opt2 = 1},
       "Address"},
      {{.name = "SK TOWN", .file = "SPKEYED", .seq = 5, .ano = k, .off = kTown, .len = 6, .fld_no = 4}, "Town"},
      // The second heading ends in a default heading's hard space.
      {{.name = "SK ZIP", .file = "SPKEYED", .seq = 6, .ano = k, .off = kZip, .len = 4, .fld_no = 5}, "Zip", "Zip_"},
      {{.name = "SK END",
        .file = "SPKEYED",
        .seq = 7,
        .ano = k,
        .cls = kFcGroupEnd,
        .off = kSecret,
        .len = 0,
        .opt2 = 1}},
      {{.name = "SK SECRET", .file = "SPKEYED", .seq = 8, .ano = k, .off = kSecret, .len = 6, .fld_no = 6, .opt2 = 1},
       "Secret",
       "",
       "0007"},
      {{.name = "SK DESC", .file = "SPKEYED", .seq = 9, .ano = k, .off = kDesc, .len = 60, .fld_no = 7, .opt2 = 1},
       "Description"},
      {{.name = "SK NOTE", .file = "SPKEYED", .seq = 10, .ano = k, .off = kNote, .len = 50, .fld_no = 8, .opt2 = 1},
       "Note"},
      {{.name = "SK LOOK", .file = "SPKEYED", .seq = 11, .ano = k, .off = kLook, .len = 6, .fld_no = 9},
       "Look",
       "",
       "    ",
       "SPLOOK",
       "SL KEY"},
      {{.name = "SK ALT",
        .file = "SPKEYED",
        .seq = 12,
        .ano = k,
        .off = kAlt,
        .len = 6,
        .fld_no = 10,
        .key_no = 2,
        .key_type = 1,
        .dup = '1',
        .label = "By other"},
       "Other"},
      {{.name = "SL KEY",
        .file = "SPLOOK",
        .seq = 1,
        .ano = l,
        .cls = kFcGroup,
        .base = "SL K2",
        .len = 6,
        .key_no = 0,
        .key_type = 0,
        .label = "By key"},
       "Key"},
      {{.name = "SL K1", .file = "SPLOOK", .seq = 2, .ano = l, .off = 0, .len = 3, .fld_no = 1}, "K1"},
      {{.name = "SL K2", .file = "SPLOOK", .seq = 3, .ano = l, .off = 3, .len = 3, .fld_no = 2}, "K2"},
      {{.name = "SL END", .file = "SPLOOK", .seq = 4, .ano = l, .cls = kFcGroupEnd, .off = 6, .len = 0}},
      {{.name = "SL TEXT", .file = "SPLOOK", .seq = 5, .ano = l, .off = 6, .len = 10, .fld_no = 3, .opt2 = 1}, "Text"},
  };
  // The element list is left empty here because the elements need fields that write_design's
  // definitions lack; the loop below writes them straight into the element catalog.
  ASSERT_NO_FATAL_FAILURE(dd_testing::write_design("FST", "00", files, {}));
  cat_file el(INIT_DELEM_FDB, "FST", "00");
  ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
  for (const scan_elem &s : elems) {
    auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
    *e = dd_testing::elem_rec(s.d);
    // A data file's create checks its elements' compile stamp.
    e->cmpl_stamp[0] = e->cmpl_stamp[1] = 0;
    ut_cpy_fill(e->head1, s.head1, sizeof e->head1);
    ut_cpy_fill(e->head2, s.head2, sizeof e->head2);
    std::memcpy(e->code2, s.secr, 4);
    // The related file's application is fixed to FST, so a relation can lead only to a file of
    // this same design, as SK LOOK's does to SPLOOK.
    if (s.rel_fi[0] != 0) {
      std::memcpy(e->lkp_app, "FST", 3);
      ut_cpy_fill(e->lkp_fi, s.rel_fi, sizeof e->lkp_fi);
      ut_cpy_fill(e->lkp_fld, s.rel_fld, sizeof e->lkp_fld);
    }
    ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << s.d.name << " " << el.file()->status;
  }
  for (const char *f : {"SPKEYED", "SPLOOK"}) fm_testing::add_sysdir("   ", "FST", f);
  // The token field's element and the tokens of its group and another.
  {
    auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
    *e = dd_testing::elem_rec({.name = "SP HUE", .ano = 4000311, .base = "SP HUES", .len = 2, .wrk = '1'});
    ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << el.file()->status;
  }
  ASSERT_NO_FATAL_FAILURE(dd_testing::sysdir("FST", "00", "TOKEN"));
  cat_file tok(INIT_DTOKEN_FDB, "FST", "00");
  // A failed first open is not an error: the token catalog is then created from its design and
  // opened a second time, and only that second failure ends the set-up.
  if (!tok.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) {
    ASSERT_NO_FATAL_FAILURE(dd_testing::design_file("FST", "00", "TOKEN"));
    ASSERT_TRUE(tok.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << tok.status();
  }
  for (const auto &[group, id, text] : kTokens)
    ASSERT_NO_FATAL_FAILURE(dd_testing::add_token(tok.file(), group, id, text));
}

// One list serves three uses, so the files stay the same in each: opening in the seed process and
// in make_scan_chain, creating in the SPMAKE process. Callers may append statements or set entry
// points on the returned copy.
std::vector<sc_testing::stmt> open_scan_files(u16 verb) {
  return {ii_testing_fi::fst(verb, "SPKEYED", {'1', 0}), ii_testing_fi::fst(verb, "SPLOOK", {'1', 0})};
}

// The record images of the scan files, then the data files made and
// filled.
void scan_data() {
  std::vector<sc_testing::stmt> seed = open_scan_files(kVOpen);
  for (sc_testing::stmt &s : seed) s.ep(1);
  ASSERT_NO_FATAL_FAILURE(ii_testing::define("SPSEED", seed, 9000));
  // Both stamps begin with the 9000 that define was given; their second words, 1 and 2, put the
  // module stamp after the file stamp.
  pc_procs::patch stamps{{dproc::kSave, "1"},
                         {dproc::kFileStamp, pc_procs::le32(9000) + pc_procs::le32(1)},
                         {dproc::kModStamp, pc_procs::le32(9000) + pc_procs::le32(2)}};
  pc_run::built b = pc_run::build(pc_procs::proc(6, "SPSEED", stamps));
  ASSERT_TRUE(b.ok) << b.errs;
  // The images must be in place before SPMAKE is loaded and run, as its create statements work on
  // the files they describe.
  ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(b.m));
  std::vector<sc_testing::stmt> make = open_scan_files(kVCreate);
  for (sc_testing::stmt &s : make) s.ep(1);
  ii_testing_fi::proc p("SPMAKE", make);
  ASSERT_TRUE(p.loaded);
  // Entry point 1 holds both create statements, so one run leaves both files open in the process,
  // where the next lines fetch them. The pointers are borrowed from p, which has to live until the
  // records are written and the files closed.
  ASSERT_EQ(p.ep(1), kEndNormal);
  arb *keyed_file = p.fi("FST", "SPKEYED")->fi_arb.get();
  arb *look = p.fi("FST", "SPLOOK")->fi_arb.get();
  ASSERT_NE(keyed_file, nullptr);
  ASSERT_NE(look, nullptr);
  for (const keyed_rec &r : kKeyedRecs) {
    const std::string t = keyed_text(r);
    u8 *rec = fm_testing::buf(kKeyedLen);
    // keyed_text returns exactly kKeyedLen characters, so the copy stays inside the string.
    std::memcpy(rec, t.data(), kKeyedLen);
    ASSERT_TRUE(fm_testing::write_rec(keyed_file, rec, kKeyedLen)) << r.code << " " << keyed_file->status;
  }
  for (const auto &[key, text] : kLookRecs) {
    u8 *rec = fm_testing::buf(kLookLen);
    // The key takes 6 bytes and the text 10, as SL KEY and SL TEXT are laid out; the 16 together
    // have to cover kLookLen or the copy would read past the string.
    std::memcpy(rec, (pad(key, 6) + pad(text, 10)).data(), kLookLen);
    ASSERT_TRUE(fm_testing::write_rec(look, rec, kLookLen)) << key << " " << look->status;
  }
  // Closed without kAoCloseDel, because the files must remain for the chains that open them later.
  FM_CLOSE(keyed_file, 0);
  FM_CLOSE(look, 0);
}

// Follows two references: slot_ref is the offset of a 32-bit slot, and the slot holds the offset
// of the area itself. A zero slot_ref gives null; the slot's own content is not tested.
u8 *area_of(u32 slot_ref) {
  if (slot_ref == 0) return nullptr;
  return static_cast<u8 *>(from_off(*static_cast<u32 *>(from_off(slot_ref))));
}

}  // namespace

// Builds the record from a blank string by replacing pieces with pieces of equal length, which
// keeps the total at kKeyedLen. Town, description and note are derived from the code: for "A1"
// they are "TA1" and "DA1", blank padded to 6 and 60, and "NA1" followed by 47 dashes.
std::string keyed_text(const keyed_rec &r) {
  using namespace keyed;
  std::string t(kKeyedLen, ' ');
  t.replace(kCode, 4, pad(r.code, 4));
  t.replace(kName, 12, pad(r.name, 12));
  t.replace(kClass, 4, pad(r.cls, 4));
  t.replace(kTown, 6, pad((std::string("T") + r.code).c_str(), 6));
  t.replace(kDesc, 60, pad((std::string("D") + r.code).c_str(), 60));
  t.replace(kLook, 6, pad(r.look, 6));
  // Filled with dashes rather than blanks so that all 50 columns hold something visible, even at
  // the far end of the field.
  std::string note = std::string("N") + r.code;
  note.resize(50, '-');
  t.replace(kNote, 50, note);
  return t;
}

// Call it at the start of each test: pb_testing::start runs every time, while the designs and data
// files are made once per program.
void start() {
  ASSERT_NO_FATAL_FAILURE(pb_testing::start());
  // The files of the first start serve the tests that follow.
  static bool started = false;
  if (started) return;
  // Set before the work, so the set-up is tried once even if an assertion below fails; a second
  // try would meet files already written.
  started = true;
  ASSERT_NO_FATAL_FAILURE(dd_testing::write_design("TST", "00", {},
                                                   {{.name = "SP STATE", .ano = 4001001, .len = 20, .wrk = '1'},
                                                    {.name = "SP BLK", .ano = 4001002, .len = 500, .wrk = '1'},
                                                    {.name = "SP ROW", .ano = 4001003, .len = 70, .wrk = '1'},
                                                    {.name = "SP START", .ano = 4001004, .len = 876, .wrk = '1'}}));
  // The design comes first because the processes in scan_data are built on these files and
  // elements.
  ASSERT_NO_FATAL_FAILURE(scan_design());
  ASSERT_NO_FATAL_FAILURE(scan_data());
}

// This and the next two accessors look the field up in the dialog by name, so the dialog's
// statements must include it, as populating_chain's do for SP BLK and SP ROW.
u8 *chain::state() const { return dialog->field("TST", "SP STATE"); }
u8 *chain::blk() const { return dialog->field("TST", "SP BLK"); }
u8 *chain::row() const { return dialog->field("TST", "SP ROW"); }
// Runs entry point 1 of the dialog and reads the result that its call statement left in the
// control block. The check on the run is an EXPECT, so a value comes back even after an abnormal
// end.
u32 chain::call() const {
  EXPECT_EQ(dialog->run(1), kEndNormal);
  return get_u32le(pcb_call_result(dialog->pcb));
}

namespace {
// Clears a record buffer of the engine region. Kept out of line: inlined,
// the optimiser takes the region's reference for an object of no size and
// reports the clear as a write past it.
[[gnu::noinline]] void clear_rec(u8 *rec, u32 len) { std::memset(rec, 0, len); }

// Sets the parent by plain pointer, so the parent must outlive the child's use of it. The owner
// mark is cleared because it belongs to the top of the chain alone.
void link(ii_testing::process &child, ii_testing::process &parent) {
  child.pcb->inv.parent = parent.pcb;
  child.pcb->owner = 0;
}
}  // namespace

// Builds three processes linked upwards, dialog to scan to scanned. The scanned one is the root:
// it has no parent and carries the owner mark.
chain make_chain(const char *prefix, std::vector<sc_testing::stmt> dialog) {
  chain c;
  c.scanned = ii_testing::load_calling("SPSC", {ii_testing::pass("TST", "SCFILE", 2)});
  c.scan = ii_testing::load_calling("SPSN", {});
  c.dialog = ii_testing::load_calling(prefix, std::move(dialog));
  c.scanned->pcb->owner = 1;
  c.scanned->pcb->inv.parent = nullptr;
  link(*c.scan, *c.scanned);
  link(*c.dialog, *c.scan);
  return c;
}

// Starts from an ordinary chain and swaps its root for a process that has really opened SPKEYED
// and SPLOOK and holds two scan statements. The dialog needs no change, since its parent is the
// scan process, which stays.
chain make_scan_chain(const char *prefix, std::vector<sc_testing::stmt> dialog) {
  chain c = make_chain(prefix, std::move(dialog));
  std::vector<sc_testing::stmt> s = open_scan_files(kVOpen);
  s.push_back(sc_testing::scan_stmt("A12", "SK NAME", "FST"));
  s.push_back(sc_testing::scan_stmt("A10", "SL TEXT", "FST"));
  std::unique_ptr<ii_testing::process> scanned = ii_testing::load_calling("SPK", std::move(s));
  ii_testing_fi::fill(*scanned);
  // Run before the swap, so that both files are open by the time file_of or primary_keyed asks for
  // them.
  EXPECT_EQ(scanned->run(1), kEndNormal);
  scanned->pcb->owner = 1;
  scanned->pcb->inv.parent = nullptr;
  // Relinked before the move below: assigning c.scanned destroys the old root, and the scan
  // process would otherwise point to a freed control block.
  c.scan->pcb->inv.parent = scanned->pcb;
  c.scanned = std::move(scanned);
  return c;
}

// Needs a chain whose root has SPKEYED open, such as make_scan_chain's. The file is recorded in
// two places that must agree: by name in the module and by pointer in the control block.
void primary_keyed(const chain &c, u8 key) {
  PCB *scanned = c.scanned->pcb;
  em *m = scanned->module.get();
  m->pcf_num = 1;
  std::memcpy(m->pcf_ap, "FST", 3);
  std::memcpy(m->pcf_file, "SPKEYED ", 8);
  arb *pcf = file_of(c, "SPKEYED");
  const u8 *cfi = cfi_of(c, "SPKEYED");
  ASSERT_NE(pcf, nullptr);
  ASSERT_NE(cfi, nullptr);
  // Changes the key on the process's own open file, so later reads through file_of see it too.
  pcf->key_num = key;
  scanned->pcf_arb = pcf;
  scanned->pcf_blk = area_of(get_u32le(cfi + cfi_rec::kCtlIra));
}

// Gives the process a profile with one bit per class, lowest bit first: class 10 sets bit 2 (0x04)
// of byte 1. The ORs build on the buffer's existing content, so they count on fm_testing::buf
// handing out zeroed bytes. Class numbers must keep the byte index within kProfLen.
void secure(PCB *pcb, const std::vector<u16> &classes) {
  u8 *prof = fm_testing::buf(kProfLen);
  for (u16 n : classes) prof[kProfClasses + n / 8] |= static_cast<u8>(1u << (n % 8));
  pcb->prof = prof;
  u8 *pdf5 = pcb_pdf(pcb, pdf::PDF5, pdf::kPdfOperationalPhase + 1);
  ASSERT_NE(pdf5, nullptr);
  pdf5[pdf::kPdfOperationalPhase] = 2;
}

// Goes from the file's cfi record through its control area to the open file. Returns null when the
// scanned process has no such record or no area, so tests should check before use.
arb *file_of(const chain &c, const char *file) {
  const u8 *cfi = cfi_of(c, file);
  const auto *fi =
      cfi != nullptr ? reinterpret_cast<const fi_blk *>(area_of(get_u32le(cfi + cfi_rec::kCtlIra))) : nullptr;
  return fi != nullptr ? fi->fi_arb.get() : nullptr;
}

// The key is blank filled before the application and name go in, so the name may be shorter than 8
// characters. It searches the scanned process only, under application FST.
const u8 *cfi_of(const chain &c, const char *file) {
  u8 key[cfi_rec::kLen];
  std::memset(key, ' ', sizeof key);
  std::memcpy(key + cfi_rec::kAp, "FST", 3);
  ut_cpy_fill(key + cfi_rec::kFile, file, 8);
  return pi_get_cfi(c.scanned->m, key);
}

// Adds a second dialog under the chain's scan process. It belongs to the caller, but points into
// the chain, which must stay alive as long as it does.
std::unique_ptr<ii_testing::process> other_dialog(const chain &c, const char *prefix,
                                                  std::vector<sc_testing::stmt> dialog) {
  auto d = ii_testing::load_calling(prefix, std::move(dialog));
  link(*d, *c.scan);
  return d;
}

// Fills the dialog's SP BLK as if a scan were under way: a source file with the given records, a
// second attachment placed on its first record, a tag file and a control file with one entry per
// column. The dialog must have SP BLK. The returned struct gives the test direct pointers to the
// same objects.
scan_src arm_scan(const chain &c, const std::vector<std::string> &recs, bool classed, std::vector<u16> cols,
                  u16 rec_len) {
  scan_src s;
  PCB *scanned = c.scanned->pcb;
  s.file = sp_memory_file("TF", rec_len, 4, com->base_scope);
  EXPECT_NE(s.file, nullptr);
  for (const std::string &r : recs) {
    // pad cuts or extends each text to rec_len, so short and long test records are both accepted.
    std::memcpy(s.file->rec.get(), pad(r.c_str(), rec_len).data(), rec_len);
    s.file->rec_len = rec_len;
    EXPECT_EQ(fm_write(s.file), 1) << r;
  }
  s.att = FM_ATTACH(s.file, fm_fad, com->base_scope);
  EXPECT_NE(s.att, nullptr);
  // The attachment reads into its own buffer, leaving the one used for writing above untouched.
  s.att->rec = fm_testing::buf(rec_len);
  s.att->key_num = 0;
  s.att->key_end = nullptr;
  s.att->options = kAoFirst;
  EXPECT_EQ(fm_start(s.att), 1);
  // kAoFirst was meant for the start alone; clearing it keeps it out of the calls that follow.
  s.att->options = 0;
  s.cfi = fm_testing::buf(cfi_rec::kLen);
  // A classed source has its class at offset 4; 0xFFFFFFFF says that there is none.
  put_u32le(s.cfi + cfi_rec::kSpecOff1, classed ? 4 : 0xFFFFFFFF);
  s.tag = sp_tag_create(com->base_scope);
  s.ctl = sp_ctl_create(com->base_scope);
  DELEM d;
  std::memset(static_cast<void *>(&d), 0, sizeof d);
  INIT_ALP_DELEM(&d, 6);
  // Column offsets go down by 4 while each column is 6 long, so neighbours overlap: cols {1, 3}
  // puts column 1 at bytes 8 to 13 and column 3 at 4 to 9. A third lands at 0; a fourth would wrap
  // to 65532, so pass at most three. rec_len has to be 14 or more for the first.
  u16 off = 8;
  for (u16 col : cols) {
    u8 *r = s.ctl->rec.get();
    clear_rec(r, scan_ctl_rec::kRecLen);
    cnv_blk b;
    std::memset(static_cast<void *>(&b), 0, sizeof b);
    EXPECT_EQ(cv_get_cnv(&b, &d, "TST", "00"), 1);
    put_u16le(r + scan_ctl_rec::kOff, off);
    put_u16le(r + scan_ctl_rec::kCol, col);
    put_u16le(r + scan_ctl_rec::kLen, 6);
    std::memcpy(r + scan_ctl_rec::kBlk, &b, sizeof b);
    s.ctl->rec_len = scan_ctl_rec::kRecLen;
    EXPECT_EQ(fm_write(s.ctl), 1);
    off = static_cast<u16>(off - 4);
  }
  u8 *b = c.blk();
  // The block stores 32-bit handles, not pointers. They are registered with the scanned process,
  // although the block itself lies in the dialog's field.
  put_u32le(b + scan_blk::kAtt, sp_handle_new(scanned, b, sp_kind::arb, s.att));
  put_u32le(b + scan_blk::kCfi, sp_handle_new(scanned, b, sp_kind::cfi, s.cfi));
  put_u32le(b + scan_blk::kTag, sp_handle_new(scanned, b, sp_kind::tag, s.tag));
  put_u32le(b + scan_blk::kCtl, sp_handle_new(scanned, b, sp_kind::ctl, s.ctl));
  return s;
}

// Creates an empty display file and passes it to the dialog as its file argument; the caller keeps
// a pointer to look at the lines written.
arb *display_file(const chain &c) {
  arb *d = sp_memory_file("DS", kScanLineLen, 2, com->base_scope);
  EXPECT_NE(d, nullptr);
  ii_testing::pass_file(*c.dialog, d);
  return d;
}

// Its dialog takes the scan block, the display file and the row, in that order, then calls
// SP_POPULATE_SCAN. A test arms the block with arm_scan, supplies the file with display_file and
// then uses call().
chain populating_chain() {
  return make_chain("SPD", {ii_testing::pass("TST", "SP BLK", 1, '1'), ii_testing::pass("TST", "SCFILE", 2),
                            ii_testing::pass("TST", "SP ROW", 1, '1'), ii_testing::call(",SP_POPULATE_SCAN")});
}

// Also cuts: "SPKEYED" to 8 gains one blank, while a text longer than n loses its tail.
std::string pad(const char *text, size_t n) {
  std::string s(text);
  s.resize(n, ' ');
  return s;
}

// Zero for n clears the current item. A null field leaves the item's conversion block as the
// buffer came and does not touch the module's item table.
void set_current_item(PCB *pcb, u16 n, u8 *field, u16 len, u32 attr) {
  if (n == 0) {
    pcb->frm_word = 0;
    return;
  }
  u8 *it = fm_testing::buf(citm_rec::kLen);
  put_u16le(it + citm_rec::kNum, n);
  put_u32le(it + citm_rec::kAttr, attr);
  if (field != nullptr) {
    auto *b = reinterpret_cast<cnv_blk *>(it + citm_rec::kCnv);
    b->int_addr = field;
    b->int_ind = 0;
    b->int_len = len;
    em *m = pcb->module.get();
    // The table is replaced only when it is too small, and the old states are not carried over.
    // Setting item 5 after item 2 starts a new table; going back to item 2 keeps it.
    if (m->itm_cnt < n) {
      m->itm_cnt = n;
      pcb->arrays[kArrItems] = to_off(fm_testing::buf((n + 1u) * sizeof(itm_state)));
    }
  }
  pcb->frm_word = to_off(it);
}

// Numbers the items from 1 and gives each its own field, returned in the same order. cur counts
// from 1 too; a value outside 1 to n leaves the current item as it was.
std::vector<u8 *> set_items(PCB *pcb, const std::vector<item_def> &items, u16 cur, u32 attr) {
  const u16 n = static_cast<u16>(items.size());
  em *m = pcb->module.get();
  m->itm_cnt = n;
  auto *tbl = reinterpret_cast<itm_state *>(fm_testing::buf((n + 1u) * sizeof(itm_state)));
  pcb->arrays[kArrItems] = to_off(tbl);
  pcb->cur_image = nullptr;
  std::vector<u8 *> fields;
  for (u16 i = 0; i < n; ++i) {
    u8 *it = fm_testing::buf(citm_rec::kLen);
    u8 *field = fm_testing::buf(items[i].len);
    // The fields start full of 'z', so a test can tell a field that was written, even with blanks,
    // from one left alone.
    std::memset(field, 'z', items[i].len);
    put_u16le(it + citm_rec::kNum, i + 1);
    put_u32le(it + citm_rec::kAttr, attr);
    put_u16le(it + citm_rec::kLkp, items[i].lkp);
    it[citm_rec::kLkpDone] = items[i].last ? 1 : 0;
    auto *b = reinterpret_cast<cnv_blk *>(it + citm_rec::kCnv);
    b->int_addr = field;
    b->int_ind = 0;
    b->int_len = items[i].len;
    tbl[i].itm = it;
    if (i + 1 == cur) pcb->frm_word = to_off(it);
    fields.push_back(field);
  }
  return fields;
}

// Items count from 1 and table entries from 0, so n must be at least 1 and within the table made
// by set_items or set_current_item.
itm_state *item_state(PCB *pcb, u16 n) { return &pcb_itm_states(pcb)[n - 1]; }

// Writes the segments to a new file and hangs it on the module at the end, so a failed write
// leaves the module's previous table in place.
void key_table(PCB *pcb, const std::vector<key_seg> &segs) {
  FDB fdb{};
  KDB kdb[kEmKeys]{};
  SDB sdb[kEmSegs]{};
  em_pk_fdb(&fdb, kdb, sdb);
  ASSERT_TRUE(FM_CREATE(&fdb, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << fdb.status;
  arb *pk = fdb.fi_arb.get();
  pk->rec = fm_testing::buf(pk_rec::kLen);
  for (const key_seg &g : segs) {
    u8 *r = pk->rec.get();
    put_u16le(r + pk_rec::kKeyNum, g.key);
    put_u16le(r + pk_rec::kFldNum, g.fld);
    put_u16le(r + pk_rec::kOffset, g.off);
    put_u16le(r + pk_rec::kLength, g.len);
    pk->rec_len = pk_rec::kLen;
    pk->options = 0;
    ASSERT_TRUE(fm_write(pk)) << pk->status;
  }
  pcb->module.get()->pk = pk;
}

// Each pair is a key and a field number; the segments' offset and length keep key_seg's defaults.
// The primary file itself is created without records, with the given key current.
void keyed_primary(PCB *pcb, const std::vector<std::pair<u16, u16>> &segs, u8 key) {
  std::vector<key_seg> table;
  for (const auto &[k, fld] : segs) table.push_back({k, fld});
  ASSERT_NO_FATAL_FAILURE(key_table(pcb, table));
  arb *pcf = sp_memory_file("PF", kSrcLen, 4, com->base_scope);
  ASSERT_NE(pcf, nullptr);
  pcf->key_num = key;
  pcb->pcf_arb = pcf;
}

// Adds look-up number lkp to the module, pointing at the control area of the named file. The
// process must already have that file, or the assertion on the cfi record ends the call.
void lookup_on(PCB *pcb, u16 lkp, const char *file, const char *ap, u32 first) {
  em *m = pcb->module.get();
  u8 key[cfi_rec::kLen] = {};
  std::memcpy(key + cfi_rec::kAp, ap, 3);
  std::memcpy(key + cfi_rec::kFile, pad(file, 8).data(), 8);
  const u8 *cfi = pi_get_cfi(m, key);
  ASSERT_NE(cfi, nullptr) << file;
  const u32 ano = get_u32le(cfi + cfi_rec::kCtlAno);
  u32 slot = 0;
  for (u32 i = 0; i < m->dlf_cnt && slot == 0; ++i) {
    const u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
    // The file's number is kept split in the dlf record: 2000314, the control number of SPLOOK, is
    // kind 2 and number 314. The loop stops at the first match with a slot other than zero.
    if (d[dlf_rec::kType] == kLocCtl && d[dlf_rec::kKind] * 1000000u + get_u32le(d + dlf_rec::kNum) == ano)
      slot = get_u32le(d + dlf_rec::kIra);
  }
  ASSERT_NE(slot, 0u) << file << " has no control area";
  arb *cdlu = m->sub[kEmCdlu].get();
  // The look-up file is created on the first call for a module; later calls add records to it.
  if (cdlu == nullptr) {
    FDB fdb{};
    KDB kdb[kEmKeys]{};
    SDB sdb[kEmSegs]{};
    em_cdlu_fdb(&fdb, kdb, sdb);
    ASSERT_TRUE(FM_CREATE(&fdb, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << fdb.status;
    cdlu = fdb.fi_arb.get();
    cdlu->rec = fm_testing::buf(cdlu_rec::kLen);
    m->sub[kEmCdlu] = cdlu;
  }
  u8 *r = cdlu->rec.get();
  // The buffer is shared between calls, so what an earlier look-up left in it must go first.
  clear_rec(r, cdlu_rec::kLen);
  put_u16le(r + cdlu_rec::kNum, lkp);
  put_u32le(r + cdlu_rec::kRecLoc, slot);
  put_u32le(r + cdlu_rec::kFirst, first);
  cdlu->rec_len = cdlu_rec::kLen;
  cdlu->options = 0;
  ASSERT_TRUE(fm_write(cdlu)) << cdlu->status;
}

// Replaces the current scan list; an empty list of names leaves none. The process must have
// SCFILE, whose path serves as the pattern: each entry copies it and overwrites the file name,
// blank padded to 8.
void scan_stmts(PCB *pcb, const std::vector<const char *> &names) {
  pcb->cur_scan = nullptr;
  if (names.empty()) return;
  u8 key[cfi_rec::kLen] = {};
  std::memcpy(key + cfi_rec::kAp, "TST", 3);
  std::memcpy(key + cfi_rec::kFile, "SCFILE  ", 8);
  const u8 *cfi = pi_get_cfi(pcb->module.get(), key);
  ASSERT_NE(cfi, nullptr);
  FDB fdb{};
  KDB kdb{};
  SDB sdb{};
  INIT_SCAN_STMT_FDB(&fdb, &kdb, &sdb);
  ASSERT_TRUE(FM_CREATE(&fdb, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << fdb.status;
  arb *stmts = fdb.fi_arb.get();
  stmts->rec = fm_testing::buf(scan_stmt::kLen);
  u16 num = get_u16le(cfi + cfi_rec::kNum);
  for (const char *name : names) {
    u8 *r = stmts->rec.get();
    clear_rec(r, scan_stmt::kLen);
    // Each entry its own file number, so that the list keeps them all.
    put_u16le(r + scan_stmt::kFile, num++);
    std::memcpy(r + scan_stmt::kPath, cfi + cfi_rec::kFdb + offsetof(FDB, path), scan_stmt::kPathLen);
    std::memcpy(r + scan_stmt::kPath + offsetof(log_path, file), pad(name, 8).data(), 8);
    stmts->rec_len = scan_stmt::kLen;
    stmts->options = 0;
    ASSERT_TRUE(fm_write(stmts)) << stmts->status;
  }
  pcb->cur_scan = stmts;
}

void set_phase(PCB *pcb, u8 phase) {
  // The length asked for is one more than the index, so the phase byte lies inside the area.
  u8 *pdf6 = pcb_pdf(pcb, pdf::PDF6, pdf::kPdfInteractivePhase + 1);
  ASSERT_NE(pdf6, nullptr);
  pdf6[pdf::kPdfInteractivePhase] = phase;
}

}  // namespace sp_testing
