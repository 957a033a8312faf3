#pragma once
#include <string>

#include "platform/toolkit/font.h"
#include "platform/toolkit/raster_picture.h"

namespace sorbek::ui {

// The toolbar's pictures, drawn in code. Each button has an icon in three looks.
enum class ToolbarIcon { kDefrag, kListFragments, kPrevious, kNext, kCheck, kStop };
enum class IconLook { kEnabled, kDisabled, kPressed };

inline constexpr int kIconSide = 32;

toolkit::RasterPicture DrawToolbarIcon(ToolbarIcon icon, IconLook look);
// A caption strip under an icon: the text centred on the button face.
toolkit::RasterPicture DrawToolbarCaption(const std::string& text, int width, int height,
                                          toolkit::TextRenderer& renderer);

}  // namespace sorbek::ui
