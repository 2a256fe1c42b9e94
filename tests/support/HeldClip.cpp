/*
 * Gives numbered pictures, but makes a request for a held frame wait on the gate until release()
 * empties the held set or the request is stopped. The gate's mutex guards its sets and counters.
 */
#include "support/HeldClip.h"

#include "support/NumberedClip.h"

QImage numberedPicture(int number)
{
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(NumberedClipBackground);
    picture.setPixel(4, 4, qRgb(number, 0, 0xff));
    return picture;
}

void HeldClip::Gate::release()
{
    {
        // The lock ends before the notify, so a woken waiter need not block on it again.
        std::lock_guard lock(mutex);
        held.clear();
    }
    changed.notify_all();
}

std::vector<int> HeldClip::Gate::abandonedSoFar()
{
    std::lock_guard lock(mutex);
    return abandoned;
}

bool HeldClip::Gate::holding()
{
    std::lock_guard lock(mutex);
    return waiting > 0;
}

HeldClip::HeldClip(std::shared_ptr<Gate> gate, qint64 usPerFrame)
    : m_gate(std::move(gate)), m_info{250, 8, 8, usPerFrame}
{
}

QImage HeldClip::frame(int n, std::stop_token stop)
{
    std::unique_lock lock(m_gate->mutex);
    const auto goOn = [this, n] { return !m_gate->held.contains(n); };
    // A frame that is not held never frees the mutex in the waits, so holding() cannot count it.
    ++m_gate->waiting;
    if (m_gate->stuck)
        m_gate->changed.wait(lock, goOn);
    // Returns what goOn says last: false only for a frame still held when stopped.
    const bool wanted = m_gate->changed.wait(lock, stop, goOn);
    --m_gate->waiting;
    if (!wanted) {
        m_gate->abandoned.push_back(n);
        return {};
    }
    m_gate->decoded.push_back(n);
    return numberedPicture(n);
}

QRgb HeldClip::firstCorner() const
{
    return NumberedClipBackground;
}

clip::OpenAgain HeldClip::opener() const
{
    return [gate = m_gate, usPerFrame = m_info.framePeriodUs](std::stop_token) {
        return std::make_unique<HeldClip>(gate, usPerFrame);
    };
}
