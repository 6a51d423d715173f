// Compiled by the build's test of the predefined-field table: the table of
// dict/pdf.def with one more row (PDF_EXTRA_ROW, given on the command
// line) must pass the table's check when the row takes free bytes and
// fail to compile when it lies on another field's bytes.
#include "dict/pdf.h"

namespace {

#define PDF_RECORD(...)
#define PDF_FIELD(name, trace, rc, off, width, type, digits, dec, token, k) \
  {name, trace != 0, velt::pdf::rc, off, width, velt::pdf::shape::type, digits, dec, token, 0, 0},
#define PDF_WORK(...)
constexpr velt::pdf::field kTable[] = {
#include "dict/pdf.def"
    PDF_EXTRA_ROW};

static_assert(velt::pdf::table_ok(kTable), "two fields on one offset");

}  // namespace
