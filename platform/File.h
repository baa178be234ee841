// Measuring the update file before it is sent.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Opens path for reading, takes its length and closes it again. On failure returns false
// and a sentence naming the cause with the path in it, e.g. "/x/NRVA.bin was not found.".
// A folder is not a file: it fails as access denied.
bool MeasureFile(const std::string& path, std::uint64_t& length, std::string& error);

}  // namespace platform
