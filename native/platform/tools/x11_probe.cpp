// Test tool for the desktop window under Xvfb.
//   x11_probe find <title>                 exit 0 when a window with that title is mapped
//   x11_probe screenshot <title> <out.png> saves what the window shows
//   x11_probe close <title>                sends WM_DELETE_WINDOW, as a window manager's close button does
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

// Lets unique_ptr close the connection on each return from main; it is not called when the display
// failed to open.
struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// Reads the WM_NAME property; a window without one gives none. The text is copied before Xlib's
// buffer is freed.
std::optional<std::string> window_title(Display* display, Window window) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return std::nullopt;
}

// Depth-first through the window tree: the first mapped window with the title.
std::optional<Window> find_window(Display* display, Window root, const std::string& title) {
  XWindowAttributes attributes{};
  // IsViewable requires the window and its ancestors to be mapped. A window that has the title but
  // is not viewable does not end the search: its children are still tried.
  if (auto name = window_title(display, root); name && *name == title && XGetWindowAttributes(display, root, &attributes) &&
                                               attributes.map_state == IsViewable) {
    return root;
  }
  Window parent = 0;
  Window unused = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &unused, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  // The loop stops at the first match, and the child list is freed afterwards whether or not one
  // was found.
  for (unsigned int i = 0; i < count && !found; ++i) found = find_window(display, children[i], title);
  if (children != nullptr) XFree(children);
  return found;
}

// Only asks the window to close: 0 means the message was sent, not that the window has gone.
int close_window(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // Format 32 makes the server read the data as longs, matching the l array filled below.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window.
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  return 0;
}

// GDK opens its own connection to the display. The window id found through Xlib still works there,
// because ids are shared across the X server.
int screenshot(Window window, const char* path) {
  if (!gdk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "x11_probe: cannot open the display for GDK\n");
    return 1;
  }
  GdkDisplay* display = gdk_display_get_default();
  // Wraps a window of another program; the result is null when that window no longer exists.
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, window);
  if (foreign == nullptr) return 1;
  const int width = gdk_window_get_width(foreign);
  const int height = gdk_window_get_height(foreign);
  GdkPixbuf* image = gdk_pixbuf_get_from_window(foreign, 0, 0, width, height);
  // The image has its own pixels, so the wrapper can be released before the null check and the
  // save.
  g_object_unref(foreign);
  if (image == nullptr) {
    std::fprintf(stderr, "x11_probe: the window gave no image\n");
    return 1;
  }
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(image, path, "png", &error, nullptr);
  g_object_unref(image);
  if (!saved) {
    std::fprintf(stderr, "x11_probe: %s\n", error != nullptr ? error->message : "cannot save");
    if (error != nullptr) g_error_free(error);
    return 1;
  }
  return 0;
}

}  // namespace

// Exit codes: 0 for success, 1 when the display or the screenshot fails, 2 for wrong usage and 3
// when no viewable window has the title.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: x11_probe find|screenshot|close <title> [out.png]\n");
    return 2;
  }
  const std::string action = argv[1];
  const std::string title = argv[2];
  // A null name takes the display from the DISPLAY variable.
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "x11_probe: no display\n");
    return 1;
  }
  const auto window = find_window(display.get(), DefaultRootWindow(display.get()), title);
  // The search comes before the action is checked, so an unknown action with an unmatched title
  // exits with 3, not 2.
  if (!window) return 3;
  if (action == "find") return 0;
  if (action == "close") return close_window(display.get(), *window);
  // Needs the output path as well; without it the call ends in the exit with 2 below.
  if (action == "screenshot" && argc == 4) return screenshot(*window, argv[3]);
  std::fprintf(stderr, "x11_probe: unknown action %s\n", action.c_str());
  return 2;
}
