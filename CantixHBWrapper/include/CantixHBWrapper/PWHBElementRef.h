#pragma once
// The one counted engine pointer every control wrapper of this layer holds, and the creation and binding steps
// they share. A wrapper owns one reference: copies share it (AddRef), assignment replaces it, destruction and
// Release() drop it; Release() swaps the pointer with null atomically, so a second call finds nothing. Text
// crosses into the engine as a system string copied for the call (a null text stays null; a failed copy throws
// E_OUTOFMEMORY). UI thread, like the engine.
#include <CantixHBWrapper/HBAssert.h>
#include <CantixHBWrapper/UtilHB.h>
#include <HB/HB.h>
#include <win/oleauto.h>

#include <atomic>
#include <string>

namespace hbwrapper {

template <class I>
class ElementRef {
 public:
  ElementRef() = default;
  ElementRef(const ElementRef& other) : p_(other.get()) {
    if (I* p = get())
      p->AddRef();
  }
  ElementRef& operator=(const ElementRef& other) {
    I* incoming = other.get();
    if (incoming == get())
      return *this;
    if (incoming)
      incoming->AddRef();
    if (I* old = p_.exchange(incoming))
      old->Release();
    return *this;
  }
  ~ElementRef() { Release(); }

  void Release() {
    if (I* old = p_.exchange(nullptr))
      old->Release();
  }
  // Takes over one reference.
  void Attach(I* p) {
    if (I* old = p_.exchange(p))
      old->Release();
  }
  // Gives up the reference without releasing it.
  I* Detach() { return p_.exchange(nullptr); }
  I* get() const { return p_.load(); }
  I* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

 private:
  std::atomic<I*> p_{nullptr};
};

// A system-string copy of `text` for one engine call (null stays null).
class SysText {
 public:
  explicit SysText(LPCWSTR text);
  SysText(const SysText&) = delete;
  SysText& operator=(const SysText&) = delete;
  operator LPCWSTR() const { return text_; }  // NOLINT
  operator BSTR() const { return text_; }     // NOLINT

 private:
  CComBSTR text_;
};

// A BSTR answer of the engine as a wide string (empty for null), freed.
std::wstring TakeText(BSTR text);

// The creation steps: a new engine object of `clsid` (asked for as I's id too) under `parent`, with the
// configuration name `config` (null: none). Reports "pParent" or `member` (source `source`) and answers false
// when it cannot.
template <class I>
bool CreateElement(ElementRef<I>& held, REFCLSID clsid, IHBElement* parent, LPCWSTR config, LPCWSTR member,
                   LPCWSTR source, int line) {
  if (!parent) {
    Assert(L"pParent", source, line);
    return false;
  }
  I* made = nullptr;
  if (!Util::HB::CreateObject(clsid, clsid, reinterpret_cast<void**>(&made)) || !made) {
    Assert(member, source, line);
    return false;
  }
  held.Attach(made);
  made->Create(parent, nullptr);
  if (config)
    made->put_Config(config);
  return true;
}

// The binding steps: the named descendant of `parent` as I. Reports "pParent" or `member` and answers false
// (the wrapper stays as it was) when there is none.
template <class I>
bool AttachElement(ElementRef<I>& held, IHBElement* parent, LPCWSTR name, LPCWSTR member, LPCWSTR source,
                   int line) {
  if (!parent) {
    Assert(L"pParent", source, line);
    return false;
  }
  I* found = nullptr;
  if (!Util::HB::GetElementByName<I>(parent, name, &found) || !found) {
    Assert(member, source, line);
    return false;
  }
  held.Attach(found);
  return true;
}

}  // namespace hbwrapper
