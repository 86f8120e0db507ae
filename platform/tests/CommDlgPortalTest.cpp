// The open-file dialog against a file chooser portal of the test's own, on a session bus of its own.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <win/commdlg.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <testing/TestHome.h>

extern char** environ;

namespace {

// GDBus checks incoming calls against this signature before OnCall runs, which is why OnCall can
// unpack (ssa{sv}) without checking the types itself.
const char kPortalXml[] =
    "<node><interface name='org.freedesktop.portal.FileChooser'><method name='OpenFile'>"
    "<arg type='s' name='parent_window' direction='in'/><arg type='s' name='title' direction='in'/>"
    "<arg type='a{sv}' name='options' direction='in'/><arg type='o' name='handle' direction='out'/>"
    "</method></interface></node>";

// Answers OpenFile with a pick of `uri` (or a cancel when it is empty) on the request object, as the desktop's
// portal does, and keeps what it was asked.
class FakePortal {
 public:
  // The thread starts in the body, once all members are initialised, because Run writes to them at
  // once. The wait is bounded at 500 sleeps of 10 ms, about 5 seconds.
  FakePortal(const std::string& address, HWND owner) : owner_(owner) {
    thread_ = std::thread([this, address] { Run(address); });
    for (int i = 0; i < 500 && !ready_; ++i)
      usleep(10000);
  }
  ~FakePortal() {
    // loop_ stays null when the connection failed; Run then returns by itself and only the join is
    // needed. Otherwise the quit is queued on the portal's context, so the loop ends from its own
    // thread.
    if (loop_)
      g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      }, loop_);
    thread_.join();
  }
  bool Ready() const { return ready_ && owned_; }

  // Read at each request, so changing it between two dialog calls switches the answer from a pick
  // to a cancel.
  std::string uri;
  std::mutex lock;
  std::vector<std::string> globs;
  std::string folder, title;
  bool ownerEnabled = true;

 private:
  static void OnCall(GDBusConnection* conn, const gchar* sender, const gchar*, const gchar*, const gchar*,
                     GVariant* params, GDBusMethodInvocation* call, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    const gchar *parent = nullptr, *title = nullptr;
    GVariant* options = nullptr;
    // The two strings are borrowed from params, but @a{sv} hands over a reference, released at the
    // end of the handler.
    g_variant_get(params, "(&s&s@a{sv})", &parent, &title, &options);
    const gchar* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    {
      std::lock_guard<std::mutex> guard(self->lock);
      self->title = title;
      // Sampled while the caller still waits for its answer; after the dialog returns the owner is
      // enabled again and the state would be lost.
      self->ownerEnabled = IsWindowEnabled(self->owner_) != FALSE;
      const gchar* folder = nullptr;
      if (g_variant_lookup(options, "current_folder", "^&ay", &folder))
        self->folder = folder;
      GVariantIter* filters = nullptr;
      if (g_variant_lookup(options, "filters", "a(sa(us))", &filters)) {
        const gchar* name;
        GVariantIter* patterns;
        // Each filter is a name with a list of (kind, glob) pairs. The globs of all filters go
        // into one flat list in order, so "*.png;*.bmp" under one name gives two entries.
        while (g_variant_iter_next(filters, "(&sa(us))", &name, &patterns)) {
          guint32 kind;
          const gchar* glob;
          while (g_variant_iter_next(patterns, "(u&s)", &kind, &glob))
            self->globs.push_back(glob);
          g_variant_iter_free(patterns);
        }
        g_variant_iter_free(filters);
      }
    }
    // The request path holds the caller's unique name without its colon and with dots as
    // underscores: ":1.5" with token "t" ends in "/request/1_5/t". The caller listens on that
    // path, so another spelling would leave it without an answer.
    std::string unique = sender + 1;
    for (char& c : unique)
      if (c == '.')
        c = '_';
    const std::string request = "/org/freedesktop/portal/desktop/request/" + unique + "/" + token;
    // The handle goes back first and the result follows as a signal, the order in which a portal
    // client expects them. This call also takes over the invocation.
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", request.c_str()));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (!self->uri.empty()) {
      const gchar* uris[] = {self->uri.c_str(), nullptr};
      g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, 1));
    }
    // Code 0 means success and 1 means the user cancelled. Passing the builder to g_variant_new
    // ends it, so it needs no separate clearing.
    g_dbus_connection_emit_signal(conn, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", self->uri.empty() ? 1u : 0u, &results), nullptr);
    g_variant_unref(options);
  }

  void Run(const std::string& address) {
    context_ = g_main_context_new();
    // GDBus delivers calls to the context that is thread-default at registration, so this push
    // must come before the object is registered for OnCall to run on this thread.
    g_main_context_push_thread_default(context_);
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (conn) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
      static const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
      g_dbus_connection_register_object(conn, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) {
        owned_ = true;
        g_variant_unref(r);
      }
      loop_ = g_main_loop_new(context_, FALSE);
      // Set last, after owned_ and loop_, so that whoever sees ready_ also sees the other two.
      ready_ = true;
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
      g_dbus_node_info_unref(node);
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    } else {
      // Ends the constructor's wait early; owned_ is still false, so Ready() reports the failure.
      ready_ = true;
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  HWND owner_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> ready_{false}, owned_{false};
};

// A session bus of the test's own (dbus-daemon on a socket in a private folder), ended with the test.
class PrivateBus {
 public:
  PrivateBus() {
    dir_ = vocora::testing::MakeTempDir("bus");
    address_ = "unix:path=" + dir_ + "/bus";
    std::string listen = "--address=" + address_;
    // With --nofork the spawned process is the daemon itself, so pid_ is the one to signal and
    // reap later.
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(), nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = 0;
    struct stat st;
    // The socket file appears only once the daemon listens, so its presence serves as the start
    // signal, for up to about 5 seconds. A failed spawn leaves pid_ at 0 and skips the wait.
    for (int i = 0; pid_ && i < 500 && stat((dir_ + "/bus").c_str(), &st) != 0; ++i)
      usleep(10000);
  }
  ~PrivateBus() {
    if (pid_) {
      kill(pid_, SIGTERM);
      // Reaps the child, so no zombie is left and the daemon has exited before the test moves on.
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Up() const {
    struct stat st;
    return pid_ && stat((dir_ + "/bus").c_str(), &st) == 0;
  }
  const std::string& Address() const { return address_; }

 private:
  std::string dir_, address_;
  pid_t pid_ = 0;
};

}  // namespace

TEST(CommDlgPortal, PicksAndCancelsThroughThePortal) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Up()) << "dbus-daemon did not start";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"CommDlgPortalOwner";
  RegisterClassW(&wc);
  HWND owner = CreateWindowExW(0, L"CommDlgPortalOwner", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr);
  win::test::ScriptFileDialog({});
  {
    FakePortal portal(bus.Address(), owner);
    ASSERT_TRUE(portal.Ready());
    // %E5%9B%BE is the UTF-8 form of U+56FE, so the check below covers both percent decoding and
    // conversion to wide characters.
    portal.uri = "file:///pictures/%E5%9B%BE.png";
    wchar_t file[64] = {};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = 88;
    ofn.hwndOwner = owner;
    // The literal's own terminator supplies the second null that ends the filter list.
    ofn.lpstrFilter = L"Pictures\0*.png;*.bmp\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = 64;
    ofn.lpstrInitialDir = L"/pictures";
    ofn.lpstrTitle = L"Pick";
    ASSERT_TRUE(GetOpenFileNameW(&ofn)) << CommDlgExtendedError();
    EXPECT_STREQ(file, L"/pictures/\u56FE.png");
    {
      std::lock_guard<std::mutex> guard(portal.lock);
      EXPECT_EQ(portal.globs, (std::vector<std::string>{"*.png", "*.bmp"}));
      EXPECT_EQ(portal.folder, "/pictures");
      EXPECT_EQ(portal.title, "Pick");
      EXPECT_FALSE(portal.ownerEnabled);  // disabled while the chooser is up
    }
    EXPECT_TRUE(IsWindowEnabled(owner));

    // The same ofn is used again; only the portal's answer changes, to response code 1.
    portal.uri.clear();
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    // Zero tells a cancel apart from an error, as both make the call return FALSE.
    EXPECT_EQ(CommDlgExtendedError(), 0u);
  }
  // A bus without a portal: the call fails as without a desktop.
  wchar_t file[8] = {};
  // The portal left the bus with the scope above, while the daemon still runs, so only the service
  // is absent here.
  OPENFILENAMEW ofn{};
  ofn.lStructSize = 88;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 8;
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_INITIALIZATION));
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  DestroyWindow(owner);
}
