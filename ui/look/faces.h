#pragma once
// qevUI's own art, drawn in code the first time each picture is asked for
// and kept for the life of the toolkit (rows redraw often): button faces,
// row pictures, the expand buttons, the activity indicator and the window
// icon. Every colour comes from one palette of blues, greens and greys with
// a few accents, chosen to read on the panels' fills (RGB 240,240,255;
// 230,230,255; 255,255,160; 240,240,240).
//
// GUI thread only, between the toolkit's start and its clean-up.

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/iconbndl.h>

#include "ui/look/face.h"

namespace qev {

// 16 by 16 with alpha: the glyph on a transparent ground, so that the panel's
// fill shows through. The marked face sits on a lit amber disc.
wxBitmap FaceBitmap(Face face, bool marked);

// A framed picture (one pixel of RGB 128,128,128 round a coloured ground),
// `size` pixels square: 50, or 26 for small rows. kNone gives an invalid
// bitmap.
wxBitmap PictureBitmap(PictureKind kind, int size);

// The thin expand buttons: 6 by 50 for the chat pane's, 50 by 6 for the
// info area's, with an arrow pointing the way the pane will move.
wxBitmap ExpandBitmap(ExpandFace face);

// One 50 by 50 frame of the activity indicator, a ring of dots with the lit
// one a step further round each frame; `frame` wraps round kActivityFrames.
wxBitmap ActivityFrame(int frame);

// Links in text (the chat's addresses): the palette's blue, which reads on
// white and stands apart from the chat's own navy and black.
wxColour LinkColour();

// The window's icon at 16, 32 and 48 pixels.
wxIconBundle AppIcons();

}  // namespace qev
