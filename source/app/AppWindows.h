#pragma once

#include "ui/WebUIComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace speaker
{
// The light window colour the page's own background continues.
inline const juce::Colour kWindowBackground { 0xffeef2f7 };

// The light look of the native parts (menu bar, menus) beside the page.
class ShellLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    ShellLookAndFeel();
    void drawMenuBarBackground(juce::Graphics&, int width, int height, bool isMouseOverBar, juce::MenuBarComponent&) override;
    void drawMenuBarItem(juce::Graphics&, int width, int height, int itemIndex, const juce::String& itemText,
                         bool isMouseOverItem, bool isMenuOpen, bool isMouseOverBar, juce::MenuBarComponent&) override;
};

// A top-level window whose close button asks the application to quit.
class AppWindow : public juce::DocumentWindow
{
public:
    explicit AppWindow(const juce::String& title);
    void closeButtonPressed() override;
};

// The main window: the menu bar above the page. Close and minimise go to the
// window manager, which decides between quitting, minimising and the tray.
class MainAppWindow final : public AppWindow
{
public:
    MainAppWindow(std::function<void()> onClose, std::function<void()> onMinimise);
    void closeButtonPressed() override;
    void minimiseButtonPressed() override;

private:
    std::function<void()> onClose;
    std::function<void()> onMinimise;
};

// A separate window for one page view. Closing keeps its place in the settings
// file, then calls its close callback, or hides it when there is none.
class ModuleWindow final : public juce::DocumentWindow
{
public:
    ModuleWindow(const juce::String& title, juce::String settingsKey, juce::PropertiesFile& settings,
                 juce::String moduleKind, std::unique_ptr<WebUIComponent> view, std::function<void()> onClose);
    ~ModuleWindow() override;

    void closeButtonPressed() override;
    void saveWindowState();

    const juce::String& getModuleKind() const noexcept { return moduleKind; }
    const juce::String& getSettingsKey() const noexcept { return settingsKey; }
    WebUIComponent& getWebView() noexcept { return *view; }

private:
    juce::String settingsKey;
    juce::PropertiesFile& settings;
    juce::String moduleKind;
    WebUIComponent* view;
    std::function<void()> onClose;
};

// Audio Setup: created once, only hidden afterwards.
class AudioSettingsWindow final : public juce::DocumentWindow
{
public:
    explicit AudioSettingsWindow(std::unique_ptr<WebUIComponent> view);
    void closeButtonPressed() override;
    WebUIComponent& getWebView() noexcept { return *view; }

private:
    WebUIComponent* view;
};
} // namespace speaker
