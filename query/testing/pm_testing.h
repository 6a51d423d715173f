// Test kit of the print manager, for its own tests and those of the report
// and output processes: golden bytes kept as annotated hex dumps under
// query/testing/, print lines built in the engine region, and the fake
// dispatch program.
#pragma once

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/mm.h"
#include "core/testing/test_paths.h"
#include "query/pm.h"

namespace pm_testing {

// The bytes of an annotated hex dump: pairs of hex digits, "#" to the end
// of a line is a comment.
inline std::string hex_bytes(const std::string &dump) {
  std::string out;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string w;
    while (words >> w) out += static_cast<char>(std::stoi(w, nullptr, 16));
  }
  return out;
}

// A golden file of query/testing/ (an annotated hex dump) as bytes.
inline std::string golden(const char *name) {
  std::ifstream in(std::string(VELT_SOURCE_DIR) + "/query/testing/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return hex_bytes(s.str());
}

// The fake dispatch program: it writes its words (its own path first), one
// a line, into "args" beside itself, copies the option file and the print
// file there ("spooled.cfg", "spooled.prt"), sleeps FAKE_SPOOL_SLEEP seconds when that is set and
// then writes "done".
inline std::string fake_spool() { return std::string(VELT_SOURCE_DIR) + "/query/testing/fake_spool.sh"; }

// The lines of a text, without their line feeds.
inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

inline bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// An attribute run.
inline prt_run run(u32 bits, u16 first, u16 len) { return prt_run{bits, first, len, 0, {}}; }

// A print line with its text and runs in the engine region, freed with it.
struct line {
  prt_line l{};
  char *text = nullptr;
  prt_run *runs = nullptr;
  line(u8 control, u8 advance, const std::string &t = "", const std::vector<prt_run> &r = {}) {
    l.control = control;
    l.advance = advance;
    if (!t.empty()) {
      text = static_cast<char *>(MM_ALLOC(mm_generic_pool(), static_cast<u32>(t.size())));
      std::memcpy(text, t.data(), t.size());
      l.text = text;
      l.width = static_cast<u16>(t.size());
    }
    if (!r.empty()) {
      runs = static_cast<prt_run *>(MM_ALLOC(mm_generic_pool(), static_cast<u32>(sizeof(prt_run) * r.size())));
      std::memcpy(runs, r.data(), sizeof(prt_run) * r.size());
      l.attr = runs;
      l.attr_cnt = static_cast<u8>(r.size());
    }
  }
  ~line() {
    if (text != nullptr) mm_free(text);
    if (runs != nullptr) mm_free(runs);
  }
  line(const line &) = delete;
  line &operator=(const line &) = delete;
};

// A line being read, with its buffers in the engine region.
struct reading {
  char *text;
  u32 *words;
  prt_line l{};
  reading()
      : text(static_cast<char *>(MM_ALLOC(mm_generic_pool(), kPrtCols))),
        words(static_cast<u32 *>(MM_ALLOC(mm_generic_pool(), 4 * kPrtCols))) {
    l.text = text;
    l.words = words;
  }
  ~reading() {
    mm_free(text);
    mm_free(words);
  }
  reading(const reading &) = delete;
  reading &operator=(const reading &) = delete;
  std::string str() const { return std::string(text, l.width); }
  std::vector<u32> attr() const { return std::vector<u32>(words, words + l.width); }
};

}  // namespace pm_testing
