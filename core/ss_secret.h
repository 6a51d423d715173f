// Site secrets: small key files that only the accounts running the engine
// may read.
#pragma once

#include "core/base.h"

namespace velt {

// Results of ss_read_secret.
enum class secret_status : u8 {
  ok,
  missing,   // no such file, or it cannot be opened
  not_file,  // not a regular file
  exposed,   // group or others may read it
  bad_size,  // shorter than kSecretMin or longer than the room given
};
inline constexpr u32 kSecretMin = 16;

// Reads the whole secret file into out (room bytes) and its length into
// *len; a file that group or others can read is refused unread.
secret_status ss_read_secret(const char *path, u8 *out, u32 room, u32 *len);

}  // namespace velt
