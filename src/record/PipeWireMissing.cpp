// PipeWireFrames in a build without libpipewire: recording on Wayland says why it cannot.
#include <QCoreApplication>

#include <unistd.h>

#include "record/PipeWireFrames.h"

namespace ivoreld
{

// Empty, but it has to be complete here: the header's unique_ptr can be destroyed only where
// Stream is defined.
struct PipeWireFrames::Stream {
};

PipeWireFrames::PipeWireFrames() = default;
PipeWireFrames::~PipeWireFrames() = default;

// The descriptor belongs to this object from the call on, so it is closed even though nothing is
// read from it.
bool PipeWireFrames::start(const Options &options, QString *error)
{
    if (options.remoteFd >= 0)
        ::close(options.remoteFd);
    *error = QCoreApplication::translate(
        "Recording", "This Ivoreld was built without PipeWire (libpipewire-0.3), so it cannot record on Wayland.");
    return false;
}

bool PipeWireFrames::hasFrame() const
{
    return false;
}

void PipeWireFrames::end(const QString &) { }

QImage PipeWireFrames::grab()
{
    return QImage();
}

QString PipeWireFrames::endedReason() const
{
    return QString();
}

} // namespace ivoreld
