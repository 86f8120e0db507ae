#include <gtest/gtest.h>
#include <stdlib.h>

#include <CantixAVCapture/CantixAVCapture.h>

#include "CantixCommon/tests/LogCapture.h"

namespace {

TEST(IsQuartzInstallOK, TrueWhenTheFileReaderOpens) {
  LogCapture log;
  EXPECT_TRUE(IsQuartzInstallOK());
  EXPECT_FALSE(log.Has(L"Create CLSID_AsyncReader Failed, Quartz.dll not install correctly"));
}

TEST(IsQuartzInstallOK, TheFailureHookLogsAndFails) {
  LogCapture log;
  setenv("VOCORA_AV_FAIL_MEDIA", "1", 1);
  const BOOL ok = IsQuartzInstallOK();
  unsetenv("VOCORA_AV_FAIL_MEDIA");
  EXPECT_EQ(0, ok);
  EXPECT_TRUE(log.Has(L"Create CLSID_AsyncReader Failed, Quartz.dll not install correctly", 4));
  EXPECT_TRUE(IsQuartzInstallOK());  // read at each call
}

TEST(Exports, FactoriesRefuseANullOutPointer) {
  EXPECT_FALSE(CreateCantixDevice(nullptr));
  EXPECT_FALSE(CreateCantixAVCapture(nullptr));
  EXPECT_FALSE(CreateCantixPreview(nullptr));
  EXPECT_FALSE(CreateCantixOutput(nullptr));
  EXPECT_FALSE(CreateCantixPlayer(nullptr));
  EXPECT_FALSE(CreateAudioDecodeForPCM(nullptr));
  EXPECT_FALSE(CreateAudioDecodeForSteroPCM(nullptr));
  EXPECT_FALSE(CreateAudioEffectProcess(nullptr));
}

TEST(Exports, DecodersAreMadePerCall) {
  IAudioDecodeForSteroPCM* a = nullptr;
  IAudioDecodeForSteroPCM* b = nullptr;
  ASSERT_TRUE(CreateAudioDecodeForSteroPCM(&a));
  ASSERT_TRUE(CreateAudioDecodeForSteroPCM(&b));
  EXPECT_NE(a, b);
  EXPECT_TRUE(a->IsEnd());  // nothing opened: nothing to read
  BYTE buf[16] = {1, 2, 3};
  int len = sizeof(buf);
  EXPECT_EQ(S_OK, a->Read(buf, &len, nullptr, nullptr));
  EXPECT_EQ(0, len);
  EXPECT_EQ(0, buf[0]);
  DestroyAudioDecodeForSteroPCM(a);
  DestroyAudioDecodeForSteroPCM(b);
  IAudioDecodeForPCM* one = nullptr;
  ASSERT_TRUE(CreateAudioDecodeForPCM(&one));
  EXPECT_EQ(0, one->InitAndStartDecode(L"/no/such/file.pcm", 1));
  DestroyAudioDecodeForPCM(one);
}

TEST(Exports, ObjectsNotBuiltYetSaySo) {
  LogCapture log;
  ICantixAVCapture* capture = nullptr;
  ICantixPreview* preview = nullptr;
  ICantixOutput* output = nullptr;
  ICantixDevice* device = nullptr;
  ICantixPlayer* player = nullptr;
  IAudioEffectProcess* effect = nullptr;
  EXPECT_FALSE(CreateCantixAVCapture(&capture));
  EXPECT_FALSE(CreateCantixPreview(&preview));
  EXPECT_FALSE(CreateCantixOutput(&output));
  EXPECT_FALSE(CreateCantixDevice(&device));
  EXPECT_FALSE(CreateCantixPlayer(&player));
  EXPECT_FALSE(CreateAudioEffectProcess(&effect));
  EXPECT_EQ(nullptr, capture);
  EXPECT_EQ(nullptr, effect);
  EXPECT_TRUE(log.Has(L"CreateCantixAVCapture: not available in this build", 4));
  EXPECT_TRUE(log.Has(L"CreateAudioEffectProcess: not available in this build", 4));
  SetAVCaptureErrorHandleDelegate(nullptr);  // a no-op by design
}

}  // namespace
