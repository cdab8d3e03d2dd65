#include "update/ReleaseNotesView.h"

#include <QDesktopServices>
#include <QImage>
#include <QList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

namespace ivoreld
{

namespace
{

// The rich-text engine asks its document for every image and style sheet it meets; this one has
// none to give. (The framework's own would read local files and data addresses.) An image gets an
// empty picture rather than nothing: for nothing, the engine reads a plain path itself.
class InertDocument : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl &) override
    {
        if (type != QTextDocument::ImageResource)
            return QVariant();
        QImage blank(1, 1, QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        return blank;
    }
};

// Each image becomes its description in brackets, so that the notes read as they were written.
void replaceImagesWithText(QTextDocument *document)
{
    QList<QTextFragment> images;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat())
                images.append(it.fragment());
        }
    }
    // From the end, so that the positions of those still to do stay where they were.
    for (auto it = images.crbegin(); it != images.crend(); ++it) {
        const QTextImageFormat image = it->charFormat().toImageFormat();
        const QString description = image.stringProperty(QTextFormat::ImageAltText).trimmed();
        QTextCharFormat plain;
        plain.setFontWeight(image.fontWeight());
        plain.setFontItalic(image.fontItalic());
        QTextCursor cursor(document);
        cursor.setPosition(it->position());
        cursor.setPosition(it->position() + it->length(), QTextCursor::KeepAnchor);
        cursor.insertText(
            QLatin1Char('[') + (description.isEmpty() ? ReleaseNotesView::tr("image") : description) + QLatin1Char(']'),
            plain);
    }
}

} // namespace

ReleaseNotesView::ReleaseNotesView(QWidget *parent)
    : QTextBrowser(parent)
{
    setDocument(new InertDocument(this));
    // A link is never followed inside the view (that would load what it names) and only a web
    // address goes on to the browser.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
            QDesktopServices::openUrl(url);
    });
}

void ReleaseNotesView::setNotes(const QString &markdown)
{
    // Raw HTML could bring style sheets to fetch and elements the notes have no use for.
    document()->setMarkdown(markdown,
        QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML));
    replaceImagesWithText(document());
}

QVariant ReleaseNotesView::loadResource(int, const QUrl &)
{
    return QVariant();
}

} // namespace ivoreld
