#pragma once
// Root of the generic asynchronous-call framework. Holds the framework's key-text operations that do not depend
// on the key and value types: the table lookup with its worker and refresh queue, and the stored answers.
#include <string>

class CAsyncAPIBase {
 public:
  virtual ~CAsyncAPIBase() = default;
  // Runs the query for a key given as text; the value text it leaves is what the tables keep.
  virtual bool GetResultFromStrKey(const std::wstring& key, std::wstring& value) = 0;
  virtual std::wstring GetApiClassName() = 0;

 protected:
  // The table's value text for `key`, asking a worker (1000 ms) when the table has none; empty when neither
  // knows it yet.
  std::wstring GetValueFromKey(const std::wstring& className, const std::wstring& key);
};

namespace Util::SystemAPI {
// Client main thread only: stores every class's answers, stops the workers and the refresh queue.
void UnInitAsyncFramework();
}  // namespace Util::SystemAPI
