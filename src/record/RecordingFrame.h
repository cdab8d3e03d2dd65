#pragma once

#include <QList>
#include <QRect>
#include <memory>
#include <vector>

class QWidget;

namespace ivoreld
{

// The thin frame that marks the recorded area on the screen: four strips just outside it, so
// that the frame itself is never in the recording. They let every click through and never take
// the focus, and stay above other windows.
class RecordingFrame
{
public:
    static constexpr int kThickness = 2;

    // `area` in logical desktop coordinates.
    explicit RecordingFrame(const QRect &area);
    ~RecordingFrame();
    RecordingFrame(const RecordingFrame &) = delete;
    RecordingFrame &operator=(const RecordingFrame &) = delete;

    void show();
    // The strips' windows, for the program to know them as its own.
    QList<QWidget *> windows() const;

private:
    std::vector<std::unique_ptr<QWidget>> m_strips;
};

} // namespace ivoreld
