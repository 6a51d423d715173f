// The statements of the attribute and screen item statements and their
// named fixtures.
#include <cstdio>
#include <cstring>
#include <string>

#include "compile/testing/sc_items.h"
#include "dict/testing/dd_items.h"
#include "types/num.h"

namespace sc_testing {

using namespace velt;

namespace {

// Writes four bytes: the number, low byte first, then its kind, low byte first. A literal 2 starts
// with 02 00. For kind 1 the variable's two-character name then replaces the number, so the text
// call has to come after the raw one.
void put_num(stmt *s, u32 at, const num &n) {
  s->raw(at, {static_cast<u8>(n.n), static_cast<u8>(static_cast<u16>(n.n) >> 8), static_cast<u8>(n.kind),
              static_cast<u8>(n.kind >> 8)});
  if (n.kind == 1) s->text(at, n.var, 2);
}

}  // namespace

// The occurrence takes offsets 0 to 3, the application 4, the name 7 and the second number 30. A
// null application or name is written as empty text. Event point 43 is only a preset: a caller
// changes it by chaining another ep call, as the screen fixture does.
stmt item_stmt(u16 verb, const char *ap, const char *name, num occ, num app) {
  stmt s(verb);
  s.ep(43);
  s.text(4, ap != nullptr ? ap : "", 3).text(7, name != nullptr ? name : "", 22);
  put_num(&s, 0, occ);
  put_num(&s, 30, app);
  return s;
}

// The field comes first, at 0, and the file's application, name and attribute follow from 30.
// putattr_stmt has the two sides the other way round, with the field at 28.
stmt getattr_stmt(const char *fld_ap, const char *fld, const char *ap, const char *file, const char *attr) {
  stmt s(kVGetAttr);
  s.ref(0, fld_ap, fld, 0, 2).text(30, ap, 3).text(33, file, 8).text(41, attr, 14);
  return s;
}

// Also builds MOVEATTR, for which the attrs fixture passes an empty attribute.
stmt putattr_stmt(u16 verb, const char *ap, const char *file, const char *attr, const char *fld_ap, const char *fld) {
  stmt s(verb);
  s.text(0, ap, 3).text(3, file, 8).text(11, attr, 14).ref(28, fld_ap, fld, 0, 2);
  return s;
}

stmt delattr_stmt(const char *ap, const char *file, const char *attr) {
  stmt s(kVDelAttr);
  s.text(0, ap, 3).text(3, file, 8).text(11, attr, 14);
  return s;
}

// The two file names lie back to back, 11 bytes each: 3 for the application and 8 for the file.
stmt attrs_stmt(u16 verb, const char *ap1, const char *file1, const char *ap2, const char *file2) {
  stmt s(verb);
  s.text(0, ap1, 3).text(3, file1, 8).text(11, ap2, 3).text(14, file2, 8);
  return s;
}

// Standard error is merged into the returned text. The status is what pclose gives, a wait status
// and not a bare exit code, or -1 when the command could not be started.
std::string scdump_fixture(const char *program, const char *name, int *status) {
  std::string out;
  std::FILE *p = popen((std::string(program) + " --fixture " + name + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  *status = pclose(p);
  return out;
}

std::vector<named> with_items(std::vector<named> v) {
  v.push_back(
      {"attrs", "GETATTR, PUTATTR, DELATTR, MOVEATTR of ATTRFILE, GETATTRS ATTRFILE = AF, PUTATTRS AF = ATTRFILE", [] {
         // The attribute files are set up on the call, before the statements that name them are
         // built.
         dd_testing::attr_files();
         return std::vector<stmt>{
             getattr_stmt("TST", "A10", "TST", "ATTRFILE", "COLOUR"),
             putattr_stmt(kVPutAttr, "TST", "ATTRFILE", "COLOUR", "TST", "A10"),
             delattr_stmt("TST", "ATTRFILE", "COLOUR"),
             putattr_stmt(kVMoveAttr, "TST", "ATTRFILE", "", "TST", "A6"),
             attrs_stmt(kVGetAttrs, "TST", "ATTRFILE", "TST", "AF"),
             attrs_stmt(kVPutAttrs, "TST", "AF", "TST", "ATTRFILE"),
         };
       }});
  v.push_back({"screen", "screen statements of image event points 43 and 46 and of process event point 1", [] {
                 dd_testing::screen_files();
                 std::vector<stmt> s = {
                     item_stmt(kVAtField, "TST", "SCLIST", lit_n(2)),
                     item_stmt(kVPosition, "TST", "SCLIST", lit_n(2), lit_n(3)),
                     item_stmt(kVBright, "TST", "SCLIST", var_n("AI")),
                     item_stmt(kVBlank, "TST", "SCLIST", lit_n(2)),
                     item_stmt(kVDefine, "TST", "SCLIST", var_n("B")),
                     item_stmt(kVUndefine, "TST"),
                     item_stmt(kVDisplay).ep(46),
                     item_stmt(kVPosition).ep(46),
                     item_stmt(kVDisplay).ep(1),
                 };
                 return s;
               }});
  return v;
}

}  // namespace sc_testing
