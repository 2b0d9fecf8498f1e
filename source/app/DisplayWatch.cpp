#include "app/DisplayWatch.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <utility>

namespace speaker
{
namespace
{
std::function<void()>& lastWordsSlot()
{
    static std::function<void()> lastWords;
    return lastWords;
}

int displayGone(Display*)
{
    // Once only: whatever runs here must not find the handler again.
    if (auto lastWords = std::exchange(lastWordsSlot(), nullptr))
        lastWords();
    // Not exit(): static destructors would stop threads that still use the display.
    std::_Exit(0);
}
} // namespace

void whenDisplayGoes(std::function<void()> lastWords)
{
    lastWordsSlot() = std::move(lastWords);
    // Replaces JUCE's handler, which only stops the message loop before Xlib
    // ends the process without its stop sequence.
    XSetIOErrorHandler(displayGone);
}
} // namespace speaker
