// Logic conversion: the stored first byte "1" yes, "0" no or a blank (the
// rest of the field blanks), shown as the language's upper-case yes or no
// letter or a blank. Input accepts either case of the letters.
#include <cstring>

#include "core/com.h"
#include "types/cnv.h"

namespace {

char yes_lower() { return com->logic_in[0]; }
char yes_upper() { return com->logic_in[1]; }
char no_lower() { return com->logic_in[2]; }
char no_upper() { return com->logic_in[3]; }

}  // namespace

u8 log_etoi(cnv_blk *b) {
  auto *f = static_cast<char *>(velt::cv_field_addr(b));
  if (f == nullptr || b->int_len == 0) {
    b->status = kCvNoValue;
    return 0;
  }
  char *dspl = b->dspl.get();
  std::memset(f, ' ', b->int_len);
  const char c = dspl[0];
  if (c == yes_lower() || c == yes_upper()) {
    dspl[0] = yes_upper();
    f[0] = '1';
    return 1;
  }
  if (c == no_lower() || c == no_upper()) {
    dspl[0] = no_upper();
    f[0] = '0';
    return 1;
  }
  if (c == ' ' && b->blank_ok) return 1;
  b->status = kCvLogic;
  f[0] = '?';
  return 0;
}

u8 log_itoe(cnv_blk *b) {
  char *dspl = b->dspl.get();
  const auto *v = static_cast<const char *>(get_int_addr_dspl(b));
  if (v == nullptr) {
    std::memset(dspl, '?', b->dspl_len);
    return 0;
  }
  dspl[0] = ' ';
  if (b->dspl_src == 2) return 1;
  const auto *cnst = static_cast<const char *>(b->cnst_addr.get());
  if (cnst != nullptr && v[0] == cnst[0]) return 1;
  const char c = v[0];
  if (c == ' ') return 1;
  if (c == '1' || c == yes_lower() || c == yes_upper()) {
    dspl[0] = yes_upper();
    return 1;
  }
  if (c == '0' || c == no_lower() || c == no_upper()) {
    dspl[0] = no_upper();
    return 1;
  }
  b->status = kCvLogic;
  return 0;
}
