#pragma once
// How the engine tells its callers what happens: element events to event listeners, message records to message
// listeners and handlers, element destruction to destroy listeners.
//
// Dispatch of one record to its target element (the UI thread, inside the window's message loop):
//   1. pre-listeners (IHBMessageListener::PreMessage) of every element from the root (the window) down to the
//      target, each element's listeners in the order they were added;
//   2. message handlers (IHBMessageHandler::OnMessage) of the elements from the target up to the root (custom
//      controls are handlers; the engine's own kinds answer without handling);
//   3. the target's default behaviour (IHBMessageHandler::OnDefaultMessage of the target): a button's press, an
//      edit's typing, a window's close;
//   4. post-listeners (IHBMessageListener::OnMessage) from the target up to the root.
// A listener or handler that sets *pbHandled stops steps 1-3 (post-listeners still see the record, handled);
// one that sets *pbDefault to FALSE only skips step 3. *plResult is the record's answer (for records made from
// window messages, the window procedure's result).
// The engine synthesises records of its own: 102/103 as the pointer enters and leaves elements, 109 and event
// 4099 for a left press and release on one element, 1003 as the keyboard focus moves, 111 to set the cursor,
// 1108/1110 when an element or an ancestor is hidden or shown, 1101 when an element's size changes, 912/913/915/
// 928/930/935/940/941 from the window's own messages, and 901 while painting.
//
// Lifetime: listeners are held with one reference while added. A listener removed while an event or record is
// being delivered is not called again for it; an element destroyed while a record is dispatched to it is not
// touched again (the dispatch stops at it).
#include <Common/NVData.h>
#include <HB/HBDefs.h>
#include <win/com.h>

struct IHBElement;
struct IHBFrame;

// ---- Element events ---------------------------------------------------------------------------------------------

struct IHBEventListener : public IUnknown {
  // Event `eventId` of `sender` (the element as its callers see it: a custom control, not its base object).
  STDMETHOD(OnEvent)(DWORD eventId, IHBElement* sender, INVData* data) = 0;
  // A named event (IHBEventSupporter::FireNamedEvent).
  STDMETHOD(OnNamedEvent)(LPCSTR name, IHBElement* sender, INVData* data) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBEventListener, "{78B5F698-78D3-46F0-8834-E70176D03440}")

// Every element answers it. Listeners of one id are called in the order they were added; adding a listener that
// is there already keeps one entry.
struct IHBEventSupporter : public IUnknown {
  STDMETHOD(AddEventListener)(DWORD eventId, IHBEventListener* listener) = 0;
  // S_FALSE when it was not there.
  STDMETHOD(RemoveEventListener)(DWORD eventId, IHBEventListener* listener) = 0;
  STDMETHOD(AddNamedEventListener)(LPCSTR name, IHBEventListener* listener) = 0;
  STDMETHOD(RemoveNamedEventListener)(LPCSTR name, IHBEventListener* listener) = 0;
  // Removes the listener from every id and name.
  STDMETHOD(RemoveListenerFromAll)(IHBEventListener* listener) = 0;
  STDMETHOD(HasEventListener)(DWORD eventId, BOOL* has) = 0;
  STDMETHOD(GetEventListenerCount)(DWORD eventId, LONG* count) = 0;
  // While disabled, FireEvent and FireNamedEvent call nobody (S_FALSE).
  STDMETHOD(EnableEvents)(BOOL enable) = 0;
  // Calls every listener of the id with the element as sender and `data` (may be null).
  STDMETHOD(FireEvent)(DWORD eventId, INVData* data) = 0;
  STDMETHOD(FireNamedEvent)(LPCSTR name, INVData* data) = 0;
  // Fires later on the UI thread (the data object is kept until then).
  STDMETHOD(PostEvent)(DWORD eventId, INVData* data) = 0;
  STDMETHOD(GetEventsEnabled)(BOOL* enabled) = 0;
  STDMETHOD(RemoveAllEventListeners)() = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBEventSupporter, "{6CCBBC7B-5C0A-49AA-B199-6733FDCD7DD4}")

// ---- Destruction ------------------------------------------------------------------------------------------------

struct IHBElementDestroyListener : public IUnknown {
  // The element is being destroyed (its children first); it is still usable during the call.
  STDMETHOD(OnElementDestroy)(IHBElement* element) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBElementDestroyListener, "{D9C51A6E-0E5B-4A58-9F1C-2B7B0F6D3A41}")

// ---- Message records --------------------------------------------------------------------------------------------

// A listener added to an element's IHBMessageSupporter sees the records aimed at that element and at its
// descendants; `frame` is the record's target.
struct IHBMessageListener : public IUnknown {
  // After dispatch (step 4).
  STDMETHOD(OnMessage)(IHBFrame* frame, tagBaseArg* arg, BOOL* pbHandled, LRESULT* plResult, BOOL* pbDefault) = 0;
  // Before dispatch (step 1).
  STDMETHOD(PreMessage)(IHBFrame* frame, tagBaseArg* arg, BOOL* pbHandled, LRESULT* plResult, BOOL* pbDefault) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBMessageListener, "{5B2E46C7-7A8C-4B3E-B4E6-8E2C6A9D1F03}")

// Every frame answers it.
struct IHBMessageSupporter : public IUnknown {
  STDMETHOD(AddMessageListener)(IHBMessageListener* listener) = 0;
  // S_FALSE when it was not there.
  STDMETHOD(RemoveMessageListener)(IHBMessageListener* listener) = 0;
  STDMETHOD(RemoveAllMessageListeners)() = 0;
  STDMETHOD(GetMessageListenerCount)(LONG* count) = 0;
  STDMETHOD(HasMessageListener)(IHBMessageListener* listener, BOOL* has) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBMessageSupporter, "{85675A56-F6F5-4D26-8334-888FF31DDE43}")

// The element's own part in the dispatch (steps 2 and 3). Every frame answers it; a custom control replaces it
// and passes what it does not handle to its base object.
struct IHBMessageHandler : public IUnknown {
  // Step 2: `frame` is the record's target; dwFlags HBMSGF_TARGET when that is this element.
  STDMETHOD(OnMessage)(IHBFrame* frame, tagBaseArg* arg, BOOL* pbHandled, LRESULT* plResult, DWORD dwFlags) = 0;
  // Step 3, called on the target only: the kind's default behaviour.
  STDMETHOD(OnDefaultMessage)(IHBFrame* frame, tagBaseArg* arg, BOOL* pbHandled, LRESULT* plResult,
                              DWORD dwFlags) = 0;
  // The message ids the handler wants (0: all of them).
  STDMETHOD(GetMessageMask)(DWORD* mask) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBMessageHandler, "{24A92AD1-D975-4DA9-91B8-9E9DA9EA9C3B}")

// Measuring: the size the element (or a texture object) wants. A hint of -1 means none.
struct IHBCalcSizeSupporter : public IUnknown {
  STDMETHOD(CalcSize)(LONG cxHint, LONG cyHint, SIZE* size) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBCalcSizeSupporter, "{6AD9DE48-EFF6-4432-B542-339A62B03E5E}")

// A text picture of the object for logs and tests (one line per element: kind, name, rectangle, state, text).
struct INVDump : public IUnknown {
  STDMETHOD(Dump)(BSTR* text) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(INVDump, "{9294FFA1-C82F-22B5-382C-AA0C9FC6299C}")
