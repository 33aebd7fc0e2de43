#pragma once
// The peer's SQLite database: opened or created with its schema version; the account service adds
// its tables here.

#include <string>

struct sqlite3;

class TdvPeerDatabase {
public:
    // The schema version this program writes.
    static constexpr int kSchemaVersion = 1;

    TdvPeerDatabase() = default;
    ~TdvPeerDatabase();
    TdvPeerDatabase(const TdvPeerDatabase&) = delete;
    TdvPeerDatabase& operator=(const TdvPeerDatabase&) = delete;

    // Opens aPath (":memory:" for a database in memory), creating the file and its folder when
    // missing. Returns an error text, or an empty text on success. A database of a newer schema than
    // this program knows is refused.
    std::string Open(const std::string& aPath);
    int SchemaVersion() const { return FSchemaVersion; }
    sqlite3* Handle() const { return FDatabase; }

private:
    std::string Execute(const char* aSql);
    std::string LastError() const;

    sqlite3* FDatabase = nullptr;
    int FSchemaVersion = 0;
};

// The default database file: in the peer's folder under the data root.
std::string dvPeerDefaultDatabase();
