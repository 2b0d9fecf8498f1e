#include "support/PrivateAudio.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace corvana::test
{
namespace
{
bool writeFile(const char* path, const std::string& text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// A mount namespace of our own (as root, or in a user namespace that maps
// only ourselves) with an empty tmpfs on /dev/shm. Needs a process that has
// no threads yet, hence before main.
bool enterPrivateShm()
{
    const auto uid = getuid();
    const auto gid = getgid();
    bool userNamespace = false;
    if (unshare(CLONE_NEWNS) != 0)
    {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        userNamespace = true;
        if (! writeFile("/proc/self/setgroups", "deny")
            || ! writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")
            || ! writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return false;
    }
    // Private first, or the new mount would appear on the host as well.
    const bool mounted = mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                         && mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
    if (userNamespace)
    {
        // The namespace's capabilities would let the tests write their own
        // read-only files; they run as the plain user they are.
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] {};
        syscall(SYS_capset, &header, none);
    }
    return mounted;
}

PrivateAudio setUp()
{
    PrivateAudio audio;
    setenv("ALSA_CONFIG_PATH", CORVANA_TEST_SUPPORT_DIR "/alsa.conf", 1);
    setenv("JACK_DEFAULT_SERVER", ("corvana-no-server-" + std::to_string(getpid())).c_str(), 1);
    setenv("PULSE_SERVER", ("unix:/nonexistent/corvana-no-sound-server-" + std::to_string(getpid())).c_str(), 1);
    audio.privateShm = enterPrivateShm();
    return audio;
}

[[maybe_unused]] const bool setUpBeforeMain = privateAudio().privateShm;
} // namespace

const PrivateAudio& privateAudio()
{
    static const PrivateAudio audio = setUp();
    return audio;
}
} // namespace corvana::test
