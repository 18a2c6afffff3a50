/*
 * Sets up OpenSSL client TLS. newTlsClientContext sets the rules shared by every session,
 * expectTlsPeer names the expected host on each session before its handshake, and
 * certificateRefusal reads that session's verification result after a failed handshake.
 */
#include "http/TlsSetup.h"

#include "http/HttpError.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace quarrix {

SSL_CTX* newTlsClientContext(bool insecure)
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) {
        char reason[256];
        ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
        throw HttpError("tls", reason);
    }
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(context);
    SSL_CTX_set_verify(context, insecure ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
    return context;
}

void expectTlsPeer(SSL* session, const std::string& host)
{
    // An address is taken as one; anything else is a name.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), host.c_str()) == 1)
        return;
    SSL_set_tlsext_host_name(session, host.c_str());
    SSL_set1_host(session, host.c_str());
}

std::string certificateRefusal(SSL* session)
{
    const long verified = SSL_get_verify_result(session);
    // X509_V_OK gives the empty string that tells the caller the certificate was not the cause.
    return verified == X509_V_OK ? std::string() : X509_verify_cert_error_string(verified);
}

} // namespace quarrix
