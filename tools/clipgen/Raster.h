#pragma once

#include <cstdint>
#include <vector>

namespace clipgen {

struct Point
{
    double x = 0;
    double y = 0;
};

// A palettised picture and the few shapes the system clips are drawn with. Coordinates are
// in pixels with pixel centres at +0.5; everything is clipped to the picture.
class Canvas
{
public:
    Canvas(int width, int height, std::uint8_t fill);

    int width() const { return m_width; }
    int height() const { return m_height; }
    const std::vector<std::uint8_t>& pixels() const { return m_pixels; }

    std::uint8_t at(int x, int y) const;
    void set(int x, int y, std::uint8_t c);

    void fillRect(int x, int y, int w, int h, std::uint8_t c);
    void line(Point a, Point b, std::uint8_t c);
    // A line of the given half-width with round ends.
    void thickLine(Point a, Point b, double radius, std::uint8_t c);
    void fillCircle(Point centre, double radius, std::uint8_t c);
    // Even-odd filled polygon, then optionally its outline.
    void fillPolygon(const std::vector<Point>& points, std::uint8_t c);
    void outline(const std::vector<Point>& points, std::uint8_t c);

private:
    int m_width;
    int m_height;
    std::vector<std::uint8_t> m_pixels;
};

} // namespace clipgen
