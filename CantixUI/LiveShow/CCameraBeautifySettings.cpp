/*
 * Holds the beauty levels and works out what the camera gets from them. Construction and Reset
 * load the start values and send them; later changes to the items reach the camera only through
 * Apply, which SelectEffect calls for types 1 and 2. ToJson and GetSummary read the same items
 * without changing them.
 */
#include "LiveShow/CCameraBeautifySettings.h"

#include <json/json.h>

#include <LiveAideCamera/ILiveAideCameraService.h>
#include <win/text.h>

namespace {

struct ResetItem {
  bool enabled;
  int32_t value;
  int32_t code;  // in the summary
};
// A row's position is the item id and the index into m_pItems. Missing rows would still compile
// and read as disabled with 0, so the table must grow with kItemCount.
constexpr ResetItem kReset[CCameraBeautifySettings::kItemCount] = {
    {true, 40, 1}, {false, 60, 2}, {false, 50, 40}, {false, 0, 3},
    {false, 0, 5}, {false, 0, 10}, {false, 0, 15}, {true, 30, 19},
};

}  // namespace

// The source id pointer is kept as it is, so its text must outlive this object.
CCameraBeautifySettings::CCameraBeautifySettings(const char* sourceId, ILiveAideCameraService* service)
    : m_pItems(new BeautifySettingItem[kItemCount]), m_pSourceId(sourceId), m_pService(service) {
  Reset();
}

CCameraBeautifySettings::~CCameraBeautifySettings() {
  delete[] m_pItems;
}

void CCameraBeautifySettings::Reset() {
  for (int i = 0; i < kItemCount; ++i) {
    m_pItems[i].bEnabled = kReset[i].enabled;
    m_pItems[i].nDefaultValue = kReset[i].value;
    m_pItems[i].nValue = kReset[i].value;
  }
  m_bUntouched = true;
  m_nCurrentSelected = -1;
  // With the start values, parameters 201 and 33 get 0.4 from item 0, 34 gets 0.3 from item 7, and
  // the others stay at 0.
  Apply();
}

void CCameraBeautifySettings::SelectEffect(int32_t type) {
  m_nCurrentSelected = type;
  if (type != 1 && type != 2)
    return;
  // Only the switches change; both effects keep their levels.
  m_pItems[1].bEnabled = type == 1;
  m_pItems[2].bEnabled = type == 2;
  Apply();
}

void CCameraBeautifySettings::SetParam(int id, float level) {
  m_pService->SetBeautyParam(m_pSourceId, id, level);
}

void CCameraBeautifySettings::Apply() {
  if (!m_pService)
    return;
  // Disabled items send nothing below, so everything is set to 0 first to wipe what an earlier
  // call left.
  for (int id : kLiveAideBeautyParamIds)
    SetParam(id, 0.0f);
  // Several items feed parameters 6, 5 and 20, so their shares are summed in hundredths and sent
  // once at the end.
  int32_t s5 = 0, s6 = 0, s20 = 0;
  const BeautifySettingItem* item = m_pItems;
  if (item[0].bEnabled) {
    const double v = item[0].nValue;
    SetParam(201, static_cast<float>(v / 100));
    SetParam(33, static_cast<float>(v / 100));
  }
  if (item[1].bEnabled) {
    const double v = item[1].nValue;
    SetParam(7, static_cast<float>(v * 0.4 / 100));
    s6 = static_cast<int32_t>(0.9 * v);
    SetParam(11, static_cast<float>(v * 0.7 / 100));
    s5 = item[1].nValue;
    SetParam(23, static_cast<float>(v * -1.0 / 100));
    SetParam(21, static_cast<float>(v * -0.5 / 100));
  }
  if (item[2].bEnabled) {
    const double v = item[2].nValue;
    // If both effects are on, this item's values for 7, 11 and 21 replace those of item 1, while
    // the shares for 5 and 6 add up.
    SetParam(7, static_cast<float>(v * 0.15 / 100));
    // The cast drops the fraction: with item 1 off, level 50 gives 27.5, kept as 27 and sent as
    // 0.27.
    s6 = static_cast<int32_t>(0.55 * v + s6);
    s5 = static_cast<int32_t>(0.6 * v + s5);
    s20 = static_cast<int32_t>(0.3 * v);
    SetParam(11, static_cast<float>(v * 0.25 / 100));
    SetParam(21, static_cast<float>(v * 0.2 / 100));
    SetParam(22, static_cast<float>(v * -0.1 / 100));
  }
  if (item[3].bEnabled) {
    const double v = item[3].nValue;
    SetParam(200, static_cast<float>(v / 100));
    SetParam(1, static_cast<float>(v / 100));
  }
  if (item[4].bEnabled)
    s6 += item[4].nValue;
  if (item[5].bEnabled)
    s5 += item[5].nValue;
  if (item[6].bEnabled)
    s20 += item[6].nValue;
  if (item[7].bEnabled)
    SetParam(34, static_cast<float>(item[7].nValue / 100.0));
  SetParam(6, static_cast<float>(s6 / 100.0));
  SetParam(5, static_cast<float>(s5 / 100.0));
  SetParam(20, static_cast<float>(s20 / 100.0));
}

std::wstring CCameraBeautifySettings::ToJson() const {
  Json::Value root(Json::objectValue);
  root["currentSelected"] = m_nCurrentSelected;
  Json::Value& settings = root["settings"] = Json::Value(Json::arrayValue);
  for (int i = 0; i < kItemCount; ++i) {
    Json::Value item(Json::objectValue);
    item["id"] = i;
    item["defaultValue"] = m_pItems[i].nDefaultValue;
    item["value"] = m_pItems[i].nValue;
    item["enabled"] = m_pItems[i].bEnabled;
    settings.append(item);
  }
  // Compact, keys sorted (jsoncpp keeps members in key order), one line feed at the end.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return win::MultiByteToWide(Json::writeString(builder, root) + "\n", CP_ACP);
}

// Each enabled item gives its code from kReset and its level: the start values yield 1_40#19_30,
// and SelectEffect(1) after them 1_40#2_60#19_30.
std::string CCameraBeautifySettings::GetSummary() const {
  std::string summary;
  for (int i = 0; i < kItemCount; ++i) {
    if (!m_pItems[i].bEnabled)
      continue;
    if (i != 0)
      summary += "#";
    summary += win::FormatA("%I64d_%I64d", static_cast<long long>(kReset[i].code),
                            static_cast<long long>(m_pItems[i].nValue));
  }
  return summary;
}
