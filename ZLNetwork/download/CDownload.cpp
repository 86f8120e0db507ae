/*
 * Turns a host's serialized commands into calls on the shared CDLTaskMgr and on the functions held
 * in EngineParts. A command stream opens with an int32 code; DownloadControl reads it, and Run
 * takes the remaining fields in the order its case expects and returns an answer stream. A
 * CDownload made before quitting registers its callback under its own sequence number, which goes
 * out with the download, CGI and TCP requests it queues. The quit, base id and cache folder flags
 * are shared by all objects, and once kQuit has run, new commands get an empty answer.
 */
#include <ZLNetwork/CDLTaskMgr.h>
#include <ZLNetwork/CDownload.h>
#include <ZLNetwork/CHttpClient.h>
#include <ZLNetwork/CHttpConnection.h>
#include <ZLNetwork/CMsgWndMainThread.h>
#include <ZLNetwork/ResolveHost.h>
#include <ZLNetwork/Scrambler.h>
#include <ZLNetwork/SpareCpu.h>

#include <CantixCommon/Log.h>
#include <CantixCommon/StrConv.h>

#include <atomic>
#include <new>
#include <string_view>

#include <win/text.h>

namespace ZLNetwork {
namespace {

std::atomic<uint32_t> s_sequence{0};
// Goes from false to true once, in kQuit, and is not reset, so the engine can't be started again
// in the same process.
std::atomic<bool> s_quitting{false};
std::atomic<bool> s_baseIdSet{false};
std::atomic<bool> s_cacheDirSet{false};

std::string Narrow(const std::wstring& wide) {
  return win::WideToMultiByte(wide, CP_ACP);
}

// The fallback is what the caller gets if the extraction leaves v untouched. Each call advances
// the stream, so calls must follow the order in which the fields were written.
template <class V>
V Take(StreamParam& s, V fallback = V()) {
  V v = fallback;
  s >> v;
  return v;
}

std::wstring TakeWide(StreamParam& s) {
  std::wstring w;
  s >> w;
  return w;
}

// A CGI command's request as the host wrote it (code kCgiGet or kCgiPost).
CgiRequest ReadCgiCommand(int32_t code, StreamParam& in) {
  CgiRequest r;
  r.method = code == CDownload::kCgiGet ? "GET" : "POST";
  r.url = Narrow(TakeWide(in));
  r.headers = Narrow(TakeWide(in));
  r.reportFlags = Take<int32_t>(in);
  // Body and content type are in the stream only for a POST; a GET ends at reportFlags, and
  // reading further would run past its fields.
  if (code == CDownload::kCgiPost) {
    in >> r.body;
    r.contentType = Take<int32_t>(in);
  }
  return r;
}

// Fixes the answer's layout for both find commands: id, path, file size, bytes completed. The host
// reads by position, so a changed order or width breaks it.
void PutInfo(StreamParam& answer, uint32_t id, const DLTaskInfo& info) {
  answer << static_cast<int32_t>(id) << info.path << static_cast<int64_t>(info.fileSize)
         << static_cast<int64_t>(info.completed);
}

}  // namespace

bool CDownload::IsQuitting() {
  return s_quitting;
}

// The window step comes first and makes a window only when called on the loading thread; on
// another thread it does nothing and the warm-up still runs.
void CDownload::StartEngine(void (*clientWarmUp)()) {
  if (s_quitting)
    return;
  CMsgWndMainThread::Instance().CreateOnLoadingThread();
  CDLTaskMgr::Instance()->WarmUp(clientWarmUp);
}

void WarmUpCgiRoad() {
  // The command as the CGI host writes it, read as the command entry reads it.
  StreamParam command;
  // Must mirror the field order of ReadCgiCommand for a GET: code, URL, headers, flags. No body
  // follows.
  command << int32_t(CDownload::kCgiGet) << CStringW(L"http://127.0.0.1:80/warm-up?a=1&format=json")
          << CStringW(L"Cookie: a=1\r\nReferer: http://127.0.0.1/\r\n") << int32_t(0);
  int32_t code = -1;
  command >> code;
  const CgiRequest request = ReadCgiCommand(code, command);
  std::string host, path;
  uint16_t port = 0;
  if (AnalyzeUrl(request.url, &host, &port, &path))
    AddressText(ResolveHost(host, false));
  // A reply's head, and its completion as the task writes it and the host reads it.
  ResponseHead head;
  std::string status;
  for (std::string_view line : {"HTTP/1.1 200 OK", "Content-Type: application/json", "Content-Length: 2"})
    AddHeadLine(&head, &status, line);
  FinishHead(&head, &status);
  StreamParam completion;
  // Five fields go in and the same five come out below, in the same order: id 0, kind 3, result 0,
  // the HTTP status, then the two-byte body.
  completion << uint32_t(0) << int32_t(3) << int32_t(0) << int32_t(head.status) << std::vector<char>{'{', '}'};
  int32_t id = 0, kind = 0, ret = 0, httpStatus = 0;
  std::vector<char> body;
  completion >> id >> kind >> ret >> httpStatus >> body;
  ZL::utf2t(std::string(body.begin(), body.end()));
  // The connection loop looks at the load average before it spins for a reply.
  fund::SpareCpu();
}

CDownload::CDownload(ITaskCallback* callback) : CDownloadPure(callback), m_callback(callback) {
  if (s_quitting)
    return;
  CMsgWndMainThread::Instance().CreateOnLoadingThread();
  // Pre-increment gives the first object 1, which leaves 0 to mean "not registered" for the
  // destructor's check.
  m_sequence = ++s_sequence;
  CDLTaskMgr::Instance()->RegisterCallback(m_sequence, callback);
}

CDownload::~CDownload() {
  // After quit the manager is left alone, so an object released late doesn't call into an engine
  // that has been shut down.
  if (!s_quitting && m_sequence)
    CDLTaskMgr::Instance()->UnregisterCallback(m_sequence);
}

void CDownload::DownloadControl2(char* command, int length, char** out, int& outLength) {
  if (s_quitting || !command || length <= 0)
    return;
  StreamParam request(command, static_cast<size_t>(length));
  // The code is read from a copy, so request still starts at its code when DownloadControl reads
  // it again.
  StreamParam peek(request);
  // A read command carries raw buffer and count pointers and is turned away here; it can only come
  // in through DownloadControl. For the commands that do pass, the answer stream is dropped and
  // out and outLength stay as the caller set them.
  if (Take<int32_t>(peek, -1) == kRead) {
    melodex::WriteLog(4, L"ZLDL: CDownload::DownloadControl2 Read refused");
    return;
  }
  DownloadControl(request);
}

StreamParam CDownload::DownloadControl(StreamParam request) {
  if (s_quitting) {
    melodex::WriteLog(4, L"ZLDL: CDownload::DownloadControl Quit");
    return StreamParam();
  }
  // A code that can't be read stays -1 unless the extraction changes it, and Run treats an unknown
  // code through its default case.
  int32_t code = -1;
  request >> code;
  return Run(code, request);
}

StreamParam CDownload::Run(int32_t code, StreamParam& in) {
  CDLTaskMgr* mgr = CDLTaskMgr::Instance();
  StreamParam answer;
  switch (code) {
    case kDownload: {
      DLRequest r;
      r.url = Narrow(TakeWide(in));
      r.path = TakeWide(in);
      r.flags = Take<int32_t>(in);
      r.header = Narrow(TakeWide(in));
      // The two range fields exist in the stream only when the flag is set, so the flags have to
      // be read before them.
      if (r.flags & kDLRanged) {
        r.rangeStart = Take<int64_t>(in);
        r.rangeEnd = Take<int64_t>(in);
      }
      r.requester = m_sequence;
      uint32_t id = 0;
      int result = mgr->QueueDownload(m_callback, r, &id);
      // The answer always has two fields, and the id is forced to 0 on failure. Success with id 7
      // gives 0, 7; a result of 3 gives 3, 0.
      answer << static_cast<int32_t>(result) << static_cast<int32_t>(result == 0 ? id : 0);
      break;
    }
    case kStop:
      answer << static_cast<int32_t>(mgr->QueueStop(Take<uint32_t>(in)));
      break;
    case kResume:
      answer << static_cast<int32_t>(mgr->QueueResume(Take<uint32_t>(in)));
      break;
    case kRemove:
      answer << static_cast<int32_t>(mgr->RemoveTask(Take<uint32_t>(in)));
      break;
    case kRead: {
      uint32_t id = Take<uint32_t>(in);
      int64_t offset = Take<int64_t>(in);
      char* buffer = Take<char*>(in);
      int32_t count = Take<int32_t>(in);
      // The number of bytes read goes out through the caller's own pointer, while the answer holds
      // just the result code, so both pointers must stay valid during the call.
      int* done = Take<int*>(in);
      answer << static_cast<int32_t>(mgr->ReadTask(id, offset, buffer, count, done));
      break;
    }
    case kSetProxy: {
      ProxySetting s;
      s.mode = Take<int32_t>(in);
      // Modes 0 and 5 come without host, port, user and password, so nothing more is read for
      // them.
      if (s.mode != 0 && s.mode != 5) {
        s.host = Narrow(TakeWide(in));
        s.port = Take<uint16_t>(in);
        s.user = Narrow(TakeWide(in));
        s.password = Narrow(TakeWide(in));
      }
      mgr->SetProxySetting(s);
      break;
    }
    case kSetTaskBaseID:
      // The first command in the process wins, whichever CDownload sends it. exchange sets the
      // flag and tests it in one step, so two threads can't both get through.
      if (!s_baseIdSet.exchange(true))
        mgr->SetDownloadIdBase(Take<uint32_t>(in));
      break;
    case kSetDownloadCacheDir:
      if (!s_cacheDirSet.exchange(true)) {
        // The folder is read in its own statement because C++ doesn't fix the order in which call
        // arguments are evaluated; inside the call, the limit could be read first.
        std::string folder = Narrow(TakeWide(in));
        mgr->SetCacheDir(folder, Take<int32_t>(in, 100));
      }
      break;
    case kFindTaskByID: {
      DLTaskInfo info;
      uint32_t id = mgr->FindTaskByID(Take<uint32_t>(in), &info);
      // An id of 0 means not found. A blank record is then written, so the host still finds all
      // four fields.
      PutInfo(answer, id, id ? info : DLTaskInfo());
      break;
    }
    case kFindTaskByUrl: {
      DLTaskInfo info;
      uint32_t id = mgr->FindTaskByUrl(Narrow(TakeWide(in)), &info);
      PutInfo(answer, id, id ? info : DLTaskInfo());
      break;
    }
    case kCacheSize: {
      std::string url = Narrow(TakeWide(in));
      std::string folder = Narrow(TakeWide(in));
      int64_t size = 0;
      // This is a copy, so the function runs without the parts lock held. A missing function or an
      // empty URL gives a size of 0.
      EngineParts parts = GetEngineParts();
      if (!url.empty() && parts.cachedSize)
        size = parts.cachedSize(url, folder);
      answer << size;
      break;
    }
    case kFindTaskIp:
    case kFindTaskTcpIp: {
      // Zeros are the answer when the lookup leaves these untouched, as CTcpTask::GetAddress does
      // without a connection.
      uint32_t ip = 0;
      uint16_t port = 0;
      uint32_t id = Take<uint32_t>(in);
      if (code == kFindTaskIp)
        mgr->FindTaskIp(id, &ip, &port);
      else
        mgr->FindTaskTcpIp(id, &ip, &port);
      answer << ip << port;
      break;
    }
    case kCgiGet:
    case kCgiPost: {
      CgiRequest r = ReadCgiCommand(code, in);
      r.callbackId = m_sequence;
      uint32_t id = 0;
      int result = mgr->QueueCgi(m_callback, r, &id);
      answer << static_cast<int32_t>(result) << static_cast<int32_t>(result == 0 ? id : 0);
      break;
    }
    case kCgiRemove:
      answer << static_cast<int32_t>(mgr->RemoveCgi(Take<uint32_t>(in)));
      break;
    case kCgiFindTaskByID:
      answer << static_cast<int32_t>(mgr->CgiFindTaskByID(Take<uint32_t>(in)));
      break;
    case kTcpConnect: {
      TcpRequest r;
      r.host = Narrow(TakeWide(in));
      r.port = Take<uint16_t>(in);
      r.option1 = Take<int32_t>(in);
      r.option2 = Take<int32_t>(in);
      r.requester = m_sequence;
      uint32_t id = 0;
      int result = mgr->QueueTcpConnect(m_callback, r, &id);
      answer << static_cast<int32_t>(result) << static_cast<int32_t>(result == 0 ? id : 0);
      break;
    }
    case kTcpSend: {
      uint32_t id = Take<uint32_t>(in);
      std::vector<char> data;
      in >> data;
      answer << static_cast<int32_t>(mgr->TcpSend(id, data));
      break;
    }
    case kTcpClose:
      answer << static_cast<int32_t>(mgr->QueueTcpClose(Take<uint32_t>(in)));
      break;
    case kSetUserInfo: {
      int32_t version = Take<int32_t>(in);
      int32_t uin = Take<int32_t>(in);
      std::string guid = Narrow(TakeWide(in));
      EngineParts parts = GetEngineParts();
      if (parts.setUserInfo)
        parts.setUserInfo(version, uin, guid);
      break;
    }
    case kSetCommonConfig:
      mgr->SetCommonConfig(Take<int32_t>(in));
      break;
    case kEncryptAFile: {
      std::wstring source = TakeWide(in);
      std::wstring destination = TakeWide(in);
      // The stream holds the source first, but the call takes the destination first.
      answer << static_cast<int32_t>(ScrambleFile(destination.c_str(), source.c_str()));
      break;
    }
    case kUseNotify2:
      mgr->UseNotify2();
      break;
    case kQuit: {
      // Set before anything is stopped, so new commands are refused during the shutdown. The
      // transport stops before the manager quits, and the reporter and file store stop after it.
      s_quitting = true;
      EngineParts parts = GetEngineParts();
      if (parts.stopTransport)
        parts.stopTransport();
      mgr->Quit();
      if (parts.stopReporter)
        parts.stopReporter();
      if (parts.stopFileStore)
        parts.stopFileStore();
      break;
    }
    default:
      answer << static_cast<int32_t>(2);
      break;
  }
  return answer;
}

}  // namespace ZLNetwork

extern "C" ZLNetwork::CDownload* CreateZLNetWork(ZLNetwork::ITaskCallback* callback) {
  // Gives null if the object's memory can't be allocated. The caller owns the result and hands it
  // back through ReleaseZLNetWork, which accepts null.
  return new (std::nothrow) ZLNetwork::CDownload(callback);
}

extern "C" void ReleaseZLNetWork(ZLNetwork::CDownload* download) {
  delete download;
}
