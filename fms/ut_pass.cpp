// The user password store over the USER file (format and rules in
// ut_pass.h). SHA-256 and HMAC are written out here: they serve only this
// field's round function.
#include "fms/ut_pass.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/os.h"
#include "core/region.h"
#include "core/ss_secret.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/fms_damage.h"

namespace {

// ---- SHA-256 and HMAC-SHA-256 ----

struct sha256 {
  u32 h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  u8 buf[64] = {};
  u64 total = 0;

  static u32 rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

  void block(const u8 *p) {
    static constexpr u32 k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    u32 w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = (u32{p[4 * i]} << 24) | (u32{p[4 * i + 1]} << 16) | (u32{p[4 * i + 2]} << 8) | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const u32 s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const u32 s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    u32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const u32 t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const u32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }

  void add(const void *data, size_t n) {
    const u8 *p = static_cast<const u8 *>(data);
    for (size_t i = 0; i < n; ++i) {
      buf[total % 64] = p[i];
      if (++total % 64 == 0) block(buf);
    }
  }

  void finish(u8 out[32]) {
    const u64 bits = total * 8;
    const u8 one = 0x80, zero = 0;
    add(&one, 1);
    while (total % 64 != 56) add(&zero, 1);
    for (int i = 7; i >= 0; --i) {
      const u8 b = static_cast<u8>(bits >> (8 * i));
      add(&b, 1);
    }
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<u8>(h[i] >> (24 - 8 * j));
  }
};

struct hmac {
  sha256 inner, outer;
  hmac(const u8 *key, u32 key_len) {
    u8 k[64] = {};
    if (key_len > 64) {
      sha256 s;
      s.add(key, key_len);
      s.finish(k);
    } else {
      std::memcpy(k, key, key_len);
    }
    u8 ipad[64], opad[64];
    for (int i = 0; i < 64; ++i) {
      ipad[i] = k[i] ^ 0x36;
      opad[i] = k[i] ^ 0x5c;
    }
    inner.add(ipad, 64);
    outer.add(opad, 64);
  }
  void add(const void *p, size_t n) { inner.add(p, n); }
  void finish(u8 out[32]) {
    u8 in[32];
    inner.finish(in);
    outer.add(in, 32);
    outer.finish(out);
  }
};

// ---- The field's scrambled form ----

constexpr u32 kField = velt::kUsrPwdLen;
constexpr u32 kBody = kField - 1;  // the enciphered number
constexpr u8 kMarker = 0x01;
constexpr u32 kBase = 192;
constexpr u32 kLeft = 15;  // Feistel halves: 15 and 14 bytes
constexpr u32 kSecretRoom = 4096;

struct site_key {
  u8 bytes[kSecretRoom];
  u32 len = 0;
};

// The site secret, read afresh at each need (a secret the installation made
// after the start is used at once), or false when there is no usable one.
bool load_key(site_key *k) {
  const char *path = std::getenv("VELT_PASS_KEY_FILE");
  std::string own;
  if (path == nullptr || path[0] == 0) {
    // The installation's own secret, made by the install, else the
    // system-wide one.
    struct stat st {};
    if (const char *root = velt::data_root(); root != nullptr) own = std::string(root) + "/pass.key";
    path = !own.empty() && lstat(own.c_str(), &st) == 0 ? own.c_str() : velt::kPassKeyDefault;
  }
  return velt::ss_read_secret(path, k->bytes, sizeof k->bytes, &k->len, velt::install_group()) ==
         velt::secret_status::ok;
}

// Digit of a typeable Latin-1 character (1-191), 0 for any other byte.
u32 digit_of(u8 c) {
  if (c >= 0x20 && c <= 0x7E) return c - 0x20 + 1;
  if (c >= 0xA0) return c - 0xA0 + 96;
  return 0;
}
u8 char_of(u32 d) { return static_cast<u8>(d <= 95 ? d - 1 + 0x20 : d - 96 + 0xA0); }

void feistel(const site_key &k, const char *user_id, u8 body[kBody], bool decipher) {
  for (int step = 0; step < 4; ++step) {
    const u8 round = static_cast<u8>(decipher ? 3 - step : step);
    const bool even = round % 2 == 0;
    u8 *target = even ? body : body + kLeft;
    const u8 *source = even ? body + kLeft : body;
    const u32 tn = even ? kLeft : kBody - kLeft, sn = kBody - tn;
    hmac m(k.bytes, k.len);
    m.add("velt password field", 19);
    m.add(user_id, 3);
    m.add(&round, 1);
    m.add(source, sn);
    u8 f[32];
    m.finish(f);
    for (u32 i = 0; i < tn; ++i) target[i] ^= f[i];
  }
}

// Scrambles a password of 1 to 30 typeable characters into the field.
bool scramble(const site_key &k, const char *user_id, const char *pwd, u32 n, u8 field[kField]) {
  u8 body[kBody] = {};
  for (u32 i = n; i-- > 0;) {
    const u32 d = digit_of(static_cast<u8>(pwd[i]));
    if (d == 0) return false;
    u32 carry = d;
    for (u32 j = 0; j < kBody; ++j) {
      const u32 v = body[j] * kBase + carry;
      body[j] = static_cast<u8>(v);
      carry = v >> 8;
    }
  }
  feistel(k, user_id, body, false);
  field[0] = kMarker;
  std::memcpy(field + 1, body, kBody);
  return true;
}

// The password of a scrambled field, or 0 when the field does not decode
// under this key (another site's secret, a damaged field).
u32 unscramble(const site_key &k, const char *user_id, const u8 field[kField], char out[kField]) {
  u8 body[kBody];
  std::memcpy(body, field + 1, kBody);
  feistel(k, user_id, body, true);
  u32 n = 0;
  bool ended = false;
  for (u32 i = 0; i < kField; ++i) {
    u32 rem = 0;
    for (u32 j = kBody; j-- > 0;) {
      const u32 v = (rem << 8) | body[j];
      body[j] = static_cast<u8>(v / kBase);
      rem = v % kBase;
    }
    if (rem == 0) {
      ended = true;
    } else {
      if (ended) return 0;
      out[n++] = static_cast<char>(char_of(rem));
    }
  }
  for (u8 b : body)
    if (b != 0) return 0;
  if (n == 0 || out[n - 1] == ' ') return 0;
  return n;
}

// ---- The USER file ----

constexpr u32 kLoginLen = 80;

// none: the record holds no password; no_file, no_user, read_failed: no
// record was read.
enum class stored : u8 { none, plain, scrambled, unreadable, no_file, no_user, read_failed };

u8 read_user(arb *a, u8 *rec, const char *user_id, const char *login, u32 login_len, u16 extra) {
  SET_BLANK(rec, velt::kUsrRecLen);
  if (user_id != nullptr) {
    std::memcpy(rec, user_id, 3);
    a->key_num = 0;
  } else {
    if (login_len > kLoginLen) login_len = kLoginLen;
    if (login != nullptr) std::memcpy(rec + 3, login, ut_buflen(login, login_len));
    a->key_num = 1;
  }
  a->rec = rec;
  a->max_len = velt::kUsrRecLen;
  a->key_end = nullptr;
  a->options = static_cast<u16>(kAoEqual | extra);
  return fm_read(a);
}

// The password kept in a record's field, and in which form.
stored field_pwd(const u8 *rec, char out[kField], u32 *n) {
  const u8 *field = rec + velt::kUsrPwdOff;
  *n = 0;
  if (ut_is_all(field, ' ', kField)) return stored::none;
  if (field[0] != kMarker) {
    *n = ut_buflen(field, kField);
    std::memcpy(out, field, *n);
    return stored::plain;
  }
  site_key k;
  if (!load_key(&k)) return stored::unreadable;
  *n = unscramble(k, reinterpret_cast<const char *>(rec), field, out);
  return *n != 0 ? stored::scrambled : stored::unreadable;
}

// The USER file's access path for reading, open at the base scope for the
// rest of the run once it could be opened (open_dusr closes it again when
// the file has no records), and whether open_dusr found records in it.
arb *dusr_arb = nullptr;
bool dusr_has_records = false;

// Opens dusr_arb unless it is open; false with the open's status.
bool open_users(u32 *status) {
  if (dusr_arb != nullptr) return true;
  velt::cat_file f(INIT_DUSR_FDB);
  if (!f.open(com->base_scope, kFoSysdirOpt, 0x01, 0x0F)) {
    *status = f.status();
    return false;
  }
  dusr_arb = f.release();
  return true;
}

// The record buffer of the reads through dusr_arb, one for the run.
u8 *users_rec() {
  static u8 *const rec = static_cast<u8 *>(velt::region_static_alloc(velt::kUsrRecLen));
  return rec;
}

// Reads a user's record through dusr_arb into users_rec(): none when it was
// read, else why not.
stored read_users(const char *user_id, const char *login, u32 login_len) {
  u32 status = 0;
  if (!open_users(&status)) return stored::no_file;
  if (read_user(dusr_arb, users_rec(), user_id, login, login_len, 0)) return stored::none;
  return dusr_arb->status == kFsNotFound ? stored::no_user : stored::read_failed;
}

stored get_stored(char out[kField], u32 *n, const char *user_id, const char *login, u32 login_len) {
  *n = 0;
  const stored s = read_users(user_id, login, login_len);
  return s != stored::none ? s : field_pwd(users_rec(), out, n);
}

// Whether a user's record was read (its password readable or not).
bool record_read(stored s) {
  return s == stored::none || s == stored::plain || s == stored::scrambled || s == stored::unreadable;
}

// What a look-up says of a read.
velt::pwd_lookup lookup_of(stored s) {
  switch (s) {
    case stored::no_file:
      return velt::pwd_lookup::no_file;
    case stored::no_user:
      return velt::pwd_lookup::no_user;
    case stored::read_failed:
      return velt::pwd_lookup::read_failed;
    case stored::unreadable:
      return velt::pwd_lookup::unreadable;
    default:
      return velt::pwd_lookup::found;
  }
}

bool caller(char app[3], char user[3]) { return velt::ii_caller_point != nullptr && velt::ii_caller_point(app, user); }

}  // namespace

u32 ut_get_pwd(char *out, u32 out_len, const char *user_id, const char *login, u32 login_len) {
  u32 n = 0;
  velt::ut_lookup_pwd(out, out_len, &n, user_id, login, login_len);
  return n;
}

velt::pwd_lookup velt::ut_lookup_pwd(char *out, u32 out_len, u32 *len, const char *user_id, const char *login,
                                     u32 login_len) {
  char pwd[kField];
  u32 n = 0;
  const stored s = get_stored(pwd, &n, user_id, login, login_len);
  if (s != stored::plain && s != stored::scrambled) n = 0;
  SET_BLANK(out, out_len);
  std::memcpy(out, pwd, n < out_len ? n : out_len);
  explicit_bzero(pwd, sizeof pwd);
  *len = n;
  return lookup_of(s);
}

velt::pwd_lookup velt::ut_user_id(const char *login, u32 login_len, char id[3]) {
  if (login_len > kLoginLen) return pwd_lookup::read_failed;
  const stored s = read_users(nullptr, login, login_len);
  if (s == stored::none) std::memcpy(id, users_rec(), 3);
  return lookup_of(s);
}

velt::pwd_check velt::ut_check_pwd(const char *login, u32 login_len, const char *typed, u32 typed_len, char id[3]) {
  if (login_len > kLoginLen) return pwd_check::read_failed;
  char pwd[kField];
  u32 n = 0;
  const stored s = get_stored(pwd, &n, nullptr, login, login_len);
  if (record_read(s)) std::memcpy(id, users_rec(), 3);
  // The store keeps a password less its trailing blanks, and so does its
  // own check of a current password: the typed one is taken so too.
  const u32 typed_n = ut_buflen(typed, typed_len);
  const bool same = (s == stored::none || s == stored::plain || s == stored::scrambled) && typed_n == n &&
                    std::memcmp(typed, pwd, n) == 0;
  explicit_bzero(pwd, sizeof pwd);
  if (same) return pwd_check::ok;
  switch (s) {
    case stored::no_file:
      return pwd_check::no_file;
    case stored::no_user:
      return pwd_check::no_user;
    case stored::read_failed:
      return pwd_check::read_failed;
    case stored::unreadable:
      return pwd_check::unreadable;
    default:
      return pwd_check::wrong;
  }
}

velt::dusr_state open_dusr(u32 *status) {
  *status = 0;
  if (dusr_has_records) return velt::dusr_state::ready;
  if (!open_users(status)) {
    bool absent = *status == kFsNoFile;
    if (!absent) {
      // A failure before the file itself was reached (a new installation
      // lacks the design files too): the file alone tells whether it is
      // there.
      velt::cat_file alone(INIT_DUSR_FDB);
      const bool there = alone.open(com->base_scope, kFoSysdirOpt | kFoNoDict, 0x01, 0x0F) != 0;
      absent = !there && alone.status() == kFsNoFile;
    }
    return absent ? velt::dusr_state::absent : velt::dusr_state::failed;
  }
  // A file without records is a new installation's; one whose first
  // record cannot be read, or whose data holds records its keys do not
  // reach, is not.
  arb *a = dusr_arb;
  a->rec = users_rec();
  a->max_len = velt::kUsrRecLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  bool any = fm_start(a) != 0;
  if (any) {
    a->options = 0;
    any = fm_rdnxt(a) != 0;
  }
  if (any) {
    dusr_has_records = true;
    return velt::dusr_state::ready;
  }
  *status = a->status;
  bool none = *status == kFsEof || *status == kFsNotFound;
  // No key leads to a record: the data must hold none either, or the index
  // is not the data's own and the file is damaged.
  if (none && velt::fm_no_rec_check_point != nullptr) {
    if (const u32 st = velt::fm_no_rec_check_point(a); st != 0) {
      *status = st;
      none = false;
    }
  }
  // Users that were all deleted leave their places behind: that file is
  // no new installation's.
  const bool emptied = none && velt::fm_held_recs_point != nullptr && velt::fm_held_recs_point(a);
  FM_CLOSE(a, 0);
  dusr_arb = nullptr;
  if (emptied) return velt::dusr_state::emptied;
  return none ? velt::dusr_state::absent : velt::dusr_state::failed;
}

void ut_pass_forget_files() {
  dusr_arb = nullptr;
  dusr_has_records = false;
}

i32 ut_set_pwd(const char *new_pwd, u32 new_len, const char *old_pwd, u32 old_len, const char *user_id) {
  char cur[kField];
  u32 cur_n = 0;
  const stored was = get_stored(cur, &cur_n, user_id, nullptr, 0);
  if (was == stored::unreadable) return 3;
  if (was == stored::plain || was == stored::scrambled) {
    const u32 old_n = ut_buflen(old_pwd, old_len);
    if (old_n != cur_n) return 2;
    if (std::memcmp(old_pwd, cur, cur_n) != 0) return 3;
  }
  u32 n = ut_buflen(new_pwd, new_len);
  if (n > kField) n = ut_buflen(new_pwd, kField);
  site_key k;
  u8 field[kField];
  SET_BLANK(field, kField);
  if (!load_key(&k)) return 0;
  if (n != 0 && !scramble(k, user_id, new_pwd, n, field)) return 0;

  velt::cat_file users(INIT_DUSR_FDB);
  if (!users.open(com->mark_scope, kFoSysdirOpt, 0x0F, 0x0F)) return static_cast<i32>(users.status());
  arb *a = users.file();
  u8 rec[velt::kUsrRecLen];
  i32 result;
  if (!read_user(a, rec, user_id, nullptr, 0, kAoHold)) {
    result = static_cast<i32>(a->status);
  } else {
    std::memcpy(rec + velt::kUsrPwdOff, field, kField);
    a->rec = rec;
    a->rec_len = velt::kUsrRecLen;
    a->options = 0;
    result = fm_rewrite(a) ? 1 : 0;
  }
  users.close();
  return result;
}

i32 ut_set_pass(const char *new_pwd, const u32 *new_len, const char *old_pwd, const u32 *old_len, const char *user_id) {
  char app[3], user[3];
  if (!caller(app, user)) return 0;
  if (std::memcmp(user, user_id, 3) != 0 && std::memcmp(app, "0SA", 3) != 0) return 0;
  return ut_set_pwd(new_pwd, *new_len, old_pwd, *old_len, user_id);
}

u32 ut_get_pass(char *out, const u32 *out_len, const char *user_id, const char *login, const u32 *login_len) {
  char app[3], user[3];
  if (!caller(app, user) || !IS_ZOZ_AP(app)) return 0;
  return ut_get_pwd(out, *out_len, user_id, login, *login_len);
}
