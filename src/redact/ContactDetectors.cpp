// E-mail addresses and phone numbers.
#include <QList>
#include <optional>

#include "redact/Detectors.h"
#include "redact/ScanText.h"

namespace ivoreld
{

using namespace scan;

namespace
{

bool isLocalPartChar(QChar c)
{
    return isAlnum(c) || c == QLatin1Char('.') || c == QLatin1Char('_') || c == QLatin1Char('%')
        || c == QLatin1Char('+') || c == QLatin1Char('-');
}

bool isDomainChar(QChar c)
{
    return isAlnum(c) || c == QLatin1Char('.') || c == QLatin1Char('-');
}

// Labels of 1–63 characters, at least two of them, and a top-level label of letters only.
bool isDomain(QStringView domain)
{
    // The loop runs one step past the last character so that the final label is closed and
    // measured too. Two dots in a row, as in "a..org", leave a label of length 0 and fail.
    qsizetype labels = 0;
    qsizetype labelStart = 0;
    for (qsizetype i = 0; i <= domain.size(); ++i) {
        if (i < domain.size() && domain.at(i) != QLatin1Char('.'))
            continue;
        const qsizetype length = i - labelStart;
        if (length < 1 || length > 63)
            return false;
        ++labels;
        labelStart = i + 1;
    }
    // Without a dot lastIndexOf() gives -1, so `top` is the whole text; the label count of 1 then
    // rejects it.
    const QStringView top = domain.mid(domain.lastIndexOf(QLatin1Char('.')) + 1);
    if (labels < 2 || top.size() < 2)
        return false;
    for (const QChar c : top) {
        if (!isLetter(c))
            return false;
    }
    return true;
}

// Words that, standing before a number, let findPhoneNumbers accept it without a plus, parentheses
// or grouping.
const char *const kPhoneLabels[] = { "tel", "telephone", "phone", "mobile", "mob", "cell", "fax", "call", "whatsapp",
    "telefon", "handy", "ph", "phoneno", "number" };

// What readPhone took in. No groups means that no number starts there; `end` is one past the last
// group accepted, including its closing parenthesis.
struct PhoneShape {
    qsizetype end = 0;
    int digits = 0;
    bool plus = false;
    bool parenthesis = false;
    // Sizes of the digit groups, and the separators between them.
    QList<int> groups;
    // Usually one fewer than the groups, but as many when reading stopped after a separator: at an
    // unclosed parenthesis, or at the limit of eight groups.
    QString separators;
};

bool isPhoneSeparator(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char('/');
}

// Reads what could be a phone number from `start`: an optional +, then groups of digits, one in
// parentheses at most, with single separators between them. Stops after 15 digits.
PhoneShape readPhone(QStringView line, qsizetype start)
{
    // `start` must lie inside the line, as its character is read unchecked. For "(555) 123-4567"
    // the result is groups 3, 3, 4, ten digits and the separators " -".
    PhoneShape shape;
    qsizetype pos = start;
    if (line.at(pos) == QLatin1Char('+')) {
        shape.plus = true;
        ++pos;
    }
    while (pos < line.size() && shape.groups.size() < 8) {
        // A second opening parenthesis is not treated as one: it leaves a digit run of length 0,
        // which ends the number before it.
        const bool open = line.at(pos) == QLatin1Char('(') && !shape.parenthesis;
        const qsizetype digitsStart = open ? pos + 1 : pos;
        // The limit of 16 is one above the largest count allowed, so that an overlong run still
        // shows up as too long below.
        const qsizetype digitsEnd = runEnd(line, digitsStart, isDigit, 16);
        const qsizetype length = digitsEnd - digitsStart;
        if (length == 0)
            break;
        qsizetype groupEnd = digitsEnd;
        if (open) {
            // An unclosed parenthesis is left out with its digits: "555 (12" ends after 555.
            if (digitsEnd >= line.size() || line.at(digitsEnd) != QLatin1Char(')'))
                break;
            shape.parenthesis = true;
            groupEnd = digitsEnd + 1;
        }
        shape.digits += int(length);
        shape.groups.append(int(length));
        shape.end = groupEnd;
        // Returns with more than 15 digits counted, which the caller's range check then turns
        // down.
        if (shape.digits > 15)
            return shape;
        // A separator counts only when another group follows it; ") " and ")-" are one separator.
        qsizetype next = groupEnd;
        if (next < line.size() && isPhoneSeparator(line.at(next)))
            ++next;
        else if (!open)
            break;
        // `end` was set before the separator was looked at, so a full stop or space after the last
        // group stays outside the match.
        if (next >= line.size() || !(isDigit(line.at(next)) || line.at(next) == QLatin1Char('(')))
            break;
        // "(555)123" has nothing between its groups; a space is recorded so that each step to
        // another group has a separator.
        shape.separators.append(next > groupEnd ? line.at(groupEnd) : QLatin1Char(' '));
        pos = next;
    }
    return shape;
}

// Dates, dotted addresses and amounts with thousands separators have the digits of a phone number.
bool looksLikeOtherNumber(const PhoneShape &shape)
{
    // True when all separators are the same character; false when there are none, which also
    // guards the at(0) calls that depend on it.
    const bool oneSeparator
        = !shape.separators.isEmpty() && shape.separators.count(shape.separators.at(0)) == shape.separators.size();
    if (oneSeparator && shape.separators.at(0) == QLatin1Char('.') && shape.groups.size() == 4)
        return true;
    if (shape.plus || shape.parenthesis)
        return false;
    // 2024-01-15, 15.01.2024, 01/15/2024, with or without a time after them.
    if (shape.groups.size() >= 3 && shape.separators.at(0) == shape.separators.at(1)
        && shape.separators.at(0) != QLatin1Char(' ')) {
        // Only the first two separators and three groups are compared, so "2024-01-15 10" with
        // groups 4, 2, 2, 2 is still a date.
        const int a = shape.groups.at(0), b = shape.groups.at(1), c = shape.groups.at(2);
        if ((a == 4 && b <= 2 && c <= 2) || (a <= 2 && b <= 2 && c == 4))
            return true;
    }
    // Every group after the first must have three digits: "1 234 567" gives 1, 3, 3 and counts as
    // an amount. Hyphens are exempt, since amounts are not grouped with them.
    bool thousands = shape.groups.size() >= 2;
    for (int i = 1; i < shape.groups.size(); ++i)
        thousands = thousands && shape.groups.at(i) == 3;
    return thousands && oneSeparator && shape.separators.at(0) != QLatin1Char('-');
}

} // namespace

void findEmailAddresses(QStringView line, QList<LineMatch> &found)
{
    line = capped(line);
    for (qsizetype at = line.indexOf(QLatin1Char('@')); at >= 0; at = line.indexOf(QLatin1Char('@'), at + 1)) {
        // The local part is at most 64 characters: a longer run before the @ is no address.
        qsizetype start = at;
        // Can step back 65 characters, one more than allowed, which is how the next test tells a
        // run that is too long from one of exactly 64.
        while (start > 0 && at - start <= 64 && isLocalPartChar(line.at(start - 1)))
            --start;
        if (at - start > 64)
            continue;
        while (start < at && line.at(start) == QLatin1Char('.'))
            ++start;
        qsizetype end = runEnd(line, at + 1, isDomainChar, 254);
        while (end > at + 1 && (line.at(end - 1) == QLatin1Char('.') || line.at(end - 1) == QLatin1Char('-')))
            --end;
        // Turns down an empty local part and domains such as "localhost", which has only one
        // label.
        if (start == at || !isDomain(line.mid(at + 1, end - at - 1)) || !endsToken(line, end))
            continue;
        found.append({ SensitiveKind::EmailAddress, Confidence::Certain, start, end });
    }
}

// Looks for a place where a number may start, lets readPhone measure it, then rates it by digit
// count, shape and any label before it.
void findPhoneNumbers(QStringView line, QList<LineMatch> &found)
{
    line = capped(line);
    qsizetype pos = 0;
    while (pos < line.size()) {
        const QChar c = line.at(pos);
        const bool opens = isDigit(c) || c == QLatin1Char('+') || c == QLatin1Char('(');
        // A number that continues a word, a decimal or a path is not a phone number of its own.
        const bool free = pos == 0
            || !(line.at(pos - 1).isLetterOrNumber() || line.at(pos - 1) == QLatin1Char('.')
                || line.at(pos - 1) == QLatin1Char('/') || line.at(pos - 1) == QLatin1Char('_')
                || line.at(pos - 1) == QLatin1Char('-') || line.at(pos - 1) == QLatin1Char('+'));
        if (!opens || !free) {
            ++pos;
            continue;
        }
        const PhoneShape shape = readPhone(line, pos);
        if (shape.groups.isEmpty()) {
            ++pos;
            continue;
        }
        const qsizetype end = shape.end;
        // readPhone may stop at its eighth group with a dot and more digits ahead; such a number
        // is not complete.
        const bool closed = endsToken(line, end)
            && !(end + 1 < line.size() && line.at(end) == QLatin1Char('.') && isDigit(line.at(end + 1)));
        std::optional<Confidence> confidence;
        if (closed && shape.digits >= 7 && shape.digits <= 15 && !looksLikeOtherNumber(shape)) {
            const bool labelled = followsOneOf(line, pos, kPhoneLabels);
            // From strong signs to weak: "+49 30 1234567" is likely by its plus, "(555) 123-4567"
            // by its parentheses and three groups. "030 1234567", with ten digits in two groups,
            // is only possible. A bare "5551234" without a label is not reported.
            if (shape.plus && shape.digits >= 8)
                confidence = Confidence::Likely;
            else if (shape.parenthesis && shape.groups.size() >= 3)
                confidence = Confidence::Likely;
            else if (labelled)
                confidence = Confidence::Likely;
            else if (shape.groups.size() >= 2 && shape.digits >= 9 && shape.digits <= 12 && shape.groups.at(1) >= 2)
                confidence = Confidence::Possible;
        }
        if (confidence)
            found.append({ SensitiveKind::PhoneNumber, *confidence, pos, end });
        // Goes on behind the whole number even when it was turned down, so that the later groups
        // of a date are not tried as numbers of their own.
        pos = std::max(end, pos + 1);
    }
}

} // namespace ivoreld
