#pragma once

// Shared by the bridge's own files: reading a native call's arguments by the
// page's conversion rules, building answers, and the list of live windows.

#include "model/Json.h"

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace speaker
{
class WebUIBridge;

namespace bridge
{
using Args = juce::Array<juce::var>;

inline bool has(const Args& a, int i) { return i < a.size(); }
inline juce::var arg(const Args& a, int i) { return has(a, i) ? a.getReference(i) : juce::var(); }
inline juce::String text(const Args& a, int i, const juce::String& fallback = {})
{
    return has(a, i) ? a.getReference(i).toString() : fallback;
}
// Truncating, and saturating beyond int: a plain cast of such a double is undefined.
inline int integer(const Args& a, int i, int fallback = 0) { return has(a, i) ? varToInt(a.getReference(i)) : fallback; }
inline double number(const Args& a, int i, double fallback = 0.0)
{
    return has(a, i) ? static_cast<double>(a.getReference(i)) : fallback;
}
inline bool boolean(const Args& a, int i, bool fallback = false)
{
    return has(a, i) ? static_cast<bool>(a.getReference(i)) : fallback;
}
inline std::vector<std::string> idList(const Args& a, int i)
{
    std::vector<std::string> ids;
    if (const auto* array = arg(a, i).getArray())
        for (const auto& v : *array)
            ids.push_back(v.toString().toStdString());
    return ids;
}

inline juce::String jsonText(const juce::var& value) { return juce::JSON::toString(value, true); }

inline juce::var object(std::initializer_list<std::pair<const char*, juce::var>> fields)
{
    auto o = std::make_unique<juce::DynamicObject>();
    for (const auto& [k, v] : fields)
        o->setProperty(k, v);
    return juce::var(o.release());
}

// Every live bridge, in creation order (message thread).
std::vector<WebUIBridge*>& liveBridges();
} // namespace bridge
} // namespace speaker
