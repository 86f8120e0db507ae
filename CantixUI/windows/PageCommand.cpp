#include "PageCommand.h"

#include <CantixCommon/StrConv.h>
#include <CantixCommon/UrlEncoding.h>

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
  if (!cmd.isObject() || !cmd["value"].isString() || cmd["value"].asString() != "1074")
    return false;
  const Json::Value& sub = cmd["subcmd"];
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

CStringW CPageCommand::Answer(const CStringW& data, int code, const wchar_t* message) {
  CStringW answer;
  answer.Format(L"{\"code\":%d, \"message\":\"%s\", \"data\":{%s}}", code, message, data.GetString());
  return WithoutCrLf(answer);
}

CStringW CPageCommand::WithoutCrLf(CStringW text) {
  text.Replace(L"\r\n", L"");
  return text;
}
