/*
 * Checks the command-line helpers against fixed inputs: splitting text into arguments by the
 * Windows runtime's rules, taking the program off the front of a line, and quoting arguments so
 * that splitting gives them back.
 */
#include "Platform/dvCommandLine.h"

#include <gtest/gtest.h>

namespace {

struct TSplitCase {
    std::string Text;
    std::vector<std::string> Args;
};

TEST(CommandLine, SplitsAsTheWindowsRuntimeDoes) {
    // Backslashes matter only before a quote: 2n of them give n backslashes and the quote toggles
    // quoting, while 2n+1 give n backslashes and a literal quote, so three backslashes then a
    // quote yield one backslash and a quote. Backslashes anywhere else stay as written, and shell
    // characters get no meaning.
    const TSplitCase cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"-install -silent", {"-install", "-silent"}},
        {"  a\t b  ", {"a", "b"}},
        {"/Console \"Dravelo Console\"", {"/Console", "Dravelo Console"}},
        {"a\"b c\"d e", {"ab cd", "e"}},
        {"\"\" x", {"", "x"}},
        {"\"unclosed quote", {"unclosed quote"}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"a\\\\b c\\d", {"a\\\\b", "c\\d"}},
        {"a\\\"b", {"a\"b"}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"a\\\\\\\"b", {"a\\\"b"}},
        {"\"C:\\Program Files\\\\\" next", {"C:\\Program Files\\", "next"}},
        {"; rm -rf / && $(x)", {";", "rm", "-rf", "/", "&&", "$(x)"}},
    };
    for (const TSplitCase& c : cases)
        EXPECT_EQ(dvSplitCommandLine(c.Text), c.Args) << c.Text;
}

TEST(CommandLine, ProgramIsTheQuotedPathOrTheFirstWord) {
    struct TCase {
        std::string Text;
        std::string Program;
        std::string Rest;
    };
    // A quoted program is taken as is, including a backslash before its closing quote, and the
    // rest keeps its leading space and its quotes. An unquoted program ends at the first blank.
    const TCase cases[] = {
        {"\"/opt/Dravelo Srv/x.exe\" -a \"b c\"", "/opt/Dravelo Srv/x.exe", " -a \"b c\""},
        {"  /opt/x.exe -a", "/opt/x.exe", " -a"},
        {"/opt/Dravelo Srv/x.exe", "/opt/Dravelo", " Srv/x.exe"},
        {"\"C:\\a\\\" b", "C:\\a\\", " b"},
        {"\"unclosed", "unclosed", ""},
        {"", "", ""},
    };
    for (const TCase& c : cases) {
        std::string rest;
        EXPECT_EQ(dvSplitProgram(c.Text, rest), c.Program) << c.Text;
        EXPECT_EQ(rest, c.Rest) << c.Text;
    }
}

TEST(CommandLine, QuotedArgumentsComeBackUnchanged) {
    const std::vector<std::string> arguments = {"plain",  "",           "two words", "\"",
                                                "a\"b",   "trailing\\", "tail \\",   "\\\\server\\share",
                                                "x\\\"y", "\t",         "ş ğ"};
    for (const std::string& argument : arguments)
        EXPECT_EQ(dvSplitCommandLine(dvQuoteArgument(argument)), std::vector<std::string>{argument})
            << argument;
    // Joining quotes each argument, so splitting the joined line gives back the whole list,
    // including the empty and tab-only arguments.
    EXPECT_EQ(dvSplitCommandLine(dvJoinCommandLine(arguments)), arguments);
    EXPECT_EQ(dvQuoteArgument("plain"), "plain");
    EXPECT_EQ(dvQuoteArgument("two words"), "\"two words\"");
}

} // namespace
