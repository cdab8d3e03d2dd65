#pragma once

#include <QString>
#include <QWidget>

#include "upload/HistoryEntry.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace ivoreld
{

class UploadHistory;
class UploadManager;

// Every recorded upload, newest first, with its thumbnail, link, details and live status; copies
// and opens links, opens the saved file, retries, deletes remote copies and removes entries.
// Thumbnails are read only when their row is first painted, so a long history opens at once.
class HistoryWindow : public QWidget
{
    Q_OBJECT

public:
    // The history and the manager are shared and not owned.
    HistoryWindow(UploadHistory *history, UploadManager *uploads, QWidget *parent = nullptr);

    void bringToFront();

private:
    void reload();
    void fillItem(QListWidgetItem *item, const HistoryEntry &entry);
    void refreshItem(const QString &id);
    QListWidgetItem *itemFor(const QString &id) const;
    const HistoryEntry *current() const;
    void updateButtons();
    void copyLink();
    void openLink();
    void openFile();
    void retry();
    void deleteRemote();
    void forget();
    // What "Remove from List" asks about an entry in this state; empty: it asks nothing.
    static QString removalQuestion(HistoryEntry::Status status, const QString &storage);
    void showContextMenu(const QPoint &position);

    UploadHistory *m_history;
    UploadManager *m_uploads;
    QListWidget *m_list;
    QLabel *m_empty;
    QPushButton *m_copyLink;
    QPushButton *m_openLink;
    QPushButton *m_openFile;
    QPushButton *m_retry;
    QPushButton *m_delete;
    QPushButton *m_forget;
};

} // namespace ivoreld
