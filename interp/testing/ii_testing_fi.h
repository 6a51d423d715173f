// The file statements' part of the interpreter's test kit: the fixture
// application FST with its files, a running process's file blocks filled
// as the process start fills them, its predefined fields, a settable
// security profile, and a second process that holds a record.
//
// FST "00" (record areas from 2000201, data files on the native driver
// under the test's data root, database blank):
//   FSTKEY (org 3, 32 bytes): key 0 FS CODE (4 at 0, unique); key 1 the
//     group FS K1 (duplicates) of two segments: FS NAME (6 at 4) and FS SUB
//     (2 at 10); FS GRP a one-member group over FS NAME; FS CLASS (4 at 12)
//     the security-class field; FS DATA (16 at 16).
//   FSTREL (org 2, 8 bytes): FR TEXT (8 at 0), read by record number.
//   FSTONE (org 1, 10 bytes): F1 TEXT.
//   FSTMEM (memory, org 3, 8 bytes): key 0 FM KEY (4 at 0), FM VAL (4 at 4).
//   Work fields FR NO (binary 2) and FK VAL (alpha 6).
// Also STC-E's files (dd_testing::file_statements): 0DO's DOFILE and 0LA's
// OLDPATH among them. 0AD's design files are the dictionary's.
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "compile/testing/sc_fix_file.h"
#include "interp/ii_fi.h"
#include "interp/testing/ii_testing.h"

namespace ii_testing_fi {

// The kit started (ii_testing::start), FST and STC-E's files written and
// the record images of FST's files seeded: on a copy of the build tree's
// kFileRoot (velt_fixture_root --interp-file) when it is there.
inline constexpr const char *kFileRoot = "compile/testing/interp_file_root";
void start();

// A file statement of FST's file with the option bytes from offset 11.
sc_testing::stmt fst(u16 verb, const char *file, const std::vector<u8> &opts = {});

// The process defined from the statements (each at its event point) and
// loaded, its file blocks and predefined fields set (fill).
struct proc : ii_testing::process {
  explicit proc(const char *name, std::vector<sc_testing::stmt> stmts);
  // Runs event point ep (its code): the scope's end status.
  u32 ep(u16 ep);
  // Level 1 of the T/F result of the last run: 'T', 'F' or ' '.
  char tf() const;
  fi_blk *fi(const char *ap, const char *file);
  u8 *rec(const char *ap, const char *file);
  u8 *pdf(u8 rec);
  u32 status();
  // The security profile with these classes allowed; none: no profile.
  void profile(std::initializer_list<int> classes);
  void no_profile();
  bool loaded = false;
};

// Every file block of the process: its CFI record, the scope levels of
// the running process, start-up mode 0; the predefined fields' one-shot
// fields and the process database blank.
void fill(ii_testing::process &p);

// Writes and reads FSTKEY's records straight through the file manager:
// code, name, sub, class; data is the code repeated.
struct key_rec {
  std::string code, name, sub, cls;
};
std::string rec_text(const key_rec &k);

// The first arguments of a second engine process that opens the file the
// block names with the same descriptor: the data root, the descriptor and
// its keys in hexadecimal ("KDB:SDBs," per key).
std::vector<std::string> file_args(PCB *pcb, const fi_blk *fi);

// A second engine process that opens the file the block names (with the
// same descriptor) and holds the record whose key 0 the text gives.
class holder {
 public:
  holder(ii_testing::process &p, const fi_blk *fi, const std::string &key);
  ~holder();
  // "held" once the record is held; "released" after release().
  std::string line();
  void release();
  void end();

 private:
  struct impl;
  impl *d_;
};

}  // namespace ii_testing_fi
