#pragma once

#include <QString>

// The log file: every diagnostic message of the process becomes one line of ivoreld.log.
namespace ivoreld::log
{

// Size above which the resident instance moves the log aside at start.
inline constexpr qint64 kRotateAboveBytes = 1048576;

QString directory();
QString filePath();

// Opens the log for appending and installs the message handler; later calls do nothing.
// Never rotates: a short-lived start that only forwards its command must not move the
// file away from under the resident instance.
void install();

// Called once by the process that becomes the resident instance: when the log is larger
// than kRotateAboveBytes it becomes ivoreld.log.1 (replacing an older one) and a fresh
// file is opened, so the long-running process never writes into a file the next rotation deletes.
void rotateIfNeeded();

} // namespace ivoreld::log
