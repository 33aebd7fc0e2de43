/*
 * Splits a command-line text into arguments by the quoting rules of the Windows C runtime,
 * separates a leading program path from the rest, and builds text from arguments so that splitting
 * it gives them back. Only blanks and tabs separate words.
 */
#include "dvCommandLine.h"

namespace {

bool IsBlank(char aChar) {
    return aChar == ' ' || aChar == '\t';
}

} // namespace

std::vector<std::string> dvSplitCommandLine(const std::string& aText) {
    std::vector<std::string> arguments;
    const size_t size = aText.size();
    size_t at = 0;
    while (true) {
        while (at < size && IsBlank(aText[at]))
            ++at;
        if (at >= size)
            return arguments;
        std::string argument;
        bool quoted = false;
        while (at < size && (quoted || !IsBlank(aText[at]))) {
            const char c = aText[at];
            if (c == '\\') {
                size_t run = 0;
                while (at + run < size && aText[at + run] == '\\')
                    ++run;
                const bool beforeQuote = at + run < size && aText[at + run] == '"';
                // Example: x\\"y z" has a run of two backslashes before the quote, giving one; the
                // quote then opens a group, so the argument is x\y z. A run of three gives one
                // backslash and a literal quote.
                argument.append(beforeQuote ? run / 2 : run, '\\');
                at += run;
                if (beforeQuote && run % 2 == 1) {
                    argument += '"';
                    ++at;
                }
            } else if (c == '"') {
                if (quoted && at + 1 < size && aText[at + 1] == '"') {
                    argument += '"';
                    at += 2;
                } else {
                    // A quote that opens and closes at once still makes an argument, so "" yields
                    // one empty argument.
                    quoted = !quoted;
                    ++at;
                }
            } else {
                argument += c;
                ++at;
            }
        }
        arguments.push_back(std::move(argument));
    }
}

std::string dvSplitProgram(const std::string& aText, std::string& aRest) {
    size_t at = 0;
    while (at < aText.size() && IsBlank(aText[at]))
        ++at;
    std::string program;
    if (at < aText.size() && aText[at] == '"') {
        // Example: "C:\P F\a.exe" -x gives C:\P F\a.exe and the rest " -x" with its blank; a
        // missing closing quote takes the whole remainder as the program and leaves the rest
        // empty.
        const size_t close = aText.find('"', at + 1);
        const size_t end = close == std::string::npos ? aText.size() : close;
        program = aText.substr(at + 1, end - at - 1);
        at = close == std::string::npos ? end : close + 1;
    } else {
        const size_t start = at;
        while (at < aText.size() && !IsBlank(aText[at]))
            ++at;
        program = aText.substr(start, at - start);
    }
    aRest = aText.substr(at);
    return program;
}

std::string dvQuoteArgument(const std::string& aArgument) {
    // Empty arguments are quoted too, because an empty word would vanish when split.
    if (!aArgument.empty() && aArgument.find_first_of(" \t\"") == std::string::npos)
        return aArgument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char c : aArgument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped with one more.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // Those before the closing quote are doubled so that it stays a closing quote.
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

std::string dvJoinCommandLine(const std::vector<std::string>& aArguments) {
    std::string line;
    for (const std::string& argument : aArguments) {
        if (!line.empty())
            line += ' ';
        line += dvQuoteArgument(argument);
    }
    return line;
}
