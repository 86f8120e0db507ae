/*
 * Turns the JSON commands of service pages into fields and builds the JSON answers, with the
 * checks a window runs before it acts. A window takes the record out of the host event with
 * FromHostEvent, refuses a negative identifier with IdentifierValid, then lets Parse fill the
 * fields that Text and Int read. Text is UTF-8 towards the JSON library and wide everywhere else.
 */
#include "PageCommand.h"

#include <CantixCommon/Log.h>
#include <CantixCommon/StrConv.h>
#include <CantixCommon/UrlEncoding.h>
#include <CantixHBWrapper/HBAssert.h>

#include <cwchar>

namespace {

CStringW Wide(const std::string& utf8) {
  return ZL::utf82t(utf8);
}

}  // namespace

bool CPageCommand::Parse(const CStringW& text) {
  Json::Value root;
  if (text.IsEmpty() || !ZL::StringToJson(melodex::WideToUtf8A(text.GetString()), root) || !root.isObject())
    return false;
  const Json::Value& cmd = root["cmd"];
  // The family has to be the string "1074"; the JSON number 1074 is refused.
  if (!cmd.isObject() || !cmd["value"].isString() || cmd["value"].asString() != "1074")
    return false;
  const Json::Value& sub = cmd["subcmd"];
  // Without a subcmd object the command still parses, but the fields keep what they held, so use a
  // fresh object for each command.
  if (!sub.isObject())
    return true;
  if (sub["value"].isString())
    name = Wide(sub["value"].asString());
  if (sub["callback"].isString())
    callback = Wide(sub["callback"].asString());
  data = sub["data"];
  return true;
}

CStringW CPageCommand::Text(const char* key) const {
  if (!data.isObject() || !data[key].isString())
    return CStringW();
  return Wide(data[key].asString());
}

int CPageCommand::Int(const char* key) const {
  if (!data.isObject() || !data[key].isInt())
    return 0;
  return data[key].asInt();
}

// Neither data nor message is escaped here, and data comes without its braces: "a":1 with the
// defaults gives {"code":0, "message":"OK", "data":{"a":1}}.
CStringW CPageCommand::Answer(const CStringW& data, int code, const wchar_t* message) {
  CStringW answer;
  answer.Format(L"{\"code\":%d, \"message\":\"%s\", \"data\":{%s}}", code, message, data.GetString());
  return WithoutCrLf(answer);
}

CStringW CPageCommand::WithoutCrLf(CStringW text) {
  text.Replace(L"\r\n", L"");
  return text;
}

const HBHostXmlCmd* CPageCommand::FromHostEvent(bool hasHost, const wchar_t* source, long eventId, void* data) {
  if (!hasHost) {
    hbwrapper::LogAssert(source, __LINE__, L"m_pHost");
    return nullptr;
  }
  if (eventId != HBEVT_FAKE_ASYNC_CMD || !data)
    return nullptr;
  return static_cast<const HBHostXmlCmd*>(data);
}

bool CPageCommand::IdentifierValid(const wchar_t* window, int identifier, const CStringW& command) {
  if (identifier >= 0)
    return true;
  melodex::WriteLog(melodex::kLogError, L"%s::DealWebFakeAsyncJsonInfo(), xmlCmd is wrong, nIdentifier = %d", window,
                    identifier);
  melodex::WriteLog(melodex::kLogError, L"%s::DealWebFakeAsyncJsonInfo(), xmlCmd is wrong, strXmlCmd = %s", window,
                    command.GetString());
  return false;
}
