// The end of a report's print file: deleted, or kept beside an option file
// of its print options (17 lines, "-name=value", always all and in this
// order) and handed to the dispatch program, started with the argument
// vector {<root>/<program>, -config=<print file>.cfg, <print file>}
// without waiting. A value's control characters are written as blanks, so
// that no value adds a line of its own.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/os.h"
#include "core/region.h"
#include "core/ss.h"
#include "core/ss_path.h"
#include "fms/la.h"
#include "interp/ii_rtprt.h"
#include "query/pm.h"

namespace {

// A fixed-width field as an option value: up to its first NUL, control
// characters as blanks, without its trailing blanks.
std::string value(const char *field, size_t width) {
  std::string v(field, strnlen(field, width));
  for (char &c : v)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

template <size_t N>
std::string value(const char (&field)[N]) {
  return value(field, N);
}

// The date option: 16 digits CCYYMMDDhhmmssth, or nothing.
std::string date_of(const prt_blk *b) {
  if (b->date[0] == 0xFFFFFFFFu || velt::ss_host_time_point == nullptr) return "";
  // The conversion writes into a text of the engine region.
  static char *text = static_cast<char *>(velt::region_static_alloc(17));
  len_str target{16, 0, nullptr};
  target.str = text;
  if (!velt::ss_host_time_point(&target, b->date)) return "";
  return value(text, 16);
}

std::string user_of() {
  const u8 *user = com->user_rec.get();
  return user != nullptr ? value(reinterpret_cast<const char *>(user + velt::kUserLoginOff), velt::kUserLoginLen) : "";
}

std::string options(const prt_blk *b) {
  std::string o;
  auto line = [&o](const char *name, const std::string &v) { o += std::string(name) + v + "\n"; };
  line("-mode=", modes[b->mode]);
  line("-disposition=", disps[b->disposition]);
  line("-copies=", std::to_string(b->copies));
  line("-notify=", b->notify == 1 ? "Yes" : "No");
  line("-banner=", b->banner == 1 ? "Yes" : "No");
  line("-format=", value(b->format));
  line("-priority=", value(b->priority));
  line("-date=", date_of(b));
  line("-user=", user_of());
  line("-printer_name=", value(b->printer_name));
  line("-printer_id=", value(b->printer_id));
  line("-printer_ctl= ", value(b->printer_control));
  line("-printer_queue=", value(b->printer_queue));
  line("-form_name=", value(b->form_name));
  line("-form_id=", value(b->form_id));
  line("-form_ctl= ", value(b->form_control));
  line("-rpt_options=", value(b->report_options));
  return o;
}

// Writes the option file anew, owner-only and never through a link: 0, or
// the errno of the failure.
int write_options(const char *path, const std::string &text) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  i32 error = fchmod(fd, 0600) == 0 ? 0 : errno;
  if (error == 0) velt::pm_write_all(fd, text.data(), text.size(), &error);
  if (close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) unlink(path);
  return error;
}

void sys_log(const char *text) {
  if (velt::la_sys_err_point != nullptr)
    velt::la_sys_err_point(text, 0);
  else
    la_sys_err(text, 0);
}

// Starts the dispatch program: false when it does not start.
bool dispatch(const char *path, const char *cfg) {
  const char *root = velt::data_root();
  const char *script = std::getenv("VELT_PRT_SCRIPT");
  if (script == nullptr) script = "spoolrun";
  std::string program = std::string(root != nullptr ? root : "") + "/" + script;
  std::string config = std::string("-config=") + cfg;
  std::string file = path;
  char *words[] = {program.data(), config.data(), file.data(), nullptr};
  if (root != nullptr && ss_spawn_words(words, false, nullptr)) return true;
  char line[2 * PATH_MAX + 96];
  std::snprintf(line, sizeof line, "The print dispatch program %s did not start for the print file %s", program.c_str(),
                path);
  sys_log(line);
  return false;
}

}  // namespace

u8 pm_cleanup(prt_blk *b) {
  if (b->mode < 1 || b->mode > 4) b->mode = 1;
  if (b->disposition < 1 || b->disposition > 3) b->disposition = 1;
  if (b->copies == 0 || b->copies >= 255) b->copies = 1;
  prt_file *f = b->file.get();
  if (f == nullptr || f->fd < 0) {
    b->status = kPrtNoOpenFile;
    return 0;
  }
  char path[PATH_MAX];
  const bool named = velt::pm_path(b, path, sizeof path - 4);
  buf_write(f, nullptr, 0);
  if (b->disposition == 2 && lseek(f->fd, 0, SEEK_END) == 0) b->disposition = 1;
  // A file whose writes failed stays as it is, never dispatched as whole.
  if (!pm_close(b)) return 0;
  if (!named) {
    b->status = kPrtCfgFailed + ENAMETOOLONG;
    return 0;
  }
  if (b->dispatch == 0) {
    unlink(path);
    return 1;
  }
  char cfg[PATH_MAX + 4];
  std::snprintf(cfg, sizeof cfg, "%s.cfg", path);
  if (const int error = write_options(cfg, options(b)); error != 0) {
    b->status = kPrtCfgFailed + static_cast<u32>(error);
    return 0;
  }
  if (b->mode == 3) return 1;
  dispatch(path, cfg);
  return 1;
}

void velt::pm_register() {
  pm_open_point = pm_open;
  pm_close_point = pm_close;
  pm_read_point = pm_read;
  pm_rdnxt_point = pm_rdnxt;
}
