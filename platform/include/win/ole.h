#pragma once
// OLE beyond the COM core of win/com.h: what hosts of embedded objects call.
#include <win/com.h>

// The class of a ProgID: the default value of HKEY_CLASSES_ROOT\<ProgID>\CLSID in our registry. Not registered,
// or no braced CLSID there: CO_E_CLASSSTRING (and CLSID_NULL). A null or empty ProgID: E_INVALIDARG.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
