// The seeded records of velt_query's "=N,SEED" and of the query benchmark:
// record i has the code i (six digits, so in primary-key order), a group of
// four random capital letters, an amount from -99999 to 99999 and a text of
// one of the letters A to D.
#pragma once

#include <cstdio>
#include <random>
#include <string>
#include <vector>

struct velt_query_row {
  std::string code, group, text;
  long long amount;
};

inline std::vector<velt_query_row> velt_query_rows(unsigned n, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<velt_query_row> out;
  out.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    char code[8];
    std::snprintf(code, sizeof code, "%06u", i % 1000000u);
    std::string group(4, 'A');
    for (char &c : group) c = static_cast<char>('A' + g() % 26);
    const long long amount = static_cast<long long>(g() % 199999) - 99999;
    out.push_back({code, group, std::string(1, static_cast<char>('A' + g() % 4)), amount});
  }
  return out;
}
