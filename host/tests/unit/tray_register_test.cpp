/*
 * Runs the tray registrar and the tray host watch against a private D-Bus daemon that the whole
 * suite shares. Fake watchers own the org.kde.StatusNotifierWatcher name on connections of their
 * own, while the code under test uses the process's session connection. Its callbacks run on the
 * default main context, which turns only while spin_until or spin_for is at work, so a test has to
 * spin before it checks an effect. Watcher records registrations on the test's own thread;
 * HostWatcher answers property reads from a second thread.
 */
#include "platform/tray_register.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  </interface>
</node>)";

const char* kItemXml = R"(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Id" type="s" access="read"/>
  </interface>
</node>)";

// One received call: `sender` is the caller's unique bus name as the bus reports it, `service` is
// the text the caller passed.
struct Registration {
  std::string sender;
  std::string service;
};

// Runs the main context until `done` holds or 10 s have passed.
template <typename F>
bool spin_until(F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Does not block when nothing is pending, so `done` and the deadline are looked at again about
    // every millisecond even if no event arrives.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Runs the main context for `ms`, for what must not happen within it.
void spin_for(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

// A connection of its own to the test bus, as another program's would be.
GDBusConnection* connect_to(const std::string& address) {
  // g_bus_get_sync would hand back the connection the process already shares, and the caller and
  // the watcher would then have the same unique name. The message bus flag makes GIO introduce
  // itself to the daemon, which is what gives this connection a unique name.
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// A tray watcher on a connection of its own that records registrations.
class Watcher {
 public:
  // Exports the object before asking for the name, so a client that sees the name appear can call
  // the method at once. The wait at the end turns the default main context, so callbacks of a
  // registrar that is already running can fire in here too.
  explicit Watcher(const std::string& address) {
    bus_ = connect_to(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable table{
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer data) {
          const gchar* service = nullptr;
          // "&s" only borrows the text from `params`; the Registration copies it into a
          // std::string before the call is over.
          g_variant_get(params, "(&s)", &service);
          static_cast<Watcher*>(data)->calls.push_back({sender, service});
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &table, this,
                                                nullptr, nullptr);
    // Registering took its own reference to the interface description, so the node can go.
    g_dbus_node_info_unref(node);
    name_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Watcher*>(data)->owned = true; }, nullptr,
        this, nullptr);
    spin_until([this] { return owned; });
  }
  // Giving up the name tells the clients on the bus that the watcher has gone; tests destroy the
  // object to bring that about.
  ~Watcher() {
    g_bus_unown_name(name_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  std::vector<Registration> calls;
  // A plain bool is enough: the callback that sets it runs in spin_until on the same thread that
  // reads it.
  bool owned = false;

 private:
  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  guint name_ = 0;
};

const char* kHostWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

// A tray watcher on a thread and main context of its own, as another process's
// would be: a program blocked waiting for it does not hold it up. It answers
// IsStatusNotifierHostRegistered `delay_ms` after being asked.
class HostWatcher {
 public:
  HostWatcher(const std::string& address, bool host, guint delay_ms) : host_(host), delay_ms_(delay_ms) {
    thread_ = std::thread([this, address] { run(address); });
    // ready_ is set by a callback inside the running loop, after run() has assigned loop_ and
    // bus_. Once it is seen, the test's thread may use both pointers.
    spin_until([this] { return ready_.load(); });
  }
  ~HostWatcher() {
    // Quitting from another thread wakes the loop, and run() then takes down what it built on its
    // own thread. This relies on the constructor's wait: a quit that came before g_main_loop_run
    // would be lost. The join keeps the members alive until run() has returned.
    g_main_loop_quit(loop_);
    thread_.join();
  }
  // Changes whether a host is registered and tells with `signal`.
  void set_host(bool host, const char* signal) {
    // Stored before the signal goes out, so a client that asks again because of the signal gets
    // the new value.
    host_ = host;
    g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", signal,
                                  nullptr, nullptr);
  }
  std::atomic<int> asked{0};

 private:
  // A reply that is still due. `host` is taken when the question arrives, so a later set_host does
  // not alter an answer already under way.
  struct Answer {
    GDBusMethodInvocation* invocation;
    bool host;
  };

  void run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // GIO delivers method calls and name callbacks to the context that is the thread's default
    // when the object is registered or the name requested. Without this push they would land in
    // the default context that the tests turn, and a blocked test would block the watcher as well.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    bus_ = connect_to(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kHostWatcherXml, nullptr);
    // Without a property getter the property reads come to the method handler,
    // which may answer them later.
    static const GDBusInterfaceVTable table{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<HostWatcher*>(data);
          ++self->asked;
          // A timer instead of a sleep, so the loop stays free for further questions and for the
          // quit while an answer is due.
          GSource* timer = g_timeout_source_new(self->delay_ms_);
          g_source_set_callback(
              timer,
              [](gpointer answer) {
                auto* a = static_cast<Answer*>(answer);
                // The question is a property read, whose reply holds the value wrapped in a
                // variant, hence "(v)". Returning the value also gives up the invocation, which
                // leaves only the Answer to delete.
                g_dbus_method_invocation_return_value(a->invocation,
                                                      g_variant_new("(v)", g_variant_new_boolean(a->host)));
                delete a;
                return G_SOURCE_REMOVE;
              },
              new Answer{invocation, self->host_.load()}, nullptr);
          g_source_attach(timer, g_main_context_get_thread_default());
          // The context holds its own reference since the attach.
          g_source_unref(timer);
        },
        nullptr, nullptr, {}};
    guint object = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &table,
                                                     this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    guint name = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<HostWatcher*>(data)->ready_ = true; },
        nullptr, this, nullptr);
    g_main_loop_run(loop_);
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(bus_, object);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Atomic because set_host writes it on the test's thread while the handler reads it on the
  // watcher's. The delay is fixed before the thread starts and needs no such care.
  std::atomic<bool> host_;
  guint delay_ms_;
  std::atomic<bool> ready_{false};
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
};

// The daemon lives as long as the suite, the session connection and the exported item as long as
// one test. Starting the daemon puts its address into the environment, so the session bus that
// SetUp asks for is the private one.
class TrayRegistrarTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dbus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(dbus_);
  }
  static void TearDownTestSuite() {
    // Waits for the process's shared session connection to be destroyed, so references left over
    // from a test would hold it up.
    g_test_dbus_down(dbus_);
    g_object_unref(dbus_);
  }
  void SetUp() override { session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }
  void TearDown() override {
    // Zero means that nothing is exported; a test that unregisters the item itself sets it back to
    // zero to avoid a second attempt here.
    if (item_) g_dbus_connection_unregister_object(session_, item_);
    // Lets the watches and calls that were ended let go of the session connection.
    spin_for(50);
    g_object_unref(session_);
  }

  std::string address() const { return g_test_dbus_get_bus_address(dbus_); }
  std::string unique_name() const { return g_dbus_connection_get_unique_name(session_); }

  // Exports the indicator's item on this process's session connection, as the library does.
  void export_item(const std::string& path) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    static const GDBusInterfaceVTable table{
        nullptr,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
          return g_variant_new_string("zemro");
        },
        nullptr, {}};
    item_ = g_dbus_connection_register_object(session_, path.c_str(), node->interfaces[0], &table, nullptr, nullptr,
                                              nullptr);
    g_dbus_node_info_unref(node);
    ASSERT_NE(item_, 0u);
  }

  static GTestDBus* dbus_;
  GDBusConnection* session_ = nullptr;
  guint item_ = 0;
};

GTestDBus* TrayRegistrarTest::dbus_ = nullptr;

TEST_F(TrayRegistrarTest, RegistersTheExportedItemOnlyWhenTheIndicatorHoldsNoWatcher) {
  struct Case {
    const char* name;
    bool connected;
    size_t registrations;
  };
  const Case cases[] = {
      {"indicator never connected", false, 1},
      {"indicator connected itself", true, 0},
  };
  for (const auto& c : cases) {
    // A path of its own for each case, so a registration left over from one could not pass for the
    // other's.
    const std::string path = std::string("/org/ayatana/NotificationItem/") + (c.connected ? "held" : "lost");
    export_item(path);
    Watcher watcher(address());
    bool connected = c.connected;
    {
      // Declared before the registrar that is built on it, so it is destroyed after it.
      TrayHostWatch watch(session_);
      TrayRegistrar registrar(session_, watch, path, [&connected] { return connected; }, 30, 10);
      if (c.registrations) {
        ASSERT_TRUE(spin_until([&] { return !watcher.calls.empty(); })) << c.name;
      }
      // Runs in both cases: it gives an unwanted registration time to arrive, whether that is the
      // first one for a connected indicator or a second one for a lost one.
      spin_for(300);
    }
    ASSERT_EQ(watcher.calls.size(), c.registrations) << c.name;
    for (const auto& call : watcher.calls) {
      // The service is an object path and names no connection, so the sender has to be the
      // connection that exports the item.
      EXPECT_EQ(call.sender, unique_name()) << c.name;
      EXPECT_EQ(call.service, path) << c.name;
    }
    g_dbus_connection_unregister_object(session_, item_);
    item_ = 0;
  }
}

TEST_F(TrayRegistrarTest, WaitsForTheItemToBeExportedAndForAWatcherToAppear) {
  const std::string path = "/org/ayatana/NotificationItem/late";
  TrayHostWatch watch(session_);
  TrayRegistrar registrar(session_, watch, path, [] { return false; }, 30, 10);
  // No watcher yet, and then one whose item is not exported: nothing to register.
  spin_for(100);
  auto watcher = std::make_unique<Watcher>(address());
  spin_for(100);
  // The registrar has had two chances by now, 100 ms without a watcher and 100 ms with one, and
  // the missing item held it back in the second.
  EXPECT_TRUE(watcher->calls.empty());

  export_item(path);
  ASSERT_TRUE(spin_until([&] { return !watcher->calls.empty(); }));
  EXPECT_EQ(watcher->calls[0].service, path);

  // A watcher that starts again hears of the item again.
  watcher.reset();
  // The old watcher is destroyed first. A bare assignment would build the new one while the old
  // one still owned the name.
  watcher = std::make_unique<Watcher>(address());
  ASSERT_TRUE(spin_until([&] { return !watcher->calls.empty(); }));
  // The list belongs to the new watcher and began empty, so one entry means one registration since
  // the restart.
  EXPECT_EQ(watcher->calls.size(), 1u);
  EXPECT_EQ(watcher->calls[0].sender, unique_name());
}

TEST_F(TrayRegistrarTest, KnowsOfATrayHostAtOnceEvenFromAWatcherSlowToAnswer) {
  // Slower than any wait a closing window could afford.
  auto watcher = std::make_unique<HostWatcher>(address(), true, 800);
  TrayHostWatch watch(session_);
  // The question has arrived but its answer is 800 ms away, so the next check sees the undecided
  // state.
  ASSERT_TRUE(spin_until([&] { return watcher->asked.load() == 1; }));
  EXPECT_TRUE(watch.present()) << "a watcher still answering counts as a host";
  // Longer than the 800 ms delay, so the answer has come in by the next check.
  spin_for(1200);
  EXPECT_TRUE(watch.present()) << "after the watcher's answer";

  watcher.reset();
  ASSERT_TRUE(spin_until([&] { return !watch.present(); })) << "the watcher has gone";
}

TEST_F(TrayRegistrarTest, FollowsTheWatcherAsHostsComeAndGo) {
  {
    TrayHostWatch before_any(session_);
    spin_for(100);
    EXPECT_FALSE(before_any.present()) << "no watcher";
  }
  HostWatcher watcher(address(), false, 0);
  TrayHostWatch watch(session_);
  // `asked` alone would be too early, as a watcher that has not answered counts as a host;
  // `present` alone could be the state from before the watcher was found. Together they show that
  // the answer "no host" was taken in.
  ASSERT_TRUE(spin_until([&] { return watcher.asked.load() == 1 && !watch.present(); })) << "a watcher without a host";

  watcher.set_host(true, "StatusNotifierHostRegistered");
  ASSERT_TRUE(spin_until([&] { return watch.present(); })) << "a host registered";
  EXPECT_EQ(watcher.asked.load(), 1) << "the signal is enough";

  // One host of two leaves: the watcher is asked again and still has one.
  watcher.set_host(true, "StatusNotifierHostUnregistered");
  // Counts the question, not its answer; the 100 ms after it let the answer arrive before
  // `present` is read.
  ASSERT_TRUE(spin_until([&] { return watcher.asked.load() == 2; }));
  spin_for(100);
  EXPECT_TRUE(watch.present()) << "another host remains";

  watcher.set_host(false, "StatusNotifierHostUnregistered");
  ASSERT_TRUE(spin_until([&] { return !watch.present(); })) << "the last host left";
  // One question at the start and one for each of the two Unregistered signals; the Registered
  // signal caused none.
  EXPECT_EQ(watcher.asked.load(), 3);
}

}  // namespace
}  // namespace platform
