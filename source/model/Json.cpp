#include "model/Json.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace speaker
{
namespace
{
constexpr int kMaxNesting = 256;

// juce offers only NamedValueSet::set(), which searches the whole list before
// every insert: filling an object with n keys that way takes n^2/2 steps. A
// standard-layout class shares its address with its first member, so the list
// is reached directly once the keys are known to be distinct.
using PropertyList = juce::Array<juce::NamedValueSet::NamedValue>;
static_assert(std::is_standard_layout_v<juce::NamedValueSet> && sizeof(juce::NamedValueSet) == sizeof(PropertyList)
              && alignof(juce::NamedValueSet) == alignof(PropertyList));

PropertyList& propertyList(juce::DynamicObject& object)
{
    return *reinterpret_cast<PropertyList*>(&object.getProperties());
}

// Builds the var tree straight from the parser's events, in time that grows in
// step with the text, however many keys one object or elements one array has.
// Nesting is limited while reading, so nothing that walks the result later can
// run out of stack. Keys are gathered first and become juce::Identifiers at the
// end, in ascending order: juce pools every name in one sorted list, and names
// arriving in random order would each move half of it.
class VarBuilder
{
public:
    static constexpr auto unknownSize = static_cast<std::size_t>(-1);

    bool null() { return add(juce::var()); }
    bool boolean(bool value) { return add(value); }

    bool number_integer(std::int64_t value)
    {
        if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
            return add(static_cast<int>(value));
        return add(static_cast<juce::int64>(value));
    }

    bool number_unsigned(std::uint64_t value)
    {
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            return add(static_cast<int>(value));
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<juce::int64>::max()))
            return add(static_cast<juce::int64>(value));
        return add(static_cast<double>(value));
    }

    bool number_float(double value) { return add(value); }
    bool number_float(double value, const std::string&) { return add(value); }

    bool string(std::string_view value)
    {
        return add(juce::String::fromUTF8(value.data(), static_cast<int>(value.size())));
    }
    bool string(std::string& value) { return string(std::string_view(value)); }

    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(std::size_t = 0) { return open(true); }
    bool start_array(std::size_t size = unknownSize)
    {
        if (! open(false))
            return false;
        // simdjson counts up to 2^24 - 1 elements; nlohmann does not count.
        if (size != unknownSize)
            frames[depth - 1].items.ensureStorageAllocated(static_cast<int>(size));
        return true;
    }

    bool key(std::string_view name)
    {
        // juce ends a name at its first NUL, so such a key would be written back as "".
        if (name.empty() || name.front() == '\0')
            return false;
        auto entry = keyIndexes.find(name);
        if (entry == keyIndexes.end())
        {
            entry = keyIndexes.emplace(std::string(name), static_cast<std::uint32_t>(keys.size())).first;
            keys.push_back({ &entry->first });
            keysMayShareNames = keysMayShareNames || name.find('\0') != std::string_view::npos;
        }
        frames[depth - 1].key = entry->second;
        return true;
    }
    bool key(std::string& name) { return key(std::string_view(name)); }

    bool end_object()
    {
        auto& frame = frames[--depth];
        // A repeated key keeps its first place and takes its last value.
        const auto begin = closedMembers.size();
        ++objectCount;
        for (auto& member : frame.members)
        {
            auto& key = keys[member.key];
            if (key.lastObject == objectCount)
                closedMembers[key.place].value = std::move(member.value);
            else
            {
                key.lastObject = objectCount;
                key.place = closedMembers.size();
                closedMembers.push_back(std::move(member));
            }
        }
        frame.members.clear();
        auto object = juce::DynamicObject::Ptr(new juce::DynamicObject());
        objects.push_back({ object, begin, closedMembers.size() });
        return add(juce::var(object.get()));
    }

    bool end_array()
    {
        auto& frame = frames[--depth];
        return add(juce::var(std::move(frame.items)));
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    juce::var finish()
    {
        std::vector<std::pair<std::string_view, std::uint32_t>> order;
        order.reserve(keys.size());
        for (std::uint32_t k = 0; k < keys.size(); ++k)
            order.emplace_back(*keys[k].text, k);
        std::sort(order.begin(), order.end());
        std::vector<juce::Identifier> names(keys.size());
        for (const auto& [text, k] : order)
            names[k] = juce::Identifier(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));

        for (const auto& pending : objects)
        {
            auto& list = propertyList(*pending.object);
            list.ensureStorageAllocated(static_cast<int>(pending.end - pending.begin));
            for (auto i = pending.begin; i < pending.end; ++i)
                list.add(juce::NamedValueSet::NamedValue(names[closedMembers[i].key], std::move(closedMembers[i].value)));
        }
        if (keysMayShareNames)
            mergeSameNames(names);
        return std::move(root);
    }

private:
    // juce ends a name at its first NUL character, so different keys can name
    // the same property; as with set(), the property keeps the first key's
    // place and takes the last one's value.
    void mergeSameNames(const std::vector<juce::Identifier>& names)
    {
        std::unordered_map<const void*, std::uint32_t> firstKey;
        std::vector<std::uint32_t> same(keys.size());
        for (std::uint32_t k = 0; k < keys.size(); ++k)
            same[k] = firstKey.try_emplace(names[k].getCharPointer().getAddress(), k).first->second;
        for (auto& key : keys)
            key.lastObject = 0;
        std::uint64_t merged = 0;
        for (const auto& pending : objects)
        {
            auto& list = propertyList(*pending.object);
            PropertyList kept;
            ++merged;
            for (int i = 0; i < list.size(); ++i)
            {
                auto& key = keys[same[closedMembers[pending.begin + static_cast<std::size_t>(i)].key]];
                if (key.lastObject == merged)
                    kept.getReference(static_cast<int>(key.place)).value = std::move(list.getReference(i).value);
                else
                {
                    key.lastObject = merged;
                    key.place = static_cast<std::size_t>(kept.size());
                    kept.add(std::move(list.getReference(i)));
                }
            }
            list.swapWith(kept);
        }
    }

    struct Member
    {
        std::uint32_t key;
        juce::var value;
    };

    struct Frame
    {
        bool isObject = false;
        std::uint32_t key = 0;
        std::vector<Member> members;
        juce::Array<juce::var> items;
    };

    struct Key
    {
        const std::string* text;
        std::uint64_t lastObject = 0;
        std::size_t place = 0;
    };

    struct PendingObject
    {
        juce::DynamicObject::Ptr object;
        std::size_t begin, end;
    };

    bool open(bool isObject)
    {
        if (depth > kMaxNesting)
            return false;
        if (frames.size() == depth)
            frames.emplace_back();
        frames[depth++].isObject = isObject;
        return true;
    }

    bool add(juce::var value)
    {
        if (depth > kMaxNesting)
            return false;
        if (depth == 0)
            root = std::move(value);
        else if (auto& frame = frames[depth - 1]; frame.isObject)
            frame.members.push_back({ frame.key, std::move(value) });
        else
            frame.items.add(std::move(value));
        return true;
    }

    std::vector<Frame> frames; // kept for reuse; the first `depth` are open
    std::size_t depth = 0;
    struct KeyHash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    std::unordered_map<std::string, std::uint32_t, KeyHash, std::equal_to<>> keyIndexes;
    std::vector<Key> keys;
    std::vector<Member> closedMembers; // of closed objects, without repeated keys
    std::vector<PendingObject> objects;
    std::uint64_t objectCount = 0;
    bool keysMayShareNames = false;
    juce::var root;
};

// Gives the builder the events nlohmann's SAX parser would give for the same
// valid text, in the same order. Recursion is bounded by the parser's depth limit.
bool walk(simdjson::dom::element element, VarBuilder& builder)
{
    using Type = simdjson::dom::element_type;
    switch (element.type())
    {
        case Type::ARRAY:
        {
            const auto array = simdjson::dom::array(element);
            if (! builder.start_array(array.size()))
                return false;
            for (const auto item : array)
                if (! walk(item, builder))
                    return false;
            return builder.end_array();
        }
        case Type::OBJECT:
            if (! builder.start_object())
                return false;
            for (const auto field : simdjson::dom::object(element))
                if (! builder.key(field.key) || ! walk(field.value, builder))
                    return false;
            return builder.end_object();
        case Type::INT64: return builder.number_integer(element.get_int64().value_unsafe());
        case Type::UINT64: return builder.number_unsigned(element.get_uint64().value_unsafe());
        case Type::DOUBLE: return builder.number_float(element.get_double().value_unsafe());
        case Type::STRING: return builder.string(element.get_string().value_unsafe());
        case Type::BOOL: return builder.boolean(element.get_bool().value_unsafe());
        case Type::NULL_VALUE: return builder.null();
    }
    return false;
}

// Numbers in their shortest form that reads back to the same double.
void appendDouble(std::string& out, double v, bool keepFraction)
{
    if (! std::isfinite(v))
    {
        out += "null";
        return;
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), v);
    out.append(buffer, result.ptr);
    // "2" would read back as an integer.
    if (keepFraction && std::find_if(buffer, result.ptr, [](char c) { return c == '.' || c == 'e'; }) == result.ptr)
        out += ".0";
}

// JUCE's escapes, except the bell, which it writes as "\a": ASCII only,
// everything else as UTF-16 code units.
void appendAsciiString(std::string& out, const juce::String& text)
{
    const auto escape = [&out](std::uint32_t value) {
        constexpr const char* digits = "0123456789abcdef";
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += digits[(value >> shift) & 0xfu];
    };
    out += '"';
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = static_cast<std::uint32_t>(p.getAndAdvance());
        switch (c)
        {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (c >= 32 && c < 127)
                    out += static_cast<char>(c);
                else if (c > 0xffff)
                {
                    const auto v = c - 0x10000;
                    escape(0xd800 + (v >> 10));
                    escape(0xdc00 + (v & 0x3ff));
                }
                else
                    escape(c);
        }
    }
    out += '"';
}

void appendUtf8String(std::string& out, const juce::String& text)
{
    out += '"';
    for (const char c : text.toStdString())
    {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            out += '\\', out += c;
        else if (byte < 0x20)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
            out += escaped;
        }
        else
            out += c;
    }
    out += '"';
}

// Compact: for the page, no spaces, UTF-8. Spaced: for files, in JUCE's
// one-line layout (", " and ": "), ASCII, and doubles that stay doubles.
enum class Layout
{
    compact,
    spaced
};

// Written straight from the var tree: several times faster than building a
// second document to dump, which matters for the snapshot at the canvas limits.
void appendJson(std::string& out, const juce::var& value, Layout layout)
{
    const bool spaced = layout == Layout::spaced;
    if (value.isBool())
        out += static_cast<bool>(value) ? "true" : "false";
    else if (value.isInt() || value.isInt64())
        out += std::to_string(static_cast<juce::int64>(value));
    else if (value.isDouble())
        appendDouble(out, static_cast<double>(value), spaced);
    else if (value.isString())
        spaced ? appendAsciiString(out, value.toString()) : appendUtf8String(out, value.toString());
    else if (const auto* array = value.getArray())
    {
        out += '[';
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out += spaced ? ", " : ",";
            appendJson(out, array->getReference(i), layout);
        }
        out += ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out += '{';
        bool first = true;
        for (const auto& property : object->getProperties())
        {
            if (! first)
                out += spaced ? ", " : ",";
            first = false;
            appendJson(out, property.name.toString(), layout);
            out += spaced ? ": " : ":";
            appendJson(out, property.value, layout);
        }
        out += '}';
    }
    else
        out += "null";
}

static_assert(kJsonReadAhead >= simdjson::SIMDJSON_PADDING);

bool read(std::string_view utf8, bool inPlace, juce::var& result)
{
    // simdjson reads valid text several times faster, with exactly rounded
    // numbers, and accepts nothing that nlohmann refuses. What it refuses goes
    // to nlohmann, whose verdict stands: it reads some of that (integers beyond
    // 64 bits, a leading byte order mark, a NUL ending the text) and refuses
    // the rest as before. simdjson's own depth limit, above the builder's,
    // bounds the recursion of walk().
    simdjson::dom::parser parser;
    simdjson::dom::element document;
    if (parser.allocate(utf8.size(), kMaxNesting + 2) == simdjson::SUCCESS
        && parser.parse(utf8.data(), utf8.size(), ! inPlace).get(document) == simdjson::SUCCESS)
    {
        VarBuilder builder;
        if (! walk(document, builder))
            return false;
        result = builder.finish();
        return true;
    }
    VarBuilder builder;
    if (! nlohmann::json::sax_parse(utf8.begin(), utf8.end(), &builder))
        return false;
    result = builder.finish();
    return true;
}
} // namespace

bool parseJson(std::string_view utf8, juce::var& result)
{
    return read(utf8, false, result);
}

bool parseJsonInPlace(std::string_view utf8, juce::var& result)
{
    return read(utf8, true, result);
}

std::string toCompactJson(const juce::var& value)
{
    std::string text;
    appendJson(text, value, Layout::compact);
    return text;
}

std::string toJsonText(const juce::var& value)
{
    std::string text;
    appendJson(text, value, Layout::spaced);
    return text;
}

// Truncates towards zero; saturates instead of overflowing, NaN takes the fallback.
int truncateToInt(double value, int fallback)
{
    if (std::isnan(value))
        return fallback;
    constexpr double lo = static_cast<double>(std::numeric_limits<int>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<int>::max());
    return static_cast<int>(std::clamp(std::trunc(value), lo, hi));
}

int parseIndex(std::string_view text)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return -1;
    int value = 0;
    for (const char c : text)
        value = value * 10 + (c - '0');
    return value;
}

int varToInt(const juce::var& v, int fallback)
{
    if (v.isInt())
        return static_cast<int>(v);
    if (v.isInt64())
    {
        const auto big = static_cast<juce::int64>(v);
        return static_cast<int>(std::clamp<juce::int64>(big, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
    return truncateToInt(static_cast<double>(v), fallback);
}
} // namespace speaker
