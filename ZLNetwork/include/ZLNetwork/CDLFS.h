#pragma once
// The download file store: the data files of running downloads ("<target>.zldt", made at the full size and
// renamed to the target when the download completes) and the one process-wide thread that writes their pieces.
// Download tasks open files, queue writes from the network thread and hear of each attempt through
// IDLFSCallback on the store's thread.
//
// Locks: the queue lock guards only the write queue, so a network thread that queues a block never waits for
// the disk; the store lock (re-entrant) guards the file and owner tables and every file operation, and the store
// thread holds it while it writes and calls OnDLFSWrite. An owner may call back into the store from
// OnDLFSWrite. After CloseFile returns, no OnDLFSWrite of that file is running or follows.
#include <ZLNetwork/Thread.h>
#include <ZLNetwork/critical_section.h>
#include <stdint.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <win/types.h>

namespace ZLNetwork {

class IDLFSCallback {
 public:
  // error 0 written, 1 failed (the write stays queued and is tried again at its next due pass).
  virtual void OnDLFSWrite(int error, int64_t offset, uint32_t length, uint32_t user) = 0;

 protected:
  ~IDLFSCallback() = default;
};

class CDLFile {
 public:
  CDLFile(const std::wstring& target, int64_t size) : m_target(target), m_size(size) {}
  virtual ~CDLFile() = default;
  virtual bool Open() = 0;
  virtual bool Close(bool rename) = 0;
  virtual bool Write(int64_t offset, const char* data, uint32_t length) = 0;

  const std::wstring& target() const { return m_target; }
  const std::wstring& currentPath() const { return m_current; }

 protected:
  std::wstring m_target;
  int64_t m_size;
  std::wstring m_current;
};

// The data file on disk: target + ".zldt", allocated at the size; bytes of an earlier run below it are kept. A
// file that Open made and could not size is removed again.
class CDLWin32File : public CDLFile {
 public:
  CDLWin32File(const std::wstring& target, int64_t size) : CDLFile(target, size) {}
  ~CDLWin32File() override;
  bool Open() override;
  // With rename the file takes the target name; that fails when the target exists (the ".zldt" file stays).
  bool Close(bool rename) override;
  bool Write(int64_t offset, const char* data, uint32_t length) override;

  // For tests: how many writes needed a seek.
  int seeks() const { return m_seeks; }

 private:
  HANDLE m_file = nullptr;
  int64_t m_position = 0;
  int m_seeks = 0;
};

class CDLFS {
 public:
  // The process-wide store; its thread starts on first use.
  static CDLFS* Instance();

  CDLFS();
  virtual ~CDLFS();
  CDLFS(const CDLFS&) = delete;
  CDLFS& operator=(const CDLFS&) = delete;

  // A new id, or 0 for an empty path, a size below 1 or a file that cannot be opened. A size beyond the free space
  // of the disk fails with the last error ERROR_DISK_FULL, before anything is made.
  uint32_t OpenFile(IDLFSCallback* owner, const std::wstring& path, int64_t size);
  // Queues a copy. False for id 0, a negative offset, no data or length 0. Interval: the write is tried only in
  // passes whose number is a multiple of it (1 = the next pass). A write that begins where a queued one of the same
  // user value and interval ends joins it (up to kMergeBytes): the two are written, and reported, as one. A write
  // at the offset of a queued one replaces its bytes (a longer queued one keeps the rest).
  bool WriteDLAsync(uint32_t id, int64_t offset, const char* data, uint32_t length, uint32_t interval,
                    uint32_t user);
  // Closes and forgets the file whatever the outcome; true when it was open and its close (and rename) worked.
  bool CloseFile(uint32_t id, bool rename);
  std::wstring GetFilePath(uint32_t id);
  // Returns once no write result is being reported: an owner going away calls it after closing its file, so no
  // callback of this store is still running in it.
  void WaitForCallbacks();
  // Ends the store thread; pending writes are not written, open files stay open.
  void Stop();

  // Back-pressure for the network thread: waits while more than `limit` bytes are queued or taken by a pass and
  // not yet written, until `abandon()` holds, the store is stopped, or about `maxMs` passed. Never called with the
  // store lock held.
  template <class Abandon>
  void WaitForRoom(size_t limit, uint32_t maxMs, Abandon abandon);

  // The store lock, for owners that must order their own file work with the store's.
  fund::lock::critical_section& StoreLock() { return m_storeLock; }

  // Queued bytes waking the store before its 100 ms pass is due (the writes are then made at once).
  static const size_t kFlushBytes = 4 << 20;
  // A queued write grows by joined ones to at most this many bytes.
  static const size_t kMergeBytes = 1 << 20;
  // For tests.
  size_t QueuedBytes();
  uint64_t PassCount();
  CDLFile* FileForTest(uint32_t id);

 private:
  struct Pending {
    std::vector<char> data;
    uint32_t user = 0;
    uint32_t interval = 1;
  };
  typedef std::map<uint32_t, std::map<int64_t, Pending>> Queue;

  // Spare buffers kept at most (of up to kMergeBytes each).
  static const size_t kMaxSpare = 8;

  void StoreProc(void*);
  // Makes the store's thread unless it runs or the store was stopped. Under the queue lock.
  void StartThreadLocked();
  // A taken write is done (written, dropped or queued again): its bytes leave the in-pass count and its buffer
  // goes to the spares.
  void Recycle(Pending& write, uint32_t length);
  // One pass: with `all` every queued write is due (a flush woken by the queued size).
  void Pass(bool all);

  std::map<uint32_t, CDLFile*> m_files;
  std::map<uint32_t, IDLFSCallback*> m_owners;
  fund::lock::critical_section m_storeLock;

  std::mutex m_queueLock;
  std::condition_variable m_queueChanged;
  std::condition_variable m_room;
  Queue m_queue;
  size_t m_queuedBytes = 0;
  // Bytes a pass has taken out of the queue and not written yet.
  size_t m_writingBytes = 0;
  // Buffers of written blocks, kept for the next ones: the network thread then does not allocate what the store
  // thread frees (the two would contend for the allocator's lock).
  std::vector<std::vector<char>> m_spare;
  bool m_running = false;
  uint64_t m_passes = 0;
  uint64_t m_firstDue = 0;  // taken when the store is made, not when its thread first runs
  std::unique_ptr<fund::Thread<fund::BindMember0<CDLFS>>> m_thread;
};

template <class Abandon>
void CDLFS::WaitForRoom(size_t limit, uint32_t maxMs, Abandon abandon) {
  std::unique_lock<std::mutex> hold(m_queueLock);
  // Real time slices: the store drains by the disk's speed, not by the injectable clock.
  for (uint32_t waited = 0; m_running && m_queuedBytes + m_writingBytes > limit && waited < maxMs; waited += 5) {
    if (abandon())
      return;
    m_room.wait_for(hold, std::chrono::milliseconds(5));
  }
}

// Keeps the download cache folder under its size limit: at engine quit, when the engine's own files in the
// folder (not its sub-folders) add up to more than the limit, about half of them are deleted.
class CDLCache {
 public:
  CDLCache() = default;
  virtual ~CDLCache() = default;
  void Clean();

  std::string m_folder;
  int32_t m_limit = 0;  // megabytes
};

}  // namespace ZLNetwork
