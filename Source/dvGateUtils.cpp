/*
 * Joins byte arrays end to end. Both public overloads share Concat, which first adds up the part
 * sizes so that the result is allocated only once.
 */
#include "dvGateUtils.h"

namespace {

// Empty parts add nothing, and an empty list of parts gives an empty array.
template <typename TParts>
TBytes Concat(const TParts& aParts) {
    size_t total = 0;
    for (const auto& part : aParts)
        total += part.size();
    TBytes result;
    result.reserve(total);
    for (const auto& part : aParts)
        result.insert(result.end(), part.begin(), part.end());
    return result;
}

} // namespace

TBytes ConcatBytes(std::initializer_list<std::span<const uint8_t>> aParts) {
    return Concat(aParts);
}

TBytes ConcatBytes(const std::vector<TBytes>& aParts) {
    return Concat(aParts);
}
