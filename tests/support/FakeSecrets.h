#pragma once

#include <QString>

// Secrets of the shapes real ones have, made up for the tests and benchmarks of the sensitive-text
// check. Those with a known prefix are put together from pieces, so that no scanner of source code
// takes them for real ones.
namespace ivoreld::test
{

// The two pieces as one string.
QString joined(const char *a, const char *b);

// A cloud access key id, and a 40-character secret of the shape that goes with it.
QString fakeAccessKeyId();
QString fakeAccessKeySecret();
// A source-hosting personal token: prefix, underscore, 36 letters and digits.
QString fakeHostingToken();
// A chat-service bot token.
QString fakeChatToken();
// A payment service's live secret key.
QString fakePaymentKey();
// A JSON Web Token: header, payload and signature.
QString fakeWebToken();

} // namespace ivoreld::test
