/*
 * Reads a setup file, shows the user what it would change and hands it back if they accept. The
 * caller joins the steps: chooseFile() yields a path, review() reads that path and asks, and
 * offerToDelete() deals with the file left on disk. In review(), a readable file goes to a modal
 * dialog whose constructor stacks heading, warnings, table and buttons, while a refused one goes
 * to a message box. Text taken from the file is escaped before it enters a rich text label, and
 * for secrets the table shows fixed wording instead of values.
 */
#include "dialogs/SetupImportDialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/Logging.h"
#include "platform/Appearance.h"
#include "settings/AppSettings.h"

namespace ivoreld
{

namespace
{

// The text is rendered as HTML, so callers must escape whatever they did not write themselves.
QLabel *richLabel(const QString &html, QWidget *parent)
{
    auto *label = new QLabel(html, parent);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Returns an empty string when the user cancels.
QString SetupImportDialog::chooseFile(QWidget *parent)
{
    return QFileDialog::getOpenFileName(parent, tr("Choose a Setup File"),
        QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
        tr("Ivoreld setup files (*.%1)").arg(QLatin1String(setup::kFileExtension)));
}

// Cancelling, a refused file and a request for updates all end in nullopt, so the caller can't
// tell them apart from the result.
std::optional<setup::File> SetupImportDialog::review(const QString &path, const AppSettings &settings, QWidget *parent,
    const std::function<void()> &checkForUpdates, const QSet<QString> &storedSecrets)
{
    qCInfo(lcSetup).noquote() << "Reading setup file" << path;
    const setup::Result result = setup::readFile(path);
    if (result.file) {
        SetupImportDialog dialog(path, *result.file, settings, parent, storedSecrets);
        if (dialog.exec() != QDialog::Accepted) {
            qCInfo(lcSetup) << "Setup file not applied";
            return std::nullopt;
        }
        // Gathered for the log line alone: it names the sections present and leaves out their
        // values, which may include keys.
        QStringList sections;
        if (result.file->storage)
            sections << QStringLiteral("storage");
        if (result.file->links)
            sections << QStringLiteral("links");
        qCInfo(lcSetup).noquote() << "Applying setup file:" << sections.join(QLatin1Char(' '));
        return result.file;
    }

    qCWarning(lcSetup).noquote() << "Setup file refused:" << result.error;
    QMessageBox box(QMessageBox::Warning, tr("Import Setup File"), result.error, QMessageBox::Close, parent);
    box.setInformativeText(QFileInfo(path).fileName());
    // Stays null unless the file needs a newer version and the caller passed a callback, so the
    // test after exec() also covers the plain box with just a Close button.
    QPushButton *update = nullptr;
    if (result.newerVersion && checkForUpdates)
        update = box.addButton(tr("Check for Updates"), QMessageBox::AcceptRole);
    box.exec();
    if (update && box.clickedButton() == update)
        checkForUpdates();
    return std::nullopt;
}

void SetupImportDialog::offerToDelete(const QString &path, QWidget *parent)
{
    const QString title = tr("Delete the Setup File?");
    QMessageBox box(QMessageBox::Question, title,
        tr("Ivoreld is set up. The file %1 still contains your keys, so anyone who gets it can upload to your "
           "account. Delete it now?")
            .arg(QFileInfo(path).fileName()),
        QMessageBox::NoButton, parent);
    // Delete is the default, so Enter deletes. Keep has the reject role, which makes it the answer
    // to Escape or closing the box. Comparing the clicked button with this pointer treats
    // everything but a press on Delete as a wish to keep the file.
    QPushButton *remove = box.addButton(tr("Delete File"), QMessageBox::DestructiveRole);
    box.addButton(tr("Keep"), QMessageBox::RejectRole);
    box.setDefaultButton(remove);
    box.exec();
    if (box.clickedButton() != remove)
        return;
    QFile file(path);
    if (file.remove()) {
        qCInfo(lcSetup).noquote() << "Deleted setup file" << path;
        return;
    }
    // The QFile object still holds the reason for the failed removal, so the log and the message
    // can both quote it. The user gets the full path here, as they have to find the file
    // themselves.
    qCWarning(lcSetup).noquote() << "Could not delete setup file" << path << file.errorString();
    QMessageBox::warning(parent, title,
        tr("Ivoreld couldn't delete the file (%1). Please delete it yourself:\n\n%2")
            .arg(file.errorString(), QDir::toNativeSeparators(path)));
}

SetupImportDialog::SetupImportDialog(const QString &path, const setup::File &file, const AppSettings &settings,
    QWidget *parent, const QSet<QString> &storedSecrets)
    : QDialog(parent)
{
    setWindowTitle(tr("Import Setup File"));
    setMinimumWidth(720);
    // Installs itself as the dialog's layout. It has to exist before the add functions run,
    // because they reach it through layout(), and addTable() casts that to QVBoxLayout.
    new QVBoxLayout(this);

    addHeading(path, file);
    addWarnings(file);
    addTable(file, settings, storedSecrets);
    layout()->addWidget(
        richLabel(tr("<p>Keys are saved in your system keychain, not in Ivoreld's settings file.</p>"), this));

    auto *buttons = new QDialogButtonBox(this);
    // One foreign host is enough to change the wording of the apply button and to move default and
    // focus to Cancel.
    const bool foreign = !file.foreignHosts.isEmpty();
    QPushButton *apply = buttons->addButton(foreign ? tr("Apply Anyway") : tr("Apply"), QDialogButtonBox::AcceptRole);
    QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    // With a foreign host, Enter must not send the keys there.
    (foreign ? cancel : apply)->setDefault(true);
    (foreign ? cancel : apply)->setFocus();
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout()->addWidget(buttons);
}

void SetupImportDialog::addHeading(const QString &path, const setup::File &file)
{
    // A setup without a name of its own is shown under its file name. Either one is escaped, since
    // both can hold characters that HTML would read as markup.
    const QString name = file.name.isEmpty() ? QFileInfo(path).fileName() : file.name;
    QString html = QStringLiteral("<p><b>%1</b>").arg(name.toHtmlEscaped());
    // A missing or unreadable creation time leaves the line out. A valid one is converted to the
    // user's time zone and locale.
    if (file.created.isValid()) {
        html += QStringLiteral("<br>")
            + tr("Created %1").arg(QLocale().toString(file.created.toLocalTime(), QLocale::LongFormat)).toHtmlEscaped();
    }
    html += QStringLiteral("</p><p>") + tr("Ivoreld will change these settings. Anything not listed stays as it is.")
        + QStringLiteral("</p>");
    QLabel *label = richLabel(html, this);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setOpenExternalLinks(true);
    layout()->addWidget(label);
}

void SetupImportDialog::addWarnings(const setup::File &file)
{
    if (!file.foreignHosts.isEmpty()) {
        // The pieces go into one arg() call, which fills the places in a single pass: a host
        // containing "%2" stays as it is. The fourth piece starts with a comma, so no space stands
        // before its place.
        QLabel *label
            = richLabel(QStringLiteral("<p><b>%1</b> %2 <b>%3</b>%4 %5%6</p>")
                            .arg(tr("Not an Tarvona address."), tr("Your keys and screenshots would be sent to"),
                                file.foreignHosts.join(QStringLiteral(", ")).toHtmlEscaped(),
                                tr(", which is not part of"), setup::makerDomain().toHtmlEscaped(),
                                tr(". Only continue if you know and trust whoever gave you this file.")),
                this);
        label->setObjectName(QStringLiteral("foreignHosts"));
        appearance::setTone(label, appearance::Tone::Bad);
        layout()->addWidget(label);
    }
    // A file can pass readFile() and still have parts that can't be used. These are listed while
    // the rest can be applied.
    if (!file.problems.isEmpty()) {
        QString html = tr("<p>Part of this file can't be used, so those settings stay as they are:</p>")
            + QStringLiteral("<ul>");
        for (const QString &line : file.problems)
            html += QStringLiteral("<li>%1</li>").arg(line.toHtmlEscaped());
        QLabel *label = richLabel(html + QStringLiteral("</ul>"), this);
        label->setObjectName(QStringLiteral("problems"));
        appearance::setTone(label, appearance::Tone::Warning);
        layout()->addWidget(label);
    }
}

// Builds a flat list with a bold heading row before each run of changes from the same section. The
// rows come from setup::changes(), which compares the file with the current settings.
void SetupImportDialog::addTable(
    const setup::File &file, const AppSettings &settings, const QSet<QString> &storedSecrets)
{
    auto *table = new QTreeWidget(this);
    table->setColumnCount(3);
    table->setHeaderLabels({ tr("Setting"), tr("Now"), tr("After importing") });
    table->setRootIsDecorated(false);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->setUniformRowHeights(true);
    table->setMinimumHeight(260);

    QString section;
    for (const setup::Change &change : setup::changes(file, settings)) {
        // A heading appears whenever the section differs from the row before, so sections A, A, B
        // give two headings. This relies on changes of one section being next to each other: A, B,
        // A would show A twice.
        if (change.section != section) {
            section = change.section;
            auto *heading = new QTreeWidgetItem(table, { section });
            // Spanning works once the item belongs to a tree, which the constructor above has seen
            // to.
            heading->setFirstColumnSpanned(true);
            QFont bold = heading->font(0);
            bold.setBold(true);
            heading->setFont(0, bold);
        }
        QString now = change.now;
        // For a secret, the caller's set of stored keys decides the text, not change.now. With the
        // default empty set, secrets read as not set.
        if (change.isSecret)
            now = storedSecrets.contains(change.secretKey) ? tr("Kept in the keychain") : tr("Not set");
        const QString after = change.isSecret ? tr("Replaced (hidden)") : change.after;
        // Rows are siblings of their heading, not children, so the spaces provide the indent.
        auto *item = new QTreeWidgetItem(table, { QStringLiteral("    ") + change.setting, now, after });
        item->setToolTip(1, now);
        item->setToolTip(2, after);
        // Greys out rows that would stay the same. A secret is shown in bold even if the new key
        // equals the stored one, because the two are not compared here.
        if (!change.isSecret && change.now == change.after) {
            item->setForeground(2, palette().color(QPalette::Disabled, QPalette::Text));
        } else {
            QFont bold = item->font(2);
            bold.setBold(true);
            item->setFont(2, bold);
        }
    }
    table->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    table->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    // The cast is needed for the stretch argument, which QLayout::addWidget() lacks. With stretch
    // 1 the table takes the spare height when the dialog grows.
    static_cast<QVBoxLayout *>(layout())->addWidget(table, 1);
}

} // namespace ivoreld
