/*
 * Cuts the received byte stream into lines and checks endpoint pushes field by field. Both
 * functions report refusal by returning false.
 */
#include "LiveSignal/Messages.h"

#include "LiveSignal/SignalLink.h"

namespace livesig {

bool SplitLines(std::string* buffer, const std::function<bool(const std::string& line)>& line) {
  size_t start = 0;
  for (size_t end; (end = buffer->find('\n', start)) != std::string::npos; start = end + 1) {
    // A line of exactly kMaxLine bytes still passes; the newline is not counted.
    if (end - start > kMaxLine || !line(buffer->substr(start, end - start)))
      return false;
  }
  // Handled lines are erased once, after the loop; the unfinished rest stays for the next read to
  // complete.
  buffer->erase(0, start);
  return buffer->size() <= kMaxLine;
}

bool ReadEndpointEvent(const Json::Value& push, int* id, std::vector<std::string>* identifiers) {
  if (!push.isObject() || !push["event"].isString() || push["event"].asString() != "endpoints" ||
      !push["id"].isInt() || push["id"].asInt() < 1 || push["id"].asInt() > 8)
    return false;
  const Json::Value& list = push["identifiers"];
  if (!list.isArray() || list.empty() || list.size() > kMaxIdentifiers)
    return false;
  // Collected aside, so a bad entry late in the list leaves the caller's id and identifiers
  // untouched.
  std::vector<std::string> out;
  for (const Json::Value& entry : list) {
    if (!entry.isString() || entry.asString().empty() || entry.asString().size() > kMaxIdentifier)
      return false;
    out.push_back(entry.asString());
  }
  *id = push["id"].asInt();
  identifiers->swap(out);
  return true;
}

}  // namespace livesig
