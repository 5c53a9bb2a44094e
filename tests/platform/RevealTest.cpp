// Showing a file in the file manager: the ShowItems call a file manager receives over the
// session bus, and the fall-back to opening the file's folder when no file manager answers.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/Launcher.h"
#include "support/TestSupport.h"

namespace {

// SystemLauncher with open() recorded instead of starting xdg-open.
class FolderOpenRecorder : public Platform::SystemLauncher {
public:
    bool open(const std::string& target, std::string* = nullptr) override {
        opened.push_back(target);
        return true;
    }
    std::vector<std::string> opened;
};

const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup' direction='in'/></method>"
    "</interface></node>";

// A file manager on the private test bus, answering ShowItems on a thread of its own.
class FakeFileManager {
public:
    explicit FakeFileManager(GDBusConnection* bus) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        ready_ = false;
        thread_ = std::thread([this, bus] {
            g_main_context_push_thread_default(context_);
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            static const GDBusInterfaceVTable vtable = {&FakeFileManager::onCall, nullptr, nullptr, {}};
            registration_ = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                                              info->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(info);
            owner_ = g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                                  &FakeFileManager::onAcquired, nullptr, this, nullptr);
            g_main_loop_run(loop_);
            g_bus_unown_name(owner_);
            g_dbus_connection_unregister_object(bus, registration_);
            g_main_context_pop_thread_default(context_);
        });
        // The name is ours once the bus says so; until then a call would find no one.
        for (const auto end = dunmere::test::deadlineIn(std::chrono::minutes(1));
             !ready_ && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~FakeFileManager() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    bool ready() const { return ready_; }
    std::vector<std::string> shown() {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_;
    }

private:
    static void onAcquired(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<FakeFileManager*>(self)->ready_ = true;
    }
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* me = static_cast<FakeFileManager*>(self);
        if (g_strcmp0(method, "ShowItems") == 0) {
            GVariantIter* iter = nullptr;
            const gchar* startup = nullptr;
            g_variant_get(parameters, "(as&s)", &iter, &startup);
            const gchar* uri = nullptr;
            std::lock_guard<std::mutex> lock(me->mutex_);
            while (g_variant_iter_loop(iter, "&s", &uri)) me->shown_.push_back(uri);
            g_variant_iter_free(iter);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
    std::atomic<bool> ready_;
    guint registration_ = 0;
    guint owner_ = 0;
    std::mutex mutex_;
    std::vector<std::string> shown_;
};

}  // namespace

TEST(Reveal, TheFileManagerIsAskedToShowTheItemElseItsFolderOpens) {
    GTestDBus* testBus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(testBus);  // a private session bus; DBUS_SESSION_BUS_ADDRESS now names it
    // The file manager's own connection, apart from the process-wide one the launcher uses.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(testBus),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_TRUE(bus);
    {
        // No file manager on the bus: the folder opens instead.
        FolderOpenRecorder launcher;
        EXPECT_TRUE(launcher.reveal("/home/u/My Files/a&b #1.txt"));
        EXPECT_EQ(launcher.opened, std::vector<std::string>{"/home/u/My Files"});
    }
    {
        FakeFileManager manager(bus);
        ASSERT_TRUE(manager.ready());
        FolderOpenRecorder launcher;
        EXPECT_TRUE(launcher.reveal("/home/u/My Files/a&b #1.txt"));
        EXPECT_TRUE(launcher.opened.empty());
        EXPECT_EQ(manager.shown(), std::vector<std::string>{"file:///home/u/My%20Files/a&b%20%231.txt"});
        // Watched, the showing counts as an opener that ended well, told once.
        std::vector<bool> told;
        EXPECT_TRUE(launcher.revealWatched("/home/u/b.txt",
                                           [&](bool failed, const std::string&) { told.push_back(failed); }));
        EXPECT_EQ(told, std::vector<bool>{false});
        EXPECT_EQ(manager.shown().back(), "file:///home/u/b.txt");
        EXPECT_TRUE(launcher.opened.empty());
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_test_dbus_down(testBus);
    g_object_unref(testBus);
}

TEST(Reveal, ContainingFolder) {
    struct Case {
        const char* path;
        const char* folder;
    } cases[] = {{"/a/b/c.txt", "/a/b"}, {"/a/b/", "/a"}, {"/c.txt", "/"}, {"c.txt", "."}, {"/", "/"}};
    for (const auto& c : cases) EXPECT_EQ(Platform::containingFolder(c.path), c.folder) << c.path;
}
