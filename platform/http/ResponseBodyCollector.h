#pragma once
// Gathers a response body in memory for a delegate that hands it on whole.
// Its memory follows what has arrived: a body whose Content-Length is within
// the task's bound gets one buffer of that size at once, so it is never
// copied while it grows; any other body (no length, a compressed one, a
// length past the bound, or more bytes than declared) grows in pieces of at
// most kPieceBytes, which only take() joins. Each piece after the first has
// memory mapped for it alone and goes back to the system as soon as it is
// joined or dropped, so the join holds the body once plus one piece, never
// twice over. A body that the task refuses part-way, or that fails, goes
// with its collector unjoined, and a declared length reserves nothing beyond
// the bound.

#include "platform/foundation/Data.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class HTTPURLResponse;

class ResponseBodyCollector {
public:
    static constexpr size_t kPieceBytes = 1 << 20;

    // Starts over for a response; `limit` is the task's bound (0: none, and
    // then nothing is reserved ahead).
    void begin(const HTTPURLResponse& response, int64_t limit);
    void append(const Data& bytes);
    size_t size() const { return size_; }
    // What is set aside: the bytes held and the room left in the pieces.
    size_t reservedBytes() const;
    // The whole body of a load that completed; the collector is empty afterwards.
    Data take();

private:
    // A piece in memory of its own, unmapped when it goes.
    class Piece {
    public:
        explicit Piece(size_t capacity);
        ~Piece() { release(); }
        Piece(Piece&& other) noexcept;
        Piece(const Piece&) = delete;
        Piece& operator=(const Piece&) = delete;
        Piece& operator=(Piece&&) = delete;

        size_t room() const { return capacity_ - size_; }
        size_t capacity() const { return capacity_; }
        void append(const Data& bytes);
        // Adds the bytes to the end of `whole`, then gives the memory back.
        void moveTo(Data& whole);

    private:
        void release();
        uint8_t* bytes_ = nullptr;
        size_t size_ = 0;
        size_t capacity_ = 0;
    };

    Data first_; // what is declared, or the first piece: handed on without a copy when it is all
    std::vector<Piece> more_;
    size_t size_ = 0;
};

} // namespace platform
