#pragma once
// Windows command lines: the one text that holds a program and its arguments (a service's image
// path, a program's parameters), split into arguments the way the Windows C runtime splits them.
// Nothing here goes through a shell.

#include <string>
#include <vector>

// Blanks and tabs separate arguments; double quotes group words; a run of backslashes before a
// quote gives half as many backslashes, and when the run is odd the quote is a character of its
// own; two quotes inside a quoted run give one quote. Backslashes elsewhere are kept as they are.
std::vector<std::string> dvSplitCommandLine(const std::string& aText);

// The program at the start of a command line as the system reads it: a quoted path up to its
// closing quote, else the text up to the first blank (an unquoted path with blanks is never
// guessed at). aRest gets what follows.
std::string dvSplitProgram(const std::string& aText, std::string& aRest);

// An argument quoted so that dvSplitCommandLine gives it back unchanged.
std::string dvQuoteArgument(const std::string& aArgument);
// The arguments quoted and joined by blanks.
std::string dvJoinCommandLine(const std::vector<std::string>& aArguments);
