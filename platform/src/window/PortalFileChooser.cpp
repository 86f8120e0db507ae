/*
 * Shows the desktop's file picker over D-Bus and blocks the caller until the user answers, while
 * its windows keep getting messages. PortalOpenFile sets up a main context and connection of its
 * own, subscribes to the answer, sends the request and then alternates between bus events and
 * window messages. OnResponse runs inside that loop and leaves the answer in a Wait on the stack,
 * so the subscription must end before the Wait does. Errors go through Failed, which logs the
 * reason and sets the error code.
 */
#include "PortalFileChooser.h"

#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <string>

#include <win/commdlg.h>
#include <win/sync.h>
#include <win/text.h>
#include <win/window.h>

namespace win {
namespace {

// Only a bus that is there: no bus address and no socket in the runtime folder means no desktop, and GIO must
// not start one of its own.
bool SessionBusPresent() {
  // A non-empty address is taken as it stands, without a test connection; otherwise the "bus"
  // entry must exist and be a socket.
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address)
    return true;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  struct stat st;
  return runtime && *runtime && stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Returns -1 so that callers can report, set the code and produce their result in one statement.
int Failed(DWORD code, DWORD& error, const std::string& why) {
  fprintf(stderr, "vocora-platform: GetOpenFileNameW: %s\n", why.c_str());
  error = code;
  return -1;
}

// Filled by OnResponse and polled by PortalOpenFile. The initial response of 2 is neither success
// nor cancel, so it would end as an error.
struct Wait {
  std::atomic<bool> done{false};
  guint32 response = 2;
  std::string uri;
};

void OnResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data) {
  auto* wait = static_cast<Wait*>(data);
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &wait->response, &results);
  if (results) {
    const gchar** uris = nullptr;
    // "^a&s" allocates just the array; its strings belong to results. Hence the copy into uri
    // before the unref, and g_free rather than g_strfreev.
    if (g_variant_lookup(results, "uris", "^a&s", &uris) && uris && uris[0])
      wait->uri = uris[0];
    g_free(uris);
    g_variant_unref(results);
  }
  wait->done = true;
}

}  // namespace

int PortalOpenFile(HWND owner, const std::wstring& title, const std::vector<PortalFilter>& filters,
                   const std::wstring& initialDir, std::wstring& path, DWORD& error) {
  error = 0;
  if (!SessionBusPresent())
    return Failed(CDERR_INITIALIZATION, error, "no session bus: no file chooser");
  // Signals are delivered to the context that is the thread's default at subscription time. With a
  // private one, OnResponse runs on this thread, inside the loop below.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GError* gerror = nullptr;
  // A connection of this call's own: the shared one would end the process should the bus go away.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &gerror);
  GDBusConnection* bus =
      address ? g_dbus_connection_new_for_address_sync(
                    address,
                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, nullptr, &gerror)
              : nullptr;
  g_free(address);
  int result = -1;
  if (!bus) {
    result = Failed(CDERR_INITIALIZATION, error, std::string("no session bus: ") + (gerror ? gerror->message : ""));
  } else {
    // The reply comes as a signal on the request object the token names.
    static std::atomic<unsigned> counter{0};
    // Process id and counter keep the request paths of separate calls apart, e.g. vocora4242_1 and
    // then vocora4242_2.
    const std::string token = "vocora" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    // The portal builds the path from the unique name without its colon and with dots replaced:
    // ":1.42" becomes "1_42".
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    for (char& c : sender)
      if (c == '.')
        c = '_';
    const std::string request = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    Wait wait;
    // Subscribed before the call is made, so that a quick answer cannot slip by.
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response", request.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnResponse, &wait, nullptr);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    if (!filters.empty()) {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa(us))"));
      for (const PortalFilter& f : filters) {
        GVariantBuilder globs;
        g_variant_builder_init(&globs, G_VARIANT_TYPE("a(us)"));
        for (const std::wstring& p : f.patterns)
          g_variant_builder_add(&globs, "(us)", 0u, WideToUtf8(p).c_str());
        // Passing a builder ends it, so globs needs no g_variant_builder_end; the same holds for
        // options in the call below.
        g_variant_builder_add(&list, "(sa(us))", WideToUtf8(f.name).c_str(), &globs);
      }
      g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&list));
    }
    if (!initialDir.empty())
      g_variant_builder_add(&options, "{sv}", "current_folder",
                            g_variant_new_bytestring(WideToUtf8(initialDir).c_str()));
    // The owner stays disabled from the ask to the answer.
    const bool disable = owner && IsWindowEnabled(owner);
    if (disable)
      EnableWindow(owner, FALSE);
    // The 10 second limit covers the portal's acknowledgement, not the user's choice, which
    // arrives later as the signal.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.FileChooser",
        "OpenFile", g_variant_new("(ssa{sv})", "", WideToUtf8(title).c_str(), &options), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &gerror);
    if (!reply) {
      result = Failed(CDERR_INITIALIZATION, error,
                      std::string("no file chooser portal: ") + (gerror ? gerror->message : ""));
    } else {
      g_variant_unref(reply);
      // The user takes their time: serve the bus and this thread's windows meanwhile.
      while (!wait.done) {
        // Neither inner loop blocks; the wait below sleeps for at most 10 ms, so the bus is looked
        // at again even when no window message comes.
        while (g_main_context_iteration(context, FALSE)) {
        }
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&msg);
          DispatchMessageW(&msg);
        }
        if (!wait.done)
          MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      }
      if (wait.response == 0) {
        // Gives null for a URI that does not name a local file, which is reported as a failure.
        gchar* file = g_filename_from_uri(wait.uri.c_str(), nullptr, nullptr);
        if (file) {
          path = Utf8ToWide(file);
          g_free(file);
          result = 1;
        } else {
          result = Failed(CDERR_DIALOGFAILURE, error, "the portal gave no local file");
        }
      } else if (wait.response == 1) {
        result = 0;
      } else {
        result = Failed(CDERR_DIALOGFAILURE, error, "the file chooser ended with an error");
      }
    }
    if (disable)
      EnableWindow(owner, TRUE);
    // Done while wait is still in scope, since the subscription holds its address.
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  if (gerror)
    g_error_free(gerror);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return result;
}

}  // namespace win
