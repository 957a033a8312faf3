#pragma once
#include <cstdint>
#include <string>

namespace sorbek::map {

// A count of 512-byte sectors as a short size text: ".5KB", "1023.5KB", "1.00MB", "10.0MB",
// "100MB", "1.02GB". Sixty-four bits wide so that the sizes of large volumes cannot wrap.
std::string FormatSize(int64_t sectors);

}  // namespace sorbek::map
