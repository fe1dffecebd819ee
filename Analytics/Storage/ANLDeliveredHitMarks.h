#pragma once
// Stored hits that were delivered but whose deletion the store could not save
// (a full disk, a file-size limit, a failing device), kept in a small file
// beside the store ("<store file>-delivered") so that they are not sent again
// after a restart.
//
// The file is made at its full size when the store opens, while the disk most
// likely has room, and is only ever written in place afterwards: marking a hit
// writes 16 bytes into space the file already owns, which needs no new space
// on the disk. Layout (little-endian):
//   "ANLDLVR2"                 8 bytes
//   slot count                 8 bytes
//   store identifier           64 bytes, zero-padded
//   file identifier            16 bytes, random, made with the file
//   slots                      16 bytes each: a primary key, the CRC-32 of
//                              the store and file identifiers, the slot's
//                              index and the key, 4 zero bytes; all zero
//                              when free
// The file belongs to one store: marks of another identifier (a store made
// again) are dropped when it opens. The store keeps the file identifier too
// (the caller writes it there), so a file deleted, cut or replaced is told
// from a new one.
//
// Marks that cannot be trusted (a slot whose check fails, a file that is not
// the one its store names) never hide an undelivered hit: none of them is
// read, the file is made again, and one warning says that hits delivered
// while the disk was full may be sent again (at least once, never lost). A mark is cleared once the deletion is
// saved; primary keys are never reused by the store, so a mark left behind
// by a process that ended between the two names no other hit (and is dropped
// at the next opening, its row being gone).
//
// The file is never followed through a symbolic link: a link (or anything
// but a plain file) at its path is refused and left as it is, and no marks are
// kept in a file then. A file made (or made again) is written whole under a
// temporary name in the same directory and renamed into place. A file that can
// be read but not written (a read-only disk) still gives its marks; new ones
// then fail (the store keeps them in memory).
//
// One thread at a time (the analytics thread).

#include "platform/runloop/SequenceAffinity.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ANLDeliveredHitMarks {
public:
    static constexpr size_t kDefaultSlotCount = 4096;
    static constexpr const char* kFileSuffix = "-delivered";

    // Opens, or makes at full size, the file for the store at `storePath`;
    // `expectedFile` is the file identifier the store keeps (none for a store
    // that never had a file). Null, with the reason in `why` (for the store to
    // say once), when it can be neither opened nor made.
    static std::unique_ptr<ANLDeliveredHitMarks> open(const std::string& storePath, const std::string& storeIdentifier,
                                                      const std::optional<std::string>& expectedFile,
                                                      size_t slotCount = kDefaultSlotCount, std::string* why = nullptr);
    ~ANLDeliveredHitMarks();
    ANLDeliveredHitMarks(const ANLDeliveredHitMarks&) = delete;
    ANLDeliveredHitMarks& operator=(const ANLDeliveredHitMarks&) = delete;

    // The keys marked, in no order.
    std::vector<int64_t> keys() const;
    bool isMarked(int64_t key) const {
        WT_ASSERT_ON_SEQUENCE(thread_, "ANLDeliveredHitMarks");
        return slots_.count(key) != 0;
    }
    size_t slotCount() const { return slotCount_; }
    // The file's identifier, for its store to keep.
    const std::string& fileIdentifier() const { return fileIdentifier_; }
    // True when the key is marked in the file (or was already); false when
    // every slot is taken, the file cannot be written, or the write fails.
    bool mark(int64_t key);
    // Frees the key's slot, if it has one.
    void clear(int64_t key);

private:
    ANLDeliveredHitMarks(int fd, size_t slotCount, std::string storeIdentifier)
        : fd_(fd), slotCount_(slotCount), storeIdentifier_(std::move(storeIdentifier)) {}
    bool writeSlot(size_t slot, int64_t key);
    uint32_t slotCheck(size_t slot, int64_t key) const;

    int fd_;
    bool writable_ = false;
    size_t slotCount_;
    std::string storeIdentifier_;
    std::string fileIdentifier_;
    std::map<int64_t, size_t> slots_; // key to slot
    std::vector<size_t> free_;        // free slots
    WT_SEQUENCE_AFFINITY_AT_FIRST_USE(thread_);
};
