// Draws the program's icon, a short strip of film with a ball bouncing across two frames, as
// an SVG and as PNGs at the sizes desktops ask for:
//   smotrim-icongen OUTDIR NAME  →  OUTDIR/scalable/apps/NAME.svg, OUTDIR/16x16/apps/NAME.png, …
// The SVG and the PNGs are made from the same list of shapes, so they cannot drift apart.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QTextStream>

#include <cstdio>
#include <vector>

namespace {

constexpr double CanvasSide = 256; // the shapes' own coordinates
constexpr double Tilt = -10;       // degrees, about the centre: a strip caught in motion
const int IconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

struct Shape
{
    enum Kind { Box, Disc } kind;
    QRectF rect;
    double radius; // corner radius of a box
    QColor fill;
};

// Small icons get fewer, larger sprocket holes, which stay visible as holes at 16 pixels.
std::vector<Shape> shapes(bool small)
{
    const QColor film(0x26, 0x26, 0x2e), hole(0xf2, 0xf2, 0xf2), sky(0x8f, 0xd3, 0xff),
        ground(0x4c, 0xaf, 0x50), ball(0xff, 0x8c, 0x1a), trail(0xff, 0xd0, 0x99);
    std::vector<Shape> list{{Shape::Box, {20, 64, 216, 128}, 14, film}};

    const int holes = small ? 4 : 7;
    const double holeWidth = small ? 26 : 16, step = small ? 54 : 28, first = small ? 32 : 34;
    for (int i = 0; i < holes; ++i) {
        const double x = first + i * step;
        list.push_back({Shape::Box, {x, 72, holeWidth, 16}, 4, hole});
        list.push_back({Shape::Box, {x, 168, holeWidth, 16}, 4, hole});
    }

    // Two frames of the same scene: the ball high in the first, lower and further in the second.
    for (const double left : {32.0, 132.0}) {
        list.push_back({Shape::Box, {left, 96, 92, 64}, 3, sky});
        list.push_back({Shape::Box, {left, 144, 92, 16}, 3, ground});
    }
    list.push_back({Shape::Disc, {60, 106, 24, 24}, 0, ball});
    list.push_back({Shape::Disc, {148, 124, 12, 12}, 0, trail});
    list.push_back({Shape::Disc, {166, 120, 24, 24}, 0, ball});
    return list;
}

QString svg()
{
    QString text;
    QTextStream out(&text);
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << CanvasSide << "\" height=\""
        << CanvasSide << "\" viewBox=\"0 0 " << CanvasSide << ' ' << CanvasSide << "\">\n"
        << "  <g transform=\"translate(" << CanvasSide / 2 << ' ' << CanvasSide / 2 << ") rotate("
        << Tilt << ") translate(" << -CanvasSide / 2 << ' ' << -CanvasSide / 2 << ")\">\n";
    for (const Shape& s : shapes(false)) {
        const QString fill = s.fill.name();
        if (s.kind == Shape::Box)
            out << "    <rect x=\"" << s.rect.x() << "\" y=\"" << s.rect.y() << "\" width=\""
                << s.rect.width() << "\" height=\"" << s.rect.height() << "\" rx=\"" << s.radius
                << "\" fill=\"" << fill << "\"/>\n";
        else
            out << "    <circle cx=\"" << s.rect.center().x() << "\" cy=\"" << s.rect.center().y()
                << "\" r=\"" << s.rect.width() / 2 << "\" fill=\"" << fill << "\"/>\n";
    }
    out << "  </g>\n</svg>\n";
    return text;
}

QImage png(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.scale(size / CanvasSide, size / CanvasSide);
    painter.translate(CanvasSide / 2, CanvasSide / 2);
    painter.rotate(Tilt);
    painter.translate(-CanvasSide / 2, -CanvasSide / 2);
    for (const Shape& s : shapes(size <= 24)) {
        painter.setBrush(s.fill);
        if (s.kind == Shape::Box)
            painter.drawRoundedRect(s.rect, s.radius, s.radius);
        else
            painter.drawEllipse(s.rect);
    }
    return image;
}

bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: smotrim-icongen OUTDIR NAME\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]), name = QString::fromLocal8Bit(argv[2]);
    bool ok = write(dir + QStringLiteral("/scalable/apps/") + name + QStringLiteral(".svg"),
                    svg().toUtf8());
    for (const int size : IconSizes) {
        const QString path =
            dir + QStringLiteral("/%1x%1/apps/").arg(size) + name + QStringLiteral(".png");
        ok = ok && QDir().mkpath(QFileInfo(path).path()) && png(size).save(path, "PNG");
    }
    if (!ok) {
        std::fprintf(stderr, "smotrim-icongen: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
