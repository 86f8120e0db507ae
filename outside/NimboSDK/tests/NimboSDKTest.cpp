// The SDK stand-in keeps what the client hands it and calls the callbacks it was given, and only those.
#include <gtest/gtest.h>

#include <NimboSDK/NimboTestHooks.h>

namespace {

// Appends one entry per call to log, so one string comparison checks which callbacks ran, in what
// order and with what arguments.
struct Push : NimboPushCallback {
  void didRequestTimeout() override { log += "timeout;"; }
  void didReceviedData(const xp::strutf8& c, const std::string& d) override { log += c.str() + "=" + d + ";"; }
  void didRegisterSuccess() override { log += "ok;"; }
  void didRegisterFail(const NimboError& e) override { log += "fail" + std::to_string(e.nimboCode) + ";"; }
  std::string log;
};

TEST(NimboSDKTest, KeepsWhatItIsHandedAndCallsBackTheGivenCallback) {
  NimboSDK sdk;
  // No callback is set yet, so the hook must answer false.
  EXPECT_FALSE(nimbo_test::DeliverPush(sdk, "c", "d"));
  AppInfo app;
  app.appId = 1000176;
  app.module = "driftbox";
  sdk.init(app);
  sdk.setDebugIP("10.0.0.1", 80);
  auto push = std::make_shared<Push>();
  // The SDK takes a pointer to a shared_ptr of the interface, which a shared_ptr<Push> is not;
  // push itself stays for reading the log.
  std::shared_ptr<NimboPushCallback> held = push;
  sdk.registerPush(NimboPushInfo{1, "", "", true, false}, &held);
  EXPECT_FALSE(nimbo_test::DeliverPush(sdk, "c", "d"));  // registered, but no push callback set yet
  sdk.setPushCallback(&held);
  sdk.clearConfigCookie();
  nimbo_test::Seen seen = nimbo_test::What(sdk);
  EXPECT_TRUE(seen.initialised);
  EXPECT_EQ(seen.app.appId, 1000176u);
  EXPECT_EQ(seen.app.module.str(), "driftbox");
  EXPECT_EQ(seen.debugIp, "10.0.0.1");
  EXPECT_EQ(seen.debugPort, 80);
  EXPECT_EQ(seen.registerCount, 1);
  EXPECT_EQ(seen.clearCookieCount, 1);
  EXPECT_TRUE(nimbo_test::DeliverPush(sdk, "cmd", "data"));
  EXPECT_TRUE(nimbo_test::AnswerRegister(sdk, 0));
  // The three values fill the error in member order; "fail2" in the log shows that nimboCode is
  // the second.
  EXPECT_TRUE(nimbo_test::AnswerRegister(sdk, 1, {1, 2, 3}));
  EXPECT_TRUE(nimbo_test::AnswerRegister(sdk, 2));
  EXPECT_EQ(push->log, "cmd=data;ok;fail2;timeout;");

  EXPECT_EQ(sdk.getWWANCarrierByClientInfo(), NimboCarrierUnknown);
  nimbo_test::SetCarrier(NimboCarrierTelecom);
  EXPECT_EQ(sdk.getWWANCarrierByClientInfo(), NimboCarrierTelecom);
  // The carrier is shared by the whole process, so it is put back for tests that run later.
  nimbo_test::SetCarrier(NimboCarrierUnknown);

  xp::strutf8 text;
  text.format("[sdkCode:%d][nimboCode:%d]", 1, -2);
  EXPECT_EQ(text.str(), "[sdkCode:1][nimboCode:-2]");
  // Takes a non-ASCII character from UTF-8 to wide text, which a byte-by-byte widening would
  // break.
  EXPECT_EQ(std::wstring(xp::strutf16(xp::strutf8("歌")).c_str()), L"歌");
}

}  // namespace
