/*
 * Supplies the proxy query and its text forms to the generic front end. GetResultFromAPI reads the
 * system's proxy list for a URL and parses it into a record, and the two value conversions carry
 * that record through JSON in the ANSI code page. The key is already text, so its conversions are
 * plain copies.
 */
#include "AsyncAPI/CAsyncAutoDetectIEProxy.h"

#include "AsyncAPI/ProxyString.h"
#include "AsyncAPI/SystemProxySettings.h"

#include "AsyncAPI/AnsiJson.h"
#include <win/text.h>

#include <memory>

CAsyncAutoDetectIEProxy& CAsyncAutoDetectIEProxy::Instance() {
  static CAsyncAutoDetectIEProxy instance;
  return instance;
}

std::wstring CAsyncAutoDetectIEProxy::GetApiClassName() {
  // Built once; static initialisation is safe when two threads ask first.
  static const std::wstring name = win::MultiByteToWide(std::string("_asyncapi_classname_") + "CAsyncAutoDetectIEProxy");
  return name;
}

bool CAsyncAutoDetectIEProxy::ParseWStringToValue(const std::wstring& text, Util::Proxy_Util& value) {
  std::string ansi = win::WideToMultiByte(text, CP_ACP);
  Json::Value root;
  if (!Util::SystemAPI::ParseJson(ansi, &root))
    return false;
  // JSON that is valid but not an object counts as success and leaves `value` as it was passed in.
  if (!root.isObject())
    return true;
  // Each member is taken only when it has the expected type; a missing or mistyped one leaves its
  // field unchanged.
  if (root["proxy_type"].isInt())
    value.type = root["proxy_type"].asInt();
  if (root["proxy_server"].isString())
    value.server = win::MultiByteToWide(root["proxy_server"].asString(), CP_ACP);
  if (root["proxy_port"].isInt())
    value.port = root["proxy_port"].asInt();
  return true;
}

bool CAsyncAutoDetectIEProxy::ParseValueToWString(const Util::Proxy_Util& value, std::wstring& text) {
  Json::Value root(Json::objectValue);
  root["proxy_type"] = value.type;
  root["proxy_server"] = win::WideToMultiByte(value.server, CP_ACP);
  root["proxy_port"] = value.port;
  text = win::MultiByteToWide(Util::SystemAPI::WriteStyledJson(root), CP_ACP);
  return true;
}

bool CAsyncAutoDetectIEProxy::ParseWStringToKey(const std::wstring& text, std::wstring& key) {
  key = text;
  return true;
}

bool CAsyncAutoDetectIEProxy::ParseKeyToWString(const std::wstring& key, std::wstring& text) {
  text = key;
  return true;
}

bool CAsyncAutoDetectIEProxy::GetResultFromAPI(const std::wstring& url, Util::Proxy_Util& value) {
  std::wstring list;
  // On failure `value` is not touched, so GetResultFromStrKey goes on to store the text of a
  // default record.
  if (!Util::SystemAPI::ReadSystemProxyForUrl(url, &list))
    return false;
  return Util::SystemAPI::ParseProxyString(list, value);
}
