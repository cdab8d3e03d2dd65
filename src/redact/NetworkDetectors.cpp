// IP addresses and links that carry credentials.
#include <QList>
#include <QStringList>

#include "redact/Detectors.h"
#include "redact/ScanText.h"

namespace ivoreld
{

using namespace scan;

namespace
{

// Words after which four dotted numbers are a version, not an address.
const char *const kVersionWords[] = { "v", "version", "ver", "release", "build", "firmware", "kernel", "update" };

// Four numbers 0–255 without leading zeros, from `pos`; the end, or -1.
qsizetype readIpv4(QStringView line, qsizetype pos, bool *allSingleDigits = nullptr)
{
    bool single = true;
    for (int group = 0; group < 4; ++group) {
        if (group > 0) {
            if (pos >= line.size() || line.at(pos) != QLatin1Char('.'))
                return -1;
            ++pos;
        }
        const qsizetype end = runEnd(line, pos, isDigit, 4);
        const qsizetype length = end - pos;
        if (length < 1 || length > 3 || (length > 1 && line.at(pos) == QLatin1Char('0')))
            return -1;
        if (line.mid(pos, length).toInt() > 255)
            return -1;
        single = single && length == 1;
        pos = end;
    }
    if (allSingleDigits)
        *allSingleDigits = single;
    return pos;
}

bool isIpv6Char(QChar c)
{
    return isHex(c) || c == QLatin1Char(':') || c == QLatin1Char('.');
}

// Eight groups of up to four hex digits, or fewer around one "::"; the last two may be a dotted
// IPv4 address. Short forms such as "a::b" are left alone: they are more often code than addresses.
bool isIpv6(QStringView text)
{
    const qsizetype gap = text.indexOf(QLatin1String("::"));
    if (gap >= 0 && text.indexOf(QLatin1String("::"), gap + 1) >= 0)
        return false;
    if (text.contains(QLatin1String(":::")))
        return false;
    int groups = 0;
    int longGroups = 0;
    auto countSide = [&](QStringView side, bool last) {
        if (side.isEmpty())
            return true;
        const QList<QStringView> parts = side.split(QLatin1Char(':'));
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const QStringView part = parts.at(i);
            if (last && i == parts.size() - 1 && part.contains(QLatin1Char('.'))) {
                if (readIpv4(part, 0) != part.size())
                    return false;
                groups += 2;
                longGroups += 2;
                continue;
            }
            if (part.isEmpty() || part.size() > 4 || part.contains(QLatin1Char('.')))
                return false;
            ++groups;
            if (part.size() >= 3)
                ++longGroups;
        }
        return true;
    };
    if (gap < 0)
        return countSide(text, true) && groups == 8;
    if (!countSide(text.left(gap), false) || !countSide(text.mid(gap + 2), true))
        return false;
    return groups <= 7 && groups >= 2 && (groups >= 3 || longGroups >= 1);
}

// Parameter names whose value is a credential: token=, access_token=, api_key=, sig=…
const char *const kSecretParameters[] = { "token", "accesstoken", "authtoken", "idtoken", "refreshtoken",
    "sessiontoken", "key", "apikey", "accesskey", "secret", "clientsecret", "password", "passwd", "pwd", "pass", "auth",
    "sig", "signature", "xamzsignature", "xamzcredential", "xamzsecuritytoken", "privatetoken" };

bool isSecretParameter(QStringView name)
{
    const QString key = labelKey(name);
    for (const char *parameter : kSecretParameters) {
        if (key == QLatin1String(parameter))
            return true;
    }
    return false;
}

bool isUrlChar(QChar c)
{
    return !c.isSpace() && c != QLatin1Char('"') && c != QLatin1Char('\'') && c != QLatin1Char('<')
        && c != QLatin1Char('>');
}

bool isSchemeChar(QChar c)
{
    return isAlnum(c) || c == QLatin1Char('+') || c == QLatin1Char('.') || c == QLatin1Char('-');
}

bool isParameterNameChar(QChar c)
{
    return isAlnum(c) || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.');
}

} // namespace

void findIpAddresses(QStringView line, QList<LineMatch> &found)
{
    line = capped(line);
    qsizetype pos = 0;
    while (pos < line.size()) {
        const QChar c = line.at(pos);
        // Runs are skipped whole, so a position after a colon is never inside an address read before.
        const bool free = pos == 0 || !(line.at(pos - 1).isLetterOrNumber() || line.at(pos - 1) == QLatin1Char('.'));
        if (!free || !isHex(c)) {
            ++pos;
            continue;
        }
        const qsizetype runStop = runEnd(line, pos, isIpv6Char, 46);
        QStringView run = line.mid(pos, runStop - pos);
        while (!run.isEmpty() && run.endsWith(QLatin1Char('.')))
            run.chop(1);
        // A single colon after an address ends a sentence or starts a port.
        if (run.endsWith(QLatin1Char(':')) && !run.endsWith(QLatin1String("::")))
            run.chop(1);
        const qsizetype end = pos + run.size();
        const bool closed = endsToken(line, end);
        if (closed && run.count(QLatin1Char(':')) >= 2 && isIpv6(run)) {
            found.append({ SensitiveKind::IpAddress, Confidence::Likely, pos, end });
            pos = end;
            continue;
        }
        bool single = false;
        const qsizetype v4End = isDigit(c) ? readIpv4(line, pos, &single) : -1;
        if (v4End > 0) {
            // A fifth number makes it a version ("1.2.3.4.5"); so does a word such as "version" before it.
            const bool fifth
                = v4End + 1 < line.size() && line.at(v4End) == QLatin1Char('.') && isDigit(line.at(v4End + 1));
            if (!fifth && endsToken(line, v4End) && !followsOneOf(line, pos, kVersionWords))
                found.append(
                    { SensitiveKind::IpAddress, single ? Confidence::Possible : Confidence::Likely, pos, v4End });
            pos = v4End;
            continue;
        }
        pos = std::max(pos + 1, runStop);
    }
}

void findUrlCredentials(QStringView line, QList<LineMatch> &found)
{
    line = capped(line);
    // user:password@host after a scheme.
    for (qsizetype mark = line.indexOf(QLatin1String("://")); mark >= 0;
         mark = line.indexOf(QLatin1String("://"), mark + 3)) {
        qsizetype start = mark;
        while (start > 0 && mark - start < 32 && isSchemeChar(line.at(start - 1)))
            --start;
        if (start == mark || !isLetter(line.at(start)))
            continue;
        const qsizetype end = runEnd(line, mark + 3, isUrlChar, 2048);
        const QStringView rest = line.mid(mark + 3, end - mark - 3);
        qsizetype authorityEnd = rest.size();
        for (const QChar stop : { QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#') }) {
            const qsizetype at = rest.indexOf(stop);
            if (at >= 0)
                authorityEnd = std::min(authorityEnd, at);
        }
        const QStringView authority = rest.left(authorityEnd);
        const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
        const qsizetype colon = at > 0 ? authority.left(at).indexOf(QLatin1Char(':')) : -1;
        if (colon > 0 && colon + 1 < at)
            found.append({ SensitiveKind::UrlCredentials, Confidence::Certain, start, end });
    }
    // ?token=… and &password=… wherever they are: a link is often shown without its scheme.
    for (qsizetype pos = 0; pos < line.size(); ++pos) {
        const QChar c = line.at(pos);
        if (c != QLatin1Char('?') && c != QLatin1Char('&') && c != QLatin1Char(';'))
            continue;
        const qsizetype nameEnd = runEnd(line, pos + 1, isParameterNameChar, 40);
        if (nameEnd == pos + 1 || nameEnd >= line.size() || line.at(nameEnd) != QLatin1Char('='))
            continue;
        const qsizetype valueEnd = runEnd(line, nameEnd + 1, [](QChar v) {
            return isUrlChar(v) && v != QLatin1Char('&') && v != QLatin1Char('#') && v != QLatin1Char(';');
        });
        if (valueEnd - nameEnd - 1 >= 3 && isSecretParameter(line.mid(pos + 1, nameEnd - pos - 1)))
            found.append({ SensitiveKind::UrlCredentials, Confidence::Certain, nameEnd + 1, valueEnd });
        pos = nameEnd;
    }
}

} // namespace ivoreld
