#pragma once
// One parsed HTTP response head, carried by every HTTP event and kept by the CGI task.
#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Header names to values: a flat table in the order the names first came, looked up by a walk (a head has a dozen
// lines or so, and at most 256). Copies share one table until one of them is changed: a head goes with every event
// of its response (a download's thousands of blocks among them), and a copy then costs a reference count instead
// of its lines.
class HeaderMap {
 public:
  typedef std::pair<std::string, std::string> Entry;
  typedef std::vector<Entry> Table;
  typedef Table::const_iterator const_iterator;
  typedef Table::iterator iterator;

  const_iterator find(std::string_view name) const {
    const Table& table = Get();
    for (auto it = table.begin(); it != table.end(); ++it)
      if (it->first == name)
        return it;
    return table.end();
  }
  const_iterator begin() const { return Get().begin(); }
  const_iterator end() const { return Get().end(); }
  bool empty() const { return !m_table || m_table->empty(); }
  size_t size() const { return m_table ? m_table->size() : 0; }
  // The same names with the same values, in any order.
  bool operator==(const HeaderMap& other) const {
    if (size() != other.size())
      return false;
    for (const Entry& entry : Get()) {
      auto it = other.find(entry.first);
      if (it == other.end() || it->second != entry.second)
        return false;
    }
    return true;
  }

  std::string& operator[](std::string_view name) { return try_emplace(name).first->second; }
  std::pair<iterator, bool> emplace(std::string_view name, std::string_view value) {
    auto [it, fresh] = try_emplace(name);
    if (fresh)
      it->second.assign(value);
    return {it, fresh};
  }
  // The entry of `name`, added with an empty value when absent (second: true).
  std::pair<iterator, bool> try_emplace(std::string_view name) {
    Table& table = Own();
    for (auto it = table.begin(); it != table.end(); ++it)
      if (it->first == name)
        return {it, false};
    if (table.empty())
      table.reserve(kUsualLines);
    table.emplace_back(std::string(name), std::string());
    return {table.end() - 1, true};
  }
  void clear() { m_table.reset(); }

 private:
  // Room for the lines of a usual reply at once, not a growth every few lines.
  static constexpr size_t kUsualLines = 16;

  const Table& Get() const {
    static const Table kEmpty;
    return m_table ? *m_table : kEmpty;
  }
  // The table this copy may change: its own, made when it is shared (or absent).
  Table& Own() {
    if (!m_table)
      m_table = std::make_shared<Table>();
    else if (m_table.use_count() > 1)
      m_table = std::make_shared<Table>(*m_table);
    else
      std::atomic_thread_fence(std::memory_order_acquire);  // after the last other owner's reads
    return *m_table;
  }

  std::shared_ptr<Table> m_table;
};

struct ResponseHead {
  bool complete = false;
  int32_t status = 0;
  // "x-dfolder-message-status", 0 when absent.
  int32_t messageStatus = 0;
  // "content-length", -1 when absent or invalid (0 in a fresh head). 64-bit: replies over 2 GiB are read whole.
  int64_t contentLength = 0;
  // "content-length" is present but is not one length: not digits (a sign, say), or lines that disagree.
  bool lengthInvalid = false;
  // Every line from the status line to the last header, each followed by "\r\n".
  std::string raw;
  // Lower-case names; values without leading blanks and tabs; a later header replaces an earlier one, except
  // "content-length", whose lines are joined into one list ("10, 10") so that lines that disagree are seen.
  HeaderMap headers;

  // The value of a header (name in lower case), empty when absent.
  const std::string* Find(std::string_view name) const {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
  }
};
