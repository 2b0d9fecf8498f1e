/*
 * Captures the desktop's audio on Linux through PulseAudio or PipeWire. It loads libpulse at run
 * time, creates a virtual output, makes it the default and moves existing playback onto it, then
 * records that output's monitor into a lock-free ring. The ring is written on the sound server's
 * thread in onRead and read on the audio thread in readStereo, which resamples by linear
 * interpolation and gently speeds up or slows down to hold the fill near a target. start() either
 * retargets an active ring or runs startOnServer on a fresh connection. stop() and any failed
 * start call stopOnServer, which hands the default output and the streams back before unloading
 * the virtual output.
 */
#include "engine/ComputerAudioCapture.h"

#include <pulse/pulseaudio.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <thread>

namespace speaker
{
namespace
{
// libpulse and the two dozen libraries it pulls in load only when Computer
// Audio is first used: processes that never use it start without them.
#define CORVANA_PULSE_FUNCTIONS(X) \
    X(channel_map_init_stereo) \
    X(context_connect) \
    X(context_disconnect) \
    X(context_errno) \
    X(context_get_server_info) \
    X(context_get_sink_info_list) \
    X(context_get_sink_input_info_list) \
    X(context_get_state) \
    X(context_load_module) \
    X(context_move_sink_input_by_index) \
    X(context_new) \
    X(context_set_default_sink) \
    X(context_set_state_callback) \
    X(context_suspend_sink_by_index) \
    X(context_unload_module) \
    X(context_unref) \
    X(operation_cancel) \
    X(operation_get_state) \
    X(operation_unref) \
    X(proplist_gets) \
    X(stream_begin_write) \
    X(stream_connect_playback) \
    X(stream_connect_record) \
    X(stream_disconnect) \
    X(stream_drop) \
    X(stream_get_state) \
    X(stream_new) \
    X(stream_peek) \
    X(stream_set_read_callback) \
    X(stream_set_state_callback) \
    X(stream_set_write_callback) \
    X(stream_unref) \
    X(stream_writable_size) \
    X(stream_write) \
    X(strerror) \
    X(threaded_mainloop_free) \
    X(threaded_mainloop_get_api) \
    X(threaded_mainloop_lock) \
    X(threaded_mainloop_new) \
    X(threaded_mainloop_signal) \
    X(threaded_mainloop_start) \
    X(threaded_mainloop_stop) \
    X(threaded_mainloop_unlock) \
    X(threaded_mainloop_wait)

// The X-macro gives one pointer member per listed function, each typed from the matching pa_
// declaration in the header.
struct PulseLibrary
{
#define CORVANA_PULSE_POINTER(name) decltype(&::pa_##name) name = nullptr;
    CORVANA_PULSE_FUNCTIONS(CORVANA_PULSE_POINTER)
#undef CORVANA_PULSE_POINTER
    bool loaded = false;
};

// Resolves every listed symbol. loaded is true only if the library opened and every single symbol
// was found, so a partial library counts as not loaded.
PulseLibrary loadPulseLibrary()
{
    PulseLibrary library;
    // RTLD_LOCAL keeps these symbols out of the global namespace; the handle is never closed.
    void* handle = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return library;
    bool complete = true;
#define CORVANA_PULSE_SYMBOL(name) \
    library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, "pa_" #name)); \
    complete = complete && library.name != nullptr;
    CORVANA_PULSE_FUNCTIONS(CORVANA_PULSE_SYMBOL)
#undef CORVANA_PULSE_SYMBOL
    // Kept loaded for the life of the process, as its threads may outlive any owner here.
    library.loaded = complete;
    return library;
}

// Loaded on first use; only Connection::open may find it not loaded.
const PulseLibrary& pulse()
{
    // A function-local static is initialised once, thread-safely, so the library loads on the
    // first call from any thread.
    static const PulseLibrary library = loadPulseLibrary();
    return library;
}
} // namespace

// ---------------------------------------------------------------------------
// Ring

CaptureRing::CaptureRing()
    : leftRing(std::make_unique_for_overwrite<float[]>(static_cast<size_t>(kCapacity))),
      rightRing(std::make_unique_for_overwrite<float[]>(static_cast<size_t>(kCapacity)))
{
}

// Deactivates the ring before changing the rates, so the reader returns silence while the fields
// are inconsistent. Both positions go back to 0, and restart code 1 tells the reader to clear its
// fraction and priming without moving the read position.
void CaptureRing::reset(double newCaptureRate, double newOutputRate, int newBlockSize) noexcept
{
    setActive(false);
    captureRate.store(newCaptureRate);
    outputRate.store(newOutputRate);
    blockSize.store(std::max(32, newBlockSize));
    readPosition.store(0, std::memory_order_release);
    writePosition.store(0, std::memory_order_release);
    callbacks.store(0, std::memory_order_release);
    driftFactor.store(1.0);
    readerRestart.store(1, std::memory_order_release);
}

// Keeps the buffered audio and capture rate. Restart code 2 makes the reader skip to the write
// position on its next call.
void CaptureRing::retarget(double newOutputRate, int newBlockSize) noexcept
{
    outputRate.store(newOutputRate);
    blockSize.store(std::max(32, newBlockSize));
    readerRestart.store(2, std::memory_order_release);
}

void CaptureRing::clear() noexcept
{
    // clear() is a reset to zero rates and a 256-frame block, so readStereo returns silence until
    // the next reset.
    reset(0.0, 0.0, 256);
    blockSize.store(256);
}

// At least 25 ms of capture or three blocks, whichever is more. For example, at 48000 Hz with
// 256-frame blocks, max(1200, 768) = 1200 frames.
std::int64_t CaptureRing::targetFill() const noexcept
{
    return std::max(static_cast<std::int64_t>(std::llround(0.025 * captureRate.load(std::memory_order_relaxed))),
                    static_cast<std::int64_t>(3) * blockSize.load(std::memory_order_relaxed));
}

// Single producer: copies as many frames as fit and returns that count; frames beyond free space
// are dropped. Mono input fills both channels from its only sample, and a null pointer writes
// silence.
int CaptureRing::write(const float* interleaved, int frames, int channels) noexcept
{
    if (frames <= 0)
        return 0;
    const int c = std::max(1, channels);
    const auto w = writePosition.load(std::memory_order_relaxed);
    const auto used = w - readPosition.load(std::memory_order_acquire);
    // A negative used value is treated as zero. This can happen just after reset, when the
    // positions are stored out of step.
    const auto space = used >= kCapacity ? std::int64_t { 0 } : kCapacity - std::max<std::int64_t>(0, used);
    const int n = static_cast<int>(std::min<std::int64_t>(frames, space));
    const int rightOffset = c >= 2 ? 1 : 0;
    for (int f = 0; f < n; ++f)
    {
        const auto index = static_cast<size_t>((w + f) & kMask);
        if (interleaved == nullptr)
        {
            leftRing[index] = 0.0f;
            rightRing[index] = 0.0f;
            continue;
        }
        const float* frame = interleaved + static_cast<std::ptrdiff_t>(f) * c;
        leftRing[index] = frame[0];
        rightRing[index] = frame[rightOffset];
    }
    // The release store publishes the samples before the reader can see the new position.
    writePosition.store(w + n, std::memory_order_release);
    return n;
}

// Always writes n samples, zeros on any early return. The return value says whether real audio was
// produced.
bool CaptureRing::readStereo(float* left, float* right, int n) noexcept
{
    if (n <= 0)
        return false;
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
    if (! isActive())
        return false;
    const double inRate = captureRate.load(std::memory_order_relaxed);
    const double outRate = outputRate.load(std::memory_order_relaxed);
    if (inRate <= 0.0 || outRate <= 0.0)
        return false;

    const auto w = writePosition.load(std::memory_order_acquire);
    auto r = readPosition.load(std::memory_order_relaxed);
    // A new start or setup drops what is buffered; only this thread moves the
    // read position while audio runs.
    if (const int restart = readerRestart.exchange(0, std::memory_order_acq_rel); restart != 0)
    {
        if (restart == 2)
        {
            r = w;
            readPosition.store(r, std::memory_order_release);
        }
        fraction = 0.0;
        primed = false;
    }
    auto available = w - r;
    const auto target = targetFill();
    if (! primed)
    {
        // After a restart or an underrun, nothing plays until the target fill has built up, which
        // avoids crackle from a nearly empty ring.
        if (available < target)
            return false;
        primed = true;
    }
    // A ring more than four targets full drops its oldest audio down to two targets. For example,
    // with a 1200-frame target, 5000 frames buffered skips the reader to 2400 behind the writer.
    if (available > 4 * target)
    {
        r = w - 2 * target;
        available = 2 * target;
        fraction = 0.0;
        readPosition.store(r, std::memory_order_release);
    }
    // The rate correction grows with the fill ratio and is limited to plus or minus 0.2%. For
    // example, 1800 frames against a 1200 target gives 1 + 0.0005 × 0.5 = 1.00025, so reading runs
    // slightly fast.
    const double m = std::clamp(1.0 + 0.0005 * (static_cast<double>(available) / static_cast<double>(target) - 1.0), 0.998, 1.002);
    driftFactor.store(m, std::memory_order_relaxed);
    const double step = inRate / outRate * m;
    // Interpolation reads sample k+1, so the last output needs floor(fraction + step·(n−1)) + 2
    // frames. At step ≈ 1 with n = 256 that is 257.
    const auto needed = static_cast<std::int64_t>(std::floor(fraction + step * (n - 1))) + 2;
    if (available < needed)
    {
        primed = false;
        fraction = 0.0;
        return false;
    }
    for (int i = 0; i < n; ++i)
    {
        const double p = fraction + i * step;
        const double whole = std::floor(p);
        const auto u = static_cast<float>(p - whole);
        const auto k = r + static_cast<std::int64_t>(whole);
        const auto a = static_cast<size_t>(k & kMask);
        const auto b = static_cast<size_t>((k + 1) & kMask);
        left[i] = leftRing[a] + u * (leftRing[b] - leftRing[a]);
        right[i] = rightRing[a] + u * (rightRing[b] - rightRing[a]);
    }
    // The fractional part carries to the next block so the resampling phase stays continuous; only
    // whole frames advance the read position.
    const double end = fraction + n * step;
    const double advance = std::floor(end);
    fraction = end - advance;
    readPosition.store(r + static_cast<std::int64_t>(advance), std::memory_order_release);
    return true;
}

// ---------------------------------------------------------------------------
// Sound server

namespace
{
constexpr const char* kPreviousSinkProperty = "corvana.previous_sink";

// One connection to the sound server, its callbacks on a threaded main loop.
struct Connection
{
    // The threaded main loop runs the library's callbacks on its own thread. Every context call
    // here is made with that loop locked.
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { close(); }

    // The context state callback only wakes the thread waiting in open() so it can check the state
    // again.
    static void signal(pa_context*, void* loop) { pulse().threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

    bool open(std::string& error)
    {
        loop = pulse().loaded ? pulse().threaded_mainloop_new() : nullptr;
        if (loop == nullptr)
        {
            error = "Computer Audio could not start: the connection to the sound server could not be set up.";
            return false;
        }
        context = pulse().context_new(pulse().threaded_mainloop_get_api(loop), "Corvana");
        if (context == nullptr || pulse().threaded_mainloop_start(loop) < 0)
        {
            error = "Computer Audio could not start: the connection to the sound server could not be set up.";
            close();
            return false;
        }
        pulse().threaded_mainloop_lock(loop);
        pulse().context_set_state_callback(context, &Connection::signal, loop);
        // Never start a sound server of our own: only the desktop's counts.
        bool ready = pulse().context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
        // Waits under the lock until the context is ready or has failed. threaded_mainloop_wait
        // releases the lock while it sleeps.
        while (ready)
        {
            const auto state = pulse().context_get_state(context);
            if (state == PA_CONTEXT_READY)
                break;
            if (! PA_CONTEXT_IS_GOOD(state))
                ready = false;
            else
                pulse().threaded_mainloop_wait(loop);
        }
        const int code = ready ? 0 : pulse().context_errno(context);
        pulse().threaded_mainloop_unlock(loop);
        if (! ready)
        {
            // These three codes mean no server answered at all, and get their own message; any
            // other failure is reported with the library's text.
            if (code == PA_ERR_CONNECTIONREFUSED || code == PA_ERR_INVALIDSERVER || code == PA_ERR_NOENTITY)
                error = "Computer Audio could not start because no sound server (PulseAudio or PipeWire) is running.";
            else
                error = std::string("Computer Audio could not start because the sound server refused the connection (")
                        + pulse().strerror(code) + ").";
            close();
            return false;
        }
        return true;
    }

    // Safe to call more than once, and from a half-opened state. The state callback is cleared
    // before disconnecting so no callback fires into a freed loop.
    void close()
    {
        if (context != nullptr)
        {
            if (loop != nullptr)
                pulse().threaded_mainloop_lock(loop);
            pulse().context_set_state_callback(context, nullptr, nullptr);
            pulse().context_disconnect(context);
            pulse().context_unref(context);
            context = nullptr;
            if (loop != nullptr)
                pulse().threaded_mainloop_unlock(loop);
        }
        if (loop != nullptr)
        {
            // Stopping the loop happens unlocked, after the context is gone, because stopping
            // joins the loop thread.
            pulse().threaded_mainloop_stop(loop);
            pulse().threaded_mainloop_free(loop);
            loop = nullptr;
        }
    }

    bool good() const { return context != nullptr && pulse().context_get_state(context) == PA_CONTEXT_READY; }

    // With the loop locked: waits for an operation; false when the server went away.
    bool wait(pa_operation* operation)
    {
        if (operation == nullptr)
            return false;
        // The loop keeps waking as callbacks signal it. A connection that is no longer ready
        // cancels the operation rather than waiting forever.
        while (pulse().operation_get_state(operation) == PA_OPERATION_RUNNING)
        {
            if (! good())
            {
                pulse().operation_cancel(operation);
                break;
            }
            pulse().threaded_mainloop_wait(loop);
        }
        const bool done = pulse().operation_get_state(operation) == PA_OPERATION_DONE;
        pulse().operation_unref(operation);
        return done;
    }

    std::string lastError() const { return context != nullptr ? pulse().strerror(pulse().context_errno(context)) : "no connection"; }
};

// Filled in by one of the callbacks below. Each callback signals the loop so that Connection::wait
// sees the operation finish.
struct Reply
{
    explicit Reply(pa_threaded_mainloop* l) : loop(l) {}
    pa_threaded_mainloop* loop;
    bool success = false;
    std::uint32_t index = PA_INVALID_INDEX;
    std::string text;
};

void onSuccess(pa_context*, int success, void* user)
{
    auto& reply = *static_cast<Reply*>(user);
    reply.success = success != 0;
    pulse().threaded_mainloop_signal(reply.loop, 0);
}

void onIndex(pa_context*, std::uint32_t index, void* user)
{
    auto& reply = *static_cast<Reply*>(user);
    reply.index = index;
    pulse().threaded_mainloop_signal(reply.loop, 0);
}

void onServerInfo(pa_context*, const pa_server_info* info, void* user)
{
    auto& reply = *static_cast<Reply*>(user);
    // The text stays empty when the server reports no default sink.
    if (info != nullptr && info->default_sink_name != nullptr)
        reply.text = info->default_sink_name;
    pulse().threaded_mainloop_signal(reply.loop, 0);
}

// index and module identify the sink and the module that owns it. previous holds the value stored
// under kPreviousSinkProperty, empty when the property is absent.
struct Sink
{
    std::uint32_t index;
    std::uint32_t module;
    std::string name;
    std::string previous;
};

struct SinkList
{
    pa_threaded_mainloop* loop;
    std::vector<Sink> sinks;
};

void onSink(pa_context*, const pa_sink_info* info, int eol, void* user)
{
    auto& list = *static_cast<SinkList*>(user);
    // List callbacks run once per entry and once more with eol set. Only that final call, or one
    // with a null info, signals the loop.
    if (eol == 0 && info != nullptr)
    {
        const char* previous = pulse().proplist_gets(info->proplist, kPreviousSinkProperty);
        list.sinks.push_back({ info->index, info->owner_module, info->name != nullptr ? info->name : "", previous != nullptr ? previous : "" });
        return;
    }
    pulse().threaded_mainloop_signal(list.loop, 0);
}

struct StreamList
{
    pa_threaded_mainloop* loop;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> streams; // index, sink
};

void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* user)
{
    auto& list = *static_cast<StreamList*>(user);
    if (eol == 0 && info != nullptr)
    {
        list.streams.emplace_back(info->index, info->sink);
        return;
    }
    pulse().threaded_mainloop_signal(list.loop, 0);
}

// The calls below run with the loop locked.
std::vector<Sink> listSinks(Connection& c)
{
    SinkList list { c.loop, {} };
    c.wait(pulse().context_get_sink_info_list(c.context, &onSink, &list));
    return list.sinks;
}

std::string defaultSink(Connection& c)
{
    Reply reply(c.loop);
    c.wait(pulse().context_get_server_info(c.context, &onServerInfo, &reply));
    return reply.text;
}

bool setDefaultSink(Connection& c, const std::string& name)
{
    Reply reply(c.loop);
    return c.wait(pulse().context_set_default_sink(c.context, name.c_str(), &onSuccess, &reply)) && reply.success;
}

// Every playback stream not yet on the sink moves to it (those that refuse stay).
void moveStreams(Connection& c, std::uint32_t sinkIndex, std::uint32_t onlyFrom)
{
    StreamList list { c.loop, {} };
    c.wait(pulse().context_get_sink_input_info_list(c.context, &onSinkInput, &list));
    for (const auto& [stream, sink] : list.streams)
    {
        if (sink == sinkIndex || (onlyFrom != PA_INVALID_INDEX && sink != onlyFrom))
            continue;
        Reply reply(c.loop);
        c.wait(pulse().context_move_sink_input_by_index(c.context, stream, sinkIndex, &onSuccess, &reply));
    }
}

// Gives the user's own output back: the default and the streams return to the
// output that was the default before, then the virtual output goes.
void releaseVirtualSink(Connection& c, const Sink& virtualSink)
{
    const auto sinks = listSinks(c);
    const auto previous = std::find_if(sinks.begin(), sinks.end(), [&](const Sink& s) {
        // The previous output counts only when it was recorded, still exists and is not the
        // virtual output itself.
        return ! virtualSink.previous.empty() && s.name == virtualSink.previous && s.index != virtualSink.index;
    });
    if (previous != sinks.end())
    {
        // The default goes back only if the virtual output is still the default, so a default the
        // user chose since then is kept.
        if (defaultSink(c) == virtualSink.name)
            setDefaultSink(c, previous->name);
        moveStreams(c, previous->index, virtualSink.index);
    }
    Reply reply(c.loop);
    // The module is unloaded whether or not a previous output was found.
    c.wait(pulse().context_unload_module(c.context, virtualSink.module, &onSuccess, &reply));
}

std::string sanitisedSinkName(std::string name)
{
    // The name is placed inside quoted module arguments, so quote characters, backslashes and
    // whitespace are removed.
    name.erase(std::remove_if(name.begin(), name.end(), [](char ch) { return ch == '"' || ch == '\'' || ch == '\\' || std::isspace(static_cast<unsigned char>(ch)); }),
               name.end());
    return name;
}
} // namespace

struct ComputerAudioCapture::Impl
{
    CaptureRing ring;
    Connection connection;
    pa_stream* stream = nullptr;
    pa_stream* keepAlive = nullptr;
    // PA_INVALID_INDEX in index and module marks that no virtual output is loaded.
    Sink virtualSink { PA_INVALID_INDEX, PA_INVALID_INDEX, {}, {} };

    // The sound server's thread: the capture callback.
    static void onRead(pa_stream* s, size_t, void* user)
    {
        auto& self = *static_cast<Impl*>(user);
        // The callback counter goes up on every call, even while the ring is inactive.
        self.ring.countCallback();
        const void* data = nullptr;
        size_t bytes = 0;
        // Each peeked fragment is dropped whether or not it was written, so the server's buffer
        // always drains. A hole in the stream arrives as null data and is written as silence.
        while (pulse().stream_peek(s, &data, &bytes) == 0 && bytes > 0)
        {
            if (self.ring.isActive())
                self.ring.write(static_cast<const float*>(data), static_cast<int>(bytes / (2 * sizeof(float))), 2);
            pulse().stream_drop(s);
        }
    }

    // The virtual output renders only while something plays into it; this
    // silence keeps its clock, and so the capture callbacks, running when the
    // desktop is quiet.
    static void onWriteSilence(pa_stream* s, size_t, void*)
    {
        // A writable size of (size_t)-1 signals an error and ends the loop, as does any failed
        // begin or write.
        for (size_t bytes = pulse().stream_writable_size(s); bytes > 0 && bytes != static_cast<size_t>(-1); bytes = pulse().stream_writable_size(s))
        {
            void* data = nullptr;
            if (pulse().stream_begin_write(s, &data, &bytes) < 0 || data == nullptr || bytes == 0)
                return;
            std::fill_n(static_cast<char*>(data), bytes, char { 0 });
            if (pulse().stream_write(s, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
        }
    }

    // Both streams use this to wake the start-up loops that wait for PA_STREAM_READY.
    static void onStreamState(pa_stream*, void* user) { pulse().threaded_mainloop_signal(static_cast<Impl*>(user)->connection.loop, 0); }

    bool startOnServer(double outputRate, int blockSize, std::string& error);
    void stopOnServer();
};

// Runs every server step under the loop lock. Any failure goes through fail(), which unlocks and
// tears down whatever was made so far.
bool ComputerAudioCapture::Impl::startOnServer(double outputRate, int blockSize, std::string& error)
{
    if (! connection.open(error))
        return false;
    auto& c = connection;
    pulse().threaded_mainloop_lock(c.loop);
    const auto fail = [&](std::string message) {
        error = std::move(message);
        pulse().threaded_mainloop_unlock(c.loop);
        // stopOnServer takes the lock itself, so it must be called after the unlock.
        stopOnServer();
        return false;
    };

    // A virtual output left by a process that was killed: give its sound back first.
    bool leftover = false;
    for (const auto& sink : listSinks(c))
        if (sink.name == kVirtualSinkName)
        {
            releaseVirtualSink(c, sink);
            leftover = true;
        }
    // The server unloads a module after it has answered; a new output loaded
    // while the old one is still there would be given another name.
    for (int wait = 0; leftover && wait < 200 && c.good(); ++wait)
    {
        const auto sinks = listSinks(c);
        leftover = std::any_of(sinks.begin(), sinks.end(), [](const Sink& sink) { return sink.name == kVirtualSinkName; });
        if (leftover)
        {
            pulse().threaded_mainloop_unlock(c.loop);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pulse().threaded_mainloop_lock(c.loop);
        }
    }
    if (! c.good())
        return fail("Computer Audio could not start because the sound server closed the connection (" + c.lastError() + ").");

    // A missing output rate falls back to 48000 Hz, and the virtual output runs at that rate.
    const auto rate = static_cast<std::uint32_t>(std::lround(outputRate > 0.0 ? outputRate : 48000.0));
    // The current default is recorded in the new sink's properties. A later process can then
    // restore it through releaseVirtualSink even after this one is killed.
    const auto previous = sanitisedSinkName(defaultSink(c));
    const std::string arguments = std::string("sink_name=") + kVirtualSinkName + " rate=" + std::to_string(rate)
                                  + " channels=2 format=float32le sink_properties=\"device.description='" + kAggregateDeviceName + "' "
                                  + kPreviousSinkProperty + "='" + previous + "'\"";
    Reply loaded(c.loop);
    c.wait(pulse().context_load_module(c.context, "module-null-sink", arguments.c_str(), &onIndex, &loaded));
    if (loaded.index == PA_INVALID_INDEX)
        return fail("Computer Audio could not create its virtual output on the sound server (" + c.lastError() + ").");
    virtualSink.module = loaded.index;
    virtualSink.name = kVirtualSinkName;
    virtualSink.previous = previous;
    // The sink's own index is looked up by its owning module, because loading only returns the
    // module index.
    for (const auto& sink : listSinks(c))
        if (sink.module == loaded.index)
            virtualSink.index = sink.index;
    if (virtualSink.index == PA_INVALID_INDEX)
        return fail("Computer Audio could not create its virtual output on the sound server (it did not appear).");

    // Applications play into the virtual output from now on, new ones too.
    if (! setDefaultSink(c, kVirtualSinkName))
        return fail("Computer Audio could not make its virtual output the default output (" + c.lastError() + ").");
    moveStreams(c, virtualSink.index, PA_INVALID_INDEX);

    const pa_sample_spec format { PA_SAMPLE_FLOAT32NE, rate, 2 };
    pa_channel_map map;
    pulse().channel_map_init_stereo(&map);
    pa_buffer_attr attributes {};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // One fragment holds one block of stereo float. For example, 256 frames gives 256 × 2 × 4 =
    // 2048 bytes.
    attributes.fragsize = static_cast<std::uint32_t>(std::max(32, blockSize)) * 2u * sizeof(float);
    keepAlive = pulse().stream_new(c.context, "Computer Audio clock", &format, &map);
    if (keepAlive == nullptr)
        return fail("Computer Audio stream could not start (" + c.lastError() + ").");
    pulse().stream_set_state_callback(keepAlive, &Impl::onStreamState, this);
    pulse().stream_set_write_callback(keepAlive, &Impl::onWriteSilence, this);
    // A short buffer: it starts at once and costs little.
    pa_buffer_attr silence {};
    silence.maxlength = static_cast<std::uint32_t>(-1);
    // The silence stream targets four fragments and asks for refills one fragment at a time.
    silence.tlength = attributes.fragsize * 4;
    silence.prebuf = static_cast<std::uint32_t>(-1);
    silence.minreq = attributes.fragsize;
    // PA_STREAM_DONT_MOVE keeps the server from moving this stream off the virtual output.
    if (pulse().stream_connect_playback(keepAlive, kVirtualSinkName, &silence,
                                   static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY), nullptr, nullptr)
        < 0)
        return fail("Computer Audio stream could not start (" + c.lastError() + ").");
    for (;;)
    {
        const auto state = pulse().stream_get_state(keepAlive);
        if (state == PA_STREAM_READY)
            break;
        if (! PA_STREAM_IS_GOOD(state))
            return fail("Computer Audio stream could not start (" + c.lastError() + ").");
        pulse().threaded_mainloop_wait(c.loop);
    }

    // The ring is activated before recording starts, so the first capture callbacks are already
    // stored.
    ring.reset(rate, outputRate, blockSize);
    ring.setActive(true);
    stream = pulse().stream_new(c.context, "Computer Audio", &format, &map);
    if (stream == nullptr)
        return fail("Computer Audio stream could not start (" + c.lastError() + ").");
    pulse().stream_set_state_callback(stream, &Impl::onStreamState, this);
    pulse().stream_set_read_callback(stream, &Impl::onRead, this);
    const std::string monitor = std::string(kVirtualSinkName) + ".monitor";
    // Recording uses the virtual output's monitor source, with fragments of one block.
    if (pulse().stream_connect_record(stream, monitor.c_str(), &attributes,
                                 static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE))
        < 0)
        return fail("Computer Audio stream could not start (" + c.lastError() + ").");
    for (;;)
    {
        const auto state = pulse().stream_get_state(stream);
        if (state == PA_STREAM_READY)
            break;
        if (! PA_STREAM_IS_GOOD(state))
            return fail("Computer Audio stream could not start (" + c.lastError() + ").");
        pulse().threaded_mainloop_wait(c.loop);
    }
    // The virtual output started with its longest block (2 s of silence before
    // the first capture); a suspend and resume restarts it at the streams' latency.
    for (const int suspend : { 1, 0 })
    {
        Reply reply(c.loop);
        c.wait(pulse().context_suspend_sink_by_index(c.context, virtualSink.index, suspend, &onSuccess, &reply));
    }
    pulse().threaded_mainloop_unlock(c.loop);
    return true;
}

void ComputerAudioCapture::Impl::stopOnServer()
{
    // Deactivating first makes the reader return silence and makes onRead stop writing at once.
    ring.setActive(false);
    auto& c = connection;
    if (c.loop == nullptr)
        return;
    pulse().threaded_mainloop_lock(c.loop);
    for (auto* s : { &stream, &keepAlive })
    {
        if (*s == nullptr)
            continue;
        // Callbacks are removed before disconnecting, so none can reach this Impl once the stream
        // is gone.
        pulse().stream_set_read_callback(*s, nullptr, nullptr);
        pulse().stream_set_write_callback(*s, nullptr, nullptr);
        pulse().stream_set_state_callback(*s, nullptr, nullptr);
        pulse().stream_disconnect(*s);
        pulse().stream_unref(*s);
        *s = nullptr;
    }
    // The user's output is handed back only while the connection still works. Otherwise
    // virtualSink is just forgotten, and the next start finds the leftover output by name.
    if (virtualSink.module != PA_INVALID_INDEX && c.good())
        releaseVirtualSink(c, virtualSink);
    virtualSink = { PA_INVALID_INDEX, PA_INVALID_INDEX, {}, {} };
    pulse().threaded_mainloop_unlock(c.loop);
    c.close();
}

// ---------------------------------------------------------------------------
// Capture

ComputerAudioCapture::ComputerAudioCapture() : impl(std::make_unique<Impl>()) {}

// The destructor tears down the server state and clears the ring.
ComputerAudioCapture::~ComputerAudioCapture() { stop(); }

bool ComputerAudioCapture::start(double outputSampleRate, int blockSize, std::string& error)
{
    // While capture runs, a new start only changes the output rate and block size and cannot fail.
    // Otherwise any earlier state is stopped before a fresh start.
    blockSize = std::max(32, blockSize);
    if (impl->ring.isActive())
    {
        impl->ring.retarget(outputSampleRate, blockSize);
        return true;
    }
    stop();
    return impl->startOnServer(outputSampleRate, blockSize, error);
}

void ComputerAudioCapture::stop()
{
    impl->stopOnServer();
    impl->ring.clear();
}

// Opens and drops a throwaway connection; the reason is set only when it fails.
bool ComputerAudioCapture::isAvailable(std::string* reason)
{
    Connection connection;
    std::string error;
    const bool available = connection.open(error);
    if (reason != nullptr && ! available)
        *reason = error;
    return available;
}

// True for output device names containing "pulse" or "pipewire" in any case; such outputs would
// route processed audio back through the sound server.
bool ComputerAudioCapture::outputFeedsBack(const std::string& deviceName)
{
    std::string lower(deviceName);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return lower.find("pulse") != std::string::npos || lower.find("pipewire") != std::string::npos;
}

bool ComputerAudioCapture::readStereo(float* left, float* right, int n) noexcept { return impl->ring.readStereo(left, right, n); }

std::int64_t ComputerAudioCapture::callbackCounter() const noexcept { return impl->ring.callbackCounter(); }

bool ComputerAudioCapture::isActive() const noexcept { return impl->ring.isActive(); }

bool ComputerAudioCapture::isAggregateDeviceName(const std::string& name)
{
    return name == kAggregateDeviceName || name == kLegacyAggregateDeviceName;
}
} // namespace speaker
