#include "app/TrayIcon.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>

namespace speaker
{
namespace
{
constexpr int kIconSize = 32;
constexpr int kRequestedSize = 24;

juce::Path crossoverCurve(bool highPass)
{
    juce::Path path;
    for (int i = 0; i < 64; ++i)
    {
        const double t = i / 63.0;
        const double f = std::pow(2.0, (t - 0.5) * 1.8);
        const double f4 = std::pow(f, 4.0);
        const double magnitude = (highPass ? f4 : 1.0) / std::sqrt(f4 * f4 + 1.0);
        const auto x = static_cast<float>(5.0 + 22.0 * t);
        const auto y = static_cast<float>(7.0 - 21.0 * std::log10(magnitude));
        if (i == 0)
            path.startNewSubPath(x, y);
        else
            path.lineTo(x, y);
    }
    return path;
}

juce::Image drawIcon(bool templateImage, bool highlighted)
{
    juce::Image image(juce::Image::ARGB, kIconSize, kIconSize, true);
    juce::Graphics g(image);
    const juce::PathStrokeType stroke(2.35f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    if (templateImage)
    {
        g.setColour(juce::Colours::black);
        g.strokePath(crossoverCurve(false), stroke);
        g.strokePath(crossoverCurve(true), stroke);
        return image;
    }
    const auto square = juce::Rectangle<float>(0.0f, 0.0f, kIconSize, kIconSize).reduced(1.0f);
    // A safety stop shows as an amber tile: the tray has no highlight of its own.
    g.setColour(highlighted ? juce::Colour(0xfffde68a) : juce::Colours::white);
    g.fillRoundedRectangle(square, 7.0f);
    g.setColour(highlighted ? juce::Colour(0xffd97706) : juce::Colour(0xffd5deeb));
    g.drawRoundedRectangle(square.reduced(0.5f), 7.0f, highlighted ? 2.0f : 1.0f);
    g.setColour(juce::Colour(0xff2563eb));
    g.strokePath(crossoverCurve(false), stroke);
    g.setColour(juce::Colour(0xffdc3545));
    g.strokePath(crossoverCurve(true), stroke);
    return image;
}

bool hasTraySize(Display* display, ::Window window)
{
    XSizeHints hints {};
    long supplied = 0;
    return XGetWMNormalHints(display, window, &hints, &supplied) != 0 && (hints.flags & PMinSize) != 0
           && hints.min_width >= kRequestedSize && hints.min_height >= kRequestedSize;
}

void requestTraySize(Display* display, ::Window window)
{
    if (auto* hints = XAllocSizeHints())
    {
        hints->flags = PMinSize | PBaseSize;
        hints->min_width = hints->base_width = kRequestedSize;
        hints->min_height = hints->base_height = kRequestedSize;
        XSetWMNormalHints(display, window, hints);
        XFree(hints);
    }
    XFlush(display);
}

// The selection a freedesktop system tray owns on the default screen.
Atom traySelection(Display* display)
{
    const auto name = "_NET_SYSTEM_TRAY_S" + juce::String(DefaultScreen(display));
    return XInternAtom(display, name.toRawUTF8(), False);
}

void askToBeMapped(Display* display, ::Window window)
{
    const Atom info = XInternAtom(display, "_XEMBED_INFO", False);
    const long versionAndFlags[2] = { 0, 1 }; // XEMBED_MAPPED
    XChangeProperty(display, window, info, info, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(versionAndFlags), 2);
    XFlush(display);
}
} // namespace

juce::Image makeTrayIcon(bool templateImage) { return drawIcon(templateImage, false); }

bool systemTrayAvailable()
{
    // A connection of our own: JUCE's display is internal to its windowing code.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const bool owned = XGetSelectionOwner(display, traySelection(display)) != None;
    XCloseDisplay(display);
    return owned;
}

TrayIcon::TrayIcon()
{
    setSize(kRequestedSize, kRequestedSize);
    addToDesktop(0);
    watchDocking();
    dock();
    setTrayTooltip("Corvana");
}

TrayIcon::~TrayIcon()
{
    if (auto* display = static_cast<Display*>(trayDisplay))
    {
        juce::LinuxEventLoop::unregisterFdCallback(ConnectionNumber(display));
        XCloseDisplay(display);
    }
}

void TrayIcon::dock()
{
    // With no tray, JUCE would show the icon on the desktop as a window of its
    // own: it waits, hidden, for a tray to announce itself.
    if (! systemTrayAvailable())
        return;
    // A new image sends the tray a request to dock the window.
    setIconImage(drawIcon(false, false), makeTrayIcon(true));
    keepSizeHints();
}

// Two faults leave the icon 1 px wide in trays built on XEmbed sockets:
// - Such a tray sizes an icon by the minimum size in its WM_NORMAL_HINTS. JUCE
//   rewrites that property on every change of the window's bounds, including
//   its first paint, and keeps only the position and size each time.
// - JUCE maps the icon window itself right after asking to be docked. When the
//   tray reparents the already mapped window, it takes the unmapping that
//   follows for the icon withdrawing itself, and shows it no wider than 1 px.
// So the icon states its minimum size again whenever it is lost, and once
// docked asks through _XEMBED_INFO to be mapped, which puts it back. Should the
// socket still come out narrower than the icon (a tray that read the hints in
// between), stating the size again makes it read them anew.
// When the tray goes away, the X server hands the icon back to the desktop;
// it hides there and docks again in the next tray that announces itself.
void TrayIcon::watchDocking()
{
    auto* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    trayDisplay = display;
    managerAtom = XInternAtom(display, "MANAGER", False);
    traySelectionAtom = traySelection(display);
    XSelectInput(display, reinterpret_cast<::Window>(getWindowHandle()), PropertyChangeMask | StructureNotifyMask);
    // A new tray announces itself to every client on the root window.
    XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask);
    XFlush(display);
    juce::LinuxEventLoop::registerFdCallback(ConnectionNumber(display), [this](int) { handleTrayEvents(); });
}

void TrayIcon::handleTrayEvents()
{
    auto* display = static_cast<Display*>(trayDisplay);
    const auto window = reinterpret_cast<::Window>(getWindowHandle());
    const auto root = DefaultRootWindow(display);
    // A round trip below may queue further events without the connection
    // becoming readable again: drain until none is left.
    for (;;)
    {
        bool hintsChanged = false, nowDocked = false, trayGone = false, trayArrived = false, socketNarrow = false;
        while (XPending(display) > 0)
        {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == PropertyNotify)
                hintsChanged = hintsChanged
                               || (event.xproperty.atom == XA_WM_NORMAL_HINTS
                                   && event.xproperty.state == PropertyNewValue);
            else if (event.type == ReparentNotify && event.xreparent.window == window)
            {
                nowDocked = event.xreparent.parent != root;
                trayGone = ! nowDocked && docked;
                docked = nowDocked;
                socketWindow = nowDocked ? event.xreparent.parent : 0;
                if (nowDocked)
                {
                    XSelectInput(display, event.xreparent.parent, StructureNotifyMask);
                    XWindowAttributes socket {};
                    socketNarrow = XGetWindowAttributes(display, event.xreparent.parent, &socket) != 0
                                   && socket.width < kRequestedSize;
                }
            }
            else if (event.type == ConfigureNotify && socketWindow != 0 && event.xconfigure.window == socketWindow)
                socketNarrow = event.xconfigure.width < kRequestedSize;
            else if (event.type == ClientMessage && event.xclient.window == root
                     && event.xclient.message_type == managerAtom
                     && static_cast<Atom>(event.xclient.data.l[1]) == traySelectionAtom)
                trayArrived = true;
        }
        if (! hintsChanged && ! nowDocked && ! trayGone && ! trayArrived && ! socketNarrow)
            return;
        if (hintsChanged && ! hasTraySize(display, window))
            requestTraySize(display, window);
        else if (socketNarrow && docked && narrowSocketRepairs < 20)
        {
            ++narrowSocketRepairs;
            requestTraySize(display, window);
        }
        if (nowDocked)
            askToBeMapped(display, window);
        if (trayGone)
        {
            setVisible(false);
            if (onTrayGone)
                onTrayGone();
        }
        if (trayArrived && ! docked)
            dock();
    }
}

void TrayIcon::keepSizeHints()
{
    // Before the icon is docked too: a tray may read the hints at once.
    if (auto* display = static_cast<Display*>(trayDisplay))
        requestTraySize(display, reinterpret_cast<::Window>(getWindowHandle()));
}

void TrayIcon::setTrayHighlight(bool on)
{
    if (on == highlighted)
        return;
    highlighted = on;
    setHighlighted(on);
    repaint();
}

void TrayIcon::paint(juce::Graphics& g)
{
    // Drawn here rather than by swapping the image: a new image docks the icon again.
    g.drawImage(drawIcon(false, highlighted), getLocalBounds().toFloat(),
                juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
}

void TrayIcon::setTrayTooltip(const juce::String& text)
{
    setTooltip(text);
    setIconTooltip(text);
}

void TrayIcon::mouseDown(const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}
} // namespace speaker
