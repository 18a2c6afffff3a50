#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>

namespace quarrix::test {

// 127.0.0.1 and a port with nothing listening on it: taken from the system and given back.
inline QByteArray closedLoopbackPort()
{
    QTcpServer taken;
    if (!taken.listen(QHostAddress::LocalHost))
        return {};
    return "127.0.0.1:" + QByteArray::number(taken.serverPort());
}

} // namespace quarrix::test
