#pragma once
// The drive road: a Unix socket through which a harness of the same user drives the engine's windows from
// outside the process, as a person at the screen would (library HBDrive). Requests are JSON objects, one per
// line, each with its "cmd"; every answer is one line of JSON, {"ok":true,...} or {"ok":false,"error":"..."}.
//
//   ping                                          -> {}
//   windows                                       -> "windows": [{"name", "visible", "enabled"}] (creation order)
//   wait_window   name, [visible], [timeout_ms]   -> "visible"; an error when it did not come in time
//   find          window, path                    -> "found", and when found "visible", "enabled", "text",
//                                                    "detail" (state as the dump shows it: "checked"), "rect"
//   click         window, path, [button], [double], [at: [x, y] from the element's top-left]
//                                                    (the element must be shown, its window enabled)
//   type          text, [window]                  -> WM_CHAR to the window (default: the one with the focus)
//   key           vk, [mods: "shift" "ctrl" "alt"], [window] (default: the one with the focus)
//   script        window, [path], script          -> runs in the first browser frame at or under the path; an
//                                                    error when the script threw (so a check can read back)
//   snapshot      window, file, [path]            -> "width", "height"; the surface (or the element's part) as PNG
//   dump          window                          -> "text": one line per element
// "window" is a layout window name ("CantixWnd"; "" names a window without one, as a drop-down list), the
// newest shown one of that name; "path" an element name or path as the test driver takes them ("" the root).
//
// Safety: the socket's folder must be a real folder of this user with mode 0700 (else Start refuses), the socket
// is made 0600, a peer of another user is dropped, one connection is served at a time (a second one is told it
// is busy), and a line longer than kMaxLine ends the connection. The commands run on the thread that called
// Start (the UI thread) through a message window of that thread: the socket's thread never touches the engine,
// and the window's message carries no data, so a message from another process reaches nothing.
#include <functional>
#include <memory>
#include <string>

struct IHBElement;

namespace hb::drive {

inline constexpr size_t kMaxLine = 64 * 1024;

// "" when `folder` is a real folder (no link) owned by this user with no access for group or others, else why.
std::string CheckFolder(const std::string& folder);

class Road {
 public:
  Road();
  ~Road();
  Road(const Road&) = delete;
  Road& operator=(const Road&) = delete;

  // Listens on `socketPath` (absolute; a stale socket there is replaced). False with *error when refused.
  // `log` (optional) hears the refusals of peers and the connections; it is called on the socket's thread.
  bool Start(const std::string& socketPath, std::string* error,
             std::function<void(const std::string&)> log = nullptr);
  // Ends the socket's thread, answers what waits with an error and removes the socket. UI thread.
  void Stop();
  // Browser frames that the engine's own web control does not carry (those of the UI layer above it) run a
  // script through this: it gets the element the request names and the script, and answers false with *error
  // when there is no such frame at or under it or the page threw. UI thread.
  using ScriptRunner = std::function<bool(IHBElement* at, const std::wstring& script, std::string* error)>;
  void SetScriptRunner(ScriptRunner runner);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace hb::drive
