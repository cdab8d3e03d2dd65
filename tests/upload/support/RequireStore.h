#pragma once

#include <QTest>

// For tests that talk to the S3 test server: without it (outside scripts/with-services) they skip.
// The test class keeps the gate's port in m_gatePort, 0 when there is none.
#define REQUIRE_STORE()                                                                                                \
    do {                                                                                                               \
        if (m_gatePort == 0)                                                                                           \
            QSKIP("No S3 test server: run the tests through scripts/with-services after npm ci in tests/s3.");         \
    } while (false)
