#pragma once

#include <QImage>
#include <QList>
#include <QPair>
#include <QStringList>

#include "app/Application.h"

namespace ivoreld::test
{

// The application controller with its ends recorded: what a capture hands to delivery or to
// the editor, and what it tells the user. Everything before those ends is the real thing.
class RecordingApplication : public Application
{
public:
    struct Delivery {
        QImage image;
        OutputAction action;
    };

    QList<Delivery> delivered;
    QList<annotate::EditableImage> edited;
    QList<QPair<QString, QString>> notices;
    QStringList errors;

protected:
    void deliver(const QImage &image, OutputAction action) override { delivered.append({ image, action }); }
    void openEditor(const annotate::EditableImage &image) override { edited.append(image); }
    void notify(const QString &title, const QString &text, std::function<void()>) override
    {
        notices.append({ title, text });
    }
    void notifyError(const QString &text) override { errors.append(text); }
};

} // namespace ivoreld::test
