// The statement editor's fixture, also for the system applications'
// sources: application ABC version "00" and two 0LA fields, built as
// design records and compiled by the dictionary compile.
//
//   ABC CUST1 (organisation 1): C1 KEY (alpha 4, key 0), C1 DATA.
//   ABC CUST2 (organisation 2): C2 KEY (alpha 4, key 0), C2 DATA.
//   ABC CUST3 (organisation 3): CUSTOMER (alpha 20, key 0), BALANCE
//     (binary 4), NAMES (alpha 10, 5 occurrences), COLOUR (binary 1, a
//     token field of domain COLOUR, token length 10: 1 RED, 2 GREEN,
//     3 BLUE), FLAG (logic), WHEN (a binary date).
//   ABC subroutine "CALC TAX" (process type 6).
//   0LA: work fields LIMIT (binary 4) and MODE (alpha 1), no tokens.
//
// Use under ASSERT_NO_FATAL_FAILURE after dd_testing::native_root(); it
// writes 0AD's dictionary entries too.
#pragma once

namespace dd_testing {

void se_application();

}  // namespace dd_testing
