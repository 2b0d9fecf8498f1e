/*
 * Reads a driver measurement from text. Each line becomes a row of numbers, long traces are
 * thinned to per-slice magnitude extremes, and rows with positive frequency are sorted into
 * frequency, magnitude and optional phase columns. readDriverFile opens and reads the file, and
 * parseDriverFileText runs traceNumericRows and then reduceTraceRows. Every failure comes back as
 * a message.
 */
#include "analyzer/DriverFile.h"

#include "model/AtomicFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace speaker
{
namespace
{
// A line split on '\n' also loses its trailing '\r' here.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n'; }

// Letters count as 10 to 35 in either case. Anything else gives 99, which is above every base
// used, so it is always rejected.
int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

// A word read the way the page's Number() reads it: decimal with an optional
// sign and exponent, or 0x, 0o and 0b integers without a sign.
std::optional<double> readNumber(std::string_view word)
{
    // A prefix needs a digit after it, so "0x" alone falls through to from_chars and fails. OR-ing
    // 0x20 folds 'X', 'O' and 'B' to lower case. "0x1F" gives 31, and "0b102" fails on the 2.
    if (word.size() > 2 && word[0] == '0')
    {
        const char p = static_cast<char>(word[1] | 0x20);
        const int base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 0;
        if (base != 0)
        {
            double value = 0.0;
            for (const char c : word.substr(2))
            {
                const int d = digitValue(c);
                if (d >= base)
                    return std::nullopt;
                value = value * base + d;
            }
            return value;
        }
    }
    // from_chars takes no leading '+', so it is stripped here; "+-5" is refused.
    if (! word.empty() && word[0] == '+')
    {
        word.remove_prefix(1);
        if (! word.empty() && word[0] == '-')
            return std::nullopt;
    }
    if (word == "Infinity" || word == "-Infinity")
        return std::nullopt; // not finite: the row is skipped
    double value = 0.0;
    // The whole word must parse, so "12dB" fails.
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}
} // namespace

std::vector<std::vector<double>> traceNumericRows(const std::string& text)
{
    std::vector<std::vector<double>> rows;
    // A byte-order mark is white space to the page's trim().
    std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    // The comparison uses <= so that the text after the last newline is read too.
    while (start <= text.size())
    {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        while (! line.empty() && isBlank(line.front()))
            line.remove_prefix(1);
        while (! line.empty() && isBlank(line.back()))
            line.remove_suffix(1);
        if (line.empty() || line[0] == '*' || line[0] == '#' || line[0] == ';')
            continue;
        std::vector<double> row;
        bool numeric = true;
        std::size_t i = 0;
        while (i < line.size())
        {
            // Commas, semicolons and white space all separate values, and a run of them counts
            // once: "100,,-3" gives two values.
            while (i < line.size() && (isBlank(line[i]) || line[i] == ',' || line[i] == ';'))
                ++i;
            std::size_t j = i;
            while (j < line.size() && ! (isBlank(line[j]) || line[j] == ',' || line[j] == ';'))
                ++j;
            if (j > i)
            {
                const auto value = readNumber(line.substr(i, j - i));
                // A bad word keeps its slot as 0 but marks the row, so a header such as "Freq dB"
                // is dropped whole.
                numeric = numeric && value && std::isfinite(*value);
                row.push_back(value.value_or(0.0));
            }
            i = j;
        }
        if (row.size() >= 2 && numeric)
            rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::vector<double>> reduceTraceRows(std::vector<std::vector<double>> rows)
{
    // A long trace is cut into kTraceBuckets slices of r rows each. Each slice keeps its lowest
    // and highest magnitude (column 1) in file order, the earliest on ties. With 10 rows and 4
    // buckets, r is 2.5 and the slices cover rows 0–1, 2–4, 5–6 and 7–9.
    if (rows.size() <= kTraceRowLimit)
        return rows;
    const double r = static_cast<double>(rows.size()) / static_cast<double>(kTraceBuckets);
    std::vector<std::vector<double>> out;
    std::size_t lastTaken = 0;
    for (std::size_t i = 0; i < kTraceBuckets; ++i)
    {
        const auto start = static_cast<std::size_t>(std::floor(static_cast<double>(i) * r));
        const auto end = std::min(rows.size(), std::max(start + 1, static_cast<std::size_t>(std::floor(static_cast<double>(i + 1) * r))));
        std::size_t lo = start;
        std::size_t hi = start;
        for (std::size_t k = start + 1; k < end; ++k)
        {
            if (rows[k][1] < rows[lo][1])
                lo = k;
            if (rows[k][1] > rows[hi][1])
                hi = k;
        }
        lastTaken = std::max(lo, hi);
        if (lo == hi)
            out.push_back(rows[lo]);
        else if (lo < hi)
        {
            out.push_back(rows[lo]);
            out.push_back(rows[hi]);
        }
        else
        {
            out.push_back(rows[hi]);
            out.push_back(rows[lo]);
        }
    }
    // The last row closes the list unless the last bucket already ended with it.
    if (lastTaken + 1 != rows.size())
        out.push_back(rows.back());
    return out;
}

std::optional<DriverFile> parseDriverFileText(const std::string& text, std::string& error)
{
    // Thinning runs before the positive-frequency filter, so rows at zero or negative frequency
    // still take slots.
    auto rows = reduceTraceRows(traceNumericRows(text));
    if (rows.size() < 2)
    {
        error = "The trace file must contain at least two numeric rows.";
        return std::nullopt;
    }
    std::vector<std::vector<double>> positive;
    for (auto& row : rows)
        if (row[0] > 0.0)
            positive.push_back(std::move(row));
    // stable_sort keeps rows with equal frequency in file order.
    std::stable_sort(positive.begin(), positive.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
    if (positive.size() < 2)
    {
        error = "A frequency trace needs at least two positive frequency rows.";
        return std::nullopt;
    }
    DriverFile file;
    // Phase is kept only when every positive row has a third value; one short row empties the
    // whole column.
    const bool phase = std::all_of(positive.begin(), positive.end(), [](const auto& row) { return row.size() > 2; });
    for (const auto& row : positive)
    {
        file.frequenciesHz.push_back(row[0]);
        file.magnitudeDb.push_back(row[1]);
        if (phase)
            file.phaseDegrees.push_back(row[2]);
    }
    return file;
}

std::optional<DriverFile> readDriverFile(const juce::File& file, const std::string& shownName, std::string& error)
{
    FileFailure failure = FileFailure::none;
    int errorNumber = 0;
    auto stream = openRegularFile(file, kMaxDriverFileBytes, failure, errorNumber);
    std::string reason;
    if (stream == nullptr)
        reason = failure == FileFailure::missing ? "The file does not exist."
               : failure == FileFailure::folder || failure == FileFailure::notRegularFile ? "It is not a regular file."
               : failure == FileFailure::tooLarge ? "It is larger than 32 MB."
                                                   : "It could not be read: " + systemErrorText(errorNumber) + ".";
    std::string text;
    if (stream != nullptr)
    {
        juce::MemoryBlock bytes;
        stream->readIntoMemoryBlock(bytes);
        if (readFailed(*stream))
            reason = "It could not be read.";
        else
            text.assign(static_cast<const char*>(bytes.getData()), bytes.getSize());
    }
    // Parsing runs only after a clean read. Its error lands in reason, and shownName prefixes
    // every message.
    if (reason.empty())
        if (auto parsed = parseDriverFileText(text, reason))
            return parsed;
    error = shownName + ": " + reason;
    return std::nullopt;
}
} // namespace speaker
