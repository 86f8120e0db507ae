/*
 * Parses a service reply into a JSON object and reads typed members out of it. ParseReply comes
 * first; the readers then take the object, or a nested one found by ReadObjectOr. Plain readers
 * demand the member, while the "Or" readers accept a missing or null one and supply a default. A
 * member of the wrong type fails in both families.
 */
#include <protocol/ProtocolReply.h>
#include <protocol/ProtocolText.h>

#include <cstring>
#include <exception>
#include <memory>

#include <json/reader.h>

namespace ProtocolBase {

namespace {

// Replies nest a few levels; anything deeper is not a reply of the service.
const int kReplyNesting = 32;

// The search takes an end pointer and yields null for an absent key. The object test comes first,
// so callers may pass a null or non-object value.
const Json::Value* Member(const Json::Value& object, const char* key) {
  return object.isObject() ? object.find(key, key + strlen(key)) : nullptr;
}

// jsoncpp's tests are range tests: a number (an integral real too) that fits the type.
bool IsInt32(const Json::Value& v) {
  return v.isInt();
}

bool IsUInt32(const Json::Value& v) {
  return v.isUInt();
}

}  // namespace

bool ParseReply(const CStringW& text, size_t maxBytes, Json::Value& reply) {
  reply = Json::Value();
  // Counted in characters first, so a reply far too long is refused before it is converted.
  if (text.IsEmpty() || size_t(text.GetLength()) > maxBytes)
    return false;
  const std::string utf8 = CStringWToUtf8(text);
  // The byte count can pass the limit where the character count did not: 100 Chinese characters of
  // three bytes each make 300 bytes, too many for a limit of 256.
  if (utf8.empty() || utf8.size() > maxBytes)
    return false;
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = kReplyNesting;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  Json::Value parsed;
  try {
    if (!reader->parse(utf8.data(), utf8.data() + utf8.size(), &parsed, &errors) || !parsed.isObject())
      return false;
  } catch (const std::exception&) {
    // The reader throws instead of failing when the nesting passes its limit.
    return false;
  }
  // The caller's value is filled only after full success; on failure it stays the null value set
  // at the start.
  reply.swap(parsed);
  return true;
}

bool ReadInt(const Json::Value& object, const char* key, int& out) {
  const Json::Value* v = Member(object, key);
  if (!v || !IsInt32(*v))
    return false;
  out = v->asInt();
  return true;
}

// With fallback 0, a missing member gives 0 and true, 7 gives 7, and the text "7" gives false with
// out unchanged.
bool ReadIntOr(const Json::Value& object, const char* key, int fallback, int& out) {
  const Json::Value* v = Member(object, key);
  if (!v || v->isNull()) {
    out = fallback;
    return true;
  }
  return ReadInt(object, key, out);
}

bool ReadUInt(const Json::Value& object, const char* key, uint32_t& out) {
  const Json::Value* v = Member(object, key);
  if (!v || !IsUInt32(*v))
    return false;
  out = v->asUInt();
  return true;
}

bool ReadUIntOr(const Json::Value& object, const char* key, uint32_t fallback, uint32_t& out) {
  const Json::Value* v = Member(object, key);
  if (!v || v->isNull()) {
    out = fallback;
    return true;
  }
  return ReadUInt(object, key, out);
}

bool ReadText(const Json::Value& object, const char* key, CStringW& out) {
  const Json::Value* v = Member(object, key);
  if (!v || !v->isString())
    return false;
  const char* begin = nullptr;
  const char* end = nullptr;
  // The length comes from the two pointers, so reading does not depend on a terminating zero.
  v->getString(&begin, &end);
  Utf8ToCStringW(int(end - begin), out, begin);
  return true;
}

bool ReadTextOr(const Json::Value& object, const char* key, CStringW& out) {
  const Json::Value* v = Member(object, key);
  if (!v || v->isNull()) {
    out.Empty();
    return true;
  }
  return ReadText(object, key, out);
}

bool ReadObjectOr(const Json::Value& object, const char* key, const Json::Value*& out) {
  // One shared null value, never freed. Reading members of it finds nothing, so the "Or" readers
  // return their defaults without a special case.
  static const Json::Value* const kNull = new Json::Value();
  const Json::Value* v = Member(object, key);
  if (!v || v->isNull()) {
    out = kNull;
    return true;
  }
  // The pointer refers into the parsed reply and is valid only while that reply lives unchanged.
  out = v;
  return v->isObject();
}

// Only "code" is required. Reading stops at the first bad member, so a failure can leave the
// envelope partly filled.
bool ReadEnvelope(const Json::Value& reply, ReplyEnvelope& out) {
  return ReadInt(reply, "code", out.code) && ReadIntOr(reply, "subcode", 0, out.subcode) &&
         ReadTextOr(reply, "message", out.message) && ReadIntOr(reply, "default", 0, out.defaultValue);
}

void WarmUpReplyReading() {
  Json::Value reply;
  ReplyEnvelope envelope;
  const Json::Value* data = nullptr;
  int number = 0;
  CStringW text;
  if (ParseReply(L"{\"code\":0,\"subcode\":0,\"message\":\"\",\"default\":0,\"data\":{\"n\":1,\"t\":\"a\"}}", 256,
                 reply) &&
      ReadEnvelope(reply, envelope) && ReadObjectOr(reply, "data", data)) {
    ReadInt(*data, "n", number);
    ReadText(*data, "t", text);
  }
  // The token of a request's address.
  HashLoginKey(text);
}

}  // namespace ProtocolBase
