#pragma once
// The engine's key/value record: entries in the order their keys were first set, one kind each.
#include <Common/NVData.h>
#include <Common/NVObject.h>

#include <string>
#include <vector>

namespace nvcommon {

class NVData : public Util::Com::TObject<INVData> {
 public:
  ~NVData() override;

  STDMETHODIMP PutBool(LPCWSTR key, BOOL value) override;
  STDMETHODIMP GetBool(LPCWSTR key, BOOL* value) override;
  STDMETHODIMP PutInt(LPCWSTR key, INT value) override;
  STDMETHODIMP GetInt(LPCWSTR key, INT* value) override;
  STDMETHODIMP PutUInt(LPCWSTR key, UINT value) override;
  STDMETHODIMP GetUInt(LPCWSTR key, UINT* value) override;
  STDMETHODIMP PutInt64(LPCWSTR key, LONGLONG value) override;
  STDMETHODIMP GetInt64(LPCWSTR key, LONGLONG* value) override;
  STDMETHODIMP PutString(LPCWSTR key, LPCWSTR value) override;
  STDMETHODIMP GetString(LPCWSTR key, LPCWSTR* value) override;
  STDMETHODIMP PutBuffer(LPCWSTR key, const void* data, DWORD size) override;
  STDMETHODIMP GetBuffer(LPCWSTR key, INVBuffer** buffer) override;
  STDMETHODIMP PutInterface(LPCWSTR key, REFIID iid, IUnknown* object) override;
  STDMETHODIMP GetInterface(LPCWSTR key, REFIID iid, void** object) override;
  STDMETHODIMP PutMetadata(LPCWSTR key, LPCWSTR text) override;
  STDMETHODIMP_(DWORD) GetType(LPCWSTR key) override;
  STDMETHODIMP GetValue(LPCWSTR key, INVValue** value) override;
  STDMETHODIMP Remove(LPCWSTR key) override;
  STDMETHODIMP Clear() override;
  STDMETHODIMP_(DWORD) GetCount() override;
  STDMETHODIMP GetKeyAt(DWORD index, LPCWSTR* key) override;
  STDMETHODIMP PutData(LPCWSTR key, INVData* data) override;
  STDMETHODIMP GetData(LPCWSTR key, INVData** data) override;
  STDMETHODIMP PutArray(LPCWSTR key, INVArray* array) override;
  STDMETHODIMP GetArray(LPCWSTR key, INVArray** array) override;
  STDMETHODIMP Serialize(INVBuffer** bytes) override;
  STDMETHODIMP Load(const void* bytes, DWORD size) override;

 private:
  struct Entry {
    std::wstring key;
    DWORD type = NVDATA_NONE;
    LONGLONG number = 0;         // bool, int, uint, int64
    std::wstring text;           // string, metadata
    std::vector<BYTE> bytes;     // buffer
    IUnknown* object = nullptr;  // interface (one reference)
    IID iid{};
  };

  // An object reference let go at the end of the call, after the table is consistent again (its Release may
  // reach back into this object).
  struct Released {
    IUnknown* object = nullptr;
    ~Released() {
      if (object)
        object->Release();
    }
  };

  Entry* Find(LPCWSTR key);
  // The entry for `key`, emptied of its old value (created at the end when new); null for a null key.
  Entry* Slot(LPCWSTR key, Released& old);
  static void Drop(Entry& e, Released& old);
  HRESULT ReadNumber(LPCWSTR key, LONGLONG* out);
  HRESULT PutNumber(LPCWSTR key, DWORD type, LONGLONG value);
  template <class T>
  HRESULT GetNumber(LPCWSTR key, T* value);

  std::vector<Entry> entries_;
};

}  // namespace nvcommon
