#pragma once
// Accessibility objects: IAccessible with the roles, states, selection flags and object events that controls
// report. Only the declarations: there is no accessibility runtime here, and no bridge to a Linux screen reader;
// a control hands its IAccessible to whoever asks the element engine for it.
#include <win/com.h>

#define CHILDID_SELF 0

#define ROLE_SYSTEM_LIST 0x21
#define ROLE_SYSTEM_LISTITEM 0x22

#define STATE_SYSTEM_SELECTED 0x00000002
#define STATE_SYSTEM_FOCUSED 0x00000004
#define STATE_SYSTEM_INVISIBLE 0x00008000
#define STATE_SYSTEM_FOCUSABLE 0x00100000

#define SELFLAG_TAKEFOCUS 0x1
#define SELFLAG_TAKESELECTION 0x2
#define SELFLAG_EXTENDSELECTION 0x4
#define SELFLAG_ADDSELECTION 0x8
#define SELFLAG_REMOVESELECTION 0x10

#define EVENT_OBJECT_FOCUS 0x8005
#define EVENT_OBJECT_SELECTION 0x8006
#define EVENT_OBJECT_SELECTIONADD 0x8007
#define EVENT_OBJECT_SELECTIONREMOVE 0x8008
#define EVENT_OBJECT_DESCRIPTIONCHANGE 0x800D

struct IAccessible : public IDispatch {
  STDMETHOD(get_accParent)(IDispatch** ppdispParent) = 0;
  STDMETHOD(get_accChildCount)(long* pcountChildren) = 0;
  STDMETHOD(get_accChild)(VARIANT varChild, IDispatch** ppdispChild) = 0;
  STDMETHOD(get_accName)(VARIANT varChild, BSTR* pszName) = 0;
  STDMETHOD(get_accValue)(VARIANT varChild, BSTR* pszValue) = 0;
  STDMETHOD(get_accDescription)(VARIANT varChild, BSTR* pszDescription) = 0;
  STDMETHOD(get_accRole)(VARIANT varChild, VARIANT* pvarRole) = 0;
  STDMETHOD(get_accState)(VARIANT varChild, VARIANT* pvarState) = 0;
  STDMETHOD(get_accHelp)(VARIANT varChild, BSTR* pszHelp) = 0;
  STDMETHOD(get_accHelpTopic)(BSTR* pszHelpFile, VARIANT varChild, long* pidTopic) = 0;
  STDMETHOD(get_accKeyboardShortcut)(VARIANT varChild, BSTR* pszKeyboardShortcut) = 0;
  STDMETHOD(get_accFocus)(VARIANT* pvarChild) = 0;
  STDMETHOD(get_accSelection)(VARIANT* pvarChildren) = 0;
  STDMETHOD(get_accDefaultAction)(VARIANT varChild, BSTR* pszDefaultAction) = 0;
  STDMETHOD(accSelect)(long flagsSelect, VARIANT varChild) = 0;
  STDMETHOD(accLocation)(long* pxLeft, long* pyTop, long* pcxWidth, long* pcyHeight, VARIANT varChild) = 0;
  STDMETHOD(accNavigate)(long navDir, VARIANT varStart, VARIANT* pvarEndUpAt) = 0;
  STDMETHOD(accHitTest)(long xLeft, long yTop, VARIANT* pvarChild) = 0;
  STDMETHOD(accDoDefaultAction)(VARIANT varChild) = 0;
  STDMETHOD(put_accName)(VARIANT varChild, BSTR szName) = 0;
  STDMETHOD(put_accValue)(VARIANT varChild, BSTR szValue) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IAccessible, "{618736E0-3C3D-11CF-810C-00AA00389B71}")
