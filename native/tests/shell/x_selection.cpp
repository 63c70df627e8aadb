// Test helper: prints the text of the CLIPBOARD selection as its owner gives it (UTF-8).
//   x_selection
// Exits 1 when there is no display, 3 when nobody owns the selection or it gives no text in
// time.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom into = XInternAtom(display, "QUILLO_TEST_SELECTION", False);
  if (XGetSelectionOwner(display, clipboard) == None) return 3;
  const Window self = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(display, clipboard, utf8, into, self, CurrentTime);
  XFlush(display);
  // The owner answers with SelectionNotify; five seconds is far more than it takes.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  XEvent event{};
  for (;;) {
    if (XCheckTypedWindowEvent(display, self, SelectionNotify, &event)) break;
    if (std::chrono::steady_clock::now() > limit) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (event.xselection.property == None) return 3;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, self, into, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                         &count, &left, &data) != Success ||
      data == nullptr) {
    return 3;
  }
  std::fwrite(data, 1, count, stdout);
  XFree(data);
  XDestroyWindow(display, self);
  XCloseDisplay(display);
  return 0;
}
