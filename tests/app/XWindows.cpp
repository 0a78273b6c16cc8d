/*
 * Lets a test watch an X server from outside over a connection of its own. ShownTitles lists the
 * viewable direct children of the default root window by title, and RequestClose finds one by
 * title and asks it to close. The constructor installs an error handler for the whole process, so
 * requests about windows that have already gone fail quietly. When the display could not be
 * opened, ShownTitles returns nothing and RequestClose returns false; FindWindow relies on its
 * caller having checked this, as RequestClose does.
 */
#include "app/XWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testsupport {

namespace {

Display* D(void* display) { return static_cast<Display*>(display); }

// A window may vanish between listing it and asking about it (the program's
// own windows come and go); Xlib's default handler would end the test then.
// The failed request just answers nothing.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

std::string TitleOf(Display* display, Window window) {
  // Qt names its windows in UTF-8 (_NET_WM_NAME) and in WM_NAME.
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // Reads up to 1024 32-bit units of the property without deleting it.
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    // An empty UTF-8 name falls through to WM_NAME.
    if (!title.empty()) return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

}  // namespace

XWindows::XWindows(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  // The handler is set even when the open failed, and it stays for every later connection in the
  // process.
  XSetErrorHandler(IgnoreXErrors);
}

XWindows::~XWindows() {
  if (display_) XCloseDisplay(D(display_));
}

std::vector<std::string> XWindows::ShownTitles() {
  std::vector<std::string> titles;
  if (!display_) return titles;
  Display* display = D(display_);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  // XQueryTree gives the root's direct children in stacking order, bottom first. A window whose
  // attributes cannot be read counts as not shown.
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return titles;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    titles.push_back(TitleOf(display, children[i]));
  }
  if (children) XFree(children);
  return titles;
}

unsigned long XWindows::FindWindow(const std::string& title, bool shownOnly) {
  Display* display = D(display_);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  // Stops at the first match, so of two windows with one title the lower in stacking order is
  // returned.
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes{};
    if (shownOnly && (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable))
      continue;
    if (TitleOf(display, children[i]) == title) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

bool XWindows::RequestClose(const std::string& title) {
  if (!display_) return false;
  Display* display = D(display_);
  const Window window = FindWindow(title, true);
  if (!window) return false;
  // Sends the same WM_PROTOCOLS/WM_DELETE_WINDOW message a window manager's close box sends.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  // Flushes at once, since no later call here would send the queued event; true means only that it
  // was sent.
  XFlush(display);
  return true;
}

}  // namespace testsupport
