// The terminal tests' USER files on the native driver's files, as the
// engine keeps them (a deleted record keeps its place): bound before the
// password store's test root is made (ut_pass_testing::user_root).
#pragma once

#include "fms/fms_damage.h"
#include "fms/testing/fm_testing.h"
#include "native/u_drv.h"

namespace tm_testing {

// While it lives, the tests' class-1 files are the native driver's. At its
// end the files left open are closed, and the class-1 driver and the
// points the native driver's binding sets are those of before, so that a
// later test of the process gets the files it would get alone.
class native_files {
 public:
  native_files() {
    // The files of the start before, on the binding before, go first: a
    // restart would leave their entries to the driver.
    fm_testing::close_disk_files();
    fm_testing::bind_disk_driver = [] {
      velt::u_bind();
      unix_fm_init();
    };
  }
  ~native_files() {
    fm_testing::end_disk_files();
    fm_testing::bind_disk_driver = disk_;
    fms_bind(kDrvNative, table_);
    velt::unix_fm_init_point = init_;
    velt::fm_read_hint_point = hint_;
    velt::fm_peek_ahead_point = peek_;
    velt::fm_rdnxt_run_point = rdnxt_run_;
    velt::fm_write_run_point = write_run_;
    velt::fm_no_rec_check_point = no_rec_;
    velt::fm_held_recs_point = held_;
  }
  native_files(const native_files &) = delete;
  native_files &operator=(const native_files &) = delete;

 private:
  void (*const disk_)() = fm_testing::bind_disk_driver;
  const fms_fn *const table_ = fms_driver(kDrvNative);
  decltype(velt::unix_fm_init_point) const init_ = velt::unix_fm_init_point;
  decltype(velt::fm_read_hint_point) const hint_ = velt::fm_read_hint_point;
  decltype(velt::fm_peek_ahead_point) const peek_ = velt::fm_peek_ahead_point;
  decltype(velt::fm_rdnxt_run_point) const rdnxt_run_ = velt::fm_rdnxt_run_point;
  decltype(velt::fm_write_run_point) const write_run_ = velt::fm_write_run_point;
  decltype(velt::fm_no_rec_check_point) const no_rec_ = velt::fm_no_rec_check_point;
  decltype(velt::fm_held_recs_point) const held_ = velt::fm_held_recs_point;
};

}  // namespace tm_testing
