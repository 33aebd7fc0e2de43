/*
 * Runs the dispatcher contract on TdvQtMainThread with Qt's own event loop, plus two Qt-only
 * cases. A global gtest environment creates the single QApplication before the first test and
 * destroys it after the last. Each TQtDriver builds a dispatcher, installs it with
 * dvSetMainThread, and spins a nested QEventLoop until the test's condition holds.
 */
#include "Runtime/dvQtMainThread.h"

#include "Runtime/dvMainThreadContract.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// One application object for the whole program, made before the first test.
class TQtApplication : public ::testing::Environment {
public:
    // QApplication keeps references to argc and argv, so both are members that live as long as the
    // application.
    void SetUp() override { FApplication = std::make_unique<QApplication>(FArgc, FArgv); }
    void TearDown() override { FApplication.reset(); }

private:
    int FArgc = 1;
    char FName[16] = "RuntimeQtTests";
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<QApplication> FApplication;
};

// Registered during static initialisation, and gtest takes ownership of the environment.
[[maybe_unused]] ::testing::Environment* const GQtApplication =
    ::testing::AddGlobalTestEnvironment(new TQtApplication);

// Runs Qt's own event loop: the jobs reach the GUI thread the way they do in the wizard.
bool RunQtLoopUntil(const std::function<bool()>& aDone, uint64_t aBoundMs) {
    // If the condition already holds, no loop is started.
    if (aDone())
        return true;
    QEventLoop loop;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer poll;
    // A 1 ms timer checks the condition and the bound. Between its ticks the loop delivers posted
    // jobs as ordinary Qt events.
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (aDone() || static_cast<uint64_t>(elapsed.elapsed()) >= aBoundMs)
            loop.quit();
    });
    poll.start();
    loop.exec();
    // Checked again, so a timeout returns false unless the condition came true at the last moment.
    return aDone();
}

} // namespace

// Outside the anonymous namespace, so that test names read well.
class TQtDriver {
public:
    TQtDriver() { dvSetMainThread(&FDispatcher); }
    TdvMainThread& Dispatcher() { return FDispatcher; }
    bool RunUntil(const std::function<bool()>& aDone, uint64_t aBoundMs) {
        return RunQtLoopUntil(aDone, aBoundMs);
    }
    void End() { FDispatcher.End(); }

private:
    TdvQtMainThread FDispatcher;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Qt, MainThreadContract, TQtDriver);

// Quitting the application from a job ends the dispatcher, and a later CallSync from another
// thread is refused.
TEST(QtMainThread, QuittingTheApplicationEndsTheLoop) {
    TdvQtMainThread dispatcher;
    bool ran = false;
    dispatcher.Post([&] {
        ran = true;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(dispatcher.IsEnded());
    bool refused = false;
    std::thread late([&] { refused = !dispatcher.CallSync([] {}); });
    late.join();
    EXPECT_TRUE(refused);
}

// Building the dispatcher off the application's thread must throw std::logic_error.
TEST(QtMainThread, NeedsTheApplicationThread) {
    bool threw = false;
    std::thread other([&] {
        try {
            TdvQtMainThread dispatcher;
        } catch (const std::logic_error&) {
            threw = true;
        }
    });
    other.join();
    EXPECT_TRUE(threw);
}
