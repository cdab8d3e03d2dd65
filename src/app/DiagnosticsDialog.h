#pragma once

#include <QDialog>

namespace ivoreld
{

// Shows the diagnostics report, the same text as --diagnose, with buttons to copy it and to
// open the folder of the log file.
class DiagnosticsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit DiagnosticsDialog(QWidget *parent = nullptr);

private:
    void openLogFolder();
    // Where the log is, in a text the user can copy, for a desktop that opens no folders.
    void showLogLocation();
};

} // namespace ivoreld
