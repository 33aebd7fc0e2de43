// Any input either fails with the reader's error or reads into a value that writes back into a
// text reading the same; its JSON copy is equal to it.

#include "dvRecord.h"
#include "dvRecordJson.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Finding(const char* aWhat) {
    std::fprintf(stderr, "dvRecordCodeFuzz: %s\n", aWhat);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    const std::string_view code(reinterpret_cast<const char*>(aData), aSize);
    TRtcValue value;
    try {
        value = TRtcValue::FromCode(code);
    } catch (const ERtcCodeError&) {
        return 0;
    }
    const std::string written = value.toCode();
    if (value.CodeSizeHint() < written.size())
        Finding("the size hint is below the code's length");
    TRtcValue again;
    try {
        again = TRtcValue::FromCode(written);
    } catch (const ERtcCodeError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        Finding("what the writer wrote does not read");
    }
    if (again.toCode() != written)
        Finding("the second write differs from the first");
    if (!(dvValueFromJson(dvValueToJson(value)) == value))
        Finding("the JSON copy differs");
    return 0;
}
