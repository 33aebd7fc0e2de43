// dvtool snapshot on a snapshot file written the way the account module writes it: the snapshot's
// code form, scrambled.

#include "dvGateLicense.h"
#include "dvScrambledFile.h"

#include "dvTempFolderTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Status stays -1 when the tool did not start or did not exit normally.
struct TToolRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

class DvtoolSnapshotTest : public TempFolderTest {
protected:
    // SetUp builds one entry in each of the five arrays. Each entry carries an "lr" subrecord
    // holding its id, and the ids link the entries: the customer-user link points to customer 100
    // and user 1, the server's idc is 100, and the server user points to server 10 and user 1. The
    // user's password and the server's key are the secrets the printout has to leave out.
    void SetUp() override {
        // The base class is set up first, because gtest calls only this override.
        TempFolderTest::SetUp();
        TRtcRecord snapshot;
        TRtcRecord& user = snapshot.NewArray("u").NewRecord(0);
        user.NewRecord("lr").setCardinal("i", 1);
        user.setWideString("e", "ayse@firma.com.tr");
        user.setWideString("n", "Ayşe");
        user.setWideString("s", "Yılmaz");
        user.setWideString("p", "GIZLI-PAROLA");
        TRtcRecord& customer = snapshot.NewArray("c").NewRecord(0);
        customer.NewRecord("lr").setCardinal("i", 100);
        customer.setWideString("c", "FIRMA");
        customer.setWideString("t", "Firma Bilişim Ltd. Şti.");
        TRtcRecord& link = snapshot.NewArray("cu").NewRecord(0);
        link.NewRecord("lr").setCardinal("i", 200);
        link.setCardinal("c", 100);
        link.setCardinal("u", 1);
        link.setInteger("t", lcutSuperAdmin);
        TRtcRecord& server = snapshot.NewArray("s").NewRecord(0);
        server.NewRecord("lr").setCardinal("i", 10);
        server.setLargeInt("idc", 100);
        server.setWideString("ca", "Merkez Şube");
        server.setWideString("c", "srv-merkez");
        server.setWideString("k", "SUNUCU-ANAHTARI");
        server.setInteger("p", 27500);
        server.setInteger("p2", 27501);
        TRtcRecord& serverUser = snapshot.NewArray("su").NewRecord(0);
        serverUser.NewRecord("lr").setCardinal("i", 300);
        serverUser.setCardinal("is", 10);
        serverUser.setCardinal("iu", 1);

        TdvLicense license;
        // The record must be accepted as a license. Its code form is then parsed again and written
        // scrambled under the key "anahtar1".
        ASSERT_TRUE(license.fromRtcRecord(snapshot));
        ASSERT_TRUE(WriteScrambledFile(File, TRtcRecord::FromCode(license.ToCode()), "anahtar1"));
    }

    // dvtool with aArgs, without the user's settings.
    TToolRun Dvtool(const std::string& aArgs) {
        const std::string err = Path("stderr");
        // The command goes through the shell. Paths are single-quoted so spaces in them survive,
        // standard error goes to a file, and standard output is read from the pipe. Only the
        // settings variable is overridden; the rest of the environment is inherited.
        const std::string command = "DRAVELO_SETTINGS='" + Path("no-settings.ini") + "' '" + DVTOOL_PATH +
                                    "' " + aArgs + " 2>'" + err + "'";
        TToolRun run;
        FILE* out = popen(command.c_str(), "r");
        if (!out) {
            ADD_FAILURE() << "cannot start " << DVTOOL_PATH;
            return run;
        }
        char buffer[4096];
        // Reading stops when fread returns 0. Appending the exact counts keeps any NUL bytes.
        for (size_t got; (got = fread(buffer, 1, sizeof(buffer), out)) > 0;)
            run.Out.append(buffer, got);
        // pclose gives a wait status, and an abnormal end maps to -1.
        const int status = pclose(out);
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.Err = dvReadWholeFile(err);
        return run;
    }

    const std::string File = Path("0A1B2C3D-Settings.srv");
};

TEST_F(DvtoolSnapshotTest, PrintsEveryListWithoutSecrets) {
    const TToolRun run = Dvtool("snapshot '" + File + "' --key anahtar1");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    for (const char* expected :
         {"Users (1)", "ayse@firma.com.tr", "Ayşe Yılmaz", "super admin", "Customers (1)",
          "Firma Bilişim Ltd. Şti.", "Customer users (1)", "Servers (1)", "Merkez Şube", "SRV-MERKEZ",
          "27500", "27501", "Server users (1)"})
        EXPECT_NE(run.Out.find(expected), std::string::npos) << expected << "\n" << run.Out;
    // By default neither secret appears anywhere in the output.
    EXPECT_EQ(run.Out.find("SUNUCU-ANAHTARI"), std::string::npos);
    EXPECT_EQ(run.Out.find("GIZLI-PAROLA"), std::string::npos);

    // The columns line up on screen: the server's code sits under its heading, counted in characters
    // (the caption before it holds a two-byte "Ş").
    const auto column = [&](size_t aAt) {
        size_t characters = 0;
        // Counting starts just after the previous newline; on the first line rfind gives npos, and
        // npos + 1 wraps to 0. Continuation bytes, 10xxxxxx, are not counted. For example, "Merkez
        // Şube" is 12 bytes but 11 characters, because the Ş takes two bytes and one of them is a
        // continuation byte.
        for (size_t i = run.Out.rfind('\n', aAt) + 1; i < aAt; ++i)
            characters += (static_cast<unsigned char>(run.Out[i]) & 0xC0) != 0x80;
        return characters;
    };
    // "Code" is searched only after the "Servers (1)" heading, so the column of the servers table
    // is the one compared. The code itself is printed in upper case, SRV-MERKEZ, while it is
    // stored in lower case.
    EXPECT_EQ(column(run.Out.find("SRV-MERKEZ")), column(run.Out.find("Code", run.Out.find("Servers (1)"))));
}

TEST_F(DvtoolSnapshotTest, ShowsServerKeysOnlyWhenAsked) {
    // --show-keys reveals the server key, but the user's password still stays out.
    const TToolRun run = Dvtool("snapshot '" + File + "' --key anahtar1 --show-keys");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("SUNUCU-ANAHTARI"), std::string::npos);
    EXPECT_EQ(run.Out.find("GIZLI-PAROLA"), std::string::npos);
}

TEST_F(DvtoolSnapshotTest, AWrongKeyOrAMissingFileIsOneErrorLine) {
    // A wrong key and a missing file (given without --key) are both expected to fail the same way.
    for (const std::string& args :
         {"snapshot '" + File + "' --key baska", "snapshot '" + Path("none.srv") + "'"}) {
        const TToolRun run = Dvtool(args);
        EXPECT_EQ(run.Status, 1) << args;
        EXPECT_EQ(run.Out, "") << args;
        EXPECT_EQ(run.Err.rfind("dvtool: ", 0), 0u) << run.Err;
        // The only newline in the error is its last character.
        EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << run.Err;
    }
}

} // namespace
