/*
 * Reads the running program's path and arguments from /proc/self and gets number separators from
 * the C library's locale data, with "," and "." where a locale gives none usable.
 */
#include "dvProcessFacts.h"

#include <fstream>
#include <iterator>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

std::string dvProgramFilePath() {
    std::string buffer(4096, '\0');
    // readlink adds no terminating zero, and a length that fills the buffer may be cut short, so
    // that is refused.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size())
        return {};
    buffer.resize(static_cast<size_t>(length));
    return buffer;
}

std::vector<std::string> dvProcessArguments() {
    // The arguments are separated by zero bytes: "a\0\0b\0" gives "a", "" and "b", and the final
    // zero adds no empty argument.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

bool dvNumberFormatOfLocale(const std::string& aLocaleName, TdvNumberFormat& aFormat) {
    // An empty name takes the locale the environment names through LC_ALL, LC_NUMERIC and LANG.
    const locale_t locale = newlocale(LC_NUMERIC_MASK, aLocaleName.c_str(), static_cast<locale_t>(nullptr));
    if (!locale)
        return false;
    // Locales of another code set than UTF-8 may give separators that are no program text.
    const std::string codeSet = nl_langinfo_l(CODESET, locale);
    const auto usable = [&](const std::string& aText) {
        if (codeSet == "UTF-8")
            return true;
        for (unsigned char c : aText)
            if (c >= 0x80)
                return false;
        return true;
    };
    TdvNumberFormat format;
    const std::string thousands = nl_langinfo_l(THOUSEP, locale);
    const std::string decimal = nl_langinfo_l(RADIXCHAR, locale);
    // The texts are copied into strings above before the locale is freed, since nl_langinfo_l
    // returns data that belongs to it.
    freelocale(locale);
    format.ThousandSeparator = usable(thousands) ? thousands : ",";
    // An empty thousands separator is kept, as no grouping; an empty decimal separator falls back
    // to ".".
    format.DecimalSeparator = usable(decimal) && !decimal.empty() ? decimal : ".";
    aFormat = format;
    return true;
}

TdvNumberFormat dvUserNumberFormat() {
    TdvNumberFormat format;
    if (!dvNumberFormatOfLocale("", format))
        dvNumberFormatOfLocale("C", format);
    return format;
}
