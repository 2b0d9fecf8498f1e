// The parameter functions against the shared stored-values fixture: the page's
// own rules (its optimistic update and the preview backend) are checked against
// the same cases, so page and engine show the same value after every edit.

#include "UiTestSupport.h"

namespace speaker::test
{
namespace
{
using StoredValuesTest = BridgeTest;

// The path is built from the test-data directory the build defines. A missing or unparsable file
// gives a var that is not an object, so the `isObject` assertion in the test stops the run before
// any case is read.
juce::var readFixture()
{
    const juce::File file(juce::String(CORVANA_TEST_DATA_DIR) + "/parameters/stored-values.json");
    return juce::JSON::parse(file.loadFileAsString());
}

// Any two numbers are compared within 1e-6, whatever their var type, so a stored 100 matches an
// expected 100.0. A non-number expected value is compared by its string form, so a string, bool or
// void must print the same.
void expectStored(const juce::var& actual, const juce::var& expected, const juce::String& where)
{
    if (expected.isDouble() || expected.isInt() || expected.isInt64())
    {
        ASSERT_TRUE(actual.isDouble() || actual.isInt() || actual.isInt64()) << where << ": " << actual.toString();
        EXPECT_NEAR(static_cast<double>(actual), static_cast<double>(expected), 1e-6) << where;
    }
    else
        EXPECT_EQ(actual.toString(), expected.toString()) << where;
}

TEST_F(StoredValuesTest, ParameterFunctionsAnswerAndStoreTheFixtureValues)
{
    const auto fixture = readFixture();
    ASSERT_TRUE(fixture.isObject());
    // The fixture names the sample rate its cases assume, so a mismatch stops the test before any
    // case runs.
    ASSERT_EQ(engine->getSampleRate(), static_cast<double>(fixture["sampleRateHz"]));
    auto& b = makeBridge();
    // Each call waits, pumping messages, until the bridge's callback has run at least once, and
    // returns the last answer. On a timeout the expectation fails and a void var comes back.
    const auto invoke = [&](const juce::String& name, const juce::Array<juce::var>& args) {
        juce::var result;
        int answers = 0;
        b.invoke(name, args, [&](const juce::var& v) {
            result = v;
            ++answers;
        });
        EXPECT_TRUE(pumpUntil([&] { return answers > 0; })) << name;
        return result;
    };

    // Blocks are placed 100 apart on x (0, 100, 200, …) at y 600. Each returned id must equal the
    // fixture's id, so the order of the fixture's blocks decides which ids they get.
    int k = 0;
    for (const auto& block : *fixture["blocks"].getArray())
        ASSERT_EQ(invoke("addCanvasModule", { block["kind"], 100 * k++, 600 }).toString(), block["id"].toString());
    for (const auto& m : *fixture["modules"].getArray())
    {
        ASSERT_EQ(invoke("insertModule", { m["side"], m["channel"], "in", "right" }).toString(), m["id"].toString());
        ASSERT_GT(static_cast<juce::int64>(invoke("configureModule", { m["side"], m["channel"], m["id"], m["kind"] })), 0);
    }

    for (const auto& c : *fixture["cases"].getArray())
    {
        // A case without "call" uses setParameter with a single value. Any other call is a filter
        // call, whose "values" array is spread as separate arguments after the path.
        const auto name = c.hasProperty("call") ? c["call"].toString() : juce::String("setParameter");
        const auto path = c["path"].toString();
        const bool filter = name != "setParameter";
        juce::Array<juce::var> args { path };
        if (filter)
            args.addArray(*c["values"].getArray());
        else
            args.add(c["value"]);
        const auto where = name + " " + path + " " + juce::JSON::toString(filter ? c["values"] : c["value"], true);
        // The revision is taken before the call, so a refused case can show that nothing was
        // stored.
        const auto revision = engine->getSettingsRevision();
        const auto answer = invoke(name, args);
        if (c["refused"])
        {
            EXPECT_EQ(static_cast<int>(answer), -1) << where;
            EXPECT_EQ(engine->getSettingsRevision(), revision) << where;
            continue;
        }
        ASSERT_TRUE(answer.isObject()) << where << ": " << answer.toString();
        EXPECT_EQ(static_cast<juce::int64>(answer["settingsRevision"]), engine->getSettingsRevision()) << where;
        std::vector<std::pair<juce::String, juce::var>> expected;
        if (filter)
        {
            int field = 0;
            // A filter answer has three fields in this fixed order, matched to indices 0, 1 and 2
            // of "stored". For a path P, for instance, the gain is also read back from the engine
            // at P.eq.0.gainDb.
            for (const char* leaf : { "frequencyHz", "gainDb", "q" })
            {
                const auto stored = c["stored"][field++];
                expectStored(answer[leaf], stored, where + ": answer " + leaf);
                expected.emplace_back(path + ".eq.0." + leaf, stored);
            }
        }
        else
        {
            expectStored(answer["value"], c["stored"], where + ": answer");
            expected.emplace_back(path, c["stored"]);
        }
        // "also" maps further parameter paths to the values the same edit must leave in the
        // engine.
        if (auto* also = c["also"].getDynamicObject())
            for (const auto& property : also->getProperties())
                expected.emplace_back(property.name.toString(), property.value);
        for (const auto& [readPath, value] : expected)
            expectStored(engine->getParameterValue(readPath), value, where + ": stored " + readPath);
    }
}
} // namespace
} // namespace speaker::test
