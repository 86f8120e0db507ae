/*
 * Calls the exported functions as a client would: the installation check, the factories and the
 * effect processor. Some factories hand out one shared object that outlives its Destroy call;
 * others make a new object each time, which the caller has to destroy. The tests tell the two
 * kinds apart by comparing the pointers from two calls.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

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
  // Removed straight after the one call, so that later checks in this process do not fail because
  // of it.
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
  // Both objects are alive at this point, so a reused address cannot be mistaken for a shared
  // object.
  EXPECT_NE(a, b);
  EXPECT_TRUE(a->IsEnd());  // nothing opened: nothing to read
  BYTE buf[16] = {1, 2, 3};
  int len = sizeof(buf);
  // len goes in as the room in the buffer, 16, and comes back as the bytes read, 0. The call still
  // succeeds and clears the buffer: buf[0] was 1.
  EXPECT_EQ(S_OK, a->Read(buf, &len, nullptr, nullptr));
  EXPECT_EQ(0, len);
  EXPECT_EQ(0, buf[0]);
  DestroyAudioDecodeForSteroPCM(a);
  DestroyAudioDecodeForSteroPCM(b);
  IAudioDecodeForPCM* one = nullptr;
  ASSERT_TRUE(CreateAudioDecodeForPCM(&one));
  // A missing file is reported as 0 here and not by the factory; the decoder still has to be
  // destroyed.
  EXPECT_EQ(0, one->InitAndStartDecode(L"/no/such/file.pcm", 1));
  DestroyAudioDecodeForPCM(one);
}

TEST(Exports, OutputAndPlayerAreSingletons) {
  ICantixOutput* output = nullptr;
  ICantixOutput* output2 = nullptr;
  ASSERT_TRUE(CreateCantixOutput(&output));
  ASSERT_TRUE(CreateCantixOutput(&output2));
  EXPECT_EQ(output, output2);
  DestroyCantixOutput(output);  // does nothing: the object lives on
  // Uses the pointer after its Destroy call, which works only because the object is shared and
  // stays alive.
  EXPECT_EQ(S_OK, output->Stop());  // not running
  ICantixPlayer* player = nullptr;
  ICantixPlayer* player2 = nullptr;
  ASSERT_TRUE(CreateCantixPlayer(&player));
  ASSERT_TRUE(CreateCantixPlayer(&player2));
  EXPECT_EQ(player, player2);
  DestroyCantixPlayer(player);  // only stops it
  // The player also stays usable after Destroy; with nothing opened its length is 0.
  EXPECT_EQ(0.0, player->GetDuration());
  SetAVCaptureErrorHandleDelegate(nullptr);  // a no-op by design
}

TEST(Exports, CaptureAndPreviewAreSingletonsDevicesAreMadePerCall) {
  ICantixAVCapture* a = nullptr;
  ICantixAVCapture* b = nullptr;
  ASSERT_TRUE(CreateCantixAVCapture(&a));
  ASSERT_TRUE(CreateCantixAVCapture(&b));
  EXPECT_EQ(a, b);
  DestroyCantixAVCapture(a);  // only stops it
  ICantixPreview* p = nullptr;
  ICantixPreview* q = nullptr;
  ASSERT_TRUE(CreateCantixPreview(&p));
  ASSERT_TRUE(CreateCantixPreview(&q));
  EXPECT_EQ(p, q);
  DestroyCantixPreview(p);
  ICantixDevice* d = nullptr;
  ICantixDevice* e = nullptr;
  ASSERT_TRUE(CreateCantixDevice(&d));
  ASSERT_TRUE(CreateCantixDevice(&e));
  // Devices are separate objects, so each of the two needs its own Destroy call.
  EXPECT_NE(d, e);
  DestroyCantixDevice(d);
  DestroyCantixDevice(e);
}

TEST(Exports, EffectProcessorWrapsTheEffectsLibrary) {
  IAudioEffectProcess* fx = nullptr;
  ASSERT_TRUE(CreateAudioEffectProcess(&fx));
  EXPECT_EQ(S_OK, fx->Init(L"", 44800, 2));  // the live microphone's rate
  EXPECT_EQ(S_OK, fx->SetReverbType(11));
  // Refused values come after a good type was set and must not undo it: the last check needs the
  // reverb on.
  EXPECT_EQ(E_INVALIDARG, fx->SetReverbType(9));
  EXPECT_EQ(E_INVALIDARG, fx->SetKeyShift(13));
  // Filled with values from -1000 to 999, so there is a signal for the reverb to work on.
  static short block[16384];  // 186 ms: longer than the reverb's first echoes
  for (int i = 0; i < 16384; ++i)
    block[i] = static_cast<short>((i * 37) % 2000 - 1000);
  short small[127];
  memcpy(small, block, sizeof(small));
  // Process works in place and takes its length in bytes, not in samples.
  fx->Process(small, sizeof(small));  // 254 bytes: left alone
  EXPECT_EQ(0, memcmp(small, block, sizeof(small)));
  static short wet[16384];
  // A copy is processed, so the dry block is still there to compare with.
  memcpy(wet, block, sizeof(wet));
  fx->Process(wet, sizeof(wet));
  EXPECT_NE(0, memcmp(wet, block, sizeof(wet)));  // the reverb is on
  DestroyAudioEffectProcess(fx);
}

}  // namespace
