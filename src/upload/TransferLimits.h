#pragma once

#include <QObject>
#include <QString>

class QNetworkReply;
class QTimer;

namespace ivoreld
{

// Why an answer was cut short by the program itself, in words a user may read after
// "Could not reach ...: ".
QString answerTooSlowText();
QString answerTooLargeText();

// Holds a reply to an overall deadline and a largest answer. The framework's transfer time-out
// starts again with every byte, so a server that trickles, or sends without end, would otherwise
// keep a request open and its memory growing for ever. Lives as a child of the reply.
class ReplyLimits : public QObject
{
    Q_OBJECT

public:
    static void apply(QNetworkReply *reply, qint64 maxAnswerBytes, int deadlineMs);
    // Why the reply was aborted by its limits; empty when it was not.
    static QString abortReason(const QNetworkReply *reply);

private:
    ReplyLimits(QNetworkReply *reply, qint64 maxAnswerBytes, int deadlineMs);
    void abortWith(const QString &reason);

    QNetworkReply *m_reply;
    QTimer *m_deadline;
    QString m_reason;
};

} // namespace ivoreld
