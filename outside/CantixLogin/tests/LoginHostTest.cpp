/*
 * Creates the login host from its library file, calls it as a client would, and checks the results
 * against the process-wide record, the captured log and the thread's message queue. It then asks
 * the same file for a class it does not serve.
 */
#include <CantixCommon/ZLFileApi.h>
#include <CantixLogin/LoginHost.h>
#include <gtest/gtest.h>
#include <testing/TestHome.h>
#include <win/text.h>

#include "CantixInterface_Common.h"
#include "LogCapture.h"

namespace {

std::wstring LoginFile() {
  return win::Utf8ToWide(vocora::testing::ProgramDir() + "/CantixLogin.dll");
}

TEST(CantixLogin, TheHostComesFromTheFileLogsAndRecordsAndPostsNothing) {
  ILoginHost* host = nullptr;
  ASSERT_EQ(ZL::CreateObjectFromFile(LoginFile().c_str(), nullptr, CLSID_CantixLoginHost, IID_ILoginHost,
                                     reinterpret_cast<void**>(&host)),
            S_OK);
  // The record is never reset within the process, so the counts are compared as differences.
  CantixLoginRecord before{};
  CantixLogin_GetRecord(&before);
  LogCapture log;
  MSG queued;
  EXPECT_EQ(host->ShowLogin(), S_OK);
  EXPECT_EQ(host->OnExit(1), S_OK);
  EXPECT_FALSE(PeekMessageW(&queued, nullptr, 0, 0, PM_NOREMOVE)) << "nothing is posted to the caller";
  CantixLoginRecord after{};
  CantixLogin_GetRecord(&after);
  EXPECT_EQ(after.showLoginCalls, before.showLoginCalls + 1);
  EXPECT_EQ(after.exitCalls, before.exitCalls + 1);
  EXPECT_EQ(after.lastExitReason, 1);
  EXPECT_TRUE(log.Has(L"CLoginHost::ShowLogin()"));
  EXPECT_TRUE(log.Has(L"CLoginHost::OnExit(), reason = 1"));
  // Creation gave exactly one reference, so this deletes the host.
  EXPECT_EQ(host->Release(), 0u);

  // Starts non-null, so the null check below proves that the failed call cleared it.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(ZL::CreateObjectFromFile(LoginFile().c_str(), nullptr, CLSID_CantixUICore, IID_ILoginHost, &other),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(other, nullptr);
}

}  // namespace
