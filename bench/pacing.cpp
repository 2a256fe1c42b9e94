// What reaches the screen while a player plays a clip: each frame carries its number as a bar
// code in its top-left corner, drawn by ffmpeg when the clip is made; this program finds the
// code on the X screen and reads it every millisecond or so.
//   smotrim-bench-pacing --filter
//     -> the ffmpeg filter chain that draws the code (frame number n, counted from 0)
//   smotrim-bench-pacing --read WIDTH HEIGHT < raw rgb24 frames
//     -> the number each frame carries, or "none"
//   smotrim-bench-pacing --watch FPS FRAMES SECONDS [LOG]
//     -> at=X,Y cell=PIXELS            as soon as the code is found on the screen, then after
//                                      SECONDS of reading it:
//        shown= due= skipped= back= jitter_p95_ms= jitter_worst_ms= wander_ms= reads= unread=
//        moved= read_gap_worst_ms=
//     FRAMES is the clip's length (the numbers wrap round to 0 at its loop); LOG receives each
//     change seen as "MILLISECONDS FRAME".
//
// The code is one row of square cells on a black quiet zone: white, black, white (the start
// guard, which gives the cell's size and place), twelve bits of the frame number, lowest first
// (white is 1), then a white end guard. Cells are 16 px and black or white, so they survive
// 4:2:0 and codec loss, and scaling by the player: a cell is read at its middle.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kCell = 16;                    // pixels of a cell in the clip
constexpr int kOrigin = 16;                  // the first cell's top-left corner in the clip
constexpr int kQuiet = 8;                    // black around the code
constexpr int kBits = 12;                    // frame numbers 0..4095
constexpr int kFirstBit = 3;                 // after the start guard
constexpr int kEndGuard = kFirstBit + kBits; // the last cell
constexpr int kCells = kEndGuard + 1;
constexpr int kSmallestCell = 8; // smaller is not our code (the player halved it at most)

// Brightness of a picture, one byte a pixel.
struct Gray
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    std::uint8_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
    bool white(int x, int y) const { return at(x, y) >= 128; }
};

// Where the code lies in a picture: the left edge of its first cell, the row through the middle
// of its cells, and the size of a cell.
struct Place
{
    double left = 0;
    int row = 0;
    double cell = 0;
    int middleOf(int index) const { return int(std::lround(left + (index + 0.5) * cell)); }
};

// Each piece is a drawbox filter; one per bit, shown on the frames whose number has it set.
std::string filter()
{
    auto box = [](int x, int y, int width, int height, const char* colour) {
        char text[96];
        std::snprintf(text, sizeof text, "drawbox=x=%d:y=%d:w=%d:h=%d:color=%s:t=fill", x, y, width,
                      height, colour);
        return std::string(text);
    };
    auto cell = [&](int index) {
        return box(kOrigin + index * kCell, kOrigin, kCell, kCell, "white");
    };
    std::string chain = box(kOrigin - kQuiet, kOrigin - kQuiet, kCells * kCell + 2 * kQuiet,
                            kCell + 2 * kQuiet, "black");
    for (int index : {0, 2, kEndGuard})
        chain.append(",").append(cell(index));
    for (int bit = 0; bit < kBits; ++bit) {
        char enable[48];
        std::snprintf(enable, sizeof enable, ":enable='mod(floor(n/%d),2)'", 1 << bit);
        chain.append(",").append(cell(kFirstBit + bit)).append(enable);
    }
    return chain;
}

// The cell's brightness along the middle half of its width, on the code's row.
bool cellWhite(const Gray& picture, const Place& place, int index)
{
    const int from = int(std::lround(place.left + (index + 0.25) * place.cell));
    const int to = std::max(from + 1, int(std::lround(place.left + (index + 0.75) * place.cell)));
    if (from < 0 || to > picture.width || place.row < 0 || place.row >= picture.height)
        return false;
    int sum = 0;
    for (int x = from; x < to; ++x)
        sum += picture.at(x, place.row);
    return sum >= 128 * (to - from);
}

// The number the code carries, if the guards are where they belong.
std::optional<int> decode(const Gray& picture, const Place& place)
{
    if (!cellWhite(picture, place, 0) || cellWhite(picture, place, 1) ||
        !cellWhite(picture, place, 2) || !cellWhite(picture, place, kEndGuard))
        return std::nullopt;
    int number = 0;
    for (int bit = 0; bit < kBits; ++bit)
        if (cellWhite(picture, place, kFirstBit + bit))
            number |= 1 << bit;
    return number;
}

// Searches the picture, row by row from the top, for the start guard: a white run on black,
// then a black run as long, then white; the first cell's column must be white about as high
// as wide, with black above and below, and the guards must read.
std::optional<Place> locate(const Gray& picture)
{
    for (int y = 1; y + 1 < picture.height; ++y) {
        int x = 1;
        while (x < picture.width) {
            if (!(picture.white(x, y) && !picture.white(x - 1, y))) {
                ++x;
                continue;
            }
            const int whiteStart = x;
            int blackStart = whiteStart;
            while (blackStart < picture.width && picture.white(blackStart, y))
                ++blackStart;
            int secondWhite = blackStart;
            while (secondWhite < picture.width && !picture.white(secondWhite, y))
                ++secondWhite;
            x = blackStart;
            const int whiteRun = blackStart - whiteStart, blackRun = secondWhite - blackStart;
            if (secondWhite >= picture.width || whiteRun < kSmallestCell ||
                std::abs(whiteRun - blackRun) * 4 > whiteRun)
                continue;
            const double cell = (secondWhite - whiteStart) / 2.0;
            // The quiet zone before the code.
            if (whiteStart < cell / 4 || picture.white(whiteStart - int(cell / 4), y))
                continue;
            // The first cell's height, through its middle.
            const int column = whiteStart + int(cell / 2);
            int top = y, bottom = y;
            while (top > 0 && picture.white(column, top - 1))
                --top;
            while (bottom + 1 < picture.height && picture.white(column, bottom + 1))
                ++bottom;
            const int height = bottom - top + 1;
            if (std::abs(height - cell) * 4 > cell)
                continue;
            const Place place{double(whiteStart), (top + bottom) / 2, cell};
            if (decode(picture, place))
                return place;
        }
    }
    return std::nullopt;
}

// Brightness of an image from the X server: the mean of its red, green and blue.
Gray grayOf(XImage* image)
{
    Gray picture{image->width, image->height, {}};
    picture.pixels.resize(std::size_t(image->width) * image->height);
    auto channel = [](unsigned long pixel, unsigned long mask) {
        if (mask == 0)
            return 0UL;
        const int shift = __builtin_ctzl(mask);
        return ((pixel & mask) >> shift) * 255 / (mask >> shift);
    };
    const bool wordPixels = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            // The whole screen is millions of pixels: read 32-bit ones straight.
            std::uint32_t word = 0;
            if (wordPixels)
                std::memcpy(&word, image->data + std::size_t(y) * image->bytes_per_line + 4 * x, 4);
            const unsigned long pixel = wordPixels ? word : XGetPixel(image, x, y);
            picture.pixels[std::size_t(y) * image->width + x] =
                std::uint8_t((channel(pixel, image->red_mask) + channel(pixel, image->green_mask) +
                              channel(pixel, image->blue_mask)) /
                             3);
        }
    return picture;
}

int readFrames(int width, int height)
{
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    while (std::fread(rgb.data(), 1, rgb.size(), stdin) == rgb.size()) {
        Gray picture{width, height, std::vector<std::uint8_t>(std::size_t(width) * height)};
        for (std::size_t i = 0; i < picture.pixels.size(); ++i)
            picture.pixels[i] = std::uint8_t((rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2]) / 3);
        const std::optional<Place> place = locate(picture);
        const std::optional<int> number = place ? decode(picture, *place) : std::nullopt;
        if (number)
            std::printf("%d\n", *number);
        else
            std::printf("none\n");
    }
    return 0;
}

double nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The value below which the given share of the sorted values lie (nearest rank).
double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto rank = std::size_t(std::ceil(share * double(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

struct Change
{
    double ms;
    int frame;
};

// Reads the code's row off the screen, one pixel high, where a grab of the whole screen found it.
// Owns the connection to the X server.
class ScreenReader
{
public:
    explicit ScreenReader(Display* display) : display_(display), root_(DefaultRootWindow(display))
    {
        XWindowAttributes screen{};
        XGetWindowAttributes(display_, root_, &screen);
        screenWidth_ = screen.width;
        screenHeight_ = screen.height;
    }
    ~ScreenReader()
    {
        if (strip_)
            XDestroyImage(strip_);
        XCloseDisplay(display_);
    }
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    bool find()
    {
        XImage* screen = XGetImage(display_, root_, 0, 0, unsigned(screenWidth_),
                                   unsigned(screenHeight_), AllPlanes, ZPixmap);
        const std::optional<Place> found = locate(grayOf(screen));
        XDestroyImage(screen);
        if (!found)
            return false;
        found_ = *found;
        left_ = std::max(0, int(found->left) - 1);
        width_ = std::min(screenWidth_ - left_, int(std::ceil(kCells * found->cell)) + 2);
        onRow_ = Place{found->left - left_, 0, found->cell};
        if (strip_)
            XDestroyImage(strip_);
        strip_ =
            XGetImage(display_, root_, left_, found->row, unsigned(width_), 1, AllPlanes, ZPixmap);
        return true;
    }

    std::optional<int> read()
    {
        XGetSubImage(display_, root_, left_, found_.row, unsigned(width_), 1, AllPlanes, ZPixmap,
                     strip_, 0, 0);
        return decode(grayOf(strip_), onRow_);
    }

    const Place& found() const { return found_; }

private:
    Display* display_;
    Window root_;
    int screenWidth_ = 0, screenHeight_ = 0;
    Place found_;
    int left_ = 0, width_ = 0;
    Place onRow_;
    XImage* strip_ = nullptr;
};

int watch(double fps, int frames, double seconds, const char* logPath)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "pacing: cannot open the display\n");
        return 2;
    }
    ScreenReader reader(display);
    // The picture may not be up yet, or its window may still be moving: it counts as found
    // when two looks 100 ms apart find it in one place (give or take a quarter of a cell, as
    // the codec blurs the edges of each frame differently), within five seconds.
    bool found = false;
    std::optional<Place> before;
    for (int attempt = 0; attempt < 50 && !found; ++attempt) {
        const std::optional<Place> now =
            reader.find() ? std::optional<Place>(reader.found()) : std::nullopt;
        found = now && before && std::abs(now->left - before->left) <= now->cell / 4 &&
                std::abs(now->row - before->row) <= now->cell / 4 &&
                std::abs(now->cell - before->cell) <= now->cell / 8;
        before = now;
        if (!found) {
            const timespec pause{0, 100'000'000};
            nanosleep(&pause, nullptr);
        }
    }
    if (!found) {
        std::fprintf(stderr, "pacing: no frame number on the screen\n");
        return 1;
    }
    std::printf("at=%d,%d cell=%.1f\n", int(reader.found().left), reader.found().row,
                reader.found().cell);
    std::fflush(stdout);

    // A window can still move (a window manager placing it late): after 100 reads in a row
    // without a number the code is looked for again, on the whole screen.
    constexpr int kLostAfter = 100;
    std::vector<Change> changes;
    int last = -1, reads = 0, unread = 0, unreadInARow = 0, moved = 0;
    double worstGap = 0, previousRead = 0;
    const double start = nowMs(), end = start + seconds * 1e3;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        const double before = nowMs();
        if (before >= end)
            break;
        const std::optional<int> number = reader.read();
        const double after = nowMs();
        // The server took its copy somewhere between the request and the reply.
        const double seen = (before + after) / 2;
        if (reads > 0)
            worstGap = std::max(worstGap, seen - previousRead);
        previousRead = seen;
        ++reads;
        if (!number || *number >= frames) {
            ++unread;
            if (++unreadInARow >= kLostAfter) {
                unreadInARow = 0;
                if (reader.find())
                    ++moved;
            }
        } else {
            unreadInARow = 0;
            if (*number != last) {
                changes.push_back({seen - start, *number});
                last = *number;
            }
        }
        next.tv_nsec += 1'000'000;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec))
            next = now; // behind: no burst of reads to catch up
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }

    if (logPath) {
        if (FILE* log = std::fopen(logPath, "w")) {
            for (const Change& change : changes)
                std::fprintf(log, "%.3f %d\n", change.ms, change.frame);
            std::fclose(log);
        }
    }

    // The first read shows a frame that came up before the watch began: its time says
    // nothing. Each later change is a frame shown; its place in the play counts on past the
    // loop's end.
    const double period = 1e3 / fps;
    int skipped = 0, back = 0;
    long index = 0;
    std::vector<double> jitter, lateness;
    for (std::size_t i = 1; i < changes.size(); ++i) {
        const int step = (changes[i].frame - changes[i - 1].frame + frames) % frames;
        if (step > frames / 2) {
            ++back;
            index -= frames - step;
        } else {
            skipped += step - 1;
            index += step;
        }
        lateness.push_back(changes[i].ms - index * period);
        if (i > 1)
            jitter.push_back(std::abs(changes[i].ms - changes[i - 1].ms - period));
    }
    const double wander = percentile(lateness, 0.99) - percentile(lateness, 0.01);
    std::printf("shown=%zu due=%.0f skipped=%d back=%d jitter_p95_ms=%.2f jitter_worst_ms=%.2f "
                "wander_ms=%.2f reads=%d unread=%d moved=%d read_gap_worst_ms=%.2f\n",
                changes.empty() ? 0 : changes.size() - 1, seconds * fps, skipped, back,
                percentile(jitter, 0.95), jitter.empty() ? 0 : percentile(jitter, 1.0), wander,
                reads, unread, moved, worstGap);
    return 0;
}

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s --filter | --read WIDTH HEIGHT | --watch FPS FRAMES SECONDS [LOG]\n",
                 program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--filter") == 0) {
        std::printf("%s\n", filter().c_str());
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--read") == 0)
        return readFrames(std::atoi(argv[2]), std::atoi(argv[3]));
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "--watch") == 0) {
        const double fps = std::atof(argv[2]), seconds = std::atof(argv[4]);
        const int frames = std::atoi(argv[3]);
        if (fps <= 0 || frames <= 0 || seconds <= 0)
            return usage(argv[0]);
        return watch(fps, frames, seconds, argc == 6 ? argv[5] : nullptr);
    }
    return usage(argv[0]);
}
