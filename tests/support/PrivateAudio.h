#pragma once

// Every test program runs apart from the machine's audio configuration (set
// up before main, see private_audio_support.cpp):
// - ALSA reads tests/support/alsa.conf, which defines no devices and loads no
//   plugins, so neither the machine's cards nor its PulseAudio, PipeWire or
//   ALSA's JACK plugin are listed;
// - JACK clients look for a server of a name nobody runs, until a test starts
//   its own (JackServer.h);
// - PulseAudio clients (Computer Audio) look for a sound server at a socket
//   nobody serves, until a test starts its own (SoundServer.h);
// - where the kernel allows, the process and its children get a /dev/shm of
//   their own: JACK keeps its server registry, metadata database and segments
//   there, and servers that share them break each other's.

namespace corvana::test
{
struct PrivateAudio
{
    bool privateShm = false;
};

const PrivateAudio& privateAudio();
} // namespace corvana::test
