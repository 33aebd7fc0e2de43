// The peer's own pieces without a network: the outbound package reader, the request target and block
// size readers, and the database.

#include "dvPeerPackage.h"
#include "dvGateClasses.h"
#include "dvPeerConnection.h"
#include "dvPeerDatabase.h"
#include "dvPeerProtocol.h"

#include "dvTempFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <vector>

namespace {

// Feeds the bytes in slices of aPiece, with the last slice shorter, and collects each package the
// callback reports. For example, 20 bytes in pieces of 6 are fed as 6, 6, 6 and 2.
std::vector<TdvPeerPackage> FeedAll(TdvPeerPackageReader& aReader, const TBytes& aBytes, size_t aPiece) {
    std::vector<TdvPeerPackage> packages;
    for (size_t at = 0; at < aBytes.size(); at += aPiece) {
        const size_t size = std::min(aPiece, aBytes.size() - at);
        aReader.Feed(std::span<const uint8_t>(aBytes.data() + at, size),
                     [&](const TdvPeerPackage& aPackage) { packages.push_back(aPackage); });
    }
    return packages;
}

TEST(PeerPackageReader, ReadsEveryOutboundKindWhateverPiecesTheBytesComeIn) {
    const TBytes data{1, 2, 3, 4, 5};
    TBytes stream;
    for (const TBytes& package :
         {GatePingPackage(42), GateServerCommandPackage(8), GateServerDataPackage(20, data),
          GateModuleCommandPackage(7, 99, 100), GateModuleDataPackage(7, 99, 201, data),
          GateModuleItemCommandPackage(7, 5, 99, 30), GateModuleItemDataPackage(7, 5, 99, 31, data),
          GateServerDataPackage(9, {})})
        stream.insert(stream.end(), package.begin(), package.end());

    // Piece sizes of 1, 6, 13 and the whole stream show that a package may be split at any byte or
    // may arrive together with others.
    for (size_t piece : {size_t(1), size_t(6), size_t(13), stream.size()}) {
        SCOPED_TRACE(piece);
        // A fresh reader for each piece size, so no bytes carry over from the previous run.
        TdvPeerPackageReader reader(DV_PEER_MAX_PACKAGE);
        const auto packages = FeedAll(reader, stream, piece);
        ASSERT_EQ(packages.size(), 8u);
        // Nothing left buffered means the last package, server data with an empty body, was read
        // in full.
        EXPECT_EQ(reader.Buffered(), 0u);
        EXPECT_TRUE(packages[0].IsPing());
        EXPECT_EQ(packages[0].HeaderValue, 42u);
        EXPECT_FALSE(packages[1].IsPing());
        EXPECT_EQ(packages[1].Command, 8);
        EXPECT_EQ(packages[2].Command, 20);
        EXPECT_EQ(packages[2].Data, data);
        for (size_t i = 3; i <= 6; ++i) {
            EXPECT_EQ(packages[i].ModuleID, 7u) << i;
            EXPECT_EQ(packages[i].TargetUID, 99u) << i;
        }
        EXPECT_EQ(packages[3].Command, 100);
        EXPECT_TRUE(packages[3].Data.empty());
        EXPECT_EQ(packages[4].Command, 201);
        EXPECT_EQ(packages[4].Data, data);
        EXPECT_EQ(packages[5].ModuleItemID, 5u);
        EXPECT_EQ(packages[6].ModuleItemID, 5u);
        EXPECT_EQ(packages[6].Command, 31);
        EXPECT_EQ(packages[6].Data, data);
        EXPECT_TRUE(packages[7].Data.empty());
    }
}

TEST(PeerPackageReader, RefusesWhatIsNoPackageBeforeKeepingItsBytes) {
    const struct {
        const char* Name;
        TBytes Bytes;
    } cases[] = {
        {"kind 0", PackageHeader2Bytes(TGatePackageType::gatePackageUnknown, 2, 0)},
        {"kind 7", {7, 2, 0, 0, 0, 0, 0}},
        {"damaged length",
         [] {
             TBytes bytes = GateServerDataPackage(20, TBytes(10, 1));
             // Flipping bit 0x40 of byte 8 damages the length field, which the reader must refuse.
             bytes[8] ^= 0x40;
             return bytes;
         }()},
        // Announces 16 MiB - 1 bytes; only the fixed fields come.
        {"length above the limit",
         [] {
             TBytes bytes = PackageHeader2Bytes(TGatePackageType::gatePackageModuleData, 2, 7);
             // Appends a length of 0xFFFFFF, far above this reader's limit of 1000.
             crcAppendInt(bytes, 0xFFFFFF);
             return bytes;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TdvPeerPackageReader reader(1000);
        // Each case throws ERtcOutOfBounds, and the reader holds no more bytes than it was given.
        EXPECT_THROW(FeedAll(reader, c.Bytes, c.Bytes.size()), ERtcOutOfBounds);
        EXPECT_LE(reader.Buffered(), c.Bytes.size());
    }
    // At the limit a package still passes.
    TdvPeerPackageReader reader(1000);
    // A data part of exactly 1000 bytes equals the limit and is accepted, so the limit is
    // inclusive.
    EXPECT_EQ(FeedAll(reader, GateModuleDataPackage(7, 0, 1, TBytes(1000, 9)), 4096).size(), 1u);
}

TEST(PeerRequestTarget, QueryValuesAndBlockSizes) {
    const struct {
        const char* Target;
        const char* Value;
    } queries[] = {
        {"/dv/i?u=1Tdpg0", "1Tdpg0"},
        {"/dv/i?x=1&u=a%40b%24", "a@b$"},
        {"/dv/i?uu=1&u=", ""},
        {"/dv/i", ""},
        {"/dv/i?x=u", ""},
        {"/dv/o?u=%zz", "%zz"},
    };
    // Values are percent-decoded, and a name must match whole, so "uu" is not "u". A missing or
    // empty value gives "", and the invalid escape "%zz" is kept as it is.
    for (const auto& q : queries)
        EXPECT_EQ(dvPeerQueryValue(q.Target, "u"), q.Value) << q.Target;

    const struct {
        const char* Text;
        uint32_t Value;
    } sizes[] = {
        {"1Tdpg0", 2000000000}, {"10", 64},     {"$", 63}, {"", 0}, {"1-0", 0},
        {"3$$$$$", 0xFFFFFFFF}, {"4000000", 0}, // above 32 bits
    };
    // Radix-64 digits: "10" is 64 and "$" is 63. An empty text, a text with "-" in it, and a value
    // above 32 bits all give 0 rather than wrapping.
    for (const auto& s : sizes)
        EXPECT_EQ(dvPeerRadix64Value(s.Text), s.Value) << s.Text;
}

TEST(PeerDatabase, CreatesItsFileWithTheSchemaVersionAndRefusesANewerOne) {
    TdvTempFolder folder;
    // The subfolder does not exist yet, so Open must create it along with the file.
    const std::string path = folder / "sub/peer.db";
    {
        TdvPeerDatabase db;
        ASSERT_EQ(db.Open(path), "");
        EXPECT_EQ(db.SchemaVersion(), TdvPeerDatabase::kSchemaVersion);
        // Writes version 99 straight through the handle, so the next Open sees a schema newer than
        // kSchemaVersion.
        sqlite3_exec(db.Handle(), "INSERT INTO schema_version VALUES (99)", nullptr, nullptr, nullptr);
    }
    TdvPeerDatabase newer;
    // The refusal is reported as error text that contains "newer".
    EXPECT_NE(newer.Open(path).find("newer"), std::string::npos);

    TdvPeerDatabase memory;
    // ":memory:" opens an SQLite in-memory database, which still gets the current schema version.
    EXPECT_EQ(memory.Open(":memory:"), "");
    EXPECT_EQ(memory.SchemaVersion(), TdvPeerDatabase::kSchemaVersion);

    TdvPeerDatabase blocked;
    std::filesystem::create_directories(folder / "file");
    EXPECT_NE(blocked.Open(folder / "file"), ""); // a folder is no database
}

} // namespace
