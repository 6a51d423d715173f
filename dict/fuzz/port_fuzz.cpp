// libFuzzer target: any bytes as the text of PORT records, read back
// through the transfer's reading side: a layout of every field type but
// the dates (which need the call's mask file), the statement table with
// the operand chain of the verb read, and the static tables of the
// structure section (contents, FILE, ELEMENT, INITIAL header). Every
// conversion must end without a crash or a sanitizer report, and a field
// it accepts must write back as text of its width.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/mark.h"
#include "core/os.h"
#include "core/region.h"
#include "dict/mu_xfer.h"

namespace {

// One row of every type the reading side converts without a mask.
std::vector<TME> every_type() {
  std::vector<TME> rows = {
      {0, 0, 2, 8, kTmVerb},
      {0, 0, 12, 0, kTmAlpha},
      {0, 0, 1, 0, kTmSigned, 3, 0},
      {0, 0, 2, 0, kTmSigned, 5, 0},
      {0, 0, 4, 0, kTmSigned, 9, 1},
      {0, 0, 1, 0, kTmUnsigned, 3, 0},
      {0, 0, 2, 0, kTmUnsigned, 4, 1},
      {0, 0, 4, 0, kTmUnsigned, 10, 0},
      {0, 0, 1, 0, kTmLogic},
      {0, 0, 4, 0, kTmPacked, 5, 2},
      {0, 0, 3, 0, kTmPacked, 2, 2},
      {0, 0, 4, 6, kTmOccur},
      {0, 0, 9, 0, kTmPackedVar, 9, 4},
      {0, 0, 10, 3, kTmPrefix},
      {0, 0, 16, 0, kTmUniv},
  };
  u16 n = 0, p = 0;
  for (TME &e : rows) {
    e.n_off = n;
    velt::update_tme_blk(&e, p, e.p1, e.p2);
    n = static_cast<u16>(n + e.n_len);
    p = static_cast<u16>(p + e.p_len + 1);
  }
  rows.push_back(TME{});
  return rows;
}

std::vector<TME> g_rows;
u8 g_native[32768];
char g_text[32768];

void walk(const TME *e, const char *port) {
  for (; e->n_len != 0 && e->type != 0; ++e) {
    if (e->type >= kTmDateFirst && e->type <= kTmDateLast) continue;
    if (!velt::port_to_native(e, 1, g_native, port)) continue;
    std::memset(g_text, '#', static_cast<size_t>(e->p_off) + e->p_len + 1);
    if (velt::native_to_port(e, 1, g_native, g_text) && g_text[e->p_off + e->p_len] != ' ') std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  velt::sys_err_box_cancel_point = [](const char *, u32) { return false; };
  return velt::run_on_engine_thread([] {
    static char prog[] = "port_fuzz";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 1;
    g_rows = every_type();
    for (u8 t : {kTblToc, kTblFile, kTblElem, kTblInit, kTblStmt}) velt::prep_src_tme_tbl(t);
    return 0;
  });
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The text padded with blanks to the longest record any layout reads.
  static char port[1024];
  std::memset(port, ' ', sizeof port);
  std::memcpy(port, data, size < sizeof port ? size : sizeof port);
  velt::run_on_engine_thread([] {
    std::memset(g_native, 0, sizeof g_native);
    walk(g_rows.data(), port);
    for (u8 t : {kTblToc, kTblFile, kTblElem, kTblInit}) walk(velt::tme_table(t), port);
    // A statement: its fixed part up to the verb, then the verb's chain.
    const TME *s = velt::tme_table(kTblStmt);
    u16 verb = 0xFFFF;
    for (; s->n_len != 0; ++s) {
      if (s->type >= kTmDateFirst && s->type <= kTmDateLast) continue;
      if (velt::port_to_native(s, 1, g_native, port) && s->type == kTmVerb) verb = velt::get_u16le(g_native + s->n_off);
      if (s->type == kTmVerb) break;
    }
    walk(velt::tme_chain(verb), port);
    return 0;
  });
  return 0;
}
