#include <ZLNetwork/CDLFS.h>
#include <ZLNetwork/scoped_lock.h>

#include <string.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>

#include <CantixCommon/Log.h>
#include <win/clock.h>
#include <win/file.h>

namespace ZLNetwork {

namespace {

typedef fund::lock::scoped_lock<> Hold;

// Whether the disk can hold the data file of `target` at `size` bytes. The bytes an earlier run's data file has
// below the size are counted as there; a folder whose free space cannot be read is taken to have room (the writes
// will tell).
bool HasRoom(const std::filesystem::path& target, int64_t size) {
  std::error_code ec;
  std::filesystem::path data = target;
  data += ".zldt";
  const uintmax_t have = std::filesystem::file_size(data, ec);
  const uint64_t need = ec ? uint64_t(size) : uint64_t(size) - std::min<uint64_t>(uint64_t(size), have);
  if (need == 0)
    return true;
  // The folder may not be there yet: its nearest existing parent is on the same disk.
  std::filesystem::path folder = target.parent_path();
  while (!folder.empty() && !std::filesystem::exists(folder, ec) && folder != folder.parent_path())
    folder = folder.parent_path();
  const std::filesystem::space_info space = std::filesystem::space(folder.empty() ? "." : folder, ec);
  return ec || need <= space.available;
}

// Ids are never reused in a process.
uint32_t NextFileId() {
  static std::atomic<uint32_t> counter{0};
  return ++counter;
}

}  // namespace

CDLFS* CDLFS::Instance() {
  static CDLFS store;
  return &store;
}

CDLFS::CDLFS() {
  m_running = true;
  m_firstDue = win::NowMs() + 100;
}

void CDLFS::StartThreadLocked() {
  // A process that only sends requests never opens a file: the thread is made with the first file or write.
  if (m_thread || !m_running)
    return;
  m_thread.reset(new fund::Thread<fund::BindMember0<CDLFS>>(this, &CDLFS::StoreProc));
  if (!m_thread->start()) {
    m_running = false;
    m_thread.reset();
  }
}

CDLFS::~CDLFS() {
  Stop();
  Hold hold(m_storeLock);
  for (auto& [id, file] : m_files)
    delete file;
  m_files.clear();
  m_owners.clear();
}

uint32_t CDLFS::OpenFile(IDLFSCallback* owner, const std::wstring& path, int64_t size) {
  if (path.empty() || size <= 0)
    return 0;
  std::filesystem::path native(win::ToNativePath(path));
  // A file the disk cannot hold fails at once, as its writes would later, and nothing is made for it.
  if (!HasRoom(native, size)) {
    melodex::WriteLog(4, L"ZLDL: no room for [%I64d] bytes, [%s]", size, path.c_str());
    SetLastError(ERROR_DISK_FULL);
    return 0;
  }
  if (native.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(native.parent_path(), ignored);
  }
  CDLWin32File* file = new CDLWin32File(path, size);
  if (!file->Open()) {
    delete file;
    return 0;
  }
  {
    std::lock_guard<std::mutex> hold(m_queueLock);
    StartThreadLocked();
  }
  Hold hold(m_storeLock);
  uint32_t id = NextFileId();
  m_files[id] = file;
  m_owners[id] = owner;
  return id;
}

bool CDLFS::WriteDLAsync(uint32_t id, int64_t offset, const char* data, uint32_t length, uint32_t interval,
                         uint32_t user) {
  if (id == 0 || offset < 0 || !data || length == 0)
    return false;
  interval = interval ? interval : 1;
  bool wake;
  {
    std::lock_guard<std::mutex> hold(m_queueLock);
    StartThreadLocked();
    auto& writes = m_queue[id];
    auto at = writes.lower_bound(offset);
    if (at != writes.end() && at->first == offset) {
      // The newer bytes win; bytes of a longer queued write beyond them stay queued.
      Pending& slot = at->second;
      if (slot.data.size() > length) {
        memcpy(slot.data.data(), data, length);
      } else {
        m_queuedBytes -= slot.data.size();
        slot.data.assign(data, data + length);
        m_queuedBytes += length;
      }
      slot.user = user;
      slot.interval = interval;
    } else {
      Pending* tail = nullptr;
      if (at != writes.begin()) {
        Pending& before = std::prev(at)->second;
        if (std::prev(at)->first + static_cast<int64_t>(before.data.size()) == offset && before.user == user &&
            before.interval == interval && before.data.size() + length <= kMergeBytes)
          tail = &before;
      }
      if (tail) {
        tail->data.insert(tail->data.end(), data, data + length);
      } else {
        Pending write;
        if (!m_spare.empty()) {
          write.data = std::move(m_spare.back());
          m_spare.pop_back();
        }
        write.data.assign(data, data + length);
        write.user = user;
        write.interval = interval;
        writes.emplace_hint(at, offset, std::move(write));
      }
      m_queuedBytes += length;
    }
    wake = m_queuedBytes >= kFlushBytes;
  }
  if (wake)
    m_queueChanged.notify_one();
  return true;
}

bool CDLFS::CloseFile(uint32_t id, bool rename) {
  Hold hold(m_storeLock);
  auto it = m_files.find(id);
  if (it == m_files.end())
    return false;
  CDLFile* file = it->second;
  // Forgotten whatever the close gives: nothing may reach the released object through the tables.
  m_files.erase(it);
  m_owners.erase(id);
  bool ok = file->Close(rename);
  delete file;
  return ok;
}

void CDLFS::WaitForCallbacks() {
  Hold hold(m_storeLock);  // held by the store's thread for a whole pass, callbacks included
}

std::wstring CDLFS::GetFilePath(uint32_t id) {
  Hold hold(m_storeLock);
  auto it = m_files.find(id);
  return it == m_files.end() ? std::wstring() : it->second->currentPath();
}

void CDLFS::Stop() {
  {
    std::lock_guard<std::mutex> hold(m_queueLock);
    m_running = false;  // from here on no thread is made
  }
  m_queueChanged.notify_all();
  m_room.notify_all();
  m_thread.reset();  // waits for the thread function to return
}

size_t CDLFS::QueuedBytes() {
  std::lock_guard<std::mutex> hold(m_queueLock);
  return m_queuedBytes;
}

uint64_t CDLFS::PassCount() {
  std::lock_guard<std::mutex> hold(m_queueLock);
  return m_passes;
}

CDLFile* CDLFS::FileForTest(uint32_t id) {
  Hold hold(m_storeLock);
  auto it = m_files.find(id);
  return it == m_files.end() ? nullptr : it->second;
}

void CDLFS::StoreProc(void*) {
  uint64_t due = m_firstDue;
  for (;;) {
    bool timed;
    {
      std::unique_lock<std::mutex> hold(m_queueLock);
      bool woken = win::WaitUntilMs(m_queueChanged, hold, due,
                                    [&] { return !m_running || m_queuedBytes >= kFlushBytes; });
      if (!m_running)
        return;
      timed = !woken || m_queuedBytes < kFlushBytes;
      if (timed) {
        ++m_passes;
        due = win::NowMs() + 100;
      }
    }
    Pass(!timed);
  }
}

void CDLFS::Recycle(Pending& write, uint32_t length) {
  {
    std::lock_guard<std::mutex> hold(m_queueLock);
    m_writingBytes -= length;
    // Emptied (its bytes moved back into the queue) or of an odd size: not kept.
    if (m_spare.size() < kMaxSpare && write.data.capacity() > 0 && write.data.capacity() <= kMergeBytes) {
      write.data.clear();
      m_spare.push_back(std::move(write.data));
    }
    write.data = std::vector<char>();
  }
  // The network thread may go on: these bytes no longer count against its limit.
  m_room.notify_all();
}

void CDLFS::Pass(bool all) {
  uint64_t pass;
  Queue taken;
  {
    std::lock_guard<std::mutex> hold(m_queueLock);
    pass = m_passes;
    for (auto file = m_queue.begin(); file != m_queue.end();) {
      auto& writes = file->second;
      for (auto w = writes.begin(); w != writes.end();) {
        if (all || pass % w->second.interval == 0) {
          m_queuedBytes -= w->second.data.size();
          m_writingBytes += w->second.data.size();
          taken[file->first].emplace(w->first, std::move(w->second));
          w = writes.erase(w);
        } else {
          ++w;
        }
      }
      file = writes.empty() ? m_queue.erase(file) : std::next(file);
    }
  }
  Hold hold(m_storeLock);
  for (auto& [id, writes] : taken) {
    for (auto& [offset, write] : writes) {
      const uint32_t length = static_cast<uint32_t>(write.data.size());
      auto file = m_files.find(id);
      auto owner = m_owners.find(id);
      // The file may have been closed by an earlier callback of this pass.
      if (file == m_files.end() || owner == m_owners.end() || !file->second || !owner->second) {
        Recycle(write, length);
        continue;
      }
      if (file->second->Write(offset, write.data.data(), length)) {
        owner->second->OnDLFSWrite(0, offset, length, write.user);
        Recycle(write, length);
        continue;
      }
      owner->second->OnDLFSWrite(1, offset, length, write.user);
      if (m_files.count(id)) {
        // Tried again at its next due pass, unless a newer write for the offset came meanwhile.
        std::lock_guard<std::mutex> q(m_queueLock);
        auto& slot = m_queue[id];
        if (!slot.count(offset)) {
          m_queuedBytes += length;
          slot.emplace(offset, std::move(write));
        }
      }
      Recycle(write, length);
    }
  }
  if (!all && pass % 600 == 0) {
    std::lock_guard<std::mutex> q(m_queueLock);
    for (auto it = m_queue.begin(); it != m_queue.end();) {
      if (m_files.count(it->first)) {
        ++it;
        continue;
      }
      for (auto& [offset, write] : it->second)
        m_queuedBytes -= write.data.size();
      it = m_queue.erase(it);
    }
  }
}

}  // namespace ZLNetwork
