// The statements the item compiler generates, as named fixtures: an item's
// range checks and an image's TOTAL statements.
#include "compile/testing/sc_testing.h"

namespace sc_testing {

namespace {

// A check of B4S against the limit under the relation, as the item
// compiler writes it: occurrence 1 of the field, a literal of the limit.
stmt check(u16 verb, const char *limit, u8 relation) {
  stmt s(verb);
  s.ep(kEpRangeChecks).ref(0, "TST", "B4S", 1).lit(30, limit).raw(60, {relation});
  return s;
}

// A TOTAL of the field into itself with the operator, at event point 45,
// as the item compiler writes it for an output process (total items are
// theirs): the field's total takes the field.
stmt total(const char *field, char oper) {
  stmt s(kVTotal);
  s.owner(3, "TPROC").ep(45).ref(0, "TST", field, 1).ref(30, "TST", field, 1).raw(60, {static_cast<u8>(oper)});
  return s;
}

}  // namespace

std::vector<named> with_screen(std::vector<named> v) {
  v.push_back({"item-checks", "an item's range checks: IF B4S at least 10, AND B4S at most 90 (event point 82)", [] {
                 return std::vector<stmt>{check(38, "10", 2), check(3, "90", 4)};
               }});
  v.push_back({"image-totals", "an image's TOTAL statements: B4S plus, P5 plus (event point 45)", [] {
                 return std::vector<stmt>{total("B4S", '+'), total("P5", '+')};
               }});
  return v;
}

}  // namespace sc_testing
