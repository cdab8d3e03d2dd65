// Payment card numbers and international bank account numbers: both carry a checksum, which tells
// them from the many other long numbers on a screen.
#include <QList>
#include <QString>
#include <optional>

#include "redact/Detectors.h"
#include "redact/ScanText.h"

namespace ivoreld
{

using namespace scan;

namespace
{

// One unbroken run of digits at [start, end) in the line. Each character adds one digit, so
// digits.size() equals end - start.
struct DigitGroup {
    qsizetype start = 0;
    qsizetype end = 0;
    // The digits as read, misread letters taken for the digits they stand for.
    QString digits;
    // Set when a letter was taken for a digit; it lowers an otherwise certain card match to
    // Likely.
    bool misread = false;
};

// A group of digits among which a recognizer may have put an O for a 0 or an l for a 1; at least
// two real digits, so that words are not read as numbers.
std::optional<DigitGroup> readDigitGroup(QStringView line, qsizetype pos)
{
    DigitGroup group;
    group.start = pos;
    int real = 0;
    // The cap of 20 is one more than the 19 digits findCardNumbers accepts, so an overlong run is
    // not cut down to a length that fits.
    while (pos < line.size() && pos - group.start < 20) {
        const QChar c = line.at(pos);
        const QChar digit = readAsDigit(c);
        if (!isDigit(digit))
            break;
        real += isDigit(c) ? 1 : 0;
        group.misread = group.misread || !isDigit(c);
        group.digits.append(digit);
        ++pos;
    }
    group.end = pos;
    // At least seven in ten characters must be real digits: "4O12" has three of four and passes
    // (30 against 28), "1O2l" has two of four and fails (20 against 28).
    if (group.digits.isEmpty() || real < 2 || real * 10 < group.digits.size() * 7 || !endsToken(line, pos))
        return std::nullopt;
    return group;
}

// Works from the right and doubles every second digit, so the result does not depend on the length
// being odd or even. For "59" the 9 counts as it is and the 5 becomes 10, then 1; the sum 10
// passes. Expects only the characters 0 to 9.
bool passesLuhn(const QString &digits)
{
    int sum = 0;
    bool twice = false;
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        int d = digits.at(i).unicode() - '0';
        if (twice) {
            d *= 2;
            if (d > 9)
                d -= 9;
        }
        sum += d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

// The number ranges and lengths the card networks issue.
bool isIssuedShape(const QString &digits)
{
    const qsizetype length = digits.size();
    // Reads the leading digits as a number so that ranges can be compared. The caller passes at
    // least 13 digits, so four are there to read. With 16 digits, 2720 is inside the second range,
    // while 2721 fits no rule and gives false.
    auto prefix = [&](int size) { return digits.left(size).toInt(); };
    if (digits.startsWith(QLatin1Char('4')))
        return length == 13 || length == 16 || length == 19;
    if ((prefix(2) >= 51 && prefix(2) <= 55) || (prefix(4) >= 2221 && prefix(4) <= 2720))
        return length == 16;
    if (prefix(2) == 34 || prefix(2) == 37)
        return length == 15;
    const bool long16to19 = length >= 16 && length <= 19;
    if (prefix(4) == 6011 || (prefix(3) >= 644 && prefix(3) <= 649) || prefix(2) == 65 || prefix(2) == 62)
        return long16to19;
    if (prefix(4) >= 3528 && prefix(4) <= 3589)
        return long16to19;
    if ((prefix(3) >= 300 && prefix(3) <= 305) || prefix(2) == 36 || prefix(2) == 38 || prefix(2) == 39)
        return length >= 14 && length <= 19;
    return false;
}

// Printed card numbers are one run, groups of four, or four-six-five (or four).
bool isCardGrouping(const QList<DigitGroup> &groups, qsizetype first, qsizetype last)
{
    const qsizetype count = last - first + 1;
    if (count == 1)
        return true;
    // A middle group of six would fail the loop below, so this layout is accepted first.
    if (count == 3 && groups.at(first).digits.size() == 4 && groups.at(first + 1).digits.size() == 6)
        return true;
    for (qsizetype i = first; i <= last; ++i) {
        const qsizetype size = groups.at(i).digits.size();
        // Only the last group may be shorter than four, as in 4-4-4-4-3 for 19 digits.
        if (size != 4 && !(i == last && size >= 1 && size < 4))
            return false;
    }
    return true;
}

// Takes the remainder of a very long number one character at a time, so the number itself never
// has to fit an integer. A letter counts as two digits, A as 10 up to Z as 35, hence the factor
// 100: remainder 5 followed by B gives 511 % 97 = 26. Expects only ASCII letters and digits.
struct Mod97 {
    int remainder = 0;
    void add(QChar c)
    {
        if (isDigit(c))
            remainder = (remainder * 10 + (c.unicode() - '0')) % 97;
        else
            remainder = (remainder * 100 + (c.toUpper().unicode() - 'A' + 10)) % 97;
    }
};

struct IbanCountry {
    // Two letters and the terminating zero, which QLatin1String needs to find the end.
    char code[3];
    int length;
};

// The lengths of the countries that issue IBANs most often seen.
constexpr IbanCountry kIbanCountries[] = { { "AD", 24 }, { "AE", 23 }, { "AL", 28 }, { "AT", 20 }, { "AZ", 28 },
    { "BA", 20 }, { "BE", 16 }, { "BG", 22 }, { "BH", 22 }, { "BR", 29 }, { "CH", 21 }, { "CR", 22 }, { "CY", 28 },
    { "CZ", 24 }, { "DE", 22 }, { "DK", 18 }, { "DO", 28 }, { "EE", 20 }, { "EG", 29 }, { "ES", 24 }, { "FI", 18 },
    { "FO", 18 }, { "FR", 27 }, { "GB", 22 }, { "GE", 22 }, { "GI", 23 }, { "GL", 18 }, { "GR", 27 }, { "GT", 28 },
    { "HR", 21 }, { "HU", 28 }, { "IE", 22 }, { "IL", 23 }, { "IS", 26 }, { "IT", 27 }, { "JO", 30 }, { "KW", 30 },
    { "KZ", 20 }, { "LB", 28 }, { "LI", 21 }, { "LT", 20 }, { "LU", 20 }, { "LV", 21 }, { "MC", 27 }, { "MD", 24 },
    { "ME", 22 }, { "MK", 19 }, { "MR", 27 }, { "MT", 31 }, { "MU", 30 }, { "NL", 18 }, { "NO", 15 }, { "PK", 24 },
    { "PL", 28 }, { "PS", 29 }, { "PT", 25 }, { "QA", 29 }, { "RO", 24 }, { "RS", 22 }, { "SA", 24 }, { "SE", 24 },
    { "SI", 19 }, { "SK", 24 }, { "SM", 27 }, { "TN", 24 }, { "TR", 26 }, { "UA", 29 }, { "VG", 24 }, { "XK", 20 } };

// Returns 0 for a country that is not in the table, and findIbans then drops the candidate. Case
// is ignored here, as it is in Mod97.
int ibanLength(QStringView country)
{
    for (const IbanCountry &entry : kIbanCountries) {
        if (country.compare(QLatin1String(entry.code), Qt::CaseInsensitive) == 0)
            return entry.length;
    }
    return 0;
}

// The IBAN check is defined with the country code and check digits moved to the end, so the first
// four characters are added last. A valid number leaves remainder 1.
bool ibanChecks(const QString &compact)
{
    Mod97 mod;
    for (qsizetype i = 4; i < compact.size(); ++i)
        mod.add(compact.at(i));
    for (qsizetype i = 0; i < 4; ++i)
        mod.add(compact.at(i));
    return mod.remainder == 1;
}

} // namespace

// Collects neighbouring digit groups, tries each run of whole groups as a card number and reports
// at most one match per collection. Trying every start and end lets a card be found with other
// numbers beside it.
void findCardNumbers(QStringView line, QList<LineMatch> &found)
{
    line = capped(line);
    qsizetype pos = 0;
    while (pos < line.size()) {
        // A number is not begun in the middle of a word, a decimal or a dashed sequence.
        const bool free = pos == 0
            || !(line.at(pos - 1).isLetterOrNumber() || line.at(pos - 1) == QLatin1Char('.')
                || line.at(pos - 1) == QLatin1Char('-'));
        if (!free || !isDigit(readAsDigit(line.at(pos)))) {
            ++pos;
            continue;
        }
        // The groups that follow, one separator (a space or a dash) apart.
        QList<DigitGroup> groups;
        qsizetype next = pos;
        // Nineteen digits in fours take five groups; the further ones leave room for unrelated
        // numbers before the card.
        while (groups.size() < 8) {
            std::optional<DigitGroup> group = readDigitGroup(line, next);
            if (!group)
                break;
            groups.append(*group);
            next = group->end;
            if (next + 1 >= line.size() || (line.at(next) != QLatin1Char(' ') && line.at(next) != QLatin1Char('-')))
                break;
            ++next;
        }
        if (groups.isEmpty()) {
            // A word can get here because its first letter reads as a digit; the rest of it is
            // skipped too.
            pos = runEnd(line, pos, [](QChar c) { return c.isLetterOrNumber(); });
            continue;
        }
        // The best run of whole groups: an issued shape before a mere checksum, longer before shorter.
        std::optional<LineMatch> best;
        for (qsizetype first = 0; first < groups.size(); ++first) {
            QString digits;
            bool misread = false;
            for (qsizetype last = first; last < groups.size() && digits.size() <= 19; ++last) {
                digits += groups.at(last).digits;
                misread = misread || groups.at(last).misread;
                // Continues rather than breaks, since a run that is too short or fails the
                // checksum may pass with the next group added. One repeated digit is refused
                // because sixteen zeros, for one, sum to 0 and pass Luhn.
                if (digits.size() < 13 || digits.size() > 19 || !isCardGrouping(groups, first, last)
                    || !passesLuhn(digits) || digits.count(digits.at(0)) == digits.size())
                    continue;
                const Confidence confidence = !isIssuedShape(digits) ? Confidence::Possible
                    : misread                                        ? Confidence::Likely
                                                                     : Confidence::Certain;
                const LineMatch match { SensitiveKind::CardNumber, confidence, groups.at(first).start,
                    groups.at(last).end };
                // Counts on Possible, Likely and Certain comparing in rising order. On a full tie
                // the earlier run stays.
                if (!best || confidence > best->confidence
                    || (confidence == best->confidence && match.end - match.start > best->end - best->start))
                    best = match;
            }
        }
        if (best) {
            found.append(*best);
            // Resumes right behind the match, so a second card after a space is still found.
            pos = best->end;
        } else {
            pos = groups.last().end;
        }
    }
}

void findIbans(QStringView line, QList<LineMatch> &found)
{
    line = capped(line);
    // The bound keeps the reads up to pos + 3 inside the line and leaves at least one character
    // for the account part.
    for (qsizetype pos = 0; pos + 4 < line.size(); ++pos) {
        if (!isLetter(line.at(pos)) || !isLetter(line.at(pos + 1)) || !startsToken(line, pos))
            continue;
        const int length = ibanLength(line.mid(pos, 2));
        const QChar check1 = readAsDigit(line.at(pos + 2));
        const QChar check2 = readAsDigit(line.at(pos + 3));
        if (length == 0 || !isDigit(check1) || !isDigit(check2))
            continue;
        // Characters up to the country's length, single spaces between groups left out.
        QString compact = line.mid(pos, 2).toString() + check1 + check2;
        bool misread = check1 != line.at(pos + 2) || check2 != line.at(pos + 3);
        qsizetype end = pos + 4;
        while (compact.size() < length && end < line.size()) {
            const QChar c = line.at(end);
            // Skipped spaces move end but do not count towards the length: 22 characters in groups
            // of four cover 27 positions. Two spaces in a row end the number.
            if (c == QLatin1Char(' ') && end + 1 < line.size() && isAlnum(line.at(end + 1))) {
                ++end;
                continue;
            }
            if (!isAlnum(c))
                break;
            compact.append(c);
            ++end;
        }
        if (compact.size() != length || !endsToken(line, end))
            continue;
        if (!ibanChecks(compact)) {
            // Read again with O and l as the digits they often are in an account number.
            QString reread = compact.left(4);
            for (qsizetype i = 4; i < compact.size(); ++i)
                reread.append(readAsDigit(compact.at(i)));
            // This comes second because account parts can hold genuine letters, which the
            // rereading could spoil. If nothing changed, the checksum would only fail again.
            if (reread == compact || !ibanChecks(reread))
                continue;
            misread = true;
        }
        found.append({ SensitiveKind::Iban, misread ? Confidence::Likely : Confidence::Certain, pos, end });
        // The loop's own increment then lands on end.
        pos = end - 1;
    }
}

} // namespace ivoreld
