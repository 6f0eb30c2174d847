#include "support/TestMain.h"

#include "server/SigV4.h"

#include <QTest>

// The signer against AWS's published Signature Version 4 test vectors: the
// suite's get-vanilla, post-vanilla, get-vanilla-query-order-key-case and
// get-header-value-trim (service "service", us-east-1, AKIDEXAMPLE), and the
// GET Object example of S3's own documentation (a Range header and the
// x-amz-content-sha256 header S3 wants).
namespace {

using Pairs = QList<std::pair<QByteArray, QByteArray>>;

const QByteArray emptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

const SigV4::Credentials suiteKeys{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", {}};
const SigV4::Scope suiteScope{QDateTime(QDate(2015, 8, 30), QTime(12, 36), Qt::UTC), "us-east-1", "service"};

const SigV4::Credentials s3Keys{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", {}};
const SigV4::Scope s3Scope{QDateTime(QDate(2013, 5, 24), QTime(0, 0), Qt::UTC), "us-east-1", "s3"};

const Pairs suiteHeaders = {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}};

} // namespace

Q_DECLARE_METATYPE(SigV4::Request)
Q_DECLARE_METATYPE(SigV4::Scope)
Q_DECLARE_METATYPE(SigV4::Credentials)

class SigV4Tests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void publishedVectors_data()
    {
        QTest::addColumn<SigV4::Request>("request");
        QTest::addColumn<SigV4::Scope>("scope");
        QTest::addColumn<SigV4::Credentials>("keys");
        QTest::addColumn<QByteArray>("canonical");
        QTest::addColumn<QByteArray>("toSign");
        QTest::addColumn<QByteArray>("authorization");

        QTest::newRow("get-vanilla")
            << SigV4::Request{"GET", "/", {}, suiteHeaders, emptyHash} << suiteScope << suiteKeys
            << "GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n" + emptyHash
            << QByteArray("AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
                          "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63")
            << QByteArray("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
                          "SignedHeaders=host;x-amz-date, "
                          "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
        QTest::newRow("post-vanilla")
            << SigV4::Request{"POST", "/", {}, suiteHeaders, emptyHash} << suiteScope << suiteKeys
            << "POST\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n" + emptyHash
            << QByteArray("AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
                          "553f88c9e4d10fc9e109e2aeb65f030801b70c2f6468faca261d401ae622fc87")
            << QByteArray("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
                          "SignedHeaders=host;x-amz-date, "
                          "Signature=5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b");
        QTest::newRow("get-vanilla-query-order-key-case")
            << SigV4::Request{"GET", "/", {{"Param2", "value2"}, {"Param1", "value1"}}, suiteHeaders, emptyHash}
            << suiteScope << suiteKeys
            << "GET\n/\nParam1=value1&Param2=value2\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\n"
               "host;x-amz-date\n"
                + emptyHash
            << QByteArray("AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
                          "816cd5b414d056048ba4f7c5386d6e0533120fb1fcfa93762cf0fc39e2cf19e0")
            << QByteArray("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
                          "SignedHeaders=host;x-amz-date, "
                          "Signature=b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500");
        QTest::newRow("get-header-value-trim")
            << SigV4::Request{"GET", "/", {},
                              suiteHeaders + Pairs{{"My-Header1", " value1"}, {"My-Header2", " \"a   b   c\""}},
                              emptyHash}
            << suiteScope << suiteKeys
            << "GET\n/\n\nhost:example.amazonaws.com\nmy-header1:value1\nmy-header2:\"a b c\"\n"
               "x-amz-date:20150830T123600Z\n\nhost;my-header1;my-header2;x-amz-date\n"
                + emptyHash
            << QByteArray("AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
                          "a726db9b0df21c14f559d0a978e563112acb1b9e05476f0a6a1c7d68f28605c7")
            << QByteArray("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
                          "SignedHeaders=host;my-header1;my-header2;x-amz-date, "
                          "Signature=acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736");
        QTest::newRow("S3 GET Object with a range")
            << SigV4::Request{"GET", "/test.txt", {},
                              {{"Host", "examplebucket.s3.amazonaws.com"}, {"Range", "bytes=0-9"},
                               {"x-amz-content-sha256", emptyHash}, {"x-amz-date", "20130524T000000Z"}},
                              emptyHash}
            << s3Scope << s3Keys
            << "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\nx-amz-content-sha256:"
                + emptyHash + "\nx-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
                + emptyHash
            << QByteArray("AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
                          "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972")
            << QByteArray("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                          "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
                          "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
    }

    void publishedVectors()
    {
        QFETCH(SigV4::Request, request);
        QFETCH(SigV4::Scope, scope);
        QFETCH(SigV4::Credentials, keys);
        QFETCH(QByteArray, canonical);
        QFETCH(QByteArray, toSign);
        QFETCH(QByteArray, authorization);
        QCOMPARE(SigV4::canonicalRequest(request), canonical);
        QCOMPARE(SigV4::stringToSign(request, scope), toSign);
        QCOMPARE(SigV4::authorization(request, scope, keys), authorization);
    }

    // Object names and query values reach the canonical form encoded once,
    // as S3 reads them: "/" kept in paths only, "~" never encoded.
    void encoding_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("path");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("unreserved") << QByteArray("AZaz09-._~") << false << QByteArray("AZaz09-._~");
        QTest::newRow("slash in a path") << QByteArray("/bucket/a b") << true << QByteArray("/bucket/a%20b");
        QTest::newRow("slash in a value") << QByteArray("a/b+c=d") << false << QByteArray("a%2Fb%2Bc%3Dd");
        QTest::newRow("utf-8") << QByteArray("\xe1\x88\xb4") << true << QByteArray("%E1%88%B4");
    }

    void encoding()
    {
        QFETCH(QByteArray, raw);
        QFETCH(bool, path);
        QFETCH(QByteArray, encoded);
        QCOMPARE(SigV4::uriEncode(raw, path), encoded);
    }
};

TESSERMOOR_TEST_MAIN(SigV4Tests)
#include "SigV4Tests.moc"
