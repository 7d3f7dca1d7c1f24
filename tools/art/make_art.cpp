// tazo_make_art PACK.json OUT_FOLDER [FONT.ttf]: every picture the app's scenes name, and
// each character's 3D model, made from the content pack: OUT/sprites/*.png and
// OUT/models/<Character>/<Character>{,_Pose1,_Pose2}.obj with its .mtl and palette .png.
// Everything is drawn here from shapes and the system's DejaVu font; nothing is copied in.
#include "content/content_pack.hpp"
#include "tools/art/canvas.hpp"
#include "tools/art/designs.hpp"
#include "tools/art/models.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

namespace fs = std::filesystem;
using namespace tazo::art;

namespace {

// Used when the command line gives no third argument.
constexpr const char* kDefaultFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr float kPi = 3.14159265f;

const Rgba kNight = Hex(0x141a33), kDeep = Hex(0x2a1f5c), kGold = Hex(0xffc93c), kInk = Hex(0x0d1022);

// The sprites folder must exist before the first save, which is why main creates it right after
// building this. The count covers pictures saved through here, not the palettes written beside the
// models.
struct Out {
  fs::path sprites;
  int written = 0;
  void save(const std::string& name, const Canvas& c) {
    std::string error;
    // A failed write throws, which ends the whole run through the handler in main; the sprite name
    // is put in front so that the message tells which picture failed.
    if (!render::WritePng((sprites / (name + ".png")).string(), c.picture(), error, 6))
      throw std::runtime_error(name + ": " + error);
    ++written;
  }
};

float W(const Canvas& c) { return static_cast<float>(c.width()); }
float H(const Canvas& c) { return static_cast<float>(c.height()); }

// ---- backgrounds ----

Canvas Backdrop(Rgba top, Rgba bottom, unsigned seed, int w = 540, int h = 960) {
  Canvas c(w, h);
  c.fill(Vertical(top, bottom, 0, static_cast<float>(h)));
  // Soft light blobs and a scatter of sparkles.
  std::uint32_t s = seed * 747796405u + 2891336453u;
  // Returns 0 to 0.9999 and advances the shared state, so a seed gives the same picture on every
  // run. Adding, removing or moving a call changes every blob and sparkle that follows it.
  const auto rnd = [&s] {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    return static_cast<float>(s % 10000) / 10000.0f;
  };
  for (int i = 0; i < 5; ++i) {
    // Radii run from 80 to just under 240 pixels, and centres lie on the canvas, so blobs may be
    // cut by its edges.
    const float x = rnd() * static_cast<float>(w), y = rnd() * static_cast<float>(h), r = 80 + rnd() * 160;
    // The paint fades to zero alpha exactly at the circle's radius, so a blob has no visible rim.
    // Passing the circle's own box spares a test of every pixel of the canvas.
    c.draw(Circle(x, y, r), Radial(WithAlpha(Shade(top, 1.35f), 0.22f), WithAlpha(top, 0), x, y, r), x - r, y - r, x + r, y + r);
  }
  for (int i = 0; i < 60; ++i) {
    const float x = rnd() * static_cast<float>(w), y = rnd() * static_cast<float>(h), r = 0.8f + rnd() * 1.8f;
    // Opacity falls between 0.25 and just under 0.75, and with radii under 2.6 pixels the sparkles
    // are mostly soft edge.
    c.draw(Circle(x, y, r), Solid(WithAlpha({1, 1, 1, 1}, 0.25f + 0.5f * rnd())), x - r, y - r, x + r, y + r);
  }
  return c;
}

// A darker band across the top, where a screen's title and back control sit.
void Header(Canvas& c, float height, Rgba colour) {
  // The rectangle runs 20 pixels past the left, right and top, more than its corner radius of 18,
  // so the rounded corners fall off the canvas and the band ends in a straight line.
  c.draw(RoundedRect(-20, -20, W(c) + 20, height, 18), Solid(WithAlpha(colour, 0.75f)), 0, 0, W(c), height);
  c.draw(RoundedRect(0, height - 3, W(c), height, 0), Solid(WithAlpha(kGold, 0.8f)), 0, height - 3, W(c), height);
}

// ---- controls ----

Canvas Button(int w, int h, Rgba colour, const std::string& label, render::Font& font) {
  // Painted from back to front: shadow, face, rim, gloss, label. Changing the order would let a
  // later layer hide the ones meant to lie on it.
  Canvas c(w, h);
  const float r = static_cast<float>(h) * 0.42f;
  // The shadow ends 3 pixels lower than the face, so only that strip shows beneath it.
  c.draw(RoundedRect(2, 4, W(c) - 2, H(c) - 1, r), Solid({0, 0, 0, 0.35f}));
  c.draw(RoundedRect(2, 2, W(c) - 2, H(c) - 4, r), Vertical(Shade(colour, 1.25f), Shade(colour, 0.75f), 0, H(c)));
  // The rim is the face's outline minus a copy inset by 4 pixels. The inner radius is also 4
  // smaller, which keeps the rim equally thick around the corners.
  c.draw(Subtract(RoundedRect(2, 2, W(c) - 2, H(c) - 4, r), RoundedRect(6, 6, W(c) - 6, H(c) - 8, r - 4)),
         Solid(WithAlpha(Shade(colour, 1.6f), 0.9f)));
  c.draw(RoundedRect(14, 8, W(c) - 14, H(c) * 0.45f, r * 0.6f), Solid({1, 1, 1, 0.12f}));
  // IconButton and RarityButton pass an empty label and draw their own content on the finished
  // face. A long label shrinks to 84% of the width.
  if (!label.empty()) c.text(font, label, W(c) / 2, H(c) / 2 - 2, H(c) * 0.42f, {1, 1, 1, 1}, W(c) * 0.84f);
  return c;
}

// Back and Prev share one drawing, a chevron pointing left.
enum class Glyph { Back, Close, Prev, Next };

Canvas IconButton(int w, int h, Rgba colour, Glyph g, render::Font& font) {
  Canvas c = Button(w, h, colour, "", font);
  // s is the reach of the strokes and lw half their thickness. On a button 120 high they are 26.4
  // and 7.2, so the strokes are 14.4 pixels wide.
  const float cx = W(c) / 2, cy = H(c) / 2 - 2, s = H(c) * 0.22f, lw = H(c) * 0.06f;
  const Paint white = Solid({1, 1, 1, 1});
  switch (g) {
    case Glyph::Back:
    case Glyph::Prev:
      // Joining both strokes into one shape covers their common corner once, so its soft edge is
      // not blended twice.
      c.draw(Union(Segment(cx + s * 0.4f, cy - s, cx - s * 0.6f, cy, lw), Segment(cx - s * 0.6f, cy, cx + s * 0.4f, cy + s, lw)), white);
      break;
    case Glyph::Next:
      c.draw(Union(Segment(cx - s * 0.4f, cy - s, cx + s * 0.6f, cy, lw), Segment(cx + s * 0.6f, cy, cx - s * 0.4f, cy + s, lw)), white);
      break;
    case Glyph::Close:
      c.draw(Union(Segment(cx - s, cy - s, cx + s, cy + s, lw), Segment(cx - s, cy + s, cx + s, cy - s, lw)), white);
      break;
  }
  return c;
}

// ---- characters ----

// The character seen from the front, filling a canvas of `size`.
void DrawFigure(Canvas& c, const Design& d, float cx, float base, float scale) {
  // The figure is painted back to front: legs, arms, body, the hood or wings, head, face, and then
  // the crest. Each part relies on later ones to hide its joints, so the order matters.
  const Rgba primary = Hex(d.primary), secondary = Hex(d.secondary), accent = Hex(d.accent), skin = Hex(d.skin);
  // w is half the body width and follows girth but not height, so a taller design does not grow
  // wider.
  const float h = scale * d.height, w = scale * 0.3f * d.girth;
  // Heights count up from the feet. With h = 300 the legs end at 60, the body at 186, and a head
  // of radius 51 is centred at 229.35, sinking a little into the body. Crests may rise above h.
  const float leg = h * 0.2f, body_top = h * 0.62f, head_r = h * 0.17f, head_y = body_top + head_r * 0.85f;
  // Canvas rows grow downward, so a greater height gives a smaller row. Rectangles below therefore
  // name their higher edge first.
  const auto Y = [&](float y) { return base - y; };  // figure height to canvas rows
  // y0 is the lower height and y1 the upper one; they swap places in the call so that the lighter
  // shade comes out on top.
  const auto shaded = [&](Rgba col, float y0, float y1) { return Vertical(Shade(col, 1.15f), Shade(col, 0.8f), Y(y1), Y(y0)); };
  for (float side : {-1.0f, 1.0f}) {
    // The extra 2 pixels push the legs up under the body, so no seam shows where they meet.
    c.draw(RoundedRect(cx + side * w * 0.45f - w * 0.25f, Y(leg + 2), cx + side * w * 0.45f + w * 0.25f, Y(0), w * 0.1f),
           Solid(Shade(secondary, 0.85f)));
  }
  // The block body is 1.1 w wide on each side, so its arms start at 1.15 w to stay visible beside
  // it.
  const float shoulder = body_top - h * 0.06f, sx = w * (d.body == Body::Block ? 1.15f : 1.0f), arm = h * 0.28f;
  for (float side : {-1.0f, 1.0f}) {
    const float a = 18 * kPi / 180;
    // The arms hang 18 degrees away from vertical. These are canvas coordinates, so adding to y
    // goes down: an arm of 84 pixels puts the hand about 26 out and 80 below the shoulder.
    const float x0 = cx + side * sx, y0 = Y(shoulder), x1 = x0 + side * std::sin(a) * arm, y1 = y0 + std::cos(a) * arm;
    c.draw(Segment(x0, y0, x1, y1, w * 0.22f), Solid(secondary));
    c.draw(Circle(x1, y1, w * 0.26f), Solid(skin));
  }
  switch (d.body) {
    case Body::Capsule: c.draw(RoundedRect(cx - w, Y(body_top), cx + w, Y(leg), w * 0.8f), shaded(primary, leg, body_top)); break;
    case Body::Round:
      // The larger of girth and torso height sets the radius. With height 0.85 and girth 1.30, w
      // is 0.39 of the scale, so 0.468 wins over 0.214.
      c.draw(Circle(cx, Y((leg + body_top) / 2), std::max(w * 1.2f, (body_top - leg) * 0.6f)), shaded(primary, leg, body_top));
      break;
    case Body::Robe:
      // The robe reaches the ground and hides the legs, so its shading also starts from 0 rather
      // than from the top of the legs.
      c.draw(Polygon({{cx - w * 0.62f, Y(body_top)}, {cx + w * 0.62f, Y(body_top)}, {cx + w * 1.35f, Y(0)}, {cx - w * 1.35f, Y(0)}}),
             shaded(primary, 0, body_top));
      c.draw(RoundedRect(cx - w * 1.38f, Y(h * 0.05f), cx + w * 1.38f, Y(0), 2), Solid(secondary));
      break;
    case Body::Block:
      c.draw(RoundedRect(cx - w * 1.1f, Y(body_top), cx + w * 1.1f, Y(leg), w * 0.15f), shaded(primary, leg, body_top));
      c.draw(RoundedRect(cx - w * 0.7f, Y(leg + (body_top - leg) * 0.34f), cx + w * 0.7f, Y(leg + (body_top - leg) * 0.26f), 2),
             Solid(secondary));
      break;
    case Body::Gem: {
      const float mid = (leg + body_top) / 2;
      c.draw(Polygon({{cx - w * 0.55f, Y(body_top)}, {cx + w * 0.55f, Y(body_top)}, {cx + w * 1.25f, Y(mid)}, {cx, Y(leg)}, {cx - w * 1.25f, Y(mid)}}),
             shaded(primary, leg, body_top));
      // The lower half gets a see-through layer of the second colour, so the body's gradient still
      // shows and the gem seems to have facets.
      c.draw(Polygon({{cx - w * 1.25f, Y(mid)}, {cx + w * 1.25f, Y(mid)}, {cx, Y(leg)}}), Solid(WithAlpha(Hex(d.secondary), 0.55f)));
      break;
    }
  }
  // The hood has to come before the head, or it would cover the face; that is why its case in the
  // later crest switch is empty.
  if (d.crest == Crest::Hood)
    c.draw(Polygon({{cx - head_r * 1.15f, Y(head_y - head_r * 0.3f)}, {cx + head_r * 1.15f, Y(head_y - head_r * 0.3f)}, {cx, Y(head_y + head_r * 1.7f)}}),
           Solid(accent));
  // The wings are split in the same way: the white pair goes behind the head here, while the crest
  // piece on the head waits for the later switch.
  if (d.crest == Crest::Wings)
    for (float side : {-1.0f, 1.0f})
      c.draw(Polygon({{cx + side * w, Y(body_top - h * 0.02f)}, {cx + side * w * 3.2f, Y(body_top + h * 0.12f)}, {cx + side * w * 2.6f, Y(body_top - h * 0.2f)}}),
             Solid(Hex(0xffffff)));
  // The highlight sits up and to the left of the centre. The gradient radius is larger than the
  // head so that the shade keeps darkening toward the far side.
  c.draw(Circle(cx, Y(head_y), head_r), Radial(Shade(skin, 1.1f), Shade(skin, 0.85f), cx - head_r * 0.3f, Y(head_y) - head_r * 0.3f, head_r * 1.3f));
  for (float side : {-1.0f, 1.0f}) c.draw(Circle(cx + side * head_r * 0.38f, Y(head_y + head_r * 0.12f), head_r * 0.14f), Solid(Hex(0x1a1a24)));
  c.draw(Segment(cx - head_r * 0.25f, Y(head_y - head_r * 0.35f), cx + head_r * 0.25f, Y(head_y - head_r * 0.35f), head_r * 0.05f),
         Solid(Shade(skin, 0.55f)));
  // A little below the real top of the head, so that crests overlap it instead of floating.
  const float top = head_y + head_r * 0.9f;
  switch (d.crest) {
    case Crest::Horns:
      // Multiplying by side mirrors the horn and reverses the order of its corners, which Polygon
      // accepts.
      for (float side : {-1.0f, 1.0f})
        c.draw(Polygon({{cx + side * head_r * 0.35f, Y(top - head_r * 0.3f)}, {cx + side * head_r * 0.75f, Y(top - head_r * 0.3f)}, {cx + side * head_r * 1.05f, Y(top + head_r * 0.8f)}}),
               Solid(accent));
      break;
    case Crest::Sprout:
      c.draw(Segment(cx, Y(top), cx, Y(top + head_r * 0.5f), head_r * 0.06f), Solid(secondary));
      for (float side : {-1.0f, 1.0f}) c.draw(Circle(cx + side * head_r * 0.35f, Y(top + head_r * 0.55f), head_r * 0.3f), Solid(accent));
      break;
    case Crest::Halo: c.draw(Ring(cx, Y(top + head_r * 0.45f), head_r * 0.75f, head_r * 0.09f), Solid(accent)); break;
    case Crest::Band:
      c.draw(RoundedRect(cx - head_r, Y(head_y + head_r * 0.5f), cx + head_r, Y(head_y + head_r * 0.25f), 2), Solid(accent));
      break;
    case Crest::Hood: break;
    case Crest::Spikes:
      for (int i = -2; i <= 2; ++i) {
        const float x = cx + static_cast<float>(i) * head_r * 0.32f;
        // The tips lean further out the further a spike is from the middle, which stands upright.
        // For i = -1 the remainder is -1, still true, so the odd spikes on both sides take the
        // second colour.
        c.draw(Polygon({{x - head_r * 0.22f, Y(top - head_r * 0.2f)}, {x + head_r * 0.22f, Y(top - head_r * 0.2f)}, {x + static_cast<float>(i) * head_r * 0.15f, Y(top + head_r * 0.75f)}}),
               Solid(i % 2 ? secondary : accent));
      }
      break;
    case Crest::Puffs:
      for (float side : {-1.0f, 1.0f}) c.draw(Circle(cx + side * head_r * 0.85f, Y(top - head_r * 0.2f), head_r * 0.45f), Solid(accent));
      break;
    case Crest::Antenna:
      c.draw(Segment(cx, Y(top), cx, Y(top + head_r * 1.1f), head_r * 0.05f), Solid(secondary));
      c.draw(Circle(cx, Y(top + head_r * 1.2f), head_r * 0.2f), Solid(accent));
      // The two rings share their centres with the eyes, so they read as goggles around them.
      c.draw(Ring(cx - head_r * 0.38f, Y(head_y + head_r * 0.12f), head_r * 0.26f, head_r * 0.06f), Solid(secondary));
      c.draw(Ring(cx + head_r * 0.38f, Y(head_y + head_r * 0.12f), head_r * 0.26f, head_r * 0.06f), Solid(secondary));
      break;
    case Crest::Crown:
      c.draw(Polygon({{cx - head_r * 0.75f, Y(top - head_r * 0.15f)}, {cx + head_r * 0.75f, Y(top - head_r * 0.15f)}, {cx + head_r * 0.85f, Y(top + head_r * 0.55f)},
                      {cx + head_r * 0.4f, Y(top + head_r * 0.2f)}, {cx, Y(top + head_r * 0.7f)}, {cx - head_r * 0.4f, Y(top + head_r * 0.2f)}, {cx - head_r * 0.85f, Y(top + head_r * 0.55f)}}),
             Solid(accent));
      break;
    case Crest::Wings:
      c.draw(Polygon({{cx - head_r * 0.8f, Y(top - head_r * 0.35f)}, {cx + head_r * 0.8f, Y(top - head_r * 0.35f)}, {cx, Y(top + head_r * 0.6f)}}), Solid(accent));
      break;
  }
}

Canvas Portrait(const Design& d, int size) {
  Canvas c(size, size);
  const float s = static_cast<float>(size);
  // The gradient is centred above the disc's middle, which puts the brightest part behind the
  // upper figure.
  c.draw(Circle(s / 2, s / 2, s * 0.48f), Radial(Shade(Hex(d.accent), 1.2f), Shade(Hex(d.primary), 0.55f), s / 2, s * 0.4f, s * 0.55f));
  c.draw(Ring(s / 2, s / 2, s * 0.47f, s * 0.018f), Solid(kGold));
  // The feet stand at 86% of the height and the scale is 62% of it: 220 and 159 pixels on a
  // portrait of 256. Nothing clips the figure to the disc.
  DrawFigure(c, d, s / 2, s * 0.86f, s * 0.62f);
  return c;
}

Canvas Card(const Design& d) {
  Canvas c(520, 200);
  c.draw(RoundedRect(3, 5, 517, 199, 26), Solid({0, 0, 0, 0.4f}));
  c.draw(RoundedRect(3, 2, 517, 195, 26), Vertical(Shade(kDeep, 1.2f), Shade(kNight, 0.9f), 0, 200));
  c.draw(RoundedRect(3, 2, 150, 195, 26), Solid(WithAlpha(Hex(d.primary), 0.85f)));
  // The gold border goes last because the coloured panel on the left starts at the same edge and
  // would cover it.
  c.draw(Subtract(RoundedRect(3, 2, 517, 195, 26), RoundedRect(7, 6, 513, 191, 22)), Solid(WithAlpha(kGold, 0.9f)));
  return c;
}

// ---- screens ----

void Medallion(Canvas& c, float cx, float cy, float r, Rgba colour) {
  c.draw(Circle(cx, cy + r * 0.06f, r), Solid({0, 0, 0, 0.3f}));
  c.draw(Circle(cx, cy, r), Radial(Shade(colour, 1.3f), Shade(colour, 0.7f), cx - r * 0.3f, cy - r * 0.3f, r * 1.4f));
  c.draw(Ring(cx, cy, r * 0.8f, r * 0.05f), Solid(WithAlpha(kGold, 0.9f)));
  // Ten points alternate between tips and notches to form a five-pointed star.
  c.draw(Polygon({{cx, cy - r * 0.5f}, {cx + r * 0.15f, cy - r * 0.15f}, {cx + r * 0.5f, cy - r * 0.12f}, {cx + r * 0.22f, cy + r * 0.1f},
                  {cx + r * 0.3f, cy + r * 0.48f}, {cx, cy + r * 0.28f}, {cx - r * 0.3f, cy + r * 0.48f}, {cx - r * 0.22f, cy + r * 0.1f},
                  {cx - r * 0.5f, cy - r * 0.12f}, {cx - r * 0.15f, cy - r * 0.15f}}),
         Solid(WithAlpha({1, 1, 1, 1}, 0.85f)));
}

void Phone(Canvas& c, float cx, float cy, float w, float h, float tilt_deg) {
  (void)tilt_deg;
  // The screen is inset by fixed margins, 8 pixels at the sides and 18 above and below, so a phone
  // must be well over 36 high and 16 wide.
  c.draw(RoundedRect(cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2, w * 0.12f), Solid(Hex(0x22252e)));
  c.draw(RoundedRect(cx - w / 2 + 8, cy - h / 2 + 18, cx + w / 2 - 8, cy + h / 2 - 18, w * 0.06f), Vertical(Hex(0x7d5a3c), Hex(0x9b7450), cy - h / 2, cy + h / 2));
}

// Pages 1 to 4 have their own drawing and any other number gives the deck. Page 3 reads the first
// design without a check, so the list must not be empty there.
Canvas TutorialPage(int page, const std::vector<Design>& designs, render::Font& font) {
  Canvas c(600, 733);
  const float w = W(c), h = H(c);
  c.draw(RoundedRect(4, 4, w - 4, h - 4, 36), Vertical(Hex(0x2b3d80), Hex(0x1a214a), 0, h));
  c.draw(Subtract(RoundedRect(4, 4, w - 4, h - 4, 36), RoundedRect(10, 10, w - 10, h - 10, 30)), Solid(WithAlpha(kGold, 0.9f)));
  c.text(font, std::to_string(page) + " / 5", w / 2, 46, 30, WithAlpha({1, 1, 1, 1}, 0.8f));
  const Rgba tints[4] = {Hex(0x5bd06a), Hex(0x3f8cff), Hex(0xb35cff), Hex(0xff9d2e)};
  switch (page) {
    case 1:  // a fan of medallions
      for (int i = 0; i < 5; ++i) {
        // Angles run from -0.84 to 0.84 radians. The first medallion lands about 141 pixels left
        // of the middle one and 40 lower, which bends the row into a fan.
        const float a = (static_cast<float>(i) - 2) * 0.42f;
        Medallion(c, w / 2 + std::sin(a) * 190, h * 0.5f - std::cos(a) * 120 + 120, 88, tints[i % 4]);
      }
      c.text(font, "Collect", w / 2, h * 0.84f, 56, kGold);
      break;
    case 2:  // aim the phone at a medallion
      Medallion(c, w / 2, h * 0.66f, 110, tints[0]);
      // Drawn after the medallion because the phone's lower end overlaps its top edge.
      Phone(c, w * 0.5f, h * 0.33f, 170, 300, 0);
      c.draw(Ring(w / 2, h * 0.33f, 46, 5), Solid(WithAlpha({1, 1, 1, 1}, 0.9f)));
      // The lines start close together on the phone and spread toward the medallion, from 16 to 40
      // pixels either side of the middle.
      for (float dx : {-40.0f, 0.0f, 40.0f}) c.draw(Segment(w / 2 + dx * 0.4f, h * 0.45f, w / 2 + dx, h * 0.56f, 3), Solid(WithAlpha(kGold, 0.8f)));
      c.text(font, "Scan", w / 2, h * 0.87f, 56, kGold);
      break;
    case 3:  // the character stands on it
      Medallion(c, w / 2, h * 0.7f, 120, tints[1]);
      // The feet are placed at the medallion's centre, so the figure appears to stand on it.
      DrawFigure(c, designs[0], w / 2, h * 0.7f, 300);
      c.text(font, "Touch to pose", w / 2, h * 0.9f, 48, kGold);
      break;
    case 4:  // unlocked
      for (int i = 0; i < 12; ++i) {
        // Twelve rays, 30 degrees apart. They begin 150 pixels out, clear of the medallion's
        // radius of 130.
        const float a = static_cast<float>(i) * kPi / 6;
        c.draw(Segment(w / 2 + std::cos(a) * 150, h * 0.45f + std::sin(a) * 150, w / 2 + std::cos(a) * 230, h * 0.45f + std::sin(a) * 230, 7),
               Solid(WithAlpha(kGold, 0.8f)));
      }
      Medallion(c, w / 2, h * 0.45f, 130, tints[3]);
      c.text(font, "Unlocked!", w / 2, h * 0.84f, 56, kGold);
      break;
    default:  // the deck
      for (int i = 0; i < 9; ++i) {
        // The remainder picks the column and the whole-number division the row, so the nine tiles
        // fill a grid of three by three.
        const float x = w / 2 + (static_cast<float>(i % 3) - 1) * 150, y = h * 0.25f + static_cast<float>(i / 3) * 150;
        c.draw(RoundedRect(x - 62, y - 62, x + 62, y + 62, 16), Solid(i % 4 == 0 ? WithAlpha(tints[i % 4], 1) : Hex(0x4a4e5c)));
        // Tiles 0, 4 and 8, the diagonal, hold a medallion; i / 4 gives them the first three tints
        // in turn.
        if (i % 4 == 0) Medallion(c, x, y, 48, tints[(i / 4) % 4]);
      }
      c.text(font, "Your deck", w / 2, h * 0.86f, 56, kGold);
      break;
  }
  return c;
}

Canvas Logo(render::Font& font) {
  Canvas c(600, 300);
  c.draw(RoundedRect(20, 40, 580, 260, 110), Vertical(Hex(0xffd76a), Hex(0xf08a24), 40, 260));
  c.draw(Subtract(RoundedRect(20, 40, 580, 260, 110), RoundedRect(30, 50, 570, 250, 100)), Solid(Hex(0x7a3a10)));
  c.text(font, "TAZO", 300, 140, 140, Hex(0xffffff), 480);
  // The middle dots take more than one byte each, so this literal must stay UTF-8 for the text
  // decoder. The last argument turns off the shadow.
  c.text(font, "collect · scan · play", 300, 222, 30, Hex(0x5a2608), 420, false);
  return c;
}

Canvas BlueCircle() {
  Canvas c(512, 512);
  c.draw(Circle(256, 256, 250), Radial(WithAlpha(Hex(0x6fd3ff), 0.95f), WithAlpha(Hex(0x1c4fd8), 0.9f), 220, 200, 300));
  // Ring radii are 198, 146 and 94.
  for (int i = 1; i <= 3; ++i) c.draw(Ring(256, 256, 250.0f - static_cast<float>(i) * 52, 3), Solid(WithAlpha({1, 1, 1, 1}, 0.18f)));
  c.draw(Ring(256, 256, 248, 4), Solid(WithAlpha({1, 1, 1, 1}, 0.6f)));
  return c;
}

Canvas ScanGuide(render::Font& font) {
  Canvas c(600, 600);
  const float w = W(c);
  c.draw(Subtract(RoundedRect(40, 40, w - 40, w - 40, 50), RoundedRect(48, 48, w - 48, w - 48, 44)), Solid(WithAlpha({1, 1, 1, 1}, 0.45f)));
  // The strip spans rows 482 to 538, so its middle is row 510, where the caption is centred. The
  // caption may be 400 wide in a strip of 420.
  c.draw(RoundedRect(90, w - 118, w - 90, w - 62, 28), Solid(WithAlpha(kInk, 0.6f)));
  c.text(font, "Point the camera at a tazo", w / 2, w - 90, 30, {1, 1, 1, 1}, w - 200);
  return c;
}

Canvas Targeter() {
  Canvas c(400, 400);
  const Paint p = Solid(WithAlpha(kGold, 0.95f));
  const float L = 90, t = 7, m = 20, e = 380;
  // Each entry is a corner and the directions leading inward from it, so one formula draws all
  // four brackets. Union keeps the slightly transparent gold from doubling where the two arms
  // meet.
  for (auto [x, y, dx, dy] : {std::tuple{m, m, 1.0f, 1.0f}, {e, m, -1.0f, 1.0f}, {e, e, -1.0f, -1.0f}, {m, e, 1.0f, -1.0f}})
    c.draw(Union(Segment(x, y, x + dx * L, y, t), Segment(x, y, x, y + dy * L, t)), p);
  c.draw(Ring(200, 200, 26, 3), Solid(WithAlpha({1, 1, 1, 1}, 0.8f)));
  c.draw(Circle(200, 200, 4), Solid({1, 1, 1, 1}));
  return c;
}

Canvas UnlockPopUp() {
  Canvas c(600, 467);
  const float w = W(c), h = H(c);
  c.draw(RoundedRect(6, 10, w - 6, h - 2, 40), Solid({0, 0, 0, 0.45f}));
  c.draw(RoundedRect(6, 6, w - 6, h - 8, 40), Vertical(Hex(0x5a2ea6), Hex(0x221545), 0, h));
  for (int i = 0; i < 16; ++i) {
    const float a = static_cast<float>(i) * kPi / 8;
    // Sixteen thin wedges fan out from one point. They are longer than the panel is deep, so the
    // box passed to draw cuts them near the panel's sides.
    c.draw(Polygon({{w / 2, 150}, {w / 2 + std::cos(a - 0.08f) * 420, 150 + std::sin(a - 0.08f) * 420}, {w / 2 + std::cos(a + 0.08f) * 420, 150 + std::sin(a + 0.08f) * 420}}),
           Solid(WithAlpha(kGold, 0.08f)), 6, 6, w - 6, h - 8);
  }
  // Painted after the rays so that the frame covers their ends.
  c.draw(Subtract(RoundedRect(6, 6, w - 6, h - 8, 40), RoundedRect(14, 14, w - 14, h - 16, 32)), Solid(kGold));
  for (int i = 0; i < 5; ++i) {
    // Stars stand 46 pixels apart and the middle one is 10 higher.
    const float x = w / 2 + (static_cast<float>(i) - 2) * 46, y = 60 - (i == 2 ? 10.0f : 0.0f);
    std::vector<std::pair<float, float>> star;
    for (int k = 0; k < 10; ++k) {
      // Starting at minus a quarter turn points the first tip up, since rows grow downward. Radii
      // alternate between 19 for tips and 8 for notches.
      const float a = -kPi / 2 + static_cast<float>(k) * kPi / 5, r = k % 2 ? 8.0f : 19.0f;
      star.emplace_back(x + std::cos(a) * r, y + std::sin(a) * r);
    }
    c.draw(Polygon(star), Solid(kGold));
  }
  return c;
}

Canvas Splash(render::Font& font) {
  Canvas c = Backdrop(Hex(0x1d2a6b), Hex(0x0b0f24), 7);
  Canvas logo = Logo(font);
  // 600 by 300 shrinks to 400 by 200, keeping its proportions, and a left edge of 70 centres it on
  // the 540 wide backdrop.
  c.blit(logo, 70, 300, 400, 200);
  c.text(font, "Signing in...", 270, 640, 26, WithAlpha({1, 1, 1, 1}, 0.7f));
  return c;
}

// The rarity name of each scan group: the first part of its medallions' marker names.
std::vector<std::string> GroupNames(const tazo::content::ContentPack& pack) {
  std::vector<std::string> names(tazo::content::kRarityGroups);
  // The first medallion that gives a group a name wins. A marker name such as "Rare_03" yields
  // "Rare", and one without an underscore is used whole. Medallions with a group out of range are
  // passed over.
  for (const auto& m : pack.medallions)
    if (m.rarity_group >= 0 && m.rarity_group < tazo::content::kRarityGroups && names[static_cast<std::size_t>(m.rarity_group)].empty())
      names[static_cast<std::size_t>(m.rarity_group)] = m.marker_name.substr(0, m.marker_name.find('_'));
  // A group still without a name gets a numbered one counted from 1, so each button has a label.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i].empty()) names[i] = "Group " + std::to_string(i + 1);
  return names;
}

Canvas RarityButton(const std::string& name, Rgba colour, int stars, render::Font& font) {
  Canvas c = Button(700, 150, Shade(colour, 0.8f), "", font);
  c.draw(Polygon({{95, 35}, {130, 75}, {95, 118}, {60, 75}}), Vertical(Shade(colour, 1.6f), Shade(colour, 1.05f), 35, 118));
  c.draw(Subtract(Polygon({{95, 35}, {130, 75}, {95, 118}, {60, 75}}), Polygon({{95, 42}, {124, 75}, {95, 111}, {66, 75}})), Solid({1, 1, 1, 0.8f}));
  c.text(font, name, 360, 62, 52, {1, 1, 1, 1}, 420);
  // The dots start at the right and grow leftward, so four of them sit at 620, 594, 568 and 542.
  for (int i = 0; i < stars; ++i) c.draw(Circle(620 - static_cast<float>(i) * 26, 118, 8), Solid(kGold));
  return c;
}

void Write(const fs::path& path, const std::string& text) {
  // Binary mode keeps line endings the same on every platform, and an existing file is replaced.
  // If the file cannot be opened, the write below fails and throws.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!(out << text)) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  // Wrong usage returns 2, a failure during the run 1, and success 0.
  if (argc < 3) {
    std::cerr << "usage: tazo_make_art PACK.json OUT_FOLDER [FONT.ttf]\n";
    return 2;
  }
  try {
    const auto pack = tazo::content::LoadContentPack(argv[1]);
    const fs::path out_root = argv[2];
    std::string error;
    auto font = render::Font::Open(argc > 3 ? argv[3] : kDefaultFont, error);
    if (!font) throw std::runtime_error(error);
    Out out{out_root / "sprites"};
    // Also creates missing parent folders and accepts ones that already exist, so the tool can be
    // run again over its own output.
    fs::create_directories(out.sprites);

    const Rgba blue = Hex(0x2f7df6), green = Hex(0x2fb36a), orange = Hex(0xf08a24), red = Hex(0xd8443c), violet = Hex(0x7b4ad8);
    // Screens.
    out.save("SplashBackground", Splash(*font));
    {
      Canvas c = Backdrop(Hex(0x6b1d2a), Hex(0x1a0b10), 11);
      c.draw(Circle(270, 300, 70), Solid(WithAlpha(Hex(0xffc93c), 0.9f)));
      // A maximum width of 0 means the size is never reduced.
      c.text(*font, "!", 270, 300, 110, Hex(0x6b1d2a), 0, false);
      out.save("WarningBackground", c);
    }
    out.save("PanelMainMenuBackground", Backdrop(Hex(0x2846a8), Hex(0x120f3a), 1));
    {
      Canvas c = Backdrop(Hex(0x243c8f), Hex(0x100e30), 2);
      Header(c, 130, kNight);
      out.save("PanelDeckByCharBackground", c);
      Canvas t = Backdrop(Hex(0x3a2a8f), Hex(0x120e30), 3);
      Header(t, 130, kNight);
      out.save("PanelDeckTazosBackground", t);
    }
    {
      // The fill is only 90% opaque, so whatever a scene shows behind this picture stays faintly
      // visible around the box.
      Canvas c(540, 960, {0.03f, 0.03f, 0.08f, 0.9f});
      c.draw(RoundedRect(60, 220, 480, 620, 30), Solid(WithAlpha(kDeep, 0.95f)));
      c.draw(Subtract(RoundedRect(60, 220, 480, 620, 30), RoundedRect(66, 226, 474, 614, 24)), Solid(kGold));
      out.save("PanelPopUpDetailTazosBackground", c);
    }
    {
      Canvas c = Backdrop(Hex(0x1f5a8f), Hex(0x0e1a30), 4);
      Header(c, 130, kNight);
      c.text(*font, "How to play", 270, 62, 40, {1, 1, 1, 1});
      out.save("PanelHTPBackground", c);
    }
    {
      Canvas c = Backdrop(Hex(0x40207a), Hex(0x120a26), 5);
      c.text(*font, "Which tazo will you scan?", 270, 200, 34, {1, 1, 1, 1}, 480);
      c.text(*font, "Pick the rarity printed on it", 270, 250, 24, WithAlpha({1, 1, 1, 1}, 0.75f), 480, false);
      out.save("PanelPopUpChooseRarityBackground", c);
    }
    out.save("BuletBiru", BlueCircle());
    out.save("LogoTovi", Logo(*font));
    out.save("guideScan", ScanGuide(*font));
    out.save("targeter", Targeter());
    out.save("PopUpUnlocked", UnlockPopUp());
    out.save("transisi", Canvas(8, 8, {1, 1, 1, 1}));

    // Buttons.
    out.save("DeckButton", Button(600, 140, blue, "Deck", *font));
    out.save("ScanButton", Button(600, 140, green, "Scan", *font));
    out.save("HowToPlayButton", Button(600, 140, orange, "How to Play", *font));
    out.save("Button", Button(420, 140, blue, "", *font));
    out.save("PopUpCloseButton", Button(300, 120, red, "Close", *font));
    out.save("PopUpUnlockedClose", Button(400, 140, green, "OK", *font));
    out.save("PrevTutorButton", Button(300, 140, violet, "Prev", *font));
    out.save("NextTutorButton", Button(300, 140, violet, "Next", *font));
    // The scenes use separate names for the same picture, so it is drawn and saved once per name.
    for (const char* name : {"DeckByCharBackButton", "DeckTazosBackButton", "BackButton"})
      out.save(name, IconButton(160, 120, blue, Glyph::Back, *font));
    for (const char* name : {"HowToPlayCloseButton", "ChooseRarityCloseButton"}) out.save(name, IconButton(160, 120, red, Glyph::Close, *font));
    {
      const auto groups = GroupNames(pack);
      const char* names[] = {"RarityCommon", "RarityRare", "RarityEpic", "RarityLegendary"};
      const Rgba colours[] = {Hex(0x3fae5a), Hex(0x2f7df6), Hex(0x9a4ae0), Hex(0xf08a24)};
      // The order of names and colours must follow the group numbers, since group i supplies the
      // label. GroupNames must return at least four entries, and the button for group i gets i + 1
      // dots.
      for (std::size_t i = 0; i < 4; ++i) out.save(names[i], RarityButton(groups[i], colours[i], static_cast<int>(i) + 1, *font));
    }

    // Characters: the card, the portrait, and the 3D model with its two poses.
    std::vector<Design> designs;
    for (const auto& ch : pack.characters) designs.push_back(DesignFor(ch.index));
    for (const auto& ch : pack.characters) {
      // The list was filled in pack order but is read by index, so a character's index must equal
      // its position in the pack, starting from 0.
      const Design& d = designs[static_cast<std::size_t>(ch.index)];
      out.save("CharCard" + std::to_string(ch.index), Card(d));
      // The portrait takes the character's bare name in the shared sprites folder, so a character
      // named like another sprite would overwrite it.
      out.save(ch.name, Portrait(d, 256));
      const fs::path folder = out_root / "models" / ch.name;
      fs::create_directories(folder);
      std::string e;
      if (!render::WritePng((folder / (ch.name + ".png")).string(), PaletteTexture(d).picture(), e, 6)) throw std::runtime_error(e);
      Write(folder / (ch.name + ".mtl"), MtlText(ch.name, ch.name + ".png"));
      // All three poses share the one material file and palette written above; only the geometry
      // and the file name change.
      for (Pose pose : {Pose::Rest, Pose::Pose1, Pose::Pose2}) {
        const std::string stem = ch.name + PoseSuffix(pose);
        Write(folder / (stem + ".obj"), ObjText(BuildCharacter(d, pose), stem, ch.name + ".mtl", ch.name));
      }
    }
    // This has to follow the loop that fills designs, because page 3 draws the first character.
    for (int page = 1; page <= 5; ++page) out.save("HTP" + std::to_string(page), TutorialPage(page, designs, *font));
    std::cout << "tazo_make_art: " << out.written << " pictures and " << pack.characters.size() << " models in "
              << out_root.string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    // Files written before the failure stay on disk.
    std::cerr << "tazo_make_art: " << e.what() << "\n";
    return 1;
  }
}
