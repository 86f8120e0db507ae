#pragma once
// One parsed HTTP response head, carried by every HTTP event and kept by the CGI task.
#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// Header names to values, as a map. Copies share one table until one of them is changed: a head goes with every
// event of its response (a download's thousands of blocks among them), and a copy then costs a reference count
// instead of a node and strings per line.
class HeaderMap {
 public:
  // Looked up by any text (std::less<>): a name given as a literal needs no string of its own.
  typedef std::map<std::string, std::string, std::less<>> Map;
  typedef Map::const_iterator const_iterator;

  const_iterator find(std::string_view name) const { return Table().find(name); }
  const_iterator begin() const { return Table().begin(); }
  const_iterator end() const { return Table().end(); }
  bool empty() const { return !m_table || m_table->empty(); }
  size_t size() const { return m_table ? m_table->size() : 0; }
  bool operator==(const HeaderMap& other) const { return Table() == other.Table(); }

  std::string& operator[](const std::string& name) { return Own()[name]; }
  template <class... A>
  std::pair<Map::iterator, bool> emplace(A&&... args) {
    return Own().emplace(std::forward<A>(args)...);
  }
  template <class K>
  std::pair<Map::iterator, bool> try_emplace(K&& name) {
    return Own().try_emplace(std::forward<K>(name));
  }
  void clear() { m_table.reset(); }

 private:
  const Map& Table() const {
    static const Map kEmpty;
    return m_table ? *m_table : kEmpty;
  }
  // The table this copy may change: its own, made when it is shared (or absent).
  Map& Own() {
    if (!m_table)
      m_table = std::make_shared<Map>();
    else if (m_table.use_count() > 1)
      m_table = std::make_shared<Map>(*m_table);
    else
      std::atomic_thread_fence(std::memory_order_acquire);  // after the last other owner's reads
    return *m_table;
  }

  std::shared_ptr<Map> m_table;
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
