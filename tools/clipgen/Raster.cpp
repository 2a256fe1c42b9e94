/*
 * Rasterises shapes into one row-major buffer of palette indices, with no blending: a later shape
 * overwrites an earlier one. Every shape writes through set, which drops pixels outside the
 * picture, so figures may hang over its edges. Filled shapes test pixel centres, while line steps
 * through whole pixels.
 */
#include "Raster.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace clipgen {

Canvas::Canvas(int width, int height, std::uint8_t fill)
    : m_width(width), m_height(height), m_pixels(std::size_t(width) * std::size_t(height), fill)
{
}

std::uint8_t Canvas::at(int x, int y) const
{
    // Reads outside the picture repeat the nearest edge pixel, unlike writes, which are dropped.
    x = std::clamp(x, 0, m_width - 1);
    y = std::clamp(y, 0, m_height - 1);
    return m_pixels[std::size_t(y) * std::size_t(m_width) + std::size_t(x)];
}

void Canvas::set(int x, int y, std::uint8_t c)
{
    if (x >= 0 && y >= 0 && x < m_width && y < m_height)
        m_pixels[std::size_t(y) * std::size_t(m_width) + std::size_t(x)] = c;
}

void Canvas::fillRect(int x, int y, int w, int h, std::uint8_t c)
{
    for (int j = std::max(y, 0); j < std::min(y + h, m_height); ++j)
        for (int i = std::max(x, 0); i < std::min(x + w, m_width); ++i)
            set(i, j, c);
}

void Canvas::line(Point a, Point b, std::uint8_t c)
{
    // floor, not a plain cast, so that -0.5 lands in pixel -1 instead of being pulled into column
    // 0.
    int x0 = int(std::floor(a.x)), y0 = int(std::floor(a.y));
    const int x1 = int(std::floor(b.x)), y1 = int(std::floor(b.y));
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        set(x0, y0, c);
        if (x0 == x1 && y0 == y1)
            break;
        // Both tests use the error from before either step, so one pass can move diagonally. From
        // (0,0) to (3,1) this sets (0,0), (1,0), (2,1), (3,1).
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void Canvas::thickLine(Point a, Point b, double radius, std::uint8_t c)
{
    // Every pixel whose centre lies within radius of the segment.
    const int x0 = int(std::floor(std::min(a.x, b.x) - radius));
    const int x1 = int(std::ceil(std::max(a.x, b.x) + radius));
    const int y0 = int(std::floor(std::min(a.y, b.y) - radius));
    const int y1 = int(std::ceil(std::max(a.y, b.y) + radius));
    const double vx = b.x - a.x, vy = b.y - a.y;
    const double len2 = vx * vx + vy * vy;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const double px = x + 0.5 - a.x, py = y + 0.5 - a.y;
            // Nearest point of the segment, as a fraction of its length; clamping gives the round
            // ends. A zero-length segment takes 0, which makes a disc.
            const double t = len2 > 0 ? std::clamp((px * vx + py * vy) / len2, 0.0, 1.0) : 0.0;
            const double ex = px - t * vx, ey = py - t * vy;
            if (ex * ex + ey * ey <= radius * radius)
                set(x, y, c);
        }
}

void Canvas::fillCircle(Point centre, double radius, std::uint8_t c)
{
    thickLine(centre, centre, radius, c);
}

void Canvas::fillPolygon(const std::vector<Point>& points, std::uint8_t c)
{
    if (points.size() < 3)
        return;
    std::vector<double> xs;
    for (int y = 0; y < m_height; ++y) {
        const double cy = y + 0.5;
        xs.clear();
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Point p = points[i];
            const Point q = points[(i + 1) % points.size()];
            // Half-open in y, so a vertex shared by two edges isn't counted twice, and a
            // horizontal edge never reaches the division.
            if ((p.y <= cy && q.y > cy) || (q.y <= cy && p.y > cy))
                xs.push_back(p.x + (cy - p.y) / (q.y - p.y) * (q.x - p.x));
        }
        std::sort(xs.begin(), xs.end());
        for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
            // Keeps pixels whose centres lie in the span: 2.3 to 5.5 gives 2 to 5.
            const int from = int(std::ceil(xs[i] - 0.5));
            const int to = int(std::floor(xs[i + 1] - 0.5));
            for (int x = from; x <= to; ++x)
                set(x, y, c);
        }
    }
}

void Canvas::outline(const std::vector<Point>& points, std::uint8_t c)
{
    for (std::size_t i = 0; i < points.size(); ++i)
        line(points[i], points[(i + 1) % points.size()], c);
}

} // namespace clipgen
