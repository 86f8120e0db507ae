// The bridge getters of the common library and the page's external object against the real bridge.
#include <gtest/gtest.h>
#include <win/oleauto.h>

#include "BridgeTestSupport.h"
#include "CExternalDisp.h"
#include "CantixInterface_Common.h"

namespace {

using bridgetest::AdvisedServer;
using bridgetest::RecordingSink;
using bridgetest::UiThread;

VARIANT I4(LONG n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}

// COM passes arguments last first, so v[0] is the page's second argument (the number) and v[1] its
// first (the text). params points into this object's own array, so a copied Args would still refer
// to the original's. The variants are copied shallowly and never cleared; a BSTR stays with its
// owner.
struct Args {
  VARIANT v[3];
  DISPPARAMS params{};
  Args(VARIANT number, VARIANT text) {
    v[0] = number, v[1] = text;
    params.rgvarg = v;
    params.cArgs = 2;
  }
};

}  // namespace

TEST(BridgeGetters, TheBridgeObjectsAreMadeOnceAndLent) {
  // The getters lend their pointers, so nothing here is released.
  ICantixApiCli* first = nullptr;
  ICantixApiCli* second = nullptr;
  ASSERT_EQ(Cantix::GetICantixApiCli(&first), S_OK);
  ASSERT_EQ(Cantix::GetICantixApiCli(&second), S_OK);
  EXPECT_EQ(first, second);
  ICCantixApiSvr* svr = nullptr;
  ICCantixApiSvr* svrAgain = nullptr;
  ASSERT_EQ(Cantix::GetICCantixApiSvr(&svr), S_OK);
  ASSERT_EQ(Cantix::GetICCantixApiSvr(&svrAgain), S_OK);
  EXPECT_EQ(svr, svrAgain);
  EXPECT_NE(static_cast<void*>(svr), static_cast<void*>(first));
}

// The page calls "ClientInterfaceForWeb"; the command reaches the client's sink with the page's identifier.
TEST(BridgeGetters, APageCommandThroughTheExternalObjectReachesTheClient) {
  // Must be declared before advised: destruction runs in reverse, and ~AdvisedServer still needs
  // the message loop to unadvise.
  UiThread ui;
  ICCantixApiSvr* svr = nullptr;
  ASSERT_EQ(Cantix::GetICCantixApiSvr(&svr), S_OK);  // lent: not released
  AdvisedServer advised(ui, svr);
  ASSERT_TRUE(advised.advised());
  // Becomes the identifier of each event this page causes, which is how the client tells pages
  // apart.
  int page = 17;
  CExternalDisp disp(page);
  const wchar_t* names[] = {L"ClientInterfaceForWeb", L"NoSuchName", L"Close", L"close"};
  DISPID ids[4] = {};
  // One unknown name fails the whole call, yet the known names still get their ids and the others
  // -1. Matching is case-sensitive: "Close" is 2, "close" is not found.
  EXPECT_EQ(disp.GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(names), 4, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 7);
  EXPECT_EQ(ids[1], -1);
  EXPECT_EQ(ids[2], 2);
  EXPECT_EQ(ids[3], -1);
  EXPECT_EQ(disp.GetIDsOfNames(IID_NULL, nullptr, 0, 0, nullptr), S_OK);
  IDispatch* asDispatch = nullptr;
  ASSERT_EQ(disp.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&asDispatch)), S_OK);
  EXPECT_EQ(asDispatch->Release(), 0u);  // the count reaches 0, the object lives on: its owner holds it
  CComBSTR cmd(L"{\"cmd\":\"StartCantix\",\"data\":{\"mid\":\"001\"}}");
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  // Borrowed from cmd, which frees the string; clearing the variant as well would free it twice.
  text.bstrVal = cmd;
  Args call(I4(1), text);
  EXPECT_EQ(disp.Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &call.params, nullptr, nullptr, nullptr), S_OK);
  // The event is recorded on the UI thread, so wait for it. WaitFor also returns when its limit
  // runs out, which is why the size is asserted next.
  std::vector<RecordingSink::Event> events = advised.sink()->WaitFor(1);
  ASSERT_EQ(events.size(), 1u);
  // 17 comes from the page object; the 1 in the call only selects the kind of request.
  EXPECT_EQ(events[0].identifier, 17);
  EXPECT_EQ(events[0].text, L"{\"cmd\":\"StartCantix\",\"data\":{\"mid\":\"001\"}}");
  EXPECT_EQ(events[0].thread, ui.Id());
  // Number 2 is accepted but fires no event, while 3 is refused.
  Args log(I4(2), text);
  EXPECT_EQ(disp.Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &log.params, nullptr, nullptr, nullptr), S_OK);
  Args other(I4(3), text);
  EXPECT_EQ(disp.Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &other.params, nullptr, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(disp.Invoke(7, IID_NULL, 0, DISPATCH_PROPERTYGET, &call.params, nullptr, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(disp.Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &call.params, nullptr, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(disp.Invoke(7, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), E_FAIL);
  Args three(I4(1), text);
  three.params.cArgs = 3;
  // Args fills only two of its three slots, so the third needs a value before Invoke may look at
  // it.
  three.v[2] = I4(0);
  EXPECT_EQ(disp.Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &three.params, nullptr, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  // The page is outside code: a text where the number belongs, or a number where the text belongs, is refused.
  UINT argErr = 99;
  // argErr receives the index into the reversed array: 0 for the number, 1 for the text. With both
  // swapped, index 0 is the one reported.
  Args swapped(text, I4(1));
  EXPECT_EQ(disp.Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &swapped.params, nullptr, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);
  Args numberTwice(I4(1), I4(1));
  EXPECT_EQ(disp.Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &numberTwice.params, nullptr, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u);
  // The destructor calls Unadvise again, which does nothing more because advised_ is already false
  // and the connection point is empty.
  advised.Unadvise();
  EXPECT_EQ(disp.Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &call.params, nullptr, nullptr, nullptr), E_FAIL)
      << "no bridge window once the client let go";
  // AdvisedServer keeps its own reference to the sink, so the events can still be read after
  // Unadvise.
  EXPECT_EQ(advised.sink()->Events().size(), 1u) << "a log request and refused calls are not commands";
}
