/*
 * Delays a signal by a whole number of samples through a ring of maxDelay + 1 floats. setParams
 * records a requested delay and bypass. The first request after prepare takes effect at once;
 * later changes start a linear crossfade from the settled tap to the requested one, and a request
 * made during a fade waits for it to end. processBlock runs any fade sample by sample, then passes
 * the rest of the block to processSteady, which copies whole runs.
 */
#include "dsp/SampleDelay.h"

#include <algorithm>
#include <cmath>

// With a one-slot ring the delay can only be 0, so until prepare the object passes audio through.
SampleDelay::SampleDelay() { prepare(0, 48000.0); }

void SampleDelay::prepare(unsigned maxDelaySamples, double sampleRate)
{
    // One slot more than the longest delay: each sample is written before the taps read, so a
    // delay of maxDelay reads the slot after writeIndex, the oldest one.
    line.assign(static_cast<std::size_t>(maxDelaySamples) + 1, 0.0f);
    writeIndex = 0;
    maxDelay = maxDelaySamples;
    // 5 ms, rounded half away from zero and at least 1: 48000 Hz gives 240, and 44100 Hz gives
    // 221.
    crossfadeLength = std::isfinite(sampleRate) && sampleRate > 0.0
                          ? static_cast<std::uint32_t>(std::max(std::round(0.005 * sampleRate), 1.0))
                          : 240;
    crossfadeRemaining = 0;
    activeDelay = fromDelay = toDelay = requestedDelay = 0;
    activeBypass = fromBypass = toBypass = requestedBypass = false;
    configured = false;
}

bool SampleDelay::setParams(unsigned delaySamples, bool bypassed) noexcept
{
    if (delaySamples > maxDelay)
        return false;
    requestedDelay = delaySamples;
    requestedBypass = bypassed;
    if (!configured)
    {
        activeDelay = delaySamples;
        activeBypass = bypassed;
        crossfadeRemaining = 0;
        configured = true;
        return true;
    }
    // While a crossfade runs the request waits for it to finish.
    if (crossfadeRemaining == 0 && (delaySamples != activeDelay || bypassed != activeBypass))
        startCrossfadeToRequest();
    return true;
}

void SampleDelay::startCrossfadeToRequest() noexcept
{
    fromDelay = activeDelay;
    fromBypass = activeBypass;
    toDelay = requestedDelay;
    toBypass = requestedBypass;
    crossfadeRemaining = std::max<std::uint32_t>(crossfadeLength, 1);
}

float SampleDelay::tap(const float* in, unsigned i, std::uint32_t delay, bool bypass) const noexcept
{
    if (bypass || delay == 0)
        return in[i];
    const auto length = static_cast<std::uint32_t>(line.size());
    // Delay d reads the sample written d steps earlier. With length 481, writeIndex 5 and delay
    // 10, the index wraps to 476.
    const std::uint32_t index = writeIndex >= delay ? writeIndex - delay : writeIndex + length - delay;
    return line[index];
}

void SampleDelay::processBlock(const float* in, float* out, unsigned n) noexcept
{
    if (in == nullptr || out == nullptr || n == 0)
        return;
    const auto length = static_cast<std::uint32_t>(line.size());
    unsigned i = 0;
    for (; i < n && crossfadeRemaining != 0; ++i)
    {
        line[writeIndex] = in[i];
        const float from = tap(in, i, fromDelay, fromBypass);
        const float to = tap(in, i, toDelay, toBypass);
        const std::uint32_t total = std::max<std::uint32_t>(crossfadeLength, 1);
        // The position runs from 1/total to exactly 1. With 240 samples the last faded sample is
        // all new tap, so the settled delay takes over without a step.
        const float position = static_cast<float>(total - crossfadeRemaining + 1) / static_cast<float>(total);
        // Written after reading the input: out may alias in.
        out[i] = from + (to - from) * position;
        if (--crossfadeRemaining == 0)
        {
            activeDelay = toDelay;
            activeBypass = toBypass;
            // A request that arrived during the fade starts the next fade at once, from the tap
            // just settled.
            if (requestedDelay != activeDelay || requestedBypass != activeBypass)
                startCrossfadeToRequest();
        }
        if (++writeIndex == length)
            writeIndex = 0;
    }
    if (i < n)
        processSteady(in + i, out + i, n - i);
}

// One tap: whole runs of samples are copied. Past the block-sized fast way, a
// run no longer than the delay reads only samples written before it, so it is
// read out before it is written in.
void SampleDelay::processSteady(const float* in, float* out, unsigned n) noexcept
{
    const auto length = static_cast<std::uint32_t>(line.size());
    const std::uint32_t delay = activeBypass ? 0 : activeDelay;
    float* const ring = line.data();
    // Widened to 64 bits so that delay + n cannot wrap. Example: length 481, delay 100 and 256
    // samples give 356 ≤ 481, so the fast path applies.
    if (static_cast<std::uint64_t>(delay) + n <= length)
    {
        // The whole block in, then read back from the ring: the block overwrites
        // only samples older than any it reads, and out may alias in.
        const unsigned first = std::min<unsigned>(n, length - writeIndex);
        std::copy_n(in, first, ring + writeIndex);
        std::copy_n(in + first, n - first, ring);
        const std::uint32_t from = writeIndex >= delay ? writeIndex - delay : writeIndex + length - delay;
        const unsigned head = std::min<unsigned>(n, length - from);
        std::copy_n(ring + from, head, out);
        std::copy_n(ring, n - head, out + head);
        writeIndex += n;
        if (writeIndex >= length)
            writeIndex -= length;
        return;
    }
    constexpr unsigned runLimit = 64;
    float held[runLimit];
    for (unsigned done = 0; done < n;)
    {
        // Runs are capped at the stack buffer and at the delay, so a run reads only older samples.
        // With delay 0 the cap is the ring length, so a run's write never wraps onto itself.
        const unsigned m = std::min({ n - done, runLimit, delay == 0 ? length : delay });
        if (delay != 0)
        {
            const std::uint32_t from = writeIndex >= delay ? writeIndex - delay : writeIndex + length - delay;
            const unsigned first = std::min<unsigned>(m, length - from);
            // Read before the run is written: with length 481 and delay 480 the read starts one
            // slot after writeIndex, inside the span the write covers.
            std::copy_n(ring + from, first, held);
            std::copy_n(ring, m - first, held + first);
        }
        const unsigned first = std::min<unsigned>(m, length - writeIndex);
        std::copy_n(in + done, first, ring + writeIndex);
        std::copy_n(in + done + first, m - first, ring);
        writeIndex += m;
        if (writeIndex >= length)
            writeIndex -= length;
        if (delay != 0)
            std::copy_n(held, m, out + done);
        else if (in != out)
            std::copy_n(in + done, m, out + done);
        done += m;
    }
}

void SampleDelay::reset() noexcept
{
    std::fill(line.begin(), line.end(), 0.0f);
    writeIndex = 0;
    // Snaps to the latest request without fading; configured keeps its value.
    activeDelay = requestedDelay;
    activeBypass = requestedBypass;
    crossfadeRemaining = 0;
}
