#pragma once
// What the owner of a process caller gives it to answer the companion's calls back. OnCall runs on the caller's
// callback thread (requests) or its monitor thread ("quit" with a null reply when the companion has ended or
// the caller closes). A reply, when there is one, is allocated with CoTaskMemAlloc; the channel frees it.
class IProcessCallback {
 public:
  virtual void OnCall(const char* request, char** reply) = 0;

 protected:
  virtual ~IProcessCallback() = default;
};
