// qevUI's own art on a private Xvfb display: every face, picture, expand
// button, activity frame and icon is drawn and read back pixel by pixel as
// the panels will show it (composited on their fills), and the sounds go to
// the real player, which on this machine has no device. A contact sheet of
// everything, three times enlarged, is left in the build's test-artefacts
// folder for a human eye.

#include "ui/look/faces.h"
#include "ui/look/sound_wave.h"
#include "ui/look/sounds.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/brush.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/sound.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/x_display.h"

namespace qev {
namespace {

// ---------------------------------------------------------------------------
// What is drawn, with the names the sheet shows

const char* const kFaceNames[] = {"Help",   "Diagnostics", "Arena",    "Messenger",      "Home",   "Back",
                                  "SwitchView", "CreateArena", "ArenaStatus", "AddContact", "Go", "Close",
                                  "Delete", "AddFavourite", "Description", "Kick", "Ban", "Disconnect",
                                  "PrivateMessage", "Voice", "Invite", "Register", "Info", "EnterBehaviour",
                                  "Timestamps"};
static_assert(std::size(kFaceNames) == static_cast<size_t>(Face::kTimestamps) + 1, "a name for every face");

const char* const kPictureNames[] = {"SignIn", "Help",         "Arena",   "PrivateArena", "User", "ContactOffline",
                                     "Favourite", "ArenaStatus", "Problem", "Invitation", "Hint",
                                     "Diagnostics", "PublicAddress", "NetworkCard", "Traffic", "Version",
                                     "Xbox", "GameCube", "PlayStation", "Psp", "Switch"};
static_assert(std::size(kPictureNames) == static_cast<size_t>(PictureKind::kNone), "a name for every picture");

const ExpandFace kExpandFaces[] = {ExpandFace::kChatClosed, ExpandFace::kChatOpen, ExpandFace::kInfoHidden,
                                   ExpandFace::kInfoShown};
const char* const kExpandNames[] = {"ChatClosed", "ChatOpen", "InfoHidden", "InfoShown"};

// The panel fills the faces are drawn onto.
const wxColour kFills[] = {{240, 240, 255}, {230, 230, 255}, {255, 255, 160}, {240, 240, 240}};

Face FaceAt(size_t i) { return static_cast<Face>(i); }
PictureKind PictureAt(size_t i) { return static_cast<PictureKind>(i); }

// ---------------------------------------------------------------------------
// Reading pixels

struct Rgb {
  int r, g, b;
  bool operator<(const Rgb& o) const { return std::tie(r, g, b) < std::tie(o.r, o.g, o.b); }
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

int AlphaAt(const wxImage& image, int x, int y) { return image.HasAlpha() ? image.GetAlpha(x, y) : 255; }

// The pixel as seen over `ground`.
Rgb Over(const wxImage& image, int x, int y, const wxColour& ground) {
  const int a = AlphaAt(image, x, y);
  auto mix = [a](int top, int bottom) { return (top * a + bottom * (255 - a) + 127) / 255; };
  return {mix(image.GetRed(x, y), ground.Red()), mix(image.GetGreen(x, y), ground.Green()),
          mix(image.GetBlue(x, y), ground.Blue())};
}

bool Visibly(const Rgb& a, const Rgb& b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}) >= 40;
}

// Pixels where the two images, each laid on `ground`, look different.
int DifferentPixels(const wxImage& a, const wxImage& b, const wxColour& ground) {
  if (a.GetSize() != b.GetSize()) return a.GetWidth() * a.GetHeight();
  int count = 0;
  for (int y = 0; y < a.GetHeight(); ++y)
    for (int x = 0; x < a.GetWidth(); ++x) count += Visibly(Over(a, x, y, ground), Over(b, x, y, ground));
  return count;
}

// Pixels that stand out from `ground` when the image is laid on it.
int VisiblePixels(const wxImage& image, const wxColour& ground) {
  const Rgb bare{ground.Red(), ground.Green(), ground.Blue()};
  int count = 0;
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x) count += Visibly(Over(image, x, y, ground), bare);
  return count;
}

size_t OpaqueColours(const wxImage& image) {
  std::set<Rgb> colours;
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x)
      if (AlphaAt(image, x, y) == 255) colours.insert({image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)});
  return colours.size();
}

bool FullyOpaque(const wxImage& image) {
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x)
      if (AlphaAt(image, x, y) != 255) return false;
  return true;
}

// Every outermost pixel is exactly RGB(128, 128, 128).
bool GreyFramed(const wxImage& image) {
  const int w = image.GetWidth(), h = image.GetHeight();
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      if (x != 0 && y != 0 && x != w - 1 && y != h - 1) continue;
      if (AlphaAt(image, x, y) != 255 || !(Rgb{image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)} ==
                                           Rgb{128, 128, 128}))
        return false;
    }
  return true;
}

// Where the dark ink of an expand button's arrow lies across the bar: the
// ink-weighted mean of x (a chat bar) or y (an info bar), in pixels from the
// edge, inside the frame.
double InkCentre(const wxImage& image, bool alongX) {
  double sum = 0, weight = 0;
  for (int y = 1; y < image.GetHeight() - 1; ++y)
    for (int x = 1; x < image.GetWidth() - 1; ++x) {
      const double luminance = 0.3 * image.GetRed(x, y) + 0.59 * image.GetGreen(x, y) + 0.11 * image.GetBlue(x, y);
      const double ink = std::max(0.0, 170 - luminance);
      sum += ink * ((alongX ? x : y) + 0.5);
      weight += ink;
    }
  return weight > 0 ? sum / weight : -1;
}

// ---------------------------------------------------------------------------

class Look : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new test::XDisplay();
    if (!display_->Ok()) return;
    static int argc = 1;
    static char arg0[] = "test_uilook";
    static char* argv[] = {arg0, nullptr};
    wxApp::SetInstance(new wxApp);
    started_ = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
  }
  static void TearDownTestSuite() {
    if (started_) wxEntryCleanup();
    started_ = false;
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override {
    if (!display_->Ok()) GTEST_SKIP() << display_->Why();
    ASSERT_TRUE(started_) << "wx did not start on " << display_->Name();
  }

  static wxImage FaceImage(size_t i, bool marked) { return FaceBitmap(FaceAt(i), marked).ConvertToImage(); }

  static test::XDisplay* display_;
  static bool started_;
};

test::XDisplay* Look::display_ = nullptr;
bool Look::started_ = false;

TEST_F(Look, FacesAreSixteenSquareGlyphsThatLetTheFillShowThrough) {
  for (size_t i = 0; i < std::size(kFaceNames); ++i)
    for (bool marked : {false, true}) {
      SCOPED_TRACE(std::string(kFaceNames[i]) + (marked ? " marked" : ""));
      const wxBitmap bitmap = FaceBitmap(FaceAt(i), marked);
      ASSERT_TRUE(bitmap.IsOk());
      EXPECT_EQ(bitmap.GetSize(), wxSize(16, 16));
      const wxImage image = bitmap.ConvertToImage();
      ASSERT_TRUE(image.HasAlpha());
      EXPECT_GE(OpaqueColours(image), 2u);
      for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}}) EXPECT_EQ(image.GetAlpha(x, y), 0);
      for (const wxColour& fill : kFills) EXPECT_GE(VisiblePixels(image, fill), 30) << fill.GetAsString();
    }
}

TEST_F(Look, NoTwoFacesLookAlikeAndMarkedStandsOut) {
  std::vector<std::pair<std::string, wxImage>> all;
  for (size_t i = 0; i < std::size(kFaceNames); ++i) {
    all.emplace_back(kFaceNames[i], FaceImage(i, false));
    all.emplace_back(std::string(kFaceNames[i]) + " marked", FaceImage(i, true));
    for (const wxColour& fill : kFills)
      EXPECT_GE(DifferentPixels(all[all.size() - 2].second, all.back().second, fill), 40)
          << kFaceNames[i] << " on " << fill.GetAsString();
  }
  for (size_t a = 0; a < all.size(); ++a)
    for (size_t b = a + 1; b < all.size(); ++b)
      EXPECT_GE(DifferentPixels(all[a].second, all[b].second, kFills[0]), 12)
          << all[a].first << " and " << all[b].first;
}

TEST_F(Look, PicturesAreFramedInGreyAtBothSizesAndDistinct) {
  std::vector<wxImage> large;
  for (size_t i = 0; i < std::size(kPictureNames); ++i)
    for (int size : {50, 26}) {
      SCOPED_TRACE(std::string(kPictureNames[i]) + " " + std::to_string(size));
      const wxBitmap bitmap = PictureBitmap(PictureAt(i), size);
      ASSERT_TRUE(bitmap.IsOk());
      EXPECT_EQ(bitmap.GetSize(), wxSize(size, size));
      const wxImage image = bitmap.ConvertToImage();
      EXPECT_TRUE(FullyOpaque(image));
      EXPECT_TRUE(GreyFramed(image));
      EXPECT_GE(OpaqueColours(image), 4u);
      if (size == 50) large.push_back(image);
    }
  for (size_t a = 0; a < large.size(); ++a)
    for (size_t b = a + 1; b < large.size(); ++b)
      EXPECT_GE(DifferentPixels(large[a], large[b], *wxWHITE), 40) << kPictureNames[a] << " and " << kPictureNames[b];
  EXPECT_FALSE(PictureBitmap(PictureKind::kNone, 50).IsOk());
  EXPECT_FALSE(PictureBitmap(PictureKind::kNone, 26).IsOk());
}

// The chat header's two toggles once borrowed the send arrow and the
// member's "Info"; each has its own drawing now, far from the one it
// replaced on every fill.
TEST_F(Look, ChatTogglesHaveFacesOfTheirOwn) {
  const std::pair<Face, Face> cases[] = {{Face::kEnterBehaviour, Face::kGo}, {Face::kTimestamps, Face::kInfo}};
  for (const auto& [face, replaced] : cases)
    for (bool marked : {false, true}) {
      SCOPED_TRACE(std::string(kFaceNames[static_cast<int>(face)]) + (marked ? " marked" : ""));
      const wxImage own = FaceBitmap(face, marked).ConvertToImage();
      const wxImage old = FaceBitmap(replaced, marked).ConvertToImage();
      for (const wxColour& fill : kFills) EXPECT_GE(DifferentPixels(own, old, fill), 60) << fill.GetAsString();
    }
}

// Where an image's drawing has its outlines: pixels that differ visibly
// from their right or lower neighbour. A picture's ground is a smooth
// gradient, so this is the glyph's shape whatever the ground's colour.
std::vector<bool> Outlines(const wxImage& image) {
  const int w = image.GetWidth(), h = image.GetHeight();
  std::vector<bool> edges(static_cast<size_t>(w * h), false);
  for (int y = 1; y < h - 2; ++y)
    for (int x = 1; x < w - 2; ++x) {
      const Rgb here = Over(image, x, y, *wxWHITE);
      edges[static_cast<size_t>(y * w + x)] =
          Visibly(here, Over(image, x + 1, y, *wxWHITE)) || Visibly(here, Over(image, x, y + 1, *wxWHITE));
    }
  return edges;
}

// Each console family of the device list is its own drawing, not one box
// (or one handheld) in several colours: the outlines of any two differ in
// many places.
TEST_F(Look, ConsolePicturesAreDrawnPerFamily) {
  const PictureKind families[] = {PictureKind::kXbox, PictureKind::kGameCube, PictureKind::kPlayStation,
                                  PictureKind::kPsp, PictureKind::kSwitch};
  std::vector<std::vector<bool>> outlines;
  for (PictureKind kind : families) outlines.push_back(Outlines(PictureBitmap(kind, 50).ConvertToImage()));
  for (size_t a = 0; a < outlines.size(); ++a) {
    EXPECT_GE(std::count(outlines[a].begin(), outlines[a].end(), true), 120)
        << kPictureNames[static_cast<int>(families[a])] << " has hardly a drawing";
    for (size_t b = a + 1; b < outlines.size(); ++b) {
      int apart = 0;
      for (size_t i = 0; i < outlines[a].size(); ++i) apart += outlines[a][i] != outlines[b][i];
      EXPECT_GE(apart, 150) << kPictureNames[static_cast<int>(families[a])] << " and "
                            << kPictureNames[static_cast<int>(families[b])];
    }
  }
}

// The chat bar opens to the right and closes to the left; the info bar shows
// the area by raising it from the bottom and hides it downwards. Each arrow
// is a triangle, whose ink lies nearer its base than its tip.
TEST_F(Look, ExpandButtonsAreThinBarsWithArrowsTheWayThePaneMoves) {
  struct Case {
    ExpandFace face;
    wxSize size;
    bool acrossX;
    bool pointsToFarEdge;  // right for the chat bar, down for the info bar
  };
  const Case cases[] = {{ExpandFace::kChatClosed, {6, 50}, true, true},
                        {ExpandFace::kChatOpen, {6, 50}, true, false},
                        {ExpandFace::kInfoHidden, {50, 6}, false, false},
                        {ExpandFace::kInfoShown, {50, 6}, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(kExpandNames[static_cast<int>(c.face)]);
    const wxBitmap bitmap = ExpandBitmap(c.face);
    ASSERT_TRUE(bitmap.IsOk());
    EXPECT_EQ(bitmap.GetSize(), c.size);
    const wxImage image = bitmap.ConvertToImage();
    EXPECT_TRUE(FullyOpaque(image));
    EXPECT_GE(OpaqueColours(image), 3u);
    const double across = InkCentre(image, c.acrossX);
    if (c.pointsToFarEdge)
      EXPECT_LT(across, 2.9);
    else
      EXPECT_GT(across, 3.1);
    EXPECT_NEAR(InkCentre(image, !c.acrossX), 25, 2) << "arrow not at the middle of the bar";
  }
}

TEST_F(Look, ActivityFramesAreFramedStepsOfOneCycle) {
  std::vector<wxImage> frames;
  for (int frame = 0; frame < kActivityFrames; ++frame) {
    SCOPED_TRACE(frame);
    const wxBitmap bitmap = ActivityFrame(frame);
    ASSERT_TRUE(bitmap.IsOk());
    EXPECT_EQ(bitmap.GetSize(), wxSize(50, 50));
    frames.push_back(bitmap.ConvertToImage());
    EXPECT_TRUE(FullyOpaque(frames.back()));
    EXPECT_TRUE(GreyFramed(frames.back()));
    EXPECT_GE(OpaqueColours(frames.back()), 4u);
  }
  for (size_t a = 0; a < frames.size(); ++a)
    for (size_t b = a + 1; b < frames.size(); ++b)
      EXPECT_GE(DifferentPixels(frames[a], frames[b], *wxWHITE), 20) << a << " and " << b;
  // The header counts lines without bound; the frame wraps.
  EXPECT_EQ(DifferentPixels(ActivityFrame(kActivityFrames).ConvertToImage(), frames[0], *wxWHITE), 0);
  EXPECT_EQ(DifferentPixels(ActivityFrame(-1).ConvertToImage(), frames[kActivityFrames - 1], *wxWHITE), 0);
}

TEST_F(Look, AppIconsComeAtSixteenThirtyTwoAndFortyEight) {
  const wxIconBundle icons = AppIcons();
  for (int size : {16, 32, 48}) {
    const wxIcon icon = icons.GetIcon(wxSize(size, size), wxIconBundle::FALLBACK_NONE);
    ASSERT_TRUE(icon.IsOk()) << size;
    EXPECT_EQ(icon.GetWidth(), size);
    EXPECT_EQ(icon.GetHeight(), size);
    wxBitmap bitmap;
    bitmap.CopyFromIcon(icon);
    EXPECT_GE(OpaqueColours(bitmap.ConvertToImage()), 3u) << size;
  }
}

// Collects whatever the toolkit would have said to the user.
class RecordingLog : public wxLog {
 public:
  std::vector<wxString> lines;

 protected:
  void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override { lines.push_back(message); }
};

TEST_F(Look, SoundsLoadIntoThePlayerAndPlayQuietlyWithoutADevice) {
  for (Sound sound : {Sound::kJoin, Sound::kInvitation, Sound::kMessage}) {
    const std::vector<uint8_t> wave = MakeWave(sound);
    wxSound player;
    EXPECT_TRUE(player.Create(wave.size(), wave.data())) << static_cast<int>(sound);
  }

  auto* log = new RecordingLog;
  std::unique_ptr<wxLog> previous(wxLog::SetActiveTarget(log));
  for (int round = 0; round < 2; ++round)
    for (Sound sound : {Sound::kJoin, Sound::kInvitation, Sound::kMessage}) PlaySound(sound);
  wxTheApp->Yield(true);
  wxLog::FlushActive();
  const std::vector<wxString> said = log->lines;
  delete wxLog::SetActiveTarget(previous.release());
  EXPECT_TRUE(said.empty()) << said.front();
  EXPECT_TRUE(wxTopLevelWindows.empty()) << "a window opened";
}

// ---------------------------------------------------------------------------
// The contact sheet

class ContactSheet {
 public:
  static constexpr int kScale = 3;

  // Starts a titled section on a new row.
  void Section(const std::string& title) {
    NewRow();
    items_.push_back({title, 1200, 22, nullptr});
    NewRow();
  }
  // A tile of `width` by `height` pixels before enlarging, under a label.
  void Tile(const std::string& label, int width, int height, std::function<void(wxGraphicsContext&)> draw) {
    // Wide enough for its label even when the picture is a thin bar.
    items_.push_back({label, std::max(width * kScale, kMinTile), height * kScale + kLabel, std::move(draw)});
  }

  bool Save(const std::string& path) {
    const int sheetWidth = 1240;
    // Lay out left to right, wrapping; a null draw with width 0 breaks a row.
    std::vector<wxPoint> at;
    int x = kGap, y = kGap, rowHeight = 0;
    for (const Item& item : items_) {
      if (item.width == 0 || x + item.width > sheetWidth - kGap) {
        x = kGap;
        y += rowHeight + (rowHeight ? kGap : 0);
        rowHeight = 0;
      }
      at.emplace_back(x, y);
      if (item.width == 0) continue;
      x += item.width + kGap;
      rowHeight = std::max(rowHeight, item.height);
    }
    wxImage sheet(sheetWidth, y + rowHeight + kGap);
    sheet.SetRGB(wxRect(0, 0, sheet.GetWidth(), sheet.GetHeight()), 255, 255, 255);
    {
      std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(sheet));
      if (!gc) return false;
      gc->SetInterpolationQuality(wxINTERPOLATION_NONE);
      for (size_t i = 0; i < items_.size(); ++i) {
        const Item& item = items_[i];
        if (item.width == 0) continue;
        const bool heading = !item.draw;
        gc->SetFont(wxFont(wxFontInfo(heading ? 11 : 8).Family(wxFONTFAMILY_SWISS).Bold(heading)),
                    wxColour(40, 40, 60));
        gc->DrawText(item.label, at[i].x, at[i].y);
        if (heading) continue;
        gc->PushState();
        gc->Translate(at[i].x, at[i].y + kLabel);
        gc->Scale(kScale, kScale);
        item.draw(*gc);
        gc->PopState();
      }
    }
    return sheet.SaveFile(path, wxBITMAP_TYPE_PNG);
  }

 private:
  static constexpr int kGap = 12;
  static constexpr int kLabel = 16;
  static constexpr int kMinTile = 90;
  struct Item {
    std::string label;
    int width, height;
    std::function<void(wxGraphicsContext&)> draw;
  };
  void NewRow() { items_.push_back({"", 0, 0, nullptr}); }
  std::vector<Item> items_;
};

void Ground(wxGraphicsContext& gc, const wxColour& fill, double x, double y, double w, double h) {
  gc.SetPen(wxNullGraphicsPen);
  gc.SetBrush(wxBrush(fill));
  gc.DrawRectangle(x, y, w, h);
}

TEST_F(Look, WritesAContactSheetOfEverything) {
  ContactSheet sheet;
  sheet.Section("Faces: normal above, marked below, on each panel fill");
  for (size_t i = 0; i < std::size(kFaceNames); ++i)
    sheet.Tile(kFaceNames[i], 4 * 18, 36, [i](wxGraphicsContext& gc) {
      for (int f = 0; f < 4; ++f) {
        Ground(gc, kFills[f], f * 18, 0, 18, 36);
        gc.DrawBitmap(FaceBitmap(FaceAt(i), false), f * 18 + 1, 1, 16, 16);
        gc.DrawBitmap(FaceBitmap(FaceAt(i), true), f * 18 + 1, 19, 16, 16);
      }
    });
  sheet.Section("Pictures, 50 and 26");
  for (size_t i = 0; i < std::size(kPictureNames); ++i)
    sheet.Tile(kPictureNames[i], 84, 54, [i](wxGraphicsContext& gc) {
      Ground(gc, kFills[0], 0, 0, 84, 54);
      gc.DrawBitmap(PictureBitmap(PictureAt(i), 50), 2, 2, 50, 50);
      gc.DrawBitmap(PictureBitmap(PictureAt(i), 26), 56, 2, 26, 26);
    });
  sheet.Section("Expand buttons, activity indicator, window icons");
  for (size_t i = 0; i < std::size(kExpandFaces); ++i) {
    const wxSize size = ExpandBitmap(kExpandFaces[i]).GetSize();
    sheet.Tile(kExpandNames[i], size.x + 4, size.y + 4, [i, size](wxGraphicsContext& gc) {
      Ground(gc, wxColour(200, 200, 200), 0, 0, size.x + 4, size.y + 4);
      gc.DrawBitmap(ExpandBitmap(kExpandFaces[i]), 2, 2, size.x, size.y);
    });
  }
  for (int frame = 0; frame < kActivityFrames; ++frame)
    sheet.Tile("Activity " + std::to_string(frame), 50, 50, [frame](wxGraphicsContext& gc) {
      gc.DrawBitmap(ActivityFrame(frame), 0, 0, 50, 50);
    });
  sheet.Tile("Icons 16, 32, 48", 104, 52, [](wxGraphicsContext& gc) {
    Ground(gc, kFills[3], 0, 0, 104, 52);
    const wxIconBundle icons = AppIcons();
    int x = 2;
    for (int size : {16, 32, 48}) {
      gc.DrawIcon(icons.GetIcon(wxSize(size, size)), x, 2, size, size);
      x += size + 2;
    }
  });

  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  const std::filesystem::path folder = QEV_ARTEFACT_DIR;
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "ui-look.png").string();
  ASSERT_TRUE(sheet.Save(path));
  wxImage reread;
  EXPECT_TRUE(reread.LoadFile(path, wxBITMAP_TYPE_PNG));
}

}  // namespace
}  // namespace qev
