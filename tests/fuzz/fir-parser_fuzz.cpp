// Arbitrary bytes through the FIR coefficient parser, whole and in pieces: both
// readings must agree.
#include "model/FirFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Runs once per fuzz input, and a trap aborts the run so the fuzzer keeps that input as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto parsed = speaker::parseFirText(text, "fuzz.txt", error);
    // A successful parse must hold between 1 and 4096 taps.
    if (parsed && (parsed->coefficients.empty() || parsed->coefficients.size() > 4096))
        __builtin_trap();

    // The first byte sets the piece size for the streamed reading, from 1 to 13 (a first byte of
    // 200 gives 1 + 5 = 6); empty input uses 1.
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 13;
    juce::MemoryInputStream in(text.data(), text.size(), false);
    std::string streamError;
    const auto streamed = speaker::parseFirStream(in, "fuzz.txt", streamError, piece);
    // On success, the streamed reading must leave its error empty.
    if (streamed.has_value() != parsed.has_value() || streamError != (parsed ? std::string() : error))
        __builtin_trap();
    if (parsed && (streamed->coefficients != parsed->coefficients || streamed->sampleRateHz != parsed->sampleRateHz))
        __builtin_trap();
    return 0;
}
