// Draws the eight system clips and writes them as RLE8 AVIs: smotrim-clipgen OUTDIR.
#include "AviWriter.h"
#include "Raster.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace clipgen {
namespace {

constexpr double Pi = std::numbers::pi;

// Palette indices. The background is the top-left pixel the player keys transparency on,
// so no figure uses its colour.
enum Colour : std::uint8_t {
    Background,
    Black,
    DarkGrey,
    Grey,
    LightGrey,
    White,
    FolderBack,
    FolderFront,
    FolderLight,
    FolderEdge,
    Glass,
    Rim,
    Handle,
    HandleDark,
    Screen,
    ScreenLight,
    Case,
    CaseDark,
    BinBody,
    BinDark,
    BinLight,
    TextLine,
    Crumpled,
    ColourCount
};

const std::vector<std::uint32_t> Palette = {
    0x008080, // background: a colour no figure uses, so keying it out shows
    0x000000, 0x404040, 0x808080, 0xc0c0c0, 0xffffff,
    0xe0a820, // folder back
    0xf8d050, // folder front
    0xffe898, // folder light
    0x806010, // folder edge
    0xcfeaff, // glass
    0x303840, // rim
    0x8b4a20, // handle
    0x4a2408, // handle dark
    0x10307a, // screen
    0x3a78c8, // screen light
    0xd8d0b8, // computer case
    0x98907a, // computer case dark
    0x4c9a6a, // bin body
    0x24583a, // bin dark
    0x8cd0a8, // bin light
    0x8890a8, // text line
    0xe4e4dc, // crumpled paper
};

constexpr std::uint32_t UsPerFrame = 1000000 / 15;

using Draw = std::function<void(Canvas&, double t)>;

// t runs over [0, 1) across the clip, so a drawing periodic in t loops cleanly.
aviwriter::Clip makeClip(int width, int height, int frames, const Draw& draw)
{
    aviwriter::Clip clip;
    clip.width = width;
    clip.height = height;
    clip.usPerFrame = UsPerFrame;
    clip.palette = Palette;
    for (int i = 0; i < frames; ++i) {
        Canvas canvas(width, height, Background);
        draw(canvas, double(i) / frames);
        clip.frames.push_back({canvas.pixels(), {}});
    }
    return clip;
}

double frac(double v)
{
    return v - std::floor(v);
}

double smooth(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    return v * v * (3 - 2 * v);
}

// --- Figures ---------------------------------------------------------------------------

// A sheet of paper with a folded corner and lines of text, axis-aligned.
void drawSheet(Canvas& c, double x, double y, double w, double h)
{
    const double ear = std::round(w * 0.3);
    const std::vector<Point> body = {
        {x, y}, {x + w - ear, y}, {x + w, y + ear}, {x + w, y + h}, {x, y + h}};
    c.fillPolygon(body, White);
    c.outline(body, Black);
    const std::vector<Point> fold = {{x + w - ear, y}, {x + w - ear, y + ear}, {x + w, y + ear}};
    c.fillPolygon(fold, LightGrey);
    c.outline(fold, Black);
    for (double ly = y + ear + 3; ly < y + h - 3; ly += 3)
        c.line({x + 3, ly}, {x + w - 4, ly}, TextLine);
    c.line({x + 3, y + 3}, {x + w - ear - 3, y + 3}, TextLine);
}

// A small sheet seen turning in flight: squash < 1 narrows it as it flips over.
void drawFlyingSheet(Canvas& c, Point centre, double w, double h, double angle, double squash)
{
    const double ca = std::cos(angle), sa = std::sin(angle);
    auto map = [&](double u, double v) {
        u *= squash;
        return Point{centre.x + u * ca - v * sa, centre.y + u * sa + v * ca};
    };
    const std::vector<Point> body = {map(-w / 2, -h / 2), map(w / 2, -h / 2), map(w / 2, h / 2),
                                     map(-w / 2, h / 2)};
    c.fillPolygon(body, White);
    if (squash > 0.35)
        for (double v = -h / 2 + 3; v < h / 2 - 2; v += 3)
            c.line(map(-w / 2 + 2.5, v), map(w / 2 - 2.5, v), TextLine);
    c.outline(body, Black);
}

// An open manila folder: back with its tab, then (separately) the front flap, so things can
// go in between.
void drawFolderBack(Canvas& c, double x, double y, double w, double h)
{
    const double tab = 5;
    const std::vector<Point> back = {
        {x, y + tab},         {x + 2, y},         {x + w * 0.4, y}, {x + w * 0.4 + 3, y + tab},
        {x + w - 1, y + tab}, {x + w - 1, y + h}, {x, y + h}};
    c.fillPolygon(back, FolderBack);
    c.outline(back, FolderEdge);
}

void drawFolderFront(Canvas& c, double x, double y, double w, double h)
{
    const double top = y + 12;
    const std::vector<Point> front = {
        {x + 6, top}, {x + w + 2, top}, {x + w - 3, y + h}, {x, y + h}};
    c.fillPolygon(front, FolderFront);
    c.line({x + 7, top + 1}, {x + w, top + 1}, FolderLight);
    c.outline(front, FolderEdge);
}

void drawFolder(Canvas& c, double x, double y, double w, double h, bool withPapers)
{
    drawFolderBack(c, x, y, w, h);
    if (withPapers) {
        c.fillRect(int(x + 5), int(y + 7), int(w - 12), 10, White);
        c.line({x + 5, y + 7}, {x + w - 8, y + 7}, DarkGrey);
        c.line({x + 8, y + 9}, {x + w - 9, y + 9}, White);
        c.line({x + 3, y + 9}, {x + w - 4, y + 9}, DarkGrey);
    }
    drawFolderFront(c, x, y, w, h);
}

// A desktop computer: monitor with a lit screen on a stand, and a keyboard.
void drawComputer(Canvas& c, double x, double y, double t)
{
    c.fillRect(int(x), int(y), 46, 36, Case);
    c.line({x, y}, {x + 45, y}, White);
    c.line({x, y}, {x, y + 35}, White);
    c.line({x + 45, y}, {x + 45, y + 35}, CaseDark);
    c.line({x, y + 35}, {x + 45, y + 35}, CaseDark);
    c.fillRect(int(x + 5), int(y + 4), 36, 26, Black);
    c.fillRect(int(x + 6), int(y + 5), 34, 24, Screen);
    // A cursor line blinking on the screen, so the computer looks switched on.
    c.line({x + 9, y + 9}, {x + 28, y + 9}, ScreenLight);
    c.line({x + 9, y + 13}, {x + 33, y + 13}, ScreenLight);
    if (frac(t * 2) < 0.5)
        c.fillRect(int(x + 9), int(y + 17), 4, 2, White);
    c.fillRect(int(x + 36), int(y + 32), 4, 2, ScreenLight); // power lamp
    c.fillRect(int(x + 17), int(y + 36), 12, 4, CaseDark);
    const std::vector<Point> foot = {
        {x + 9, y + 40}, {x + 37, y + 40}, {x + 40, y + 44}, {x + 6, y + 44}};
    c.fillPolygon(foot, Case);
    c.outline(foot, CaseDark);
    const std::vector<Point> keys = {
        {x + 2, y + 47}, {x + 44, y + 47}, {x + 48, y + 54}, {x - 2, y + 54}};
    c.fillPolygon(keys, Case);
    c.outline(keys, CaseDark);
    for (double kx = x + 3; kx < x + 44; kx += 4)
        c.line({kx, y + 50}, {kx + 2, y + 50}, Grey);
}

// A magnifying glass over a picture: the lens shows what lies under it enlarged.
void drawMagnifier(Canvas& c, Point centre, double r)
{
    const Canvas under = c;
    const double zoom = 1.6;
    for (int y = int(centre.y - r); y <= int(centre.y + r); ++y)
        for (int x = int(centre.x - r); x <= int(centre.x + r); ++x) {
            const double dx = x + 0.5 - centre.x, dy = y + 0.5 - centre.y;
            if (dx * dx + dy * dy > r * r)
                continue;
            std::uint8_t v = under.at(int(std::floor(centre.x + dx / zoom)),
                                      int(std::floor(centre.y + dy / zoom)));
            c.set(x, y, v == Background ? std::uint8_t(Glass) : v);
        }
    c.fillCircle({centre.x - r * 0.45, centre.y - r * 0.45}, 1.6, White);
    const double k = std::numbers::sqrt2 / 2;
    const Point from{centre.x + (r + 1) * k, centre.y + (r + 1) * k};
    const Point to{centre.x + (r + 12) * k, centre.y + (r + 12) * k};
    c.thickLine(from, to, 3.2, HandleDark);
    c.thickLine(from, to, 2.2, Handle);
    // The rim last, over the handle's root.
    for (int y = int(centre.y - r - 3); y <= int(centre.y + r + 3); ++y)
        for (int x = int(centre.x - r - 3); x <= int(centre.x + r + 3); ++x) {
            const double d = std::hypot(x + 0.5 - centre.x, y + 0.5 - centre.y);
            if (d > r - 0.5 && d <= r + 2.2)
                c.set(x, y, d > r + 1.2 ? Rim : Grey);
        }
}

// A recycle bin: a tapered basket with ribs. The back shows the dark inside of the opening;
// what falls in is drawn between back and front.
void drawBinBack(Canvas& c, double cx, double top)
{
    const std::vector<Point> rim = {
        {cx - 22, top}, {cx + 22, top}, {cx + 20, top + 5}, {cx - 20, top + 5}};
    c.fillPolygon(rim, BinDark);
}

void drawBinFront(Canvas& c, double cx, double top, double h)
{
    const std::vector<Point> body = {
        {cx - 20, top + 4}, {cx + 20, top + 4}, {cx + 15, top + h}, {cx - 15, top + h}};
    c.fillPolygon(body, BinBody);
    for (int i = -3; i <= 3; ++i) {
        const double a = i * 5.0, b = i * 3.8;
        c.line({cx + a, top + 8}, {cx + b, top + h - 4}, i % 2 ? BinDark : BinLight);
    }
    c.outline(body, BinDark);
    // The rim, a band wider than the body.
    c.fillRect(int(cx - 23), int(top), 47, 4, BinLight);
    c.outline({{cx - 23, top}, {cx + 23, top}, {cx + 23, top + 4}, {cx - 23, top + 4}}, BinDark);
    // The recycling arrows on its side.
    const Point m{cx, top + h * 0.55};
    for (int k = 0; k < 3; ++k) {
        const double a0 = Pi * 2 * k / 3 - Pi / 2;
        const double a1 = a0 + Pi * 2 / 3 - 0.55;
        for (double a = a0; a < a1; a += 0.05)
            c.thickLine({m.x + 7 * std::cos(a), m.y + 7 * std::sin(a)},
                        {m.x + 7 * std::cos(a + 0.05), m.y + 7 * std::sin(a + 0.05)}, 1.0, White);
        const Point tip{m.x + 7 * std::cos(a1 + 0.35), m.y + 7 * std::sin(a1 + 0.35)};
        const Point back{std::cos(a1 + 0.35 - Pi / 2), std::sin(a1 + 0.35 - Pi / 2)};
        const Point side{-back.y, back.x};
        c.fillPolygon({tip,
                       {tip.x + back.x * 4 + side.x * 3, tip.y + back.y * 4 + side.y * 3},
                       {tip.x + back.x * 4 - side.x * 3, tip.y + back.y * 4 - side.y * 3}},
                      White);
    }
}

// --- The clips -------------------------------------------------------------------------

// The glass circles the subject once per loop.
Point sweep(double t, Point centre, double rx, double ry)
{
    return {centre.x + rx * std::cos(2 * Pi * t), centre.y + ry * std::sin(2 * Pi * t)};
}

aviwriter::Clip findFolder()
{
    return makeClip(96, 80, 30, [](Canvas& c, double t) {
        drawFolder(c, 20, 16, 56, 46, true);
        drawMagnifier(c, sweep(t, {46, 36}, 15, 9), 12);
    });
}

aviwriter::Clip findFile()
{
    return makeClip(96, 80, 30, [](Canvas& c, double t) {
        drawSheet(c, 32, 12, 32, 44);
        drawMagnifier(c, sweep(t, {46, 32}, 12, 10), 11);
    });
}

aviwriter::Clip findComputer()
{
    return makeClip(96, 80, 30, [](Canvas& c, double t) {
        drawComputer(c, 24, 10, t);
        drawMagnifier(c, sweep(t, {45, 30}, 14, 9), 11);
    });
}

// Sheets fly in an arc from the left folder into the right one, turning over on the way.
void flyBetweenFolders(Canvas& c, double t, int sheets)
{
    const double w = c.width();
    const double fy = 38, fw = 38, fh = 30;
    drawFolderBack(c, 3, fy, fw, fh);
    drawFolderBack(c, w - fw - 3, fy, fw, fh);
    for (int k = 0; k < sheets; ++k) {
        const double s = frac(t + double(k) / sheets);
        const Point from{3 + fw / 2 + 2, fy + 12}, to{w - fw / 2 - 3, fy + 12};
        const Point p{from.x + (to.x - from.x) * s,
                      from.y + (to.y - from.y) * s - 120 * s * (1 - s)};
        drawFlyingSheet(c, p, 14, 18, (s - 0.5) * 1.2, std::max(0.3, std::abs(std::cos(Pi * s))));
    }
    drawFolderFront(c, 3, fy, fw, fh);
    drawFolderFront(c, w - fw - 3, fy, fw, fh);
}

aviwriter::Clip copyFiles()
{
    return makeClip(116, 72, 30, [](Canvas& c, double t) { flyBetweenFolders(c, t, 3); });
}

aviwriter::Clip copyFile()
{
    return makeClip(116, 72, 21, [](Canvas& c, double t) { flyBetweenFolders(c, t, 1); });
}

aviwriter::Clip recycleFile()
{
    return makeClip(80, 88, 24, [](Canvas& c, double t) {
        const double cx = 40, top = 46;
        drawBinBack(c, cx, top);
        // Falls from above the top edge, speeding up, and vanishes into the bin.
        const double s = std::pow(t, 1.6);
        const Point p{cx - 6 + 8 * s, -12 + (top + 38) * s};
        drawFlyingSheet(c, p, 18, 23, -0.5 + 1.4 * t, 1.0);
        drawBinFront(c, cx, top, 38);
    });
}

aviwriter::Clip emptyRecycle()
{
    return makeClip(80, 88, 30, [](Canvas& c, double t) {
        const double cx = 40, top = 46;
        drawBinBack(c, cx, top);
        // Sheets rise out of the bin, drift off to the sides and shrink away.
        const double drift[3] = {-1, 0.3, 1};
        for (int k = 0; k < 3; ++k) {
            const double s = frac(t + k / 3.0);
            const double size = s < 0.35 ? 1.0 : 1.0 - smooth((s - 0.35) / 0.65);
            const Point p{cx + drift[k] * 22 * s, top + 14 - 62 * s};
            if (size > 0.08)
                drawFlyingSheet(c, p, 14 * size, 18 * size, drift[k] * 1.8 * s, 1.0);
        }
        drawBinFront(c, cx, top, 38);
    });
}

// A sheet crumples into a ball that bursts into scraps and vanishes; a fresh sheet unfolds.
aviwriter::Clip deleteFile()
{
    return makeClip(80, 80, 36, [](Canvas& c, double t) {
        const Point m{40, 40};
        const double w = 32, h = 42;
        const int n = 24;
        auto sheetPoint = [&](int i) {
            // Around the rectangle, n points evenly by perimeter.
            const double per = 2 * (w + h), d = per * i / n;
            if (d < w)
                return Point{m.x - w / 2 + d, m.y - h / 2};
            if (d < w + h)
                return Point{m.x + w / 2, m.y - h / 2 + (d - w)};
            if (d < 2 * w + h)
                return Point{m.x + w / 2 - (d - w - h), m.y + h / 2};
            return Point{m.x - w / 2, m.y + h / 2 - (d - 2 * w - h)};
        };
        auto ballPoint = [&](int i) {
            const double a = 2 * Pi * i / n - Pi * 3 / 4;
            const double r = 11 + ((i * 7) % 5 - 2) * 1.6;
            return Point{m.x + r * std::cos(a), m.y + r * std::sin(a)};
        };
        if (t < 0.15) {
            drawSheet(c, m.x - w / 2, m.y - h / 2, w, h);
            return;
        }
        if (t < 0.6) {
            const double k = smooth((t - 0.15) / 0.4);
            std::vector<Point> pts;
            for (int i = 0; i < n; ++i) {
                const Point a = sheetPoint(i), b = ballPoint(i);
                const double jag = std::sin(Pi * k) * ((i * 5) % 3 - 1) * 2.2;
                const Point towards{m.x - a.x, m.y - a.y};
                const double len = std::hypot(towards.x, towards.y);
                pts.push_back({a.x + (b.x - a.x) * k + towards.x / len * jag,
                               a.y + (b.y - a.y) * k + towards.y / len * jag});
            }
            c.fillPolygon(pts, k < 0.5 ? White : Crumpled);
            for (int i = 1; i < n; i += 5)
                c.line(m, pts[i], Grey);
            c.outline(pts, DarkGrey);
            return;
        }
        if (t < 0.78) {
            // Scraps fly apart and shrink.
            const double k = (t - 0.6) / 0.18;
            for (int i = 0; i < 8; ++i) {
                const double a = 2 * Pi * i / 8 + 0.3;
                const Point p{m.x + (4 + 30 * k) * std::cos(a),
                              m.y + (4 + 30 * k) * std::sin(a) + 14 * k * k};
                const double r = 4.5 * (1 - k) + 0.8;
                c.fillPolygon({{p.x - r, p.y},
                               {p.x, p.y - r * 0.8},
                               {p.x + r, p.y + r * 0.3},
                               {p.x - r * 0.2, p.y + r}},
                              Crumpled);
                c.outline({{p.x - r, p.y},
                           {p.x, p.y - r * 0.8},
                           {p.x + r, p.y + r * 0.3},
                           {p.x - r * 0.2, p.y + r}},
                          Grey);
            }
            return;
        }
        if (t < 0.85)
            return; // a moment of nothing: the file is gone
        const double k = smooth((t - 0.85) / 0.15 * 1.15);
        drawSheet(c, m.x - w / 2 * k, m.y - h / 2 * k, w * k, h * k);
    });
}

} // namespace
} // namespace clipgen

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: smotrim-clipgen OUTDIR\n");
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir);
        const std::pair<int, aviwriter::Clip (*)()> clips[] = {
            {150, clipgen::findFolder},   {151, clipgen::findFile},   {152, clipgen::findComputer},
            {160, clipgen::copyFiles},    {161, clipgen::copyFile},   {162, clipgen::recycleFile},
            {163, clipgen::emptyRecycle}, {164, clipgen::deleteFile},
        };
        for (const auto& [number, make] : clips) {
            const std::vector<std::uint8_t> bytes = aviwriter::writeAvi(make());
            const std::filesystem::path path = dir / (std::to_string(number) + ".avi");
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            if (!out)
                throw std::runtime_error("cannot write " + path.string());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "smotrim-clipgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
