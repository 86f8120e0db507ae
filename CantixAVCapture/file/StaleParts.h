#pragma once
// What a killed output leaves beside the works: "<work>.tmp" (the encoded work before its fast start) and
// "<work>.part" (the fast start's result before its rename), works being ".mp4" and ".m4a" files. The final
// name always holds the old or the complete new work, so these are litter once no output writes them: the next
// output and the client's start-up (which holds the single-instance name) remove them. Any thread.
#include <string>

namespace avfile {

// `target` (a native path) is being written by an output of this process (true) or no longer (false): its
// ".tmp" and ".part" are left alone meanwhile.
void MarkOutputWriting(const std::string& target, bool writing);

// Removes the stale ".mp4.tmp", ".m4a.tmp", ".mp4.part" and ".m4a.part" files of this user in `folder` (not in
// its sub-folders; links are not followed); the number removed.
int SweepStaleOutputParts(const std::string& folder);

}  // namespace avfile
