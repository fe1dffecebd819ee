#pragma once
// The parsed side of a Certificate, shared between the certificate and trust
// sources and the TLS peer check only. Keeps OpenSSL's headers out of the
// public ones.

#include "platform/security/Certificate.h"

typedef struct x509_st X509;

namespace platform {

struct Certificate::Parsed {
    Parsed(X509* certificate, Bytes der) : x509(certificate), der(std::move(der)) {}
    ~Parsed();
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;

    X509* x509; // owned
    Bytes der;
};

// Wraps an X509 the caller holds a reference to (the reference is taken over).
Certificate certificateFromX509(X509* certificate);

} // namespace platform
