// The statement compiler's test kit: exact statement records and their
// STMT design file on native files, a fixture application, a harness that
// compiles one owner's statements into a prepared module, and a decoder of
// the module's instruction pages, TOC, trap and constant records.
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <string>
#include <vector>

#include "compile/sc.h"
#include "core/base.h"
#include "process/pc.h"
#include "process/testing/pc_testing.h"

namespace sc_testing {

// ---- Statement records ----

// One STMT record, blank except for what is set: owner (type 2, "TPROC"),
// event point 1, sequence 0 (the writer numbers statements 100, 200, ...
// when it is 0), five blank condition columns, the verb.
class stmt {
 public:
  explicit stmt(u16 verb, const char *tf = "     ");
  stmt &owner(u8 type, const char *name);
  stmt &ep(u8 ep);
  stmt &seq(u32 seq);
  // The context fields of the group (offsets 32, 36, 37, 40) and the key
  // fields at 31, 38 and 45.
  stmt &ctx(u32 c32, u8 c36 = 0, u8 c37 = 0, u32 c40 = 0);
  stmt &keys(u8 k31, const char *k38, const char *k45);
  // Operands, at offsets of the 64-byte operand area: a field reference
  // (occurrence, occurrence kind, application, name), a literal constant
  // (blank application), a label or other text of the given width, bytes.
  stmt &ref(u32 at, const char *ap, const char *name, i16 occ = 0, u16 kind = 0);
  stmt &occ_var(u32 at, const char *ap, const char *name, const char *var);
  stmt &lit(u32 at, const char *text);
  stmt &text(u32 at, const char *t, u32 width);
  stmt &raw(u32 at, const std::vector<u8> &bytes);
  u8 rec[dstmt::kLen];
};

// The verbs the tests use by name.
inline constexpr u16 kVComment = 0;
inline constexpr u16 kVTrap = 80;
inline constexpr u16 kVHeader = 86;
inline constexpr u16 kVNoTrace = 47;

// A group header (verb 86, sequence 0) for the statement's group.
stmt header_of(const stmt &s);

// Writes the statements into application TST's STMT design file (made
// when missing, with its SYSDIR record), numbering those without sequence.
void write_stmts(const std::vector<stmt> &stmts, const char *ap = "TST", const char *ver = "00");

// ---- The fixture application ----

// The data root with 0LA's predefined files and fields, test application
// TST of dict/testing and the compiler's additions:
//   0LA's predefined records and work fields of dict/pdf.def (A to Z
//     packed work variables, AI to ZI 4-byte binaries, TEXT AT POSITION a
//     2-byte binary, ALTERNATE IMAGE NUMBER the byte PDF4 46, SCANOPT FI
//     NAM) and the work fields TEMP ALPHA (60 characters), TEMP BINRY
//     (binary 4) and TEMP PACKD (type 12).
//   TST file SCFILE (area 2000010, control 2000011, 38 bytes, no keys):
//     SCNUM binary 4 at 0 with null value "7", SCLIST 4 characters with 5
//     occurrences at 4, SCA13 6 characters of type 13 at 24, SCNONE
//     (type 14) at 30 and SCZERO (type 0) at 34, 4 bytes each; work
//     field WLIST (4000010, 6 characters, 5 occurrences).
//   TST file CTFILE (area 2000020, 6 bytes): group CT GROUP, CTNUM binary
//     2 at 0, CTCODE 4 characters at 2, the group end CT END, substring
//     CTSUB and synonym CTSYN of CTCODE; file CTBADF (area 2000022):
//     CTBAD (2 characters, no occurrences: no reference compiles) and CTOK
//     (4 characters at 2).
//   TST work fields of the field statements (from 4000020): alpha A4, A5, A6, A10,
//     A12, AMSK (10, mask "XXX-XXX"), ALEFT, AJUST,
//     ARIGHT, ACENTRE (alignment 1 to 4), AWRAP (word wrap), AGROUP (a
//     group header of 10), AT1 (1); binary B1S (1 byte signed, 2 digits),
//     B1U (1 unsigned, 1 digit), B2U (2 unsigned, 3.1), B4S (4 signed,
//     7.2), B4N (4 signed, null value "0"), B4F (4 unsigned, 0.2); packed
//     P5 (7.2), P5D3 (5 bytes, 6.3), P8 (13.2); logic L; work variable V;
//     dates DDATE and DDATE2 ("~5Z/~6Z/~8Z~7Z", 8..5, alpha 10), DYMD
//     (8..5, alpha 8), DTIME (4..3, "~4Z:~3Z"), DAMPM (4..3 with an AM/PM
//     word), DJUL (Julian, type 3), DFULL (alpha 8..1), DBIN (binary
//     8..1), DPD (packed 8..5), DUNIV (universal);
//     of the arithmetic and date statements B8S (8 bytes signed, 15.2), P52
//     (packed 4 bytes, 5.2), AT2 (alpha type 2, 10), A300 (300 characters),
//     DYM (year-month, alpha 6), DMD (month-day, alpha 4).
//   0LA files QPARM, QSLCT, QSORT and QTAG and TST's work field HUE
//     (query_files).
// Its files are written once a build tree, by velt_fixture_root into
// kFixtureRoot there, and each test starts on a copy of them; where that
// root is missing, fixture_app writes them itself (build_fixture_app).
void fixture_app();
inline constexpr const char *kFixtureRoot = "compile/testing/fixture_root";
void build_fixture_app();
// 0LA's FILE records of the query files, of the catalogue's lengths; TST's
// work field HUE, 10 characters, an alpha token element of domain COLOUR
// (which keeps the token's text).
void query_files();
// 0AD's FILE and ELEMENT records of a design file of the dictionary (its
// open checks them), as the dictionary's own entries of the other design
// files.
void dictionary_entry(const char *file, u32 elem_no);
// PROCESS records of the processes (subroutine processes by default), each
// with a stamp of its own; a second application TS2 with work field T2A;
// work fields of TST with range limits (packed 5 bytes, 7 digits): RHIGH
// (high "100", operator 4, label "HIGH LIMIT"), RNONE (none), RALL (low 2
// "10", high 4 "90", domain 6 "50").
void write_procs(const std::vector<std::string> &names, u8 type = 6, const char *ap = "TST", const char *ver = "00");
void second_application();
void range_fields();
// A query process of TST (type 5) with frame 1/1 (sort limit 1), a child
// of it (identifier 1, menu "ORDER LINES") constrained on the whole unique
// key of CHF (dict/testing/dd_select.h, whose files it writes) by two SELECT
// records (CHF A from occurrence 2 of PAR OCC with the entry flag, CHF B
// the constant "7"), a default selection (ORD NO against "A100") and a sort
// by ORD LINE; its PROCESS record, saved by option "1" with the stamps
// {day, 1} and {day, 2}, written and returned. Needs the compile driver's
// fixture (process/testing/pc_procs.h).
std::vector<u8> child_query_process(const char *name = "CHLDQRY", u32 day = 9100);
// What velt_scdump (the program's path) --build prints for the TST process
// of the test's data root, standard error included.
std::string scdump_build(const char *program, u8 type, const char *name);

// ---- The harness ----

// A prepared compile of a TST process (pc_prep done), compiling one owner's
// statements from the STMT file with sc_cmpl.
struct harness {
  explicit harness(u8 type = 2, const char *name = "TPROC", const char *ap = "TST", const char *ver = "00");
  ~harness();
  // Compiles the statements of the owner (its records copied in key order
  // into a memory statement file, positioned on the first). false when
  // sc_cmpl answered false; no statement of the owner fails the test. With
  // copy 1 the statements compile as those of an included subroutine.
  bool compile(u8 owner_type = 2, const char *owner = "TPROC", u8 copy = 0);
  // The compile errors recorded by this compile, "number" each, blank
  // separated; with_seq adds "@sequence" of the statement.
  std::string errors(bool with_seq = false) const;

  pc_testing::compile *c = nullptr;
  pc_blk *pc = nullptr;
  em *m = nullptr;
  sc_blk *sc = nullptr;
  u8 *rec = nullptr;  // the statement file's record buffer
  char ap[4];
  char ver[3];
};

// ---- The decoder ----

struct field {
  std::string name;
  char kind;  // 'd' decimal, 'i' signed, 'x' hex, 'a' address, 't' text
  u32 value;
  std::string text;
};
struct inst {
  inst_addr at;
  u16 opcode;
  std::string name;
  u16 size;
  std::vector<field> fields;
  // The field's value; 0xFFFFFFFF when there is none of that name.
  u32 get(const char *n) const;
};
// The instructions of pages 1 to end's page, the last one ending at end;
// *err receives the first fault (odd opcode, a number without a row, code
// past 2016, a page before the last not ending in BNB to the next page's
// offset 0, an address that names no instruction) or stays empty.
std::vector<inst> decode(const em *m, inst_addr end, std::string *err);
// One instruction a line: "page:offset NAME field=value ...", decimal
// numbers, hexadecimal masks, quoted texts; an address of page 0xFFFF is
// "none", 0xFFFFFFFF "undefined".
std::string render(const std::vector<inst> &code);
std::string render(const inst &i);
// The module's TOC, trap and constant records, one a line:
//   "TOC ep=E grp=G owner=O first=F last=L" (ep Q for included code),
//   "TRAP page:offset seq=S ep=E grp=G", "CNST n len=L hex".
std::string toc(const em *m);
std::string traps(const em *m);
std::string cnst(const em *m);
// Everything: pages (or the decoder's fault), TOC, traps, compile errors.
std::string dump(const harness &h);

// ---- Named fixtures of velt_scdump and the tests ----

struct named {
  const char *name;
  const char *what;
  std::vector<stmt> (*stmts)();
};
const std::vector<named> &fixtures();

// ---- The arithmetic and date statements (sc_fix_arith.cpp) ----

inline constexpr u16 kVCalc = 12;
inline constexpr u16 kVCompute = 20;
inline constexpr u16 kVDateAdd = 23;
inline constexpr u16 kVDateBtw = 24;
inline constexpr u16 kVSetDate = 70;
inline constexpr u16 kVSetDay = 71;
inline constexpr u16 kVSetMnth = 72;
inline constexpr u16 kVTotal = 78;
// CALC into the work variable dst (a letter, then 'I' or a blank) of the
// given kind, with the expression text.
stmt calc_stmt(const char *dst, const char *text, u16 kind = 1);
// COMPUTE or TOTAL of TST fields (the source of src_ap) with the operator.
stmt compute_stmt(u16 verb, const char *dst, const char *src, char oper, const char *src_ap = "TST");
// A date statement of TST fields a and b (none when null) with the unit or
// option character.
stmt date_stmt(u16 verb, const char *a, const char *b, char unit);
// The list with the named fixtures calc-neg, compute-div and date-units.
std::vector<named> with_arith(std::vector<named> v);
// The list with the named fixtures of the generated item statements,
// item-checks and image-totals (sc_fix_screen.cpp).
std::vector<named> with_screen(std::vector<named> v);

}  // namespace sc_testing
