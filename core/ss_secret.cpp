// Site secrets: read only when the file is a regular file closed to others
// (and to its group unless that is the group allowed); the check is made on the opened file, so a swap between the
// check and the read cannot slip another file in.
#include "core/ss_secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "core/os.h"

velt::secret_status velt::ss_read_secret(const char *path, u8 *out, u32 room, u32 *len, long group) {
  *len = 0;
  if (path == nullptr || path[0] == 0) return secret_status::missing;
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return secret_status::missing;
  struct stat st {};
  secret_status r = secret_status::ok;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    r = secret_status::not_file;
  else if ((st.st_mode & (S_IROTH | S_IWOTH | S_IWGRP)) != 0 ||
           ((st.st_mode & S_IRGRP) != 0 && (group < 0 || static_cast<long>(st.st_gid) != group)))
    r = secret_status::exposed;
  else if (st.st_size < static_cast<off_t>(kSecretMin) || st.st_size > static_cast<off_t>(room))
    r = secret_status::bad_size;
  u32 got = 0;
  while (r == secret_status::ok && got < static_cast<u32>(st.st_size)) {
    const ssize_t n = read(fd, out + got, static_cast<size_t>(st.st_size) - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      r = secret_status::bad_size;
    else
      got += static_cast<u32>(n);
  }
  close(fd);
  if (r == secret_status::ok) *len = got;
  return r;
}

long velt::install_group() {
  struct stat st {};
  const char *root = data_root();
  if (root == nullptr || stat(root, &st) != 0) return -1;
  return static_cast<long>(st.st_gid);
}

bool velt::account_in_group(long gid) {
  if (gid < 0) return false;
  if (static_cast<long>(getegid()) == gid) return true;
  gid_t mine[NGROUPS_MAX + 1];
  const int n = getgroups(NGROUPS_MAX + 1, mine);
  for (int i = 0; i < n; ++i)
    if (static_cast<long>(mine[i]) == gid) return true;
  return false;
}
