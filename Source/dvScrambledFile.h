#pragma once
// Records kept on disk as scrambled code text: the server parameter file, the account snapshot and
// the settings files. The file's bytes are exactly the scrambled code text, nothing added.
//
// Writing replaces the file atomically: the new bytes go to a temporary file in the same folder,
// are flushed to disk, and the temporary file is renamed over the old one, so a crash or a full
// disk leaves either the old file or the new one, never neither.

#include "Platform/dvFileRead.h"
#include "dvRecord.h"

#include <string>
#include <string_view>

// Writes aRecord scrambled with aKeyText (program text; default: the setting FileScrambleKey).
// Returns false, with the reason in aError when given, when the file could not be written.
bool WriteScrambledFile(const std::string& aPath, const TRtcRecord& aRecord, std::string_view aKeyText,
                        std::string* aError = nullptr);
bool WriteScrambledFile(const std::string& aPath, const TRtcRecord& aRecord, std::string* aError = nullptr);

// Reads a scrambled file back. Throws ERtcCodeError when the bytes do not unscramble into a
// record's code text, std::system_error when the file cannot be read.
TRtcRecord ReadScrambledFile(const std::string& aPath, std::string_view aKeyText);
TRtcRecord ReadScrambledFile(const std::string& aPath);

// The same, for callers that treat a missing or unreadable file as absent: false leaves aRecord empty.
bool TryReadScrambledFile(const std::string& aPath, TRtcRecord& aRecord, std::string_view aKeyText);
bool TryReadScrambledFile(const std::string& aPath, TRtcRecord& aRecord);

// Replaces a file with aBytes atomically (see above). POSIX; the Windows build gets its own.
bool dvWriteFileAtomically(const std::string& aPath, std::string_view aBytes, std::string* aError = nullptr);
