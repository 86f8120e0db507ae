#pragma once
// Handles of one kind of object: 32-bit numbers from a range of their own (a handle of another kind is never
// found), mapped to shared objects, so an object deleted while another thread draws with it lives until that
// draw ends. Any thread.
#include <win/types.h>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace paintkit {

template <class T>
class HandleTable {
 public:
  // kind 1, 2 or 3: the top bits of every handle of this table.
  explicit HandleTable(DWORD kind) : base_(kind << 28) {}

  DWORD Add(std::shared_ptr<T> object) {
    std::lock_guard<std::mutex> g(lock_);
    do {
      next_ = (next_ + 1) & 0x0FFFFFFF;
    } while (next_ == 0 || objects_.count(base_ | next_));
    DWORD h = base_ | next_;
    objects_[h] = std::move(object);
    return h;
  }
  std::shared_ptr<T> Find(DWORD handle) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : it->second;
  }
  bool Remove(DWORD handle) {
    std::shared_ptr<T> gone;  // destroyed outside the lock
    std::lock_guard<std::mutex> g(lock_);
    auto it = objects_.find(handle);
    if (it == objects_.end())
      return false;
    gone = std::move(it->second);
    objects_.erase(it);
    return true;
  }

 private:
  const DWORD base_;
  mutable std::mutex lock_;
  DWORD next_ = 0;
  std::unordered_map<DWORD, std::shared_ptr<T>> objects_;
};

}  // namespace paintkit
