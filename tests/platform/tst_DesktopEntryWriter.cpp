/*
 * Checks how text is quoted for the Exec line of a desktop entry and how an entry template is
 * filled. The main test follows the whole path: it quotes a program path and an argument, fills
 * them into a template, has the file validated, launches it and compares what the started program
 * received. The other tests look at the quoting functions' refusals and at the template's markers
 * alone. Each row gets a new test environment, so files from one row cannot reach the next.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <optional>

#include "platform/DesktopEntryWriter.h"
#include "support/DesktopLaunch.h"
#include "support/TestEnvironment.h"

using namespace ivoreld;

class TestDesktopEntryWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void argumentsReachTheProgramUnchanged_data();
    void argumentsReachTheProgramUnchanged();
    void refusals_data();
    void refusals();
    void fillTemplate_data();
    void fillTemplate();

private:
    std::optional<test::TestEnvironment> m_home;
};

void TestDesktopEntryWriter::init()
{
    // Builds a new environment in place for each row, and it is applied to this process because
    // the launch is made from here.
    m_home.emplace();
    QVERIFY(m_home->isValid());
    m_home->applyToThisProcess();
}

void TestDesktopEntryWriter::cleanup()
{
    m_home.reset();
}

void TestDesktopEntryWriter::argumentsReachTheProgramUnchanged_data()
{
    QTest::addColumn<QString>("argument");

    QTest::newRow("percent") << QStringLiteral("100%");
    QTest::newRow("field codes") << QStringLiteral("%f %U %i %c %k %%");
    // The argument looks like a marker of the template it is filled into, so it would be replaced
    // if filled-in values were scanned again.
    QTest::newRow("template marker") << QStringLiteral("%1");
    QTest::newRow("shell characters") << QStringLiteral("$HOME `id` \"q\" 'a' \\ ; & | > <");
    // These are backslashes followed by letters, not control characters. They have to survive
    // being read as escapes in the entry file.
    QTest::newRow("string escapes") << QStringLiteral("\\s\\n\\t\\r\\\\");
    QTest::newRow("spaces and non-ASCII") << QStringLiteral("  Bildschirmfotos é 日本  ");
    // An empty argument must still arrive as an argument of its own and not vanish between its
    // neighbours.
    QTest::newRow("empty") << QString();
}

// A launcher (GLib's, as most desktops use) must hand the program exactly the argument that was
// written, whatever characters it holds.
void TestDesktopEntryWriter::argumentsReachTheProgramUnchanged()
{
    QFETCH(QString, argument);

    // The path holds a space, a dollar sign and backquotes, so the program's quoting is tested
    // along with the argument's. It has no percent sign, because quoteExecProgram refuses one.
    const QString program = m_home->root() + QStringLiteral("/a b/$x`y`/recorder");
    const test::StartRecorder recorder(m_home->root() + QStringLiteral("/record"));
    QVERIFY(recorder.install(program));
    const std::optional<QString> quotedProgram = desktopentry::quoteExecProgram(program);
    const std::optional<QString> quotedArgument = desktopentry::quoteExecArgument(argument);
    QVERIFY(quotedProgram);
    QVERIFY(quotedArgument);

    const QString entryPath = m_home->dataHome() + QStringLiteral("/applications/probe.desktop");
    QVERIFY(test::writeFile(entryPath,
        desktopentry::fillTemplate(QStringLiteral("[Desktop Entry]\nType=Application\nName=Probe\nExec=%1 %2 last\n"),
            { *quotedProgram, *quotedArgument })
            .toUtf8()));
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), { entryPath });
    // Without desktop-file-validate installed this fails, it does not skip.
    QVERIFY(validate.waitForFinished(30000));
    QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());

    QVERIFY(test::launchDesktopEntry(entryPath));
    // The record starts with the program's own path. The fixed "last" shows where the argument
    // ended: with an empty argument the list still has three items, and an argument split at its
    // spaces would give more.
    QCOMPARE(recorder.nextStart(), QStringList({ program, argument, QStringLiteral("last") }));
}

void TestDesktopEntryWriter::refusals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("argumentRefused");
    QTest::addColumn<QString>("programRefusal"); // empty: accepted as a program

    // A percent sign is refused in a program path but accepted in an argument, so the two columns
    // differ here.
    QTest::newRow("percent") << QStringLiteral("/opt/100%/ivoreld") << false << QStringLiteral("percent sign");
    QTest::newRow("field code") << QStringLiteral("/opt/%f") << false << QStringLiteral("percent sign");
    // Written out as it is, this text would end its line and begin a second Exec key.
    QTest::newRow("line feed") << QStringLiteral("/opt/a\nExec=/bin/true") << true
                               << QStringLiteral("control character");
    QTest::newRow("carriage return") << QStringLiteral("/opt/a\rb") << true << QStringLiteral("control character");
    // The NUL is added as a QChar, so it sits inside the string and does not end it.
    QTest::newRow("nul") << QStringLiteral("/opt/a") + QChar(0) + QStringLiteral("b") << true
                         << QStringLiteral("control character");
    QTest::newRow("escape") << QStringLiteral("/opt/a\x1b[31mb") << true << QStringLiteral("control character");
    QTest::newRow("quotes and dollars") << QStringLiteral("/opt/\"$`\\'") << false << QString();
}

void TestDesktopEntryWriter::refusals()
{
    QFETCH(QString, text);
    QFETCH(bool, argumentRefused);
    QFETCH(QString, programRefusal);

    QString error;
    const std::optional<QString> argument = desktopentry::quoteExecArgument(text, &error);
    QCOMPARE(!argument, argumentRefused);
    QCOMPARE(error.isEmpty(), !argumentRefused);
    if (argument) {
        QVERIFY(!argument->contains(QLatin1Char('\n')));
    }

    // Cleared so that a message from the argument check cannot pass for one about the program.
    error.clear();
    const std::optional<QString> program = desktopentry::quoteExecProgram(text, &error);
    QCOMPARE(!program, !programRefusal.isEmpty());
    if (!programRefusal.isEmpty()) {
        QVERIFY2(error.contains(programRefusal), qPrintable(error));
        // The message has to name the refused path itself, control characters included.
        QVERIFY2(error.contains(QDir::toNativeSeparators(text)), qPrintable(error));
        QVERIFY2(error.startsWith(QStringLiteral("Ivoreld cannot be started from ")), qPrintable(error));
    }
}

void TestDesktopEntryWriter::fillTemplate_data()
{
    QTest::addColumn<QString>("entryTemplate");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("expected");

    QTest::newRow("in order") << QStringLiteral("Exec=%1 %2\nIcon=%3\n")
                              << QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }
                              << QStringLiteral("Exec=a b\nIcon=c\n");
    // Filling is a single pass. The value put in for %1 contains %2 and %1, and both stay as text.
    QTest::newRow("a value's markers stay")
        << QStringLiteral("Exec=%1 %2") << QStringList { QStringLiteral("\"/x/%2%1\""), QStringLiteral("--b") }
        << QStringLiteral("Exec=\"/x/%2%1\" --b");
    // With x and y the template reads second, first, second, so it gives "yxy".
    QTest::newRow("repeated and reordered")
        << QStringLiteral("%2%1%2") << QStringList { QStringLiteral("x"), QStringLiteral("y") }
        << QStringLiteral("yxy");
    // With one value, %3 has nothing to take, %0 is not a position because counting starts at 1,
    // and the last % has no digit. These stay as written.
    QTest::newRow("marker without value")
        << QStringLiteral("%1 %3 %0 %") << QStringList { QStringLiteral("x") } << QStringLiteral("x %3 %0 %");
}

void TestDesktopEntryWriter::fillTemplate()
{
    QFETCH(QString, entryTemplate);
    QFETCH(QStringList, values);
    QFETCH(QString, expected);
    QCOMPARE(desktopentry::fillTemplate(entryTemplate, values), expected);
}

QTEST_GUILESS_MAIN(TestDesktopEntryWriter)
#include "tst_DesktopEntryWriter.moc"
