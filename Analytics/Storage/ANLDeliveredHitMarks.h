#pragma once
// Stored hits that were delivered but whose deletion the store could not save
// (a full disk, a file-size limit, a failing device), kept in a small file
// beside the store ("<store file>-delivered") so that they are not sent again
// after a restart.
//
// The file is made at its full size when the store opens, while the disk most
// likely has room, and is only ever written in place afterwards: marking a hit
// writes 8 bytes into space the file already owns, which needs no new space
// on the disk. Layout (little-endian):
//   "ANLDLVR1"                 8 bytes
//   slot count                 8 bytes
//   store identifier           64 bytes, zero-padded
//   slots                      8 bytes each: a primary key, 0 when free
// The file belongs to one store: marks of another identifier (a store made
// again) are dropped when it opens. A mark is cleared once the deletion is
// saved; primary keys are never reused by the store, so a mark left behind
// by a process that ended between the two names no other hit (and is dropped
// at the next opening, its row being gone).
//
// One thread at a time (the analytics thread).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ANLDeliveredHitMarks {
public:
    static constexpr size_t kDefaultSlotCount = 4096;
    static constexpr const char* kFileSuffix = "-delivered";

    // Opens, or makes at full size, the file for the store at `storePath`; null
    // with an error line when it can be neither opened nor made.
    static std::unique_ptr<ANLDeliveredHitMarks> open(const std::string& storePath, const std::string& storeIdentifier,
                                                      size_t slotCount = kDefaultSlotCount);
    ~ANLDeliveredHitMarks();
    ANLDeliveredHitMarks(const ANLDeliveredHitMarks&) = delete;
    ANLDeliveredHitMarks& operator=(const ANLDeliveredHitMarks&) = delete;

    // The keys marked, in no order.
    std::vector<int64_t> keys() const;
    bool isMarked(int64_t key) const { return slots_.count(key) != 0; }
    size_t slotCount() const { return slotCount_; }
    // True when the key is marked in the file (or was already); false when
    // every slot is taken or the write fails.
    bool mark(int64_t key);
    // Frees the key's slot, if it has one.
    void clear(int64_t key);

private:
    ANLDeliveredHitMarks(int fd, size_t slotCount) : fd_(fd), slotCount_(slotCount) {}
    bool writeSlot(size_t slot, int64_t key);

    int fd_;
    size_t slotCount_;
    std::map<int64_t, size_t> slots_; // key to slot
    std::vector<size_t> free_;        // free slots
};
