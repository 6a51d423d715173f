// recover: copies the good records of a damaged native data file into a new,
// clean data file, optionally the deleted records into a third file, and
// hex-dumps every stretch it cannot read as a record. It links no engine
// library and runs on the program's own thread; its file access is in
// datafile.h.
#pragma once

#include <cstdio>

namespace recover {

// Exit statuses; after a run the status is the number of file errors (255
// for 255 or more), which shares its range with these.
enum exit_status : int {
  exit_usage = 1,         // wrong number of arguments
  exit_new_file = 2,      // the old file cannot be opened, the new file cannot be opened or written
  exit_deleted_file = 3,  // the deleted-records file cannot be opened or written
  exit_bad_header = 4,    // the 16 header bytes cannot be read
  exit_wrong_format = 9,  // organisation flags or version not readable
};

// The program: argv as main receives it. The report goes to out, failures to
// err. Returns the exit status.
int run(int argc, char **argv, FILE *out, FILE *err);

// The files of one run, open; copy() takes them over and closes them.
struct run_files {
  int old_fd;
  const char *old_name;
  int new_fd;
  const char *new_name;
  int deleted_fd;  // -1 when no deleted-records file was named
  const char *deleted_name;
};

// The run once the files are open: header checks, the copy, the new file's
// final header and the completion report. Returns the exit status.
int copy(const run_files &files, FILE *out, FILE *err);

}  // namespace recover
