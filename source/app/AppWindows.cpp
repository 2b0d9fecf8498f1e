#include "app/AppWindows.h"

namespace speaker
{
AppWindow::AppWindow(const juce::String& title)
    : juce::DocumentWindow(title, kWindowBackground, juce::DocumentWindow::allButtons)
{
    setUsingNativeTitleBar(true);
    setOpaque(true);
}

void AppWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

MainAppWindow::MainAppWindow(std::function<void()> close, std::function<void()> minimise)
    : AppWindow("Corvana"), onClose(std::move(close)), onMinimise(std::move(minimise))
{
}

void MainAppWindow::closeButtonPressed()
{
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
    setContentOwned(webView.release(), false);
}

ModuleWindow::~ModuleWindow() = default;

void ModuleWindow::saveWindowState()
{
    settings.setValue(settingsKey, getWindowStateAsString());
}

void ModuleWindow::closeButtonPressed()
{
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
    setResizeLimits(600, 520, 1100, 900);
    centreWithSize(760, 520);
}

void AudioSettingsWindow::closeButtonPressed() { setVisible(false); }
} // namespace speaker
