#pragma once
// JSON text in the indented multi-line style whose strings keep their bytes (ANSI code-page text must not be
// re-read as UTF-8 and escaped).
#include <json/json.h>

#include <string>

namespace Util::SystemAPI {

std::string WriteStyledJson(const Json::Value& value);
bool ParseJson(const std::string& text, Json::Value* out);

}  // namespace Util::SystemAPI
