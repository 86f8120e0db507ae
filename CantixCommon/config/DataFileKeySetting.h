#pragma once
// LoadDataFileKeySetting is declared beside the key it sets.
#include <CantixCommon/Tea.h>
