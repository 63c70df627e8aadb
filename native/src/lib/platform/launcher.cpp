#include "lib/platform/launcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "lib/platform/os_error.h"
#include "lib/platform/path_parts.h"

extern char** environ;

namespace quillo::platform {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// A small RAII holder so every exit path of spawn_program frees what posix_spawn needed.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
struct SpawnObject {
  T value;
  SpawnObject() { Init(&value); }
  ~SpawnObject() { Destroy(&value); }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
};
using FileActions = SpawnObject<posix_spawn_file_actions_t, &posix_spawn_file_actions_init,
                                &posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, &posix_spawnattr_init, &posix_spawnattr_destroy>;

}  // namespace

std::string file_uri(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  uri.reserve(uri.size() + absolute_path.size() * 3);
  for (const char ch : absolute_path) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) || c == '/') {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri;
}

std::string absolute_path_text(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::string cwd;
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string(path);
    buffer.resize(buffer.size() * 2);
  }
  cwd = buffer.data();
  if (path.empty()) return cwd;
  return join_path(cwd, path);
}

Result<pid_t> spawn_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return os_error(EINVAL);

  FileActions actions;
  for (const int fd : {0, 1, 2}) {
    const int rc = posix_spawn_file_actions_addopen(&actions.value, fd, "/dev/null",
                                                    fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (rc != 0) return os_error(rc);
  }

  // The child starts with no blocked signals and default handlers, whatever the event loop or
  // the test runner changed in this process, and in a session of its own.
  SpawnAttributes attributes;
  sigset_t empty;
  sigset_t all;
  sigemptyset(&empty);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes.value, &empty);
  posix_spawnattr_setsigdefault(&attributes.value, &all);
  posix_spawnattr_setflags(&attributes.value,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  std::vector<char*> raw;
  raw.reserve(argv.size() + 1);
  for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, raw[0], &actions.value, &attributes.value, raw.data(), environ);
  if (rc != 0) return os_error(rc);
  return pid;
}

void reap_in_background(pid_t pid, std::function<void(bool succeeded)> on_exit) {
  std::thread([pid, on_exit = std::move(on_exit)] {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    // When someone else reaped the child first its outcome is unknown; count it as done.
    const bool succeeded = r < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (on_exit) on_exit(succeeded);
  }).detach();
}

bool opener_would_run(std::string_view path) {
  const std::string text(path);
  if (text.find('\0') != std::string::npos) return false;
  struct stat st {};
  if (::stat(text.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return true;
  constexpr std::string_view kLauncherSuffix = ".desktop";
  if (text.size() < kLauncherSuffix.size()) return false;
  const std::string_view tail = std::string_view(text).substr(text.size() - kLauncherSuffix.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kLauncherSuffix[i]) return false;
  }
  return true;
}

Status open_with_default_app(std::string_view path, const LauncherPrograms& programs) {
  auto pid = spawn_program({programs.opener, file_uri(absolute_path_text(path))});
  if (!pid) return pid.error();
  reap_in_background(*pid);
  return {};
}

Status show_in_file_manager(std::string_view path, const LauncherPrograms& programs) {
  const std::string absolute = absolute_path_text(path);
  // The URI is percent-encoded, so it holds no quote or backslash and is safe inside the
  // GVariant string literal that the call's argument is parsed as.
  std::vector<std::string> call = {programs.bus_call,
                                   "call",
                                   "--session",
                                   "--dest",
                                   "org.freedesktop.FileManager1",
                                   "--object-path",
                                   "/org/freedesktop/FileManager1",
                                   "--method",
                                   "org.freedesktop.FileManager1.ShowItems",
                                   "['" + file_uri(absolute) + "']",
                                   "''"};
  const std::string parent(parent_folder(absolute).value_or("/"));

  auto pid = spawn_program(call);
  if (!pid) return open_with_default_app(parent, programs);

  reap_in_background(*pid, [parent, programs](bool succeeded) {
    if (succeeded) return;
    if (auto opener = spawn_program({programs.opener, file_uri(parent)})) {
      reap_in_background(*opener);
    }
  });
  return {};
}

namespace {

// Marks every descriptor but the standard streams close-on-exec, leaving them open until then.
void mark_descriptors_close_on_exec() {
#ifdef CLOSE_RANGE_CLOEXEC
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  // A kernel older than 5.11 refuses the flag; the descriptors are then marked one by one.
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(fds);
    while (const dirent* entry = ::readdir(fds)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0' || fd < 3 || fd == own) continue;
      const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
      if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(fds);
  }
}

}  // namespace

std::string replace_process(const std::string& program, const std::vector<std::string>& argv) {
  std::vector<std::string> own = argv;
  std::vector<char*> args;
  args.reserve(own.size() + 1);
  for (std::string& a : own) args.push_back(a.data());
  args.push_back(nullptr);
  // Other threads (the toolkit's own among them) still read their descriptors until the image is
  // replaced, so nothing is closed here: closing GLib's inotify descriptor under its reading
  // thread made it abort the program before the new image started. Marked close-on-exec, every
  // descriptor stays usable now and is closed by the kernel in the same step that replaces us.
  mark_descriptors_close_on_exec();
  ::execv(program.c_str(), args.data());
  const int failure = errno;
  return std::strerror(failure);
}

}  // namespace quillo::platform
