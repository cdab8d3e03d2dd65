#pragma once

#include <QImage>
#include <QString>

namespace ivoreld
{

// Where a recording's frames come from: the recorder asks for one at each frame time, on the GUI
// thread, and keeps whatever it gets for that time.
class FrameSource
{
public:
    virtual ~FrameSource() = default;

    // The picture for the current frame time, 32-bit RGB of one size throughout; null when none
    // could be had this time.
    virtual QImage grab() = 0;
    // Why no more frames will come (the desktop ended the screen sharing, say); empty while they
    // can. The recording then ends with what it has.
    virtual QString endedReason() const { return QString(); }
};

} // namespace ivoreld
