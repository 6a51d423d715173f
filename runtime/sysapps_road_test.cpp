// What the first start of a new installation reads of the system
// applications, read back from the root the build installed: the default
// menu VELT MENU and its two options (the administration screen and the
// end of the session), each loaded as the run loads it; the INITIAL images
// of the predefined fields the menu reads before anything sets them; the
// directory records of the 0SA files the start opens without the option
// that lets a file go without one; and the texts of the messages the menu
// and its children show.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/testing/pc_run.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_prop.h"
#include "runtime/testing/rt_start.h"

namespace {
namespace sysapps_road_test {

using namespace velt;

// The bytes of a record as text without its trailing blanks; a byte and a
// little-endian word of it.
std::string text(const std::string &r, size_t off, size_t n) {
  std::string s = r.substr(off, n);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}
u8 byte(const std::string &r, u32 off) { return static_cast<u8>(r[off]); }
u32 word(const std::string &r, u32 off) { return get_u32le(reinterpret_cast<const u8 *>(r.data()) + off); }

class SysappsRoad : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(rt_testing::start_run_on_installed_root()); }

  // The process loaded as an invocation loads it (its PROCESS record
  // read, the module compiled or taken from its file): the module, null
  // when it does not load (*status the end status).
  static em *load(const char *ap, u8 type, const char *name, u32 *status = nullptr) {
    auto *p = static_cast<PCB *>(MM_ALLOC(pi_pool, sizeof(PCB)));
    std::memset(p, 0, sizeof(PCB));
    p->family = pi_nxt_family;
    p->inv = pi_invoc;
    std::memcpy(p->inv.ap, ap, 3);
    p->inv.type = type;
    ut_cpy_fill(p->inv.name, name, 30);
    std::memcpy(p->language, "00 ", 3);
    const u8 ok = pl_get(p, 0);
    if (status != nullptr) *status = p->inv.end_status;
    return ok != 0 ? p->module.get() : nullptr;
  }

  // The rows of an image that are not blank, by row number from 1.
  static std::map<u32, std::string> shown(const std::string &img) {
    const u32 rows = word(img, cimg_rec::kRows), width = word(img, cimg_rec::kWidth);
    const auto *buf = static_cast<const u8 *>(from_off(word(img, cimg_rec::kBuf)));
    std::map<u32, std::string> out;
    for (u32 r = 0; buf != nullptr && r < rows; ++r)
      if (std::string t = text(std::string(reinterpret_cast<const char *>(buf) + r * width, width), 0, width);
          !t.empty())
        out[r + 1] = t;
    return out;
  }

  // A menu of one frame that waits for the user, neither frame nor image
  // skipped in operational phase 2, the image inside rows 1 to 21 (above
  // the status line) and shown in MENU ENTRY (no option of a higher entry
  // level): the image's compiled record, empty when the process does not
  // load (its module in *out).
  static std::string one_frame_menu(const char *ap, const char *name, const em **out) {
    u32 status = 0;
    const em *m = *out = load(ap, 1, name, &status);
    if (m == nullptr) {
      ADD_FAILURE() << ap << " " << name << " does not load: " << status;
      return {};
    }
    EXPECT_EQ(m->type, 1);
    const std::vector<std::string> frames = pc_run::records(m->sub[kEmCfrm].get(), cfrm_rec::kLen);
    EXPECT_EQ(frames.size(), 1u);
    if (frames.empty()) return {};
    const std::string &f = frames[0];
    EXPECT_EQ(byte(f, cfrm_rec::kType), 1);
    EXPECT_EQ(word(f, cfrm_rec::kNum), 1u);
    EXPECT_EQ(byte(f, cfrm_rec::kFlagA), 1) << "the input flag: without it the menu ends at once";
    EXPECT_EQ(byte(f, cfrm_rec::kFlag53), 0) << "the frame is skipped in operational phase 2";
    EXPECT_EQ(byte(f, cfrm_rec::kImgMode), 1);
    EXPECT_EQ(byte(f, cfrm_rec::kStack), 0);
    EXPECT_EQ(word(f, cfrm_rec::kNext), 0u);
    const std::vector<std::string> imgs = pc_run::records(m->sub[kEmCimg].get(), cimg_rec::kLen);
    EXPECT_EQ(imgs.size(), 1u);
    if (imgs.empty()) return {};
    const std::string &i = imgs[0];
    EXPECT_EQ(byte(i, cimg_rec::kNum), 1);
    EXPECT_EQ(get_u16le(reinterpret_cast<const u8 *>(f.data()) + cfrm_rec::kFirstImg), word(i, cimg_rec::kSeq));
    EXPECT_EQ(byte(i, cimg_rec::kFlagC7), 0) << "the image is skipped in operational phase 2";
    EXPECT_EQ(byte(i, cimg_rec::kHiMode), 0) << "the menu starts in DATA ENTRY";
    const u32 row = word(i, cimg_rec::kRow), rows = word(i, cimg_rec::kRows);
    EXPECT_GE(row, 1u);
    EXPECT_LE(row + rows - 1, 21u) << "the image reaches the status line";
    EXPECT_EQ(word(i, cimg_rec::kCol), 1u);
    EXPECT_EQ(word(i, cimg_rec::kWidth), 80u);
    return i;
  }

  // The INITIAL image of a predefined-field record, as a process's area
  // starts from it: through the module's compiled file record.
  static std::string initial_image(const em *m, const char *file) {
    for (const std::string &c : pc_run::records(m->sub[kEmCfi].get(), cfi_rec::kLen)) {
      if (text(c, cfi_rec::kAp, 3) != "0LA" || text(c, cfi_rec::kFile, 8) != file) continue;
      FDB fdb;
      std::memcpy(&fdb, c.data(), sizeof fdb);
      fdb.fi_arb = nullptr;
      const u8 *img = fm_cache(&fdb, kImgInitial);
      if (img == nullptr) return {};
      return std::string(reinterpret_cast<const char *>(img), fdb.rec_len);
    }
    return {};
  }
};

TEST_F(SysappsRoad, TheMenuOffersAdministrationAndTheEnd) {
  const em *m = nullptr;
  const std::string img = one_frame_menu("0LA", "VELT MENU", &m);
  ASSERT_FALSE(img.empty());
  const std::map<u32, std::string> want = {{2, std::string(34, ' ') + "Velt Runtime"},
                                           {5, std::string(10, ' ') + "1  System administration"},
                                           {7, std::string(10, ' ') + "2  Demonstration"},
                                           {9, std::string(10, ' ') + "3  Application design"},
                                           {11, std::string(10, ' ') + "9  End"},
                                           {13, std::string(10, ' ') + "F2 and the option's number; F4 ends"}};
  EXPECT_EQ(shown(img), want);
  // The options: children of image 1 by their option numbers, at entry
  // level 0, each run as a child of the menu's family; only the
  // administration and the design menus may go back to it with PREV IMAGE.
  std::vector<std::string> got;
  for (const std::string &c : pc_run::records(m->sub[kEmCchld].get(), cchld_rec::kLen)) {
    EXPECT_EQ(word(c, cchld_rec::kImgSeq), word(img, cimg_rec::kSeq)) << "not an option of image 1";
    got.push_back(std::to_string(byte(c, cchld_rec::kImgChld)) + " " + text(c, cchld_rec::kAp, 3) + " " +
                  std::to_string(byte(c, cchld_rec::kPtype)) + " " + text(c, cchld_rec::kPname, 30) + " kind=" +
                  std::to_string(byte(c, cchld_rec::kKind)) + " level=" + std::to_string(byte(c, cchld_rec::kMode)) +
                  " backup=" + std::to_string(byte(c, cchld_rec::kFlag3d)) + " abort=" +
                  std::to_string(byte(c, cchld_rec::kOpt3b)) + " chain=" + std::to_string(byte(c, cchld_rec::kChain)));
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "1 0SA 1 SYSTEM ADMINISTRATION kind=0 level=0 backup=1 abort=1 chain=1",
                     "2 0LA 6 DEMONSTRATION kind=0 level=0 backup=0 abort=1 chain=1",
                     "3 0AD 1 APPLICATION DESIGN kind=0 level=0 backup=1 abort=1 chain=1",
                     "9 0LA 6 LOGOUT kind=0 level=0 backup=0 abort=1 chain=1",
                 }));
  // Every option names a process the kit holds: a missing PROCESS record
  // would end the option with 200140.
  u32 status = 0;
  EXPECT_NE(load("0SA", 1, "SYSTEM ADMINISTRATION", &status), nullptr) << status;
  EXPECT_NE(load("0LA", 6, "LOGOUT", &status), nullptr) << status;
}

// The administration screen: one frame that waits, an image that offers
// USERS and the other screens and says how to choose and leave, and each
// screen an input process of 0SA at its option's image byte.
TEST_F(SysappsRoad, TheAdministrationScreenOffersUsers) {
  const em *m = nullptr;
  const std::string img = one_frame_menu("0SA", "SYSTEM ADMINISTRATION", &m);
  ASSERT_FALSE(img.empty());
  const std::map<u32, std::string> rows = shown(img);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.begin()->second, std::string(29, ' ') + "System administration");
  std::string all;
  for (const auto &[n, t] : rows) all += t + "\n";
  EXPECT_NE(all.find("1  Users"), std::string::npos) << all;
  EXPECT_NE(all.find("F2 and the option's number; F4 or Ctrl-P returns to the menu"), std::string::npos) << all;
  const std::vector<std::string> options = pc_run::records(m->sub[kEmCchld].get(), cchld_rec::kLen);
  const char *const screens[] = {"USERS",    "PROFILES", "DATABASES", "APPLICATIONS", "SYSTEM DIRECTORY",
                                 "PRINTERS", "FORMS"};
  ASSERT_EQ(options.size(), std::size(screens));
  for (size_t i = 0; i < options.size(); ++i) {
    EXPECT_EQ(byte(options[i], cchld_rec::kImgChld), i + 1) << screens[i];
    EXPECT_EQ(text(options[i], cchld_rec::kAp, 3) + " " + std::to_string(byte(options[i], cchld_rec::kPtype)) + " " +
                  text(options[i], cchld_rec::kPname, 30),
              std::string("0SA 2 ") + screens[i]);
  }
}

// The menu's last option ends the session: LOGOUT's event point 1 logs out
// with end status 24, the run's ordinary end.
TEST_F(SysappsRoad, LogoutEndsTheRunWith24) {
  const rt_testing::run_out r = rt_testing::run_program({"-a=0LA", "-t=Subroutine", "-p=LOGOUT"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.has("start 6 0LA 00 LOGOUT kind=2 family=1 parent=-")) << r.out;
  EXPECT_TRUE(r.has("end 6 0LA 00 LOGOUT kind=2 family=1 parent=- status=24 ")) << r.out;
  EXPECT_FALSE(r.has("syserr")) << r.out;
}

// What a menu's frame and its children read before anything sets it:
// ENTRY LEVEL 0, and no mode and no phase (0: the frame processor and
// image execution act on the modes 1 to 4 and the phases 1 to 7 only);
// NEXT CHILD ID blank (run forward); INCLUDE CHILDREN "1" (invoke the
// child). The token fields show no mode and no phase by their groups'
// token 0.
TEST_F(SysappsRoad, TheInitialImagesOfThePredefinedFields) {
  u32 status = 0;
  const em *m = load("0LA", 1, "VELT MENU", &status);
  ASSERT_NE(m, nullptr) << status;
  const std::string pdf6 = initial_image(m, "PDF6"), pdf4 = initial_image(m, "PDF4");
  ASSERT_EQ(pdf6.size(), pdf::rec_len(pdf::PDF6));
  ASSERT_EQ(pdf4.size(), pdf::rec_len(pdf::PDF4));
  EXPECT_EQ(byte(pdf6, pdf::kPdfEntryLevel), 0);
  EXPECT_EQ(byte(pdf6, pdf::kPdfMode), 0);
  EXPECT_EQ(byte(pdf6, pdf::kPdfInteractivePhase), 0);
  EXPECT_EQ(pdf4.substr(pdf::kPdfNextChildId, 4), "    ");
  EXPECT_EQ(pdf4.substr(pdf::kPdfIncludeChildren, 1), "1");
  for (const char *group : {"MODE", "ACTV PHASE"}) {
    std::string name(group);
    name.resize(22, ' ');
    const u16 grp = cv_load_token("0LA", "00", 0, name.c_str());
    const cv_token_rec *t = cv_get_token(grp, nullptr, 0, 0);
    ASSERT_NE(t, nullptr) << group;
    EXPECT_EQ(text(std::string(t->text, 30), 0, 30), "NONE") << group;
  }
}

// The 0SA files the start opens without the option that lets a file go
// without a directory record: the system parameters (window manager and
// frame processor), the hooks (the process runtime) and the properties
// (the default language). Each has its record on the native driver, not
// marked for a structure check, and opens as the start opens it.
TEST_F(SysappsRoad, TheDirectoryRecordsOfTheFilesTheStartOpens) {
  struct {
    const char *name;
    void (*init)(FDB *, KDB *, SDB *);
    u32 options;
  } files[] = {
      {"SYSPARM", [](FDB *f, KDB *, SDB *) { INIT_DSYSPARM_FDB(f); }, 0x20},
      {"HOOK", INIT_DHOOK_FDB, 0},
      {"ATRIBUTE",
       [](FDB *f, KDB *k, SDB *s) {
         INIT_DPROP_FDB(f, k, s);
         INIT_SA_PATH(f, "ATRIBUTE", kPathData);
       },
       0},
  };
  arb *dir = fm_dsysdir_arb;
  ASSERT_NE(dir, nullptr);
  for (const auto &f : files) {
    SCOPED_TRACE(f.name);
    u8 *key = fm_testing::buf(kSysdirLen);
    SET_BLANK(key, kSysdirLen);
    std::memcpy(key + 3, "0SA", 3);
    ut_cpy_fill(key + 8, f.name, 8);
    dir->rec = key;
    dir->max_len = kSysdirLen;
    dir->key_num = 0;
    dir->options = kAoEqual;
    ASSERT_TRUE(fm_read(dir)) << dir->status;
    EXPECT_EQ(get_u16le(key + 20), kDrvNative);
    EXPECT_NE(key[567], '1');
    velt::cat_file file(f.init);
    EXPECT_TRUE(file.open(com->base_scope, f.options, 1, 0x0F)) << file.status();
  }
}

// The status line's labels, a file that is not keyed and a process the
// user's security profile refuses told apart, and one text for each
// number with two uses: 200860 a child that ended with an
// unrecoverable error and the restructure's unreadable FILE record.
TEST_F(SysappsRoad, TheMessagesTheMenuShows) {
  struct {
    u32 number;
    i32 cls;
    const char *text;
  } msgs[] = {
      {300520, 0, "Input"},
      {300530, 0, "Keymap"},
      {200460, 3, "Not allowed: the file is not keyed"},
      {309050, 3, "Not allowed: your security profile refuses this process"},
      {200860, 3, "A process ended abnormally, or the file's FILE record cannot be read"},
  };
  for (const auto &m : msgs) {
    char buf[512];
    ASSERT_NE(la_get_str(buf, sizeof buf, m.number), nullptr) << m.number;
    EXPECT_STREQ(buf, m.text) << m.number;
    i32 cls = -1;
    la_xlate(m.number, nullptr, &cls);
    EXPECT_EQ(cls, m.cls) << m.number;
    // An error fits the message line of 80 columns after "ERROR - ".
    if (m.cls != 0) {
      EXPECT_LE(std::strlen(m.text) + 8, 80u) << m.number;
    }
  }
  // Both labels fit their places on the status line: 300520 at most 7
  // characters, 300530 at most 10.
  EXPECT_LE(std::strlen(msgs[0].text), 7u);
  EXPECT_LE(std::strlen(msgs[1].text), 10u);
}

}  // namespace sysapps_road_test
}  // namespace
