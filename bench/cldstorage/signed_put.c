/* The peer of storage_put: one process that does the same work with nothing
 * but libcurl and OpenSSL, written from the published signing rules and
 * sharing no code with the project's client or the local server:
 *
 *   signed_put DOMAIN ADDRESS CA_FILE ACCESS_KEY SECRET_KEY FILE BUCKET KEY
 *
 * hashes FILE (SHA-256, one pass), signs a PUT of it to BUCKET/KEY at
 * "storage.DOMAIN" (reached at ADDRESS, "127.0.0.1:port", trusting CA_FILE)
 * with the payload hash in x-cld-content-sha256, and streams the file as
 * the body. Exits 0 once the service answered 2xx, 1 after saying why not. */

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

enum { kHex = 2 * SHA256_DIGEST_LENGTH + 1 };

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

static void textSha256(const char* text, char out[kHex]) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256((const unsigned char*)text, strlen(text), digest);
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

int main(int argc, char** argv) {
    if (argc != 9) {
        fprintf(stderr, "usage: signed_put DOMAIN ADDRESS CA_FILE ACCESS_KEY SECRET_KEY FILE BUCKET KEY\n");
        return 2;
    }
    const char *domain = argv[1], *address = argv[2], *ca = argv[3], *access = argv[4], *secret = argv[5];
    const char *path = argv[6], *bucket = argv[7], *key = argv[8];
    FILE* file = fopen(path, "rb");
    struct stat info;
    if (!file || fstat(fileno(file), &info) != 0) {
        perror(path);
        return 1;
    }
    char payload[kHex];
    if (!fileSha256(file, payload)) {
        fprintf(stderr, "signed_put: %s could not be hashed\n", path);
        return 1;
    }
    rewind(file);

    char date[17], day[9];
    const time_t now = time(NULL);
    struct tm utc;
    gmtime_r(&now, &utc);
    strftime(date, sizeof date, "%Y%m%dT%H%M%SZ", &utc);
    memcpy(day, date, 8);
    day[8] = '\0';

    char host[256], resource[2048], objectPath[1024], url[2400];
    snprintf(host, sizeof host, "storage.%s", domain);
    snprintf(objectPath, sizeof objectPath, "%s/%s", bucket, key);
    encodedPath(objectPath, resource + 1, sizeof resource - 1);
    resource[0] = '/';
    snprintf(url, sizeof url, "https://%s%s", host, resource);

    static const char* signedHeaders = "content-type;host;x-cld-content-sha256;x-cld-date";
    char canonical[4096], scope[128], canonicalHash[kHex], toSign[512];
    snprintf(canonical, sizeof canonical,
             "PUT\n%s\n\ncontent-type:binary/octet-stream\nhost:%s\nx-cld-content-sha256:%s\nx-cld-date:%s\n\n%s\n%s", resource,
             host, payload, date, signedHeaders, payload);
    snprintf(scope, sizeof scope, "%s/us-east-1/storage/cld4_request", day);
    textSha256(canonical, canonicalHash);
    snprintf(toSign, sizeof toSign, "CLD4-HMAC-SHA256\n%s\n%s\n%s", date, scope, canonicalHash);

    /* The signing key: HMAC-SHA256 over the day, the region, the service and the terminator. */
    char first[512];
    unsigned char signingKey[SHA256_DIGEST_LENGTH], signature[SHA256_DIGEST_LENGTH];
    snprintf(first, sizeof first, "CLD4%s", secret);
    hmacSha256((const unsigned char*)first, strlen(first), day, signingKey);
    const char* steps[] = {"us-east-1", "storage", "cld4_request"};
    for (size_t i = 0; i < 3; ++i)
        hmacSha256(signingKey, sizeof signingKey, steps[i], signingKey);
    hmacSha256(signingKey, sizeof signingKey, toSign, signature);
    char signatureHex[kHex];
    hex(signature, sizeof signature, signatureHex);

    char authorization[512], dateHeader[64], payloadHeader[128], connectTo[512];
    snprintf(authorization, sizeof authorization,
             "Authorization: CLD4-HMAC-SHA256 Credential=%s/%s, SignedHeaders=%s, Signature=%s", access, scope, signedHeaders,
             signatureHex);
    snprintf(dateHeader, sizeof dateHeader, "X-Cld-Date: %s", date);
    snprintf(payloadHeader, sizeof payloadHeader, "x-cld-content-sha256: %s", payload);
    snprintf(connectTo, sizeof connectTo, "%s:443:%s", host, address);

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* easy = curl_easy_init();
    struct curl_slist* headers = NULL;
    headers = curl_slist_append(headers, "Content-Type: binary/octet-stream");
    headers = curl_slist_append(headers, payloadHeader);
    headers = curl_slist_append(headers, dateHeader);
    headers = curl_slist_append(headers, authorization);
    headers = curl_slist_append(headers, "Expect:");
    struct curl_slist* connect = curl_slist_append(NULL, connectTo);
    curl_easy_setopt(easy, CURLOPT_URL, url);
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect);
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READDATA, file);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, (curl_off_t)info.st_size);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    const CURLcode code = curl_easy_perform(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(connect);
    curl_easy_cleanup(easy);
    curl_global_cleanup();
    fclose(file);
    if (code != CURLE_OK) {
        fprintf(stderr, "signed_put: %s\n", curl_easy_strerror(code));
        return 1;
    }
    return 0;
}
