#include "platform/tray_register.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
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

// A tray watcher on a connection of its own that records registrations.
class Watcher {
 public:
  explicit Watcher(const std::string& address) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable table{
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer data) {
          const gchar* service = nullptr;
          g_variant_get(params, "(&s)", &service);
          static_cast<Watcher*>(data)->calls.push_back({sender, service});
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &table, this,
                                                nullptr, nullptr);
    g_dbus_node_info_unref(node);
    name_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Watcher*>(data)->owned = true; }, nullptr,
        this, nullptr);
    spin_until([this] { return owned; });
  }
  ~Watcher() {
    g_bus_unown_name(name_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  std::vector<Registration> calls;
  bool owned = false;

 private:
  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  guint name_ = 0;
};

class TrayRegistrarTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dbus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(dbus_);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(dbus_);
    g_object_unref(dbus_);
  }
  void SetUp() override { session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }
  void TearDown() override {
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
    const std::string path = std::string("/org/ayatana/NotificationItem/") + (c.connected ? "held" : "lost");
    export_item(path);
    Watcher watcher(address());
    bool connected = c.connected;
    {
      TrayRegistrar registrar(session_, path, [&connected] { return connected; }, 30, 10);
      if (c.registrations) {
        ASSERT_TRUE(spin_until([&] { return !watcher.calls.empty(); })) << c.name;
      }
      spin_for(300);
    }
    ASSERT_EQ(watcher.calls.size(), c.registrations) << c.name;
    for (const auto& call : watcher.calls) {
      EXPECT_EQ(call.sender, unique_name()) << c.name;
      EXPECT_EQ(call.service, path) << c.name;
    }
    g_dbus_connection_unregister_object(session_, item_);
    item_ = 0;
  }
}

TEST_F(TrayRegistrarTest, WaitsForTheItemToBeExportedAndForAWatcherToAppear) {
  const std::string path = "/org/ayatana/NotificationItem/late";
  TrayRegistrar registrar(session_, path, [] { return false; }, 30, 10);
  // No watcher yet, and then one whose item is not exported: nothing to register.
  spin_for(100);
  auto watcher = std::make_unique<Watcher>(address());
  spin_for(100);
  EXPECT_TRUE(watcher->calls.empty());

  export_item(path);
  ASSERT_TRUE(spin_until([&] { return !watcher->calls.empty(); }));
  EXPECT_EQ(watcher->calls[0].service, path);

  // A watcher that starts again hears of the item again.
  watcher.reset();
  watcher = std::make_unique<Watcher>(address());
  ASSERT_TRUE(spin_until([&] { return !watcher->calls.empty(); }));
  EXPECT_EQ(watcher->calls.size(), 1u);
  EXPECT_EQ(watcher->calls[0].sender, unique_name());
}

}  // namespace
}  // namespace platform
