// corvana-cli predict and analyze --driver, run as a program on a two-way
// Linkwitz-Riley project with driver files the test writes.

#include "cli/CliTest.h"

#include "model/AppSettings.h"
#include "model/ProjectDocument.h"
#include "model/ProjectFile.h"

#include <cmath>
#include <functional>

namespace
{
using namespace speaker;

// Fills only the id, the kind (stored as its int value) and the channel of a canvas node; every
// other field keeps its default.
CanvasNodeSettings node(const std::string& id, CanvasNodeKind kind, int channel)
{
    CanvasNodeSettings n;
    n.id = id;
    n.kind = static_cast<int>(kind);
    n.channelIndex = channel;
    return n;
}

// Makes a processor node whose module shares the node's id and is fourth-order Linkwitz-Riley on
// both its low- and high-pass sides. The frequency and a Q of sqrt(0.5), about 0.707, go into the
// first eq band, which is enabled. Only `kind` tells the low-pass node from the high-pass one.
CanvasNodeSettings crossover(const std::string& id, ProcessingModuleKind kind, double hz)
{
    auto n = node(id, CanvasNodeKind::processor, -1);
    auto& m = n.processor;
    m.id = id;
    m.kind = static_cast<int>(kind);
    m.lowPassOrder = m.highPassOrder = 4;
    m.lowPassShape = m.highPassShape = static_cast<int>(FilterShape::linkwitzRiley);
    m.eq[0].enabled = true;
    m.eq[0].frequencyHz = hz;
    m.eq[0].q = std::sqrt(0.5);
    return n;
}

// One parsed CSV line of CLI output; groupDelayMs stays 0 for analyze's three-column format.
struct Row
{
    double hz, db, degrees, groupDelayMs;
};

class PredictCliTest : public corvana::test::CliTest
{
protected:
    // Path of the two-way project written in SetUp, passed to every run in the tests.
    std::string project;

    void SetUp() override
    {
        CliTest::SetUp();
        // in1 -> LR4 low-pass 2 kHz -> out1 (woofer), in1 -> LR4 high-pass 2 kHz -> out2 (tweeter)
        AppSettings p = makeDefaultSettings("stereo", { 1, 1 });
        p.projectName = "Two-way";
        p.nodes = { node("in1", CanvasNodeKind::input, 0), crossover("lp", ProcessingModuleKind::lowPassFilter, 2000.0),
                    crossover("hp", ProcessingModuleKind::highPassFilter, 2000.0), node("out1", CanvasNodeKind::output, 0),
                    node("out2", CanvasNodeKind::output, 1) };
        // The default connections are dropped so the four routes built below are the only ones.
        p.connections.clear();
        // The first element is spelled as std::pair so the braced list deduces pairs of C strings.
        // Ids come from the count before each push, giving connection1 to connection4.
        for (const auto& [source, target] : { std::pair { "in1", "lp" }, { "lp", "out1" }, { "in1", "hp" }, { "hp", "out2" } })
        {
            CanvasConnectionSettings c;
            c.id = "connection" + std::to_string(p.connections.size() + 1);
            c.source = source;
            c.target = target;
            p.connections.push_back(c);
        }
        project = write("two-way.corv", projectJsonText(settingsToVar(p, true)));
    }

    // A measurement file of `perOctave` points per octave; no phase column when `phase` is empty.
    std::string driverFile(const std::string& name, double fromHz, double toHz, const std::function<double(double)>& db,
                           const std::function<double(double)>& phase = {})
    {
        std::string text = phase ? "* Freq(Hz) SPL(dB) Phase(deg)\n" : "* Freq(Hz) SPL(dB)\n";
        // The frequency steps by 2^(1/24), so there are 24 points per octave. The 1.000001 slack
        // keeps a last point that should land on toHz but overshoots it through rounding in the
        // repeated product. From 10 Hz to 40 kHz that gives 288 rows: log2(4000) ≈ 11.97 octaves ×
        // 24 = 287 steps.
        for (double f = fromHz; f <= toHz * 1.000001; f *= std::exp2(1.0 / 24.0))
        {
            // std::to_string prints six decimals; the columns are tab-separated.
            text += std::to_string(f) + "\t" + std::to_string(db(f));
            if (phase)
                text.append("\t").append(std::to_string(phase(f)));
            text += "\n";
        }
        return write(name, text);
    }

    // Checks for exit code 0 and that the first non-empty line is `header`, whose default is
    // predict's four-column header. The rows are still parsed after a failed EXPECT, so the later
    // assertions report too.
    std::vector<Row> rows(const corvana::test::CliResult& r, const char* header = "frequency_hz,magnitude_db,phase_degrees,group_delay_ms")
    {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        juce::StringArray lines;
        lines.addLines(juce::String(r.out));
        lines.removeEmptyStrings();
        EXPECT_EQ(lines[0], header);
        std::vector<Row> out;
        for (int i = 1; i < lines.size(); ++i)
        {
            // No quote characters are given, so every comma splits a cell.
            const auto cells = juce::StringArray::fromTokens(lines[i], ",", "");
            out.push_back({ cells[0].getDoubleValue(), cells[1].getDoubleValue(), cells[2].getDoubleValue(),
                            cells.size() > 3 ? cells[3].getDoubleValue() : 0.0 });
        }
        return out;
    }
};

// Wrapped phase distance in degrees, from 0 to 180: std::remainder maps a - b into [-180, 180].
// Example: 350 and -5 differ by 355, the remainder is -5, and the result is 5.
double angleBetween(double a, double b) { return std::abs(std::remainder(a - b, 360.0)); }
} // namespace

TEST_F(PredictCliTest, FlatDriversSumToAFlatAllPass)
{
    const auto flat = [](double) { return 0.0; };
    const auto withPhase = driverFile("flat.frd", 10.0, 40000.0, flat, flat);
    const auto noPhase = driverFile("flat.txt", 10.0, 40000.0, flat);
    // The woofer always uses the file with a phase column while the tweeter takes each file in
    // turn, so a magnitude-only file must sum like one with zero phase.
    for (const auto& tweeter : { withPhase, noPhase })
    {
        const auto sum = rows(run({ "predict", project, "--way", "out1=" + withPhase, "--way", "out2=" + tweeter }));
        ASSERT_EQ(sum.size(), 401u);
        for (const auto& row : sum)
            EXPECT_NEAR(row.db, 0.0, 0.05) << row.hz;
        // The all-pass turns through -180 degrees at the crossover and delays the lows most.
        const auto at = std::min_element(sum.begin(), sum.end(), [](const Row& a, const Row& b) {
            // Closeness is |ln(f / 2000)|, so points an equal ratio above and below 2 kHz count
            // the same; the point nearest in octaves wins.
            return std::abs(std::log(a.hz / 2000.0)) < std::abs(std::log(b.hz / 2000.0));
        });
        // Comparing against 180 through angleBetween also accepts -180, since both wrap to the
        // same angle.
        EXPECT_LT(angleBetween(at->degrees, 180.0), 5.0);
        // The first row is the lowest frequency and the last row the highest.
        EXPECT_GT(sum.front().groupDelayMs, sum.back().groupDelayMs);
    }
}

TEST_F(PredictCliTest, DriversShapeTheResponseInsideTheirRangeWithDelayAndPolarity)
{
    // A tweeter measured from 1 kHz to 20 kHz, 6 dB up, with a flat phase.
    const auto tweeter = driverFile("tweeter.frd", 1000.0, 20000.0, [](double) { return 6.0; }, [](double) { return 0.0; });
    // The electrical-only response of out2, as analyze prints it, is the reference for the
    // driver's effect.
    const auto electrical = rows(run({ "analyze", project, "--target", "out2", "--format", "csv" }),
                                 "frequency_hz,magnitude_db,phase_degrees");
    const auto plain = rows(run({ "predict", project, "--way", "out2=" + tweeter }));
    ASSERT_FALSE(plain.empty());
    // Predict keeps only the driver's measured range of 1 to 20 kHz.
    EXPECT_GE(plain.front().hz, 1000.0);
    EXPECT_LE(plain.back().hz, 20000.0);
    // Exact equality relies on both commands using the same frequency grid. If no row matches,
    // offset equals the size and the ASSERT stops the test.
    const auto offset = static_cast<size_t>(std::find_if(electrical.begin(), electrical.end(), [&](const Row& r) {
                                                return r.hz == plain.front().hz;
                                            }) - electrical.begin());
    ASSERT_LT(offset, electrical.size());
    for (size_t i = 0; i < plain.size(); ++i)
    {
        // The +6 dB driver adds exactly 6 dB, and its flat phase leaves the electrical phase
        // unchanged.
        EXPECT_NEAR(plain[i].db, electrical[offset + i].db + 6.0, 1e-9);
        EXPECT_LT(angleBetween(plain[i].degrees, electrical[offset + i].degrees), 1e-9);
    }

    struct Case
    {
        const char* suffix;
        double delayUs;
        bool inverted;
    };
    // A suffix after the path gives ":delay" in microseconds and an optional ":invert". ":invert"
    // alone means zero delay, and the delay may be negative and fractional.
    for (const auto& c : { Case { ":100", 100.0, false }, Case { ":0:invert", 0.0, true }, Case { ":invert", 0.0, true }, Case { ":-250.5:invert", -250.5, true } })
    {
        const auto shifted = rows(run({ "predict", project, "--way", "out2=" + tweeter + c.suffix }));
        ASSERT_EQ(shifted.size(), plain.size()) << c.suffix;
        for (size_t i = 0; i < plain.size(); ++i)
        {
            // A delay of d µs lags the phase by 360·f·d·1e-6 degrees, and inversion adds 180. For
            // example, 100 µs at 1 kHz lags by 36 degrees, and -250.5 µs at 2 kHz leads by 180.36
            // degrees.
            const double expected = plain[i].degrees - 360.0 * plain[i].hz * c.delayUs * 1e-6 + (c.inverted ? 180.0 : 0.0);
            EXPECT_LT(angleBetween(shifted[i].degrees, expected), 1e-6) << c.suffix << " at " << plain[i].hz;
        }
        // analyze --driver gives the same response for one way.
        const auto single = rows(run({ "analyze", project, "--target", "out2", "--driver", tweeter + c.suffix, "--format", "csv" }),
                                 "frequency_hz,magnitude_db,phase_degrees");
        ASSERT_EQ(single.size(), shifted.size());
        for (size_t i = 0; i < single.size(); ++i)
            EXPECT_LT(angleBetween(single[i].degrees, shifted[i].degrees), 1e-9);
    }
}

TEST_F(PredictCliTest, FormatsAndOutputFile)
{
    const auto flat = driverFile("flat.frd", 10.0, 40000.0, [](double) { return 0.0; }, [](double) { return 0.0; });
    // Reference rows for the same two-flat sum in the default CSV format.
    const auto csv = rows(run({ "predict", project, "--way", "out1=" + flat, "--way", "out2=" + flat }));

    const auto out = pathIn("sum.frd");
    // With -o the FRD goes to the file and nothing goes to standard output.
    const auto frd = run({ "predict", project, "--way", "out1=" + flat, "--way", "out2=" + flat, "--format", "frd", "-o", out });
    ASSERT_EQ(frd.exitCode, 0) << frd.err;
    EXPECT_TRUE(frd.out.empty());
    juce::StringArray lines;
    lines.addLines(juce::File(out).loadFileAsString());
    lines.removeEmptyStrings();
    EXPECT_EQ(lines[0], "* Corvana predicted acoustic sum of out1, out2");
    EXPECT_EQ(lines[1], "* Frequency(Hz)\tMagnitude(dB)\tPhase(deg)");
    // Two header lines plus the 401 data rows.
    ASSERT_EQ(lines.size(), 403);
    // The second tab-separated field of the first data row is its magnitude, which must match the
    // CSV exactly.
    EXPECT_EQ(juce::StringArray::fromTokens(lines[2], "\t", "")[1].getDoubleValue(), csv[0].db);

    // JSON also accepts 1/3-octave smoothing and --min-phase. With flat drivers, the middle
    // magnitude (index 200 of 401) stays within 0.01 dB of the unsmoothed CSV.
    const auto json = run({ "predict", project, "--way", "out1=" + flat, "--way", "out2=" + flat, "--format", "json",
                            "--smoothing", "1/3", "--min-phase" });
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto answer = juce::JSON::parse(juce::String(json.out));
    EXPECT_EQ(answer["status"].toString(), "ok");
    // There is one member per --way, in the order the ways are given.
    EXPECT_EQ(answer["members"].size(), 2);
    EXPECT_EQ(answer["members"][1]["id"].toString(), "out2");
    EXPECT_EQ(answer["sum"]["groupDelayMs"].size(), 401);
    EXPECT_NEAR(static_cast<double>(answer["sum"]["magnitudeDb"][200]), csv[200].db, 0.01);
}

TEST_F(PredictCliTest, FailuresPrintOneLine)
{
    const auto flat = driverFile("flat.frd", 10.0, 40000.0, [](double) { return 0.0; });
    const auto missing = pathIn("missing.frd");
    const auto oneRow = write("one-row.txt", "1000 85 0\n");
    const auto outside = driverFile("outside.frd", 30000.0, 40000.0, [](double) { return 0.0; });
    struct Case
    {
        std::vector<std::string> args;
        std::string err;
    };
    // Each case fails with exit code 1, one line on standard error and nothing on standard output.
    // The delay limit is ±5000 µs, so 6000 is refused, and out9 names no node in the project.
    const Case cases[] = {
        { { "--way", "out1=" + missing }, missing + ": The file does not exist.\n" },
        { { "--way", "out1=" + flat, "--way", "out2=" + oneRow }, oneRow + ": The trace file must contain at least two numeric rows.\n" },
        { { "--way", "out1=" + flat + ":6000" }, "The driver delay of " + flat + " must be between -5000 and 5000 µs.\n" },
        { { "--way", "out9=" + flat }, "out9: The selected analysis target no longer exists.\n" },
        { { "--way", "out1=" + flat, "--way", "out2=" + outside }, "The driver responses of this sum have no frequency range in common.\n" },
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args { "predict", project };
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run(args);
        EXPECT_EQ(r.exitCode, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(r.out.empty());
    }
    // analyze --driver reports a missing file with the same line as predict.
    const auto analyzeMissing = run({ "analyze", project, "--target", "out1", "--driver", missing, "--format", "csv" });
    EXPECT_EQ(analyzeMissing.exitCode, 1);
    EXPECT_EQ(analyzeMissing.err, missing + ": The file does not exist.\n");

    // Misuse rather than failure, each expected to exit with code 2 and print the usage of
    // args[0]: predict with no --way, a way with no '=' or with an empty output id, --target on
    // predict, 1/5 smoothing, an unknown format, and analyze with two --driver options,
    // --min-phase or --way.
    const std::vector<std::vector<std::string>> usage {
        { "predict", project },
        { "predict", project, "--way", "out1" },
        { "predict", project, "--way", "=" + flat },
        { "predict", project, "--way", "out1=" + flat, "--target", "out1" },
        { "predict", project, "--way", "out1=" + flat, "--smoothing", "1/5" },
        { "predict", project, "--way", "out1=" + flat, "--format", "xml" },
        { "analyze", project, "--target", "out1", "--format", "csv", "--driver", flat, "--driver", flat },
        { "analyze", project, "--target", "out1", "--format", "csv", "--min-phase" },
        { "analyze", project, "--target", "out1", "--format", "csv", "--way", "out1=" + flat },
    };
    for (const auto& args : usage)
    {
        const auto r = run(args);
        EXPECT_EQ(r.exitCode, 2) << args.back();
        EXPECT_NE(r.err.find("usage: corvana-cli " + args[0] + " PROJECT"), std::string::npos) << r.err;
    }
}
