#include "clips/CommonAVI.h"

#include <QFile>
#include <QString>

#include <array>

namespace clips {

namespace {

// Indexed by TCommonAVI: the numbers the shell library kept these clips under.
constexpr std::array<int, 9> ResourceNumbers = {0, 150, 151, 152, 160, 161, 162, 163, 164};

} // namespace

int resourceNumber(int clip)
{
    if (clip <= aviNone || clip > aviDeleteFile)
        return 0;
    return ResourceNumbers[std::size_t(clip)];
}

QByteArray clipData(int clip)
{
    const int number = resourceNumber(clip);
    if (number == 0)
        return {};
    QFile file(QStringLiteral(":/clips/%1.avi").arg(number));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace clips
