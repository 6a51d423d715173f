// The dictionary compile's test fixture, for this folder's tests and the
// later compile issues: a data root on the native driver with the messages
// built; the 0AD dictionary entries that the file manager's create of a
// design file reads for its structure file; a test application's APPL
// record, SYSDIR records and design files; DOMAIN and TOKEN rows; the
// caller's MESSAGE1 and MESSAGE2 memory files and a compile block.
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"

namespace dd_testing {

// The design files of an application, in the compile's order.
inline const char *const kDesignFiles[] = {"ELEMENT", "DOMAIN", "FIELD", "FILE", "RECORD", "BITMAP", "TOKEN"};

// The structure date the compile fixes for a 0AD disk file (second word;
// the first is 0), 0 for another name.
u32 fixed_struct_date(const char *file);

// The native driver bound under a scratch data root (by the file manager's
// test binding, native/testing/fms_on_native.cpp), the file manager
// started, the messages built and language "00" selected.
void native_root();

// FILE and ELEMENT records of 0AD for each design file (the fixed
// structure date, an element carrying the file's compile stamp) and 0AD's
// INITIAL file.
void dictionary_0ad();

// The application's APPL record and a SYSDIR record (native driver) for
// each of its design files.
void application(const char *app, const char *ver);

// Creates one design file of the application as the design tools leave it
// (no structure file).
void design_file(const char *app, const char *ver, const char *file);

// The fields of a DOMAIN record the tests set; the rest is blank.
struct domain {
  const char *name;
  u8 cls;   // 1 numeric, 2 date, 3 logic, 4 alpha
  u8 form;  // storage form
  const char *mask = "";
  const char *null = "";
  u16 len = 0;  // alpha domains
  u8 op1 = kRngNone;
  const char *val1 = "";
  u8 op2 = kRngNone;
  const char *val2 = "";
  u8 sub_type = 0;
  u8 range_lock = 0;
};
// The 584-byte record.
std::vector<u8> domain_rec(const domain &d);
// Writes it into the application's DOMAIN file.
void add_domain(arb *dom, const domain &d);
// A TOKEN row of a domain (kind 0).
void add_token(arb *token, const char *domain, u32 number, const char *text);

// The caller's MESSAGE1 and MESSAGE2 memory files of the application.
struct messages {
  arb *m1 = nullptr;
  arb *m2 = nullptr;
};
void message_files(const char *app, const char *ver, messages *out);

// What the message files hold.
struct msg1_view {
  bool found;
  u32 count;
  u32 max_class;
};
msg1_view read_msg1(arb *m1, const char *name_key);
struct msg2_view {
  u32 seq;
  u8 kind;
  std::string obj;  // 22 characters
  u32 number;
  u16 cls;
  std::string text;
};
std::vector<msg2_view> read_msg2(arb *m2);
// The message numbers recorded after the first *seen, each followed by a
// blank; *seen becomes the count.
std::string new_msgs(arb *m2, size_t *seen);

// Everything above for application "TST" version "00" with all its design
// files, then dd_begin of the name key "TST00" + name into b.
struct app_fixture {
  messages msg;
  bool begun = false;
  // The whole set-up; fails the test on a step that fails.
  void build(dd_blk *b, const char *name = "TESTFILE");
};

// A test of the compile's routines on the application fixture: the compile
// block begun in SetUp and ended in TearDown.
class compile_test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(f.build(&b)); }
  void TearDown() override { velt::dd_end(&b); }
  // The numbers recorded since the last call.
  std::string new_msgs() { return dd_testing::new_msgs(f.msg.m2, &seen); }

  dd_blk b;
  app_fixture f;
  size_t seen = 0;
};

}  // namespace dd_testing
