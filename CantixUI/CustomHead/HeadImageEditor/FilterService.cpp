#include "CustomHead/HeadImageEditor/FilterService.h"

#include <Common/FS.h>

namespace {
constexpr wchar_t kStorage[] = L"HeadImageZipStorage:";
}  // namespace

FilterService* FilterService::Instance() {
  static FilterService service;
  return &service;
}

FilterService::FilterService() {
  // A failed mount is not noticed: the service works the same without it.
  FS::AddFileSystem(NVFS_TYPE_MEMORY, L"", kStorage, 1, 0, 1);
  for (CHeadImageFilter*& f : m_filters)
    f = nullptr;
  m_bFresh = 1;
}

FilterService::~FilterService() {
  for (CHeadImageFilter*& f : m_filters) {
    delete f;
    f = nullptr;
  }
  FS::RemoveFileSystem(kStorage);
}
