#pragma once
// A disk that fails on demand, for the SQLite files of this process under one
// directory: a VFS over the default one that, when told, refuses every write
// there as a full disk does, or opens the files there read-only as for files
// the process may not write. It becomes the default VFS at first use and lets
// every other file through untouched; failures are deterministic (no real
// small file system, no privileges).

#include <sqlite3.h>

#include <mutex>
#include <string>

class FaultyDisk {
public:
    enum class Mode { Healthy, Full, ReadOnly };

    static FaultyDisk& shared() {
        static FaultyDisk disk;
        return disk;
    }

    // Files under `directory` (a path prefix) fail as `mode` says from now on.
    void set(const std::string& directory, Mode mode) {
        std::lock_guard lock(mutex_);
        directory_ = directory + "/";
        mode_ = mode;
    }
    void heal() { set("", Mode::Healthy); }

private:
    struct File {
        sqlite3_file base;
        const char* name; // valid until the file closes
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };

    FaultyDisk() {
        real_ = sqlite3_vfs_find(nullptr);
        vfs_ = *real_;
        vfs_.zName = "faulty-disk";
        vfs_.szOsFile = int(sizeof(File)) + real_->szOsFile;
        vfs_.pAppData = this;
        vfs_.xOpen = &FaultyDisk::open;
        sqlite3_vfs_register(&vfs_, 1);
    }

    Mode modeFor(const char* name) {
        std::lock_guard lock(mutex_);
        if (!name || mode_ == Mode::Healthy || directory_.size() <= 1) return Mode::Healthy;
        return std::string(name).rfind(directory_, 0) == 0 ? mode_ : Mode::Healthy;
    }

    static FaultyDisk& of(sqlite3_vfs* vfs) { return *static_cast<FaultyDisk*>(vfs->pAppData); }
    static File& of(sqlite3_file* file) { return *reinterpret_cast<File*>(file); }
    static sqlite3_file* real(sqlite3_file* file) { return of(file).real(); }

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        FaultyDisk& disk = of(vfs);
        const Mode mode = disk.modeFor(name);
        if (mode == Mode::ReadOnly) flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
        File& wrapper = of(file);
        wrapper.base.pMethods = nullptr;
        wrapper.name = name;
        const int result = disk.real_->xOpen(disk.real_, name, wrapper.real(), flags, outFlags);
        if (wrapper.real()->pMethods) wrapper.base.pMethods = &kMethods;
        return result;
    }

    static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
        // Decided at each write: a disk fills up while its files are open.
        if (shared().modeFor(of(file).name) != Mode::Healthy) return SQLITE_FULL;
        return real(file)->pMethods->xWrite(real(file), data, amount, offset);
    }

    static constexpr sqlite3_io_methods kMethods = {
        3,
        [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); },
        [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), d, n, o); },
        &FaultyDisk::write,
        [](sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); },
        [](sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); },
        [](sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); },
        [](sqlite3_file* f, int lock) { return real(f)->pMethods->xLock(real(f), lock); },
        [](sqlite3_file* f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); },
        [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
        [](sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); },
        [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
        [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
        [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
            return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
        },
        [](sqlite3_file* f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); },
        [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
        [](sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); },
        [](sqlite3_file* f, sqlite3_int64 offset, int n, void** out) {
            // No memory-mapped reads: every read goes through xRead.
            (void)f, (void)offset, (void)n;
            *out = nullptr;
            return SQLITE_OK;
        },
        [](sqlite3_file* f, sqlite3_int64 offset, void* page) { return real(f)->pMethods->xUnfetch(real(f), offset, page); },
    };

    sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs vfs_{};
    std::mutex mutex_;
    std::string directory_;
    Mode mode_ = Mode::Healthy;
};
