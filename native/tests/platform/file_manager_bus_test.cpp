// Showing a file through a real D-Bus session: a private dbus-daemon and a small
// FileManager1 service (python3-dbus) that records what it was asked to show.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "commands/scratch.h"
#include "lib/commands/file_actions.h"
#include "lib/platform/launcher.h"

namespace quillo {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;
using testing::wait_for_record;
using testing::write_file;
using testing::write_recording_script;

// Takes the record path and the ready path as arguments. Each call writes the URIs and then the
// startup id, every field ended by a NUL, into a temporary file and renames it, so a waiting test
// never reads half a record. The ready file is created only after the bus name is claimed and the
// object is exported.
constexpr char kService[] = R"PY(
import os, sys
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib

record, ready = sys.argv[1], sys.argv[2]
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)

class FileManager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        with open(record + ".tmp", "w") as f:
            f.write("".join(str(u) + "\0" for u in uris) + str(startup_id) + "\0")
        os.rename(record + ".tmp", record)

bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.FileManager1", bus)
FileManager(bus, "/org/freedesktop/FileManager1")
open(ready, "w").close()
GLib.MainLoop().run()
)PY";

// A process this test started, ended and reaped when the test ends.
struct Child {
  // Stays -1 until a program has started. The destructor must test for a positive value, because
  // kill with -1 would signal every process the user may reach.
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

class FileManagerBusTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order: the service ends first, then the daemon, then the
  // environment variable is put back, and the folder holding the socket goes last.
  ScratchDir dir;
  std::string bus_address = "unix:path=" + (dir / "bus");
  // Set before SetUp runs, because dbus.SessionBus() in the service finds the private bus through
  // this variable.
  ScopedEnv bus_env{"DBUS_SESSION_BUS_ADDRESS", bus_address};
  Child daemon;
  Child service;

  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/dbus-daemon") ||
        !std::filesystem::exists("/usr/bin/gdbus")) {
      GTEST_SKIP() << "needs dbus-daemon and gdbus";
    }
    // With --nofork the daemon stays the very process whose id is returned, so Child can end and
    // reap it.
    auto pid = platform::spawn_program(
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + bus_address});
    ASSERT_TRUE(pid.ok()) << pid.error_text();
    daemon.pid = *pid;
    // Generous: a busy machine takes its time to start a program.
    for (int i = 0; i < 6000 && !std::filesystem::exists(dir / "bus"); ++i) {
      // 6000 rounds of 10 ms give the 60 s in the message below; the loop ends as soon as the
      // socket appears.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(dir / "bus")) << "the bus did not start within 60 s";
  }

  // Kept apart from SetUp so that a test can also run with no FileManager1 service of its own.
  void start_service() {
    write_file(dir / "service.py", kService);
    auto pid = platform::spawn_program(
        {"/usr/bin/python3", dir / "service.py", dir / "shown", dir / "ready"});
    ASSERT_TRUE(pid.ok()) << pid.error_text();
    service.pid = *pid;
    for (int i = 0; i < 6000 && !std::filesystem::exists(dir / "ready"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(dir / "ready"))
        << "the FileManager1 service did not start within 60 s";
  }
};

TEST_F(FileManagerBusTest, TheFileManagerReceivesTheFileUri) {
  start_service();
  platform::LauncherPrograms programs;
  programs.opener = dir / "fake-open";  // would record an unwanted fallback
  write_recording_script(programs.opener, dir / "opened");

  // Covers a space, characters a shell would interpret and a leading dash that could pass for an
  // option.
  for (const std::string name : {"report final.pdf", "a&b;$(touch x)'q'\"", "-rf"}) {
    SCOPED_TRACE(name);
    // Without this, wait_for_record could return the record of the previous name.
    std::filesystem::remove(dir / "shown");
    const std::string path = dir / name;
    ASSERT_TRUE(commands::reveal_in_explorer(path, programs).ok());
    const auto shown = wait_for_record(dir / "shown");
    ASSERT_TRUE(shown.has_value());
    // The second field is the startup id, which is expected to be empty.
    EXPECT_EQ(*shown, (std::vector<std::string>{platform::file_uri(path), ""}));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "opened"));
}

TEST_F(FileManagerBusTest, WithoutAFileManagerOnTheBusTheFolderIsOpened) {
  platform::LauncherPrograms programs;
  programs.opener = dir / "fake-open";
  write_recording_script(programs.opener, dir / "opened");
  ASSERT_TRUE(commands::reveal_in_explorer(dir / "sub/file.txt", programs).ok());
  const auto opened = wait_for_record(dir / "opened");
  ASSERT_TRUE(opened.has_value());
  // The opener gets the parent folder, not the file: for sub/file.txt that is the URI of sub.
  EXPECT_EQ(*opened, std::vector<std::string>{platform::file_uri(dir / "sub")});
}

}  // namespace
}  // namespace quillo
