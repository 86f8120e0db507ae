/*
 * Serves requests one at a time: Run reads a frame, ProcessMsg parses it and picks the command,
 * and WriteMessageToExt sends the reply. Bytes read beyond the current frame stay in a buffer that
 * later ReadFull calls empty first, so nothing else may read from input_. A reply that depends on
 * the control starts out as the failure text and is replaced only when every step succeeded.
 */
#include "src/CNativeHost.h"

#include <errno.h>
#include <unistd.h>

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include <win/oleauto.h>
#include <win/text.h>

namespace nmvocorabs {

namespace {

// Null or a non-object gives null, so lookups can be chained and the result checked once at the
// end.
const Json::Value* Member(const Json::Value* value, std::string_view key) {
  return value && value->isObject() ? value->find(key.data(), key.data() + key.size()) : nullptr;
}

}  // namespace

HRESULT CNativeHost::CreateMisc(IMisc** misc) {
  return CoCreateInstance(CLSID_Misc, nullptr, CLSCTX_ALL, IID_IMisc, reinterpret_cast<void**>(misc));
}

CNativeHost::CNativeHost(int input, int output, int errors, MiscMaker makeMisc)
    : input_(input), output_(output), errors_(errors), makeMisc_(std::move(makeMisc)) {
  reader_.reset(Json::CharReaderBuilder().newCharReader());
}

std::string MakeReply(const std::string& cmd, int type, int result, const std::string& message) {
  // The replies' texts are the host's own names and messages, which need no escaping: they are laid out
  // directly, in the writer's order (keys sorted, no spaces). Anything else goes through the JSON writer.
  auto plain = [](const std::string& s) {
    // Bytes from 0x80 up fail in either case: where char is signed they are below ' ', where it is
    // unsigned they are not below 0x7F.
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= ' ' && c != '"' && c != '\\' && c < 0x7F; });
  };
  if (plain(cmd) && plain(message)) {
    // For ("connect", 0, 0, "connect succ") this gives
    // {"param":{"cmd":"connect_result","param":{"message":"connect succ","result":0}},"type":0}
    // and a line feed. A change of layout here must be matched by the writer branch below.
    return "{\"param\":{\"cmd\":\"" + cmd + "_result\",\"param\":{\"message\":\"" + message +
           "\",\"result\":" + std::to_string(result) + "}},\"type\":" + std::to_string(type) + "}\n";
  }
  Json::Value reply(Json::objectValue);
  reply["type"] = type;
  reply["param"]["cmd"] = cmd + "_result";
  reply["param"]["param"]["result"] = result;
  reply["param"]["param"]["message"] = message;
  static const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    return compact;
  }();
  return Json::writeString(builder, reply) + "\n";
}

// Returns true only when all size bytes have arrived. Each pass takes buffered bytes first and
// calls read only when the buffer is empty.
bool CNativeHost::ReadFull(void* buffer, size_t size) {
  auto* at = static_cast<char*>(buffer);
  while (size > 0) {
    if (pendingAt_ < pendingEnd_) {
      size_t n = std::min(size, pendingEnd_ - pendingAt_);
      memcpy(at, pending_.get() + pendingAt_, n);
      pendingAt_ += n;
      at += n;
      size -= n;
      continue;
    }
    // A large rest goes straight into place; a small one comes with whatever else is already there.
    bool direct = size >= kChunk;
    if (!direct && !pending_)
      pending_.reset(new char[kChunk]);
    ssize_t n = read(input_, direct ? at : pending_.get(), direct ? size : kChunk);
    if (n < 0 && errno == EINTR)
      continue;
    // 0 is the end of input. A frame cut off in the middle ends the same way as a read error.
    if (n <= 0)
      return false;
    if (direct) {
      at += n;
      size -= static_cast<size_t>(n);
    } else {
      // The buffer is used up whenever this point is reached, so overwriting it loses nothing.
      pendingAt_ = 0;
      pendingEnd_ = static_cast<size_t>(n);
    }
  }
  return true;
}

void CNativeHost::Complain(const std::string& line) {
  std::string text = "nmVocoraBS: " + line + "\n";
  if (write(errors_, text.data(), text.size()) < 0) {
  }
}

bool CNativeHost::ReadMessageFromExt(std::string* message) {
  unsigned char prefix[4];
  if (!ReadFull(prefix, sizeof(prefix)))
    return false;
  // The bytes 2C 01 00 00 give 0x2C + 1 * 256 = 300. Widening before the shift keeps a high fourth
  // byte out of the sign bit of an int.
  uint32_t length = uint32_t(prefix[0]) | uint32_t(prefix[1]) << 8 | uint32_t(prefix[2]) << 16 |
                    uint32_t(prefix[3]) << 24;
  if (length == 0)
    return false;
  if (length > kMaxMessage) {
    // The refused body stays unread, so the next bytes would not be the start of a frame; reading
    // has to end here.
    Complain("message of " + std::to_string(length) + " bytes refused (limit " + std::to_string(kMaxMessage) + ")");
    return false;
  }
  std::string body(length, '\0');
  if (!ReadFull(body.data(), length))
    return false;
  body.resize(strnlen(body.data(), length));
  *message = std::move(body);
  return true;
}

// Length and text go into one buffer, and the loop continues after a short write, so the frame is
// never sent with a gap.
bool CNativeHost::WriteMessageToExt(const std::string& message) {
  uint32_t length = static_cast<uint32_t>(message.size());
  std::string frame;
  frame.reserve(4 + message.size());
  for (int i = 0; i < 4; ++i)
    frame.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  frame += message;
  const char* at = frame.data();
  size_t left = frame.size();
  while (left > 0) {
    ssize_t n = write(output_, at, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    at += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Run ignores the result, so a bad message is skipped and the next one is still served.
bool CNativeHost::ProcessMsg(const std::string& message) {
  Json::Value root;
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader_->parse(message.data(), message.data() + message.size(), &root, &errors);
  } catch (const std::exception&) {
    // The reader throws on nesting deeper than its stack limit: that is no request either.
  }
  if (!parsed) {
    Complain("a message that is no JSON was ignored");
    return false;
  }
  const Json::Value* param = Member(&root, "param");
  const Json::Value* cmd = Member(param, "cmd");
  if (!cmd || !cmd->isString()) {
    Complain("a message without a \"param\".\"cmd\" text was ignored");
    return true;
  }
  const std::string command = cmd->asString();
  std::string reply;
  if (command == "connect") {
    reply = MakeReply(command, 0, 0, "connect succ");
  } else if (command == "IsVocoraInstall") {
    // A result of 1 means the question could not be answered. "Not installed" is a successful
    // answer: result 0 with the message "0".
    reply = MakeReply(command, 1, 1, "IsVocoraInstall failed");
    CComPtr<IMisc> misc;
    VARIANT_BOOL installed = VARIANT_FALSE;
    if (SUCCEEDED(makeMisc_(&misc)) && misc && SUCCEEDED(misc->IsVocoraInstall(&installed)))
      reply = MakeReply(command, 1, 0, installed ? "1" : "0");
  } else if (command == "RunVocora") {
    reply = MakeReply(command, 1, 1, "RunVocora failed");
    const Json::Value* text = Member(Member(param, "param"), "message");
    // Without a text to pass on, the failure reply stands and no control is created.
    if (text && text->isString()) {
      CComVariant args(win::MultiByteToWide(text->asString(), CP_UTF8).c_str());
      CComPtr<IMisc> misc;
      if (SUCCEEDED(makeMisc_(&misc)) && misc && SUCCEEDED(misc->RunVocora(args)))
        reply = MakeReply(command, 1, 0, "RunVocora succ");
    }
  } else {
    Complain("an unknown command was ignored");
    return true;
  }
  WriteMessageToExt(reply);
  return true;
}

void CNativeHost::Run() {
  std::string message;
  while (ReadMessageFromExt(&message))
    ProcessMsg(message);
}

}  // namespace nmvocorabs
