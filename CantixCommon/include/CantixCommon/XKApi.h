#pragma once
// The instant-messaging client's interop. The client publishes an automation server (class CLSID_XKApi, reached
// with CoCreateInstance through HKEY_CLASSES_ROOT) that lists the accounts signed in on this machine; these
// functions read them and call on them. No program of this system calls them: they are exported for companions.
// Where no server is registered (the normal case here) every call fails and logs why. Each call initialises COM
// on the calling thread for its own length (balanced), so any thread may call; nothing is kept between calls.
//
// The server's object model (members are IDispatch names, matched without case):
//   creator (IDispatch)   "Count" (get, VT_I4): the number of accounts;
//                         "Account" (get, index VT_I4 from 0): the account (VT_DISPATCH);
//                         "CreateParams" (method): a new, empty IXKParams (VT_UNKNOWN).
//   account (IDispatch, also answering IXKParams)
//                         "Nick" (get, VT_BSTR), "Face" (get, VT_I4), "Stat" (get, VT_I4: 20 is signed out);
//                         "GetObject" (method, name VT_BSTR): one of the account's objects (VT_DISPATCH);
//                         values "UUin" (VT_UI4) or "Uin" (VT_I4), "ProcessID" (VT_UI4), "Version" (VT_BSTR).
//   object (IDispatch)    "Call" (method, function VT_BSTR, params VT_UNKNOWN): reads its arguments from the
//                         IXKParams and puts its results there.
//     "StatLogicObj"      "GetSignature": in "SignatureType" (VT_I4, 0 for the text), out "Signature" (VT_BSTR).
//     "RichStatus", "RichStatusInternational" (an international client offers only the latter)
//                         "SetRichStatus": in "RSID" (VT_UI4), "RSData" (VT_BSTR).
#include <win/com.h>
#include <win/text.h>

#include <vector>

// The named values of an account, and the arguments and results of an object's "Call".
struct IXKParams : public IUnknown {
  // A copy of the value into *value (which must come empty); DISP_E_MEMBERNOTFOUND when there is none.
  STDMETHOD(GetValue)(LPCOLESTR name, VARIANT* value) = 0;
  // Keeps a copy of the value under the name (replacing one kept before).
  STDMETHOD(SetValue)(LPCOLESTR name, const VARIANT* value) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IXKParams, "{6B1C3F0A-52D4-4E8B-9A77-3C0E51D2A9F4}")

inline constexpr GUID CLSID_XKApi = win::GuidFromLiteral("{A3E7C2B4-1F58-4D0A-B6E9-7D24C81F05B3}");

namespace ZL {

// The state of a signed-out account: such accounts are not listed as online.
inline constexpr int kXKStateOffline = 20;
// At most this many online accounts are listed.
inline constexpr size_t kXKMaxOnline = 10;

struct XKInfo {
  unsigned long uin = 0;  // the account number
  CString nick;
  int face = 0;
  int state = 0;
};

// Orders by account number.
bool SortByXKUin(const XKInfo& a, const XKInfo& b);

// Empties `accounts`, then lists the accounts whose state is not 20 in the server's order, at most 10, and sorts
// them by number. An account whose values cannot be read is left out. False when the server cannot be reached.
bool EnumOnlineXK(std::vector<XKInfo>& accounts);
// The account's number (GetXKUin of its IXKParams), "Nick", "Face" and "Stat". False (info unchanged) when one
// cannot be read.
bool GetXKInfo(IDispatch* account, XKInfo& info);
// The same for the account with number `uin`, whatever its state.
bool GetXKInfo(unsigned uin, XKInfo& info);
// "UUin" when it is VT_UI4; else "Uin", which must be VT_I4 (read as its 32 bits unsigned). False otherwise.
bool GetXKUin(IXKParams* params, unsigned long& uin);
// The account's signature text; empty when it has none or cannot be read.
CString GetXKSignature(unsigned uin);
// The first online account's number (the smallest of EnumOnlineXK); 0 when there is none.
unsigned FindFirstXK();
// The process id of the client the account is signed in with; 0 when unknown.
DWORD GetXKProcessID(unsigned uin);
// That client's version text; empty when unknown.
CString GetRunningXKVersion(unsigned uin);
// The online account numbers as one text: "%u" for the first, then "%s,%u" for each further one. False (and
// the text empty) when there is none.
bool GetXKAPIUinStr(CString& uins);
// Sets the account's rich status through its "RichStatus" object, or its "RichStatusInternational" object when
// it offers only that one; each step is logged with the prefix "[%u]CallRichStatue" (the account number).
bool CallXKAPIRichStatue(unsigned uin, unsigned rsid, const CString& rsData);

}  // namespace ZL
