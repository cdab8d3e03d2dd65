/*
 * Drives the appearance functions in a live QApplication and reads back what they leave behind:
 * the application palette, the description text, tone colours, the platform theme variable and the
 * icon. A private session bus and a fake settings portal, started once in initTestCase, serve the
 * whole run. A typical test sets a preference on the portal, puts a made-up desktop palette in
 * place, calls apply and then polls the window colour, because a preference change reaches the
 * program through the event loop. The last preference stays in the portal between tests, so a test
 * that depends on it sets its own first.
 */
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <memory>

#include "platform/Appearance.h"
#include "support/MountedAppImage.h"
#include "support/PrivateBus.h"

using namespace ivoreld;
using appearance::Tone;

// Test columns and QFETCH carry these types through the metatype system. The macro has to stand
// outside any namespace, hence the fully qualified names.
Q_DECLARE_METATYPE(QPalette::ColorGroup)
Q_DECLARE_METATYPE(QPalette::ColorRole)
Q_DECLARE_METATYPE(ivoreld::appearance::Tone)

namespace
{

// These go over the bus as plain unsigned numbers, so both the values and the uint type have to
// match what the portal interface uses. Dark is 1 and light is 2.
constexpr uint kNoPreference = 0;
constexpr uint kPreferDark = 1;
constexpr uint kPreferLight = 2;

// The two window colours differ, so the tests poll for them to learn which palette is in force
// before they compare anything else.
const QColor kLightWindow(0xf6f6f7);
const QColor kDarkWindow(0x242428);

// Asks Fusion itself instead of keeping a literal, so the tests follow whatever highlight the Qt
// in use ships. A desktop palette carrying exactly this colour counts as one without an accent of
// its own.
QColor fusionAccent()
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette().color(QPalette::Active, QPalette::Highlight);
}

// What the platform would hand the program: a palette with the given window colour and accent.
QPalette desktopPalette(const QColor &window, const QColor &accent)
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette = fusion->standardPalette();
    // Without a colour group, setColor fills the active, inactive and disabled groups alike, so no
    // group keeps Fusion's own value.
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Highlight, accent);
    return palette;
}

// Reads the application palette anew on each call, which is what lets QTRY_COMPARE poll it while
// the event loop runs.
QColor applied(QPalette::ColorRole role, QPalette::ColorGroup group = QPalette::Active)
{
    return QApplication::palette().color(group, role);
}

} // namespace

// The look as the user gets it: the application palette after `apply`, switched by the
// desktop's preference as the portal publishes it (a small fake on a bus of the test's own).
class tst_Appearance : public QObject
{
    Q_OBJECT

    test::PrivateBus *m_bus = nullptr;
    // Lives from initTestCase to cleanupTestCase. It depends on the bus, so it starts after it and
    // is stopped before it.
    QProcess m_portal;

    // Tells the fake portal to change its setting through an interface made for the tests. The
    // call blocks until the portal answers, but that does not mean the program has already handled
    // the change, so callers wait for its effect.
    void setPreference(uint value)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
            QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("com.tarvona.test.Settings"),
            QStringLiteral("SetColorScheme"));
        call << value;
        // The session bus is the private one here, because initTestCase changed the environment
        // before the first connection was made.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

    // Starts over as if the program had just come up on a desktop with this palette.
    void applyOnDesktop(const QPalette &desktop)
    {
        // Earlier tests leave their own style and the program's palette behind. Both are replaced
        // before apply runs, otherwise it would take the program's own colours for the desktop's.
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(desktop);
        appearance::apply(*qApp);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The bus must be in place before anything in the process talks D-Bus.
        m_bus = new test::PrivateBus;
        QVERIFY2(m_bus->isValid(), qPrintable(m_bus->errorString()));
        m_bus->applyToThisProcess();
        // A skip in initTestCase skips all the test functions, since almost nothing here can be
        // checked without the portal.
        if (!test::PrivateBus::hasPythonDBus())
            QSKIP("python3-dbus is not installed");
        // The portal process needs the private bus address too, or it would offer its service on
        // another bus.
        m_portal.setProcessEnvironment(m_bus->processEnvironment());
        m_portal.start(QStringLiteral("/usr/bin/python3"),
            { QString::fromUtf8(IVORELD_TEST_DIR "/fake_portal_settings.py"), QString::number(kNoPreference) });
        // The script's first output is taken as the sign that it is up. Until then a call to it
        // could find no such service.
        QVERIFY(m_portal.waitForReadyRead(10000));
        // Values inherited from the shell would show up in the described platform theme, which the
        // tests expect to be "automatic".
        qunsetenv("QT_QPA_PLATFORMTHEME");
        qunsetenv("APPIMAGE");
    }

    void cleanupTestCase()
    {
        // Waiting after the kill makes sure the child is gone before its bus is deleted and before
        // the QProcess is destroyed.
        m_portal.kill();
        m_portal.waitForFinished();
        delete m_bus;
    }

    // Each row names one group and role with its colour in both palettes. Rows for inactive and
    // disabled groups are there where a group could be forgotten when the palette is filled.
    void fillsThePalettes_data()
    {
        QTest::addColumn<QPalette::ColorGroup>("group");
        QTest::addColumn<QPalette::ColorRole>("role");
        QTest::addColumn<QColor>("light");
        QTest::addColumn<QColor>("dark");

        const auto A = QPalette::Active;
        const auto I = QPalette::Inactive;
        const auto D = QPalette::Disabled;
        QTest::newRow("window") << A << QPalette::Window << QColor(0xf6f6f7) << QColor(0x242428);
        QTest::newRow("disabled window") << D << QPalette::Window << QColor(0xf6f6f7) << QColor(0x242428);
        QTest::newRow("window text") << A << QPalette::WindowText << QColor(0x1f1f23) << QColor(0xf2f2f4);
        QTest::newRow("inactive text") << I << QPalette::Text << QColor(0x1f1f23) << QColor(0xf2f2f4);
        QTest::newRow("disabled button text") << D << QPalette::ButtonText << QColor(0xa2a2a8) << QColor(0x6e6e75);
        QTest::newRow("base") << A << QPalette::Base << QColor(0xffffff) << QColor(0x1d1d20);
        // A disabled field takes the window colour, not the base colour, in both palettes.
        QTest::newRow("disabled base") << D << QPalette::Base << QColor(0xf6f6f7) << QColor(0x242428);
        QTest::newRow("alternate base") << A << QPalette::AlternateBase << QColor(0xf1f1f3) << QColor(0x2a2a2e);
        QTest::newRow("button") << I << QPalette::Button << QColor(0xfdfdfd) << QColor(0x333338);
        QTest::newRow("placeholder") << A << QPalette::PlaceholderText << QColor(0x77777e) << QColor(0x8e8e95);
        QTest::newRow("disabled placeholder") << D << QPalette::PlaceholderText << QColor(0xa2a2a8) << QColor(0x6e6e75);
        QTest::newRow("bright text") << A << QPalette::BrightText << QColor(Qt::white) << QColor(Qt::white);
        QTest::newRow("light") << A << QPalette::Light << QColor(0xffffff) << QColor(0x48484e);
        QTest::newRow("midlight") << A << QPalette::Midlight << QColor(0xeeeef0) << QColor(0x3a3a3f);
        QTest::newRow("mid") << D << QPalette::Mid << QColor(0xc4c4c9) << QColor(0x2c2c30);
        QTest::newRow("dark") << A << QPalette::Dark << QColor(0x9a9aa0) << QColor(0x161618);
        QTest::newRow("shadow") << A << QPalette::Shadow << QColor(0x6a6a70) << QColor(0x0c0c0d);
        // Tool tips are dark with light text in both palettes, so this pair does not swap as the
        // window colours do.
        QTest::newRow("tool tip base") << A << QPalette::ToolTipBase << QColor(0x2b2b30) << QColor(0x3a3a3f);
        QTest::newRow("tool tip text") << A << QPalette::ToolTipText << QColor(0xf6f6f7) << QColor(0xf2f2f4);
        QTest::newRow("highlight") << A << QPalette::Highlight << QColor(0x1c71d8) << QColor(0x78aeed);
        QTest::newRow("disabled highlight") << D << QPalette::Highlight << QColor(0xc4c4c9) << QColor(0x2c2c30);
        // The dark palette's accent is pale, so the text on it is dark, while the light palette's
        // deeper blue takes white.
        QTest::newRow("highlighted text") << A << QPalette::HighlightedText << QColor(Qt::white) << QColor(0x1f1f23);
        QTest::newRow("disabled highlighted text")
            << D << QPalette::HighlightedText << QColor(0xa2a2a8) << QColor(0x6e6e75);
        QTest::newRow("link") << A << QPalette::Link << QColor(0x1c71d8) << QColor(0x78aeed);
        // A factor above 100 darkens and one below 100 lightens, so darker(90) gives a brighter
        // colour. Visited links thus move away from the window colour in both palettes.
        QTest::newRow("visited link") << A << QPalette::LinkVisited << QColor(0x1c71d8).darker(120)
                                      << QColor(0x78aeed).darker(90);
    }

    // Both palettes role by role, and the switch between them while the program runs.
    void fillsThePalettes()
    {
        QFETCH(QPalette::ColorGroup, group);
        QFETCH(QPalette::ColorRole, role);
        QFETCH(QColor, light);
        QFETCH(QColor, dark);

        setPreference(kPreferLight);
        // The desktop underneath is light and has no accent of its own, so the dark half of the
        // test can only come from the preference, and the highlights must be the program's own
        // blues.
        applyOnDesktop(desktopPalette(QColor(0xefefef), fusionAccent()));
        QTRY_COMPARE(applied(QPalette::Window), kLightWindow);
        QCOMPARE(applied(role, group), light);

        // No second apply: the program has to hear of the change by itself. Once the window colour
        // has switched, the other roles are compared without waiting, which relies on the palette
        // being replaced as a whole.
        setPreference(kPreferDark);
        QTRY_COMPARE(applied(QPalette::Window), kDarkWindow);
        QCOMPARE(applied(role, group), dark);
    }

    void followsTheDesktopScheme()
    {
        setPreference(kPreferDark);
        applyOnDesktop(desktopPalette(QColor(0xefefef), fusionAccent()));
        QTRY_COMPARE(applied(QPalette::Window), kDarkWindow);
        QTRY_VERIFY(appearance::describe().endsWith(QLatin1String("colour scheme dark")));

        // Again without apply, so this checks the way back from dark on a running program.
        setPreference(kPreferLight);
        QTRY_COMPARE(applied(QPalette::Window), kLightWindow);
        QVERIFY(appearance::describe().endsWith(QLatin1String("colour scheme light")));

        // Back to dark and then to "no preference": the light desktop underneath decides, not
        // the dark palette the program itself had set.
        setPreference(kPreferDark);
        QTRY_COMPARE(applied(QPalette::Window), kDarkWindow);
        setPreference(kNoPreference);
        QTRY_COMPARE(applied(QPalette::Window), kLightWindow);
        QVERIFY(appearance::describe().endsWith(QLatin1String("colour scheme unknown")));
    }

    void fallsBackToThePlatformPalette_data()
    {
        QTest::addColumn<QColor>("desktopWindow");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("dark desktop") << QColor(0x303030) << kDarkWindow;
        QTest::newRow("light desktop") << QColor(0xe0e0e0) << kLightWindow;
        // For a grey the lightness is simply the channel value, so this row and the next pin the
        // border: 128 gives the light palette, 127 the dark one.
        QTest::newRow("just light enough") << QColor(128, 128, 128) << kLightWindow;
        QTest::newRow("just too dark") << QColor(127, 127, 127) << kDarkWindow;
    }

    void fallsBackToThePlatformPalette()
    {
        QFETCH(QColor, desktopWindow);
        QFETCH(QColor, expected);
        setPreference(kNoPreference);
        // Waits until the earlier preference is gone before applying. From then on apply works
        // from the desktop palette alone, and the window colour below can be compared at once.
        QTRY_VERIFY(appearance::describe().endsWith(QLatin1String("colour scheme unknown")));
        applyOnDesktop(desktopPalette(desktopWindow, fusionAccent()));
        QCOMPARE(applied(QPalette::Window), expected);
    }

    // The text on the accent follows its brightness: yellow 0xf8e45c gets the dark 0x1f1f23, while
    // red and dark blue get white. Fusion's stock highlight is replaced by the program's blue
    // 0x1c71d8.
    void adoptsTheDesktopAccent_data()
    {
        QTest::addColumn<QColor>("desktopAccent");
        QTest::addColumn<QColor>("highlight");
        QTest::addColumn<QColor>("highlightedText");

        QTest::newRow("red accent") << QColor(0xe01b24) << QColor(0xe01b24) << QColor(Qt::white);
        QTest::newRow("fusion's own accent is not the desktop's")
            << fusionAccent() << QColor(0x1c71d8) << QColor(Qt::white);
        QTest::newRow("yellow accent") << QColor(0xf8e45c) << QColor(0xf8e45c) << QColor(0x1f1f23);
        QTest::newRow("dark blue accent") << QColor(0x1a3a8a) << QColor(0x1a3a8a) << QColor(Qt::white);
    }

    void adoptsTheDesktopAccent()
    {
        QFETCH(QColor, desktopAccent);
        QFETCH(QColor, highlight);
        QFETCH(QColor, highlightedText);

        setPreference(kPreferLight);
        applyOnDesktop(desktopPalette(QColor(0xefefef), desktopAccent));
        QTRY_COMPARE(applied(QPalette::Window), kLightWindow);
        QCOMPARE(applied(QPalette::Highlight), highlight);
        QCOMPARE(applied(QPalette::Link), highlight);
        QCOMPARE(applied(QPalette::LinkVisited), highlight.darker(120));
        QCOMPARE(applied(QPalette::HighlightedText), highlightedText);
        // Disabled selections stay grey whatever accent the desktop has.
        QCOMPARE(applied(QPalette::Highlight, QPalette::Disabled), QColor(0xc4c4c9));

        // The accent stays when the desktop turns dark.
        setPreference(kPreferDark);
        QTRY_COMPARE(applied(QPalette::Window), kDarkWindow);
        // A desktop accent is carried over unchanged, so red 0xe01b24 is expected in both
        // palettes. Without one, the program's blue changes with the palette, from 0x1c71d8 to
        // 0x78aeed.
        QCOMPARE(applied(QPalette::Highlight), desktopAccent == fusionAccent() ? QColor(0x78aeed) : highlight);
    }

    void leavesOtherStylesAlone()
    {
        // Neither colour occurs in the program's own palettes, so an untouched palette cannot be
        // confused with an applied one.
        const QPalette desktop = desktopPalette(QColor(0x505050), QColor(0xe01b24));
        QApplication::setStyle(QStringLiteral("Windows"));
        QApplication::setPalette(desktop);
        setPreference(kPreferLight);

        appearance::apply(*qApp);
        // The expected result is that nothing happens, so there is no change to poll for. The
        // event loop gets 50 ms in which an unwanted palette switch could arrive.
        QTest::qWait(50);

        QCOMPARE(QApplication::style()->name(), QStringLiteral("windows"));
        QCOMPARE(applied(QPalette::Window), QColor(0x505050));
        QCOMPARE(applied(QPalette::Highlight), QColor(0xe01b24));
        // The preference is still followed and reported under a foreign style, only the palette is
        // left alone.
        QTRY_COMPARE(
            appearance::describe(), QStringLiteral("style windows, platform theme automatic, colour scheme light"));
    }

    void describesTheLook()
    {
        setPreference(kPreferDark);
        applyOnDesktop(desktopPalette(QColor(0xefefef), fusionAccent()));
        QTRY_COMPARE(appearance::describe(),
            QStringLiteral("style Fusion with Ivoreld's palette, platform theme automatic, colour scheme dark"));
        // Set after apply and expected in the very next description, so describe has to read the
        // variable at the time of the call.
        qputenv("QT_QPA_PLATFORMTHEME", "gtk3");
        QCOMPARE(appearance::describe(),
            QStringLiteral("style Fusion with Ivoreld's palette, platform theme gtk3, colour scheme dark"));
        qunsetenv("QT_QPA_PLATFORMTHEME");
    }

    void coloursTones_data()
    {
        QTest::addColumn<Tone>("tone");
        QTest::addColumn<QColor>("light");
        QTest::addColumn<QColor>("dark");
        QTest::newRow("good") << Tone::Good << QColor(0x15803d) << QColor(0x57e389);
        QTest::newRow("warning") << Tone::Warning << QColor(0xb45309) << QColor(0xf8c35c);
        QTest::newRow("bad") << Tone::Bad << QColor(0xb91c1c) << QColor(0xff7b7b);
        // A value that is no Tone must give an invalid colour, and setTone must then leave an
        // empty style sheet.
        QTest::newRow("outside the enumeration") << Tone(7) << QColor() << QColor();
    }

    // Checks the colour and the label's style sheet in both palettes. The tone is set again after
    // the switch to dark, so the test does not expect a label to recolour itself.
    void coloursTones()
    {
        QFETCH(Tone, tone);
        QFETCH(QColor, light);
        QFETCH(QColor, dark);

        setPreference(kPreferLight);
        applyOnDesktop(desktopPalette(QColor(0xefefef), fusionAccent()));
        QTRY_COMPARE(applied(QPalette::Window), kLightWindow);
        QCOMPARE(appearance::color(tone), light);
        QLabel label;
        appearance::setTone(&label, tone);
        // QColor::name gives the #rrggbb form, so the good tone in the light palette reads "color:
        // #15803d;".
        QCOMPARE(label.styleSheet(), light.isValid() ? QStringLiteral("color: %1;").arg(light.name()) : QString());

        setPreference(kPreferDark);
        QTRY_COMPARE(applied(QPalette::Window), kDarkWindow);
        QCOMPARE(appearance::color(tone), dark);
        appearance::setTone(&label, tone);
        QCOMPARE(label.styleSheet(), dark.isValid() ? QStringLiteral("color: %1;").arg(dark.name()) : QString());

        appearance::clearTone(&label);
        QCOMPARE(label.styleSheet(), QString());
    }

    // The portal theme is chosen only for the program's own AppImage and only when no theme is
    // set. The last row is a native program started from another AppImage, whose variables it
    // inherits: APPIMAGE is set, but APPDIR is not where this process runs.
    void choosesThePlatformThemeForAnAppImage_data()
    {
        QTest::addColumn<QByteArray>("appImage");
        QTest::addColumn<bool>("inside"); // whether this process runs from inside APPDIR
        QTest::addColumn<QByteArray>("themeBefore");
        QTest::addColumn<QByteArray>("themeAfter");
        QTest::newRow("appimage") << QByteArray("/opt/Ivoreld.AppImage") << true << QByteArray()
                                  << QByteArray("xdgdesktopportal");
        QTest::newRow("appimage with a theme")
            << QByteArray("/opt/Ivoreld.AppImage") << true << QByteArray("kde") << QByteArray("kde");
        QTest::newRow("native") << QByteArray() << false << QByteArray() << QByteArray();
        QTest::newRow("started from another appimage")
            << QByteArray("/opt/OtherTool.AppImage") << false << QByteArray() << QByteArray();
    }

    void choosesThePlatformThemeForAnAppImage()
    {
        QFETCH(QByteArray, appImage);
        QFETCH(bool, inside);
        QFETCH(QByteArray, themeBefore);
        QFETCH(QByteArray, themeAfter);
        test::runThisProcessAsAppImage(QString::fromUtf8(appImage));
        // Comes after the helper so that this APPDIR is the one that counts.
        if (!inside)
            qputenv("APPDIR", QFile::encodeName(test::foreignAppDir()));
        // On Unix an empty value leaves the variable set but empty. The first row therefore also
        // requires prepare to treat an empty theme as none.
        qputenv("QT_QPA_PLATFORMTHEME", themeBefore);
        appearance::prepare();
        QCOMPARE(qgetenv("QT_QPA_PLATFORMTHEME"), themeAfter);
        test::clearAppImageVariables();
        qunsetenv("QT_QPA_PLATFORMTHEME");
    }

    void rendersTheApplicationIcon()
    {
        const QIcon icon = appearance::appIcon();
        QList<int> sizes;
        for (const QSize &size : icon.availableSizes()) {
            QCOMPARE(size.width(), size.height());
            sizes.append(size.width());
        }
        // The order in which an icon lists its sizes is not part of the check.
        std::sort(sizes.begin(), sizes.end());
        QCOMPARE(sizes, (QList<int> { 16, 20, 22, 24, 32, 40, 48, 64, 96, 128, 256, 512 }));
        // Drawn when asked: small sizes are kept once drawn, the large ones are not held by the icon
        // (the resident program would carry megabytes of them otherwise).
        QCOMPARE(icon.pixmap(32, 32).cacheKey(), icon.pixmap(32, 32).cacheKey());
        // The cache key identifies a pixmap's data. Equal keys mean the same drawing was handed
        // out twice, different keys mean it was drawn anew.
        QVERIFY(icon.pixmap(512, 512).cacheKey() != icon.pixmap(512, 512).cacheKey());

        // Rounded corners stay transparent, the body is violet, the emblem in the middle white.
        struct Probe {
            // The points are given per size because they are not plain multiples: x grows 16 times
            // from 32 to 512, but y goes from 4 to 49 and from 12 to 200.
            int size;
            QPoint body;
            QPoint emblem;
        };
        for (const Probe &probe : { Probe { 32, { 8, 4 }, { 16, 12 } }, Probe { 512, { 128, 49 }, { 256, 200 } } }) {
            const QImage image = icon.pixmap(probe.size, probe.size).toImage();
            // Checked before any pixel is read, since the probe points only fit an image of
            // exactly this size.
            QCOMPARE(image.size(), QSize(probe.size, probe.size));
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            const QColor body = image.pixelColor(probe.body);
            QCOMPARE(body.alpha(), 255);
            // Violet here means blue well above green with red above green too. A pure blue fails,
            // as its red does not exceed its green.
            QVERIFY2(body.blue() > body.green() + 80 && body.red() > body.green(), qPrintable(body.name()));
            QCOMPARE(image.pixelColor(probe.emblem).name(), QStringLiteral("#ffffff"));
        }
    }
};

// Starts a full QApplication, which the palette, the styles and QLabel need.
QTEST_MAIN(tst_Appearance)
#include "tst_Appearance.moc"
