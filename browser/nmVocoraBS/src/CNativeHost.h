#pragma once
// The browser's native-messaging host: frames of a 4-byte little-endian length and that many bytes of UTF-8 JSON,
// in both directions. Requests are answered through the launcher control, created for each request that needs
// it and released after the call. Frames are outside input: a length above kMaxMessage ends the host without
// allocating, and a body is read until complete. One thread; keeps no state between requests.
#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <VocoraBS/VocoraBS.h>

namespace nmvocorabs {

class CNativeHost {
 public:
  // The browser's own limit for a message to a host.
  static constexpr uint32_t kMaxMessage = 1024 * 1024;

  // Makes the launcher control, or fails (E_* and a null pointer) when it is not registered.
  using MiscMaker = std::function<HRESULT(IMisc** misc)>;
  // The control through COM: CoCreateInstance(CLSID_Misc, CLSCTX_ALL, IID_IMisc).
  static HRESULT CreateMisc(IMisc** misc);

  CNativeHost(int input, int output, int errors, MiscMaker makeMisc = &CreateMisc);

  // Reads one frame; the message is its text up to a first NUL. False at end of input, on a read error, for a
  // length of 0 and for one above kMaxMessage (a line on the error output then).
  bool ReadMessageFromExt(std::string* message);
  // Answers one request with at most one reply; false when the text is no JSON. Requests that are no JSON, lack
  // "param"."cmd" or name another command get no reply and a line on the error output.
  bool ProcessMsg(const std::string& message);
  // Writes one frame; false when the length or the text could not be written in full.
  bool WriteMessageToExt(const std::string& message);

  // Reads and answers until the input ends or fails.
  void Run();

 private:
  bool ReadFull(void* buffer, size_t size);
  void Complain(const std::string& line);

  int input_;
  int output_;
  int errors_;
  MiscMaker makeMisc_;
  // What one read brought beyond the bytes asked for: the next frame often came with it.
  static constexpr size_t kChunk = 64 * 1024;
  std::unique_ptr<char[]> pending_;
  size_t pendingAt_ = 0;
  size_t pendingEnd_ = 0;
  std::unique_ptr<Json::CharReader> reader_;
};

// The reply of a command: compact JSON with sorted keys and a line feed, as the extension expects it.
std::string MakeReply(const std::string& cmd, int type, int result, const std::string& message);

}  // namespace nmvocorabs
