/*
 * Answers host-name lookups for the client main thread with a bounded wait. GetHostByNameInternal
 * tries the resolved table, then a new worker, then the table stored by an earlier run, and hands
 * out a copy kept per thread id. A call that started no worker posts the name to the refresh
 * queue, so answers from memory are renewed behind the caller. UnInitHostByName writes the merged
 * tables to storage, then stops the threads and frees the records. One lock guards the resolved
 * table and the queue pointer; the stored table and the answers have none.
 */
#include "AsyncAPI/HostByNameFrontEnd.h"

#include "AsyncAPI/AsyncApiRuntime.h"
#include "AsyncAPI/AsyncApiStore.h"
#include "AsyncAPI/HostByNameState.h"
#include "AsyncAPI/HostRecord.h"

#include <CantixCommon/Log.h>
#include <CantixCommon/SystemAPI.h>
#include <win/text.h>
#include <win/thread.h>

#include <cstring>
#include <vector>

namespace sysapi_gethostbyname {

using namespace Util::SystemAPI;

namespace {

constexpr size_t kMaxStoredNames = 100;
// Failed lookups keep their in-flight entry, so they count towards this limit too.
constexpr size_t kMaxInFlight = 50;
constexpr DWORD kMainThreadWaitMs = 1000;

std::wstring W(const std::string& s) {
  return win::MultiByteToWide(s, CP_ACP);
}

void FreeAll(std::map<std::string, hostent*>& table) {
  for (auto& [name, record] : table)
    FreeHostRecord(record);
  table.clear();
}

// The caller owns the copy. For the resolved table its lock must be held, because a refresh may
// free the record being copied.
hostent* CopyOf(const std::map<std::string, hostent*>& table, const std::string& name) {
  auto it = table.find(name);
  return it == table.end() ? nullptr : CopyHostRecord(it->second);
}

void LogAnswer(const std::string& name, const hostent* h) {
  melodex::WriteLog(melodex::kLogInfo, L"<gethostbyname> %s 域名解析的结果 begin:", W(name).c_str());
  melodex::WriteLog(melodex::kLogInfo, L"h_name:%s, h_addrtype:%d, h_length:%d", W(h->h_name ? h->h_name : "").c_str(),
                    h->h_addrtype, h->h_length);
  for (int i = 0; h->h_aliases && h->h_aliases[i]; ++i)
    melodex::WriteLog(melodex::kLogInfo, L"h_aliases[%d]: %s", i, W(h->h_aliases[i]).c_str());
  for (int i = 0; h->h_addr_list && h->h_addr_list[i]; ++i) {
    // Shown as dotted text: the raw bytes carry no terminator.
    std::string text;
    // The cast keeps bytes above 127 positive: C0 A8 00 01 prints as 192.168.0.1.
    for (int b = 0; b < h->h_length; ++b)
      text += (b ? "." : "") + std::to_string(static_cast<unsigned char>(h->h_addr_list[i][b]));
    melodex::WriteLog(melodex::kLogInfo, L"h_addr_list[%d]: %s", i, W(text).c_str());
  }
  melodex::WriteLog(melodex::kLogInfo, L"<gethostbyname> %s 域名解析的结果 end", W(name).c_str());
}

// Reads "hostent2.dat" once per run; any damage empties the table and deletes the value.
void ReadStoredTable(HostByNameState& s) {
  if (s.storedRead)
    return;
  // Set before the read, so a missing or damaged value is not tried again in this run.
  s.storedRead = true;
  AsyncApiStore* store = GetAsyncApiStore();
  std::vector<uint8_t> buf;
  if (!store || !store->GetBinary(L"DOMAIN_GLOBAL", L"hostent2.dat", &buf)) {
    melodex::WriteLog(melodex::kLogInfo, L"<gethostbyname> no storage of hostent!");
    return;
  }
  const wchar_t* failure = nullptr;
  size_t at = 0;
  // Reads a little-endian number and moves `at` past it. `at` never exceeds the buffer size, so
  // the subtraction cannot wrap; the length checks below rely on this as well.
  auto take32 = [&](uint32_t* v) {
    if (buf.size() - at < 4)
      return false;
    *v = buf[at] | (buf[at + 1] << 8) | (buf[at + 2] << 16) | (static_cast<uint32_t>(buf[at + 3]) << 24);
    at += 4;
    return true;
  };
  uint32_t count = 0;
  if (!take32(&count)) {
    failure = L"<gethostbyname> read hostent num FAILED!";
  } else {
    for (int32_t i = 0; i < static_cast<int32_t>(count) && !failure; ++i) {
      uint32_t n = 0, m = 0;
      if (!take32(&n)) {
        failure = L"<gethostbyname> read domain len FAILED!";
        break;
      }
      if (buf.size() - at < n) {
        failure = L"<gethostbyname> read domain content FAILED!";
        break;
      }
      std::string name(reinterpret_cast<const char*>(buf.data() + at), n);
      at += n;
      if (!take32(&m) || buf.size() - at < m) {
        failure = L"<gethostbyname> read hostent len FAILED!";
        break;
      }
      hostent* record = HostRecordFromStored(buf.data() + at, m);
      at += m;
      if (!record) {
        failure = L"<gethostbyname> adjust the hostent pointor FAILED!";
        break;
      }
      // When a name occurs twice the first record stays, and the later one must be freed here
      // because no table owns it.
      if (!s.stored.emplace(name, record).second)
        FreeHostRecord(record);
    }
  }
  if (failure) {
    melodex::WriteLog(melodex::kLogInfo, L"%s", failure);
    // Entries read before the damage are dropped too, so the table is either complete or empty.
    FreeAll(s.stored);
    store->DeleteKey(L"DOMAIN_GLOBAL", L"hostent2.dat");
  }
}

// Writes resolved and stored records as one table; the caller holds the resolved lock. The stored
// table is read first, since otherwise names not looked up in this run would be lost by the
// overwrite.
void WriteStoredTable(HostByNameState& s, const std::map<std::string, hostent*>& resolved) {
  ReadStoredTable(s);
  std::map<std::string, const hostent*> table;
  for (const auto& [name, record] : resolved)
    if (table.size() < kMaxStoredNames)
      table.emplace(name, record);
  // emplace keeps an existing entry, so a resolved record wins over a stored one. With 70 resolved
  // names and 60 stored, 10 of them shared, the first 30 of the 50 new names in sort order fill
  // the table to 100.
  for (const auto& [name, record] : s.stored)
    if (table.size() < kMaxStoredNames)
      table.emplace(name, record);
  if (table.empty()) {
    melodex::WriteLog(melodex::kLogInfo, L"<gethostbyname> hostent个数为0 或者没有需要保存的hostent！");
    return;
  }
  std::vector<uint8_t> out;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // The layout is a count, then for each entry a name length, the name without terminator, a
  // record length and the record. A 5-byte name with a 40-byte record takes 4 + 5 + 4 + 40 = 53
  // bytes.
  put32(static_cast<uint32_t>(table.size()));
  for (const auto& [name, record] : table) {
    put32(static_cast<uint32_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    std::vector<uint8_t> stored = HostRecordToStored(record);
    put32(static_cast<uint32_t>(stored.size()));
    out.insert(out.end(), stored.begin(), stored.end());
  }
  if (AsyncApiStore* store = GetAsyncApiStore())
    store->SetBinary(L"DOMAIN_GLOBAL", L"hostent2.dat", out.data(), out.size());
}

// Posts `name` to the host-name queue, starting one when none runs.
void PostToQueue(HostByNameState& s, const std::string& name) {
  std::lock_guard guard(s.resolvedLock);
  if (IsShutDown())
    return;
  if (!s.queue) {
    auto queue = std::make_shared<CGetHostByNameQueue>();
    // Appended before Start, because a new queue that found its list empty would retire at once.
    queue->Append(name);
    if (queue->Start())
      s.queue = std::move(queue);
    return;
  }
  s.queue->Append(name);
}

// A copy of a worker's answer within the main thread's wait, or null; `started` tells whether a worker ran.
hostent* GetHostByNameByThread(HostByNameState& s, const std::string& name, bool* started) {
  *started = false;
  std::shared_ptr<CAsyncGetHostByNameThread> worker;
  {
    std::lock_guard guard(s.inFlightLock);
    // A name already being looked up is not waited for again; `started` stays false, so the caller
    // posts it to the queue.
    if (s.inFlight.count(name))
      return nullptr;
    if (s.inFlight.size() >= kMaxInFlight) {
      melodex::WriteLog(melodex::kLogError,
                        L"<AsyncAPI> GetHostByNameByThread, GetHostByName 这货居然起了50个线程，不能再起了");
      return nullptr;
    }
    worker = std::make_shared<CAsyncGetHostByNameThread>(name);
    // Entered before Start and under the lock, so even a very quick worker finds its own entry to
    // remove.
    s.inFlight[name] = worker;
    if (!worker->Start()) {
      s.inFlight.erase(name);
      return nullptr;
    }
    *started = true;
  }
  // On a timeout the worker runs on, and its answer can serve a later call from the resolved
  // table.
  if (!worker->Wait(kMainThreadWaitMs)) {
    melodex::WriteLog(melodex::kLogInfo, L"<AsyncAPI> GetHostByNameByThread, 在1s内GetHostByname没有执行完成");
    return nullptr;
  }
  std::lock_guard guard(s.resolvedLock);
  hostent* copy = CopyOf(s.resolved, name);
  melodex::WriteLog(melodex::kLogInfo, L"<AsyncAPI> GetHostByNameByThread, 子线程立马查回了结果!!");
  return copy;
}

}  // namespace

HostByNameState& State() {
  static auto* state = new HostByNameState;  // outlives workers still running at exit
  return *state;
}

void ReplaceResolved(HostByNameState& s, const std::string& name, const hostent* answer) {
  // Copied before the old record is freed, so a failed allocation keeps the old answer.
  hostent* record = CopyHostRecord(answer);
  if (!record)
    return;
  auto it = s.resolved.find(name);
  if (it != s.resolved.end()) {
    FreeHostRecord(it->second);
    it->second = record;
  } else {
    s.resolved.emplace(name, record);
  }
}

// The returned record belongs to `answers`: it lasts until the same thread's next successful call
// or UnInitHostByName, and the caller must not free it. A failed lookup leaves the thread's
// previous record in place.
hostent* GetHostByNameInternal(const char* name) {
  if (!name || !*name) {
    melodex::WriteLog(melodex::kLogError, L"<AsyncAPI> GetHostByNameInternal, 坑爹啊，传进来空的域名要转ip");
    if (name)
      melodex::WriteLog(melodex::kLogError, L"<gethostbyname> %s 获取ip失败", L"");
    return nullptr;
  }
  HostByNameState& s = State();
  std::string key(name);
  hostent* answer = nullptr;
  {
    std::lock_guard guard(s.resolvedLock);
    answer = CopyOf(s.resolved, key);
  }
  bool started = false;
  if (!answer) {
    answer = GetHostByNameByThread(s, key, &started);
    if (!answer) {
      // The stored table is consulted only after the live lookup gave nothing in time, since its
      // answers may be out of date.
      ReadStoredTable(s);
      answer = CopyOf(s.stored, key);
    }
  }
  DWORD tid = GetCurrentThreadId();
  if (answer) {
    auto it = s.answers.find(tid);
    if (it != s.answers.end())
      FreeHostRecord(it->second);
    s.answers[tid] = answer;
  }
  // A started worker has already asked the system, so posting the name as well would only repeat
  // the query.
  if (!started)
    PostToQueue(s, key);
  if (!answer) {
    melodex::WriteLog(melodex::kLogError, L"<gethostbyname> %s 获取ip失败", W(key).c_str());
    return nullptr;
  }
  LogAnswer(key, answer);
  return answer;
}

void UnInitHostByName() {
  HostByNameState& s = State();
  std::map<std::string, hostent*> resolved;
  {
    std::lock_guard guard(s.resolvedLock);
    resolved = s.resolved;  // the records stay owned by the table; only read below
    // With nothing resolved in this run, the stored value is left as it is.
    if (!resolved.empty())
      WriteStoredTable(s, resolved);
  }
  std::map<std::string, std::shared_ptr<CAsyncGetHostByNameThread>> workers;
  {
    std::lock_guard guard(s.inFlightLock);
    // The table is emptied first and the workers are stopped without the lock, because a finishing
    // worker takes it to look for its own entry.
    workers.swap(s.inFlight);
  }
  for (auto& [name, worker] : workers)
    worker->Stop(1000);
  workers.clear();
  for (auto& [tid, record] : s.answers)
    FreeHostRecord(record);
  s.answers.clear();
  FreeAll(s.stored);
  std::shared_ptr<CGetHostByNameQueue> queue;
  {
    std::lock_guard guard(s.resolvedLock);
    // Moved out under the lock but stopped outside it, since the queue's thread takes this lock to
    // store an answer and to retire.
    queue = std::move(s.queue);
  }
  if (queue)
    queue->Stop(200);
  std::lock_guard guard(s.resolvedLock);
  FreeAll(s.resolved);
}

}  // namespace sysapi_gethostbyname
