// A stand-in desktop for end-to-end tests, run on the test's own session bus and
// X display:
//   serve --log FILE [--no-watcher]   notification service and tray watcher; every
//                                     call is appended to FILE as a JSON line;
//                                     prints "ready" once the names are owned
//   tray --dest NAME --path PATH      a tray item's properties and menu, as JSON
//   click --dest NAME --path MENU --id N   clicks a tray menu item
//   activate --dest NAME --path PATH  the tray icon's secondary activation (middle click)
//   close-window --title T [--class C]   asks top-level windows titled T (of the
//                                     WM_CLASS instance C) to close, as a window
//                                     manager's close button does
//   window-state --title T [--class C]   the map state of those windows, as JSON
//   drag-source --title T --files "A\nB"   a 200x200 window at the screen's top left
//                                     whose whole area drags the files (one path a
//                                     line) as a text/uri-list; prints "ready" once shown
//   damage --window ID --seconds S    what is drawn into the window (X damage) over S
//                                     seconds, as JSON: reports, area per second, the
//                                     reports by size, and the box around them all
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

// GDBus passes on only the methods declared here and checks incoming arguments against these
// signatures before on_notifications_call runs, so that handler reads children 0 to 4 of Notify
// without testing their types. The order of the Notify arguments has to stay in step with the
// child indexes used there.
const char* kNotificationsXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// Both registration methods take one string, which lets on_watcher_call unpack them with a single
// format. The properties are answered by on_watcher_property, whose last step returns a string
// list for a name it has not matched, so a new property of another type needs its own branch
// before that.
const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// State of one serve run, handed to the D-Bus callbacks as user data. They run from the main loop
// on one thread, so nothing here is locked.
struct Server {
  std::string log_path;
  // Ids in order of registration, built by on_watcher_call and listed by on_watcher_property.
  std::vector<std::string> items;
  // The id the next Notify returns: the first call gets 1, the second 2. The notification protocol
  // does not allow an id of 0.
  guint32 next_id = 1;
  // 1 without the watcher, 2 with it; "ready" is printed when names_owned reaches this number.
  int names_wanted = 0;
  int names_owned = 0;
  GMainLoop* loop = nullptr;
};

// Opening in append mode and closing on return hands the line to the system before the caller
// sends its D-Bus reply, so a test that has its reply can read the line at once. dump() without an
// indent escapes newlines inside strings and keeps the entry on one line.
void log_call(Server& server, const json& entry) {
  std::ofstream out(server.log_path, std::ios::app);
  out << entry.dump() << "\n";
}

// Only Notify leaves a line in the log. Each branch has to answer the invocation exactly once, or
// the client waits until its call times out.
void on_notifications_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                           GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto& server = *static_cast<Server*>(data);
  if (std::strcmp(method, "Notify") == 0) {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    // The & in the format borrows the string from params instead of copying it. The pointers hold
    // while the invocation lives, so they are used before the reply, which gives the invocation
    // up.
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 1, "u", &replaces);
    g_variant_get_child(params, 2, "&s", &icon);
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    log_call(server, {{"call", "Notify"}, {"sender", sender}, {"app", app}, {"summary", summary}, {"body", body}});
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", server.next_id++));
  } else if (std::strcmp(method, "GetCapabilities") == 0) {
    // Only body text is announced, so a client that looks for action buttons here finds no support
    // for them.
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (std::strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test-desktop", "zemro", "1", "1.2"));
  } else {
    // Reached by CloseNotification, the one declared method left. A null value stands for an empty
    // reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// Both methods are logged under their own name, but only an item registration changes the list and
// raises the signal.
void on_watcher_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto& server = *static_cast<Server*>(data);
  const gchar* service = nullptr;
  g_variant_get(params, "(&s)", &service);
  log_call(server, {{"call", method}, {"sender", sender}, {"service", service}});
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    // An item may register with an object path or with a bus name. From sender ":1.42", "/Item"
    // gives the id ":1.42/Item", while "org.example.Item" gives just ":1.42".
    std::string id = std::string(sender) + (service[0] == '/' ? service : "");
    server.items.push_back(id);
    // The null destination broadcasts the signal. The item is already in the list, so a listener
    // that reads the property on this signal finds it there.
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", id.c_str()), nullptr);
  }
  // Has to come last: it gives up the invocation, and service points into its parameters.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                              GError**, gpointer data) {
  auto& server = *static_cast<Server*>(data);
  // Reports a host without waiting for RegisterStatusNotifierHost, so an application that asks
  // before adding its icon finds a tray to use.
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // What remains is RegisteredStatusNotifierItems. Naming the type up front lets the builder end
  // with no items in it and still give a valid empty list.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& item : server.items) g_variant_builder_add(&list, "s", item.c_str());
  return g_variant_builder_end(&list);
}

// Publishes the first interface in xml at path; the XML must parse and hold at least one. The
// server goes along as a bare pointer and must outlive the registration. A refusal, for example
// because that interface is already exported at the path, is printed and returned as false.
bool export_object(GDBusConnection* bus, const char* xml, const char* path, const GDBusInterfaceVTable* table,
                   Server& server) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  GError* error = nullptr;
  guint id = g_dbus_connection_register_object(bus, path, node->interfaces[0], table, &server, nullptr, &error);
  // The registration keeps its own reference to the interface, so the parsed tree can go on
  // success and failure alike.
  g_dbus_node_info_unref(node);
  if (id == 0) {
    std::fprintf(stderr, "cannot export %s: %s\n", path, error->message);
    g_error_free(error);
    return false;
  }
  return true;
}

// Exports the objects, then asks for the names, then runs the loop until SIGTERM. In this order a
// client that sees a name appear can already call the object behind it. Returns 0 after SIGTERM, 1
// without a bus or when an export fails.
int serve(const std::string& log_path, bool watcher) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    std::fprintf(stderr, "no session bus\n");
    return 1;
  }
  // Static so that the lambdas below can use it without a capture: GLib takes plain function
  // pointers, and only captureless lambdas convert to those.
  static Server server;
  server.log_path = log_path;
  server.loop = g_main_loop_new(nullptr, FALSE);
  static const GDBusInterfaceVTable notifications{on_notifications_call, nullptr, nullptr, {}};
  static const GDBusInterfaceVTable watcher_table{on_watcher_call, on_watcher_property, nullptr, {}};
  if (!export_object(bus, kNotificationsXml, "/org/freedesktop/Notifications", &notifications, server)) return 1;
  std::vector<const char*> names = {"org.freedesktop.Notifications"};
  if (watcher) {
    if (!export_object(bus, kWatcherXml, "/StatusNotifierWatcher", &watcher_table, server)) return 1;
    names.push_back("org.kde.StatusNotifierWatcher");
  }
  // Set before the loop runs, since the name callbacks compare against it.
  server.names_wanted = int(names.size());
  for (const char* name : names) {
    g_bus_own_name_on_connection(
        bus, name, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) {
          // Called once per acquired name. With the watcher, the first call raises the count to 1
          // and prints nothing; the second makes it 2 and prints.
          if (++server.names_owned == server.names_wanted) {
            std::printf("ready\n");
            // Stdout is block buffered on a pipe, so without the flush a waiting test would not
            // see the line while the loop runs.
            std::fflush(stdout);
          }
        },
        [](GDBusConnection*, const gchar* lost, gpointer) {
          // GLib also calls this when the name could not be had in the first place, for instance
          // because another service owns it on this bus. "ready" could then never come, so the
          // process ends at once.
          std::fprintf(stderr, "lost the name %s\n", lost);
          std::exit(1);
        },
        nullptr, nullptr);
  }
  // GLib delivers the signal as a main loop event and not inside a signal handler, so ordinary
  // calls such as quitting the loop are allowed here.
  g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean {
    g_main_loop_quit(server.loop);
    return G_SOURCE_REMOVE;
  }, nullptr);
  g_main_loop_run(server.loop);
  return 0;
}

// One blocking call on the session bus. Null means failure; any other result is a reference the
// caller has to release.
GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method,
               GVariant* params, const char* reply_type) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return nullptr;
  GError* error = nullptr;
  // Waits at most 5,000 ms. With a reply_type, a reply of another shape comes back as an error, so
  // callers can unpack the value unchecked; a null reply_type accepts any shape.
  GVariant* reply = g_dbus_connection_call_sync(bus, dest.c_str(), path.c_str(), iface, method, params,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "%s.%s failed: %s\n", iface, method, error->message);
    g_error_free(error);
  }
  return reply;
}

// Flattens the menu tree into out, depth first: a submenu's own entry comes before the entries
// inside it, and the nesting itself is not recorded.
void menu_items(GVariant* node, json& out) {
  // (ia{sv}av): id, properties, children
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // The @ formats hand out new references to both containers, which are released at the end of the
  // function.
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  // Id 0 is the menu's root and no entry of its own; its children are still visited below.
  if (id != 0) {
    json item{{"id", id}};
    const gchar* label = nullptr;
    // The borrowed label is copied into the JSON value here, before props is released.
    if (g_variant_lookup(props, "label", "&s", &label)) item["label"] = label;
    const gchar* type = nullptr;
    if (g_variant_lookup(props, "type", "&s", &type)) item["type"] = type;
    // The key is written only if the item sends the property. A missing one means enabled in the
    // menu protocol, and a test can tell that from an explicit true.
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) item["enabled"] = bool(enabled);
    out.push_back(item);
  }
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  GVariant* child = nullptr;
  // Each child is boxed in a variant. "v" unwraps it and returns a reference that the loop has to
  // drop.
  while (g_variant_iter_next(&iter, "v", &child)) {
    menu_items(child, out);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

// Reads the item's properties in one call, follows the Menu path to the menu, and prints one JSON
// object at the end. If either call fails, stdout stays empty and the exit code is 1. An item
// without a Menu property gives an object without "items".
int tray(const std::string& dest, const std::string& path) {
  GVariant* all = call(dest, path, "org.freedesktop.DBus.Properties", "GetAll",
                       g_variant_new("(s)", "org.kde.StatusNotifierItem"), "(a{sv})");
  if (!all) return 1;
  GVariant* props = g_variant_get_child_value(all, 0);
  json out = json::object();
  // A property that is missing or not a string fails the lookup and leaves its key out.
  for (const char* key : {"Id", "Title", "Status", "Category", "IconName"}) {
    const gchar* value = nullptr;
    if (g_variant_lookup(props, key, "&s", &value)) out[key] = value;
  }
  const gchar* menu = nullptr;
  // The path is borrowed from props, so props has to live until GetLayout has been called.
  if (g_variant_lookup(props, "Menu", "&o", &menu)) out["Menu"] = menu;
  if (menu) {
    const gchar* names[] = {nullptr};
    // Parent 0 is the root, depth -1 asks for all levels, and the empty name list asks for every
    // property.
    GVariant* layout = call(dest, menu, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, names),
                            "(u(ia{sv}av))");
    if (!layout) return 1;
    // Child 0 of the reply is the layout's revision number, child 1 the root node.
    GVariant* root = g_variant_get_child_value(layout, 1);
    json items = json::array();
    menu_items(root, items);
    out["items"] = items;
    g_variant_unref(root);
    g_variant_unref(layout);
  }
  g_variant_unref(props);
  g_variant_unref(all);
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

int click(const std::string& dest, const std::string& path, int id) {
  // The id is one that tray printed. The "clicked" event carries a dummy value and timestamp 0,
  // and the null reply type accepts the method's empty answer.
  GVariant* reply = call(dest, path, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), guint32(0)), nullptr);
  if (!reply) return 1;
  g_variant_unref(reply);
  return 0;
}

// Top-level windows with this title and, when given, this WM_CLASS instance name
// (the tray's fallback icon window carries the title too).
int activate(const std::string& dest, const std::string& path) {
  // The two integers are the screen position of the click, given as 0, 0 here.
  GVariant* reply =
      call(dest, path, "org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new("(ii)", 0, 0), nullptr);
  if (!reply) return 1;
  g_variant_unref(reply);
  return 0;
}

// Searches only the direct children of the root window. Under a window manager that reparents
// windows into frames, the application's own window sits a level deeper and is not looked at.
std::vector<Window> windows_titled(Display* display, const std::string& title, const std::string& klass) {
  std::vector<Window> out;
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    char* name = nullptr;
    // A window without a WM_NAME is skipped. The comparison below is exact, so part of a title
    // does not match.
    if (!XFetchName(display, children[i], &name) || !name) continue;
    bool match = title == name;
    XFree(name);
    XClassHint hint{};
    if (match && !klass.empty() && XGetClassHint(display, children[i], &hint)) {
      // res_name is the instance half of WM_CLASS, res_class the class half. Xlib allocates the
      // two separately, so each is freed by itself.
      match = hint.res_name && klass == hint.res_name;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    if (match) out.push_back(children[i]);
  }
  if (children) XFree(children);
  return out;
}

// Prints how many windows were asked and returns 1 if there were none. The message is only a
// request: the application decides whether to close, so a 0 does not mean that the window is gone.
int close_window(const std::string& title, const std::string& klass) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom remove = XInternAtom(display, "WM_DELETE_WINDOW", False);
  auto windows = windows_titled(display, title, klass);
  for (Window w : windows) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    // A close button sends a WM_PROTOCOLS message whose first long is the WM_DELETE_WINDOW atom;
    // format 32 selects the array of longs.
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(remove);
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window, whatever events it has selected.
    XSendEvent(display, w, False, NoEventMask, &event);
  }
  XFlush(display);
  XCloseDisplay(display);
  std::printf("%zu\n", windows.size());
  return windows.empty() ? 1 : 0;
}

// No matching window is a valid answer here: it prints [] and returns 0, where close_window
// returns 1.
int window_state(const std::string& title, const std::string& klass) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  json states = json::array();
  for (Window w : windows_titled(display, title, klass)) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display, w, &attrs)) continue;
    // X calls a window unviewable when it is mapped but one of its ancestors is not.
    states.push_back(attrs.map_state == IsViewable ? "viewable" : attrs.map_state == IsUnmapped ? "unmapped" : "unviewable");
  }
  XCloseDisplay(display);
  std::printf("%s\n", states.dump().c_str());
  return 0;
}

// Runs when the drop target asks for the data. The list holds pointers into the strings of uris
// and ends with a null, as GTK expects; GTK makes its own copy, so the list may die on return.
void on_drag_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
  auto* uris = static_cast<std::vector<std::string>*>(user);
  std::vector<gchar*> list;
  for (auto& u : *uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

gboolean on_shown(GtkWidget*, GdkEvent*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
  // FALSE lets other handlers of the event run as well.
  return FALSE;
}

int drag_source(const std::string& title, const std::string& files) {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  static std::vector<std::string> uris;
  size_t start = 0;
  // Splits at newlines. "/a\n/b" is 5 characters: the first end is 2 and gives "/a", then start is
  // 3, no newline follows, end becomes 5 and gives "/b". Start is then 6 and the loop stops.
  while (start < files.size()) {
    size_t end = files.find('\n', start);
    if (end == std::string::npos) end = files.size();
    std::string path = files.substr(start, end - start);
    if (!path.empty()) {
      gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
      if (uri) uris.push_back(uri);
      g_free(uri);
    }
    start = end + 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  // The event box fills the window and receives the button presses, so a drag can start anywhere
  // in it.
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_get), &uris);
  // Connected before the window is shown, so that the map event which prints "ready" cannot be
  // missed.
  g_signal_connect(window, "map-event", G_CALLBACK(on_shown), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// Every rectangle drawn into the window while it runs: a page that repaints a small
// place and one that repaints the box around many places differ here even when their
// frame counts agree.
int damage(Window window, double seconds) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  int event_base = 0, error_base = 0;
  // Extensions get their event numbers when the server starts, so event_base is needed below to
  // recognise a damage event.
  if (!XDamageQueryExtension(display, &event_base, &error_base)) {
    XCloseDisplay(display);
    return 1;
  }
  // Raw rectangles are reported one by one as they are drawn. The other report levels merge areas
  // and go quiet until the damage is subtracted.
  Damage watch = XDamageCreate(display, window, XDamageReportRawRectangles);
  // Waits until the server has handled the request, so the clock starts with the watch in place.
  XSync(display, False);
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  long reports = 0;
  double area = 0;
  // Below 1,000 pixels, 10,000 (a label's window), 100,000, 500,000, and larger (the box around a globe's labels).
  const long bounds[] = {1000, 10000, 100000, 500000};
  long sizes[5] = {0, 0, 0, 0, 0};
  // Left and top start at the largest int so that the first rectangle replaces them.
  int left = std::numeric_limits<int>::max(), top = left, right = 0, bottom = 0;
  while (Clock::now() < end) {
    // Drained before the poll: Xlib may already have read events into its own queue, and the
    // socket would not wake poll for those.
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != event_base + XDamageNotify) continue;
      const XRectangle& r = reinterpret_cast<XDamageNotifyEvent*>(&event)->area;
      // Widened first, since two 16-bit sides can multiply to more than an int holds.
      const long pixels = long(r.width) * r.height;
      ++reports;
      area += double(pixels);
      // The index of the first bound that is at least pixels. 1,000 looks up 999 and lands in slot
      // 0, 1,001 looks up 1,000 and lands in slot 1, and anything above 500,000 passes all four
      // bounds into slot 4.
      sizes[std::upper_bound(std::begin(bounds), std::end(bounds), pixels - 1) - std::begin(bounds)]++;
      left = std::min<int>(left, r.x);
      top = std::min<int>(top, r.y);
      right = std::max<int>(right, r.x + r.width);
      bottom = std::max<int>(bottom, r.y + r.height);
    }
    pollfd wait{ConnectionNumber(display), POLLIN, 0};
    // Sleeps until the connection has data, but at most 20 ms, so that the end time is noticed
    // when nothing is drawn.
    poll(&wait, 1, 20);
  }
  XDamageDestroy(display, watch);
  XCloseDisplay(display);
  // The box is x, y, width and height. Without reports left and top still hold their starting
  // values, so an empty array is printed instead.
  json out = {{"reports", reports},
              {"areaPerSecond", std::lround(area / seconds)},
              {"bySize", {{"under1k", sizes[0]}, {"under10k", sizes[1]}, {"under100k", sizes[2]}, {"under500k", sizes[3]}, {"larger", sizes[4]}}},
              {"box", reports ? json::array({left, top, right - left, bottom - top}) : json::array()}};
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s serve|tray|click|activate|close-window|window-state|drag-source|damage ...\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  std::map<std::string, std::string> opts;
  bool watcher = true;
  // Collects "--name value" pairs; a repeated name keeps its last value. An option at the end
  // without a value is dropped, and the mode that needs it then falls through to "bad arguments".
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // Tested first because it takes no value; the general branch would swallow the argument after
    // it.
    if (arg == "--no-watcher") {
      watcher = false;
    } else if (arg.rfind("--", 0) == 0 && i + 1 < argc) {
      opts[arg.substr(2)] = argv[++i];
    }
  }
  if (mode == "serve" && opts.count("log")) return serve(opts["log"], watcher);
  if (mode == "tray" && opts.count("dest") && opts.count("path")) return tray(opts["dest"], opts["path"]);
  if (mode == "click" && opts.count("dest") && opts.count("path") && opts.count("id")) {
    return click(opts["dest"], opts["path"], std::stoi(opts["id"]));
  }
  if (mode == "activate" && opts.count("dest") && opts.count("path")) return activate(opts["dest"], opts["path"]);
  // A missing class reads as an empty string, which windows_titled takes as no class filter.
  if (mode == "close-window" && opts.count("title")) return close_window(opts["title"], opts["class"]);
  if (mode == "window-state" && opts.count("title")) return window_state(opts["title"], opts["class"]);
  if (mode == "drag-source" && opts.count("title") && opts.count("files")) {
    return drag_source(opts["title"], opts["files"]);
  }
  if (mode == "damage" && opts.count("window") && opts.count("seconds")) {
    // Base 0 accepts the window id in decimal or, with 0x in front, in hexadecimal.
    return damage(Window(std::stoul(opts["window"], nullptr, 0)), std::stod(opts["seconds"]));
  }
  std::fprintf(stderr, "bad arguments\n");
  return 2;
}
