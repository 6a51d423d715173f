// The file statements, ranges, read loops and SCAN over the files of
// dict/testing/dd_fix_files.h: their instructions, options, access bits and
// refusals.
#include "compile/sc_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compile/testing/sc_fix_file.h"
#include "compile/testing/sc_suite.h"
#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "dict/testing/dd_fix_files.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"

namespace {

using namespace sc_testing;
using velt::get_u16le;
using velt::get_u32le;

// The same verb number scan_stmts gives the second generated statement. It indexes cmpl_fns below,
// to tell whether DISPLAY has a compile routine yet.
constexpr u16 kVDisplay = 28;

// A test calls run, which writes the statements, compiles them in a new harness and decodes the
// result. The helpers below then read that last compile, so anything wanted from an earlier run
// has to be taken before the next one.
class FileStmts : public compiled {
 protected:
  void SetUp() override {
    // A fatal failure in a called function ends just that function, so both steps are wrapped to
    // stop the set-up here. The base fixture comes first because the files are added on top of it.
    ASSERT_NO_FATAL_FAILURE(compiled::SetUp());
    ASSERT_NO_FATAL_FAILURE(dd_testing::file_statements(oldpath));
  }
  // The statements compiled in a process of the type whose primary file
  // is TST's FKEY; the decoder finds fault with nothing but want_err.
  std::string run(std::vector<stmt> s, u8 type = 2, const char *want_err = "") {
    // The counter gives each run an owner name of its own, so the compile does not pick up the
    // statements an earlier run of the same test wrote.
    const std::string owner = "P" + std::to_string(++owners);
    for (stmt &x : s) x.owner(2, owner.c_str());
    write_stmts(s);
    h = std::make_unique<harness>(type, owner.c_str());
    // The primary file has to be set before the compile: REWRITE and DELETE raise the module's
    // update flag for this file, and the access test checks that FNUM leaves it alone.
    std::memcpy(h->m->pcf_ap, "TST", 3);
    std::memcpy(h->m->pcf_file, "FKEY    ", 8);
    ok = h->compile(2, owner.c_str());
    std::string err;
    // The decoder's complaint is compared with a non-fatal check, so the rendered code still comes
    // back and the caller's own checks run.
    code = decode(h->m, h->sc->cur, &err);
    EXPECT_EQ(err, want_err);
    return render(code);
  }
  // The CFI record of a file after the compile.
  u8 *cfi(const char *file, const char *ap = "TST") {
    // Names are looked up blank-filled to eight characters, as in a statement's operand area. The
    // result is null when the application or the file is unknown; the order of the tests keeps
    // pc_fi from being called without an application.
    u8 *cap = pc_ap(ap, h->m);
    char name[8];
    ut_cpy_fill(name, file, 8);
    u8 *rec = nullptr;
    if (cap == nullptr || !pc_fi(cap, name, &rec, h->pc)) return nullptr;
    return rec;
  }
  // A field of the instruction, as text.
  static std::string value(const inst *i, const char *field) {
    // A missing instruction or field comes back as text, so the caller's comparison fails with a
    // readable message. Numbers are decimal here, where the rendered code shows a hold in hex:
    // 0x40 reads as "64".
    if (i == nullptr) return "no instruction";
    for (const sc_testing::field &f : i->fields)
      if (f.name == field) return f.kind == 't' ? f.text : std::to_string(f.value);
    return "no field";
  }
  // The segments of a BEG_AT or END_AT as "offset:length".
  std::string segments(const inst *i) const {
    // The segments follow the 12 bytes of the instruction's fixed part, 8 bytes each, with the
    // offset at byte 2 and the length at byte 4. The second segment thus starts at byte 20 of the
    // instruction.
    const u8 *page = MADDR(h->m->sub[kEmInst].get(), i->at.page);
    std::string out;
    for (u32 n = 0; n < i->get("n"); ++n) {
      const u8 *s = page + i->at.off + 12 + 8 * n;
      out += (out.empty() ? "" : " ") + std::to_string(get_u16le(s + 2)) + ":" + std::to_string(get_u16le(s + 4));
    }
    return out;
  }
  // The address of the instruction after the first of the name.
  u32 after(const char *name) const {
    // An address is packed with the page in the low half and the offset in the high half, so 1:60
    // becomes 0x003C0001. The bound leaves out the last instruction, which has none after it;
    // then, as for an unknown name, the result is 0xFFFFFFFF.
    for (size_t n = 0; n + 1 < code.size(); ++n)
      if (code[n].name == name) return code[n + 1].at.page | static_cast<u32>(code[n + 1].at.off) << 16;
    return 0xFFFFFFFF;
  }
  size_t count(const char *name) const {
    size_t n = 0;
    for (const inst &i : code) n += i.name == name;
    return n;
  }
  // Whether the set-up adds the runtime's OLDPATH file. SetUp reads it, so a derived fixture must
  // change it before calling the base SetUp.
  bool oldpath = true;
};

// One statement, one field of its instruction or its compile error.
struct option_case {
  const char *what;
  stmt s;
  // Null when the statement is to be refused; field is then null too and want holds the error
  // number.
  const char *inst;
  const char *field;
  const char *want;  // the field's value, or the error number
};

TEST_F(FileStmts, OptionsTakeTheirDefaultsAndOutOfRangeValuesAreRefused) {
  // The braces give the option bytes in operand order, for OPEN and CREATE the SHARE character and
  // then the binary FAIL. FAIL takes 0 to 3. A blank SHARE compiles as 0 but a blank PHYSICAL as
  // 1. IF EXIST checks its FAIL even when the application is unknown.
  const option_case cases[] = {
      {"OPEN blank SHARE", file_stmt(kVOpen, "TST", "FKEY", {' ', 0}), "OPEN", "share", "0"},
      {"OPEN SHARE 1", file_stmt(kVOpen, "TST", "FKEY", {'1', 2}), "OPEN", "share", "1"},
      {"OPEN SHARE X", file_stmt(kVOpen, "TST", "FKEY", {'X', 0}), nullptr, nullptr, "102790"},
      {"OPEN FAIL 4", file_stmt(kVOpen, "TST", "FKEY", {'0', 4}), nullptr, nullptr, "102630"},
      {"CREATE blank SHARE", file_stmt(kVCreate, "TST", "FKEY", {' ', 3}), "CREATE", "share", "0"},
      {"CREATE SHARE X", file_stmt(kVCreate, "TST", "FKEY", {'X', 0}), nullptr, nullptr, "102790"},
      {"CLOSE blank PHYSICAL", file_stmt(kVClose, "TST", "FKEY"), "CLOSE", "physical", "1"},
      {"CLOSE PHYSICAL 0", file_stmt(kVClose, "TST", "FKEY", {'0'}), "CLOSE", "physical", "0"},
      {"CLOSE PHYSICAL X", file_stmt(kVClose, "TST", "FKEY", {'X'}), nullptr, nullptr, "102760"},
      {"SCRATCH FAIL 3", file_stmt(kVScratch, "TST", "FKEY", {3}), "SCRATCH", "fail", "3"},
      {"WRITE FAIL 4", file_stmt(kVWrite, "TST", "FKEY", {4}), nullptr, nullptr, "102630"},
      {"IF EXIST FAIL 4", file_stmt(kVIfExist, "TST", "FKEY", {4}), nullptr, nullptr, "102630"},
      {"IF EXIST unknown, FAIL 4", file_stmt(kVIfExist, "XYZ", "FKEY", {4}), nullptr, nullptr, "102630"},
      {"READ HOLD 0", read_stmt(kVRead, "FKEY", 0, 0, "FK CODE"), "READ", "hold", "0"},
      {"READ HOLD 1", read_stmt(kVRead, "FKEY", 1, 0, "FK CODE"), "READ", "hold", "64"},
      {"READ HOLD 2", read_stmt(kVRead, "FKEY", 2, 0, "FK CODE"), "READ", "hold", "192"},
      {"READ HOLD 3", read_stmt(kVRead, "FKEY", 3, 0, "FK CODE"), nullptr, nullptr, "102670"},
      {"READ FAIL 4", read_stmt(kVRead, "FKEY", 0, 4, "FK CODE"), nullptr, nullptr, "102630"},
      {"READNEXT HOLD 2", read_stmt(kVReadNext, "FKEY", 2, 1, ""), "READNEXT", "hold", "192"},
      {"BEG READ HOLD 1", beg_read("FKEY", "", 1), "BEG_READ", "hold", "64"},
      {"BEG READ HOLD 3", beg_read("FKEY", "", 3), nullptr, nullptr, "102670"},
  };
  for (const option_case &c : cases) {
    // A read loop is closed.
    std::vector<stmt> v = {c.s};
    // Without its END READ the loop's exit would stay 0:0 and the decoder would complain. A
    // refused BEG READ gets no END READ, since one with no loop to close reports 101300 and would
    // spoil the comparison with a single error.
    if (get_u16le(c.s.rec + dstmt::kVerb) == kVBegRead && c.inst != nullptr) v.push_back(end_read("FKEY"));
    run(v);
    if (c.inst == nullptr) {
      EXPECT_EQ(h->errors(), c.want) << c.what;
      EXPECT_FALSE(ok) << c.what;
    } else {
      EXPECT_EQ(value(find(c.inst), c.field), c.want) << c.what;
      EXPECT_EQ(h->errors(), "") << c.what;
    }
  }
}

TEST_F(FileStmts, EachVerbSetsItsAccessBitsAndTheUpdateOptionInItsProcessTypes) {
  struct access_case {
    stmt s;
    u8 type;
    // The sum of the kAcc bits: OPEN and CREATE ask for all four, 1 + 2 + 4 + 8 = 15, while IF
    // EXIST asks for none.
    u8 access;
    u32 open;
    u8 report;  // the open-failure report flag after the compile
    u8 upd;     // the module's primary-file update flag
  };
  // The open option and the update flag do not go together. WRITE in type 3 sets the option alone,
  // REWRITE in type 9 the flag alone, REWRITE in type 4 and DELETE in types 5 and 7 both, and
  // DELETE in type 8 neither.
  const access_case cases[] = {
      {file_stmt(kVOpen, "TST", "FKEY", {' ', 0}), 2, 15, 0, 0, 0},
      {file_stmt(kVCreate, "TST", "FKEY", {' ', 0}), 2, 15, 0, 0, 0},
      {file_stmt(kVIfExist, "TST", "FKEY", {0}), 2, 0, 0, 0, 0},
      {read_stmt(kVRead, "FKEY", 0, 0, "FK CODE"), 2, 1, 0, 1, 0},
      {read_stmt(kVReadNext, "FKEY", 0, 0, ""), 2, 1, 0, 1, 0},
      {file_stmt(kVWrite, "TST", "FKEY", {0}), 2, 2, 0, 1, 0},
      {file_stmt(kVWrite, "TST", "FKEY", {0}), 3, 2, kOpenUpdate, 1, 0},
      {file_stmt(kVRewrite, "TST", "FKEY", {0}), 4, 4, kOpenUpdate, 1, 1},
      {file_stmt(kVRewrite, "TST", "FKEY", {0}), 2, 4, 0, 1, 0},
      {file_stmt(kVRewrite, "TST", "FKEY", {0}), 9, 4, 0, 1, 1},
      {file_stmt(kVDelete, "TST", "FKEY"), 5, 8, kOpenUpdate, 1, 1},
      {file_stmt(kVDelete, "TST", "FKEY"), 7, 8, kOpenUpdate, 1, 1},
      {file_stmt(kVDelete, "TST", "FKEY"), 8, 8, 0, 1, 0},
      {scan_stmt("A10", "FK NAME"), 2, 1, 0, 0, 0},
  };
  for (const access_case &c : cases) {
    run({c.s}, c.type);
    const std::string what = render(code.front()) + " in type " + std::to_string(c.type);
    const u8 *f = cfi("FKEY");
    ASSERT_NE(f, nullptr) << what;
    EXPECT_EQ(f[46], c.access) << what;
    // Just the update bit is compared, so other open options the file's record may carry do not
    // matter.
    EXPECT_EQ(get_u32le(f + 48) & kOpenUpdate, c.open) << what;
    EXPECT_EQ(f[velt::cfi_rec::kOne], c.report) << what;
    EXPECT_EQ(h->m->pcf_upd, c.upd) << what;
  }
  // REWRITE of another file in an inquiry leaves the update flag alone.
  run({file_stmt(kVRewrite, "TST", "FNUM", {0})}, 9);
  EXPECT_EQ(h->errors(), "");
  EXPECT_EQ(h->m->pcf_upd, 0);
}

TEST_F(FileStmts, FilesTheStatementCannotTakeAreRefused) {
  struct refusal {
    stmt s;
    const char *err;
  };
  // Each statement is compiled alone, so the error text must be exactly one number. IF EXIST
  // stands here for its class check: it accepts an unknown file, but a known file of another class
  // is still refused with 103330.
  const refusal cases[] = {
      {file_stmt(kVRewrite, "TST", "FVAR", {0}), "102780"},
      {file_stmt(kVDelete, "TST", "FONE"), "102590"},
      {file_stmt(kVDelete, "TST", "FNUM"), "102590"},
      {read_stmt(kVReadNext, "FONE", 0, 0, ""), "102740"},
      {read_stmt(kVRead, "FONE", 0, 0, "FONE A"), "102860"},
      {read_stmt(kVReadNext, "FNUM", 0, 0, "FN BIN"), "102980"},
      {read_stmt(kVRead, "FKEY", 0, 0, "FK NOTE"), "103000"},
      {read_stmt(kVRead, "FKEY", 0, 0, "WHEN"), "103000"},
      {read_stmt(kVReadNext, "FKEY", 0, 0, "CODE A"), "103000"},
      {read_stmt(kVRead, "FNUM", 0, 0, "FN PD"), "103010"},
      {file_stmt(kVWrite, "TST", "FCLASS3", {0}), "103330"},
      {file_stmt(kVClose, "TST", "FCLASS3"), "103330"},
      {file_stmt(kVWrite, "TST", "NOFILE", {0}), "102450"},
      {file_stmt(kVIfExist, "TST", "FCLASS3", {0}), "103330"},
  };
  for (const refusal &c : cases) {
    run({c.s});
    // A refused statement can leave no instruction at all, so an empty one stands in for the
    // failure message.
    EXPECT_EQ(h->errors(), c.err) << render(code.empty() ? inst{} : code.front());
    EXPECT_FALSE(ok) << c.err;
  }
}

TEST_F(FileStmts, AnUnknownApplicationCompilesIntoAbortAndIfExistIntoTheUnknownFlag) {
  // One set of option bytes serves all these verbs; the 7 is a valid range operator for BEG AT.
  // The compile succeeds without an error, and the ABORT takes the place of the statement's own
  // instruction.
  for (u16 verb : {kVOpen, kVClose, kVRead, kVDelete, kVBegAt, kVBegRead, kVEndRead}) {
    run({file_stmt(verb, "XYZ", "FKEY", {7, 0})});
    EXPECT_TRUE(ok) << verb;
    EXPECT_EQ(h->errors(), "") << verb;
    EXPECT_EQ(brief(), "ABORT msg=102260") << verb;
  }
  // XYZ is an unknown application, TST a known one without the file. Both give the same
  // instruction, with no control area (ctl=0) and the unknown flag set, so the question is left to
  // the run.
  for (const char *ap : {"XYZ", "TST"}) {
    run({file_stmt(kVIfExist, ap, "NOFILE", {1})});
    EXPECT_TRUE(ok) << ap;
    EXPECT_EQ(h->errors(), "") << ap;
    EXPECT_EQ(brief(), "IF_EXIST shift=10 ctl=0 fail=1 unknown=1") << ap;
  }
  run({file_stmt(kVIfExist, "TST", "FKEY", {0})});
  EXPECT_EQ(value(find("IF_EXIST"), "unknown"), "0");
  // A known file must name a real control area, since 0 is what the unknown case carries.
  EXPECT_NE(value(find("IF_EXIST"), "ctl"), "0");
}

TEST_F(FileStmts, ReadTakesARecordNumberOrAKeyAndReadNextTheCurrentKey) {
  // A literal record number is a constant; a binary field its address.
  run({read_stmt(kVRead, "FNUM", 0, 0, "12")});
  EXPECT_EQ(h->errors(), "");
  // The READ is left out of the brief text and its key fields are checked separately. A record
  // number is passed as a key of 4 bytes.
  EXPECT_EQ(brief({"READ"}), "CNST_1 cnst=1");
  EXPECT_EQ(value(find("READ"), "klen") + " " + value(find("READ"), "ktype"), "4 5");
  run({read_stmt(kVRead, "FNUM", 0, 0, "FN BIN")});
  EXPECT_EQ(h->errors(), "");
  ASSERT_NE(find("IRA_1"), nullptr);
  // The address load comes first and READ directly after it, so no conversion stands between them
  // for a binary field.
  EXPECT_EQ(code[1].name, "READ");
  // A key: its element's length, offset and number, no load.
  run({read_stmt(kVRead, "FKEY", 0, 2, "FK NAME")});
  // FK CODE, key 0, takes the record's first 6 bytes, which puts FK NAME, key 1, at offset 6 with
  // length 10.
  EXPECT_EQ(brief(), "READ shift=10 ctl=2 klen=10 koff=6 knum=1 ktype=1 hold=0x0 fail=2");
  // READNEXT without a key goes on with the current one.
  run({read_stmt(kVReadNext, "FKEY", 0, 0, "")});
  const inst *n = find("READNEXT");
  ASSERT_NE(n, nullptr);
  // The four values are joined without blanks: flag 1, then length, offset and key number all 0.
  EXPECT_EQ(value(n, "flag") + value(n, "klen") + value(n, "koff") + value(n, "knum"), "1000");
  EXPECT_NE(n->get("range"), 0u);
  // The range is a data location of its own; naming the control area twice would pass the check
  // for zero above.
  EXPECT_NE(n->get("range"), n->get("ctl"));
  run({read_stmt(kVReadNext, "FKEY", 1, 0, "FK NAME")});
  // With a key named the flag is 0 and the key number 1, the reverse of the case without a key.
  EXPECT_EQ(value(find("READNEXT"), "flag") + value(find("READNEXT"), "knum"), "01");
  // DELETE and CLOSE carry no result shift.
  run({file_stmt(kVDelete, "TST", "FKEY")});
  EXPECT_EQ(brief(), "DELETE ctl=2");
  EXPECT_EQ(find("DELETE")->size, 8);
}

TEST_F(FileStmts, OpenOfAPathFileNamesTheRuntimesOldPathFile) {
  run({file_stmt(kVOpen, "0DO", "DOFILE", {' ', 0})});
  EXPECT_EQ(h->errors(), "");
  const u8 *old = cfi("OLDPATH", "0LA");
  const u8 *own = cfi("DOFILE", "0DO");
  ASSERT_NE(old, nullptr);
  ASSERT_NE(own, nullptr);
  // The instruction carries two control areas: the old path file's, found under application 0LA,
  // and that of the file the statement names.
  EXPECT_EQ(find("OPEN")->get("old"), get_u32le(old + velt::cfi_rec::kCtlIra));
  EXPECT_EQ(find("OPEN")->get("ctl"), get_u32le(own + velt::cfi_rec::kCtlIra));
  // The old path file is just read, hence access bit 1. The path file itself gets no access bits
  // from its OPEN, unlike FKEY, whose OPEN sets all four.
  EXPECT_EQ(old[46], 1);
  EXPECT_EQ(own[46], 0);
  // Another application's OPEN names none.
  run({file_stmt(kVOpen, "TST", "FKEY", {' ', 0})});
  EXPECT_EQ(find("OPEN")->get("old"), 0u);
}

class NoOldPath : public FileStmts {
 protected:
  void SetUp() override {
    // This has to come before the base SetUp, which passes the flag on when it creates the files.
    oldpath = false;
    FileStmts::SetUp();
  }
};

TEST_F(NoOldPath, OpenOfAPathFileWithoutTheOldPathFileIsRefused) {
  run({file_stmt(kVOpen, "0DO", "DOFILE", {' ', 0})});
  // The number is the one for an unknown file, though here it is the old path file that cannot be
  // found. The statement is refused before an OPEN is emitted.
  EXPECT_EQ(h->errors(), "102450");
  EXPECT_EQ(find("OPEN"), nullptr);
}

TEST_F(FileStmts, RangesTakeTheirOperatorAndValue) {
  struct range_case {
    stmt s;
    const char *want;  // the BEG_AT or END_AT without ctl, or the error
  };
  // Operator 7 gives option 0 and operator 8 option 16; 9 is refused. A single field is one
  // segment at offset 0, because the register holds the field's own address. For a numbered file
  // the value becomes a 4-byte number, so FN PD is accepted here although READ refuses it as a
  // record number.
  const range_case cases[] = {
      {at_stmt(kVBegAt, "FKEY", 8, "TST", "FK CODE"), "len=6 opt=16 n=1 0:6"},
      {at_stmt(kVEndAt, "FKEY", 7, "TST", "FK CODE"), "len=6 opt=0 n=1 0:6"},
      {at_stmt(kVBegAt, "FKEY", 9, "TST", "FK CODE"), "102680"},
      {at_stmt(kVBegAt, "FONE", 7, "TST", "FONE A"), "102740"},
      {at_stmt(kVEndAt, "FNUM", 7, "TST", "A4"), "103010"},
      {at_stmt(kVEndAt, "FNUM", 7, "TST", "FN PD"), "len=4 opt=0 n=1 0:4"},
      {at_stmt(kVBegAt, "FCLASS3", 7, "TST", "FC3 A"), "103330"},
      // A group: its members' segments in record order, an occurrence and
      // a date half each, none for the nested header or the end.
      {at_stmt(kVBegAt, "FKEY", 7, "TST", "FK GRP"), "len=16 opt=0 n=5 20:3 23:3 26:2 28:4 32:4"},
      // A group whose last member is missing: the verb's message.
      {at_stmt(kVBegAt, "FKEY", 7, "TST", "FK BADG"), "101000"},
      {at_stmt(kVEndAt, "FKEY", 7, "TST", "FK BADG"), "101270"},
      // The interpreter's key buffers take 250 segments and 255 bytes.
      {at_stmt(kVBegAt, "FWIDE", 7, "TST", "FW SEGS"), "101000"},
      {at_stmt(kVEndAt, "FWIDE", 7, "TST", "FW BYTES"), "101270"},
  };
  for (const range_case &c : cases) {
    run({c.s});
    // A case emits at most one of the two instructions. With neither, the error text is compared
    // instead, so one column serves accepted and refused cases.
    const inst *i = find("BEG_AT") != nullptr ? find("BEG_AT") : find("END_AT");
    const std::string got =
        i == nullptr ? h->errors()
                     : "len=" + value(i, "len") + " opt=" + value(i, "opt") + " n=" + value(i, "n") + " " + segments(i);
    EXPECT_EQ(got, c.want) << c.want;
    EXPECT_EQ(ok, i != nullptr) << c.want;
  }
  // The largest group that still fits: 250 members of one byte reach the segment limit and stay
  // under the 255 bytes.
  run({at_stmt(kVBegAt, "FWIDE", 8, "TST", "FW MAX")});
  ASSERT_NE(find("BEG_AT"), nullptr) << h->errors();
  EXPECT_EQ(value(find("BEG_AT"), "n") + " " + value(find("BEG_AT"), "len"), "250 250");
  EXPECT_EQ(segments(find("BEG_AT")).substr(0, 11), "0:1 1:1 2:1");
  // The value's address is in register 1: the field's, or for a group the
  // record area of its file.
  run({at_stmt(kVBegAt, "FKEY", 7, "TST", "FK GRP")});
  ASSERT_EQ(code.front().name, "IRA_1");
  // Group segments count their offsets from the start of the record, FK GRP's first being 20, so
  // the register must hold the record area and not the group's own address.
  EXPECT_EQ(code.front().get("ira"), get_u32le(cfi("FKEY") + velt::cfi_rec::kRecIra));
}

TEST_F(FileStmts, ReadLoopsLeaveToTheInstructionAfterTheirEndRead) {
  run({beg_read("FKEY", "FK NAME", 1), stmt(kVTrap), end_read("FKEY")});
  EXPECT_EQ(h->errors(), "");
  // TRAP is left out of the text but still takes up room. END_READ is 8 bytes long and starts at
  // 1:52, so the loop leaves to 1:60.
  EXPECT_EQ(brief({"TRAP"}),
            "IRA_1 ira=3; BEG_READ_START ctl=2 range=4 klen=10 koff=6 knum=1; BEG_READ ctl=2 range=4 exit=1:60 "
            "hold=0x40; END_READ range=4");
  EXPECT_EQ(find("BEG_READ")->get("exit"), after("END_READ"));
  // Over a page break: the exit is written into the earlier page.
  std::vector<stmt> s = {beg_read("FKEY")};
  // Enough instructions to fill the first page. The two page checks below prove that the loop
  // really crosses the break; without them the exit check could pass within one page.
  for (int n = 0; n < 520; ++n) s.push_back(stmt(kVTrap));
  s.push_back(end_read("FKEY"));
  run(s);
  EXPECT_EQ(h->errors(), "");
  EXPECT_EQ(find("BEG_READ")->at.page, 1);
  EXPECT_EQ(find("END_READ")->at.page, 2);
  EXPECT_EQ(find("BEG_READ")->get("exit"), after("END_READ"));
}

TEST_F(FileStmts, BegReadsOfOneFileShareTheirEndRead) {
  // Two loops, one END READ; a second END READ has nothing left to close.
  run({beg_read("FKEY"), beg_read("FKEY"), end_read("FKEY"), end_read("FKEY")});
  // The text is error number, then statement sequence: the fourth statement, at 400, is the one
  // refused.
  EXPECT_EQ(h->errors(true), "101300@400");
  // The second END READ still emits its instruction although it is reported, so both are counted.
  EXPECT_EQ(count("END_READ"), 2u);
  std::vector<u32> exits;
  for (const inst &i : code)
    if (i.name == "BEG_READ") exits.push_back(i.get("exit"));
  ASSERT_EQ(exits.size(), 2u);
  // The address is taken after the first END_READ, the one that closed both loops.
  EXPECT_EQ(exits[0], after("END_READ"));
  EXPECT_EQ(exits[1], exits[0]);
  // END READ of another file leaves the open one waiting.
  run({beg_read("FKEY"), end_read("FNUM")}, 2, "1:20 BEG_READ exit=0:0 names no instruction");
  EXPECT_EQ(h->errors(), "101300");
  EXPECT_EQ(find("BEG_READ")->get("exit"), 0u);
  // False means a loop was still open. The call also reports 101020 and empties the list, so it
  // must come after the check of the errors.
  EXPECT_FALSE(sc_read_left(h->sc));
}

TEST_F(FileStmts, ReadLoopsRefuseFilesAndKeysTheyCannotTake) {
  struct refusal {
    stmt s;
    const char *err;
  };
  // A file of one record is refused by BEG READ and END READ alike, with a number of their own,
  // 102990, where READNEXT and the ranges give 102740.
  const refusal cases[] = {
      {beg_read("FNUM", "FN BIN"), "102980"},  {beg_read("FONE"), "102990"},   {end_read("FONE"), "102990"},
      {beg_read("FKEY", "FK NOTE"), "103000"}, {beg_read("NOFILE"), "102450"}, {end_read("FCLASS3"), "103330"},
  };
  for (const refusal &c : cases) {
    run({c.s});
    EXPECT_EQ(h->errors(), c.err);
  }
  // A numbered file loops without a key.
  run({beg_read("FNUM"), end_read("FNUM")});
  EXPECT_EQ(h->errors(), "");
}

// This goes through the whole module build, because an open loop is reported only at the end of
// the module's statements, which the harness of the other tests does not reach.
TEST(FileStmtsBuild, ABegReadLeftOpenFailsTheModulesCompile) {
  ASSERT_NO_FATAL_FAILURE(pc_procs::application());
  ASSERT_NO_FATAL_FAILURE(dd_testing::file_statements());
  const stmt a = beg_read("FKEY").owner(2, "OPEN LOOP");
  const stmt b = beg_read("FKEY").owner(2, "CLOSED LOOP");
  const stmt c = end_read("FKEY").owner(2, "CLOSED LOOP");
  // The two procedures are written together and differ by owner. The END READ belongs to CLOSED
  // LOOP, so it must not close the loop of OPEN LOOP.
  ASSERT_NO_FATAL_FAILURE(write_stmts({header_of(a), a, header_of(b), b, c}));
  pc_run::built open = pc_run::build(pc_procs::proc(2, "OPEN LOOP"));
  EXPECT_EQ(open.ok, 0);
  EXPECT_EQ(open.errs.substr(0, 7), "101020:") << open.errs;
  EXPECT_EQ(open.errs.find(" "), std::string::npos) << open.errs;
  pc_run::built closed = pc_run::build(pc_procs::proc(2, "CLOSED LOOP"));
  EXPECT_EQ(closed.ok, 1) << closed.errs;
}

TEST_F(FileStmts, ScanGeneratesTheRoutineThatTakesThePickedRecord) {
  run({scan_stmt("A10", "FK NAME")});
  ASSERT_GE(code.size(), 5u);
  const inst &scan = code.front();
  EXPECT_EQ(scan.name, "SCAN");
  // The routine starts directly after SCAN, and the exit lies past the END statement that closes
  // it.
  EXPECT_EQ(scan.get("start"), code[1].at.page | static_cast<u32>(code[1].at.off) << 16);
  EXPECT_EQ(scan.get("exit"), after("END_STMT"));
  // The scan option's file name against the scanned file's.
  u8 opt[velt::celem_rec::kLen];
  ASSERT_TRUE(pc_fld("0LA", "SCANOPT FI NAM        ", 0, opt, h->pc));
  // The rendered line begins with the instruction's address; cutting at the first blank leaves the
  // name and operands to compare.
  EXPECT_EQ(render(code[1]).substr(render(code[1]).find(' ') + 1),
            "IRA_1 ira=" + std::to_string(get_u32le(opt + velt::celem_rec::kIra)));
  EXPECT_EQ(code[2].name, "CNST_2");
  // The constant is FKEY filled with blanks to eight characters, in hex, which is also why
  // SCAN_TST compares 8 bytes.
  EXPECT_NE(sc_testing::cnst(h->m).find("464b455920202020"), std::string::npos);
  EXPECT_EQ(code[3].name, "SCAN_TST");
  EXPECT_EQ(code[3].get("len"), 8u);
  // The scan move: the column of the picked scan record.
  EXPECT_EQ(code[5].name, "IRA_SCAN");
  // FK NAME's offset in the record, the same 6 as in READ's key.
  EXPECT_EQ(code[5].get("off"), 6u);
  // SCAN_TST skips to the END statement of the routine.
  const inst *end = find("END_STMT");
  ASSERT_NE(end, nullptr);
  // When the picked record is of another file, the move and the DISPLAY are both skipped and the
  // target keeps its value.
  EXPECT_EQ(code[3].get("target"), end->at.page | static_cast<u32>(end->at.off) << 16);
  // The target shown again, once DISPLAY compiles.
  if (cmpl_fns[kVDisplay] != cmpl_unbuilt) {
    EXPECT_TRUE(ok) << h->errors(true);
    EXPECT_EQ((end - 1)->name, "DSPL_DEF");
  }
}

TEST_F(FileStmts, TheScanRoutinesStatementsFollowTheScan) {
  // The sequence, context and keys are given distinct values, so that a part wrongly copied or
  // dropped shows in the comparisons.
  stmt s = scan_stmt("WLIST", "FK NAME", "TST", 3).seq(700).ctx(5, 6, 7, 8).keys(4, "AB", "CDE");
  u8 gen[3][dstmt::kLen];
  scan_stmts(s.rec, gen);
  const u16 verbs[3] = {66, 28, 29};
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(get_u16le(gen[i] + dstmt::kVerb), verbs[i]);
    // The generated statements take the numbers right after the SCAN: 701, 702 and 703 for 700. An
    // error in one of them can so be told from an error in the SCAN.
    EXPECT_EQ(get_u32le(gen[i] + dstmt::kSeq), 701 + i);
    EXPECT_EQ(gen[i][dstmt::kEp], 46);
    EXPECT_EQ(std::memcmp(gen[i], s.rec, dstmt::kCtx36 + 1), 0) << i;
    EXPECT_TRUE(ut_is_all(gen[i] + dstmt::kTf, ' ', 5)) << i;
  }
  // The move keeps both 30-byte field references of the SCAN, target and scanned field; DISPLAY
  // takes the first alone.
  EXPECT_EQ(std::memcmp(gen[0] + dstmt::kOps, s.rec + dstmt::kOps, 60), 0);
  // DISPLAY shows the target at the appearance of its occurrence.
  EXPECT_EQ(std::memcmp(gen[1] + dstmt::kOps, s.rec + dstmt::kOps, 30), 0);
  // The occurrence given to the SCAN, 3, follows the target's reference as a 16-bit number.
  EXPECT_EQ(get_u16le(gen[1] + dstmt::kOps + 30), 3);
  EXPECT_EQ(get_u16le(gen[1] + dstmt::kOps + 32), 0);
  EXPECT_TRUE(ut_is_all(gen[2] + dstmt::kOps, ' ', 64));
}

TEST_F(FileStmts, ScanRefusesALiteralAndAbortsOnAnUninstalledApplication) {
  stmt lit(kVScan);
  // The literal stands in the second operand, at byte 30, where a SCAN needs a field to pick from.
  lit.ref(0, "TST", "A10").lit(30, "X");
  run({lit});
  EXPECT_EQ(h->errors(), "102360");
  run({scan_stmt("A10", "FK NAME", "XYZ")});
  EXPECT_TRUE(ok);
  EXPECT_EQ(h->errors(), "");
  EXPECT_EQ(brief(), "ABORT msg=102260");
  // A generated statement that fails fails the SCAN: the move into a field
  // of no type.
  run({scan_stmt("SCNONE", "FK NAME")});
  EXPECT_FALSE(ok);
  // The SCAN is at 100, so 101 is the generated move. The number is searched for and not compared,
  // because other generated statements may add errors of their own.
  EXPECT_NE(h->errors(true).find("101690@101"), std::string::npos) << h->errors(true);
}

// ---- The named fixtures ----

TEST(FileStmtsScdump, Fixtures) {
  // Both texts must occur in the tool's output. In read-open the loop leaves to 1:88, just after
  // the first END_READ at 1:80; the second END_READ stands there, and its statement is the one
  // reported at 400.
  static const struct {
    const char *name, *has, *result;
  } cases[] = {
      {"files", "1:20 READ shift=10 ctl=2 klen=6 koff=0 knum=0 ktype=1 hold=0x40 fail=0\n1:44 REWRITE ",
       "RESULT compiled"},
      {"read-loop", "1:8 BEG_AT ctl=2 len=16 opt=0 n=5\n", "RESULT compiled"},
      {"read-open", "1:60 BEG_READ ctl=2 range=3 exit=1:88 hold=0x0\n1:80 END_READ range=3\n1:88 END_READ",
       "ERRORS 101300@400"},
      // The routine's DISPLAY comes from the verb table's row: the addresses
      // after it are not pinned here.
      {"scan", "1:24 CNST_2 cnst=1\n1:32 SCAN_TST target=", "1:52 IRA_SCAN reg=2 off=6\n"},
  };
  for (const auto &c : cases) {
    // The error stream is joined to the output, so the tool's complaints appear in the message
    // when a text is not found.
    std::FILE *p = popen((std::string(VELT_SCDUMP) + " --fixture " + c.name + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    EXPECT_NE(out.find(c.has), std::string::npos) << out;
    EXPECT_NE(out.find(c.result), std::string::npos) << out;
  }
}

}  // namespace
