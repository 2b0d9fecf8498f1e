/*
 * Provides the native window shell around the web page views: a light LookAndFeel for the menu
 * bar, popup menus and tooltips, and DocumentWindow subclasses that differ in what closing does.
 * AppWindow asks the application to quit, and MainAppWindow hands close and minimise to its
 * callbacks. ModuleWindow stores its window state under its key before closing, and
 * AudioSettingsWindow only hides.
 */
#include "app/AppWindows.h"

namespace speaker
{
namespace
{
// ARGB colours shared by the menu bar, popup menus and tooltips.
const juce::Colour kText { 0xff1f2937 };
const juce::Colour kHairline { 0xffd5deeb };
const juce::Colour kAccent { 0xff2563eb };
const juce::Colour kHover { 0xffdde5f0 };
} // namespace

// The colour scheme is built from the window background, white panels, the hairline, the text
// colour and the accent. Popup menu and tooltip colours are then set explicitly to the same
// palette.
ShellLookAndFeel::ShellLookAndFeel()
    : juce::LookAndFeel_V4(juce::LookAndFeel_V4::ColourScheme(
        kWindowBackground, juce::Colours::white, juce::Colours::white, kHairline, kText, kAccent, juce::Colours::white,
        kAccent, kText))
{
    setColour(juce::PopupMenu::backgroundColourId, juce::Colours::white);
    setColour(juce::PopupMenu::textColourId, kText);
    setColour(juce::PopupMenu::headerTextColourId, kText);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, kAccent);
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
    setColour(juce::TooltipWindow::backgroundColourId, juce::Colours::white);
    setColour(juce::TooltipWindow::textColourId, kText);
    setColour(juce::TooltipWindow::outlineColourId, kHairline);
}

void ShellLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&)
{
    // Fills the bar with the window colour and draws a one-pixel hairline along the bottom row.
    g.fillAll(kWindowBackground);
    g.setColour(kHairline);
    g.fillRect(0, height - 1, width, 1);
}

void ShellLookAndFeel::drawMenuBarItem(juce::Graphics& g, int width, int height, int itemIndex, const juce::String& itemText,
                                       bool isMouseOverItem, bool isMenuOpen, bool, juce::MenuBarComponent& menuBar)
{
    // The hover or open highlight starts 2 px below the top and ends 3 px above the bottom (height
    // − 5), with corners of radius 4.
    if (isMenuOpen || isMouseOverItem)
    {
        g.setColour(kHover);
        g.fillRoundedRectangle(juce::Rectangle<float>(0.0f, 2.0f, (float) width, (float) height - 5.0f), 4.0f);
    }
    // A disabled bar draws its text at half opacity.
    g.setColour(menuBar.isEnabled() ? kText : kText.withAlpha(0.5f));
    g.setFont(getMenuBarFont(menuBar, itemIndex, itemText));
    // The text area stops one pixel short of the bottom so it stays clear of the hairline.
    g.drawFittedText(itemText, 0, 0, width, height - 1, juce::Justification::centred, 1);
}

AppWindow::AppWindow(const juce::String& title)
    : juce::DocumentWindow(title, kWindowBackground, juce::DocumentWindow::allButtons)
{
    setUsingNativeTitleBar(true);
    setOpaque(true);
}

void AppWindow::closeButtonPressed()
{
    // The quit request goes through the application object; nothing happens when there is no
    // instance.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

MainAppWindow::MainAppWindow(std::function<void()> close, std::function<void()> minimise)
    : AppWindow("Corvana"), onClose(std::move(close)), onMinimise(std::move(minimise))
{
}

void MainAppWindow::closeButtonPressed()
{
    // The base close is not called, so without a callback the close button does nothing.
    if (onClose)
        onClose();
}

void MainAppWindow::minimiseButtonPressed()
{
    if (onMinimise)
        onMinimise();
}

ModuleWindow::ModuleWindow(const juce::String& title, juce::String key, juce::PropertiesFile& s, juce::String kind,
                           std::unique_ptr<WebUIComponent> webView, std::function<void()> close)
    : juce::DocumentWindow(title, kWindowBackground, juce::DocumentWindow::allButtons),
      settingsKey(std::move(key)), settings(s), moduleKind(std::move(kind)), view(webView.get()),
      onClose(std::move(close))
{
    setUsingNativeTitleBar(true);
    setOpaque(true);
    // The raw view pointer is taken before ownership passes to the window, which then deletes the
    // component. getWebView relies on this pointer for the window's lifetime; false keeps the
    // window from resizing to the content.
    setContentOwned(webView.release(), false);
}

ModuleWindow::~ModuleWindow() = default;

void ModuleWindow::saveWindowState()
{
    settings.setValue(settingsKey, getWindowStateAsString());
}

void ModuleWindow::closeButtonPressed()
{
    // The state is saved before the callback runs, so it is stored whether the callback destroys
    // the window or keeps it.
    saveWindowState();
    if (onClose)
        onClose();
    else
        setVisible(false);
}

AudioSettingsWindow::AudioSettingsWindow(std::unique_ptr<WebUIComponent> webView)
    : juce::DocumentWindow("Audio Setup", kWindowBackground, juce::DocumentWindow::allButtons), view(webView.get())
{
    setUsingNativeTitleBar(true);
    setOpaque(true);
    setContentOwned(webView.release(), false);
    setResizable(true, false);
    // The window resizes between 600×520 and 1100×900 and opens at 760×520, the minimum height.
    setResizeLimits(600, 520, 1100, 900);
    centreWithSize(760, 520);
}

// Only hides, so the same window and view are reused each time Audio Setup is shown.
void AudioSettingsWindow::closeButtonPressed() { setVisible(false); }
} // namespace speaker
