/*
 * Collects reports and posts them in batches from a thread of its own. Report only queues an item;
 * ThreadProc takes the whole queue at each interval, Send turns every item into a form body and
 * hands it to the download engine, and items the engine did not take are queued again. Task
 * notifications lead back here so that finished tasks can be removed. Queue, user details, engine
 * face and wake flag each have their own lock, and Stop ends the thread.
 */
#include <ZLNetwork/CDownload.h>
#include <ZLNetwork/CHelper.h>
#include <ZLNetwork/CReporter.h>
#include <ZLNetwork/ProcessInstance.h>
#include <ZLNetwork/scoped_lock.h>
#include <time.h>

#include <mutex>
#include <new>
#include <vector>

#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <win/clock.h>
#include <win/text.h>

namespace ZLNetwork {

namespace {

typedef fund::lock::scoped_lock<> Hold;

// Never deleted, so it can still be locked while static objects are being destroyed at process
// exit.
std::mutex& AddressLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Set by SetAddress; while empty, the address is made from the "SERVER_"/"StatBase" setting.
std::string& AddressText() {
  static std::string* text = new std::string;
  return *text;
}

// "host/a?x=1" becomes "host/a". Without a '?' or '#' the search gives npos, and the whole text is
// kept.
std::string WithoutQuery(const std::string& url) {
  return url.substr(0, url.find_first_of("?#"));
}

// Removes the next value from the stream, so the calls must follow the order in which the fields
// were written, even for values nobody uses.
template <class V>
V Take(StreamParam& s) {
  V v = 0;
  s >> v;
  return v;
}

}  // namespace

ReportItem MakeCgiReport(int32_t result, const ResponseHead& head, size_t bodySize, const std::string& url,
                         const std::list<std::string>& redirects) {
  ReportItem item;
  item.data = 1;
  item.data2 = result;
  item.data3 = result;
  item.data4 = head.status;
  item.url = WithoutQuery(url);
  if (!head.raw.empty()) {
    // The first line of the head, followed by sizes, for example "HTTP/1.1 404 Not Found head=180
    // body=12".
    item.head = head.raw.substr(0, head.raw.find("\r\n"));
    item.head += " head=" + std::to_string(head.raw.size()) + " body=" + std::to_string(bodySize);
  }
  for (const std::string& location : redirects)
    item.redirects += WithoutQuery(location) + ";";
  return item;
}

// An empty address brings back the one made from the setting. Send appends the time in seconds to
// whatever is set here, so the text must end where that number belongs.
void CReporter::SetAddress(const std::string& address) {
  std::lock_guard<std::mutex> hold(AddressLock());
  AddressText() = address;
}

std::string CReporter::Address() {
  {
    std::lock_guard<std::mutex> hold(AddressLock());
    if (!AddressText().empty())
      return AddressText();
  }
  using namespace vocora::service;
  return win::WideToUtf8(GetServerSetting(kStatBase) + kPlayerStatCgi + L"?pcachetime=");
}

CReporter* CReporter::Instance() {
  return fund::ProcessInstance<CReporter>::Get();
}

CReporter::CReporter(CDownloadPure* face) : m_face(face) {
  // The first pass is due 120 s after construction; each later one 120 s after the one before began.
  m_nextPass = win::NowMs() + kIntervalMs;
  m_thread.reset(new fund::Thread<fund::BindMember0<CReporter>>(this, &CReporter::ThreadProc));
  // Set before the thread starts, because ThreadProc returns at once when it finds this false.
  m_running = true;
  if (!m_thread->start())
    m_running = false;
}

CReporter::~CReporter() {
  // The thread reads this object: it ends before anything goes. The engine face is never deleted (the engine
  // may be gone at process exit).
  Stop();
}

void CReporter::Stop() {
  std::unique_ptr<fund::Thread<fund::BindMember0<CReporter>>> thread;
  {
    Hold hold(m_queueLock);
    // Taking the thread out under the lock leaves a second call an empty pointer to reset. The
    // wait comes after the lock is released, since the thread itself needs m_queueLock to finish a
    // batch.
    thread.swap(m_thread);
  }
  m_running = false;
  {
    std::lock_guard<std::mutex> hold(m_wakeLock);
    // Changed under the lock the thread waits with; otherwise the wake could fall between its test
    // of the flag and its sleep and be lost.
    m_wakeSet = true;
  }
  m_wakeCv.notify_all();
  thread.reset();  // waits for the thread function (a batch in progress is finished first)
}

void CReporter::SetUserInfo(uint32_t version, uint32_t uin, const std::string& guid) {
  Hold hold(m_infoLock);
  m_version = version;
  m_uin = uin;
  m_guid = guid;
}

// The face is made on first need. If the allocation fails the result is null, and a later call
// tries again.
CDownloadPure* CReporter::Face() {
  Hold hold(m_faceLock);
  if (!m_face)
    m_face = new (std::nothrow) CDownload(this);
  return m_face;
}

void CReporter::Report(const ReportItem& item) {
  // Makes the engine face on the caller's thread. The item is queued even when that fails, as Send
  // asks for the face again.
  Face();
  Hold hold(m_queueLock);
  m_queue.push_back(item);
}

size_t CReporter::QueuedCount() {
  Hold hold(m_queueLock);
  return m_queue.size();
}

std::string CReporter::BuildBody(const ReportItem& item) {
  std::string url, head;
  // Address and head are sent only for a status outside 200 to 299. A 200 that came through
  // redirects still sends its address, but no head.
  if (item.data4 < 200 || item.data4 > 299) {
    url = item.url;
    head = item.head;
  }
  if (!item.redirects.empty())
    url = item.url;
  uint32_t version, uin;
  std::string guid;
  {
    // Copied together, so that the three values come from the same SetUserInfo call.
    Hold hold(m_infoLock);
    version = m_version;
    uin = m_uin;
    guid = m_guid;
  }
  // The guid is escaped like the texts: a form value decodes to the same, and no byte of it can start a field.
  std::string body = "data_type=25&version=" + std::to_string(version) + "&uin=" + std::to_string(uin) +
                     "&guid=" + CHelper::UrlEncode(guid) + "&method=0&data=" + std::to_string(item.data) +
                     "&data2=" + std::to_string(item.data2) + "&data3=" + std::to_string(item.data3) +
                     "&data4=" + std::to_string(item.data4) + "&reserve6=" + CHelper::UrlEncode(url) +
                     "&reserve7=" + CHelper::UrlEncode(head) + "&reserve8=" + CHelper::UrlEncode(item.redirects);
  if (body.size() > kBodyRoom - 1) {
    // UrlEncode escapes a literal percent sign too, so each '%' here begins a three-character
    // escape. A body cut after "%2" loses both characters, one cut after "%" just that one.
    size_t cut = kBodyRoom - 1;
    // Never half an escape.
    if (body[cut - 1] == '%')
      cut -= 1;
    else if (body[cut - 2] == '%')
      cut -= 2;
    body.resize(cut);
  }
  return body;
}

// True means that the engine accepted the task and gave it an id, not that the report has arrived.
bool CReporter::Send(const ReportItem& item) {
  CDownloadPure* face = Face();
  if (!face)
    return false;
  std::string body = BuildBody(item);
  std::string target = Address() + std::to_string(static_cast<int32_t>(static_cast<uint32_t>(time(nullptr))));
  StreamParam command;
  command.clear();
  command << static_cast<int32_t>(CDownload::kCgiPost) << std::wstring(target.begin(), target.end())
          << std::wstring() << static_cast<int32_t>(0) << std::vector<char>(body.begin(), body.end())
          << static_cast<int32_t>(1);
  StreamParam answer = face->DownloadControl(command);
  int32_t error = Take<int32_t>(answer);
  int32_t id = Take<int32_t>(answer);
  return error == 0 && id != 0;
}

// The type decides which fields follow the id. Types 1 and 2 are read and ignored; type 3 makes
// the engine remove the task.
void CReporter::OnTaskNotify(StreamParam& notification) {
  uint32_t id = Take<uint32_t>(notification);
  int32_t type = Take<int32_t>(notification);
  if (type == 1) {
    Take<int64_t>(notification);
    std::wstring ignored;
    notification >> ignored;
    return;
  }
  if (type == 2) {
    Take<int64_t>(notification);
    Take<int64_t>(notification);
    return;
  }
  if (type != 3)
    return;
  Take<int32_t>(notification);
  CDownloadPure* face = Face();
  if (!face)
    return;
  StreamParam remove;
  remove << static_cast<int32_t>(CDownload::kCgiRemove) << id;
  face->DownloadControl(remove);
}

void CReporter::OnTaskNotify2(char* data, int length) {
  // A negative length would become a huge size_t in the conversion below.
  if (!data || length <= 0)
    return;
  StreamParam notification(data, static_cast<size_t>(length));
  OnTaskNotify(notification);
}

void CReporter::ThreadProc(void*) {
  if (!m_running)
    return;
  for (;;) {
    {
      // Against the deadline itself, on the installed clock: a clock that moves while the wait begins is seen.
      std::unique_lock<std::mutex> hold(m_wakeLock);
      if (win::WaitUntilMs(m_wakeCv, hold, m_nextPass, [this] { return m_wakeSet; }))
        return;
    }
    // Taken before the batch is sent, so that slow sending does not lengthen the interval.
    m_nextPass = win::NowMs() + kIntervalMs;
    std::list<ReportItem> batch;
    {
      Hold hold(m_queueLock);
      // The swap empties the queue in one step, and Report is not held up while the batch is being
      // sent.
      batch.swap(m_queue);
    }
    for (auto it = batch.begin(); it != batch.end();) {
      if (Send(*it))
        it = batch.erase(it);
      else
        ++it;
    }
    if (!batch.empty()) {
      melodex::WriteLog(2, L"ZLDL: [report] %d items left", static_cast<int>(batch.size()));
      Hold hold(m_queueLock);
      // Unsent items go behind those reported in the meantime and wait for the next pass.
      m_queue.splice(m_queue.end(), batch);
    }
    if (!m_running)
      return;
  }
}

}  // namespace ZLNetwork
