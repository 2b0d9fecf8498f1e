/*
 * Implements a JUCE audio device and device type that need no hardware, so the caller supplies
 * each block of samples on its own thread. After open() records the channels, rate and buffer
 * size, start() publishes a callback in an atomic pointer, and processBlock() or run() calls that
 * callback once per block. stop() and simulateRestart() first swap the pointer to null, then spin
 * until the inCallback counter drops to zero, and only then call audioDeviceStopped, so that
 * notice never overlaps a running block. The device type lists devices from a vector of configs,
 * optionally splitting them into input and output lists. It turns a chosen output/input name pair
 * into one device.
 */
#include "engine/TestAudioDevice.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace speaker
{
namespace
{
// Builds names such as "Output 1", "Output 2" with 1-based numbers; a count of zero or less gives
// an empty array.
juce::StringArray channelNames(const char* prefix, int count)
{
    juce::StringArray names;
    for (int i = 0; i < count; ++i)
        names.add(juce::String(prefix) + " " + juce::String(i + 1));
    return names;
}

// Clears every bit at or above `available`, so requested channels the device lacks are dropped.
// Example: wanted bits 0..3 (highest bit 3) with available 2 calls setRange(2, 2, false) and keeps
// bits 0 and 1; when no bit reaches `available` the length clamps to 0 and nothing changes.
juce::BigInteger limited(const juce::BigInteger& wanted, int available)
{
    juce::BigInteger result = wanted;
    result.setRange(available, std::max(result.getHighestBit() + 1 - available, 0), false);
    return result;
}
} // namespace

// The output config supplies the device name, rate and buffer lists, deadline flag and open error;
// from the input config only its input channel count is read.
TestAudioDevice::TestAudioDevice(const juce::String& driverName, const TestDeviceConfig& output, const TestDeviceConfig& input)
    : juce::AudioIODevice(output.name, driverName), outputSpec(output), inputSpec(input), openError(output.openError)
{
}

TestAudioDevice::~TestAudioDevice()
{
    // Closing here stops any running callback first, so it receives audioDeviceStopped before the
    // device is destroyed.
    close();
}

juce::StringArray TestAudioDevice::getOutputChannelNames() { return channelNames("Output", outputSpec.outputChannels); }
juce::StringArray TestAudioDevice::getInputChannelNames() { return channelNames("Input", inputSpec.inputChannels); }
// Rates and buffer sizes come from the output config alone, whatever the input config holds.
juce::Array<double> TestAudioDevice::getAvailableSampleRates() { return outputSpec.sampleRates; }
juce::Array<int> TestAudioDevice::getAvailableBufferSizes() { return outputSpec.bufferSizes; }
int TestAudioDevice::getDefaultBufferSize() { return outputSpec.defaultBufferSize; }

juce::String TestAudioDevice::open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                   double sampleRate, int bufferSizeSamples)
{
    // Reopening first stops and closes, so a failed open leaves the device closed and not playing.
    close();
    if (openError.isNotEmpty())
    {
        lastError = openError;
        return lastError;
    }
    activeInputs = limited(inputChannels, inputSpec.inputChannels);
    activeOutputs = limited(outputChannels, outputSpec.outputChannels);
    // Rate and buffer size are stored as given, without checking them against the advertised
    // lists.
    rate = sampleRate;
    bufferSize = bufferSizeSamples;
    opened = true;
    lastError.clear();
    return {};
}

void TestAudioDevice::close()
{
    stop();
    opened = false;
}

bool TestAudioDevice::isOpen() { return opened; }

void TestAudioDevice::start(juce::AudioIODeviceCallback* newCallback)
{
    // Ignored when closed, when given null, or when this callback already runs, so a repeated
    // start does not send a second audioDeviceAboutToStart.
    if (! opened || newCallback == nullptr || callback.load() == newCallback)
        return;
    stop();
    // The callback is prepared before it is published, so processBlock can never reach it
    // unprepared.
    newCallback->audioDeviceAboutToStart(this);
    callback.store(newCallback);
}

void TestAudioDevice::stop()
{
    // After the exchange, new blocks load null and return false; waiting then lets any block that
    // loaded the old pointer finish before it is told it has stopped.
    if (auto* old = callback.exchange(nullptr))
    {
        waitForCallbackToFinish();
        old->audioDeviceStopped();
    }
}

bool TestAudioDevice::isPlaying() { return callback.load() != nullptr; }
juce::String TestAudioDevice::getLastError() { return lastError; }
int TestAudioDevice::getCurrentBufferSizeSamples() { return bufferSize; }
double TestAudioDevice::getCurrentSampleRate() { return rate; }
int TestAudioDevice::getCurrentBitDepth() { return 32; }
juce::BigInteger TestAudioDevice::getActiveOutputChannels() const { return activeOutputs; }
juce::BigInteger TestAudioDevice::getActiveInputChannels() const { return activeInputs; }
int TestAudioDevice::getOutputLatencyInSamples() { return 0; }
int TestAudioDevice::getInputLatencyInSamples() { return 0; }
int TestAudioDevice::activeInputCount() const { return activeInputs.countNumberOfSetBits(); }
int TestAudioDevice::activeOutputCount() const { return activeOutputs.countNumberOfSetBits(); }

void TestAudioDevice::waitForCallbackToFinish() const
{
    // Busy-waits with yields; called from inside the callback itself it would never return,
    // because that block still holds the count.
    while (inCallback.load() != 0)
        std::this_thread::yield();
}

bool TestAudioDevice::processBlock(const float* const* inputs, float* const* outputs, int numSamples)
{
    // Counting in before loading the pointer means a stopper that swapped in null and then reads
    // zero knows no block still holds the old callback.
    inCallback.fetch_add(1);
    auto* target = callback.load();
    if (target == nullptr)
    {
        inCallback.fetch_sub(1);
        return false;
    }
    juce::AudioIODeviceCallbackContext context;
    // The host time starts at 0 and advances by each block's length: 480 samples at 48000 Hz add
    // 10,000,000 ns. With rate 0, as before any open, it stays put.
    context.hostTimeNs = &hostTimeNs;
    // Channel counts come from the active masks, so both pointer arrays must hold at least that
    // many entries.
    target->audioDeviceIOCallbackWithContext(inputs, activeInputCount(), outputs, activeOutputCount(), numSamples, context);
    if (rate > 0.0)
        hostTimeNs += static_cast<std::uint64_t>(std::llround(numSamples * 1.0e9 / rate));
    // Counts only blocks that reached a callback.
    callbacks.fetch_add(1);
    inCallback.fetch_sub(1);
    return true;
}

std::vector<std::vector<float>> TestAudioDevice::run(const std::vector<std::vector<float>>& inputs, int numSamples)
{
    const int ins = activeInputCount();
    const int outs = activeOutputCount();
    // Blocks are the current buffer size (at least 1) with a shorter last one: 1000 samples at 256
    // give 256, 256, 256, 232.
    const int block = std::max(bufferSize, 1);
    std::vector<std::vector<float>> result(static_cast<size_t>(outs), std::vector<float>(static_cast<size_t>(std::max(numSamples, 0))));
    // Scratch buffers hold one full block per channel; the pointer arrays are taken after this
    // assign and stay valid because the buffers are not resized inside the loop.
    scratchIn.assign(static_cast<size_t>(ins), std::vector<float>(static_cast<size_t>(block)));
    scratchOut.assign(static_cast<size_t>(outs), std::vector<float>(static_cast<size_t>(block)));
    std::vector<const float*> inPointers;
    std::vector<float*> outPointers;
    for (auto& channel : scratchIn)
        inPointers.push_back(channel.data());
    for (auto& channel : scratchOut)
        outPointers.push_back(channel.data());

    for (int start = 0; start < numSamples; start += block)
    {
        const int n = std::min(block, numSamples - start);
        for (int c = 0; c < ins; ++c)
        {
            auto& channel = scratchIn[static_cast<size_t>(c)];
            // Zeroing first makes a missing channel, or one shorter than the run, read as silence
            // past its end.
            std::fill(channel.begin(), channel.end(), 0.0f);
            if (static_cast<size_t>(c) >= inputs.size())
                continue;
            const auto& source = inputs[static_cast<size_t>(c)];
            for (int i = 0; i < n && static_cast<size_t>(start + i) < source.size(); ++i)
                channel[static_cast<size_t>(i)] = source[static_cast<size_t>(start + i)];
        }
        // Outputs are zeroed so a callback that writes nothing, or a device that is not playing
        // (processBlock returns false), yields silence.
        for (auto& channel : scratchOut)
            std::fill(channel.begin(), channel.end(), 0.0f);
        processBlock(inPointers.data(), outPointers.data(), n);
        for (int c = 0; c < outs; ++c)
            std::copy_n(scratchOut[static_cast<size_t>(c)].begin(), n, result[static_cast<size_t>(c)].begin() + start);
    }
    return result;
}

void TestAudioDevice::simulateStop()
{
    stop();
}

void TestAudioDevice::simulateError(const juce::String& message)
{
    if (auto* target = callback.load())
        target->audioDeviceError(message);
}

void TestAudioDevice::simulateRestart(double sampleRate, int newBufferSize)
{
    // Mirrors stop() and start() with the same callback, but skips start's open check and changes
    // the format in between, so the callback sees the new rate and buffer size in
    // audioDeviceAboutToStart. Active channels are kept; with no callback running only the format
    // changes.
    auto* target = callback.exchange(nullptr);
    if (target != nullptr)
    {
        waitForCallbackToFinish();
        target->audioDeviceStopped();
    }
    rate = sampleRate;
    bufferSize = newBufferSize;
    if (target != nullptr)
    {
        target->audioDeviceAboutToStart(this);
        callback.store(target);
    }
}

void TestAudioDevice::setOpenError(const juce::String& message)
{
    openError = message;
}

TestAudioDeviceType::TestAudioDeviceType(std::vector<TestDeviceConfig> devices, bool separateInputsAndOutputs,
                                         const juce::String& driverName)
    : juce::AudioIODeviceType(driverName), configs(std::move(devices)), separate(separateInputsAndOutputs)
{
}

// The device list is fixed at construction, so there is nothing to scan.
void TestAudioDeviceType::scanForDevices() {}

juce::StringArray TestAudioDeviceType::getDeviceNames(bool wantInputNames) const
{
    juce::StringArray names;
    for (const auto& config : configs)
        if (! separate || (wantInputNames ? config.inputChannels > 0 : config.outputChannels > 0))
            names.add(config.name);
    return names;
}

// The first listed name is the default in either direction.
int TestAudioDeviceType::getDefaultDeviceIndex(bool) const { return 0; }

int TestAudioDeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const
{
    // Matched by name within the list for that direction; -1 for null or an unlisted name.
    return device == nullptr ? -1 : getDeviceNames(asInput).indexOf(device->getName());
}

bool TestAudioDeviceType::hasSeparateInputsAndOutputs() const { return separate; }

// Returns the first config with that name, pointing into `configs`.
const TestDeviceConfig* TestAudioDeviceType::find(const juce::String& name) const
{
    for (const auto& config : configs)
        if (config.name == name)
            return &config;
    return nullptr;
}

juce::AudioIODevice* TestAudioDeviceType::createDevice(const juce::String& outputDeviceName, const juce::String& inputDeviceName)
{
    // An empty output name falls back to the input name, so the device takes the name and format
    // of whichever config is found first. Example: split type, output "" and input "Mic" give
    // Mic's config with zero outputs and Mic's inputs.
    const auto* output = find(outputDeviceName.isNotEmpty() ? outputDeviceName : inputDeviceName);
    if (output == nullptr)
        return nullptr;
    TestDeviceConfig input = *output;
    // Unsplit, the input name is ignored and inputs come from the same config; split, an empty or
    // unknown input name leaves zero inputs.
    if (separate)
    {
        const auto* chosen = inputDeviceName.isNotEmpty() ? find(inputDeviceName) : nullptr;
        input.inputChannels = chosen != nullptr ? chosen->inputChannels : 0;
    }
    TestDeviceConfig outputOnly = *output;
    if (separate && outputDeviceName.isEmpty())
        outputOnly.outputChannels = 0;
    // The caller owns the new device.
    return new TestAudioDevice(getTypeName(), outputOnly, input);
}
} // namespace speaker
