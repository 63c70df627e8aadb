// Handing files to the desktop: opening with the default application and showing a file in the
// file manager. No shell is ever involved: programs are started with an argument vector, and
// paths travel only inside percent-encoded file:// URIs, so no file name can be read as an
// option or as shell syntax.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/result.h"

namespace quillo::platform {

// The programs the launcher starts. A bare name is looked up on PATH; tests give the paths of
// recording scripts instead.
struct LauncherPrograms {
  std::string opener = "xdg-open";  // opens a URI with the user's default application
  std::string bus_call = "gdbus";   // calls a D-Bus method from the command line
};

// "file://" followed by `absolute_path` with every byte other than A-Z a-z 0-9 - . _ ~ and /
// written as %XX (upper-case hex). The path is taken as bytes; nothing is normalised.
std::string file_uri(std::string_view absolute_path);

// `path` made absolute against the current folder when it is relative; unchanged otherwise.
std::string absolute_path_text(std::string_view path);

// Starts argv[0] (looked up on PATH when it has no slash) with exactly these arguments, its
// standard input, output and error on /dev/null, in a session of its own so that it outlives
// the program. Returns the child's pid; fails with os_error_text when it cannot be started (a
// missing program included). The caller must reap the child (see reap_in_background).
Result<pid_t> spawn_program(const std::vector<std::string>& argv);

// Waits for `pid` on a detached thread and then calls `on_exit` (if any) there with true when
// the child exited with status 0. Never blocks the caller.
void reap_in_background(pid_t pid, std::function<void(bool succeeded)> on_exit = {});

// Replaces the running program with `program` started with `argv` (argv[0] included); the new
// image inherits no descriptor but the standard streams (no display connection, socket or grab).
// Until the replacement the old image's descriptors stay open, so its other threads go on
// safely. Returns only when the replacement failed, with the system's text for the failure
// (strerror); the program's descriptors are then still open.
std::string replace_process(const std::string& program, const std::vector<std::string>& argv);

// Whether handing `path` to the opener would run it rather than open it: a regular file (links
// followed) with any execute permission bit, or one whose name ends in ".desktop" (any case), a
// launcher that names a command. False for folders and for anything that cannot be looked at.
bool opener_would_run(std::string_view path);

// Starts `programs.opener` with the file:// URI of `path` and does not wait for it. Fails with
// the start failure's text.
Status open_with_default_app(std::string_view path, const LauncherPrograms& programs = {});

// Asks the session's file manager to show `path` selected (org.freedesktop.FileManager1
// ShowItems through `programs.bus_call`), and when that call cannot be started or fails, opens
// the path's parent folder with `programs.opener` instead. Returns once the call has been
// started; the fallback, when needed, runs on a background thread. Fails only when neither the
// call nor the fallback can be started, with the fallback's start failure text.
Status show_in_file_manager(std::string_view path, const LauncherPrograms& programs = {});

}  // namespace quillo::platform
