// The test kit of the field instructions (ii_testing_ld.h).
#include "interp/testing/ii_testing_ld.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/testing/dd_testing.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_flow_testing.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "types/delem.h"
#include "types/pd.h"

namespace ii_ld_testing {

using namespace velt;
using sc_testing::stmt;

namespace {

// Runs field instructions and checks what they leave in their target fields, either as compiled
// statements in a process or as single handlers called directly. start writes the extra elements
// and installs the debugger hooks; a proc then defines and loads its statements, put and show
// translate between text and storage forms, and outcome turns a run into one comparable string.
// bench1 skips the compiler and calls one handler on a hand-made register block. Both ways share
// this variable, which the statement hook fills on an error and each run clears first.
u32 g_error = 0;

// For packed fields hi and lo count the digits before and after the point, and the sign takes a
// nibble: P10D2 has 17 + 2 = 19 digits in 10 bytes. PK4 has 2 + 2 = 4 digits in 3 bytes, which
// leaves one nibble over.
struct extra_field {
  const char *name;
  cnv_type type;
  u16 len;
  u8 hi, lo;
  char sign;
  const char *domain = "";
  u16 token_len = 0;
  u8 align = 0;
};

void write_fields() {
  static const extra_field kFields[] = {
      {"B1S3", ET_BIN, 1, 3, 0, '1'},
      {"B1U3", ET_BIN, 1, 3, 0, '0'},
      {"B2S", ET_BIN, 2, 5, 0, '1'},
      {"B4U", ET_BIN, 4, 10, 0, '0'},
      {"P10", ET_PD, 10, 19, 0, '1'},
      {"P10D5", ET_PD, 10, 14, 5, '1'},
      {"P10D2", ET_PD, 10, 17, 2, '1'},
      {"A2", ET_ALP, 2, 0, 0, '0'},
      {"BTOK", ET_BIN, 2, 4, 0, '0', "COLOUR", 10},
      {"PK4", ET_PD, 3, 2, 2, '1'},
      {"PK5", ET_PD, 3, 3, 2, '1'},
      {"BSHADE", ET_BIN, 2, 4, 0, '0', "SHADE", 10},
      {"A22", ET_ALP, 22, 0, 0, '0'},
      {"A23", ET_ALP, 23, 0, 0, '0'},
      {"A30", ET_ALP, 30, 0, 0, '0'},
      {"A80", ET_ALP, 80, 0, 0, '0'},
      {"AR30", ET_ALP, 30, 0, 0, '0', "", 0, 3},
  };
  cat_file el(INIT_DELEM_FDB, "TST", "00");
  ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
  u32 ano = 4000300;
  for (const extra_field &f : kFields) {
    auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
    *e = dd_testing::elem_rec({.name = f.name,
                               .ano = ano++,
                               .base = f.domain,
                               .type = f.type == ET_PD ? cnv_type{ET_BIN} : f.type,
                               .len = f.len,
                               .token_len = f.token_len,
                               .wrk = '1',
                               .digits = f.hi});
    // A packed element was built as a binary one above; its real type, digits and sign go in here.
    e->elem_type = f.type;
    e->hi_digits = f.hi;
    e->lo_digits = f.lo;
    e->signed_flag = f.sign;
    e->fill_char = ' ';
    e->alignment = f.align;
    // No mask: a token field's text shows as it is.
    if (f.token_len != 0) SET_BLANK(e->elem_msk, kMaskLen);
    ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << f.name << " " << el.file()->status;
  }
  cat_file tok(INIT_DTOKEN_FDB, "TST", "00");
  ASSERT_TRUE(tok.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << tok.status();
  u32 n = 0;
  for (const char *t : {"ORANGE", "PINKISH", "RED"})
    ASSERT_NO_FATAL_FAILURE(dd_testing::add_token(tok.file(), "SHADE", ++n, t));
}

// Accepts only a process that has a debugger block, which is why proc and bench1 each attach one.
u8 catch_init(PCB *pcb, int flag) { return flag == 1 && pcb->dbg.get() != nullptr; }
u8 catch_stmt(ii_call *c, ii_regs *, u32 *key) {
  g_error = static_cast<dbg_blk_head *>(c->pcb->dbg.get())->err_msg;
  *key = 0;
  return 0;
}

u8 *zeroed(u32 n) {
  auto *p = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), n));
  std::memset(p, 0, n);
  return p;
}

bool is_alpha(u8 type) { return type == ET_ALP || type == ET_ALP_ITEM || type == ET_ALP_NOCNV; }

// Reads a plain number into a 16-byte packed with its decimals.
bool read_number(const std::string &v, u8 *wide, i32 *dec) {
  // The value lands as plain digits with the decimals counted apart: "12.50" gives 1250 and 2.
  pd_desc d{wide, 16, 0, 0};
  if (!pd_cva(v.data(), static_cast<u16>(v.size()), '.', &d)) return false;
  *dec = d.dec;
  return true;
}

// The digits of a packed value with a point before the last dec of them.
std::string packed_text(const u8 *p, u32 len, i32 dec) {
  // Each byte holds two digits except the last, whose low nibble is the sign. The bytes 01 25 0s
  // with 2 decimals give "01250", then "1250", then "12.50".
  std::string digits;
  for (u32 i = 0; i < len; ++i) {
    digits += static_cast<char>('0' + (p[i] >> 4));
    if (i + 1 < len) digits += static_cast<char>('0' + (p[i] & 0x0F));
  }
  // The sign nibble is compared with that of the common block's constant, so no sign code is
  // written out here.
  const bool neg = (p[len - 1] & 0x0F) == (com->pd_m1[7] & 0x0F);
  const size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? "0" : digits.substr(first);
  if (dec > 0) {
    // Pads so that a digit stands before the point: "1" with 2 decimals gets 2 + 1 - 1 = 2 zeros,
    // making "001" and then "0.01".
    if (digits.size() <= static_cast<size_t>(dec)) digits.insert(0, dec + 1 - digits.size(), '0');
    digits.insert(digits.size() - dec, ".");
  }
  return (neg ? "-" : "") + digits;
}

// Gives each proc a name of its own, LD1, LD2 and so on, so that none meets the records of
// another.
u32 g_procs = 0;

}  // namespace

void start() {
  ASSERT_NO_FATAL_FAILURE(ii_testing::start());
  ASSERT_NO_FATAL_FAILURE(write_fields());
  dbg_init_point = [](PCB *pcb, int flag) -> bool { return catch_init(pcb, flag) != 0; };
  dbg_stmt_point = catch_stmt;
}

void stop() {
  dbg_init_point = nullptr;
  dbg_stmt_point = nullptr;
}

u32 last_error() { return g_error; }

bool put(const fld &f, const std::string &v) {
  if (f.p == nullptr) return false;
  if (is_alpha(f.type)) {
    // Shorter text is filled with blanks and longer text is cut at the field's length.
    std::memset(f.p, ' ', f.len);
    std::memcpy(f.p, v.data(), std::min<size_t>(v.size(), f.len));
    return true;
  }
  switch (f.type) {
    case ET_LOG:
      f.p[0] = v.empty() ? ' ' : static_cast<u8>(v[0]);
      return true;
    case ET_BIN: {
      const u64 n = static_cast<u64>(std::strtoll(v.c_str(), nullptr, 10));
      // Stores the low bytes first and drops those beyond the field: -2 in two bytes becomes FE
      // FF.
      for (u32 i = 0; i < f.len; ++i) f.p[i] = static_cast<u8>(n >> (8 * i));
      return true;
    }
    case ET_PD: {
      u8 wide[16];
      i32 dec = 0;
      if (!read_number(v, wide, &dec)) return false;
      // Brings the digits to the field's decimals: "12.5" for a field with 2 is shifted by 2 - 1 =
      // 1, from 125 to 1250.
      if (dec != f.dec && !pd_shft(wide, 16, f.dec - dec)) return false;
      return pd_set(f.p, f.len, wide, 16);
    }
    case ET_PD_VAR: {
      // With a slash the digits go into the 8 packed bytes and the signed decimals into the ninth,
      // so "1/-4" stores 1 and the byte FC. A plain number takes the other way, through put_var.
      const size_t slash = v.find('/');
      if (slash == std::string::npos) return ii_flow_testing::put_var(f.p, v.c_str());
      u8 wide[16];
      i32 dec = 0;
      if (!read_number(v.substr(0, slash), wide, &dec) || !pd_set(f.p, 8, wide, 16)) return false;
      f.p[8] = static_cast<u8>(static_cast<i8>(std::atoi(v.c_str() + slash + 1)));
      return true;
    }
    default:
      return false;
  }
}

std::string show(const fld &f) {
  if (f.p == nullptr) return "(none)";
  if (is_alpha(f.type)) return "'" + std::string(reinterpret_cast<const char *>(f.p), f.len) + "'";
  switch (f.type) {
    case ET_LOG:
      return std::string(1, static_cast<char>(f.p[0]));
    case ET_BIN: {
      u64 n = 0;
      for (u32 i = 0; i < f.len; ++i) n |= static_cast<u64>(f.p[i]) << (8 * i);
      // Extends the sign of a short field: FE FF reads as 0xFFFE, bit 15 is set, and filling the
      // upper 48 bits gives -2. Eight-byte fields are left out because a shift by 64 is undefined.
      if (f.sign && f.len < 8 && (n >> (8 * f.len - 1)) != 0) n |= ~u64{0} << (8 * f.len);
      return f.sign ? std::to_string(static_cast<i64>(n)) : std::to_string(n);
    }
    case ET_PD:
      return packed_text(f.p, f.len, f.dec);
    case ET_PD_VAR:
      return packed_text(f.p, 8, 0) + "/" + std::to_string(static_cast<i8>(f.p[8]));
    default:
      return "(type " + std::to_string(f.type) + ")";
  }
}

// The target operand lies at offset 0 and the source at 30; the other statement builders here use
// the same layout.
stmt set(const char *dst, const char *src, const char *src_ap) {
  stmt s(kVSet);
  s.ref(0, "TST", dst).ref(30, src_ap, src);
  return s;
}

stmt two(u16 verb, const char *op1, const char *op2) {
  stmt s(verb);
  s.ref(0, "TST", op1).ref(30, "TST", op2);
  return s;
}

stmt set_occ(const char *dst, const char *src, i16 occ) {
  stmt s(kVSet);
  s.ref(0, "TST", dst).ref(30, "TST", src, occ);
  return s;
}

stmt set_occ_var(const char *dst, const char *src, const char *var) {
  stmt s(kVSet);
  s.ref(0, "TST", dst).occ_var(30, "TST", src, var);
  return s;
}

// ASSERT macros cannot be used in a constructor, so failures are only recorded and construction
// goes on. That is why run_row looks for the module before it touches a field.
proc::proc(std::vector<stmt> s) {
  const std::string name = "LD" + std::to_string(++g_procs);
  for (stmt &x : s) x = ii_testing::at(name.c_str(), 1, x);
  EXPECT_NO_FATAL_FAILURE(ii_testing::define(name.c_str(), s));
  p = std::make_unique<ii_testing::process>(name.c_str());
  EXPECT_EQ(p->load(), 1) << p->pcb->inv.end_status;
  // Attached after the load; without it catch_init declines and last_error stays 0.
  p->pcb->dbg = zeroed(64);
}

// The address and length come from the loaded process, the type, decimals and sign from the
// element. An unknown element gives a null p, which put refuses and show prints as "(none)".
fld proc::f(const char *name, const char *ap) {
  fld out;
  DELEM e;
  if (!ii_testing::element_of(ap, name, &e)) return out;
  out.p = p->field(ap, name, &out.len);
  out.type = e.elem_type;
  out.dec = e.lo_digits;
  out.sign = e.signed_flag == '1';
  return out;
}

u32 proc::run() {
  g_error = 0;
  return p->run(1);
}

// A clean run gives just the value. Another end status without a caught error is put in front as
// "end N", while after an error 300540 is taken as the usual end and only a different status is
// added.
std::string outcome(proc &pr, const char *dst, const char *dst_ap) {
  const u32 end = pr.run();
  const std::string shown = show(pr.f(dst, dst_ap));
  const u32 err = last_error();
  if (err == 0) return end == kEndNormal ? shown : "end " + std::to_string(end) + " " + shown;
  return "E" + std::to_string(err) + " " + shown + (end == 300540 ? "" : " end " + std::to_string(end));
}

std::string run_row(const row &x, const std::vector<stmt> &s) {
  proc p(s.empty() ? std::vector<stmt>{x.s} : s);
  if (p.p->m == nullptr) return "(no module)";
  const char *dst_ap = std::strcmp(x.dst, "TEMP ALPHA") == 0 ? "0LA" : "TST";
  // The target is set before the source, so when both name the same field the source's value is
  // the one that stays.
  EXPECT_TRUE(put(p.f(x.dst, dst_ap), x.dst_v)) << x.dst;
  if (x.src != nullptr) {
    EXPECT_TRUE(put(p.f(x.src, x.src_ap), x.src_v)) << x.src;
  }
  return outcome(p, x.dst, dst_ap);
}

// Uses EXPECT so that a failing row does not keep the later ones from running.
void run_rows(const row *rows, size_t n) {
  for (size_t i = 0; i < n; ++i)
    EXPECT_EQ(run_row(rows[i]), rows[i].want)
        << rows[i].dst << " = " << (rows[i].src ? rows[i].src : "") << " " << (rows[i].src_v ? rows[i].src_v : "");
}

// ---- Single instructions ----

crafted::crafted(u16 opcode, std::vector<u8> operands) {
  // The size covers the 4-byte head and the operands, while the storage is rounded up to a
  // multiple of 4: 3 operand bytes give size 7 in 8 bytes.
  size = 4 + static_cast<u32>(operands.size());
  at = zeroed((size + 3) & ~3u);
  put_u16le(at, opcode);
  if (!operands.empty()) std::memcpy(at + 4, operands.data(), operands.size());
}

std::vector<u8> le16(u16 v) { return {static_cast<u8>(v), static_cast<u8>(v >> 8)}; }
std::vector<u8> le32(u32 v) {
  return {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
}
std::vector<u8> cat(std::initializer_list<std::vector<u8>> parts) {
  std::vector<u8> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The blocks are zeroed storage on which no constructor runs; only the values a handler needs
// different from zero are set. The T/F picture starts blank in both the registers and the call
// block.
bench1::bench1() {
  pcb = reinterpret_cast<PCB *>(zeroed(sizeof(PCB)));
  pcb->dbg = zeroed(64);
  r = reinterpret_cast<ii_regs *>(zeroed(sizeof(ii_regs)));
  r->itm_flag = 1;
  r->tf_msk = kTfBlank;
  r->lock_wait = -1;
  c.pcb = pcb;
  c.tf = kTfBlank;
}

u8 *bench1::area(u32 n) { return zeroed(n); }

// Registers hold region offsets, so p should come from area or other region storage.
void bench1::reg(int i, const void *p) { r->r[i] = to_off(p); }

namespace {

struct exec_args {
  bench1 *b;
};
// Calls the one handler chosen by the opcode at the program counter, with no loop to go on to a
// next instruction.
void exec_one(exec_args *a) {
  bench1 *b = a->b;
  ii_inst_fns[ii_opcode(b->r->pc)](&b->c, b->r);
}

}  // namespace

u32 bench1::exec(const crafted &i, i32 *advanced) {
  r->pc = i.at;
  g_error = 0;
  exec_args a{this};
  const u32 end = MARK(kMarkNested, exec_one, &a, ut_cleanup);
  // Read after the MARK has returned, so it is also filled in when the handler ended by an error.
  if (advanced != nullptr) *advanced = static_cast<i32>(r->pc - i.at);
  return end;
}

}  // namespace ii_ld_testing
