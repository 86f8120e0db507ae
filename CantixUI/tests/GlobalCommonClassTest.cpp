/*
 * Checks that GlobalCommonClass hands out one shared object for each of the service types 1 to 4,
 * and one global player. GetGlobalClass makes a missing object, FindGlobalClass just looks, and
 * SetGlobalClass stores one made elsewhere. The registry is a single instance for the process, so
 * the fixture empties it with UnInit before and after each test.
 */
#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/CZLPAutoLock.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>
#include <ZLNetwork/ZLNetworkWrapper.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "LogCapture.h"

namespace {

class GlobalClass : public ::testing::Test {
 protected:
  void SetUp() override { GlobalCommonClass::GetInstance()->UnInit(); }
  void TearDown() override { GlobalCommonClass::GetInstance()->UnInit(); }
};

}  // namespace

TEST_F(GlobalClass, EachTypeIsMadeOnceAndTheStatusManagerIsTheOneOfCreateStatusMgrHost) {
  GlobalCommonClass* registry = GlobalCommonClass::GetInstance();
  EXPECT_EQ(registry->FindGlobalClass(GlobalCommonClass::kStatusMgr), nullptr);
  void* manager = registry->GetGlobalClass(GlobalCommonClass::kStatusMgr);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(registry->GetGlobalClass(4), manager);
  IStatusMgrHost* created = nullptr;
  ASSERT_EQ(CreateStatusMgrHost(&created), 1);
  EXPECT_EQ(static_cast<void*>(created), manager);

  std::set<void*> hosts;
  for (int type : {1, 2, 3}) {
    void* host = registry->GetGlobalClass(type);
    ASSERT_NE(host, nullptr) << type;
    EXPECT_EQ(registry->GetGlobalClass(type), host) << type;
    hosts.insert(host);
  }
  EXPECT_EQ(hosts.size(), 3u);
  ZLNetwork::IZLNetworkDL* dl = nullptr;
  ASSERT_EQ(CreateZLNetworkDLHost(&dl), 1);
  EXPECT_EQ(static_cast<void*>(dl), registry->GetGlobalClass(GlobalCommonClass::kDownloadHost));

  // 0 and 5 lie just outside the known types 1 to 4 and give null.
  EXPECT_EQ(registry->GetGlobalClass(0), nullptr);
  EXPECT_EQ(registry->GetGlobalClass(5), nullptr);
}

TEST_F(GlobalClass, UnInitDestroysTheServicesAndALaterRequestMakesThemAgain) {
  GlobalCommonClass* registry = GlobalCommonClass::GetInstance();
  auto* manager = static_cast<IStatusMgrHost*>(registry->GetGlobalClass(4));
  ASSERT_NE(manager, nullptr);
  manager->put_SessionValue1(5);
  registry->GetGlobalClass(1);
  registry->UnInit();
  EXPECT_EQ(registry->FindGlobalClass(4), nullptr);
  EXPECT_EQ(registry->FindGlobalClass(1), nullptr);
  auto* again = static_cast<IStatusMgrHost*>(registry->GetGlobalClass(4));
  ASSERT_NE(again, nullptr);
  // Starts at -1 so the last check can show that a getter without a value leaves its argument
  // alone.
  int value = -1;
  EXPECT_EQ(again->get_SessionValue1(&value), S_FALSE) << "a new manager: the old one's values are gone";
  EXPECT_EQ(value, -1);
}

TEST_F(GlobalClass, WindowsThatStoreTheManagerThemselvesAndManyThreadsAtOnce) {
  GlobalCommonClass* registry = GlobalCommonClass::GetInstance();
  {
    // The lock covers both the look and the store, so no other thread that takes it can store a
    // manager in between. The block releases it before the threads below start.
    CZLPAutoLock<CZLPCritSec> hold(&registry->GetLock());
    if (!registry->FindGlobalClass(4)) {
      IStatusMgrHost* made = nullptr;
      ASSERT_EQ(CreateStatusMgrHost(&made), 1);
      registry->SetGlobalClass(4, made);
    }
  }
  void* stored = registry->FindGlobalClass(4);
  ASSERT_NE(stored, nullptr);
  std::vector<std::thread> threads;
  // The vector has its full size before the first thread starts, and each thread writes to its own
  // slot, so the results need no lock.
  std::vector<void*> got(8);
  // i % 4 + 1 runs through 1, 2, 3, 4 twice, so two threads ask for each type at about the same
  // time.
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = registry->GetGlobalClass(int(i % 4) + 1); });
  for (auto& t : threads)
    t.join();
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], registry->GetGlobalClass(int(i % 4) + 1));
  EXPECT_EQ(registry->GetGlobalClass(4), stored);
}

TEST_F(GlobalClass, TheGlobalPlayerIsTheEnginesOneMadeOnFirstUse) {
  GlobalCommonClass* registry = GlobalCommonClass::GetInstance();
  LogCapture log;
  ICantixPlayer* player = registry->GetGlobalPlayer();
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(registry->GetGlobalPlayer(), player);
  ICantixPlayer* engines = nullptr;
  ASSERT_EQ(CreateCantixPlayer(&engines), 1);
  EXPECT_EQ(engines, player);
  EXPECT_EQ(player->GetDuration(), 0.0);  // nothing open
  EXPECT_FALSE(log.HasPart(L"m_pGlobalPlayer"));
  registry->UnInit();  // closes it; a later request gives the engine's player again
  // Unlike the services, which are made anew after UnInit, the player is the engine's own and
  // comes back as the same object.
  EXPECT_EQ(registry->GetGlobalPlayer(), player);
}
