#pragma once
#include <string>

#include "platform/toolkit/raster_picture.h"

namespace sorbek::headless {

// Writes the picture as a PNG file. The file is replaced only once the whole image is
// written, so a failure never leaves a partial file behind. On failure answers false and,
// when `error` is given, a message for the user.
bool SavePicturePng(const toolkit::RasterPicture& picture, const std::string& path,
                    std::string* error = nullptr);

}  // namespace sorbek::headless
