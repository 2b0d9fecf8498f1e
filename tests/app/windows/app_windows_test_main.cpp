// The window tests run on a display (xvfb-run in the test suite) with JUCE's
// GUI set up on the main thread.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace speaker::test
{
void ignoreXErrors();
}

int main(int argc, char** argv)
{
    speaker::test::ignoreXErrors();
    ::testing::InitGoogleTest(&argc, argv);
    const juce::ScopedJuceInitialiser_GUI gui;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    return RUN_ALL_TESTS();
}
