#pragma once

#include <string>

// OpenSSL's own types, named without its headers.
struct ssl_ctx_st;
struct ssl_st;

namespace quarrix {

// A client's TLS context: TLS 1.2 or later; the peer's certificate checked against the
// system's trust store (SSL_CERT_FILE and SSL_CERT_DIR choose another) unless insecure.
void setUpTlsClient(ssl_ctx_st* context, bool insecure);

// The host the session must reach: an IP address must be in the certificate; a name goes in
// the hello (SNI) and must be the certificate's.
void expectTlsPeer(ssl_st* session, const std::string& host);

// After a failed handshake: "certificate verify failed: reason" when the peer's certificate
// was not taken, else empty.
std::string tlsVerifyFailure(ssl_st* session);

} // namespace quarrix
