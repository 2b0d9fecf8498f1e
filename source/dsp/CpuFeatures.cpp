/*
 * Answers whether kernels may use AVX-512, AVX2, or AVX2 with FMA by combining the processor's
 * reported features with a cap read from the CORVANA_SIMD environment variable. AVX-512 needs no
 * cap at all, while AVX2 is refused only under the sse2 cap. On other architectures every answer
 * is false.
 */
#include "dsp/CpuFeatures.h"

#include <cstdlib>
#include <cstring>

namespace
{
enum class Cap
{
    none,
    avx2,
    sse2
};

Cap cap() noexcept
{
    // Read once, on the first call, through thread-safe static initialisation, so later changes to
    // the environment are ignored; an unknown value counts as no cap, like an unset one.
    static const Cap value = [] {
        const char* text = std::getenv("CORVANA_SIMD");
        if (text == nullptr)
            return Cap::none;
        if (std::strcmp(text, "avx2") == 0)
            return Cap::avx2;
        if (std::strcmp(text, "sse2") == 0)
            return Cap::sse2;
        return Cap::none;
    }();
    return value;
}
} // namespace

#if defined(__x86_64__) || defined(__i386__)
// __builtin_cpu_init: static initialisers may ask before libgcc's own constructor has run.
bool cpuAllowsAvx512() noexcept
{
    __builtin_cpu_init();
    return cap() == Cap::none && __builtin_cpu_supports("avx512f");
}

bool cpuAllowsAvx2() noexcept
{
    __builtin_cpu_init();
    return cap() != Cap::sse2 && __builtin_cpu_supports("avx2");
}

bool cpuAllowsAvx2Fma() noexcept
{
    return cpuAllowsAvx2() && __builtin_cpu_supports("fma");
}
#else
bool cpuAllowsAvx512() noexcept { return false; }
bool cpuAllowsAvx2() noexcept { return false; }
bool cpuAllowsAvx2Fma() noexcept { return false; }
#endif
