/* The peer of storage_put: one process that does the same work with nothing
 * but libcurl and OpenSSL, written from the published signing rules and
 * sharing no code with the project's client or the local server:
 *
 *   signed_put [--multipart | --chunk-signed] DOMAIN ADDRESS CA_FILE ACCESS_KEY SECRET_KEY FILE BUCKET KEY
 *
 * hashes FILE (SHA-256, one pass), signs a PUT of it to BUCKET/KEY at
 * "storage.DOMAIN" (reached at ADDRESS, "127.0.0.1:port", trusting CA_FILE)
 * with the payload hash in x-cld-content-sha256, and streams the file as
 * the body. With --chunk-signed it sends the upload the cloud SDK sends
 * instead: the file read once and streamed in HTTP chunks as a
 * "cld-chunked" body, each read of it one chunk signed on the way (framed
 * in place in the library's buffer), the first chunk's signature chained on
 * the request's. A body of 1 MiB or more goes through a 512 KiB upload
 * buffer, as the SDK's does. With --multipart it does the transfer manager's work instead: a
 * file of more than one part (5,242,880 bytes) goes as a multipart upload,
 * opened, sent part after part over the same connection (each part read
 * into memory, hashed and signed) and completed with the parts' ETags; a
 * smaller one as the single PUT. Exits 0 once the service answered 2xx to
 * every request, 1 after saying why not. */

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>

enum { kHex = 2 * SHA256_DIGEST_LENGTH + 1, kPartSize = 5242880, kMaxParts = 10000 };
/* A chunk's framing: "<6 hex digits>;chunk-signature=<64 hex>\r\n" before its payload, "\r\n" after. */
enum { kChunkHeader = 6 + 17 + 2 * SHA256_DIGEST_LENGTH + 2, kChunkFraming = kChunkHeader + 2, kMaxChunk = 0xFFFFFF };
/* The upload buffer of a large body, as the SDK's. */
enum { kLargeBody = 1 << 20, kLargeUploadBuffer = 512 * 1024 };
static const char* kStreamingPayload = "STREAMING-CLD4-HMAC-SHA256-PAYLOAD";

static void hex(const unsigned char* bytes, size_t length, char* out) {
    for (size_t i = 0; i < length; ++i)
        snprintf(out + 2 * i, 3, "%02x", bytes[i]);
}

static int fileSha256(FILE* file, char out[kHex]) {
    static unsigned char buffer[1 << 16];
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    int ok = context && EVP_DigestInit_ex(context, EVP_sha256(), NULL);
    size_t read;
    while (ok && (read = fread(buffer, 1, sizeof buffer, file)) > 0)
        ok = EVP_DigestUpdate(context, buffer, read);
    ok = ok && !ferror(file) && EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    if (ok)
        hex(digest, length, out);
    return ok;
}

static void bytesSha256(const void* bytes, size_t length, char out[kHex]) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256((const unsigned char*)bytes, length, digest);
    hex(digest, sizeof digest, out);
}

static void hmacSha256(const unsigned char* key, size_t keyLength, const char* message, unsigned char out[SHA256_DIGEST_LENGTH]) {
    unsigned int length = 0;
    HMAC(EVP_sha256(), key, (int)keyLength, (const unsigned char*)message, strlen(message), out, &length);
}

/* The key as a path: every byte but the unreserved ones and "/" escaped. */
static void encodedPath(const char* text, char* out, size_t size) {
    static const char* unreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/";
    size_t used = 0;
    for (const unsigned char* c = (const unsigned char*)text; *c && used + 4 < size; ++c) {
        if (strchr(unreserved, *c))
            out[used++] = (char)*c;
        else
            used += (size_t)snprintf(out + used, size - used, "%%%02X", *c);
    }
    out[used] = '\0';
}

/* The object every request is about, and the connection they share. */
struct Service {
    const char *access, *secret, *ca;
    char host[256], resource[2048], connectTo[512];
    CURL* easy;
};

/* A request body: the file as it is read, or bytes in memory. */
struct Body {
    FILE* file;
    const unsigned char* bytes;
    size_t length, offset;
};

/* What an answer brought: its document (cut at the buffer's end) and ETag. */
struct Answer {
    char text[1 << 16];
    size_t length;
    char etag[128];
};

static size_t readBody(char* out, size_t size, size_t count, void* context) {
    struct Body* body = context;
    if (body->file)
        return fread(out, size, count, body->file);
    size_t take = size * count;
    if (take > body->length - body->offset)
        take = body->length - body->offset;
    memcpy(out, body->bytes + body->offset, take);
    body->offset += take;
    return take;
}

/* A chunk-signed body: each read of the file is one chunk whose signature
 * chains on the one before; an empty chunk ends it. */
struct ChunkSigner {
    FILE* file;
    unsigned char key[SHA256_DIGEST_LENGTH];
    char date[17], scope[128], previous[kHex], emptyHash[kHex];
    int ended;
};

/* One chunk framed in curl's buffer: the payload read at the header's offset, hashed, signed, framed around. */
static size_t readChunk(char* out, size_t size, size_t count, void* context) {
    struct ChunkSigner* signer = context;
    const size_t room = size * count;
    if (signer->ended)
        return 0;
    if (room <= kChunkFraming)
        return CURL_READFUNC_ABORT;
    const size_t want = room - kChunkFraming < kMaxChunk ? room - kChunkFraming : kMaxChunk;
    const size_t length = fread(out + kChunkHeader, 1, want, signer->file);
    if (length < want && ferror(signer->file))
        return CURL_READFUNC_ABORT;
    signer->ended = length == 0;
    char payloadHash[kHex], toSign[512], header[kChunkHeader + 1];
    unsigned char signature[SHA256_DIGEST_LENGTH];
    bytesSha256(out + kChunkHeader, length, payloadHash);
    snprintf(toSign, sizeof toSign, "CLD4-HMAC-SHA256-PAYLOAD\n%s\n%s\n%s\n%s\n%s", signer->date, signer->scope, signer->previous,
             signer->emptyHash, payloadHash);
    hmacSha256(signer->key, sizeof signer->key, toSign, signature);
    hex(signature, sizeof signature, signer->previous);
    snprintf(header, sizeof header, "%06zx;chunk-signature=%s\r\n", length, signer->previous);
    memcpy(out, header, kChunkHeader);
    memcpy(out + kChunkHeader + length, "\r\n", 2);
    return kChunkHeader + length + 2;
}

static size_t keepText(char* data, size_t size, size_t count, void* context) {
    struct Answer* answer = context;
    const size_t length = size * count;
    size_t take = sizeof answer->text - 1 - answer->length;
    if (take > length)
        take = length;
    memcpy(answer->text + answer->length, data, take);
    answer->length += take;
    answer->text[answer->length] = '\0';
    return length;
}

static size_t keepETag(char* data, size_t size, size_t count, void* context) {
    struct Answer* answer = context;
    const size_t length = size * count;
    if (length > 5 && strncasecmp(data, "etag:", 5) == 0) {
        size_t start = 5, end = length;
        while (start < end && (data[start] == ' ' || data[start] == '\t'))
            ++start;
        while (end > start && (data[end - 1] == '\r' || data[end - 1] == '\n' || data[end - 1] == ' '))
            --end;
        if (end - start < sizeof answer->etag) {
            memcpy(answer->etag, data + start, end - start);
            answer->etag[end - start] = '\0';
        }
    }
    return length;
}

/* Sends METHOD /BUCKET/KEY?QUERY with BODY, whose SHA-256 (hex) is PAYLOAD,
 * signed; true once the service answered 2xx. QUERY is already canonical:
 * its pieces sorted, each "name=value". With CHUNKS the body is the file
 * chunk-signed instead (PAYLOAD unused), BODY giving its decoded length. */
static int sendSigned(struct Service* service, const char* method, const char* query, const char* contentType, const char* payload,
                      struct Body* body, struct ChunkSigner* chunks, struct Answer* answer) {
    char date[17], day[9];
    const time_t now = time(NULL);
    struct tm utc;
    gmtime_r(&now, &utc);
    strftime(date, sizeof date, "%Y%m%dT%H%M%SZ", &utc);
    memcpy(day, date, 8);
    day[8] = '\0';

    const char* signedHeaders = chunks ? "content-encoding;content-type;host;x-cld-content-sha256;x-cld-date;x-cld-decoded-content-length"
                                       : "content-type;host;x-cld-content-sha256;x-cld-date";
    if (chunks)
        payload = kStreamingPayload;
    char canonical[4096], scope[128], canonicalHash[kHex], toSign[512], decoded[64] = "";
    if (chunks)
        snprintf(decoded, sizeof decoded, "x-cld-decoded-content-length:%zu\n", body->length);
    snprintf(canonical, sizeof canonical, "%s\n%s\n%s\n%scontent-type:%s\nhost:%s\nx-cld-content-sha256:%s\nx-cld-date:%s\n%s\n%s\n%s",
             method, service->resource, query, chunks ? "content-encoding:cld-chunked\n" : "", contentType, service->host, payload, date,
             decoded, signedHeaders, payload);
    snprintf(scope, sizeof scope, "%s/us-east-1/storage/cld4_request", day);
    bytesSha256(canonical, strlen(canonical), canonicalHash);
    snprintf(toSign, sizeof toSign, "CLD4-HMAC-SHA256\n%s\n%s\n%s", date, scope, canonicalHash);

    /* The signing key: HMAC-SHA256 over the day, the region, the service and the terminator. */
    char first[512];
    unsigned char signingKey[SHA256_DIGEST_LENGTH], signature[SHA256_DIGEST_LENGTH];
    snprintf(first, sizeof first, "CLD4%s", service->secret);
    hmacSha256((const unsigned char*)first, strlen(first), day, signingKey);
    const char* steps[] = {"us-east-1", "storage", "cld4_request"};
    for (size_t i = 0; i < 3; ++i)
        hmacSha256(signingKey, sizeof signingKey, steps[i], signingKey);
    hmacSha256(signingKey, sizeof signingKey, toSign, signature);
    char signatureHex[kHex];
    hex(signature, sizeof signature, signatureHex);
    if (chunks) {
        /* The chain starts from the request's signature, signed with the same key at the same instant. */
        memcpy(chunks->key, signingKey, sizeof chunks->key);
        snprintf(chunks->date, sizeof chunks->date, "%s", date);
        snprintf(chunks->scope, sizeof chunks->scope, "%s", scope);
        snprintf(chunks->previous, sizeof chunks->previous, "%s", signatureHex);
        bytesSha256("", 0, chunks->emptyHash);
        chunks->ended = 0;
    }

    char authorization[512], dateHeader[64], payloadHeader[128], typeHeader[128], decodedHeader[96], url[2600];
    snprintf(authorization, sizeof authorization,
             "Authorization: CLD4-HMAC-SHA256 Credential=%s/%s, SignedHeaders=%s, Signature=%s", service->access, scope,
             signedHeaders, signatureHex);
    snprintf(dateHeader, sizeof dateHeader, "X-Cld-Date: %s", date);
    snprintf(payloadHeader, sizeof payloadHeader, "x-cld-content-sha256: %s", payload);
    snprintf(typeHeader, sizeof typeHeader, "Content-Type: %s", contentType);
    snprintf(url, sizeof url, "https://%s%s%s%s", service->host, service->resource, *query ? "?" : "", query);

    struct curl_slist* headers = NULL;
    headers = curl_slist_append(headers, typeHeader);
    headers = curl_slist_append(headers, payloadHeader);
    headers = curl_slist_append(headers, dateHeader);
    headers = curl_slist_append(headers, authorization);
    headers = curl_slist_append(headers, "Expect:");
    if (chunks) {
        snprintf(decodedHeader, sizeof decodedHeader, "x-cld-decoded-content-length: %zu", body->length);
        headers = curl_slist_append(headers, "Content-Encoding: cld-chunked");
        headers = curl_slist_append(headers, decodedHeader);
    }
    struct curl_slist* connect = curl_slist_append(NULL, service->connectTo);
    CURL* easy = service->easy;
    curl_easy_reset(easy); /* the connection stays open for the next request */
    curl_easy_setopt(easy, CURLOPT_URL, url);
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect);
    curl_easy_setopt(easy, CURLOPT_CAINFO, service->ca);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, chunks ? readChunk : readBody);
    curl_easy_setopt(easy, CURLOPT_READDATA, chunks ? (void*)chunks : (void*)body);
    if (body->length >= kLargeBody)
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, (long)kLargeUploadBuffer);
    if (strcmp(method, "PUT") == 0) {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        /* A chunk-signed body's framed length is known only as it is read: it goes in HTTP chunks. */
        if (!chunks)
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, (curl_off_t)body->length);
    } else {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)body->length);
    }
    answer->length = 0;
    answer->text[0] = answer->etag[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keepText);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, answer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, keepETag);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, answer);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    const CURLcode code = curl_easy_perform(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(connect);
    if (code != CURLE_OK) {
        fprintf(stderr, "signed_put: %s %s: %s\n", method, query, curl_easy_strerror(code));
        return 0;
    }
    return 1;
}

/* The file as a chunk-signed body, read once as it is sent. */
static int putChunkSigned(struct Service* service, FILE* file, size_t size, struct Answer* answer) {
    struct ChunkSigner chunks = {.file = file};
    struct Body body = {NULL, NULL, size, 0};
    return sendSigned(service, "PUT", "", "binary/octet-stream", NULL, &body, &chunks, answer);
}

static int putWhole(struct Service* service, FILE* file, size_t size, struct Answer* answer) {
    char payload[kHex];
    if (!fileSha256(file, payload)) {
        fprintf(stderr, "signed_put: the file could not be hashed\n");
        return 0;
    }
    rewind(file);
    struct Body body = {file, NULL, size, 0};
    return sendSigned(service, "PUT", "", "binary/octet-stream", payload, &body, NULL, answer);
}

/* The text between <NAME> and </NAME> in the answer, if it fits. */
static int element(const struct Answer* answer, const char* name, char* out, size_t size) {
    char open[64], close[64];
    snprintf(open, sizeof open, "<%s>", name);
    snprintf(close, sizeof close, "</%s>", name);
    const char* start = strstr(answer->text, open);
    const char* end = start ? strstr(start, close) : NULL;
    if (!end || (size_t)(end - start) - strlen(open) >= size)
        return 0;
    start += strlen(open);
    memcpy(out, start, (size_t)(end - start));
    out[end - start] = '\0';
    return 1;
}

static int putInParts(struct Service* service, FILE* file, size_t size, struct Answer* answer) {
    static unsigned char part[kPartSize];
    char empty[kHex], uploadId[256], query[384], payload[kHex];
    bytesSha256("", 0, empty);
    struct Body none = {NULL, NULL, 0, 0};
    if (!sendSigned(service, "POST", "uploads=", "binary/octet-stream", empty, &none, NULL, answer))
        return 0;
    if (!element(answer, "UploadId", uploadId, sizeof uploadId) || strspn(uploadId, "0123456789abcdefABCDEF-") != strlen(uploadId)) {
        fprintf(stderr, "signed_put: no upload id in the answer\n");
        return 0;
    }
    const size_t parts = (size + kPartSize - 1) / kPartSize;
    if (parts > kMaxParts) {
        fprintf(stderr, "signed_put: the file needs more than %d parts\n", kMaxParts);
        return 0;
    }
    static const char* head = "<CompleteMultipartUpload>";
    static const char* tail = "</CompleteMultipartUpload>";
    const size_t room = strlen(head) + strlen(tail) + parts * 256 + 1;
    char* document = malloc(room);
    if (!document)
        return 0;
    size_t used = (size_t)snprintf(document, room, "%s", head);
    int ok = 1;
    for (size_t number = 1; ok && number <= parts; ++number) {
        const size_t length = fread(part, 1, sizeof part, file);
        ok = length > 0;
        if (!ok)
            break;
        bytesSha256(part, length, payload);
        snprintf(query, sizeof query, "partNumber=%zu&uploadId=%s", number, uploadId);
        struct Body body = {NULL, part, length, 0};
        ok = sendSigned(service, "PUT", query, "binary/octet-stream", payload, &body, NULL, answer) && answer->etag[0];
        if (ok)
            used += (size_t)snprintf(document + used, room - used, "<Part><PartNumber>%zu</PartNumber><ETag>%s</ETag></Part>", number,
                                     answer->etag);
    }
    if (ok) {
        used += (size_t)snprintf(document + used, room - used, "%s", tail);
        bytesSha256(document, used, payload);
        snprintf(query, sizeof query, "uploadId=%s", uploadId);
        struct Body body = {NULL, (const unsigned char*)document, used, 0};
        /* The service may answer 200 and still fail the upload in the document. */
        ok = sendSigned(service, "POST", query, "application/xml", payload, &body, NULL, answer) &&
             strstr(answer->text, "<CompleteMultipartUploadResult") != NULL;
        if (!ok)
            fprintf(stderr, "signed_put: the upload was not completed: %.200s\n", answer->text);
    } else {
        fprintf(stderr, "signed_put: a part was not stored\n");
    }
    free(document);
    return ok;
}

int main(int argc, char** argv) {
    const int multipart = argc > 1 && strcmp(argv[1], "--multipart") == 0;
    const int chunkSigned = argc > 1 && strcmp(argv[1], "--chunk-signed") == 0;
    if (argc != 9 + (multipart || chunkSigned)) {
        fprintf(stderr, "usage: signed_put [--multipart | --chunk-signed] DOMAIN ADDRESS CA_FILE ACCESS_KEY SECRET_KEY FILE BUCKET KEY\n");
        return 2;
    }
    char** arguments = argv + (multipart || chunkSigned);
    const char *domain = arguments[1], *address = arguments[2], *path = arguments[6], *bucket = arguments[7], *key = arguments[8];
    struct Service service = {arguments[4], arguments[5], arguments[3], {0}, {0}, {0}, NULL};
    FILE* file = fopen(path, "rb");
    struct stat info;
    if (!file || fstat(fileno(file), &info) != 0) {
        perror(path);
        return 1;
    }
    char objectPath[1024];
    snprintf(service.host, sizeof service.host, "storage.%s", domain);
    snprintf(objectPath, sizeof objectPath, "%s/%s", bucket, key);
    encodedPath(objectPath, service.resource + 1, sizeof service.resource - 1);
    service.resource[0] = '/';
    snprintf(service.connectTo, sizeof service.connectTo, "%s:443:%s", service.host, address);

    curl_global_init(CURL_GLOBAL_DEFAULT);
    service.easy = curl_easy_init();
    struct Answer* answer = malloc(sizeof *answer);
    const size_t size = (size_t)info.st_size;
    int ok = service.easy && answer;
    if (ok)
        ok = multipart && size > kPartSize ? putInParts(&service, file, size, answer)
             : chunkSigned                 ? putChunkSigned(&service, file, size, answer)
                                           : putWhole(&service, file, size, answer);
    free(answer);
    curl_easy_cleanup(service.easy);
    curl_global_cleanup();
    fclose(file);
    return ok ? 0 : 1;
}
