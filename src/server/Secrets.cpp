/*
 * Draws tokens and salts from the system's random generator and turns secrets into text that can
 * be stored and checked later. A password's stored text carries its own salt and cost parameters,
 * so checking one needs nothing else. The functions keep no state between calls.
 */
#include "server/Secrets.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUuid>

#include <argon2.h>

#include <array>

namespace {

// The parameters the OWASP password storage guidance gives for Argon2id:
// 19 MiB, two passes, one lane.
constexpr uint32_t argonPasses = 2;
// A change to these costs touches new hashes only: verifying reads the costs from the stored text.
constexpr uint32_t argonMemoryKiB = 19 * 1024;
constexpr uint32_t argonLanes = 1;
constexpr size_t saltBytes = 16;
constexpr size_t hashBytes = 32;

} // namespace

namespace Secrets {

QString randomToken()
{
    // Eight words of 4 bytes make 32 bytes; base64 gives 44 characters, the last a "=" that is
    // dropped.
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), qsizetype(sizeof(words)));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString digest(QByteArrayView secret)
{
    return QString::fromLatin1(QCryptographicHash::hash(secret, QCryptographicHash::Sha256).toHex());
}

QString hashPassword(const QByteArray& password)
{
    std::array<quint32, saltBytes / 4> salt{};
    QRandomGenerator::system()->fillRange(salt.data(), salt.size());
    const size_t length = argon2_encodedlen(argonPasses, argonMemoryKiB, argonLanes, saltBytes, hashBytes, Argon2_id);
    QByteArray encoded(qsizetype(length), '\0');
    const int result = argon2id_hash_encoded(argonPasses, argonMemoryKiB, argonLanes, password.constData(),
                                             size_t(password.size()), salt.data(), saltBytes, hashBytes,
                                             encoded.data(), length);
    if (result != ARGON2_OK)
        return {};
    return QString::fromLatin1(encoded.constData()); // up to its terminating zero
}

bool verifyPassword(const QByteArray& password, const QString& encoded)
{
    const QByteArray text = encoded.toLatin1();
    // Turns away the empty text of a failed hashPassword, and the other Argon2 variants.
    if (!text.startsWith("$argon2id$"))
        return false;
    return argon2id_verify(text.constData(), password.constData(), size_t(password.size())) == ARGON2_OK;
}

bool sameSecret(QByteArrayView given, QByteArrayView expected)
{
    // A length mismatch is noted here instead of returning early, so the loop runs over all of
    // `expected` either way. It also tells "a" from "a" plus a zero byte, since missing bytes
    // count as 0.
    unsigned difference = given.size() != expected.size();
    for (qsizetype i = 0; i < expected.size(); ++i)
        difference
            |= static_cast<unsigned char>(expected[i]) ^ static_cast<unsigned char>(i < given.size() ? given[i] : 0);
    return difference == 0;
}

} // namespace Secrets
