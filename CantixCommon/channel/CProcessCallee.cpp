#include "channel/CProcessCallee.h"

#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <win/com.h>
#include <win/thread.h>
#include <win/window.h>

#include "channel/CProcessReader.h"
#include "channel/CProcessWriter.h"
#include "channel/ChannelFrame.h"
#include "config/ModuleObjects.h"

namespace {

using melodex::channel::FdOf;
using melodex::channel::HandleOf;

constexpr int kChannelFd = 3;
constexpr int kPollRoundMs = 50;  // thread messages posted without StopWaiting are seen within a round

// The channel to our parent, found once per process; descriptors of calls not yet opened by the companion.
struct CalleeLink {
  std::mutex lock;
  bool checked = false;
  int control = -1;
  bool idleSent = false;
  std::set<int> unopened;

  int Control() {
    std::lock_guard<std::mutex> hold(lock);
    if (!checked) {
      checked = true;
      // Only a socket our parent made for us, never whatever else descriptor 3 is.
      if (melodex::channel::PeerOfSocketIs(kChannelFd, getppid(), getuid())) {
        control = kChannelFd;
        fcntl(control, F_SETFD, FD_CLOEXEC);  // not for the companion's own children
      }
    }
    return control;
  }
  void CloseUnopened() {
    std::lock_guard<std::mutex> hold(lock);
    for (int fd : unopened)
      close(fd);
    unopened.clear();
  }
  void Opened(int fd) {
    std::lock_guard<std::mutex> hold(lock);
    unopened.erase(fd);
  }
  void Lost() {
    std::lock_guard<std::mutex> hold(lock);
    if (control >= 0)
      close(control);
    control = -1;
  }
};

CalleeLink& Link() {
  static CalleeLink* link = new CalleeLink;  // outlives every callee, also at exit
  return *link;
}

template <class T>
T* NewObject() {
  T* object = new (std::nothrow) T;
  if (object)
    melodex::factory::AddModuleObject();
  return object;
}

}  // namespace

CProcessCallee::CProcessCallee() : m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CProcessCallee::~CProcessCallee() {
  if (m_wake >= 0)
    close(m_wake);
}

long CProcessCallee::Release() {
  const long count = melodex::factory::ReleaseModuleObject();
  delete this;
  return count;
}

HMODULE CProcessCallee::GetModuleInstance() {
  return melodex::factory::ThisModule();
}

bool CProcessCallee::WaitForCall(IProcessReader** reader, IProcessWriter** writer) {
  if (!reader || !writer) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *reader = nullptr;
  *writer = nullptr;
  __atomic_store_n(&m_threadId, GetCurrentThreadId(), __ATOMIC_RELEASE);
  CalleeLink& link = Link();
  link.CloseUnopened();
  int control = link.Control();
  if (control >= 0 && !link.idleSent) {
    // The caller waits for this before its first call: we are now taking calls.
    link.idleSent = true;
    if (!melodex::channel::WriteFrame(control, std::string("idle"))) {
      link.Lost();
      control = -1;
    }
  }
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT)
        return false;
      // A thread message is never taken as a call here: its parameters are not ours to trust as descriptors.
      if (msg.hwnd)
        DispatchMessageW(&msg);
    }
    pollfd fds[2] = {{m_wake, POLLIN, 0}, {control, POLLIN, 0}};
    const int rc = poll(fds, control >= 0 ? 2 : 1, kPollRoundMs);
    if (rc <= 0)
      continue;
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      (void)!read(m_wake, &count, sizeof(count));
    }
    if (control >= 0 && fds[1].revents) {
      bool gone = false;
      if (TakeCall(reader, writer, &gone))
        return true;
      if (gone) {
        // The caller has gone: nobody will call again.
        link.Lost();
        ::SetLastError(ERROR_BROKEN_PIPE);
        return false;
      }
    }
  }
}

// Reads one message of the channel socket. A "call" brings its descriptors: request, response and, when it
// opens the callback channel, the callback pair. We answer with their numbers here, which the caller puts in
// the header as the callback values.
bool CProcessCallee::TakeCall(IProcessReader** reader, IProcessWriter** writer, bool* gone) {
  CalleeLink& link = Link();
  const int control = link.Control();
  char* text = nullptr;
  std::vector<int> fds;
  if (!melodex::channel::ReadFrame(control, &text, nullptr, &fds)) {
    *gone = true;
    return false;
  }
  const bool isCall = std::string(text) == "call";
  CoTaskMemFree(text);
  bool fromParent = fds.size() == 2 || fds.size() == 4;
  for (int fd : fds)
    fromParent = fromParent && melodex::channel::PeerOfSocketIs(fd, getppid(), getuid());
  if (!isCall || !fromParent) {
    for (int fd : fds)
      close(fd);
    return false;
  }
  std::string numbers;
  for (int fd : fds)
    numbers += (numbers.empty() ? "" : " ") + std::to_string(fd);
  if (!melodex::channel::WriteFrame(control, numbers)) {
    for (int fd : fds)
      close(fd);
    *gone = true;
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(link.lock);
    link.unopened.insert(fds.begin() + 2, fds.end());
  }
  return OpenChannel(reader, writer, HandleOf(fds[0]), HandleOf(fds[1]));
}

bool CProcessCallee::OpenChannel(IProcessReader** reader, IProcessWriter** writer, HANDLE read, HANDLE write) {
  if (!reader || !writer) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *reader = nullptr;
  *writer = nullptr;
  CProcessReader* r = NewObject<CProcessReader>();
  CProcessWriter* w = NewObject<CProcessWriter>();
  if (!r || !w) {
    if (r)
      r->Release();
    if (w)
      w->Release();
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  Link().Opened(FdOf(read));
  Link().Opened(FdOf(write));
  r->Attach(read);
  w->Attach(write);
  *reader = r;
  *writer = w;
  return true;
}

bool CProcessCallee::StopWaiting() {
  const DWORD thread = __atomic_load_n(&m_threadId, __ATOMIC_ACQUIRE);
  const bool posted = thread && PostThreadMessageW(thread, WM_QUIT, 0, 0);
  if (posted && m_wake >= 0) {
    const uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof(one));
  }
  return posted;
}
