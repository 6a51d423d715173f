// Plain text and native data files, and the file analyser and verifier:
// the command-line utilities of the engine program (-e=, -i=, -an=, -v=).
//
// vev_flat.cpp: vev2flat writes a native data file as text, one record a
// line; flat2vev makes a new variable-length data file without index from a
// text file, one line a record. brfanal.cpp: the analyser's command loop
// and the verifier.
#pragma once

#include <cstdio>

#include "native/brf.h"

// The longest record and line the conversions carry.
inline constexpr u32 kFlatMax = 3000;

// The escape of the text form: a record byte that is a line feed, a
// carriage return or the escape itself is written as the escape and the
// byte with bit 6 flipped ("\x10J", "\x10M", "\x10P"); other bytes are
// written as they are, so that a record without those three bytes is its
// line. Reading back, an escape followed by anything else is a byte of its
// own.
inline constexpr u8 kFlatEscape = 0x10;
inline constexpr u8 kFlatEscapeFlip = 0x40;

namespace velt::vev {

// Checks of a record's frame against the data file header and the
// record's place, as the verifier and -e= make them: each true where a
// sound file has it so.
inline bool fixed_records(const vev_hdr &h) { return (h.flags & kDatFixed) != 0 && h.rec_len > 0; }
// What the data file header says against itself (version 0 headers carry
// no end of data): nothing; flags but fixed length and versioned; a record
// length where the flags give none, or none where they give fixed-length
// records, or one no record has; an end of data inside the header.
enum class hdr_fault { none, flags, length, end };
inline hdr_fault header_fault(const vev_hdr &h, bool v0) {
  if ((h.flags & ~(kDatFixed | kDatVersioned)) != 0) return hdr_fault::flags;
  if (((h.flags & kDatFixed) != 0) != (h.rec_len > 0) || h.rec_len > 0xFFFF || h.rec_len < 0) return hdr_fault::length;
  return v0 || h.eod >= kDatHdrLen ? hdr_fault::none : hdr_fault::end;
}
// The status holds no bit but deleted and being written.
inline bool status_known(const vev_rec &r) { return (r.status & ~(kRecDeleted | kRecWriting)) == 0; }
// In a file of fixed-length records: the record starts one of the file's
// places and, unless it is space being written (a free record block covers
// several places), has the file's length.
inline bool on_its_place(const vev_hdr &h, i32 pos, const vev_rec &r) {
  const i64 place = static_cast<i64>(h.rec_len) + kRecOverhead;
  return !fixed_records(h) ||
         ((pos - kDatHdrLen) % place == 0 && ((r.status & kRecWriting) != 0 || r.len == h.rec_len));
}
// The record's number: in a file of fixed-length records its place's,
// whatever its status, else its order among the records (order of them
// before it).
inline bool numbered_by_place(const vev_hdr &h, i32 pos, const vev_rec &r, i32 order) {
  if (!fixed_records(h)) return r.number == order;
  return r.number == (pos - kDatHdrLen) / (static_cast<i64>(h.rec_len) + kRecOverhead);
}

}  // namespace velt::vev

// A new copy of the name (generic pool) less trailing blanks and less a
// trailing ".dat" in any case; null for an empty or blank name.
char *vev_strip_ext(const char *name);
// Whether "<base>.dat", open as f, is a flat file: fixed-length records
// with neither header nor record frames, whose length the file does not
// give. Only a data file without an index file ("<base>.key") is taken for
// one, and only its first bytes tell: a header of versions 1 or 2 (the
// version flag and version 1 or 2) makes it a native data file of its own;
// anything else in 16 bytes or more is a flat file (every structure file
// is one), or a file from before the version field; a shorter file is
// empty or cut short. Random bytes pass for a flat file too: nothing in
// such a file tells it from damage.
bool vev_flat_data(const char *base, const vev_file *f);
// Native data file "<base>.dat" to the text file "<base>", each active
// record a line in record-number order (escaped, kFlatEscape); a failure
// ends the program with exit code 1 after its message. The records are
// walked in file order and each frame checked as the verifier checks it: a
// record that a sound file does not hold there (its frame cut short or
// past the end of data, its trailer, a status bit the data layer does not
// know, in a file of fixed-length records its place, length or number, in
// a variable-length one its number) stops the export, whose message names
// the position; the text file keeps the records written before it. A
// record longer than a line (kFlatMax) is not written: its number is named
// and the export ends with 1. A write that fails (a full disk) leaves no
// text file and names its cause. A flat file (vev_flat_data) is refused:
// its records cannot be told apart.
void vev2flat(const char *name);
// Text file "<base>" to a new native data file "<base>.dat" (escapes read
// back); the same, but a full disk ends it with exit code 255 after "OUT OF
// SPACE while writing <base>". A conversion that fails once the new file
// is made leaves no file behind.
void flat2vev(const char *name);
// Analyser (interactive) or verifier of a file pair: 1 sound (also an
// empty data file beside an index without entries), 0 damaged or not
// opened. The interactive mode returns 0 after EXIT, QUIT or the end of its
// input; on a data file that is not of the current format (a flat, empty
// or old one: 1; one cut short or of a later version: 0) it returns after
// its message, unless any asks for the commands on whatever it holds.
int brfanal(const char *path, bool interactive, bool any = false);
int analyze(const char *path, bool interactive, bool any = false);

namespace velt {

// The two conversions as exit codes (0, or 1 after the message; 255 for
// a full disk), for the callers that go on afterwards.
int vev2flat_run(const char *name);
int flat2vev_run(const char *name);

// Streams of the analyser: its texts (standard error), its hex dumps
// (standard output) and its commands (standard input); null means those.
inline std::FILE *anal_output = nullptr;
inline std::FILE *anal_dump = nullptr;
inline std::FILE *anal_input = nullptr;

// Fills the command line's points of the native utilities.
void vev_tools_bind();

}  // namespace velt
