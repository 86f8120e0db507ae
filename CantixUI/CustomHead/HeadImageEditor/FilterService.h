#pragma once
// The process's photo-filter service: mounts the platform storage "HeadImageZipStorage:" when it is made and
// removes it at process exit, and holds the filter objects (31 slots, none filled in this system: only the
// unchanged picture, filter id -1, can be applied). Made on first use; UI thread.
#include <win/types.h>

// A filter object of the table, deleted by the service.
class CHeadImageFilter {
 public:
  virtual ~CHeadImageFilter() = default;
};

class FilterService {
 public:
  static constexpr int kSlots = 31;
  static FilterService* Instance();
  ~FilterService();
  FilterService(const FilterService&) = delete;
  FilterService& operator=(const FilterService&) = delete;

  CHeadImageFilter* m_filters[kSlots];
  DWORD m_bFresh;  // 1 until the first filter is applied

 private:
  FilterService();
};
