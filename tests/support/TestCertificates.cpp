#include "tests/support/TestCertificates.h"

#include <QFile>
#include <QProcess>

#include <stdexcept>

namespace quarrix::test {

namespace {

void openssl(const QString& dir, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("openssl " + args.join(' ').toStdString() + ": " +
                                 p.readAllStandardError().toStdString());
}

void write(const QString& path, const QByteArray& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// A key, and a certificate for the names the authority signs.
void serverCertificate(const QString& dir, const QString& name, const QByteArray& altNames)
{
    write(dir + '/' + name + ".ext", "basicConstraints=CA:FALSE\n"
                                     "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                     "extendedKeyUsage=serverAuth\n"
                                     "subjectAltName=" +
                                         altNames + "\n");
    openssl(dir, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=localhost"});
    openssl(dir,
            {"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-days", "3650", "-extfile", name + ".ext", "-out", name + ".pem"});
}

} // namespace

const TestCertificates& TestCertificates::get()
{
    static const TestCertificates certificates;
    return certificates;
}

TestCertificates::TestCertificates()
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder for the certificates");
    const QString dir = dir_.path();
    openssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "3650", "-subj",
                  "/CN=Quarrix Test Authority", "-addext", "basicConstraints=critical,CA:TRUE",
                  "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    serverCertificate(dir, "loopback", "DNS:localhost,IP:127.0.0.1");
    serverCertificate(dir, "localhost", "DNS:localhost");
}

QString TestCertificates::authorityFile() const
{
    return dir_.filePath("ca.pem");
}

TlsIdentity TestCertificates::loopback() const
{
    return {dir_.filePath("loopback.pem"), dir_.filePath("loopback.key")};
}

TlsIdentity TestCertificates::localhostOnly() const
{
    return {dir_.filePath("localhost.pem"), dir_.filePath("localhost.key")};
}

} // namespace quarrix::test
