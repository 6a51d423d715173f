// The statements of CALC, COMPUTE, TOTAL and the date statements, and their
// named fixtures.
#include "compile/sc_arith.h"
#include "compile/testing/sc_testing.h"

namespace sc_testing {

// The kind is stored low byte first at offsets 2 and 3, right after the two-character target:
// 0x0102 becomes 02 01.
stmt calc_stmt(const char *dst, const char *text, u16 kind) {
  stmt s(kVCalc);
  s.text(0, dst, 2).raw(2, {static_cast<u8>(kind), static_cast<u8>(kind >> 8)}).text(kCalcText, text, kCalcTextLen);
  return s;
}

// The target is a field of TST, while src_ap names the application of the source. The operator
// byte at 60 follows the two operand areas at 0 and 30.
stmt compute_stmt(u16 verb, const char *dst, const char *src, char oper, const char *src_ap) {
  stmt s(verb);
  s.ref(0, "TST", dst).ref(30, src_ap, src).raw(60, {static_cast<u8>(oper)});
  return s;
}

// With b null nothing is written at 30, and the unit still goes to 60.
stmt date_stmt(u16 verb, const char *a, const char *b, char unit) {
  stmt s(verb);
  s.ref(0, "TST", a);
  if (b != nullptr) s.ref(30, "TST", b);
  s.raw(60, {static_cast<u8>(unit)});
  return s;
}

// Each entry holds a function, so its statements are built only when the fixture is called.
std::vector<named> with_arith(std::vector<named> v) {
  v.push_back({"calc-neg", "CALC A = -A*B", [] { return std::vector<stmt>{calc_stmt("A ", "-A*B")}; }});
  v.push_back({"compute-div", "COMPUTE B4S / B2U, then B4S / P5", [] {
                 return std::vector<stmt>{compute_stmt(kVCompute, "B4S", "B2U", '/'),
                                          compute_stmt(kVCompute, "B4S", "P5", '/')};
               }});
  v.push_back({"date-units", "DATE ADD B4S units '1' to '8' to DFULL", [] {
                 std::vector<stmt> s;
                 for (char unit = '1'; unit <= '8'; ++unit) s.push_back(date_stmt(kVDateAdd, "DFULL", "B4S", unit));
                 return s;
               }});
  return v;
}

}  // namespace sc_testing
