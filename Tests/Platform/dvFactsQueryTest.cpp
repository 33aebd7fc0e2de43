/*
 * Tests the management-query evaluator over a hand-built class of four network adapters. The tests
 * cover which properties come back and in what order, how values are written as text, which WHERE
 * conditions select which objects, and which malformed queries raise EdvQueryError. RunQuery gives
 * the evaluator a lookup that serves the adapter class, and Ids and Names flatten a result so it
 * can be compared.
 */
#include "Platform/dvFactsQuery.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Four objects are keyed by DeviceID, which is the Index as text: 1 is Ethernet, type 0, up; 2 is
// Loopback with no type, up; 3 is Wireless, type 9, down; 4 is unnamed, type 0, down. Only the
// first has Addresses, and properties left unset read back as null.
TdvFactsClass Adapters() {
    TdvFactsClass table{"Win32_NetworkAdapter",
                        {"AdapterTypeId", "DeviceID", "Index", "Name", "Up", "Addresses"},
                        {"DeviceID"},
                        {}};
    const auto add = [&](std::optional<int64_t> aType, int64_t aIndex, const std::string& aName, bool aUp) {
        TdvFactsObject& object = table.Add();
        if (aType)
            table.At(object, "AdapterTypeId") = *aType;
        table.At(object, "DeviceID") = std::to_string(aIndex);
        table.At(object, "Index") = aIndex;
        if (!aName.empty())
            table.At(object, "Name") = aName;
        table.At(object, "Up") = aUp;
    };
    add(0, 1, "Ethernet", true);
    add(std::nullopt, 2, "Loopback", true);
    add(9, 3, "Wireless", false);
    add(0, 4, "", false);
    table.At(table.Objects[0], "Addresses") = std::vector<std::string>{"192.168.1.5", "fe80::1"};
    return table;
}

TdvQueryResult RunQuery(const std::string& aQuery) {
    return dvRunFactsQuery(aQuery, [](const std::string& aClass) -> std::optional<TdvFactsClass> {
        // Both spellings are served because a query may name the class in either case. Any other
        // class gives nothing, and the evaluator reports that as an error.
        if (aClass == "Win32_NetworkAdapter" || aClass == "win32_networkadapter")
            return Adapters();
        return std::nullopt;
    });
}

// The DeviceID of each object found.
std::vector<std::string> Ids(const TdvQueryResult& aResult) {
    std::vector<std::string> ids;
    for (const TdvQueryObject& object : aResult)
        for (const TdvQueryProperty& property : object)
            if (property.Name == "DeviceID")
                ids.push_back(property.Value.value_or("null"));
    return ids;
}

std::vector<std::string> Names(const TdvQueryObject& aObject) {
    std::vector<std::string> names;
    for (const TdvQueryProperty& property : aObject)
        names.push_back(property.Name);
    return names;
}

TEST(FactsQuery, SelectsThePropertiesAskedForThenTheKeys) {
    // The lower-case index resolves to the declared Index, and the key DeviceID is appended after
    // the properties asked for. Integers come back as text, and the name of unnamed object 4 comes
    // back as null.
    const TdvQueryResult result = RunQuery("SELECT Name, index FROM Win32_NetworkAdapter");
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(Names(result[0]), (std::vector<std::string>{"Name", "Index", "DeviceID"}));
    EXPECT_EQ(result[0][0].Value, "Ethernet");
    EXPECT_EQ(result[0][1].Value, "1");
    EXPECT_EQ(result[3][0].Value, std::nullopt);

    const TdvQueryResult all = RunQuery("select * from win32_networkadapter");
    EXPECT_EQ(Names(all[0]),
              (std::vector<std::string>{"AdapterTypeId", "DeviceID", "Index", "Name", "Up", "Addresses"}));
}

TEST(FactsQuery, ValuesAsTheComponentWritesThem) {
    const TdvQueryResult result = RunQuery("SELECT Up, Addresses, AdapterTypeId FROM Win32_NetworkAdapter");
    // Booleans read as True, and lists read as quoted items in braces. An absent list or integer
    // is null, not empty.
    EXPECT_EQ(result[0][0].Value, "True");
    EXPECT_EQ(result[0][1].Value, "{\"192.168.1.5\", \"fe80::1\"}");
    EXPECT_EQ(result[1][1].Value, std::nullopt);
    EXPECT_EQ(result[1][2].Value, std::nullopt);
    EXPECT_EQ(dvFactsValueText(std::vector<std::string>{}), "{}");
}

TEST(FactsQuery, Conditions) {
    // Because the cases sit in a map, they run in condition order. NOT binds tighter than AND:
    // "NOT Index = 1 and AdapterTypeId <> 9" keeps only 4, since 2 has a null type that fails <> 9
    // and 3 has type 9. Text compares ignoring case, = NULL matches a null value, and quoted
    // digits match an integer.
    const std::map<std::string, std::vector<std::string>> cases = {
        {"AdapterTypeId = 0", {"1", "4"}},
        {"Index>=2", {"2", "3", "4"}},
        {"(Index=1) or (Index=3)", {"1", "3"}},
        {"((Index=1) or (Index=3) or (Index=9))", {"1", "3"}},
        {"Index > 1 AND Index < 4", {"2", "3"}},
        {"NOT Index = 1 and AdapterTypeId <> 9", {"4"}},
        {"Name = 'ethernet'", {"1"}},
        {"Name = \"Wireless\"", {"3"}},
        {"Name IS NULL", {"4"}},
        {"Name IS NOT NULL AND Up = TRUE", {"1", "2"}},
        {"Up = FALSE", {"3", "4"}},
        {"AdapterTypeId = NULL", {"2"}},
        {"DeviceID = 3", {"3"}},
        {"Index = '2'", {"2"}},
        {"Index != 1", {"2", "3", "4"}},
    };
    for (const auto& [condition, ids] : cases) {
        SCOPED_TRACE(condition);
        EXPECT_EQ(Ids(RunQuery("SELECT Name FROM Win32_NetworkAdapter WHERE " + condition)), ids);
    }
}

TEST(FactsQuery, BadQueriesRaise) {
    // Covers an unknown class or property, a missing FROM or select list, unbalanced parentheses,
    // a missing operand or operator, an open string, trailing text, a comparison on a list, a
    // number past the integer range, a stray semicolon and an empty query.
    for (const char* query : {
             "SELECT Name FROM Win32_Nothing",
             "SELECT Missing FROM Win32_NetworkAdapter",
             "SELECT Name FROM Win32_NetworkAdapter WHERE Missing = 1",
             "SELECT Name Win32_NetworkAdapter",
             "SELECT FROM Win32_NetworkAdapter",
             "SELECT Name FROM Win32_NetworkAdapter WHERE (Index = 1",
             "SELECT Name FROM Win32_NetworkAdapter WHERE Index =",
             "SELECT Name FROM Win32_NetworkAdapter WHERE Index",
             "SELECT Name FROM Win32_NetworkAdapter WHERE Name = 'open",
             "SELECT Name FROM Win32_NetworkAdapter extra",
             "SELECT Name FROM Win32_NetworkAdapter WHERE Addresses = 'x'",
             "SELECT Name FROM Win32_NetworkAdapter WHERE Index = 99999999999999999999",
             "SELECT Name; FROM Win32_NetworkAdapter",
             "",
         }) {
        SCOPED_TRACE(query);
        EXPECT_THROW(RunQuery(query), EdvQueryError);
    }
}

TEST(FactsQuery, AnEmptyClassGivesNoObjects) {
    // A class with no objects yields an empty result, not an error.
    const TdvQueryResult result = dvRunFactsQuery("SELECT * FROM Win32_BIOS", [](const std::string&) {
        return std::optional<TdvFactsClass>(TdvFactsClass{"Win32_BIOS", {"Manufacturer"}, {}, {}});
    });
    EXPECT_TRUE(result.empty());
}

} // namespace
