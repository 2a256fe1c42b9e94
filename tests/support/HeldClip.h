#pragma once

#include "clip/ClipDecoder.h"

#include <QImage>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <vector>

// A picture of a numbered clip (support/NumberedClip.h), 8×8, as its decoder would give it.
QImage numberedPicture(int number);

// A clip of 250 numbered 8×8 pictures whose jumps to the frames the test holds wait until the
// test lets them go on, or until they are no longer wanted (their stop is requested): a jump
// that takes as long as the test wants; any other frame decodes at once. Stuck, a held jump
// waits on whatever comes, as a read from a hung disk does. Every clip opened again from it
// shares its gate.
class HeldClip : public clip::ClipDecoder
{
public:
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::set<int> held;
        bool stuck = false;
        int waiting = 0; // jumps held now
        std::vector<int> decoded;
        std::vector<int> abandoned;

        void release();
        std::vector<int> abandonedSoFar();
        bool holding();
    };
    explicit HeldClip(std::shared_ptr<Gate> gate, qint64 usPerFrame = 40000);

    const clip::ClipInfo& info() const override { return m_info; }
    QImage frame(int n, std::stop_token stop) override;
    QRgb firstCorner() const override;
    void keyPictures(QRgb, QRgb) override {}
    clip::OpenAgain opener() const override;

private:
    std::shared_ptr<Gate> m_gate;
    clip::ClipInfo m_info;
};
