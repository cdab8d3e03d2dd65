/*
 * Checks how an AppImage registers itself with the desktop, by running the integration in a child
 * process against a test home and a fake mounted image. Before each test, init() builds that home,
 * fills APPDIR, and puts a recording program where APPIMAGE points; the child inherits these
 * variables, so they must be set before it starts. The child's printed result is parsed back into
 * an IntegrationResult, and the files it wrote are then examined. Several tests also hand the
 * written entries to desktop tools or launch them, and the recorder tells which program started
 * and with which arguments. The tests of entry parsing and rewriting call those functions directly
 * on strings.
 */
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTest>
#include <optional>

#include <sys/stat.h>

#include "platform/AppImageIntegration.h"
#include "platform/Autostart.h"
#include "support/DesktopLaunch.h"
#include "support/DesktopTools.h"
#include "support/MountedAppImage.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

namespace
{

// The AppImage's own id, used for both its launcher entry and its autostart entry. It differs from
// the plain id so that a native install's files can exist beside it.
const QString kEntryName = QStringLiteral("com.tarvona.Ivoreld.AppImage.desktop");
// Names the template entry inside the mounted image, and also the entries that earlierEntries()
// puts in the home.
const QString kPlainEntryName = QStringLiteral("com.tarvona.Ivoreld.desktop");
const QString kSetupType = QStringLiteral("application/x-ivoreld-setup");
// Paths relative to a share folder, with %1 for the icon's id: the plain id inside the image, the
// AppImage id in the data home. The order matters, as makeAppImage() takes index 0 for the SVG and
// works out the PNG sizes from the other indexes.
const QStringList kIconPaths = {
    QStringLiteral("/icons/hicolor/scalable/apps/%1.svg"),
    QStringLiteral("/icons/hicolor/16x16/apps/%1.png"),
    QStringLiteral("/icons/hicolor/24x24/apps/%1.png"),
    QStringLiteral("/icons/hicolor/32x32/apps/%1.png"),
};

// The file's identity on disk: an atomic save makes a new file, so a changed identity means the
// file was written again.
QString identity(const QString &path)
{
    struct stat info {
    };
    // A missing file gives an empty string, which secondStartWritesNothing() relies on to notice a
    // file that was never written.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // The inode alone could be reused by a new file, so the modification time in nanoseconds is
    // added. Seconds are multiplied as a 64-bit value, which holds present-day times with ample
    // room.
    return QStringLiteral("%1:%2").arg(info.st_ino).arg(info.st_mtim.tv_nsec + info.st_mtim.tv_sec * 1000000000LL);
}

// Encodes a single-colour square as real PNG bytes in memory, so the icon files have the pixel
// size that their folder names promise.
QByteArray pngOfSize(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::darkMagenta);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Holds the state of one test: the home, the recorder, and the paths of the fake image. The
// environment variables are process-wide, so init() sets them and cleanup() takes them back around
// every test and every data row.
class TestAppImageIntegration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void firstStartRegistersTheSetupFileType();
    void secondStartWritesNothing();
    void movedAppImageIsFollowed();
    void databaseToolsAbsent();
    void hostileAppImagePaths_data();
    void hostileAppImagePaths();
    void earlierEntries_data();
    void earlierEntries();
    void outsideAnAppImageNothingHappens_data();
    void outsideAnAppImageNothingHappens();
    void startsAppImage_data();
    void startsAppImage();
    void desktopEntryRewritesLaunchAndIconLines();

private:
    // An AppImage-like layout: the mounted image's contents in APPDIR (the real installed entry
    // and MIME type of this project, icons, and the program that integrates), and a program at
    // `appImage` that records how it was started.
    void makeAppImage(const QString &appImage);
    // The integration as the program runs it at its start: by default from inside APPDIR.
    appimage::IntegrationResult integrate(const QString &program = QString()) const;
    // Switches start at login on from inside the AppImage; whether that worked.
    bool enableAutostart() const;
    // Where the integration is expected to write its launcher entry. The autostart entry has the
    // same file name under the configuration folder, so the two differ only by path.
    QString entryPath() const { return m_home->dataHome() + QStringLiteral("/applications/") + kEntryName; }
    QString autostartPath() const { return m_home->configHome() + QStringLiteral("/autostart/") + kEntryName; }
    // The integrated files, by path, with their identity on disk.
    QMap<QString, QString> integratedFiles() const;

    // Optional so that init() can build a new home for each test and cleanup() can drop it.
    std::optional<test::TestEnvironment> m_home;
    std::optional<test::StartRecorder> m_recorder;
    QString m_appDir;
    QString m_program; // the integrating program inside APPDIR
    // PATH as init() found it, put back by cleanup() because databaseToolsAbsent() replaces it.
    QByteArray m_path;
};

void TestAppImageIntegration::init()
{
    // The home comes first, since the recorder's folder, the mounted image and the AppImage all
    // lie under its root.
    m_home.emplace();
    QVERIFY(m_home->isValid());
    m_home->applyToThisProcess();
    // Keeps a variable that marks a Flatpak from reaching the child process, which works out its
    // own packaging.
    qunsetenv("FLATPAK_ID");
    m_path = qgetenv("PATH");
    m_recorder.emplace(m_home->root() + QStringLiteral("/record"));
    m_appDir = m_home->root() + QStringLiteral("/mount/squashfs-root");
    // The space in the folder name makes every test that launches an entry depend on correct
    // quoting of the path.
    makeAppImage(m_home->root() + QStringLiteral("/My Apps/Ivoreld-x86_64.AppImage"));
}

void TestAppImageIntegration::cleanup()
{
    qputenv("PATH", m_path);
    qunsetenv("APPIMAGE");
    qunsetenv("APPDIR");
    m_home.reset();
}

// Copies the project's real desktop entry, MIME definition and SVG icon, so a mistake in those
// files shows up here too. IVORELD_SOURCE_DIR has to name the source tree and
// IVORELD_APPIMAGE_RUNNER the built runner.
void TestAppImageIntegration::makeAppImage(const QString &appImage)
{
    const QString source = qEnvironmentVariable("IVORELD_SOURCE_DIR") + QStringLiteral("/packaging/linux/");
    const QString share = m_appDir + QStringLiteral("/usr/share");
    QVERIFY(test::writeFile(share + QStringLiteral("/applications/") + kPlainEntryName,
        test::readFile(source + QStringLiteral("com.tarvona.Ivoreld.desktop"))));
    QVERIFY(test::writeFile(share + QStringLiteral("/mime/packages/com.tarvona.Ivoreld.xml"),
        test::readFile(source + QStringLiteral("com.tarvona.Ivoreld.xml"))));
    QVERIFY(test::writeFile(share + kIconPaths.at(0).arg(QStringLiteral("com.tarvona.Ivoreld")),
        test::readFile(qEnvironmentVariable("IVORELD_SOURCE_DIR") + QStringLiteral("/resources/icons/ivoreld.svg"))));
    // Index 1, 2 and 3 give 16, 24 and 32 pixels, matching the folders in kIconPaths.
    for (int i = 1; i < kIconPaths.size(); ++i)
        QVERIFY(
            test::writeFile(share + kIconPaths.at(i).arg(QStringLiteral("com.tarvona.Ivoreld")), pngOfSize(8 + 8 * i)));
    // The runner has to sit below APPDIR, because a program started from elsewhere is not taken
    // for the AppImage.
    m_program
        = test::placeExecutable(qEnvironmentVariable("IVORELD_APPIMAGE_RUNNER"), m_appDir + QStringLiteral("/usr/bin"));
    QVERIFY(!m_program.isEmpty());
    // The recorder takes the place of the AppImage file itself, so launching a written entry
    // leaves a record of the path and arguments instead of starting the program.
    QVERIFY(m_recorder->install(appImage));
    qputenv("APPIMAGE", QFile::encodeName(appImage));
    qputenv("APPDIR", QFile::encodeName(m_appDir));
}

appimage::IntegrationResult TestAppImageIntegration::integrate(const QString &program) const
{
    QProcess process;
    process.start(program.isEmpty() ? m_program : program, { QStringLiteral("integrate") });
    appimage::IntegrationResult result;
    // A program that cannot start, runs longer than 30 seconds or exits with an error is reported
    // as a problem, so tests expecting an empty problem fail with a readable text.
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        result.problem = QStringLiteral("the integrating program failed");
        return result;
    }
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    // Both markers begin with a line break, which is there because the runner prints the packaging
    // line first. The offsets 12 and 10 used below are the lengths of the two markers, line break
    // included.
    const qsizetype refreshed = output.indexOf(QStringLiteral("\nrefreshed: "));
    const qsizetype problem = output.indexOf(QStringLiteral("\nproblem: "));
    const QString tools = output.mid(refreshed + 12, problem - refreshed - 12);
    // Splitting an empty string would give a list with one empty item, which would not equal the
    // empty list the tests compare with.
    if (!tools.isEmpty())
        result.refreshed = tools.split(QLatin1Char(','));
    // The problem is printed last and may span lines, so everything up to the end belongs to it,
    // except the one line break that the runner adds.
    result.problem = output.mid(problem + 10).chopped(1);
    return result;
}

bool TestAppImageIntegration::enableAutostart() const
{
    QProcess process;
    process.start(m_program, { QStringLiteral("autostart-on") });
    // The runner exits with 0 even when switching on fails and prints the error in place of "yes",
    // so the text decides. The leading line break makes it match a whole line.
    return process.waitForFinished(30000) && process.readAllStandardOutput().endsWith("\nenabled: yes\n");
}

// Lists the launcher entry, the MIME definition, the autostart entry and the icons. A missing file
// stays in the map with an empty identity, so two maps always have the same keys and can be
// compared directly.
QMap<QString, QString> TestAppImageIntegration::integratedFiles() const
{
    QMap<QString, QString> files;
    QStringList paths { entryPath(),
        m_home->dataHome() + QStringLiteral("/mime/packages/com.tarvona.Ivoreld.AppImage.xml"), autostartPath() };
    for (const QString &icon : kIconPaths)
        paths << m_home->dataHome() + icon.arg(QStringLiteral("com.tarvona.Ivoreld.AppImage"));
    for (const QString &path : paths)
        files.insert(path, identity(path));
    return files;
}

// The user double-clicks a setup file in the file manager: the desktop must know its type and
// start this AppImage for it. Every tool below is the desktop's own.
void TestAppImageIntegration::firstStartRegistersTheSetupFileType()
{
    const appimage::IntegrationResult result = integrate();
    QCOMPARE(result.problem, QString());
    // The comparison includes the order: the desktop database is named before the MIME database.
    QCOMPARE(result.refreshed,
        QStringList({ QStringLiteral("update-desktop-database"), QStringLiteral("update-mime-database") }));

    QVERIFY2(test::runTool(QStringLiteral("desktop-file-validate"), { entryPath() }),
        test::toolOutput(QStringLiteral("desktop-file-validate"), { entryPath() }).constData());
    const QString entry = QString::fromUtf8(test::readFile(entryPath()));
    // The entry must name the icon by the AppImage id, since the copies checked below are stored
    // under that id.
    QVERIFY(entry.contains(QStringLiteral("\nIcon=com.tarvona.Ivoreld.AppImage\n")));
    for (const QString &icon : kIconPaths) {
        QCOMPARE(test::readFile(m_home->dataHome() + icon.arg(QStringLiteral("com.tarvona.Ivoreld.AppImage"))),
            test::readFile(m_appDir + QStringLiteral("/usr/share") + icon.arg(QStringLiteral("com.tarvona.Ivoreld"))));
    }

    // The tools run detached; their caches appear once they are done.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_home->dataHome() + QStringLiteral("/mime/mime.cache")), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(
        QFileInfo::exists(m_home->dataHome() + QStringLiteral("/applications/mimeinfo.cache")), 20000);

    const QString setupFile = m_home->home() + QStringLiteral("/team setup.ivoreld");
    QVERIFY(test::writeFile(setupFile, R"({"type": "ivoreld.setup", "version": 1})"));
    qputenv("XDG_CURRENT_DESKTOP", "GNOME"); // xdg-mime then asks GLib's MIME database
    // The query is run again until it gives the expected type or the time is up, as the database
    // is rebuilt in the background.
    QTRY_COMPARE_WITH_TIMEOUT(
        test::toolOutput(QStringLiteral("xdg-mime"), { QStringLiteral("query"), QStringLiteral("filetype"), setupFile })
            .trimmed(),
        kSetupType.toUtf8(), 20000);
    // This closes the chain from file to type to program: the desktop's default for the setup type
    // must be the entry just written.
    QCOMPARE(
        test::toolOutput(QStringLiteral("xdg-mime"), { QStringLiteral("query"), QStringLiteral("default"), kSetupType })
            .trimmed(),
        kEntryName.toUtf8());
    qunsetenv("XDG_CURRENT_DESKTOP");

    // Opening the file starts the AppImage with it, and the launcher's actions start captures.
    QVERIFY(test::launchDesktopEntry(entryPath(), { setupFile }));
    // A recorded start lists the program's path first and then its arguments, so this also shows
    // that the file's path, with its space, arrived as one argument.
    QCOMPARE(m_recorder->nextStart(), QStringList({ qEnvironmentVariable("APPIMAGE"), setupFile }));
    QVERIFY(test::launchDesktopEntry(entryPath(), { QStringLiteral("--action"), QStringLiteral("capture-region") }));
    // The Exec lines of the launcher's actions have to be rewritten as well, with the words after
    // the program name kept.
    QCOMPARE(m_recorder->nextStart(),
        QStringList({ qEnvironmentVariable("APPIMAGE"), QStringLiteral("capture"), QStringLiteral("region") }));
}

void TestAppImageIntegration::secondStartWritesNothing()
{
    // Start at login is switched on first so that its entry exists and is covered by the
    // comparison below.
    QVERIFY(enableAutostart());
    QCOMPARE(integrate().refreshed.size(), 2);
    const QMap<QString, QString> before = integratedFiles();
    // Without this check, a file missing both times would have two equal empty identities and pass
    // as unchanged.
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(!it.value().isEmpty(), qPrintable(it.key()));

    const appimage::IntegrationResult again = integrate();
    QCOMPARE(again.refreshed, QStringList());
    QCOMPARE(again.problem, QString());
    // Equal identities show that the files were not even rewritten with the same contents, which
    // comparing their text could not tell.
    QCOMPARE(integratedFiles(), before);
}

void TestAppImageIntegration::movedAppImageIsFollowed()
{
    QVERIFY(enableAutostart());
    // Writes the entries with the old path first, so that the second run has something out of date
    // to correct.
    integrate();
    const QString moved = m_home->root() + QStringLiteral("/Applications/Ivoreld-x86_64.AppImage");
    QDir().mkpath(QFileInfo(moved).absolutePath());
    QVERIFY(QFile::rename(qEnvironmentVariable("APPIMAGE"), moved));
    // Stands for the next start from the new place, where APPIMAGE names the new path.
    qputenv("APPIMAGE", QFile::encodeName(moved));

    const appimage::IntegrationResult result = integrate();
    // The MIME type did not change, so its database is left alone.
    QCOMPARE(result.refreshed, QStringList({ QStringLiteral("update-desktop-database") }));
    QVERIFY(test::launchDesktopEntry(entryPath()));
    QCOMPARE(m_recorder->nextStart(), QStringList({ moved }));
    // The autostart entry must follow the move through integrate() alone, since start at login is
    // not switched on again here.
    QVERIFY(test::launchDesktopEntry(autostartPath()));
    QCOMPARE(m_recorder->nextStart(), QStringList({ moved, QStringLiteral("--background") }));
}

// Without the database tools (a minimal desktop) the files are still put in place, and the start
// does not fail.
void TestAppImageIntegration::databaseToolsAbsent()
{
    // An empty folder as the whole PATH hides the database tools from the child process. The
    // runner itself still starts, because it is called by its full path.
    const QString bare = m_home->root() + QStringLiteral("/bare-path");
    QDir().mkpath(bare);
    qputenv("PATH", QFile::encodeName(bare));

    const appimage::IntegrationResult result = integrate();
    // A tool that is not there is neither listed as refreshed nor reported as a problem.
    QCOMPARE(result.refreshed, QStringList());
    QCOMPARE(result.problem, QString());
    QVERIFY(QFileInfo::exists(entryPath()));
    QVERIFY(QFileInfo::exists(m_home->dataHome() + QStringLiteral("/mime/packages/com.tarvona.Ivoreld.AppImage.xml")));
    QVERIFY(!QFileInfo::exists(m_home->dataHome() + QStringLiteral("/mime/mime.cache")));
    QVERIFY(!QFileInfo::exists(m_home->dataHome() + QStringLiteral("/applications/mimeinfo.cache")));
}

void TestAppImageIntegration::hostileAppImagePaths_data()
{
    // Each value becomes part of the AppImage's path; a slash in it makes nested folders.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("refusal"); // empty: the entry must start it

    QTest::newRow("spaces") << QStringLiteral("My Tools/ivo reld") << QString();
    QTest::newRow("non-ASCII") << QStringLiteral("Bildschirmfotos é/日本") << QString();
    // This row and the next ones hold characters that are special inside a quoted Exec argument
    // and must reach the launcher as plain text.
    QTest::newRow("dollar") << QStringLiteral("a$HOME") << QString();
    QTest::newRow("double quote") << QStringLiteral("a\"b") << QString();
    QTest::newRow("backquote") << QStringLiteral("a`touch pwned`") << QString();
    // The folder is a\b\\n\s on disk. The desktop entry format reads \n and \s as a line break and
    // a space, so an unescaped path would turn into a different one.
    QTest::newRow("backslash") << QStringLiteral("a\\b\\\\n\\s") << QString();
    QTest::newRow("single quote") << QStringLiteral("it's") << QString();
    QTest::newRow("semicolon and equals") << QStringLiteral("a;b=c") << QString();
    // In an Exec line %f is a field code that launchers replace with a file. Paths with a percent
    // sign are refused altogether, even where no code follows, as in "100%".
    QTest::newRow("field code lookalike") << QStringLiteral("x %f y") << QStringLiteral("percent sign");
    QTest::newRow("percent") << QStringLiteral("100%") << QStringLiteral("percent sign");
    QTest::newRow("percent one") << QStringLiteral("x%1y") << QStringLiteral("percent sign");
    // Written as it is, this path would end the Exec line and begin a second one of its own.
    QTest::newRow("newline then Exec") << QStringLiteral("x\nExec=/bin/touch pwned\ny")
                                       << QStringLiteral("control character");
    QTest::newRow("carriage return") << QStringLiteral("x\ry") << QStringLiteral("control character");
    QTest::newRow("tab") << QStringLiteral("x\ty") << QStringLiteral("control character");
}

void TestAppImageIntegration::hostileAppImagePaths()
{
    QFETCH(QString, folder);
    QFETCH(QString, refusal);

    const QString appImage = m_home->root() + QLatin1Char('/') + folder + QStringLiteral("/Ivoreld.AppImage");
    // Replaces the AppImage from init() for this row: a second recorder program is installed at
    // the difficult path, and APPIMAGE is pointed at it.
    QVERIFY(m_recorder->install(appImage));
    qputenv("APPIMAGE", QFile::encodeName(appImage));

    const appimage::IntegrationResult result = integrate();
    // A refusal must give the reason and the path, write no launcher entry and leave the desktop
    // database alone. The MIME database is not checked, as its files do not contain the path.
    if (!refusal.isEmpty()) {
        QVERIFY2(result.problem.contains(refusal), qPrintable(result.problem));
        QVERIFY2(result.problem.contains(QDir::toNativeSeparators(appImage)), qPrintable(result.problem));
        QVERIFY(!QFileInfo::exists(entryPath()));
        QVERIFY(!result.refreshed.contains(QStringLiteral("update-desktop-database")));
        return;
    }
    QCOMPARE(result.problem, QString());
    QVERIFY2(test::runTool(QStringLiteral("desktop-file-validate"), { entryPath() }),
        test::toolOutput(QStringLiteral("desktop-file-validate"), { entryPath() }).constData());
    // The program must recognise the entry it has just written, so the reading side has to undo
    // exactly the escaping of the writing side.
    QVERIFY(appimage::startsAppImage(QString::fromUtf8(test::readFile(entryPath()))));

    const QString file = m_home->home() + QStringLiteral("/a.ivoreld");
    QVERIFY(test::writeFile(file, "{}"));
    QVERIFY(test::launchDesktopEntry(entryPath(), { file }));
    // The path must come back character for character after the launcher has undone the quoting.
    QCOMPARE(m_recorder->nextStart(), QStringList({ appImage, file }));
    QVERIFY(!QFileInfo::exists(m_home->root() + QStringLiteral("/pwned")));
}

void TestAppImageIntegration::earlierEntries_data()
{
    QTest::addColumn<QString>("oldExec");
    QTest::addColumn<bool>("removed");

    // The rows differ only in the program that the old Exec line starts; its file name ending, in
    // any letter case, decides whether the entry is moved.
    QTest::newRow("an AppImage") << QStringLiteral("\"/opt/old place/Ivoreld-x86_64.AppImage\" %f") << true;
    QTest::newRow("an AppImage, unquoted") << QStringLiteral("/opt/Ivoreld.appimage") << true;
    QTest::newRow("a native install") << QStringLiteral("/usr/bin/ivoreld %f") << false;
    QTest::newRow("a native install by name") << QStringLiteral("ivoreld") << false;
}

// Earlier versions wrote their entries under the plain id, which a native install also uses: only
// entries that start an AppImage are ours to move.
void TestAppImageIntegration::earlierEntries()
{
    QFETCH(QString, oldExec);
    QFETCH(bool, removed);

    const QString oldEntry = m_home->dataHome() + QStringLiteral("/applications/") + kPlainEntryName;
    // The same text serves as the launcher entry and the autostart entry, so both are judged by
    // the same Exec line.
    const QByteArray oldText = "[Desktop Entry]\nType=Application\nName=Ivoreld\nExec=" + oldExec.toUtf8() + "\n";
    QVERIFY(test::writeFile(oldEntry, oldText));
    QStringList oldIcons;
    for (const QString &icon : kIconPaths) {
        oldIcons << m_home->dataHome() + icon.arg(QStringLiteral("com.tarvona.Ivoreld"));
        QVERIFY(test::writeFile(oldIcons.last(), "old icon"));
    }
    const QString oldAutostart = m_home->configHome() + QStringLiteral("/autostart/") + kPlainEntryName;
    QVERIFY(test::writeFile(oldAutostart, oldText));

    QCOMPARE(integrate().problem, QString());

    // Entry, icons and autostart entry share one fate: all go if the entry started an AppImage,
    // and all stay if it belongs to a native install.
    QCOMPARE(QFileInfo::exists(oldEntry), !removed);
    for (const QString &icon : oldIcons)
        QCOMPARE(QFileInfo::exists(icon), !removed);
    QCOMPARE(QFileInfo::exists(oldAutostart), !removed);
    // Start at login moves to the AppImage's own entry, pointing at the AppImage as it is now.
    QCOMPARE(QFileInfo::exists(autostartPath()), removed);
    if (removed) {
        // The old Exec named a path under /opt, so a start recorded from APPIMAGE shows that the
        // entry was written anew and not just renamed.
        QVERIFY(test::launchDesktopEntry(autostartPath()));
        QCOMPARE(
            m_recorder->nextStart(), QStringList({ qEnvironmentVariable("APPIMAGE"), QStringLiteral("--background") }));
    } else {
        // A native install's entries must keep their exact bytes, not merely exist.
        QCOMPARE(test::readFile(oldEntry), oldText);
        QCOMPARE(test::readFile(oldAutostart), oldText);
    }
    // The AppImage's own launcher entry is written in either case, next to a native one if there
    // is one.
    QVERIFY(QFileInfo::exists(entryPath()));
}

// Each row breaks just one of the conditions for being taken as an AppImage and leaves the others
// fulfilled, so each is shown to be needed by itself.
void TestAppImageIntegration::outsideAnAppImageNothingHappens_data()
{
    QTest::addColumn<bool>("setAppImage");
    QTest::addColumn<bool>("setAppDir");
    QTest::addColumn<bool>("appImageExists");
    QTest::addColumn<bool>("fromInside"); // whether the program runs from inside APPDIR

    QTest::newRow("no APPIMAGE") << false << true << true << true;
    QTest::newRow("no APPDIR") << true << false << true << true;
    QTest::newRow("APPIMAGE names no file") << true << true << false << true;
    // A program started from an AppImage's terminal inherits both variables, valid as they are.
    QTest::newRow("inherited from another AppImage") << true << true << true << false;
}

void TestAppImageIntegration::outsideAnAppImageNothingHappens()
{
    QFETCH(bool, setAppImage);
    QFETCH(bool, setAppDir);
    QFETCH(bool, appImageExists);
    QFETCH(bool, fromInside);

    if (!setAppImage)
        qunsetenv("APPIMAGE");
    if (!setAppDir)
        qunsetenv("APPDIR");
    if (!appImageExists)
        QVERIFY(QFile::remove(qEnvironmentVariable("APPIMAGE")));

    // The test home already holds the program's settings; nothing may be added next to them.
    const QStringList configBefore = QDir(m_home->configHome()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The runner's own location is outside APPDIR, so starting it from there gives the case of
    // inherited variables.
    const appimage::IntegrationResult result
        = integrate(fromInside ? m_program : qEnvironmentVariable("IVORELD_APPIMAGE_RUNNER"));
    QCOMPARE(result.refreshed, QStringList());
    QCOMPARE(result.problem, QString());
    // The data home starts out empty because init() puts the fake image elsewhere under the root,
    // so anything found here was written by the integration.
    QCOMPARE(QDir(m_home->dataHome()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(QDir(m_home->configHome()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), configBefore);
}

void TestAppImageIntegration::startsAppImage_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("expected");

    QTest::newRow("plain") << QStringLiteral("[Desktop Entry]\nExec=/opt/Ivoreld.AppImage\n") << true;
    QTest::newRow("with arguments") << QStringLiteral("Exec=/opt/Ivoreld.AppImage --background\n") << true;
    QTest::newRow("quoted with spaces") << QStringLiteral("Exec=\"/home/a b/Ivoreld.AppImage\" %f\n") << true;
    // This row also has no line break at the end, so the last line must be read without one.
    QTest::newRow("letter case") << QStringLiteral("Exec=/opt/ivoreld.APPIMAGE") << true;
    QTest::newRow("escaped quote inside") << QStringLiteral("Exec=\"/home/a\\\\\"b/Ivoreld.AppImage\" %f\n") << true;
    // Four backslashes in the entry become two and then one, so the folder is a\b.
    QTest::newRow("escaped backslash inside") << QStringLiteral("Exec=\"/home/a\\\\\\\\b/Ivoreld.AppImage\"\n") << true;
    QTest::newRow("native") << QStringLiteral("Exec=/usr/bin/ivoreld %f\n") << false;
    // Only the program itself counts; an AppImage passed to another program as an argument does
    // not make the entry one that starts an AppImage.
    QTest::newRow("AppImage only as argument") << QStringLiteral("Exec=/usr/bin/env /opt/Ivoreld.AppImage\n") << false;
    QTest::newRow("quoted program, AppImage argument")
        << QStringLiteral("Exec=\"/usr/bin/ivoreld\" x.AppImage\n") << false;
    // Reading stops at the first Exec line, so one in a later action cannot change the answer.
    QTest::newRow("first Exec line counts") << QStringLiteral("Exec=/usr/bin/ivoreld\nExec=/opt/I.AppImage\n") << false;
    QTest::newRow("TryExec is not Exec") << QStringLiteral("TryExec=/opt/I.AppImage\nExec=ivoreld\n") << false;
    QTest::newRow("key letter case matters") << QStringLiteral("exec=/opt/I.AppImage\n") << false;
    QTest::newRow("no Exec") << QStringLiteral("[Desktop Entry]\nName=Ivoreld\n") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestAppImageIntegration::startsAppImage()
{
    QFETCH(QString, entry);
    QFETCH(bool, expected);
    QCOMPARE(appimage::startsAppImage(entry), expected);
}

void TestAppImageIntegration::desktopEntryRewritesLaunchAndIconLines()
{
    // The template mixes lines to rewrite with near misses. TryExec and X-Exec are other keys and
    // ivoreldx is another program, so these must come out unchanged.
    const QString entryTemplate = QStringLiteral("[Desktop Entry]\nName=Ivoreld\nExec=ivoreld\nTryExec=ivoreld\n"
                                                 "Icon=com.tarvona.Ivoreld\nX-Exec=ivoreld %f\n\n"
                                                 "[Desktop Action a]\nExec=ivoreld capture region\n"
                                                 "Exec=ivoreldx\n");
    const std::optional<QString> entry
        = appimage::desktopEntry(entryTemplate, QStringLiteral("/a b/$x\\y.AppImage"), QStringLiteral("my.icon"));
    // Ends the test if no entry was made, before the value is read below.
    QVERIFY(entry);
    QCOMPARE(*entry,
        QStringLiteral("[Desktop Entry]\nName=Ivoreld\nExec=\"/a b/\\\\$x\\\\\\\\y.AppImage\"\nTryExec=ivoreld\n"
                       "Icon=my.icon\nX-Exec=ivoreld %f\n\n"
                       "[Desktop Action a]\nExec=\"/a b/\\\\$x\\\\\\\\y.AppImage\" capture region\n"
                       "Exec=ivoreldx\n"));

    QString error;
    // A percent sign gives no entry at all, and the error has to name the path so that the user
    // can tell which file is meant.
    QVERIFY(!appimage::desktopEntry(entryTemplate, QStringLiteral("/50%/I.AppImage"), QStringLiteral("i"), &error));
    QVERIFY2(error.contains(QStringLiteral("/50%/I.AppImage")), qPrintable(error));
}

// Provides an application object without a GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestAppImageIntegration)
#include "tst_AppImageIntegration.moc"
