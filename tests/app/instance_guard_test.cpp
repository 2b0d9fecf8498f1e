/*
 * Checks that InstanceGuard makes one process per runtime folder the primary. Later launches in
 * the same folder reach the primary over its socket, hand over a path and become secondary. A lock
 * held by a process that never answers gives busy after the wait, and a folder that others can
 * write gives failed. Each test gets its own temporary folder with mode 0700, and raw sockets and
 * flock calls stand in for other processes. Deliveries are counted through an atomic or a vector
 * guarded by a mutex, and polled with waitFor.
 */
#include "app/InstanceGuard.h"

#include "AppTestSupport.h"

#include <atomic>
#include <mutex>
#include <vector>
#include <chrono>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace speaker::test
{
namespace
{
class InstanceGuardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile("run");
        ASSERT_TRUE(folder.createDirectory());
        // A folder that others can write is refused, so this one is limited to its owner; the last
        // test widens it to check that refusal.
        chmod(folder.getFullPathName().toRawUTF8(), 0700);
    }
    void TearDown() override { folder.deleteRecursively(); }

    std::string path() const { return folder.getFullPathName().toStdString(); }

    // Polls up to 200 times at 10 ms each, about two seconds, then returns the condition's final
    // value.
    static bool waitFor(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 200 && ! condition(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    }

    juce::File folder;
};

TEST_F(InstanceGuardTest, ALaterLaunchTellsTheRunningOneAndStandsDown)
{
    InstanceGuard first(path());
    ASSERT_EQ(first.claim(), InstanceGuard::Role::primary) << first.error();
    std::atomic<int> launches { 0 };
    // Each secondary claim should reach this callback once, so the count climbs to 1 and then to
    // 2.
    first.listen([&](const std::string&) { ++launches; });

    for (int expected = 1; expected <= 2; ++expected)
    {
        InstanceGuard later(path());
        EXPECT_EQ(later.claim(), InstanceGuard::Role::secondary) << later.error();
        EXPECT_TRUE(waitFor([&] { return launches.load() == expected; }));
    }

    // The same user with another runtime folder (another session or user) is
    // not affected.
    const auto other = folder.getChildFile("other");
    ASSERT_TRUE(other.createDirectory());
    chmod(other.getFullPathName().toRawUTF8(), 0700);
    InstanceGuard elsewhere(other.getFullPathName().toStdString());
    // A separate folder has its own lock and socket, so it becomes primary while the first guard
    // still holds this one.
    EXPECT_EQ(elsewhere.claim(), InstanceGuard::Role::primary);
}

TEST_F(InstanceGuardTest, ALaterLaunchHandsOverItsPathWhole)
{
    InstanceGuard first(path());
    ASSERT_EQ(first.claim(), InstanceGuard::Role::primary) << first.error();
    std::mutex lock;
    std::vector<std::string> received;
    first.listen([&](const std::string& p) {
        const std::scoped_lock hold(lock);
        received.push_back(p);
    });
    const auto count = [&] {
        const std::scoped_lock hold(lock);
        return received.size();
    };

    // The paths are an empty string, one with a newline and a non-ASCII letter, and one of about
    // 3000 bytes. Each must arrive byte for byte, in launch order.
    const std::vector<std::string> paths { "", "/home/ann/Shows/Hall.corv", "/tmp/two\nlines é.lmtr",
                                           "/" + std::string(3000, 'x') + ".corv" };
    for (const auto& p : paths)
    {
        InstanceGuard later(path());
        EXPECT_EQ(later.claim(10000, p), InstanceGuard::Role::secondary) << later.error();
    }
    ASSERT_TRUE(waitFor([&] { return count() == paths.size(); }));
    EXPECT_EQ(received, paths);

    // A message cut short, one without its end and stray bytes open nothing.
    for (const std::string& stray : { std::string("launch\n/a.corv"), std::string("launch"), std::string("open\n/a.corv", 12) + '\0' })
    {
        // Each stray message goes over a raw connection to the primary's socket: one cut short, a
        // bare word, and a message followed by a NUL byte.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, first.socketPath().c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(send(fd, stray.data(), stray.size(), MSG_NOSIGNAL), static_cast<ssize_t>(stray.size()));
        // Closing the write side ends the message; a recv that returns 0 then shows the primary
        // closed the connection without a reply.
        shutdown(fd, SHUT_WR);
        char reply[4] {};
        EXPECT_EQ(recv(fd, reply, sizeof(reply), 0), 0) << "no answer to " << stray;
        close(fd);
    }
    // A well-formed launch after the strays is still delivered, which shows the strays did not
    // stop the listener.
    InstanceGuard last(path());
    EXPECT_EQ(last.claim(10000, "/last.corv"), InstanceGuard::Role::secondary);
    ASSERT_TRUE(waitFor([&] { return count() == paths.size() + 1; }));
    const std::scoped_lock hold(lock);
    EXPECT_EQ(received.back(), "/last.corv");
}

TEST_F(InstanceGuardTest, WhatADeadProcessLeftDoesNotCount)
{
    {
        InstanceGuard orderly(path());
        ASSERT_EQ(orderly.claim(), InstanceGuard::Role::primary);
    }
    EXPECT_FALSE(juce::File(path() + "/Corvana.socket").exists()) << "an orderly end removes its socket";

    // A killed process leaves its socket file, bound by nobody.
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto socketPath = path() + "/Corvana.socket";
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
        // Binding creates the socket file, and closing without unlinking leaves it behind with no
        // listener, as a killed process would.
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        close(fd);
    }
    InstanceGuard next(path());
    // The stale socket file must not make this claim secondary or failed.
    EXPECT_EQ(next.claim(), InstanceGuard::Role::primary) << next.error();
    std::atomic<int> launches { 0 };
    next.listen([&](const std::string&) { ++launches; });
    InstanceGuard later(path());
    EXPECT_EQ(later.claim(), InstanceGuard::Role::secondary) << later.error();
    EXPECT_TRUE(waitFor([&] { return launches.load() == 1; }));
}

TEST_F(InstanceGuardTest, AHolderThatNeverAnswersIsReportedAfterTheWait)
{
    // An exclusive flock on the lock file, with no socket to answer, acts as a running instance
    // that never replies.
    const int holder = open((path() + "/Corvana.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    InstanceGuard later(path());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(later.claim(300), InstanceGuard::Role::busy);
    // claim(300) waits the full 300 ms before it reports busy.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_EQ(later.error(), "Corvana is already running for this user but does not answer.");

    // The holder ends: the next launch runs.
    close(holder);
    InstanceGuard next(path());
    // Closing the descriptor releases the flock, so the next claim becomes primary.
    EXPECT_EQ(next.claim(300), InstanceGuard::Role::primary) << next.error();
}

TEST_F(InstanceGuardTest, AFolderOthersCanWriteIsRefused)
{
    // Gives group and others write access, which claim must refuse.
    chmod(folder.getFullPathName().toRawUTF8(), 0777);
    InstanceGuard guard(path());
    EXPECT_EQ(guard.claim(), InstanceGuard::Role::failed);
    EXPECT_EQ(guard.error(), "The folder " + path() + " is not a private folder of this user.");
}
} // namespace
} // namespace speaker::test
