#pragma once

#include "app/WindowManager.h"
#include "ui/UiTestSupport.h"

namespace speaker::test
{
// A settings file of its own in a temporary folder.
class TemporarySettings
{
public:
    TemporarySettings()
    {
        folder.createDirectory();
        reopen();
    }

    ~TemporarySettings()
    {
        settings.reset();
        folder.deleteRecursively();
    }

    juce::PropertiesFile& operator*() { return *settings; }
    juce::PropertiesFile* operator->() { return settings.get(); }

    // Writes the file and reads it back, as the next start would.
    void reopen()
    {
        if (settings != nullptr)
            settings->save();
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = -1;
        settings = std::make_unique<juce::PropertiesFile>(folder.getChildFile("Corvana.settings"), options);
    }

    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getNonexistentChildFile("corvana-windows", {}, false);

private:
    std::unique_ptr<juce::PropertiesFile> settings;
};

// A window manager without web views on the test engine; the pages that a
// test needs connect over their sockets.
class WindowManagerTest : public BridgeTest
{
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        std::string error;
        ASSERT_TRUE(engine->resetProject("stereo", { 2, 2 }, error)) << error;
    }

    void TearDown() override
    {
        windows.reset();
        pumpFor(20);
        BridgeTest::TearDown();
    }

    WindowManager& open()
    {
        windows = std::make_unique<WindowManager>(*engine, *settings, WindowManager::Options { false });
        return *windows;
    }

    void close()
    {
        windows.reset();
        pumpFor(20);
    }

    std::unique_ptr<PageSocket> connect(WebUIComponent& view)
    {
        auto page = std::make_unique<PageSocket>(BridgeServer::instance().bridgePath(view.getBridge().getWindowId()));
        const auto id = view.getBridge().getWindowId();
        EXPECT_TRUE(pumpUntil([&] { return BridgeServer::instance().connectionCount(id) == 1; }));
        return page;
    }

    // The area module windows are kept within on this display.
    static juce::Rectangle<int> available()
    {
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.reduced(24);
    }

    TemporarySettings settings;
    std::unique_ptr<WindowManager> windows;
};
} // namespace speaker::test
