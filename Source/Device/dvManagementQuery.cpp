/*
 * Runs one query of the platform's fact service and copies its answer into a record column by
 * column. Each property name gets an array, and the array's element at the object's row number
 * holds that property's cleaned text, or null. The number of objects is returned separately so
 * callers can walk the rows.
 */
#include "dvManagementQuery.h"

#include "Device/dvDeviceText.h"
#include "Platform/dvPlatform.h"
#include "Platform/dvSystemFacts.h"

#include <mutex>

namespace {

std::mutex& QueryLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

std::string ManagementValueText(const std::string& aValue) {
    std::string text = kzReplaceAll(aValue, "{\"", "");
    text = kzReplaceAll(text, "\"}", "");
    return kzReplaceAll(text, "\", \"", "|");
}

bool ManagementQuery(const std::string& aQuery, TRtcRecord& aResult, int& aCount) {
    // The function-local static mutex makes every query of the process, including the clearing of
    // aResult, run one at a time.
    std::lock_guard<std::mutex> guard(QueryLock());
    aResult.Clear();
    aResult.setAutoCreate(true);
    aCount = 0;
    try {
        const TdvQueryResult objects = dvPlatform().Facts().Query(kdvQueryNamespace, aQuery);
        aCount = static_cast<int>(objects.size());
        for (size_t row = 0; row < objects.size(); ++row)
            for (const TdvQueryProperty& property : objects[row]) {
                // Elements are placed by row number, so row i of every property's array belongs to
                // the same object.
                TRtcValue& element = aResult.asArray(property.Name)->Put(row);
                if (property.Value)
                    element.setText(ManagementValueText(*property.Value));
                else
                    element.setNull();
            }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
