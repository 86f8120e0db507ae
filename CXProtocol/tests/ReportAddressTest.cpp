// Where the reports go: the root set by the embedder, else the report host setting.
#include <CXProtocol/CProtocolCgiBase.h>
#include <gtest/gtest.h>

#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/SharedInstance.h>

namespace {

class AddressOnly : public CProtocolCgiBase {
 public:
  AddressOnly() : CProtocolCgiBase(L"/fcgi-bin/fcg_cvdc_report", L"AddressOnly", L"AddressOnly", 1) {}
};

TEST(ReportAddress, TheReportHostSettingServesUntilARootIsSet) {
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  ASSERT_NE(store, nullptr);
  CProtocolCgiBase::SetServiceRoot(L"");
  EXPECT_EQ(AddressOnly().GetUrl(), L"http://stat.vocora.invalid/fcgi-bin/fcg_cvdc_report?");
  store->SetString(L"SERVER_", L"ReportBase", L"http://127.0.0.1:8123");
  EXPECT_EQ(AddressOnly().GetUrl(), L"http://127.0.0.1:8123/fcgi-bin/fcg_cvdc_report?");
  CProtocolCgiBase::SetServiceRoot(L"http://report.test");
  EXPECT_EQ(AddressOnly().GetUrl(), L"http://report.test/fcgi-bin/fcg_cvdc_report?");
  store->DeleteKey(L"SERVER_", L"ReportBase");
  CProtocolCgiBase::SetServiceRoot(L"");
}

}  // namespace
