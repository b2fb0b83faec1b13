/*
 * Draws the splash bitmap and the tray icon at run time with wxGraphicsContext; both use DrawRings
 * for a pair of overlapping circles. Each function draws into a wxMemoryDC over its bitmap and
 * deselects it before the bitmap is used. If no graphics context can be made, the bitmap is
 * returned unpainted.
 */
#include "engine/desktop/splash_art.h"

#include <wx/dcmemory.h>
#include <wx/graphics.h>

#include <memory>

namespace qev {
namespace {

// Two interlocking rings: two homes joined over the internet.
void DrawRings(wxGraphicsContext& gc, double cx, double cy, double r, double width) {
  gc.SetBrush(*wxTRANSPARENT_BRUSH);
  // The pen width is truncated to whole pixels.
  gc.SetPen(wxPen(wxColour(255, 255, 255), static_cast<int>(width)));
  // Both circles have radius r, with centres at cx - 0.6r and cx + 0.6r. For the splash (cx 95, r
  // 40), the boxes start at 31 and 79, the centres are 71 and 119, and the circles overlap by 32
  // px.
  gc.DrawEllipse(cx - 1.6 * r, cy - r, 2 * r, 2 * r);
  gc.SetPen(wxPen(wxColour(120, 220, 255), static_cast<int>(width)));
  gc.DrawEllipse(cx - 0.4 * r, cy - r, 2 * r, 2 * r);
}

}  // namespace

wxBitmap DrawSplash() {
  wxBitmap bitmap(400, 240, 24);
  wxMemoryDC dc(bitmap);
  std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
  if (gc) {
    gc->SetBrush(gc->CreateLinearGradientBrush(0, 0, 400, 240, wxColour(16, 32, 72),
                                               wxColour(40, 110, 170)));
    gc->DrawRectangle(0, 0, 400, 240);
    DrawRings(*gc, 95, 110, 40, 9);
    gc->SetFont(wxFont(wxFontInfo(40).Family(wxFONTFAMILY_SWISS).Bold()), *wxWHITE);
    gc->DrawText("Qev", 180, 72);
    gc->SetFont(wxFont(wxFontInfo(11).Family(wxFONTFAMILY_SWISS)), wxColour(200, 230, 255));
    gc->DrawText("LAN play, anywhere", 182, 134);
  }
  // Deselecting the bitmap completes the drawing and releases the bitmap from the DC before it is
  // returned.
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

wxIcon DrawEngineIcon() {
  wxImage image(32, 32);
  image.InitAlpha();
  // Every pixel starts fully transparent, so only the disc drawn below shows and the corners stay
  // clear.
  for (int x = 0; x < 32; ++x)
    for (int y = 0; y < 32; ++y) image.SetAlpha(x, y, 0);
  wxBitmap bitmap(image);
  {
    wxMemoryDC dc(bitmap);
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (gc) {
      gc->SetBrush(wxBrush(wxColour(16, 32, 72)));
      gc->SetPen(*wxTRANSPARENT_PEN);
      gc->DrawEllipse(0, 0, 32, 32);
      DrawRings(*gc, 17, 16, 7, 3);
    }
    dc.SelectObject(wxNullBitmap);
  }
  wxIcon icon;
  icon.CopyFromBitmap(bitmap);
  return icon;
}

}  // namespace qev
