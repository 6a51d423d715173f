// RUN: a program started from the command text with the "$" references
// replaced by the queued values, waited for with /W; its exit code in the
// call-result field.
//
// The command is split into its words first (the RUN word rules of the
// core services), and each reference is then replaced inside its word: a
// value is one argument whatever blanks or quotes it holds, is never
// re-split and is never taken for an option. A word that is "$*" alone
// gives one word per parameter. The text the references give, all words
// together, is held to 511 characters as the command buffer is: a longer
// command runs nothing.
#include "interp/ii_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/ss.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "interp/ii_call.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"

using namespace velt;

namespace {

constexpr u32 kCmdMax = 511;
constexpr u32 kMaxParams = 256;
constexpr u32 kMaxWords = 256;

i32 signed_of(const u8 *p, u32 len) {
  if (len == 1) return static_cast<i8>(p[0]);
  if (len == 2) return static_cast<i16>(get_u16le(p));
  return static_cast<i32>(get_u32le(p));
}

void put_long(std::string *out, long v) {
  char b[24];
  std::snprintf(b, sizeof b, "%ld", v);
  out->append(b);
}

}  // namespace

namespace velt {

std::string ptos(const u8 *pd, u32 len, i32 dec) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits = "0";
  for (u32 i = 0; i < len; ++i) {
    digits += kHex[pd[i] >> 4];
    digits += kHex[pd[i] & 0x0F];
  }
  const bool neg = len > 0 && (pd[len - 1] & 0x0F) != (com->pd_1[7] & 0x0F);
  if (len > 0) digits.pop_back();
  if (dec > 0) {
    // More decimals than digits: zeros in front, so that the point stands
    // before the last dec digits.
    const u32 d = static_cast<u32>(dec);
    if (digits.size() < d + 1) digits.insert(0, d + 1 - digits.size(), '0');
    digits.insert(digits.size() - d, 1, '.');
  } else if (dec < 0) {
    digits.append(static_cast<size_t>(-dec), '0');
  }
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  std::string out = neg ? "-" : "";
  out.append(digits, first, std::string::npos);
  return out;
}

void stuff_param(u32 k, std::string *out, const ii_passed *recs, u32 count) {
  if (k < 1 || k > count) return;
  const ii_passed &p = recs[k - 1];
  if (p.kind == kPassFile) {
    len_str name{};
    arb *a = ii_passed_file(p);
    if (a != nullptr && fm_nam(a, &name) && name.str) {
      out->append(name.str.get(), name.len);
    } else {
      out->append("<invalid file>");
    }
    return;
  }
  if (p.data == nullptr) return;
  switch (p.type) {
    case 1:
    case 2:
    case 13: {
      u32 n = p.len;
      while (n > 0 && p.data[n - 1] == ' ') --n;
      out->append(reinterpret_cast<const char *>(p.data), strnlen(reinterpret_cast<const char *>(p.data), n));
      break;
    }
    case 5:
      put_long(out, signed_of(p.data, p.len));
      break;
    case 6:
    case 7:
      if (p.len >= 4) put_long(out, static_cast<i32>(get_u32le(p.data)));
      if (p.len >= 8) put_long(out, static_cast<i32>(get_u32le(p.data + 4)));
      break;
    case 8:
      out->append(ptos(p.data, p.len, 0));
      break;
    case 11:
      if (p.len > 0) out->push_back(static_cast<char>(p.data[0]));
      break;
    case 12:
      if (p.len >= 2) out->append(ptos(p.data, p.len - 1u, static_cast<i8>(p.data[p.len - 1])));
      break;
    default:
      break;
  }
}

u32 subs_param(std::string *out, const char *in, const char *end, const ii_passed *recs, u32 count, u32 *last) {
  // in is at "$".
  if (in + 1 >= end) return 1;
  if (in[1] == '*') {
    for (u32 k = *last + 1; k <= count; ++k) {
      stuff_param(k, out, recs, count);
      out->push_back(' ');
    }
    return 2;
  }
  u32 k = 0, used = 1;
  while (in + used < end && in[used] >= '0' && in[used] <= '9' && k < 100000)
    k = k * 10 + static_cast<u32>(in[used++] - '0');
  if (k == 0) return 2;
  while (in + used < end && in[used] >= '0' && in[used] <= '9') ++used;
  stuff_param(k, out, recs, count);
  *last = k;
  return used;
}

bool run_expand(const char *s, u32 n, const ii_passed *recs, u32 count, u32 *last, std::string *out) {
  const char *end = s + n;
  for (const char *p = s; p < end;) {
    if (p[0] == '\\' && p + 1 < end && p[1] == '$') {
      out->push_back('$');
      p += 2;
    } else if (p[0] == '$') {
      p += subs_param(out, p, end, recs, count, last);
    } else if (*p == com->para_mark) {
      ++p;
    } else {
      out->push_back(*p++);
    }
    if (out->size() > kCmdMax) return false;
  }
  return true;
}

bool run_command(const char *s, u32 n, const ii_passed *recs, u32 count, std::vector<std::string> *words, bool *wait) {
  // The text as one command first: the limit of its buffer.
  u32 last = 0;
  std::string whole;
  if (!run_expand(s, n, recs, count, &last, &whole)) return false;
  char buf[1024];
  char *raw[kMaxWords];
  if (!run_words(s, n, wait, buf, sizeof buf, raw, kMaxWords)) return false;
  last = 0;
  for (u32 i = 0; raw[i] != nullptr; ++i) {
    const u32 len = static_cast<u32>(std::strlen(raw[i]));
    if (std::strcmp(raw[i], "$*") == 0) {
      for (u32 k = last + 1; k <= count; ++k) {
        std::string w;
        stuff_param(k, &w, recs, count);
        words->push_back(std::move(w));
      }
      continue;
    }
    std::string w;
    if (!run_expand(raw[i], len, recs, count, &last, &w)) return false;
    // A word that only references gave nothing is no word.
    if (w.empty() && len > 0) continue;
    words->push_back(std::move(w));
  }
  return !words->empty() && !(*words)[0].empty();
}

}  // namespace velt

void inst_run(ii_call *c, ii_regs *r) {
  const u32 L = ii_u32(r, 4);
  const u8 action = ii_u8(r, 10);
  PCB *pcb = c->pcb;
  ii_passed recs[kMaxParams];
  const u32 count = std::min(ii_pass_list(pcb, recs, kMaxParams), kMaxParams);
  const char *s = static_cast<const char *>(from_off(r->r[0]));
  u32 n = s != nullptr ? ii_u32(r, 12) & 0xFFFF : 0;
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == 0)) --n;
  std::vector<std::string> words;
  bool wait = false;
  const bool ok = n > 0 && run_command(s, n, recs, count, &words, &wait);
  u8 *pdf4 = pcb_pdf4(pcb, pdf::kPdfNewPageAfter + 1);
  const bool keep_screen = pdf4 != nullptr && pdf4[pdf::kPdfNewPageAfter] == '0';
  i32 code = 0;
  bool started = false;
  if (ok) {
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (!keep_screen) ii_suspend_fn();
    started = ss_spawn_words(argv.data(), wait, &code);
  }
  ii_pass_clear(pcb);
  if (keep_screen) {
    pdf4[pdf::kPdfNewPageAfter] = ' ';
  } else if (ok) {
    ii_resume_fn();
  }
  if (u8 *field = pcb_call_result(pcb)) put_u32le(field, static_cast<u32>(code));
  if (!started) {
    ii_fail_action(c, r, L, action, "RUN FAILED");
  } else {
    SET_TF(kTfTrue, L, r);
  }
  PC_ADJUST(16, r);
}
