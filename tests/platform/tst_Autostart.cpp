/*
 * Checks the login entry by running it, not only by reading its text. Every test gets a fresh
 * private home, and a recorder placed at the program's path reports the words it was started with.
 * The same entry goes through GLib's launcher and through systemd's autostart generator, and both
 * must yield the program path as one word followed by its argument. Paths that cannot be used must
 * be refused with a reason and leave no file. Further tests cover edited entries, failing writes
 * and removals, and which executable an entry names.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <optional>

#include "platform/Autostart.h"
#include "platform/Platform.h"
#include "support/DesktopLaunch.h"
#include "support/MountedAppImage.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

namespace
{

// Generators are not on the search path, so the full location is needed.
const QString kGenerator = QStringLiteral("/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator");

// Splits an ExecStart value into its words the way systemd reads it: prefixes such as ":" first,
// then words separated by spaces, quoted with double or single quotes, backslash escaping.
QStringList execStartWords(QString value)
{
    // Strips any run of prefix characters. For example, :"/a b/x" --background becomes the two
    // words /a b/x and --background.
    while (!value.isEmpty() && QStringLiteral("-@:+!").contains(value.front()))
        value.remove(0, 1);
    QStringList words;
    QString word;
    // Tells a word that is empty, such as a quoted "", from no word at all. The text alone could
    // not show the difference.
    bool inWord = false;
    // Null outside quotes, otherwise the character that opened them.
    QChar quote;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // Tested before the quotes, so an escaped quote neither opens nor closes anything, inside
        // quotes as well as outside. The next character is taken as it stands. A backslash at the
        // very end has nothing to escape and counts as an ordinary character.
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            word += value.at(++i);
            inWord = true;
        } else if (!quote.isNull()) {
            // Only the character that opened the quotes closes them, so an apostrophe within
            // double quotes stays part of the word.
            if (c == quote)
                quote = QChar();
            else
                word += c;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            // Quotes may begin in the middle of a word, so the text gathered so far is kept.
            quote = c;
            inWord = true;
        } else if (c == QLatin1Char(' ')) {
            // Several spaces in a row end one word and add no empty ones.
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no space after it to end it.
    if (inWord)
        words << word;
    return words;
}

} // namespace

class TestAutostart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function and every data row, so no row sees the entry or the recorded
    // starts of another.
    void init();
    void cleanup();

    void hostileProgramPaths_data();
    void hostileProgramPaths();
    void quotedArgumentRunsUnderGlib_data();
    void quotedArgumentRunsUnderGlib();
    void onThenOffLeavesNoEntry();
    void userEditedEntry();
    void failuresAreReported();
    void entriesRunTheLauncher_data();
    void entriesRunTheLauncher();

private:
    // Runs systemd's autostart generator over the private config home and returns the ExecStart
    // value of the unit it made for our entry, empty when it made none.
    QString systemdExecStart(bool *unitVerified);

    // Optional so that init can build a new one each time. The recorder keeps its files below this
    // home and is therefore made after it.
    std::optional<test::TestEnvironment> m_home;
    std::optional<test::StartRecorder> m_recorder;
};

void TestAutostart::init()
{
    m_home.emplace();
    QVERIFY(m_home->isValid());
    m_home->applyToThisProcess();
    // The tests may themselves be started from within a Flatpak or an AppImage, whose variables
    // must not reach the code under test.
    qunsetenv("FLATPAK_ID");
    test::clearAppImageVariables();
    m_recorder.emplace(m_home->root() + QStringLiteral("/record"));
}

void TestAutostart::cleanup()
{
    // The AppImage variables may name a file inside the home, so they are cleared before the home
    // goes.
    test::clearAppImageVariables();
    m_home.reset();
}

QString TestAutostart::systemdExecStart(bool *unitVerified)
{
    *unitVerified = false;
    const QString out = m_home->root() + QStringLiteral("/units");
    // Clears the output of an earlier run, so a unit found below was made from the present entry.
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    QProcess generator;
    // A generator takes three output folders of different priority. Passing the same one for all
    // three leaves a single place to look for the unit.
    generator.start(kGenerator, { out, out, out });
    // False on a timeout and also when the generator could not be started. Both end in an empty
    // result, which the caller reports.
    if (!generator.waitForFinished(30000))
        return {};
    const QString unit = out + QStringLiteral("/app-") + platform::appId() + QStringLiteral("@autostart.service");
    const QStringList lines = QString::fromUtf8(test::readFile(unit)).split(QLatin1Char('\n'));
    // Reading the unit file gives no lines of use if it is missing, so an entry the generator
    // ignored also ends in an empty result.
    const auto execStart = std::find_if(
        lines.cbegin(), lines.cend(), [](const QString &line) { return line.startsWith(QLatin1String("ExecStart=")); });
    if (execStart == lines.cend())
        return {};

    // systemd's own reading of the unit: it refuses a program path it considers unsafe.
    QProcess verify;
    verify.start(QStringLiteral("systemd-analyze"), { QStringLiteral("verify"), unit });
    *unitVerified = verify.waitForFinished(30000) && verify.exitCode() == 0;
    // A refused unit still returns its ExecStart. The caller checks the two results separately,
    // and systemd's own words go to the test log.
    if (!*unitVerified)
        qWarning().noquote() << verify.readAllStandardError();
    return execStart->mid(int(qstrlen("ExecStart=")));
}

// The refusal column holds a piece of the expected message, so a path refused for the wrong reason
// fails too. Quotes, dollar, backquote and backslash are refused here although GLib could run
// them, because a login entry has to work with both launchers.
void TestAutostart::hostileProgramPaths_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("refusal"); // empty: both launchers must run it

    QTest::newRow("spaces") << QStringLiteral("My Tools/ivo reld") << QString();
    QTest::newRow("non-ASCII") << QStringLiteral("Bildschirmfotos é/日本") << QString();
    QTest::newRow("dollar") << QStringLiteral("a$HOME") << QStringLiteral("cannot start at login");
    QTest::newRow("double quote") << QStringLiteral("a\"b") << QStringLiteral("cannot start at login");
    QTest::newRow("backquote") << QStringLiteral("a`touch pwned`") << QStringLiteral("cannot start at login");
    QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("cannot start at login");
    QTest::newRow("single quote") << QStringLiteral("it's") << QStringLiteral("cannot start at login");
    // A percent sign begins a field code in Exec, which is why it has a message of its own.
    QTest::newRow("percent") << QStringLiteral("100%") << QStringLiteral("percent sign");
    QTest::newRow("percent one") << QStringLiteral("x%1y") << QStringLiteral("percent sign");
    // Written into the entry as it is, this folder name would end the Exec line and begin a second
    // one with another command.
    QTest::newRow("newline then Exec") << QStringLiteral("x\nExec=/bin/touch pwned\ny")
                                       << QStringLiteral("control character");
    QTest::newRow("carriage return") << QStringLiteral("x\ry") << QStringLiteral("control character");
}

void TestAutostart::hostileProgramPaths()
{
    QFETCH(QString, folder);
    QFETCH(QString, refusal);

    const QString program = m_home->root() + QLatin1Char('/') + folder + QStringLiteral("/Ivoreld.AppImage");
    QVERIFY(m_recorder->install(program));
    // An AppImage's entry names the AppImage file, which is how a program outside the build
    // folder gets into the entry here.
    test::runThisProcessAsAppImage(program);
    QCOMPARE(autostart::executablePath(), program);

    QString error;
    const bool written = autostart::setEnabled(true, &error);
    const QString entryPath = autostart::linuxEntryPath();
    // A refusal has to give the reason and the path, leave no entry file and report autostart as
    // off. Nothing is launched in these rows.
    if (!refusal.isEmpty()) {
        QVERIFY(!written);
        QVERIFY2(error.contains(refusal), qPrintable(error));
        QVERIFY2(error.contains(QDir::toNativeSeparators(program)), qPrintable(error));
        QVERIFY(!QFileInfo::exists(entryPath));
        QVERIFY(!autostart::isEnabled());
        return;
    }
    QVERIFY2(written, qPrintable(error));
    QVERIFY(autostart::isEnabled());
    const QStringList expected { program, QStringLiteral("--background") };

    QVERIFY(test::launchDesktopEntry(entryPath));
    // Compared as a list, so a path split at its space or changed by expansion would show up here.
    QCOMPARE(m_recorder->nextStart(), expected);

    // The second reading of the same entry. The generator translates Exec into a unit, whose words
    // must come out the same as those GLib started.
    bool verified = false;
    const QString execStart = systemdExecStart(&verified);
    QVERIFY2(!execStart.isEmpty(), "systemd's generator made no unit for the entry");
    QVERIFY(verified);
    QCOMPARE(execStartWords(execStart), expected);

    QVERIFY(autostart::setEnabled(false, &error));
    QVERIFY(!QFileInfo::exists(entryPath));
}

void TestAutostart::quotedArgumentRunsUnderGlib_data()
{
    QTest::addColumn<QString>("folder");

    QTest::newRow("dollar") << QStringLiteral("a$HOME");
    QTest::newRow("double quote") << QStringLiteral("a\"b");
    QTest::newRow("backquote") << QStringLiteral("a`touch pwned`");
    // The folder has one backslash before b and two before n. Desktop files undo backslashes
    // twice, once for the string value and once within the Exec quotes, so an escape missing at
    // either level changes the path.
    QTest::newRow("backslash") << QStringLiteral("a\\b\\\\n");
    QTest::newRow("single quote") << QStringLiteral("it's");
    QTest::newRow("all at once") << QStringLiteral("$x \"y\" `z` \\w 'v' é");
}

// Application menu entries (an AppImage's) are started by GLib only, which runs every character
// but "%" and control characters when quoted.
void TestAutostart::quotedArgumentRunsUnderGlib()
{
    QFETCH(QString, folder);

    const QString program = m_home->root() + QLatin1Char('/') + folder + QStringLiteral("/ivoreld");
    QVERIFY(m_recorder->install(program));
    // Called directly, because setEnabled refuses these paths for a login entry. A value is
    // required in every row.
    const std::optional<QString> quoted = autostart::quoteDesktopExecArgument(program);
    QVERIFY(quoted);
    const QString entryPath = m_home->dataHome() + QStringLiteral("/applications/probe.desktop");
    QVERIFY(test::writeFile(entryPath,
        QByteArrayLiteral("[Desktop Entry]\nType=Application\nName=Probe\nExec=") + quoted->toUtf8()
            + QByteArrayLiteral(" --background\n")));

    QVERIFY(test::launchDesktopEntry(entryPath));
    QCOMPARE(m_recorder->nextStart(), QStringList({ program, QStringLiteral("--background") }));
}

void TestAutostart::onThenOffLeavesNoEntry()
{
    const QString entryPath = m_home->configHome() + QStringLiteral("/autostart/com.tarvona.Ivoreld.desktop");
    QCOMPARE(autostart::linuxEntryPath(), entryPath);
    QVERIFY(!autostart::isEnabled());
    QVERIFY(autostart::isSupported());

    QString error;
    QVERIFY2(autostart::setEnabled(true, &error), qPrintable(error));
    QVERIFY(autostart::isEnabled());
    // Without an AppImage the running executable is started.
    const QString executable = QCoreApplication::applicationFilePath();
    // The whole text is compared, so a changed, added or reordered key needs a change here too.
    // The path is expected between quotes as it stands, which suits a build folder whose path
    // needs no escaping.
    QCOMPARE(QString::fromUtf8(test::readFile(entryPath)),
        QStringLiteral("[Desktop Entry]\nType=Application\nName=Ivoreld\nComment=Screenshot tool for Tarvona\n"
                       "Exec=\"")
            + executable
            + QStringLiteral("\" --background\nIcon=com.tarvona.Ivoreld\nTerminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n"));

    QVERIFY2(autostart::setEnabled(false, &error), qPrintable(error));
    QVERIFY(!autostart::isEnabled());
    // Hidden files are listed as well, so a leftover temporary file would be noticed along with
    // the entry.
    QCOMPARE(
        QDir(QFileInfo(entryPath).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());
    // Off again, with nothing to remove, is still a success.
    QVERIFY(autostart::setEnabled(false, &error));
}

// A user who edited our entry (or turned it off in the desktop's own settings) still has the
// file: it counts as on, turning it on writes ours over it, turning it off removes it.
void TestAutostart::userEditedEntry()
{
    const QString entryPath = autostart::linuxEntryPath();
    // Differs from our entry in the command and in Hidden=true, which tells a desktop to ignore
    // the entry. isEnabled goes by the file being there, not by this key.
    const QByteArray edited = "[Desktop Entry]\nType=Application\nName=Ivoreld\nExec=/opt/old/ivoreld --background "
                              "--verbose\nHidden=true\n";
    QVERIFY(test::writeFile(entryPath, edited));
    QVERIFY(autostart::isEnabled());

    QString error;
    QVERIFY2(autostart::setEnabled(true, &error), qPrintable(error));
    QCOMPARE(test::readFile(entryPath), autostart::linuxEntry(QCoreApplication::applicationFilePath())->toUtf8());

    // Written again because turning autostart on has just replaced the edited text.
    QVERIFY(test::writeFile(entryPath, edited));
    QVERIFY2(autostart::setEnabled(false, &error), qPrintable(error));
    QVERIFY(!QFileInfo::exists(entryPath));
}

void TestAutostart::failuresAreReported()
{
    // A folder where the entry file should be: it can be neither written nor removed.
    const QString entryPath = autostart::linuxEntryPath();
    // The subfolder keeps the folder from being empty, so removing it as an empty folder fails as
    // well. Unlike withdrawn permissions, this also holds when the tests run as root.
    QVERIFY(QDir().mkpath(entryPath + QStringLiteral("/inside")));
    const QString shown = QDir::toNativeSeparators(entryPath);

    QString error;
    QVERIFY(!autostart::setEnabled(true, &error));
    QVERIFY2(error.startsWith(QStringLiteral("Could not write ") + shown + QStringLiteral(": ")), qPrintable(error));
    // The fixed words and the path alone make up the right-hand length, so a longer message must
    // carry a reason after the colon. With a path of 40 characters that is more than 18 + 40 = 58.
    QVERIFY(error.size() > QStringLiteral("Could not write : ").size() + shown.size());

    // Emptied so that the next message cannot be the one from the failed write.
    error.clear();
    QVERIFY(!autostart::setEnabled(false, &error));
    QCOMPARE(error, QStringLiteral("Could not remove %1.").arg(shown));
}

// The program runs as ivoreld-app, brought up by the small `ivoreld` users start; entries name
// the launcher, wherever the two are laid out.
void TestAutostart::entriesRunTheLauncher_data()
{
    QTest::addColumn<QStringList>("files"); // created executable, relative to the home
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("expected"); // empty: the program itself

    const auto row
        = [](const char *name, std::initializer_list<const char *> files, const char *program, const char *expected) {
              QStringList list;
              for (const char *file : files)
                  list << QString::fromLatin1(file);
              QTest::newRow(name) << list << QString::fromLatin1(program) << QString::fromLatin1(expected);
          };
    row("build folder", { "build/ivoreld", "build/ivoreld-app" }, "build/ivoreld-app", "build/ivoreld");
    // The two lie in different folders here, so looking beside the program is not enough.
    row("install tree", { "usr/bin/ivoreld", "usr/libexec/ivoreld/ivoreld-app" }, "usr/libexec/ivoreld/ivoreld-app",
        "usr/bin/ivoreld");
    // Without a launcher on disk the entry has to name the program itself, as a missing file could
    // not be started.
    row("no launcher", { "usr/libexec/ivoreld/ivoreld-app" }, "usr/libexec/ivoreld/ivoreld-app", "");
    // A file called ivoreld lies beside this program, but it is not its launcher and must not be
    // picked.
    row("another program", { "tools/ivoreld", "tools/other" }, "tools/other", "");
}

void TestAutostart::entriesRunTheLauncher()
{
    QFETCH(QStringList, files);
    QFETCH(QString, program);
    QFETCH(QString, expected);
    // The temporary folder may be reached through a symbolic link. Resolving it first keeps the
    // path comparison below from failing over two spellings of one place.
    const QString root = QFileInfo(m_home->root()).canonicalFilePath() + QLatin1Char('/');
    for (const QString &file : std::as_const(files)) {
        QVERIFY(QDir().mkpath(QFileInfo(root + file).path()));
        QFile executable(root + file);
        QVERIFY(executable.open(QIODevice::WriteOnly));
        executable.close();
        // The files stay empty, since they are only looked up and not run, but they carry the
        // execute permission a real launcher would have.
        QVERIFY(executable.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QCOMPARE(autostart::launcherFor(root + program), root + (expected.isEmpty() ? program : expected));
}

// A QCoreApplication is enough here, so the tests need no display. It also has to exist for
// applicationFilePath to work.
QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_Autostart.moc"
