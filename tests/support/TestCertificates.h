#pragma once

#include "tests/support/ScriptedServer.h"

#include <QString>
#include <QTemporaryDir>

namespace quarrix::test {

// A certificate authority made for the tests, and server certificates it signed, made with
// the openssl command when first asked for and kept for the life of the test program.
class TestCertificates {
public:
    // The certificates of one test program; throws when openssl cannot make them.
    static const TestCertificates& get();

    QString authorityFile() const; // the authority's certificate: trust it to trust the servers
    // For localhost and 127.0.0.1.
    TlsIdentity loopback() const;
    // For localhost only: its name, not its address.
    TlsIdentity localhostOnly() const;

private:
    TestCertificates();
    QTemporaryDir dir_;
};

} // namespace quarrix::test
