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
// Native data file "<base>.dat" to the text file "<base>"; a failure ends
// the program with exit code 1 after its message. Reading that stops short
// of the header's end of data (a record that cannot be read, carries
// another number or a status bit the data layer does not know, a file cut
// short) is such a failure: the message names the position, and the text
// file keeps the records written before it. A flat file (vev_flat_data)
// is refused: its records cannot be told apart.
void vev2flat(const char *name);
// Text file "<base>" to a new native data file "<base>.dat"; the same,
// but a full disk ends it with exit code 255 after "OUT OF SPACE while
// writing <base>", once the file is made with "<name> - N records" first:
// the N records the new file holds, the text's first N lines (the records
// go in in runs; a run's write cut short keeps its whole records, and a
// run whose header write fails keeps none of it).
void flat2vev(const char *name);
// Analyser (interactive) or verifier of a file pair: 1 sound (also an
// empty data file beside an index without entries), 0 damaged or not
// opened. The interactive mode returns 0 after EXIT, QUIT or the end of its
// input.
int brfanal(const char *path, bool interactive);
int analyze(const char *path, bool interactive);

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
