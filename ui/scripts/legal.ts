// Builds the About dialog's legal texts from the machine the page is built on:
// the Debian packages' copyright files and the bundled npm packages' licences,
// so the notices follow what is really installed and linked.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Plugin } from "vite";
import { noticesDocument, noticesIntro, type NoticeComponent } from "../src/core/help/notices";

interface Source {
  name: string;
  /** Debian packages whose copyright file may hold the text, first found wins. */
  debian?: string[];
  /** Further packages of the same source, linked too: they must be installed, and share the text. */
  sameSource?: string[];
  /** npm packages whose LICENSE files are joined. */
  npm?: string[];
}

// What the executables link (readelf -d: NEEDED) or compile in, and what the page bundles.
// The C and C++ runtime libraries belong to the operating system and are not listed.
const SOURCES: Source[] = [
  { name: "JUCE 7.0.5 (Debian package juce-modules-source)", debian: ["juce-modules-source"] },
  { name: "React, React DOM, and Scheduler", npm: ["react", "react-dom", "scheduler"] },
  { name: "JSON for Modern C++ (nlohmann/json)", debian: ["nlohmann-json3-dev"] },
  { name: "simdjson", debian: ["libsimdjson14"] },
  { name: "Boost (Beast and Asio)", debian: ["libboost-dev", "libboost1.74-dev"] },
  { name: "FFTW 3", debian: ["libfftw3-double3"], sameSource: ["libfftw3-single3"] },
  { name: "ALSA library", debian: ["libasound2t64", "libasound2"] },
  { name: "PulseAudio client library", debian: ["libpulse0"] },
  { name: "zlib", debian: ["zlib1g"] },
  { name: "libpng", debian: ["libpng16-16t64", "libpng16-16"] },
  { name: "libjpeg-turbo (Independent JPEG Group software)", debian: ["libjpeg62-turbo"] },
  { name: "FreeType", debian: ["libfreetype6"] },
  { name: "libX11", debian: ["libx11-6"] },
];

// Debian copyright files name the common licences by path instead of quoting
// them: the notices carry the texts themselves.
function withCommonLicences(copyright: string): string {
  const named = [...new Set([...copyright.matchAll(/\/usr\/share\/common-licenses\/([A-Za-z0-9+.-]*[A-Za-z0-9+])/g)].map((m) => m[0]))];
  const texts = named.filter((path) => existsSync(path)).map((path) => `----- ${path} -----\n\n${readFileSync(path, "utf8").trim()}`);
  return [copyright.trim(), ...texts].join("\n\n");
}

function licenceOf(source: Source, root: string): string {
  for (const pkg of source.sameSource ?? []) {
    if (!existsSync(`/usr/share/doc/${pkg}/copyright`)) throw new Error(`no licence text for ${source.name}: install ${pkg}`);
  }
  if (source.npm) return source.npm.map((pkg) => readFileSync(join(root, "node_modules", pkg, "LICENSE"), "utf8").trim()).join("\n\n");
  for (const pkg of source.debian ?? []) {
    const file = `/usr/share/doc/${pkg}/copyright`;
    if (existsSync(file)) return withCommonLicences(readFileSync(file, "utf8"));
  }
  throw new Error(`no licence text for ${source.name}: install one of ${source.debian?.join(", ")}`);
}

export function buildLegalTexts(root: string) {
  const components: NoticeComponent[] = SOURCES.map((s) => ({ name: s.name, licence: licenceOf(s, root) }));
  return {
    notices: noticesDocument(noticesIntro(components), components),
    licence: readFileSync(join(root, "..", "LICENSE"), "utf8"),
  };
}

const ID = "virtual:corvana-legal";

/** `import { NOTICES, LICENCE } from "virtual:corvana-legal"`. */
export function legalTexts(root: string): Plugin {
  return {
    name: "corvana-legal",
    resolveId: (id) => (id === ID ? "\0" + ID : null),
    load(id) {
      if (id !== "\0" + ID) return null;
      const texts = buildLegalTexts(root);
      return `export const NOTICES = ${JSON.stringify(texts.notices)};\nexport const LICENCE = ${JSON.stringify(texts.licence)};\n`;
    },
  };
}
