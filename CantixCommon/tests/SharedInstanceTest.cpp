/*
 * Checks lookup and creation of objects by name, where letter case does not matter.
 * GetSharedInstance gives callers one object per name until ReleaseSharedInstance, while
 * CreateInstance hands out references that the caller returns with Release. Whether two created
 * references are one object depends on the name: MemoryFS is shared between its holders,
 * ConfigInfo is not.
 */
#include <gtest/gtest.h>

#include <CantixCommon/IAbstractFS.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/IFSFactory.h>
#include <CantixCommon/SharedInstance.h>

#include <thread>
#include <vector>

namespace {

TEST(SharedInstance, NamesWithoutCaseAreOneSharedStore) {
  void* a = melodex::GetSharedInstance("ConfigInfo");
  void* b = melodex::GetSharedInstance("configinfo");
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(1, melodex::IsShareInstanceExit("CONFIGINFO"));
  EXPECT_EQ(a, melodex::GetSharedInstance_ConfigInfo());
}

TEST(SharedInstance, UnknownNamesMakeNothing) {
  EXPECT_EQ(nullptr, melodex::GetSharedInstance("NoSuchThing"));
  EXPECT_EQ(0, melodex::IsShareInstanceExit("NoSuchThing"));
  EXPECT_EQ(nullptr, melodex::CreateInstance(nullptr));
}

TEST(SharedInstance, ThreadsAskingAtOnceGetOneObject) {
  // Sized before the threads start, so each thread writes only its own element and the vector
  // needs no lock.
  std::vector<void*> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = melodex::GetSharedInstance("ErrorReport"); });
  for (auto& t : threads)
    t.join();
  for (void* p : got)
    EXPECT_EQ(got[0], p);
  melodex::ReleaseSharedInstance();
  EXPECT_EQ(0, melodex::IsShareInstanceExit("ErrorReport"));
}

TEST(SharedInstance, MemoryFSIsOneObjectUntilTheLastRelease) {
  IAbstractFS* a = static_cast<IAbstractFS*>(melodex::CreateInstance("MemoryFS"));
  IAbstractFS* b = static_cast<IAbstractFS*>(melodex::CreateInstance("memoryfs"));
  EXPECT_EQ(a, b);
  void* f = a->Open("kept/in/memory", "wb", 2);
  a->Write(f, "x", 1);
  a->Close(f);
  // Both references must be released before the stored file disappears; while one is held, the
  // layer and its contents live on.
  a->Release();
  b->Release();
  IFSFactory* factory = static_cast<IFSFactory*>(melodex::CreateInstance("FSFactory"));
  IAbstractFS* fresh = factory->GetMemoryFS();
  EXPECT_EQ(nullptr, fresh->Open("kept/in/memory", "rb", 2));  // a new, empty layer
  fresh->Release();
  EXPECT_NE(nullptr, factory->GetModuleInstance());
  factory->Release();
}

TEST(SharedInstance, TwoCreatedStoresAreIndependent) {
  IConfigInfo* a = static_cast<IConfigInfo*>(melodex::CreateInstance("ConfigInfo"));
  IConfigInfo* b = static_cast<IConfigInfo*>(melodex::CreateInstance("ConfigInfo"));
  EXPECT_NE(a, b);
  a->SetString(L"d", L"k", L"v");
  EXPECT_FALSE(b->GetString(L"d", L"k", nullptr));
  // With saving disabled, the value set above stays out of the stored file that later ConfigInfo
  // objects load.
  a->SetSaveDisabled(TRUE);
  b->SetSaveDisabled(TRUE);
  a->Release();
  b->Release();
}

}  // namespace
