/*
 * Tests the strict JSON reader and writers from model/Json.h. They cover which texts parseJson
 * accepts, which kind of juce::var each number becomes, how repeated keys and deep nesting are
 * handled, and whether what toJsonText and toCompactJson write reads back unchanged. A refused
 * text must leave its target var as it was, and several tests check this by seeding the target
 * with 42. The helpers describe and readBothWays turn a parsed value into text that names the kind
 * of every part and every bit of each double, so the copying reader and the in-place reader can be
 * compared exactly. Project round trips go through settingsToVar, projectJsonText and
 * readProjectText.
 */
#include "model/Json.h"
#include "model/ProjectDocument.h"
#include "model/ProjectFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace speaker;

namespace
{
// Parses a text the test expects to be valid. A failure is recorded with the text, and the var is
// still returned (void, since a refusal leaves it untouched) so the test can go on.
juce::var parsed(std::string_view text)
{
    juce::var v;
    EXPECT_TRUE(parseJson(text, v)) << text;
    return v;
}
} // namespace

TEST(Json, KeepsNumberKindsAndKeyOrder)
{
    // The object mixes every value kind. 3000000000 is above the int range and must come back as
    // int64, and the 23-digit integer is past int64, so it becomes the nearest double instead of
    // being refused.
    const auto v = parsed(R"({"z": 1, "a": 3000000000, "m": 2.5, "big": 12345678901234567890123, "t": true, "n": null, "s": [1, "x"]})");
    const auto& props = v.getDynamicObject()->getProperties();
    ASSERT_EQ(props.size(), 7);
    // "z" before "a" shows that properties keep the order they have in the text rather than being
    // sorted.
    EXPECT_EQ(props.getName(0).toString(), "z");
    EXPECT_EQ(props.getName(1).toString(), "a");
    EXPECT_TRUE(v["z"].isInt());
    EXPECT_TRUE(v["a"].isInt64());
    EXPECT_EQ(static_cast<juce::int64>(v["a"]), 3000000000LL);
    EXPECT_TRUE(v["m"].isDouble());
    EXPECT_TRUE(v["big"].isDouble());
    // 1.2345678901234568e22 is the double nearest the 23-digit integer, so only the low digits are
    // lost.
    EXPECT_DOUBLE_EQ(static_cast<double>(v["big"]), 1.2345678901234568e22);
    EXPECT_TRUE(v["t"].isBool());
    EXPECT_TRUE(v["n"].isVoid());
    EXPECT_EQ(v["s"].size(), 2);
}

TEST(Json, RefusesWhatIsNotStrictJson)
{
    // The texts are: empty, an unclosed object, text after the value, single quotes, a bad number,
    // an empty key, NaN, a broken UTF-8 byte and a trailing comma.
    for (const std::string_view text : { "", "{", "{\"a\": 1} trailing", "{'a': 1}", "[-x1]", "{\"\": 1}", "[NaN]",
                                         "\"\xF0\"", "[1,]" })
    {
        // Seeding with 42 lets the next check see whether a refused parse wrote anything.
        juce::var v = 42;
        EXPECT_FALSE(parseJson(text, v)) << text;
        EXPECT_EQ(static_cast<int>(v), 42) << "the target stays untouched";
    }
    // 100000 opening brackets go far past the nesting limit and must be refused, while 200 matched
    // levels lie within it. Dereferencing make_unique gives a throwaway target that lives until
    // the end of the statement.
    EXPECT_FALSE(parseJson(std::string(100000, '['), *std::make_unique<juce::var>()));
    EXPECT_TRUE(parseJson(std::string(200, '[') + std::string(200, ']'), *std::make_unique<juce::var>()));
}

TEST(Json, RefusesBrokenTextAndEscapesInStringsAndKeys)
{
    // Lone and misordered surrogates, unknown escapes, overlong and surrogate
    // encodings, code points past U+10FFFF, raw control characters.
    for (const std::string_view text : { R"(["\ud800"])", R"(["\udc00"])", R"(["\ud800\u0041"])", R"(["\x41"])",
                                         R"(["\u12G4"])", "[\"\xC0\x80\"]", "[\"\xED\xA0\x80\"]",
                                         "[\"\xF4\x90\x80\x80\"]", "[\"\xFF\"]", "[\"a\nb\"]", "{\"\xC3\": 1}",
                                         R"({"\ud800": 1})", "[1e400]", "[01]", "[1.]", "[.5]", "[+1]" })
        EXPECT_FALSE(parseJson(text, *std::make_unique<juce::var>())) << text;
    // The two escapes are a high and a low surrogate. Together they must become one four-byte
    // UTF-8 character, equal to the same character given as raw bytes.
    EXPECT_EQ(parsed(R"(["\ud83d\ude00"])")[0].toString(), juce::String::fromUTF8("\xF0\x9F\x98\x80"));
}

TEST(Json, IntegersTakeTheSmallestKindThatHoldsThem)
{
    // -2147483648 and 2147483647 are the int limits, and one past either side needs int64. The
    // int64 limits stay int64, and one past either side becomes a double. -0 is an int, while 1.0
    // is a double because of its point.
    const auto v = parsed("[-2147483648, 2147483647, -2147483649, 2147483648, 9223372036854775807,"
                          " -9223372036854775808, 9223372036854775808, -9223372036854775809, -0, 1.0]");
    const bool isInt[] = { true, true, false, false, false, false, false, false, true, false };
    const bool isInt64[] = { false, false, true, true, true, true, false, false, false, false };
    for (int i = 0; i < v.size(); ++i)
    {
        EXPECT_EQ(v[i].isInt(), isInt[i]) << i;
        EXPECT_EQ(v[i].isInt64(), isInt64[i]) << i;
        EXPECT_EQ(v[i].isDouble(), ! isInt[i] && ! isInt64[i]) << i;
    }
    // The int64 minimum comes back exact instead of passing through a double.
    EXPECT_EQ(static_cast<juce::int64>(v[5]), std::numeric_limits<juce::int64>::min());
    // 9223372036854775808 is 2^63, which a double holds with no rounding.
    EXPECT_DOUBLE_EQ(static_cast<double>(v[6]), 9223372036854775808.0);
}

TEST(Json, NestingIsLimitedAtTheSameDepthForEveryKindOfValue)
{
    // Levels count from the outermost value at 0; 256 is the deepest allowed.
    const auto nest = [](int levels, std::string_view open, std::string_view close, std::string_view inner) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += open;
        text += inner;
        for (int i = 0; i < levels; ++i)
            text += close;
        return text;
    };
    const struct
    {
        std::string_view open, close, inner;
        // The array-of-object shape opens two levels per repeat, so 256 / 2 = 128 repeats put the
        // inner value at depth 256. In every shape the inner value, even a scalar, is itself the
        // level that is counted.
        int levelsPerOpening;
    } shapes[] = { { "[", "]", "[]", 1 },         { "[", "]", "1", 1 },           { R"({"a":)", "}", "{}", 1 },
                   { R"({"a":)", "}", R"("x")", 1 }, { R"([{"a":)", "}]", "[]", 2 } };
    for (const auto& shape : shapes)
    {
        // With "[" and inner "1", 256 arrays sit at levels 0 to 255 and the number at 256, which
        // passes. One more opening puts it at 257, which is refused.
        const auto deepest = nest(256 / shape.levelsPerOpening, shape.open, shape.close, shape.inner);
        const auto tooDeep = nest(256 / shape.levelsPerOpening + 1, shape.open, shape.close, shape.inner);
        EXPECT_TRUE(parseJson(deepest, *std::make_unique<juce::var>())) << deepest.substr(0, 12) << shape.inner;
        EXPECT_FALSE(parseJson(tooDeep, *std::make_unique<juce::var>())) << tooDeep.substr(0, 12) << shape.inner;
    }
    // 256 arrays around 7, so stepping into element 0 256 times reaches the number.
    auto v = parsed(nest(256, "[", "]", "7"));
    for (int level = 0; level < 256; ++level)
        v = juce::var(v[0]); // a copy first: assigning a var its own element frees it while reading

    EXPECT_EQ(static_cast<int>(v), 7);
}

TEST(Json, RepeatedKeysKeepTheirFirstPlaceAndTakeTheirLastValue)
{
    // "a" keeps its first place but takes the later value [4]. "b" loses its inner object,
    // duplicate "x" and all, to the later 6. Each object in "d" resolves its own repeated "y".
    const auto v = parsed(R"({"a": 1, "b": {"x": 2, "x": 3}, "a": [4], "c": 5, "b": 6, "d": [{"y": 1, "y": 2}, {"y": 3}]})");
    EXPECT_EQ(toCompactJson(v), R"({"a":[4],"b":6,"c":5,"d":[{"y":2},{"y":3}]})");
    // The outer "x" is replaced as a whole by {"x":4}, so its nested repeats leave no trace, and
    // "z" stays second.
    EXPECT_EQ(toCompactJson(parsed(R"({"x": {"x": {"x": 1, "x": 2}, "x": 3}, "z": 0, "x": {"x": 4}})")), R"({"x":{"x":4},"z":0})");
    // juce ends a name at its first NUL, so a key starting with one is as empty as "".
    for (const std::string_view text : { R"({"a": 1, "": 2})", R"({"a": {"": 1}})", R"([{"": 1, "": 2}])",
                                         R"({"\u0000x": 1})", R"({"a": {"\u0000": 1}})" })
        EXPECT_FALSE(parseJson(text, *std::make_unique<juce::var>())) << text;
}

TEST(Json, ObjectsAndArraysWithAHundredThousandEntries)
{
    // Keys in random order, each written twice: the first time with a value
    // that must be replaced.
    constexpr int count = 100000;
    // Shuffled with a fixed seed so every run writes the keys in the same order.
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    std::string object = "{", array = "[";
    for (const int i : order)
        object += "\"key " + std::to_string(i) + "\": -1, ";
    for (const int i : order)
    {
        // The last key closes the text instead of adding a separator.
        object += "\"key " + std::to_string(i) + "\": " + std::to_string(i) + (i == order.back() ? "}" : ", ");
        array += "{\"i\": " + std::to_string(i) + (i == order.back() ? "}]" : "}, ");
    }
    const auto wide = parsed(object);
    const auto& properties = wide.getDynamicObject()->getProperties();
    ASSERT_EQ(properties.size(), count);
    const auto list = parsed(array);
    ASSERT_EQ(list.size(), count);
    // Place n must hold key order[n] with value order[n]: the first write gives the place and the
    // second gives the value.
    for (int place = 0; place < count; ++place)
    {
        ASSERT_EQ(properties.getName(place).toString(), "key " + juce::String(order[static_cast<size_t>(place)])) << place;
        ASSERT_EQ(static_cast<int>(properties.getValueAt(place)), order[static_cast<size_t>(place)]) << place;
        ASSERT_EQ(static_cast<int>(list[place]["i"]), order[static_cast<size_t>(place)]) << place;
    }
}

TEST(Json, TextSurvivesWritingAndReading)
{
    // Characters outside the Basic Multilingual Plane, control characters and the bell.
    const juce::String name = juce::String::fromUTF8("Living room \xF0\x9F\x94\x8A \a\t\\a \"q\" \xC3\xA9");
    auto object = juce::DynamicObject::Ptr(new juce::DynamicObject());
    object->setProperty("name", name);
    const auto text = toJsonText(juce::var(object.get()));
    EXPECT_EQ(text.find("\\a\""), std::string::npos);
    // Reading the written text must give back the identical string.
    EXPECT_EQ(parsed(text)["name"].toString(), name);
}

TEST(Json, ProjectNamesOutsideTheBasicPlaneSurviveAFile)
{
    // The project name and the analyzer workspace, which is itself JSON text, both carry a
    // four-byte character.
    auto project = makeDefaultSettings("stereo", {});
    project.projectName = "Kitchen \xF0\x9F\x8E\xB5";
    project.analyzerWorkspace = "{\"title\":\"\xF0\x9F\x8E\xB5\"}";
    AppSettings back;
    std::string error;
    // Settings go to a var, then to file text, then back to settings, and the read must succeed.
    ASSERT_TRUE(readProjectText(projectJsonText(settingsToVar(project, true)), back, error)) << error;
    EXPECT_EQ(back.projectName, project.projectName);
    EXPECT_EQ(parsed(back.analyzerWorkspace)["title"].toString(), juce::String::fromUTF8("\xF0\x9F\x8E\xB5"));
}

TEST(Json, CompactTextParsesToTheSameValues)
{
    // The string mixes an escaped two-byte character, a surrogate pair, escaped quotes and a
    // newline, and 0.1 must survive as the same double.
    const auto v = parsed(R"({"b": [1, 2.5, -3000000000, true, null, "\u00e9\ud83c\udfb5 \"q\"\n"], "a": {"x": 0.1}})");
    const auto text = toCompactJson(v);
    // Compact output drops the spaces between tokens but keeps those inside strings.
    EXPECT_EQ(toCompactJson(parsed(R"({"a": [1, 2.5, true, null, "x y"]})")), R"({"a":[1,2.5,true,null,"x y"]})");
    // Compact text is a fixed point: reading and rewriting it gives the same text.
    EXPECT_EQ(toCompactJson(parsed(text)), text);
    EXPECT_EQ(parsed(text)["b"][5].toString(), v["b"][5].toString());
    EXPECT_EQ(static_cast<double>(parsed(text)["a"]["x"]), 0.1);
    // Infinity has no JSON form, so the compact writer emits null for it.
    EXPECT_EQ(toCompactJson(juce::var(std::numeric_limits<double>::infinity())), "null");
}

TEST(Json, IndexesFromTextAreWholeShortDigitRuns)
{
    // -1 marks a refused text: empty, signed, with trailing letters or with a leading space. Up to
    // nine digits are shown to be accepted.
    const std::pair<const char*, int> cases[] = {
        { "0", 0 },   { "3", 3 },     { "16", 16 },  { "123456789", 123456789 },
        { "", -1 },   { "-1", -1 },   { "1x", -1 },  { " 2", -1 },
        // JUCE reads these as 0 and 1; they must name no channel at all.
        { "4294967296", -1 }, { "4294967297", -1 },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseIndex(text), expected) << '"' << text << '"';
}

// Whatever a project or document holds reads back from its file bit for bit,
// and a double stays a double.
TEST(Json, NumbersReadBackExactly)
{
    // A fixed seed makes a failing value reproducible.
    std::mt19937_64 random(20261213);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> exponent(-320, 300);
    juce::Array<juce::var> values;
    // Fixed cases include both signed zeros, the smallest subnormal and the largest finite double.
    for (const double v : { 0.0, -0.0, 1.0, -2.0, 0.1, 1.0 / 3.0, 5e-324, std::numeric_limits<double>::max(), 1e21, 123456789012.0 })
        values.add(v);
    for (int i = 0; i < 20000; ++i)
    {
        double v;
        // Even steps take random bit patterns, reaching every exponent and subnormals; infinities
        // and NaN are skipped because JSON cannot hold them. Odd steps take decimal-scale values
        // between about 10^-320 and 10^300.
        if (i % 2 == 0)
        {
            const auto bits = random();
            std::memcpy(&v, &bits, sizeof v);
            if (! std::isfinite(v))
                continue;
        }
        else
            v = (unit(random) - 0.5) * std::pow(10.0, exponent(random));
        values.add(v);
    }
    const auto back = parsed(toJsonText(juce::var(values)));
    ASSERT_EQ(back.size(), values.size());
    for (int i = 0; i < values.size(); ++i)
    {
        const double expected = values[i];
        // The check requires whole doubles such as 1.0 and -2.0 to come back as doubles, not as
        // ints.
        ASSERT_TRUE(back[i].isDouble()) << toJsonText(values[i]);
        const double actual = back[i];
        // memcmp compares bits, so -0.0 and 0.0 count as different here, unlike with ==.
        ASSERT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0) << toJsonText(values[i]);
    }

    auto project = makeDefaultSettings("stereo", {});
    // Input volumes are drawn from the allowed dB range, and the master volume is drawn from -1 to
    // 0.
    std::uniform_real_distribution<double> volume(kMinVolumeDb, kMaxVolumeDb);
    for (int i = 0; i < project.inputCount; ++i)
        project.inputs[static_cast<size_t>(i)].volumeDb = volume(random);
    project.masterVolumeDb = -unit(random);
    AppSettings read;
    std::string error;
    ASSERT_TRUE(readProjectText(projectJsonText(settingsToVar(project, true)), read, error)) << error;
    // Exact equality: a project volume must not drift by even one bit through the file.
    EXPECT_EQ(read.masterVolumeDb, project.masterVolumeDb);
    for (size_t i = 0; i < static_cast<size_t>(project.inputCount); ++i)
        EXPECT_EQ(read.inputs[i].volumeDb, project.inputs[i].volumeDb) << i;
}

namespace
{
// A value with the kind of every part and every bit of every double.
std::string describe(const juce::var& v)
{
    // Writes every byte outside printable ASCII, and also the quote and the backslash, as \xNN.
    // The result is plain ASCII that compares byte for byte.
    const auto quoted = [](const juce::String& text) {
        std::string out = "\"";
        for (const char c : text.toStdString())
        {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte > 0x7e || c == '"' || c == '\\')
            {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                out += escaped;
            }
            else
                out += c;
        }
        return out + "\"";
    };
    if (v.isVoid())
        return "null";
    if (v.isBool())
        return static_cast<bool>(v) ? "true" : "false";
    // "i" marks int and "L" marks int64. "d" plus %a prints the exact binary value, so 100.0 shows
    // as d0x1.9p+6.
    if (v.isInt())
        return "i" + std::to_string(static_cast<int>(v));
    if (v.isInt64())
        return "L" + std::to_string(static_cast<juce::int64>(v));
    if (v.isDouble())
    {
        char text[40];
        std::snprintf(text, sizeof text, "d%a", static_cast<double>(v));
        return text;
    }
    if (v.isString())
        return quoted(v.toString());
    std::string out;
    if (const auto* items = v.getArray())
    {
        for (const auto& item : *items)
            out += (out.empty() ? "" : ",") + describe(item);
        return "[" + out + "]";
    }
    if (auto* object = v.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
            out += (out.empty() ? "" : ",") + quoted(property.name.toString()) + ":" + describe(property.value);
        return "{" + out + "}";
    }
    // Any other kind of var shows as "?".
    return "?";
}

// Both ways in: copied, and in place with the room after the text that allows it.
std::string readBothWays(std::string_view text)
{
    // Both targets start at 42 so a refusal that still wrote something would show.
    juce::var copied = 42, inPlace = 42;
    const bool accepted = parseJson(text, copied);
    std::string buffer(text);
    // Reserving kJsonReadAhead bytes past the text gives the in-place reader the room after the
    // text that it needs. Both readers must agree on accepting.
    buffer.reserve(text.size() + kJsonReadAhead);
    EXPECT_EQ(parseJsonInPlace(buffer, inPlace), accepted) << text;
    if (! accepted)
    {
        // Only the copy target's untouched state is checked; the in-place result is compared only
        // when accepted.
        EXPECT_EQ(describe(copied), "i42") << "the target stays untouched";
        return "refused";
    }
    EXPECT_EQ(describe(inPlace), describe(copied)) << text;
    return describe(copied);
}
} // namespace

// What every reader before this one made of these texts, kind and bit for bit.
TEST(Json, EdgeCasesReadAsTheyAlwaysHave)
{
    using namespace std::string_literals;
    // Each text is paired with its expected describe output or "refused". The texts are
    // std::string, so those built with the s suffix keep an embedded NUL. A NUL after the value
    // ends the text, while one before it is refused. Examples: "-0" gives i0 but "-0e0" gives
    // d-0x0p+0, 2.4703282292062327e-324 rounds to zero while the next digit up rounds to the
    // smallest subnormal, and 9223372036854775808 gives d0x1p+63.
    const std::pair<std::string, std::string_view> cases[] = {
        // Zero and its sign: "-0" is an integer, "-0.0" a double.
        { "[0, -0, 0.0, -0.0, -0e0, 0e-5, 0E+400, -1e-400, 1e-400]",
          R"~([i0,i0,d0x0p+0,d-0x0p+0,d-0x0p+0,d0x0p+0,d0x0p+0,d-0x0p+0,d0x0p+0])~" },
        // The edges of double precision: subnormals, ties to even, the largest finite, beyond it.
        { "[4.9e-324, 2.4703282292062327e-324, 2.4703282292062328e-324, 2.2250738585072011e-308, 2.2250738585072014e-308]",
          R"~([d0x0.0000000000001p-1022,d0x0p+0,d0x0.0000000000001p-1022,d0x0.fffffffffffffp-1022,d0x1p-1022])~" },
        { "[1.7976931348623157e308, 1.7976931348623158e308, 9007199254740993.0, 9007199254740993e0, 1e23, 8.98846567431158e307]",
          R"~([d0x1.fffffffffffffp+1023,d0x1.fffffffffffffp+1023,d0x1p+53,d0x1p+53,d0x1.52d02c7e14af6p+76,d0x1p+1023])~" },
        { "[0.1000000000000000055511151231257827021181583404541015625]", R"~([d0x1.999999999999ap-4])~" },
        { "[0." + std::string(800, '0') + "1]", R"~([d0x0p+0])~" },
        { "[1.7976931348623159e308]", "refused" }, { "[1e400]", "refused" }, { "[-1e400]", "refused" },
        { "[1" + std::string(400, '0') + "]", "refused" },
        // Exponents of many digits; the largest double written out as an integer.
        { "[0e99999999999999999999, 1e-99999999999999999999, -1e-9223372036854775809]", R"~([d0x0p+0,d0x0p+0,d-0x0p+0])~" },
        { "[1e99999999999999999999999]", "refused" }, { "[1e2147483648]", "refused" },
        { "[179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540458953514"
          "382464234321326889464182768467546703537516986049910576551282076245490090389328944075868508455133942304583236903222"
          "948165808559332123348274797826204144723168738177180919299881250404026184124858368]",
          R"~([d0x1.fffffffffffffp+1023])~" },
        // Integers: int while they fit, then int64, then double.
        { "[2147483647, 2147483648, -2147483648, -2147483649, 9223372036854775807, 9223372036854775808, 9007199254740993]",
          R"~([i2147483647,L2147483648,i-2147483648,L-2147483649,L9223372036854775807,d0x1p+63,L9007199254740993])~" },
        { "[18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809]",
          R"~([d0x1p+64,d0x1p+64,L-9223372036854775808,d-0x1p+63])~" },
        { "[123456789012345678901234567890, -123456789012345678901234567890]",
          R"~([d0x1.8ee90ff6c373ep+96,d-0x1.8ee90ff6c373ep+96])~" },
        { "1e2", R"~(d0x1.9p+6)~" }, { "-5", R"~(i-5)~" },
        { "[1E+2, 1e-2, 1.5E3]", R"~([d0x1.9p+6,d0x1.47ae147ae147bp-7,d0x1.77p+10])~" },
        // Malformed numbers and literals.
        { "-", "refused" }, { "[-a]", "refused" }, { "[1e]", "refused" }, { "[1e+]", "refused" }, { "[.5]", "refused" },
        { "[01]", "refused" }, { "[-01]", "refused" }, { "[1.]", "refused" }, { "[0x10]", "refused" },
        { "[Infinity]", "refused" }, { "[+1]", "refused" }, { "[nul]", "refused" }, { "[True]", "refused" },
        { "[truex]", "refused" }, { "[true, false, null]", R"~([true,false,null])~" },
        // Strings, escapes, UTF-8.
        { R"(["\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "a\u0000b", "\u001f\u007f"])",
          R"~(["\x22\x5c/\x08\x0c\x0a\x0d\x09","\xc3\xa9\xf0\x9f\x98\x80","a","\x1f\x7f"])~" },
        { "[\"\xC3\xA9\xF0\x9F\x98\x80\x7f\"]", R"~(["\xc3\xa9\xf0\x9f\x98\x80\x7f"])~" },
        { R"(["\ud800\udc00"])", R"~(["\xf0\x90\x80\x80"])~" }, { R"(["\ud800"])", "refused" },
        { R"(["\udc00"])", "refused" }, { R"(["\ud800\u0041"])", "refused" }, { R"(["\x41"])", "refused" },
        { R"(["\u12G4"])", "refused" }, { "[\"a\x01\"]", "refused" }, { "[\"\xC0\x80\"]", "refused" },
        { "[\"\xED\xA0\x80\"]", "refused" }, { "[\"\xF4\x90\x80\x80\"]", "refused" }, { "[\"\xE2\x82\"]", "refused" },
        { "[\xC3\xA9]", "refused" },
        // Keys: repeated, empty, with a NUL (juce ends a name there).
        { R"({"a": 1, "b": 2, "a": 3})", R"~({"a":i3,"b":i2})~" }, { R"({"": 1})", "refused" },
        { R"({"\u0000": 1})", "refused" }, { R"({"a\u0000b": 1, "a\u0000c": 2, "d": 3})", R"~({"a":i2,"d":i3})~" },
        // Around the text: whitespace, a byte order mark, trailing bytes, a NUL.
        { " \t\r\n[ 1 ,\n2 ]\r\n", R"~([i1,i2])~" }, { "\xEF\xBB\xBF[1]", R"~([i1])~" },
        { "[1]\0trailing"s, R"~([i1])~" }, { "\0[1]"s, "refused" }, { "\f[1]", "refused" }, { "[1]\v", "refused" },
        { "[1] [2]", "refused" }, { "{}x", "refused" }, { "[1]\xEF\xBB\xBF", "refused" }, { "", "refused" },
        { " ", "refused" }, { "[", "refused" }, { "{\"a\"}", "refused" }, { "{\"a\":}", "refused" }, { "[1,]", "refused" },
        { "{,}", "refused" },
    };
    // Every case is run through both the copying and the in-place reader.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(readBothWays(text), expected) << text;
}

// Decimal texts of every length and exponent, and ones just beside the
// midpoint of two doubles, read as the C library's correctly rounded strtod
// reads them; past the largest double they are refused.
TEST(Json, DecimalsRoundAsTheCLibraryRoundsThem)
{
    // A fixed seed makes the 30000 generated numbers the same on every run.
    std::mt19937_64 random(28);
    std::string text = "[";
    std::vector<std::string> numbers;
    for (int i = 0; i < 30000; ++i)
    {
        char number[96];
        double a;
        do
        {
            const auto bits = random();
            std::memcpy(&a, &bits, sizeof a);
        } while (! std::isfinite(a));
        // Each group of three steps makes a different number. The first is the exact midpoint of a
        // double and its neighbour toward zero, printed with 17 to 40 fraction digits. The second
        // is the double itself with 0 to 19 fraction digits. The third is 1 to 19 random digits in
        // scientific form with an exponent from -345 to 334.
        if (i % 3 == 0)
        {
            // Long double holds the midpoint of two neighbouring doubles exactly.
            const long double midpoint = (static_cast<long double>(a) + std::nextafter(a, 0.0)) / 2;
            std::snprintf(number, sizeof number, "%.*Le", 17 + static_cast<int>(random() % 24), midpoint);
        }
        else if (i % 3 == 1)
            std::snprintf(number, sizeof number, "%.*e", static_cast<int>(random() % 20), a);
        else
        {
            // The digit string is cut to 1 to 19 digits, and its first digit is placed before the
            // point.
            std::string digits = std::to_string(random() % 1000000000000000000ULL).substr(0, 1 + random() % 19);
            std::snprintf(number, sizeof number, "%s%s%s%se%d", random() % 2 ? "-" : "", digits.substr(0, 1).c_str(),
                          digits.size() > 1 ? "." : "", digits.substr(1).c_str(), static_cast<int>(random() % 680) - 345);
        }
        // strtod decides the fate of each number. One that it rounds to infinity must be refused
        // when read on its own; all others, including those that underflow to zero, join the big
        // array.
        if (std::isfinite(std::strtod(number, nullptr)))
        {
            numbers.emplace_back(number);
            text.append(numbers.size() > 1 ? "," : "").append(number);
        }
        else
        {
            std::string alone = "[";
            alone.append(number).append("]");
            EXPECT_FALSE(parseJson(alone, *std::make_unique<juce::var>())) << number;
        }
    }
    text += "]";
    juce::var read;
    ASSERT_TRUE(parseJson(text, read));
    ASSERT_EQ(read.size(), static_cast<int>(numbers.size()));
    for (int i = 0; i < read.size(); ++i)
    {
        const auto& number = numbers[static_cast<size_t>(i)];
        const double expected = std::strtod(number.c_str(), nullptr);
        ASSERT_TRUE(read[i].isDouble()) << number;
        const double actual = read[i];
        // The reader's double must match strtod's bit for bit.
        ASSERT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0) << number;
    }
}
