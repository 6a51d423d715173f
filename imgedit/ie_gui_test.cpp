// The requests of a graphical terminal client to the running editor:
// through the network terminal server's handlers over a loopback socket
// while IE_EDIT waits on the network terminal (a scripted client answering
// its shows), and directly, at the headless terminal's waits, for the
// requests no handler sends.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "editor/se.h"
#include "editor/se_int.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "imgedit/ie.h"
#include "imgedit/ie_int.h"
#include "imgedit/testing/ie_kit.h"
#include "process/pc.h"
#include "process/testing/pc_procs.h"
#include "term/tmnet_msg.h"
#include "term/tmnet_srv.h"
#include "term/tmnet_testing.h"
#include "wm/wm_keys.h"

namespace {
namespace ie_gui_test {

using namespace velt;
using tmnet_testing::be16;
using tmnet_testing::be32;
using tmnet_testing::bytes;
using tmnet_testing::cat;
using tmnet_testing::hdr;
using key = wm_testing::headless::answer;

constexpr u16 kPaste = 101;

// Six rows of 40 columns: TITLE on row 1, an X in column 20 of row 3;
// CUSTOMER (alpha 20) at (2, 5), FLAG at (4, 5).
ie_kit::design gui_design() {
  ie_kit::design d;
  d.rows = 6;
  d.cols = 40;
  d.text = {{1, "TITLE"}, {3, std::string(19, ' ') + "X"}};
  d.items = {{2, 5, "CUSTOMER"}, {4, 5, "FLAG"}};
  return d;
}

// The ITEM work records as "row,col:NAME rows x cols" (display size).
std::vector<std::string> items(arb *itm_work) {
  u32 st = 0;
  std::vector<std::string> out;
  for (const std::vector<u8> &r : ief::all(itm_work, nullptr, 0, ie_itm::kLen, &st)) {
    std::string name(reinterpret_cast<const char *>(r.data()) + ie_itm::kName, 22);
    out.push_back(std::to_string(get_u32le(r.data() + ie_key::kRow)) + "," +
                  std::to_string(get_u32le(r.data() + ie_key::kCol)) + ":" + name.substr(0, name.find(' ')) + " " +
                  std::to_string(get_u32le(r.data() + ie_itm::kDsplRows)) + "x" +
                  std::to_string(get_u32le(r.data() + ie_itm::kDsplCols)));
  }
  return out;
}

// The access paths the file manager has open.
int open_paths() {
  int n = 0;
  for (MARB *m = lst_first<MARB>(fm_marb); m != nullptr; m = lst_next(m, &MARB::link))
    for (SARB *s = lst_first<SARB>(m->sarbs); s != nullptr; s = lst_next(s, &SARB::marb_link)) ++n;
  return n;
}

// The access paths the file manager has open.
std::set<const arb *> paths_now() {
  std::set<const arb *> out;
  for (MARB *m = lst_first<MARB>(fm_marb); m != nullptr; m = lst_next(m, &MARB::link))
    for (SARB *s = lst_first<SARB>(m->sarbs); s != nullptr; s = lst_next(s, &SARB::marb_link)) out.insert(s->ap.get());
  return out;
}

// Whether the access path is one the file manager has open.
bool is_open(const arb *a) {
  for (MARB *m = lst_first<MARB>(fm_marb); m != nullptr; m = lst_next(m, &MARB::link))
    for (SARB *s = lst_first<SARB>(m->sarbs); s != nullptr; s = lst_next(s, &SARB::marb_link))
      if (s->ap.get() == a) return true;
  return false;
}

// A request block of the running editor (request 1 answered), with code.
ie_gui_req running(i32 code) {
  ie_gui_req q{};
  q.code = 1;
  EXPECT_TRUE(ie_get_info(&q));
  q.code = code;
  return q;
}

// A statement editor's request in the engine region: its application ABC,
// version 00.
se_request *statement_request() {
  auto *req = reinterpret_cast<se_request *>(fm_testing::buf(sizeof(se_request)));
  std::memset(req, 0, sizeof *req);
  std::memcpy(req->app, "ABC", 3);
  std::memcpy(req->ver, "00", 2);
  return req;
}

class IeGui : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ie_kit::start());
    ie_register();
    ie_kit::screen().waits.clear();
    ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
  }
  void TearDown() override {
    ie_kit::screen().waits.clear();
    se_context = nullptr;
    ie_kit::stop();
  }
  // IE_EDIT with the keys, fn run at the first wait.
  u8 edit_with(ie_kit::editor &e, const std::function<void()> &fn, std::vector<key> keys = {{1, 1, "", 0}}) {
    ie_kit::screen().waits = {fn};
    return e.edit(kIeInitDone, keys);
  }
  ie_kit::design d = gui_design();
};

TEST_F(IeGui, AMoveThatCannotBePlacedLeavesTheItemWhereItWas) {
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  // The display sizes as IE_INIT computed them.
  const std::vector<std::string> before = items(e.itm_work);
  ASSERT_EQ(before, (std::vector<std::string>{"2,5:CUSTOMER 1x20", "4,5:FLAG 1x1"}));
  struct tc {
    const char *name;
    i32 row, col, to_row, to_col, error;
  } cases[] = {
      {"target row 0", 2, 5, 0, 5, 1},
      {"a column past the image", 4, 5, 5, 41, 1},
      {"the column just after another item's last", 4, 5, 2, 25, 1},
      {"row text under the item", 2, 5, 3, 5, 1},
      {"an item that would leave the image", 2, 5, 6, 30, 1},
      {"no item at the cell", 1, 1, 5, 5, 3},
  };
  for (const tc &c : cases) {
    bool done = true;
    std::vector<std::string> during;
    ie_gui_req q{};
    ASSERT_EQ(edit_with(e,
                        [&] {
                          q = running(6);
                          q.row = c.row, q.col = c.col, q.row2 = c.to_row, q.col2 = c.to_col;
                          done = ie_gui_edit(&q);
                          during = items(e.itm_work);
                        }),
              8)
        << c.name;
    EXPECT_FALSE(done) << c.name;
    EXPECT_EQ(q.error, c.error) << c.name;
    EXPECT_EQ(during, before) << c.name;
  }
  // Accepted: a resized CUSTOMER lands at the cell with its size computed
  // again; FLAG goes just past the X.
  bool resized = false, moved = false, flag = false;
  ASSERT_EQ(edit_with(e,
                      [&] {
                        ie_gui_req q = running(10);
                        q.row = 2, q.col = 9, q.row2 = 2, q.col2 = 10;
                        resized = ie_gui_edit(&q);
                        q = running(6);
                        q.row = 2, q.col = 5, q.row2 = 5, q.col2 = 10;
                        moved = ie_gui_edit(&q) && q.error == 0;
                        q = running(6);
                        q.row = 4, q.col = 5, q.row2 = 3, q.col2 = 21;
                        flag = ie_gui_edit(&q) && q.error == 0;
                      }),
            8);
  EXPECT_TRUE(resized);
  EXPECT_TRUE(moved);
  EXPECT_TRUE(flag);
  EXPECT_EQ(items(e.itm_work), (std::vector<std::string>{"3,21:FLAG 1x1", "5,10:CUSTOMER 1x20"}));
}

TEST_F(IeGui, EditsActOnlyOnTheRunningEditorThatMayEdit) {
  // View-only: every editing request gives error 2 and changes nothing;
  // request 8 succeeds.
  {
    ie_kit::editor e(d, "   ", '0');
    ASSERT_EQ(e.init(), 1u);
    const std::vector<std::string> before = items(e.itm_work);
    std::vector<std::string> got;
    const u8 *buf = e.item;
    const std::vector<u8> item_before(buf, buf + ie_itm::kLen);
    ASSERT_EQ(
        edit_with(e,
                  [&] {
                    for (i32 code : {6, 7, 9, 10, 8}) {
                      ie_gui_req q = running(code);
                      q.row = q.row2 = 2, q.col = q.col2 = 5;
                      std::memcpy(q.drop_app, "ABC", 3);
                      ut_cpy_fill(q.drop_field, "BALANCE", 22);
                      const bool ok = ie_gui_edit(&q);
                      got.push_back(std::to_string(code) + ":" + std::to_string(ok) + "/" + std::to_string(q.error));
                    }
                  },
                  {{1, 1, "", ::kKeyCancel}}),
        kIeCancelled);
    EXPECT_EQ(got, (std::vector<std::string>{"6:0/2", "7:0/2", "9:0/2", "10:0/2", "8:1/0"}));
    EXPECT_EQ(items(e.itm_work), before);
    EXPECT_EQ(std::vector<u8>(buf, buf + ie_itm::kLen), item_before);
  }
  // A statement editor's handle, and the handle of an IE_EDIT that
  // returned: nothing.
  se_context = statement_request();
  ie_gui_req stmt{};
  stmt.code = 1;
  ASSERT_TRUE(ie_get_info(&stmt));
  EXPECT_EQ(stmt.kind, 2);
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  const std::vector<std::string> before = items(e.itm_work);
  ie_gui_req kept{}, cut_empty{};
  bool cut = false, empty_cut = true;
  ASSERT_EQ(edit_with(e,
                      [&] {
                        kept = running(7);
                        EXPECT_EQ(kept.kind, 1);
                        stmt.code = 7;
                        stmt.row2 = 2, stmt.col2 = 5;
                        EXPECT_FALSE(ie_gui_edit(&stmt));
                        EXPECT_EQ(stmt.error, 0);
                        cut_empty = running(7);
                        cut_empty.row2 = 5, cut_empty.col2 = 5;
                        empty_cut = ie_gui_edit(&cut_empty);
                      }),
            8);
  se_context = nullptr;
  EXPECT_FALSE(empty_cut);
  EXPECT_EQ(cut_empty.error, 3);
  EXPECT_EQ(items(e.itm_work), before);
  kept.row2 = 2, kept.col2 = 5;
  EXPECT_FALSE(ie_gui_edit(&kept));
  EXPECT_EQ(items(e.itm_work), before);
  // The running one cuts.
  ASSERT_EQ(edit_with(e,
                      [&] {
                        ie_gui_req q = running(7);
                        q.row2 = 2, q.col2 = 6;
                        cut = ie_gui_edit(&q);
                      }),
            8);
  EXPECT_TRUE(cut);
  EXPECT_EQ(items(e.itm_work), (std::vector<std::string>{"4,5:FLAG 1x1"}));
}

TEST_F(IeGui, ItemInformationAndResizeFindTheItemAtACell) {
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  struct tc {
    i32 code, row, col, row2, col2;
    bool ok;
    std::vector<i32> out;  // row, col, row2, col2 after
  } cases[] = {
      {2, 2, 10, 0, 0, true, {2, 5, 1, 20}},  {2, 2, 25, 0, 0, true, {2, 5, 1, 20}},  // just past its last column
      {2, 2, 26, 0, 0, false, {2, 26, 0, 0}}, {2, 5, 5, 0, 0, false, {5, 5, 0, 0}},
      {10, 5, 5, 2, 3, false, {5, 5, 2, 3}},
  };
  for (const tc &c : cases) {
    bool ok = !c.ok;
    ie_gui_req q{};
    ASSERT_EQ(edit_with(e,
                        [&] {
                          q = running(c.code);
                          q.row = c.row, q.col = c.col, q.row2 = c.row2, q.col2 = c.col2;
                          ok = c.code == 2 ? ie_get_info(&q) : ie_gui_edit(&q);
                        }),
              8);
    EXPECT_EQ(ok, c.ok) << c.code << " " << c.col;
    EXPECT_EQ(q.error, 0) << c.code << " " << c.col;
    EXPECT_EQ((std::vector<i32>{q.row, q.col, q.row2, q.col2}), c.out) << c.code << " " << c.col;
  }
  // A resize inside the item shows at the next repaint; one that would
  // leave the image is refused.
  wm_testing::headless &t = ie_kit::screen();
  bool grown = false, past = true;
  i32 past_error = 0;
  u32 item_attr = 0, beyond_before = 0, beyond_after = 0;
  t.waits = {[&] {
               item_attr = t.attrs[1][5];
               beyond_before = t.attrs[1][29];
               ie_gui_req q = running(10);
               q.row = 2, q.col = 7, q.row2 = 1, q.col2 = 30;
               grown = ie_gui_edit(&q);
               q = running(10);
               q.row = 4, q.col = 5, q.row2 = 4, q.col2 = 1;
               past = ie_gui_edit(&q);
               past_error = q.error;
             },
             [&] { beyond_after = t.attrs[1][29]; }};
  ASSERT_EQ(e.edit(kIeInitDone, {{2, 1, "", ::kKeyEnter}, {1, 1, "", 0}}), 8);
  EXPECT_TRUE(grown);
  EXPECT_NE(beyond_before, item_attr);
  EXPECT_EQ(beyond_after, item_attr);
  EXPECT_FALSE(past);
  EXPECT_EQ(past_error, 1);
  EXPECT_EQ(items(e.itm_work), (std::vector<std::string>{"2,5:CUSTOMER 1x30", "4,5:FLAG 1x1"}));
}

TEST_F(IeGui, AListLeftBeforeItsEndIsClosed) {
  arb *left = nullptr;
  {
    ie_kit::editor e(d);
    ASSERT_EQ(e.init(), 1u);
    bool open = false, after_new = true;
    ASSERT_EQ(edit_with(e,
                        [&] {
                          // Two applications, then request 1 starts another
                          // list.
                          ie_gui_req q = running(3);
                          EXPECT_TRUE(ie_get_info(&q));
                          EXPECT_TRUE(ie_get_info(&q));
                          arb *first = q.cursor.get();
                          open = is_open(first);
                          q = running(4);
                          after_new = is_open(first);
                          // Two applications again, left there.
                          q = running(3);
                          EXPECT_TRUE(ie_get_info(&q));
                          EXPECT_TRUE(ie_get_info(&q));
                          left = q.cursor.get();
                          EXPECT_TRUE(is_open(left));
                        },
                        {{1, 1, "", ::kKeyCancel}}),
              kIeCancelled);
    EXPECT_TRUE(open);
    EXPECT_FALSE(after_new);
  }
  // The editor ended: its list is closed.
  ASSERT_NE(left, nullptr);
  EXPECT_FALSE(is_open(left));
}

// An editor's run, ended by IE_EDIT or left after IE_INIT alone, and the
// design process's side of it leave no access path open: its message list
// goes with it.
TEST_F(IeGui, AnEditorRunLeavesNoAccessPathOpen) {
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "edited" : "left after IE_INIT");
    const std::set<const arb *> before = paths_now();
    {
      ie_kit::editor e(d);
      ASSERT_EQ(e.init(), 1u);
      if (edited) {
        EXPECT_EQ(e.edit(kIeInitDone, {{1, 1, "", ::kKeyCancel}}), kIeCancelled);
      }
    }
    std::set<const arb *> added = paths_now();
    for (const arb *a : before) added.erase(a);
    EXPECT_EQ(added.size(), 0u);
  }
}

// A list a client left open on a statement editor is closed when that
// editor ends, not at the next request 1.
TEST_F(IeGui, AListLeftOnAStatementEditorClosesWithIt) {
  static bool made = false;
  if (!made) {
    ASSERT_NO_FATAL_FAILURE(sc_testing::dictionary_entry("STMT", 951));
    ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts({}, "ABC", "00"));
    pc_init();
    se_init();
    made = true;
  }
  ie_kit::editor caller(d);
  se_request *req = statement_request();
  ut_cpy_fill(req->owner, "TPROC", sizeof req->owner);
  req->owner_type = 2;
  req->ep = 1;
  static arb *left = nullptr;
  static bool was_open = false;
  left = nullptr;
  velt::se_loop_seam = [](se_ctx *) {
    if (left != nullptr) return false;
    ie_gui_req q = running(3);
    EXPECT_EQ(q.kind, 2);
    EXPECT_TRUE(ie_get_info(&q));
    EXPECT_TRUE(ie_get_info(&q));
    left = q.cursor.get();
    was_open = is_open(left);
    return false;
  };
  ie_kit::screen().script.assign({{2, 1, "", ::kKeyCancel}});
  const bool ok = se_edit(caller.pcb, req);
  velt::se_loop_seam = nullptr;
  ie_kit::screen().script.clear();
  EXPECT_TRUE(ok) << int(req->error);
  ASSERT_NE(left, nullptr);
  EXPECT_TRUE(was_open);
  EXPECT_FALSE(is_open(left));
}

// ---- Through the network terminal server ----

// The client of the network terminal: it answers each show the server
// sends with the next step's key at its cell, after the step's requests;
// past the steps, with no key.
struct gui_client {
  struct step {
    std::function<void()> requests;
    u16 key = 0xFFFF;
    i32 row = 1, col = 1;
  };
  tmnet_testing::loopback &net;
  std::vector<step> steps;
  std::thread th;

  explicit gui_client(tmnet_testing::loopback &n) : net(n) {}
  ~gui_client() { finish(); }
  gui_client(const gui_client &) = delete;
  gui_client &operator=(const gui_client &) = delete;

  void start() {
    th = std::thread([this] {
      for (size_t i = 0;; ++i) {
        if (!await_show()) return;
        const step s = i < steps.size() ? steps[i] : step{};
        if (s.requests) s.requests();
        bytes blk(44, 0);
        auto put = [&](int off, u32 v) {
          const bytes b = be32(v);
          std::copy(b.begin(), b.end(), blk.begin() + off);
        };
        put(12, static_cast<u32>(s.row));
        put(16, static_cast<u32>(s.col));
        put(28, s.key);
        put(32, s.key == 0xFFFF ? kResNone : kResKey);
        net.put(cat({hdr(12, 2), be16(0), blk, {1}}));
      }
    });
  }
  // Ends the conversation once the engine is done with it.
  void finish() {
    if (!th.joinable()) return;
    ::shutdown(net.peer, SHUT_RDWR);
    th.join();
  }
  // The server's screen updates up to its next show block: false when the
  // connection ended.
  bool await_show() const {
    for (;;) {
      const auto [type, len] = net.get_hdr();
      if (type == 0xFF) return false;
      if (type == kNetShow) break;
      const u16 n = net.get_u16();
      if (n == 0xDEAD) return false;
      net.get(n);
    }
    const bytes blk = net.get(44);
    if (blk.size() != 44) return false;
    const u32 boxes = (u32{blk[36]} << 24) | (u32{blk[37]} << 16) | (u32{blk[38]} << 8) | blk[39];
    net.get(20 * boxes);
    return true;
  }
  // A list request: the header the server answers with and its records
  // (rec bytes each, the end record, all NUL, left out).
  using list_t = std::pair<u8, std::vector<std::string>>;
  list_t list(u8 type, const std::string &body, size_t rec) const {
    net.put(cat({hdr(type, 0), bytes(body.begin(), body.end())}));
    return read_list(rec);
  }
  list_t read_list(size_t rec) const {
    const auto [got, len] = net.get_hdr();
    std::vector<std::string> out;
    for (;;) {
      const bytes r = net.get(rec);
      if (r.size() != rec || (r[0] == 0 && r[1] == 0 && r[2] == 0)) {
        // The end record: NUL bytes throughout.
        EXPECT_EQ(r, bytes(rec, 0));
        break;
      }
      out.emplace_back(r.begin(), r.end());
    }
    return {got, out};
  }
};

// A record as the client reads it: text, then blanks to n, then the
// trailing byte when given.
std::string rec(const std::string &text, size_t n, int last = -1) {
  std::string r = text + std::string(n - text.size(), ' ');
  if (last >= 0) r += static_cast<char>(last);
  return r;
}

class IeGuiNet : public IeGui {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(IeGui::SetUp());
    tmnet_register();
    tmnet_remote_version = 4;
    com_feature_mask = 0;
    com->net_socket = static_cast<u16>(net.server);
    std::thread attach([this] {
      net.get_hdr();
      net.put(cat({be32(24), be32(80), be32(0), be32(0), be32(24), be32(80)}));
    });
    trm t{};
    tmnet_srv_trm_attach(&t);
    attach.join();
  }
  void TearDown() override {
    client.finish();
    com->net_socket = 0;
    IeGui::TearDown();
  }
  // IE_EDIT on the network terminal, the client answering its shows.
  u8 edit(ie_kit::editor &e, u8 cmd) {
    client.start();
    e.blk->cmd = cmd;
    EXPECT_EQ(ie_edit(e.pcb, e.image, e.item, e.curs, e.itm_work, e.chr, e.blk, e.row_work, e.except), 1u);
    return e.blk->cmd;
  }
  tmnet_testing::loopback net;
  gui_client client{net};
};

TEST_F(IeGuiNet, TheListsOfTheRunningEditor) {
  // An application of another version, one of 0LA's, one without a
  // description; fields of every kind in the file GUIF.
  for (const auto &[ap, ver, text] :
       {std::tuple{"XYZ", "01", "Not listed"}, std::tuple{"0LA", "07", "Language 7"}, std::tuple{"QQQ", "00", ""}}) {
    u8 *r = fm_testing::buf(kApplLen);
    SET_BLANK(r, kApplLen);
    std::memcpy(r + 4, ap, 3);
    std::memcpy(r + 7, ver, 2);
    ut_cpy_fill(r + 14, text, 30);
    fm_testing::write_rec(fm_dap_arb, r, kApplLen);
  }
  struct field {
    const char *name;
    u8 kind, storage;
    const char *label;
  };
  const field fields[] = {{"GF GROUP", 2, 1, "A group"}, {"GF END", 3, 0, ""},        {"GF SUB", 4, 1, "Part"},
                          {"GF SYN", 5, 5, "Same"},      {"GF ALPHA", 1, 13, "Text"}, {"GF NUM", 1, 8, "Count"},
                          {"GF DATE", 1, 10, "When"},    {"GF LOGIC", 1, 11, "Yes"},  {"GF ODD", 1, 200, "Odd"}};
  std::vector<DELEM> elems;
  u32 seq = 0;
  for (const field &f : fields) {
    DELEM el = pc_procs::work_elem(f.name, f.storage, 4, 900 + ++seq);
    el.wrk_flag = '0';
    el.fld_class = f.kind;
    ut_cpy_fill(el.fi_name, "GUIF", sizeof el.fi_name);
    el.seq_no = seq;
    ut_cpy_fill(el.label, f.label, sizeof el.label);
    elems.push_back(el);
  }
  ASSERT_NO_FATAL_FAILURE(pc_procs::put_elems("ABC", elems));

  // No editor: no handler sends anything.
  for (const auto &[type, body] :
       {std::pair{u8{kNetGetApps}, std::string()}, std::pair{u8{kNetGetFiles}, std::string("ABC")},
        std::pair{u8{kNetGetFields}, std::string("ABCGUIF    ")}}) {
    net.put(bytes(body.begin(), body.end()));
    ASSERT_TRUE(tmnet_serve_request(net.server, type));
    EXPECT_TRUE(net.quiet()) << int(type);
  }

  // The applications of version 00 and 0LA's of any version; the id
  // where the description is blank.
  const std::vector<std::string> want_apps = {"0LA" + rec("0LA", 30), "0LA" + rec("Language 7", 30),
                                              "ABC" + rec("ABC", 30), "QQQ" + rec("QQQ", 30)};
  // The statement editor running: the applications for its version.
  se_context = statement_request();
  gui_client::list_t stmt_apps;
  std::thread peer([&] { stmt_apps = client.read_list(33); });
  ASSERT_TRUE(tmnet_serve_request(net.server, kNetGetApps));
  peer.join();
  se_context = nullptr;
  EXPECT_EQ(stmt_apps, (gui_client::list_t{kNetGetApps, want_apps}));

  // The image editor running on the network terminal.
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  const int open = open_paths();
  gui_client::list_t apps, files, flds, none, bad;
  client.steps = {{[&] {
                     apps = client.list(kNetGetApps, "", 33);
                     files = client.list(kNetGetFiles, "ABC", 39);
                     flds = client.list(kNetGetFields, "ABCGUIF    ", 53);
                     none = client.list(kNetGetFields, "ABCNOFILE  ", 53);
                     bad = client.list(kNetGetFiles, "../", 39);
                   },
                   0}};
  EXPECT_EQ(edit(e, kIeInitDone), 8);
  EXPECT_EQ(open_paths(), open);

  EXPECT_EQ(apps, (gui_client::list_t{kNetGetApps, want_apps}));
  EXPECT_EQ(files, (gui_client::list_t{kNetGetFiles,
                                       {rec("CUST1", 8) + rec("CUST1", 30, 1), rec("CUST2", 8) + rec("CUST2", 30, 1),
                                        rec("CUST3", 8) + rec("CUST3", 30, 1)}}));
  EXPECT_EQ(flds.first, kNetGetFields);
  EXPECT_EQ(flds.second, (std::vector<std::string>{
                             rec("GF GROUP", 22) + rec("A group", 30, 5), rec("GF END", 22) + rec("GF END", 30, 6),
                             rec("GF SUB", 22) + rec("Part", 30, 7), rec("GF SYN", 22) + rec("Same", 30, 8),
                             rec("GF ALPHA", 22) + rec("Text", 30, 9), rec("GF NUM", 22) + rec("Count", 30, 10),
                             rec("GF DATE", 22) + rec("When", 30, 11), rec("GF LOGIC", 22) + rec("Yes", 30, 12),
                             rec("GF ODD", 22) + rec("Odd", 30, 12)}));
  EXPECT_EQ(none.first, kNetGetFields);
  EXPECT_TRUE(none.second.empty());
  // An application id that is not one names no design file.
  EXPECT_EQ(bad, (gui_client::list_t{kNetGetFiles, {}}));
}

TEST_F(IeGuiNet, ADroppedFieldIsDefinedAtTheClientsPasteKey) {
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  const std::string drop = "ABC" + rec("BALANCE", 22) + std::string{5, 10};
  // At a cell holding text nothing is defined; at a free cell the paste
  // key returns 7.
  client.steps = {{[&] {
                     net.put(cat({hdr(kNetAddItem, 0), bytes(drop.begin(), drop.end())}));
                   },
                   kPaste, 1, 2},
                  {nullptr, kPaste, 5, 10}};
  EXPECT_EQ(edit(e, kIeInitDone), 7);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(e.item) + ie_itm::kAp, 25), "ABC" + rec("BALANCE", 22));
  EXPECT_EQ(get_u16le(e.item + ie_itm::kOcc), 0);
  EXPECT_EQ(get_u32le(e.item + ie_key::kRow), 5u);
  EXPECT_EQ(get_u32le(e.item + ie_key::kCol), 10u);
  EXPECT_EQ(items(e.itm_work), (std::vector<std::string>{"2,5:CUSTOMER 1x20", "4,5:FLAG 1x1"}));
}

}  // namespace ie_gui_test
}  // namespace
