// The SQL driver's frame, shared by its builds: the table id record of a
// database path, the stream block and record id buffer of a stream, the
// driver-wide state of one build, the diagnostics log, and the FMS
// Controls parser. A build's call layer (sql/od_*.h for ODBC) sits beside
// it; the slots of the frame are a template over the build (sb_frame.h).
#pragma once

#include <cstdio>
#include <string>

#include "core/base.h"
#include "fms/fms.h"
#include "fms/fms_int.h"

namespace velt::sql {

struct connect;

// Diagnostics classes of the log.
inline constexpr u32 kLogExec = 0x1;
inline constexpr u32 kLogErr = 0x2;
inline constexpr u32 kLogFetch = 0x4;
inline constexpr u32 kLogStart = 0x8;
inline constexpr u32 kLogConn = 0x10;
inline constexpr u32 kLogBuf = 0x20;
inline constexpr u32 kLogBind = 0x40;
inline constexpr u32 kLogMap = 0x80;
inline constexpr u32 kLogTrace = 0x100;
inline constexpr u32 kLogValues = 0x800;
inline constexpr u32 kLogSteal = 0x2000;
inline constexpr u32 kLogStats = 0x10000;
inline constexpr u32 kLogQuery = 0x40000;
inline constexpr u32 kLogTrx = 0x10000000;

inline constexpr int kCounters = 12;
inline constexpr u32 kNameLen = 30;  // table, select and database names: 29 characters and a NUL
inline constexpr u32 kPathLen = 258;
inline constexpr u32 kCtlLen = 256;  // an FMS Controls field

struct strm_blk;

// Table id record: one per database path, in the build's idlist. The
// physical file keeps its size (id16) and its engine-region offset (id32).
struct tbl_id {
  char tbl_nam[kNameLen];
  char slct_nam[kNameLen];
  char db_nam[kNameLen];
  char path[kPathLen];
  connect *work_conn;
  connect *rid_conn;
  void *rid_qry;
  tbl_id *prev, *next;
  strm_blk *strms;  // first stream block, in attach order
  void *map;
  u32 files;
  u32 opens;
  u16 rid_len;
  u16 cnv_size;
  u8 *cnv_buf;
  u16 col_cnt;
  void *ind;
  char proxy_db[3];
  arb *proxy_arb;  // ODBC: the proxy lock file
  u8 no_num_nulls;
  char *select_hint;
  u32 counters[kCounters];
  char *storage[12];  // Oracle's storage options, in the order of their keyword rows
  // ODBC: the insert statement of the column map, made at its first insert
  // and gone with the map.
  std::string *ins_text;
};

// Record id buffer: state, total size (rid length + 12), the primary-key
// value, 4 spare bytes; little-endian as the file manager's callers see it.
inline constexpr u32 kRidHead = 8;
inline constexpr u32 kRidExtra = 12;

// Stream block: one per attached stream.
struct strm_blk {
  strm_blk *prev, *next;
  u8 in_use;
  connect *conn;
  void *qry;
  u8 *rid;   // the stream's record id buffer
  u8 *hold;  // the stream's hold
  u32 fast_size;
  u8 *fast_buf;
  arb *proxy;    // ODBC: the stream's access block on the proxy lock file
  u8 *lock_rec;  // ODBC: {my_pid, 0, record id}, rid length + 7 bytes
  tbl_id *tbl;
  // ODBC: the held row as it was read under its lock (the record, and one
  // byte per bound column, 1 where the column was NULL), which a change of
  // the row compares with the table's; null before the first held read.
  u8 *kept;
  u32 kept_len;
  u8 *kept_null;
  u32 kept_cols;
  u8 *after;  // the record of the last exact read, while a read next is
              // to go on after its key (null otherwise)
  u32 after_size;
  u32 after_room;  // bytes after has room for
  void *load;      // ODBC: the stream's load, while one runs (od_load.cpp)
};

// The driver-wide state of one build.
struct sb_state {
  char dflt_db_nam[kNameLen];
  char *cmd_buf;
  u32 cmd_buf_size;
  u32 my_pid;
  tbl_id *idlist, *idlast;
  bool orio_ready;
  u32 dbg_log_code;
  bool use_end_constraints;
  bool use_insert_params;
};

// The diagnostics log (VELT_SQL_CMD) that every build writes: one stream,
// opened once, emptied, mode 0600 and never through a link. Null when the
// setting is absent or the file does not open.
std::FILE *cmd_log();
// Writes the line when the log is open and the class has a bit of the
// build's mask; the log is flushed after every call.
void dbg_log(const sb_state &st, u32 cls, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Reads the settings of the frame into the state (steps 1 to 6 of the
// initialisation; ODBC forces parameter inserts off).
void read_settings(sb_state &st, bool odbc);

// ---- FMS Controls ----

// Parse results.
inline constexpr int kParseUndefined = 0;
inline constexpr int kParseOk = 1;
inline constexpr int kParseNoKeyword = 2;
inline constexpr int kParseNoEqual = 3;
inline constexpr int kParseSyntax = 4;
inline constexpr int kParseNoTerm = 5;
inline constexpr int kParseNoParen = 6;
inline constexpr int kParseNoOperand = 7;
// A password given in the clear (a login_pwd that is not a $pwd( value, a
// login_name with "/"), or a $pwd( value given to a keyword that would
// show it: refused, and the text near it is never shown.
inline constexpr int kParseClearPwd = 8;
// A table name, or a storage option, that SQL text cannot carry as it
// stands: a table name is letters, digits, "_", "$" and "#", not starting
// with a digit, in parts joined by "."; a storage option the same, a digit
// first too. Trailing blanks are allowed. Nothing else reaches a statement.
inline constexpr int kParseBadName = 9;
const char *parse_err_txt(int code);

// What sets a build's controls apart.
struct ctl_build {
  int rows;         // keyword rows 0 to rows - 1
  bool exact_case;  // keywords compared with their letter case
  char term;        // default terminator
  bool odbc;        // proxy_db sets the proxy database
  // Takes a logon value (0 the name, 1 the stored password); false when it
  // is refused. None: the build takes no logon from the controls.
  bool (*login)(int which, const char *value, u32 len) = nullptr;
};
inline constexpr ctl_build kOdbcCtl{22, false, ':', true};
inline constexpr int kStorageOptions = 12;  // rows 22 to 33: Oracle's storage options

// Parses a 256-character controls text into the table id record; 1 when
// every statement parsed, else the first failure's code with *err_at its
// position in the text (statements before it have taken effect). pid is
// the value of $pid.
int parse_ctl(const ctl_build &b, tbl_id *t, const log_path *lfn, const char *text, u32 pid, u32 *err_at);

}  // namespace velt::sql
