#pragma once

namespace melodex {

// Takes the data-file key from its setting once per process: the REG_SZ value "DataFileKey" (16 characters) or
// REG_BINARY (16 bytes) under HKEY_CURRENT_USER\SOFTWARE\Norvane\Vocora. Without a valid value the key stays at
// its default, the value every stored file so far was written with.
void LoadDataFileKeySetting();

}  // namespace melodex
