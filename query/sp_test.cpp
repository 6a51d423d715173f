// The scans' shared state and the scan-list routines, called by a dialog
// two generations below the scanned process.
#include "query/sp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/fms_int.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii.h"
#include "interp/ii_call.h"
#include "interp/ii_err.h"
#include "interp/testing/ii_testing_call.h"
#include "interp/testing/ii_testing_rt.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "query/testing/sp_testing.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_rd.h"
#include "runtime/pi_shr.h"
#include "types/cnv.h"
#include "types/delem.h"

namespace {
namespace sp_test {

using namespace velt;
using ii_testing::call;
using ii_testing::pass;

std::string sp_logged;

class Scan : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sp_testing::start());
    sp_logged.clear();
    la_sys_err_point = [](const char *text, u32) { sp_logged += std::string(text) + "\n"; };
    se_scan.active = 0;
  }
  void TearDown() override {
    la_sys_err_point = nullptr;
    se_scan.active = 0;
    for (u16 i = 0; i < ii_ifn_rows(); ++i) ii_ifn_point(i) = ii_ifn_bound(i);
  }
};

std::vector<sc_testing::stmt> state_call(const char *routine) {
  return {pass("TST", "SP STATE", 1, '1'), call(routine)};
}

// The process, item number and the three choices of a state area.
struct state {
  u32 proc, item;
  u8 c[3];
};
state read_state(const u8 *s) {
  return {get_u32le(s + scan_info_rec::kProc), get_u32le(s + scan_info_rec::kItem), {s[16], s[17], s[18]}};
}
// Releases the process's data for good, as its end does; the kit's
// module keeps no reference to the slots that go with it.
void release_data(ii_testing::process &p) {
  em *m = p.pcb->module.get();
  p.pcb->module = nullptr;
  if (m != nullptr && m->ira.get() == p.pcb->ira.get()) m->ira = nullptr;
  pi_free_data(p.pcb, 1);
}

void set_choices(u8 *s, u8 a, u8 b, u8 c) {
  s[16] = a;
  s[17] = b;
  s[18] = c;
}

// The state of a field is found by (scanned process, item) under its
// foundation: a first look creates it with 0, 0, 255, a setting before any
// look creates it with the caller's bytes, two scans of one field share
// it, another process or another foundation has its own.
TEST_F(Scan, StatePerFieldUnderItsFoundation) {
  sp_testing::chain get = sp_testing::make_chain("SPG", state_call(",SP_GET_INFO"));
  auto set = sp_testing::other_dialog(get, "SPT", state_call(",SP_SET_INFO"));
  u8 *set_area = set->field("TST", "SP STATE");
  PCB *scanned = get.scanned->pcb;
  const u32 me = to_off(scanned);
  auto look = [&] {
    std::memset(get.state(), 0xEE, scan_info_rec::kLen);
    EXPECT_EQ(get.call(), 1u);
    return read_state(get.state());
  };
  auto put = [&](u8 a, u8 b, u8 c) {
    set_choices(set_area, a, b, c);
    EXPECT_EQ(set->run(1), kEndNormal);
    EXPECT_EQ(get_u32le(pcb_call_result(set->pcb)), 1u);
  };

  sp_testing::set_current_item(scanned, 4);
  state s = look();
  EXPECT_EQ(s.proc, me);
  EXPECT_EQ(s.item, 4u);
  EXPECT_EQ(std::vector<u8>(s.c, s.c + 3), (std::vector<u8>{0, 0, 255}));
  put(2, 3, 1);
  s = look();
  EXPECT_EQ(std::vector<u8>(s.c, s.c + 3), (std::vector<u8>{2, 3, 1}));
  // A second scan of the same field: a dialog of another SCAN process.
  sp_testing::chain again = sp_testing::make_chain("SPG", state_call(",SP_GET_INFO"));
  again.scan->pcb->inv.parent = scanned;
  EXPECT_EQ(again.call(), 1u);
  EXPECT_EQ(read_state(again.state()).c[1], 3);

  // Set before any look.
  sp_testing::set_current_item(scanned, 9);
  put(7, 8, 9);
  s = look();
  EXPECT_EQ(s.item, 9u);
  EXPECT_EQ(std::vector<u8>(s.c, s.c + 3), (std::vector<u8>{7, 8, 9}));

  // The same item number in another process under the same foundation.
  sp_testing::set_current_item(scanned, 4);
  sp_testing::set_current_item(again.scanned->pcb, 4);
  again.scanned->pcb->owner = 0;
  again.scanned->pcb->inv.parent = scanned;
  again.scan->pcb->inv.parent = again.scanned->pcb;
  EXPECT_EQ(again.call(), 1u);
  s = read_state(again.state());
  EXPECT_EQ(s.proc, to_off(again.scanned->pcb));
  EXPECT_EQ(std::vector<u8>(s.c, s.c + 3), (std::vector<u8>{0, 0, 255}));
  EXPECT_EQ(look().c[0], 2);

  // The same process under another foundation.
  auto top = ii_testing::load_calling("SPF", {});
  top->pcb->owner = 1;
  top->pcb->inv.parent = nullptr;
  scanned->owner = 0;
  scanned->inv.parent = top->pcb;
  s = look();
  EXPECT_EQ(std::vector<u8>(s.c, s.c + 3), (std::vector<u8>{0, 0, 255}));

  // No current field: item number 0, and a setting changes nothing.
  sp_testing::set_current_item(scanned, 0);
  put(5, 5, 5);
  s = look();
  EXPECT_EQ(s.item, 0u);
  EXPECT_EQ(std::vector<u8>(s.c, s.c + 3), (std::vector<u8>{0, 0, 255}));
}

// An editor request keeps one record per kind for the run, whatever the
// field under the cursor.
TEST_F(Scan, EditorRequestStatePerKind) {
  sp_testing::chain get = sp_testing::make_chain("SPE", state_call(",SP_GET_INFO"));
  auto set = sp_testing::other_dialog(get, "SPU", state_call(",SP_SET_INFO"));
  se_scan.active = 1;
  for (u8 kind : {2, 5}) {
    se_scan.kind = kind;
    set_choices(set->field("TST", "SP STATE"), kind, 1, 1);
    EXPECT_EQ(set->run(1), kEndNormal);
  }
  se_scan.kind = 2;
  EXPECT_EQ(get.call(), 1u);
  EXPECT_EQ(get.state()[16], 2);
  se_scan.kind = 3;
  EXPECT_EQ(get.call(), 1u);
  EXPECT_EQ(get.state()[18], 255);
  // An unknown kind has no record.
  se_scan.kind = 9;
  EXPECT_EQ(get.call(), 0u);
}

// A handle word the DRL code changed names nothing: random values, a
// token of another process's scan or of another scan of the process, one
// of another kind, a released one; the process's tokens go when its data
// is released.
TEST_F(Scan, ForgedHandlesNameNothing) {
  sp_testing::chain a = sp_testing::make_chain("SPH", {});
  sp_testing::chain b = sp_testing::make_chain("SPH", {});
  u8 blk[scan_blk::kLen] = {}, second[scan_blk::kLen] = {}, theirs_blk[scan_blk::kLen] = {};
  int obj = 0, other = 0;
  const u32 mine = sp_handle_new(a.scanned->pcb, blk, sp_kind::arb, &obj);
  put_u32le(blk + scan_blk::kAtt, mine);
  const u32 theirs = sp_handle_new(b.scanned->pcb, theirs_blk, sp_kind::arb, &other);
  put_u32le(theirs_blk + scan_blk::kAtt, theirs);
  // A tag file's token: the process's release closes what it names.
  arb *tag = sp_tag_create(com->base_scope);
  const u32 gone = sp_handle_new(a.scanned->pcb, blk, sp_kind::tag, tag);
  sp_handle_drop(gone);
  // The slot of the released token, reused: the old token still fails.
  const u32 reused = sp_handle_new(a.scanned->pcb, blk, sp_kind::tag, tag);
  EXPECT_EQ(reused & 0xFFFF, gone & 0xFFFF);
  put_u32le(blk + scan_blk::kTag, reused);
  const u32 second_scan = sp_handle_new(a.scanned->pcb, second, sp_kind::arb, &other);
  EXPECT_EQ(sp_handle(a.scanned->pcb, blk, mine, sp_kind::arb, "SP_TEST"), &obj);
  EXPECT_EQ(sp_handle(a.scanned->pcb, blk, reused, sp_kind::tag, "SP_TEST"), tag);
  EXPECT_EQ(sp_handle(a.scanned->pcb, blk, 0, sp_kind::arb, "SP_TEST"), nullptr);
  EXPECT_EQ(sp_logged, "");
  const struct {
    const char *what;
    u32 token;
    sp_kind kind;
  } forged[] = {
      {"another process's scan", theirs, sp_kind::arb},
      {"another scan of the process", second_scan, sp_kind::arb},
      {"a released one", gone, sp_kind::tag},
      {"another kind", mine, sp_kind::cfi},
      {"an address", to_off(&obj), sp_kind::arb},
      {"all ones", 0xFFFFFFFF, sp_kind::arb},
      {"a slot past the table", (1u << 16) | 0xFFFE, sp_kind::arb},
      {"a generation never given", mine + (7u << 16), sp_kind::arb},
  };
  for (const auto &f : forged) {
    SCOPED_TRACE(f.what);
    sp_logged.clear();
    EXPECT_EQ(sp_handle(a.scanned->pcb, blk, f.token, f.kind, "SP_TEST"), nullptr);
    EXPECT_NE(sp_logged.find("SP_TEST: scan block handle"), std::string::npos);
  }
  // A word of the block naming another scan of the process makes the
  // block's own words fail as well.
  put_u32le(blk + scan_blk::kCtl, second_scan);
  EXPECT_EQ(sp_handle(a.scanned->pcb, blk, mine, sp_kind::arb, "SP_TEST"), nullptr);
  put_u32le(blk + scan_blk::kCtl, 0);
  // The process's data released for good: none of its tokens names
  // anything, another process's still does.
  ASSERT_NO_FATAL_FAILURE(release_data(*a.scanned));
  for (const u32 t : {mine, second_scan})
    EXPECT_EQ(sp_handle(a.scanned->pcb, blk, t, sp_kind::arb, "SP_TEST"), nullptr);
  EXPECT_EQ(sp_handle(b.scanned->pcb, theirs_blk, theirs, sp_kind::arb, "SP_TEST"), &other);
  sp_handle_drop_all(b.scanned->pcb);
}

// A record is shown when the file has no class field, there is no
// profile, its class code is blank, or the profile grants its class
// (bit n mod 8 of byte n div 8 of the map).
TEST_F(Scan, RecordSecurity) {
  u8 *prof = fm_testing::buf(kProfLen);
  prof[kProfClasses + 0] = 0x02;         // class 1
  prof[kProfClasses + 12] = 0x80;        // class 103
  prof[kProfLen - 1] = 0x80;             // the map's last class
  prof[kProfClasses + 9999 / 8] = 0x80;  // class 9999
  const struct {
    const char *code;
    const u8 *prof;
    i32 off;
    bool shown;
  } cases[] = {
      {"    ", prof, 2, true},  {"0001", prof, 2, true},    {"0002", prof, 2, false},
      {"0103", prof, 2, true},  {"0102", prof, 2, false},   {"9999", prof, 2, true},
      {"9998", prof, 2, false}, {"0002", nullptr, 2, true}, {"0002", prof, -1, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    u8 rec[8] = {'x', 'x', 0, 0, 0, 0, 'y', 'y'};
    std::memcpy(rec + 2, c.code, 4);
    EXPECT_EQ(sp_rec_allowed(c.prof, c.off, rec), c.shown);
  }
}

// A token scan offers "Token Values" (key 0) and "Token Names" (key 1,
// the current one). The chosen row's key number and value go into the block.
TEST_F(Scan, TokenScanPaths) {
  sp_testing::chain c = sp_testing::make_chain(
      "SPP", {pass("TST", "SCFILE", 2), pass("TST", "SP BLK", 1, '1'), call(",SP_GET_SCAN_PATHS")});
  arb *work = la_create_fi(scan_path_row::kLen - 8, com->base_scope);
  ASSERT_NE(work, nullptr);
  work->rec = fm_testing::buf(scan_path_row::kLen);
  ii_testing::pass_file(*c.dialog, work);
  std::memcpy(c.blk() + scan_blk::kFiNam, "TOKEN   ", 8);
  EXPECT_EQ(c.call(), 1u);
  std::vector<std::string> rows = ii_testing::records(work, scan_path_row::kLen);
  ASSERT_EQ(rows.size(), 2u);
  const struct {
    u8 key;
    char cur;
    const char *label;
  } want[] = {{0, '0', "Token Values"}, {1, '1', "Token Names"}};
  for (u32 i = 0; i < 2; ++i) {
    const auto *r = reinterpret_cast<const u8 *>(rows[i].data());
    EXPECT_EQ(get_u32le(r + scan_path_row::kOrd), i);
    EXPECT_EQ(r[scan_path_row::kKeyNo], want[i].key);
    EXPECT_EQ(r[scan_path_row::kCur], want[i].cur);
    EXPECT_EQ(ii_testing::text(r + scan_path_row::kLabel, 30), sp_testing::pad(want[i].label, 30));
    EXPECT_EQ(get_u32le(r + scan_path_row::kVal), 0u);
  }

  // The chosen row into the block.
  sp_testing::chain s = sp_testing::make_chain(
      "SPQ", {pass("TST", "SP ROW", 1, '1'), pass("TST", "SP BLK", 1, '1'), call(",SP_SET_SCAN_PATH")});
  s.row()[scan_path_row::kKeyNo] = 3;
  put_u32le(s.row() + scan_path_row::kVal, 41);
  EXPECT_EQ(s.call(), 1u);
  EXPECT_EQ(s.blk()[scan_blk::kKeyNo], 3);
  EXPECT_EQ(get_u32le(s.blk() + scan_blk::kPathVal), 41u);
}

// The display lines in line order: number, flag and the 132 columns.
struct line {
  u16 no;
  char flag;
  std::string text;
};
std::vector<line> lines_of(arb *disp) {
  std::vector<line> out;
  for (const std::string &r : ii_testing::records(disp, kScanLineLen))
    out.push_back({get_u16le(r.data()), r[2], r.substr(3)});
  return out;
}
// The tagged line numbers and the key of the record each names, read
// back through the record id.
std::vector<std::pair<u32, std::string>> tags_of(arb *tag, arb *file) {
  std::vector<std::pair<u32, std::string>> out;
  for (const std::string &t : ii_testing::records(tag, kScanTagLen)) {
    const u32 no = get_u32le(t.data());
    std::memcpy(file->rec_id.str.get(), t.data() + 4, file->rec_id.len);
    file->options = kAoById;
    EXPECT_EQ(fm_read(file), 1) << no;
    out.emplace_back(no, std::string(reinterpret_cast<char *>(file->rec.get()), 4));
  }
  return out;
}

const std::vector<std::string> kRecs = {
    "0001    AAAAAA",  // blank class
    "00020003BBBBBB",  // granted
    "00030005CCCCCC",  // refused
    "00040005DDDDDD",  // refused
    "0005    EEEEEE",  //
    "00060003FFFFFF",  //
};

// Pages fill from the records the profile lets the user see: a blank
// class always shown, a refused one skipped without using a line; past
// the last record status 1 and no line. Each line's tag names its record;
// a field is shown at its column, and one reaching past column 132 only
// up to it.
TEST_F(Scan, PagesSkipRefusedRecords) {
  sp_testing::chain c = sp_testing::populating_chain();
  u8 *prof = fm_testing::buf(kProfLen);
  prof[kProfClasses] = 1u << 3;
  c.scanned->pcb->prof = prof;
  const sp_testing::scan_src s = sp_testing::arm_scan(c, kRecs, true, {0, 10, 129});
  arb *disp = sp_testing::display_file(c);
  const struct {
    u32 want;
    std::vector<u16> lines;
    u32 status;
  } pages[] = {{2, {1, 2}, 0}, {2, {1, 2, 3, 4}, 0}, {2, {1, 2, 3, 4}, 1}};
  for (const auto &p : pages) {
    put_u32le(c.row(), p.want);
    EXPECT_EQ(c.call(), 1u);
    std::vector<u16> nos;
    for (const line &l : lines_of(disp)) nos.push_back(l.no);
    EXPECT_EQ(nos, p.lines);
    EXPECT_EQ(get_u32le(c.blk() + scan_blk::kStatus), p.status);
  }
  EXPECT_EQ(get_u32le(c.blk() + scan_blk::kLines), 4u);
  const std::vector<line> ls = lines_of(disp);
  const char *keys[] = {"0001", "0002", "0005", "0006"};
  for (u32 i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::string &r = kRecs[i < 2 ? i : i + 2];
    EXPECT_EQ(ls[i].flag, '0');
    ASSERT_EQ(ls[i].text.size(), kScanCols);
    std::string want(kScanCols, ' ');
    want.replace(0, 6, r.substr(8, 6));
    want.replace(10, 6, r.substr(4, 6));
    want.replace(129, 3, r.substr(0, 3));
    EXPECT_EQ(ls[i].text, want);
    EXPECT_EQ(r.substr(0, 4), keys[i]);
  }
  const auto tags = tags_of(s.tag, s.file);
  ASSERT_EQ(tags.size(), 4u);
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_EQ(tags[i].first, i + 1);
    EXPECT_EQ(tags[i].second, keys[i]);
  }
}

// Without a profile, or for a file without a class field, every record
// is shown.
TEST_F(Scan, PagesWithoutSecurityShowEveryRecord) {
  for (const bool classed : {false, true}) {
    SCOPED_TRACE(classed);
    sp_testing::chain c = sp_testing::populating_chain();
    if (classed)
      c.scanned->pcb->prof = nullptr;
    else
      c.scanned->pcb->prof = fm_testing::buf(kProfLen);
    sp_testing::arm_scan(c, kRecs, classed, {});
    arb *disp = sp_testing::display_file(c);
    put_u32le(c.row(), 10);
    EXPECT_EQ(c.call(), 1u);
    EXPECT_EQ(lines_of(disp).size(), kRecs.size());
    EXPECT_EQ(get_u32le(c.blk() + scan_blk::kStatus), 1u);
  }
}

// A handle word the DRL code changed fails the call with a log line, and
// nothing is read or written through it: the next call with the words
// restored goes on from the first record.
TEST_F(Scan, PagesRefuseForgedHandles) {
  sp_testing::chain c = sp_testing::populating_chain();
  sp_testing::chain other = sp_testing::populating_chain();
  sp_testing::arm_scan(c, kRecs, false, {0});
  const sp_testing::scan_src theirs = sp_testing::arm_scan(other, kRecs, false, {0});
  arb *disp = sp_testing::display_file(c);
  u8 fresh[scan_blk::kLen] = {};
  const u32 released = sp_handle_new(c.scanned->pcb, fresh, sp_kind::arb, theirs.file);
  sp_handle_drop(released);
  const u32 second_scan = sp_handle_new(c.scanned->pcb, fresh, sp_kind::arb, theirs.att);
  put_u32le(c.row(), 1);
  const u8 *ob = other.blk();
  const struct {
    const char *what;
    u32 at, word;
  } forged[] = {
      {"random attached block", scan_blk::kAtt, 0x5A5A1234},
      {"another scan's attached block", scan_blk::kAtt, get_u32le(ob + scan_blk::kAtt)},
      {"a released attached block", scan_blk::kAtt, released},
      {"the attached block of another scan of the process", scan_blk::kAtt, second_scan},
      {"the tag file in the control file's word", scan_blk::kCtl, get_u32le(c.blk() + scan_blk::kTag)},
      {"another scan's tag file", scan_blk::kTag, get_u32le(ob + scan_blk::kTag)},
      {"an engine address as the file record", scan_blk::kCfi, to_off(theirs.cfi)},
  };
  for (const auto &f : forged) {
    SCOPED_TRACE(f.what);
    const u32 kept = get_u32le(c.blk() + f.at);
    put_u32le(c.blk() + f.at, f.word);
    sp_logged.clear();
    EXPECT_EQ(c.call(), 0u);
    EXPECT_NE(sp_logged.find("SP_POPULATE_SCAN: scan block handle"), std::string::npos);
    EXPECT_TRUE(lines_of(disp).empty());
    put_u32le(c.blk() + f.at, kept);
  }
  EXPECT_EQ(c.call(), 1u);
  const std::vector<line> ls = lines_of(disp);
  ASSERT_EQ(ls.size(), 1u);
  EXPECT_EQ(ls[0].text.substr(0, 6), "AAAAAA");
}

// Marks the line as chosen in the display file.
void choose(arb *disp, u16 no) {
  const std::vector<std::string> rs = ii_testing::records(disp, kScanLineLen);
  ASSERT_EQ(fm_del_all(disp), 1);
  for (std::string r : rs) {
    if (get_u16le(r.data()) == no) r[2] = '1';
    std::memcpy(disp->rec.get(), r.data(), kScanLineLen);
    disp->rec_len = kScanLineLen;
    ASSERT_EQ(fm_write(disp), 1);
  }
}

// TOKEN records of three tokens: key, id at 24, text at 28.
std::vector<std::string> token_recs() {
  std::vector<std::string> out;
  for (u32 i = 1; i <= 3; ++i) {
    std::string r(60, ' ');
    r.replace(0, 4, "000" + std::to_string(i));
    const u32 id = 0x01020300 + i;
    std::memcpy(r.data() + 24, &id, 4);
    r.replace(28, 8, "TOKEN " + std::to_string(i) + " ");
    out.push_back(r);
  }
  return out;
}

// A populated token scan of the current field whose second line is
// chosen, and the dialog that ends it with the block's bytes.
struct ending {
  sp_testing::chain c;
  std::unique_ptr<ii_testing::process> end;
  arb *disp = nullptr;
  u32 run() {
    u8 *b = end->field("TST", "SP BLK");
    std::memcpy(b, c.blk(), scan_blk::kLen);
    EXPECT_EQ(end->run(1), kEndNormal);
    std::memcpy(c.blk(), b, scan_blk::kLen);
    return get_u32le(pcb_call_result(end->pcb));
  }
};
void token_scan(ending *e) {
  e->c = sp_testing::populating_chain();
  ASSERT_NO_FATAL_FAILURE(sp_testing::arm_scan(e->c, token_recs(), false, {}, 60));
  e->c.blk()[scan_blk::kType] = kScanToken;
  e->disp = sp_testing::display_file(e->c);
  put_u32le(e->c.row(), 10);
  ASSERT_EQ(e->c.call(), 1u);
  ASSERT_NO_FATAL_FAILURE(choose(e->disp, 2));
  e->end = sp_testing::other_dialog(
      e->c, "SPX", {pass("TST", "SP BLK", 1, '1'), pass("TST", "SCFILE", 2), call(",SP_SCAN_CLEANUP")});
  ii_testing::pass_file(*e->end, e->disp);
}

// The chosen token's id goes into the field in its own length, 1, 2 or 4
// bytes, and the item is shown again; a field of length 3 gets nothing.
// An item that shows the token's text, or keeps it, takes the text within
// its stored length; the one showing it is shown again in its window.
// A field that is not an input field gets nothing outside key entry (the
// block's status says CANCEL in place of the end of the file); in key
// entry it does.
TEST_F(Scan, TokenTakeBack) {
  const struct {
    const char *what;
    u16 len;
    u32 attr;
    u8 phase;
    std::string field;
    u32 status;
    u8 text = 0;  // 1: the item shows the token's text, 2: it keeps the text
  } cases[] = {
      {"one byte", 1, 1, 1, std::string("\x02zzz", 4), 1},
      {"two bytes", 2, 1, 1, std::string("\x02\x03zz", 4), 1},
      {"four bytes", 4, 1, 1, std::string("\x02\x03\x02\x01", 4), 1},
      {"three bytes", 3, 1, 1, "zzzz", 1},
      {"not an input field in add", 4, 0, 1, "zzzz", kScanCancel},
      {"not an input field in key entry", 4, 0, 6, std::string("\x02\x03\x02\x01", 4), 1},
      {"an item showing the text", 4, 1, 1, "TOKE", 1, 1},
      {"an item keeping the text", 3, 1, 1, "TOKz", 1, 2},
  };
  static int regions = 0;
  fp_get_reg_point = [](PCB *, u8) -> void * {
    ++regions;
    return nullptr;
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    ending e;
    ASSERT_NO_FATAL_FAILURE(token_scan(&e));
    u8 *field = fm_testing::buf(4);
    std::memcpy(field, "zzzz", 4);
    sp_testing::set_current_item(e.c.scanned->pcb, 3, field, k.len, k.attr);
    auto *b = reinterpret_cast<cnv_blk *>(static_cast<u8 *>(from_off(e.c.scanned->pcb->frm_word)) + citm_rec::kCnv);
    b->token_as_text = k.text == 1 ? 1 : 0;
    b->sec.alp.token_text = k.text == 2 ? 1 : 0;
    b->dspl_len = 30;
    ASSERT_NO_FATAL_FAILURE(sp_testing::set_phase(e.c.scanned->pcb, k.phase));
    regions = 0;
    EXPECT_EQ(e.run(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(field), 4), k.field);
    const bool taken = k.field != "zzzz" && k.text != 2;
    EXPECT_EQ(sp_testing::item_state(e.c.scanned->pcb, 3)->dspl_sig, taken ? 1 : 0);
    EXPECT_EQ(get_u32le(e.c.blk() + scan_blk::kStatus), k.status);
    // Shown again in the image's window when it shows the text.
    EXPECT_EQ(regions, k.text == 1 ? 1 : 0);
  }
  fp_get_reg_point = nullptr;
}

// An editor request receives the chosen token's text, nothing when the
// DRL code ended the scan with CANCEL; the scan's handles are gone after
// the end, and a second end with the old words fails with a log line.
TEST_F(Scan, EndOfScanForEditorAndRelease) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    ending e;
    ASSERT_NO_FATAL_FAILURE(token_scan(&e));
    se_scan.active = 1;
    se_scan.kind = 5;
    ut_cpy_fill(se_scan.value, "OLD", sizeof se_scan.value);
    if (cancel) put_u32le(e.c.blk() + scan_blk::kStatus, kScanCancel);
    const std::string words(reinterpret_cast<char *>(e.c.blk()), 24);
    EXPECT_EQ(e.run(), 1u);
    EXPECT_EQ(std::string(se_scan.value, 30), sp_testing::pad(cancel ? "OLD" : "TOKEN 2", 30));
    EXPECT_EQ(get_u32le(e.c.blk() + scan_blk::kAtt), 0u);
    std::memcpy(e.c.blk(), words.data(), words.size());
    sp_logged.clear();
    EXPECT_EQ(e.run(), 0u);
    EXPECT_NE(sp_logged.find("SP_SCAN_CLEANUP: scan block handle"), std::string::npos);
    se_scan.active = 0;
  }
}

// A dialog of the chain's SCAN process that runs one routine over a copy
// of the chain's scan block, copied back after the call.
struct step {
  std::unique_ptr<ii_testing::process> p;
  u32 run(const sp_testing::chain &c) {
    u8 *b = p->field("TST", "SP BLK");
    std::memcpy(b, c.blk(), scan_blk::kLen);
    EXPECT_EQ(p->run(1), kEndNormal);
    std::memcpy(c.blk(), b, scan_blk::kLen);
    return get_u32le(pcb_call_result(p->pcb));
  }
};

// A scan control record of the field at the offset, shown at column 20.
void put_ctl(arb *ctl, u16 off, const cnv_blk &b) {
  u8 *r = fm_testing::buf(scan_ctl_rec::kRecLen);
  put_u16le(r + scan_ctl_rec::kOff, off);
  put_u16le(r + scan_ctl_rec::kCol, 20);
  std::memcpy(r + scan_ctl_rec::kBlk, &b, sizeof b);
  ASSERT_EQ(fm_testing::write_rec(ctl, r, scan_ctl_rec::kRecLen), 1);
}

// A field-list work file of rows (offset, key flag) in listing order,
// passed to the process as its first file.
void pass_fields(ii_testing::process &p, const std::vector<std::pair<u16, char>> &rows) {
  arb *fields = sp_memory_file("FL", scan_fld_row::kLen, 4, com->base_scope);
  u32 ord = 0;
  for (const auto &r : rows) {
    u8 *row = fields->rec.get();
    std::memset(row, 0, scan_fld_row::kLen);
    put_u32le(row, ord++);
    put_u16le(row + scan_fld_row::kOff, r.first);
    row[scan_fld_row::kKeyFlag] = static_cast<u8>(r.second);
    fields->rec_len = scan_fld_row::kLen;
    ASSERT_EQ(fm_write(fields), 1);
  }
  ii_testing::pass_file(p, fields);
}

// Starts the populating chain's scan on its one key field (a control
// record at the offset with the block) from the slot's text: the first
// six columns of the first line then shown.
std::string first_after_start(const sp_testing::chain &c, arb *ctl, u16 off, const cnv_blk &b, const char *slot) {
  put_ctl(ctl, off, b);
  step start{sp_testing::other_dialog(c, "SPST",
                                      {pass("TST", "SP START", 1, '1'), pass("TST", "SCFILE", 2),
                                       pass("TST", "SP BLK", 1, '1'), call(",SP_SCAN_START")})};
  pass_fields(*start.p, {{off, '1'}});
  u8 *vals = start.p->field("TST", "SP START");
  std::memset(vals, ' ', kStartRecLen);
  std::memcpy(vals + kStartVals, slot, std::strlen(slot));
  EXPECT_EQ(start.run(c), 1u);
  arb *disp = sp_testing::display_file(c);
  put_u32le(c.row(), 1);
  EXPECT_EQ(c.call(), 1u);
  const std::vector<line> ls = lines_of(disp);
  return ls.size() == 1 ? ls[0].text.substr(0, 6) : "lines: " + std::to_string(ls.size());
}

// A start positions the scan on the key the key rows' start values make
// (slot i for the i-th key row), at the first record when no key field
// was converted; the lines count again from 1 into a new tag file, and
// neither the caller's start values nor the key the start was made from
// are written by the reads that follow.
TEST_F(Scan, StartFromStartValues) {
  const struct {
    const char *what;
    std::vector<std::pair<u16, char>> rows;  // offset, key flag
    const char *first;
  } cases[] = {
      {"no key field", {{8, '0'}}, "0001"},
      {"a key field", {{8, '0'}, {0, '1'}}, "0004"},
      {"a key row naming no control record", {{2, '1'}}, "0001"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    sp_testing::chain c = sp_testing::populating_chain();
    const sp_testing::scan_src s = sp_testing::arm_scan(c, kRecs, false, {0, 10, 20});
    arb *disp = sp_testing::display_file(c);
    put_u32le(c.row(), 2);
    ASSERT_EQ(c.call(), 1u);
    step start{sp_testing::other_dialog(c, "SPB",
                                        {pass("TST", "SP START", 1, '1'), pass("TST", "SCFILE", 2),
                                         pass("TST", "SP BLK", 1, '1'), call(",SP_SCAN_START")})};
    ASSERT_NO_FATAL_FAILURE(pass_fields(*start.p, k.rows));
    u8 *vals = start.p->field("TST", "SP START");
    std::memset(vals, ' ', kStartRecLen);
    std::memcpy(vals + kStartVals, "0004", 4);
    const std::string before(reinterpret_cast<char *>(vals), kStartRecLen);
    const u32 old_tag = get_u32le(c.blk() + scan_blk::kTag);
    EXPECT_EQ(start.run(c), 1u);
    EXPECT_EQ(get_u32le(c.blk() + scan_blk::kLines), 0u);
    EXPECT_NE(get_u32le(c.blk() + scan_blk::kTag), old_tag);
    ASSERT_EQ(fm_del_all(disp), 1);
    EXPECT_EQ(c.call(), 1u);
    const std::vector<line> ls = lines_of(disp);
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_EQ(ls[0].no, 1);
    EXPECT_EQ(ls[0].text.substr(20, 4), k.first);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(s.att->rec.get()), 4), ls[1].text.substr(20, 4));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(vals), kStartRecLen), before);
    // The old tag file's handle names nothing now.
    EXPECT_EQ(sp_handle(c.scanned->pcb, c.blk(), old_tag, sp_kind::tag, "SP_TEST"), nullptr);
  }
}

// An editor request's start values: its value in slot 1 for applications,
// fields and files; for processes the process type word of the
// statement's verb in slot 1 and the value in slot 2; other scans blank
// slots. Every other slot is blank.
TEST_F(Scan, EditorStartValues) {
  sp_testing::chain c = sp_testing::make_chain("SPV", {pass("TST", "SP START", 1, '1'), pass("TST", "SCFILE", 2),
                                                       pass("TST", "SP BLK", 1, '1'), call(",SP_GET_START_VALS")});
  const struct {
    u8 type;
    u16 verb;
    const char *slot1, *slot2;
  } cases[] = {
      {kScanAppl, 0, "PAY", ""},        {kScanFields, 0, "PAY", ""},        {kScanFiles, 0, "PAY", ""},
      {kScanProcs, 40, "INPUT", "PAY"}, {kScanProcs, 89, "INQUIRY", "PAY"}, {kScanProcs, 36, "SUBROUTINE", "PAY"},
      {kScanProcs, 13, "", "PAY"},      {kScanProcs, 999, "", "PAY"},       {kScanLookup, 0, "", ""},
  };
  se_scan.active = 1;
  ut_cpy_fill(se_scan.value, "PAY", sizeof se_scan.value);
  for (const auto &k : cases) {
    SCOPED_TRACE(std::to_string(k.type) + " " + std::to_string(k.verb));
    u8 *vals = c.dialog->field("TST", "SP START");
    std::memset(vals, 'x', kStartRecLen);
    c.blk()[scan_blk::kType] = k.type;
    put_u16le(se_scan.verb, k.verb);
    EXPECT_EQ(c.call(), 1u);
    const std::string slots(reinterpret_cast<char *>(vals + kStartVals), kStartSlots * kStartSlotLen);
    std::string want(slots.size(), ' ');
    want.replace(0, std::strlen(k.slot1), k.slot1);
    want.replace(kStartSlotLen, std::strlen(k.slot2), k.slot2);
    EXPECT_EQ(slots, want);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(vals), kStartVals), std::string(kStartVals, 'x'));
  }
}

// A date key's start value is universal text (month and day here, the
// components the field does not carry as "--"), stored in the field's own
// form: the scan starts at the record of that date.
TEST_F(Scan, StartFromUniversalDate) {
  sp_testing::chain c = sp_testing::populating_chain();
  const sp_testing::scan_src s =
      sp_testing::arm_scan(c, {"0101    AAAAAA", "0315    BBBBBB", "0704    CCCCCC", "1225    DDDDDD"}, false, {0});
  DELEM d;
  std::memset(static_cast<void *>(&d), 0, sizeof d);
  INIT_ALP_DELEM(&d, 4);
  d.elem_type = ET_DATE_ALP;
  d.hi_digits = 6;
  d.lo_digits = 5;
  ut_cpy_fill(d.elem_msk, "~6Z~5Z", kMaskLen);
  cnv_blk b;
  std::memset(static_cast<void *>(&b), 0, sizeof b);
  ASSERT_EQ(cv_get_cnv(&b, &d, "TST", "00"), 1);
  EXPECT_EQ(first_after_start(c, s.ctl, 0, b, "----0704--------"), "CCCCCC");
}

// The files listed by the cursor, the field's kind and the phase: a query
// process its primary file whatever the field; on no field the primary
// file in add or key entry only; a token field "Token Values" of its
// application as the design application's TOKEN file; an editor request
// its one row; a field with nothing else the parent's files of its
// element's related file and of a key segment's own file. The block keeps
// the scanned process's phase and item.
TEST_F(Scan, FileListByCursorFieldAndPhase) {
  struct want {
    u8 type;
    const char *label, *ap, *ver, *db, *file;
    u8 stmt = 0;
  };
  const want primary{kScanPrimary, nullptr, "TST", "00", nullptr, "SCFILE  "};
  const want token{kScanToken, "Token Values", "FST", "00", "0AD", "TOKEN   "};
  const want lookup{kScanLookup, nullptr, "TST", "00", nullptr, "SCFILE  "};
  const want related_look{kScanRelated, "Look-up codes", "FST", "00", nullptr, "SPLOOK  "};
  const want related_keyed{kScanRelated, "Scanned customers", "FST", "00", nullptr, "SPKEYED "};
  const struct {
    const char *what;
    u8 proc_type, phase;
    int field;  // 0 none, 1 a token field, 2 an alpha field without tokens
    u8 editor;
    std::vector<want> rows;
    u16 seg = 0;                           // the field's key-field number: key 0 has segment 1, key 1 segment 2
    u8 key = 0;                            // the key the primary file is read by
    u16 lkp = 0;                           // the field's look-up number (1: over SCFILE)
    std::vector<const char *> stmts = {};  // the files of the scan-statement list
    u32 result = 1;
    const char *elem = "";  // the field's element (FST's), with a parent of FST's scan files open
    bool parent_holds = true;
  } cases[] = {
      {"query process", 5, 3, 1, 0, {{kScanQuery, nullptr, "TST", "00", nullptr, "SCFILE  "}}},
      {"no field in add", 2, 1, 0, 0, {primary}},
      {"no field in key entry", 2, 6, 0, 0, {primary}},
      {"no field in change", 2, 3, 0, 0, {}},
      {"a token field", 2, 3, 1, 0, {token}},
      {"a field without tokens", 2, 3, 2, 0, {}},
      {"editor: fields", 2, 3, 1, 2, {{kScanFields, "Fields", "PAY", "01", "   ", "FIELD   "}}},
      {"editor: applications", 2, 3, 0, 1, {{kScanAppl, "Applications", "0SA", "00", "   ", "APPL    "}}},
      {"a segment of the key in use in key entry", 2, 6, 2, 0, {primary}, 2, 1},
      {"a segment of another key in key entry", 2, 6, 2, 0, {}, 2, 0},
      {"a key segment in add", 2, 1, 2, 0, {primary}, 2, 0},
      {"a key segment in change", 2, 3, 2, 0, {}, 1, 0},
      {"a token key segment in key entry", 2, 6, 1, 0, {primary, token}, 1, 0},
      {"a look-up field", 2, 3, 2, 0, {lookup}, 0, 0, 1},
      {"a look-up field of no compiled look-up", 2, 3, 2, 0, {}, 0, 0, 2},
      {"a key segment with a look-up in add", 2, 1, 2, 0, {primary, lookup}, 1, 0, 1},
      {"a look-up field and SCAN statements",
       2,
       3,
       2,
       0,
       {lookup,
        {kScanStmt, nullptr, "TST", "00", nullptr, "SCFILE  ", 0},
        {kScanStmt, nullptr, "TST", "00", nullptr, "SCFILE  ", 1}},
       0,
       0,
       1,
       {"SCFILE", "SCFILE"}},
      {"a SCAN statement file of no FILE record", 2, 3, 2, 0, {}, 0, 0, 0, {"SCFILE", "NOFILE"}, 0},
      {"a related field, the parent holding its file", 2, 3, 2, 0, {related_look}, 0, 0, 0, {}, 1, "SK LOOK"},
      {"a related field, the parent without its file", 2, 3, 2, 0, {}, 0, 0, 0, {}, 1, "SK LOOK", false},
      {"a key segment's element, the parent holding its file", 2, 3, 2, 0, {related_keyed}, 0, 0, 0, {}, 1, "SK CODE"},
      {"a plain element, the parent holding the files", 2, 3, 2, 0, {}, 0, 0, 0, {}, 1, "SK DESC"},
      {"a related token field: its token values only", 2, 3, 1, 0, {token}, 0, 0, 0, {}, 1, "SK LOOK"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    sp_testing::chain c = sp_testing::make_chain(
        "SPL", {pass("TST", "SCFILE", 2), pass("TST", "SP BLK", 1, '1'), call(",SP_GET_SCAN_FIS")});
    PCB *scanned = c.scanned->pcb;
    em *m = scanned->module.get();
    m->pcf_num = 1;
    std::memcpy(m->pcf_ap, "TST", 3);
    std::memcpy(m->pcf_file, "SCFILE  ", 8);
    scanned->inv.type = k.proc_type;
    ASSERT_NO_FATAL_FAILURE(sp_testing::set_phase(scanned, k.phase));
    sp_testing::set_current_item(scanned, k.field == 0 ? 0 : 5);
    if (k.field != 0) {
      u8 *it = static_cast<u8 *>(from_off(scanned->frm_word));
      it[citm_rec::kElemType] = ET_ALP;
      std::memcpy(it + citm_rec::kAp, "FST", 3);
      put_u32le(it + citm_rec::kToken, k.field == 1 ? 3 : 0);
      put_u16le(it + citm_rec::kPcfFld, k.seg);
      put_u16le(it + citm_rec::kLkp, k.lkp);
    }
    ASSERT_NO_FATAL_FAILURE(sp_testing::keyed_primary(scanned, {{0, 1}, {1, 2}}, k.key));
    ASSERT_NO_FATAL_FAILURE(sp_testing::lookup_on(scanned, 1, "SCFILE"));
    ASSERT_NO_FATAL_FAILURE(sp_testing::scan_stmts(scanned, k.stmts));
    sp_testing::chain parent;
    if (k.elem[0] != 0) {
      std::memcpy(static_cast<u8 *>(from_off(scanned->frm_word)) + citm_rec::kName, sp_testing::pad(k.elem, 22).data(),
                  22);
      if (k.parent_holds) {
        parent = sp_testing::make_scan_chain("SPLP", {});
      } else {
        parent.scanned = ii_testing::load_calling("SPLQ", {});
      }
      scanned->owner = 0;
      scanned->inv.parent = parent.scanned->pcb;
    }
    se_scan.active = k.editor != 0 ? 1 : 0;
    se_scan.kind = k.editor;
    std::memcpy(se_scan.ap, "PAY", 3);
    std::memcpy(se_scan.ver, "01", 2);
    arb *work = sp_memory_file("FI", scan_fi_row::kLen, 4, com->base_scope);
    ii_testing::pass_file(*c.dialog, work);
    ASSERT_EQ(c.call(), k.result);
    const std::vector<std::string> rows = ii_testing::records(work, scan_fi_row::kLen);
    if (k.result == 0) continue;
    ASSERT_EQ(rows.size(), k.rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto *r = reinterpret_cast<const u8 *>(rows[i].data());
      const want &w = k.rows[i];
      EXPECT_EQ(get_u32le(r + scan_fi_row::kOrd), i);
      EXPECT_EQ(r[scan_fi_row::kType], w.type);
      EXPECT_EQ(r[scan_fi_row::kStmt], w.stmt);
      if (w.label != nullptr) {
        EXPECT_EQ(ii_testing::text(r + scan_fi_row::kLabel, 30), sp_testing::pad(w.label, 30));
      }
      EXPECT_EQ(ii_testing::text(r + scan_fi_row::kAp, 3), w.ap);
      EXPECT_EQ(ii_testing::text(r + scan_fi_row::kVer, 2), w.ver);
      if (w.db != nullptr) {
        EXPECT_EQ(ii_testing::text(r + scan_fi_row::kDb, 3), w.db);
      }
      EXPECT_EQ(ii_testing::text(r + scan_fi_row::kFiNam, 8), w.file);
    }
    EXPECT_EQ(c.blk()[scan_blk::kPhase], k.phase);
    EXPECT_EQ(get_u32le(c.blk() + scan_blk::kItem), k.editor != 0 ? k.editor : k.field == 0 ? 0u : 5u);
    EXPECT_EQ(ii_testing::text(c.blk() + scan_blk::kProcAp, 3),
              ii_testing::text(reinterpret_cast<u8 *>(scanned->inv.ap), 3));
    se_scan.active = 0;
  }
}

// A field-list work file as a scan dialog keeps it: key 0 the ordinal,
// key 2 the display order (then the ordinal).
arb *field_list() {
  auto *fdb = static_cast<FDB *>(fm_zalloc(sizeof(FDB)));
  auto *kdb = static_cast<KDB *>(fm_zalloc(3 * sizeof(KDB)));
  auto *sdb = static_cast<SDB *>(fm_zalloc(4 * sizeof(SDB)));
  init_sdb_func(&sdb[0], 1, 0, 4, kStBinary, kAscending);
  init_sdb_func(&sdb[1], 1, 0, 4, kStBinary, kAscending);
  init_sdb_func(&sdb[2], 1, scan_fld_row::kOrder, 2, kStBinary, kAscending);
  init_sdb_func(&sdb[3], 1, 0, 4, kStBinary, kAscending);
  INIT_KDB(&kdb[0], 0, kAscending, 0, &sdb[0], 1);
  INIT_KDB(&kdb[1], 1, kAscending, 0, &sdb[1], 1);
  INIT_KDB(&kdb[2], 2, kAscending, 0, &sdb[2], 2);
  INIT_FDB(fdb, kClassMemory, scan_fld_row::kLen, 0, kdb, 3);
  static u32 n = 0;
  char name[9];
  std::snprintf(name, sizeof name, "FLDS%04u", ++n % 10000);
  INIT_DB_PATH(fdb, "SP ", "0LA", "00", name, kPathData);
  EXPECT_TRUE(FM_CREATE(fdb, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << fdb->status;
  arb *a = fdb->fi_arb.get();
  a->rec = fm_testing::buf(scan_fld_row::kLen);
  return a;
}

// A field-list row: element, proposed order, display length, heading
// width, offset and key flag.
struct fld {
  std::string elem;
  u16 order, dspl, head, off;
  char key;
  bool operator==(const fld &) const = default;
};
std::ostream &operator<<(std::ostream &o, const fld &f) {
  return o << f.elem << " " << f.order << " " << f.dspl << "/" << f.head << " @" << f.off << " " << f.key;
}
std::vector<fld> flds_of(arb *work) {
  std::vector<fld> out;
  for (const std::string &r : ii_testing::records(work, scan_fld_row::kLen)) {
    const auto *p = reinterpret_cast<const u8 *>(r.data());
    std::string e(r.substr(scan_fld_row::kElem, 22));
    e.erase(e.find_last_not_of(' ') + 1);
    out.push_back({e, get_u16le(p + scan_fld_row::kOrder), get_u16le(p + scan_fld_row::kDsplLen),
                   get_u16le(p + scan_fld_row::kHeadWid), get_u16le(p + scan_fld_row::kOff),
                   static_cast<char>(p[scan_fld_row::kKeyFlag])});
  }
  return out;
}

// SPKEYED's fields by its key 1 with every class granted.
std::vector<fld> by_name() {
  using namespace sp_testing::keyed;
  return {{"SK NAME", 1, 12, 4, kName, '1'}, {"SK CLASS", 2, 4, 14, kClass, '0'},  {"SK TOWN", 3, 6, 4, kTown, '0'},
          {"SK ZIP", 4, 4, 4, kZip, '0'},    {"SK SECRET", 5, 6, 6, kSecret, '0'}, {"SK DESC", 6, 60, 11, kDesc, '0'},
          {"SK NOTE", 0, 50, 4, kNote, '0'}};
}

// The block of a scan of SPKEYED as its choice leaves it: its compiled
// file record and a block attached to the file on the key, at its first
// record.
arb *arm_keyed(const sp_testing::chain &c, u8 key) {
  PCB *scanned = c.scanned->pcb;
  const u8 *cfi = sp_testing::cfi_of(c, "SPKEYED");
  arb *file = sp_testing::file_of(c, "SPKEYED");
  EXPECT_NE(cfi, nullptr);
  EXPECT_NE(file, nullptr);
  if (cfi == nullptr || file == nullptr) return nullptr;
  arb *att = FM_ATTACH(file, fm_fad, com->base_scope);
  EXPECT_NE(att, nullptr);
  att->rec = fm_testing::buf(sp_testing::kKeyedLen);
  att->max_len = sp_testing::kKeyedLen;
  att->key_num = key;
  att->key_end = nullptr;
  att->options = kAoFirst;
  EXPECT_EQ(fm_start(att), 1);
  att->options = 0;
  u8 *b = c.blk();
  std::memcpy(b + scan_blk::kAp, "FST", 3);
  std::memcpy(b + scan_blk::kVer, "00", 2);
  std::memcpy(b + scan_blk::kFiNam, "SPKEYED ", 8);
  b[scan_blk::kKeyNo] = key;
  put_u32le(b + scan_blk::kCfi, sp_handle_new(scanned, b, sp_kind::cfi, const_cast<u8 *>(cfi)));
  put_u32le(b + scan_blk::kAtt, sp_handle_new(scanned, b, sp_kind::arb, att));
  put_u32le(b + scan_blk::kTag, sp_handle_new(scanned, b, sp_kind::tag, sp_tag_create(com->base_scope)));
  return att;
}

std::vector<sc_testing::stmt> on_work(const char *routine) {
  return {pass("TST", "SCFILE", 2), pass("TST", "SP BLK", 1, '1'), call(routine)};
}

// A keyed file offers its first key and every scannable one, the key the
// attached block reads by marked, each with its key element's label and
// number.
TEST_F(Scan, KeyedFilePaths) {
  for (const u8 cur : {0, 1}) {
    SCOPED_TRACE(cur);
    sp_testing::chain c = sp_testing::make_scan_chain("SPKP", on_work(",SP_GET_SCAN_PATHS"));
    ASSERT_NE(arm_keyed(c, cur), nullptr);
    arb *work = sp_memory_file("PA", scan_path_row::kLen, 4, com->base_scope);
    ii_testing::pass_file(*c.dialog, work);
    EXPECT_EQ(c.call(), 1u);
    std::vector<std::string> got;
    for (const std::string &r : ii_testing::records(work, scan_path_row::kLen)) {
      const auto *p = reinterpret_cast<const u8 *>(r.data());
      got.push_back(std::to_string(get_u32le(p)) + " " + std::to_string(p[scan_path_row::kKeyNo]) + " " +
                    static_cast<char>(p[scan_path_row::kCur]) + " " + r.substr(scan_path_row::kLabel, 8) + " " +
                    std::to_string(get_u32le(p + scan_path_row::kVal)));
    }
    EXPECT_EQ(got, (std::vector<std::string>{std::string("0 0 ") + (cur == 0 ? '1' : '0') + " By code  1",
                                             std::string("1 1 ") + (cur == 1 ? '1' : '0') + " By name  2"}));
  }
}

// The fields of a scan: the chosen path's key field first with flag '1',
// then the display fields in element order, a group by its members, the
// class-3 element never, a field of a class the profile does not grant
// left out; a field is proposed for display only while it ends within 132
// columns.
TEST_F(Scan, FieldsOfAScan) {
  using namespace sp_testing::keyed;
  const struct {
    const char *what;
    u8 key;
    std::vector<u16> granted;  // empty: no profile
    std::vector<fld> want;
  } cases[] = {
      {"key 0, class 7 not granted",
       0,
       {3},
       {{"SK CODE", 1, 4, 4, kCode, '1'},
        {"SK CLASS", 2, 4, 14, kClass, '0'},
        {"SK TOWN", 3, 6, 4, kTown, '0'},
        {"SK ZIP", 4, 4, 4, kZip, '0'},
        {"SK DESC", 5, 60, 11, kDesc, '0'},
        {"SK NOTE", 0, 50, 4, kNote, '0'}}},
      {"key 1, no profile", 1, {}, by_name()},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    sp_testing::chain c = sp_testing::make_scan_chain("SPKF", on_work(",SP_GET_SCAN_FLDS"));
    if (!k.granted.empty()) {
      ASSERT_NO_FATAL_FAILURE(sp_testing::secure(c.scanned->pcb, k.granted));
    }
    ASSERT_NE(arm_keyed(c, k.key), nullptr);
    arb *work = field_list();
    ii_testing::pass_file(*c.dialog, work);
    // Rows of an earlier listing go.
    EXPECT_EQ(c.call(), k.want.size());
    EXPECT_EQ(c.call(), k.want.size());
    EXPECT_EQ(flds_of(work), k.want);
    EXPECT_EQ(get_u32le(c.blk() + scan_blk::kFldCnt), k.want.size());
  }
}

// Gives the listed fields the caller's display orders, by element name.
void reorder(arb *work, const std::vector<std::pair<const char *, u16>> &orders) {
  std::vector<std::string> rows = ii_testing::records(work, scan_fld_row::kLen);
  ASSERT_EQ(fm_del_all(work), 1);
  for (std::string &r : rows) {
    for (const auto &[elem, order] : orders)
      if (r.substr(scan_fld_row::kElem, 22) == sp_testing::pad(elem, 22))
        put_u16le(reinterpret_cast<u8 *>(r.data()) + scan_fld_row::kOrder, order);
    std::memcpy(work->rec.get(), r.data(), scan_fld_row::kLen);
    work->rec_len = scan_fld_row::kLen;
    ASSERT_EQ(fm_write(work), 1);
  }
}

// A line of 132 blanks with the texts at their columns.
std::string at_cols(const std::vector<std::pair<u32, std::string>> &texts) {
  std::string l(kScanCols, ' ');
  for (const auto &[col, t] : texts) l.replace(col, t.size(), t);
  return l;
}

// The chosen fields in the caller's display order make the scan control
// file and the headings: a key field not shown gets a control record of
// length 0 and no column; a heading reaching past column 132 stops there.
// The pages then show each record's fields at their columns, the records
// the profile refuses left out.
TEST_F(Scan, ChosenFieldsMakeColumnsAndHeadings) {
  using namespace sp_testing::keyed;
  sp_testing::chain c = sp_testing::make_scan_chain("SPSF", on_work(",SP_GET_SCAN_FLDS"));
  ASSERT_NO_FATAL_FAILURE(sp_testing::secure(c.scanned->pcb, {3}));
  ASSERT_NE(arm_keyed(c, 0), nullptr);
  arb *work = field_list();
  ii_testing::pass_file(*c.dialog, work);
  ASSERT_EQ(c.call(), 6u);
  ASSERT_NO_FATAL_FAILURE(
      reorder(work, {{"SK CODE", 0}, {"SK DESC", 1}, {"SK NOTE", 2}, {"SK TOWN", 3}, {"SK ZIP", 4}, {"SK CLASS", 5}}));
  step set{sp_testing::other_dialog(c, "SPSS", on_work(",SP_SET_SCAN_FLDS"))};
  ii_testing::pass_file(*set.p, work);
  // The blocks point into the file's record prototype, one reference a
  // fill of the control file.
  FDB fdb;
  std::memcpy(&fdb, sp_testing::cfi_of(c, "SPKEYED") + cfi_rec::kFdb, sizeof fdb);
  u8 *proto = fm_cache(&fdb, kImgInitial);
  ASSERT_NE(proto, nullptr);
  fm_uncache(proto);
  auto refs = [&] { return get_u16le(proto - 2); };
  const u16 held = refs();
  EXPECT_EQ(set.run(c), 1u);
  EXPECT_EQ(set.run(c), 1u);
  EXPECT_EQ(refs(), held + 1);

  const u8 *b = c.blk();
  EXPECT_EQ(ii_testing::text(b + scan_blk::kHead1, kScanCols),
            at_cols({{0, "Description"}, {61, "Note"}, {112, "Town"}, {119, "Zip"}, {124, "Security"}}));
  EXPECT_EQ(ii_testing::text(b + scan_blk::kHead2, kScanCols), at_cols({{119, "Zip"}}));
  EXPECT_EQ(ii_testing::text(b + scan_blk::kHead3, kScanCols), at_cols({{0, std::string(60, '=')},
                                                                        {61, std::string(50, '=')},
                                                                        {112, std::string(6, '=')},
                                                                        {119, std::string(4, '=')},
                                                                        {124, std::string(8, '=')}}));
  arb *ctl = static_cast<arb *>(sp_handle(c.scanned->pcb, b, get_u32le(b + scan_blk::kCtl), sp_kind::ctl, "SP_TEST"));
  ASSERT_NE(ctl, nullptr);
  std::vector<std::string> got;
  for (const std::string &r : ii_testing::records(ctl, scan_ctl_rec::kRecLen)) {
    const auto *p = reinterpret_cast<const u8 *>(r.data());
    got.push_back(std::to_string(get_u16le(p)) + "@" + std::to_string(get_u16le(p + scan_ctl_rec::kCol)) + "/" +
                  std::to_string(get_u16le(p + scan_ctl_rec::kLen)));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"0@0/0", "16@124/4", "20@112/6", "26@119/4", "36@0/60", "108@61/50"}));

  step page{sp_testing::other_dialog(c, "SPSG",
                                     {pass("TST", "SP BLK", 1, '1'), pass("TST", "SCFILE", 2),
                                      pass("TST", "SP ROW", 1, '1'), call(",SP_POPULATE_SCAN")})};
  arb *disp = sp_memory_file("DS", kScanLineLen, 2, com->base_scope);
  ii_testing::pass_file(*page.p, disp);
  put_u32le(page.p->field("TST", "SP ROW"), 10);
  EXPECT_EQ(page.run(c), 1u);
  std::vector<std::string> want;
  for (const sp_testing::keyed_rec &r : sp_testing::kKeyedRecs) {
    if (std::string(r.cls) == "0005") continue;
    const std::string t = sp_testing::keyed_text(r);
    want.push_back(at_cols({{0, t.substr(kDesc, 60)},
                            {61, t.substr(kNote, 50)},
                            {112, t.substr(kTown, 6)},
                            {119, t.substr(kZip, 4)},
                            {124, t.substr(kClass, 4)}}));
  }
  std::vector<std::string> shown;
  for (const line &l : lines_of(disp)) shown.push_back(l.text);
  EXPECT_EQ(shown, want);
  // The end of the scan gives the reference back.
  step end{sp_testing::other_dialog(
      c, "SPSE", {pass("TST", "SP BLK", 1, '1'), pass("TST", "SCFILE", 2), call(",SP_SCAN_CLEANUP")})};
  ii_testing::pass_file(*end.p, disp);
  EXPECT_EQ(end.run(c), 1u);
  EXPECT_EQ(refs(), held);
}

// The keys of the records the scan block's attached block reads from its
// position, each of n bytes.
std::vector<std::string> att_keys(const sp_testing::chain &c, u32 n) {
  auto *att = static_cast<arb *>(
      sp_handle(c.scanned->pcb, c.blk(), get_u32le(c.blk() + scan_blk::kAtt), sp_kind::arb, "SP_TEST"));
  std::vector<std::string> out;
  if (att == nullptr) return out;
  while (fm_rdnxt(att)) out.emplace_back(reinterpret_cast<const char *>(att->rec.get()), n);
  return out;
}

// The chosen file-list row binds the scan to its file, read by the key
// the scan type gives: the primary file by the key the process reads it
// by, a look-up by its look-up's key, a SCAN statement's file opened anew,
// a token field's group of the TOKEN file, a file the parent holds, an
// editor request's design file. A new choice drops the earlier one.
TEST_F(Scan, ChosenFileBindsTheScan) {
  const struct {
    const char *what;
    u8 type, stmt;
    const char *ap, *file, *blk_file;
    u32 key_len;
    std::vector<std::string> keys;
  } cases[] = {
      {"primary file by its key 1",
       kScanPrimary,
       0,
       "FST",
       "SPKEYED",
       "SPKEYED ",
       16,
       {std::string("A001ALPHA       "), "A002BRAVO       ", "A003CHARLIE     ", "A004DELTA       "}},
      {"look-up file", kScanLookup, 0, "FST", "SPLOOK", "SPLOOK  ", 6, {"AB1CD1", "AB2CD2"}},
      {"second SCAN statement's file", kScanStmt, 1, "FST", "SPLOOK", "SPLOOK  ", 6, {"AB1CD1", "AB2CD2"}},
      {"first SCAN statement's file", kScanStmt, 0, "FST", "SPKEYED", "SPKEYED ", 4, {"A001", "A002", "A003", "A004"}},
      {"token group",
       kScanToken,
       0,
       "FST",
       "TOKEN",
       "TOKEN   ",
       28,
       {std::string(1, '\0') + sp_testing::pad("SP HUES", 23) + std::string("\x01\0\0\0", 4),
        std::string(1, '\0') + sp_testing::pad("SP HUES", 23) + std::string("\x02\0\0\0", 4)}},
      {"the parent's file", kScanRelated, 0, "FST", "SPLOOK", "SPLOOK  ", 6, {"AB1CD1", "AB2CD2"}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    sp_testing::chain c = sp_testing::make_scan_chain(
        "SPFI", {pass("TST", "SP ROW", 1, '1'), pass("TST", "SP BLK", 1, '1'), call(",SP_SET_SCAN_FI")});
    PCB *scanned = c.scanned->pcb;
    ASSERT_NO_FATAL_FAILURE(sp_testing::primary_keyed(c, 1));
    u8 *field = fm_testing::buf(2);
    sp_testing::set_current_item(scanned, 3, field, 2);
    auto *it = static_cast<u8 *>(from_off(scanned->frm_word));
    std::memcpy(it + citm_rec::kAp, "FST", 3);
    std::memcpy(it + citm_rec::kName, sp_testing::pad("SP HUE", 22).data(), 22);
    put_u16le(it + citm_rec::kLkp, 1);
    ASSERT_NO_FATAL_FAILURE(sp_testing::lookup_on(scanned, 1, "SPLOOK", "FST"));
    sp_testing::chain parent = sp_testing::make_scan_chain("SPFP", {});
    scanned->inv.parent = parent.scanned->pcb;
    // A first choice, dropped by the second.
    u8 *row = c.row();
    row[scan_fi_row::kType] = kScanLookup;
    ASSERT_EQ(c.call(), 1u);
    const u32 first_att = get_u32le(c.blk() + scan_blk::kAtt);
    ASSERT_NE(first_att, 0u);
    std::memset(row, ' ', scan_fi_row::kLen);
    row[scan_fi_row::kType] = k.type;
    row[scan_fi_row::kStmt] = k.stmt;
    std::memcpy(row + scan_fi_row::kAp, k.ap, 3);
    std::memcpy(row + scan_fi_row::kVer, "00", 2);
    std::memcpy(row + scan_fi_row::kFiNam, sp_testing::pad(k.file, 8).data(), 8);
    EXPECT_EQ(c.call(), 1u);
    const u8 *b = c.blk();
    EXPECT_EQ(b[scan_blk::kType], k.type);
    EXPECT_EQ(ii_testing::text(b + scan_blk::kAp, 3), "FST");
    EXPECT_EQ(ii_testing::text(b + scan_blk::kFiNam, 8), k.blk_file);
    EXPECT_EQ(sp_handle(scanned, b, first_att, sp_kind::arb, "SP_TEST"), nullptr);
    EXPECT_NE(get_u32le(b + scan_blk::kTag), 0u);
    EXPECT_EQ(get_u32le(b + scan_blk::kCfi) != 0, k.type != kScanToken);
    EXPECT_EQ(att_keys(c, k.key_len), k.keys);
  }
}

// A whole scan of the scanned process of a scan chain: the file chosen
// by a row, a page of lines, a line picked, the end.
struct scan_run {
  sp_testing::chain c = sp_testing::make_scan_chain(
      "SPR", {pass("TST", "SP ROW", 1, '1'), pass("TST", "SP BLK", 1, '1'), call(",SP_SET_SCAN_FI")});
  step page{sp_testing::other_dialog(c, "SPRP",
                                     {pass("TST", "SP BLK", 1, '1'), pass("TST", "SCFILE", 2),
                                      pass("TST", "SP ROW", 1, '1'), call(",SP_POPULATE_SCAN")})};
  step end{sp_testing::other_dialog(
      c, "SPRE", {pass("TST", "SP BLK", 1, '1'), pass("TST", "SCFILE", 2), call(",SP_SCAN_CLEANUP")})};
  arb *disp = sp_memory_file("DS", kScanLineLen, 2, com->base_scope);
  PCB *scanned = c.scanned->pcb;

  scan_run() {
    ii_testing::pass_file(*page.p, disp);
    ii_testing::pass_file(*end.p, disp);
  }
  // The primary file SPKEYED, read by the key, in the phase.
  void primary(u8 key, u8 phase) {
    ASSERT_NO_FATAL_FAILURE(sp_testing::primary_keyed(c, key));
    ASSERT_NO_FATAL_FAILURE(sp_testing::set_phase(scanned, phase));
  }
  // Chooses the file, pages, picks the line and ends the scan: the end's
  // result.
  u32 run(u8 type, u8 stmt, const char *file, u16 pick) {
    u8 *row = c.row();
    std::memset(row, ' ', scan_fi_row::kLen);
    row[scan_fi_row::kType] = type;
    row[scan_fi_row::kStmt] = stmt;
    std::memcpy(row + scan_fi_row::kAp, "FST", 3);
    std::memcpy(row + scan_fi_row::kVer, "00", 2);
    std::memcpy(row + scan_fi_row::kFiNam, sp_testing::pad(file, 8).data(), 8);
    EXPECT_EQ(c.call(), 1u);
    put_u32le(page.p->field("TST", "SP ROW"), 10);
    EXPECT_EQ(page.run(c), 1u);
    choose(disp, pick);
    return end.run(c);
  }
};

// A primary record picked becomes the process's current record, read as
// the process reads it, and every item of the image is shown again; in
// key entry the image then ends as by the key that reads the record, in
// add the last key stays.
TEST_F(Scan, PrimaryTakeBack) {
  for (const u8 phase : {1, 6}) {
    SCOPED_TRACE(phase);
    scan_run s;
    ASSERT_NO_FATAL_FAILURE(s.primary(1, phase));
    const std::vector<u8 *> fields = sp_testing::set_items(s.scanned, {{0, 2}, {0, 2}}, 0);
    u8 *pdf4 = pcb_pdf(s.scanned, pdf::PDF4, pdf::kPdfOption + 2);
    ASSERT_NE(pdf4, nullptr);
    put_u16le(pdf4 + pdf::kPdfOption, 7);
    EXPECT_EQ(s.run(kScanPrimary, 0, "SPKEYED", 3), 1u);
    const std::string rec(reinterpret_cast<char *>(s.scanned->pcf_arb->rec.get()), sp_testing::kKeyedLen);
    EXPECT_EQ(rec, sp_testing::keyed_text(sp_testing::kKeyedRecs[2]));
    EXPECT_EQ(get_u16le(pdf4 + pdf::kPdfOption), phase == 6 ? 22 : 7);
    for (u16 n : {1, 2}) EXPECT_EQ(sp_testing::item_state(s.scanned, n)->dspl_sig, 1) << n;
  }
}

// A look-up's key goes over the items of that look-up from its first on,
// each taking as many bytes as it holds: an item of another look-up
// between keeps its value, a key shorter than the items leaves the rest
// as they were, and the items taking part are marked changed. A field that
// is not an input field takes nothing outside key entry.
TEST_F(Scan, LookupKeyOverItsItems) {
  const struct {
    const char *what;
    std::vector<sp_testing::item_def> items;
    u32 attr;
    std::vector<std::string> want;
  } cases[] = {
      {"over two items, another look-up's between", {{1, 3}, {9, 2}, {1, 3, true}}, 1, {"AB2", "zz", "CD2"}},
      {"a key shorter than the items", {{1, 4}, {1, 4}, {1, 4, true}}, 1, {"AB2C", "D2zz", "zzzz"}},
      {"the look-up's last item ends the walk", {{1, 2, true}, {1, 4}}, 1, {"AB", "zzzz"}},
      {"not an input field", {{1, 3}, {9, 2}, {1, 3, true}}, 0, {"zzz", "zz", "zzz"}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    scan_run s;
    const std::vector<u8 *> fields = sp_testing::set_items(s.scanned, k.items, 1, k.attr);
    ASSERT_NO_FATAL_FAILURE(sp_testing::lookup_on(s.scanned, 1, "SPLOOK", "FST", 1));
    ASSERT_NO_FATAL_FAILURE(sp_testing::set_phase(s.scanned, 3));
    EXPECT_EQ(s.run(kScanLookup, 0, "SPLOOK", 2), 1u);
    std::vector<std::string> got;
    for (size_t i = 0; i < fields.size(); ++i) got.emplace_back(reinterpret_cast<char *>(fields[i]), k.items[i].len);
    EXPECT_EQ(got, k.want);
    for (size_t i = 0; i < fields.size(); ++i) {
      const bool took = got[i] != std::string(k.items[i].len, 'z');
      EXPECT_EQ(sp_testing::item_state(s.scanned, static_cast<u16>(i + 1))->chg_sig, took ? 1 : 0) << i;
    }
    EXPECT_EQ(get_u32le(s.c.blk() + scan_blk::kStatus), k.attr == 0 ? kScanCancel : 1u);
  }
}

// A SCAN statement's file picked runs the process's SCAN code over the
// record: the statement of the file the scan option names takes the
// record's field. Then the list of that code is gone until a SCAN
// statement runs again.
TEST_F(Scan, ScanStatementCodeTakesTheRecord) {
  for (const char *named : {"SPKEYED ", "SPOTHER "}) {
    SCOPED_TRACE(named);
    scan_run s;
    sp_testing::set_current_item(s.scanned, 0);
    std::memcpy(s.c.scanned->field("0LA", "SCANOPT FI NAM"), named, 8);
    u8 *target = s.c.scanned->field("TST", "A12");
    ASSERT_NE(target, nullptr);
    std::memset(target, 'z', 12);
    EXPECT_EQ(s.run(kScanStmt, 0, "SPKEYED", 3), 1u);
    const bool ours = std::string(named) == "SPKEYED ";
    EXPECT_EQ(std::string(reinterpret_cast<char *>(target), 12), ours ? "CHARLIE     " : std::string(12, 'z'));
    EXPECT_EQ(s.scanned->module->scanb.get(), nullptr);
    EXPECT_EQ(s.scanned->cur_scan.get(), nullptr);
    EXPECT_EQ(s.c.scanned->run(1), kEndNormal);
    ASSERT_NE(s.scanned->module->scanb.get(), nullptr);
    EXPECT_EQ(ii_testing::records(s.scanned->module->scanb.get(), 4).size(), 2u);
  }
}

// A file of the parent picked gives the field the value of its element's
// related field in the record, or of the element itself when it is a key
// segment, converted into the item's own form.
TEST_F(Scan, RelatedValueTakeBack) {
  const struct {
    const char *elem, *file;
    u16 pick;
    const char *want;
  } cases[] = {{"SK LOOK", "SPLOOK", 2, "AB2CD2"}, {"SK CODE", "SPKEYED", 4, "A004  "}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.elem);
    scan_run s;
    sp_testing::chain parent = sp_testing::make_scan_chain("SPRL", {});
    s.scanned->inv.parent = parent.scanned->pcb;
    u8 *field = fm_testing::buf(6);
    std::memset(field, 'z', 6);
    sp_testing::set_current_item(s.scanned, 1, field, 6);
    u8 *it = static_cast<u8 *>(from_off(s.scanned->frm_word));
    DELEM d;
    std::memset(static_cast<void *>(&d), 0, sizeof d);
    INIT_ALP_DELEM(&d, 6);
    auto *b = reinterpret_cast<cnv_blk *>(it + citm_rec::kCnv);
    ASSERT_EQ(cv_get_cnv(b, &d, "TST", "00"), 1);
    b->int_addr = field;
    b->int_ind = 0;
    std::memcpy(it + citm_rec::kAp, "FST", 3);
    std::memcpy(it + citm_rec::kName, sp_testing::pad(k.elem, 22).data(), 22);
    EXPECT_EQ(s.run(kScanRelated, 0, k.file, k.pick), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(field), 6), k.want);
    EXPECT_EQ(sp_testing::item_state(s.scanned, 1)->dspl_sig, 1);
  }
}

// A primary scan's start values are the current record's key: the key
// field's slot holds its display text, the other slots stay blank, and a
// start from them begins at the current record.
TEST_F(Scan, PrimaryStartValuesFromTheCurrentRecord) {
  scan_run s;
  ASSERT_NO_FATAL_FAILURE(s.primary(0, 6));
  u8 *row = s.c.row();
  std::memset(row, ' ', scan_fi_row::kLen);
  row[scan_fi_row::kType] = kScanPrimary;
  ASSERT_EQ(s.c.call(), 1u);
  arb *work = field_list();
  step get{sp_testing::other_dialog(s.c, "SPVG", on_work(",SP_GET_SCAN_FLDS"))};
  step set{sp_testing::other_dialog(s.c, "SPVS", on_work(",SP_SET_SCAN_FLDS"))};
  const std::vector<sc_testing::stmt> with_start = {pass("TST", "SP START", 1, '1'), pass("TST", "SCFILE", 2),
                                                    pass("TST", "SP BLK", 1, '1')};
  auto start_call = [&](const char *routine) {
    std::vector<sc_testing::stmt> v = with_start;
    v.push_back(call(routine));
    return v;
  };
  step vals{sp_testing::other_dialog(s.c, "SPVV", start_call(",SP_GET_START_VALS"))};
  step start{sp_testing::other_dialog(s.c, "SPVT", start_call(",SP_SCAN_START"))};
  for (step *p : {&get, &set, &vals, &start}) ii_testing::pass_file(*p->p, work);
  EXPECT_EQ(get.run(s.c), 7u);
  EXPECT_EQ(set.run(s.c), 1u);
  const std::string current = sp_testing::keyed_text(sp_testing::kKeyedRecs[2]);
  std::memcpy(s.scanned->pcf_arb->rec.get(), current.data(), current.size());
  u8 *v = vals.p->field("TST", "SP START");
  std::memset(v, 'x', kStartRecLen);
  EXPECT_EQ(vals.run(s.c), 1u);
  const std::string slots(reinterpret_cast<char *>(v + kStartVals), kStartSlots * kStartSlotLen);
  EXPECT_EQ(slots, sp_testing::pad("A003", slots.size()));
  std::memcpy(start.p->field("TST", "SP START"), v, kStartRecLen);
  EXPECT_EQ(start.run(s.c), 1u);
  put_u32le(s.page.p->field("TST", "SP ROW"), 1);
  EXPECT_EQ(s.page.run(s.c), 1u);
  const std::vector<line> ls = lines_of(s.disp);
  ASSERT_EQ(ls.size(), 1u);
  EXPECT_EQ(ls[0].text.substr(0, 4), "A003");
}

// A logic key field's start value is the slot's first character as the
// stored byte, not its conversion.
TEST_F(Scan, LogicKeyStartValueIsTheStoredByte) {
  sp_testing::chain c = sp_testing::populating_chain();
  const sp_testing::scan_src s =
      sp_testing::arm_scan(c, {"0001    AAAAAA", "0002    BBBBBB", "000Y    CCCCCC"}, false, {0});
  DELEM d;
  std::memset(static_cast<void *>(&d), 0, sizeof d);
  INIT_ALP_DELEM(&d, 1);
  d.elem_type = ET_LOG;
  cnv_blk b;
  std::memset(static_cast<void *>(&b), 0, sizeof b);
  ASSERT_EQ(cv_get_cnv(&b, &d, "TST", "00"), 1);
  ASSERT_EQ(b.cnv_type, ET_LOG);
  // The logic field is the key's last byte (the key is a binary number).
  EXPECT_EQ(first_after_start(c, s.ctl, 3, b, "Y"), "CCCCCC");
}

// The scans' tag and control files the file manager holds.
size_t physical_files() {
  size_t n = 0;
  for (auto *p = static_cast<PFB *>(fm_pfb.first.get()); p != nullptr; p = static_cast<PFB *>(p->all_link.next.get())) {
    const auto *l = static_cast<const LFB *>(p->lfbs.first.get());
    const log_path *path = l != nullptr && l->lfn ? &l->lfn->path : nullptr;
    if (path != nullptr && std::memcmp(path->db, "SP ", 3) == 0 &&
        (std::memcmp(path->file, "SC", 2) == 0 || std::memcmp(path->file, "CT", 2) == 0))
      ++n;
  }
  return n;
}

// A scan that never reaches its end leaves nothing behind once the
// scanned process's data is released: its tag and control files and the
// file opened for it are closed, and its handles name nothing.
TEST_F(Scan, UnendedScanGoesWithTheProcess) {
  scan_run s;
  u8 *row = s.c.row();
  std::memset(row, ' ', scan_fi_row::kLen);
  row[scan_fi_row::kType] = kScanStmt;
  row[scan_fi_row::kStmt] = 1;
  arb *work = field_list();
  step get{sp_testing::other_dialog(s.c, "SPUG", on_work(",SP_GET_SCAN_FLDS"))};
  step set{sp_testing::other_dialog(s.c, "SPUS", on_work(",SP_SET_SCAN_FLDS"))};
  ii_testing::pass_file(*get.p, work);
  ii_testing::pass_file(*set.p, work);
  auto begin = [&] {
    ASSERT_EQ(s.c.call(), 1u);
    ASSERT_EQ(get.run(s.c), 3u);
    ASSERT_EQ(set.run(s.c), 1u);
  };
  // A scan ended as it should, then one that is not.
  ASSERT_NO_FATAL_FAILURE(begin());
  ASSERT_EQ(s.end.run(s.c), 1u);
  // The process's SCAN statements list their files again.
  ASSERT_EQ(s.c.scanned->run(1), kEndNormal);
  const size_t before = physical_files();
  ASSERT_NO_FATAL_FAILURE(begin());
  // The tag and control files.
  EXPECT_EQ(physical_files(), before + 2);
  const std::string words(reinterpret_cast<char *>(s.c.blk()), 24);
  ASSERT_NO_FATAL_FAILURE(release_data(*s.c.scanned));
  EXPECT_EQ(physical_files(), before);
  for (u32 at : {scan_blk::kFile, scan_blk::kAtt, scan_blk::kCtl, scan_blk::kTag}) {
    SCOPED_TRACE(at);
    const u32 t = get_u32le(reinterpret_cast<const u8 *>(words.data()) + at);
    EXPECT_NE(t, 0u);
    EXPECT_EQ(sp_handle_kind(s.scanned, t), sp_kind::none);
  }
}

// An editor request's design file is opened for the scan, named in the
// block by its path: the applications' file lists every application.
TEST_F(Scan, EditorRequestBindsItsDesignFile) {
  sp_testing::chain c = sp_testing::make_scan_chain(
      "SPFE", {pass("TST", "SP ROW", 1, '1'), pass("TST", "SP BLK", 1, '1'), call(",SP_SET_SCAN_FI")});
  se_scan.active = 1;
  se_scan.kind = 1;
  u8 *row = c.row();
  std::memset(row, ' ', scan_fi_row::kLen);
  row[scan_fi_row::kType] = kScanAppl;
  EXPECT_EQ(c.call(), 1u);
  EXPECT_EQ(c.blk()[scan_blk::kType], kScanAppl);
  EXPECT_EQ(ii_testing::text(c.blk() + scan_blk::kFiNam, 8), "APPL    ");
  EXPECT_EQ(sp_handle_kind(c.scanned->pcb, get_u32le(c.blk() + scan_blk::kFile)), sp_kind::own_file);
  std::vector<std::string> apps;
  for (const std::string &k : att_keys(c, 7)) apps.push_back(k.substr(4, 3));
  EXPECT_NE(std::find(apps.begin(), apps.end(), "FST"), apps.end());
  EXPECT_NE(std::find(apps.begin(), apps.end(), "TST"), apps.end());
}

// A scan of a file of the parent lists the element its path names as the
// key field, then every element of the file flagged for display, whatever
// the scanned process's own SCAN statements hold.
TEST_F(Scan, FieldsOfAParentsFile) {
  using namespace sp_testing::keyed;
  const struct {
    const char *file;
    u32 path;
    std::vector<fld> want;
  } cases[] = {
      {"SPLOOK", 1, {{"SL K1", 1, 3, 2, 0, '1'}, {"SL K2", 2, 3, 2, 3, '1'}, {"SL TEXT", 3, 10, 4, 6, '0'}}},
      {"SPKEYED", 2, by_name()},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.file);
    sp_testing::chain c = sp_testing::make_chain(
        "SPPF", {pass("TST", "SP ROW", 1, '1'), pass("TST", "SP BLK", 1, '1'), call(",SP_SET_SCAN_FI")});
    sp_testing::chain parent = sp_testing::make_scan_chain("SPPP", {});
    c.scanned->pcb->inv.parent = parent.scanned->pcb;
    sp_testing::set_current_item(c.scanned->pcb, 0);
    u8 *row = c.row();
    std::memset(row, ' ', scan_fi_row::kLen);
    row[scan_fi_row::kType] = kScanRelated;
    std::memcpy(row + scan_fi_row::kAp, "FST", 3);
    std::memcpy(row + scan_fi_row::kFiNam, sp_testing::pad(k.file, 8).data(), 8);
    ASSERT_EQ(c.call(), 1u);
    put_u32le(c.blk() + scan_blk::kPathVal, k.path);
    step get{sp_testing::other_dialog(c, "SPPG", on_work(",SP_GET_SCAN_FLDS"))};
    arb *work = field_list();
    ii_testing::pass_file(*get.p, work);
    EXPECT_EQ(get.run(c), k.want.size());
    EXPECT_EQ(flds_of(work), k.want);
  }
}

}  // namespace sp_test
}  // namespace
