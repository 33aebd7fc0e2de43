#pragma once
// Answers management queries from tables of objects, for the platforms that have no query service of
// their own. The query language is the part of WQL the program uses:
//
//   SELECT * | name {, name} FROM class [WHERE condition]
//   condition: comparisons of a property with a number, a quoted text, TRUE, FALSE or NULL
//              (=, <>, !=, <, <=, >, >=, IS [NOT] NULL), joined by AND, OR, NOT and brackets
//
// Names and keywords ignore letter case. A null property fails every comparison but IS NULL. The
// result holds the selected properties in the order asked (every property for *), followed by the
// class's key properties that were not asked for, as the system's component adds them.

#include "Platform/dvSystemFacts.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// One stored value: null, a Boolean, a whole number, a text or a list of texts.
using TdvFactsValue = std::variant<std::monostate, bool, int64_t, std::string, std::vector<std::string>>;

// The value as the component gives it as text: "True"/"False", decimal, the text itself, or a list as
// {"first", "second"}; none for a null.
std::optional<std::string> dvFactsValueText(const TdvFactsValue& aValue);

// One object: a value for each property of its class, in the class's order.
using TdvFactsObject = std::vector<TdvFactsValue>;

struct TdvFactsClass {
    std::string Name;
    std::vector<std::string> Properties;
    std::vector<std::string> Keys;
    std::vector<TdvFactsObject> Objects;

    // Appends an object; missing trailing values are null.
    TdvFactsObject& Add();
    // The value of aProperty in aObject (a place to write it); raises std::out_of_range for a
    // property the class lacks.
    TdvFactsValue& At(TdvFactsObject& aObject, const std::string& aProperty);
};

// Gives the table of a class; none for a class the source does not know. May raise EdvQueryError.
using TdvFactsClassSource = std::function<std::optional<TdvFactsClass>(const std::string& aClassName)>;

// Runs aQuery over the class the source gives. Raises EdvQueryError for bad text, an unknown class
// or property, or a comparison of a list.
TdvQueryResult dvRunFactsQuery(const std::string& aQuery, const TdvFactsClassSource& aSource);
