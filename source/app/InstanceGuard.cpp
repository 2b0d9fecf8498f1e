/*
 * Keeps one primary process per folder by holding an exclusive flock on a lock file and serving a
 * Unix stream socket beside it. claim() either takes the lock and binds the socket, or keeps
 * sending a launch message to the holder until it answers or the wait runs out. listen() then runs
 * a thread that accepts launches, answers each whole one with kAnswer and passes its path on.
 * stopListening() wakes that thread through a pipe and joins it; the destructor calls it before
 * closing the socket and the lock.
 */
#include "app/InstanceGuard.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace speaker
{
namespace
{
// A launch is "launch\n", the path it was given (may be empty) and a NUL:
// a path may hold any other byte.
constexpr const char* kLaunchMessage = "launch\n";
constexpr const char* kAnswer = "ok\n";
constexpr int kAnswerTimeoutMs = 2000;
// Room for the 7-byte prefix and the NUL, plus a path of up to 4096 bytes; readLaunch gives up
// once its text grows past this.
constexpr size_t kLongestMessage = 8 + 4096;

std::string runtimeFolder()
{
    // Only an absolute value is used; an unset, empty or relative variable falls back to the
    // per-uid folder below.
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && dir[0] == '/')
        return dir;
    // No session folder: one of our own in /tmp, private to this user.
    return "/tmp/corvana-" + std::to_string(getuid());
}

bool privateFolder(const std::string& path, std::string& error)
{
    // An existing folder is accepted here and checked below like a new one.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    {
        error = "The folder " + path + " could not be created: " + std::strerror(errno) + ".";
        return false;
    }
    struct stat info {};
    // lstat does not follow links, so a symbolic link fails the directory test; the folder must
    // also belong to this uid and be writable by no group or other user.
    if (lstat(path.c_str(), &info) != 0 || ! S_ISDIR(info.st_mode) || info.st_uid != getuid()
        || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        error = "The folder " + path + " is not a private folder of this user.";
        return false;
    }
    return true;
}

bool fillAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its NUL, so a path of sizeof(sun_path) bytes or more is
    // refused.
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool waitFor(int fd, short events, int timeoutMs)
{
    pollfd p { fd, events, 0 };
    int r = 0;
    // An interrupted poll starts again with the full timeout; a timeout or an error gives false.
    do
        r = poll(&p, 1, timeoutMs);
    while (r < 0 && errno == EINTR);
    return r > 0;
}

// Tells the running process of this launch; true once it answered.
bool tellRunningInstance(const std::string& path, const std::string& openPath)
{
    sockaddr_un address {};
    if (! fillAddress(path, address))
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answered = false;
    std::string message = kLaunchMessage + openPath;
    message.push_back('\0');
    // MSG_NOSIGNAL turns a closed peer into a failed send rather than SIGPIPE; any failing step
    // leaves answered false, so claim tries again.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0
        && send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size())
        && waitFor(fd, POLLIN, kAnswerTimeoutMs))
    {
        char reply[8] {};
        // The zeroed buffer gets at most 7 bytes, so it stays terminated; only the first two bytes
        // of kAnswer are compared.
        answered = recv(fd, reply, sizeof(reply) - 1, 0) > 0 && std::strncmp(reply, kAnswer, 2) == 0;
    }
    close(fd);
    return answered;
}

// Reads one launch message up to its NUL; false for anything else.
bool readLaunch(int fd, std::string& openPath)
{
    std::string text;
    char buffer[512];
    while (text.find('\0') == std::string::npos)
    {
        // Each wait allows kAnswerTimeoutMs again, so a slow sender can hold this longer than one
        // timeout.
        if (text.size() > kLongestMessage || ! waitFor(fd, POLLIN, kAnswerTimeoutMs))
            return false;
        const auto got = recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0)
            return false;
        text.append(buffer, static_cast<size_t>(got));
    }
    const auto prefix = std::strlen(kLaunchMessage);
    const auto end = text.find('\0');
    // Requires the prefix and exactly one NUL, at the end. Example: "launch\n/a.proj\0" has end
    // 14, giving openPath "/a.proj"; "launch\n\0" gives an empty path.
    if (end + 1 != text.size() || text.compare(0, prefix, kLaunchMessage) != 0)
        return false;
    openPath = text.substr(prefix, end - prefix);
    return true;
}
} // namespace

InstanceGuard::InstanceGuard(std::string f) : folder(f.empty() ? runtimeFolder() : std::move(f)) {}

InstanceGuard::~InstanceGuard()
{
    // Joins the listener first, since its thread polls listenFd and the wake pipe.
    stopListening();
    if (listenFd >= 0)
    {
        close(listenFd);
        // Before the lock goes, so that a new first process keeps its socket.
        unlink(socketPath().c_str());
    }
    if (lockFd >= 0)
        close(lockFd);
}

std::string InstanceGuard::socketPath() const { return folder + "/Corvana.socket"; }
std::string InstanceGuard::lockPath() const { return folder + "/Corvana.lock"; }

InstanceGuard::Role InstanceGuard::claim(int waitMs, const std::string& openPath)
{
    if (! privateFolder(folder, message))
        return Role::failed;
    sockaddr_un address {};
    if (! fillAddress(socketPath(), address))
    {
        message = "The path " + socketPath() + " is too long for a socket.";
        return Role::failed;
    }
    // Only the flock on this descriptor matters, never the file's contents; the lock goes when the
    // descriptor closes or the process ends.
    lockFd = open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0)
    {
        message = "The lock file " + lockPath() + " could not be opened: " + std::strerror(errno) + ".";
        return Role::failed;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;)
    {
        if (flock(lockFd, LOCK_EX | LOCK_NB) == 0)
            break;
        // EWOULDBLOCK means another process holds the lock; EINTR just tries again.
        if (errno != EWOULDBLOCK && errno != EINTR)
        {
            message = "The lock file " + lockPath() + " could not be locked: " + std::strerror(errno) + ".";
            return Role::failed;
        }
        // The running process may still be starting, or just ending: try
        // both until one answers.
        if (tellRunningInstance(socketPath(), openPath))
        {
            close(lockFd);
            lockFd = -1;
            return Role::secondary;
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            close(lockFd);
            lockFd = -1;
            message = "Corvana is already running for this user but does not answer.";
            return Role::busy;
        }
        // Tries come every 50 ms plus each tellRunningInstance call, which can take up to
        // kAnswerTimeoutMs when the holder accepts but does not answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // A socket left by a process that died is stale: the lock was free.
    unlink(socketPath().c_str());
    listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0 || bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(listenFd, 8) != 0)
    {
        // This process runs all the same; later launches wait and give up.
        message = "Later launches cannot reach this one: " + std::string(std::strerror(errno)) + ".";
        if (listenFd >= 0)
            close(listenFd);
        listenFd = -1;
    }
    // Primary even when binding failed: the lock is held, and message tells why no listener will
    // run.
    return Role::primary;
}

void InstanceGuard::listen(std::function<void(const std::string&)> onLaunch)
{
    // Does nothing without a bound socket or with a listener already running; the pipe is made
    // only when a thread will start.
    if (listenFd < 0 || listener.joinable() || pipe2(wakeFd, O_CLOEXEC) != 0)
        return;
    listener = std::thread([this, onLaunch = std::move(onLaunch)] {
        for (;;)
        {
            pollfd p[2] { { listenFd, POLLIN, 0 }, { wakeFd[0], POLLIN, 0 } };
            if (poll(p, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;
                return;
            }
            // A byte on the wake pipe ends the thread, checked before accepting, so stopping wins
            // over a waiting client.
            if (p[1].revents != 0)
                return;
            const int client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // Only a whole launch message counts; anything else is dropped.
            std::string openPath;
            const bool launch = readLaunch(client, openPath);
            if (launch)
                send(client, kAnswer, std::strlen(kAnswer), MSG_NOSIGNAL);
            close(client);
            if (launch && onLaunch)
                onLaunch(openPath);
        }
    });
}

void InstanceGuard::stopListening()
{
    if (listener.joinable())
    {
        const char wake = 1;
        [[maybe_unused]] const auto written = write(wakeFd[1], &wake, 1);
        listener.join();
    }
    // Resetting both ends to -1 makes a second call, such as the destructor's, do nothing.
    for (int& fd : wakeFd)
        if (fd >= 0)
        {
            close(fd);
            fd = -1;
        }
}
} // namespace speaker
