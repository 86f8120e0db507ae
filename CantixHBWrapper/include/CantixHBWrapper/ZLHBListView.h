#pragma once
// The layer's own list view element: the engine's list view under a class id and interface of this layer, by
// which the list view wrapper recognises the lists it drives. It adds no behaviour to the list.
#include <CantixHBWrapper/HBCustomListView.h>

inline constexpr GUID CLSID_CZLHBListView = win::GuidFromLiteral("{EA3E18BD-AAAA-4E89-858F-775EE36379B5}");

struct IZLHBListView : public IHBListView {};
VOCORA_DECLARE_INTERFACE_IID(IZLHBListView, "{B6EBA524-C861-4543-B77E-F676F824F7D2}")

class CZLHBListView : public THBCustomListView<IZLHBListView, IHBListView> {
  using ListView = THBCustomListView<IZLHBListView, IHBListView>;

 public:
  // The base's initialisation; S_OK whatever it answered.
  STDMETHODIMP Create(IHBElement* parent, INVData* initData) override {
    ListView::Create(parent, initData);
    return S_OK;
  }
  // The base reads the attributes (also a null object); S_FALSE for a null one, else S_OK.
  STDMETHODIMP LoadAttributes(INVData* attributes) override {
    ListView::LoadAttributes(attributes);
    return attributes ? S_OK : S_FALSE;
  }
};
