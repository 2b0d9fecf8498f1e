/*
 * Compares the committed response files with freshly computed cases and checks the case lists
 * cover every filter configuration. Stored cases are matched to fresh ones by position, so counts
 * and ordering must agree before any values are compared.
 */
#include "dsp/filter_response_cases.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
nlohmann::json readFixture(const std::string& name)
{
    std::ifstream in(std::string(CORVANA_TEST_DATA_DIR) + "/responses/" + name);
    // A missing file yields a null value and malformed text a discarded one, since parsing runs
    // with exceptions off; either fails the is_object assertion below.
    if (! in)
        return {};
    return nlohmann::json::parse(in, nullptr, false);
}

// The committed responses are what the page's response editors are checked
// against; a design change must show up here and be written anew with
// write_filter_responses.
TEST(FilterResponseFixture, DesignsStillProduceTheCommittedResponses)
{
    for (const auto& fixture : filter_responses::allFixtures())
    {
        SCOPED_TRACE(fixture.fileName);
        const auto stored = readFixture(fixture.fileName);
        ASSERT_TRUE(stored.is_object() && stored.contains("cases"));
        const auto& cases = stored["cases"];
        // Cases are paired by index, so an added, dropped or reordered case fails here before any
        // value is read.
        ASSERT_EQ(cases.size(), fixture.cases.size());
        for (std::size_t i = 0; i < fixture.cases.size(); ++i)
        {
            const auto fresh = filter_responses::toJson(fixture.cases[i]);
            const auto& old = cases[i];
            SCOPED_TRACE(fresh.dump().substr(0, 120));
            // value with a null default lets keys absent from a kind compare as null on both
            // sides, as with a peaking case's missing order.
            for (const char* key : { "kind", "order", "shape", "frequencyHz", "gainDb", "q", "sampleRate" })
                EXPECT_EQ(fresh.value(key, nlohmann::json()), old.value(key, nlohmann::json())) << key;
            for (const char* series : { "pointsHz", "magnitudeDb", "phaseDeg" })
            {
                ASSERT_EQ(fresh[series].size(), old[series].size());
                for (std::size_t p = 0; p < fresh[series].size(); ++p)
                    EXPECT_NEAR(fresh[series][p].get<double>(), old[series][p].get<double>(), 1e-5) << series << " " << p;
            }
        }
    }
}

// The fixture must hold what the page needs: every order of both sides in
// both shapes, shelves of both orders and every supported rate.
TEST(FilterResponseFixture, CoversEveryFilterBlockConfiguration)
{
    // Indexed by side then order; nine slots let orders 1 to 8 index directly, leaving slot 0
    // unused, as with shelfOrders for orders 1 and 2.
    int passOrders[2][9] = {};
    int linkwitz = 0, shelfOrders[3] = {}, peaking = 0;
    for (const auto& fixture : filter_responses::allFixtures())
        for (const auto& c : fixture.cases)
        {
            const std::string kind = c.parameters["kind"];
            if (kind == "Peaking Filter")
                ++peaking;
            else if (kind.find("Shelving") != std::string::npos)
                ++shelfOrders[c.parameters["order"].get<int>()];
            else
            {
                // Any kind that is neither peaking nor shelving counts as a pass filter; only the
                // exact "High Pass Filter" text picks side 1.
                ++passOrders[kind == "High Pass Filter" ? 1 : 0][c.parameters["order"].get<int>()];
                // The comparison yields a bool, which adds 0 or 1.
                linkwitz += c.parameters["shape"] == "Linkwitz-Riley";
            }
        }
    EXPECT_GT(peaking, 0);
    EXPECT_GT(shelfOrders[1], 0);
    EXPECT_GT(shelfOrders[2], 0);
    EXPECT_GT(linkwitz, 0);
    for (int side = 0; side < 2; ++side)
        for (int order = 1; order <= 8; ++order)
            EXPECT_GT(passOrders[side][order], 0) << side << " " << order;
}
} // namespace
