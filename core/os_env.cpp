// The environment file and the $(name) text expansion.
//
// An environment file is read line by line, each line whole: the line end
// (LF, and a CR before it) is removed, leading blanks are skipped, a line
// beginning "include=" (also "Include=", "INCLUDE=") reads the named file at
// that point, a line beginning '#' is a comment, a line without '=' is
// ignored and every other line NAME=value goes into the process environment.
// Every user's engine reads these files, so a file that anyone but its owner
// or root could have written is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/mm.h"
#include "core/os.h"
#include "core/ss_path.h"
#include "core/ut.h"

namespace {

// The files being read, by device and inode, so that an include cycle ends.
struct file_id {
  dev_t dev;
  ino_t ino;
};
std::vector<file_id> g_reading;

// NAME=value into the process environment; a text without '=' or without a
// name sets nothing.
void put_env(const char *text) {
  const char *eq = std::strchr(text, '=');
  if (eq == nullptr || eq == text) return;
  std::string name(text, static_cast<size_t>(eq - text));
  setenv(name.c_str(), eq + 1, 1);
}

bool is_include(const char *line) {
  return std::strncmp(line, "include=", 8) == 0 || std::strncmp(line, "Include=", 8) == 0 ||
         std::strncmp(line, "INCLUDE=", 8) == 0;
}

}  // namespace

void load_env_fi(const char *path) {
  // A FIFO must not block the start-up: open without waiting, then insist
  // on a regular file.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    std::fprintf(stderr, "velt: %s can be written by others than its owner; it is not read\n", path);
    close(fd);
    return;
  }
  for (const file_id &f : g_reading) {
    if (f.dev == st.st_dev && f.ino == st.st_ino) {
      std::fprintf(stderr, "velt: %s includes itself through its include lines; the include is skipped\n", path);
      close(fd);
      return;
    }
  }
  std::FILE *in = fdopen(fd, "r");
  if (in == nullptr) {
    close(fd);
    return;
  }
  g_reading.push_back({st.st_dev, st.st_ino});
  char *line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, in)) >= 0) {
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
    const char *p = line;
    while (*p == ' ') ++p;
    if (is_include(p)) {
      load_env_fi(p + 8);
    } else if (*p != '#') {
      // A password others can read is no secret: keep only the user name.
      if (std::strncmp(p, "VELT_UID=", 9) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        if (char *colon = std::strchr(line + (p - line) + 9, ':')) {
          std::fprintf(
              stderr, "velt: %s can be read by others than its owner; the password of its VELT_UID is ignored\n", path);
          *colon = '\0';
        }
      }
      put_env(p);
    }
  }
  std::free(line);
  std::fclose(in);
  g_reading.pop_back();
}

void os_load_env(int argc, char **argv) {
  len_str first, root, third;
  if (!ss_zoz_path(argc > 0 ? argv[0] : nullptr, &first, &root, &third)) return;
  std::string file = std::string(root.str.get(), root.len) + "/velt.env";
  load_env_fi(file.c_str());
  load_env_fi(velt::sys_env_file);
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-' && argv[i][1] == '-') put_env(argv[i] + 2);
}

void os_add_to_env(char **table, u32 slot, const char *name, const char *value, u32 value_len) {
  u32 len = ut_buflen(value, value_len);
  u32 need = static_cast<u32>(std::strlen(name)) + 1 + len + 1;
  char *text = table[slot];
  if (text == nullptr || mm_header(text)->size < need) {
    if (text != nullptr) mm_free(text);
    text = static_cast<char *>(MM_ALLOC(mm_generic_pool(), need));
    table[slot] = text;
  }
  std::snprintf(text, need, "%s=%.*s", name, static_cast<int>(len), value);
}

const char *findenv(const char *name, char **extra) {
  size_t n = std::strlen(name);
  if (extra != nullptr)
    for (char **e = extra; *e != nullptr; ++e)
      if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  return std::getenv(name);
}

char *chk_buf(len_str *buf, u32 n) {
  ut_chk_buf(buf, n);
  return buf->str.get();
}

u32 outbuf(char **cursor, u32 *room, const char *text, u32 n) {
  if (n <= *room) {
    std::memcpy(*cursor, text, n);
    *cursor += n;
    *room -= n;
  } else {
    *room = 0;
  }
  return n;
}

bool os_expand(char *out, const char *source, u32 *room, u32 source_len, char **extra) {
  // The source may be the output itself, so it is copied first.
  static len_str copy;
  u32 n = ut_buflen(source, source_len);
  if (n + 1 > 0xFFFF) {
    *room = 0;
    return false;
  }
  char *src = chk_buf(&copy, n + 1);
  std::memmove(src, source, n);
  const char *p = src;
  const char *end = src + n;
  char *cursor = out;
  u32 left = *room;
  u32 total = 0;
  for (;;) {
    const char *dollar = static_cast<const char *>(std::memchr(p, '$', static_cast<size_t>(end - p)));
    const char *stop = dollar != nullptr ? dollar : end;
    total += outbuf(&cursor, &left, p, static_cast<u32>(stop - p));
    if (dollar == nullptr) break;
    // A reference is "$(" name ")".
    const char *close = nullptr;
    if (dollar + 1 < end && dollar[1] == '(')
      close = static_cast<const char *>(std::memchr(dollar + 2, ')', static_cast<size_t>(end - dollar - 2)));
    if (close == nullptr) {
      *room = 0;
      return false;
    }
    std::string name(dollar + 2, static_cast<size_t>(close - dollar - 2));
    const char *value = findenv(name.c_str(), extra);
    if (value == nullptr) {
      *room = 0;
      return false;
    }
    total += outbuf(&cursor, &left, value, static_cast<u32>(std::strlen(value)));
    p = close + 1;
  }
  total += outbuf(&cursor, &left, "", 1);
  bool fits = total <= *room;
  *room = total;
  return fits;
}
