#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTest>

#include "upload/Sha256.h"

using namespace ivoreld;

// The digest that every upload's payload hash rests on, checked against published values and the
// framework's own implementation at every length around the 64-byte block and padding limits.
class tst_Sha256 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void publishedDigests_data();
    void publishedDigests();
    void agreesWithTheFrameworkAtEveryLength();
    void largeBody();
    void inPieces();
};

void tst_Sha256::publishedDigests_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty") << QByteArray()
                           << QByteArrayLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    QTest::newRow("abc") << QByteArrayLiteral("abc")
                         << QByteArrayLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    QTest::newRow("two blocks") << QByteArrayLiteral("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                << QByteArrayLiteral(
                                       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    QTest::newRow("a million a") << QByteArray(
        1000000, 'a') << QByteArrayLiteral("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

void tst_Sha256::publishedDigests()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);
    QCOMPARE(s3::sha256(data).toHex(), expected);
}

void tst_Sha256::agreesWithTheFrameworkAtEveryLength()
{
    QRandomGenerator generator(7);
    for (int length = 0; length <= 260; ++length) {
        QByteArray data(length, Qt::Uninitialized);
        for (char &byte : data)
            byte = static_cast<char>(generator.bounded(256));
        QCOMPARE(s3::sha256(data), QCryptographicHash::hash(data, QCryptographicHash::Sha256));
    }
}

void tst_Sha256::largeBody()
{
    QByteArray data(5 * 1000 * 1000 + 17, Qt::Uninitialized);
    QRandomGenerator generator(11);
    for (char &byte : data)
        byte = static_cast<char>(generator.bounded(256));
    QCOMPARE(s3::sha256(data), QCryptographicHash::hash(data, QCryptographicHash::Sha256));
}

// A download is hashed as it arrives, in pieces of whatever sizes the network hands over: every
// way of cutting the same bytes gives the digest of the whole.
void tst_Sha256::inPieces()
{
    QByteArray data(100 * 1000 + 3, Qt::Uninitialized);
    QRandomGenerator generator(13);
    for (char &byte : data)
        byte = static_cast<char>(generator.bounded(256));
    const QByteArray whole = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    for (const int pieceSize : { 1, 3, 63, 64, 65, 127, 4096, 65537 }) {
        s3::Sha256Stream stream;
        for (qsizetype at = 0; at < data.size(); at += pieceSize)
            stream.addData(data.mid(at, pieceSize));
        QCOMPARE(stream.result(), whole);
        // The digest can be read without disturbing what follows.
        stream.addData("x", 1);
        QCOMPARE(stream.result(), QCryptographicHash::hash(QByteArray(data + 'x'), QCryptographicHash::Sha256));
        stream.reset();
        QCOMPARE(stream.result(), QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256));
    }
    // Random cuts, including empty pieces.
    s3::Sha256Stream stream;
    for (qsizetype at = 0; at < data.size();) {
        const qsizetype size = std::min<qsizetype>(generator.bounded(200), data.size() - at);
        stream.addData(data.constData() + at, size);
        at += size;
    }
    QCOMPARE(stream.result(), whole);
}

QTEST_GUILESS_MAIN(tst_Sha256)
#include "tst_Sha256.moc"
