// A file replaced by another on native files: by rename on one file
// system, and by a copy when the new file lies on another one (the rename
// reports 200330 and moves nothing).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/com.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "native/u_drv.h"

namespace {
namespace u_replace_test {

namespace fs = std::filesystem;
using fm_testing::disk_fdb;

std::string data_root() { return std::string(com->inst_paths[1].str.get(), com->inst_paths[1].len); }

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class UReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(fm_testing::bind_disk_driver, nullptr);
    fm_testing::bind_disk();
    ASSERT_EQ(fm_testing::fresh_init(), 1);
    for (const char *db : {"DB1", "DB2"})
      for (const char *f : {"OLD", "NEW"}) fm_testing::add_sysdir(db, "TST", f);
  }
  void TearDown() override {
    // Its files closed first: a file open on the mounted file system
    // would keep it busy.
    fm_testing::end_disk_files();
    if (mounted_) umount(other_.c_str());
  }

  // Database DB2 on another file system than the data root: a small tmpfs
  // when this process may mount one, else a directory of /dev/shm when that
  // lies on another device. False when neither can be had.
  bool other_file_system() {
    other_ = data_root() + "/DB2";
    fs::create_directories(other_);
    mounted_ = mount("tmpfs", other_.c_str(), "tmpfs", 0, "size=1m") == 0;
    if (mounted_) return true;
    struct stat root, shm;
    if (stat(data_root().c_str(), &root) != 0 || stat("/dev/shm", &shm) != 0 || root.st_dev == shm.st_dev) return false;
    char dir[] = "/dev/shm/veltXXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    fs::remove(other_);
    fs::create_directory_symlink(dir, other_);
    return true;
  }

  // A new keyed file of 8-byte records holding the texts.
  FDB *file(const char *db, const char *name, std::initializer_list<const char *> texts) {
    FDB *fdb = disk_fdb(name, 8);
    std::memcpy(fdb->path.db, db, 3);
    arb *a = fm_testing::make(fdb);
    EXPECT_NE(a, nullptr) << fdb->status;
    if (a == nullptr) return fdb;
    for (const char *t : texts) {
      u8 *r = fm_testing::buf(8);
      ut_cpy_fill(r, t, 8);
      EXPECT_TRUE(fm_testing::write_rec(a, r, 8)) << t;
    }
    EXPECT_TRUE(FM_CLOSE(a, 0));
    return fdb;
  }

  // The records in key order, or "#status" when the file cannot be opened.
  std::string contents(const char *db, const char *name) {
    FDB *fdb = disk_fdb(name, 8);
    std::memcpy(fdb->path.db, db, 3);
    if (!FM_OPEN(fdb, com->base_scope, fdb->options, 0x0F, 0x0F)) return "#" + std::to_string(fdb->status);
    arb *a = fdb->fi_arb.get();
    std::string r = fm_testing::records(a);
    FM_CLOSE(a, 0);
    return r;
  }

  std::string other_;
  bool mounted_ = false;
};

TEST_F(UReplace, TheNewFileTakesTheOldNameByRenameOrByCopy) {
  struct {
    const char *why;
    const char *new_db;
  } cases[] = {{"on one file system", "DB1"}, {"across file systems", "DB2"}};
  for (auto &c : cases) {
    const bool across = std::string(c.new_db) != "DB1";
    if (across && !other_file_system()) {
      std::printf("no second file system here: %s not run\n", c.why);
      continue;
    }
    FDB *old_fdb = file("DB1", "OLD", {"A1", "A2"});
    FDB *new_fdb = file(c.new_db, "NEW", {"B3", "B1", "B2"});
    const std::string old_path = data_root() + "/DB1/TST/Data/OLD";
    const std::string new_path = data_root() + "/" + c.new_db + "/TST/Data/NEW";
    ASSERT_TRUE(exists(new_path + ".key")) << c.why;
    if (across) {
      // The driver's rename alone: 200330 in both, and nothing moves.
      LFB *lo = alloc_lfb(old_fdb, old_fdb->path.scope);
      LFB *ln = alloc_lfb(new_fdb, new_fdb->path.scope);
      ASSERT_TRUE(lo != nullptr && ln != nullptr) << c.why;
      EXPECT_FALSE(fms_driver(kDrvNative)->rename(lo, ln, nullptr)) << c.why;
      EXPECT_EQ(lo->status, kFsCopyOnly) << c.why;
      EXPECT_EQ(ln->status, kFsCopyOnly) << c.why;
      free_lfb(ln, 0);
      free_lfb(lo, 0);
      EXPECT_EQ(contents("DB1", "OLD"), "A1      |A2      |") << c.why;
      EXPECT_EQ(contents(c.new_db, "NEW"), "B1      |B2      |B3      |") << c.why;
    }
    ASSERT_EQ(fm_replace(old_fdb, new_fdb, 0), 1) << c.why << " " << old_fdb->status << " " << new_fdb->status;
    EXPECT_EQ(contents("DB1", "OLD"), "B1      |B2      |B3      |") << c.why;
    EXPECT_EQ(contents(c.new_db, "NEW"), "#" + std::to_string(kFsNoFile)) << c.why;
    EXPECT_TRUE(exists(old_path + ".key")) << c.why;
    EXPECT_FALSE(exists(new_path + ".dat") || exists(new_path + ".key")) << c.why;
    EXPECT_EQ(std::string(old_fdb->path.file, 8), "OLD     ") << c.why;
    // Nothing is left aside.
    for (const auto &e : fs::directory_iterator(data_root() + "/DB1/TST/Data"))
      EXPECT_NE(e.path().filename().string()[0], '#') << c.why << ": " << e.path();
    FDB gone = *disk_fdb("OLD", 8);
    EXPECT_TRUE(FM_SCRATCH(&gone, kFoScratch | kFoNoDict | kFoSysdirOpt)) << c.why;
  }
}

}  // namespace u_replace_test
}  // namespace
