// What the file statements, the ranges, the read loops and SCAN share: the
// lookup of a statement's application and file, the checks of its CFI and
// the KEY IS operand.
#pragma once

#include "compile/sc.h"
#include "core/base.h"

namespace sc_file {

inline constexpr u32 kMsgUnknownAp = 102260;   // the application is not known: ABORT
inline constexpr u32 kMsgNoFile = 102450;      // the file is not known to the application
inline constexpr u32 kMsgClass = 103330;       // neither a disk nor a memory file
inline constexpr u32 kMsgHold = 102670;        // HOLD option above 2
inline constexpr u32 kMsgSingle = 102740;      // a file of one record
inline constexpr u32 kMsgNumKey = 102980;      // a numbered file with a KEY IS field
inline constexpr u32 kMsgNotKey = 103000;      // not a key field of the statement's file
inline constexpr u32 kMsgNotNumeric = 103010;  // the record number or range value is no number

// The statement's application and file.
struct file_ref {
  const char *ap;
  const char *file;
  u8 *cap;
  u8 *cfi;
};
enum class found { ok, aborted, failed, unknown };
// Sets the statement's message; finds the application (not known: ABORT
// 102260 is compiled in, aborted) and the file's CFI (not known: 102450
// reported, failed). With quiet set either is answered unknown instead.
found find_file(sc_blk *sc, const u8 *ops, u32 msg, bool quiet, file_ref *f);
// False, reported, for a class other than disk and memory.
bool class_ok(sc_blk *sc, const file_ref &f);
u8 org(const file_ref &f);
u32 ctl_ano(const file_ref &f);
void access(const file_ref &f, u8 bits);
// Clears the open-failure report flag.
void no_report(const file_ref &f);
// Compiles occurrence 1 of the statement application's field of the 22
// characters into celem (cleared first), loading it into reg (0: none).
bool field_ref(sc_blk *sc, const char *ap, const u8 *name, u8 *celem, u8 reg);
// The same for a key field of the statement's own file; false, reported,
// when it does not compile or is no such key field (103000).
bool key_field(sc_blk *sc, const file_ref &f, const u8 *name, u8 *key, u8 reg);
// READ's record number of a numbered file into register 1.
bool record_number(sc_blk *sc, const file_ref &f, const u8 *name, u8 *key);

}  // namespace sc_file
