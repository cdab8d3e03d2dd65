/*
 * Checks how HttpResponseParser turns raw bytes into a status, headers, a body and an error text.
 * Most cases are rows of one data table; answers() runs each row with the input whole, in single
 * bytes and in pieces of seven, then ends the connection with finish(). The expected state is
 * given both before and after that end, because some answers become complete, or fail, only when
 * the connection closes. Two separate tests cover interim answers and bodies longer than the
 * parser keeps.
 */
#include <QTest>

#include "upload/HttpResponseParser.h"

using namespace ivoreld;
using State = HttpResponseParser::State;

// Lets State be a column type, since addColumn and QFETCH go through Qt's meta-type system. The
// macro belongs outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(ivoreld::HttpResponseParser::State)

// Reading HTTP answers as a connection delivers them: every framing a server may use, the answers
// that must be refused, and the same result whether the bytes come at once or one at a time.
class tst_HttpResponseParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answers_data();
    void answers();
    void interimAnswersLeaveNoTrace();
    void longBodiesAreCutButStillFramed();
};

namespace
{

// These texts are shared by several rows and compared in full with errorString, so a change of
// wording in the parser has to be made here too.
const QString kNotHttp = QStringLiteral("The server's answer is not HTTP.");
const QString kBadLength = QStringLiteral("The server's answer has an invalid length.");
const QString kBadChunk = QStringLiteral("The server's answer has a malformed chunk.");
const QString kCutShort = QStringLiteral("The server closed the connection before its answer was complete.");

} // namespace

void tst_HttpResponseParser::answers_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<State>("beforeClose"); // once every byte is fed
    QTest::addColumn<State>("afterClose"); // once the connection has also ended
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");

    QTest::newRow("content length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
                                    << State::Complete << State::Complete << 200 << QByteArray("hello") << QString();
    // The body ends after the two announced bytes. The second answer behind it must change neither
    // status nor body, even when it arrives in later calls of feed().
    QTest::newRow("bytes after the body are not part of it")
        << QByteArray("HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\n\r\nhiHTTP/1.1 200 OK\r\n\r\n") << State::Complete
        << State::Complete << 403 << QByteArray("hi") << QString();
    // Sizes 5 and 6 give "hello" and " world", 11 bytes once joined. The extension after the
    // semicolon and the trailer after the zero-size chunk are read past and stay out of the body.
    QTest::newRow("chunked, with extensions and trailers")
        << QByteArray("HTTP/1.1 403 Forbidden\r\nTransfer-Encoding: chunked\r\n\r\n5;name=value\r\nhello\r\n"
                      "6\r\n world\r\n0\r\nX-Checksum: 1\r\n\r\n")
        << State::Complete << State::Complete << 403 << QByteArray("hello world") << QString();
    // Waiting for 100 bytes would leave this Incomplete. The last coding decides, whatever its
    // letter case, and the size A is hexadecimal for 10.
    QTest::newRow("chunked wins over a length")
        << QByteArray("HTTP/1.1 500 Oops\r\nContent-Length: 100\r\nTransfer-Encoding: gzip, CHUNKED\r\n\r\n"
                      "A\r\n0123456789\r\n0\r\n\r\n")
        << State::Complete << State::Complete << 500 << QByteArray("0123456789") << QString();
    // With neither a length nor chunks, nothing in the bytes marks the end of the body, so it
    // takes finish() to turn Incomplete into Complete.
    QTest::newRow("body until the connection ends")
        << QByteArray("HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\n\r\nupstream down") << State::Incomplete
        << State::Complete << 502 << QByteArray("upstream down") << QString();
    // Chunked is not the last coding here, so the chunk size line is not interpreted and stays in
    // the body as plain bytes.
    QTest::newRow("another final coding runs to the end too")
        << QByteArray("HTTP/1.1 400 Bad\r\nTransfer-Encoding: chunked, br\r\n\r\n5\r\nabc") << State::Incomplete
        << State::Complete << 400 << QByteArray("5\r\nabc") << QString();
    // A 204 has no body by definition, so it is complete at the blank line and does not wait for
    // the close as the 502 above does.
    QTest::newRow("no content needs no length")
        << QByteArray("HTTP/1.1 204 No Content\r\nx-amz-request-id: 1\r\n\r\n") << State::Complete << State::Complete
        << 204 << QByteArray() << QString();
    QTest::newRow("interim answers are skipped")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
                      "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok")
        << State::Complete << State::Complete << 201 << QByteArray("ok") << QString();
    QTest::newRow("bare line feeds, HTTP/1.0, no reason")
        << QByteArray("\r\nHTTP/1.0 404\nContent-Length: 3\n\nabc") << State::Complete << State::Complete << 404
        << QByteArray("abc") << QString();
    QTest::newRow("repeated equal lengths")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\ncontent-length: 3\r\n\r\nabc") << State::Complete
        << State::Complete << 200 << QByteArray("abc") << QString();

    QTest::newRow("not HTTP at all") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << State::Failed << State::Failed << 0
                                     << QByteArray() << kNotHttp;
    QTest::newRow("status out of range") << QByteArray("HTTP/1.1 999 Nine\r\n\r\n") << State::Failed << State::Failed
                                         << 0 << QByteArray() << kNotHttp;
    QTest::newRow("status not a number") << QByteArray("HTTP/1.1 2x0 OK\r\n\r\n") << State::Failed << State::Failed << 0
                                         << QByteArray() << kNotHttp;
    QTest::newRow("header without a name") << QByteArray("HTTP/1.1 200 OK\r\n: value\r\n\r\n") << State::Failed
                                           << State::Failed << 0 << QByteArray() << kNotHttp;
    // The status line itself is fine, yet the expected status is 0: it counts only once the whole
    // header section has been accepted.
    QTest::newRow("conflicting lengths") << QByteArray(
        "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd")
                                         << State::Failed << State::Failed << 0 << QByteArray() << kBadLength;
    QTest::newRow("negative length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n") << State::Failed
                                     << State::Failed << 0 << QByteArray() << kBadLength;
    // Here the header section was accepted before the error, so the status 200 stays beside the
    // message.
    QTest::newRow("malformed chunk size") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
                                          << State::Failed << State::Failed << 200 << QByteArray() << kBadChunk;
    // A line end must follow the three announced bytes, and X stands in its place. The abc already
    // taken remains in the body.
    QTest::newRow("chunk longer than announced")
        << QByteArray("HTTP/1.1 403 Forbidden\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n0\r\n\r\n")
        << State::Failed << State::Failed << 403 << QByteArray("abc") << kBadChunk;
    QTest::newRow("switching protocols") << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n")
                                         << State::Failed << State::Failed << 0 << QByteArray()
                                         << QStringLiteral("The server switched to another protocol.");
    QTest::newRow("closed before a byte") << QByteArray() << State::Incomplete << State::Failed << 0 << QByteArray()
                                          << QStringLiteral("The server closed the connection without answering.");
    QTest::newRow("closed in the headers") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << State::Incomplete
                                           << State::Failed << 0 << QByteArray() << kCutShort;
    // The status stands: a stored object stays stored even if the rest of the answer is lost.
    QTest::newRow("closed in the body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")
                                        << State::Incomplete << State::Failed << 200 << QByteArray("abc") << kCutShort;
    // The chunk is whole, but without a zero-size chunk the body has not ended, so a close at this
    // point is a failure and not a normal end.
    QTest::newRow("closed between chunks")
        << QByteArray("HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n") << State::Incomplete
        << State::Failed << 404 << QByteArray("abc") << kCutShort;

    // Many short lines exceed the limit on the whole section without any one line being long. Each
    // adds 22 bytes, so the loop stops at most 22 bytes above kMaxHeaderBytes.
    QByteArray manyHeaders = "HTTP/1.1 200 OK\r\n";
    while (manyHeaders.size() <= HttpResponseParser::kMaxHeaderBytes)
        manyHeaders += "X-Filler: 0123456789\r\n";
    QTest::newRow("header section too large") << manyHeaders + "\r\n"
                                              << State::Failed << State::Failed << 0 << QByteArray()
                                              << QStringLiteral("The server's answer has too many headers.");
    // No line feed ever comes, so the parser has to give up while the line is still unfinished
    // instead of buffering it without bound. The message differs from that of the row above.
    QTest::newRow("endless line") << QByteArray("HTTP/1.1 200 OK\r\nX: ")
            + QByteArray(HttpResponseParser::kMaxHeaderBytes + 1, 'a')
                                  << State::Failed << State::Failed << 0 << QByteArray()
                                  << QStringLiteral("The server's answer has an overlong line.");
}

void tst_HttpResponseParser::answers()
{
    QFETCH(QByteArray, input);
    QFETCH(State, beforeClose);
    QFETCH(State, afterClose);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);

    // Piece sizes 1 and 7 put the cuts inside line ends, size lines and bodies, so parser state
    // carried between calls is tested too. Twelve bytes in sevens, for example, arrive as 7 and
    // then 5.
    for (const qsizetype piece : { input.size(), qsizetype(1), qsizetype(7) }) {
        HttpResponseParser parser;
        State state = State::Incomplete;
        // The loop does not stop at Complete or Failed, so feed() must keep a final state when
        // more bytes follow. Empty input skips the loop and leaves the initial Incomplete, as its
        // row expects.
        for (qsizetype at = 0; at < input.size(); at += qMax<qsizetype>(piece, 1))
            state = parser.feed(QByteArrayView(input).sliced(at, qMin(piece, input.size() - at)));
        QCOMPARE(state, beforeClose);
        // Stands for the end of the connection. Answers already Complete or Failed must keep their
        // state, and state() must agree with the value returned.
        QCOMPARE(parser.finish(), afterClose);
        QCOMPARE(parser.state(), afterClose);
        QCOMPARE(parser.answer().status, status);
        QCOMPARE(parser.answer().body, body);
        QCOMPARE(parser.answer().errorString, error);
    }
}

void tst_HttpResponseParser::interimAnswersLeaveNoTrace()
{
    HttpResponseParser parser;
    QCOMPARE(parser.feed("HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\n"), State::Incomplete);
    // Content-Length 0 makes this complete at the blank line, with no need for finish().
    QCOMPARE(parser.feed("HTTP/1.1 307 Temporary Redirect\r\nlocation: https://elsewhere.example/k\r\n"
                         "Content-Length: 0\r\n\r\n"),
        State::Complete);
    QCOMPARE(parser.answer().status, 307);
    // Sent as "location" and asked for as "Location": the lookup ignores letter case.
    QCOMPARE(parser.answer().header("Location"), QByteArrayLiteral("https://elsewhere.example/k"));
    QVERIFY(parser.answer().header("X-Interim").isEmpty());
    // Just location and Content-Length. A header left over from the interim answer would make
    // three.
    QCOMPARE(parser.answer().headers.size(), 2);
}

// An answer's body is read for an error document; a long one is cut, but its end is still found.
void tst_HttpResponseParser::longBodiesAreCutButStillFramed()
{
    // Well past the limit and not a multiple of it, so the cut falls inside the data and much of
    // the body has to be counted without being kept.
    const qsizetype length = 3 * HttpResponseParser::kMaxKeptBody + 5;
    const QByteArray body(length, 'b');
    // The same body in both framings; the length is decimal in the header but hexadecimal as a
    // chunk size.
    const QByteArray framings[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n" + body,
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray::number(length, 16) + "\r\n" + body
            + "\r\n0\r\n\r\n",
    };
    for (const QByteArray &answer : framings) {
        HttpResponseParser parser;
        State state = State::Incomplete;
        for (qsizetype at = 0; at < answer.size(); at += 65536)
            state = parser.feed(QByteArrayView(answer).sliced(at, qMin<qsizetype>(65536, answer.size() - at)));
        // Complete without finish() shows that the dropped bytes were still counted up to the true
        // end.
        QCOMPARE(state, State::Complete);
        QCOMPARE(parser.answer().body, body.left(HttpResponseParser::kMaxKeptBody));
    }
}

// Runs on QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_HttpResponseParser)
#include "tst_HttpResponseParser.moc"
