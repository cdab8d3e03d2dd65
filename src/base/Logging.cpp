#include "base/Logging.h"

// Enabled from debug upward: debug lines belong in the log file that users attach to reports.
Q_LOGGING_CATEGORY(lcApp, "ivoreld.app", QtDebugMsg)
Q_LOGGING_CATEGORY(lcInstance, "ivoreld.instance", QtDebugMsg)
Q_LOGGING_CATEGORY(lcCapture, "ivoreld.capture", QtDebugMsg)
// Every pointer move would be a line: its debug lines are switched on only when asked for.
Q_LOGGING_CATEGORY(lcCaptureInput, "ivoreld.capture.input", QtWarningMsg)
Q_LOGGING_CATEGORY(lcUpload, "ivoreld.upload", QtDebugMsg)
Q_LOGGING_CATEGORY(lcHistory, "ivoreld.history", QtDebugMsg)
Q_LOGGING_CATEGORY(lcUpdate, "ivoreld.update", QtDebugMsg)
Q_LOGGING_CATEGORY(lcPortal, "ivoreld.portal", QtDebugMsg)
Q_LOGGING_CATEGORY(lcSetup, "ivoreld.setup", QtDebugMsg)
Q_LOGGING_CATEGORY(lcAutostart, "ivoreld.autostart", QtDebugMsg)
Q_LOGGING_CATEGORY(lcRecord, "ivoreld.record", QtDebugMsg)
