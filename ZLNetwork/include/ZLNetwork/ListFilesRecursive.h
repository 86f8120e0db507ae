#pragma once
// Lists the files of a folder (full paths) into `out`, descending into sub-folders whose names do not begin with
// "." when `descend` is set. A null pattern means "*.*". False for a missing folder or an unreadable search.
#include <string>
#include <vector>

bool ListFilesRecursive(const wchar_t* folder, const wchar_t* pattern, bool descend, std::vector<std::wstring>& out);
