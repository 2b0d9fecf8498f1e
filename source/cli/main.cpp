// corvana-cli: project checks and conversions without the application window.

#include "analyzer/AcousticResponse.h"
#include "analyzer/DriverFile.h"
#include "analyzer/GraphAnalyzer.h"
#include "engine/OfflineRenderer.h"
#include "model/AppSettings.h"
#include "model/AtomicFile.h"
#include "model/FirFile.h"
#include "model/ProjectDocument.h"
#include "model/ProjectFile.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace
{
using Arguments = std::vector<std::string>;

// Exit statuses returned by every command and by main: success, a failed command, and wrong usage.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// main accepts a command when its word count after the command name lies between argumentCount and
// argumentCount plus optionalArgumentCount; render thus takes 3 to 7 words.
struct Command
{
    const char* name;
    const char* usage;
    size_t argumentCount;
    std::function<int(const Arguments&)> run;
    size_t optionalArgumentCount = 0; // trailing "--name value" words
};

// A relative path is taken from the working folder; an absolute one stands as given.
juce::File fileFromArgument(const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path));
}

// plural(1, "input") gives "1 input" and plural(0, "tap") gives "0 taps".
std::string plural(size_t count, const char* word)
{
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// Prints the reader's error itself, so callers only return kFailed.
bool readProject(const std::string& path, speaker::AppSettings& settings)
{
    std::string error;
    if (speaker::readProjectFile(fileFromArgument(path), settings, error))
        return true;
    std::cerr << error << '\n';
    return false;
}

int check(const Arguments& args)
{
    speaker::AppSettings settings;
    if (! readProject(args[0], settings))
        return kFailed;

    // Only nodes of the processor kind count as Blocks in the summary line.
    const auto blocks = std::count_if(settings.nodes.begin(), settings.nodes.end(), [](const auto& node) {
        return node.kind == static_cast<int>(speaker::CanvasNodeKind::processor);
    });
    std::cout << settings.projectName << ": " << plural(static_cast<size_t>(settings.inputCount), "input") << ", "
              << plural(static_cast<size_t>(settings.outputCount), "output") << ", "
              << plural(static_cast<size_t>(blocks), "Block") << ", "
              << plural(settings.connections.size(), "connection") << ", "
              << plural(settings.submodules.size(), "Subsystem") << '\n';
    return kOk;
}

int checkFir(const Arguments& args)
{
    std::string error;
    const auto parsed = speaker::parseFirFile(fileFromArgument(args[0]), error);
    if (! parsed)
    {
        std::cerr << error << '\n';
        return kFailed;
    }
    std::cout << parsed->fileName << ": " << plural(parsed->coefficients.size(), "tap") << " at "
              << parsed->sampleRateHz << " Hz\n";
    return kOk;
}

// Reads IN and writes its serialised settings to OUT; a read or write failure prints its message
// and returns kFailed.
int upgrade(const Arguments& args)
{
    speaker::AppSettings settings;
    if (! readProject(args[0], settings))
        return kFailed;

    std::string error;
    const auto text = speaker::projectJsonText(speaker::settingsToVar(settings, true));
    if (! speaker::writeTextFileAtomically(fileFromArgument(args[1]), text, error))
    {
        std::cerr << error << '\n';
        return kFailed;
    }
    return kOk;
}

// Scans name/value pairs from from onward; a later occurrence overwrites an earlier one, and an
// absent option leaves value untouched and returns true. Only digits and dots pass, so "-1" or
// "1e3" are rejected.
bool parseOption(const Arguments& args, size_t from, const std::string& name, double& value)
{
    for (size_t i = from; i + 1 < args.size(); i += 2)
    {
        if (args[i] != name)
            continue;
        const juce::String text(args[i + 1]);
        if (! text.containsOnly("0123456789."))
            return false;
        value = text.getDoubleValue();
    }
    return true;
}

// The words after from must form pairs whose names are --rate or --buffer; an odd count, such as a
// trailing --rate, is a usage error.
bool validOptions(const Arguments& args, size_t from)
{
    if ((args.size() - from) % 2 != 0)
        return false;
    for (size_t i = from; i < args.size(); i += 2)
        if (args[i] != "--rate" && args[i] != "--buffer")
            return false;
    return true;
}

// Offline, the engine's deadline check would only see this process being
// preempted by others; the render times every callback itself and reports
// the callbacks that overran their buffer as deadline misses.
class FrozenClock final : public speaker::AudioClock
{
public:
    // Every call returns the same 0.0, so any interval the engine measures with this clock is
    // zero.
    double nowSeconds() noexcept override { return 0.0; }
};

// Where the sample data of a RIFF or RF64 WAVE file begin, or -1. JUCE's
// reader believes the sizes that chunks claim: the data chunk of a cut-short or
// lying file overstates its frames, and some other chunks are read into memory
// of the claimed size. The frames that exist follow from this offset; any other
// chunk must fit in the file.
juce::int64 wavDataOffset(juce::InputStream& in)
{
    auto readId = [&in](char (&id)[4]) { return in.read(id, 4) == 4; };
    char id[4];
    // Accepts only a RIFF or RF64 id at byte 0 and WAVE at byte 8.
    if (! in.setPosition(0) || ! readId(id) || (std::memcmp(id, "RIFF", 4) != 0 && std::memcmp(id, "RF64", 4) != 0)
        || ! in.setPosition(8) || ! readId(id) || std::memcmp(id, "WAVE", 4) != 0)
        return -1;
    const auto total = in.getTotalLength();
    juce::int64 dataOffset = -1;
    // Each chunk has a 4-byte id and a 4-byte little-endian size, starting just after the 12-byte
    // header.
    for (juce::int64 position = 12; position + 8 <= total;)
    {
        if (! in.setPosition(position) || ! readId(id))
            return -1;
        // Read through uint32 so a size of 2^31 or more stays positive instead of turning
        // negative.
        const auto size = static_cast<juce::int64>(static_cast<juce::uint32>(in.readInt()));
        const auto end = position + 8 + size;
        // The first data chunk fixes the offset; a data chunk running past the end stops the scan,
        // while any other chunk that does so makes the file unreadable.
        if (std::memcmp(id, "data", 4) == 0)
        {
            if (dataOffset < 0)
                dataOffset = position + 8;
            if (end > total)
                break;
        }
        else if (end > total)
            return -1;
        // Chunks are padded to an even length: a chunk at 12 with size 17 puts the next one at 12
        // + 8 + 17 + 1 = 38.
        position = end + (size & 1);
    }
    return dataOffset;
}

struct WavInput
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 frames = 0;
};

bool openWavInput(const juce::File& file, WavInput& input, std::string& error)
{
    speaker::FileFailure failure;
    int errorNumber;
    auto stream = speaker::openRegularFile(file, -1, failure, errorNumber);
    if (stream == nullptr)
    {
        error = failure == speaker::FileFailure::missing ? "The input file does not exist."
              : failure == speaker::FileFailure::folder || failure == speaker::FileFailure::notRegularFile
                  ? "The input file is not a regular file."
                  : "The input file could not be read: " + speaker::systemErrorText(errorNumber) + ".";
        return false;
    }
    const auto offset = wavDataOffset(*stream);
    const auto total = stream->getTotalLength();
    stream->setPosition(0);
    juce::WavAudioFormat wav;
    // No reader is made when no data offset was found; the true argument lets the reader delete
    // the released stream if it cannot open it.
    input.reader.reset(offset >= 0 ? wav.createReaderFor(stream.release(), true) : nullptr);
    const auto& r = input.reader;
    // E.g. 2 channels of 24 bits give 6 bytes per frame; zero fails the check below.
    const auto bytesPerFrame = r != nullptr ? static_cast<juce::int64>(r->numChannels) * r->bitsPerSample / 8 : 0;
    if (bytesPerFrame <= 0 || r->sampleRate <= 0)
    {
        error = "The input file is not a readable WAV file.";
        return false;
    }
    // Frames that really exist: a 1,000,044-byte file with data at 44 and 6-byte frames holds
    // 166,666, then capped by the length the reader claims.
    input.frames = std::clamp<juce::int64>((total - offset) / bytesPerFrame, 0, r->lengthInSamples);
    return true;
}

// Runs the project over a WAV file through the engine's own callback at full
// speed: file channel k feeds physical input k, and OUT holds physical outputs
// 1 ... the highest one the project uses. Samples are taken as they are at the
// device rate (no resampling). Blocks go straight to a temporary sibling of
// OUT, which replaces OUT only when the whole render is written.
int render(const Arguments& args)
{
    if (! validOptions(args, 3))
    {
        std::cerr << "usage: corvana-cli render PROJECT IN.wav OUT.wav [--rate R] [--buffer N]\n";
        return kUsage;
    }
    speaker::AppSettings settings;
    if (! readProject(args[0], settings))
        return kFailed;

    WavInput input;
    std::string error;
    if (! openWavInput(fileFromArgument(args[1]), input, error))
    {
        std::cerr << error << '\n';
        return kFailed;
    }
    auto& reader = *input.reader;
    // The rate defaults to the file's own rate and the buffer to 256 samples unless the options
    // say otherwise.
    double rate = reader.sampleRate;
    double buffer = 256;
    if (! parseOption(args, 3, "--rate", rate) || ! parseOption(args, 3, "--buffer", buffer))
    {
        std::cerr << "--rate and --buffer take a number.\n";
        return kUsage;
    }

    speaker::OfflineRenderer renderer;
    // The input channel count is capped at 64, and a fractional --buffer value is truncated.
    if (! renderer.open(settings, rate, static_cast<int>(buffer), static_cast<int>(std::min<unsigned>(reader.numChannels, 64)), error))
    {
        std::cerr << error << '\n';
        return kFailed;
    }
    auto& engine = renderer.getEngine();
    FrozenClock frozen;
    engine.setClock(&frozen);
    const int n = renderer.bufferSize();
    const int ins = renderer.inputChannels();
    const int outs = renderer.outputChannels();
    const auto total = input.frames;

    speaker::AtomicFileWriter outFile(fileFromArgument(args[2]));
    auto stream = outFile.open();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        stream != nullptr ? wav.createWriterFor(stream.get(), rate, static_cast<unsigned>(outs), 32, {}, 0) : nullptr);
    if (writer == nullptr)
    {
        std::cerr << (stream == nullptr ? outFile.failureMessage() : std::string("The output file could not be written.")) << '\n';
        return kFailed;
    }
    stream.release(); // the writer owns it now

    // The file is read and written a few thousand frames at a time; the engine
    // sees one device buffer of it per callback.
    const int chunk = std::max(1, 8192 / n) * n;
    juce::AudioBuffer<float> in(ins, chunk);
    juce::AudioBuffer<float> staged(outs, chunk);
    std::vector<const float*> inPointers(static_cast<size_t>(ins));
    std::vector<float*> outPointers(static_cast<size_t>(outs));
    std::vector<const float*> stagedPointers;
    for (int c = 0; c < outs; ++c)
        stagedPointers.push_back(staged.getReadPointer(c));

    const double blockMs = n / rate * 1000.0;
    double sumMs = 0.0;
    double worstMs = 0.0;
    std::int64_t callbacks = 0;
    long long deadlineMisses = 0;
    bool written = true;
    for (juce::int64 chunkStart = 0; written && chunkStart < total; chunkStart += chunk)
    {
        const int chunkCount = static_cast<int>(std::min<juce::int64>(chunk, total - chunkStart));
        // Cleared first so the last, shorter chunk leaves zeros after chunkCount; its final
        // callback reads those zeros, and the extra output is never written.
        in.clear();
        reader.read(&in, 0, chunkCount, chunkStart, true, true);
        for (int offset = 0; offset < chunkCount; offset += n)
        {
            for (int c = 0; c < ins; ++c)
                inPointers[static_cast<size_t>(c)] = in.getReadPointer(c, offset);
            for (int c = 0; c < outs; ++c)
                outPointers[static_cast<size_t>(c)] = staged.getWritePointer(c, offset);
            // Each callback is timed alone; with 256 samples at 48000 Hz blockMs is 5.333, and a
            // callback taking that long or longer counts as a deadline miss.
            const auto started = std::chrono::steady_clock::now();
            // The engine silences the device buffers first thing in every callback.
            if (! renderer.process(inPointers.data(), outPointers.data()))
                for (auto* channel : outPointers)
                    juce::FloatVectorOperations::clear(channel, n);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            if (ms >= blockMs)
                ++deadlineMisses;
            sumMs += ms;
            worstMs = std::max(worstMs, ms);
            ++callbacks;
            // A pending safety stop ends the render with its message and kFailed, before OUT is
            // replaced.
            if (const int code = engine.getPendingSafetyStop(); code != 0)
            {
                std::cerr << speaker::AudioEngine::safetyStopMessage(code) << '\n';
                return kFailed;
            }
        }
        // From the channel pointers: the engine writes through them, which the
        // buffer's own "is clear" bookkeeping cannot see.
        written = writer->writeFromFloatArrays(stagedPointers.data(), outs, chunkCount);
    }
    writer.reset(); // writes the final header
    // OUT is replaced only when the writer finished, every chunk was written and the commit
    // succeeded.
    if (! outFile.finish() || ! written || ! outFile.commit())
    {
        std::cerr << (outFile.failure() != speaker::FileFailure::none ? outFile.failureMessage()
                                                                        : std::string("The output file could not be written."))
                  << '\n';
        return kFailed;
    }

    // Load is time over buffer length: a mean of 1.2 ms against 5.333 ms prints 22.50 %.
    const double mean = callbacks > 0 ? sumMs / static_cast<double>(callbacks) : 0.0;
    char line[256];
    std::snprintf(line, sizeof line, "%s: %lld samples, %d outputs at %.0f Hz / %d samples; DSP load mean %.2f %%, worst %.2f %%, %lld deadline misses\n",
                  settings.projectName.c_str(), static_cast<long long>(total), outs, rate, n, mean / blockMs * 100.0,
                  worstMs / blockMs * 100.0, deadlineMisses);
    std::cout << line;
    return kOk;
}

// Printed both in main's full listing and when analyze's own arguments fail to parse.
constexpr const char* kAnalyzeUsage = "analyze PROJECT --target NODE_ID [--mode path|block] [--rate HZ] [--sweep --start HZ --end HZ] "
                                        "[--duration S] [--level DB] [--inputs ID,ID] [--driver FILE[:DELAY_US[:invert]] [--min-phase]] "
                                        "--format json|csv|frd [-o FILE]";
constexpr const char* kPredictUsage = "predict PROJECT --way NODE_ID=FILE[:DELAY_US[:invert]] ... [--min-phase] [--rate HZ] "
                                        "[--smoothing FRACTION] [--format csv|frd|json] [-o FILE]";

// One driver measurement set up for one way: FILE[:DELAY_US[:invert]].
struct DriverArgument
{
    std::string nodeId; // predict's ways only
    std::string file;
    double delayUs = 0.0;
    bool inverted = false;
};

// format stays empty until --format is given; predict later defaults it to csv, while analyze
// treats it as required.
struct AnalyzeRequest
{
    bool predict = false;
    std::string target;
    bool includePath = true;
    double rate = 48000.0;
    speaker::GraphAnalyzerOptions options;
    std::string format;
    std::string outPath;
    std::vector<DriverArgument> drivers;
    bool minimumPhase = false;
    double smoothingOctaves = 0.0;
};

// The whole text must be one finite number, so "12.5" passes while "12.5ms", " 12" and "inf" fail.
bool parseNumber(const std::string& text, double& value)
{
    const char* end = text.data() + text.size();
    double parsed = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
    if (ec != std::errc() || ptr != end || ! std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

// The delay and "invert" are read from the end, so a file name may hold colons;
// FILE:invert is taken as FILE:0:invert.
// A delay outside the allowed range is left for the caller to report.
bool parseDriverArgument(std::string text, DriverArgument& driver)
{
    // "tw.frd:250:invert" yields file "tw.frd", delay 250 and inverted; a trailing part that is
    // not a number stays in the file name.
    if (text.ends_with(":invert"))
    {
        driver.inverted = true;
        text.resize(text.size() - 7);
    }
    if (const auto colon = text.rfind(':'); colon != std::string::npos && parseNumber(text.substr(colon + 1), driver.delayUs))
        text.resize(colon);
    driver.file = text;
    return ! text.empty();
}

// Every option but --sweep and --min-phase takes one value; anything else is a usage error.
bool parseAnalyzeArguments(const Arguments& args, AnalyzeRequest& request)
{
    bool haveTarget = false;
    // Starts at 1 because args[0] is the project.
    for (size_t i = 1; i < args.size(); ++i)
    {
        const std::string& name = args[i];
        if (name == "--sweep")
        {
            request.options.excitation = speaker::AnalyzerExcitation::logSweep;
            continue;
        }
        if (name == "--min-phase")
        {
            request.minimumPhase = true;
            continue;
        }
        // An option that takes a value but ends the argument list is a usage error.
        if (i + 1 >= args.size())
            return false;
        const std::string& value = args[++i];
        if (name == "--way" || name == "--driver")
        {
            DriverArgument driver;
            const auto equals = value.find('=');
            // --way belongs to predict only and needs a node id before its '='; --driver belongs
            // to analyze and may be given once.
            if (name == "--way" && (! request.predict || equals == std::string::npos || equals == 0))
                return false;
            if (name == "--driver" && (request.predict || ! request.drivers.empty()))
                return false;
            if (name == "--way")
                driver.nodeId = value.substr(0, equals);
            if (! parseDriverArgument(name == "--way" ? value.substr(equals + 1) : value, driver))
                return false;
            request.drivers.push_back(driver);
        }
        else if (name == "--smoothing")
        {
            const auto octaves = speaker::smoothingOctaves(value);
            if (! request.predict || ! octaves)
                return false;
            request.smoothingOctaves = *octaves;
        }
        else if (request.predict && (name == "--target" || name == "--mode"))
            return false;
        else if (name == "--target")
        {
            request.target = value;
            haveTarget = ! value.empty();
        }
        else if (name == "--mode")
        {
            if (value != "path" && value != "block")
                return false;
            request.includePath = value == "path";
        }
        else if (name == "--format")
        {
            if (value != "json" && value != "csv" && value != "frd")
                return false;
            request.format = value;
        }
        else if (name == "--inputs")
        {
            // A later --inputs replaces the earlier list; blank tokens are dropped, so "a, ,b"
            // gives a and b.
            request.options.excitationInputIds.clear();
            for (const auto& id : juce::StringArray::fromTokens(juce::String(value), ",", ""))
                if (id.trim().isNotEmpty())
                    request.options.excitationInputIds.push_back(id.trim().toStdString());
        }
        else if (name == "-o")
            request.outPath = value;
        else if (name == "--rate" ? ! parseNumber(value, request.rate)
                 : name == "--start" ? ! parseNumber(value, request.options.sweepStartHz)
                 : name == "--end" ? ! parseNumber(value, request.options.sweepEndHz)
                 : name == "--duration" ? ! parseNumber(value, request.options.durationSeconds)
                 : name == "--level" ? ! parseNumber(value, request.options.levelDb)
                 : true)
            return false;
    }
    // predict needs at least one --way and falls back to CSV.
    if (request.predict)
    {
        if (request.format.empty())
            request.format = "csv";
        return ! request.drivers.empty();
    }
    // analyze needs a target and a format, and --min-phase is only accepted together with
    // --driver.
    return haveTarget && ! request.format.empty() && (request.drivers.empty() ? ! request.minimumPhase : true);
}

// Shortest text that reads back as the same double.
std::string number(double value)
{
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    // A conversion failure prints "0" rather than an empty field.
    return ec == std::errc() ? std::string(text, end) : std::string("0");
}

// A distortion curve read at frequency f, straight in log frequency between its
// points; empty outside the curve.
std::string distortionAt(const std::vector<double>& hz, const std::vector<double>& db, double f)
{
    const size_t count = std::min(hz.size(), db.size());
    // The 1e-12 relative margin keeps a frequency equal to an end point up to rounding inside the
    // curve.
    if (count == 0 || f < hz.front() * (1.0 - 1e-12) || f > hz[count - 1] * (1.0 + 1e-12))
        return {};
    size_t i = 0;
    // Stops at the first segment whose upper point reaches f, or at the last segment.
    while (i + 2 < count && hz[i + 1] < f)
        ++i;
    // A single point, or a pair whose frequency does not rise, gives the lower point's value
    // without interpolation.
    if (count == 1 || hz[i + 1] <= hz[i])
        return number(db[i]);
    // Between 100 Hz at -40 dB and 1000 Hz at -60 dB, f = 316.23 gives t = 0.5 and -50 dB.
    const double t = std::clamp(std::log(f / hz[i]) / std::log(hz[i + 1] / hz[i]), 0.0, 1.0);
    return number(db[i] + (db[i + 1] - db[i]) * t);
}

std::string responseText(const speaker::AnalyzerResult& result, const std::string& format)
{
    const auto& hz = result.frequenciesHz;
    const auto& magnitude = result.magnitudeDb;
    const auto& phase = result.phaseDegrees;
    // Rows stop at the shortest of the three columns.
    const size_t rows = std::min({ hz.size(), magnitude.size(), phase.size() });
    std::string text;
    if (format == "frd")
    {
        text = std::string("* Corvana ") + (result.pathMode ? "path" : "block") + " analysis of " + result.targetLabel + " ("
            + result.targetId + ")\n* Frequency(Hz)\tMagnitude(dB)\tPhase(deg)\n";
        for (size_t i = 0; i < rows; ++i)
            text += number(hz[i]) + "\t" + number(magnitude[i]) + "\t" + number(phase[i]) + "\n";
        return text;
    }

    // CSV; a sweep adds its distortion curves, read at the response frequencies.
    const bool sweep = result.excitation == speaker::AnalyzerExcitation::logSweep;
    text = sweep ? "frequency_hz,magnitude_db,phase_degrees,thd_db,h2_db,h3_db\n"
                 : "frequency_hz,magnitude_db,phase_degrees\n";
    for (size_t i = 0; i < rows; ++i)
    {
        text += number(hz[i]) + "," + number(magnitude[i]) + "," + number(phase[i]);
        if (sweep)
            text += "," + distortionAt(result.distortionFrequenciesHz, result.thdDb, hz[i]) + ","
                + distortionAt(result.distortionFrequenciesHz, result.h2Db, hz[i]) + ","
                + distortionAt(result.h3FrequenciesHz, result.h3Db, hz[i]);
        text += "\n";
    }
    return text;
}

// Without -o the text goes to standard output; with it the file is written through
// writeTextFileAtomically and a failure returns kFailed.
int writeOutput(const std::string& text, const std::string& outPath)
{
    if (outPath.empty())
    {
        std::cout << text;
        return kOk;
    }
    std::string error;
    if (! speaker::writeTextFileAtomically(fileFromArgument(outPath), text, error))
    {
        std::cerr << error << '\n';
        return kFailed;
    }
    return kOk;
}

// A driver file read by the page's trace rules, with its delay and polarity;
// without a phase column it is taken as minimum phase.
std::optional<speaker::DriverResponse> loadDriver(const DriverArgument& argument, bool minimumPhase, std::string& error)
{
    // The negated test also rejects a NaN delay.
    if (! (std::abs(argument.delayUs) <= speaker::kDriverDelayLimitUs))
    {
        error = "The driver delay of " + argument.file + " must be between -5000 and 5000 µs.";
        return std::nullopt;
    }
    const auto file = speaker::readDriverFile(fileFromArgument(argument.file), argument.file, error);
    if (! file)
        return std::nullopt;
    return speaker::DriverResponse { file->frequenciesHz, file->magnitudeDb, file->phaseDegrees,
                                     argument.delayUs,     argument.inverted,  minimumPhase };
}

speaker::FrequencyResponse electricalResponse(const speaker::AnalyzerResult& result)
{
    // The fourth member is the peak sample in seconds: peak 480 at 48000 Hz gives 0.01.
    return { result.frequenciesHz, result.magnitudeDb, result.phaseDegrees,
             static_cast<double>(result.peakSample) / result.sampleRateHz };
}

// Offline analysis of one path or Block, printed or written as JSON (the result
// object), CSV (frequency, magnitude, phase, and for sweeps THD, H2 and H3) or
// FRD (frequency, magnitude, phase). With a driver the response is the
// acoustic one, inside the driver's measured range.
int analyze(const Arguments& args)
{
    AnalyzeRequest request;
    if (! parseAnalyzeArguments(args, request))
    {
        std::cerr << "usage: corvana-cli " << kAnalyzeUsage << '\n';
        return kUsage;
    }
    speaker::AppSettings settings;
    if (! readProject(args[0], settings))
        return kFailed;
    std::optional<speaker::DriverResponse> driver;
    std::string error;
    // Only one driver can be given for analyze, so the first is the only one.
    if (! request.drivers.empty() && ! (driver = loadDriver(request.drivers.front(), request.minimumPhase, error)))
    {
        std::cerr << error << '\n';
        return kFailed;
    }

    auto result = speaker::runCanvasGraphAnalysis(settings, request.target, request.includePath, request.rate,
                                                  request.options);
    if (result.status != speaker::AnalyzerStatus::ok)
    {
        std::cerr << result.message << '\n';
        return kFailed;
    }
    std::vector<double> groupDelay;
    if (driver)
    {
        // analyze applies no smoothing; the electrical columns are replaced by the acoustic ones.
        auto acoustic = speaker::acousticOutput(speaker::acousticResponse(electricalResponse(result), &*driver), 0.0);
        result.frequenciesHz = std::move(acoustic.frequenciesHz);
        result.magnitudeDb = std::move(acoustic.magnitudeDb);
        result.phaseDegrees = std::move(acoustic.phaseDegrees);
        groupDelay = std::move(acoustic.groupDelayMs);
    }

    std::string text;
    if (request.format == "json")
    {
        auto object = speaker::analyzerResultToVar(result);
        if (driver)
        {
            juce::Array<juce::var> values;
            for (const double v : groupDelay)
                values.add(v);
            // Group delay appears in JSON only when a driver was given; the CSV and FRD text
            // ignores it.
            object.getDynamicObject()->setProperty("groupDelayMs", values);
        }
        // One line with up to 15 decimal places, followed by a newline.
        text = juce::JSON::toString(object, true, 15).toStdString() + "\n";
    }
    else
        text = responseText(result, request.format);
    return writeOutput(text, request.outPath);
}

// Each way's path analysed as analyze does, joined with its driver, and the
// complex sum of the ways: CSV (with group delay), FRD, or JSON as the page's
// analyzeAcoustic answers.
int predict(const Arguments& args)
{
    AnalyzeRequest request;
    request.predict = true;
    if (! parseAnalyzeArguments(args, request))
    {
        std::cerr << "usage: corvana-cli " << kPredictUsage << '\n';
        return kUsage;
    }
    speaker::AppSettings settings;
    if (! readProject(args[0], settings))
        return kFailed;
    std::vector<speaker::DriverResponse> drivers;
    std::string error;
    for (const auto& way : request.drivers)
    {
        auto driver = loadDriver(way, request.minimumPhase, error);
        if (! driver)
        {
            std::cerr << error << '\n';
            return kFailed;
        }
        drivers.push_back(std::move(*driver));
    }

    std::vector<speaker::AcousticCurve> curves;
    for (size_t i = 0; i < drivers.size(); ++i)
    {
        const auto& id = request.drivers[i].nodeId;
        // Every way is analysed in path mode at the requested rate, with the shared analyzer
        // options.
        const auto result = speaker::runCanvasGraphAnalysis(settings, id, true, request.rate, request.options);
        if (result.status != speaker::AnalyzerStatus::ok)
        {
            std::cerr << id << ": " << result.message << '\n';
            return kFailed;
        }
        curves.push_back(speaker::acousticResponse(electricalResponse(result), &drivers[i]));
    }
    const auto sum = speaker::sumAcousticCurves(curves, error);
    if (! sum)
    {
        std::cerr << error << '\n';
        return kFailed;
    }
    // The same smoothing is applied to the sum here and to each member in the JSON answer.
    const auto out = speaker::acousticOutput(*sum, request.smoothingOctaves);

    std::string text;
    if (request.format == "json")
    {
        juce::Array<juce::var> members;
        for (size_t i = 0; i < curves.size(); ++i)
        {
            auto member = speaker::acousticOutputToVar(speaker::acousticOutput(curves[i], request.smoothingOctaves));
            member.getDynamicObject()->setProperty("id", juce::String(request.drivers[i].nodeId));
            members.add(member);
        }
        auto* object = new juce::DynamicObject();
        const juce::var answer(object);
        object->setProperty("status", "ok");
        object->setProperty("members", members);
        object->setProperty("sum", speaker::acousticOutputToVar(out));
        text = juce::JSON::toString(answer, true, 15).toStdString() + "\n";
    }
    else if (request.format == "frd")
    {
        std::string ids;
        for (const auto& way : request.drivers)
            ids += (ids.empty() ? "" : ", ") + way.nodeId;
        text = "* Corvana predicted acoustic sum of " + ids + "\n* Frequency(Hz)\tMagnitude(dB)\tPhase(deg)\n";
        for (size_t i = 0; i < out.frequenciesHz.size(); ++i)
            text += number(out.frequenciesHz[i]) + "\t" + number(out.magnitudeDb[i]) + "\t" + number(out.phaseDegrees[i]) + "\n";
    }
    else
    {
        text = "frequency_hz,magnitude_db,phase_degrees,group_delay_ms\n";
        for (size_t i = 0; i < out.frequenciesHz.size(); ++i)
            text += number(out.frequenciesHz[i]) + "," + number(out.magnitudeDb[i]) + "," + number(out.phaseDegrees[i]) + ","
                + number(out.groupDelayMs[i]) + "\n";
    }
    return writeOutput(text, request.outPath);
}

#if CORVANA_HAVE_SERVE
} // namespace
// Declared outside the anonymous namespace so it names the runServe defined with external linkage.
int runServe(const std::vector<std::string>& args); // ServeCommand.cpp
namespace
{
#endif

const std::vector<Command>& commands()
{
    // Built once on first use; analyze accepts up to 24 extra words and predict up to 4096,
    // leaving room for many --way pairs.
    static const std::vector<Command> table {
        { "check", "check FILE", 1, check },
        { "check-fir", "check-fir FILE", 1, checkFir },
        { "upgrade", "upgrade IN OUT", 2, upgrade },
        { "render", "render PROJECT IN.wav OUT.wav [--rate R] [--buffer N]", 3, render, 4 },
        { "analyze", kAnalyzeUsage, 1, analyze, 24 },
        { "predict", kPredictUsage, 1, predict, 4096 },
#if CORVANA_HAVE_SERVE
        { "serve", "serve [PROJECT] [--root DIR]", 0, runServe, 3 },
#endif
    };
    return table;
}

// Lists every command's usage joined by " | " and returns the usage status.
int usage()
{
    std::cerr << "usage: corvana-cli";
    const char* separator = " ";
    for (const auto& command : commands())
    {
        std::cerr << separator << command.usage;
        separator = " | ";
    }
    std::cerr << '\n';
    return kUsage;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    // A file-size limit fails the write with its message instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);

    const std::string name = argv[1];
    const Arguments args(argv + 2, argv + argc);
    for (const auto& command : commands())
    {
        if (name != command.name)
            continue;
        // The count check comes before the command runs, so e.g. check with zero or two files
        // prints the full usage.
        if (args.size() < command.argumentCount || args.size() > command.argumentCount + command.optionalArgumentCount)
            return usage();
        return command.run(args);
    }
    return usage();
}
