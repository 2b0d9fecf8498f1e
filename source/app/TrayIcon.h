#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

namespace speaker
{
// The 32 × 32 two-way crossover icon: a fourth-order low-pass and high-pass
// pair. The template image draws both curves in black on transparent.
juce::Image makeTrayIcon(bool templateImage);

// True when a system tray (an XEmbed tray manager of the freedesktop system
// tray protocol) owns the tray selection of the default screen.
bool systemTrayAvailable();

// The icon in the system tray. X11 trays have no highlight, tooltip or
// notification of their own, so the icon draws its highlight itself and
// keeps its tooltip for JUCE's tooltip window.
class TrayIcon final : public juce::SystemTrayIconComponent, public juce::SettableTooltipClient
{
public:
    TrayIcon();
    ~TrayIcon() override;

    // Any click: the tray icon has no native menu here, so the owner shows one.
    std::function<void()> onClick;
    // The tray went away (its panel quit or crashed). The icon hides until a
    // tray takes its place, then docks there by itself; an icon made while
    // there is no tray waits the same way.
    std::function<void()> onTrayGone;

    bool isDocked() const noexcept { return docked; }

    void setTrayHighlight(bool on);
    bool isTrayHighlighted() const noexcept { return highlighted; }
    void setTrayTooltip(const juce::String& text);

    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

private:
    void watchDocking();
    void handleTrayEvents();
    void keepSizeHints();
    void dock();

    bool highlighted = false;
    bool docked = false;
    // Our own connection to the X server: it reports the icon window's docking
    // and property changes, which JUCE's connection keeps to itself.
    void* trayDisplay = nullptr;
    // X atoms (interned once): a new tray's announcement and the tray selection.
    unsigned long managerAtom = 0;
    unsigned long traySelectionAtom = 0;
    // The tray's socket holding the icon, and how often it was found too
    // narrow and told the size again.
    unsigned long socketWindow = 0;
    int narrowSocketRepairs = 0;
};
} // namespace speaker
