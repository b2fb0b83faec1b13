/*
 * Draws every face, row picture, expand bar, activity frame and the application icon in code with
 * a wxGraphicsContext, and keeps each result as a bitmap. Each glyph is a function that draws into
 * a 16 by 16 box with the palette (Ink) it is handed, so one glyph serves a plain face, a brighter
 * marked face and a greyed picture. FaceGlyph and LookOf map the public enums to glyphs. The Draw*
 * canvases frame or scale those glyphs on a transparent image made by Paint. The public functions
 * at the end go through Cached, which draws each bitmap once per kind, key and variant and keeps
 * it until LookModule empties the cache as the toolkit shuts down.
 */
#include "ui/look/faces.h"

#include <wx/brush.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/module.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace qev {
namespace {

constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// Palette

struct Ink {
  // Each family has a main colour and a darker edge colour, and some have a lighter highlight.
  // Glyphs take colours from the Ink they are given rather than from kInk, so Brighter and Greyed
  // can recolour any glyph.
  wxColour blue, blueDark, blueLight;
  wxColour green, greenDark;
  wxColour grey, greyDark, greyLight;
  wxColour red, redDark;
  wxColour gold, goldDark;
  wxColour brown, brownDark;
  wxColour purple, purpleDark;
  // White. Neither Brighter nor Greyed changes it, so page fills and highlights stay white on
  // marked and greyed pictures alike.
  wxColour paper;
};

// Aggregate initialisation follows Ink's field order, so a field added there needs its colour at
// the same place here.
const Ink kInk = {
    {52, 110, 200},  {28, 64, 140},  {150, 190, 240},  // blues
    {56, 160, 72},   {30, 110, 45},                     // greens
    {128, 132, 140}, {80, 84, 92},   {200, 202, 208},   // greys
    {210, 52, 48},   {150, 30, 30},                     // reds
    {245, 185, 50},  {170, 112, 15},                    // golds
    {150, 96, 56},   {92, 56, 28},                      // browns
    {128, 88, 200},  {72, 44, 130},                     // purples
    {255, 255, 255},
};

// A marked face is drawn a little brighter as well as on its disc.
Ink Brighter(const Ink& ink) {
  Ink b = ink;
  // Only the main and light colours are raised; ChangeLightness(100) would leave a colour as it
  // is, and 118 lightens it. Dark edge colours, greyDark, greyLight and paper stay as they are, so
  // outlines stay as dark as before on the marked disc.
  for (wxColour* c : {&b.blue, &b.blueLight, &b.green, &b.grey, &b.red, &b.gold, &b.brown, &b.purple})
    *c = c->ChangeLightness(118);
  return b;
}

// Someone offline: every colour turned to a grey of its own lightness.
Ink Greyed(const Ink& ink) {
  Ink g = ink;
  for (wxColour* c : {&g.blue, &g.blueDark, &g.blueLight, &g.green, &g.greenDark, &g.red, &g.redDark, &g.gold,
                      &g.goldDark, &g.brown, &g.brownDark, &g.purple, &g.purpleDark}) {
    // A weighted lightness (30% red, 59% green, 11% blue) squeezed into 128 to 213, so greyed
    // colours stay light. For blue (52, 110, 200) the level is 102 and the grey is 128 + 34 = 162.
    // The grey family and paper are not in the list and keep their values.
    const int level = (c->Red() * 30 + c->Green() * 59 + c->Blue() * 11) / 100;
    const unsigned char grey = static_cast<unsigned char>(128 + level / 3);
    *c = wxColour(grey, grey, grey);
  }
  return g;
}

// The one-pixel frame round pictures and the activity indicator.
const wxColour kFrame(128, 128, 128);
// The gold disc and its darker ring behind a marked face.
const wxColour kMarkDisc(255, 214, 110);
const wxColour kMarkRing(214, 150, 30);

// ---------------------------------------------------------------------------
// Drawing helpers. Glyphs are drawn in a 16 by 16 box; pictures and icons
// scale that box up.

using Gc = wxGraphicsContext;

// The helpers set pen and brush together because the context keeps both between shapes. Fill drops
// the outline; Stroke leaves shapes hollow.
void Fill(Gc& gc, const wxColour& fill) {
  gc.SetPen(wxNullGraphicsPen);
  gc.SetBrush(gc.CreateBrush(wxBrush(fill)));
}

void Stroke(Gc& gc, const wxColour& line, double width) {
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(line).Width(width).Cap(wxCAP_ROUND).Join(wxJOIN_ROUND)));
  gc.SetBrush(wxNullGraphicsBrush);
}

void FillAndStroke(Gc& gc, const wxColour& fill, const wxColour& line, double width) {
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(line).Width(width).Cap(wxCAP_ROUND).Join(wxJOIN_ROUND)));
  gc.SetBrush(gc.CreateBrush(wxBrush(fill)));
}

// Lit from above: `light` at `top`, `fill` at `bottom`.
void ShadeAndStroke(Gc& gc, double top, double bottom, const wxColour& light, const wxColour& fill,
                    const wxColour& line, double width) {
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(line).Width(width).Cap(wxCAP_ROUND).Join(wxJOIN_ROUND)));
  gc.SetBrush(gc.CreateLinearGradientBrush(0, top, 0, bottom, light, fill));
}

// A circle of radius r about (cx, cy), drawn as the ellipse in its bounding square with whatever
// pen and brush are set.
void Disc(Gc& gc, double cx, double cy, double r) { gc.DrawEllipse(cx - r, cy - r, 2 * r, 2 * r); }

void Line(Gc& gc, double x1, double y1, double x2, double y2) { gc.StrokeLine(x1, y1, x2, y2); }

// Moves to the first point, draws lines through the rest and closes back to the first, so callers
// list each corner once.
void Polygon(Gc& gc, std::initializer_list<wxPoint2DDouble> points) {
  wxGraphicsPath path = gc.CreatePath();
  bool first = true;
  for (const auto& p : points) {
    if (first)
      path.MoveToPoint(p);
    else
      path.AddLineToPoint(p);
    first = false;
  }
  path.CloseSubpath();
  gc.DrawPath(path);
}

// Runs `draw` with the origin moved to (x, y), turned by `angle` and scaled.
void Placed(Gc& gc, double x, double y, double angle, double scale, const std::function<void()>& draw) {
  // PushState and PopState bracket the call, so the translation, turn and scale apply only inside
  // `draw`. The turn and the scale both act about the new origin.
  gc.PushState();
  gc.Translate(x, y);
  if (angle != 0) gc.Rotate(angle);
  if (scale != 1) gc.Scale(scale, scale);
  draw();
  gc.PopState();
}

// A thick arrow along +x centred on the origin.
void Arrow(Gc& gc, double length, double shaft, double headLength, double headWidth) {
  // For Arrow(15, 4, 6, 10) the tail is at x = -7.5, the tip at 7.5 and the neck, where the head
  // begins, at 1.5. The shaft is 4 high and the head 10.
  const double tail = -length / 2, tip = length / 2, neck = tip - headLength;
  Polygon(gc, {{tail, -shaft / 2},
               {neck, -shaft / 2},
               {neck, -headWidth / 2},
               {tip, 0},
               {neck, headWidth / 2},
               {neck, shaft / 2},
               {tail, shaft / 2}});
}

// Head and shoulders standing on y = cy + 6.5 * s.
void Person(Gc& gc, double cx, double cy, double s, const wxColour& light, const wxColour& fill,
            const wxColour& line) {
  // The gradient spans the whole figure, from the top of the head (cy - 6s) to the feet (cy +
  // 6.5s).
  ShadeAndStroke(gc, cy - 6 * s, cy + 6.5 * s, light, fill, line, 0.9);
  wxGraphicsPath body = gc.CreatePath();
  body.MoveToPoint(cx - 5 * s, cy + 6.5 * s);
  body.AddLineToPoint(cx - 5 * s, cy + 4 * s);
  // From pi to 2 pi, which with y growing downwards runs over the top: the round of the shoulders,
  // radius 5s about a point 4s below the centre.
  body.AddArc(cx, cy + 4 * s, 5 * s, kPi, 2 * kPi, true);
  body.AddLineToPoint(cx + 5 * s, cy + 6.5 * s);
  body.CloseSubpath();
  gc.DrawPath(body);
  // The head is drawn last, over the shoulders, with the same pen and gradient.
  Disc(gc, cx, cy - 3.6 * s, 2.8 * s);
}

// A green disc with a white plus: "add".
void PlusBadge(Gc& gc, const Ink& ink, double cx, double cy) {
  // The badge has radius 3.6 about (cx, cy) and is not scaled; callers put it at (11.8, 11.6), in
  // the box's lower right.
  ShadeAndStroke(gc, cy - 3.6, cy + 3.6, ink.green.ChangeLightness(130), ink.green, ink.greenDark, 0.9);
  Disc(gc, cx, cy, 3.6);
  Stroke(gc, ink.paper, 1.5);
  Line(gc, cx - 2, cy, cx + 2, cy);
  Line(gc, cx, cy - 2, cx, cy + 2);
}

// ---------------------------------------------------------------------------
// Glyphs, one per face and picture, in the 16 by 16 box

void DrawHelp(Gc& gc, const Ink& ink) {
  ShadeAndStroke(gc, 1, 15, ink.blueLight, ink.blue, ink.blueDark, 1);
  Disc(gc, 8, 8, 6.8);
  // The question mark's hook is an arc over the top from pi to 2.25 pi, then a short stroke
  // straight down to 9.8. The dot below it is a filled disc.
  Stroke(gc, ink.paper, 2);
  wxGraphicsPath hook = gc.CreatePath();
  hook.AddArc(8, 6, 2.4, kPi, 2.25 * kPi, true);
  hook.AddLineToPoint(8, 8.8);
  hook.AddLineToPoint(8, 9.8);
  gc.StrokePath(hook);
  Fill(gc, ink.paper);
  Disc(gc, 8, 12.2, 1.15);
}

void DrawInfo(Gc& gc, const Ink& ink) {
  FillAndStroke(gc, ink.paper, ink.blue, 1.4);
  Disc(gc, 8, 8, 6.6);
  Fill(gc, ink.blue);
  Disc(gc, 8, 4.7, 1.25);
  gc.DrawRoundedRectangle(6.9, 6.7, 2.2, 5.9, 0.6);
}

void DrawDiagnostics(Gc& gc, const Ink& ink) {
  const double cx = 8, cy = 11.5, r = 6.8;
  FillAndStroke(gc, ink.paper, ink.greyDark, 1.1);
  wxGraphicsPath dial = gc.CreatePath();
  dial.MoveToPoint(cx - r, cy);
  // A half disc whose flat side lies on y = cy, near the bottom of the box.
  dial.AddArc(cx, cy, r, kPi, 2 * kPi, true);
  dial.CloseSubpath();
  gc.DrawPath(dial);
  // Green, gold and red bands along the scale.
  const wxColour bands[] = {ink.green, ink.gold, ink.red};
  for (int i = 0; i < 3; ++i) {
    Stroke(gc, bands[i], 1.7);
    wxGraphicsPath band = gc.CreatePath();
    // Three arcs of 0.28 pi each, from 1.08 pi to 1.92 pi and set 1.9 inside the rim: green from
    // 1.08 to 1.36, gold to 1.64 and red to 1.92.
    band.AddArc(cx, cy, r - 1.9, kPi * (1.08 + 0.28 * i), kPi * (1.08 + 0.28 * (i + 1)), true);
    gc.StrokePath(band);
  }
  Stroke(gc, ink.blueDark, 1.3);
  // The needle at -0.3 pi, the same direction as 1.7 pi, points into the red band.
  Line(gc, cx, cy, cx + 4.4 * std::cos(-0.3 * kPi), cy + 4.4 * std::sin(-0.3 * kPi));
  Fill(gc, ink.blueDark);
  Disc(gc, cx, cy, 1.4);
  FillAndStroke(gc, ink.grey, ink.greyDark, 0.8);
  // The base plate is drawn last and covers the dial's lower edge.
  gc.DrawRoundedRectangle(1.2, 12.3, 13.6, 2.3, 0.8);
}

void DrawGlobe(Gc& gc, const Ink& ink) {
  ShadeAndStroke(gc, 1, 15, ink.blueLight, ink.blue, ink.blueDark, 1);
  Disc(gc, 8, 8, 6.8);
  // Translucent white lines over the shaded disc: one meridian ellipse, the axis, the equator and
  // two parallels.
  Stroke(gc, wxColour(255, 255, 255, 190), 0.8);
  gc.DrawEllipse(5.2, 1.2, 5.6, 13.6);
  Line(gc, 8, 1.2, 8, 14.8);
  Line(gc, 1.2, 8, 14.8, 8);
  Line(gc, 2.1, 4.6, 13.9, 4.6);
  Line(gc, 2.1, 11.4, 13.9, 11.4);
}

void DrawMessenger(Gc& gc, const Ink& ink) {
  Person(gc, 10.6, 7, 0.82, ink.green.ChangeLightness(135), ink.green, ink.greenDark);
  Person(gc, 6, 8.4, 0.95, ink.blueLight, ink.blue, ink.blueDark);
}

void DrawHome(Gc& gc, const Ink& ink) {
  FillAndStroke(gc, ink.grey, ink.greyDark, 0.8);
  gc.DrawRectangle(10.6, 2.2, 2, 4);  // chimney, behind the roof
  FillAndStroke(gc, ink.paper, ink.greyDark, 0.9);
  gc.DrawRectangle(3.2, 7.4, 9.6, 7.2);
  // The roof is drawn after the wall, so its lower edge overlaps the top of the wall.
  ShadeAndStroke(gc, 1.5, 8.5, ink.blueLight, ink.blue, ink.blueDark, 0.9);
  Polygon(gc, {{0.9, 8.4}, {8, 1.4}, {15.1, 8.4}});
  FillAndStroke(gc, ink.green, ink.greenDark, 0.8);
  gc.DrawRectangle(6.7, 10, 2.6, 4.6);
}

void DrawBack(Gc& gc, const Ink& ink) {
  // Turned by -0.75 pi, the arrow that Arrow draws along +x points up and to the left.
  Placed(gc, 8, 8, -0.75 * kPi, 1, [&] {
    ShadeAndStroke(gc, -5, 5, ink.blueLight, ink.blue, ink.blueDark, 0.9);
    Arrow(gc, 15, 4, 6, 10);
  });
}

void DrawFolder(Gc& gc, const Ink& ink) {
  FillAndStroke(gc, ink.gold.ChangeLightness(85), ink.goldDark, 0.9);
  // The back of the folder with its tab, darker than the front leaf drawn over it.
  Polygon(gc, {{1.3, 3}, {6, 3}, {7.5, 4.6}, {14.7, 4.6}, {14.7, 13.5}, {1.3, 13.5}});
  ShadeAndStroke(gc, 6.5, 13.5, ink.gold.ChangeLightness(125), ink.gold, ink.goldDark, 0.9);
  Polygon(gc, {{2.6, 6.8}, {15.2, 6.8}, {14, 13.5}, {1.3, 13.5}});
}

void DrawDoorWithPlus(Gc& gc, const Ink& ink) {
  ShadeAndStroke(gc, 1, 15, ink.brown.ChangeLightness(125), ink.brown, ink.brownDark, 0.9);
  gc.DrawRectangle(2.2, 1.3, 8.6, 13.4);
  FillAndStroke(gc, ink.brown.ChangeLightness(115), ink.brownDark, 0.6);
  gc.DrawRectangle(3.8, 2.9, 5.4, 4.2);
  gc.DrawRectangle(3.8, 8.6, 5.4, 4.6);
  Fill(gc, ink.gold);
  Disc(gc, 9.6, 8, 0.8);
  // The same plus badge as the add-contact face, at the door's lower right.
  PlusBadge(gc, ink, 11.8, 11.6);
}

void DrawFlag(Gc& gc, const Ink& ink) {
  ShadeAndStroke(gc, 1.5, 9.5, ink.green.ChangeLightness(130), ink.green, ink.greenDark, 0.9);
  wxGraphicsPath flag = gc.CreatePath();
  flag.MoveToPoint(4, 2);
  // Two Bezier edges make the cloth wave. The pole is drawn afterwards, so it lies over the
  // cloth's left end.
  flag.AddCurveToPoint(7, 0.6, 10, 3.8, 14.5, 2.2);
  flag.AddLineToPoint(14.5, 8.8);
  flag.AddCurveToPoint(10, 10.4, 7, 7.2, 4, 8.6);
  flag.CloseSubpath();
  gc.DrawPath(flag);
  Stroke(gc, ink.greyDark, 1.5);
  Line(gc, 3.4, 1.3, 3.4, 15);
}

void DrawAddContact(Gc& gc, const Ink& ink) {
  Person(gc, 6.4, 8, 1, ink.blueLight, ink.blue, ink.blueDark);
  PlusBadge(gc, ink, 11.8, 11.6);
}

void DrawGo(Gc& gc, const Ink& ink) {
  // Only moves the origin to the box centre, since Arrow draws about its own origin. There is no
  // turn, so the arrow points right.
  Placed(gc, 8, 8, 0, 1, [&] {
    ShadeAndStroke(gc, -5.5, 5.5, ink.green.ChangeLightness(140), ink.green, ink.greenDark, 1);
    Arrow(gc, 14, 4.6, 6.4, 11);
  });
}

// An outlined stroke: the cross is drawn twice, first in the edge colour 1.4 wider, then in the
// fill colour. That leaves 0.7 of edge on each side; Close uses 3.4 under 2.
void DrawCross(Gc& gc, const wxColour& fill, const wxColour& edge, double width) {
  Stroke(gc, edge, width + 1.4);
  Line(gc, 3.8, 3.8, 12.2, 12.2);
  Line(gc, 12.2, 3.8, 3.8, 12.2);
  Stroke(gc, fill, width);
  Line(gc, 3.8, 3.8, 12.2, 12.2);
  Line(gc, 12.2, 3.8, 3.8, 12.2);
}

void DrawClose(Gc& gc, const Ink& ink) { DrawCross(gc, ink.grey, ink.greyDark, 2); }
void DrawDelete(Gc& gc, const Ink& ink) { DrawCross(gc, ink.red, ink.redDark, 2.6); }

void DrawStar(Gc& gc, const Ink& ink) {
  ShadeAndStroke(gc, 1, 15, ink.gold.ChangeLightness(140), ink.gold, ink.goldDark, 0.9);
  wxGraphicsPath star = gc.CreatePath();
  for (int i = 0; i < 10; ++i) {
    // The ten corners alternate between radius 7.2 (points) and 3.1 (notches), pi/5 apart from
    // straight up, which gives five points about (8, 8.6).
    const double r = i % 2 ? 3.1 : 7.2;
    const double a = -kPi / 2 + i * kPi / 5;
    const double x = 8 + r * std::cos(a), y = 8.6 + r * std::sin(a);
    if (i == 0)
      star.MoveToPoint(x, y);
    else
      star.AddLineToPoint(x, y);
  }
  star.CloseSubpath();
  gc.DrawPath(star);
}

void DrawPage(Gc& gc, const Ink& ink) {
  FillAndStroke(gc, ink.paper, ink.greyDark, 0.9);
  // A page with its top right corner cut off; the folded corner is the small triangle drawn next.
  Polygon(gc, {{3, 1.4}, {10, 1.4}, {13, 4.4}, {13, 14.6}, {3, 14.6}});
  FillAndStroke(gc, ink.greyLight, ink.greyDark, 0.7);
  Polygon(gc, {{10, 1.4}, {10, 4.4}, {13, 4.4}});
  Stroke(gc, ink.blue, 1);
  // Three full lines of text and a shorter last one.
  for (double y : {6.6, 8.6, 10.6}) Line(gc, 5, y, 11, y);
  Line(gc, 5, 12.6, 8.6, 12.6);
}

void DrawBoot(Gc& gc, const Ink& ink) {
  ShadeAndStroke(gc, 1, 14, ink.brown.ChangeLightness(125), ink.brown, ink.brownDark, 0.9);
  wxGraphicsPath boot = gc.CreatePath();
  boot.MoveToPoint(4.6, 1.4);
  boot.AddLineToPoint(10, 1.4);
  boot.AddLineToPoint(10, 8);
  boot.AddCurveToPoint(12.5, 8.6, 15, 9.6, 15, 12);
  boot.AddLineToPoint(15, 13.4);
  boot.AddLineToPoint(2.8, 13.4);
  boot.AddLineToPoint(2.8, 10.6);
  boot.AddLineToPoint(4.6, 9);
  boot.CloseSubpath();
  gc.DrawPath(boot);
  FillAndStroke(gc, ink.greyDark, ink.greyDark, 0.6);
  // The sole is a dark strip drawn over the boot's bottom edge.
  gc.DrawRoundedRectangle(2.6, 12.6, 12.6, 2, 0.7);
  Stroke(gc, ink.brownDark, 1);
  Line(gc, 4.6, 3, 10, 3);
}

void DrawBan(Gc& gc, const Ink& ink) {
  // The ring and the bar share one red pen of width 2.2; only the inside of the ring is paper.
  FillAndStroke(gc, ink.paper, ink.red, 2.2);
  Disc(gc, 8, 8, 6);
  Stroke(gc, ink.red, 2.2);
  Line(gc, 3.9, 3.9, 12.1, 12.1);
}

void DrawBrokenLink(Gc& gc, const Ink& ink) {
  // Turned by -pi/4, so the two links lie on a rising diagonal. Each link is a hollow rounded
  // rectangle stroked twice, wide and dark, then thin and light. The red strokes near x = 0 mark
  // the break between the links.
  Placed(gc, 8, 8, -0.25 * kPi, 1, [&] {
    Stroke(gc, ink.blueDark, 2.6);
    gc.DrawRoundedRectangle(-8.2, -2.4, 6.6, 4.8, 2.4);
    gc.DrawRoundedRectangle(1.6, -2.4, 6.6, 4.8, 2.4);
    Stroke(gc, ink.blueLight, 1.1);
    gc.DrawRoundedRectangle(-8.2, -2.4, 6.6, 4.8, 2.4);
    gc.DrawRoundedRectangle(1.6, -2.4, 6.6, 4.8, 2.4);
    Stroke(gc, ink.red, 1.1);
    Line(gc, 0, -3.4, 0, -5.6);
    Line(gc, 0, 3.4, 0, 5.6);
    Line(gc, -1.2, -3.2, -2.4, -5.2);
    Line(gc, 1.2, 3.2, 2.4, 5.2);
  });
}

void DrawSpeechBubble(Gc& gc, const Ink& ink) {
  ShadeAndStroke(gc, 2, 14, ink.blueLight, ink.blue, ink.blueDark, 0.9);
  wxGraphicsPath bubble = gc.CreatePath();
  bubble.MoveToPoint(4.5, 1.8);
  // AddArcToPoint rounds each corner with radius 3. The tail leaves the bottom edge between x =
  // 7.8 and x = 4.6 and points to (3.6, 14.6).
  bubble.AddArcToPoint(14.6, 1.8, 14.6, 11, 3);
  bubble.AddArcToPoint(14.6, 11, 1.4, 11, 3);
  bubble.AddLineToPoint(7.8, 11);
  bubble.AddLineToPoint(3.6, 14.6);
  bubble.AddLineToPoint(4.6, 11);
  bubble.AddArcToPoint(1.4, 11, 1.4, 1.8, 3);
  bubble.AddArcToPoint(1.4, 1.8, 14.6, 1.8, 3);
  bubble.CloseSubpath();
  gc.DrawPath(bubble);
  Stroke(gc, ink.paper, 1.2);
  Line(gc, 4.6, 5.2, 11.4, 5.2);
  Line(gc, 4.6, 7.8, 9.6, 7.8);
}

void DrawMicrophone(Gc& gc, const Ink& ink) {
  Stroke(gc, ink.greyDark, 1.3);
  wxGraphicsPath holder = gc.CreatePath();
  // From 0 to pi, which with y growing downwards runs under the centre: the holder's cradle below
  // the head.
  holder.AddArc(8, 7.4, 4.6, 0, kPi, true);
  gc.StrokePath(holder);
  Line(gc, 8, 12, 8, 14.4);
  Line(gc, 5, 14.6, 11, 14.6);
  ShadeAndStroke(gc, 1, 10, ink.blueLight, ink.blue, ink.blueDark, 0.9);
  // The head is drawn after the holder and covers its upper ends.
  gc.DrawRoundedRectangle(5.5, 1.3, 5, 8.8, 2.5);
  Stroke(gc, ink.blueDark, 0.7);
  for (double y : {4.0, 5.8}) Line(gc, 6.3, y, 9.7, y);
}

void DrawEnvelope(Gc& gc, const Ink& ink) {
  FillAndStroke(gc, ink.paper, ink.blueDark, 1);
  // The body first, then two light lines for the lower folds, then the flap over the top.
  gc.DrawRectangle(1.4, 3.4, 13.2, 9.6);
  Stroke(gc, ink.blueLight, 0.8);
  Line(gc, 1.6, 12.8, 6.4, 8.2);
  Line(gc, 14.4, 12.8, 9.6, 8.2);
  FillAndStroke(gc, ink.blueLight.ChangeLightness(120), ink.blueDark, 0.9);
  Polygon(gc, {{1.4, 3.4}, {8, 9.2}, {14.6, 3.4}});
}

void DrawPen(Gc& gc, const Ink& ink) {
  // Turned by 0.75 pi, the pen runs from the eraser at -x to the nib at +x, pointing down and to
  // the left.
  Placed(gc, 8, 8, 0.75 * kPi, 1, [&] {
    ShadeAndStroke(gc, -1.8, 1.8, ink.blueLight, ink.blue, ink.blueDark, 0.8);
    gc.DrawRectangle(-5, -2, 9, 4);
    FillAndStroke(gc, ink.red.ChangeLightness(150), ink.redDark, 0.8);
    gc.DrawRoundedRectangle(-7.4, -2, 2.4, 4, 0.8);
    FillAndStroke(gc, wxColour(245, 222, 175), ink.brownDark, 0.8);
    Polygon(gc, {{4, -2}, {7.6, 0}, {4, 2}});
    Fill(gc, ink.greyDark);
    Polygon(gc, {{6.4, -0.7}, {7.6, 0}, {6.4, 0.7}});
  });
}

void DrawUser(Gc& gc, const Ink& ink) { Person(gc, 8, 8, 1.1, ink.blueLight, ink.blue, ink.blueDark); }

void DrawPadlock(Gc& gc, const Ink& ink) {
  Stroke(gc, ink.greyDark, 1.8);
  wxGraphicsPath shackle = gc.CreatePath();
  // The shackle goes down on both sides and is joined by an arc over the top. The body drawn after
  // it covers its feet.
  shackle.MoveToPoint(4.8, 7.5);
  shackle.AddArc(8, 5, 3.2, kPi, 2 * kPi, true);
  shackle.AddLineToPoint(11.2, 7.5);
  gc.StrokePath(shackle);
  ShadeAndStroke(gc, 7, 15, ink.gold.ChangeLightness(135), ink.gold, ink.goldDark, 0.9);
  gc.DrawRoundedRectangle(3, 7.2, 10, 7.6, 1.2);
  Fill(gc, ink.brownDark);
  Disc(gc, 8, 10.2, 1.2);
  gc.DrawRectangle(7.4, 10.4, 1.2, 2.6);
}

void DrawWarning(Gc& gc, const Ink& ink) {
  ShadeAndStroke(gc, 1.5, 14.5, ink.gold.ChangeLightness(140), ink.gold, ink.goldDark, 1.1);
  Polygon(gc, {{8, 1.5}, {15, 14.2}, {1, 14.2}});
  Stroke(gc, ink.greyDark, 1.8);
  Line(gc, 8, 5.8, 8, 9.8);
  Fill(gc, ink.greyDark);
  Disc(gc, 8, 12, 1);
}

void DrawBulb(Gc& gc, const Ink& ink) {
  // The glass: two curves for the neck and a half circle of radius 5 over the top.
  ShadeAndStroke(gc, 1, 11, wxColour(255, 250, 210), ink.gold.ChangeLightness(130), ink.goldDark, 0.9);
  wxGraphicsPath glass = gc.CreatePath();
  glass.MoveToPoint(5.9, 11);
  glass.AddCurveToPoint(5.9, 9.2, 3, 8.4, 3, 5.8);
  glass.AddArc(8, 5.8, 5, kPi, 2 * kPi, true);
  glass.AddCurveToPoint(13, 8.4, 10.1, 9.2, 10.1, 11);
  glass.CloseSubpath();
  gc.DrawPath(glass);
  Stroke(gc, ink.goldDark, 0.7);
  wxGraphicsPath filament = gc.CreatePath();
  filament.MoveToPoint(6.8, 10.6);
  filament.AddLineToPoint(6.8, 7);
  filament.AddLineToPoint(8, 8.2);
  filament.AddLineToPoint(9.2, 7);
  filament.AddLineToPoint(9.2, 10.6);
  gc.StrokePath(filament);
  // The screw base with its two threads.
  ShadeAndStroke(gc, 11, 15, ink.greyLight, ink.grey, ink.greyDark, 0.8);
  gc.DrawRoundedRectangle(5.8, 11, 4.4, 3.6, 0.9);
  Stroke(gc, ink.greyDark, 0.6);
  Line(gc, 5.9, 12.2, 10.1, 12.2);
  Line(gc, 5.9, 13.4, 10.1, 13.4);
}

void DrawNetworkCard(Gc& gc, const Ink& ink) {
  ShadeAndStroke(gc, 3, 12, ink.green.ChangeLightness(150), ink.green, ink.greenDark, 0.9);
  gc.DrawRoundedRectangle(1.2, 3, 13.6, 9, 1);
  Fill(gc, ink.greyDark);
  gc.DrawRectangle(4, 5, 5, 4);
  Fill(gc, ink.gold);
  // Six gold contacts along the card's lower edge, 2 units apart.
  for (int i = 0; i < 6; ++i) gc.DrawRectangle(2.6 + 2 * i, 12.2, 1.2, 2.4);
}

void DrawTraffic(Gc& gc, const Ink& ink) {
  FillAndStroke(gc, ink.blue, ink.blueDark, 0.8);
  // Two arrows: the blue one points up on the left, the green one points down on the right.
  Polygon(gc, {{5, 1.5}, {9, 6.5}, {6.4, 6.5}, {6.4, 14.5}, {3.6, 14.5}, {3.6, 6.5}, {1, 6.5}});
  FillAndStroke(gc, ink.green, ink.greenDark, 0.8);
  Polygon(gc, {{11, 14.5}, {7, 9.5}, {9.6, 9.5}, {9.6, 1.5}, {12.4, 1.5}, {12.4, 9.5}, {15, 9.5}});
}

// A key cap seen a little from above, with the return arrow on it: what
// Enter does in the chat input.
void DrawReturnKey(Gc& gc, const Ink& ink) {
  // Smaller than the box, so that a marked face's disc shows round it.
  FillAndStroke(gc, ink.grey, ink.greyDark, 0.9);
  gc.DrawRoundedRectangle(2.2, 3.6, 11.6, 10.2, 2);
  ShadeAndStroke(gc, 2.2, 12, ink.paper, ink.greyLight, ink.greyDark, 0.9);
  // The key's top sits 1.4 higher than the side drawn before it, so the side shows below it as the
  // key's depth.
  gc.DrawRoundedRectangle(2.2, 2.2, 11.6, 9.8, 2);
  Stroke(gc, ink.blueDark, 1.5);
  wxGraphicsPath bend = gc.CreatePath();
  // The return arrow: a stroke down and then left, and a filled head at its end pointing left.
  bend.MoveToPoint(10.8, 4.4);
  bend.AddLineToPoint(10.8, 8.2);
  bend.AddLineToPoint(6.8, 8.2);
  gc.StrokePath(bend);
  Fill(gc, ink.blueDark);
  Polygon(gc, {{4, 8.2}, {7, 5.8}, {7, 10.6}});
}

// A gold-rimmed clock at ten past ten.
void DrawClock(Gc& gc, const Ink& ink) {
  ShadeAndStroke(gc, 1, 15, ink.gold.ChangeLightness(135), ink.gold, ink.goldDark, 0.9);
  Disc(gc, 8, 8, 7);
  FillAndStroke(gc, ink.paper, ink.goldDark, 0.6);
  Disc(gc, 8, 8, 5.2);
  Stroke(gc, ink.greyDark, 0.9);
  // Four ticks at the quarter hours, running from 3.9 to 4.8 out from the centre.
  for (int i = 0; i < 4; ++i) {
    const double a = i * kPi / 2;
    Line(gc, 8 + 3.9 * std::cos(a), 8 + 3.9 * std::sin(a), 8 + 4.8 * std::cos(a), 8 + 4.8 * std::sin(a));
  }
  Stroke(gc, ink.blueDark, 1.3);
  Line(gc, 8, 8, 8 - 2.3, 8 - 1.5);  // the hour hand at ten
  Line(gc, 8, 8, 8 + 2.2, 8 - 3.2);  // the minute hand at two
  Fill(gc, ink.red);
  // The red hub, drawn last, covers the point where the hands meet.
  Disc(gc, 8, 8, 1);
}

// The consoles of the device list, one drawing per family so that a row is
// known by its picture before its text is read.

// A big black box seen from the front: the tray's slot and the green jewel
// with its cross.
void DrawConsoleBox(Gc& gc, const Ink& ink) {
  // Colours of its own, outside Ink, so neither Greyed nor Brighter changes this body.
  const wxColour body(58, 62, 68), bodyLight(104, 110, 118), edge(24, 26, 30);
  ShadeAndStroke(gc, 3.4, 13.6, bodyLight, body, edge, 0.9);
  gc.DrawRoundedRectangle(0.8, 3.4, 14.4, 10.2, 1.6);
  Stroke(gc, edge, 0.9);
  Line(gc, 2.4, 5.6, 9.2, 5.6);  // the tray
  ShadeAndStroke(gc, 6, 12, ink.green.ChangeLightness(150), ink.green, ink.greenDark, 0.8);
  Disc(gc, 8, 9.4, 3);
  Stroke(gc, ink.greenDark, 1.1);
  Line(gc, 6.7, 8.1, 9.3, 10.7);
  Line(gc, 9.3, 8.1, 6.7, 10.7);
  Fill(gc, ink.greyLight);
  gc.DrawRectangle(1.8, 11.6, 2.2, 0.9);  // the ports
  gc.DrawRectangle(12, 11.6, 2.2, 0.9);
}

// A purple cube with a handle at the back and a round lid on top.
void DrawConsoleCube(Gc& gc, const Ink& ink) {
  Stroke(gc, ink.purpleDark, 1.2);
  wxGraphicsPath handle = gc.CreatePath();
  handle.MoveToPoint(4.2, 3.6);
  handle.AddLineToPoint(5.4, 1.2);
  handle.AddLineToPoint(10.6, 1.2);
  handle.AddLineToPoint(11.8, 3.6);
  gc.StrokePath(handle);
  FillAndStroke(gc, ink.purple.ChangeLightness(150), ink.purpleDark, 0.8);
  // The top, left and right faces, from lightest to darkest. They are drawn after the handle, so
  // the cube hides the handle's feet.
  Polygon(gc, {{8, 2.6}, {14.6, 5.6}, {8, 8.6}, {1.4, 5.6}});
  FillAndStroke(gc, ink.purple, ink.purpleDark, 0.8);
  Polygon(gc, {{1.4, 5.6}, {8, 8.6}, {8, 15}, {1.4, 12}});
  FillAndStroke(gc, ink.purpleDark.ChangeLightness(130), ink.purpleDark, 0.8);
  Polygon(gc, {{8, 8.6}, {14.6, 5.6}, {14.6, 12}, {8, 15}});
  FillAndStroke(gc, ink.purple.ChangeLightness(125), ink.purpleDark, 0.7);
  gc.DrawEllipse(5, 4.3, 6, 2.6);
  Fill(gc, ink.gold);
  Disc(gc, 4.4, 10.6, 0.8);  // the front's light
}

// A grey console seen from above: the round lid, two buttons, the ports at
// the front.
void DrawConsoleFlat(Gc& gc, const Ink& ink) {
  ShadeAndStroke(gc, 2, 14, ink.paper, ink.greyLight, ink.greyDark, 0.9);
  gc.DrawRoundedRectangle(0.8, 2, 14.4, 12, 1.4);
  ShadeAndStroke(gc, 3.4, 11.6, ink.greyLight, ink.grey, ink.greyDark, 0.8);
  // The lid; the small disc drawn next is its button.
  Disc(gc, 9.8, 7.4, 4.1);
  FillAndStroke(gc, ink.greyLight, ink.greyDark, 0.6);
  Disc(gc, 9.8, 7.4, 1.2);
  Fill(gc, ink.blue);
  Disc(gc, 3.2, 4.6, 0.9);
  Fill(gc, ink.red);
  Disc(gc, 3.2, 7.4, 0.9);
  Fill(gc, ink.greyDark);
  gc.DrawRectangle(2.2, 12.2, 3.6, 1.2);
  gc.DrawRectangle(10.2, 12.2, 3.6, 1.2);
}

// A wide black handheld: a wide screen between a cross and four buttons.
void DrawHandheldWide(Gc& gc, const Ink& ink) {
  // The body's colours are its own, as in DrawConsoleBox, so palette changes leave them as they
  // are.
  const wxColour body(52, 54, 60), bodyLight(110, 114, 122), edge(20, 22, 26);
  ShadeAndStroke(gc, 4.2, 11.8, bodyLight, body, edge, 0.8);
  gc.DrawRoundedRectangle(0.4, 4.2, 15.2, 7.6, 3.6);
  ShadeAndStroke(gc, 5.2, 10.8, ink.blueLight, ink.blue, edge, 0.5);
  gc.DrawRectangle(4.4, 5.2, 7.2, 5.6);
  Stroke(gc, ink.greyLight, 1);
  Line(gc, 1.6, 8, 3.2, 8);
  Line(gc, 2.4, 7.2, 2.4, 8.8);
  const wxColour buttons[] = {ink.green, ink.red, ink.blueLight, ink.purple.ChangeLightness(140)};
  // Four buttons in a diamond round (13.6, 8).
  const wxPoint2DDouble at[] = {{13.6, 6.9}, {14.6, 8}, {12.6, 8}, {13.6, 9.1}};
  for (int i = 0; i < 4; ++i) {
    Fill(gc, buttons[i]);
    Disc(gc, at[i].m_x, at[i].m_y, 0.55);
  }
}

// A tablet held between two controllers, blue at the left and red at the
// right.
void DrawHandheldTablet(Gc& gc, const Ink& ink) {
  ShadeAndStroke(gc, 3, 13, ink.blueLight, ink.blue, ink.blueDark, 0.8);
  gc.DrawRoundedRectangle(0.5, 3, 3.8, 10, 1.8);
  ShadeAndStroke(gc, 3, 13, ink.red.ChangeLightness(140), ink.red, ink.redDark, 0.8);
  gc.DrawRoundedRectangle(11.7, 3, 3.8, 10, 1.8);
  FillAndStroke(gc, wxColour(52, 54, 60), wxColour(20, 22, 26), 0.8);
  gc.DrawRectangle(4.3, 3, 7.4, 10);
  // The screen is drawn after the dark tablet frame and sits inside it.
  ShadeAndStroke(gc, 3.8, 12.2, ink.paper, ink.blueLight, wxColour(20, 22, 26), 0.4);
  gc.DrawRectangle(5, 3.8, 6, 8.4);
  Fill(gc, wxColour(30, 32, 36));
  Disc(gc, 2.4, 5.4, 0.9);   // the left stick
  Disc(gc, 13.6, 9.6, 0.9);  // the right one
}

using Glyph = void (*)(Gc&, const Ink&);

// Maps each face to its glyph; a value outside the enum falls back to the help glyph.
Glyph FaceGlyph(Face face) {
  switch (face) {
    case Face::kHelp: return DrawHelp;
    case Face::kDiagnostics: return DrawDiagnostics;
    case Face::kArena: return DrawGlobe;
    case Face::kMessenger: return DrawMessenger;
    case Face::kHome: return DrawHome;
    case Face::kBack: return DrawBack;
    case Face::kSwitchView: return DrawFolder;
    case Face::kCreateArena: return DrawDoorWithPlus;
    case Face::kArenaStatus: return DrawFlag;
    case Face::kAddContact: return DrawAddContact;
    case Face::kGo: return DrawGo;
    case Face::kClose: return DrawClose;
    case Face::kDelete: return DrawDelete;
    case Face::kAddFavourite: return DrawStar;
    case Face::kDescription: return DrawPage;
    case Face::kKick: return DrawBoot;
    case Face::kBan: return DrawBan;
    case Face::kDisconnect: return DrawBrokenLink;
    case Face::kPrivateMessage: return DrawSpeechBubble;
    case Face::kVoice: return DrawMicrophone;
    case Face::kInvite: return DrawEnvelope;
    case Face::kRegister: return DrawPen;
    case Face::kInfo: return DrawInfo;
    case Face::kEnterBehaviour: return DrawReturnKey;
    case Face::kTimestamps: return DrawClock;
  }
  return DrawHelp;
}

// A picture: its ground (light at the top), its glyph, and optionally a
// small badge glyph at the lower right.
struct PictureLook {
  // The ground's gradient runs from groundTop at the top of the picture to groundBottom at its
  // foot.
  wxColour groundTop, groundBottom;
  Glyph glyph;
  // Null when the picture has no badge.
  Glyph badge;
  // Switches both glyph and badge to the Greyed palette.
  bool greyed;
};

// The ground and glyphs for each picture kind. kNone, and any value outside the enum, gets a null
// glyph, which DrawPicture turns into an empty bitmap.
PictureLook LookOf(PictureKind kind) {
  const wxColour skyTop(250, 252, 255), sky(205, 222, 245);
  switch (kind) {
    case PictureKind::kSignIn: return {skyTop, sky, DrawUser, DrawPadlock, false};
    case PictureKind::kHelp: return {skyTop, sky, DrawHelp, nullptr, false};
    case PictureKind::kArena: return {{245, 252, 250}, {195, 232, 215}, DrawGlobe, nullptr, false};
    case PictureKind::kPrivateArena: return {{245, 252, 250}, {195, 232, 215}, DrawGlobe, DrawPadlock, false};
    case PictureKind::kUser: return {skyTop, sky, DrawUser, nullptr, false};
    // The only kind drawn greyed.
    case PictureKind::kContactOffline: return {{248, 248, 248}, {210, 210, 214}, DrawUser, nullptr, true};
    case PictureKind::kFavourite: return {{255, 253, 240}, {250, 230, 170}, DrawStar, nullptr, false};
    case PictureKind::kArenaStatus: return {{248, 255, 245}, {205, 235, 200}, DrawFlag, nullptr, false};
    case PictureKind::kProblem: return {{255, 246, 244}, {245, 200, 195}, DrawWarning, nullptr, false};
    case PictureKind::kInvitation: return {skyTop, sky, DrawEnvelope, DrawStar, false};
    case PictureKind::kHint: return {{255, 255, 240}, {245, 240, 190}, DrawBulb, nullptr, false};
    case PictureKind::kDiagnostics: return {{252, 252, 252}, {215, 218, 225}, DrawDiagnostics, nullptr, false};
    case PictureKind::kPublicAddress: return {{255, 250, 225}, {235, 205, 130}, DrawGlobe, nullptr, false};
    case PictureKind::kNetworkCard: return {{252, 252, 252}, {215, 218, 225}, DrawNetworkCard, nullptr, false};
    case PictureKind::kTraffic: return {skyTop, sky, DrawTraffic, nullptr, false};
    case PictureKind::kVersion: return {{255, 253, 240}, {240, 228, 200}, DrawPage, nullptr, false};
    // Each family on a ground of its own colour, light enough for the
    // console to stand out.
    case PictureKind::kXbox: return {{235, 252, 235}, {150, 215, 150}, DrawConsoleBox, nullptr, false};
    case PictureKind::kGameCube: return {{245, 238, 255}, {200, 180, 240}, DrawConsoleCube, nullptr, false};
    case PictureKind::kPlayStation: return {{235, 242, 255}, {150, 180, 235}, DrawConsoleFlat, nullptr, false};
    case PictureKind::kPsp: return {{252, 252, 252}, {205, 205, 212}, DrawHandheldWide, nullptr, false};
    case PictureKind::kSwitch: return {{255, 240, 240}, {240, 175, 175}, DrawHandheldTablet, nullptr, false};
    case PictureKind::kNone: break;
  }
  return {skyTop, sky, nullptr, nullptr, false};
}

// ---------------------------------------------------------------------------
// Canvases

// Draws on a transparent `width` by `height` image and returns it as a
// bitmap with alpha.
wxBitmap Paint(int width, int height, const std::function<void(Gc&)>& draw) {
  wxImage image(width, height);
  image.InitAlpha();
  // Alpha starts at zero, so every pixel the drawing does not touch stays transparent.
  std::memset(image.GetAlpha(), 0, static_cast<size_t>(width) * height);
  {
    std::unique_ptr<Gc> gc(wxGraphicsContext::Create(image));
    // When no context can be made, the result is a fully transparent bitmap of the requested size.
    if (gc) draw(*gc);
  }  // the context writes the image back as it goes
  // The inner scope destroys the context before the image is turned into a bitmap.
  return wxBitmap(image);
}

// A ground with a one-pixel frame on its outermost pixels, drawn without
// smoothing so that the frame stays one exact colour.
void FramedGround(Gc& gc, int width, int height, const wxColour& top, const wxColour& bottom,
                  const wxColour& frame) {
  // Antialiasing is off, so the frame and the edge of the ground fall on whole pixels. It is
  // turned back on at the end for the glyphs drawn next.
  gc.SetAntialiasMode(wxANTIALIAS_NONE);
  gc.SetPen(wxNullGraphicsPen);
  gc.SetBrush(gc.CreateBrush(wxBrush(frame)));
  gc.DrawRectangle(0, 0, width, height);
  // The gradient spans only the inner rows; at height 50 it runs from y = 1 to y = 49, inside the
  // frame.
  gc.SetBrush(gc.CreateLinearGradientBrush(0, 1, 0, height - 1, top, bottom));
  gc.DrawRectangle(1, 1, width - 2, height - 2);
  gc.SetAntialiasMode(wxANTIALIAS_DEFAULT);
}

wxBitmap DrawFace(Face face, bool marked) {
  return Paint(16, 16, [&](Gc& gc) {
    if (marked) {
      // A marked face gets a radially shaded disc of radius 7.5, lighter at the centre, with a
      // one-unit ring. Its glyph is then drawn in the brighter palette.
      gc.SetBrush(gc.CreateRadialGradientBrush(8, 8, 8, 8, 8, kMarkDisc.ChangeLightness(125), kMarkDisc));
      gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(kMarkRing).Width(1)));
      Disc(gc, 8, 8, 7.5);
    }
    FaceGlyph(face)(gc, marked ? Brighter(kInk) : kInk);
  });
}

wxBitmap DrawPicture(PictureKind kind, int size) {
  const PictureLook look = LookOf(kind);
  // Sizes below 8 give an empty bitmap, and so does a kind without a glyph.
  if (!look.glyph || size < 8) return wxBitmap();
  const Ink ink = look.greyed ? Greyed(kInk) : kInk;
  return Paint(size, size, [&](Gc& gc) {
    FramedGround(gc, size, size, look.groundTop, look.groundBottom, kFrame);
    // The glyph fills most of the frame; the badge overlaps its lower right.
    const double unit = size / 50.0;
    // At size 50 the glyph box is scaled by 34/16 and spans x from 8 to 42 and y from 7 to 41. The
    // badge, scaled by 20/16, spans 27 to 47 and 26 to 46, inside the frame at 49. At size 26,
    // unit is 0.52 and every figure shrinks with it.
    Placed(gc, 8 * unit, 7 * unit, 0, 34 * unit / 16, [&] { look.glyph(gc, ink); });
    if (look.badge) Placed(gc, 27 * unit, 26 * unit, 0, 20 * unit / 16, [&] { look.badge(gc, ink); });
  });
}

wxBitmap DrawExpand(ExpandFace face) {
  const bool chat = face == ExpandFace::kChatClosed || face == ExpandFace::kChatOpen;
  // The chat bar is 6 wide and 50 high, the info bar 50 wide and 6 high. Each arrow is centred at
  // 25 along its bar.
  const int width = chat ? 6 : 50, height = chat ? 50 : 6;
  return Paint(width, height, [&](Gc& gc) {
    // A pale bar in a grey frame; only the arrow is drawn smooth.
    gc.SetAntialiasMode(wxANTIALIAS_NONE);
    gc.SetPen(wxNullGraphicsPen);
    gc.SetBrush(gc.CreateBrush(wxBrush(wxColour(150, 152, 165))));
    gc.DrawRectangle(0, 0, width, height);
    gc.SetBrush(wxBrush(wxColour(228, 232, 245)));
    gc.DrawRectangle(1, 1, width - 2, height - 2);
    gc.SetAntialiasMode(wxANTIALIAS_DEFAULT);
    Fill(gc, kInk.blueDark);
    switch (face) {
      case ExpandFace::kChatClosed: Polygon(gc, {{1.6, 21.5}, {4.8, 25}, {1.6, 28.5}}); break;  // opens to the right
      case ExpandFace::kChatOpen: Polygon(gc, {{4.4, 21.5}, {1.2, 25}, {4.4, 28.5}}); break;
      case ExpandFace::kInfoHidden: Polygon(gc, {{21.5, 4.4}, {25, 1.2}, {28.5, 4.4}}); break;  // rises from the bottom
      case ExpandFace::kInfoShown: Polygon(gc, {{21.5, 1.6}, {25, 4.8}, {28.5, 1.6}}); break;
    }
  });
}

// Eight dots round a ring; the lit one is `frame`, the two before it fade.
wxBitmap DrawActivity(int frame) {
  return Paint(50, 50, [&](Gc& gc) {
    FramedGround(gc, 50, 50, wxColour(252, 252, 255), wxColour(222, 228, 244), kFrame);
    for (int dot = 0; dot < kActivityFrames; ++dot) {
      // How many steps this dot lies behind the lit one. For frame 2, dot 2 is 0 (lit), dot 1 is
      // 1, dot 0 is 2 and dot 7 is 3, which is plain grey. Adding kActivityFrames keeps the
      // difference from going negative.
      const int behind = (frame - dot + kActivityFrames) % kActivityFrames;
      // Dot 0 sits at the top and the dots run clockwise, at radius 15 about the centre (25, 25).
      const double a = -kPi / 2 + dot * 2 * kPi / kActivityFrames;
      wxColour colour = kInk.greyLight;
      if (behind == 0) colour = kInk.green;
      if (behind == 1) colour = kInk.green.ChangeLightness(140);
      if (behind == 2) colour = kInk.green.ChangeLightness(165);
      FillAndStroke(gc, colour, behind == 0 ? kInk.greenDark : kInk.grey, 0.8);
      // The lit dot is larger, 4.2 against 3.4, and has the dark green edge.
      Disc(gc, 25 + 15 * std::cos(a), 25 + 15 * std::sin(a), behind == 0 ? 4.2 : 3.4);
    }
  });
}

// Our mark: two interlocking rings, two homes joined, on a blue tile.
wxBitmap DrawAppIcon(int size) {
  return Paint(size, size, [&](Gc& gc) {
    // The 16 by 16 design is scaled to the icon: by 1 for 16, 2 for 32 and 3 for 48.
    Placed(gc, 0, 0, 0, size / 16.0, [&] {
      gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(kInk.blueDark).Width(0.6)));
      gc.SetBrush(gc.CreateLinearGradientBrush(0, 0, 0, 16, kInk.blue.ChangeLightness(125), kInk.blueDark));
      gc.DrawRoundedRectangle(0.4, 0.4, 15.2, 15.2, 3.2);
      Stroke(gc, kInk.paper, 1.7);
      Disc(gc, 6, 8, 3.6);
      Stroke(gc, kInk.green.ChangeLightness(150), 1.7);
      Disc(gc, 10, 8, 3.6);
      // The white ring passes over the green one at the top, under it below.
      Stroke(gc, kInk.paper, 1.7);
      wxGraphicsPath over = gc.CreatePath();
      // Redraws one stretch of the white ring, from -0.45 pi to -0.1 pi, over the green one.
      over.AddArc(6, 8, 3.6, -0.45 * kPi, -0.1 * kPi, true);
      gc.StrokePath(over);
    });
  });
}

// ---------------------------------------------------------------------------
// The cache: bitmaps hold toolkit resources, so they are let go with the
// toolkit rather than at the program's exit.

std::map<std::pair<int, int>, wxBitmap>& Cache() {
  // Keyed by the kind and key packed together, and by the variant. wxBitmap copies share their
  // data by reference count, so handing out copies is cheap.
  static std::map<std::pair<int, int>, wxBitmap> cache;
  return cache;
}

// Which drawing an entry belongs to, so that, for example, face 3 and picture 3 do not share one
// entry.
enum class Kind { kFace, kPicture, kExpand, kActivity, kIcon };

wxBitmap Cached(Kind kind, int key, int variant, const std::function<wxBitmap()>& draw) {
  auto& cache = Cache();
  // The kind goes into the bits from 16 up, so keys must stay below 65536. A size-50 kXbox picture
  // (kind 1, key 16) becomes (65536 | 16, 50) = (65552, 50).
  const std::pair<int, int> id(static_cast<int>(kind) << 16 | key, variant);
  auto found = cache.find(id);
  // Draws only on a miss; later calls with the same id return the stored bitmap.
  if (found == cache.end()) found = cache.emplace(id, draw()).first;
  return found->second;
}

// Registered by wxIMPLEMENT_DYNAMIC_CLASS, so the toolkit runs it by itself. OnInit returns true
// so start-up goes on, and OnExit empties the cache while the toolkit is still running.
class LookModule : public wxModule {
 public:
  bool OnInit() override { return true; }
  void OnExit() override { Cache().clear(); }

 private:
  wxDECLARE_DYNAMIC_CLASS(LookModule);
};
wxIMPLEMENT_DYNAMIC_CLASS(LookModule, wxModule);

}  // namespace

wxBitmap FaceBitmap(Face face, bool marked) {
  // marked is the variant, so each face has at most two entries.
  return Cached(Kind::kFace, static_cast<int>(face), marked, [&] { return DrawFace(face, marked); });
}

wxBitmap PictureBitmap(PictureKind kind, int size) {
  // kNone returns before the cache is touched, so no empty entry is stored for it.
  if (kind == PictureKind::kNone) return wxBitmap();
  // Each size is its own entry: a picture drawn at 50 and at 26 is cached twice.
  return Cached(Kind::kPicture, static_cast<int>(kind), size, [&] { return DrawPicture(kind, size); });
}

wxBitmap ExpandBitmap(ExpandFace face) {
  return Cached(Kind::kExpand, static_cast<int>(face), 0, [&] { return DrawExpand(face); });
}

wxBitmap ActivityFrame(int frame) {
  // Any integer folds into 0 to 7, so frame 17 gives 1 and frame -3 gives 5; a caller can keep
  // counting without wrapping.
  const int step = ((frame % kActivityFrames) + kActivityFrames) % kActivityFrames;
  return Cached(Kind::kActivity, step, 0, [&] { return DrawActivity(step); });
}

wxIconBundle AppIcons() {
  wxIconBundle icons;
  // Three sizes, each drawn once and cached under its own size as the key.
  for (int size : {16, 32, 48}) {
    wxIcon icon;
    icon.CopyFromBitmap(Cached(Kind::kIcon, size, 0, [&] { return DrawAppIcon(size); }));
    icons.AddIcon(icon);
  }
  return icons;
}

// Links use the glyphs' main blue.
wxColour LinkColour() { return kInk.blue; }

}  // namespace qev
