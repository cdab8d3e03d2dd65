// The review of a setup file: what its table says the keys are now, beside what they become.
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTreeWidget>

#include "dialogs/SetupImportDialog.h"
#include "settings/AppSettings.h"
#include "settings/SecretKeys.h"
#include "settings/SetupFile.h"

using namespace ivoreld;

namespace
{

// Goes through JSON text and setup::parse() rather than filling a setup::File by hand, so the
// dialog gets what the parser makes of a real file.
setup::File fileWithBothKeys()
{
    const QJsonObject storage {
        { QStringLiteral("endpoint"), QString(QStringLiteral("https://eu-2.cellarium.") + setup::makerDomain()) },
        { QStringLiteral("region"), QStringLiteral("eu-2") },
        { QStringLiteral("bucket"), QStringLiteral("team-shots") },
        { QStringLiteral("accessKeyId"), QStringLiteral("AKIDEXAMPLE") },
        { QStringLiteral("secretAccessKey"), QStringLiteral("s3cr3t/Key+value") },
    };
    const QJsonObject links {
        { QStringLiteral("token"), QStringLiteral("links-token-123") },
        { QStringLiteral("domain"), QStringLiteral("go.example.org") },
    };
    const QJsonObject top { { QStringLiteral("type"), QStringLiteral("ivoreld.setup") },
        { QStringLiteral("version"), 1 }, { QStringLiteral("storage"), storage }, { QStringLiteral("links"), links } };
    // A failed parse gives an empty File instead of stopping here; the test's check of storage and
    // links catches that.
    return setup::parse(QJsonDocument(top).toJson()).file.value_or(setup::File());
}

// The "Now" and "After importing" columns of the table's row for this setting.
QStringList row(const SetupImportDialog &dialog, const QString &setting)
{
    const auto *table = dialog.findChild<QTreeWidget *>();
    // Without a table the loop never runs. Only top-level rows are searched, and the first match
    // wins.
    for (int i = 0; table && i < table->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = table->topLevelItem(i);
        // Trimmed, so padding around a label does not matter.
        if (item->text(0).trimmed() == setting)
            return { item->text(1), item->text(2) };
    }
    // An empty list never equals the two cells a test expects, so a missing row fails the
    // comparison.
    return {};
}

} // namespace

class tst_SetupImportDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keysAreShownAsTheyAreNow_data()
    {
        // Names and types must match the QFETCH calls in the test below.
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("secretNow");
        QTest::addColumn<QString>("apiKeyNow");

        const QString kept = QStringLiteral("Kept in the keychain");
        const QString none = QStringLiteral("Not set");
        QTest::newRow("nothing stored") << QStringList() << none << none;
        // The uneven case: one key kept, the other not set, so a dialog that mixed up the two rows
        // would fail here.
        QTest::newRow("storage key stored") << QStringList { QLatin1String(secret::kStorageSecretKey) } << kept << none;
        QTest::newRow("both stored") << QStringList { QLatin1String(secret::kStorageSecretKey),
            QLatin1String(secret::kLinksApiKey) }
                                     << kept << kept;
    }

    void keysAreShownAsTheyAreNow()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, secretNow);
        QFETCH(QString, apiKeyNow);
        const setup::File file = fileWithBothKeys();
        QVERIFY(file.storage && file.links);
        // The set holds just the names of the stored keys, not their values.
        const SetupImportDialog dialog(QStringLiteral("/tmp/team.ivoreld"), file, AppSettings(), nullptr,
            QSet<QString>(stored.cbegin(), stored.cend()));
        // The file brings both keys in every case, so this column stays the same whatever was
        // stored. The exact comparison also fails if a secret's text appears in either cell.
        const QString hidden = QStringLiteral("Replaced (hidden)");
        QCOMPARE(row(dialog, QStringLiteral("Secret access key")), (QStringList { secretNow, hidden }));
        QCOMPARE(row(dialog, QStringLiteral("API key")), (QStringList { apiKeyNow, hidden }));
    }
};

// Creates the application object, which must exist before any widget is constructed.
QTEST_MAIN(tst_SetupImportDialog)
#include "tst_SetupImportDialog.moc"
