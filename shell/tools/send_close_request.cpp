// send_close_request <pid>: asks the X11 windows of process <pid> to close,
// as a window manager's close button does (a WM_DELETE_WINDOW message).
// Used by the window's smoke test; exits 1 when no such window is found.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Reads pid_atom as a single 32-bit cardinal and gives -1 when the property is missing or has
// another type or length.
long window_pid(Display* display, Window window, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 32 && count == 1) {
    // Xlib returns format 32 items as C longs, 8 bytes each on 64-bit Linux, so the value is read
    // as unsigned long and not as a 32-bit integer.
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  // Stays outside the check above because Xlib can allocate data even for a property whose type or
  // count is refused.
  if (data != nullptr) XFree(data);
  return pid;
}

bool takes_delete(Display* display, Window window, Atom delete_atom) {
  Atom* protocols = nullptr;
  int count = 0;
  bool found = false;
  // Zero means the window lists no protocols; nothing was allocated then, so there is nothing to
  // free.
  if (XGetWMProtocols(display, window, &protocols, &count) != 0) {
    for (int i = 0; i < count; ++i) found = found || protocols[i] == delete_atom;
    XFree(protocols);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: send_close_request <pid>\n");
    return 2;
  }
  const long pid = std::strtol(argv[1], nullptr, 10);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const Atom protocols_atom = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_atom = XInternAtom(display, "WM_DELETE_WINDOW", False);

  Window root = DefaultRootWindow(display), parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  int sent = 0;
  // Only direct children of the root are listed; a window that a window manager has put inside its
  // own frame is not among them.
  if (XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
      if (window_pid(display, children[i], pid_atom) != pid || !takes_delete(display, children[i], delete_atom)) {
        continue;
      }
      XEvent event{};
      // The layout is the one ICCCM sets for WM_PROTOCOLS: the protocol's atom first, then a
      // timestamp.
      event.xclient.type = ClientMessage;
      event.xclient.window = children[i];
      event.xclient.message_type = protocols_atom;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(delete_atom);
      event.xclient.data.l[1] = CurrentTime;
      // With an empty event mask the X server delivers the event to the client that created the
      // window.
      XSendEvent(display, children[i], False, NoEventMask, &event);
      ++sent;
    }
    if (children != nullptr) XFree(children);
  }
  XFlush(display);
  XCloseDisplay(display);
  // Counts messages sent, so exit code 0 does not mean that a window has closed.
  if (sent == 0) {
    std::fprintf(stderr, "no window of process %ld takes a close request\n", pid);
    return 1;
  }
  return 0;
}
