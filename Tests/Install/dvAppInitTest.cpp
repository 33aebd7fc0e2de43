/*
 * Tests a process-wide application-exception event and the start-up checks built on it. A callback
 * set with dvSetApplicationExceptionEvent receives every exception passed to
 * dvRaiseApplicationException, which returns true when a callback took it and false when none is
 * set, so the caller must handle it itself. TAppExceptionHandler and TdvAppInit each install a
 * callback that drops exceptions for as long as the object lives, and remove it when it dies. The
 * event is global state shared by all tests, so each test leaves it cleared for the next one.
 * IsInteractiveStartOf is checked on its own against a table of command lines.
 */
#include "Install/dvAppInit.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Precondition: no earlier test left an event behind. A false return tells the caller that nothing
// took the exception.
TEST(AppExceptionEvent, RaisingWithoutAnEventLeavesTheErrorToTheCaller) {
    ASSERT_FALSE(dvHasApplicationExceptionEvent());
    EXPECT_FALSE(dvRaiseApplicationException(std::make_exception_ptr(std::runtime_error("x"))));
}

TEST(AppExceptionEvent, HandlerDropsExceptionsWhileItLives) {
    {
        // The handler stands in for an event only inside this block. It drops both std::exception
        // types and non-standard values such as the int below.
        TAppExceptionHandler handler;
        EXPECT_TRUE(dvHasApplicationExceptionEvent());
        EXPECT_TRUE(dvRaiseApplicationException(std::make_exception_ptr(std::runtime_error("dropped"))));
        EXPECT_TRUE(dvRaiseApplicationException(std::make_exception_ptr(42)));
    }
    EXPECT_FALSE(dvHasApplicationExceptionEvent());
}

TEST(AppExceptionEvent, EventGetsTheException) {
    std::string seen;
    // The callback rethrows the exception_ptr to read its message. The message comes back byte for
    // byte, including non-ASCII text.
    dvSetApplicationExceptionEvent([&](std::exception_ptr aError) {
        try {
            std::rethrow_exception(aError);
        } catch (const std::exception& e) {
            seen = e.what();
        }
    });
    EXPECT_TRUE(dvRaiseApplicationException(std::make_exception_ptr(std::runtime_error("Bağlantı koptu"))));
    EXPECT_EQ(seen, "Bağlantı koptu");
    // Passing nullptr removes the event, so later raises return false again.
    dvSetApplicationExceptionEvent(nullptr);
    EXPECT_FALSE(dvHasApplicationExceptionEvent());
}

// Clearing the event from inside its own callback is allowed. The raise in progress still counts
// as handled, and the next raise finds no event.
TEST(AppExceptionEvent, EventMayClearItselfWhileRaised) {
    int calls = 0;
    dvSetApplicationExceptionEvent([&](std::exception_ptr) {
        ++calls;
        dvSetApplicationExceptionEvent(nullptr);
    });
    EXPECT_TRUE(dvRaiseApplicationException(std::make_exception_ptr(1)));
    EXPECT_FALSE(dvRaiseApplicationException(std::make_exception_ptr(2)));
    EXPECT_EQ(calls, 1);
}

TEST(InteractiveStart, FromTheCommandLine) {
    struct Case {
        std::vector<std::string> Args;
        bool Interactive;
    };
    // By this table, a plain start is interactive. An install or uninstall switch, written with
    // "-" or "/" in any case, makes the start non-interactive unless -ui, "-k" or -rdp also
    // appears.
    const Case cases[] = {
        {{"setup"}, true},
        {{"setup", "-install"}, false},
        {{"setup", "/UNINSTALL", "-silent"}, false},
        {{"setup", "-install", "-ui"}, true}, // the UI switch wins
        {{"setup", "-uninstall", "-k", "SERVICE"}, true},
        {{"setup", "-rdp"}, true},
    };
    for (const Case& c : cases) {
        const TdvCommandLine line{c.Args};
        EXPECT_EQ(IsInteractiveStartOf(line), c.Interactive) << line.Text();
    }
}

// Checks AppInitNotify for both the starting and the ending call, with a TdvAppInit alive in
// between. While it lives, the object reports an interactive start and drops raised exceptions.
// Its destruction removes the event.
TEST(AppInit, OrdinaryStartInstallsTheSilentHandlerForItsLifetime) {
    EXPECT_TRUE(AppInitNotify("dvDevice", true)); // the tests run without INSTALL or UNINSTALL
    {
        TdvAppInit appInit;
        EXPECT_TRUE(appInit.Interactive());
        EXPECT_TRUE(dvRaiseApplicationException(std::make_exception_ptr(std::logic_error("dropped"))));
    }
    EXPECT_FALSE(dvHasApplicationExceptionEvent());
    EXPECT_TRUE(AppInitNotify("dvDevice", false));
}

} // namespace
