/*
 * Builds the state the image editor's tests run on and turns what the editor leaves behind into
 * values a test can compare. A design is a plain description of one image; its key, made in one
 * place, ties the records written to ABC's design files to the editor that later loads them. The
 * set-up call must come first, since the file and window calls rest on the root, application and
 * terminal it prepares. An editor object then stands in for the calling process: it owns the
 * buffers, work files and surfaces, and releases them when it goes. The reading helpers scan a
 * whole file into strings or byte vectors.
 */
#include "imgedit/testing/ie_kit.h"

#include <cstdio>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/testing/dd_testing.h"
#include "dict/testing/se_fixture.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "imgedit/ie_int.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "runtime/pi_rd.h"
#include "types/delem.h"
#include "types/num.h"
#include "wm/wm.h"
#include "wm/wm_keys.h"
#include "wm/wm_testing.h"

namespace ie_kit {
namespace {

using namespace velt;

// The one terminal of the test program: start() installs it, edit() loads its key script, and
// screen() hands it to the tests.
wm_testing::headless g_term;

// A work field of ABC, numbered after the kit's others.
DELEM element(const char *name, u8 type, u16 len) {
  // Raised before use, so the first field gets 9001. The braced list in start() is evaluated left
  // to right, which gives its three fields 9001, 9002 and 9003 in that order.
  static u32 no = 9000;
  return pc_procs::work_elem(name, type, len, ++no);
}

// Extends the image key to the full record key. The added bytes start as zero, the language is
// blanked, and row and column go in as little-endian words; write() puts a row text's own language
// over the blanks afterwards.
std::vector<u8> key(const design &d, i32 row, i32 col) {
  std::vector<u8> k = image_key(d);
  k.resize(ie_key::kLen, 0);
  SET_BLANK(k.data() + ie_key::kLang, 3);
  put_u32le(k.data() + ie_key::kRow, static_cast<u32>(row));
  put_u32le(k.data() + ie_key::kCol, static_cast<u32>(col));
  return k;
}

// Creates an empty work file from the definition that init fills in. The arrays leave room for 8
// KDB and 24 SDB entries, so a definition with more needs them enlarged. The running number gives
// each file its own name, and "KIT00001" with its terminator fills the 9 bytes exactly.
arb *mem(void (*init)(FDB *, KDB *, SDB *)) {
  FDB fdb{};
  KDB kdb[8]{};
  SDB sdb[24]{};
  init(&fdb, kdb, sdb);
  static u32 n = 0;
  char name[9];
  std::snprintf(name, sizeof name, "KIT%05u", ++n);
  INIT_DB_PATH(&fdb, " KT", "0AD", "00", name, kPathData);
  return fm_testing::make(&fdb);
}

// Returns a pointer to the routine that fills in the named file's definition. A name other than
// ROW, ITEM or EXCEPT gets the CHR routine, so a misspelt one is not reported here.
void (*design_init(const char *file))(FDB *, KDB *, SDB *, const char *, const char *) {
  if (std::strcmp(file, "ROW") == 0) return INIT_DROW_FDB;
  if (std::strcmp(file, "ITEM") == 0) return INIT_DITM_FDB;
  if (std::strcmp(file, "EXCEPT") == 0) return INIT_DXCEPT_FDB;
  return INIT_DCHR_FDB;
}

}  // namespace

void start() {
  // One root for the test program: each test's images have numbers of
  // their own (design::image).
  static bool made = false;
  // The flag is set only after the last step. A failed assertion returns early and leaves it
  // false, so the next start() runs the whole set-up again.
  if (!made) {
    ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
    ASSERT_NO_FATAL_FAILURE(dd_testing::se_application());
    ASSERT_NO_FATAL_FAILURE(dd_testing::describe_0ad({"CHR", "ROW", "ITEM"}, 966));
    ASSERT_NO_FATAL_FAILURE(dd_testing::describe_0ad({"EXCEPT"}, 970));
    for (const char *f : {"ROW", "ITEM", "CHR", "EXCEPT"}) ASSERT_NO_FATAL_FAILURE(pc_procs::put(f, {}, "ABC"));
    ASSERT_NO_FATAL_FAILURE(pc_procs::put_elems(
        "ABC", {element("IE TEXT30", ET_ALP, 30), element("IE NOTYPE", ET_NONE, 4), element("IE EMPTY", ET_ALP, 0)}));
    // ABC's PARAM record: its base language "ENG".
    ASSERT_NO_FATAL_FAILURE(dd_testing::describe_0ad({"PARAM"}, 969));
    ASSERT_NO_FATAL_FAILURE(dd_testing::sysdir("ABC", "00", "PARAM"));
    FDB parm{};
    INIT_DPARM_FDB(&parm, "ABC", "00");
    ASSERT_TRUE(FM_CREATE(&parm, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << parm.status;
    arb *pa = parm.fi_arb.get();
    u8 *pr = fm_testing::buf(kParamLen);
    SET_BLANK(pr, kParamLen);
    std::memcpy(pr + 35, "ENG", 3);
    pa->rrn = 1;
    ASSERT_TRUE(fm_testing::write_rec(pa, pr, kParamLen)) << pa->status;
    FM_CLOSE(pa, 0);
    cv_num_register();
    // The window manager started on the headless terminal.
    g_term.install();
    wm_testing::screen_settings();
    ASSERT_NO_FATAL_FAILURE(wm_testing::data_entry_keymap());
    ASSERT_TRUE(wm_state_init());
    u32 status = 0;
    ASSERT_EQ(wm_init(&status), 1) << status;
    made = true;
  }
  // System errors are noted and answered "continue", as a user at the
  // window would, whether a show put the window up or not.
  sys_err_window_point = [](const char *, u32) {
    sys_errors.emplace_back(ut_dbg);
    return 1;
  };
  sys_err_box_cancel_point = [](const char *, u32) {
    sys_errors.emplace_back(ut_dbg);
    return false;
  };
  // The list and the recursion level outlive a single test, so each start() resets them; otherwise
  // one test would see what an earlier one left.
  sys_errors.clear();
  // Needed on later calls too, because stop() uninstalls the terminal while the set-up above runs
  // only once.
  g_term.install();
  recurs_lvl = 0;
}

void stop() { wm_testing::headless::uninstall(); }

wm_testing::headless &screen() { return g_term; }

design fixture() {
  design d;
  d.text = {{1, "IMAGE ONE"},       {2, "Customer"},     {4, "Colour"}, {5, std::string(60, ' ') + "PAST"},
            {1, "IMAGE UN", "FRA"}, {2, "Client", "FRA"}};
  // The first NAMES covers rows 8 to 9 and columns 5 to 14, so the second one, at row 9 and column
  // 8, begins inside it. Items without a size keep 32767, the automatic one.
  d.items = {{2, 5, "CUSTOMER"}, {3, 5, "BALANCE"},         {4, 5, "COLOUR"},  {5, 5, "FLAG"},
             {6, 5, "WHEN"},     {8, 5, "NAMES", 1, 2, 10}, {9, 8, "NAMES", 2}};
  // The position in the flag string picks the byte: the third character goes to byte 58, the
  // second to byte 57.
  d.chrs = {{1, 1, 1, 20, "  1 "}, {7, 30, 3, 10, " 1  ", 0, true}};
  d.cursors = {{0, {2, 5}}, {3, {2, 5}}, {5, {2, 6}}};
  d.excepts = {{1, 1, 5}, {1, 1, 5, "FRA"}, {4, 1, 6}};
  return d;
}

// Layout: byte 0 the type, 1 to 30 the name, 31 a one, 32 to 35 a little-endian number, 36 the
// image number. A copied design keeps its image number, so a changed copy addresses the same
// records and can be given to write_over().
std::vector<u8> image_key(const design &d) {
  std::vector<u8> k(ie_img::kKeyLen, 0);
  k[0] = 6;
  ut_cpy_fill(k.data() + 1, "CALC TAX", 30);
  k[31] = 1;
  put_u32le(k.data() + 32, 1);
  k[36] = d.image;
  return k;
}

std::vector<u8> item_rec(const design &d, const item_def &i) {
  std::vector<u8> rec = key(d, i.row, i.col);
  rec.resize(ie_itm::kLen, ' ');
  put_u32le(rec.data() + ie_itm::kRows, static_cast<u32>(i.rows));
  put_u32le(rec.data() + ie_itm::kCols, static_cast<u32>(i.cols));
  std::memcpy(rec.data() + ie_itm::kAp, i.ap.data(), 3);
  ut_cpy_fill(rec.data() + ie_itm::kName, i.name.c_str(), 22);
  put_u16le(rec.data() + ie_itm::kOcc, i.occ);
  const u32 flags[] = {ie_itm::kFlag88, ie_itm::kFlag90, ie_itm::kFlag91, ie_itm::kFlag92};
  // The four characters go to bytes that are not all adjacent, hence the table of offsets. The
  // flag string must have at least four characters, and the application name above at least three.
  for (int f = 0; f < 4; ++f) rec[flags[f]] = static_cast<u8>(i.flags[f]);
  rec[203] = 0;  // no extra integer positions
  put_u32le(rec.data() + ie_itm::kDsplRows, 0);
  put_u32le(rec.data() + ie_itm::kDsplCols, 0);
  return rec;
}

// Adds the design's records without removing earlier ones of the same image; write_over() does
// that first.
void write(const design &d) {
  std::vector<std::vector<u8>> rows, items, chrs;
  for (const row_def &r : d.text) {
    std::vector<u8> rec = key(d, r.row, 0);
    rec.resize(ie_row::kLen, ' ');
    std::memcpy(rec.data() + ie_key::kLang, r.lang.data(), 3);
    // The copy does not check the length: the text must fit between kText and the end of the
    // record.
    std::memcpy(rec.data() + ie_row::kText, r.text.data(), r.text.size());
    // Stored as the design tools store it: without its trailing blanks.
    size_t n = rec.size();
    while (n > ie_row::kText && rec[n - 1] == ' ') --n;
    // The cut stops at kText, so a blank text still leaves the key whole. "IMAGE ONE" is stored
    // with kText + 9 bytes; row 5 of the fixture keeps its 60 leading blanks, since only trailing
    // ones go.
    rec.resize(n);
    rows.push_back(rec);
  }
  for (const item_def &i : d.items) {
    std::vector<u8> rec = item_rec(d, i);
    rec.resize(ie_itm::kItemLen);
    // Bytes the design process keeps, which travel unchanged.
    rec[150] = 'K';
    rec[203] = 0;
    items.push_back(rec);
  }
  for (const chr_def &c : d.chrs) {
    std::vector<u8> rec = key(d, c.row, c.col);
    rec.resize(ie_chr::kLen, ' ');
    put_u32le(rec.data() + ie_chr::kRows, static_cast<u32>(c.rows));
    put_u32le(rec.data() + ie_chr::kCols, static_cast<u32>(c.cols));
    for (int f = 0; f < 4; ++f) rec[ie_chr::kFlag56 + f] = static_cast<u8>(c.flags[f]);
    rec[ie_chr::kColour] = c.colour;
    // The box mark is a character, '1' or '0', while the colour before it is stored as a plain
    // byte value.
    rec[ie_chr::kBox] = c.box ? '1' : '0';
    rec[62] = 'x';
    rec[63] = 0x01;
    chrs.push_back(rec);
  }
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("ROW", rows, "ABC"));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("ITEM", items, "ABC"));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("CHR", chrs, "ABC"));
  std::vector<std::vector<u8>> xs;
  for (const xc_def &x : d.excepts) xs.push_back(except_rec(d, x));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("EXCEPT", xs, "ABC"));
}

std::vector<u8> except_rec(const design &d, const xc_def &x) {
  std::vector<u8> rec(ie_xc::kLen, ' ');
  const std::vector<u8> k = image_key(d);
  prep_dxcept(rec.data(), k.data(), &x.row, &x.col, x.lang.c_str());
  put_u16le(rec.data() + ie_xc::kCount, static_cast<u16>(x.len));
  return rec;
}

// The fixture's first exception reads "1,1,5,ENG". The row is a four-byte field, the column and
// length are two-byte ones.
std::vector<std::string> excepts(arb *except) {
  std::vector<std::string> out;
  u32 st = 0;
  for (const std::vector<u8> &r : ief::all(except, nullptr, 0, ie_xc::kLen, &st))
    out.push_back(std::to_string(static_cast<i32>(get_u32le(r.data() + ie_xc::kRow))) + "," +
                  std::to_string(get_u16le(r.data() + ie_xc::kCol)) + "," +
                  std::to_string(get_u16le(r.data() + ie_xc::kCount)) + "," +
                  std::string(reinterpret_cast<const char *>(r.data() + ie_xc::kLang), 3));
  return out;
}

void write_over(const design &d) {
  const std::vector<u8> k = image_key(d);
  for (const char *file : {"ROW", "ITEM", "CHR"}) {
    cat_file f(design_init(file), "ABC", "00");
    ASSERT_TRUE(f.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << f.status();
    u32 st = 0;
    u8 *key = fm_testing::buf(ie_img::kKeyLen);
    std::memcpy(key, k.data(), k.size());
    // Only the image key is given, so records of every row, column and language of this image go,
    // and other images' records stay.
    ASSERT_TRUE(ief::del_all(f.file(), key, ie_img::kKeyLen, ie_row::kLen, &st)) << file << " " << st;
  }
  {
    cat_file f(INIT_DXCEPT_FDB, "ABC", "00");
    ASSERT_TRUE(f.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << f.status();
    u32 st = 0;
    u8 *key = fm_testing::buf(ie_xc::kLen);
    SET_BLANK(key, ie_xc::kLen);
    // Row, column and language are left out because the deletion compares only the bytes before
    // kRow.
    prep_dxcept(key, k.data(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(ief::del_all(f.file(), key, ie_xc::kRow, ie_xc::kLen, &st)) << st;
  }
  ASSERT_NO_FATAL_FAILURE(write(d));
}

std::vector<std::vector<u8>> records(const char *file, const design &d) {
  cat_file f(design_init(file), "ABC", "00");
  EXPECT_TRUE(f.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << f.status();
  // The fatal assertions of GoogleTest need a void function, so a failed open is noted by
  // EXPECT_TRUE and the function leaves here by hand.
  if (f.file() == nullptr) return {};
  const std::vector<u8> k = image_key(d);
  u32 st = 0;
  const u16 max = std::strcmp(file, "ROW") == 0 ? ie_row::kLen : std::strcmp(file, "ITEM") == 0 ? 204 : 64;
  std::vector<std::vector<u8>> out = ief::all(f.file(), k.data(), ie_img::kKeyLen, max, &st);
  // The scan has to end with exactly this status. With another one the test fails, but the records
  // read so far are still returned.
  EXPECT_EQ(st, 200360u) << file;
  return out;
}

editor::editor(const design &d, const char *lang, char edit) {
  blk = reinterpret_cast<ie_blk *>(fm_testing::buf(sizeof(ie_blk)));
  std::memcpy(blk->ap, "ABC", 3);
  std::memcpy(blk->ver, "00", 2);
  std::memcpy(blk->lang, lang, 3);
  blk->edit = edit;
  image = fm_testing::buf(kDimgLen);
  SET_BLANK(image, kDimgLen);
  const std::vector<u8> k = image_key(d);
  std::memcpy(image, k.data(), k.size());
  put_u32le(image + ie_img::kRows, static_cast<u32>(d.rows));
  put_u32le(image + ie_img::kCols, static_cast<u32>(d.cols));
  // Every position is first marked unset, then the design's own are put over them. A position
  // takes 8 bytes, row then column: position 3 lies at kCurs + 24 and kCurs + 28.
  for (u32 i = 0; i < ie_img::kCursCnt; ++i) {
    put_u32le(image + ie_img::kCurs + 8 * i, ie_img::kUnset);
    put_u32le(image + ie_img::kCurs + 8 * i + 4, ie_img::kUnset);
  }
  for (const auto &[i, pos] : d.cursors) {
    put_u32le(image + ie_img::kCurs + 8 * i, static_cast<u32>(pos.first));
    put_u32le(image + ie_img::kCurs + 8 * i + 4, static_cast<u32>(pos.second));
  }
  row_work = mem(INIT_IE_ROW_FDB);
  itm_work = mem(INIT_IE_ITM_FDB);
  except = mem(INIT_IE_XCEPT_FDB);
  {
    // The image's exceptions, as the design process loads them.
    cat_file f(INIT_DXCEPT_FDB, "ABC", "00");
    // A constructor cannot use fatal assertions; if the file does not open, the work file simply
    // stays empty.
    if (f.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) {
      u32 st = 0;
      u8 *key = fm_testing::buf(ie_xc::kLen);
      SET_BLANK(key, ie_xc::kLen);
      prep_dxcept(key, k.data(), nullptr, nullptr, nullptr);
      for (const std::vector<u8> &r : ief::all(f.file(), key, ie_xc::kRow, ie_xc::kLen, &st))
        EXPECT_TRUE(ief::put(except, r.data(), ie_xc::kLen)) << except->status;
    }
  }
  pcb = reinterpret_cast<PCB *>(fm_testing::buf(sizeof(PCB)));
  pcb->msg_lists[0] = la_create_fi(256, com->base_scope);
  // The process's two surfaces, of the screen's size.
  for (ref32<void> *s : {&pcb->inv.surface1, &pcb->inv.surface2}) {
    srf_desc sd{nullptr, 0, 0};
    *s = WM__CREATE_SRF(&sd, com->base_scope);
  }
  item = fm_testing::buf(ie_itm::kLen);
  curs = fm_testing::buf(ie_curs::kLen);
  chr = fm_testing::buf(ie_chr::kLen);
  SET_BLANK(item, ie_itm::kLen);
  SET_BLANK(curs, ie_curs::kLen);
  SET_BLANK(chr, ie_chr::kLen);
}

u8 editor::edit(u8 cmd, std::vector<wm_testing::headless::answer> keys) {
  // A CANCEL after the script: a loop that reads past it ends there.
  keys.push_back({1, 1, "", velt::kKeyCancel});
  g_term.script.assign(keys.begin(), keys.end());
  blk->cmd = cmd;
  EXPECT_EQ(ie_edit(pcb, image, item, curs, itm_work, chr, blk, row_work, except), 1u);
  // Just the added CANCEL may remain. None left means the editor read past the script; more than
  // one means it returned before taking all the keys.
  EXPECT_EQ(g_term.script.size(), 1u) << "the keys were not read as scripted";
  g_term.script.clear();
  return blk->cmd;
}

editor::~editor() {
  // There is no state when init() was not called or the editor has already been left. Leaving
  // comes first, while the image and the files below still exist.
  if (ie_state *ie = state()) ie_leave(ie, image, kIeCancelled);
  for (arb *a : {row_work, itm_work, except})
    if (a != nullptr) FM_CLOSE(a, kAoCloseDel);
  for (ref32<void> *s : {&pcb->inv.surface1, &pcb->inv.surface2})
    if (s->get() != nullptr) wm_destroy_srf(static_cast<srf *>(s->get()));
  if (arb *list = pcb->msg_lists[0].get(); list != nullptr) FM_CLOSE(list, kAoCloseDel);
}

u32 editor::init() { return ie_init(pcb, image, itm_work, blk, row_work, except); }

i32 editor::cursor_row(u32 i) const { return static_cast<i32>(get_u32le(image + ie_img::kCurs + 8 * i)); }
i32 editor::cursor_col(u32 i) const { return static_cast<i32>(get_u32le(image + ie_img::kCurs + 8 * i + 4)); }

std::string messages(PCB *pcb) { return messages(pcb->msg_lists[0].get()); }

// A record holds its text length at byte 6 and the text from byte 8, 264 bytes at most with 256 of
// text. Two messages A and B give "A|B|", an empty list gives an empty string.
std::string messages(arb *list) {
  std::string out;
  u32 st = 0;
  for (const std::vector<u8> &r : ief::all(list, nullptr, 0, 264, &st)) {
    const u16 n = get_u16le(r.data() + 6);
    out += std::string(reinterpret_cast<const char *>(r.data()) + 8, std::min<size_t>(n, r.size() - 8)) + "|";
  }
  return out;
}

std::vector<std::string> runs(ie_state *ie) {
  std::vector<std::string> out;
  u32 st = 0;
  for (const std::vector<u8> &r : ief::all(ie->lchr, nullptr, 0, sizeof(chr), &st)) {
    chr c;
    std::memcpy(&c, r.data(), sizeof c);
    // The longest line is 80 characters: six integers of 11, eight hexadecimal digits and six
    // separators. A run at (1, 1) of 1 by 20 starts "1,1,1x20:".
    char line[96];
    std::snprintf(line, sizeof line, "%d,%d,%dx%d:%x@%d,%d", c.row, c.col, c.rows, c.cols, c.attr, c.item_row,
                  c.item_col);
    out.emplace_back(line);
  }
  return out;
}

std::vector<std::string> cursors(ie_state *ie) {
  std::vector<std::string> out;
  u32 st = 0;
  for (const std::vector<u8> &r : ief::all(ie->curs, nullptr, 0, ie_curs::kLen, &st)) {
    std::string name(reinterpret_cast<const char *>(r.data() + ie_curs::kName), 22);
    // For an all-blank name the search gives npos, and npos + 1 wraps to 0, so the whole name is
    // erased, as wanted.
    name.erase(name.find_last_not_of(' ') + 1);
    out.push_back(name + "/" + std::to_string(get_u16le(r.data() + ie_curs::kOcc)) + "/" +
                  std::to_string(get_u16le(r.data() + ie_curs::kOrd)) + ":" +
                  std::string(reinterpret_cast<const char *>(r.data() + ie_curs::kFlags), 10));
  }
  return out;
}

// The area is reached in two steps: the first dlf record gives its size and names slot 7, and
// ira[7] holds its offset. Both tables have kSlot + 1 entries so that index 7 is inside them.
u8 *pdf4(PCB *pcb) {
  constexpr u32 kSlot = 7, kSize = 1000;
  auto *m = reinterpret_cast<em *>(fm_testing::buf(sizeof(em)));
  m->dlf_cnt = kSlot;
  auto *ira = reinterpret_cast<u32 *>(fm_testing::buf((kSlot + 1) * sizeof(u32)));
  u8 *dlf = fm_testing::buf((kSlot + 1) * dlf_rec::kLen);
  u8 *area = fm_testing::buf(kSize);
  SET_BLANK(area, kSize);
  put_u32le(dlf + dlf_rec::kSize, kSize);
  put_u32le(dlf + dlf_rec::kIra, kSlot);
  ira[kSlot] = to_off(area);
  m->ira = ira;
  m->dlf = dlf;
  pcb->module = m;
  return area;
}

void show(ie_state *ie) {
  srf_desc sd{nullptr, 0, 0};
  srf *s = WM__CREATE_SRF(&sd, com->base_scope);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(wm_reattach(ie->img_wnd, s, ut_point{1, 1}));
  wm_actv(ie->img_wnd);
  show_blk sb{};
  sb.mode = kShowRedraw;
  std::memcpy(sb.keymap, "DATA ENTRY", 10);
  sb.phy = s;
  sb.log_pos = ut_point{1, 1};
  wm_show(&sb, nullptr);
  // No window up between the shows: a system error is the message box's.
  os_ready = -1;
  // The window has to let go of the surface before the next line destroys it; a later show()
  // attaches it to a new one.
  wm_detach(ie->img_wnd, 0);
  wm_destroy_srf(s);
}

}  // namespace ie_kit
