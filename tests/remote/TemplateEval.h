/*
 * Parses text into a tree of tagged values, then runs a one-line expression over such a tree and
 * returns the text it prints. Both halves are recursive descent parsers with a single cursor
 * moving forward through the source; there is no separate syntax tree, so the expression is
 * computed while it is being parsed. A payload goes through parse_json first, and the resulting
 * Value is passed to render along with the template. Both parsers report a rejected form by
 * throwing std::runtime_error with the cursor position, so a caller gets either a full result or
 * an exception.
 */
#pragma once
// A JSON reader and an evaluator of the few Home Assistant template forms our discovery messages
// use, as Jinja evaluates them: `value_json | default({})`, `.get(key[, default])` on a dict,
// dict literals, `A if C else B`, `or`, `and`, `is [not] none/number/string/boolean/defined`, string
// literals and None. Attribute access on an undefined value or None is an error, as it is in Home
// Assistant; so is rendering an undefined value. Anything beyond these forms is an error too, so
// a template that strays from them fails the tests instead of passing unchecked.

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnovit::test::tmpl {

// A tagged union in spirit: kind says which of the other fields carry meaning, and the rest keep
// their defaults. A default-constructed Value is Undefined, which is distinct from None: the
// default filter and the "defined" test depend on that difference.
struct Value {
    enum Kind { Undefined, None, Bool, Number, String, List, Dict } kind = Undefined;
    bool b = false;
    double n = 0;
    bool integer = false;  // written without a fraction or exponent: Python's int
    std::string s;
    std::vector<Value> items;      // List's items, Dict's values
    // Parallel to items: keys[i] names items[i], so whoever adds to a Dict must push to both. A
    // List leaves this empty.
    std::vector<std::string> keys;  // Dict's keys

    static Value of(Kind k) {
        Value v;
        v.kind = k;
        return v;
    }
    static Value text(std::string t) {
        Value v = of(String);
        v.s = std::move(t);
        return v;
    }
    // Linear search in insertion order. The pointer refers into items, so it dies when this Value
    // is assigned or its items grow; null means the key is absent.
    const Value* find(const std::string& key) const {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return &items[i];
        return nullptr;
    }
    // Python's truth rules: 0, an empty string, an empty list or dict, None and Undefined count as
    // false. The string "0" is true, since it is not empty.
    bool truthy() const {
        switch (kind) {
        case Bool: return b;
        case Number: return n != 0;
        case String: return !s.empty();
        case List:
        case Dict: return !items.empty();
        default: return false;
        }
    }
};

class JsonReader {
public:
    // Keeps a reference, not a copy: the text must outlive the reader.
    explicit JsonReader(const std::string& text) : t(text) {}
    Value read() {
        Value v = value();
        space();
        // Without this check a valid prefix would pass, such as {} followed by stray characters.
        if (i != t.size()) fail("text after the value");
        return v;
    }

private:
    const std::string& t;
    std::size_t i = 0;
    [[noreturn]] void fail(const std::string& why) { throw std::runtime_error("JSON: " + why + " at " + std::to_string(i)); }
    void space() {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\r' || t[i] == '\t')) ++i;
    }
    // Consumes the word when it stands at the cursor; on a mismatch the cursor stays put, so the
    // caller can try the next alternative.
    bool word(const char* w) {
        const std::string s(w);
        if (t.compare(i, s.size(), s) != 0) return false;
        i += s.size();
        return true;
    }
    std::string string() {
        if (t[i] != '"') fail("string expected");
        ++i;
        std::string out;
        while (i < t.size() && t[i] != '"') {
            // Where char is signed, UTF-8 bytes are negative and would fall below 0x20; the cast
            // lets them through to be copied as they are.
            const auto ch = static_cast<unsigned char>(t[i]);
            if (ch < 0x20) fail("control character in a string");
            if (ch != '\\') {
                out += t[i++];
                continue;
            }
            if (++i >= t.size()) fail("cut escape");
            const char e = t[i++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                // substr would quietly return fewer digits at the end of the text, and stoul would
                // accept them.
                if (i + 4 > t.size()) fail("cut \\u");
                const unsigned code = static_cast<unsigned>(std::stoul(t.substr(i, 4), nullptr, 16));
                i += 4;
                if (code >= 0x80) fail("\\u beyond ASCII is not used by us");
                out += static_cast<char>(code);
                break;
            }
            default: fail("bad escape");
            }
        }
        if (i >= t.size()) fail("unterminated string");
        ++i;
        return out;
    }
    Value value() {
        space();
        if (i >= t.size()) fail("value expected");
        if (t[i] == '{' || t[i] == '[') {
            const bool dict = t[i] == '{';
            Value v = Value::of(dict ? Value::Dict : Value::List);
            ++i;
            space();
            // Emptiness is settled before the loop, which demands an element on each pass; that is
            // also why a trailing comma, as in [1,], is rejected. Reading t[i] at i == t.size()
            // yields '\0' for a const string, so cut input ends in fail.
            if (t[i] == (dict ? '}' : ']')) {
                ++i;
                return v;
            }
            for (;;) {
                space();
                if (dict) {
                    v.keys.push_back(string());
                    space();
                    if (t[i++] != ':') fail("':' expected");
                }
                v.items.push_back(value());
                space();
                if (t[i] == ',') {
                    ++i;
                    continue;
                }
                if (t[i++] != (dict ? '}' : ']')) fail("',' or end expected");
                return v;
            }
        }
        if (t[i] == '"') return Value::text(string());
        if (word("null")) return Value::of(Value::None);
        if (word("true") || word("false")) {
            Value v = Value::of(Value::Bool);
            // Both words end in 'e'; the letter before it tells them apart, 'u' in true and 's' in
            // false.
            v.b = t[i - 1] == 'e' && t[i - 2] == 'u';
            return v;
        }
        const std::size_t start = i;
        if (t[i] == '-') ++i;
        while (i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.' || t[i] == 'e' ||
                                t[i] == 'E' || t[i] == '+' || t[i] == '-'))
            ++i;
        // Also the end of the line for any character that starts no JSON value, since nothing was
        // consumed.
        if (i == start) fail("value expected");
        Value v = Value::of(Value::Number);
        const std::string num = t.substr(start, i - start);
        v.n = std::stod(num);
        // 5 is an integer, while 5.0 and 5e0 are not, though n is equal; render prints them
        // differently.
        v.integer = num.find_first_of(".eE") == std::string::npos;
        return v;
    }
};

inline Value parse_json(const std::string& text) { return JsonReader(text).read(); }

// Renders `{{ expression }}` with `value_json` (Undefined where the payload is no JSON), as
// Home Assistant would show the result.
class Template {
public:
    // The value is held by reference and must live until render returns.
    Template(const std::string& text, const Value& value_json) : json(value_json) {
        // Six is the length of both delimiters. Without the size check "{{ }}" would match both by
        // sharing its one space, and size() - 6 would wrap around.
        if (text.size() < 6 || text.compare(0, 3, "{{ ") != 0 || text.compare(text.size() - 3, 3, " }}") != 0)
            throw std::runtime_error("not one {{ expression }}: " + text);
        src = text.substr(3, text.size() - 6);
    }
    std::string render() {
        const Value v = expression();
        space();
        if (p != src.size()) fail("text after the expression");
        switch (v.kind) {
        case Value::Undefined: fail("renders an undefined value");
        case Value::None: return "None";
        case Value::Bool: return v.b ? "True" : "False";
        case Value::Number: {
            if (v.integer) return std::to_string(static_cast<long long>(v.n));
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.15g", v.n);
            std::string out = buf;
            // Python shows a float with a fraction: 78.0 prints as "78" under %.15g and becomes
            // "78.0". 78.4 already has its point, and 1e+20 its exponent.
            if (out.find_first_of(".e") == std::string::npos) out += ".0";
            return out;
        }
        case Value::String: return v.s;
        default: fail("renders a list or a dict");
        }
    }

private:
    std::string src;
    const Value& json;
    std::size_t p = 0;

    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error("template: " + why + " at " + std::to_string(p) + " of " + src);
    }
    void space() {
        while (p < src.size() && src[p] == ' ') ++p;
    }
    // Skips spaces even when the character does not match, which is harmless because spaces
    // separate tokens here.
    bool punct(char c) {
        space();
        if (p < src.size() && src[p] == c) {
            ++p;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!punct(c)) fail(std::string("'") + c + "' expected");
    }
    // Returns the whole word at the cursor without consuming it, or an empty string. The skipped
    // spaces leave p at the word's first letter, which lets keyword and test advance by the word's
    // length alone.
    std::string peek_name() {
        space();
        std::size_t q = p;
        while (q < src.size() && (std::isalnum(static_cast<unsigned char>(src[q])) || src[q] == '_')) ++q;
        return src.substr(p, q - p);
    }
    bool keyword(const char* k) {
        // Compares whole words, so "order" is not taken for "or".
        if (peek_name() != k) return false;
        p += std::string(k).size();
        return true;
    }

    // Evaluated eagerly: our forms guard every branch themselves, so an error in a branch Jinja
    // would not take still shows a template that depends on luck.
    Value expression() {
        Value a = disjunction();
        if (!keyword("if")) return a;
        const Value cond = disjunction();
        if (!keyword("else")) fail("'else' expected");
        // Recursion makes chains group to the right: A if C else B if D else E reads as A if C
        // else (B if D else E).
        Value b = expression();
        return cond.truthy() ? a : b;
    }
    Value disjunction() {
        Value a = conjunction();
        while (keyword("or")) {
            Value b = conjunction();
            // Yields an operand, not a boolean, as Python does: None or 'x' gives 'x', and 'a' or
            // 'x' gives 'a'. conjunction mirrors this, keeping the first falsy operand.
            if (!a.truthy()) a = b;
        }
        return a;
    }
    Value conjunction() {
        Value a = test();
        while (keyword("and")) {
            Value b = test();
            if (a.truthy()) a = b;
        }
        return a;
    }
    // Binds tighter than and/or but looser than filters and .get(), so the test applies to the
    // finished postfix chain.
    Value test() {
        Value a = postfix();
        if (!keyword("is")) return a;
        const bool negate = keyword("not");
        const std::string name = peek_name();
        p += name.size();
        bool r = false;
        if (name == "none") r = a.kind == Value::None;
        else if (name == "number") r = a.kind == Value::Number || a.kind == Value::Bool;  // Python's bool is a number
        else if (name == "string") r = a.kind == Value::String;
        else if (name == "boolean") r = a.kind == Value::Bool;
        else if (name == "defined") r = a.kind != Value::Undefined;
        else fail("unknown test " + name);
        Value v = Value::of(Value::Bool);
        v.b = negate ? !r : r;
        return v;
    }
    Value postfix() {
        Value v = primary();
        for (;;) {
            if (punct('|')) {
                if (!keyword("default")) fail("only the default filter");
                expect('(');
                Value d = expression();
                expect(')');
                // Replaces Undefined alone. None passes through, so a missing key fetched by
                // .get() stays None after this filter.
                if (v.kind == Value::Undefined) v = d;
            } else if (punct('.')) {
                if (v.kind == Value::Undefined || v.kind == Value::None) fail("attribute of an undefined value or None");
                if (!keyword("get")) fail("only .get()");
                if (v.kind != Value::Dict) fail(".get() of no dict");
                expect('(');
                const Value key = expression();
                Value d = Value::of(Value::None);
                if (punct(',')) d = expression();
                expect(')');
                // A key that is not a string matches nothing, and the result is the default, or
                // None when no second argument was given.
                const Value* found = key.kind == Value::String ? v.find(key.s) : nullptr;
                Value next = found ? *found : d;  // a copy first: `found` points into `v`
                v = std::move(next);
            } else {
                return v;
            }
        }
    }
    Value primary() {
        space();
        if (p >= src.size()) fail("expression expected");
        if (punct('(')) {
            Value v = expression();
            expect(')');
            return v;
        }
        if (punct('{')) {
            Value d = Value::of(Value::Dict);
            // Handles {}, as in default({}), before the loop asks for a key.
            if (punct('}')) return d;
            do {
                const Value k = expression();
                if (k.kind != Value::String) fail("dict keys are strings here");
                expect(':');
                d.keys.push_back(k.s);
                d.items.push_back(expression());
            } while (punct(','));
            expect('}');
            return d;
        }
        if (src[p] == '\'') {
            const std::size_t end = src.find('\'', p + 1);
            if (end == std::string::npos) fail("unterminated string");
            // For 'ab' starting at p = 0, end is 3, so the text is substr(1, 2) and the cursor
            // moves to 4.
            Value v = Value::text(src.substr(p + 1, end - p - 1));
            p = end + 1;
            return v;
        }
        if (keyword("None")) return Value::of(Value::None);
        if (keyword("value_json")) return json;
        fail("unknown expression");
    }
};

inline std::string render(const std::string& text, const Value& value_json) { return Template(text, value_json).render(); }

} // namespace tarnovit::test::tmpl
