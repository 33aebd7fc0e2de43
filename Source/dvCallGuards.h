#pragma once
// Two ways the object units run code whose errors must not escape as they are.

#include <utility>

// Calls an event handler when one is set; whatever it raises is dropped (events must not break the
// change that raised them).
template <class THandler, class... TArgs>
void dvCallQuietly(const THandler& aHandler, TArgs&&... aArgs) {
    if (!aHandler)
        return;
    try {
        aHandler(std::forward<TArgs>(aArgs)...);
    } catch (...) {
    }
}

// Runs aBody, then aEnd. When aBody raises, aEnd still runs (its own errors dropped, since the first
// error is the one that matters) and the error goes on: a bracket never stays open.
template <class TBody, class TEnd>
void dvRunThenAlways(TBody&& aBody, TEnd&& aEnd) {
    try {
        aBody();
    } catch (...) {
        try {
            aEnd();
        } catch (...) {
        }
        throw;
    }
    aEnd();
}
