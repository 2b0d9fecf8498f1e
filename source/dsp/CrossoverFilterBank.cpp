/*
 * Implements crossover filters built on three classes. The Butterworth and Linkwitz-Riley banks
 * hold one filter object per supported order and dispatch every call on the selected order. The
 * crossover bank runs one of four filter types on the audio thread while other threads change its
 * settings. Writers call setParams or setBypassed under a mutex, and these publish the
 * configuration as atomic fields guarded by an even/odd sequence counter that processBlock reads
 * at the start of each block. A new design goes into the spare of two paths and is crossfaded in
 * over fadeSamples. A bypass change ramps a dry/wet mix over the same length, and a change
 * arriving mid-crossfade is queued.
 */
#include "dsp/CrossoverFilterBank.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Relative comparison within 2^-52 of the larger magnitude, so values differing only by rounding
// compare equal; for example, 1000 and 1000 + 1e-13 differ by less than 2.2e-13. Exact equality
// also covers equal infinities, while NaN never compares equal.
bool nearlyEqual(double a, double b) noexcept
{
    if (a == b)
        return true;
    constexpr double tolerance = 0x1p-52;
    return std::fabs(a - b) <= tolerance * std::max(std::fabs(a), std::fabs(b));
}

// memmove rather than memcpy, so distinct but overlapping buffers still copy correctly; identical
// buffers need nothing.
void copyUnlessInPlace(const float* in, float* out, unsigned numSamples) noexcept
{
    if (in != out && numSamples > 0)
        std::memmove(out, in, numSamples * sizeof(float));
}

// Appends the sections in index order 0 to numSections - 1.
template <typename Filter>
void appendSectionsOf(const Filter& filter, CrossoverCascadeCoefficients& out) noexcept
{
    for (int i = 0; i < Filter::numSections; ++i)
        out.add(filter.sectionCoefficients(i));
}

// All of the pair's first filter's sections come before any of the second's.
template <typename Pair>
void appendPair(const Pair& pair, CrossoverCascadeCoefficients& out) noexcept
{
    appendSectionsOf(pair.first(), out);
    appendSectionsOf(pair.second(), out);
}
} // namespace

// `bypassed` is deliberately not compared, so a bypass-only change never counts as a new filter
// configuration.
bool CrossoverFilterConfiguration::operator==(const CrossoverFilterConfiguration& other) const noexcept
{
    return type == other.type && order == other.order && nearlyEqual(frequencyHz, other.frequencyHz)
        && nearlyEqual(q, other.q);
}

// ---------------------------------------------------------------------------

template <bool IsHighPass>
CrossoverButterworthBank<IsHighPass>::CrossoverButterworthBank(double sampleRate) noexcept
    : rate(sampleRate),
      cutoffHz(0.5 * sampleRate),
      unusable(! IirDesign::isUsableRate(sampleRate)),
      orderOne(sampleRate),
      orderTwo(sampleRate),
      orderThree(sampleRate),
      orderFour(sampleRate),
      orderFive(sampleRate),
      orderSix(sampleRate),
      orderSeven(sampleRate),
      orderEight(sampleRate)
{
    // Designs the default order at half the rate; applyToSelected then clamps that cutoff down to
    // maximumFrequencyRatio * rate.
    if (! unusable)
        applyToSelected();
}

template <bool IsHighPass>
bool CrossoverButterworthBank<IsHighPass>::configure(int order, double frequencyHz) noexcept
{
    // A non-finite frequency is refused before anything changes. The order is clamped to 1..8, so
    // 0 selects order one and 12 selects order eight.
    if (unusable || ! std::isfinite(frequencyHz))
        return false;
    selectedOrder = std::clamp(order, 1, 8);
    cutoffHz = frequencyHz;
    return applyToSelected();
}

template <bool IsHighPass>
bool CrossoverButterworthBank<IsHighPass>::applyToSelected() noexcept
{
    if (unusable || ! std::isfinite(cutoffHz))
        return false;
    // The clamped value is stored back into cutoffHz; for example, a 0.2 Hz request becomes 1 Hz.
    cutoffHz = std::clamp(cutoffHz, 1.0, IirDesign::maximumFrequencyRatio * rate);
    switch (selectedOrder)
    {
        case 1: return orderOne.setParams(cutoffHz);
        case 2: return orderTwo.setParams(cutoffHz);
        case 3: return orderThree.setParams(cutoffHz);
        case 4: return orderFour.setParams(cutoffHz);
        case 5: return orderFive.setParams(cutoffHz);
        case 6: return orderSix.setParams(cutoffHz);
        case 7: return orderSeven.setParams(cutoffHz);
        case 8: return orderEight.setParams(cutoffHz);
        default: return false;
    }
}

template <bool IsHighPass>
float CrossoverButterworthBank<IsHighPass>::processSample(float x) noexcept
{
    // An unusable rate outputs silence instead of touching any filter.
    if (unusable)
        return 0.0f;
    switch (selectedOrder)
    {
        case 1: return orderOne.processSample(x);
        case 2: return orderTwo.processSample(x);
        case 3: return orderThree.processSample(x);
        case 4: return orderFour.processSample(x);
        case 5: return orderFive.processSample(x);
        case 6: return orderSix.processSample(x);
        case 7: return orderSeven.processSample(x);
        case 8: return orderEight.processSample(x);
        default: return 0.0f;
    }
}

template <bool IsHighPass>
void CrossoverButterworthBank<IsHighPass>::processBlock(const float* in, float* out, unsigned numSamples) noexcept
{
    // Mapping an unusable bank to 0 sends it to the default case, which writes zeros.
    switch (unusable ? 0 : selectedOrder)
    {
        case 1: orderOne.processBlock(in, out, numSamples); return;
        case 2: orderTwo.processBlock(in, out, numSamples); return;
        case 3: orderThree.processBlock(in, out, numSamples); return;
        case 4: orderFour.processBlock(in, out, numSamples); return;
        case 5: orderFive.processBlock(in, out, numSamples); return;
        case 6: orderSix.processBlock(in, out, numSamples); return;
        case 7: orderSeven.processBlock(in, out, numSamples); return;
        case 8: orderEight.processBlock(in, out, numSamples); return;
        default: std::fill(out, out + numSamples, 0.0f); return;
    }
}

template <bool IsHighPass>
void CrossoverButterworthBank<IsHighPass>::reset() noexcept
{
    // Clears all eight filters, whereas resetSelected clears only the filter the current order
    // uses.
    orderOne.reset();
    orderTwo.reset();
    orderThree.reset();
    orderFour.reset();
    orderFive.reset();
    orderSix.reset();
    orderSeven.reset();
    orderEight.reset();
}

template <bool IsHighPass>
void CrossoverButterworthBank<IsHighPass>::resetSelected() noexcept
{
    switch (selectedOrder)
    {
        case 1: orderOne.reset(); break;
        case 2: orderTwo.reset(); break;
        case 3: orderThree.reset(); break;
        case 4: orderFour.reset(); break;
        case 5: orderFive.reset(); break;
        case 6: orderSix.reset(); break;
        case 7: orderSeven.reset(); break;
        case 8: orderEight.reset(); break;
        default: break;
    }
}

template <bool IsHighPass>
void CrossoverButterworthBank<IsHighPass>::appendCoefficients(CrossoverCascadeCoefficients& out) const noexcept
{
    // An unusable bank reports a single silence section, which matches the zeros that processBlock
    // writes.
    if (unusable)
    {
        out.add(BiquadCoefficients::silence());
        return;
    }
    switch (selectedOrder)
    {
        // Order one is a single filter with one coefficient set; every higher order appends each
        // of its sections.
        case 1: out.add(orderOne.coefficients()); break;
        case 2: appendSectionsOf(orderTwo, out); break;
        case 3: appendSectionsOf(orderThree, out); break;
        case 4: appendSectionsOf(orderFour, out); break;
        case 5: appendSectionsOf(orderFive, out); break;
        case 6: appendSectionsOf(orderSix, out); break;
        case 7: appendSectionsOf(orderSeven, out); break;
        case 8: appendSectionsOf(orderEight, out); break;
        default: break;
    }
}

// ---------------------------------------------------------------------------

template <bool IsHighPass>
CrossoverLinkwitzBank<IsHighPass>::CrossoverLinkwitzBank(double sampleRate) noexcept
    : rate(sampleRate),
      cutoffHz(0.5 * sampleRate),
      unusable(! IirDesign::isUsableRate(sampleRate)),
      orderTwoA(sampleRate),
      orderTwoB(sampleRate),
      orderFourA(sampleRate),
      orderFourB(sampleRate),
      orderSix(sampleRate),
      orderEight(sampleRate)
{
    // Takes the same path as a later configure call, with the default order and a cutoff of half
    // the rate, which clampFrequency brings into range.
    if (! unusable)
        configure(selectedOrder, cutoffHz);
}

template <bool IsHighPass>
int CrossoverLinkwitzBank<IsHighPass>::normaliseOrder(int order) noexcept
{
    // Rounds up to the next even order. Anything at or below 2, including zero or negatives,
    // becomes 2, and anything above 6 becomes 8; for example, 3 gives 4, 5 gives 6 and 9 gives 8.
    if (order <= 2)
        return 2;
    if (order <= 4)
        return 4;
    if (order <= 6)
        return 6;
    return 8;
}

template <bool IsHighPass>
bool CrossoverLinkwitzBank<IsHighPass>::configure(int order, double frequencyHz) noexcept
{
    if (unusable || ! std::isfinite(frequencyHz))
        return false;
    // Unlike the Butterworth bank, selectedOrder and cutoffHz change only after the design
    // succeeds.
    const double f = IirDesign::clampFrequency(frequencyHz, rate);
    const int n = normaliseOrder(order);
    bool ok = false;
    switch (n)
    {
        case 2:
        {
            // Both halves are designed on copies and written back together only if both succeed,
            // so a failure in the second half leaves the first half unchanged rather than
            // half-updated.
            auto a = orderTwoA;
            auto b = orderTwoB;
            ok = a.setParams(f) && b.setParams(f);
            if (ok)
            {
                orderTwoA = a;
                orderTwoB = b;
            }
            break;
        }
        case 4:
        {
            auto a = orderFourA;
            auto b = orderFourB;
            ok = a.setParams(f) && b.setParams(f);
            if (ok)
            {
                orderFourA = a;
                orderFourB = b;
            }
            break;
        }
        case 6: ok = orderSix.setParams(f); break;
        default: ok = orderEight.setParams(f); break;
    }
    if (! ok)
        return false;
    selectedOrder = n;
    cutoffHz = f;
    return true;
}

template <bool IsHighPass>
float CrossoverLinkwitzBank<IsHighPass>::processSample(float x) noexcept
{
    if (unusable)
        return 0.0f;
    switch (selectedOrder)
    {
        // Orders 2 and 4 feed A's output into B for every sample.
        case 2: return orderTwoB.processSample(orderTwoA.processSample(x));
        case 4: return orderFourB.processSample(orderFourA.processSample(x));
        case 6: return orderSix.processSample(x);
        default: return orderEight.processSample(x);
    }
}

template <bool IsHighPass>
void CrossoverLinkwitzBank<IsHighPass>::processBlock(const float* in, float* out, unsigned numSamples) noexcept
{
    if (unusable)
    {
        std::fill(out, out + numSamples, 0.0f);
        return;
    }
    // The sections share the bank's rate, so none of them is unusable here.
    switch (selectedOrder)
    {
        case 2:
        {
            // Both sections' running states go to processBiquadCascade, which runs them as one
            // cascade over the block in A-then-B order.
            BiquadSection* const cascade[] = { orderTwoA.runningSection(), orderTwoB.runningSection() };
            processBiquadCascade(cascade, 2, in, out, numSamples);
            return;
        }
        case 4:
        {
            // orderFourA fills cascade[0] and orderFourB fills cascade[1], so the two-slot array
            // relies on each contributing exactly one section.
            BiquadSection* cascade[2];
            orderFourA.appendSections(cascade);
            orderFourB.appendSections(cascade + 1);
            processBiquadCascade(cascade, 2, in, out, numSamples);
            return;
        }
        case 6: orderSix.processBlock(in, out, numSamples); return;
        default: orderEight.processBlock(in, out, numSamples); return;
    }
}

template <bool IsHighPass>
void CrossoverLinkwitzBank<IsHighPass>::reset() noexcept
{
    orderTwoA.reset();
    orderTwoB.reset();
    orderFourA.reset();
    orderFourB.reset();
    orderSix.reset();
    orderEight.reset();
}

template <bool IsHighPass>
void CrossoverLinkwitzBank<IsHighPass>::resetSelected() noexcept
{
    // Orders 2 and 4 clear both of their halves, because both run in series.
    switch (selectedOrder)
    {
        case 2:
            orderTwoA.reset();
            orderTwoB.reset();
            break;
        case 4:
            orderFourA.reset();
            orderFourB.reset();
            break;
        case 6: orderSix.reset(); break;
        default: orderEight.reset(); break;
    }
}

template <bool IsHighPass>
void CrossoverLinkwitzBank<IsHighPass>::appendCoefficients(CrossoverCascadeCoefficients& out) const noexcept
{
    if (unusable)
    {
        out.add(BiquadCoefficients::silence());
        return;
    }
    switch (selectedOrder)
    {
        // Coefficients are listed in processing order: A before B for orders 2 and 4, and the
        // pair's first filter before its second for orders 6 and 8.
        case 2:
            out.add(orderTwoA.coefficients());
            out.add(orderTwoB.coefficients());
            break;
        case 4:
            appendSectionsOf(orderFourA, out);
            appendSectionsOf(orderFourB, out);
            break;
        case 6: appendPair(orderSix, out); break;
        default: appendPair(orderEight, out); break;
    }
}

// ---------------------------------------------------------------------------

template <bool IsHighPass>
CrossoverFilterBank<IsHighPass>::FilterPath::FilterPath(double sampleRate) noexcept
    : firstOrder(sampleRate), secondOrder(sampleRate), butterworth(sampleRate), linkwitz(sampleRate)
{
}

template <bool IsHighPass>
bool CrossoverFilterBank<IsHighPass>::FilterPath::design(const Configuration& c) noexcept
{
    // `configuration` changes only when the chosen filter accepts the design, so a failure leaves
    // the path describing what it already runs. The other types' filters keep their old settings.
    bool ok = false;
    switch (c.type)
    {
        case Type::firstOrder: ok = firstOrder.setParams(c.frequencyHz); break;
        case Type::secondOrder: ok = secondOrder.setParams(c.frequencyHz, c.q); break;
        case Type::butterworth:
        {
            // Butterworth gets its order clamped to 1..8 and its frequency clamped against its own
            // rate here, whereas the Linkwitz-Riley bank normalises and clamps inside its own
            // configure.
            const double pathRate = butterworth.getSampleRate();
            ok = butterworth.configure(std::clamp(static_cast<int>(c.order), 1, 8),
                                       IirDesign::clampFrequency(c.frequencyHz, pathRate));
            break;
        }
        case Type::linkwitzRiley: ok = linkwitz.configure(c.order, c.frequencyHz); break;
    }
    if (ok)
        configuration = c;
    return ok;
}

template <bool IsHighPass>
float CrossoverFilterBank<IsHighPass>::FilterPath::processSample(float x) noexcept
{
    switch (configuration.type)
    {
        case Type::firstOrder: return firstOrder.processSample(x);
        case Type::secondOrder: return secondOrder.processSample(x);
        case Type::butterworth: return butterworth.processSample(x);
        case Type::linkwitzRiley: return linkwitz.processSample(x);
    }
    // A type value outside the four enumerators produces silence.
    return 0.0f;
}

template <bool IsHighPass>
void CrossoverFilterBank<IsHighPass>::FilterPath::processBlock(const float* in, float* out, unsigned numSamples) noexcept
{
    switch (configuration.type)
    {
        case Type::firstOrder: firstOrder.processBlock(in, out, numSamples); return;
        case Type::secondOrder: secondOrder.processBlock(in, out, numSamples); return;
        case Type::butterworth: butterworth.processBlock(in, out, numSamples); return;
        case Type::linkwitzRiley: linkwitz.processBlock(in, out, numSamples); return;
    }
    // The same fallback as processSample: zeros for an unknown type.
    std::fill(out, out + numSamples, 0.0f);
}

template <bool IsHighPass>
void CrossoverFilterBank<IsHighPass>::FilterPath::reset() noexcept
{
    firstOrder.reset();
    secondOrder.reset();
    butterworth.reset();
    linkwitz.reset();
}

template <bool IsHighPass>
void CrossoverFilterBank<IsHighPass>::FilterPath::resetSelected() noexcept
{
    // Only the running filter is cleared; for the multi-order banks, that means only the selected
    // order's filters.
    switch (configuration.type)
    {
        case Type::firstOrder: firstOrder.reset(); break;
        case Type::secondOrder: secondOrder.reset(); break;
        case Type::butterworth: butterworth.resetSelected(); break;
        case Type::linkwitzRiley: linkwitz.resetSelected(); break;
    }
}

template <bool IsHighPass>
bool CrossoverFilterBank<IsHighPass>::FilterPath::sharesFilterWith(const Configuration& c) const noexcept
{
    // True when `c` would run on the same filter object this path runs now, so that object's state
    // carries over. That requires the same type and, for the multi-order banks, the same
    // normalised order. First- and second-order types have one object each, so a frequency or q
    // change alone still shares; a Butterworth request of order 9 shares with a current order 8,
    // since 9 clamps to 8.
    if (c.type != configuration.type)
        return false;
    if (c.type == Type::butterworth)
        return std::clamp(static_cast<int>(c.order), 1, 8) == butterworth.getOrder();
    if (c.type == Type::linkwitzRiley)
        return decltype(linkwitz)::normaliseOrder(c.order) == linkwitz.getOrder();
    return true;
}

template <bool IsHighPass>
CrossoverCascadeCoefficients CrossoverFilterBank<IsHighPass>::FilterPath::coefficients() const noexcept
{
    // Only the configured type's coefficients are reported.
    CrossoverCascadeCoefficients out;
    switch (configuration.type)
    {
        case Type::firstOrder: out.add(firstOrder.coefficients()); break;
        case Type::secondOrder: out.add(secondOrder.coefficients()); break;
        case Type::butterworth: butterworth.appendCoefficients(out); break;
        case Type::linkwitzRiley: linkwitz.appendCoefficients(out); break;
    }
    return out;
}

// ---------------------------------------------------------------------------

template <bool IsHighPass>
CrossoverFilterBank<IsHighPass>::CrossoverFilterBank(double sampleRate)
    : rate(sampleRate),
      usable(IirDesign::isUsableRate(sampleRate)),
      fadeSamples(IirDesign::crossfadeSamples(usable ? sampleRate : 0.0)),
      paths { FilterPath(sampleRate), FilterPath(sampleRate) }
{
    static_assert(std::atomic<double>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free,
                  "the audio thread reads the published configuration without locks");

    // With a usable rate, both paths start from the same design so the first crossfade copies a
    // designed path. With an unusable rate nothing is designed, and processBlock then passes audio
    // through.
    Configuration initial;
    if (usable)
    {
        initial.frequencyHz = IirDesign::clampFrequency(initial.frequencyHz, rate);
        paths[0].design(initial);
        paths[1] = paths[0];
    }
    activeConfig = targetConfig = queuedConfig = initial;
    publishedType.store(static_cast<std::uint8_t>(initial.type), std::memory_order_relaxed);
    publishedOrder.store(initial.order, std::memory_order_relaxed);
    publishedFrequencyHz.store(initial.frequencyHz, std::memory_order_relaxed);
    publishedQ.store(initial.q, std::memory_order_relaxed);
}

// Forces the order to what the type actually runs, so requests that produce the same filter
// compare equal. First-order is always 1, second-order always 2, Butterworth is clamped to 1..8,
// and Linkwitz-Riley is rounded up to even; for example, (linkwitzRiley, 3) becomes 4.
template <bool IsHighPass>
int CrossoverFilterBank<IsHighPass>::normaliseOrder(Type type, int order) noexcept
{
    switch (type)
    {
        case Type::firstOrder: return 1;
        case Type::secondOrder: return 2;
        case Type::butterworth: return std::clamp(order, 1, 8);
        case Type::linkwitzRiley: return CrossoverLinkwitzBank<IsHighPass>::normaliseOrder(order);
    }
    return order;
}

template <bool IsHighPass>
bool CrossoverFilterBank<IsHighPass>::setParams(Type type, int order, double frequencyHz, double q)
{
    // The mutex only orders writers against each other; processBlock and reset never take it.
    const std::lock_guard lock(writerLock);
    if (! usable || ! std::isfinite(frequencyHz) || ! std::isfinite(q))
        return false;
    // A type value past the last enumerator is refused.
    if (static_cast<std::uint8_t>(type) > static_cast<std::uint8_t>(Type::linkwitzRiley))
        return false;

    Configuration c;
    c.type = type;
    c.order = normaliseOrder(type, order);
    c.frequencyHz = IirDesign::clampFrequency(frequencyHz, rate);
    c.q = IirDesign::clampQ(q);
    // Compared with the last published configuration rather than the active one, so repeating a
    // request publishes nothing. The published bypass flag is carried over unchanged.
    const Configuration published = readPublishedRelaxed();
    if (! (c == published))
    {
        c.bypassed = published.bypassed;
        publishLocked(c);
    }
    return true;
}

template <bool IsHighPass>
void CrossoverFilterBank<IsHighPass>::setBypassed(bool shouldBeBypassed)
{
    const std::lock_guard lock(writerLock);
    // Publishing only on a real change keeps the sequence counter, and therefore the audio
    // thread's work, still when the flag is set repeatedly.
    Configuration c = readPublishedRelaxed();
    if (c.bypassed == shouldBeBypassed)
        return;
    c.bypassed = shouldBeBypassed;
    publishLocked(c);
}

template <bool IsHighPass>
CrossoverFilterConfiguration CrossoverFilterBank<IsHighPass>::readPublishedRelaxed() const noexcept
{
    // Relaxed loads are enough here because every caller holds writerLock, under which all stores
    // to these fields happen.
    Configuration c;
    c.type = static_cast<Type>(publishedType.load(std::memory_order_relaxed));
    c.order = publishedOrder.load(std::memory_order_relaxed);
    c.frequencyHz = publishedFrequencyHz.load(std::memory_order_relaxed);
    c.q = publishedQ.load(std::memory_order_relaxed);
    c.bypassed = publishedBypassed.load(std::memory_order_relaxed);
    return c;
}

template <bool IsHighPass>
CrossoverFilterConfiguration CrossoverFilterBank<IsHighPass>::publishedConfiguration() const noexcept
{
    // Writers hold the lock, so outside a write the fields are stable.
    const std::lock_guard lock(writerLock);
    return readPublishedRelaxed();
}

template <bool IsHighPass>
void CrossoverFilterBank<IsHighPass>::publishLocked(const Configuration& c) noexcept
{
    // Odd while writing. Each field store is a release so that a reader that
    // sees any new field also sees the odd count when it re-reads the counter.
    const std::int64_t s = sequence.load(std::memory_order_relaxed);
    sequence.store(s + 1, std::memory_order_relaxed);
    publishedType.store(static_cast<std::uint8_t>(c.type), std::memory_order_release);
    publishedOrder.store(c.order, std::memory_order_release);
    publishedFrequencyHz.store(c.frequencyHz, std::memory_order_release);
    publishedQ.store(c.q, std::memory_order_release);
    publishedBypassed.store(c.bypassed, std::memory_order_release);
    // Back to even. A reader whose first and second loads of the counter both return s + 2 has
    // read only the new fields.
    sequence.store(s + 2, std::memory_order_release);
}

template <bool IsHighPass>
void CrossoverFilterBank<IsHighPass>::synchronizePublishedConfiguration() noexcept
{
    // Seqlock read: nothing to do while a write is in progress (odd count) or when this count was
    // already applied. For example, a count of 7 means a writer is mid-store, and a count of 6
    // with consumedSequence 6 returns at once.
    const std::int64_t before = sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0 || before == consumedSequence)
        return;

    Configuration c;
    c.type = static_cast<Type>(publishedType.load(std::memory_order_acquire));
    c.order = publishedOrder.load(std::memory_order_acquire);
    c.frequencyHz = publishedFrequencyHz.load(std::memory_order_acquire);
    c.q = publishedQ.load(std::memory_order_acquire);
    c.bypassed = publishedBypassed.load(std::memory_order_acquire);
    if (sequence.load(std::memory_order_acquire) != before)
        return; // raced a write; the next block retries
    // The count is recorded only after a clean read, so a torn read is simply retried on the next
    // block.
    consumedSequence = before;

    // Bypass is handled apart from the filter design because == ignores it; a change starts a mix
    // ramp from wherever the mix is now.
    if (c.bypassed != bypassed)
    {
        bypassed = c.bypassed;
        startBypassRamp();
    }

    // A crossfade is never interrupted. A configuration equal to the target cancels any queued
    // one, and anything else replaces the queue, so only the newest waits. For example, while
    // fading A to B, publishing C then D leaves D queued, whereas publishing B drops the queue.
    if (transitionRemaining != 0)
    {
        if (c == targetConfig)
            queued = false;
        else
        {
            queuedConfig = c;
            queued = true;
        }
    }
    else if (! (c == activeConfig))
    {
        startFilterTransition(c);
    }
}

template <bool IsHighPass>
void CrossoverFilterBank<IsHighPass>::startFilterTransition(const Configuration& c) noexcept
{
    // The spare path first becomes a full copy of the current one, so a filter the new
    // configuration shares continues from the current state.
    FilterPath& next = nextPath();
    next = currentPath();
    const bool shared = next.sharesFilterWith(c);
    // On a failed design no transition starts and activeConfig stays as it was; the publish still
    // counts as consumed.
    if (! next.design(c))
        return;
    // A filter the current path was not running holds states from whenever it
    // last ran; starting it from silence fades in cleanly.
    if (! shared)
        next.resetSelected();

    targetConfig = c;
    targetConfig.bypassed = false;
    transitionTotal = transitionRemaining = fadeSamples;
}

template <bool IsHighPass>
void CrossoverFilterBank<IsHighPass>::finishFilterTransition() noexcept
{
    // Flipping the index makes the faded-in path current, and the old path becomes the spare that
    // the next transition overwrites.
    currentIndex ^= 1u;
    activeConfig = targetConfig;
    if (queued)
    {
        queued = false;
        // A queued configuration equal to what just became active is dropped; otherwise a second
        // crossfade starts straight away.
        if (! (queuedConfig == activeConfig))
            startFilterTransition(queuedConfig);
    }
}

template <bool IsHighPass>
void CrossoverFilterBank<IsHighPass>::startBypassRamp() noexcept
{
    // Starting from the current mix lets a bypass reversal mid-ramp turn around without a jump. A
    // mix of 1 is fully filtered and 0 is fully dry.
    mixStart = mixCurrent;
    mixTarget = bypassed ? 0.0 : 1.0;
    mixTotal = mixRemaining = fadeSamples;
}

template <bool IsHighPass>
float CrossoverFilterBank<IsHighPass>::processSlowSample(float x) noexcept
{
    float y = currentPath().processSample(x);
    if (transitionRemaining != 0)
    {
        const float y2 = nextPath().processSample(x);
        // The new path's weight rises linearly and reaches exactly 1 on the last sample; with
        // transitionTotal 4 the weights are 0.25, 0.5, 0.75 and 1.
        const double w = static_cast<double>(transitionTotal - transitionRemaining + 1) / transitionTotal;
        y = static_cast<float>(y + (static_cast<double>(y2) - y) * w);
        // The last crossfade sample was entirely the new path's output, so swapping paths
        // afterwards leaves no step.
        if (--transitionRemaining == 0)
            finishFilterTransition();
    }

    if (mixRemaining != 0)
    {
        --mixRemaining;
        // The mix after this sample, snapping to the target at the end. Ramping from 1 to 0 with
        // mixTotal 4 gives 0.75, 0.5, 0.25 and then exactly 0.
        mixCurrent = mixRemaining == 0
            ? mixTarget
            : mixStart + (mixTarget - mixStart) * static_cast<double>(mixTotal - mixRemaining) / mixTotal;
        return static_cast<float>(x + (static_cast<double>(y) - x) * mixCurrent);
    }
    // Outside a ramp, bypass returns the input, but the filter was still run above so its state
    // stays current.
    return bypassed ? x : y;
}

template <bool IsHighPass>
void CrossoverFilterBank<IsHighPass>::processBlock(const float* in, float* out, unsigned numSamples) noexcept
{
    if (! usable)
    {
        // An unusable rate passes audio through untouched.
        copyUnlessInPlace(in, out, numSamples);
        return;
    }
    // Parameter changes are taken only at block boundaries.
    synchronizePublishedConfiguration();

    unsigned i = 0;
    // Samples go one at a time only while a crossfade or mix ramp runs, and the rest of the block
    // takes the block path. A finishing crossfade can start a queued one, which keeps this loop
    // going.
    for (; i < numSamples && (transitionRemaining != 0 || mixRemaining != 0); ++i)
        out[i] = processSlowSample(in[i]);
    if (i == numSamples)
        return;

    if (! bypassed)
    {
        // With no ramp and no bypass, the current path runs the remainder of the block in one
        // call.
        currentPath().processBlock(in + i, out + i, numSamples - i);
        return;
    }
    // Bypassed: the filter keeps running so that un-bypassing starts from a current state.
    FilterPath& path = currentPath();
    for (; i < numSamples; ++i)
    {
        const float x = in[i];
        path.processSample(x);
        out[i] = x;
    }
}

template <bool IsHighPass>
void CrossoverFilterBank<IsHighPass>::reset() noexcept
{
    if (! usable)
        return;
    // Any pending publish is applied first, so the reset jumps straight to the newest wanted
    // configuration with no crossfade: the queued one, else the crossfade target, else the active
    // one.
    synchronizePublishedConfiguration();

    Configuration newest = queued ? queuedConfig : (transitionRemaining != 0 ? targetConfig : activeConfig);
    newest.bypassed = false;
    FilterPath& current = currentPath();
    // If that design fails, the path keeps its last successful configuration and the bookkeeping
    // below is set to match it.
    if (! current.design(newest))
        newest = current.configuration;
    current.reset();
    // The spare becomes a copy, so both paths hold the same design and cleared states.
    nextPath() = current;

    activeConfig = targetConfig = queuedConfig = newest;
    queued = false;
    transitionTotal = transitionRemaining = 0;

    // Bypass snaps to the published flag with no ramp, and the mix is set to 0 when bypassed or 1
    // otherwise.
    bypassed = publishedBypassed.load(std::memory_order_acquire);
    mixCurrent = mixStart = mixTarget = bypassed ? 0.0 : 1.0;
    mixTotal = mixRemaining = 0;
}

template <bool IsHighPass>
CrossoverFilterConfiguration CrossoverFilterBank<IsHighPass>::activeConfiguration() const noexcept
{
    // activeConfig holds filter settings only and, during a crossfade, is still the outgoing one;
    // the bypass state the audio thread uses is merged in.
    Configuration c = activeConfig;
    c.bypassed = bypassed;
    return c;
}

// The member definitions exist only in this file, so both the high-pass and low-pass variants of
// each class are instantiated here.
template class CrossoverButterworthBank<true>;
template class CrossoverButterworthBank<false>;
template class CrossoverLinkwitzBank<true>;
template class CrossoverLinkwitzBank<false>;
template class CrossoverFilterBank<true>;
template class CrossoverFilterBank<false>;
