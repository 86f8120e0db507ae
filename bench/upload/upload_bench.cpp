// MB/s of the client's upload of a 100 MB work against a raw copy of the same file over one TCP connection, both
// into one sink on loopback, rounds alternated; the SHA-1 the upload needs is timed apart. The client's peak
// memory is printed after a 10 MB and after the 100 MB uploads: it should not grow with the file.
#include <CantixCommon/Bce.h>
#include <CantixCommon/ServiceNames.h>
#include <SharedUtil/SharedUtil.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>
#include <upload/CProtocolUploadSongsTcp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <win/text.h>
#include <win/window.h>

#include "BenchReport.h"

namespace up = vocora::service::upload;

namespace {

constexpr size_t kChunk = 256 * 1024;

// recv may hand over fewer bytes than asked, so this goes on until n reaches zero. A close or an
// error midway gives false with out partly filled; n = 0 gives true without touching the socket,
// so an empty frame body passes.
bool ReadExact(int fd, char* out, size_t n) {
  while (n) {
    ssize_t got = ::recv(fd, out, n, 0);
    if (got <= 0)
      return false;
    out += got;
    n -= size_t(got);
  }
  return true;
}

// send may take only part of the data, so the offset moves on by what was accepted. MSG_NOSIGNAL
// makes a write to a closed peer return an error instead of raising SIGPIPE, which by default ends
// the process.
void SendAll(int fd, const char* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    ssize_t n = ::send(fd, data + at, size - at, MSG_NOSIGNAL);
    if (n <= 0)
      return;
    at += size_t(n);
  }
}

void SendAll(int fd, const std::string& data) { SendAll(fd, data.data(), data.size()); }

int Listen(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the system picks a free one at bind and getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 8);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// Raw side: counts the bytes until the end of the connection, then answers one byte.
void RawSink(int listener, std::atomic<bool>* stop) {
  std::vector<char> buffer(kChunk);
  // The flag is looked at only between connections. A thread blocked in accept is released when
  // main shuts the listener down, which makes accept fail.
  while (!*stop) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0)
      return;
    while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
    }
    ::close(fd);
  }
}

// Protocol side: control reply, file head, data frames each acknowledged, the result with a share id.
void UploadSink(int listener, std::atomic<bool>* stop) {
  std::vector<char> body(up::kMaxBody);
  uint32_t seq = 0;
  while (!*stop) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0)
      return;
    // Reads one whole frame: the head, its check against the size of body, then the payload. Each
    // call overwrites body, so the fields of a frame must be read before the next call.
    auto frame = [&](tarn::FrameHead* head) {
      uint8_t raw[tarn::kFrameHeadSize];
      return ReadExact(fd, reinterpret_cast<char*>(raw), sizeof raw) &&
             tarn::ParseFrameHead(raw, sizeof raw, up::kMaxBody, head) && ReadExact(fd, body.data(), head->length);
    };
    tarn::FrameHead head;
    if (frame(&head)) {
      SendAll(fd, tarn::MakeFrame(up::kControlRsp, ++seq,
                                  tarn::BceBody().Int(up::kRspCode, 0).Text(up::kRspSession, "U1")
                                      .Int(up::kRspBlockSize, int32_t(kChunk)).bytes()));
      frame(&head);  // file head
      auto fields = tarn::ReadFields(body.data(), head.length);
      // The cast to 32 bits before widening keeps a size held as a negative number from
      // sign-extending into a huge total.
      uint64_t size = uint32_t(fields[up::kHeadSize].number), received = 0;
      // Ends when the announced size has arrived or a frame fails. At kChunk bytes a frame, the
      // 100 MB file takes 400 rounds.
      while (received < size && frame(&head)) {
        received += head.length;
        SendAll(fd, tarn::MakeFrame(up::kDataAck, ++seq, tarn::BceBody().Int(up::kAckReceived, int32_t(received)).bytes()));
      }
      SendAll(fd, tarn::MakeFrame(up::kResult, ++seq,
                                  tarn::BceBody().Int(up::kResultCode, 0).Text(up::kResultShareId, "S1").bytes()));
      // Holds the socket open until the client closes or sends something, so that an early close
      // does not cut off the result.
      char b;
      ::recv(fd, &b, 1, 0);
    }
    ::close(fd);
  }
}

// The time runs from before the socket is made until the sink closes its side, so it covers
// connecting, reading the file and delivery, not just handing data to the kernel.
double RawCopy(const std::string& path, uint16_t port) {
  auto start = std::chrono::steady_clock::now();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  FILE* file = fopen(path.c_str(), "rb");
  std::string chunk(kChunk, '\0');
  size_t n;
  while ((n = fread(chunk.data(), 1, chunk.size(), file)) > 0)
    SendAll(fd, chunk.data(), n);
  fclose(file);
  ::shutdown(fd, SHUT_WR);
  char b;
  ::recv(fd, &b, 1, 0);  // the sink has read everything when it closes
  ::close(fd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Upload looks at done only between messages, so its loop ends once a dispatched message has led
// to OnUploadComplete. code starts at -1, so a loop that ends without a completion is reported as
// failed.
struct Done : NSUpload::IDelegate {
  void OnUploadStart(const CString&) override {}
  void OnUploadProgress(const CString&, uint64_t, uint64_t) override {}
  void OnUploadComplete(const CString&, int c, const CString&, const CString&) override {
    code = c;
    done = true;
  }
  bool done = false;
  int code = -1;
};

double Upload(const std::string& path, uint32_t size, const std::string& sha1, uint16_t port,
              const std::shared_ptr<ThreadPool>& pool) {
  NSUpload::UploadInfo info;
  info.host = "127.0.0.1";
  info.port = port;
  info.pid = "P";
  info.filePath = CString(win::Utf8ToWide(path).c_str());
  info.fileSize = size;
  info.sha1 = sha1;
  Done delegate;
  auto start = std::chrono::steady_clock::now();
  auto upload = std::make_shared<CProtocolUploadSongsTcp>(info, pool, &delegate);
  upload->BeginUpload();
  MSG msg;
  while (!delegate.done && GetMessageW(&msg, nullptr, 0, 0) > 0)
    DispatchMessageW(&msg);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (delegate.code != 0)
    fprintf(stderr, "upload ended with %d\n", delegate.code);
  return seconds;
}

std::string MakeFile(size_t size) {
  std::string path = "/tmp/vocora_upload_bench_" + std::to_string(getpid()) + "_" + std::to_string(size);
  std::mt19937_64 random(size);
  std::vector<uint64_t> block(kChunk / 8);
  std::ofstream out(path, std::ios::binary);
  for (size_t at = 0; at < size; at += kChunk) {
    for (auto& v : block)
      v = random();
    // The last block is cut to what remains: 300000 bytes would go out as 262144 and 37856.
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(std::min(kChunk, size - at)));
  }
  return path;
}

std::string Sha1Hex(const std::string& path, double* seconds) {
  auto start = std::chrono::steady_clock::now();
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  FILE* file = fopen(path.c_str(), "rb");
  std::string chunk(kChunk, '\0');
  size_t n;
  while ((n = fread(chunk.data(), 1, chunk.size(), file)) > 0)
    SHA1_Update(&ctx, chunk.data(), n);
  fclose(file);
  unsigned char digest[20];
  SHA1_Final(digest, &ctx);
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Forty digits and a terminator. Each snprintf writes two digits and a NUL that the next one
  // overwrites; the last NUL lands in hex[40].
  char hex[41];
  for (int i = 0; i < 20; ++i)
    snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// VmHWM is the peak resident size of the whole process, sinks included, in KiB. It does not fall
// when memory is freed. The result is zero when the line is missing.
long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0)
      return strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

}  // namespace

int main() {
  std::atomic<bool> stop{false};
  uint16_t rawPort = 0, uploadPort = 0;
  int rawListener = Listen(&rawPort), uploadListener = Listen(&uploadPort);
  std::thread raw(RawSink, rawListener, &stop), sink(UploadSink, uploadListener, &stop);
  EventNotifyMgr notifier;
  auto pool = std::make_shared<ThreadPool>(1, "UploadThread");

  double shaSeconds = 0;
  std::string small = MakeFile(10u << 20);
  Upload(small, 10u << 20, Sha1Hex(small, &shaSeconds), uploadPort, pool);
  // Must be read before the 100 MB runs, since the peak does not go back down.
  long peakSmall = PeakKb();

  const size_t size = 100u << 20;
  std::string big = MakeFile(size);
  // Overwrites the time of the 10 MB hash, so the speed printed at the end is that of the big
  // file.
  std::string sha1 = Sha1Hex(big, &shaSeconds);
  const double mb = double(size) / (1 << 20);
  std::vector<double> ratios, ours, theirs;
  for (int round = 0; round < 6; ++round) {
    // Sides alternate which goes first.
    double r, u;
    if (round % 2) {
      u = Upload(big, uint32_t(size), sha1, uploadPort, pool);
      r = RawCopy(big, rawPort);
    } else {
      r = RawCopy(big, rawPort);
      u = Upload(big, uint32_t(size), sha1, uploadPort, pool);
    }
    ours.push_back(mb / u);
    theirs.push_back(mb / r);
    // Time of the copy over time of the upload, which equals upload speed over copy speed: 0.05 s
    // against 0.10 s gives 0.5.
    ratios.push_back(r / u);
    printf("round %d: upload %.0f MB/s, raw copy %.0f MB/s\n", round, mb / u, mb / r);
  }
  long peakBig = PeakKb();
  printf("SHA-1 of the 100 MB file: %.0f MB/s (apart from the upload)\n", mb / shaSeconds);
  printf("median upload %.0f MB/s, raw copy %.0f MB/s\n", bemobench::Median(ours), bemobench::Median(theirs));
  bemobench::PrintRatio("upload/raw copy (higher = faster)", ratios);
  printf("client peak memory: %ld KiB after a 10 MB upload, %ld KiB after the 100 MB uploads\n", peakSmall, peakBig);

  stop = true;
  ::shutdown(rawListener, SHUT_RDWR);
  ::shutdown(uploadListener, SHUT_RDWR);
  // The listeners are closed only after both joins, so neither thread can call accept on a
  // descriptor number already given back.
  raw.join();
  sink.join();
  ::close(rawListener);
  ::close(uploadListener);
  unlink(small.c_str());
  unlink(big.c_str());
  return 0;
}
