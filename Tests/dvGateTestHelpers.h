#pragma once
// Helpers shared by the gateway framing tests.

#include "dvGateConst.h"

#include <functional>
#include <string>

// Runs aCall and returns the ERtcOutOfBounds message, or a note that nothing was raised.
inline std::string OutOfBoundsMessage(const std::function<void()>& aCall) {
    try {
        aCall();
    } catch (const ERtcOutOfBounds& e) {
        return e.what();
    }
    return "(nothing raised)";
}
