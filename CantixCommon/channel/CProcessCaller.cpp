#include "channel/CProcessCaller.h"

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include <CantixCommon/FilePath.h>
#include <CantixCommon/IProcessCallback.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/UrlEncoding.h>
#include <win/clock.h>
#include <win/com.h>
#include <win/process.h>
#include <win/sync.h>
#include <win/thread.h>

#include "channel/ChannelFrame.h"
#include "channel/ChannelRegistry.h"
#include "config/ModuleObjects.h"

namespace melodex::channel {

struct CallbackLink {
  int read = -1;   // the companion's requests arrive here
  int write = -1;  // our replies, and "quit", go here
  Peer peer{};
  IProcessCallback* sink = nullptr;
  ~CallbackLink() {
    if (read >= 0)
      close(read);
    if (write >= 0)
      close(write);
  }
};

struct MonitorLink {
  std::shared_ptr<Companion> companion;
  HANDLE stop = nullptr;
  IProcessCallback* sink = nullptr;
  ~MonitorLink() {
    if (stop)
      CloseHandle(stop);
  }
};

}  // namespace melodex::channel

namespace {

using namespace melodex::channel;

constexpr DWORD kIdleWaitMs = 10000;
constexpr DWORD kThreadEndMs = 2000;
constexpr DWORD kMonitorRoundMs = 500;
constexpr char kCompanion[] = "MelodexExternal.exe";

struct OwnedFds {
  std::vector<int> fds;
  ~OwnedFds() {
    for (int fd : fds)
      if (fd >= 0)
        close(fd);
  }
};

bool ParseObject(const char* text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = 16;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    return reader->parse(text, text + strlen(text), out, &errors) && out->isObject();
  } catch (const std::exception&) {
    return false;  // nested past the bound
  }
}

std::string Styled(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "\t";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value) + "\n";
}

// Waits for a thread with a bound; a thread that does not end is logged and left (it holds its own link).
void EndThread(HANDLE* thread, const wchar_t* what) {
  if (!*thread)
    return;
  if (WaitForSingleObject(*thread, kThreadEndMs) != WAIT_OBJECT_0)
    melodex::WriteLog(4, L"CProcessCaller::Close(), the %s thread did not end in time and is left", what);
  CloseHandle(*thread);
  *thread = nullptr;
}

DWORD WINAPI MonitorThread(LPVOID param) {
  std::unique_ptr<std::shared_ptr<MonitorLink>> hold(static_cast<std::shared_ptr<MonitorLink>*>(param));
  MonitorLink& link = **hold;
  const HANDLE handles[2] = {link.companion->process, link.stop};
  while (WaitForMultipleObjects(2, handles, FALSE, kMonitorRoundMs) == WAIT_TIMEOUT) {
  }
  if (link.sink)
    link.sink->OnCall("quit", nullptr);
  return 0;
}

DWORD WINAPI CallbackThread(LPVOID param) {
  std::unique_ptr<std::shared_ptr<CallbackLink>> hold(static_cast<std::shared_ptr<CallbackLink>*>(param));
  CallbackLink& link = **hold;
  for (;;) {
    char* request = nullptr;
    if (!ReadFrame(link.read, &request, &link.peer))
      break;
    const bool quit = strcmp(request, "quit") == 0;
    char* reply = nullptr;
    if (!quit)
      link.sink->OnCall(request, &reply);
    CoTaskMemFree(request);
    if (quit)
      break;
    if (reply) {
      WriteFrame(link.write, reply, strlen(reply));
      CoTaskMemFree(reply);
    }
  }
  return 0;
}

template <class Link>
HANDLE StartThread(LPTHREAD_START_ROUTINE routine, const std::shared_ptr<Link>& link) {
  auto* param = new std::shared_ptr<Link>(link);
  HANDLE thread = CreateThread(nullptr, 0, routine, param, 0, nullptr);
  if (!thread)
    delete param;
  return thread;
}

std::shared_ptr<Companion> StartCompanion() {
  int ours = -1, theirs = -1;
  if (!MakeSocketPair(&ours, &theirs))
    return nullptr;
  std::wstring line = L"\"" + std::wstring(melodex::GetExeFolder().GetString());
  for (const char* c = kCompanion; *c; ++c)
    line += wchar_t(*c);
  line += L"\"";
  const win::ChildFd channel{theirs, 3};
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  const BOOL started = win::SpawnWithFds(nullptr, line.data(), FALSE, 0, nullptr, nullptr, &si, &channel, 1, &pi);
  const DWORD error = GetLastError();
  close(theirs);
  if (!started) {
    close(ours);
    SetLastError(error);
    return nullptr;
  }
  CloseHandle(pi.hThread);
  auto companion = std::make_shared<Companion>();
  companion->process = pi.hProcess;
  companion->pid = pid_t(pi.dwProcessId);
  companion->threadId = pi.dwThreadId;
  companion->control = ours;
  return companion;
}

// One exchange on the channel socket: our ends for the call go over, their numbers in the companion come back.
bool PassDescriptors(Companion& companion, const std::vector<int>& theirs, std::vector<long long>* numbers) {
  const Peer peer{companion.pid, getuid()};
  std::lock_guard<std::mutex> hold(companion.controlLock);
  if (!companion.idle) {
    char* said = nullptr;
    const bool idle =
        ReadFrame(companion.control, &said, &peer, nullptr, win::NowMs() + kIdleWaitMs) && strcmp(said, "idle") == 0;
    CoTaskMemFree(said);
    if (!idle)
      return false;
    companion.idle = true;
  }
  if (!WriteFrame(companion.control, "call", 4, theirs.data(), theirs.size()))
    return false;
  char* answer = nullptr;
  if (!ReadFrame(companion.control, &answer, &peer))
    return false;
  std::string text = answer;
  CoTaskMemFree(answer);
  numbers->clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t used = 0;
    try {
      numbers->push_back(std::stoll(text.substr(pos), &used));
    } catch (const std::exception&) {
      return false;
    }
    pos += used;
    while (pos < text.size() && text[pos] == ' ')
      ++pos;
  }
  return numbers->size() == theirs.size();
}

}  // namespace

CProcessCaller::~CProcessCaller() = default;

long CProcessCaller::Release() {
  Close();
  const long count = melodex::factory::ReleaseModuleObject();
  delete this;
  return count;
}

HMODULE CProcessCaller::GetModuleInstance() {
  return melodex::factory::ThisModule();
}

void CProcessCaller::Init(const wchar_t* file, IProcessCallback* sink, int* id) {
  m_file = file ? file : L"";
  m_sink = sink;
  std::lock_guard<std::recursive_mutex> hold(RegistryLock());
  if (id && *id != 0) {
    m_id = *id;
  } else {
    m_id = int(Registry().size()) + 1;
    if (id)
      *id = m_id;
  }
  Registry()[m_id].callers.insert(this);
}

void CProcessCaller::Register() {
  std::lock_guard<std::recursive_mutex> hold(RegistryLock());
  Registry()[m_id].callers.insert(this);
}

bool CProcessCaller::Call(const char* data, char** result) {
  if (result)
    *result = nullptr;
  if (CallOnce(data, result))
    return true;
  if (data) {
    // Start over on the next call: threads, callback channel and, when none runs, the companion.
    const DWORD error = GetLastError();
    bool registered;
    {
      std::lock_guard<std::recursive_mutex> hold(RegistryLock());
      registered = Registry().count(m_id) && Registry()[m_id].callers.count(this);
    }
    Close();
    if (registered)
      Register();
    SetLastError(error);
  }
  return false;
}

// The companion of our channel, started when none runs and `start` says so; null when the id is not registered.
std::shared_ptr<Companion> CProcessCaller::CompanionForCall(bool start) {
  {
    std::lock_guard<std::recursive_mutex> hold(RegistryLock());
    auto it = Registry().find(m_id);
    if (it == Registry().end() || !it->second.callers.count(this)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // One that ended by itself is replaced, so the channel does not stay dead for its other callers.
    if (it->second.companion && it->second.companion->Ended())
      it->second.companion.reset();
    if (it->second.companion || !start)
      return it->second.companion;
  }
  std::shared_ptr<Companion> fresh = StartCompanion();
  if (!fresh)
    return nullptr;
  std::shared_ptr<Companion> used;
  {
    std::lock_guard<std::recursive_mutex> hold(RegistryLock());
    auto it = Registry().find(m_id);
    if (it == Registry().end() || !it->second.callers.count(this)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;  // `fresh` ends when its socket closes
    }
    // Another caller of the channel may have started one meanwhile: one companion per channel.
    if (!it->second.companion || it->second.companion->Ended())
      it->second.companion = fresh;
    used = it->second.companion;
  }
  if (used == fresh && !m_monitorThread)
    StartMonitor(fresh);
  return used;
}

void CProcessCaller::StartMonitor(const std::shared_ptr<Companion>& companion) {
  auto link = std::make_shared<MonitorLink>();
  link->companion = companion;
  link->sink = m_sink;
  link->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!link->stop)
    return;
  m_monitorThread = StartThread(MonitorThread, link);
  if (m_monitorThread)
    m_monitor = link;
}

bool CProcessCaller::StartCallback(int read, int write, pid_t peer) {
  auto link = std::make_shared<CallbackLink>();
  link->read = read;
  link->write = write;
  link->peer = Peer{peer, getuid()};
  link->sink = m_sink;
  m_callbackThread = StartThread(CallbackThread, link);
  if (!m_callbackThread) {
    link->read = link->write = -1;  // still the call's to close
    return false;
  }
  m_callback = link;
  return true;
}

bool CProcessCaller::CallOnce(const char* data, char** result) {
  if (m_file.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const size_t size = data ? strlen(data) : 0;
  if (size >= kMaxFrameLength) {
    SetLastError(ERROR_INVALID_PARAMETER);  // the frame would be refused: do not start anything for it
    return false;
  }
  // A stop call for a companion that does not run has nobody to tell.
  std::shared_ptr<Companion> companion = CompanionForCall(data != nullptr);
  if (!companion)
    return false;

  // One socketpair per direction: requests to the companion, responses from it.
  OwnedFds ours, theirs;
  ours.fds.assign(4, -1);
  theirs.fds.assign(2, -1);
  if (!MakeSocketPair(&ours.fds[0], &theirs.fds[0]) || !MakeSocketPair(&ours.fds[1], &theirs.fds[1]))
    return false;
  shutdown(ours.fds[0], SHUT_RD);
  shutdown(ours.fds[1], SHUT_WR);
  const bool openCallback = m_sink && !m_callback && data;
  if (openCallback) {
    // [2]: the companion's requests to us; [3]: our replies to it.
    theirs.fds.resize(4, -1);
    if (!MakeSocketPair(&ours.fds[2], &theirs.fds[2]) || !MakeSocketPair(&ours.fds[3], &theirs.fds[3]))
      return false;
    shutdown(ours.fds[2], SHUT_WR);
    shutdown(ours.fds[3], SHUT_RD);
  }
  std::vector<long long> numbers;
  if (!PassDescriptors(*companion, theirs.fds, &numbers))
    return false;
  for (int& fd : theirs.fds) {
    close(fd);
    fd = -1;
  }

  Json::Value header(Json::objectValue);
  header["file"] = melodex::WideToUtf8A(m_file);
  if (!data)
    header["quit"] = true;
  if (openCallback) {
    header["callback_reader"] = Json::Int64(numbers[3]);  // the companion reads our replies there
    header["callback_writer"] = Json::Int64(numbers[2]);  // and writes its requests there
    if (!StartCallback(ours.fds[2], ours.fds[3], companion->pid))
      return false;
    ours.fds[2] = ours.fds[3] = -1;  // the callback link owns them now
  }
  if (!WriteFrame(ours.fds[0], Styled(header)))
    return false;
  if (!data) {
    SetLastError(ERROR_SUCCESS);
    return false;
  }
  if (!WriteFrame(ours.fds[0], data, size))
    return false;
  if (!result)
    return true;
  const Peer peer{companion->pid, getuid()};
  char* answer = nullptr;
  if (!ReadFrame(ours.fds[1], &answer, &peer))
    return false;
  Json::Value response;
  const bool parsed = ParseObject(answer, &response);
  CoTaskMemFree(answer);
  if (!parsed || !response["result"].isBool() || !response["result"].asBool()) {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  return ReadFrame(ours.fds[1], result, &peer);
}

void CProcessCaller::Close() {
  if (m_monitorThread) {
    SetEvent(m_monitor->stop);
    EndThread(&m_monitorThread, L"monitor");
  }
  m_monitor.reset();
  if (m_callbackThread) {
    // Tell the companion the callback channel ends, and wake our own reader.
    WriteFrame(m_callback->write, std::string("quit"));
    shutdown(m_callback->read, SHUT_RDWR);
    EndThread(&m_callbackThread, L"callback");
  }
  m_callback.reset();
  // The stop call goes out before we leave; it never waits inside the registry lock.
  if (CompanionForCall(false))
    CallOnce(nullptr, nullptr);
  std::lock_guard<std::recursive_mutex> hold(RegistryLock());
  auto it = Registry().find(m_id);
  if (it == Registry().end())
    return;
  it->second.callers.erase(this);
  if (it->second.callers.empty())
    Registry().erase(it);  // the last hold on the companion closes its socket and process handle
}
