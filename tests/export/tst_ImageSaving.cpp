/*
 * Checks that saving an image either puts the complete encoded bytes at the wanted path or fails
 * with a message and leaves the disk as it was. Each test takes an unused folder under one
 * temporary root, saves generated noise into it, then compares the result, the file's bytes and
 * the folder's full listing. The failure tests first set up an obstacle, such as a file in the way
 * or a size limit. Tests run in any order, since folders are not shared.
 */
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/resource.h>

#include "export/ImageEncoding.h"
#include "export/ImageSaving.h"
#include "settings/AppSettings.h"
#include "support/FileSizeLimit.h"

using namespace ivoreld;
using namespace ivoreld::test;

// Qt Test runs each private slot as a test; a slot whose name ends in _data fills the rows for the
// slot named without that ending, which then runs once per row.
class tst_ImageSaving : public QObject
{
    Q_OBJECT

private:
    // Removed with everything in it when the test object is destroyed.
    QTemporaryDir m_root;

    // The fixed seed gives the same pixels for the same size on each call, so two encodes can be
    // compared byte for byte. Random pixels barely compress, which keeps the output large enough
    // for the size limit test.
    static QImage noise(int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB32);
        QRandomGenerator random(7);
        for (int y = 0; y < height; ++y) {
            QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x] = 0xff000000 | random.generate();
        }
        return image;
    }

    // A file that cannot be opened reads as empty, so comparing with non-empty content also proves
    // that the file exists.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static bool writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    // Hidden and system entries are listed too, so a leftover temporary file would show up and
    // fail the comparison.
    static QStringList entries(const QString &folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // The counter is shared by all tests and data rows, giving case-1, case-2 and so on. Returns
    // an empty string if the folder cannot be made.
    QString freshFolder()
    {
        static int count = 0;
        const QString folder = m_root.filePath(QStringLiteral("case-%1").arg(++count));
        return QDir().mkpath(folder) ? folder : QString();
    }

private Q_SLOTS:
    // Runs before the other tests; if it fails, Qt Test skips them.
    void initTestCase() { QVERIFY(m_root.isValid()); }

    void savesInTheGivenFormatIntoNewFolders()
    {
        const QString folder = freshFolder();
        const QString path = folder + QStringLiteral("/new/nested/shot.png");
        const QImage image = noise(64, 48);

        const SaveResult result = saveImage(image, path, ImageFormat::Jpg, 80);
        QCOMPARE(result.error, QString());
        QCOMPARE(result.path, path);
        QVERIFY(result.ok());
        // The extension says png; the bytes are what was asked for.
        QCOMPARE(readFile(path), encodeImage(image, ImageFormat::Jpg, 80));
        // The suffix suggests png, so the reader can only arrive at jpeg through the content.
        QCOMPARE(QImageReader(path).format(), QByteArray("jpeg"));
        QCOMPARE(entries(folder + QStringLiteral("/new/nested")), QStringList { QStringLiteral("shot.png") });
    }

    // Bytes encoded already (by the upload of the same capture) are written as they are.
    void writesBytesEncodedAlready()
    {
        const QString folder = freshFolder();
        const QString path = folder + QStringLiteral("/shot.png");
        const QByteArray encoded = encodeImage(noise(40, 30), ImageFormat::Png, 90);
        QVERIFY(!encoded.isEmpty());

        // The image passed here differs in size from the encoded one, so encoding it again could
        // not produce the expected bytes.
        const SaveResult result = saveImage(noise(64, 48), path, ImageFormat::Png, 90, encoded);
        QVERIFY(result.ok());
        QCOMPARE(readFile(path), encoded);
    }

    void replacesAnExistingFile()
    {
        const QString folder = freshFolder();
        const QString path = folder + QStringLiteral("/shot.webp");
        QVERIFY(writeFile(path, "older contents"));
        const QImage image = noise(32, 32);

        const SaveResult result = saveImage(image, path, ImageFormat::Webp, 100);
        QVERIFY(result.ok());
        QCOMPARE(readFile(path), encodeImage(image, ImageFormat::Webp, 100));
        QCOMPARE(entries(folder), QStringList { QStringLiteral("shot.webp") });
    }

    void nothingToSave()
    {
        const QString folder = freshFolder();
        const SaveResult result = saveImage(QImage(), folder + QStringLiteral("/sub/shot.png"), ImageFormat::Png, 90);
        QCOMPARE(result.path, QString());
        QCOMPARE(result.error, QStringLiteral("There is no image to save."));
        QVERIFY(!result.ok());
        // Not even "sub" may appear: the missing image has to be noticed before any folder is
        // created.
        QVERIFY(entries(folder).isEmpty());
    }

    void folderThatCannotBeCreated_data()
    {
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reportedFolder");
        QTest::newRow("file where the folder goes")
            << QStringLiteral("shots") << QStringLiteral("shots/a.png") << QStringLiteral("shots");
        // The obstacle is the parent "shots", yet the message names the whole folder that was
        // wanted, "shots/2025/03".
        QTest::newRow("file where a parent goes")
            << QStringLiteral("shots") << QStringLiteral("shots/2025/03/a.png") << QStringLiteral("shots/2025/03");
    }

    void folderThatCannotBeCreated()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, target);
        QFETCH(QString, reportedFolder);
        const QString folder = freshFolder();
        QVERIFY(writeFile(folder + QLatin1Char('/') + blocker, "in the way"));

        const SaveResult result = saveImage(noise(8, 8), folder + QLatin1Char('/') + target, ImageFormat::Png, 90);
        QCOMPARE(result.path, QString());
        QCOMPARE(result.error,
            QStringLiteral("Could not create the folder %1.")
                .arg(QDir::toNativeSeparators(folder + QLatin1Char('/') + reportedFolder)));
        QCOMPARE(entries(folder), QStringList { blocker });
        QCOMPARE(readFile(folder + QLatin1Char('/') + blocker), QByteArray("in the way"));
    }

    void targetThatCannotBeOpened()
    {
        const QString folder = freshFolder();
        const QString path = folder + QStringLiteral("/shot.png");
        // A directory with the target's own name makes the path impossible to write as a file.
        QVERIFY(QDir().mkdir(path));

        const SaveResult result = saveImage(noise(8, 8), path, ImageFormat::Png, 90);
        QCOMPARE(result.path, QString());
        // Only the start is compared, because the reason after the colon comes from the system.
        QVERIFY2(result.error.startsWith(QStringLiteral("Could not write %1: ").arg(QDir::toNativeSeparators(path))),
            qPrintable(result.error));
        // Something must follow the prefix. Native separators replace characters one for one, so
        // the plain path gives the same length.
        QVERIFY(result.error.size() > QStringLiteral("Could not write %1: ").arg(path).size());
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(entries(folder), QStringList { QStringLiteral("shot.png") });
    }

    void failedEncodeLeavesTheTargetAlone()
    {
        const QString folder = freshFolder();
        const QString path = folder + QStringLiteral("/shot.webp");
        QVERIFY(writeFile(path, "older contents"));
        // WebP allows at most 16383 pixels per side, so a width of 20000 makes the encoder fail.
        QImage tooWide(20000, 4, QImage::Format_RGB32);
        tooWide.fill(Qt::darkCyan);

        // Must be set before the save. It also makes the test fail if no such warning arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("too large")));
        const SaveResult result = saveImage(tooWide, path, ImageFormat::Webp, 90);
        QCOMPARE(result.path, QString());
        QVERIFY2(result.error.startsWith(QStringLiteral("Could not encode the image: ")), qPrintable(result.error));
        QCOMPARE(readFile(path), QByteArray("older contents"));
        QCOMPARE(entries(folder), QStringList { QStringLiteral("shot.webp") });
    }

    void failedWriteLeavesTheTargetAlone_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<ImageFormat>("format");
        // Output a little over the limit and output many times over it.
        QTest::newRow("png just over") << 48 << ImageFormat::Png;
        QTest::newRow("jpg just over") << 64 << ImageFormat::Jpg;
        QTest::newRow("png far over") << 600 << ImageFormat::Png;
        QTest::newRow("webp far over") << 600 << ImageFormat::Webp;
    }

    void failedWriteLeavesTheTargetAlone()
    {
        QFETCH(int, side);
        QFETCH(ImageFormat, format);
        constexpr int kLimit = 4096;
        const QString folder = freshFolder();
        const QString path = folder + QStringLiteral("/shot.img");
        QVERIFY(writeFile(path, "older contents"));
        const QImage image = noise(side, side);
        // Without this the save could fit under the limit and succeed. For example, 48 x 48 pixels
        // at 3 bytes each are 6912 bytes of noise, above 4096.
        QVERIFY(encodeImage(image, format, 90).size() > kLimit);

        // Declared outside the block so that it outlives the limit, which covers the save alone
        // and not the checks after it.
        SaveResult result;
        {
            FileSizeLimit limit(kLimit);
            QVERIFY(limit.isActive());
            result = saveImage(image, path, format, 90);
        }
        QCOMPARE(result.path, QString());
        // The system's own reason, as a full disk would give its own.
        QCOMPARE(result.error,
            QStringLiteral("Could not write %1: %2.")
                .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(EFBIG))));
        QCOMPARE(readFile(path), QByteArray("older contents"));
        QCOMPARE(entries(folder), QStringList { QStringLiteral("shot.img") });
    }

    // Each row lists the names expected from two saves with the same capture time; the second gets
    // " (2)" because the first name is taken.
    void captureFolderNamesFollowTheTemplate_data()
    {
        QTest::addColumn<QString>("fileNameTemplate");
        QTest::addColumn<ImageFormat>("format");
        QTest::addColumn<QStringList>("expectedNames");
        QTest::newRow("default") << AppSettings::kDefaultFileNameTemplate << ImageFormat::Png
                                 << QStringList { QStringLiteral("Ivoreld_2025-03-07_09-05-02.png"),
                                        QStringLiteral("Ivoreld_2025-03-07_09-05-02 (2).png") };
        QTest::newRow("slashes and forbidden")
            << QStringLiteral("%Y/%m ???") << ImageFormat::Jpg
            << QStringList { QStringLiteral("2025_03 ___.jpg"), QStringLiteral("2025_03 ___ (2).jpg") };
        // The doubled percent sign gives a single one, and the spaces around it are dropped.
        QTest::newRow("percent only") << QStringLiteral("  %%  ") << ImageFormat::Webp
                                      << QStringList { QStringLiteral("%.webp"), QStringLiteral("% (2).webp") };
        // A no-break space counts as a space too, so nothing is left and the name falls back to
        // "Ivoreld".
        QTest::newRow("spaces only") << QStringLiteral("\u00a0 ") << ImageFormat::Png
                                     << QStringList { QStringLiteral("Ivoreld.png"),
                                            QStringLiteral("Ivoreld (2).png") };
    }

    void captureFolderNamesFollowTheTemplate()
    {
        QFETCH(QString, fileNameTemplate);
        QFETCH(ImageFormat, format);
        QFETCH(QStringList, expectedNames);

        // The "captures" folder does not exist yet, so the first save has to create it.
        const CaptureFolder folder { freshFolder() + QStringLiteral("/captures"), fileNameTemplate, format, 35 };
        const QDateTime captured(QDate(2025, 3, 7), QTime(9, 5, 2, 123));
        const QImage image = noise(40, 30);

        for (const QString &name : expectedNames) {
            const SaveResult result = saveToCaptureFolder(image, folder, captured);
            QCOMPARE(result.error, QString());
            QCOMPARE(result.path, folder.directory + QLatin1Char('/') + name);
            QCOMPARE(readFile(result.path), encodeImage(image, format, 35));
        }
        // The names are in order of saving, but the listing is sorted by name: a space sorts
        // before a dot, so the " (2)" file comes first.
        QStringList expectedSorted = expectedNames;
        expectedSorted.sort();
        QCOMPARE(entries(folder.directory), expectedSorted);
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its moc output has to be included here,
// after the class.
QTEST_MAIN(tst_ImageSaving)
#include "tst_ImageSaving.moc"
