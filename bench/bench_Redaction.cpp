// Sensitive-text detection over the word boxes a 1920×1080 screenshot gives: about 2,000 words on
// 100 lines of interface text, a terminal, a log and code, with a few secrets among them. Goal:
// under 20 ms, so that checking before an upload adds nothing a user notices to recognition.
#include <QList>
#include <QStringList>

#include "annotate/Document.h"
#include "annotate/ToolController.h"
#include "redact/RedactionProposals.h"
#include "redact/SensitiveText.h"
#include "support/FakeSecrets.h"
#include "text/TextLayout.h"
#include <benchmark/benchmark.h>

using namespace ivoreld;

namespace
{

constexpr int kLines = 100;
constexpr int kWordsPerLine = 20;
constexpr int kCharWidth = 7;
constexpr int kLineHeight = 10;

QStringList screenLines()
{
    const QStringList ordinary {
        QStringLiteral("File Edit View Selection Go Run Terminal Help Window Tools Preferences About"),
        QStringLiteral(
            "2024-01-15 10:30:45.123 INFO [main] Started application in 412 ms (process 48211) on host build-07"),
        QStringLiteral("$ git log --oneline -n 5 && make -j4 install PREFIX=/usr/local DESTDIR=/tmp/stage VERBOSE=1"),
        QStringLiteral("for (int i = 0; i < count; ++i) { total += values[i] * weights[i]; } return total / count;"),
        QStringLiteral(
            "The quick brown fox jumps over 12 lazy dogs while the meeting moves to Thursday at 10:30 sharp."),
        QStringLiteral("Name Size Modified Type Screenshot_2024-01-15_10-30-45.png 1.2 MB Yesterday PNG image"),
        QStringLiteral("CPU 45% RAM 3.2 GB Swap 0.0 GB Uptime 3:14:07 Load 0.52 0.61 0.58 Tasks 312 running 2"),
        QStringLiteral("/home/dev/src/project/src/redact/LabelDetector.cpp:42:17: warning: unused variable 'label'"),
        QStringLiteral("commit 3f9a2c1 (HEAD -> main, origin/main) Merge branch 'feature/upload-check' into main"),
        QStringLiteral("Inbox (42) Drafts Sent Archive Spam Trash Labels Work Personal Travel Receipts Newsletters"),
    };
    const QStringList secrets {
        QStringLiteral("aws_access_key_id = ") + test::fakeAccessKeyId() + QStringLiteral(" region = eu-central-1"),
        QStringLiteral("aws_secret_access_key = ") + test::fakeAccessKeySecret(),
        QStringLiteral("From: Jane Doe <jane.doe@example.org> To: ops-team@example.com Subject: keys for staging"),
        QStringLiteral("export GITHUB_TOKEN=") + test::fakeHostingToken(),
        QStringLiteral("Card 4071 6202 1832 2007 exp 12/27 IBAN DE83 6535 3704 5459 6753 14 phone +49 30 1234567"),
    };
    // About 20 words a line, as a full-width line of a 1920-pixel screen holds.
    QStringList lines;
    for (int i = 0; i < kLines; ++i) {
        QStringList words = (i % 20 == 7 ? secrets.at((i / 20) % secrets.size()) : ordinary.at(i % ordinary.size()))
                                .split(QLatin1Char(' '));
        const QStringList more = ordinary.at((i + 3) % ordinary.size()).split(QLatin1Char(' '));
        for (int j = 0; words.size() < kWordsPerLine && j < more.size(); ++j)
            words.append(more.at(j));
        lines.append(words.join(QLatin1Char(' ')));
    }
    return lines;
}

QList<TextParagraph> screenLayout()
{
    QList<TextParagraph> paragraphs;
    const QStringList lines = screenLines();
    for (int i = 0; i < lines.size(); ++i) {
        if (i % 10 == 0)
            paragraphs.append(TextParagraph {});
        TextLine line;
        int x = 12;
        const int y = 8 + i * kLineHeight;
        for (const QString &word : lines.at(i).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QRect box(x, y, kCharWidth * int(word.size()), kLineHeight - 2);
            line.words.append(TextWord { word, box, 90 });
            line.box = line.box.united(box);
            x += kCharWidth * int(word.size() + 1);
        }
        paragraphs.last().lines.append(line);
        paragraphs.last().box = paragraphs.last().box.united(line.box);
    }
    return paragraphs;
}

void BM_FindSensitiveOnScreen(benchmark::State &state)
{
    const QList<TextParagraph> layout = screenLayout();
    qsizetype words = 0;
    for (const TextParagraph &paragraph : layout) {
        for (const TextLine &line : paragraph.lines)
            words += line.words.size();
    }
    qsizetype findings = 0;
    for (auto _ : state) {
        const QList<Finding> found = findSensitive(layout);
        findings = found.size();
        benchmark::DoNotOptimize(found.constData());
    }
    state.counters["words"] = double(words);
    state.counters["findings"] = double(findings);
}
BENCHMARK(BM_FindSensitiveOnScreen)->Unit(benchmark::kMillisecond);

// What Redact adds once the screen is read: the findings made into proposals, those within a
// selection offered, and the click on one hit-tested, as the overlay does when asked.
void BM_ProposalsOnScreen(benchmark::State &state)
{
    const QList<Finding> findings = findSensitive(screenLayout());
    annotate::Document document;
    annotate::ToolController tools(&document);
    RedactionProposals proposals(&tools);
    for (auto _ : state) {
        proposals.setFindings(findings, QPointF(), 1);
        proposals.show(QRectF(0, 0, 1920, 1080));
        benchmark::DoNotOptimize(proposals.offered().size());
        benchmark::DoNotOptimize(proposals.proposalAt(QPointF(500, 500), 4));
    }
    state.counters["proposals"] = double(proposals.offered().size());
}
BENCHMARK(BM_ProposalsOnScreen)->Unit(benchmark::kMillisecond);

// The worst a line can be: as long as detectors read, full of what makes scanners look around.
void BM_FindInAdversarialLine(benchmark::State &state)
{
    const QString line = QStringLiteral("a@1.2:").repeated(680);
    for (auto _ : state)
        benchmark::DoNotOptimize(findInLine(line).size());
}
BENCHMARK(BM_FindInAdversarialLine)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
