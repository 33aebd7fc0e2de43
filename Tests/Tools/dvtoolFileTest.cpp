// Runs the built dvtool on files in a temporary folder, as support staff would.

#include "dvCrypt.h"
#include "dvScrambledFile.h"

#include "dvTempFolderTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

struct TRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

class DvtoolFileTest : public TempFolderTest {
protected:
    static void WriteFile(const std::string& aPath, const std::string& aBytes) {
        std::ofstream(aPath, std::ios::binary) << aBytes;
    }

    // dvtool with aArgs, aInput on standard input, the built-in settings plus aEnvironment.
    TRun Dvtool(std::vector<std::string> aArgs, const std::string& aInput = "",
                std::vector<std::string> aEnvironment = {}) {
        // The three stream files sit in the test's temporary folder and are reused by every call,
        // so each run overwrites the streams of the one before.
        const std::string in = Path("stdin"), out = Path("stdout"), err = Path("stderr");
        WriteFile(in, aInput);
        // argv[0] is the tool's own path. The char pointers point into aArgs and aEnvironment,
        // which are by-value copies that live until the spawn returns, and no string is added to
        // either vector after its pointers are taken.
        aArgs.insert(aArgs.begin(), DVTOOL_PATH);
        std::vector<char*> argv;
        for (auto& arg : aArgs)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // The settings path names a file that is never written, so the tool runs without user
        // settings. Inherited variables with the DRAVELO_ prefix are then skipped, so only the
        // caller's aEnvironment entries of that kind reach the child. For example, a
        // DRAVELO_FILE_SCRAMBLE_KEY in the test process's own environment is dropped, while the
        // same variable passed in aEnvironment survives.
        aEnvironment.push_back("DRAVELO_SETTINGS=" + Path("no-settings.ini"));
        for (char** variable = environ; *variable; ++variable)
            if (std::string(*variable).rfind("DRAVELO_", 0) != 0)
                aEnvironment.emplace_back(*variable);
        std::vector<char*> envp;
        for (auto& variable : aEnvironment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        // The child's descriptors 0, 1 and 2 are reopened on the three files before the tool
        // starts. Standard output and standard error are truncated, so they hold only this run's
        // output.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        TRun run;
        // posix_spawn reports failure through its return value, not errno. When it is nonzero
        // there is no child, and run keeps Status -1 with empty streams.
        const int spawned = posix_spawn(&pid, DVTOOL_PATH, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << DVTOOL_PATH;
            return run;
        }
        int status = 0;
        // The output files are read only after waitpid has seen the child end, so they are
        // complete.
        waitpid(pid, &status, 0);
        // A child ended by a signal gets -1, which no exit code from 0 to 255 can match.
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.Out = dvReadWholeFile(out);
        run.Err = dvReadWholeFile(err);
        return run;
    }

    // The checks are exact: exit code 1, the message with the "dvtool: " prefix and a single
    // trailing newline, and nothing at all on standard output.
    static void ExpectOneErrorLine(const TRun& aRun, const std::string& aMessage) {
        EXPECT_EQ(aRun.Status, 1);
        EXPECT_EQ(aRun.Err, "dvtool: " + aMessage + "\n");
        EXPECT_EQ(aRun.Out, "");
    }
};

// The record code has a header and four fields: two length-prefixed strings and two integers. The
// show test expects exactly these four fields back as JSON.
const std::string kServerCode = "RE=4;c:S=6\"SRV001\";k:S=8\"Kx72-q9Z\";p:I=27400;p2:I=8080;";

TEST_F(DvtoolFileTest, WriteShowAndReadAFile) {
    const std::string file = Path("DraveloServer_SRV001.prm");
    // The code arrives on standard input. No --key and no key setting are given, so the tool
    // scrambles with its fallback key, the one the test passes to CryptText below.
    const TRun write = Dvtool({"file", "write", file}, kServerCode);
    ASSERT_EQ(write.Status, 0) << write.Err;
    std::string expected = kServerCode;
    // CryptText scrambles in place, and the file must equal the scrambled code byte for byte.
    CryptText(expected, "qx5203tv");
    EXPECT_EQ(dvReadWholeFile(file), expected);

    const TRun show = Dvtool({"file", "show", file});
    EXPECT_EQ(show.Status, 0) << show.Err;
    EXPECT_EQ(show.Out, R"({
  "c": {"S": "SRV001"},
  "k": {"S": "Kx72-q9Z"},
  "p": {"I": 27400},
  "p2": {"I": 8080}
}
)");
    const TRun read = Dvtool({"file", "read", file});
    EXPECT_EQ(read.Status, 0);
    EXPECT_EQ(read.Out, kServerCode);
}

TEST_F(DvtoolFileTest, KeyComesFromTheOptionOrTheSetting) {
    const std::string file = Path("settings.srv");
    // A key with non-ASCII characters must give the same bytes as CryptText called with the same
    // string.
    ASSERT_EQ(Dvtool({"file", "write", file, "--key", "şifre"}, kServerCode).Status, 0);
    std::string expected = kServerCode;
    CryptText(expected, "şifre");
    EXPECT_EQ(dvReadWholeFile(file), expected);
    EXPECT_EQ(Dvtool({"file", "read", file, "--key", "şifre"}).Out, kServerCode);
    const std::string other = Path("other.srv");
    // Here the key comes only from the environment variable. Reading the file back with the same
    // value through --key shows that both routes give the same key.
    ASSERT_EQ(Dvtool({"file", "write", other}, kServerCode, {"DRAVELO_FILE_SCRAMBLE_KEY=Abc12345"}).Status,
              0);
    EXPECT_EQ(Dvtool({"file", "read", other, "--key", "Abc12345"}).Out, kServerCode);
    // The file was written with another key, so reading it with the fallback key fails. Only the
    // shape of the error is checked, not its text.
    const TRun wrongKey = Dvtool({"file", "show", file});
    EXPECT_EQ(wrongKey.Status, 1);
    EXPECT_EQ(std::count(wrongKey.Err.begin(), wrongKey.Err.end(), '\n'), 1) << wrongKey.Err;
    EXPECT_EQ(wrongKey.Err.rfind("dvtool: ", 0), 0u) << wrongKey.Err;
}

TEST_F(DvtoolFileTest, InputThatDoesNotReadWritesNothing) {
    const std::string file = Path("file.prm");
    // The type letter Q is rejected at offset 7, since "RE=1;a:" takes offsets 0 to 6. A rejected
    // write must not create the file.
    ExpectOneErrorLine(Dvtool({"file", "write", file}, "RE=1;a:Q=;"),
                       "Unknown object type specifier at 7: Q");
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(Dvtool({"file", "write", file}, kServerCode).Status, 0);
    const std::string before = dvReadWholeFile(file);
    // A valid code followed by one extra byte is refused, and the file written earlier keeps its
    // bytes.
    ExpectOneErrorLine(Dvtool({"file", "write", file}, kServerCode + "x"),
                       "TRtcRecord.FromCode @55: String contains more data than expected.");
    EXPECT_EQ(dvReadWholeFile(file), before);
    // A message quoting control characters stays one line.
    ExpectOneErrorLine(Dvtool({"code"}, "A\nB=;"), "Unknown object type specifier at 0: A?B");
}

TEST_F(DvtoolFileTest, FileErrorsAreOneLine) {
    // The message names the path and adds the system's error text.
    const TRun missing = Dvtool({"file", "show", Path("missing.prm")});
    ExpectOneErrorLine(missing, "cannot open " + Path("missing.prm") + ": No such file or directory");
    fs::create_directories(Path("folder"));
    // Writing onto a directory fails with exit code 1, the error names the path, and the directory
    // is left in place.
    const TRun folder = Dvtool({"file", "write", Path("folder")}, kServerCode);
    EXPECT_EQ(folder.Status, 1);
    EXPECT_NE(folder.Err.find(Path("folder")), std::string::npos) << folder.Err;
    EXPECT_TRUE(fs::is_directory(Path("folder")));
}

TEST_F(DvtoolFileTest, CodeWritesBackWhatItReads) {
    // The s suffix keeps the embedded NUL that a plain C string would cut off. A false boolean
    // comes back with an empty value, "B=;", and the two bytes NUL and 0xFF of the byte array come
    // back unchanged. The same holds for the zero integer below, "I=0;", which is written as
    // "I=;".
    const TRun code = Dvtool({"code"}, "RE=2;a:B=false;b:BA=2\"\0\xFF\";"s);
    EXPECT_EQ(code.Status, 0) << code.Err;
    EXPECT_EQ(code.Out, "RE=2;a:B=;b:BA=2\"\0\xFF\";"s);
    EXPECT_EQ(Dvtool({"code"}, "I=0;").Out, "I=;");
}

TEST_F(DvtoolFileTest, ScrambleAndUnscrambleBytes) {
    // All 256 byte values, including NUL and bytes from 0x80 up, pass through standard input.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    const TRun scrambled = Dvtool({"scramble", "--key", "k3y"}, all);
    EXPECT_EQ(scrambled.Status, 0);
    std::string expected = all;
    CryptText(expected, "k3y");
    EXPECT_EQ(scrambled.Out, expected);
    // Unscrambling with the same key gives back the original 256 bytes.
    EXPECT_EQ(Dvtool({"unscramble", "--key", "k3y"}, scrambled.Out).Out, all);
    EXPECT_EQ(Dvtool({"scramble"}, all).Status, 2); // the key is required
}

} // namespace
