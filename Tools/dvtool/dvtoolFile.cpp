// dvtool file show|read|write, code, scramble, unscramble: look into and make scrambled record files.

#include "Settings/dvSettings.h"
#include "dvCrypt.h"
#include "dvRecordJson.h"
#include "dvScrambledFile.h"
#include "dvtoolCommands.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <iterator>
#include <memory>
#include <system_error>

namespace {

struct TFileOptions {
    std::string File;
    std::string Key;
    // Kept so KeyText can tell an explicit --key, even an empty one, from no option at all.
    CLI::Option* KeyOption = nullptr;

    // The key given, or the setting every program uses for its files.
    std::string KeyText() const {
        // count() is nonzero whenever --key appeared, so --key "" scrambles with an empty key
        // rather than the setting's.
        return KeyOption && KeyOption->count() ? Key : dvSettings().FileScrambleKey;
    }
};

std::string ReadStandardInput() {
    // Reads to end of file, keeping every byte, including zeros and bytes from 0x80 up.
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int WriteStandardOutput(std::string_view aBytes) {
    std::cout.write(aBytes.data(), static_cast<std::streamsize>(aBytes.size()));
    std::cout.flush();
    // Status 1 when the stream failed during the write or flush.
    return std::cout ? 0 : 1;
}

// One line on standard error, whatever bytes the message quotes from the input.
int Failed(std::string aMessage) {
    // Control bytes and DEL become '?', so quoted input cannot break the one-line report; bytes
    // from 0x80 up pass through.
    for (char& c : aMessage)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    std::cerr << "dvtool: " << aMessage << '\n';
    return 1;
}

// Runs a command, turning the reader's and the file system's errors into the one-line report.
template <class TBody>
TdvtoolAction Guarded(TBody aBody) {
    // Only these two exception types turn into status 1 and a report; any other exception leaves
    // the action.
    return [aBody] {
        try {
            return aBody();
        } catch (const ERtcCodeError& e) {
            return Failed(e.what());
        } catch (const std::system_error& e) {
            return Failed(e.what());
        }
    };
}

std::string UnscrambledFile(const TFileOptions& aOptions) {
    std::string code = dvReadWholeFile(aOptions.File);
    // Unscrambles the whole file in place with the key KeyText chooses.
    DeCryptText(code, aOptions.KeyText());
    return code;
}

int ShowFile(const TFileOptions& aOptions) {
    const TRtcRecord record = TRtcRecord::FromCode(UnscrambledFile(aOptions));
    return WriteStandardOutput(dvRecordToReadableText(record) + "\n");
}

int WriteFile(const TFileOptions& aOptions) {
    // If FromCode throws on malformed input, WriteScrambledFile is never reached and the file is
    // left as it was.
    const TRtcRecord record = TRtcRecord::FromCode(ReadStandardInput());
    std::string error;
    if (!WriteScrambledFile(aOptions.File, record, aOptions.KeyText(), &error))
        return Failed(error);
    return 0;
}

void AddFileCommand(CLI::App& aFile, const char* aName, const char* aHelp, TdvtoolAction& aAction,
                    int (*aRun)(const TFileOptions&)) {
    // Each of show, read and write gets its own options object, so their FILE and --key values
    // never mix.
    auto options = std::make_shared<TFileOptions>();
    CLI::App* command = aFile.add_subcommand(aName, aHelp);
    command->add_option("FILE", options->File, "the scrambled file")->required();
    options->KeyOption =
        command->add_option("--key", options->Key, "scramble key (default: the file scramble key)");
    command->callback(
        [&aAction, options, aRun] { aAction = Guarded([options, aRun] { return aRun(*options); }); });
}

// Stream commands need --key and have no settings default; the function transforms the input bytes
// in place before they are printed.
void AddStreamCommand(CLI::App& aApp, const char* aName, const char* aHelp, TdvtoolAction& aAction,
                      void (*aRun)(std::string&, std::string_view)) {
    auto key = std::make_shared<std::string>();
    CLI::App* command = aApp.add_subcommand(aName, aHelp);
    command->add_option("--key", *key, "scramble key")->required();
    command->callback([&aAction, key, aRun] {
        aAction = [key, aRun] {
            std::string bytes = ReadStandardInput();
            aRun(bytes, *key);
            return WriteStandardOutput(bytes);
        };
    });
}

} // namespace

void dvtoolAddFileCommands(CLI::App& aApp, TdvtoolAction& aAction) {
    CLI::App* file = aApp.add_subcommand("file", "show, read or write a scrambled record file");
    // "file" alone is an error: exactly one of show, read or write must follow.
    file->require_subcommand(1);
    AddFileCommand(*file, "show", "print the record as indented JSON that shows each value's kind", aAction,
                   ShowFile);
    AddFileCommand(
        *file, "read", "print the unscrambled code text as it is", aAction,
        [](const TFileOptions& aOptions) { return WriteStandardOutput(UnscrambledFile(aOptions)); });
    AddFileCommand(*file, "write", "read a record's code text from standard input and write it scrambled",
                   aAction, WriteFile);

    CLI::App* code =
        aApp.add_subcommand("code", "read a code text from standard input and print it as written back");
    code->callback([&aAction] {
        // Parses standard input as code text and writes it back out in its encoded form.
        aAction =
            Guarded([] { return WriteStandardOutput(TRtcValue::FromCode(ReadStandardInput()).toCode()); });
    });

    AddStreamCommand(aApp, "scramble", "scramble standard input to standard output", aAction, CryptText);
    AddStreamCommand(aApp, "unscramble", "unscramble standard input to standard output", aAction,
                     DeCryptText);
}
