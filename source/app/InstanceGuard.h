#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace speaker
{
// One running Corvana per user. The first process holds a lock file and
// listens on a socket beside it in $XDG_RUNTIME_DIR; a later launch by the
// same user finds the lock taken, tells the running process through the
// socket and ends. Other users have their own runtime folders and are not
// affected, and a lock dies with its process, so a crash leaves nothing stale.
class InstanceGuard
{
public:
    enum class Role
    {
        primary,   // this process runs the application
        secondary, // another process runs it and was told of this launch
        busy,      // another process holds the lock but does not answer
        failed     // the lock cannot be used here (see error()): no guard
    };

    // `folder` empty: $XDG_RUNTIME_DIR, or a private folder in /tmp when the
    // session has none.
    explicit InstanceGuard(std::string folder = {});
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Takes the lock, or tells the running process, handing it `openPath`
    // (a project to open; empty for none). `waitMs` bounds how long a second
    // launch waits for a process that holds the lock but does not listen yet
    // (it is still starting).
    Role claim(int waitMs = 10000, const std::string& openPath = {});
    const std::string& error() const noexcept { return message; }

    // The primary's listener: `onLaunch` runs on the listener thread once per
    // later launch, with the path that launch was given (empty for none).
    void listen(std::function<void(const std::string& openPath)> onLaunch);
    void stopListening();

    std::string socketPath() const;
    std::string lockPath() const;

private:
    std::string folder;
    std::string message;
    int lockFd = -1;
    int listenFd = -1;
    int wakeFd[2] = { -1, -1 };
    std::thread listener;
};
} // namespace speaker
