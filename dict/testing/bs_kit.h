// The bootstrap's test helpers and the writer of its fixture kit: SUMMARY
// texts of design files from their catalogue constructors, data files
// filled with made-up records of every field type, raw record files, and
// the records of a native data file read in file order or key order
// without the file manager.
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/ss_path.h"
#include "dict/bs.h"

namespace bs_testing {

// The design files the kit's 0AD SUMMARY describes, in its order.
extern const std::vector<const char *> kKitDesign;
// Those of them that the compile fixture's 0AD dictionary lacks.
extern const std::vector<const char *> kKitExtra;

// A SUMMARY text (with its header) of design files, keyed as their
// constructors: one field line for each binary key segment (and the verb
// of STMT), images of zeros.
std::string catalogue_summary(const std::vector<const char *> &names);

// The files of a SUMMARY text; fails the test when it does not read.
std::vector<velt::bs_file> read_summary(const std::string &text);
const velt::bs_file *find(const std::vector<velt::bs_file> &files, const char *name);

// The operating-system path of a log path under the current data root.
std::string os_path(const log_path &lp);
log_path db_path(const char *app, const char *file, u8 kind);   // INIT_DB_PATH, no database, version 00
log_path src_path(const char *app, const char *file, u8 kind);  // INIT_SRC_PATH, version 00

// Record number i (from 0) of a described file, made from its INITIAL
// image: every field of the field table set from i (negative packed values
// for odd i; alpha fields repeat in pairs, so that keys allowing
// duplicates get them); its length for a variable-length file varies.
std::vector<u8> made_record(const velt::bs_file &f, u32 i);
// Creates the data file at lp (through the file manager, with its
// structure file) and writes count made records; those a unique key
// refuses are left out.
void fill_file(const velt::bs_file &f, const log_path &lp, u32 count);

// The statement records of every verb with 4-byte operands, as they are
// stored, and their writing into an application's STMT design file.
std::vector<std::vector<u8>> stmt_records();
void fill_stmt(const char *app);

// The active records of the data file (".dat" path or its stem): in file
// order (key < 0) or in a key's order.
std::vector<std::vector<u8>> native_records(const std::string &dat, const velt::bs_file &f, int key = -1);

// Every INITIAL record of a data file of INITIAL records: (name, kind,
// sequence) to the record's bytes.
std::map<std::string, std::vector<u8>> initial_records(const std::string &dat);

// Writes the fixture kit under out, laid out as the bootstrap reads it;
// work is a scratch data root it may fill. False after a failed step.
bool write_kit(const std::string &work, const std::string &out);

}  // namespace bs_testing
