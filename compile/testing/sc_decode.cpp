// The decoder of a module's instruction pages and debugger tables, driven
// by the layout column of compile/opcodes.def.
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "compile/testing/sc_testing.h"
#include "core/mark.h"
#include "fms/fm.h"
#include "process/pc_rec.h"

namespace sc_testing {

using namespace velt;

namespace {

// An empty layout string counts as having no row: decode reports such an opcode the same way as an
// unknown number.
struct row {
  u16 number;
  const char *name;
  const char *layout;
};
constexpr row kRows[] = {
#define OPCODE(number, table_name, name, rloc, inst, layout) {number, #name, layout},
#include "compile/opcodes.def"
#undef OPCODE
};

const row *row_of(u16 code) {
  for (const row &r : kRows)
    if (r.number == code) return &r;
  return nullptr;
}

// The page goes in the low half and the offset in the high half, so page 2, offset 16 gives
// 0x00100002. A page word followed by an offset word, read as one little-endian u32, has the same
// form, so decode can compare stored targets with instruction positions directly.
u32 addr_word(inst_addr a) { return static_cast<u32>(a.page) | static_cast<u32>(a.off) << 16; }
inst_addr addr_of(u32 w) { return {static_cast<u16>(w & 0xFFFF), static_cast<u16>(w >> 16)}; }
std::string addr_text(u32 w) {
  // The all-ones word is tested before it is split into page and offset, so it prints as undefined
  // and never as a position.
  if (w == 0xFFFFFFFF) return "undefined";
  const inst_addr a = addr_of(w);
  if (a.page == kNoPage) return "none";
  return std::to_string(a.page) + ":" + std::to_string(a.off);
}

// The fields of a layout over the instruction's bytes.
std::vector<field> fields_of(const char *layout, const u8 *p, u16 *size) {
  // Items are split on white space: the first gives the size, each later one is name:kind@offset.
  std::istringstream in(layout);
  // The size: a number, "N+@o" (N plus the u16 at o), "@o" (the u16 at o)
  // or "N+M*@o" (N plus M times the u8 at o).
  std::string size_item;
  in >> size_item;
  u32 sz = 0;
  const size_t size_at = size_item.find('@');
  const size_t times = size_item.find('*');
  if (size_at == std::string::npos) {
    sz = static_cast<u32>(std::stoul(size_item));
  } else if (times != std::string::npos) {
    // For "8+4*@6" with 3 in byte 6 the pieces are 8, 4 and 6, and the size is 8 + 4 * 3 = 20.
    const size_t plus = size_item.find('+');
    sz = static_cast<u32>(std::stoul(size_item.substr(0, plus)) +
                          std::stoul(size_item.substr(plus + 1, times - plus - 1)) *
                              p[std::stoul(size_item.substr(size_at + 1))]);
  } else {
    // In "12+@8" the '@' is at index 3, so taking two characters drops the plus sign and leaves
    // 12. A size that starts with '@' has no base.
    const u32 base = size_at == 0 ? 0 : static_cast<u32>(std::stoul(size_item.substr(0, size_at - 1)));
    sz = base + get_u16le(p + std::stoul(size_item.substr(size_at + 1)));
  }
  *size = static_cast<u16>(sz);
  std::vector<field> out;
  std::string item;
  while (in >> item) {
    const size_t colon = item.find(':');
    const size_t at = item.find('@');
    field f;
    f.name = item.substr(0, colon);
    // In "mask:x2@8" the kind text is "x2": the letter picks the reading and the digits give the
    // width in bytes, which is 4 when they are absent.
    const std::string kind = item.substr(colon + 1, at - colon - 1);
    const u32 off = static_cast<u32>(std::stoul(item.substr(at + 1)));
    f.kind = kind[0];
    const u32 width = kind.size() > 1 ? static_cast<u32>(std::stoul(kind.substr(1))) : 4;
    switch (f.kind) {
      case 'd':
      case 'x':
        f.value = width == 1 ? p[off] : width == 2 ? get_u16le(p + off) : get_u32le(p + off);
        break;
      // Any width but 4 is read as 16 bits and sign-extended: the bytes FE FF become 0xFFFFFFFE,
      // which render prints as -2.
      case 'i':
        f.value =
            width == 4 ? get_u32le(p + off) : static_cast<u32>(static_cast<i32>(static_cast<i16>(get_u16le(p + off))));
        break;
      case 'h':
        f.value = 0;
        f.text = pc_testing::hex(p + off, width);
        break;
      case 'a':
        f.value = get_u32le(p + off);
        break;
      default:
        f.value = 0;
        f.text.assign(reinterpret_cast<const char *>(p + off), width);
    }
    out.push_back(f);
  }
  return out;
}

}  // namespace

// The result for a name that is not there is also a value a field can hold, so it does not prove
// the field absent. Hex and text fields give 0, since their content is kept in text.
u32 inst::get(const char *n) const {
  for (const field &f : fields)
    if (f.name == n) return f.value;
  return 0xFFFFFFFF;
}

// Reads the pages from 1 to end.page, with end exclusive, then checks the address fields in a
// second pass. A fault stops the walk, but the instructions read so far are still returned, and
// err keeps only the first fault.
std::vector<inst> decode(const em *m, inst_addr end, std::string *err) {
  err->clear();
  std::vector<inst> code;
  arb *pages = m->sub[kEmInst].get();
  if (pages == nullptr) {
    *err = "no INST subfile";
    return code;
  }
  auto fault = [&](inst_addr a, const std::string &what) {
    if (err->empty()) *err = std::to_string(a.page) + ":" + std::to_string(a.off) + " " + what;
  };
  for (u16 page = 1; page <= end.page && err->empty(); ++page) {
    const u8 *base = MADDR(pages, page);
    if (base == nullptr) {
      fault({page, 0}, "page missing");
      break;
    }
    const bool last = page == end.page;
    u16 off = 0;
    for (;;) {
      if (last && off >= end.off) break;
      // A BNB may start at kPageUse itself, because the size check below exempts it. An offset
      // beyond that means the page ran out without one.
      if (!last && off > kPageUse) {
        fault({page, off}, "page does not end in BNB");
        break;
      }
      inst i;
      i.at = {page, off};
      i.opcode = get_u16le(base + off);
      if (i.opcode % 2 != 0) {
        fault(i.at, "odd opcode " + std::to_string(i.opcode));
        break;
      }
      const row *r = row_of(i.opcode);
      if (r == nullptr || *r->layout == 0) {
        fault(i.at, "opcode " + std::to_string(i.opcode) + " has no row");
        break;
      }
      i.name = r->name;
      i.fields = fields_of(r->layout, base + off, &i.size);
      const bool bnb = i.opcode == static_cast<u16>(op::BNB);
      if (!bnb && off + i.size > kPageUse) {
        fault(i.at, "code past 2016");
        break;
      }
      code.push_back(i);
      // The instruction is already in the list, so a BNB that is misplaced or leads elsewhere
      // still shows in the rendering.
      if (bnb) {
        if (last) fault(i.at, "BNB on the last page");
        if (i.get("next") != addr_word({static_cast<u16>(page + 1), 0})) fault(i.at, "BNB not to the next page");
        break;
      }
      // Instructions start on 4-byte boundaries while size keeps the unpadded length: a size of 10
      // moves the offset by 12.
      off = static_cast<u16>(off + ((i.size + 3) & ~3));
    }
  }
  // Targets may lie ahead of the branch, so the starts are collected before the first address is
  // checked. A target equal to end is reported too, because no instruction was read there.
  std::set<u32> starts;
  for (const inst &i : code) starts.insert(addr_word(i.at));
  for (const inst &i : code) {
    for (const field &f : i.fields) {
      if (f.kind != 'a' || f.value == 0xFFFFFFFF || addr_of(f.value).page == kNoPage) continue;
      if (!starts.count(f.value))
        fault(i.at, i.name + " " + f.name + "=" + addr_text(f.value) + " names no instruction");
    }
  }
  return code;
}

std::string render(const inst &i) {
  std::string s = std::to_string(i.at.page) + ":" + std::to_string(i.at.off) + " " + i.name;
  for (const field &f : i.fields) {
    s += " " + f.name + "=";
    char buf[16];
    switch (f.kind) {
      case 'x':
        std::snprintf(buf, sizeof buf, "0x%X", f.value);
        s += buf;
        break;
      case 'i':
        s += std::to_string(static_cast<i32>(f.value));
        break;
      case 'a':
        s += addr_text(f.value);
        break;
      case 't':
        s += "\"" + f.text + "\"";
        break;
      case 'h':
        s += f.text;
        break;
      default:
        s += std::to_string(f.value);
    }
  }
  return s;
}

std::string render(const std::vector<inst> &code) {
  std::string s;
  for (const inst &i : code) s += render(i) + "\n";
  return s;
}

namespace {

// Every record of an unkeyed memory subfile, by record number.
std::vector<std::string> records(arb *a, u32 count) {
  // Record numbers start at 1. A null subfile gives an empty list, and a missing record ends the
  // list early without an error.
  std::vector<std::string> out;
  for (u32 n = 1; a != nullptr && n <= count; ++n) {
    const u8 *r = MADDR(a, n);
    if (r == nullptr) break;
    out.emplace_back(reinterpret_cast<const char *>(r), kTrapLen);
  }
  return out;
}

}  // namespace

std::string toc(const em *m) {
  std::string s;
  for (const std::string &r : records(m->toc.get(), m->toc_cnt)) {
    const u8 *p = reinterpret_cast<const u8 *>(r.data());
    s += "TOC ep=" + (p[0] == 'Q' ? std::string("Q") : std::to_string(p[0])) + " grp=" + std::to_string(p[1]) +
         " owner=" + std::to_string(get_u16le(p + 2)) + " first=" + std::to_string(get_u32le(p + 4)) +
         " last=" + std::to_string(get_u32le(p + 8)) + "\n";
  }
  return s;
}

std::string traps(const em *m) {
  std::string s;
  for (const std::string &r : records(m->trap.get(), m->trap_cnt)) {
    const u8 *p = reinterpret_cast<const u8 *>(r.data());
    const u16 ep = get_u16le(p + 8);
    s += "TRAP " + std::to_string(get_u16le(p)) + ":" + std::to_string(get_u16le(p + 2)) +
         " seq=" + std::to_string(get_u32le(p + 4)) + " ep=" + (ep == 'Q' ? std::string("Q") : std::to_string(ep)) +
         " grp=" + std::to_string(p[10]) + "\n";
  }
  return s;
}

std::string cnst(const em *m) {
  std::string s;
  arb *a = m->sub[kEmCnst].get();
  for (u32 n = 1; a != nullptr && n <= m->cnst_cnt; ++n) {
    // Constants differ in length, so they do not go through records. The length is taken from
    // rec_len only after MADDR has been called for record n.
    a->options = 0;
    const u8 *r = MADDR(a, n);
    if (r == nullptr) break;
    const u16 len = a->rec_len;
    s += "CNST " + std::to_string(n) + " len=" + std::to_string(len) + " " + pc_testing::hex(r, len) + "\n";
  }
  return s;
}

// Decoding ends at sc->cur, the compiler's current position. Decode faults and compile errors
// become lines of the text, so a comparison of dumps shows them as differences.
std::string dump(const harness &h) {
  std::string err;
  const std::vector<inst> code = decode(h.m, h.sc->cur, &err);
  std::string s = render(code);
  if (!err.empty()) s += "DECODE FAULT " + err + "\n";
  s += toc(h.m) + traps(h.m) + cnst(h.m);
  const std::string e = h.errors(true);
  if (!e.empty()) s += "ERRORS " + e + "\n";
  return s;
}

}  // namespace sc_testing
