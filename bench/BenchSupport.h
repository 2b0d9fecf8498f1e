#pragma once

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

// Uniform noise in [-0.5, 0.5): the taps and input of the FIR cases.
inline std::vector<float> noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(rng);
    return v;
}

// Callback times by position in a repeating work pattern: the median of each
// position (a preempted run counts for nothing), their mean, and the worst one.
struct CallbackPattern
{
    double mean = 0.0;
    double worst = 0.0;
};

inline CallbackPattern medianPattern(std::vector<std::vector<double>>& times)
{
    CallbackPattern figures;
    double sum = 0.0;
    for (auto& t : times)
    {
        if (t.empty())
            continue;
        std::nth_element(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(t.size() / 2), t.end());
        const double median = t[t.size() / 2];
        figures.worst = std::max(figures.worst, median);
        sum += median;
    }
    figures.mean = times.empty() ? 0.0 : sum / static_cast<double>(times.size());
    return figures;
}
