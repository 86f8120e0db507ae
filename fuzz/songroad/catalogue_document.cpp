// A catalogue document (UTF-8) as the catalogue reads it from its file. A document that is read once must come out
// of the writer as one that reads back to the same records.
#include <CantixDataMgr/CantixDataMgrHelper.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <win/text.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CStringW document(win::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size)).c_str());
  CantixDataMgrHelper first(nullptr);
  if (FAILED(first.ReadDocument(document)))
    return 0;
  const CStringW written = first.BuildDocument();
  CantixDataMgrHelper second(nullptr);
  if (FAILED(second.ReadDocument(written)) || second.BuildDocument() != written)
    abort();
  // Users without an id are never kept.
  if (second.Users().count(L""))
    abort();
  return 0;
}
