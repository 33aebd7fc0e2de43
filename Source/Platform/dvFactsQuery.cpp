/*
 * Runs a small query language over tables of facts: SELECT * or names FROM class, with an optional
 * WHERE condition. The tokenizer turns the text into tokens ending with one end token, the parser
 * reads the select list and class name, and the condition is built as nested closures whose
 * property positions are fixed while parsing. dvRunFactsQuery asks the source for the class,
 * evaluates the condition per object and returns each match as name and text pairs. Syntax and
 * name errors raise EdvQueryError before any object is evaluated; comparing a list property raises
 * it during evaluation.
 */
#include "dvFactsQuery.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <utility>

namespace {

std::string Lower(std::string aText) {
    for (char& c : aText)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return aText;
}

bool SameName(const std::string& aA, const std::string& aB) {
    return Lower(aA) == Lower(aB);
}

bool ParseWhole(const std::string& aText, int64_t& aValue) {
    const char* first = aText.data();
    const char* last = aText.data() + aText.size();
    // std::from_chars takes no plus sign, so one leading '+' is skipped first. Empty text, a lone
    // sign, trailing characters or a value beyond int64_t give false: "+12" gives 12, while "12a"
    // and "+" fail.
    if (first != last && *first == '+')
        ++first;
    const auto [end, error] = std::from_chars(first, last, aValue);
    return first != last && error == std::errc() && end == last;
}

// ---- Tokens

enum class TTokenKind { tkEnd, tkName, tkNumber, tkText, tkSymbol };

struct TToken {
    TTokenKind Kind = TTokenKind::tkEnd;
    std::string Text;
};

class TTokenizer {
public:
    // FText is a reference, so the tokenizer must not outlive aText; dvRunFactsQuery tokenizes
    // everything at once.
    explicit TTokenizer(const std::string& aText) : FText(aText) {}

    // The final end token is kept; the parser never steps past it, so its Peek always has a token
    // to show.
    std::vector<TToken> All() {
        std::vector<TToken> tokens;
        for (;;) {
            TToken token = Next();
            const bool end = token.Kind == TTokenKind::tkEnd;
            tokens.push_back(std::move(token));
            if (end)
                return tokens;
        }
    }

private:
    char Peek(size_t aAhead = 0) const { return FAt + aAhead < FText.size() ? FText[FAt + aAhead] : '\0'; }

    static bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
    static bool IsNamePart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
    static bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

    TToken Next() {
        while (FAt < FText.size() && std::isspace(static_cast<unsigned char>(FText[FAt])))
            ++FAt;
        if (FAt >= FText.size())
            return {TTokenKind::tkEnd, ""};
        const char c = Peek();
        if (IsNameStart(c))
            return Take(TTokenKind::tkName, [](char x) { return IsNamePart(x); });
        // A sign counts only when a digit follows, so -5 is one number token while a lone '-' is
        // an unexpected character; 1.5 stops at the dot, which then raises.
        if (IsDigit(c) || ((c == '-' || c == '+') && IsDigit(Peek(1)))) {
            const size_t start = FAt++;
            while (IsDigit(Peek()))
                ++FAt;
            return {TTokenKind::tkNumber, FText.substr(start, FAt - start)};
        }
        if (c == '\'' || c == '"')
            return QuotedText(c);
        // Two-character operators are tried before single ones so that <= is not read as <
        // followed by =.
        for (const char* pair : {"<>", "!=", "<=", ">="})
            if (c == pair[0] && Peek(1) == pair[1]) {
                FAt += 2;
                return {TTokenKind::tkSymbol, pair};
            }
        if (std::string(",()*=<>").find(c) != std::string::npos) {
            ++FAt;
            return {TTokenKind::tkSymbol, std::string(1, c)};
        }
        throw EdvQueryError("unexpected character '" + std::string(1, c) + "' in query");
    }

    template <class TPart>
    TToken Take(TTokenKind aKind, TPart aPart) {
        const size_t start = FAt;
        while (FAt < FText.size() && aPart(FText[FAt]))
            ++FAt;
        return {aKind, FText.substr(start, FAt - start)};
    }

    // A backslash takes the next character as it is.
    TToken QuotedText(char aQuote) {
        std::string text;
        ++FAt;
        while (FAt < FText.size() && FText[FAt] != aQuote) {
            // A backslash at the very end is kept as a character, and the text then counts as
            // unterminated.
            if (FText[FAt] == '\\' && FAt + 1 < FText.size())
                ++FAt;
            text += FText[FAt++];
        }
        if (FAt >= FText.size())
            throw EdvQueryError("unterminated text in query");
        ++FAt;
        return {TTokenKind::tkText, text};
    }

    const std::string& FText;
    size_t FAt = 0;
};

// ---- Conditions

using TCondition = std::function<bool(const TdvFactsObject&)>;

// A literal of a comparison.
struct TLiteral {
    // lNull is the default, which is what a NULL literal keeps.
    enum { lNull, lBoolean, lNumber, lText } Kind = lNull;
    bool Boolean = false;
    int64_t Number = 0;
    std::string Text;
};

template <class T>
bool Compare(const T& aA, const T& aB, const std::string& aOp) {
    if (aOp == "=")
        return aA == aB;
    if (aOp == "<>" || aOp == "!=")
        return aA != aB;
    if (aOp == "<")
        return aA < aB;
    if (aOp == "<=")
        return aA <= aB;
    if (aOp == ">")
        return aA > aB;
    // Any other operator is treated as >=; Factor lets only =, <>, !=, <, <=, > and >= reach here.
    return aA >= aB;
}

bool CompareValue(const TdvFactsValue& aValue, const TLiteral& aLiteral, const std::string& aOp) {
    if (std::holds_alternative<std::vector<std::string>>(aValue))
        throw EdvQueryError("a list property cannot be compared");
    const bool isNull = std::holds_alternative<std::monostate>(aValue);
    if (aLiteral.Kind == TLiteral::lNull)
        return aOp == "=" ? isNull : (aOp == "<>" || aOp == "!=") && !isNull;
    // A null value matches no non-null literal under any operator, <> included.
    if (isNull)
        return false;
    if (const bool* flag = std::get_if<bool>(&aValue)) {
        if (aLiteral.Kind == TLiteral::lBoolean)
            return Compare<int>(*flag, aLiteral.Boolean, aOp);
        // Booleans count as 0 and 1 against numbers, so Flag = 1 matches true; against text they
        // never match.
        if (aLiteral.Kind == TLiteral::lNumber)
            return Compare<int64_t>(*flag ? 1 : 0, aLiteral.Number, aOp);
        return false;
    }
    if (const int64_t* number = std::get_if<int64_t>(&aValue)) {
        // A text literal is read as a whole number for number properties: Size = '42' matches 42,
        // while '4x' matches nothing.
        int64_t other = aLiteral.Number;
        if (aLiteral.Kind == TLiteral::lBoolean)
            other = aLiteral.Boolean ? 1 : 0;
        else if (aLiteral.Kind == TLiteral::lText && !ParseWhole(aLiteral.Text, other))
            return false;
        return Compare(*number, other, aOp);
    }
    const std::string& text = std::get<std::string>(aValue);
    if (aLiteral.Kind == TLiteral::lNumber) {
        int64_t mine = 0;
        // A text property is compared as a number only when it parses entirely: '007' = 7 holds,
        // 'seven' = 7 is false.
        return ParseWhole(text, mine) && Compare(mine, aLiteral.Number, aOp);
    }
    if (aLiteral.Kind == TLiteral::lBoolean)
        return Compare(Lower(text), std::string(aLiteral.Boolean ? "true" : "false"), aOp);
    // Text comparisons, orderings included, are done on lower-cased copies, so 'Running' =
    // 'running' holds.
    return Compare(Lower(text), Lower(aLiteral.Text), aOp);
}

class TParser {
public:
    TParser(std::vector<TToken> aTokens) : FTokens(std::move(aTokens)) {}

    const TToken& Peek() const { return FTokens[FAt]; }
    // Take copies the current token and stays on the last one, so reading past the end keeps
    // returning the end token.
    TToken Take() {
        TToken token = FTokens[FAt];
        if (FAt + 1 < FTokens.size())
            ++FAt;
        return token;
    }
    bool IsKeyword(const char* aWord) const {
        return Peek().Kind == TTokenKind::tkName && SameName(Peek().Text, aWord);
    }
    bool IsSymbol(const char* aSymbol) const {
        return Peek().Kind == TTokenKind::tkSymbol && Peek().Text == aSymbol;
    }
    void ExpectKeyword(const char* aWord) {
        if (!IsKeyword(aWord))
            throw EdvQueryError(std::string("expected ") + aWord + " in query");
        Take();
    }
    std::string ExpectName() {
        if (Peek().Kind != TTokenKind::tkName)
            throw EdvQueryError("expected a name in query");
        return Take().Text;
    }

    // The select list: empty for *.
    std::vector<std::string> SelectList() {
        ExpectKeyword("SELECT");
        std::vector<std::string> names;
        if (IsSymbol("*")) {
            Take();
            return names;
        }
        names.push_back(ExpectName());
        while (IsSymbol(",")) {
            Take();
            names.push_back(ExpectName());
        }
        return names;
    }

    // Precedence runs OR below AND below NOT, parentheses and single comparisons: A=1 OR B=2 AND
    // C=3 means A=1 OR (B=2 AND C=3). Each loop wraps the previous closure, so chains group to the
    // left and evaluation short-circuits.
    TCondition Condition(const TdvFactsClass& aClass) {
        TCondition left = Conjunction(aClass);
        while (IsKeyword("OR")) {
            Take();
            TCondition right = Conjunction(aClass);
            left = [left, right](const TdvFactsObject& o) { return left(o) || right(o); };
        }
        return left;
    }

    void ExpectEnd() const {
        if (Peek().Kind != TTokenKind::tkEnd)
            throw EdvQueryError("unexpected '" + Peek().Text + "' in query");
    }

private:
    TCondition Conjunction(const TdvFactsClass& aClass) {
        TCondition left = Factor(aClass);
        while (IsKeyword("AND")) {
            Take();
            TCondition right = Factor(aClass);
            left = [left, right](const TdvFactsObject& o) { return left(o) && right(o); };
        }
        return left;
    }

    TCondition Factor(const TdvFactsClass& aClass) {
        if (IsKeyword("NOT")) {
            Take();
            // Recursing lets NOT stack: NOT NOT A=1 equals A=1.
            TCondition inner = Factor(aClass);
            return [inner](const TdvFactsObject& o) { return !inner(o); };
        }
        if (IsSymbol("(")) {
            Take();
            TCondition inner = Condition(aClass);
            if (!IsSymbol(")"))
                throw EdvQueryError("missing ) in query");
            Take();
            return inner;
        }
        // The property is looked up now, so an unknown name raises while parsing and the closures
        // only hold its index.
        const size_t index = PropertyIndex(aClass, ExpectName());
        if (IsKeyword("IS")) {
            Take();
            bool negate = false;
            if (IsKeyword("NOT")) {
                Take();
                negate = true;
            }
            ExpectKeyword("NULL");
            return [index, negate](const TdvFactsObject& o) {
                // An object shorter than the property list counts as null at the missing
                // positions.
                const bool isNull = index >= o.size() || std::holds_alternative<std::monostate>(o[index]);
                return isNull != negate;
            };
        }
        // Any remaining symbol is taken as an operator; a name, number or text here, as in A B, is
        // rejected.
        if (Peek().Kind != TTokenKind::tkSymbol || Peek().Text == "," || Peek().Text == "(" ||
            Peek().Text == ")" || Peek().Text == "*")
            throw EdvQueryError("expected a comparison in query");
        const std::string op = Take().Text;
        const TLiteral literal = Literal();
        return [index, op, literal](const TdvFactsObject& o) {
            return CompareValue(index < o.size() ? o[index] : TdvFactsValue(), literal, op);
        };
    }

    TLiteral Literal() {
        const TToken token = Take();
        TLiteral literal;
        if (token.Kind == TTokenKind::tkNumber) {
            literal.Kind = TLiteral::lNumber;
            if (!ParseWhole(token.Text, literal.Number))
                throw EdvQueryError("number out of range in query");
        } else if (token.Kind == TTokenKind::tkText) {
            literal.Kind = TLiteral::lText;
            literal.Text = token.Text;
        } else if (token.Kind == TTokenKind::tkName &&
                   (SameName(token.Text, "TRUE") || SameName(token.Text, "FALSE"))) {
            literal.Kind = TLiteral::lBoolean;
            literal.Boolean = SameName(token.Text, "TRUE");
        } else if (token.Kind != TTokenKind::tkName || !SameName(token.Text, "NULL")) {
            // A name other than TRUE, FALSE or NULL is not a value, so two properties cannot be
            // compared with each other.
            throw EdvQueryError("expected a value in query");
        }
        return literal;
    }

public:
    static size_t PropertyIndex(const TdvFactsClass& aClass, const std::string& aName) {
        // The first property matching without regard to case wins.
        for (size_t i = 0; i < aClass.Properties.size(); ++i)
            if (SameName(aClass.Properties[i], aName))
                return i;
        throw EdvQueryError("class " + aClass.Name + " has no property " + aName);
    }

private:
    std::vector<TToken> FTokens;
    size_t FAt = 0;
};

std::string ListText(const std::vector<std::string>& aItems) {
    std::string text = "{";
    for (size_t i = 0; i < aItems.size(); ++i) {
        if (i > 0)
            text += ", ";
        // Items are set in double quotes as they are, giving {"a", "b"}; an empty list gives {}.
        text += '"' + aItems[i] + '"';
    }
    return text + "}";
}

} // namespace

// Booleans print as True or False; a null value gives no text at all.
std::optional<std::string> dvFactsValueText(const TdvFactsValue& aValue) {
    if (const bool* flag = std::get_if<bool>(&aValue))
        return std::string(*flag ? "True" : "False");
    if (const int64_t* number = std::get_if<int64_t>(&aValue))
        return std::to_string(*number);
    if (const std::string* text = std::get_if<std::string>(&aValue))
        return *text;
    if (const auto* list = std::get_if<std::vector<std::string>>(&aValue))
        return ListText(*list);
    return std::nullopt;
}

TdvFactsObject& TdvFactsClass::Add() {
    // The new object gets one default value per property.
    return Objects.emplace_back(Properties.size());
}

TdvFactsValue& TdvFactsClass::At(TdvFactsObject& aObject, const std::string& aProperty) {
    for (size_t i = 0; i < Properties.size(); ++i)
        if (SameName(Properties[i], aProperty)) {
            // Objects shorter than the property list are widened first, so the returned reference
            // lies inside the object; an unknown property raises std::out_of_range, not
            // EdvQueryError.
            if (aObject.size() < Properties.size())
                aObject.resize(Properties.size());
            return aObject[i];
        }
    throw std::out_of_range("class " + Name + " has no property " + aProperty);
}

TdvQueryResult dvRunFactsQuery(const std::string& aQuery, const TdvFactsClassSource& aSource) {
    TParser parser(TTokenizer(aQuery).All());
    const std::vector<std::string> selected = parser.SelectList();
    parser.ExpectKeyword("FROM");
    const std::string className = parser.ExpectName();
    // The class is fetched before the selected names are checked, so the source is asked even for
    // a query that later fails on a column.
    const std::optional<TdvFactsClass> table = aSource(className);
    if (!table)
        throw EdvQueryError("invalid class " + className);

    std::vector<size_t> columns;
    const auto addColumn = [&](size_t aIndex) {
        if (std::find(columns.begin(), columns.end(), aIndex) == columns.end())
            columns.push_back(aIndex);
    };
    // Columns keep first-seen order without duplicates. With explicit names the class's keys are
    // appended: properties Name, Size, Id with key Id and SELECT size, name give columns Size,
    // Name, Id. With * every property comes in class order.
    if (selected.empty()) {
        for (size_t i = 0; i < table->Properties.size(); ++i)
            addColumn(i);
    } else {
        for (const std::string& name : selected)
            addColumn(TParser::PropertyIndex(*table, name));
        for (const std::string& key : table->Keys)
            addColumn(TParser::PropertyIndex(*table, key));
    }

    TCondition condition = [](const TdvFactsObject&) { return true; };
    if (parser.IsKeyword("WHERE")) {
        parser.Take();
        condition = parser.Condition(*table);
    }
    // Trailing tokens, such as a second WHERE, raise here before any row is built.
    parser.ExpectEnd();

    TdvQueryResult result;
    for (const TdvFactsObject& object : table->Objects) {
        if (!condition(object))
            continue;
        TdvQueryObject& row = result.emplace_back();
        // Row names take the class's spelling, not the query's; a column past the object's end
        // yields no text.
        for (const size_t column : columns)
            row.push_back({table->Properties[column],
                           column < object.size() ? dvFactsValueText(object[column]) : std::nullopt});
    }
    return result;
}
