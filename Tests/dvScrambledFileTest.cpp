/*
 * Tests the functions that write a record as scrambled code and read it back. The file must hold
 * exactly the record's code run through CryptText with the FileScrambleKey setting. Replacing a
 * file must leave no temporary file beside it. A failed write, whether from a folder in the way, a
 * missing parent or a full disk, must leave the old content untouched. Each test works in the
 * fixture's fresh folder, and Names checks what is left in it.
 */
#include "dvScrambledFile.h"
#include "Settings/dvSettings.h"
#include "dvCrypt.h"

#include "dvFullDisk.h"
#include "dvTempFolderTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class ScrambledFileTest : public TempFolderTest {
protected:
    // Builds a record with a code, a key holding quotes and a semicolon, and two ports, the second
    // one above aPort; for example 27400 gives p 27400 and p2 27401.
    static TRtcRecord ServerParameters(int aPort) {
        TRtcRecord record;
        record.setString("c", "SRV001");
        record.setString("k", "K3y-\"secret\";");
        record.setInteger("p", aPort);
        record.setInteger("p2", aPort + 1);
        return record;
    }

    // Names in the folder, to see that no temporary file stays behind.
    std::vector<std::string> Names() const {
        // Sorted so the comparison with the expected list does not depend on the order the
        // directory lists its entries in.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(FFolder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ScrambledFileTest, FileHoldsExactlyTheScrambledCode) {
    const std::string path = Path("DraveloServer_SRV001.prm");
    const TRtcRecord record = ServerParameters(27400);
    ASSERT_TRUE(WriteScrambledFile(path, record));
    std::string expected = record.toCode();
    CryptText(expected, dvSettings().FileScrambleKey);
    EXPECT_EQ(dvReadWholeFile(path), expected);
    EXPECT_TRUE(ReadScrambledFile(path) == record);
    // The field is written as "p2" and read as "P2", so the lookup shows that field names match
    // without regard to case.
    EXPECT_EQ(ReadScrambledFile(path).asInteger("P2"), 27401);
    EXPECT_EQ(Names(), std::vector<std::string>{"DraveloServer_SRV001.prm"});
}

TEST_F(ScrambledFileTest, WrongKeyOrDamageReadsAsAbsent) {
    const std::string path = Path("settings.srv");
    ASSERT_TRUE(WriteScrambledFile(path, ServerParameters(1), "another key"));
    EXPECT_TRUE(ReadScrambledFile(path, "another key") == ServerParameters(1));
    // Without the key that wrote it, the default key unscrambles the file into text that is not a
    // record code, which throws.
    EXPECT_THROW(ReadScrambledFile(path), ERtcCodeError);
    TRtcRecord record = ServerParameters(5);
    // A failed try empties the record, clearing even the fields it held before.
    EXPECT_FALSE(TryReadScrambledFile(path, record));
    EXPECT_EQ(record.FieldCount(), 0u);
    EXPECT_FALSE(TryReadScrambledFile(Path("missing"), record));
    EXPECT_THROW(ReadScrambledFile(Path("missing")), std::system_error);
    EXPECT_FALSE(TryReadScrambledFile(FFolder.string(), record)); // a folder
    record.setAutoCreate(true);
    // After a successful read, the record's AutoCreate setting stays as the caller left it.
    EXPECT_TRUE(TryReadScrambledFile(path, record, "another key"));
    EXPECT_EQ(record.asInteger("p"), 1);
    EXPECT_TRUE(record.AutoCreate()); // the caller's choice stays
}

TEST_F(ScrambledFileTest, ReplacingKeepsOnlyTheNewFile) {
    const std::string path = Path("file.prm");
    ASSERT_TRUE(WriteScrambledFile(path, ServerParameters(1)));
    ASSERT_TRUE(WriteScrambledFile(path, ServerParameters(2)));
    EXPECT_EQ(ReadScrambledFile(path).asInteger("p"), 2);
    EXPECT_EQ(Names(), std::vector<std::string>{"file.prm"});
}

TEST_F(ScrambledFileTest, FailedWriteLeavesOldFileAndNoLeftovers) {
    const std::string folderName = Path("taken");
    fs::create_directories(folderName + "/inside");
    std::string error;
    // Writing over a folder fails, names the path in the error, and leaves the folder and what is
    // inside it in place.
    EXPECT_FALSE(WriteScrambledFile(folderName, ServerParameters(1), &error));
    EXPECT_NE(error.find(folderName), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(folderName + "/inside"));
    // A missing parent folder makes the write fail without creating that folder, so Names then
    // shows only the folder made above.
    EXPECT_FALSE(WriteScrambledFile(Path("no/such/folder/file.prm"), ServerParameters(1)));
    EXPECT_EQ(Names(), std::vector<std::string>{"taken"});
}

TEST_F(ScrambledFileTest, DiskFullHalfwayLeavesOldFile) {
    const std::string path = Path("file.prm");
    ASSERT_TRUE(WriteScrambledFile(path, ServerParameters(1)));
    const std::string before = dvReadWholeFile(path);
    TRtcRecord large = ServerParameters(2);
    // Padding of 100000 characters makes the write large enough to hit the full disk partway
    // through.
    large.setString("padding", std::string(100000, 'x'));

    EXPECT_TRUE(
        WriteFailsOnAFullDisk([&](std::string& aError) { return WriteScrambledFile(path, large, &aError); }));
    EXPECT_EQ(dvReadWholeFile(path), before);
    EXPECT_EQ(ReadScrambledFile(path).asInteger("p"), 1);
    EXPECT_EQ(Names(), std::vector<std::string>{"file.prm"});
}

} // namespace
