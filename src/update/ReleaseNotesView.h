#pragma once

#include <QTextBrowser>

namespace ivoreld
{

// Release notes from an update manifest, shown as formatted text and nothing more. The notes come
// from a server, and rich text may refer to images, style sheets and further pages: a reference
// to a local file would have the view read it (a device without end, a pipe that blocks the
// program), so nothing a reference names is ever loaded. Images show as their description, raw
// HTML is not taken, and a click on a link opens only a web address, in the user's browser.
class ReleaseNotesView : public QTextBrowser
{
    Q_OBJECT

public:
    explicit ReleaseNotesView(QWidget *parent = nullptr);

    // Shows the notes, written in Markdown.
    void setNotes(const QString &markdown);

    QVariant loadResource(int type, const QUrl &name) override;
};

} // namespace ivoreld
