#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>

#include "base/CaptureMode.h"

namespace ivoreld
{

class PinWindow;

// The pins on the screen, any number of them: opens them, tells how many there are and closes
// them all at once. What a pin's menu asks of its image comes out of here.
class PinBoard : public QObject
{
    Q_OBJECT

public:
    explicit PinBoard(QObject *parent = nullptr);
    // Pins live no longer than the program's controller.
    ~PinBoard() override;

    // Shows the image above other windows at `place` on the screen (logical units, the image's
    // own pixel ratio giving its size there), or centred on the pointer when `place` is empty.
    PinWindow *pin(const QImage &image, const QRect &place);
    int count() const;
    void closeAll();

Q_SIGNALS:
    void countChanged(int count);
    void deliverRequested(const QImage &image, ivoreld::OutputAction action);

private:
    QList<QPointer<PinWindow>> m_pins;
};

} // namespace ivoreld
