// The test kit of the field instructions: fixture fields beside the
// compiler's, a process of one or a few statements whose fields are set and
// read by name in their own storage forms, the run-time error a run raised,
// and single instructions run straight through the handler table.
//
// Values in their storage forms, as put() reads them and show() writes
// them:
//   alpha     the text, blank-filled ("'AB  '" when shown)
//   logic     the byte ("1", "0", " ")
//   binary    the stored integer, signed or not as the field is ("149" in
//             a field of 2 decimals is 1.49)
//   packed    the number with the field's decimals ("12.50", "-0.01")
//   work var  "digits/decimals", the decimals signed ("1234/2", "1/-4"),
//             or a plain number ("12.5")
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "interp/ii_int.h"
#include "interp/testing/ii_testing.h"

namespace ii_ld_testing {

inline constexpr u16 kVSet = 69;
inline constexpr u16 kVOverflow = 54;
inline constexpr u16 kVCnvBin = 16;
inline constexpr u16 kVCnvText = 18;

// ii_testing::start, the fields below written into TST, and the run-time
// error catcher (the debugger's error stop, which lets every error end the
// event point as it would without a debugger).
//   B1S3 (1 byte signed, 3 digits), B1U3 (1 unsigned, 3), B2S (2 signed,
//   5), B4U (4 unsigned, 10), P10 (packed 10 bytes, 19.0), P10D5 (10 bytes,
//   14.5), P10D2 (10 bytes, 17.2), A2 (alpha 2), BTOK (binary 2, a token
//   element of domain COLOUR: RED 1, GREEN 2, BLUE 3), PK4 (packed 3
//   bytes, 2.2: its first nibble spare), PK5 (3 bytes, 3.2), BSHADE
//   (binary 2, a token element of domain SHADE: ORANGE 1, PINKISH 2,
//   RED 3), alpha A22, A23, A30 and A80, and AR30 (alpha 30, right
//   aligned).
void start();
// Leaves the error catcher.
void stop();

// The run-time error the last run raised; 0 none.
u32 last_error();

// A field of a loaded process, with its storage form.
struct fld {
  u8 *p = nullptr;
  u32 len = 0;
  u8 type = 0;
  u8 dec = 0;
  bool sign = false;
};
// Writes the value (the forms above); false when it does not read.
bool put(const fld &f, const std::string &v);
std::string show(const fld &f);

// A SET statement dst = src of TST fields (or another application's);
// src may carry an occurrence: "WLIST", 3 or a variable name.
sc_testing::stmt set(const char *dst, const char *src, const char *src_ap = "TST");
// A statement of the verb over the TST fields op1 and op2 (CNV BIN, CNV
// TEXT).
sc_testing::stmt two(u16 verb, const char *op1, const char *op2);
sc_testing::stmt set_occ(const char *dst, const char *src, i16 occ);
sc_testing::stmt set_occ_var(const char *dst, const char *src, const char *var);

// A process of the statements at event point 1, defined and loaded.
struct proc {
  explicit proc(std::vector<sc_testing::stmt> s);
  // The field by name (TST unless ap), null p when the module has none.
  fld f(const char *name, const char *ap = "TST");
  // Runs event point 1: the end status.
  u32 run();
  std::unique_ptr<ii_testing::process> p;
};

// The outcome of a row: the target shown, or "E<error> <target shown>"
// after an error.
std::string outcome(proc &pr, const char *dst, const char *dst_ap = "TST");

// A row of a table: the statement, its target and what the target holds
// before, its source (null: none to set) and its value, and the outcome
// wanted.
struct row {
  sc_testing::stmt s;
  const char *dst, *dst_v;
  const char *src, *src_v;
  const char *want;
  const char *src_ap = "TST";
};
// The outcome of the row's target after a process of the statements (the
// row's own statement when none are given) ran; TEMP ALPHA is 0LA's.
std::string run_row(const row &x, const std::vector<sc_testing::stmt> &s = {});
// Each row run and compared.
void run_rows(const row *rows, size_t n);

// ---- Single instructions through the handler table ----

// An instruction in region storage: the opcode (the odd form: nothing to
// relocate) and its operand bytes from offset 4.
struct crafted {
  crafted(u16 opcode, std::vector<u8> operands);
  u8 *at = nullptr;
  u32 size = 0;
};
// Little-endian operand bytes.
std::vector<u8> le16(u16 v);
std::vector<u8> le32(u32 v);
std::vector<u8> cat(std::initializer_list<std::vector<u8>> parts);

// A register block and call block over a zeroed process with its debugger
// block; areas of region storage for the operands.
struct bench1 {
  bench1();
  // Region storage of n bytes, zeroed.
  u8 *area(u32 n);
  // Points register i (0 to 3) at p.
  void reg(int i, const void *p);
  // Runs the instruction's handler once under a scope frame: the end
  // status (kEndNormal when the handler returned); *advanced how far the
  // program counter moved (0 when it did not).
  u32 exec(const crafted &i, i32 *advanced = nullptr);
  PCB *pcb = nullptr;
  ii_call c{};
  ii_regs *r = nullptr;
};

}  // namespace ii_ld_testing
