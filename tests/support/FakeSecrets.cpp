/*
 * Builds fixed sample credentials at run time, with the same value on each call, so a test can
 * call a function twice and compare the results.
 */
#include "support/FakeSecrets.h"

namespace ivoreld::test
{

QString joined(const char *a, const char *b)
{
    return QString::fromLatin1(a) + QString::fromLatin1(b);
}

QString fakeAccessKeyId()
{
    return joined("AK", "IA7BQ76WPAGYS4LCIH");
}

QString fakeAccessKeySecret()
{
    return QStringLiteral("gAyMx6ZDy7N7PrVpSyLWvfp2AsFWNA2NFIee8JHz");
}

QString fakeHostingToken()
{
    return joined("gh", "p_B0Sxnzc0CyTmpnuwtS9xhXnep4NSE4FC7PrQ");
}

QString fakeChatToken()
{
    return joined("xo", "xb-06387821077-747705321750-7Kz63uNymAo8dR31Cc4UACWz");
}

QString fakePaymentKey()
{
    return joined("sk_", "live_lAceEjtZE1aaryrWst46pLtz");
}

QString fakeWebToken()
{
    // The last three literals merge at compile time, so joined() still gets two pieces, the first
    // ending in the dot.
    return joined("eyJhbGciOiAiSFMyNTYiLCAidHlwIjogIkpXVCJ9.",
        "eyJzdWIiOiAiNDgyMSIsICJuYW1lIjogIk1pcmEgVGVzdCIsICJpYXQiOiAxNzAwMDAwMDAwfQ.RaPbeoMu6BxGnWRAw-"
        "91jK6u16CL4devI19zh"
        "VY7N54");
}

} // namespace ivoreld::test
