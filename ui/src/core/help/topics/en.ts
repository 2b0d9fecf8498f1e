// The English manual. Every UI term in bold is a label the page or the menus show.
import type { ManualTopic } from "../types";

export const EN_TOPICS: readonly ManualTopic[] = [
  {
    id: "overview",
    title: "Manual Overview",
    section: "start",
    summary: "What Corvana is, how to take the first steps and how to find your way in this manual.",
    keywords: "introduction linux processor loudspeaker crossover",
    markdown: `# Manual Overview

Corvana turns a Linux computer and a multichannel audio interface into a loudspeaker processor. You draw a signal flow on the **Canvas** (Inputs, Blocks such as **Gain**, **Peaking Filter**, **Low Pass Filter**, **High Pass Filter**, **Delay** and **FIR Filter**, nested Subsystems, Outputs), run it in real time and check it with the offline **Analyzer**.

## What it does

- Up to 16 inputs and 16 outputs, 64 DSP Blocks and 32 Subsystems per project.
- IIR equalisers and crossovers (Butterworth and Linkwitz-Riley up to 8th order), delays, FIR convolution and sample arithmetic.
- Click-free parameter changes while DSP runs, undo and redo, a recovery copy after a crash.
- A safety stop that mutes the outputs when the device, the timing or the signal goes wrong.
- An offline Analyzer for the response of any Output's path, with traces imported from measurement tools, and measured driver responses that predict what each way and the whole speaker will do acoustically.
- **Computer Audio**: the desktop's own playback as a stereo input, so music players and browsers play through the processor.

## First steps

1. Start Corvana and open **Audio Setup** to choose the **Driver**, devices, **Sample rate** and **Buffer size**.
2. Drag Inputs, Blocks and Outputs from the **Library** onto the **Canvas** and connect them.
3. Set each Block's parameters in the **Inspector**.
4. Check the path with **Analyze Output** before any amplifier is switched on.
5. Press **Run** with the amplifiers turned down, then raise the level slowly.

The topic "Getting Started" walks through these steps in detail.

## Using this manual

- The list on the left groups the topics in five sections; choose a topic to read it.
- Type in the search field to list the topics that contain every word you type. Press \`/\` anywhere outside a text field to jump to the search field, and Escape to clear it.
- The language switch at the top shows the manual in English or Japanese; the choice is remembered.
- The manual is part of the application and works without a network connection. It opens from **Help** › **User Manual** (Ctrl+Shift+/).

## Running without a window

The command-line tool \`corvana-cli\` checks, upgrades, renders, analyzes and predicts from project files without opening the application, and \`corvana-cli serve\` runs the engine and the page in a browser on a machine without a display, also as a service that starts with the computer. See "Projects and Recovery" and "Troubleshooting".
`,
  },
  {
    id: "getting-started",
    title: "Getting Started",
    section: "start",
    summary: "Build, install and start Corvana, set up audio, build a two-way crossover on the Canvas, check it and run it.",
    keywords: "install build setup start first project crossover two-way woofer tweeter debian package deb cmake desktop menu",
    markdown: `# Getting Started

## Installing and starting

Corvana is built from source on Debian 12 (x86_64). In the source folder run:

\`\`\`
./scripts/setup
\`\`\`

It installs the Debian and npm packages the build needs (it asks for sudo when not run as root) and builds everything. You can start the application from the build folder at once:

\`\`\`
build/source/app/Corvana
\`\`\`

To install it, either copy it under a prefix, or make a Debian package and install that:

\`\`\`
cmake --install build --prefix ~/.local
cd build && cpack -G DEB && sudo apt install ./corvana_*.deb
\`\`\`

Installed, Corvana appears as "Corvana" in the desktop's Audio/Video menu, \`.corv\` projects (and older \`.lmtr\` ones) open in it from the file manager, and \`Corvana\` and \`corvana-cli\` can be started by name (with \`~/.local\`, its \`bin\` folder must be on the PATH). The package also installs what JACK and the web view need; remove it with \`sudo apt remove corvana\`.

Only one Corvana runs per user: starting it again brings the running one's main window to the front, and a project opened from the file manager (or named on the command line, \`Corvana PROJECT\`) goes to the running one, which asks about unsaved changes first. At start it restores the last project and the audio device. DSP never starts by itself.

## 1. Configure audio

Open **Audio Setup** from the top bar or from **Control** › **Audio Setup...**. Choose the **Driver** (JACK or ALSA), the devices, the **Sample rate** (44.1, 48 or 96 kHz) and the **Buffer size**, then press **Apply**. Until a device is chosen the page shows "Set up your audio devices" with an **Open Audio Setup** button. See "Audio Setup".

## 2. Create a project

**File** › **New** (Ctrl+N) starts a new project; **Save** (Ctrl+S) asks for a file name the first time and writes a \`.corv\` file.

## 3. Connect Blocks: a two-way crossover

The following builds one side of a two-way speaker: a woofer below 2 kHz, a tweeter above.

1. In the **Library**, drag **Input** onto the **Canvas**. The Input takes the next free channel.
2. Drag a **Low Pass Filter** and a **High Pass Filter** onto the Canvas.
3. Drag two **Output** items onto the Canvas (woofer and tweeter).
4. Draw connections: press on the Input's output port and drag to each filter's input port, then from each filter to its Output.
5. Select the **Low Pass Filter**. In the **Inspector** set **Order** to 4th, **Shape** to Linkwitz-Riley and **Frequency** to 2000 Hz. Set the **High Pass Filter** the same way.
6. Add a **Gain** Block before the tweeter's Output to match its sensitivity, and a **Delay** Block to align the acoustic centres if needed.

A Linkwitz-Riley pair of the same even order and frequency sums flat in magnitude when the drivers are in phase at the crossover.

## 4. Assign channels

Select an Input to choose its **Input Channel**, and an Output to choose its **Physical Output** (the device channel that feeds the amplifier) and its **Volume**. Physical outputs can only be changed while DSP is stopped.

## 5. Check and run

1. Open the **Analyzer** and use **Analyze Output** on each Output: check the crossover frequency, the slopes and that no path is louder than you expect.
2. Turn the amplifiers down (or off) and press **Run** (Ctrl+R).
3. Watch the levels in **Monitor** and raise the amplifier gain slowly with a quiet signal.
4. Press **Stop** (Ctrl+R again) to stop DSP.

Before a system is used at high level, read "Safe Operation".
`,
  },
  {
    id: "audio-setup",
    title: "Audio Setup",
    section: "start",
    summary: "Choose the audio driver, devices, sample rate and buffer size, and what Computer Audio will do.",
    keywords: "jack alsa driver device sample rate buffer latency computer audio pulseaudio pipewire",
    markdown: `# Audio Setup

**Audio Setup** opens from the top bar or from **Control** › **Audio Setup...**. Changes take effect together when you press **Apply**.

## Driver

Corvana on Linux offers the audio drivers JUCE provides:

- **JACK**: the recommended choice for low latency and many channels. Start the JACK server first (for example with qjackctl or jackd); Corvana connects to it as a client. Under PipeWire, its JACK support can serve the same purpose.
- **ALSA**: opens a sound card directly. The card must not be in use by another program; on a desktop with PulseAudio or PipeWire, choose the card's hardware device, not the sound server's virtual device.

When the driver uses separate input and output devices, the panel shows **Input device** and **Output device**; otherwise it shows one **Audio device**.

## Sample rate and buffer size

- **Sample rate**: 44.1 kHz, 48 kHz or 96 kHz. Other rates are refused.
- **Buffer size**: 32 to 1024 samples. A smaller buffer gives lower latency but needs more headroom in the DSP; if the DSP misses the buffer deadline, the safety stop ends processing. With JACK, the server sets the rate and buffer size.

The footnote "Up to 16 inputs · 16 outputs" applies to every device: a project uses at most 16 input and 16 output channels.

FIR Filter coefficient files carry their own design sample rate, which must match the device's rate (see "FIR Filter").

## Computer Audio

**Computer Audio** takes the desktop's playback (music players, browsers, measurement software) as a two-channel input, captured from the desktop's sound server (PulseAudio, or PipeWire through its PulseAudio interface). Where the driver offers it and a sound server is running, the panel shows **Input source** with **Audio device inputs** and **Computer Audio (2ch)**; without a sound server it is not offered.

While Computer Audio runs, Corvana adds a virtual output named Corvana Computer Audio to the sound server, makes it the default output and moves the playing applications onto it, so their original, unprocessed sound no longer reaches the loudspeakers: only the processed signal is heard. Stopping Computer Audio, choosing another input or quitting Corvana gives the previous default output and the applications back. If Corvana was ended abruptly, the next start of Computer Audio removes the virtual output it left behind.

Because of this, **Run** with Computer Audio as the input asks first ("Run Computer Audio?"), and quitting while Computer Audio is the input warns that the other applications' sound may return unprocessed at once ("Computer Audio is active", **Quit Anyway**): stop the playback or mute the amplifiers before you quit.

Corvana's own output must go to JACK or a sound card, not to the sound server: an output device such as ALSA's "pulse" or "pipewire" is refused, since Corvana would capture its own sound again. If the capture stops delivering audio (for example because the sound server stopped), DSP stops with safety stop 5 and Master Mute goes on.

## DSP Performance

Press the DSP usage in the top bar to open **DSP Performance**: the **Current Load**, **Headroom**, the **Processing Time** per buffer, the **Callback Budget** and **Deadline Misses**, with the load of the last 10 seconds. A load that stays near the budget is a sign to raise the **Buffer size**.
`,
  },
  {
    id: "workspace",
    title: "Signal Flow Workspace",
    section: "workspace",
    summary: "The Library, Canvas, Structure, Monitor and Inspector, locking and Subsystems.",
    keywords: "library canvas structure monitor inspector lock unlock subsystem group port zoom",
    markdown: `# Signal Flow Workspace

The main window has a top bar (project actions, **Run** and **Stop**, DSP usage and **Master Volume**), a sidebar with four sections (**Library**, **Structure**, **Monitor**, **Analyzer**), the **Canvas** in the middle and the **Inspector** on the right. **View** › **Reset Workspace** restores the default layout.

## Library

The Library lists what can be dragged onto the Canvas, with a **Search Blocks** field:

- **Input** and **Output**: the project's channels, up to 16 each. Inside a Subsystem they add ports instead.
- Level: **Gain**.
- Filters: **Peaking Filter**, **Low Shelving Filter**, **High Shelving Filter**, **Low Pass Filter**, **High Pass Filter**, **FIR Filter**.
- Time: **Delay**.
- Math: **Add**, **Subtract**, **Multiply**, **Divide**.

## Canvas

- Drag items from the Library to place them; drag an item to move it.
- Drag from an output port to an input port to connect. An output port may feed many inputs; a new connection to an input port replaces the one it had.
- Drag on empty space to select with a rectangle; Ctrl+A selects everything on the current Canvas.
- Double-click a Block to show it in the Inspector, or a Subsystem to enter it.
- Right-click for the context menu: **Paste Here**, **Select All**, **New Subsystem**, **Fit to Content** and **Actual Size** on empty space; Bypass, Lock and Delete on a Block; **Analyze Output** on an Output; **Disconnect** on a connection.
- Zoom with **View** › **Zoom In** (Ctrl+=), **Zoom Out** (Ctrl+-), **Actual Size** (Ctrl+0) and **Fit to Canvas** (Ctrl+1).

A project holds at most 64 DSP Blocks, 96 nodes, 192 connections and 32 Subsystems.

## Structure

**Structure** shows the DSP hierarchy as a tree: the main Canvas, its Subsystems and their Blocks. Choose an entry to open its Canvas level.

## Monitor

**Monitor** shows the input and output levels (**Peak** and **RMS**). It can be detached into its own window and is shown or hidden with **View** › **Monitor Window**.

## Inspector

The Inspector edits the selection: a Block's parameters, an Input's **Input Channel**, an Output's **Physical Output** and **Volume** (-100 to +12 dB), and **Bypass** and **Mute** buttons. Number fields accept typed values within the ranges given in the Block topics.

## Locking

**Edit** › **Lock / Unlock** (Ctrl+L), the context menu or the **Lock Module** button in the Inspector protects the selected items. A locked Block shows "Unlock to edit" and its parameters cannot be changed; it cannot be deleted, and a connection between two locked items cannot be removed or replaced until one of them is unlocked. A locked Subsystem protects its contents and its ports.

## Subsystems

A Subsystem groups Blocks into one box with ports, for example a whole speaker side.

1. Select two or more Blocks and choose **Edit** › **Create Subsystem** (Ctrl+G). Connections that cross the selection become ports.
2. Double-click the Subsystem (or choose **Enter Subsystem**) to edit its inside. Inside, **Input** and **Output** from the Library add ports.
3. **Rename…** gives it a name that describes its processing; **Dissolve Subsystem** puts its Blocks back on the parent Canvas.

**New Subsystem** on empty Canvas creates an empty one. Subsystems can be nested.
`,
  },
  {
    id: "peaking-filter",
    title: "Peaking Filter",
    section: "dsp-blocks",
    summary: "A bell-shaped biquad equaliser with frequency, gain and Q, edited by number or on its response curve.",
    keywords: "peq bell eq equalizer biquad parametric",
    markdown: `# Peaking Filter

The **Peaking Filter** is a second-order (biquad) bell equaliser: it raises or lowers a band around its centre frequency and leaves the rest of the spectrum unchanged.

## Parameters

- **Frequency**: 18 Hz up to 22 kHz, and at most 0.499 times the sample rate.
- **Gain**: -20 to +20 dB. At 0 dB the filter passes the signal unchanged.
- **Q**: 0.1 to 20. A higher Q gives a narrower band.

## Editing the response

The **Frequency Response** plot in the Inspector shows the Block's magnitude. Drag the point to change **Frequency** and **Gain** together, or drag the bandwidth guides on either side to change **Q**. The fields and the plot always show the same values.

Changes while DSP runs are smoothed, so they do not click.

## Tips

- Use narrow cuts (high Q) for resonances you have measured; use broad, gentle boosts sparingly, since every boost costs headroom.
- Several Peaking Filter Blocks in series build a parametric equaliser.
- **Bypass** passes the signal unchanged and keeps the settings.
`,
  },
  {
    id: "shelving-filters",
    title: "Shelving Filters",
    section: "dsp-blocks",
    summary: "First- and second-order low and high shelving filters for broad tonal balance and baffle-step correction.",
    keywords: "shelf low shelf high shelf baffle step tilt",
    markdown: `# Shelving Filters

A shelving filter raises or lowers everything below (**Low Shelving Filter**) or above (**High Shelving Filter**) its frequency.

## Parameters

- **Order**: 1st or 2nd. The 1st order gives the gentlest transition; the 2nd order adds a **Q**.
- **Frequency**: 18 Hz up to 0.499 times the sample rate.
- **Gain**: -20 to +20 dB.
- **Q** (2nd order only): 0.1 to 20. Higher values make the transition steeper and add a small overshoot.

## Editing the response

In the **Frequency Response** plot, drag the point to change **Frequency** and **Gain**; with the 2nd order, the Q guides change **Q**.

## Typical uses

- Baffle-step compensation: a Low Shelving Filter of a few dB around the frequency where the baffle stops supporting the woofer.
- Tonal tilt of a whole system, or the level of a tweeter above its crossover.
`,
  },
  {
    id: "pass-filters",
    title: "Pass Filters",
    section: "dsp-blocks",
    summary: "Low-pass and high-pass filters from 1st to 8th order, Butterworth or Linkwitz-Riley, for crossovers and protection.",
    keywords: "crossover lowpass highpass butterworth linkwitz-riley lr4 lr24 slope order subsonic",
    markdown: `# Pass Filters

The **Low Pass Filter** and **High Pass Filter** Blocks build crossovers and protect drivers from frequencies they cannot handle.

## Parameters

- **Order**: 1st to 8th. Each order adds 6 dB per octave to the slope (4th order: 24 dB per octave).
- **Shape**: for the 4th, 6th and 8th order, Butterworth or Linkwitz-Riley; the 3rd, 5th and 7th order are Butterworth. The 1st and 2nd order have no Shape field.
- **Frequency**: 18 Hz up to 0.499 times the sample rate.
- **Q** (2nd order only): 0.1 to 20. 0.707 gives a Butterworth response, 0.5 a 2nd-order Linkwitz-Riley.

## Butterworth and Linkwitz-Riley

- A Butterworth filter is -3 dB at its frequency and as flat as possible in the pass band.
- A Linkwitz-Riley filter is two Butterworth filters in cascade: -6 dB at its frequency. A low-pass and high-pass pair of the same even order and frequency sums to a flat magnitude, which makes it the usual choice for crossovers.

## Editing the response

Drag the point in the **Frequency Response** plot to change **Frequency** (and **Q** at the 2nd order).

## Protection

Use a **High Pass Filter** in front of every tweeter and midrange, even when the crossover is made elsewhere, and keep it in place while measuring: a Block that is bypassed or removed no longer protects the driver.
`,
  },
  {
    id: "gain-delay",
    title: "Gain and Delay",
    section: "dsp-blocks",
    summary: "The Gain Block with polarity inversion and smooth level ramps, and the Delay Block for time alignment.",
    keywords: "level polarity invert phase time alignment microseconds samples",
    markdown: `# Gain and Delay

## Gain

The **Gain** Block sets level and polarity.

- **Gain**: -100 to +20 dB, as a number or with the fader.
- **Invert**: inverts the polarity (Ctrl+I on the selected Gain Block).

Level changes are ramped, so moving the fader while DSP runs does not click. Positive gain reduces headroom: a boost of 6 dB on a full-scale signal clips the output.

## Delay

The **Delay** Block delays its signal for time alignment between drivers or speakers.

- **Delay**: 0 to 10,000 µs (10 ms).
- **Samples**: the same delay as a whole number of samples at the current sample rate (up to 480 at 48 kHz).
- **Actual Delay**: the delay really applied. Delays are whole samples, so a typed value is rounded to the nearest sample.

The **Delay Timeline** slider sets the delay by dragging; hold Shift while dragging for fine steps.

At 343 m/s, 1 ms of delay corresponds to about 34 cm of path difference.

A project from an older version may hold a Delay above 10,000 µs; the Inspector says so, and editing the value brings it into the current range.
`,
  },
  {
    id: "fir-filter",
    title: "FIR Filter",
    section: "dsp-blocks",
    summary: "Convolution with up to 4096 coefficients loaded from a text file, without added latency, with its sample rate checked against the device.",
    keywords: "convolution impulse response coefficients taps linear phase file",
    markdown: `# FIR Filter

The **FIR Filter** Block convolves its input with a set of coefficients (taps). Use it for linear-phase crossovers, room or driver correction designed in another tool.

Short filters run as direct convolution, sample by sample. In longer ones the first coefficients still do, and the rest run as FFT convolution in partitions whose output is always ready before it is needed: the Block adds no latency of its own at any buffer size, and its output is that of a direct convolution within floating-point rounding.

## Loading coefficients

Stop DSP first, then select the Block and press **Browse** next to **File**. The Inspector shows the **Sample Rate** the file was designed for, the number of **Taps**, the **FIR Impulse Response** and the **FIR Frequency Response**.

## File format

A plain text file: one line giving the design sample rate (44100, 48000 or 96000), then one coefficient per line. Other lines starting with \`#\` are comments.

\`\`\`
# sample_rate_hz: 48000
# my tweeter correction
0.000125
-0.000310
0.998700
\`\`\`

## Limits

- At most 4096 coefficients; files larger than 64 MB are refused.
- The file's sample rate must match the audio device's rate. Otherwise loading the file and starting DSP are refused with "The FIR design sample rate does not match the audio device sample rate." Keep one file per sample rate.
- Loading a file is refused while DSP runs ("Stop DSP before loading an FIR file.") and while the Block is locked.
- Long filters are cheap, but not free: watch **DSP Performance** when you use many FIR Filter Blocks, especially with small buffers.

## Bypass

**Bypass** (Ctrl+B) passes the signal unchanged. Note that a linear-phase FIR adds latency of about half its length; bypassing it changes the timing against other paths.

The command \`corvana-cli check-fir FILE\` reads a coefficient file and prints its taps and sample rate, or the reason it is refused.
`,
  },
  {
    id: "math-blocks",
    title: "Math Blocks",
    section: "dsp-blocks",
    summary: "Sample arithmetic on two signals: Add, Subtract, Multiply and a protected Divide.",
    keywords: "add subtract multiply divide sum difference arithmetic zero guard output limit",
    markdown: `# Math Blocks

The math Blocks combine two signals sample by sample. Each has two inputs, **Input A** and **Input B**, and one output Y. The **Operation** field shows what it computes.

- **Add**: Y = A + B, for example to sum two paths.
- **Subtract**: Y = A − B, for example to derive a difference signal or check that two paths match (the result is silence when they are equal).
- **Multiply**: Y = A × B.
- **Divide**: Y = A ÷ B, protected against division by zero.

## Divide protection

- **Zero Guard**: -180 to -20 dBFS (default -120). While the divisor B is at or below this level the output is silent; between this level and four times it (12 dB above) the quotient fades in, so the output never becomes infinite.
- **Output Limit**: 0 to 60 dBFS (default 20). The result is clipped to this level; the default, +20 dBFS, is ten times full scale.

Even with the protection, a Divide can produce very high levels; keep a **Gain** Block and the output **Volume** low until you have checked the result in the **Analyzer**.

## Bypass

With **Bypass**, a math Block passes A directly to Y.
`,
  },
  {
    id: "analyzer",
    title: "Analyzer",
    section: "analysis",
    summary: "Compute the transfer function of an Output's path offline, add measured driver responses to predict the acoustic result and the sum of the ways, compare traces and export.",
    keywords: "transfer function magnitude phase impulse distortion thd group delay sweep trace import export frd csv txt png svg driver acoustic prediction sum smoothing minimum phase live",
    markdown: `# Analyzer

The **Analyzer** computes the response of the processing offline: it does not play sound and works whether DSP runs or not. With the measured response of each driver it also predicts what the loudspeaker will do acoustically.

## Transfer functions

1. Open **Analyzer** in the sidebar, or choose **Analyze Output** on an Output.
2. Each Output holds transfer functions. Use **+ New Analysis** › **Transfer Function** under an Output, or right-click the Output in the Analyzer's list of Outputs and choose **Transfer Function**. Right-click a transfer function to **Analyze**, **Copy**, **Copy Settings Only**, **Paste**, **Rename…** or **Delete** it.
3. In the Inspector choose the **Excitation** and the **Excitation Inputs**, then press **Analyze**.

Excitation:

- **Impulse**: the linear response (magnitude, phase, impulse and group delay).
- **Log Sweep**: a logarithmic sweep from **Start** to **End** (18 Hz to 22 kHz) that also measures harmonic distortion.
- **Duration**: 0.1 to 10 s; **Level**: -60 to 0 dBFS.

A result marked **Out of date** no longer matches the project; analyze it again.

## Graphs

A transfer function has five graphs: **Magnitude**, **Phase**, **Impulse**, **Distortion** (THD, H2 and H3 for a Log Sweep) and **Group Delay** (in ms, from the phase). Double-click a graph to show it alone; **Back to All Graphs** (the arrow) or Escape shows all of them again.

Select a graph to edit its axes (**Minimum**, **Maximum**, **Scale**), trace styles, legend and grid. **Fit to Data** sets the axes to the data; **Open in Separate Window** detaches a graph.

On the **Magnitude** graph, **Smoothing** averages the curves over a fraction of an octave: **None**, **1/48 Octave**, **1/24 Octave**, **1/12 Octave**, **1/6 Octave**, **1/3 Octave** or **1/1 Octave**. It applies to the computed curve, the driver, the acoustic curve and imported traces alike, and it is stored with the graph.

## Driver responses and the acoustic curve

The electrical response of a path says what the amplifier receives; the loudspeaker adds the response of its driver. Give each Output the measured response of the driver it feeds:

1. Right-click the Output in the Analyzer's list and choose **Set Driver Response…**, or press **Set Driver Response…** in the **DRIVER RESPONSE** section of a transfer function's Inspector.
2. Choose a \`.frd\`, \`.csv\` or \`.txt\` file, read as a trace import is: frequency, magnitude in dB and, if the tool wrote it, phase in degrees.
3. Set the driver's **Delay** (-5000 to 5000 µs, for example the difference in acoustic centres) and its **Polarity** (**Normal** or **Inverted**).

The Magnitude and Phase graphs then show the driver (dashed) and the **Acoustic** curve: the electrical response times the driver, in dB and degrees added, with delay and polarity applied. The Group Delay graph shows the acoustic group delay too. The acoustic curve exists only inside the frequency range the file covers; Corvana never extrapolates a measurement.

- A file without a phase column is taken as minimum phase: the phase is computed from its magnitude. With a phase column you can still choose **Phase from magnitude (minimum phase)**, often the better choice when the measured phase carries the time of flight or room reflections.
- **Show Acoustic Curve** hides or shows the acoustic curve of this transfer function; **Export Acoustic…** saves it as **CSV Data**, **TXT Data** or **FRD Data**.
- **Clear Driver Response** removes the driver. The driver is stored in the project (reduced to at most 8000 points).

## Sums

A sum predicts the whole speaker: the complex sum of the acoustic responses of several ways, one transfer function per Output.

1. Press **New Sum** under an Output. It takes one transfer function of every Output: the selected one, else the first analysed. The sum appears under **SUMS**.
2. In the Inspector choose the **Members** (at most one transfer function per Output), the **Smoothing**, and press **Analyze Members** to analyze them all.
3. The sum shows **Magnitude**, **Phase** and **Group Delay** graphs with each member's acoustic curve and the **Sum**.

Turn **Live** on and the sum follows your edits: after every change of a member's path, its transfer function is analyzed again and the sum redrawn, so you can move a crossover frequency or a delay and watch the acoustic sum. A member without a driver counts with its electrical response. The sum covers the frequencies that every member's driver file covers; without one in common, or with members analysed at different rates, the sum says why it cannot be drawn. Until every member has a result the sum shows "Analyze every transfer function of this sum to see it."

Select one of a sum's graphs to set its axes, **Smoothing** and appearance, or to export it. A sum exports as **CSV Data**, **TXT Data** or **FRD Data**. Right-click a sum to **Rename…** or **Delete** it; **Delete Sum** in its Inspector does the same. Its members stay.

## Traces

- **Store Current** keeps the current result as a trace for comparison.
- **Import…** adds a trace from a measurement tool's file to the selected graph: \`.frd\`, \`.csv\` or \`.txt\`, at most 32 MB. Numbers in a row are separated by spaces, commas or semicolons; lines starting with \`*\`, \`#\` or \`;\` are skipped. For **Magnitude** and **Phase** a row is frequency, magnitude in dB and optionally phase in degrees; for **Impulse** it is time in ms (or samples) and amplitude; for **Distortion** it is frequency and THD in dB. A frequency trace needs at least two rows with positive frequencies.
- A magnitude file that also has a phase column asks "Add Phase Trace?": **Add Phase** puts its phase on the Phase graph too, **Magnitude Only** does not.
- Traces can be renamed, restyled, reordered, hidden and deleted.

## Export

Choose a **Format** (**PNG Image**, **SVG Graph**, **CSV Data**, **TXT Data**, and **FRD Data** except for the Impulse graph) and press **Export…**.

## Headless analysis

The same calculations run from the command line, for example to compare versions of a project:

\`\`\`
corvana-cli analyze PROJECT --target NODE_ID --format json|csv|frd
corvana-cli analyze PROJECT --target out1 --driver woofer.frd:120 --format csv
corvana-cli predict PROJECT --way out1=woofer.frd --way out2=tweeter.frd:-85:invert
\`\`\`

NODE_ID is the node's id in the project file, such as \`out1\`. \`--driver\` joins a driver file to the path (\`FILE:DELAY_US:invert\`, as the Inspector's fields); \`--min-phase\` takes the drivers as minimum phase. \`predict\` writes the acoustic sum of the ways as CSV (frequency, magnitude, phase, group delay), FRD or JSON; \`--smoothing 1/6\` smooths it as the Inspector's **Smoothing** does.
`,
  },
  {
    id: "projects",
    title: "Projects and Recovery",
    section: "reference",
    summary: "Project files, backups on save, the recovery copy after a crash, older formats and the command-line tool.",
    keywords: "corv lmtr save open backup recovery crash autosave upgrade corvana-cli serve headless predict file manager",
    markdown: `# Projects and Recovery

## Project files

A project is one \`.corv\` file. It holds the signal flow, every Block's parameters, the channel assignment, the FIR coefficients and the Analyzer workspace, so the file is complete on its own.

- **File** › **New** (Ctrl+N), **Open...** (Ctrl+O), **Save** (Ctrl+S) and **Save As...** (Ctrl+Shift+S). **Open Recent** lists recent projects.
- Projects from the earlier Lumetra format (\`.lmtr\`) open too and are saved as \`.corv\`.
- Files larger than 64 MB are refused.
- Before **New** or **Open...** replaces a project with unsaved changes, Corvana asks whether to save it: **Save**, **Don’t Save** or **Cancel**. The same happens when a project is opened from the file manager while Corvana runs.
- Opening a project is refused while DSP runs; stop DSP first.

## Backups

Every save first writes the new file beside the old one and then replaces it, so an interrupted save never leaves a half-written project. When a file is saved over, its previous version is kept as \`NAME.backup.corv\` in the same folder.

## Recovery after a crash

While Corvana runs it keeps a recovery copy of the project, at most 10 seconds behind your edits. If the application or the computer stops unexpectedly, the next start restores that copy with DSP stopped and shows "The previous session ended unexpectedly. The latest recovery state was restored with DSP stopped." Check the project, save it, then run.

After a normal quit the next start restores the last project and audio device. Settings are kept in \`~/.config/Halvorn/Corvana.settings\`.

## The command-line tool

\`corvana-cli\` (built as \`build/source/corvana-cli\`, and installed beside \`Corvana\`) works on project files without the application, which is useful when projects are kept under version control. \`man corvana-cli\` describes every option once it is installed.

\`\`\`
corvana-cli check FILE
corvana-cli check-fir FILE
corvana-cli upgrade IN OUT
corvana-cli render PROJECT IN.wav OUT.wav [--rate R] [--buffer N]
corvana-cli analyze PROJECT --target NODE_ID --format csv
corvana-cli predict PROJECT --way NODE_ID=FILE ... --format csv
corvana-cli serve [PROJECT] [--root DIR]
\`\`\`

- \`check\` reads a project and prints a one-line summary.
- \`check-fir\` reads an FIR coefficient file and prints its taps and sample rate.
- \`upgrade\` writes any older project in the current format.
- \`render\` runs the real engine over a WAV file and reports the DSP load.
- \`analyze\` and \`predict\` compute what the Analyzer shows, with or without driver responses (see "Analyzer").
- \`serve\` runs the engine and the page without a window (see "Troubleshooting").

A usage error exits with status 2, any other failure with status 1 and one line that says what failed.
`,
  },
  {
    id: "safety",
    title: "Safe Operation",
    section: "reference",
    summary: "Start-up checks, the safety stop and its causes, and how to protect loudspeakers and amplifiers.",
    keywords: "safety stop mute protection amplifier tweeter dc nan deadline master mute",
    markdown: `# Safe Operation

A loudspeaker processor sits between the source and the amplifiers: a mistake can destroy drivers. Corvana helps, but the system's safety is your responsibility.

## Before you press Run

1. Turn the amplifiers down or off.
2. Check with **Analyze Output** that every tweeter and midrange path has a **High Pass Filter** and that no path has unexpected gain.
3. Check each Output's **Physical Output**: a woofer signal on a tweeter channel is the most common way to damage a driver.
4. Keep **Master Volume** low; raise it and the amplifiers slowly with a quiet signal.

Corvana refuses to run when there is nothing to process, when the device is not one of the supported formats (44.1, 48 or 96 kHz with a 32–1024 sample buffer), or when an FIR file's sample rate does not match.

## Safety stop

When something goes wrong while DSP runs, Corvana stops DSP at once, turns Master Mute on and shows a message beginning "Safety stop:". A desktop notification "Corvana — Safety Stop" appears where the desktop offers notifications. The causes:

1. The audio device was disconnected or stopped.
2. The audio device reported an error.
3. The audio device sample rate changed (check the FIR sample rates).
4. The audio device returned an unsupported audio format.
5. Computer Audio capture stopped responding.
6. DSP processing exceeded the audio buffer deadline (increase the **Buffer size**).
7. DSP output contained NaN or infinity (check the filter and gain settings).
8. A sustained DC offset was detected at a DSP output (check the signal source and filters).

DSP never restarts by itself. Find the cause, then turn Master Mute off (**Control** › **Toggle Master Mute**, Ctrl+Shift+M) and press **Run** again.

## Good practice

- Switch amplifiers on last and off first.
- Do not change the device, sample rate or driver settings outside Corvana while it runs.
- Test new settings at low level; a preset with a wrong crossover frequency can still pass the start-up checks.
- Lock finished Blocks and Subsystems (Ctrl+L) so they cannot be changed by accident.
- With **Computer Audio** as the input, mute the amplifiers or stop the playback before you quit Corvana: the other applications' sound then returns to the speakers without the crossover.
- Before you raise the level, look at the predicted **Acoustic** curves and their sum in the **Analyzer** when you have driver measurements: a wrong polarity or delay shows there as a deep notch at the crossover.
`,
  },
  {
    id: "troubleshooting",
    title: "Troubleshooting",
    section: "reference",
    summary: "What to check when there is no sound, DSP will not start, a file will not load, the Analyzer fails or the DSP load is high.",
    keywords: "problem error no sound routing jack alsa busy load deadline headless serve ssh systemd service unit boot sum driver",
    markdown: `# Troubleshooting

## No sound

- Is DSP running? The Run button reads **Stop** while DSP runs, and the **DSP Performance** popover (from the DSP usage in the top bar) shows **Running** or **Stopped**.
- Is Master Mute on after a safety stop? Turn it off with Ctrl+Shift+M.
- Is every Output connected and assigned the right **Physical Output**, and not muted?
- Does **Monitor** show input level? If not, check the **Input Channel** and the source.
- With JACK, check that the JACK server runs at the rate you chose.

## DSP does not start

- The Run button is disabled ("Add a node before running DSP"), or "Add an Input, Output, or DSP Block before starting DSP." appears: the Canvas is empty.
- "No audio device is available.": open **Audio Setup** and choose a device.
- "Choose input/output devices, 44.1, 48, or 96 kHz, and a 32–1024 sample buffer.": the device runs in an unsupported format.
- "The audio device could not be opened": another program may hold an ALSA card; close it, or use JACK.
- "Computer Audio could not start because no sound server (PulseAudio or PipeWire) is running.": start the desktop's sound server, or choose **Audio device inputs**.
- "Computer Audio cannot run while the output device is the sound server itself": choose a JACK or sound card output in **Audio Setup**.

## Editing is refused

Some changes need DSP to be stopped: changing a Block's type, a physical output, routing, loading an FIR file, undo and redo, and opening or creating a project. Locked items show "Unlock to edit"; unlock them with Ctrl+L.

## Files do not load

- A project larger than 64 MB, or not a project, is refused with the reader's message. \`corvana-cli check FILE\` prints the same message on the command line.
- An FIR file needs the sample rate line and at most 4096 coefficients; \`corvana-cli check-fir FILE\` shows what is wrong.
- An Analyzer trace must be \`.frd\`, \`.csv\` or \`.txt\`, at most 32 MB, with at least two numeric rows.

## Analyzer problems

- "Select an Output to analyze": choose an Output in the Analyzer sidebar.
- A result marked **Out of date** belongs to an earlier state of the project; press **Analyze**.
- "Response is outside the current axis range.": use **Fit to Data**.
- No **Acoustic** curve: the Output has no driver response, **Show Acoustic Curve** is off, or the graph's frequency range lies outside the driver file's range.
- A sum stays empty: every member needs a current result ("Analyze every transfer function of this sum to see it.", press **Analyze Members**), the members must be analysed at the same rate, and their driver files must share a frequency range.
- A driver file that is not a frequency response, or holds fewer than two rows with positive frequencies, is refused with the reader's message.

## High DSP load or safety stops for the deadline

Raise the **Buffer size**, shorten long FIR filters, or remove unused Blocks. The **DSP Performance** view shows the load and **Deadline Misses**.

## Running without a display

On a processor box without a display, run the engine and the page with:

\`\`\`
corvana-cli serve PROJECT
\`\`\`

It prints the address of the main window; open it in a browser on the same machine. From another computer, forward the port over SSH and open the printed address unchanged:

\`\`\`
ssh -L PORT:127.0.0.1:PORT box
\`\`\`

serve opens the audio device Corvana last used for this user (choose it once in **Audio Setup** on the box, or copy the settings file from another machine). When no audio device opens, serve uses a built-in silent test device so the whole path still runs. Ctrl+C stops it.

To start serve with the box, enable the user unit installed with Corvana, named after the project's path:

\`\`\`
systemctl --user enable --now "corvana-serve@$(systemd-escape --path ~/Shows/Hall.corv).service"
journalctl --user -u 'corvana-serve@*' | grep http
sudo loginctl enable-linger "$USER"
\`\`\`

The second line finds the page's address; the port and its secret change at every start. The third starts the user's services at boot, without a login. The unit restarts serve 5 s after a failure. Edits made in the page change the running project only: save them from the page.

In the browser, every file dialog (Open, Save As, the FIR **Browse**, trace import and export) is a file browser over the box's files, limited to the project's folder, or the folder serve was started in, or the folder given with \`--root DIR\`. Exports also offer **Download** to the browser's computer, and imports **Upload…** from it.
`,
  },
  {
    id: "shortcuts",
    title: "Keyboard Shortcuts",
    section: "reference",
    summary: "The Ctrl keys for projects, editing, the Canvas, transport and the manual.",
    keywords: "keys keyboard ctrl hotkeys accelerator",
    markdown: `# Keyboard Shortcuts

The keys work in every Corvana window. Text fields keep Ctrl+X, Ctrl+C, Ctrl+V and Ctrl+A for their own text.

## Project

- Ctrl+N: **New**
- Ctrl+O: **Open...**
- Ctrl+S: **Save**
- Ctrl+Shift+S: **Save As...**
- Ctrl+Q: **Quit**
- Ctrl+,: **Settings...**

## Edit

- Ctrl+Z: **Undo**
- Ctrl+Shift+Z: **Redo**
- Ctrl+X, Ctrl+C, Ctrl+V: **Cut**, **Copy**, **Paste**
- Ctrl+A: **Select All**
- Delete or Backspace: **Delete**
- Ctrl+L: **Lock / Unlock**
- Ctrl+G: **Create Subsystem**

## Canvas and Blocks

- Ctrl+B: Bypass on or off for the selected Block
- Ctrl+I: Invert on or off for the selected Gain Block
- Ctrl+M: Mute on or off for the selected Output
- Ctrl+=: **Zoom In**
- Ctrl+-: **Zoom Out**
- Ctrl+0: **Actual Size**
- Ctrl+1: **Fit to Canvas**
- Shift while dragging the **Delay Timeline**: fine steps

## Transport

- Ctrl+R: **Run / Stop DSP** (holding the keys does not toggle again)
- Ctrl+Shift+M: **Toggle Master Mute**

## Manual

- Ctrl+Shift+/: **User Manual**
- \`/\` outside a text field: move to the search field
- Escape: clear the search
`,
  },
];
