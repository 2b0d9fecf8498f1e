#!/usr/bin/env python3
"""Throughput of a 3-way stereo crossover through `corvana-cli render`.

Writes a project (6 outputs, each: Linkwitz-Riley 4th-order high and low pass,
an IIR Filter with 10 peaking bands, a 24-sample delay and a 4096-tap FIR whose
coefficients this script generates), renders noise through it at 64 and 256
sample buffers and prints output channel-samples per CPU-second of the whole
process. The same is done for the FIR part alone and the IIR part alone.
When `fconvolver` (Debian package jconvolver) is installed it runs the same
six FIRs as a yardstick; it is not needed. It ignores the partition size in
its configuration and always convolves in partitions of the whole response
(4096 samples here), so its figure is not one at low latency: the
ZitaConvolver benchmarks in corvana-bench run the same engine at 64 and 256.

usage: bench/compare-workload.py [--cli build/source/corvana-cli] [--seconds 20]
"""

import argparse
import copy
import json
import math
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATE = os.path.join(HERE, "projects", "reference-3way-stereo.corv")
RATE = 48000
TAPS = 4096
OUTPUTS = 6
BUFFERS = (64, 256)
# (high pass, low pass) per way; the outer limits keep every output at the same cost.
WAYS = ((25.0, 500.0), (500.0, 3000.0), (3000.0, 20000.0))


def coefficients(output):
    """A measured-looking correction response: a pulse plus decaying noise, 32-bit exact."""
    rng = random.Random(1000 + output)
    h = []
    for k in range(TAPS):
        value = (1.0 if k == 0 else 0.0) + 0.3 * rng.uniform(-1.0, 1.0) * math.exp(-6.0 * k / TAPS)
        # A quarter of it, on the grid of a 32-bit integer WAV, so fconvolver reads the same taps.
        h.append(round(value * 2**29) / 2**31)
    return h


def peaking_bands(output):
    rng = random.Random(2000 + output)
    bands = []
    for b in range(16):
        bands.append({"enabled": b < 10, "type": "Peaking",
                      "frequencyHz": round(40.0 * 2 ** (b * 0.8) * rng.uniform(0.9, 1.1), 1),
                      "gainDb": round(rng.uniform(-6.0, 4.0), 1), "q": round(rng.uniform(0.7, 4.0), 2)})
    return bands


def write_project(path, part):
    with open(TEMPLATE, encoding="utf-8") as f:
        project = json.load(f)
    canvas = project["canvas"]
    by_type = {}
    for node in canvas["nodes"]:
        by_type.setdefault(node["type"], node)

    def block(kind, node_id, x, y):
        node = copy.deepcopy(by_type[kind])
        node.update({"id": node_id, "x": float(x), "y": float(y), "locked": False})
        return node

    nodes, connections = [], []
    for i in range(2):
        nodes.append({"id": f"in{i + 1}", "type": "Input", "channelIndex": i, "x": 72.0,
                      "y": 192.0 + 348.0 * i, "locked": False})
    counter = 0
    for out in range(OUTPUTS):
        high, low = WAYS[out % 3]
        y = 76.0 + 116.0 * out
        chain = []
        if part in ("all", "iir"):
            hp = block("High Pass Filter", "", 0, 0)
            hp["processor"]["eq"][0]["frequencyHz"] = high
            lp = block("Low Pass Filter", "", 0, 0)
            lp["processor"]["eq"][0]["frequencyHz"] = low
            peq = block("Peaking Filter", "", 0, 0)
            peq["type"] = "IIR Filter"
            peq["processor"]["eqBandCount"] = 10
            peq["processor"]["eq"] = peaking_bands(out)
            chain += [hp, lp, peq]
        if part == "all":
            delay = block("Delay", "", 0, 0)
            delay["processor"]["delayUs"] = 24 * 1e6 / RATE
            chain.append(delay)
        if part in ("all", "fir"):
            fir = block("FIR Filter", "", 0, 0)
            fir["processor"]["fir"].update({"fileName": f"correction-{out + 1}.txt", "sampleRateHz": RATE,
                                            "taps": TAPS, "coefficients": coefficients(out)})
            chain.append(fir)
        previous = f"in{out // 3 + 1}"
        for n, node in enumerate(chain):
            counter += 1
            node.update({"id": f"node{counter}", "x": 260.0 + 190.0 * n, "y": y})
            nodes.append(node)
            connections.append({"source": previous, "target": node["id"]})
            previous = node["id"]
        nodes.append({"id": f"out{out + 1}", "type": "Output", "channelIndex": out,
                      "x": 260.0 + 190.0 * len(chain), "y": y, "locked": False})
        connections.append({"source": previous, "target": f"out{out + 1}"})
    for k, c in enumerate(connections):
        c["id"] = f"connection{k + 1}"
    canvas.update({"nodes": nodes, "connections": [{"id": c["id"], "source": c["source"], "target": c["target"]}
                                                   for c in connections], "submodules": []})
    project["projectName"] = f"Workload ({part})"
    with open(path, "w", encoding="utf-8") as f:
        json.dump(project, f)


def write_wav(path, channels, frames, width=2):
    """Noise at -12 dBFS (or the given channel data) as integer PCM."""
    with wave.open(path, "wb") as w:
        w.setnchannels(len(channels) if isinstance(channels, list) else channels)
        w.setsampwidth(width)
        w.setframerate(RATE)
        if isinstance(channels, list):  # one impulse response per channel
            scale = 2 ** (8 * width - 1)
            data = b"".join(struct.pack("<" + "i" * len(channels),
                                        *(int(round(ch[k] * scale)) for ch in channels))
                            for k in range(len(channels[0])))
            w.writeframes(data)
            return
        rng = random.Random(7)
        chunk = 4800
        for start in range(0, frames, chunk):
            n = min(chunk, frames - start)
            values = [int(rng.gauss(0.0, 0.25) * 32767.0) for _ in range(n * channels)]
            w.writeframes(struct.pack("<%dh" % len(values), *[max(-32768, min(32767, v)) for v in values]))


def timed(command):
    """Runs a command, returns (CPU seconds of the child, wall seconds, output)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    result = subprocess.run(command, capture_output=True, text=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{result.stdout}{result.stderr}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, wall, (result.stdout + result.stderr).strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", default=os.path.join(HERE, "..", "build", "source", "corvana-cli"))
    parser.add_argument("--seconds", type=float, default=20.0, help="length of the rendered noise")
    parser.add_argument("--repeat", type=int, default=3, help="runs per figure; the best is printed")
    parser.add_argument("--parts", default="fir,iir,all")
    args = parser.parse_args()

    frames = int(args.seconds * RATE)
    work = tempfile.mkdtemp(prefix="corvana-workload-")
    try:
        source = os.path.join(work, "in.wav")
        write_wav(source, 2, frames)
        print(f"{args.seconds:g} s of stereo noise at {RATE} Hz, {OUTPUTS} outputs, {TAPS}-tap FIRs; "
              f"best of {args.repeat}; M output channel-samples per CPU-second")
        for part in args.parts.split(","):
            project = os.path.join(work, f"{part}.corv")
            write_project(project, part)
            for buffer in BUFFERS:
                best, note = 0.0, ""
                for _ in range(args.repeat):
                    cpu, wall, out = timed([args.cli, "render", project, source, os.path.join(work, "out.wav"),
                                            "--rate", str(RATE), "--buffer", str(buffer)])
                    rate = frames * OUTPUTS / cpu / 1e6
                    if rate > best:
                        best, note = rate, out.splitlines()[-1] if out else ""
                print(f"corvana render  {part:4s} buffer {buffer:4d}: {best:7.1f} M   ({note})")

        fconvolver = shutil.which("fconvolver")
        if fconvolver is None:
            print("fconvolver not installed (Debian package jconvolver): no side-by-side figure")
            return
        responses = [coefficients(out) for out in range(OUTPUTS)]
        source6 = os.path.join(work, "in6.wav")
        with wave.open(source, "rb") as w:
            stereo = w.readframes(frames)
        with wave.open(source6, "wb") as w:
            w.setnchannels(OUTPUTS)
            w.setsampwidth(2)
            w.setframerate(RATE)
            pairs = memoryview(stereo).cast("h")
            six = [0] * (frames * OUTPUTS)
            for out in range(OUTPUTS):
                six[out::OUTPUTS] = pairs[out // 3::2]
            w.writeframes(struct.pack("<%dh" % len(six), *six))
        for out, h in enumerate(responses):
            write_wav(os.path.join(work, f"h{out + 1}.wav"), [h], 0, width=4)
        config = os.path.join(work, "fir.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(f"/cd {work}\n/convolver/new {OUTPUTS} {OUTPUTS} {BUFFERS[0]} {TAPS}\n")
            for out in range(OUTPUTS):
                f.write(f"/impulse/read {out + 1} {out + 1} 1 0 0 0 1 h{out + 1}.wav\n")
        best = 0.0
        for _ in range(args.repeat):
            cpu, _, _ = timed([fconvolver, "-T", config, source6, os.path.join(work, "out6.wav")])
            best = max(best, frames * OUTPUTS / cpu / 1e6)
        print(f"fconvolver      fir  partition {TAPS:4d}: {best:7.1f} M   (whatever partition it is given)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
