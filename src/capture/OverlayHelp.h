#pragma once

#include <QList>
#include <QString>

#include "annotate/Tool.h"

namespace ivoreld::overlay
{

// One line of the capture's key help: the keys as they are pressed, and what they do.
struct HelpLine {
    QString keys;
    QString action;
};

// What the keys of the capture overlay do.
QList<HelpLine> helpLines();
// The letter of each of the tools that has one.
QList<HelpLine> toolHelpLines(const QList<annotate::Tool> &tools);
// The hint shown at the first capture, pointing to the help.
QString keyHintText();
// The hint shown while the area to record is chosen.
QString recordingHintText();

} // namespace ivoreld::overlay
