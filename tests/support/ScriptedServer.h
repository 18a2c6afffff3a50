#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quarrix::test {

// A certificate and its key, as PEM files, for a server that speaks TLS.
struct TlsIdentity {
    QString certificateFile; // the certificate, then any intermediate ones
    QString keyFile;
};

// A web server for tests on 127.0.0.1 and a port of its own, over plain TCP or TLS. It
// records the raw bytes of every request and the connection it came on, and answers each with
// the reply routed to its path, else the next scripted reply, well-formed or not. Stops and
// joins in its destructor.
class ScriptedServer {
public:
    enum class Then {
        KeepOpen, // wait for the next request on the same connection
        Close,    // close the connection after the reply
        Reset,    // send the reply, then reset the connection instead of closing it in order
        Stall,    // send the reply, then never answer and never close
        Hold,     // send the reply, then hold every further reply until releaseReplies()
    };
    struct Reply {
        QByteArray bytes;
        Then then = Then::KeepOpen;
        // Sent this long after the request came, other connections served meanwhile.
        std::chrono::milliseconds delay{0};
    };
    struct Request {
        QByteArray raw;
        int connection = 0; // 0 for the first connection accepted, 1 for the next...
    };

    explicit ScriptedServer(const TlsIdentity* tls = nullptr);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    quint16 port() const { return port_; }
    QString url(const QString& path = QStringLiteral("/")) const;

    // Queues a reply; a request with no reply routed or queued gets a 404 and the connection
    // is kept.
    void reply(QByteArray bytes, Then then = Then::KeepOpen);
    // Sends these bytes to every connection as soon as it is accepted, as a server that
    // speaks first (or one that answers a TLS hello with plain HTTP) does.
    void greet(QByteArray bytes);
    // Answers every request for this target ("/a?b", as in the request line) with the reply.
    void route(const QByteArray& target, Reply reply);
    // A 200 response with the given body, Content-Length framing.
    static QByteArray ok(const QByteArray& body, const QByteArray& extraHeaders = {});
    // Queues ok(body, extraHeaders), kept open.
    void page(const QByteArray& body, const QByteArray& extraHeaders = {});

    // Answers the requests that came in while replies were held, in order.
    void releaseReplies();

    std::vector<Request> requests() const;
    int connections() const;
    // The most connections that were open at the same time.
    int mostOpenAtOnce() const;
    // Waits until this many requests have come in.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Waits until the server has sent this many replies whole.
    bool waitForSent(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Waits until the server has accepted this many connections.
    bool waitForConnections(int count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Waits until the server has closed this many connections, by a reply's Then or after the
    // client closed its end.
    bool waitForClosed(int count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    void serve();

    void* tls_ = nullptr; // the server's SSL_CTX, when it speaks TLS
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    quint16 port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Reply> replies_;
    std::map<QByteArray, Reply> routes_;
    QByteArray greeting_;
    std::vector<Request> requests_;
    int connections_ = 0;
    int closed_ = 0;
    int mostOpen_ = 0;
    int sent_ = 0;
    bool held_ = false;
};

// A loopback port that nothing listens on, so connecting to it is refused.
quint16 unusedPort();

} // namespace quarrix::test
