#pragma once
// The camera beauty settings of the live rooms: eight items (items 1 and 2 are two alternative effects) turned
// into the thirteen effect parameters of the camera service, a JSON text for the settings store and a summary
// for the "write_filter_beauty" report. Owned by the live camera manager, which builds it with its source id and
// service (neither owned; the service may be null: nothing is sent). UI thread only.
#include <stdint.h>

#include <string>

struct ILiveAideCameraService;

struct BeautifySettingItem {
  bool bEnabled = false;
  int32_t nDefaultValue = 0;
  int32_t nValue = 0;  // the page's level, passed on unchecked
};

class CCameraBeautifySettings {
 public:
  static constexpr int kItemCount = 8;

  CCameraBeautifySettings(const char* sourceId, ILiveAideCameraService* service);
  ~CCameraBeautifySettings();
  CCameraBeautifySettings(const CCameraBeautifySettings&) = delete;
  CCameraBeautifySettings& operator=(const CCameraBeautifySettings&) = delete;

  void Reset();
  // 1 or 2 switch to that effect and apply; any other type is only stored.
  void SelectEffect(int32_t type);
  // Pushes the thirteen parameters to the service.
  void Apply();
  std::wstring ToJson() const;
  std::string GetSummary() const;

  // The page commands set these directly (then call Apply).
  BeautifySettingItem* m_pItems = nullptr;  // kItemCount entries, owned
  bool m_bUntouched = true;
  int32_t m_nCurrentSelected = -1;

 private:
  void SetParam(int id, float level);

  const char* m_pSourceId = nullptr;
  ILiveAideCameraService* m_pService = nullptr;
};
