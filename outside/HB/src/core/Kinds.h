#pragma once
// The engine's kinds and objects by layout tag and class id.
#include <HB/HB.h>

#include <string_view>
#include <vector>

#include "core/Element.h"

namespace hb {

// The kind a layout tag names (null: none). <window> picks its kind by the "kind" attribute.
const Kind* KindByTag(std::wstring_view tag);
const Kind* KindByClsid(REFCLSID clsid);
const Kind* WindowKindByName(std::wstring_view name);
// An engine object by class id (kinds and drawing objects); REGDB_E_CLASSNOTREG when the engine has none.
HRESULT CreateBuiltin(REFCLSID clsid, REFIID iid, void** object);
// Every class the engine makes (for Util::Core::RegisterObjectClass).
struct ClassEntry {
  GUID clsid;
  HRESULT (*create)(REFIID iid, void** object);
};
const std::vector<ClassEntry>& BuiltinClasses();

// Kinds of the engine (defined next to their code).
extern const Kind kFrameKind;
extern const Kind kControlKind;
extern const Kind kStandardWinKind;
extern const Kind kPopupWinKind;
extern const Kind kFloatingWinKind;
extern const Kind kHostWinKind;
extern const Kind kMenuKind;
extern const Kind kMenuItemKind;
extern const Kind kBubbleTipKind;
extern const Kind kDropdownKind;
extern const Kind kButtonKind;
extern const Kind kCheckButtonKind;
extern const Kind kRadioGroupKind;
extern const Kind kComboBoxKind;
extern const Kind kEditKind;
extern const Kind kHotKeyKind;
extern const Kind kImageKind;
extern const Kind kProgressKind;
extern const Kind kSliderKind;
extern const Kind kStaticKind;
extern const Kind kRichStaticKind;
extern const Kind kLinkContainerKind;
extern const Kind kStackKind;
extern const Kind kScrollBarKind;
extern const Kind kListViewKind;
extern const Kind kHeaderKind;
extern const Kind kFlashKind;
extern const Kind kAnimationKind;
extern const Kind kWebCtrlKind;

// Creates an engine kind's element directly (no registry), answering `iid`.
HRESULT CreateElementOfKind(const Kind* kind, REFIID iid, void** object);

}  // namespace hb
