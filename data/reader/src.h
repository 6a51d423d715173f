// The readers of the system applications' sources (data/sysapps/, the
// formats in data/README.md): the dictionary text and the records of
// design and 0SA files as NAME = value lines. A reader gives the design
// records to write, or the first fault with its file, line and column.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/base.h"

struct FDB;
struct arb;
struct KDB;
struct SDB;

namespace velt::src {

// Where a source is wrong, and why. line and col count from 1; col 0:
// the whole line.
struct fault {
  std::string file;
  u32 line = 0, col = 0;
  std::string reason;
  std::string text() const;  // "file:line:col: reason"
};

// Sets the fault's place and reason; false.
bool fail_at(fault *f, u32 line, u32 col, const std::string &why);

// Calls each(number, line) for each line of the text, numbered from 1,
// until one gives false; the result is the last one's.
template <class F>
bool each_line(const std::string &text, F each) {
  u32 n = 0;
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    if (!each(++n, text.substr(from, end - from))) return false;
    from = end + 1;
  }
  return true;
}

// One line of a source cut into words: blanks separate them, a word in
// double quotes may hold blanks; \xNN (two hexadecimal digits) is that
// byte, \\ a backslash and \" a double quote. Every byte of the line must
// be printable ASCII. # begins a comment line.
struct word {
  std::string text;
  u32 col;
};
// The column (from 1) of the line's first byte outside printable ASCII,
// 0 when there is none; the reason a source gives for it.
u32 unprintable_col(const std::string &line);
inline constexpr const char *kUnprintable = "a byte outside printable ASCII (write \\xNN)";
// False with the fault (file left to the caller) on a byte outside
// printable ASCII, a bad escape or an unclosed quote.
bool split(const std::string &line, std::vector<word> *out, fault *f);
// The escapes resolved in the text that starts at column col.
bool unescape(const std::string &s, u32 col, std::string *out, fault *f);

// Where each object of a dictionary was given, for the compile's findings.
struct place {
  u32 line, col;
};

// The design records of one application's dictionary source, in the
// order they are written; files: the files in the order they appear.
struct dictionary {
  std::vector<std::vector<u8>> domains, records, fields, tokens;
  std::vector<std::string> files;
  bool work = false;                     // work fields given
  std::map<std::string, place> objects;  // by domain, file or field name
};
bool read_dictionary(const std::string &file, const std::string &text, dictionary *out, fault *f);

// Writes the dictionary's records into the application's design files
// (version "00"; each made when missing) and compiles its domains, each of
// its files in order and its work fields with the dictionary compile. The
// engine's file manager must be up. False with the fault at the object of
// the first error the compile reports (file the source's name), or at line
// 0 when a design file cannot be written. only: that file alone is
// compiled (with the domains it needs).
bool build_dictionary(const char *app, const dictionary &d, const std::string &file, fault *f,
                      const char *only = nullptr);

// The records of a records source: a line [FILE] begins a record of the
// file, each NAME = value line (NAME(n) for occurrence n) sets a field of
// the file's compiled dictionary in application dict_app (version "00"):
// the value converted through the field's element as a screen converts
// it; the bytes no line sets are the file's INITIAL image. A line
// [APP FILE] begins a record of a file of application APP's dictionary
// instead: [0AD PROCESS] a record of the source's application's PROCESS
// design file, which 0AD describes. In 0AD's own sources every record is
// such a design record (0AD's files are its design files of version
// "00"), [PROCESS] and [0AD PROCESS] alike. The engine's file manager and
// conversions must be up.
struct built_record {
  std::string file;
  u32 line;
  std::vector<u8> bytes;
  std::string dict_app = {};  // the dictionary's application; empty: dict_app
};
// With only set, the records of other dictionaries are passed over
// unread (their values are not converted).
bool read_records(const char *dict_app, const std::string &file, const std::string &text,
                  std::vector<built_record> *out, fault *f, const char *only = nullptr);

// The design records the records sources of each application's folder
// give ([0AD FILE] lines: PROCESS, FRAME, CHILD, SELECT, SORT and CHR
// records), written into the application's design files in place of an
// earlier build's: a design file a source names holds that source's
// records alone. Over the built dictionaries, before the statements are
// judged (a statement may name a process these records give).
bool build_designs(const std::string &dir, std::span<const char *const> apps, fault *f);

// Writes the rows into the application's design file that init describes
// (version "00"), made when missing; a row whose key is there takes the
// old record's place. clear: the source holds every record of the file,
// so those of an earlier build go first. False with the reason (what: the
// file's name in it) in the fault.
using design_init = void (*)(FDB *, KDB *, SDB *, const char *, const char *);
// The records of an open design file (each at most 1024 bytes), sorted; a
// read failure gives an empty record besides, so the file compares
// unequal to any source's.
std::vector<std::string> held_records(arb *a);
bool write_all(const char *app, design_init init, const std::vector<std::vector<u8>> &rows, const char *what,
               bool clear, fault *f);

// The images of an images source (data/README.md): an [IMAGE] block of
// NAME = value lines over 0AD's IMAGE layout, its drawing between a
// [DRAWING markers] line and an [END] line, then an [ITEM] block (over
// 0AD's ITEM layout) for each run of a marker in the drawing, in the
// drawing's order (top to bottom, left to right). Out: each image's IMAGE
// record, a ROW record for each row of the drawing not blank (markers
// blanked, trailing blanks dropped), and an ITEM record for each run, its
// key the image's, its row, column and columns the run's (one row). The
// engine's file manager and conversions must be up, with 0AD's dictionary
// compiled.
bool read_images(const std::string &file, const std::string &text, std::vector<built_record> *out, fault *f);

// The images of each application that has an images.src in the sources
// folder: every source read, then their IMAGE, ROW and ITEM records
// written into the application's design files in place of an earlier
// build's. A fault leaves every image as it was.
bool build_images(const std::string &dir, std::span<const char *const> apps, fault *f);

// A build of an application's dictionary is recorded in the data root
// (00/<app>/Data/BUILT): the digest of the records it was given (and of
// the tool that compiled them, and of the applications built before it,
// before), and of its design files as the build left them. An
// application whose record says these same records, over files no one has
// touched since, is not built again: its files and its SUMMARY keep every
// byte, its compile stamps among them.
u64 dictionary_digest(const dictionary &d, u64 before);
// The build ID the linker wrote into the running program (a hash of its
// contents), which names the tool in the digest; empty without one.
std::string program_build_id();
bool built_before(const char *app, u64 digest);
bool mark_built(const char *app, u64 digest, fault *f);

// The records the system applications ship in data files of their own,
// built into the data root over the built dictionaries: MESSAGE of
// language "00" from the message source (0LA), the all-user DFLTMAP
// keymaps from the key assignment (0SA), and the records of each records
// source <app>/*.rec of the sources folder, each file of the application
// that names it (a SYSDIR record takes the structure date of the FILE
// record it names). Each file is described as its application's SUMMARY
// describes it and built whole; one that holds these records already is
// left as it is. An empty path: that file is not built.
struct shipped_sources {
  std::string dir, messages, keymaps;
  std::string added = {};  // a folder of added applications: their data
                           // files' records, and their records of 0SA's
};
bool build_shipped(const shipped_sources &s, fault *f);
// The records of a site's own records source, each of a file of system
// administration ([0SA FILE] or [FILE] lines, as a records source writes
// them), written into the files of an installed root (each made when
// missing): a record whose primary key the file holds already takes that
// record's place, the others are added, and every other record stays.
// SYSDIR records take the structure dates of the FILE records they name.
// False with the fault at the first record that cannot be built or
// written.
bool build_site(const std::string &source, fault *f);

// The statements of a statements source: a line "group TYPE NAME EP
// [K1 [K2 [K3 [K4 [K5]]]]]" begins a group (the owner's process type and
// name, the event point, the key fields), each other line is one statement
// in the 80-column form in which the statement editor shows it.
// read_statements cuts the text into groups and lines (no dictionary
// needed); judge_statements parses each line with the editor's parser
// against the application's dictionaries (version "00") and fills the
// groups' records: a line the parser refuses, or one that does not render
// back to itself, is a fault at its column; store_statements writes the
// groups into the application's STMT design file, which then holds them
// alone, as the editor's END writes a group (a file that holds them
// already keeps every byte). The engine's file manager,
// the language and the statement editor's tables (se_init) must be up.
struct stmt_line {
  u32 line;
  std::string text;       // the 80 columns, escapes resolved
  std::vector<u32> cols;  // the source column of each of them
};
struct stmt_group {
  u32 line;
  u8 key[48];
  bool bold;  // an OUTPUT process's: BRIGHT and DIM read BOLD and NO BOLD
  std::vector<stmt_line> lines;
  std::vector<std::vector<u8>> records;  // judged: one a line
};
struct statements {
  std::string file;
  std::vector<stmt_group> groups;
};
bool read_statements(const std::string &file, const std::string &text, statements *out, fault *f);
bool judge_statements(const char *app, statements *s, fault *f);
bool store_statements(const char *app, const statements &s, fault *f);

// The version of an application's design files: "00" for a system
// application (and any application not added), else the one its added
// folder gives (add_application).
const char *app_version(const char *app);
// An application added beside the system applications, from a folder of
// its own: its id (the folder's name), the version of its design and the
// database its data files lie in, both from the folder's records of 0SA's
// DATABASE file (a [0SA DATABASE] record whose DB APPLICATION is the id).
struct added_app {
  std::string app, ver, db;
};
// The added applications of a folder (one folder per application), each
// registered for app_version; false with the fault when a folder names no
// database of its application.
bool add_applications(const std::string &dir, std::vector<added_app> *out, fault *f);
// The system applications' dictionaries from a sources folder (one
// folder per application, 0AD first, then 0LA, 0SA and 0DB; each with its
// dictionary text dict.src, and 0LA's predefined fields from the engine's
// table besides), over minimal 0AD entries for the dictionary's own design
// files; then the images of each images.src, then the statement groups
// of each stmts.src, judged all before any is stored. False with the fault
// of the first source that fails.
// With added (a folder of added applications), each of them is built
// the same way after the system applications.
bool build_apps(const std::string &dir, fault *f, const std::string &added = "");

// The kit the bootstrap (veltutil -b) installs from, written from the data
// root the applications were built in: under kit, as under an
// installation's root, each application's SUMMARY (00/<app>/Data/SUMMARY)
// and, for each design file 0AD's SUMMARY describes but INITIAL (the
// SUMMARY holds the images), the application's records as a raw record
// file (00/<app>/Portdata/<file>); then each data file of 0LA and 0SA
// their own SUMMARY describes that holds records (00/0LA/Portdata/<file>,
// 0SA/Portdata/<file>). An earlier kit there is removed first.
// False with the reason in *err.
bool write_kit(const std::string &kit, std::string *err);

}  // namespace velt::src
