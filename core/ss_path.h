// File paths: the logical path of a file turned into its operating-system
// path, the program's own path and the data root, directory creation and
// the names of temporary files.
//
// Layout of the installation (every path is absolute once the data root is):
//   <root>/Sess/<file>                              session files
//   <root>/<kind>/<pid hex>-<file>                  files of application 0DN
//   <0SA dir or root>/0SA/<kind>/<file>             system administration
//   <dir>/<src ver>/<src app>/<kind>/[<db>/]<file>  design files (0AD)
//   <root>/<ver>/0LA/<kind>/<file>                  language files
//   <base or root>/<db>/<app>/<kind>/<file>         every other file
//   <base or root>/<app>/Tmpdata/<file>-SSPPPPP     scoped temporary files
// where SS and PPPPP are the scope word and the process id in base 32 (digits
// 0-9 then A-V), so the suffix is always the 8 characters that ss_tmp_1st
// drops.
#pragma once

#include <cstdio>
#include <string>

#include "core/base.h"
#include "core/ref32.h"

// The logical path of a file (28 bytes, inside every file descriptor).
struct log_path {
  u32 scope;        // 0, or the scope level that owns a scoped temporary file
  char app[3];      // application id
  char ver[2];      // version
  char file[8];     // file name, blank padded
  char db[3];       // database id (blank: no database)
  char src_app[3];  // source application of a design file
  char src_ver[2];  // source version
  u8 kind;          // path kind (below)
  char filler[2];
};
static_assert(sizeof(log_path) == 28);
static_assert(offsetof(log_path, file) == 9 && offsetof(log_path, kind) == 25);

// Path kinds: the directory that each kind of file lies in.
inline constexpr u8 kPathData = 1;
inline constexpr u8 kPathStruct = 2;
inline constexpr u8 kPathEm = 3;
inline constexpr u8 kPathDbg = 4;
inline constexpr u8 kPathPortdata = 5;
inline constexpr u8 kPathPrint = 6;
inline constexpr u8 kPathSess = 7;
inline constexpr u8 kPathNewdata = 8;
inline constexpr u8 kPathKinds = 9;  // kinds 0 to 8; 0 and unknown kinds name no directory

// A directory name of the path-kind table.
struct path_type {
  u16 len;
  char name[14];
};
// Indexed by path kind; set by ss_init at start-up.
extern path_type path_types[kPathKinds];

// The system administration directory (VELT_0SA_PATH, set by ss_init):
// length 0 when the variable is not set.
struct path_dir {
  u16 len;
  char text[256];
};
extern path_dir sys_adm_override;

// The program's own path (NUL-terminated, from /proc/self/exe), set by
// ss_zoz_path; null before.
extern char *img_nam;

// Records of the system catalogue that ss_bld_path reads (either may be null).
inline constexpr u32 kSysdirDbOff = 0;      // SYSDIR: database id, 3 characters
inline constexpr u32 kSysdirPathOff = 52;   // SYSDIR: path field, 256 characters
inline constexpr u32 kSysdfltPathOff = 33;  // SYSDFLT: path field, 256 characters
inline constexpr u32 kSysdfltCtlOff = 289;  // SYSDFLT: FMS controls text, 256 characters
inline constexpr u32 kCatPathLen = 256;

// The operating-system path of the file (without extension) in a result that
// the next call overwrites; its length counts the terminating NUL. Null when
// a path template cannot be expanded or the path would not fit 256 bytes.
len_str *ss_bld_path(const log_path *path, const void *unused, const len_str *root, const u8 *sysdir,
                     const u8 *sysdflt);

// Finds the program's path (img_nam) and the data root: VELTPATH, else the
// folder "data" beside the program. The first and third outputs are emptied;
// the second receives the data root, its text (NUL-terminated, not counted)
// inside the engine region. False when neither is known or the root does not
// fit.
bool ss_zoz_path(const char *name, len_str *first, len_str *root, len_str *third);
// The data root as ss_zoz_path finds it for the program at exe (a full
// path): VELTPATH, else the folder "data" beside the program.
std::string ss_root_beside(const std::string &exe);

// Creates every missing directory along the path (mode kFolderMode); the
// last component is the file's name and is not created. False when a
// directory cannot be made.
bool ss_make_path(const char *path);

// The modes the engine creates its files and folders with (the umask can
// only take more away): data, index and exported files, logs, traces and
// dumps, folders.
inline constexpr unsigned kDataFileMode = 0660;
inline constexpr unsigned kLogFileMode = 0600;
inline constexpr unsigned kFolderMode = 0770;

// Opens a log, trace or dump for writing: appended, or emptied with
// truncate; created with kLogFileMode and never through a symbolic link.
// Null (errno set) when it does not open.
std::FILE *ss_open_log(const char *path, bool truncate);
// Opens a file the engine exports data into, emptied, created with
// kDataFileMode. Null (errno set) when it does not open.
std::FILE *ss_open_export(const char *path);

// Copies the path less its last eight characters (the unique suffix of a
// temporary name). The target holds at least strlen(path) + 1 bytes.
void ss_tmp_1st(char *target, const char *path);
// Counts the decimal number at the end of the name up by one.
void ss_tmp_nxt(char *name);

namespace velt {

// Registration points for the inputs of ss_bld_path that later subsystems
// supply. Unset, the host name is empty, no DATABASE record is found and the
// path error goes to standard error.
// The host facts (serial, model, type, computer name).
inline bool (*host_info_point)(len_str *serial, len_str *model, len_str *type, len_str *name) = nullptr;
// The DATABASE record of a database id (3 characters), or null.
inline const u8 *(*pi_get_ddb_point)(const char *db) = nullptr;
// The system error log (text, number).
inline void (*la_sys_err_point)(const char *text, u32 number) = nullptr;

// The unique part of a scoped temporary file's name: "-", then the scope
// word (2 digits) and the process id (5 digits) in base 32. False when they
// do not fit.
bool tmp_suffix(char out[8], u32 scope, u32 pid);
// The name of a file of application 0DN: the process id in upper-case hex,
// "-" and the file name less its blanks (at most 18 bytes); its length.
u32 dn_name(char *out, const char file[8], u32 pid);

// Offsets read from those records.
inline constexpr u32 kDatabaseVerOff = 6;  // DATABASE: 2-character version
inline constexpr u32 kUserLoginOff = 3;    // USER: 80-character login name
inline constexpr u32 kUserLoginLen = 80;

}  // namespace velt
