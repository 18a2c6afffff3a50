#include "tests/support/TestProxy.h"

#include "tests/support/Loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarrix::test {

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;

bool receiveSome(int fd, std::string& buffer)
{
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0)
        return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// Reads until buffer holds the end of a request head; false when the client closed first.
bool readHead(int fd, std::string& buffer)
{
    while (buffer.find("\r\n\r\n") == std::string::npos)
        if (buffer.size() > kMaxHead || !receiveSome(fd, buffer))
            return false;
    return true;
}

bool readExactly(int fd, unsigned char* out, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool sendBytes(int fd, std::string_view bytes)
{
    return sendAll(fd, bytes);
}

// A connection to ip:port, for 127.x only; -1 otherwise or when it is refused. From the address
// from when it is not INADDR_ANY (network order both).
int dial(in_addr_t ipNetworkOrder, quint16 port, in_addr_t from = INADDR_ANY)
{
    if ((ntohl(ipNetworkOrder) >> 24) != 127)
        return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from != INADDR_ANY) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = from;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ipNetworkOrder;
    to.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// "a.b.c.d:port" to a connection, or -1.
int dialText(std::string_view hostPort, in_addr_t from = INADDR_ANY)
{
    const std::size_t colon = hostPort.rfind(':');
    const std::string host(hostPort.substr(0, colon));
    const int port = colon == std::string_view::npos
                         ? 80
                         : std::atoi(std::string(hostPort.substr(colon + 1)).c_str());
    in_addr ip{};
    if (::inet_pton(AF_INET, host.c_str(), &ip) != 1 || port <= 0 || port > 65535)
        return -1;
    return dial(ip.s_addr, static_cast<quint16>(port), from);
}

// Sends first to upstream, then copies both ways until either side closes.
void relay(int client, int upstream, std::string_view first)
{
    if (!sendBytes(upstream, first)) {
        ::close(upstream);
        return;
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    char chunk[16384];
    while (::poll(fds, 2, -1) > 0) {
        bool open = true;
        for (int i = 0; i < 2 && open; ++i) {
            if (!fds[i].revents)
                continue;
            const ssize_t n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
            open = n > 0 &&
                   sendBytes(fds[1 - i].fd, std::string_view(chunk, static_cast<std::size_t>(n)));
        }
        if (!open)
            break;
    }
    ::close(upstream);
}

std::string refusal(std::string_view status)
{
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

void refuse(int client, std::string_view status)
{
    sendBytes(client, refusal(status));
}

// The head's first line, split at its blanks: method, target, version.
struct RequestLine {
    std::string method, target, version;
};

RequestLine requestLine(const std::string& head)
{
    const std::string line = head.substr(0, head.find("\r\n"));
    const std::size_t a = line.find(' ');
    const std::size_t b = line.rfind(' ');
    if (a == std::string::npos || b == a)
        return {};
    return {line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)};
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// f(name, start, end) for each field line of a head, a request's or an answer's, until f
// returns false; start and end bound the line without its CRLF.
template <typename F> void forEachField(const std::string& head, F f)
{
    for (std::size_t start = head.find("\r\n") + 2; start < head.size();) {
        const std::size_t end = head.find("\r\n", start);
        if (end == std::string::npos || end == start)
            return;
        const std::string_view line(head.data() + start, end - start);
        if (!f(trimmed(line.substr(0, line.find(':'))), start, end))
            return;
        start = end + 2;
    }
}

// The first field of that name (in any case), trimmed.
std::optional<std::string> field(const std::string& head, std::string_view name)
{
    std::optional<std::string> value;
    forEachField(head, [&](std::string_view n, std::size_t start, std::size_t end) {
        const std::string_view line(head.data() + start, end - start);
        if (equalsIgnoringCase(n, name) && line.find(':') != std::string_view::npos)
            value = std::string(trimmed(line.substr(line.find(':') + 1)));
        return !value;
    });
    return value;
}

// The head without any field of that name.
std::string withoutField(const std::string& head, std::string_view name)
{
    std::string kept = head.substr(0, head.find("\r\n") + 2);
    forEachField(head, [&](std::string_view n, std::size_t start, std::size_t end) {
        if (!equalsIgnoringCase(n, name))
            kept.append(head, start, end + 2 - start);
        return true;
    });
    return kept + "\r\n";
}

// The head with that field set to value: in the place of the first of its name, after the
// others when it has none.
std::string withField(const std::string& head, std::string_view name, std::string_view value)
{
    const std::string line = std::string(name) + ": " + std::string(value);
    std::string result = head;
    bool set = false;
    forEachField(head, [&](std::string_view n, std::size_t start, std::size_t end) {
        if (equalsIgnoringCase(n, name)) {
            result.replace(start, end - start, line);
            set = true;
        }
        return !set;
    });
    if (!set)
        result.insert(result.size() - 2, line + "\r\n");
    return result;
}

// Content-Length, when the head has one that is a number.
std::optional<std::size_t> contentLength(const std::string& head)
{
    const std::optional<std::string> value = field(head, "Content-Length");
    if (!value || value->empty() ||
        !std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return static_cast<std::size_t>(std::strtoull(value->c_str(), nullptr, 10));
}

// Connection: close, among other options or alone.
bool asksToClose(const std::string& head)
{
    const std::optional<std::string> value = field(head, "Connection");
    if (!value)
        return false;
    std::string_view rest = *value;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        if (equalsIgnoringCase(trimmed(rest.substr(0, comma)), "close"))
            return true;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
}

// An absolute-form http target's host:port and its path in origin form; false for any other
// form.
bool splitTarget(const std::string& target, std::string& hostPort, std::string& path)
{
    if (target.rfind("http://", 0) != 0)
        return false;
    const std::string rest = target.substr(7);
    const std::size_t slash = rest.find('/');
    hostPort = rest.substr(0, slash);
    path = slash == std::string::npos ? "/" : rest.substr(slash);
    return true;
}

std::string peerAddress(int fd)
{
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return text;
}

// 127.0.0.2, where OtherExit's connections to their targets come from.
const in_addr_t kOtherExit = htonl(0x7F000002);

// Basic credentials of kTestUser and kTestPassword, as Proxy-Authorization carries them.
bool authorized(const std::string& head)
{
    const std::optional<std::string> value = field(head, "Proxy-Authorization");
    if (!value)
        return false;
    const std::size_t blank = value->find(' ');
    const QByteArray pair = QByteArray(kTestUser) + ':' + kTestPassword;
    return blank != std::string::npos && equalsIgnoringCase(value->substr(0, blank), "Basic") &&
           trimmed(std::string_view(*value).substr(blank + 1)) == pair.toBase64().toStdString();
}

// Sends first to upstream, then tunnels: the client is told opened (a 200) once target is
// reached.
void openTunnel(int client, const std::string& target, std::string_view first,
                in_addr_t from = INADDR_ANY,
                std::string_view opened = "HTTP/1.1 200 Connection established\r\n\r\n")
{
    const int upstream = dialText(target, from);
    if (upstream < 0)
        return refuse(client, "502 Bad Gateway");
    if (!sendBytes(client, opened))
        return (void)::close(upstream);
    relay(client, upstream, first);
}

// An HTTP proxy: a request in absolute form goes to its host in origin form, with the header
// the kind adds.
void forwardHttp(int client, TestProxy::Kind kind)
{
    using Kind = TestProxy::Kind;
    std::string buffer;
    // Speaks HTTP only: anything that does not start like a request line is closed at once.
    if (!receiveSome(client, buffer) || buffer[0] < 'A' || buffer[0] > 'Z' ||
        !readHead(client, buffer))
        return;
    const std::size_t headEnd = buffer.find("\r\n\r\n") + 4;
    std::string head = buffer.substr(0, headEnd);
    const RequestLine line = requestLine(head);
    if (kind == Kind::HttpPassword) {
        if (!authorized(head))
            return (void)sendBytes(client, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                           "Proxy-Authenticate: Basic realm=\"test\"\r\n"
                                           "Content-Length: 0\r\nConnection: close\r\n\r\n");
        head = withoutField(head, "Proxy-Authorization");
    }
    const in_addr_t from = kind == Kind::OtherExit ? kOtherExit : INADDR_ANY;
    if (line.method == "CONNECT") {
        if (kind != Kind::OtherExit && kind != Kind::HttpPassword)
            return refuse(client, "405 Method Not Allowed");
        return openTunnel(client, line.target, std::string_view(buffer).substr(headEnd), from);
    }
    std::string hostPort, path;
    if (!splitTarget(line.target, hostPort, path))
        return refuse(client, "400 Bad Request");
    const int upstream = dialText(hostPort, from);
    if (upstream < 0)
        return refuse(client, "502 Bad Gateway");

    std::string forwarded = line.method + ' ' + path + ' ' + line.version + "\r\n";
    const std::size_t lineEnd = head.find("\r\n");
    forwarded += head.substr(lineEnd + 2, head.size() - lineEnd - 4);
    switch (kind) {
    case Kind::Transparent:
        forwarded += "X-Forwarded-For: " + peerAddress(client) + "\r\n";
        break;
    case Kind::Anonymous:
        forwarded += "Via: 1.1 test-proxy\r\n";
        break;
    case Kind::OtherAddress:
        forwarded += "X-Forwarded-For: 127.0.0.12\r\n";
        break;
    default:
        break;
    }
    relay(client, upstream, forwarded + "\r\n" + buffer.substr(headEnd));
}

// opened: what the client is told once the target is reached.
void tunnel(int client, std::string_view opened = "HTTP/1.1 200 Connection established\r\n\r\n")
{
    std::string buffer;
    if (!readHead(client, buffer))
        return;
    const std::size_t headEnd = buffer.find("\r\n\r\n") + 4;
    const RequestLine line = requestLine(buffer.substr(0, headEnd));
    if (line.method != "CONNECT")
        return refuse(client, "405 Method Not Allowed");
    openTunnel(client, line.target, std::string_view(buffer).substr(headEnd), INADDR_ANY, opened);
}

// A request taken whole off a connection: its head and the body its Content-Length tells.
struct Request {
    std::string head, body;
    RequestLine line;
};

// The next request off buffer, read from fd as far as needed; false when the client closed
// first or sent something that does not start like a request line.
bool takeRequest(int fd, std::string& buffer, Request& r)
{
    if (buffer.empty() && !receiveSome(fd, buffer))
        return false;
    if (buffer[0] < 'A' || buffer[0] > 'Z' || !readHead(fd, buffer))
        return false;
    const std::size_t headEnd = buffer.find("\r\n\r\n") + 4;
    r.head = buffer.substr(0, headEnd);
    r.line = requestLine(r.head);
    const std::size_t length = contentLength(r.head).value_or(0);
    while (buffer.size() - headEnd < length)
        if (!receiveSome(fd, buffer))
            return false;
    r.body = buffer.substr(headEnd, length);
    buffer.erase(0, headEnd + length);
    return true;
}

// Some bytes from upstream, unless the client goes first: gone, or shut down by the proxy's
// end, which would otherwise wait on a target that never answers.
bool receiveUpstream(int upstream, int client, std::string& buffer)
{
    pollfd fds[2] = {{upstream, POLLIN, 0}, {client, POLLRDHUP, 0}};
    return ::poll(fds, 2, -1) > 0 && !fds[1].revents && receiveSome(upstream, buffer);
}

// One whole answer: its head, then its body by Content-Length, or up to the close without
// one. Empty when upstream ends before its head does.
std::string readAnswer(int upstream, int client, bool headOnly)
{
    std::string buffer;
    while (buffer.find("\r\n\r\n") == std::string::npos)
        if (buffer.size() > kMaxHead || !receiveUpstream(upstream, client, buffer))
            return {};
    const std::size_t headEnd = buffer.find("\r\n\r\n") + 4;
    const std::optional<std::size_t> length =
        headOnly ? std::optional<std::size_t>(0) : contentLength(buffer.substr(0, headEnd));
    if (!length) {
        while (receiveUpstream(upstream, client, buffer)) {
        }
        return buffer;
    }
    while (buffer.size() - headEnd < *length)
        if (!receiveUpstream(upstream, client, buffer))
            return {};
    buffer.resize(headEnd + *length);
    return buffer;
}

// Whether the connection ends after this answer: it says so, or only the close ends its body.
bool closesAfter(const std::string& answer)
{
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 4);
    return asksToClose(head) || !contentLength(head);
}

struct Answer {
    std::string bytes; // none: the connection is closed without a word
    bool fromTarget = false;
};

// A GET in absolute form sent to its host in origin form, adding nothing, on a connection of
// its own, and the target's whole answer; the proxy's own refusal when it cannot be.
Answer fetch(int client, const Request& r)
{
    if (r.line.method == "CONNECT")
        return {refusal("405 Method Not Allowed")};
    std::string hostPort, path;
    if (!splitTarget(r.line.target, hostPort, path))
        return {refusal("400 Bad Request")};
    const int upstream = dialText(hostPort);
    if (upstream < 0)
        return {refusal("502 Bad Gateway")};
    const std::string forwarded =
        r.line.method + ' ' + path + ' ' + r.line.version + r.head.substr(r.head.find("\r\n"));
    Answer a;
    if (sendBytes(upstream, forwarded + r.body))
        a.bytes = readAnswer(upstream, client, r.line.method == "HEAD");
    ::close(upstream);
    a.fromTarget = !a.bytes.empty();
    return a;
}

// Sends each answer in turn while the connection is to stay open.
template <typename AnswerTo> void answerEach(int client, AnswerTo answerTo)
{
    std::string buffer;
    Request r;
    while (takeRequest(client, buffer, r)) {
        const std::string answer = answerTo(r);
        if (answer.empty() || !sendBytes(client, answer) || asksToClose(r.head) ||
            closesAfter(answer))
            return;
    }
}

void echo(int client)
{
    answerEach(client, [](const Request& r) {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
               std::to_string(r.head.size()) + "\r\n" +
               (asksToClose(r.head) ? "Connection: close\r\n" : "") + "\r\n" + r.head;
    });
}

void replay(int client, std::mutex& mutex, std::optional<std::string>& kept)
{
    answerEach(client, [&](const Request& r) {
        std::lock_guard lock(mutex);
        if (kept)
            return *kept;
        Answer a = fetch(client, r);
        if (a.fromTarget)
            kept = a.bytes;
        return a.bytes;
    });
}

// A script put into an HTML page right before its </body>, at its end when it has none.
std::string injected(const std::string& answer)
{
    const std::size_t headEnd = answer.find("\r\n\r\n") + 4;
    const std::string head = answer.substr(0, headEnd);
    const std::optional<std::string> type = field(head, "Content-Type");
    if (!type || type->size() < 9 || !equalsIgnoringCase(type->substr(0, 9), "text/html"))
        return answer;
    std::string body = answer.substr(headEnd);
    std::string lowered = body;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t end = lowered.rfind("</body>");
    body.insert(end == std::string::npos ? body.size() : end, "<script>alert(1)</script>");
    return withField(head, "Content-Length", std::to_string(body.size())) + body;
}

void injecting(int client)
{
    answerEach(client, [&](const Request& r) {
        const Answer a = fetch(client, r);
        return a.fromTarget && r.line.method != "HEAD" ? injected(a.bytes) : a.bytes;
    });
}

void socks4(int client)
{
    unsigned char request[8];
    // Version 4 or nothing: the first byte decides at once.
    if (!readExactly(client, request, 1) || request[0] != 4 || !readExactly(client, request + 1, 7))
        return;
    for (unsigned char c = 1; c != 0;)
        if (!readExactly(client, &c, 1))
            return;
    in_addr_t ip = 0;
    std::memcpy(&ip, request + 4, 4);
    const int upstream =
        request[1] == 1 ? dial(ip, static_cast<quint16>(request[2] << 8 | request[3])) : -1;
    std::string reply = {0, upstream < 0 ? '\x5B' : '\x5A'};
    reply.append(reinterpret_cast<const char*>(request + 2), 6);
    if (!sendBytes(client, reply) || upstream < 0) {
        if (upstream >= 0)
            ::close(upstream);
        return;
    }
    relay(client, upstream, {});
}

// SOCKS5's user name and password exchange: version 1, then the name and the password, each
// after its length. Status 0 only for kTestUser and kTestPassword, 1 otherwise, then the close.
bool passwordAccepted(int client)
{
    unsigned char version = 0, size = 0;
    unsigned char user[255], password[255];
    if (!readExactly(client, &version, 1) || version != 1 || !readExactly(client, &size, 1) ||
        !readExactly(client, user, size))
        return false;
    const std::string userText(reinterpret_cast<const char*>(user), size);
    if (!readExactly(client, &size, 1) || !readExactly(client, password, size))
        return false;
    const std::string passwordText(reinterpret_cast<const char*>(password), size);
    const bool right = userText == kTestUser && passwordText == kTestPassword;
    return sendBytes(client, std::string{1, right ? '\0' : '\1'}) && right;
}

void socks5(int client, bool passwordOnly)
{
    unsigned char b[256];
    if (!readExactly(client, b, 1) || b[0] != 5 || !readExactly(client, b, 1))
        return;
    const std::size_t methods = b[0];
    if (!readExactly(client, b, methods))
        return;
    // No authentication for Socks5, user name and password (2) for Socks5Password.
    const unsigned char method = passwordOnly ? 2 : 0;
    if (std::find(b, b + methods, method) == b + methods) {
        sendBytes(client, std::string{5, '\xFF'});
        return;
    }
    if (!sendBytes(client, std::string{5, static_cast<char>(method)}) ||
        (passwordOnly && !passwordAccepted(client)) || !readExactly(client, b, 4))
        return;
    in_addr ip{};
    if (b[3] == 1) {
        if (!readExactly(client, b, 4))
            return;
        std::memcpy(&ip, b, 4);
    } else if (b[3] == 3) {
        unsigned char size = 0;
        if (!readExactly(client, &size, 1) || !readExactly(client, b, size))
            return;
        const std::string name(reinterpret_cast<const char*>(b), size);
        if (::inet_pton(AF_INET, name.c_str(), &ip) != 1)
            ip.s_addr = 0; // no name is looked up here: the host is unreachable
    }
    unsigned char port[2];
    if (!readExactly(client, port, 2))
        return;
    const int upstream = dial(ip.s_addr, static_cast<quint16>(port[0] << 8 | port[1]));
    const std::string reply = {5, upstream < 0 ? '\4' : '\0', 0, 1, 0, 0, 0, 0, 0, 0};
    if (!sendBytes(client, reply) || upstream < 0) {
        if (upstream >= 0)
            ::close(upstream);
        return;
    }
    relay(client, upstream, {});
}

void ownPage(int client)
{
    std::string buffer;
    if (!readHead(client, buffer))
        return;
    static constexpr std::string_view kPage = "<html><body>Welcome to this proxy</body></html>";
    sendBytes(client, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                          std::to_string(kPage.size()) + "\r\nConnection: close\r\n\r\n" +
                          std::string(kPage));
}

void silent(int client)
{
    std::string ignored;
    while (receiveSome(client, ignored))
        ignored.clear();
}

} // namespace

void OpenConnections::opened(int fd)
{
    std::lock_guard lock(mutex_);
    // The client's close reached the socket before its next connect did.
    std::erase_if(open_, [](int o) {
        pollfd p{o, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    });
    open_.push_back(fd);
    most_ = std::max(most_, static_cast<int>(open_.size()));
    changed_.notify_all();
}

void OpenConnections::closed(int fd)
{
    std::lock_guard lock(mutex_);
    std::erase(open_, fd);
    changed_.notify_all();
}

int OpenConnections::now() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(open_.size());
}

int OpenConnections::most() const
{
    std::lock_guard lock(mutex_);
    return most_;
}

bool OpenConnections::waitForOpen(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return static_cast<int>(open_.size()) >= count; });
}

TestProxy::TestProxy(Kind kind, std::shared_ptr<OpenConnections> count)
    : TestProxy(kind, {}, std::move(count))
{
}

TestProxy::TestProxy(std::string connectReply, std::shared_ptr<OpenConnections> count)
    : TestProxy(Kind::ScriptedConnect, std::move(connectReply), std::move(count))
{
}

TestProxy::TestProxy(Kind kind, std::string connectReply, std::shared_ptr<OpenConnections> count)
    : kind_(kind), connectReply_(std::move(connectReply)),
      count_(count ? std::move(count) : std::make_shared<OpenConnections>())
{
    listenFd_ = listenOnLoopback(port_);
    if (listenFd_ < 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0)
        throw std::runtime_error("test proxy: listen on loopback");
    acceptor_ = std::thread([this] { acceptAll(); });
}

TestProxy::~TestProxy()
{
    const char stop = 'x';
    (void)!::write(wakeFds_[1], &stop, 1);
    acceptor_.join();
    {
        // Wakes every connection's thread, whatever it waits for.
        std::lock_guard lock(mutex_);
        for (const int fd : clients_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : threads_)
        t.join();
    for (const int fd : clients_)
        ::close(fd);
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
}

QByteArray TestProxy::address() const
{
    return "127.0.0.1:" + QByteArray::number(port_);
}

void TestProxy::acceptAll()
{
    while (true) {
        pollfd fds[2] = {{wakeFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || fds[0].revents)
            return;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard lock(mutex_);
        clients_.push_back(client);
        count_->opened(client);
        threads_.emplace_back([this, client, index = accepted_++] {
            serve(client, index);
            // The client sees the close now; the descriptor goes with the proxy.
            ::shutdown(client, SHUT_RDWR);
            count_->closed(client);
        });
    }
}

void TestProxy::serve(int client, int index)
{
    switch (kind_) {
    case Kind::Transparent:
    case Kind::Anonymous:
    case Kind::Elite:
    case Kind::OtherAddress:
    case Kind::OtherExit:
    case Kind::HttpPassword:
        return forwardHttp(client, kind_);
    case Kind::WorksOnce:
        if (index == 0)
            forwardHttp(client, Kind::Elite);
        return;
    case Kind::Echo:
        return echo(client);
    case Kind::Replay:
        return replay(client, replayMutex_, replayAnswer_);
    case Kind::Injecting:
        return injecting(client);
    case Kind::OwnPage:
        return ownPage(client);
    case Kind::Silent:
        return silent(client);
    case Kind::Socks4:
        return socks4(client);
    case Kind::Socks5:
    case Kind::Socks5Password:
        return socks5(client, kind_ == Kind::Socks5Password);
    case Kind::Connect:
        return tunnel(client);
    case Kind::ScriptedConnect:
        return tunnel(client, connectReply_);
    }
}

} // namespace quarrix::test
