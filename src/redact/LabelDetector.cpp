// A value after a label that says what it is: "Password: hunter2", "api_key=…", "\"token\": \"…\"".
#include <QList>
#include <QStringList>
#include <optional>

#include "redact/Detectors.h"
#include "redact/ScanText.h"

namespace ivoreld
{

using namespace scan;

namespace
{

struct Label {
    const char *key;
    SensitiveKind kind;
};

// Compared with the label's last word, or its last two words run together ("api key", "apiKey",
// "X-API-Key", "AWS_SECRET_ACCESS_KEY" all end in "apikey" or "accesskey").
constexpr Label kLabels[] = {
    { "password", SensitiveKind::Password },
    { "passwd", SensitiveKind::Password },
    { "pwd", SensitiveKind::Password },
    { "pass", SensitiveKind::Password },
    { "passphrase", SensitiveKind::Password },
    { "passcode", SensitiveKind::Password },
    { "pin", SensitiveKind::Password },
    { "passwort", SensitiveKind::Password },
    { "kennwort", SensitiveKind::Password },
    { "apppassword", SensitiveKind::Password },
    { "token", SensitiveKind::Token },
    { "accesstoken", SensitiveKind::Token },
    { "authtoken", SensitiveKind::Token },
    { "apitoken", SensitiveKind::Token },
    { "refreshtoken", SensitiveKind::Token },
    { "sessiontoken", SensitiveKind::Token },
    { "bearer", SensitiveKind::Token },
    { "authorization", SensitiveKind::Token },
    { "auth", SensitiveKind::Token },
    { "apikey", SensitiveKind::AccessKey },
    { "accesskey", SensitiveKind::AccessKey },
    { "secretkey", SensitiveKind::AccessKey },
    { "privatekey", SensitiveKind::PrivateKey },
    { "secret", SensitiveKind::Secret },
    { "apisecret", SensitiveKind::Secret },
    { "clientsecret", SensitiveKind::Secret },
    { "credentials", SensitiveKind::Secret },
    { "credential", SensitiveKind::Secret },
};

std::optional<SensitiveKind> labelKind(const QString &key)
{
    for (const Label &label : kLabels) {
        if (key == QLatin1String(label.key))
            return label.kind;
    }
    return std::nullopt;
}

bool isLabelChar(QChar c)
{
    return isAlnum(c) || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.')
        || c == QLatin1Char(' ') || c == QLatin1Char('|');
}

bool isQuote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('`') || c == QChar(0x201C)
        || c == QChar(0x201D) || c == QChar(0x2018) || c == QChar(0x2019);
}

// The label's words, split at anything not a letter or digit and where a lower-case letter meets a capital.
QStringList labelWords(QStringView label)
{
    QStringList words;
    QString word;
    for (qsizetype i = 0; i < label.size(); ++i) {
        const QChar c = label.at(i);
        const bool part = isAlnum(c) || c == QLatin1Char('|');
        const bool camel = i > 0 && isUpper(c) && isLower(label.at(i - 1));
        if ((!part || camel) && !word.isEmpty()) {
            words.append(labelKey(word));
            word.clear();
        }
        if (part)
            word.append(c);
    }
    if (!word.isEmpty())
        words.append(labelKey(word));
    return words;
}

std::optional<SensitiveKind> kindOfLabelBefore(QStringView line, qsizetype separator)
{
    qsizetype end = separator;
    while (end > 0 && separator - end < 3 && (line.at(end - 1) == QLatin1Char(' ') || isQuote(line.at(end - 1))))
        --end;
    qsizetype start = end;
    while (start > 0 && end - start < 40 && isLabelChar(line.at(start - 1)))
        --start;
    // A parameter of a link is the link detector's: its value ends at the next parameter.
    if (start > 0 && (line.at(start - 1) == QLatin1Char('?') || line.at(start - 1) == QLatin1Char('&')))
        return std::nullopt;
    const QStringList words = labelWords(line.mid(start, end - start));
    if (words.isEmpty())
        return std::nullopt;
    if (const auto kind = labelKind(words.last()))
        return kind;
    if (words.size() >= 2)
        return labelKind(words.at(words.size() - 2) + words.last());
    return std::nullopt;
}

bool isValueChar(QChar c)
{
    return !c.isSpace() && !isQuote(c) && c != QLatin1Char(',') && c != QLatin1Char(';') && c != QLatin1Char('<')
        && c != QLatin1Char('>') && c != QLatin1Char(')') && c != QLatin1Char('}') && c != QLatin1Char(']');
}

// What a form or a template shows in place of a value.
bool isPlaceholder(QStringView value)
{
    bool masked = true;
    for (const QChar c : value) {
        masked = masked
            && (c == QLatin1Char('*') || c == QLatin1Char('x') || c == QLatin1Char('X') || c == QLatin1Char('.')
                || c == QChar(0x2022) || c == QChar(0x25CF) || c == QChar(0x00B7) || c == QChar(0x2026));
    }
    if (masked)
        return true;
    if (value.startsWith(QLatin1String("${")) || value.startsWith(QLatin1String("{{"))
        || value.startsWith(QLatin1String("%(")) || value.startsWith(QLatin1Char('$')))
        return true;
    static const char *const kWords[] = { "null", "none", "nil", "undefined", "true", "false", "required", "optional",
        "string", "hidden", "redacted", "empty", "yes", "no", "on", "off", "n/a" };
    for (const char *word : kWords) {
        if (value.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A value with digits, mixed case or symbols, and long enough, is not the next word of a sentence.
bool looksGenerated(QStringView value)
{
    bool lower = false, upper = false, digit = false, symbol = false;
    for (const QChar c : value) {
        lower = lower || isLower(c);
        upper = upper || isUpper(c);
        digit = digit || isDigit(c);
        symbol = symbol || !isAlnum(c);
    }
    const int classes = int(lower) + int(upper) + int(digit) + int(symbol);
    return value.size() >= 6 && (classes >= 2 && !(upper && lower && !digit && !symbol && isUpper(value.at(0))));
}

} // namespace

void findLabelledValues(QStringView line, QList<LineMatch> &found)
{
    line = capped(line);
    for (qsizetype pos = 0; pos < line.size(); ++pos) {
        const QChar c = line.at(pos);
        if (c != QLatin1Char(':') && c != QLatin1Char('='))
            continue;
        // Not a scheme's "://", an operator's "==", "=>", "::" or ":=" run.
        const QChar after = pos + 1 < line.size() ? line.at(pos + 1) : QChar();
        if (after == QLatin1Char('/') || after == QLatin1Char('=') || after == QLatin1Char('>')
            || after == QLatin1Char(':')
            || (pos > 0 && (line.at(pos - 1) == QLatin1Char(':') || line.at(pos - 1) == QLatin1Char('='))))
            continue;
        const std::optional<SensitiveKind> kind = kindOfLabelBefore(line, pos);
        if (!kind)
            continue;
        qsizetype start = pos + 1;
        while (
            start < line.size() && start - pos < 4 && (line.at(start) == QLatin1Char(' ') || isQuote(line.at(start))))
            ++start;
        qsizetype end = runEnd(line, start, isValueChar, 256);
        // "Authorization: Bearer …": the scheme's name is not the secret, the word after it is.
        static const char *const kSchemes[] = { "Bearer", "Basic", "Token", "Digest" };
        for (const char *scheme : kSchemes) {
            const QStringView word = line.mid(start, end - start);
            if (word.compare(QLatin1String(scheme), Qt::CaseInsensitive) == 0 && end < line.size()
                && line.at(end) == QLatin1Char(' ')) {
                start = end + 1;
                end = runEnd(line, start, isValueChar, 256);
                break;
            }
        }
        while (end > start && (line.at(end - 1) == QLatin1Char('.') || line.at(end - 1) == QLatin1Char(':')))
            --end;
        const QStringView value = line.mid(start, end - start);
        if (value.size() < 3 || isPlaceholder(value))
            continue;
        // A password may be any word; other labels are as often followed by words that are not secrets.
        const bool sure = *kind == SensitiveKind::Password ? value.size() >= 4 : looksGenerated(value);
        found.append({ *kind, sure ? Confidence::Likely : Confidence::Possible, start, end });
        pos = end - 1;
    }
}

} // namespace ivoreld
