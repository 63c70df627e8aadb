// Test helper: asks a window to close the way a window manager does (WM_DELETE_WINDOW).
//   x_close <window id>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace {
bool failed = false;
// A window found by name a moment ago may be gone (or replaced) by now; that is the caller's to
// retry, not a reason to die inside Xlib's default handler.
int note_error(Display*, XErrorEvent*) {
  failed = true;
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  XSetErrorHandler(note_error);
  const Window window = std::strtoul(argv[1], nullptr, 0);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return failed ? 3 : 0;
}
