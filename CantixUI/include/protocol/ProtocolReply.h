#pragma once
// Reading the service's replies. A reply is outside input: it is read only when it is a JSON object of at most a
// request's own size bound, and a field is taken only with the type the request expects, so a reply that is not
// JSON, lacks a field or carries a wrong type is refused as a whole instead of half read. Free functions; any
// thread.
#include <stdint.h>

#include <json/value.h>
#include <win/cstring.h>

namespace ProtocolBase {

// The reply as a JSON object; false when it is longer than maxBytes, not JSON, nested too deep or not an object.
bool ParseReply(const CStringW& text, size_t maxBytes, Json::Value& reply);

// A member of an object. Required: false when it is missing or of another type. Optional (…Or): the fallback when
// missing or null, false only when present with another type. Integers must fit the type.
bool ReadInt(const Json::Value& object, const char* key, int& out);
bool ReadIntOr(const Json::Value& object, const char* key, int fallback, int& out);
bool ReadUInt(const Json::Value& object, const char* key, uint32_t& out);
bool ReadUIntOr(const Json::Value& object, const char* key, uint32_t fallback, uint32_t& out);
bool ReadText(const Json::Value& object, const char* key, CStringW& out);
bool ReadTextOr(const Json::Value& object, const char* key, CStringW& out);
// The member as an object (a null value when missing); false when present and not an object.
bool ReadObjectOr(const Json::Value& object, const char* key, const Json::Value*& out);

// The envelope of every reply: "code" (required), "subcode", "message", "default".
struct ReplyEnvelope {
  int code = 0;
  int subcode = 0;
  CStringW message;
  int defaultValue = 0;
};
bool ReadEnvelope(const Json::Value& reply, ReplyEnvelope& out);

// Reads a made-up reply once, as a request's reply is read. The network engine's warm-up runs it at start-up
// (CDownload::StartEngine), so that the first reply does not wait for the reader's code and library calls to
// be found. Touches nothing shared.
void WarmUpReplyReading();

}  // namespace ProtocolBase
