/*
 * Starts a chromium helper process with two socket pairs as its DevTools channel and routes what
 * comes back to the pages that registered. Start spawns the child, wraps the parent's ends in a
 * CdpConnection and returns the object once a first command is answered. Events with a session id
 * go straight to that session's page; browser events find their page through its target id. Both
 * maps and the calls into pages are guarded by lock_, so a page stays registered while it handles
 * an event. The destructor ends the child before it drops the connection and the data folder.
 */
#include "ChromiumProcess.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CantixCommon/Log.h>
#include <win/process.h>
#include <win/sync.h>
#include <win/text.h>

#include <filesystem>

#include "ChromiumPageHost.h"

namespace jrclient {

namespace {

// One argument of a Windows command line, quoted so that the command-line rules give it back unchanged.
std::wstring QuoteArg(const std::wstring& arg) {
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
    return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote: a\"b has a run of 1,
    // so 1 * 2 + 1 = 3 are written, giving a\\\"b.
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
      out.push_back(c);
    } else {
      out.append(backslashes, L'\\');
      out.push_back(c);
    }
    backslashes = 0;
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

void CloseBoth(int fds[2]) {
  for (int i = 0; i < 2; ++i) {
    if (fds[i] >= 0)
      close(fds[i]);
    fds[i] = -1;
  }
}

}  // namespace

std::shared_ptr<ChromiumProcess> ChromiumProcess::Start(const std::string& helper,
                                                        const std::string& userDataDir,
                                                        bool removeDataDir,
                                                        const std::vector<std::string>& switches,
                                                        unsigned timeoutMs) {
  // Sockets rather than pipes: a write to a process that died fails with EPIPE instead of raising SIGPIPE.
  int toChrome[2] = {-1, -1};
  int fromChrome[2] = {-1, -1};
  // If the first pair fails, the second is never tried and keeps its -1 entries, which CloseBoth
  // skips.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toChrome) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fromChrome) != 0) {
    CloseBoth(toChrome);
    CloseBoth(fromChrome);
    return nullptr;
  }
  shutdown(toChrome[0], SHUT_RD);
  shutdown(fromChrome[1], SHUT_RD);
  std::wstring command =
      QuoteArg(win::Utf8ToWide(helper)) + L" " + QuoteArg(L"--jr-user-data-dir=" + win::Utf8ToWide(userDataDir));
  for (const std::string& sw : switches)
    command += L" " + QuoteArg(win::Utf8ToWide(sw));
  // Index 0 of each pair stays here, index 1 goes to the child: it reads commands on 3 and writes
  // replies on 4.
  win::ChildFd fds[] = {{toChrome[1], 3}, {fromChrome[1], 4}};
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  BOOL spawned = win::SpawnWithFds(nullptr, command.data(), FALSE, 0, nullptr, nullptr, &si, fds, 2, &pi);
  // Closed whether or not the spawn worked. While this process held fromChrome[1], the child's
  // death would not end the stream.
  close(toChrome[1]);
  close(fromChrome[1]);
  if (!spawned) {
    melodex::WriteLog(melodex::kLogError, L"jrclient: the helper %S did not start (%u)", helper.c_str(),
                      static_cast<unsigned>(GetLastError()));
    close(toChrome[0]);
    close(fromChrome[0]);
    return nullptr;
  }
  CloseHandle(pi.hThread);
  std::shared_ptr<ChromiumProcess> p(new ChromiumProcess);
  p->process_ = pi.hProcess;
  p->pid_ = pi.dwProcessId;
  p->userDataDir_ = userDataDir;
  p->removeDataDir_ = removeDataDir;
  // The handlers take a raw pointer: a shared_ptr inside the connection this object owns would be
  // a cycle, and the destructor would never run.
  ChromiumProcess* raw = p.get();
  p->cdp_ = std::make_unique<CdpConnection>(
      fromChrome[0], toChrome[0],
      [raw](const std::string& method, const Json::Value& params, const std::string& session) {
        raw->OnEvent(method, params, session);
      },
      [raw] { raw->OnClosed(); });
  Json::Value params(Json::objectValue);
  params["discover"] = true;
  // On failure p is the only owner, so returning runs the destructor, which ends the child.
  if (!p->cdp_->Call("Target.setDiscoverTargets", params, "", timeoutMs, nullptr)) {
    melodex::WriteLog(melodex::kLogError, L"jrclient: chromium did not answer within %u ms", timeoutMs);
    return nullptr;
  }
  melodex::WriteLog(melodex::kLogInfo, L"jrclient: engine process %u started", static_cast<unsigned>(p->pid_));
  return p;
}

ChromiumProcess::~ChromiumProcess() {
  if (cdp_ && !cdp_->closed()) {
    cdp_->Send("Browser.close", Json::Value(Json::objectValue));
    cdp_->CloseWrite();
  }
  if (process_) {
    if (WaitForSingleObject(process_, 3000) != WAIT_OBJECT_0) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 3000);
    }
  }
  // Must come before the members go: cdp_ is declared first and would otherwise be destroyed after
  // lock_ and the maps its handlers use.
  cdp_.reset();
  if (process_)
    CloseHandle(process_);
  if (removeDataDir_ && !userDataDir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(userDataDir_, ignored);
  }
}

bool ChromiumProcess::alive() const {
  std::lock_guard<std::mutex> guard(lock_);
  return !closed_;
}

void ChromiumProcess::Register(const std::string& sessionId, const std::string& targetId, ChromiumPageHost* page) {
  std::lock_guard<std::mutex> guard(lock_);
  bySession_[sessionId] = page;
  sessionByTarget_[targetId] = sessionId;
}

// Waits for an event in progress, so once it returns no handler here still reaches the page. The
// lock is not recursive: a page must not call this from inside an event.
void ChromiumProcess::Unregister(const std::string& sessionId) {
  std::lock_guard<std::mutex> guard(lock_);
  bySession_.erase(sessionId);
  for (auto it = sessionByTarget_.begin(); it != sessionByTarget_.end();) {
    if (it->second == sessionId)
      it = sessionByTarget_.erase(it);
    else
      ++it;
  }
}

// fn runs with lock_ held, so it must not call back into Register, Unregister, WithPage or alive.
// An unknown session is skipped silently.
void ChromiumProcess::WithPage(const std::string& sessionId, const std::function<void(ChromiumPageHost*)>& fn) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = bySession_.find(sessionId);
  if (it != bySession_.end())
    fn(it->second);
}

void ChromiumProcess::OnEvent(const std::string& method, const Json::Value& params, const std::string& sessionId) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!sessionId.empty()) {
    auto it = bySession_.find(sessionId);
    if (it != bySession_.end())
      it->second->OnCdpEvent(method, params);
    return;
  }
  // Events of the browser itself: windows that pages opened, targets that went away or crashed.
  auto pageOfTarget = [&](const std::string& targetId) -> ChromiumPageHost* {
    auto t = sessionByTarget_.find(targetId);
    if (t == sessionByTarget_.end())
      return nullptr;
    auto s = bySession_.find(t->second);
    return s == bySession_.end() ? nullptr : s->second;
  };
  const Json::Value& info = params["targetInfo"];
  if (method == "Target.targetCreated" && info["type"].asString() == "page") {
    // A missing openerId reads as an empty string, so a window without a registered opener is
    // ignored.
    if (ChromiumPageHost* opener = pageOfTarget(info["openerId"].asString()))
      opener->OnPopup(info["targetId"].asString(), info["url"].asString(), info["openerFrameId"].asString());
  } else if (method == "Target.targetDestroyed") {
    if (ChromiumPageHost* page = pageOfTarget(params["targetId"].asString()))
      page->OnTargetDestroyed();
  } else if (method == "Target.targetCrashed") {
    if (ChromiumPageHost* page = pageOfTarget(params["targetId"].asString())) {
      crashed_ = true;
      page->OnCrashed();
    }
  }
}

// Sets both flags, whereas a crashed page sets only crashed_ and leaves alive() true.
void ChromiumProcess::OnClosed() {
  std::lock_guard<std::mutex> guard(lock_);
  closed_ = true;
  crashed_ = true;
  for (auto& [session, page] : bySession_)
    page->OnCrashed();
}

}  // namespace jrclient
