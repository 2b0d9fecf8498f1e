// Writes the reference filter responses used by the DSP tests and the page's
// response editor tests: write_filter_responses <folder>.

#include "dsp/filter_response_cases.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "Usage: write_filter_responses <folder>\n");
        return 2;
    }
    for (const auto& fixture : filter_responses::allFixtures())
    {
        const std::string path = std::string(argv[1]) + "/" + fixture.fileName;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << filter_responses::fixtureText(fixture);
        if (! out)
        {
            std::fprintf(stderr, "Could not write %s.\n", path.c_str());
            return 1;
        }
        std::printf("%s: %zu cases\n", path.c_str(), fixture.cases.size());
    }
    return 0;
}
