// Site secrets: small key files that only the accounts running the engine
// may read: the owner, and the installation's group when one is given.
#pragma once

#include "core/base.h"

namespace velt {

// Results of ss_read_secret.
enum class secret_status : u8 {
  ok,
  missing,   // no such file, or it cannot be opened
  not_file,  // not a regular file
  exposed,   // others, or a group other than the one allowed, may read it, or
             // anyone but the owner may write it
  bad_size,  // shorter than kSecretMin or longer than the room given
};
inline constexpr u32 kSecretMin = 16;

// Reads the whole secret file into out (room bytes) and its length into
// *len. A file that others can read, that anyone but its owner can write,
// or that its group can read while that group is not `group` (-1: no group
// may read it) is refused unread.
secret_status ss_read_secret(const char *path, u8 *out, u32 room, u32 *len, long group = -1);

// The installation's group: the group of the data root, which every folder
// of the root carries; -1 while the root is not known or cannot be read.
long install_group();
// Whether this process's account is in the group: its effective group or
// one of its supplementary groups.
bool account_in_group(long gid);

}  // namespace velt
