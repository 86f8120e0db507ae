/*
 * Gathers microphones, loudspeakers and cameras into one cached set of lists and opens audio
 * streams by the ids in it. Hot-plug signals and file changes wake a detached thread, which lets
 * them settle, reads all lists afresh, swaps them in if they differ and then calls the listeners.
 * List, Find and the open calls work on the cached lists and do not probe the hardware for them.
 * m_lock guards the lists and the setting, m_listenLock the listeners, and SdlLock the SDL calls;
 * listeners are called with neither of the first two held.
 */
#include "device/CAudioDevices.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <SDL2/SDL.h>
#include <json/json.h>

#include <CantixCommon/Log.h>
#include <CantixCommon/StrConv.h>
#include <win/text.h>

#include "device/CFileAudioStream.h"
#include "device/CSdlAudioStream.h"
#include "file/FdIo.h"

namespace {

constexpr const char* kDevicesSetting = "VOCORA_AV_DEVICES";
constexpr size_t kMaxFakeFile = 1 << 20;
// Counted for each of the three lists on its own.
constexpr size_t kMaxFakeEntries = 64;
constexpr int kSettleMs = 100;

const wchar_t kSdlPrefix[] = L"sdl:";

bool StartsWith(const std::wstring& s, const wchar_t* prefix) {
  return s.compare(0, wcslen(prefix), prefix) == 0;
}

// SDL priorities rise with severity, so error and critical are logged as errors and the rest as
// information.
void SDLCALL LogFromSdl(void*, int, SDL_LogPriority priority, const char* message) {
  melodex::WriteLog(priority >= SDL_LOG_PRIORITY_ERROR ? melodex::kLogError : melodex::kLogInfo, L"SDL: %s",
                    win::Utf8ToWide(message ? message : "").c_str());
}

// Runs on whichever thread SDL posts the event from, so it only signals the monitor and leaves the
// reading of the lists to it. `wake` points at m_wake, which stays valid because the registry is
// never destroyed.
int SDLCALL WatchSdlEvents(void* wake, SDL_Event* event) {
  if (event->type == SDL_AUDIODEVICEADDED || event->type == SDL_AUDIODEVICEREMOVED) {
    // An eventfd takes 8-byte writes and adds them up, so several events before the monitor wakes
    // become one read.
    const uint64_t one = 1;
    (void)!write(*static_cast<int*>(wake), &one, sizeof(one));
  }
  return 1;
}

void ReadCameras(CantixDeviceList* cameras) {
  DIR* dir = opendir("/dev");
  if (!dir)
    return;
  std::vector<std::string> nodes;
  while (struct dirent* e = readdir(dir)) {
    if (strncmp(e->d_name, "video", 5) == 0)
      nodes.push_back(std::string("/dev/") + e->d_name);
  }
  closedir(dir);
  // readdir gives no fixed order, and the lists are compared entry by entry: unsorted, the same
  // cameras could look like a change. The order is by text, so video10 comes before video2.
  std::sort(nodes.begin(), nodes.end());
  for (const std::string& node : nodes) {
    const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      continue;
    v4l2_capability cap {};
    if (ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
      // One driver can make several nodes. `capabilities` describes the whole device and
      // `device_caps` this node, so a node that gives no pictures, such as one for metadata, is
      // left out when the driver reports both.
      const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
      if (caps & V4L2_CAP_VIDEO_CAPTURE) {
        // The card name is a fixed-size array; strnlen stops at its end even without a terminating
        // zero.
        std::string card(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card),
                                                                             sizeof(cap.card)));
        cameras->emplace_back(L"v4l2:" + win::Utf8ToWide(node), win::Utf8ToWide(card));
      }
    }
    close(fd);
  }
}

}  // namespace

// `path` may be null when only the test is wanted, and it is left untouched when the id is of
// another kind.
bool IsFileDeviceId(const std::wstring& id, std::string* path) {
  if (!StartsWith(id, L"file:"))
    return false;
  if (path)
    *path = win::WideToUtf8(id.substr(5));
  return true;
}

// Ids, names and order all count, so a device that only got a new name is a change too.
bool CAudioDevices::Lists::operator==(const Lists& o) const {
  for (int i = 0; i < 3; ++i) {
    if (kinds[i] != o.kinds[i])
      return false;
  }
  return true;
}

// Recursive, so a thread that already holds it can call engine code that takes it again. Never
// freed, so it still works while the process exits.
std::recursive_mutex& CAudioDevices::SdlLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex();
  return *lock;
}

CAudioDevices& CAudioDevices::Instance() {
  // Lives until the process ends: engine objects on other threads may use it during the exit.
  static CAudioDevices* devices = new CAudioDevices();
  return *devices;
}

// The order matters: the eventfd exists before SDL gets its address, the signal hint is set before
// SDL starts, and the first lists are read before the monitor can compare against them. If SDL
// audio fails, the registry goes on with cameras and fake devices.
CAudioDevices::CAudioDevices() {
  m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  m_inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  {
    std::lock_guard sdl(SdlLock());
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_LogSetOutputFunction(&LogFromSdl, nullptr);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
      melodex::WriteLog(melodex::kLogError, L"SDL audio: init failed: %S", SDL_GetError());
    else
      melodex::WriteLog(melodex::kLogInfo, L"SDL audio driver: %S", SDL_GetCurrentAudioDriver());
    SDL_AddEventWatch(&WatchSdlEvents, &m_wake);
  }
  // IN_ATTRIB is needed because a new node may get its access rights only after it was created;
  // until then ReadCameras cannot open it and leaves it out.
  if (m_inotify >= 0)
    inotify_add_watch(m_inotify, "/dev", IN_CREATE | IN_DELETE | IN_ATTRIB);
  WatchFakeFile();
  m_lists = Read();
  m_thread = std::thread([this] { Monitor(); });
  // Nothing joins this thread. Its `this` stays valid because Instance never deletes the object.
  m_thread.detach();
}

// Watches the directory rather than the file, so a file that does not exist yet or is replaced by
// a rename is still noticed. "/tmp/dev.json" gives "/tmp", "/dev.json" gives "/" and "dev.json"
// gives ".".
void CAudioDevices::WatchFakeFile() {
  const char* setting = getenv(kDevicesSetting);
  std::string dir;
  if (setting && *setting) {
    dir = setting;
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
  }
  std::lock_guard lock(m_lock);
  // Stored before the early return: another file in the same directory needs no new watch, but the
  // new path must still be used.
  m_fakePath = setting ? setting : "";
  if (dir == m_watchedDir || m_inotify < 0)
    return;
  if (m_dirWatch >= 0)
    inotify_rm_watch(m_inotify, m_dirWatch);
  m_dirWatch = -1;
  m_watchedDir = dir;
  if (!dir.empty())
    m_dirWatch = inotify_add_watch(m_inotify, dir.c_str(),
                                   IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE);
}

// Appends to the lists already filled from the hardware, so fake devices come after real ones.
void CAudioDevices::ReadFakeDevices(const std::string& path, Lists* lists) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;  // no fake devices (yet)
  struct stat st {};
  std::string text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxFakeFile) {
    text.resize(static_cast<size_t>(st.st_size));
    const ssize_t got = PreadFull(fd, text.data(), text.size(), 0);
    // Cut to what was really read; a failed read leaves the text empty, which ends the function
    // below without a JSON error.
    text.resize(got < 0 ? 0 : static_cast<size_t>(got));
  } else {
    melodex::WriteLog(melodex::kLogError, L"fake devices: [%S] is not a file of at most 1 MiB", path.c_str());
  }
  close(fd);
  Json::Value root;
  if (text.empty() || !ZL::StringToJson(text, root) || !root.isObject()) {
    if (!text.empty())
      melodex::WriteLog(melodex::kLogError, L"fake devices: [%S] is not a JSON object", path.c_str());
    return;
  }
  // The order must match the values of DeviceKind, as k indexes `kinds` directly.
  static const char* kKeys[3] = {"microphones", "loudspeakers", "cameras"};
  for (int k = 0; k < 3; ++k) {
    const Json::Value& list = root[kKeys[k]];
    if (!list.isArray())
      continue;
    size_t taken = 0;
    for (const Json::Value& entry : list) {
      // Only accepted entries count towards the limit; those after the 64th are passed over
      // without a log line.
      if (!entry.isObject() || !entry["id"].isString() || taken >= kMaxFakeEntries)
        continue;
      const std::wstring id = win::Utf8ToWide(entry["id"].asString());
      const std::wstring name = entry["name"].isString() ? win::Utf8ToWide(entry["name"].asString()) : id;
      std::string file;
      const bool isFile = IsFileDeviceId(id, &file);
      // "busy:" stands for a microphone or camera that another program holds: listed, but its open fails.
      const bool busy = k != 1 && StartsWith(id, L"busy:");
      const bool ok = busy || isFile || (k == 2 && StartsWith(id, L"lavfi:"));
      // A file id needs an absolute path, and a NUL inside an id is refused because it would cut
      // the name short once used as a C string.
      if (!ok || (isFile && (file.empty() || file[0] != '/')) || id.find(L'\0') != std::wstring::npos) {
        melodex::WriteLog(melodex::kLogError, L"fake devices: entry [%s] skipped", id.c_str());
        continue;
      }
      lists->kinds[k].emplace_back(id, name);
      ++taken;
    }
  }
}

CAudioDevices::Lists CAudioDevices::Read() {
  Lists lists;
  {
    std::lock_guard sdl(SdlLock());
    // WatchSdlEvents has already seen these events when they were queued, so the queued copies can
    // go.
    SDL_FlushEvents(SDL_AUDIODEVICEADDED, SDL_AUDIODEVICEREMOVED);
    for (int capture = 1; capture >= 0; --capture) {
      const int n = SDL_GetNumAudioDevices(capture);
      for (int i = 0; i < n; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, capture);
        if (!name)
          continue;
        const std::wstring wide = win::Utf8ToWide(name);
        // The id carries the device name because SDL's index holds only until its list changes.
        lists.kinds[capture ? 0 : 1].emplace_back(kSdlPrefix + wide, wide);
      }
    }
  }
  ReadCameras(&lists.kinds[2]);
  std::string fake;
  {
    // The path is copied so that the file is read without holding m_lock.
    std::lock_guard lock(m_lock);
    fake = m_fakePath;
  }
  if (!fake.empty())
    ReadFakeDevices(fake, &lists);
  return lists;
}

void CAudioDevices::Refresh() {
  WatchFakeFile();
  Update();
}

void CAudioDevices::Update() {
  // Reading opens device nodes and files, so it runs without m_lock and does not hold up List or
  // Find.
  Lists fresh = Read();
  bool changed = false;
  {
    std::lock_guard lock(m_lock);
    changed = !(fresh == m_lists);
    if (changed)
      m_lists = std::move(fresh);
  }
  // Called after m_lock is released: a listener may call List, and taking this non-recursive mutex
  // twice on one thread would hang.
  if (changed) {
    melodex::WriteLog(melodex::kLogInfo, L"devices changed");
    Notify();
  }
}

void CAudioDevices::Monitor() {
  using Clock = std::chrono::steady_clock;
  bool pending = false;
  Clock::time_point due;
  for (;;) {
    // With nothing pending the thread sleeps without a limit until a descriptor is ready.
    int timeout = -1;
    if (pending)
      timeout = static_cast<int>(std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count()));
    pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_inotify, POLLIN, 0}};
    const int n = poll(fds, m_inotify >= 0 ? 2 : 1, timeout);
    bool event = false;
    if (n > 0 && (fds[0].revents & POLLIN)) {
      // Reading sets the counter back to 0; otherwise poll would return at once again and again.
      uint64_t count = 0;
      (void)!read(m_wake, &count, sizeof(count));
      event = true;
    }
    if (n > 0 && m_inotify >= 0 && (fds[1].revents & POLLIN)) {
      alignas(inotify_event) char buffer[4096];
      ssize_t got = 0;
      std::string fakeName;
      {
        std::lock_guard lock(m_lock);
        fakeName = m_fakePath;
      }
      // inotify reports the bare file name within the watched directory, so only the last part of
      // the path is compared.
      const size_t slash = fakeName.rfind('/');
      if (slash != std::string::npos)
        fakeName = fakeName.substr(slash + 1);
      // The descriptor is non-blocking: the loop empties it and ends when read fails because
      // nothing is left.
      while ((got = read(m_inotify, buffer, sizeof(buffer))) > 0) {
        for (ssize_t at = 0; at < got;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
          const std::string name = e->len ? std::string(e->name) : std::string();
          if (name.compare(0, 5, "video") == 0 || (!fakeName.empty() && name == fakeName))
            event = true;
          // Records vary in size: a fixed head followed by `len` bytes of padded name.
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
    }
    if (event) {
      pending = true;
      // Each new event moves the deadline: events at 0, 60 and 120 ms lead to one update at 220
      // ms.
      due = Clock::now() + std::chrono::milliseconds(kSettleMs);  // settle: one notice per burst
      continue;
    }
    // The timeout is cut to whole milliseconds, so poll can return slightly early; the loop then
    // goes round again until the deadline has passed.
    if (pending && Clock::now() >= due) {
      pending = false;
      Update();
    }
  }
}

void CAudioDevices::Notify() {
  std::vector<IDeviceListListener*> listeners;
  {
    std::unique_lock lock(m_listenLock);
    // One round of calls at a time. A listener must not call Refresh: on a change it would wait
    // here for the round it is part of.
    m_listenIdle.wait(lock, [&] { return !m_notifying; });
    m_notifying = true;
    m_notifyThread = std::this_thread::get_id();
    // Working on a copy lets listeners be removed during the round without upsetting the loop.
    listeners = m_listeners;
  }
  for (IDeviceListListener* l : listeners) {
    {
      // If another thread removes the listener right after this check, RemoveListener waits for
      // the round to end, so the pointer stays usable for the call.
      std::lock_guard lock(m_listenLock);
      if (std::find(m_listeners.begin(), m_listeners.end(), l) == m_listeners.end())
        continue;  // removed meanwhile
    }
    l->OnDeviceListChanged();
  }
  std::lock_guard lock(m_listenLock);
  m_notifying = false;
  m_listenIdle.notify_all();
}

void CAudioDevices::AddListener(IDeviceListListener* listener) {
  std::lock_guard lock(m_listenLock);
  if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
    m_listeners.push_back(listener);
}

void CAudioDevices::RemoveListener(IDeviceListListener* listener) {
  std::unique_lock lock(m_listenLock);
  m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
  // A listener removing itself or others from inside its call must not wait, as the round cannot
  // end before it returns. Other threads wait, and may then destroy the listener.
  if (m_notifyThread != std::this_thread::get_id())
    m_listenIdle.wait(lock, [&] { return !m_notifying; });
}

CantixDeviceList CAudioDevices::List(DeviceKind kind) {
  std::lock_guard lock(m_lock);
  return m_lists.kinds[static_cast<int>(kind)];
}

// `id` and `name` may be null, and neither is written when nothing matches.
bool CAudioDevices::Find(DeviceKind kind, const std::wstring& idOrName, std::wstring* id, std::wstring* name) {
  std::lock_guard lock(m_lock);
  const CantixDeviceList& list = m_lists.kinds[static_cast<int>(kind)];
  auto found = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.first == idOrName; });
  if (found == list.end() && kind == DeviceKind::kCamera)
    found = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.second == idOrName; });
  if (found == list.end())
    return false;
  if (id)
    *id = found->first;
  if (name)
    *name = found->second;
  return true;
}

HRESULT CAudioDevices::OpenMicrophone(const std::wstring& id, int periodFrames, IAudioSink* sink,
                                      std::unique_ptr<IAudioStream>* out) {
  // Stays empty for an empty id, which passes the tests below and reaches SDL as a null name: the
  // default device.
  std::wstring found;
  if (!id.empty() && !Find(DeviceKind::kMicrophone, id, &found, nullptr)) {
    melodex::WriteLog(melodex::kLogError, L"microphone [%s] is not in the device list", id.c_str());
    return E_FAIL;
  }
  if (StartsWith(found, L"busy:")) {
    melodex::WriteLog(melodex::kLogError, L"microphone [%s] is held by another program", found.c_str());
    return kDeviceBusy;
  }
  std::string path;
  if (IsFileDeviceId(found, &path)) {
    *out = CFileAudioStream::OpenMicrophone(path, periodFrames, sink);
  } else {
    // What is left here is an SDL id, since fake microphones are accepted only as "file:" or
    // "busy:". "sdl:USB Mic" opens "USB Mic".
    const std::string name = found.empty() ? std::string() : win::WideToUtf8(found.substr(wcslen(kSdlPrefix)));
    *out = CSdlAudioStream::Open(found.empty() ? nullptr : &name, true, periodFrames, sink, nullptr);
  }
  return *out ? S_OK : E_FAIL;
}

HRESULT CAudioDevices::OpenLoudspeaker(const std::wstring& id, int periodFrames, IAudioSource* source,
                                       std::unique_ptr<IAudioStream>* out) {
  // No busy test as for microphones: ReadFakeDevices refuses "busy:" ids for loudspeakers.
  std::wstring found;
  if (!id.empty() && !Find(DeviceKind::kLoudspeaker, id, &found, nullptr)) {
    melodex::WriteLog(melodex::kLogError, L"loudspeaker [%s] is not in the device list", id.c_str());
    return E_FAIL;
  }
  std::string path;
  if (IsFileDeviceId(found, &path)) {
    *out = CFileAudioStream::OpenLoudspeaker(path, periodFrames, source);
  } else {
    const std::string name = found.empty() ? std::string() : win::WideToUtf8(found.substr(wcslen(kSdlPrefix)));
    *out = CSdlAudioStream::Open(found.empty() ? nullptr : &name, false, periodFrames, nullptr, source);
  }
  return *out ? S_OK : E_FAIL;
}
