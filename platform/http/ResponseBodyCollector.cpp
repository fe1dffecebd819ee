/*
 * Gathers a response body that arrives in chunks, without recopying everything as it grows. Bytes
 * go into a vector first; once that cannot take a chunk, they go into separately mapped pieces.
 * From then on the vector gets nothing more until the next reset, which keeps the bytes in order.
 * Taking the body joins vector and pieces and leaves the collector empty.
 */
#include "platform/http/ResponseBodyCollector.h"

#include "platform/http/HTTPURLResponse.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace platform {

ResponseBodyCollector::Piece::Piece(size_t capacity) : capacity_(capacity) {
    void* mapped = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    bytes_ = static_cast<uint8_t*>(mapped);
}

// Empties the source, so the mapping has one owner and is not unmapped twice.
ResponseBodyCollector::Piece::Piece(Piece&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

void ResponseBodyCollector::Piece::append(const Data& bytes) {
    // Checks no bounds: the collector must have made sure that the chunk fits.
    std::memcpy(bytes_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

void ResponseBodyCollector::Piece::moveTo(Data& whole) {
    whole.insert(whole.end(), bytes_, bytes_ + size_);
    release();
}

void ResponseBodyCollector::Piece::release() {
    if (bytes_) ::munmap(bytes_, capacity_);
    bytes_ = nullptr;
    size_ = capacity_ = 0;
}

void ResponseBodyCollector::begin(const HTTPURLResponse& response, int64_t limit) {
    // Swapping with a temporary gives the memory back; clear() would keep the capacity, which
    // reservedBytes() counts.
    Data().swap(first_);
    more_.clear();
    size_ = 0;
    // Known only for a body sent as it is (a compressed one decodes to a
    // length nobody announced).
    const int64_t declared = response.expectedContentLength();
    // A declared length above the limit, or a limit of zero or less, reserves nothing; the body
    // then grows chunk by chunk.
    if (limit > 0 && declared > 0 && declared <= limit) first_.reserve(static_cast<size_t>(declared));
}

void ResponseBodyCollector::append(const Data& bytes) {
    if (bytes.empty()) return;
    size_ += bytes.size();
    if (more_.empty()) {
        // With capacity 100, 90 bytes held and a chunk of 50, this reserves max(200, 140) = 200,
        // if a piece is at least that large.
        if (first_.capacity() - first_.size() < bytes.size() && first_.size() + bytes.size() <= kPieceBytes) {
            // A small first piece grows as a vector does, but never past a piece's size.
            first_.reserve(std::min(kPieceBytes, std::max(2 * first_.capacity(), first_.size() + bytes.size())));
        }
        if (first_.capacity() - first_.size() >= bytes.size()) {
            first_.insert(first_.end(), bytes.begin(), bytes.end());
            return;
        }
    }
    // Chunks are never split: one larger than a piece gets a mapping of its own size, and room
    // left in the piece before stays unused.
    if (more_.empty() || more_.back().room() < bytes.size()) more_.emplace_back(std::max(kPieceBytes, bytes.size()));
    more_.back().append(bytes);
}

size_t ResponseBodyCollector::reservedBytes() const {
    size_t total = first_.capacity();
    for (const auto& piece : more_) total += piece.capacity();
    return total;
}

Data ResponseBodyCollector::take() {
    Data whole;
    if (more_.empty()) {
        whole = std::move(first_);
    } else {
        // Reserving the full size first keeps the inserts below from reallocating; each piece is
        // unmapped as soon as it is copied.
        whole.reserve(size_);
        whole.insert(whole.end(), first_.begin(), first_.end());
        Data().swap(first_);
        for (auto& piece : more_) piece.moveTo(whole);
    }
    Data().swap(first_);
    more_.clear();
    size_ = 0;
    return whole;
}

} // namespace platform
