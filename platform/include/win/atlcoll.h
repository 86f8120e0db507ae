#pragma once
// CAtlArray and CAtlMap: the ATL collections with the members the code uses, over std::vector and
// std::unordered_map. Not locked: one collection, one thread. Element access is checked (std::out_of_range
// inside the caller's own code; callers check GetCount first, as with ATL's asserting access).
#include <stddef.h>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

template <class E>
class CAtlArray {
 public:
  size_t GetCount() const { return m_items.size(); }
  bool IsEmpty() const { return m_items.empty(); }
  size_t Add(const E& element) {
    m_items.push_back(element);
    return m_items.size() - 1;
  }
  size_t Add() {
    m_items.emplace_back();
    return m_items.size() - 1;
  }
  void RemoveAll() { m_items.clear(); }
  void RemoveAt(size_t index, size_t count = 1) {
    if (index >= m_items.size())
      return;
    count = std::min(count, m_items.size() - index);
    m_items.erase(m_items.begin() + index, m_items.begin() + index + count);
  }
  bool SetCount(size_t count) {
    m_items.resize(count);
    return true;
  }
  E& GetAt(size_t index) { return m_items.at(index); }
  const E& GetAt(size_t index) const { return m_items.at(index); }
  void SetAt(size_t index, const E& element) { m_items.at(index) = element; }
  E& operator[](size_t index) { return m_items.at(index); }
  const E& operator[](size_t index) const { return m_items.at(index); }
  E* GetData() { return m_items.data(); }
  const E* GetData() const { return m_items.data(); }

 private:
  std::vector<E> m_items;
};

template <class K, class V>
class CAtlMap {
 public:
  size_t GetCount() const { return m_items.size(); }
  bool IsEmpty() const { return m_items.empty(); }
  void SetAt(const K& key, const V& value) { m_items[key] = value; }
  bool Lookup(const K& key, V& value) const {
    auto it = m_items.find(key);
    if (it == m_items.end())
      return false;
    value = it->second;
    return true;
  }
  bool RemoveKey(const K& key) { return m_items.erase(key) != 0; }
  void RemoveAll() { m_items.clear(); }
  V& operator[](const K& key) { return m_items[key]; }

 private:
  std::unordered_map<K, V> m_items;
};
