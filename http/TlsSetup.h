#pragma once

#include <string>

// OpenSSL's own types, named without its headers.
struct ssl_ctx_st;
struct ssl_st;

namespace quarrix {

// A new context for TLS clients, the caller's to free (an Asio ssl::context takes it over):
// TLS 1.2 or later, no compression; the peer's certificate checked against the system's trust
// store (SSL_CERT_FILE and SSL_CERT_DIR choose another) unless insecure. Throws HttpError when
// OpenSSL cannot make one.
ssl_ctx_st* newTlsClientContext(bool insecure);

// The host the session must reach: an IP address must be in the certificate; a name goes in
// the hello (SNI) and must be the certificate's.
void expectTlsPeer(ssl_st* session, const std::string& host);

// After a failed handshake: why the peer's certificate was not taken ("unable to get local
// issuer certificate"), or empty when it was. The failure's stage is kCertificateRefused.
std::string certificateRefusal(ssl_st* session);
inline constexpr char kCertificateRefused[] = "certificate verify failed";

} // namespace quarrix
