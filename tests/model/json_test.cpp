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
juce::var parsed(std::string_view text)
{
    juce::var v;
    EXPECT_TRUE(parseJson(text, v)) << text;
    return v;
}
} // namespace

TEST(Json, KeepsNumberKindsAndKeyOrder)
{
    const auto v = parsed(R"({"z": 1, "a": 3000000000, "m": 2.5, "big": 12345678901234567890123, "t": true, "n": null, "s": [1, "x"]})");
    const auto& props = v.getDynamicObject()->getProperties();
    ASSERT_EQ(props.size(), 7);
    EXPECT_EQ(props.getName(0).toString(), "z");
    EXPECT_EQ(props.getName(1).toString(), "a");
    EXPECT_TRUE(v["z"].isInt());
    EXPECT_TRUE(v["a"].isInt64());
    EXPECT_EQ(static_cast<juce::int64>(v["a"]), 3000000000LL);
    EXPECT_TRUE(v["m"].isDouble());
    EXPECT_TRUE(v["big"].isDouble());
    EXPECT_DOUBLE_EQ(static_cast<double>(v["big"]), 1.2345678901234568e22);
    EXPECT_TRUE(v["t"].isBool());
    EXPECT_TRUE(v["n"].isVoid());
    EXPECT_EQ(v["s"].size(), 2);
}

TEST(Json, RefusesWhatIsNotStrictJson)
{
    for (const std::string_view text : { "", "{", "{\"a\": 1} trailing", "{'a': 1}", "[-x1]", "{\"\": 1}", "[NaN]",
                                         "\"\xF0\"", "[1,]" })
    {
        juce::var v = 42;
        EXPECT_FALSE(parseJson(text, v)) << text;
        EXPECT_EQ(static_cast<int>(v), 42) << "the target stays untouched";
    }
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
    EXPECT_EQ(parsed(R"(["\ud83d\ude00"])")[0].toString(), juce::String::fromUTF8("\xF0\x9F\x98\x80"));
}

TEST(Json, IntegersTakeTheSmallestKindThatHoldsThem)
{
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
    EXPECT_EQ(static_cast<juce::int64>(v[5]), std::numeric_limits<juce::int64>::min());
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
        int levelsPerOpening;
    } shapes[] = { { "[", "]", "[]", 1 },         { "[", "]", "1", 1 },           { R"({"a":)", "}", "{}", 1 },
                   { R"({"a":)", "}", R"("x")", 1 }, { R"([{"a":)", "}]", "[]", 2 } };
    for (const auto& shape : shapes)
    {
        const auto deepest = nest(256 / shape.levelsPerOpening, shape.open, shape.close, shape.inner);
        const auto tooDeep = nest(256 / shape.levelsPerOpening + 1, shape.open, shape.close, shape.inner);
        EXPECT_TRUE(parseJson(deepest, *std::make_unique<juce::var>())) << deepest.substr(0, 12) << shape.inner;
        EXPECT_FALSE(parseJson(tooDeep, *std::make_unique<juce::var>())) << tooDeep.substr(0, 12) << shape.inner;
    }
    auto v = parsed(nest(256, "[", "]", "7"));
    for (int level = 0; level < 256; ++level)
        v = juce::var(v[0]); // a copy first: assigning a var its own element frees it while reading

    EXPECT_EQ(static_cast<int>(v), 7);
}

TEST(Json, RepeatedKeysKeepTheirFirstPlaceAndTakeTheirLastValue)
{
    const auto v = parsed(R"({"a": 1, "b": {"x": 2, "x": 3}, "a": [4], "c": 5, "b": 6, "d": [{"y": 1, "y": 2}, {"y": 3}]})");
    EXPECT_EQ(toCompactJson(v), R"({"a":[4],"b":6,"c":5,"d":[{"y":2},{"y":3}]})");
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
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    std::string object = "{", array = "[";
    for (const int i : order)
        object += "\"key " + std::to_string(i) + "\": -1, ";
    for (const int i : order)
    {
        object += "\"key " + std::to_string(i) + "\": " + std::to_string(i) + (i == order.back() ? "}" : ", ");
        array += "{\"i\": " + std::to_string(i) + (i == order.back() ? "}]" : "}, ");
    }
    const auto wide = parsed(object);
    const auto& properties = wide.getDynamicObject()->getProperties();
    ASSERT_EQ(properties.size(), count);
    const auto list = parsed(array);
    ASSERT_EQ(list.size(), count);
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
    EXPECT_EQ(parsed(text)["name"].toString(), name);
}

TEST(Json, ProjectNamesOutsideTheBasicPlaneSurviveAFile)
{
    auto project = makeDefaultSettings("stereo", {});
    project.projectName = "Kitchen \xF0\x9F\x8E\xB5";
    project.analyzerWorkspace = "{\"title\":\"\xF0\x9F\x8E\xB5\"}";
    AppSettings back;
    std::string error;
    ASSERT_TRUE(readProjectText(projectJsonText(settingsToVar(project, true)), back, error)) << error;
    EXPECT_EQ(back.projectName, project.projectName);
    EXPECT_EQ(parsed(back.analyzerWorkspace)["title"].toString(), juce::String::fromUTF8("\xF0\x9F\x8E\xB5"));
}

TEST(Json, CompactTextParsesToTheSameValues)
{
    const auto v = parsed(R"({"b": [1, 2.5, -3000000000, true, null, "\u00e9\ud83c\udfb5 \"q\"\n"], "a": {"x": 0.1}})");
    const auto text = toCompactJson(v);
    EXPECT_EQ(toCompactJson(parsed(R"({"a": [1, 2.5, true, null, "x y"]})")), R"({"a":[1,2.5,true,null,"x y"]})");
    EXPECT_EQ(toCompactJson(parsed(text)), text);
    EXPECT_EQ(parsed(text)["b"][5].toString(), v["b"][5].toString());
    EXPECT_EQ(static_cast<double>(parsed(text)["a"]["x"]), 0.1);
    EXPECT_EQ(toCompactJson(juce::var(std::numeric_limits<double>::infinity())), "null");
}

TEST(Json, IndexesFromTextAreWholeShortDigitRuns)
{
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
    std::mt19937_64 random(20261213);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> exponent(-320, 300);
    juce::Array<juce::var> values;
    for (const double v : { 0.0, -0.0, 1.0, -2.0, 0.1, 1.0 / 3.0, 5e-324, std::numeric_limits<double>::max(), 1e21, 123456789012.0 })
        values.add(v);
    for (int i = 0; i < 20000; ++i)
    {
        double v;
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
        ASSERT_TRUE(back[i].isDouble()) << toJsonText(values[i]);
        const double actual = back[i];
        ASSERT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0) << toJsonText(values[i]);
    }

    auto project = makeDefaultSettings("stereo", {});
    std::uniform_real_distribution<double> volume(kMinVolumeDb, kMaxVolumeDb);
    for (int i = 0; i < project.inputCount; ++i)
        project.inputs[static_cast<size_t>(i)].volumeDb = volume(random);
    project.masterVolumeDb = -unit(random);
    AppSettings read;
    std::string error;
    ASSERT_TRUE(readProjectText(projectJsonText(settingsToVar(project, true)), read, error)) << error;
    EXPECT_EQ(read.masterVolumeDb, project.masterVolumeDb);
    for (size_t i = 0; i < static_cast<size_t>(project.inputCount); ++i)
        EXPECT_EQ(read.inputs[i].volumeDb, project.inputs[i].volumeDb) << i;
}
