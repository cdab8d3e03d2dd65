// What the sensitive-text detectors find in a line, and where a finding's boxes fall in the image.
// The secrets are made up (support/FakeSecrets).
#include <QImage>
#include <QTest>

#include "redact/Finding.h"
#include "redact/Redaction.h"
#include "redact/SensitiveText.h"
#include "support/FakeSecrets.h"

using namespace ivoreld;

namespace
{

using test::joined;

const QString kKeyId = test::fakeAccessKeyId();
const QString kKeySecret = test::fakeAccessKeySecret();
const QString kHostingToken = test::fakeHostingToken();
const QString kChatToken = test::fakeChatToken();
const QString kPaymentKey = test::fakePaymentKey();
const QString kJwt = test::fakeWebToken();

QString kindName(SensitiveKind kind)
{
    switch (kind) {
    case SensitiveKind::PrivateKey:
        return QStringLiteral("private key");
    case SensitiveKind::AccessKey:
        return QStringLiteral("access key");
    case SensitiveKind::Token:
        return QStringLiteral("token");
    case SensitiveKind::UrlCredentials:
        return QStringLiteral("url credentials");
    case SensitiveKind::CardNumber:
        return QStringLiteral("card");
    case SensitiveKind::Iban:
        return QStringLiteral("iban");
    case SensitiveKind::Password:
        return QStringLiteral("password");
    case SensitiveKind::Secret:
        return QStringLiteral("secret");
    case SensitiveKind::EmailAddress:
        return QStringLiteral("email");
    case SensitiveKind::PhoneNumber:
        return QStringLiteral("phone");
    case SensitiveKind::IpAddress:
        return QStringLiteral("ip");
    case SensitiveKind::RandomString:
        return QStringLiteral("random");
    }
    return QString();
}

QString confidenceName(Confidence confidence)
{
    switch (confidence) {
    case Confidence::Possible:
        return QStringLiteral("possible");
    case Confidence::Likely:
        return QStringLiteral("likely");
    case Confidence::Certain:
        return QStringLiteral("certain");
    }
    return QString();
}

// "email certain [jane@example.org]" for each finding, in the line's order.
QStringList described(const QString &line)
{
    QStringList result;
    for (const LineMatch &match : findInLine(line)) {
        result.append(kindName(match.kind) + QLatin1Char(' ') + confidenceName(match.confidence) + QStringLiteral(" [")
            + line.mid(match.start, match.end - match.start) + QLatin1Char(']'));
    }
    return result;
}

QString found(const char *kind, const char *confidence, const QString &text)
{
    return QString::fromLatin1(kind) + QLatin1Char(' ') + QString::fromLatin1(confidence) + QStringLiteral(" [") + text
        + QLatin1Char(']');
}
QString found(const char *kind, const char *confidence, const char *text)
{
    return found(kind, confidence, QString::fromUtf8(text));
}

void addColumns()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("expected");
}

void row(const char *name, const QString &line, const QStringList &expected = {})
{
    QTest::newRow(name) << line << expected;
}
void row(const char *name, const char *line, const QStringList &expected = {})
{
    row(name, QString::fromUtf8(line), expected);
}

constexpr int kCharWidth = 8;
constexpr int kLineHeight = 20;

// Lines of words, each word kCharWidth pixels a character, one space between words, lines
// kLineHeight apart; one paragraph.
QList<TextParagraph> layout(const QStringList &lines)
{
    TextParagraph paragraph;
    int y = 10;
    for (const QString &text : lines) {
        TextLine line;
        int x = 10;
        for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QRect box(x, y, kCharWidth * int(word.size()), 14);
            line.words.append(TextWord { word, box, 90 });
            line.box = line.box.united(box);
            x += kCharWidth * int(word.size() + 1);
        }
        paragraph.lines.append(line);
        paragraph.box = paragraph.box.united(line.box);
        y += kLineHeight;
    }
    return { paragraph };
}

// The box of words first to last of a line of `layout`.
QRect wordsBox(const QList<TextParagraph> &paragraphs, int line, int first, int last)
{
    const TextLine &words = paragraphs.first().lines.at(line);
    return words.words.at(first).box.united(words.words.at(last).box);
}

} // namespace

class tst_Detectors : public QObject
{
    Q_OBJECT

private:
    void check()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, expected);
        QCOMPARE(described(line).join(QStringLiteral("; ")), expected.join(QStringLiteral("; ")));
    }

private Q_SLOTS:
    void emailAddresses_data()
    {
        addColumns();
        row("in a sentence", "Write to jane.doe@example.org today",
            { found("email", "certain", "jane.doe@example.org") });
        row("plus and subdomains", "Reply-To: <ops+alerts@mail.example.co.uk>",
            { found("email", "certain", "ops+alerts@mail.example.co.uk") });
        row("full stop after it", "mail j.smith@example.com.", { found("email", "certain", "j.smith@example.com") });
        row("two of them", "a.b@example.io, c-d@example.net",
            { found("email", "certain", "a.b@example.io"), found("email", "certain", "c-d@example.net") });
        row("no domain dot", "user@localhost");
        row("package version", "npm install left-pad@1.3.0");
        row("a handle", "Follow @ivoreld for news");
        row("one-letter top level", "name@example.c");
        row("css rule", "@media screen and (max-width: 600px)");
    }
    void emailAddresses() { check(); }

    void phoneNumbers_data()
    {
        addColumns();
        row("international", "Call +49 30 1234567 now", { found("phone", "likely", "+49 30 1234567") });
        row("area code in parentheses", "(555) 201-4477", { found("phone", "likely", "(555) 201-4477") });
        row("country and area code", "+1 (555) 201-4477", { found("phone", "likely", "+1 (555) 201-4477") });
        row("after a label", "Phone: 030 1234 5678", { found("phone", "likely", "030 1234 5678") });
        row("grouped, no label", "Support 0800 123 4567", { found("phone", "possible", "0800 123 4567") });
        row("date", "Released 2024-01-15");
        row("thousands", "Total 1 234 567 items");
        row("bare run of digits", "Build 20240115123045");
        row("short id", "Order 4412 3345");
        row("times", "Meeting 10:30 - 11:45");
        row("single digits", "1 2 3 4 5 6 7 8 9");
    }
    void phoneNumbers() { check(); }

    void ipAddresses_data()
    {
        addColumns();
        row("ipv4", "Server 192.168.10.20 is up", { found("ip", "likely", "192.168.10.20") });
        row("with port", "connect 10.20.30.40:8080", { found("ip", "likely", "10.20.30.40") });
        row("after a user", "ssh admin@10.0.0.12", { found("ip", "likely", "10.0.0.12") });
        row("single digits are possibly a version", "at 1.2.3.4", { found("ip", "possible", "1.2.3.4") });
        row("version word", "Version 4.12.1.0");
        row("v prefix", "v10.2.3.4");
        row("five numbers", "1.22.3.4.5");
        row("out of range", "256.10.1.1");
        row("three numbers", "Qt 6.4.2");
        row("leading zero", "10.01.20.30");
        row("ipv6 compressed", "fe80::1ff:fe23:4567:890a%eth0", { found("ip", "likely", "fe80::1ff:fe23:4567:890a") });
        row("ipv6 full", "addr 2001:db8:85a3:0:0:8a2e:370:7334",
            { found("ip", "likely", "2001:db8:85a3:0:0:8a2e:370:7334") });
        row("time of day", "12:30:45");
        row("scope in code", "std::vector<int> a::b");
        row("hardware address", "MAC 00:1a:2b:3c:4d:5e");
    }
    void ipAddresses() { check(); }

    void urlCredentials_data()
    {
        addColumns();
        row("user and password", "git clone https://deploy:Xk29fLw7Qa@git.example.com/app.git",
            { found("url credentials", "certain", "https://deploy:Xk29fLw7Qa@git.example.com/app.git") });
        row("database link", "postgres://app:s3cretPw@db.internal:5432/main",
            { found("url credentials", "certain", "postgres://app:s3cretPw@db.internal:5432/main") });
        row("token parameter", "https://example.com/download?token=8f2kQ9xLmZ&x=1",
            { found("url credentials", "certain", "8f2kQ9xLmZ") });
        row("misread parameter name", "example.com/file?t0ken=8f2kQ9xLmZ",
            { found("url credentials", "certain", "8f2kQ9xLmZ") });
        row("signature parameter", "bucket.example.com/a.png?X-Amz-Signature=9c1e77ab01",
            { found("url credentials", "certain", "9c1e77ab01") });
        row("ordinary parameters", "https://example.com/a/b?page=2&sort=asc");
        row("user without password", "https://www.example.com/users/me");
    }
    void urlCredentials() { check(); }

    void cardNumbers_data()
    {
        addColumns();
        row("grouped by four", "Card 4071 6202 1832 2007 exp 12/27",
            { found("card", "certain", "4071 6202 1832 2007") });
        row("one run", "4071620218322007", { found("card", "certain", "4071620218322007") });
        row("dashes", "5323-8786-3911-0657", { found("card", "certain", "5323-8786-3911-0657") });
        row("four six five", "Amex 3733 565933 36980", { found("card", "certain", "3733 565933 36980") });
        row("O read for 0", "4O71 6202 1832 2007", { found("card", "likely", "4O71 6202 1832 2007") });
        row("unknown issuer", "9002 5232 6018 7331", { found("card", "possible", "9002 5232 6018 7331") });
        row("Luhn fails", "4071 6202 1832 2008");
        row("Luhn fails, one run", "5323878639110658");
        row("all zeros", "0000 0000 0000 0000");
        row("too long", "40716202183220071234567");
        row("odd grouping", "40 7162 0218 3220 07");
    }
    void cardNumbers() { check(); }

    void ibans_data()
    {
        addColumns();
        row("grouped", "IBAN: DE83 6535 3704 5459 6753 14",
            { found("iban", "certain", "DE83 6535 3704 5459 6753 14") });
        row("compact", "DE83653537045459675314", { found("iban", "certain", "DE83653537045459675314") });
        row("letters in the account", "GB07 QXTB 2898 4123 0951 64",
            { found("iban", "certain", "GB07 QXTB 2898 4123 0951 64") });
        row("long country", "FR51 4317 3576 0814 1133 5227 079 EUR",
            { found("iban", "certain", "FR51 4317 3576 0814 1133 5227 079") });
        row("short country", "NL26QBNK8459790172", { found("iban", "certain", "NL26QBNK8459790172") });
        row("O read for 0", "DE83 6535 37O4 5459 6753 14", { found("iban", "likely", "DE83 6535 37O4 5459 6753 14") });
        row("bad checksum", "DE84 6535 3704 5459 6753 14");
        row("wrong length", "DE83 6535 3704 5459 6753 1");
        row("unknown country", "ZZ83 6535 3704 5459 6753 14");
    }
    void ibans() { check(); }

    void knownKeys_data()
    {
        addColumns();
        row("access key id", QStringLiteral("aws_access_key_id = ") + kKeyId,
            { found("access key", "certain", kKeyId) });
        row("access key id, 1 read for I", joined("AK", "1A7BQ76WPAGYS4LCIH"),
            { found("access key", "likely", joined("AK", "1A7BQ76WPAGYS4LCIH")) });
        row("access key id, l and 0 in the body", joined("AK", "IA7BQ76WPAGYS4LClH 0"),
            { found("access key", "likely", joined("AK", "IA7BQ76WPAGYS4LClH")) });
        row("access key id, O for 0", joined("AS", "IAO7BQ76WPAGYS4LCI"),
            { found("access key", "certain", joined("AS", "IAO7BQ76WPAGYS4LCI")) });
        row("access key id one short", joined("AK", "IA7BQ76WPAGYS4LCI"));
        row("hosting token", QStringLiteral("token ") + kHostingToken, { found("token", "certain", kHostingToken) });
        row("hosting token, underscore read as a space", QStringLiteral("ghp ") + kHostingToken.mid(4),
            { found("token", "likely", QStringLiteral("ghp ") + kHostingToken.mid(4)) });
        row("short prefix and a space", QStringLiteral("sk ") + kHostingToken.mid(4),
            { found("random", "likely", kHostingToken.mid(4)) });
        row("hosting token too short", joined("gh", "p_tooShort123"));
        row("chat bot token", kChatToken, { found("token", "certain", kChatToken) });
        row("payment live key", kPaymentKey, { found("access key", "certain", kPaymentKey) });
        row("payment test key", joined("sk_", "test_lAceEjtZE1aaryrWst46pLtz"),
            { found("access key", "likely", joined("sk_", "test_lAceEjtZE1aaryrWst46pLtz")) });
        row("api key with prefix", joined("AI", "zaDEsOmycV_N8HNXYBC0gFEg0PInhPF-2sgNO"),
            { found("access key", "certain", joined("AI", "zaDEsOmycV_N8HNXYBC0gFEg0PInhPF-2sgNO")) });
        row("package token", joined("np", "m_zkGskPcweIjzs3XTU5gupp239ME7XwHABT4P"),
            { found("token", "certain", joined("np", "m_zkGskPcweIjzs3XTU5gupp239ME7XwHABT4P")) });
        row("chat bot number and key", joined("123456789:", "AAgYKYJl5Fu5FYx-DqJReHJndYZf7m5o7XM"),
            { found("token", "certain", joined("123456789:", "AAgYKYJl5Fu5FYx-DqJReHJndYZf7m5o7XM")) });
        row("web token", QStringLiteral("Cookie ") + kJwt, { found("token", "certain", kJwt) });
        row("private key header", "-----BEGIN OPENSSH PRIVATE KEY-----",
            { found("private key", "certain", "-----BEGIN OPENSSH PRIVATE KEY-----") });
        row("certificate header", "-----BEGIN CERTIFICATE-----");
        row("public key header", "-----BEGIN PUBLIC KEY-----");
        row("prefix inside a word", joined("task", "_live_lAceEjtZE1aaryrWst46pLtz"));
    }
    void knownKeys() { check(); }

    void labelledValues_data()
    {
        addColumns();
        row("password", "Password: hunter2", { found("password", "likely", "hunter2") });
        row("environment variable", "DB_PASSWORD=correct-horse-battery",
            { found("password", "likely", "correct-horse-battery") });
        row("misread label", "PASSW0RD: letmein42", { found("password", "likely", "letmein42") });
        row("json", "\"client_secret\": \"q8Zt2LmNw0\",", { found("secret", "likely", "q8Zt2LmNw0") });
        row("bearer", "Authorization: Bearer abc123def456ghi789", { found("token", "likely", "abc123def456ghi789") });
        row("two-word label", "API key: Qm93LkF3a2V5LTEy", { found("access key", "likely", "Qm93LkF3a2V5LTEy") });
        row("command-line option", "mysql --password=Tr0ub4dor", { found("password", "likely", "Tr0ub4dor") });
        row("short word after token", "Token: abc", { found("token", "possible", "abc") });
        row("masked", "Password: ********");
        row("masked with dots", "Password: ●●●●●●●●");
        row("question", "Forgot password?");
        row("label word is not last", "password_reset: true");
        row("plural", "Tokens: 1500");
        row("token type", "token_type: bearer");
        row("nothing after the label", "Password:");
        row("template", "secret: ${SECRET}");
        row("longer word", "passwordless: enabled");
    }
    void labelledValues() { check(); }

    void randomStrings_data()
    {
        addColumns();
        row("mixed case and digits", "session rQXCBmfGgvZ5I3FEwjSBEjdqMuu22tJd",
            { found("random", "likely", "rQXCBmfGgvZ5I3FEwjSBEjdqMuu22tJd") });
        row("secret without its key id", kKeySecret, { found("random", "likely", kKeySecret) });
        row("padding",
            "data Zm9vYmFyQmF6UXV4MTIzNDU2Nzg5MA==", { found("random", "likely", "Zm9vYmFyQmF6UXV4MTIzNDU2Nzg5MA==") });
        row("digest shown on purpose", "sha256 a375849cea82544f4de55e4bcf6fa0fb64f9563efb42952301b572bdd919c323",
            { found("random", "possible", "a375849cea82544f4de55e4bcf6fa0fb64f9563efb42952301b572bdd919c323") });
        row("uuid", "id 550e8400-e29b-41d4-a716-446655440000",
            { found("random", "possible", "550e8400-e29b-41d4-a716-446655440000") });
        row("lower case and digits", "wr3vym108cb38v740f635979bap6",
            { found("random", "possible", "wr3vym108cb38v740f635979bap6") });
        row("long word", "internationalization");
        row("identifier", "ThisIsAnOrdinaryCamelCaseIdentifier2");
        row("words and numbers", "Kubernetes1234Deployment5678Controller");
        row("target triple", "x86_64-linux-gnu-gcc-12");
        row("absolute path", "/usr/lib/x86_64-linux-gnu/libQt6Core.so.6");
        row("relative path", "src/redact/RandomStringDetector.cpp");
        row("repeated letters", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1");
        row("build name", "20240115-build-4471-release-candidate");
        row("short hash", "commit 3f9a2c1 merged");
    }
    void randomStrings() { check(); }

    // What screens show all day: nothing of it is flagged.
    void ordinaryTextIsLeftAlone_data()
    {
        addColumns();
        row("menu", "File Edit View Selection Go Run Terminal Help");
        row("file name with a date", "Saved as Screenshot_2024-01-15_10-30-45.png");
        row("versions", "Ivoreld 1.4.2 (Qt 6.4.2, kernel 6.1.0-18-amd64)");
        row("plain link", "Uploaded to https://example.com/i/abc123.png");
        row("system monitor", "CPU 45% RAM 3.2 GB Swap 0.0 GB Uptime 3:14:07");
        row("clock", "Sun 14 Jan 2024 10:30:45 CET");
        row("amount", "Total: $ 1,299.00 (incl. VAT 19%)");
        row("book number", "ISBN 978-3-16-148410-0");
        row("command", "$ make install PREFIX=/usr/local -j4");
        row("error", "Error: could not connect to the server (code 503).");
        row("log line", "2024-01-15 10:30:45.123 INFO [main] Started in 412 ms");
        row("settings form", "Password: •••••••• Show password Remember me");
        row("code", "for (int i = 0; i < count; ++i) { total += values[i]; }");
        row("compiler output", "/home/dev/src/ivoreld/src/redact/LabelDetector.cpp:42:17: warning: unused variable");
        row("git", "commit 3f9a2c1 (HEAD -> main, origin/main) Merge branch 'feature/x'");
    }
    void ordinaryTextIsLeftAlone() { check(); }

    void detectorsDoNotHideEachOther_data()
    {
        addColumns();
        row("address and key on one line", QStringLiteral("ops@example.com ") + kKeyId,
            { found("email", "certain", "ops@example.com"), found("access key", "certain", kKeyId) });
        row("known key after a label: the key's kind wins", QStringLiteral("password: ") + kHostingToken,
            { found("token", "certain", kHostingToken) });
        row("address in a link with credentials", "https://bob:pw123@example.com",
            { found("url credentials", "certain", "https://bob:pw123@example.com") });
        row("all at once",
            QStringLiteral("mail jane@example.org ip 10.1.2.3 card 4071 6202 1832 2007 key ") + kPaymentKey,
            { found("email", "certain", "jane@example.org"), found("ip", "likely", "10.1.2.3"),
                found("card", "certain", "4071 6202 1832 2007"), found("access key", "certain", kPaymentKey) });
    }
    void detectorsDoNotHideEachOther() { check(); }

    // Strings built to make a careless pattern take very long: every detector reads them in
    // bounded time, and still answers right.
    void adversarialLines_data()
    {
        addColumns();
        row("long local part", QString(10000, QLatin1Char('a')) + QStringLiteral("@example.com"));
        row("at signs", QStringLiteral("a@").repeated(5000));
        row("letters around an at sign",
            QString(5000, QLatin1Char('a')) + QLatin1Char('@') + QString(5000, QLatin1Char('a')));
        row("digits", QStringLiteral("1234567890").repeated(1000));
        row("dotted digits", QStringLiteral("1.").repeated(5000));
        row("colons", QStringLiteral("ab:").repeated(3000));
        row("equals", QString(10000, QLatin1Char('=')));
        row("schemes", QStringLiteral("://").repeated(3000));
        row("zero groups", QStringLiteral("0000 ").repeated(2000));
        row("plus ones", QStringLiteral("+1 ").repeated(3000));
        row("key headers", QStringLiteral("-----BEGIN ").repeated(1000));
        row("labels", QStringLiteral("password password ").repeated(500));
        row("an address after a long run", QString(3000, QLatin1Char('x')) + QStringLiteral(" jane@example.org"),
            { found("email", "certain", "jane@example.org") });
    }
    void adversarialLines() { check(); }

    void boxesAreTheWordsOfAFinding()
    {
        const QList<TextParagraph> paragraphs = layout({
            QStringLiteral("Contact: jane.doe@example.org or call +49 30 1234567 today"),
            QStringLiteral("login:jane@example.org"),
        });
        const QList<Finding> findings = findSensitive(paragraphs);
        QCOMPARE(findings.size(), 3);
        QCOMPARE(findings.at(0).kind, SensitiveKind::EmailAddress);
        QCOMPARE(findings.at(0).boxes, QList<QRect> { wordsBox(paragraphs, 0, 1, 1) });
        // A number of three words is covered as one box over all three.
        QCOMPARE(findings.at(1).kind, SensitiveKind::PhoneNumber);
        QCOMPARE(findings.at(1).boxes, QList<QRect> { wordsBox(paragraphs, 0, 4, 6) });
        // A finding in part of a word covers the word.
        QCOMPARE(findings.at(2).kind, SensitiveKind::EmailAddress);
        QCOMPARE(findings.at(2).boxes, QList<QRect> { wordsBox(paragraphs, 1, 0, 0) });
    }

    void keySecretIsFoundNearItsId()
    {
        const QList<TextParagraph> paragraphs = layout({
            QStringLiteral("Access key ID ") + kKeyId,
            QStringLiteral("Secret access key"),
            kKeySecret,
            QStringLiteral("Unrelated line"),
        });
        const QList<Finding> findings = findSensitive(paragraphs);
        QCOMPARE(findings.size(), 2);
        QCOMPARE(findings.at(0).kind, SensitiveKind::AccessKey);
        QCOMPARE(findings.at(0).confidence, Confidence::Certain);
        QCOMPARE(findings.at(0).boxes, QList<QRect> { wordsBox(paragraphs, 0, 3, 3) });
        // Alone it would only be a random-looking string; beside an id it is the key's secret.
        QCOMPARE(findings.at(1).kind, SensitiveKind::AccessKey);
        QCOMPARE(findings.at(1).confidence, Confidence::Certain);
        QCOMPARE(findings.at(1).boxes, QList<QRect> { wordsBox(paragraphs, 2, 0, 0) });
    }

    void privateKeyBodyIsCovered()
    {
        const QList<TextParagraph> paragraphs = layout({
            QStringLiteral("$ cat id_ed25519"),
            QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----"),
            QStringLiteral("b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW"),
            QStringLiteral("QyNTUxOQAAACDk8Lq3Ww0ZxNfS3mY6b5eKcVh2zq9dJ1pR4tB7uF0aXwAAAJgAAAAAAAAA"),
            QStringLiteral("-----END OPENSSH PRIVATE KEY-----"),
            QStringLiteral("$ ls"),
        });
        const QList<Finding> findings = findSensitive(paragraphs);
        QCOMPARE(findings.size(), 1);
        QCOMPARE(findings.at(0).kind, SensitiveKind::PrivateKey);
        const QList<QRect> expected { wordsBox(paragraphs, 1, 0, 3), wordsBox(paragraphs, 2, 0, 0),
            wordsBox(paragraphs, 3, 0, 0), wordsBox(paragraphs, 4, 0, 3) };
        QCOMPARE(findings.at(0).boxes, expected);
    }

    void longLinesAreReadToTheEnd()
    {
        // Far longer than a detector reads of one line: the line is read in pieces.
        QString line = QStringLiteral("lorem ").repeated(1500) + QStringLiteral("jane@example.org");
        const QList<TextParagraph> paragraphs = layout({ line });
        const QList<Finding> findings = findSensitive(paragraphs);
        QCOMPARE(findings.size(), 1);
        QCOMPARE(findings.at(0).kind, SensitiveKind::EmailAddress);
        QCOMPARE(findings.at(0).boxes, QList<QRect> { wordsBox(paragraphs, 0, 1500, 1500) });
    }

    void manyFindingsAreAllFound()
    {
        QStringList lines;
        for (int i = 0; i < 50; ++i)
            lines.append(QStringLiteral("user%1@example.org ").arg(i).repeated(10).trimmed());
        QCOMPARE(findSensitive(layout(lines)).size(), 500);
    }

    void findingsAreDescribed_data()
    {
        QTest::addColumn<QList<int>>("kinds");
        QTest::addColumn<QString>("description");
        const int key = int(SensitiveKind::AccessKey);
        const int email = int(SensitiveKind::EmailAddress);
        const int token = int(SensitiveKind::Token);
        QTest::newRow("none") << QList<int> {} << QString();
        QTest::newRow("one") << QList<int> { email } << QStringLiteral("an e-mail address");
        QTest::newRow("two kinds") << QList<int> { email, key, email }
                                   << QStringLiteral("an access key and 2 e-mail addresses");
        QTest::newRow("three kinds") << QList<int> { token, email, key, token }
                                     << QStringLiteral("an access key, 2 tokens and an e-mail address");
    }
    void findingsAreDescribed()
    {
        QFETCH(QList<int>, kinds);
        QFETCH(QString, description);
        QList<Finding> findings;
        for (const int kind : kinds)
            findings.append({ SensitiveKind(kind), Confidence::Certain, { QRect(0, 0, 1, 1) } });
        QCOMPARE(describeFindings(findings), description);
    }

    void coveringHidesTheBoxesOnly()
    {
        // Every pixel different, so that any pixel changed outside the areas shows.
        QImage image(200, 100, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x, y, 255 - x / 2));
        }
        const QRect box(20, 20, 100, 20);
        const QImage covered
            = coveredImage(image, { Finding { SensitiveKind::Password, Confidence::Likely, { box } } });
        const QList<QRect> areas
            = coverAreas({ Finding { SensitiveKind::Password, Confidence::Likely, { box } } }, image.rect());
        QCOMPARE(areas.size(), 1);
        QVERIFY(areas.first().contains(box));
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb expected = areas.first().contains(x, y) ? qRgb(0, 0, 0) : image.pixel(x, y);
                if (covered.pixel(x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs").arg(x).arg(y)));
            }
        }
        // The caller's image keeps its pixels.
        QCOMPARE(image.pixel(box.center()), qRgb(box.center().x(), box.center().y(), 255 - box.center().x() / 2));
    }
};

QTEST_GUILESS_MAIN(tst_Detectors)
#include "tst_Detectors.moc"
