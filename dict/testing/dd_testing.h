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

// Before a start on the scratch data root: nothing an earlier test of the
// process left stays, so that a program run whole starts each test as one
// test a process does. Every file of the earlier start is closed, the
// memory files are dropped and the root is emptied (a named root keeps its
// files), and what a library of the engine keeps for the whole process
// outside the files (a memory file of entries, say) is forgotten by the
// functions given to forget_at_fresh_root (true, for a namespace-scope
// initializer).
void fresh_root();
bool forget_at_fresh_root(void (*forget)());
// Whether native_root and copied_root begin with fresh_root: set by a test
// program whose kits forget there all that they keep of an earlier start.
// Without it a start finds the root as the test before it left it (the
// copied root written over it).
inline bool fresh_starts = false;

// The native driver bound under a scratch data root (by the file manager's
// test binding, native/testing/fms_on_native.cpp), the file manager
// started, the messages built and language "00" selected.
void native_root();
// Empties the native driver's scratch root: the files an earlier test of
// the process wrote there are removed, those it left open closed first.
void empty_scratch_root();
// native_root on an empty scratch root.
void empty_native_root();

// For the test programs that work on a data root named on their command
// line: the native driver is bound under it whenever the file manager's
// test binding asks (the root's text is kept in the generic pool); a root
// a test suite names holds for that suite, and the fixtures of the tests
// after it (native_root, copied_root) are on the scratch root again; and
// start_on_root starts the file manager, the messages and the conversions
// there and selects language "00" (false when the file manager does not
// start). numbers also registers the numeric conversions.
void name_root(const char *root);
const char *named_root();
bool start_on_root(bool numbers = false);

// For a fixture whose files a build step writes once for every test: the
// data root REL of the build tree, complete when REL.done stands beside it
// (written by copied_root_done, once the root is). When it is there, its
// files are copied into the test's scratch root, the file manager, the
// messages and the conversions start on the copy as native_root leaves
// them, the add stamps go on from the build's, and *copied is true; when
// it is not, nothing is done and the fixture writes its files itself.
// What the build kept beside the stamps (the rest of copied_root_done)
// goes into *rest.
void copied_root(const char *rel, bool *copied, std::string *rest = nullptr);
bool copied_root_done(const std::string &root, const std::string &rest = "");

// FILE and ELEMENT records of 0AD for each design file (the fixed
// structure date, an element carrying the file's compile stamp) and 0AD's
// INITIAL file.
void dictionary_0ad();
// The same FILE and ELEMENT records for further design files, numbered
// from first (the list above takes 901 to 908).
void describe_0ad(const std::vector<const char *> &files, u32 first);

// The application's APPL record and a SYSDIR record (native driver) for
// each of its design files.
void application(const char *app, const char *ver);
// The SYSDIR record of one design file (native driver), kept when there is
// one; the SYSDIR file must exist.
void sysdir(const char *app, const char *ver, const char *file);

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

// ---- Compiled dictionaries written directly -------------------------------------
//
// For the process compiler's tests and later ones: FILE and ELEMENT records
// as a dictionary compile leaves them, written straight into the design
// files (made when missing).

namespace dd_testing {

// One ELEMENT record; what is not given is blank, ranges none, stamps
// unset. A work field has wrk '1' and its own area number.
struct elem_def {
  const char *name;
  const char *file = "";  // blank for work fields
  u32 seq = 0;
  u32 ano = 0;
  u8 cls = kFcDomain;
  const char *base = "";  // domain, or the group's last field
  cnv_type type = ET_ALP;
  u16 off = 0;
  u16 len = 1;
  u16 occurs = 1;
  u16 fld_no = 0;
  u8 key_no = 0xFF;
  u8 key_type = 0xFF;
  char dup = ' ';
  char dir = '+';
  u8 opt2 = 0;
  char opt_code = ' ';
  const char *label = "";
  u8 usage = 0;
  u16 token_len = 0;
  char wrk = '0';
  const char *init = "";
  const char *null = "";
  i8 shr1 = 1, shr2 = 1, shr3 = 1;
  u8 digits = 0;  // numbers: integer digits
};

// One FILE record: keys as {element sequence, segment count, length}; the
// length as the compile gives it (the element's length times its
// occurrences, a group's size), 0 where the test reads no key length.
struct key_def {
  u32 seq;
  u8 segs;
  u16 len = 0;
};
struct file_def {
  const char *name;
  u8 org = kOrgSequential;
  u16 rec_len = 0;
  u32 rec_ano = 0;
  u32 ctl_ano = 0;
  std::vector<key_def> keys = {};
  u32 special1 = 0;  // element sequences of FILE offsets 172 and 176
  u32 special2 = 0;
  char ctl_flag = ' ';  // FILE offset 14
  i8 ctl1 = 0, ctl2 = 0;
  i8 shr1 = 1, shr2 = 1, shr3 = 1;
  char usage = '0';  // FILE offset 300
  char var = ' ';
  const char *text = "";
};

// The 592 and 304 bytes of the records.
DELEM elem_rec(const elem_def &d);
// The last add stamp elem_rec gave (the second word; the stamp is a unique
// key of ELEMENT): numbered through the process, and on a copied root
// (copied_root) from where its build stopped.
u32 &elem_stamps();
std::vector<u8> file_rec(const file_def &d);
// SYSDIR records and the FILE and ELEMENT design files of the application
// with these records (no APPL record: application() writes one). Memory
// design files (application 0DN's) are left open.
void write_design(const char *app, const char *ver, const std::vector<file_def> &files,
                  const std::vector<elem_def> &elems, u8 fi_class = kClassDisk);

// 0LA's predefined-field files PDF0, PDF2 to PDF7 and its work fields, as
// the shipped 0LA has them: the design records of dict/pdf.def compiled by
// the dictionary compile. DEFAULT MODE, USER ID and PROCESS CODE are work
// fields. 0LA has no APPL record.
inline const char *const kPdfFiles[] = {"PDF0", "PDF2", "PDF3", "PDF4", "PDF5", "PDF6", "PDF7"};
inline const char *const kPdfFields[] = {"DEFAULT MODE", "USER ID", "PROCESS CODE"};
void la_predefined();

// Application "TST" version "00" with APPL stamps 11 and 22 (offsets 296
// and 300) and its compiled dictionary:
//   KEYED (record area 2000001, control area 2000002, 47 bytes): key 0 the
//     group KEY GROUP of CODE A (4 bytes, 2 occurrences) and CODE B (2);
//     key 1 WHEN, an 8-byte binary date; key 2 AMOUNT, an 8-byte binary
//     number; key 3 TAGS (3 bytes, 2 occurrences, key type 2, option "1");
//     LABEL (field option 2 = 2) and OWNER the special-role fields of FILE
//     offsets 172 and 176; COLOUR a binary token element of domain COLOUR;
//     SHADE a second token element of COLOUR; segments 3, 2, 2, 2.
//   PLAIN (no keys, 2000003 and 2000004, 20 bytes): NOTE (field option 2
//     = 2); its control area has its own share bytes (FILE offset 14 "1",
//     1 and 0).
//   ZBROKEN (2000005, 2000006): key 0 a group whose last field MISSING is
//     not there; the FILE record counts 3 segments, the members give 2.
//   Work fields: WNAMES (area 4000001, 10 bytes, 3 occurrences, blank
//     initial value), WTOTAL (4000002, binary 4 bytes, initial "5", null
//     "0"), WBAD (4000003, binary 2 bytes, initial "99999"), WNULL
//     (4000004, binary 2 bytes, null "X").
void test_application();

}  // namespace dd_testing
