/*
 * Converts a typed lookup to text and back so that one set of text-keyed tables can serve every
 * derived class. GetResult either calls GetResultFromAPI directly or goes through
 * GetResultInternal, which turns the key into text, gets value text from GetValueFromKey and
 * parses it. GetResultFromStrKey is the opposite direction, run for a request that holds only
 * text. A derived class's paired conversions must therefore undo each other.
 */
#pragma once
// The generic front end over one blocking query: a derived class supplies the query and the text forms of its
// key and value; this template runs it on the caller's thread, or, on the client main thread, through the
// framework's tables (answer from memory, refresh behind).
#include "AsyncAPI/AsyncApiRuntime.h"
#include "AsyncAPI/AsyncApiStore.h"
#include "AsyncAPI/CAsyncAPIBase.h"

#include <CantixCommon/Log.h>
#include <CantixCommon/SystemAPI.h>

#include <string>

template <class Key, class Value>
class CAsyncAPIBaseImpl : public CAsyncAPIBase {
 public:
  bool GetResultFromStrKey(const std::wstring& keyText, std::wstring& valueText) override {
    const std::wstring cls = GetApiClassName();
    melodex::WriteLog(melodex::kLogInfo, L"<AsyncAPI>:%s GetResultFromAPI!", cls.c_str());
    Key key;
    if (!ParseWStringToKey(keyText, key)) {
      melodex::WriteLog(melodex::kLogError, L"<AsyncAPI>:%s ParseWStringToKey Error!", cls.c_str());
      return false;
    }
    Value value;
    GetResultFromAPI(key, value);  // a failed query is remembered as the value it left
    // The text is made even when the query above returned false, so a failed query still yields
    // the text of whatever `value` holds.
    if (!ParseValueToWString(value, valueText)) {
      melodex::WriteLog(melodex::kLogError, L"<AsyncAPI>:%s ParseValueToWString Error!", cls.c_str());
      return false;
    }
    melodex::WriteLog(melodex::kLogInfo, L"<AsyncAPI>:%s GetResultFromStrKey Success!, key:%s, value:%s", cls.c_str(),
                      keyText.c_str(), valueText.c_str());
    return true;
  }

  // The table path needs all three conditions: client main thread, no shutdown and a nonzero
  // switch for this class. Otherwise the caller blocks in GetResultFromAPI.
  virtual bool GetResult(const Key& key, Value& value) {
    if (Util::SystemAPI::IsClientMainThread() && !Util::SystemAPI::IsShutDown() &&
        Util::SystemAPI::ReadAsyncSwitch(GetApiClassName().c_str()) != 0)
      return GetResultInternal(key, value);
    return GetResultFromAPI(key, value);
  }
  // The defaults refuse, so a class that leaves a conversion out fails on the table path while its
  // direct query is unaffected.
  virtual bool ParseWStringToValue(const std::wstring&, Value&) { return false; }
  virtual bool ParseValueToWString(const Value&, std::wstring&) { return false; }
  virtual bool ParseWStringToKey(const std::wstring&, Key&) { return false; }
  virtual bool ParseKeyToWString(const Key&, std::wstring&) { return false; }
  virtual bool GetResultFromAPI(const Key&, Value&) { return false; }

 protected:
  bool GetResultInternal(const Key& key, Value& value) {
    const std::wstring cls = GetApiClassName();
    melodex::WriteLog(melodex::kLogInfo, L"<AsyncAPI>:%s GetResultInternal!", cls.c_str());
    std::wstring keyText;
    if (!ParseKeyToWString(key, keyText)) {
      melodex::WriteLog(melodex::kLogError, L"<AsyncAPI>:%s ParseKeyToWString Error!", cls.c_str());
      return false;
    }
    if (keyText.empty()) {
      melodex::WriteLog(melodex::kLogError, L"<AsyncAPI>:%s GetResultInternal, key is empty!", cls.c_str());
      return false;
    }
    std::wstring valueText = GetValueFromKey(cls, keyText);
    // Empty text means "no answer yet", so a class's text form of a real value must not be empty.
    if (valueText.empty()) {
      melodex::WriteLog(melodex::kLogError, L"<AsyncAPI>:%s GetResultInternal, key is %s, value is empty!", cls.c_str(),
                        keyText.c_str());
      return false;
    }
    // Parsed into a separate object so that a failed parse leaves the caller's `value` untouched.
    Value fresh;
    if (!ParseWStringToValue(valueText, fresh)) {
      melodex::WriteLog(melodex::kLogError, L"<AsyncAPI>:%s ParseWStringToValue Error!", cls.c_str());
      return false;
    }
    value = fresh;
    melodex::WriteLog(melodex::kLogInfo, L"<AsyncAPI>:%s GetResultInternal Success!, key:%s, value:%s", cls.c_str(),
                      keyText.c_str(), valueText.c_str());
    return true;
  }
};
