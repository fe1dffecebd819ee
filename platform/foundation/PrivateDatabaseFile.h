#pragma once
// Database files only the user who runs the process may open.
//
// The SQLite engine creates a database with mode 0644 (less the umask) and
// gives its side files ("-journal", "-wal", "-shm") the mode of the database
// file. So a database file prepared here before the engine opens it is
// created empty with mode 0600 when missing, and it and any side files left
// from earlier runs lose every group and other permission; the side files the
// engine makes later follow the database's mode.

#include <string>

namespace platform {

// False when the file could not be made or its mode not changed (the engine
// may still open it). Paths that name no file of their own (empty, ":memory:",
// "file:" URIs) are left alone.
bool preparePrivateDatabaseFile(const std::string& path);

} // namespace platform
