// The Recording tab of the settings dialog: what a screen recording becomes unless its command says.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QKeySequenceEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "dialogs/SettingsDialog.h"

namespace ivoreld
{

// Fills the tab from m_settings; collectRecording() is its counterpart and reads the same widgets
// back. The combo box carries format names as item data, so translated labels never reach the
// settings.
QWidget *SettingsDialog::createRecordingTab()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *form = new QFormLayout;
    layout->addLayout(form);

    m_recordingFormat = new QComboBox;
    m_recordingFormat->setObjectName(QStringLiteral("recording/format"));
    m_recordingFormat->addItem(tr("MP4 (H.264)"), recordingFormatName(RecordingFormat::Mp4));
    m_recordingFormat->addItem(tr("WebM (VP9)"), recordingFormatName(RecordingFormat::Webm));
    m_recordingFormat->addItem(tr("GIF"), recordingFormatName(RecordingFormat::Gif));
    m_recordingFormat->setCurrentIndex(m_recordingFormat->findData(recordingFormatName(m_settings.recordingFormat)));
    addField(form, tr("Format:"), m_recordingFormat, QStringLiteral("recording/format"));

    m_recordingRate = new QSpinBox;
    m_recordingRate->setObjectName(QStringLiteral("recording/framesPerSecond"));
    // The range comes before the value, here and below, because a spin box clamps to the range in
    // force. With Qt's default of 0 to 99, a GIF width of 640 would become 99.
    m_recordingRate->setRange(AppSettings::kMinRecordingFramesPerSecond, AppSettings::kMaxRecordingFramesPerSecond);
    m_recordingRate->setSuffix(tr(" frames per second"));
    m_recordingRate->setValue(m_settings.recordingFramesPerSecond);
    addField(form, tr("Frame rate:"), m_recordingRate, QStringLiteral("recording/framesPerSecond"));

    m_recordingPointer = new QCheckBox(tr("Show the pointer in recordings"));
    m_recordingPointer->setObjectName(QStringLiteral("recording/showPointer"));
    m_recordingPointer->setChecked(m_settings.recordingShowsPointer);
    form->addRow(QString(), m_recordingPointer);

    // In whole minutes, as people think of a recording's length; a length in seconds from the
    // settings file stays as it is unless the field is changed.
    m_recordingLength = new QSpinBox;
    m_recordingLength->setObjectName(QStringLiteral("recording/maxMinutes"));
    // The division drops a partial minute, so the largest choice never exceeds the limit in
    // seconds.
    m_recordingLength->setRange(1, AppSettings::kMaxRecordingMaxSeconds / 60);
    m_recordingLength->setSuffix(tr(" min"));
    // Rounds up, so 90 seconds show as 2 minutes (149 / 60) and 60 seconds as 1 (119 / 60).
    // collectRecording() repeats this formula to see whether the field was changed; the two must
    // stay alike.
    m_recordingLength->setValue((m_settings.recordingMaxSeconds + 59) / 60);
    addField(form, tr("Stop recording after:"), m_recordingLength, QStringLiteral("recording/maxMinutes"));

    m_gifWidth = new QSpinBox;
    m_gifWidth->setObjectName(QStringLiteral("recording/gifMaxWidth"));
    m_gifWidth->setRange(AppSettings::kMinGifMaxWidth, AppSettings::kMaxGifMaxWidth);
    m_gifWidth->setSingleStep(40);
    m_gifWidth->setSuffix(tr(" px"));
    m_gifWidth->setValue(m_settings.gifMaxWidth);
    m_gifWidth->setToolTip(tr("Wider GIFs are scaled down to this width: every pixel of a GIF costs a lot of bytes."));
    addField(form, tr("Largest GIF width:"), m_gifWidth, QStringLiteral("recording/gifMaxWidth"));

    // One key per mode, starting and stopping its recording: beside the capture keys, which keep
    // the usual ones.
    for (CaptureMode mode : AppSettings::recordingModes()) {
        auto *edit = new QKeySequenceEdit(m_settings.recordingHotkeys.value(mode));
        edit->setObjectName(QStringLiteral("recordingHotkeys/") + captureModeName(mode));
        edit->setClearButtonEnabled(true);
        // Cuts a longer sequence to its first chord. Setting it emits the signal again, this time
        // with a count of 1, which ends the recursion.
        connect(edit, &QKeySequenceEdit::keySequenceChanged, edit, [edit](const QKeySequence &sequence) {
            if (sequence.count() > 1)
                edit->setKeySequence(QKeySequence(sequence[0]));
        });
        m_recordingHotkeyEdits.insert(mode, edit);
        addField(form, tr("Record %1:").arg(captureModeLabel(mode).toLower()), edit,
            QStringLiteral("recordingHotkeys/") + captureModeName(mode));
    }

    layout->addStretch(1);
    return page;
}

// Overwrites the recording part of the record collect() is building and leaves the rest alone.
void SettingsDialog::collectRecording(AppSettings &settings) const
{
    settings.recordingFormat
        = recordingFormatFromName(m_recordingFormat->currentData().toString()).value_or(RecordingFormat::Mp4);
    settings.recordingFramesPerSecond = m_recordingRate->value();
    settings.recordingShowsPointer = m_recordingPointer->isChecked();
    // Compares with the minutes shown at the start. A stored 90 seconds appears as 2: leaving 2
    // keeps 90, while choosing 3 stores 180.
    if (m_recordingLength->value() != (m_settings.recordingMaxSeconds + 59) / 60)
        settings.recordingMaxSeconds = m_recordingLength->value() * 60;
    settings.gifMaxWidth = m_gifWidth->value();
    // Modes without a key are left out, so clearing an edit removes its entry from the map.
    settings.recordingHotkeys.clear();
    for (auto it = m_recordingHotkeyEdits.cbegin(); it != m_recordingHotkeyEdits.cend(); ++it) {
        if (!it.value()->keySequence().isEmpty())
            settings.recordingHotkeys.insert(it.key(), it.value()->keySequence());
    }
}

} // namespace ivoreld
