#pragma once

#include <QByteArray>

namespace clips {

// The eight system clips, numbered as the menu's Tags number them.
enum TCommonAVI {
    aviNone = 0,
    aviFindFolder = 1,
    aviFindFile = 2,
    aviFindComputer = 3,
    aviCopyFiles = 4,
    aviCopyFile = 5,
    aviRecycleFile = 6,
    aviEmptyRecycle = 7,
    aviDeleteFile = 8,
};

// The resource number a clip is kept under (150, 151, 152, 160 to 164); 0 for aviNone and
// for numbers outside 0..8.
int resourceNumber(int clip);

// The clip's AVI bytes, straight from the binary's resources; empty for aviNone and for
// numbers outside 0..8.
QByteArray clipData(int clip);

} // namespace clips
