/*
 * Lets a harness outside the process drive the program's windows with lines of JSON over a Unix
 * socket. On the socket thread Run accepts a connection, Serve cuts its bytes into lines, and
 * Answer parses each one and passes it through OnUi to the UI thread. There RunQueued calls
 * Execute and wakes the waiting socket thread with the answer. The queue and the stopping flag are
 * shared under State::mutex, and a message-only window carries the wake-up to the UI thread. Start
 * and Stop belong on that UI thread, because the window is made and destroyed in them.
 */
#include <HB/Automation.h>
#include <HB/DriveRoad.h>
#include <HB/HBWebCtrl.h>
#include <errno.h>
#include <fcntl.h>
#include <json/json.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <win/clock.h>
#include <win/present.h>
#include <win/text.h>
#include <win/window.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

namespace hb::drive {
namespace {

namespace ha = hb::automation;

constexpr UINT kRunQueued = WM_APP + 0x3d1;
constexpr const wchar_t* kWindowClass = L"HBDriveRoadWindow";
// How long a request may wait for the UI thread: a modal run still pumps, so only a hung UI thread exceeds it.
constexpr auto kUiAnswerTimeout = std::chrono::seconds(60);
constexpr int kWaitWindowPollMs = 20;
constexpr int kDefaultWaitMs = 10000;
constexpr int kMaxWaitMs = 600000;

// Thrown by Execute and its helpers to abandon a command from any depth; RunQueued catches it and
// makes the text the answer's "error".
struct Failure {
  std::string text;
};

Json::Value Fail(const std::string& text) {
  Json::Value v(Json::objectValue);
  v["ok"] = false;
  v["error"] = text;
  return v;
}

// The empty indentation keeps the JSON on one line, and JSON escapes newlines inside strings, so
// the newline added here is the only one and marks the end of the answer.
std::string Line(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["emitUTF8"] = true;
  return Json::writeString(b, v) + "\n";
}

// An absent key reads as null, which gives "" when the key is optional. A value of another type is
// refused even then: {"path":7} fails with "path" must be a string.
std::string Str(const Json::Value& req, const char* key, bool required = true) {
  const Json::Value& v = req[key];
  if (v.isString())
    return v.asString();
  if (v.isNull() && !required)
    return "";
  throw Failure{std::string("\"") + key + "\" must be a string"};
}

std::wstring WStr(const Json::Value& req, const char* key, bool required = true) {
  return win::Utf8ToWide(Str(req, key, required));
}

// Of the windows of a layout name (a box closing while the next one opens), the one a person sees: the newest
// shown one, else the newest.
HWND PersonsWindow(const std::wstring& name) {
  // A later match overwrites an earlier one, so this relies on ha::Windows() listing older windows
  // first.
  HWND newest = nullptr, shown = nullptr;
  for (HWND h : ha::Windows()) {
    if (ha::WindowName(h) != name)
      continue;
    newest = h;
    if (ha::WindowVisible(h))
      shown = h;
  }
  return shown ? shown : newest;
}

HWND NamedWindow(const Json::Value& req) {
  std::wstring name = WStr(req, "window");
  HWND h = PersonsWindow(name);
  if (!h)
    throw Failure{"no window \"" + win::WideToUtf8(name) + "\""};
  return h;
}

// An absent "path" is passed on as an empty one. A miss throws here, unlike in the "find" command,
// which reports it as found = false.
CComPtr<IHBElement> Element(HWND h, const Json::Value& req) {
  std::wstring path = WStr(req, "path", false);
  CComPtr<IHBElement> e = ha::FindElement(h, path);
  if (!e)
    throw Failure{"no element \"" + win::WideToUtf8(path) + "\" in \"" + win::WideToUtf8(ha::WindowName(h)) + "\""};
  return e;
}

Json::Value Rect(const RECT& r) {
  Json::Value v(Json::arrayValue);
  for (LONG n : {r.left, r.top, r.right, r.bottom})
    v.append(Json::Int(n));
  return v;
}

// One runner for the whole process: SetScriptRunner fills it and Road::Stop empties it, both
// without a lock, so they must stay on the thread that runs Execute.
Road::ScriptRunner& Runner() {  // UI thread
  static Road::ScriptRunner runner;
  return runner;
}

// One request, on the UI thread.
Json::Value Execute(const Json::Value& req) {
  Json::Value out(Json::objectValue);
  const std::string cmd = req["cmd"].asString();
  // Nothing to do: it falls through to ok = true, which already shows that the UI thread is
  // answering.
  if (cmd == "ping") {
  } else if (cmd == "windows") {
    Json::Value list(Json::arrayValue);
    for (HWND h : ha::Windows()) {
      Json::Value w(Json::objectValue);
      w["name"] = win::WideToUtf8(ha::WindowName(h));
      w["visible"] = ha::WindowVisible(h);
      w["enabled"] = IsWindowEnabled(h) != FALSE;
      RECT r{0, 0, 0, 0};
      GetWindowRect(h, &r);
      w["rect"] = Rect(r);
      // The X window that shows it on a display (0 headless), for a harness that looks at the screen.
      w["xid"] = Json::UInt64(win::PresentedXWindow(h));
      list.append(w);
    }
    out["windows"] = list;
  } else if (cmd == "window") {  // one look of wait_window
    // A missing window is a normal answer here, not a Failure, so WaitWindow can tell "not yet"
    // from an error and go on looking.
    HWND h = PersonsWindow(WStr(req, "name"));
    out["found"] = h != nullptr;
    out["visible"] = h && ha::WindowVisible(h);
  } else if (cmd == "find") {
    HWND h = NamedWindow(req);
    CComPtr<IHBElement> e = ha::FindElement(h, WStr(req, "path", false));
    out["found"] = e != nullptr;
    if (e) {
      out["visible"] = ha::IsVisible(e);
      out["enabled"] = ha::IsEnabled(e);
      out["text"] = win::WideToUtf8(ha::Text(e));
      out["detail"] = win::WideToUtf8(ha::Detail(e));
      out["rect"] = Rect(ha::ScreenRect(e));
    }
  } else if (cmd == "click") {
    HWND h = NamedWindow(req);
    CComPtr<IHBElement> e = Element(h, req);
    // The checks come before any input is posted, so a refused click leaves the windows untouched
    // and the harness learns why.
    if (!ha::WindowVisible(h) || !ha::IsVisible(e))
      throw Failure{"\"" + Str(req, "path", false) + "\" is not shown"};
    if (!IsWindowEnabled(h))  // a modal window over it takes the input
      throw Failure{"\"" + Str(req, "window") + "\" is disabled"};
    const std::string button = Str(req, "button", false);
    if (!button.empty() && button != "left" && button != "right")
      throw Failure{"\"button\" is \"left\" or \"right\""};
    POINT p = ha::Centre(e);
    if (req.isMember("at")) {  // an offset from the element's top-left, as a person aims at a row of a list
      const Json::Value& at = req["at"];
      if (!at.isArray() || at.size() != 2 || !at[0].isInt() || !at[1].isInt())
        throw Failure{"\"at\" is [x, y] from the element's top-left"};
      RECT r = ha::ScreenRect(e);
      p = POINT{r.left + at[0].asInt(), r.top + at[1].asInt()};
      // Right and bottom edges are outside. On an element 80 wide, x offsets 0 to 79 are accepted
      // and 80 is refused.
      if (p.x < r.left || p.x >= r.right || p.y < r.top || p.y >= r.bottom)
        throw Failure{"\"at\" is outside the element"};
    }
    // asBool throws on a string such as "yes", which RunQueued answers as a bad request before any
    // click is posted.
    if (req["double"].asBool())
      ha::PostDoubleClick(h, p);
    else
      ha::PostClick(h, p, button == "right" ? ha::Button::Right : ha::Button::Left);
    // A mark for RunQueued, which strips it and holds the answer back until the posted input has
    // been handled. The harness never receives it.
    out["settle"] = true;
  } else if (cmd == "type") {
    HWND h = req.isMember("window") ? NamedWindow(req) : ha::KeyTarget();
    if (!h)
      throw Failure{"no window to type into"};
    ha::PostText(h, WStr(req, "text"));
    out["settle"] = true;
  } else if (cmd == "key") {
    if (!req["vk"].isInt() || req["vk"].asInt() <= 0 || req["vk"].asInt() > 0xFE)
      throw Failure{"\"vk\" must be a virtual-key number (1-254)"};
    UINT mods = 0;
    for (const Json::Value& m : req["mods"]) {
      const std::string name = m.asString();
      // The flags add up, so ["shift","ctrl"] gives kShift | kCtrl. A name not listed here adds
      // nothing and is not reported.
      mods |= name == "shift" ? ha::kShift : name == "ctrl" ? ha::kCtrl : name == "alt" ? ha::kAlt : 0;
    }
    HWND h = req.isMember("window") ? NamedWindow(req) : ha::KeyTarget();
    if (!h)
      throw Failure{"no window for the key"};
    ha::PostKey(h, UINT(req["vk"].asInt()), mods);
    out["settle"] = true;
  } else if (cmd == "script") {
    HWND h = NamedWindow(req);
    CComPtr<IHBElement> at = Element(h, req);
    std::wstring script = WStr(req, "script");
    CComQIPtr<IHBWebCtrl> web(ha::FindWithInterface(at, IID_IHBWebCtrl).p);
    if (!web) {
      std::string error = "no browser frame at \"" + Str(req, "path", false) + "\"";
      // The preset error stands when no runner is set or the runner leaves the text alone;
      // otherwise the runner's own words reach the harness.
      if (!Runner() || !Runner()(at, script, &error))
        throw Failure{error};
      out["ok"] = true;
      return out;
    }
    // The page runs it through its own script call, as the frame calls any page function.
    LPCWSTR args[] = {script.c_str()};
    HRESULT hr = web->CallJSFunction(L"eval", args, 1);
    if (FAILED(hr)) {
      char code[16];
      snprintf(code, sizeof code, "0x%08x", unsigned(hr));
      throw Failure{std::string("the page did not run the script (") + code + ")"};
    }
  } else if (cmd == "snapshot") {
    HWND h = NamedWindow(req);
    const std::string file = Str(req, "file");
    // The size test comes before the compare because size() - 4 would wrap around on a shorter
    // string. The shortest path accepted is "/.png".
    if (file.empty() || file[0] != '/' || file.size() < 5 || file.compare(file.size() - 4, 4, ".png") != 0)
      throw Failure{"\"file\" must be an absolute path ending in .png"};
    ha::Image img;
    if (!ha::RenderAndRead(h, &img))
      throw Failure{"the window has no surface"};
    // With a "path" the picture is cut to that element, so the width and height answered below are
    // those of the cut picture.
    if (req.isMember("path"))
      img = ha::Crop(img, Element(h, req));
    if (!img.WritePng(file))
      throw Failure{"cannot write " + file};
    out["width"] = img.width;
    out["height"] = img.height;
  } else if (cmd == "dump") {
    out["text"] = ha::Dump(NamedWindow(req));
  } else {
    throw Failure{"unknown command \"" + cmd + "\""};
  }
  out["ok"] = true;
  return out;
}

// One request on its way between the threads. It is held by shared_ptr because OnUi may time out
// and let go while the job is still queued or running. The socket thread reads `answer` only after
// it has seen `done` under the mutex.
struct Job {
  Json::Value request;
  Json::Value answer;
  bool done = false;
};

}  // namespace

struct Road::State {
  HWND window = nullptr;
  int listener = -1;
  // Stop writes one byte that nobody reads, so the read end stays readable and each later poll
  // sees the stop too.
  int stopPipe[2] = {-1, -1};
  std::string path;
  std::thread thread;
  std::function<void(const std::string&)> log;

  std::mutex mutex;
  std::condition_variable answered;
  std::deque<std::shared_ptr<Job>> queue;
  std::vector<std::shared_ptr<Job>> settling;  // UI thread only
  // Guarded by the mutex. It ends waits on `answered`, which the pipe can't wake, while the pipe
  // ends the polls, which this flag can't.
  bool stopping = false;

  void Log(const std::string& text) {
    if (log)
      log(text);
  }

  // UI thread: answers every queued request. Input is answered one round later, when the messages it posted
  // (queued before that round's message) have been handled, so the next request sees what the input did.
  void RunQueued() {
    // This must come before the queue is drained. A click run in round 1 posts its mouse messages,
    // and the end of that round posts kRunQueued behind them. Round 2 therefore starts after the
    // click was handled and answers it here, whereas jobs added to `settling` below still have
    // their input waiting.
    for (auto& job : settling)
      Complete(*job, std::move(job->answer));
    settling.clear();
    for (;;) {
      std::shared_ptr<Job> job;
      {
        // The lock covers only taking the job. Execute runs without it, so the socket thread can
        // still queue a job or give up waiting, and Complete can take the same mutex afterwards.
        std::lock_guard<std::mutex> lock(mutex);
        if (queue.empty())
          break;
        job = queue.front();
        queue.pop_front();
      }
      Json::Value answer;
      try {
        answer = Execute(job->request);
      } catch (const Failure& f) {
        answer = Fail(f.text);
      } catch (const Json::Exception& e) {
        answer = Fail(std::string("bad request: ") + e.what());
      }
      // Only input that was really posted carries the mark; a failed click or key has a plain
      // error and is answered at once.
      const bool settle = answer.isObject() && answer.isMember("settle");
      if (settle)
        answer.removeMember("settle");
      if (settle) {
        job->answer = std::move(answer);
        settling.push_back(job);
      } else {
        Complete(*job, std::move(answer));
      }
    }
    if (!settling.empty())
      PostMessageW(window, kRunQueued, 0, 0);
  }

  void Complete(Job& job, Json::Value answer) {
    // Setting `done` under the mutex means it can't slip in between the waiter's check and its
    // sleep, which would lose the wake-up.
    std::lock_guard<std::mutex> lock(mutex);
    job.answer = std::move(answer);
    job.done = true;
    answered.notify_all();
  }

  // Socket thread: the request run on the UI thread and its answer.
  Json::Value OnUi(const Json::Value& request) {
    // `stopping` is checked under the same lock as the push, so no job is queued once Stop has set
    // it. The wait releases the mutex while it sleeps. If the answer and the stop arrive together,
    // the finished answer wins. A request that times out here is not taken back and may still run
    // later.
    auto job = std::make_shared<Job>();
    job->request = request;
    std::unique_lock<std::mutex> lock(mutex);
    if (stopping)
      return Fail("the client is shutting down");
    queue.push_back(job);
    lock.unlock();
    PostMessageW(window, kRunQueued, 0, 0);
    lock.lock();
    if (!answered.wait_for(lock, kUiAnswerTimeout, [&] { return job->done || stopping; }))
      return Fail("the UI thread did not answer");
    return job->done ? job->answer : Fail("the client is shutting down");
  }

  // Runs on the socket thread and asks the UI thread for one short look at a time, which leaves
  // that thread free to open the very window being waited for.
  Json::Value WaitWindow(const Json::Value& req) {
    if (!req["name"].isString())
      return Fail("\"name\" must be a string");
    const bool visible = req["visible"].asBool();
    int ms = req.isMember("timeout_ms") ? req["timeout_ms"].asInt() : kDefaultWaitMs;
    // A negative timeout becomes 0 and 900000 becomes 600000.
    ms = std::max(0, std::min(ms, kMaxWaitMs));
    const uint64_t deadline = win::NowMs() + uint64_t(ms);
    Json::Value look(Json::objectValue);
    look["cmd"] = "window";
    look["name"] = req["name"];
    for (;;) {
      Json::Value seen = OnUi(look);
      // A failed look means a stop or a UI thread that did not answer, so waiting on would not
      // help.
      if (!seen["ok"].asBool())
        return seen;
      if (seen["found"].asBool() && (!visible || seen["visible"].asBool())) {
        seen.removeMember("found");
        return seen;
      }
      // Tested after the look, so even a timeout of 0 looks once.
      if (win::NowMs() >= deadline)
        return Fail("no " + std::string(visible ? "shown " : "") + "window \"" + req["name"].asString() +
                    "\" within " + std::to_string(ms) + " ms");
      // Also serves as the pause between looks: it sleeps 20 ms but returns early when the stop
      // comes.
      if (StopRequested(kWaitWindowPollMs))
        return Fail("the client is shutting down");
    }
  }

  // Waits up to `ms` for the stop; true when it came.
  bool StopRequested(int ms) {
    pollfd p{stopPipe[0], POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }

  std::string Answer(const std::string& line) {
    Json::CharReaderBuilder b;
    Json::CharReaderBuilder::strictMode(&b.settings_);
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    Json::Value req;
    std::string errors;
    // Only the first line of the parser's report is kept for the error text.
    if (!reader->parse(line.data(), line.data() + line.size(), &req, &errors))
      return Line(Fail("bad JSON: " + errors.substr(0, errors.find('\n'))));
    if (!req.isObject() || !req["cmd"].isString())
      return Line(Fail("a request is an object with a \"cmd\" string"));
    try {
      // wait_window must not go through OnUi as a whole, as it would hold the UI thread for its
      // full length. The catch is for its own reads, such as asInt on "soon"; those made in
      // Execute are caught in RunQueued. Without it the exception would leave the thread and end
      // the process.
      return Line(req["cmd"].asString() == "wait_window" ? WaitWindow(req) : OnUi(req));
    } catch (const Json::Exception& e) {
      return Line(Fail(std::string("bad request: ") + e.what()));
    }
  }

  static bool WriteAll(int fd, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
      // MSG_NOSIGNAL turns a harness that has gone away into an error return; otherwise SIGPIPE
      // could end the whole program. A short send is continued from `at`.
      ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      at += size_t(n);
    }
    return true;
  }

  bool SameUser(int fd) {
    // The kernel supplies the peer's uid, so it does not depend on anything the peer sends.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
      Log("drive road: a peer of uid " + std::to_string(cred.uid) + " refused");
      return false;
    }
    return true;
  }

  void Serve(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      // The listener is watched here as well, so that a second harness is told "busy" instead of
      // hanging in the backlog. That happens between requests, as Answer blocks this loop while
      // one runs.
      pollfd p[3] = {{fd, POLLIN, 0}, {listener, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
      if (poll(p, 3, -1) < 0) {
        if (errno == EINTR)
          continue;
        return;
      }
      if (p[2].revents) {
        // What was asked before the stop still gets its answer.
        ssize_t n;
        // MSG_DONTWAIT takes only what has already arrived, so a silent harness can't delay the
        // stop. Each complete line gets one refusal; an unfinished one gets none.
        while ((n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0 && buffer.size() <= kMaxLine)
          buffer.append(chunk, size_t(n));
        for (size_t at = 0, end; (end = buffer.find('\n', at)) != std::string::npos; at = end + 1)
          WriteAll(fd, Line(Fail("the client is shutting down")));
        return;
      }
      if (p[1].revents & POLLIN) {
        int other = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (other >= 0) {
          WriteAll(other, Line(Fail("busy: one connection at a time")));
          close(other);
        }
      }
      // A hang-up or error also goes on to recv, which delivers any bytes still waiting and then
      // reports the end.
      if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return;
      buffer.append(chunk, size_t(n));
      size_t end;
      // One chunk may carry several lines or a part of one. Complete lines are answered in order,
      // and the rest stays in the buffer for the next recv.
      while ((end = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        if (line.size() > kMaxLine) {
          WriteAll(fd, Line(Fail("line too long (limit " + std::to_string(kMaxLine) + " bytes)")));
          return;
        }
        if (!line.empty() && line.back() == '\r')
          line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
          continue;
        if (!WriteAll(fd, Answer(line)))
          return;
      }
      // Catches a line whose newline has not come yet, so the buffer can't grow without bound.
      // Exactly kMaxLine bytes are still accepted.
      if (buffer.size() > kMaxLine) {
        WriteAll(fd, Line(Fail("line too long (limit " + std::to_string(kMaxLine) + " bytes)")));
        return;
      }
    }
  }

  void Run() {
    for (;;) {
      pollfd p[2] = {{listener, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR)
          continue;
        return;
      }
      // Looked at before accepting, so a connection that arrives together with the stop is not
      // served.
      if (p[1].revents)
        return;
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        continue;
      if (SameUser(fd)) {
        Log("drive road: connected");
        Serve(fd);
        Log("drive road: disconnected");
      }
      close(fd);
    }
  }

  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kRunQueued) {
      // The pointer is 0 before Start sets it and after Stop clears it, and a kRunQueued that
      // arrives then is dropped.
      if (auto* s = reinterpret_cast<State*>(GetWindowLongPtrW(h, GWLP_USERDATA)))
        s->RunQueued();
      return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
  }
};

// Returns "" when the folder will do, else the reason. lstat does not follow a link in the last
// part of the path, so a link to a good folder is refused as "not a folder".
std::string CheckFolder(const std::string& folder) {
  struct stat st{};
  if (folder.empty() || folder[0] != '/')
    return "the socket's folder \"" + folder + "\" is not an absolute path";
  if (lstat(folder.c_str(), &st) != 0)
    return "the socket's folder \"" + folder + "\": " + strerror(errno);
  if (!S_ISDIR(st.st_mode))
    return "the socket's folder \"" + folder + "\" is not a folder";
  if (st.st_uid != geteuid())
    return "the socket's folder \"" + folder + "\" belongs to uid " + std::to_string(st.st_uid);
  // Any bit for group or others refuses the folder: 0755 & 077 leaves 055, while 0700 leaves 0.
  if (st.st_mode & 077) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    return "the socket's folder \"" + folder + "\" has mode " + mode + ", not 0700";
  }
  return "";
}

Road::Road() = default;

Road::~Road() {
  Stop();
}

bool Road::Start(const std::string& socketPath, std::string* error, std::function<void(const std::string&)> log) {
  auto fail = [&](const std::string& why) {
    if (error)
      *error = why;
    return false;
  };
  if (state_)
    return fail("the drive road is already listening");
  const size_t slash = socketPath.rfind('/');
  // The last test refuses a path that ends in a slash, since no file name would be left.
  if (socketPath.empty() || socketPath[0] != '/' || slash + 1 >= socketPath.size())
    return fail("the socket path \"" + socketPath + "\" is not an absolute file path");
  sockaddr_un addr{};
  // A path that fills sun_path exactly is refused too, because the terminating zero needs a byte.
  if (socketPath.size() >= sizeof addr.sun_path)
    return fail("the socket path is too long");
  std::string why = CheckFolder(slash == 0 ? "/" : socketPath.substr(0, slash));
  if (!why.empty())
    return fail(why);
  struct stat st{};
  // A socket file left by an earlier run would make bind fail, so it is removed, but only if it is
  // a socket of this user. Any other file stays and stops the start.
  if (lstat(socketPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
      return fail("\"" + socketPath + "\" exists and is not a socket of ours");
    unlink(socketPath.c_str());
  }

  auto s = std::make_unique<State>();
  s->path = socketPath;
  s->log = std::move(log);
  s->listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, socketPath.c_str(), socketPath.size());
  if (s->listener < 0 || bind(s->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Copied before close, which may change errno.
    std::string text = strerror(errno);
    if (s->listener >= 0)
      close(s->listener);
    return fail("cannot listen on \"" + socketPath + "\": " + text);
  }
  // The folder already keeps others out; the socket itself is the user's alone as well.
  if (chmod(socketPath.c_str(), 0600) != 0 || listen(s->listener, 4) != 0 || pipe2(s->stopPipe, O_CLOEXEC) != 0) {
    std::string text = strerror(errno);
    close(s->listener);
    unlink(socketPath.c_str());
    return fail("cannot listen on \"" + socketPath + "\": " + text);
  }

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &State::Proc;
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);  // fails harmlessly when a former road registered it
  s->window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!s->window) {
    close(s->listener);
    close(s->stopPipe[0]);
    close(s->stopPipe[1]);
    unlink(socketPath.c_str());
    return fail("cannot make the road's message window");
  }
  // The window and the thread hold a bare pointer to the State. It stays valid because Stop joins
  // the thread and clears this value before the State is freed.
  SetWindowLongPtrW(s->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s.get()));
  State* raw = s.get();
  s->thread = std::thread([raw] { raw->Run(); });
  // Set only when everything has worked, so after a failed Start the road counts as stopped and
  // may be started again.
  state_ = std::move(s);
  return true;
}

void Road::SetScriptRunner(ScriptRunner runner) {
  Runner() = std::move(runner);
}

void Road::Stop() {
  // Makes a second Stop, or the destructor after a Stop, do nothing.
  if (!state_)
    return;
  State& s = *state_;
  {
    // The order matters. The UI thread is busy in here and can't answer jobs, so a socket thread
    // waiting in OnUi must first be released by the flag. The byte in the pipe then ends its
    // polls, and the join can return. Only after that may the window and the descriptors go, as
    // the thread uses them until its end.
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopping = true;
    s.answered.notify_all();
  }
  char one = 1;
  (void)!write(s.stopPipe[1], &one, 1);
  if (s.thread.joinable())
    s.thread.join();
  SetWindowLongPtrW(s.window, GWLP_USERDATA, 0);
  DestroyWindow(s.window);
  close(s.listener);
  close(s.stopPipe[0]);
  close(s.stopPipe[1]);
  unlink(s.path.c_str());
  Runner() = nullptr;
  state_.reset();
}

}  // namespace hb::drive
