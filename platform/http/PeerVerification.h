#pragma once
// Who rules on a server's chain when a new TLS connection is made: the
// default evaluation in the handshake, or the task, which has either
// accepted exactly this chain for the host already or is asked (the
// exchange then ends with the chain, before anything is sent).
//
// libcurl calls onSSLContext, and OpenSSL the verification it installs,
// inside the worker's curl_multi_perform: everything here runs on the worker.
// The context's argument is the id of the exchange that opened the
// connection, never a pointer: the connection may outlive that exchange in
// its pool, and a later verification (a renegotiation) then finds no running
// exchange and refuses.
// Internal to platform/http.

#include "platform/http/TransferEngine.h"
#include "platform/http/WorkerThread.h"

#include <curl/curl.h>

#include <cstdint>

namespace platform::http_detail {

struct Transfer;

// The running exchange with this id, or null; the worker's own
// (TransferEngine.cpp). Worker thread only.
Transfer* findRunningTransfer(Transport::TransferId id) WT_REQUIRES(workerThread);

// CURLOPT_SSL_CTX_FUNCTION: every connection's peer is verified here.
CURLcode onSSLContext(CURL* easy, void* sslContext, void* argument) WT_REQUIRES(workerThread);
// CURLOPT_SSL_CTX_DATA for the exchange with this id.
inline void* sslContextArgument(Transport::TransferId id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }

} // namespace platform::http_detail
