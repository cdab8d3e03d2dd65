#include "upload/HistoryWindow.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/Appearance.h"
#include "settings/SetupFile.h"
#include "upload/HistoryEntry.h"
#include "upload/UploadHistory.h"
#include "upload/UploadManager.h"

namespace ivoreld
{

namespace
{

constexpr QSize kIconSize(112, 72);
constexpr int kIdRole = Qt::UserRole + 1;

// The storage an upload went to, as the user set it up: the maker's service by its name, any
// other S3-compatible service by its host. Entries from before endpoints were recorded went to
// the maker's.
QString storageName(const HistoryEntry &entry)
{
    const QString host = QUrl(entry.endpoint).host();
    return host.isEmpty() || setup::isTarvonaHost(host) ? HistoryWindow::tr("Cellarium") : host;
}

QString statusText(const HistoryEntry &entry)
{
    switch (entry.status) {
    case HistoryEntry::Status::Uploading:
        return HistoryWindow::tr("Uploading…");
    case HistoryEntry::Status::Uploaded:
        return entry.error.isEmpty() ? HistoryWindow::tr("Uploaded")
                                     : HistoryWindow::tr("Uploaded without a short link: %1").arg(entry.error);
    case HistoryEntry::Status::Failed:
        return HistoryWindow::tr("Failed: %1").arg(entry.error);
    case HistoryEntry::Status::Deleted:
        return HistoryWindow::tr("Deleted from %1").arg(storageName(entry));
    }
    return QString();
}

QString detailsText(const HistoryEntry &entry)
{
    const QLocale locale;
    QStringList parts;
    // Entries read back from the file hold UTC: every date is shown in local time.
    parts << locale.toString(entry.created.toLocalTime(), QLocale::ShortFormat);
    // Screenshots are PNG, JPEG or WebP: a video or a GIF is a screen recording.
    if (entry.contentType.startsWith(QLatin1String("video/")) || entry.contentType == QLatin1String("image/gif"))
        parts << HistoryWindow::tr("Recording");
    if (entry.size.width() >= 0 && entry.size.height() >= 0)
        parts << HistoryWindow::tr("%1 × %2").arg(entry.size.width()).arg(entry.size.height());
    if (entry.bytes > 0)
        parts << locale.formattedDataSize(entry.bytes, 2, QLocale::DataSizeIecFormat);
    return parts.join(QStringLiteral("  ·  "));
}

// A row whose thumbnail is read from disk only when the view first asks for it, that is when the
// row is painted: opening a long history reads no image files for rows nobody looks at.
class EntryItem : public QListWidgetItem
{
public:
    EntryItem(const QString &thumbnailPath, QListWidget *list)
        : m_thumbnailPath(thumbnailPath)
        , m_list(list)
    {
    }

    QVariant data(int role) const override
    {
        if (role != Qt::DecorationRole)
            return QListWidgetItem::data(role);
        if (!m_loaded) {
            m_loaded = true;
            m_icon = loadThumbnail();
        }
        return m_icon.isNull() ? QVariant() : QVariant(m_icon);
    }

    // The thumbnail is written a moment after the entry appears: look again when asked next.
    void thumbnailMayHaveChanged()
    {
        if (m_icon.isNull())
            m_loaded = false;
    }

private:
    QIcon loadThumbnail() const
    {
        // Scaled in full colour: a palette image would be scaled back into its few colours, dithered.
        const QImage image = QImage(m_thumbnailPath).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return QIcon();
        const qreal ratio = m_list->devicePixelRatioF();
        QPixmap canvas(kIconSize * ratio);
        canvas.setDevicePixelRatio(ratio);
        canvas.fill(Qt::transparent);
        QSize fitted = image.size();
        if (fitted.width() > canvas.width() || fitted.height() > canvas.height())
            fitted = fitted.scaled(canvas.size(), Qt::KeepAspectRatio);
        const QImage scaled = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QPainter painter(&canvas);
        const QPointF origin(
            (kIconSize.width() - fitted.width() / ratio) / 2, (kIconSize.height() - fitted.height() / ratio) / 2);
        painter.drawImage(QRectF(origin, QSizeF(fitted) / ratio), scaled);
        painter.end();
        return QIcon(canvas);
    }

    QString m_thumbnailPath;
    QListWidget *m_list;
    mutable bool m_loaded = false;
    mutable QIcon m_icon;
};

// Rows whose thumbnail is missing keep its place empty, so that their text lines up with the
// rows that show one and every row is as tall as a thumbnail.
class EntryDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->decorationSize = kIconSize;
    }
};

} // namespace

HistoryWindow::HistoryWindow(UploadHistory *history, UploadManager *uploads, QWidget *parent)
    : QWidget(parent)
    , m_history(history)
    , m_uploads(uploads)
    , m_list(new QListWidget(this))
    , m_empty(new QLabel(tr("Your uploads will appear here. Turn on uploading under Settings › General, and set up "
                            "Cellarium and Links."),
          this))
    , m_copyLink(new QPushButton(tr("Copy Link"), this))
    , m_openLink(new QPushButton(tr("Open Link"), this))
    , m_openFile(new QPushButton(tr("Open File"), this))
    , m_retry(new QPushButton(tr("Retry"), this))
    , m_delete(new QPushButton(tr("Delete from %1…").arg(tr("Cellarium")), this))
    , m_forget(new QPushButton(tr("Remove from List"), this))
{
    setWindowTitle(tr("Upload History — Ivoreld"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(720, 560);

    m_list->setIconSize(kIconSize);
    m_list->setItemDelegate(new EntryDelegate(m_list));
    m_list->setUniformItemSizes(true);
    m_list->setSpacing(2);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setWordWrap(false);
    m_list->setTextElideMode(Qt::ElideMiddle);

    m_empty->setWordWrap(true);
    m_empty->setAlignment(Qt::AlignCenter);
    QPalette placeholder = m_empty->palette();
    placeholder.setColor(QPalette::WindowText, placeholder.color(QPalette::PlaceholderText));
    m_empty->setPalette(placeholder);

    m_copyLink->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_copyLink);
    buttons->addWidget(m_openLink);
    buttons->addWidget(m_openFile);
    buttons->addWidget(m_retry);
    buttons->addStretch();
    buttons->addWidget(m_delete);
    buttons->addWidget(m_forget);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_empty, 1);
    layout->addLayout(buttons);

    connect(m_copyLink, &QPushButton::clicked, this, &HistoryWindow::copyLink);
    connect(m_openLink, &QPushButton::clicked, this, &HistoryWindow::openLink);
    connect(m_openFile, &QPushButton::clicked, this, &HistoryWindow::openFile);
    connect(m_retry, &QPushButton::clicked, this, &HistoryWindow::retry);
    connect(m_delete, &QPushButton::clicked, this, &HistoryWindow::deleteRemote);
    connect(m_forget, &QPushButton::clicked, this, &HistoryWindow::forget);
    connect(m_list, &QListWidget::currentItemChanged, this, &HistoryWindow::updateButtons);
    // The current row can be selected again without becoming current anew.
    connect(m_list, &QListWidget::itemSelectionChanged, this, &HistoryWindow::updateButtons);
    connect(m_list, &QListWidget::itemActivated, this, [this] {
        const HistoryEntry *entry = current();
        if (entry && entry->status == HistoryEntry::Status::Uploaded)
            openLink();
        else
            openFile();
    });
    connect(m_list, &QListWidget::customContextMenuRequested, this, &HistoryWindow::showContextMenu);
    connect(m_history, &UploadHistory::entryAdded, this, [this](const QString &id) {
        if (const HistoryEntry *entry = m_history->find(id)) {
            auto *item = new EntryItem(m_history->thumbnailPath(id), m_list);
            fillItem(item, *entry);
            m_list->insertItem(0, item);
        }
        updateButtons();
    });
    connect(m_history, &UploadHistory::entryChanged, this, &HistoryWindow::refreshItem);
    connect(m_history, &UploadHistory::entryRemoved, this, [this](const QString &id) {
        delete itemFor(id);
        updateButtons();
    });
    connect(m_uploads, &UploadManager::deleteFailed, this,
        [this](const QString &, const QString &error) { QMessageBox::warning(this, tr("Could Not Delete"), error); });

    reload();
}

void HistoryWindow::bringToFront()
{
    show();
    raise();
    activateWindow();
}

void HistoryWindow::reload()
{
    m_list->clear();
    for (const HistoryEntry &entry : m_history->entries()) {
        auto *item = new EntryItem(m_history->thumbnailPath(entry.id), m_list);
        fillItem(item, entry);
        m_list->addItem(item);
    }
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    updateButtons();
}

void HistoryWindow::fillItem(QListWidgetItem *item, const HistoryEntry &entry)
{
    const QString status = statusText(entry);
    const QString link = entry.shareUrl().isEmpty() ? entry.fileName() : entry.shareUrl();
    item->setData(kIdRole, entry.id);
    item->setText(link + QLatin1Char('\n') + detailsText(entry) + QLatin1Char('\n') + status);
    item->setToolTip(entry.publicUrl + QLatin1Char('\n') + status);
    QFont font = m_list->font();
    font.setStrikeOut(entry.status == HistoryEntry::Status::Deleted);
    item->setFont(font);
    if (entry.status == HistoryEntry::Status::Failed)
        item->setForeground(appearance::color(appearance::Tone::Bad));
    else
        item->setData(Qt::ForegroundRole, QVariant());
    static_cast<EntryItem *>(item)->thumbnailMayHaveChanged();
}

void HistoryWindow::refreshItem(const QString &id)
{
    QListWidgetItem *item = itemFor(id);
    const HistoryEntry *entry = m_history->find(id);
    if (item && entry)
        fillItem(item, *entry);
    updateButtons();
}

QListWidgetItem *HistoryWindow::itemFor(const QString &id) const
{
    for (int row = 0; row < m_list->count(); ++row) {
        if (m_list->item(row)->data(kIdRole).toString() == id)
            return m_list->item(row);
    }
    return nullptr;
}

const HistoryEntry *HistoryWindow::current() const
{
    const QListWidgetItem *item = m_list->currentItem();
    return item && item->isSelected() ? m_history->find(item->data(kIdRole).toString()) : nullptr;
}

void HistoryWindow::updateButtons()
{
    const bool any = m_list->count() > 0;
    m_list->setVisible(any);
    m_empty->setVisible(!any);
    const HistoryEntry *entry = current();
    const auto status = entry ? entry->status : HistoryEntry::Status::Deleted;
    const bool uploaded = entry && status == HistoryEntry::Status::Uploaded;
    const bool failed = entry && status == HistoryEntry::Status::Failed;
    m_copyLink->setEnabled(uploaded);
    m_openLink->setEnabled(uploaded);
    m_openFile->setEnabled(entry && !entry->localPath.isEmpty() && QFileInfo::exists(entry->localPath));
    m_retry->setEnabled(failed);
    m_delete->setEnabled(uploaded || failed);
    if (entry)
        m_delete->setText(tr("Delete from %1…").arg(storageName(*entry)));
    m_forget->setEnabled(entry != nullptr);
}

void HistoryWindow::copyLink()
{
    if (const HistoryEntry *entry = current())
        QGuiApplication::clipboard()->setText(entry->shareUrl());
}

void HistoryWindow::openLink()
{
    const HistoryEntry *entry = current();
    if (!entry)
        return;
    const QString link = entry->shareUrl();
    if (QDesktopServices::openUrl(QUrl(link)))
        return;
    // Nothing here opens web pages: the link still gets where the user wanted it, by hand.
    QGuiApplication::clipboard()->setText(link);
    QMessageBox::warning(this, tr("Could Not Open Link"),
        tr("No web browser was found to open %1. The link is on the clipboard: paste it into your browser.").arg(link));
}

void HistoryWindow::openFile()
{
    const HistoryEntry *entry = current();
    if (entry && !entry->localPath.isEmpty() && QFileInfo::exists(entry->localPath))
        QDesktopServices::openUrl(QUrl::fromLocalFile(entry->localPath));
}

void HistoryWindow::retry()
{
    if (const HistoryEntry *entry = current())
        m_uploads->retry(entry->id);
}

void HistoryWindow::deleteRemote()
{
    const HistoryEntry *entry = current();
    if (!entry)
        return;
    const QString id = entry->id;
    const QString storage = storageName(*entry);
    const QString text = entry->linkId != 0
        ? tr("Delete this image from %1 and remove its short link %2? Anyone with the link will no longer see it.")
              .arg(storage, entry->shortUrl)
        : tr("Delete this image from %1? Anyone with the link will no longer see it.").arg(storage);
    if (QMessageBox::question(
            this, tr("Delete from %1").arg(storage), text, QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel)
        == QMessageBox::Yes)
        m_uploads->deleteRemote(id);
}

void HistoryWindow::forget()
{
    const HistoryEntry *entry = current();
    if (!entry)
        return;
    const QString id = entry->id;
    // The upload goes on while the question is open: the answer holds for the state the question
    // described, which may have changed by the time it comes.
    while (const HistoryEntry *asked = m_history->find(id)) {
        const HistoryEntry::Status status = asked->status;
        const QString question = removalQuestion(status, storageName(*asked));
        if (!question.isEmpty()
            && QMessageBox::question(
                   this, tr("Remove from List"), question, QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes)
                != QMessageBox::Yes)
            return;
        const HistoryEntry *now = m_history->find(id);
        if (!now)
            return;
        if (status == HistoryEntry::Status::Uploading) {
            // The user agreed to have whatever reached the server deleted: that holds for an
            // upload that has finished or failed meanwhile just as for one still running.
            m_uploads->discard(id, UploadManager::RemoteCopies::TakeDown);
            return;
        }
        if (now->status == status) {
            m_uploads->discard(id);
            return;
        }
        // Another state asks another question (an upload retried meanwhile is running again).
    }
}

QString HistoryWindow::removalQuestion(HistoryEntry::Status status, const QString &storage)
{
    switch (status) {
    case HistoryEntry::Status::Uploaded:
        return tr("Remove this upload from the list? The image stays online; use Delete from %1 to take it down.")
            .arg(storage);
    case HistoryEntry::Status::Failed:
        // An upload can fail after its image was stored (its short link could not be made, or the
        // answer to a finished upload was lost): once forgotten, nothing could take it down.
        return tr("Remove this upload from the list? It may have reached %1 before it failed; use Delete from %1 "
                  "to take it down.")
            .arg(storage);
    case HistoryEntry::Status::Uploading:
        // Its link may already be shared: the part that reached the server must not stay there unlisted.
        return tr("Stop this upload and remove it from the list? Whatever already reached %1 is deleted, so its "
                  "link will not work.")
            .arg(storage);
    case HistoryEntry::Status::Deleted:
        break;
    }
    return QString();
}

void HistoryWindow::showContextMenu(const QPoint &position)
{
    if (!m_list->itemAt(position))
        return;
    QMenu menu(this);
    const auto add = [&menu](QPushButton *button) {
        QAction *action = menu.addAction(button->text());
        action->setEnabled(button->isEnabled());
        connect(action, &QAction::triggered, button, &QPushButton::click);
    };
    add(m_copyLink);
    add(m_openLink);
    add(m_openFile);
    add(m_retry);
    menu.addSeparator();
    add(m_delete);
    add(m_forget);
    menu.exec(m_list->viewport()->mapToGlobal(position));
}

} // namespace ivoreld
