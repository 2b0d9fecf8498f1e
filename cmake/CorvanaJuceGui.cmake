# The GUI modules (graphics, gui_basics, gui_extra with the web view), compiled
# once into a second static library on top of corvana_juce. gui_extra is built
# from a copy with fixes to the Linux web view applied:
# - It polls with a zero timeout and burns a whole core per window; later JUCE
#   versions wait 10 ms.
# - When the web view's helper process dies, reading its pipe returns 0 for
#   ever: the thread spins and never sees that it should stop, so closing the
#   window (and quitting) hangs. The end of the pipe now ends the thread.
# - The thread hands each message of the helper to the message thread and
#   waits for it without limit. A web view destroyed meanwhile (a quit while
#   the page loads, when the message loop has already stopped) waits for that
#   thread without limit too: neither ever returns. Destroying the web view now
#   wakes the thread, which then hands over nothing more, and a message still
#   queued for a destroyed web view is dropped.
# - Closing waits up to 1.5 s for the helper to exit normally, also for one
#   already reaped after a signal (a dead helper): it now stops waiting as soon
#   as the helper is gone, whatever ended it.
# - GTK and WebKit are opened by their unversioned names, which only the
#   development packages install; the versioned names are those of the
#   libraries an installed Corvana depends on.
get_target_property(_corvana_core_includes juce::juce_core INTERFACE_INCLUDE_DIRECTORIES)
set(CORVANA_JUCE_MODULES_DIR "")
foreach(_dir IN LISTS _corvana_core_includes)
  if(EXISTS "${_dir}/juce_gui_extra/juce_gui_extra.h")
    set(CORVANA_JUCE_MODULES_DIR "${_dir}")
  endif()
endforeach()
if(NOT CORVANA_JUCE_MODULES_DIR)
  message(FATAL_ERROR "The JUCE module folder with juce_gui_extra was not found.")
endif()

set(_corvana_patched_dir "${CMAKE_BINARY_DIR}/juce-patched")
set(_corvana_webview_file "${_corvana_patched_dir}/juce_gui_extra/native/juce_linux_X11_WebBrowserComponent.cpp")
file(REMOVE_RECURSE "${_corvana_patched_dir}/juce_gui_extra")
file(COPY "${CORVANA_JUCE_MODULES_DIR}/juce_gui_extra" DESTINATION "${_corvana_patched_dir}")
file(READ "${_corvana_webview_file}" _corvana_webview_text)
function(corvana_patch_webview pattern replacement)
  string(FIND "${_corvana_webview_text}" "${pattern}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "The web view code to patch was not found in ${_corvana_webview_file}: ${pattern}")
  endif()
  string(REPLACE "${pattern}" "${replacement}" _text "${_corvana_webview_text}")
  set(_corvana_webview_text "${_text}" PARENT_SCOPE)
endfunction()
corvana_patch_webview(
  "result = poll (&pfds.front(), static_cast<nfds_t> (pfds.size()), 0);"
  "result = poll (&pfds.front(), static_cast<nfds_t> (pfds.size()), 10);")
corvana_patch_webview(
  "auto actual = read (inChannel, &dst[pos], static_cast<size_t> (len - pos));"
  "auto actual = read (inChannel, &dst[pos], static_cast<size_t> (len - pos)); if (actual == 0 && len > pos) { if (responder != nullptr) responder->receiverHadError(); return; }")
corvana_patch_webview(
  "void receiverHadError() override {}"
  "void receiverHadError() override { signalThreadShouldExit(); }")
corvana_patch_webview(
  "waitForThreadToExit (-1);"
  "*alive = false; threadBlocker.signal(); waitForThreadToExit (-1);")
corvana_patch_webview(
  "(new HandleOnMessageThread (this, cmd, params))->post();"
  "if (threadShouldExit()) return; (new HandleOnMessageThread (this, cmd, params))->post();")
corvana_patch_webview(
  "WaitableEvent threadBlocker;"
  "WaitableEvent threadBlocker; std::shared_ptr<bool> alive = std::make_shared<bool> (true);")
corvana_patch_webview(
  ": owner (pimpl), cmdToSend (cmdToUse), paramsToSend (params)"
  ": owner (pimpl), cmdToSend (cmdToUse), paramsToSend (params), ownerAlive (pimpl->alive)")
corvana_patch_webview(
  "owner->handleCommandOnMessageThread (cmdToSend, paramsToSend);"
  "if (*ownerAlive) owner->handleCommandOnMessageThread (cmdToSend, paramsToSend);")
corvana_patch_webview(
  "var paramsToSend;"
  "var paramsToSend; std::shared_ptr<bool> ownerAlive;")
# The helper ends cleanly on SIGTERM (see Main.cpp), so a web view going away
# gives it 0.3 s rather than 1.5 s before asking: with several windows the
# waits add up, and a quit on a busy machine must stay within seconds.
corvana_patch_webview(
  "for (int i = 0; i < 15 && (! WIFEXITED(status) || result != childProcess); ++i)"
  "for (int i = 0; i < 3 && result == 0; ++i)")
# A helper ended by a signal (or already reaped) is gone too: waiting only for
# a normal exit would send SIGTERM and wait for ever.
corvana_patch_webview(
  "if (WIFEXITED (status))\n                        break;"
  "if (WIFEXITED (status) || WIFSIGNALED (status) || errno == ECHILD)\n                        break;")
corvana_patch_webview(
  "DynamicLibrary gtkLib { \"libgtk-3.so\" }, webkitLib { \"libwebkit2gtk-4.0.so\" };"
  "DynamicLibrary gtkLib { \"libgtk-3.so.0\" }, webkitLib { \"libwebkit2gtk-4.0.so.37\" };")
file(WRITE "${_corvana_webview_file}" "${_corvana_webview_text}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${CORVANA_JUCE_MODULES_DIR}/juce_gui_extra/native/juce_linux_X11_WebBrowserComponent.cpp")

add_library(corvana_juce_gui STATIC
  "${CORVANA_JUCE_MODULES_DIR}/juce_graphics/juce_graphics.cpp"
  "${CORVANA_JUCE_MODULES_DIR}/juce_gui_basics/juce_gui_basics.cpp"
  "${_corvana_patched_dir}/juce_gui_extra/juce_gui_extra.cpp")
target_link_libraries(corvana_juce_gui
  PUBLIC corvana_juce
  PRIVATE juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS juce::pkgconfig_JUCE_IMG_LINUX_DEPS
          juce::pkgconfig_juce_graphics_LINUX_DEPS)
target_compile_definitions(corvana_juce_gui PUBLIC
  JUCE_MODULE_AVAILABLE_juce_graphics=1
  JUCE_MODULE_AVAILABLE_juce_gui_basics=1
  JUCE_MODULE_AVAILABLE_juce_gui_extra=1
  JUCE_WEB_BROWSER=1)
# The web view's helper process loads GTK and WebKit itself; the libraries are
# linked so that a missing runtime shows at start, not as a blank window.
target_link_libraries(corvana_juce_gui INTERFACE juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS
  juce::pkgconfig_JUCE_IMG_LINUX_DEPS juce::pkgconfig_juce_graphics_LINUX_DEPS)
set_target_properties(corvana_juce_gui PROPERTIES POSITION_INDEPENDENT_CODE ON)
