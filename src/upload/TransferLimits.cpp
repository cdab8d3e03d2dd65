/*
 * Watches a reply from a child object and aborts it when the deadline passes or too much arrives,
 * keeping the reason so that the finished handler can tell such an abort from a network failure.
 */
#include "upload/TransferLimits.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QTimer>

namespace ivoreld
{

QString answerTooSlowText()
{
    return QCoreApplication::translate("TransferLimits", "The server took too long to answer.");
}

QString answerTooLargeText()
{
    return QCoreApplication::translate("TransferLimits", "The server's answer is too large.");
}

void ReplyLimits::apply(QNetworkReply *reply, qint64 maxAnswerBytes, int deadlineMs)
{
    new ReplyLimits(reply, maxAnswerBytes, deadlineMs);
}

QString ReplyLimits::abortReason(const QNetworkReply *reply)
{
    const auto *limits = reply->findChild<ReplyLimits *>(QString(), Qt::FindDirectChildrenOnly);
    return limits ? limits->m_reason : QString();
}

ReplyLimits::ReplyLimits(QNetworkReply *reply, qint64 maxAnswerBytes, int deadlineMs)
    : QObject(reply)
    , m_reply(reply)
    , m_deadline(new QTimer(this))
{
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] { abortWith(answerTooSlowText()); });
    m_deadline->start(deadlineMs);
    connect(reply, &QNetworkReply::finished, m_deadline, &QTimer::stop);
    connect(reply, &QNetworkReply::downloadProgress, this, [this, maxAnswerBytes](qint64 received, qint64) {
        // An answer of exactly maxAnswerBytes is still accepted.
        if (received > maxAnswerBytes)
            abortWith(answerTooLargeText());
    });
}

void ReplyLimits::abortWith(const QString &reason)
{
    // The first reason stands, and a reply that has finished is left alone.
    if (m_reply->isFinished() || !m_reason.isEmpty())
        return;
    // Must be set before abort(), which emits finished(): the handlers ask for the reason there.
    m_reason = reason;
    m_reply->abort();
}

} // namespace ivoreld
