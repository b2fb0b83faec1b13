#pragma once
// The engine's own pictures, drawn in code so that no image file has to
// travel with the program.

#include <wx/bitmap.h>
#include <wx/icon.h>

namespace qev {

wxBitmap DrawSplash();  // 400 x 240
wxIcon DrawEngineIcon();  // 32 x 32

}  // namespace qev
