/*
 * Opens the peer's SQLite file and stamps it with a schema version, kept as rows of a one-column
 * table whose highest row is the current version. Each failing step of Open returns its error
 * prefixed with the path, and the destructor closes whatever handle was opened.
 */
#include "dvPeerDatabase.h"

#include "Install/dvUtils.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

TdvPeerDatabase::~TdvPeerDatabase() {
    if (FDatabase)
        sqlite3_close(FDatabase);
}

std::string TdvPeerDatabase::LastError() const {
    // sqlite3_open_v2 leaves the handle null only when it cannot allocate one, so a null handle
    // means out of memory.
    return FDatabase ? sqlite3_errmsg(FDatabase) : "out of memory";
}

std::string TdvPeerDatabase::Execute(const char* aSql) {
    char* message = nullptr;
    if (sqlite3_exec(FDatabase, aSql, nullptr, nullptr, &message) == SQLITE_OK)
        return {};
    // sqlite3_exec may fail without a message, and then the connection's last error stands in.
    std::string error = message ? message : LastError();
    sqlite3_free(message);
    return error;
}

std::string TdvPeerDatabase::Open(const std::string& aPath) {
    if (aPath != ":memory:") {
        const std::filesystem::path folder = std::filesystem::path(aPath).parent_path();
        std::error_code ec;
        if (!folder.empty())
            std::filesystem::create_directories(folder, ec);
        if (ec)
            return aPath + ": " + ec.message();
    }
    if (sqlite3_open_v2(aPath.c_str(), &FDatabase, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        return aPath + ": " + LastError();
    if (std::string error = Execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
        !error.empty())
        return aPath + ": " + error;
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(FDatabase, "SELECT MAX(version) FROM schema_version", -1, &query, nullptr) !=
        SQLITE_OK)
        return aPath + ": " + LastError();
    // MAX over an empty table yields NULL, which sqlite3_column_int reads as 0, so a fresh
    // database counts as version 0 and gets the current version inserted below.
    FSchemaVersion = sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int(query, 0) : 0;
    sqlite3_finalize(query);
    if (FSchemaVersion > kSchemaVersion)
        return aPath + ": schema version " + std::to_string(FSchemaVersion) +
               " is newer than this program's (" + std::to_string(kSchemaVersion) + ")";
    if (FSchemaVersion < kSchemaVersion) {
        const std::string insert =
            "INSERT INTO schema_version (version) VALUES (" + std::to_string(kSchemaVersion) + ")";
        if (std::string error = Execute(insert.c_str()); !error.empty())
            return aPath + ": " + error;
        FSchemaVersion = kSchemaVersion;
    }
    return {};
}

std::string dvPeerDefaultDatabase() {
    const std::string root = GetDataRoot();
    // With no data root the path is relative to the working directory, as
    // ./Gateway/dravelo-gatewayd.db.
    return (std::filesystem::path(root.empty() ? "." : root) / "Gateway" / "dravelo-gatewayd.db").string();
}
