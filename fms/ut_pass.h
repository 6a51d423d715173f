// The user password store: the password field of the USER record, set and
// read back as text (the remote login and the SQL connect strings need it).
//
// Stored forms of the 30-byte field at offset 202:
//   plain      the password blank-padded; all blanks is no password. Written
//              by other means than ut_set_pwd and read as it stands.
//   scrambled  byte 0 is 0x01, which no typeable password begins with, so
//              the two forms are told apart for every length 1 to 30.
//              Bytes 1-29 hold the password as a base-192 number (digit 0
//              the padding, 1-191 the typeable Latin-1 characters 0x20-0x7E
//              and 0xA0-0xFF, the first character the lowest digit;
//              192^30 < 2^232) in 29 little-endian bytes, enciphered by a four-round
//              Feistel network whose round function is HMAC-SHA-256 keyed
//              with the site secret over the user id, the round and the
//              other half. Without the secret file nothing in the record
//              gives the password back.
//
// The store owns the USER file: the login reads it only through here, to
// tell whether there are users (open_dusr), to check a typed password
// (ut_check_pwd) and to find the user of a login name (ut_user_id).
//
// The site secret is the file named by VELT_PASS_KEY_FILE, else the data
// root's pass.key when there is one (scripts/install.sh makes it), else
// /etc/velt/pass.key: at least 16 bytes, read at each need, readable by no
// others and by no group but the installation's. Without it ut_set_pwd
// stores nothing and ut_get_pwd reads plain fields only.
#pragma once

#include "core/base.h"
#include "fms/fms_cat.h"

// Changes a user's password: 1 changed; 0 nothing stored (rewrite failed,
// no usable site secret, a character that is not typeable); 2 the old
// password has another length than the stored one; 3 other bytes (or the
// stored one cannot be read with this site's secret); else the file status
// of the failed open or read.
i32 ut_set_pwd(const char *new_pwd, u32 new_len, const char *old_pwd, u32 old_len, const char *user_id);
// The stored password's length, the password blank-padded into out (at
// most out_len of it); 0 for none, an unknown user, an unreadable field or
// a USER file that cannot be opened. A null user id looks the user up by
// login name.
u32 ut_get_pwd(char *out, u32 out_len, const char *user_id, const char *login, u32 login_len);

// The interpreter's entries UT_SET_PASS and UT_GET_PASS (lengths passed by
// address). Only for the caller ii_caller_point names: UT_GET_PASS answers
// processes of the system applications only; another user's password
// changes only from a process of 0SA. Unset point: both refuse (0).
// UT_SET_PASS answers as ut_set_pwd.
i32 ut_set_pass(const char *new_pwd, const u32 *new_len, const char *old_pwd, const u32 *old_len, const char *user_id);
u32 ut_get_pass(char *out, const u32 *out_len, const char *user_id, const char *login, const u32 *login_len);

namespace velt {

inline constexpr u32 kUsrRecLen = cat_rec_len("USER");
inline constexpr u32 kUsrPwdOff = 202;
inline constexpr u32 kUsrPwdLen = 30;
inline constexpr const char *kPassKeyDefault = "/etc/velt/pass.key";

// Why a look-up of the store gave what it gave: found (the user's record
// was read; a length of 0 means the user has no password), or no_file (the
// USER file cannot be opened), no_user (no record of that user or login
// name), read_failed (the record cannot be read for another reason),
// unreadable (the stored password cannot be read with this site's secret,
// or the field is damaged), all four with no password given.
enum class pwd_lookup : u8 { found, no_file, no_user, read_failed, unreadable };
// ut_get_pwd with its outcome: the length goes to *len. A check of a typed
// password must accept only what was found, since ut_get_pwd's 0 stands
// for every failure as well as for no password.
pwd_lookup ut_lookup_pwd(char *out, u32 out_len, u32 *len, const char *user_id, const char *login, u32 login_len);

// The user id (3 characters) of the USER record of a login name: found,
// no_file, no_user or read_failed. A name longer than the record's 80
// characters is read_failed.
pwd_lookup ut_user_id(const char *login, u32 login_len, char id[3]);

// The check of a typed password against the stored password of the user of
// a login name: ok with the user's id in id, else why not. The stored
// password stays inside the store. Only a password the store could read is
// compared, less trailing blanks as the store keeps it: one it cannot give
// back never matches, not even an empty one.
enum class pwd_check : u8 { ok, no_file, no_user, read_failed, unreadable, wrong };
pwd_check ut_check_pwd(const char *login, u32 login_len, const char *typed, u32 typed_len, char id[3]);

// The USER file as a login finds it: open with records (ready), missing or
// without records, as a new installation has it (absent), holding only
// users that were deleted (emptied: no installation's first start, so it
// admits nobody), or there but not opened or read (failed).
enum class dusr_state : u8 { ready, absent, emptied, failed };
// What a refusal says of an emptied USER file.
inline constexpr const char *kDusrEmptied = "Every user of the USER file has been deleted: nobody is admitted";

// Registration point of the interpreter: the running process's application
// id and the run's user id (3 characters each); false when there is none.
inline bool (*ii_caller_point)(char app[3], char user[3]) = nullptr;

}  // namespace velt

// Opens the USER file for reading at the base scope: the access path
// (dusr_arb) every look-up of the store goes through (ut_set_pwd opens its
// own for the rewrite), open for the rest of the run once the file was
// found with records. Absent, emptied and failed leave it closed, with the
// file's status of a failure in *status.
velt::dusr_state open_dusr(u32 *status);
// Forgets the USER file's access path without closing it: the file
// manager's start-up calls it, the handles of an earlier start being stale.
void ut_pass_forget_files();
