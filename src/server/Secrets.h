#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Random capabilities and how the service keeps them. Tokens, link routes
// and pairing keys are 256 random bits, so a fast hash of one is as good as
// a slow one; share passwords are chosen by people and get Argon2id.
namespace Secrets {

// 32 random bytes from the system's generator, base64url without padding
// (43 characters).
QString randomToken();
// The canonical upper-case text of a fresh random UUID.
QString newId();
// SHA-256 of the text, in lower-case hex: what the records keep of a token
// or a pairing key.
QString digest(QByteArrayView secret);
// The PHC string of an Argon2id hash with a fresh salt; empty when hashing
// failed (out of memory).
QString hashPassword(const QByteArray& password);
// Whether `password` matches such a string; false for any malformed one.
bool verifyPassword(const QByteArray& password, const QString& encoded);
// Compares in time that does not depend on where the texts differ.
bool sameSecret(QByteArrayView given, QByteArrayView expected);

} // namespace Secrets
