/*
 * Writes and parses JSON text through JsonCpp, reporting a parse failure only as false.
 */
#include "AsyncAPI/AnsiJson.h"

#include <memory>

namespace Util::SystemAPI {

std::string WriteStyledJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value) + "\n";
}

bool ParseJson(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), out, &errors);
}

}  // namespace Util::SystemAPI
