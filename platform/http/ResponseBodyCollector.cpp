#include "platform/http/ResponseBodyCollector.h"

#include "platform/http/HTTPURLResponse.h"

#include <algorithm>

namespace platform {

void ResponseBodyCollector::begin(const HTTPURLResponse& response, int64_t limit) {
    pieces_.clear();
    size_ = 0;
    // Known only for a body sent as it is (a compressed one decodes to a
    // length nobody announced).
    const int64_t declared = response.expectedContentLength();
    if (limit > 0 && declared > 0 && declared <= limit) {
        pieces_.emplace_back().reserve(static_cast<size_t>(declared));
    }
}

void ResponseBodyCollector::append(const Data& bytes) {
    if (bytes.empty()) return;
    if (pieces_.empty()) pieces_.emplace_back().reserve(bytes.size());
    Data* last = &pieces_.back();
    const size_t room = last->capacity() - last->size();
    if (room < bytes.size()) {
        if (last->size() + bytes.size() <= kPieceBytes) {
            // A small piece grows as a vector does, but never past a piece's size.
            last->reserve(std::min(kPieceBytes, std::max(2 * last->capacity(), last->size() + bytes.size())));
        } else {
            last = &pieces_.emplace_back();
            last->reserve(std::max(kPieceBytes, bytes.size()));
        }
    }
    last->insert(last->end(), bytes.begin(), bytes.end());
    size_ += bytes.size();
}

size_t ResponseBodyCollector::reservedBytes() const {
    size_t total = 0;
    for (const auto& piece : pieces_) total += piece.capacity();
    return total;
}

Data ResponseBodyCollector::take() {
    Data whole;
    if (pieces_.size() == 1) {
        whole = std::move(pieces_.front());
    } else {
        whole.reserve(size_);
        for (auto& piece : pieces_) {
            whole.insert(whole.end(), piece.begin(), piece.end());
            Data().swap(piece); // each piece goes as soon as it is copied
        }
    }
    pieces_.clear();
    size_ = 0;
    return whole;
}

} // namespace platform
