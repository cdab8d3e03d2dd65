/*
 * Tests how a file name template becomes a path that is free to use. expandFileNameTemplate is
 * checked with fixed rows, each pairing a template with its exact result, and then with thousands
 * of random templates for which only general rules are checked, chiefly that the result stays
 * inside its folder. uniqueFilePath is checked against real entries in a temporary folder, where
 * it has to number the name until nothing there has it. The capture time is fixed, so expected
 * names can be written out.
 */
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "export/FileNames.h"

using namespace ivoreld;

class tst_FileNames : public QObject
{
    Q_OBJECT

private:
    // Month, day, hour, minute and second all have one digit, so a missing leading zero shows up
    // in the expected names.
    static QDateTime captureTime() { return QDateTime(QDate(2025, 3, 7), QTime(9, 5, 2, 123)); }

    // Joins 0 to 15 pieces, so the empty template occurs too. Neighbouring pieces can form new
    // tokens: "%" followed by "%Y" reads as an escaped percent sign and a plain Y. The slash is
    // listed twice to make it twice as likely.
    static QString randomTemplate(QRandomGenerator &random)
    {
        // Weighted towards what could break out of a folder: dots, slashes, blanks, tokens.
        static const QStringList pieces { QStringLiteral("."), QStringLiteral(".."), QStringLiteral("/"),
            QStringLiteral("/"), QStringLiteral(" "), QStringLiteral("\t"), QStringLiteral("\u00a0"),
            QStringLiteral("\u3000"), QStringLiteral("%"), QStringLiteral("%%"), QStringLiteral("%Y"),
            QStringLiteral("%m"), QStringLiteral("%f"), QStringLiteral("%."), QStringLiteral("%/"),
            QStringLiteral("\\"), QStringLiteral(":"), QStringLiteral("?"), QStringLiteral("a"), QStringLiteral("Shot"),
            QStringLiteral("\n"), QStringLiteral("\u2028"), QStringLiteral("~"), QStringLiteral("-") };
        QString text;
        const int count = int(random.bounded(16));
        for (int i = 0; i < count; ++i)
            text += pieces.at(int(random.bounded(pieces.size())));
        return text;
    }

    // The slash is left out on purpose, because it is legal in a nested result; the test of
    // flattened names looks for it separately.
    static bool hasForbiddenCharacter(const QString &text)
    {
        for (const QChar c : text) {
            if (c.unicode() < 32 || QStringLiteral("<>:\"|?*\\").contains(c))
                return true;
        }
        return false;
    }

private Q_SLOTS:
    void expands_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QDateTime>("dateTime");
        QTest::addColumn<bool>("allowSubfolders");
        QTest::addColumn<QString>("expected");

        const QDateTime at = captureTime();
        // Rows that give no time get an invalid QDateTime by default, which is replaced by the
        // fixed capture time.
        auto row = [&](const char *name, const QString &pattern, bool subfolders, const QString &expected,
                       const QDateTime &when = QDateTime()) {
            QTest::newRow(name) << pattern << (when.isValid() ? when : at) << subfolders << expected;
        };
        row("default", QStringLiteral("Ivoreld_%Y-%m-%d_%H-%M-%S"), false,
            QStringLiteral("Ivoreld_2025-03-07_09-05-02"));
        row("every token", QStringLiteral("%Y %m %d %H %M %S %f %%"), false,
            QStringLiteral("2025 03 07 09 05 02 123 %"));
        row("case matters", QStringLiteral("%y%D%h%s%F"), false, QStringLiteral("%y%D%h%s%F"));
        row("unknown token", QStringLiteral("%x stays"), false, QStringLiteral("%x stays"));
        row("percent at the end", QStringLiteral("shot%"), false, QStringLiteral("shot%"));
        row("escaped percent", QStringLiteral("100%%"), false, QStringLiteral("100%"));
        // Tokens are read from left to right: "%%" is used up first and gives a literal percent
        // sign, so the Y after it is plain text. In "%%%Y" the third percent sign starts a real
        // token.
        row("escaped then token", QStringLiteral("%%Y %%%Y"), false, QStringLiteral("%Y %2025"));
        // The year is not padded to four digits, while month and day get two and milliseconds
        // three. The colons in the template become underscores.
        row("short year and padding", QStringLiteral("%Y-%m-%d %H:%M:%S.%f"), false,
            QStringLiteral("987-01-02 00_00_00.007"), QDateTime(QDate(987, 1, 2), QTime(0, 0, 0, 7)));
        row("only forbidden", QStringLiteral("???"), false, QStringLiteral("___"));
        row("all forbidden", QStringLiteral("<>:\"|?*\\"), false, QStringLiteral("________"));
        row("control characters",
            QStringLiteral("a\tb\nc\x01"
                           "d"),
            false, QStringLiteral("a_b_c_d"));
        // A blank template gives an empty name; choosing a substitute is left to uniqueFilePath,
        // as its rows for an empty base name show.
        row("blank result", QStringLiteral("   "), false, QString());
        row("trimmed", QStringLiteral("  name %d  "), false, QStringLiteral("name 07"));
        row("non-ascii kept", QStringLiteral("Grüße_%d"), false, QStringLiteral("Grüße_07"));
        row("slashes flattened", QStringLiteral("%Y/%m/%d"), false, QStringLiteral("2025_03_07"));
        row("slashes kept", QStringLiteral("%Y/%m/%d"), true, QStringLiteral("2025/03/07"));
        // A slash at the end survives, so a template can name a folder.
        row("storage path", QStringLiteral("%Y/%m/"), true, QStringLiteral("2025/03/"));
        // Climbing parts are dropped, not resolved. The next row keeps the same dots, since
        // without slashes they are only characters in one file name.
        row("climbing", QStringLiteral("../../etc/%Y"), true, QStringLiteral("etc/2025"));
        row("climbing flattened", QStringLiteral("../../etc/%Y"), false, QStringLiteral(".._.._etc_2025"));
        row("absolute", QStringLiteral("/etc/%Y"), true, QStringLiteral("etc/2025"));
        row("empty and dot parts", QStringLiteral("a//b/./c/"), true, QStringLiteral("a/b/c/"));
        // With its only part dropped, the result must be empty; a lone slash would mean the root.
        row("only climbing", QStringLiteral("../"), true, QString());
        // The backslash becomes an underscore, so the dots end up inside one name and are not a
        // part of their own.
        row("backslash is no separator", QStringLiteral("a\\..\\b"), true, QStringLiteral("a_.._b"));
        // Blanks around a part must not hide what it is: "../" and a leading slash are still
        // recognised behind a space, and ".. " before one.
        row("blank before climbing", QStringLiteral(" ../x"), true, QStringLiteral("x"));
        row("blank after climbing", QStringLiteral("x/.. "), true, QStringLiteral("x"));
        row("blank before root", QStringLiteral(" /etc"), true, QStringLiteral("etc"));
        row("blank parts", QStringLiteral("a/ /b"), true, QStringLiteral("a/b"));
        // Only parts that are exactly one or two dots are dropped; names that merely contain dots
        // stay whole.
        row("dots inside names", QStringLiteral("a/..b/c..d/"), true, QStringLiteral("a/..b/c..d/"));
    }

    void expands()
    {
        QFETCH(QString, pattern);
        QFETCH(QDateTime, dateTime);
        QFETCH(bool, allowSubfolders);
        QFETCH(QString, expected);
        QCOMPARE(expandFileNameTemplate(pattern, dateTime, allowSubfolders), expected);
    }

    void randomTemplatesStayInsideTheirFolder()
    {
        // The fixed seed gives the same 5000 templates on each run, so a failure can be repeated.
        QRandomGenerator random(20250307);
        const QString base = QStringLiteral("/base/folder");
        for (int i = 0; i < 5000; ++i) {
            const QString pattern = randomTemplate(random);
            const QString nested = expandFileNameTemplate(pattern, captureTime(), true);
            const QString why = QStringLiteral("template \"%1\" gave \"%2\"").arg(pattern, nested);
            QVERIFY2(!nested.startsWith(QLatin1Char('/')), qPrintable(why));
            QVERIFY2(!hasForbiddenCharacter(nested), qPrintable(why));
            QVERIFY2(nested == nested.trimmed(), qPrintable(why));
            const QStringList parts = nested.split(QLatin1Char('/'));
            for (qsizetype p = 0; p < parts.size(); ++p) {
                // Splitting "a/b/" gives "a", "b" and an empty last part, which is allowed. An
                // empty part anywhere else would mean a doubled or leading slash. An empty result
                // splits into one empty part, hence the extra condition below.
                const bool trailing = p == parts.size() - 1 && p > 0;
                QVERIFY2(parts.at(p) != QLatin1String(".") && parts.at(p) != QLatin1String(".."), qPrintable(why));
                QVERIFY2(!parts.at(p).isEmpty() || trailing || nested.isEmpty(), qPrintable(why));
            }
            // cleanPath works on the text alone, so the base folder need not exist. The slash
            // added in the comparison keeps a sibling such as "/base/folder2" from passing as
            // inside.
            const QString resolved = QDir::cleanPath(base + QLatin1Char('/') + nested);
            QVERIFY2(resolved == base || resolved.startsWith(base + QLatin1Char('/')), qPrintable(why));

            const QString flat = expandFileNameTemplate(pattern, captureTime(), false);
            const QString whyFlat = QStringLiteral("template \"%1\" gave \"%2\"").arg(pattern, flat);
            QVERIFY2(!flat.contains(QLatin1Char('/')), qPrintable(whyFlat));
            QVERIFY2(!hasForbiddenCharacter(flat), qPrintable(whyFlat));
        }
    }

    void uniquePathNeverNamesAnExistingEntry_data()
    {
        QTest::addColumn<QString>("baseName");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("danglingLinks");
        QTest::addColumn<QString>("expected");

        QTest::newRow("free") << QStringLiteral("Shot") << QStringList() << QStringList() << QStringList()
                              << QStringLiteral("Shot.png");
        QTest::newRow("file taken") << QStringLiteral("Shot") << QStringList { QStringLiteral("Shot.png") }
                                    << QStringList() << QStringList() << QStringLiteral("Shot (2).png");
        QTest::newRow("two taken") << QStringLiteral("Shot")
                                   << QStringList { QStringLiteral("Shot.png"), QStringLiteral("Shot (2).png") }
                                   << QStringList() << QStringList() << QStringLiteral("Shot (3).png");
        // The lowest free number is taken, not the one after the highest in use.
        QTest::newRow("gap kept") << QStringLiteral("Shot")
                                  << QStringList { QStringLiteral("Shot.png"), QStringLiteral("Shot (3).png") }
                                  << QStringList() << QStringList() << QStringLiteral("Shot (2).png");
        QTest::newRow("folder taken") << QStringLiteral("Shot") << QStringList()
                                      << QStringList { QStringLiteral("Shot.png") } << QStringList()
                                      << QStringLiteral("Shot (2).png");
        // A check that follows links finds nothing behind a dangling one, yet the name is taken in
        // the folder.
        QTest::newRow("dangling link") << QStringLiteral("Shot") << QStringList() << QStringList()
                                       << QStringList { QStringLiteral("Shot.png") } << QStringLiteral("Shot (2).png");
        QTest::newRow("other extension free") << QStringLiteral("Shot") << QStringList { QStringLiteral("Shot.jpg") }
                                              << QStringList() << QStringList() << QStringLiteral("Shot.png");
        QTest::newRow("empty base name") << QString() << QStringList() << QStringList() << QStringList()
                                         << QStringLiteral("Ivoreld.png");
        QTest::newRow("empty base name taken") << QString() << QStringList { QStringLiteral("Ivoreld.png") }
                                               << QStringList() << QStringList() << QStringLiteral("Ivoreld (2).png");
        // The base name has been expanded already, so its percent signs must come through
        // untouched, even where they look like the place markers of QString::arg.
        QTest::newRow("percent signs literal")
            << QStringLiteral("%1 50%") << QStringList { QStringLiteral("%1 50%.png") } << QStringList()
            << QStringList() << QStringLiteral("%1 50% (2).png");
    }

    void uniquePathNeverNamesAnExistingEntry()
    {
        QFETCH(QString, baseName);
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, danglingLinks);
        QFETCH(QString, expected);

        // Each row gets its own folder, removed with its contents when the row ends, so entries
        // from one row cannot take names in another.
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        for (const QString &name : files) {
            QFile file(directory.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        for (const QString &name : folders)
            QVERIFY(QDir(directory.path()).mkdir(name));
        // The link's target does not exist, which is what makes it dangle.
        for (const QString &name : danglingLinks)
            QVERIFY(QFile::link(directory.filePath(QStringLiteral("gone/nowhere")), directory.filePath(name)));

        const QString path = uniqueFilePath(directory.path(), baseName, QStringLiteral("png"));
        QCOMPARE(path, directory.filePath(expected));
    }
};

// Nothing here draws, so the run needs no GUI application.
QTEST_GUILESS_MAIN(tst_FileNames)
#include "tst_FileNames.moc"
