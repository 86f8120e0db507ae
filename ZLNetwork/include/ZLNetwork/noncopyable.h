#pragma once
// Base of every class of the network library's fund kit: not copied, destroyed through the base.
namespace fund {

class noncopyable {
 public:
  noncopyable() = default;
  virtual ~noncopyable() = default;
  noncopyable(const noncopyable&) = delete;
  noncopyable& operator=(const noncopyable&) = delete;
};

}  // namespace fund
