/*
 * Pins down how the head of an HTTP request is parsed and where it ends in the bytes received. Two
 * data tables drive most of it: reads() parses each head and compares method, path, one looked-up
 * field and the body length, while finds() looks for the blank line that closes a head and checks
 * the size limit. Malformed input is expected to yield defaults, not an error: method GET, path
 * "/", no field and length 0. A separate test checks that parsed values do not depend on the
 * caller's buffer.
 */
#include "Http/RequestHead.h"
#include "support/TestMain.h"

#include <limits>
#include <optional>

using OptionalBytes = std::optional<QByteArray>;
// Lets the optional serve as a column type in the data table. It keeps a field that is absent
// apart from one whose value is empty.
Q_DECLARE_METATYPE(OptionalBytes)

class RequestHeadTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What a head says: its request line, one field looked up by name, and
    // the body length it declares.
    void reads_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<OptionalBytes>("key"); // the x-tessermoor-key field
        QTest::addColumn<qint64>("length");
        const OptionalBytes none;
        const QString get = QStringLiteral("GET");
        const QString root = QStringLiteral("/");
        const QString post = QStringLiteral("POST");
        const QString p = QStringLiteral("P");

        QTest::newRow("plain") << QByteArray("GET /api/status?t=1 HTTP/1.1\r\nX-Tessermoor-Key: k1\r\nHost: h")
                               << get << QStringLiteral("/api/status?t=1") << OptionalBytes("k1") << qint64(0);
        // With nothing to parse, the method falls back to GET and the path to "/". A lone method,
        // as in the next row, still gets the default path.
        QTest::newRow("empty") << QByteArray() << get << root << none << qint64(0);
        QTest::newRow("lone method") << QByteArray("DELETE") << QStringLiteral("DELETE") << root << none << qint64(0);
        // A line of spaces is not an empty line, so it is taken as the request line and yields the
        // defaults; the field after it is still read.
        QTest::newRow("request line of spaces") << QByteArray("   \r\nContent-Length: 3") << get << root << none
                                                << qint64(3);
        // The method keeps its case: "post" is not turned into "POST".
        QTest::newRow("runs of spaces, third piece ignored")
            << QByteArray("  post   /a  b c") << QStringLiteral("post") << QStringLiteral("/a") << none << qint64(0);
        QTest::newRow("empty lines skipped before the request line")
            << QByteArray("\r\n\r\nPUT /x\r\nx-tessermoor-key: k") << QStringLiteral("PUT") << QStringLiteral("/x")
            << OptionalBytes("k") << qint64(0);
        // The first line is always split as a request line, even when it looks like a field, so
        // the key lookup does not see it.
        QTest::newRow("no field on the request line")
            << QByteArray("x-tessermoor-key: k\r\nHost: h") << QStringLiteral("x-tessermoor-key:")
            << QStringLiteral("k") << none << qint64(0);
        // Blanks go from around both the name and the value, but the one inside "k 1" stays.
        QTest::newRow("first key wins, name in any case, value trimmed")
            << QByteArray("GET /\r\n\tX-TESSERMOOR-KEY\t: \tk 1\t \r\nx-tessermoor-key: k2") << get << root
            << OptionalBytes("k 1") << qint64(0);
        // A line that ends at its colon is passed over, so the second line supplies k2. In the
        // next row a single space after the colon is enough to make the field count, with an empty
        // value that hides k2.
        QTest::newRow("key with nothing after its colon is no field")
            << QByteArray("GET /\r\nx-tessermoor-key:\r\nx-tessermoor-key: k2") << get << root << OptionalBytes("k2")
            << qint64(0);
        QTest::newRow("key of blanks is an empty value")
            << QByteArray("GET /\r\nx-tessermoor-key: \r\nx-tessermoor-key: k2") << get << root << OptionalBytes("")
            << qint64(0);
        // Everything here is one line, cut at spaces only: the path piece keeps the LF and the
        // text up to the next space, and "k" is an ignored third piece.
        QTest::newRow("a bare LF does not end a line")
            << QByteArray("GET /\nx-tessermoor-key: k") << get << QStringLiteral("/\nx-tessermoor-key:") << none
            << qint64(0);

        QTest::newRow("no length") << QByteArray("POST / HTTP/1.1\r\nHost: x") << post << root << none << qint64(0);
        QTest::newRow("first length decides") << QByteArray("P\r\nContent-Length: 5\r\nContent-Length: 7") << p << root
                                              << none << qint64(5);
        // Unlike the key lookup, the length search includes the request line, so 6 is found before
        // 7.
        QTest::newRow("length on the request line counts")
            << QByteArray("Content-Length: 6\r\nContent-Length: 7") << QStringLiteral("Content-Length:")
            << QStringLiteral("6") << none << qint64(6);
        QTest::newRow("tabs trimmed") << QByteArray("P\r\n\tCONTENT-length\t:\t8\t") << p << root << none << qint64(8);
        QTest::newRow("leading colon skipped") << QByteArray("P\r\n:Content-Length: 9") << p << root << none
                                               << qint64(9);
        // What follows the first colon is ":9", which is not a number, so the length is 0.
        QTest::newRow("value with a colon") << QByteArray("P\r\nContent-Length::9") << p << root << none << qint64(0);
        // The same split as for the key: a line with nothing after the colon is skipped and 4
        // decides, while in the next row a blank value is the first match and gives 0.
        QTest::newRow("empty value is no line") << QByteArray("P\r\nContent-Length:\r\nContent-Length: 4") << p << root
                                                << none << qint64(4);
        QTest::newRow("blank value decides as 0") << QByteArray("P\r\nContent-Length: \r\nContent-Length: 4") << p
                                                  << root << none << qint64(0);
        QTest::newRow("plus sign") << QByteArray("P\r\nContent-Length: +6") << p << root << none << qint64(6);
        // The whole value has to be a number; the leading 12 is not used on its own.
        QTest::newRow("trailing letters") << QByteArray("P\r\nContent-Length: 12abc") << p << root << none
                                          << qint64(0);
        QTest::newRow("negative counts as none") << QByteArray("P\r\nContent-Length: -6") << p << root << none
                                                 << qint64(0);
        QTest::newRow("lone sign") << QByteArray("P\r\nContent-Length: -") << p << root << none << qint64(0);
        QTest::newRow("smallest counts as none") << QByteArray("P\r\nContent-Length: -9223372036854775808") << p
                                                 << root << none << qint64(0);
        // The largest qint64 is still accepted. One more, in the next row, does not fit and gives
        // 0; it neither wraps round nor stops at the maximum.
        QTest::newRow("largest") << QByteArray("P\r\nContent-Length: 9223372036854775807") << p << root << none
                                 << std::numeric_limits<qint64>::max();
        QTest::newRow("past the largest") << QByteArray("P\r\nContent-Length: 9223372036854775808") << p << root
                                          << none << qint64(0);

        // One invalid byte in the path discards the whole head: the method, the key and the length
        // of 3 are lost too, though their own bytes are valid.
        QTest::newRow("not UTF-8 reads as empty")
            << QByteArray("POST /x\xff HTTP/1.1\r\nx-tessermoor-key: k\r\nContent-Length: 3") << get << root << none
            << qint64(0);
        // The path is decoded to text, while the field's value comes back as the same UTF-8 bytes.
        QTest::newRow("UTF-8 path and key")
            << QByteArray("GET /caf\xc3\xa9 HTTP/1.1\r\nx-tessermoor-key: \xe2\x82\xac\r\nContent-Length: 2") << get
            << QStringLiteral("/caf\u00e9") << OptionalBytes("\xe2\x82\xac") << qint64(2);
        // The mark is dropped only as the very first bytes of the head, so the method is plain
        // "POST". The two rows after this one show it kept as part of the path.
        QTest::newRow("byte-order mark skipped")
            << QByteArray("\xef\xbb\xbfPOST /\xc3\xa9\r\nContent-Length: 1") << post << QStringLiteral("/\u00e9")
            << none << qint64(1);
        QTest::newRow("byte-order mark later kept")
            << QByteArray("GET /\xef\xbb\xbf\xc3\xa9") << get << QStringLiteral("/\ufeff\u00e9") << none << qint64(0);
        QTest::newRow("byte-order mark starting the path kept")
            << QByteArray("GET \xef\xbb\xbf/") << get << QStringLiteral("\ufeff/") << none << qint64(0);
        // Field names are ASCII: a Kelvin sign is not a "k".
        QTest::newRow("no Unicode case folding in names")
            << QByteArray("GET /\r\nx-tessermoor-\xe2\x84\xaa"
                          "ey: k")
            << get << root << none << qint64(0);
        // The value is a decimal digit outside ASCII; a Unicode-aware number parser would accept
        // it, but here it gives 0.
        QTest::newRow("digits must be ASCII") << QByteArray("P\r\nContent-Length: \xd9\xa3") << p << root << none
                                              << qint64(0);
    }

    void reads()
    {
        QFETCH(QByteArray, head);
        const Http::RequestHead read = Http::RequestHead::read(head);
        QTEST(read.method, "method");
        QTEST(read.path, "path");
        // The name is passed in lower case, and the table's heads spell it in several ways.
        QTEST(read.value("x-tessermoor-key"), "key");
        QTEST(read.bodyLength, "length");
    }

    void valuesStayWithTheirHead()
    {
        QByteArray bytes = "GET /\r\nA: 1\r\nB: 2";
        const Http::RequestHead head = Http::RequestHead::read(bytes);
        // Overwrites the input after parsing. Values that still pointed into the caller's buffer
        // would now read as x's.
        bytes.fill('x');
        QCOMPARE(head.value("a"), OptionalBytes("1"));
        // The fallback turns a missing field into a failed comparison instead of an access to an
        // empty optional.
        QCOMPARE(head.valueView("b").value_or("none"), QByteArrayView("2"));
        QCOMPARE(head.value("c"), OptionalBytes());
        // A head without a length still has a body length of 0, but that must not appear as a
        // field.
        QCOMPARE(head.value("content-length"), OptionalBytes());
    }

    // Where a head ends, within its limit.
    void finds_data()
    {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<int>("extent");
        QTest::addColumn<qsizetype>("length");
        const qsizetype max = Http::RequestHead::maxBytes;
        // Extents travel through the table as int, and finds() casts its result the same way.
        const auto complete = int(Http::RequestHead::Extent::Complete);
        const auto incomplete = int(Http::RequestHead::Extent::Incomplete);
        const auto tooLarge = int(Http::RequestHead::Extent::TooLarge);
        QTest::newRow("nothing") << QByteArray() << incomplete << qsizetype(-1);
        QTest::newRow("one line") << QByteArray("GET / HTTP/1.1\r\n") << incomplete << qsizetype(-1);
        // The length stops before the blank line, so "GET /" gives 5, and the first end counts
        // even though the body contains another. Without a complete head the length is -1.
        QTest::newRow("ended, body follows") << QByteArray("GET /\r\n\r\nbody\r\n\r\n") << complete << qsizetype(5);
        QTest::newRow("empty head") << QByteArray("\r\n\r\n") << complete << qsizetype(0);
        // The limit applies to the head alone, not to the four bytes that end it. One byte more is
        // too large even though its end has arrived.
        QTest::newRow("longest head") << QByteArray(max, 'a') + "\r\n\r\n" << complete << max;
        QTest::newRow("a byte longer") << QByteArray(max + 1, 'a') + "\r\n\r\n" << tooLarge << qsizetype(-1);
        // The end may still be on its way while the head could fit.
        QTest::newRow("longest head, end on its way") << QByteArray(max, 'a') + "\r\n\r" << incomplete
                                                      << qsizetype(-1);
        // As many bytes as the longest head and its end take up together, yet no end among them:
        // more input could not make this head fit.
        QTest::newRow("no end in sight") << QByteArray(max + 4, 'a') << tooLarge << qsizetype(-1);
    }

    void finds()
    {
        QFETCH(QByteArray, received);
        const Http::RequestHead::End end = Http::RequestHead::find(received);
        QTEST(int(end.extent), "extent");
        QTEST(end.length, "length");
    }
};

TESSERMOOR_TEST_MAIN(RequestHeadTests)
#include "RequestHeadTests.moc"
