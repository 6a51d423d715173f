// The statements of the file statements' tests and their named fixtures.
#include "compile/testing/sc_fix_file.h"

#include "dict/testing/dd_fix_files.h"

namespace sc_testing {

stmt file_stmt(u16 verb, const char *ap, const char *file, const std::vector<u8> &opts) {
  stmt s(verb);
  s.text(0, ap, 3).text(3, file, 8);
  // With no options the bytes from 11 on are not written here, which suits CLOSE and END READ.
  if (!opts.empty()) s.raw(11, opts);
  return s;
}

// HOLD lands at 11 and FAIL at 12, so the key text starts at 13.
stmt read_stmt(u16 verb, const char *file, u8 hold, u8 fail, const char *key, const char *ap) {
  return file_stmt(verb, ap, file, {hold, fail}).text(13, key, 22);
}

// There is no FAIL byte here, so the key starts at 12, one byte earlier than in read_stmt.
stmt beg_read(const char *file, const char *key, u8 hold, const char *ap) {
  return file_stmt(kVBegRead, ap, file, {hold}).text(12, key, 22);
}

stmt end_read(const char *file, const char *ap) { return file_stmt(kVEndRead, ap, file); }

// The operator is the single option byte at 11 and the value follows at 12. An empty vap selects
// the literal form; otherwise value is the name of a field in that application.
stmt at_stmt(u16 verb, const char *file, u8 oper, const char *vap, const char *value, const char *ap) {
  stmt s = file_stmt(verb, ap, file, {oper});
  if (*vap == 0) return s.lit(12, value);
  return s.ref(12, vap, value);
}

stmt scan_stmt(const char *target, const char *scanned, const char *sap, i16 occ) {
  stmt s(kVScan);
  return s.ref(0, "TST", target, occ).ref(30, sap, scanned);
}

namespace {

// The files' records, then the statements.
std::vector<stmt> on_files(std::vector<stmt> s) {
  // The statements arrive already built, as they are the argument. The file records are put in
  // place before the list is handed back, so they exist by the time a caller compiles it.
  dd_testing::file_statements();
  return s;
}

}  // namespace

// The file records are written when a fixture's function is called, not when this list is put
// together, so listing the fixtures touches no files.
std::vector<named> with_files(std::vector<named> v) {
  v.push_back({"files", "OPEN, READ with a hold, REWRITE, CLOSE of a keyed file", [] {
                 return on_files({file_stmt(kVOpen, "TST", "FKEY", {' ', 1}),
                                  read_stmt(kVRead, "FKEY", 1, 0, "FK CODE"), file_stmt(kVRewrite, "TST", "FKEY", {0}),
                                  file_stmt(kVClose, "TST", "FKEY")});
               }});
  v.push_back({"read-loop", "BEG AT a group value, BEG READ by a key, TRAP, END READ", [] {
                 return on_files({at_stmt(kVBegAt, "FKEY", 7, "TST", "FK GRP"), beg_read("FKEY", "FK NAME", 1),
                                  stmt(kVTrap), end_read("FKEY")});
               }});
  v.push_back({"read-open", "two BEG READ of a file, one END READ, a second END READ", [] {
                 return on_files({beg_read("FKEY"), beg_read("FKEY"), end_read("FKEY"), end_read("FKEY")});
               }});
  v.push_back(
      {"scan", "SCAN A10 = FK NAME: the routine of the scan", [] { return on_files({scan_stmt("A10", "FK NAME")}); }});
  return v;
}

}  // namespace sc_testing
