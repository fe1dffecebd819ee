#include "platform/http/ExchangeOptions.h"

#include "platform/http/ConnectionPool.h"
#include "platform/http/Deadlines.h"
#include "platform/http/EasyHandlePool.h"
#include "platform/http/HTTPHeaders.h"
#include "platform/http/PeerVerification.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http_detail {

namespace {

// A body this large is sent in large pieces: each read of it costs a pass
// of the transfer loop and a progress report, which large pieces keep small
// next to the bytes themselves; a large download is read from its socket in
// large pieces (the library hands them on 16 KiB at a time whatever its
// buffer, so the reads are what it saves). Smaller exchanges keep the
// library's sizes: a buffer above the allocator's mapping threshold is
// mapped and unmapped (or its heap grown and trimmed back) around every
// exchange, which cost several requests at once more than their own work.
constexpr int64_t kLargeBodyBytes = 1 << 20;
constexpr long kLargeUploadBufferSize = 512 * 1024;
constexpr long kLargeReceiveBufferSize = 256 * 1024;

// Downloads to a file are taken as large (their length is not known until
// the answer comes, and the library's buffer cannot grow then); a body in
// memory comes in the library's 16 KiB pieces. A body to send is large when
// its length says so, or when it is streamed with none.
void sizeBuffers(Transfer& transfer, std::optional<int64_t> bodyLength) WT_REQUIRES(workerThread) {
    const TransferRequest& request = transfer.request;
    if (!request.downloadFile.empty()) setOwnOption(transfer, CURLOPT_BUFFERSIZE, kLargeReceiveBufferSize);
    if (request.body && (!bodyLength || *bodyLength >= kLargeBodyBytes)) {
        setOwnOption(transfer, CURLOPT_UPLOAD_BUFFERSIZE, kLargeUploadBufferSize);
    }
}

// The header lines go to the library as a list; a kept handle keeps the
// list it was given (always the list of exactly its headerLines), and an
// exchange whose lines are the same (as a rule, every request of a session)
// leaves it in place instead of making it anew. The exchange writes its
// lines into nextHeaderLines, whose memory stays with the handle.
void setHeaderLines(Transfer& transfer) WT_REQUIRES(workerThread) {
    KeptHandle& kept = *transfer.kept;
    if (kept.nextHeaderLines == kept.headerLines) return;
    curl_slist_free_all(kept.headerList);
    kept.headerList = nullptr;
    kept.headerLines.swap(kept.nextHeaderLines);
    for (size_t at = 0; at < kept.headerLines.size(); at = kept.headerLines.find('\0', at) + 1) {
        curl_slist* longer = curl_slist_append(kept.headerList, kept.headerLines.c_str() + at);
        if (!longer) {
            // Out of memory: the exchange goes without lines, and so does
            // the handle as the next exchange finds it.
            curl_slist_free_all(kept.headerList);
            kept.headerList = nullptr;
            kept.headerLines.clear();
            break;
        }
        kept.headerList = longer;
    }
    curl_easy_setopt(transfer.easy, CURLOPT_HTTPHEADER, kept.headerList);
}

// One line for the library's list, ended for setHeaderLines.
void addLine(std::string& lines, std::string_view line) {
    lines.append(line);
    lines.push_back('\0');
}

// The method, the body and the header lines: the caller's, and those the
// library is to add or leave out.
void setMethodHeadersAndBody(Transfer& transfer) WT_REQUIRES(workerThread) {
    const TransferRequest& request = transfer.request;
    std::optional<int64_t> declaredLength;
    bool declaredTransferEncoding = false;
    bool acceptEncodingGiven = false;
    std::string& lines = transfer.kept->nextHeaderLines;
    lines.clear();
    for (const auto& [name, value] : request.headers.fields()) {
        // A caller's own Transfer-Encoding makes the library frame the body
        // itself; adding the library's line would send the field twice.
        if (HTTPHeaders::namesEqual(name, "Transfer-Encoding")) declaredTransferEncoding = true;
        if (HTTPHeaders::namesEqual(name, "Accept-Encoding")) acceptEncodingGiven = true;
        if (HTTPHeaders::namesEqual(name, "Content-Length")) {
            int64_t length = -1;
            const auto result = std::from_chars(value.data(), value.data() + value.size(), length);
            if (result.ec == std::errc() && length >= 0) declaredLength = length;
            continue; // the library writes its own from the length given below
        }
        // A blank value goes out as an empty field (the library's "name;"
        // form): "name:" with only spaces after it would remove the field
        // instead, and a field that was signed must reach the server.
        lines.append(name);
        if (HTTPHeaders::trimmed(value).empty()) {
            addLine(lines, ";");
        } else {
            lines.append(": ");
            addLine(lines, value);
        }
    }
    // The library asks to continue only before a body; a request without
    // one has no such line to strip, and an empty one costs every request
    // a pass over the list.
    if (request.body) addLine(lines, "Expect:");
    if (!acceptEncodingGiven && request.decodeContent) addLine(lines, "Accept-Encoding: gzip, deflate");

    std::optional<int64_t> bodyLength;
    const std::string_view method = request.method; // compared by length first
    if (method == "HEAD") {
        setOwnOption(transfer, CURLOPT_NOBODY, 1L);
    } else if (request.body) {
        const std::optional<int64_t> length = declaredLength ? declaredLength : request.body->length();
        setOwnOption(transfer, CURLOPT_POST, 1L);
        setOwnOption(transfer, CURLOPT_READFUNCTION, Transfer::onReadBody);
        setOwnOption(transfer, CURLOPT_READDATA, &transfer);
        setOwnOption(transfer, CURLOPT_SEEKFUNCTION, Transfer::onSeekBody);
        setOwnOption(transfer, CURLOPT_SEEKDATA, &transfer);
        // The progress callback reports bytes sent, so only an exchange
        // with a body has it called: libcurl's progress upkeep costs a
        // small GET more than the callback would do for it.
        setOwnOption(transfer, CURLOPT_XFERINFODATA, &transfer);
        setOwnOption(transfer, CURLOPT_NOPROGRESS, 0L);
        bodyLength = length;
        if (length) {
            setOwnOption(transfer, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(*length));
        } else if (!declaredTransferEncoding) {
            addLine(lines, "Transfer-Encoding: chunked");
        }
        if (method != "POST") setOwnOption(transfer, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (method != "GET") {
        setOwnOption(transfer, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    sizeBuffers(transfer, bodyLength);
    setHeaderLines(transfer);
}

// A time limit, set only where the handle carries another.
void setLimit(CURL* easy, CURLoption option, long& carried, long millis) {
    if (carried == millis) return;
    curl_easy_setopt(easy, option, millis);
    carried = millis;
}

} // namespace

bool configureExchange(Transfer& transfer, EasyHandlePool& handles) {
    const TransferRequest& request = transfer.request;
    transfer.host = request.host.empty() ? examineURL(request.url).host : request.host;
    if (!handles.lend(transfer)) return false;
    CURL* easy = transfer.easy;
    KeptHandle& kept = *transfer.kept;
    // A URL the caller parsed already to check it goes to libcurl parsed:
    // its own parse of the text would cost as much again. The parse goes
    // with the text the library writes back from it, made with the parse:
    // given no text, the library writes it itself for every exchange (a
    // byte at a time: a third of the session's own work on a small GET),
    // and given another, a kept handle would name the exchange
    // by the previous exchange's URL (the library writes the text of a
    // parse only when it has none).
    curl_easy_setopt(easy, CURLOPT_CURLU, request.parsedURL ? request.parsedURL->handle() : nullptr);
    curl_easy_setopt(easy, CURLOPT_URL, request.parsedURL ? request.parsedURL->text().c_str() : request.url.c_str());
    if (kept.share != transfer.pool->share()) {
        curl_easy_setopt(easy, CURLOPT_SHARE, transfer.pool->share());
        kept.share = transfer.pool->share();
    }
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, sslContextArgument(transfer.id));
    setLimit(easy, CURLOPT_CONNECTTIMEOUT_MS, kept.connectTimeoutMillis, millisFor(request.idleTimeout));
    // Set on every exchange where it differs (0: none): a session gives its
    // own limit to every request.
    setLimit(easy, CURLOPT_TIMEOUT_MS, kept.timeoutMillis, millisFor(transfer.resourceSecondsLeft()));
    for (const auto& entry : request.connectTo) transfer.connectToList = curl_slist_append(transfer.connectToList, entry.c_str());
    if (transfer.connectToList) setOwnOption(transfer, CURLOPT_CONNECT_TO, transfer.connectToList);
    setMethodHeadersAndBody(transfer);
    return request.downloadFile.empty() || transfer.openDownloadFile();
}

} // namespace platform::http_detail
