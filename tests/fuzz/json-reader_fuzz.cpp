// Arbitrary bytes through the JSON reader, checked against a reference: the
// library's own document reader (its ordered objects let a repeated key keep
// its first place and take its last value), turned into vars the slow, obvious
// way with the same nesting limit and refusal of empty keys. Whatever is
// accepted must also survive the file writer: written and read again, it is
// the same value, kinds and every bit of every number included.
#include "model/Json.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace
{
using Document = nlohmann::ordered_json;

bool reference(const Document& json, juce::var& out, int depth)
{
    if (depth > 256)
        return false;
    switch (json.type())
    {
        case Document::value_t::null:
            out = juce::var();
            return true;
        case Document::value_t::boolean:
            out = json.get<bool>();
            return true;
        case Document::value_t::number_integer:
        {
            const auto v = json.get<std::int64_t>();
            if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
                out = static_cast<int>(v);
            else
                out = static_cast<juce::int64>(v);
            return true;
        }
        case Document::value_t::number_unsigned:
        {
            const auto v = json.get<std::uint64_t>();
            if (v <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
                out = static_cast<int>(v);
            else if (v <= static_cast<std::uint64_t>(std::numeric_limits<juce::int64>::max()))
                out = static_cast<juce::int64>(v);
            else
                out = static_cast<double>(v);
            return true;
        }
        case Document::value_t::number_float:
            out = json.get<double>();
            return true;
        case Document::value_t::string:
        {
            const auto& s = json.get_ref<const std::string&>();
            out = juce::String::fromUTF8(s.data(), static_cast<int>(s.size()));
            return true;
        }
        case Document::value_t::array:
        {
            juce::Array<juce::var> items;
            for (const auto& element : json)
            {
                juce::var item;
                if (! reference(element, item, depth + 1))
                    return false;
                items.add(item);
            }
            out = std::move(items);
            return true;
        }
        case Document::value_t::object:
        {
            auto object = juce::DynamicObject::Ptr(new juce::DynamicObject());
            for (const auto& [key, element] : json.items())
            {
                juce::var item;
                // juce ends a name at its first NUL: a key starting with one is empty too.
                if (key.empty() || key.front() == '\0' || ! reference(element, item, depth + 1))
                    return false;
                object->setProperty(juce::Identifier(juce::String::fromUTF8(key.data(), static_cast<int>(key.size()))), item);
            }
            out = juce::var(object.get());
            return true;
        }
        case Document::value_t::binary:
        case Document::value_t::discarded:
            break;
    }
    return false;
}

// Same kinds, same values (bit for bit for doubles), same names in the same order.
bool same(const juce::var& a, const juce::var& b)
{
    if (a.isVoid() || a.isBool() || a.isInt() || a.isInt64() || a.isString())
        return a.hasSameTypeAs(b) && a == b;
    if (a.isDouble())
        return b.isDouble() && std::bit_cast<std::uint64_t>(static_cast<double>(a)) == std::bit_cast<std::uint64_t>(static_cast<double>(b));
    if (const auto* items = a.getArray())
    {
        const auto* others = b.getArray();
        if (others == nullptr || items->size() != others->size())
            return false;
        for (int i = 0; i < items->size(); ++i)
            if (! same(items->getReference(i), others->getReference(i)))
                return false;
        return true;
    }
    auto* object = a.getDynamicObject();
    auto* other = b.getDynamicObject();
    if (object == nullptr || other == nullptr || b.isArray())
        return false;
    const auto& mine = object->getProperties();
    const auto& theirs = other->getProperties();
    if (mine.size() != theirs.size())
        return false;
    for (int i = 0; i < mine.size(); ++i)
        if (mine.getName(i) != theirs.getName(i) || ! same(mine.getValueAt(i), theirs.getValueAt(i)))
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    juce::var read = 42;
    const bool accepted = speaker::parseJson(text, read);

    const auto document = Document::parse(text.begin(), text.end(), nullptr, false);
    juce::var expected;
    const bool valid = ! document.is_discarded() && reference(document, expected, 0);

    if (accepted != valid)
        __builtin_trap();
    if (accepted ? ! same(read, expected) : ! (read.isInt() && static_cast<int>(read) == 42))
        __builtin_trap();

    if (accepted)
    {
        juce::var again;
        if (! speaker::parseJson(speaker::toJsonText(read), again) || ! same(read, again))
            __builtin_trap();
    }
    return 0;
}
