#pragma once
// A scratch directory with an open database file, the sqlite3 shell as an
// independent reader, and the log captured.

#include "CLDCore/DB/CLDDatabase.h"
#include "platform_foundation/Shell.h"
#include "platform_foundation/TempDirectory.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        database_ = CLDDatabase::databaseWithPath(path());
        ASSERT_TRUE(database_->open());
    }

    std::string path(const std::string& name = "test.db") const { return directory_.file(name); }

    // The sqlite3 shell's output for SQL run read-only on a file.
    std::string shell(const std::string& sql, const std::string& name = "test.db") const {
        return testsupport::runCommand("sqlite3 -readonly '" + path(name) + "' \"" + sql + "\" 2>&1")
            .value_or("<sqlite3 failed>");
    }

    testsupport::TempDirectory directory_;
    testsupport::LogCapture log_;
    CLDDatabasePtr database_;
};
