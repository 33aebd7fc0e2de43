// The DraveloSetup program itself, run as a child process.

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// ExitCode stays -1 after a timeout, a crash or a failed start.
struct TRun {
    int ExitCode = -1;
    QString Out;
    QString Err;
};

TRun RunDraveloSetup(const QStringList& aArguments) {
    // The temporary folder is removed on return. The settings path points at a file inside it that
    // is never created, so the program sees no user settings.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("DRAVELO_SETTINGS"), home.filePath(QStringLiteral("missing.ini")));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(DV_DRAVELOSETUP_PATH), aArguments);
    TRun run;
    // A program that opened its window would never end by itself.
    if (!process.waitForFinished(60000)) {
        // The process is killed, and the bounded wait lets it be reaped; run then comes back with
        // -1.
        process.kill();
        process.waitForFinished(10000);
        return run;
    }
    // A crashed process counts as -1, not as its exit code.
    run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Out = QString::fromUtf8(process.readAllStandardOutput());
    run.Err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

TEST(DraveloSetupProgram, BadArgumentsEndItWithOneLineBeforeAnyWindow) {
    const QStringList cases[] = {
        {QStringLiteral("--no-such-option")},
        {QStringLiteral("extra")},
        {QStringLiteral("--account-ports"), QStringLiteral("0")},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const TRun run = RunDraveloSetup(arguments);
        // Each bad argument list, including a port of 0, must end the program with code 2 and
        // exactly one stderr line that starts with the program's name.
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_EQ(run.Err.trimmed().count('\n'), 0) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.startsWith(QStringLiteral("DraveloSetup"))) << run.Err.toStdString();
    }
}

TEST(DraveloSetupProgram, HelpListsTheSharedSettings) {
    const TRun run = RunDraveloSetup({QStringLiteral("--help")});
    EXPECT_EQ(run.ExitCode, 0);
    // Help exits with code 0 and prints to standard output.
    EXPECT_TRUE(run.Out.contains(QStringLiteral("--sandbox-root"))) << run.Out.toStdString();
}

} // namespace
