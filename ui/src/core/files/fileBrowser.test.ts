import { describe, expect, it } from "vitest";
import {
  breadcrumbs, createFileBrowser, formatSize, joinPath, MAX_UPLOAD_BYTES, parseFileDialogRequest, withDefaultExtension,
  type FileBrowserState, type FileDialogRequest,
} from "./fileBrowser";

// A server with a root of two folders; answers as the native side does.
function fakeServer() {
  const folders: Record<string, { name: string; folder: boolean; size?: number }[]> = {
    "/srv": [{ name: "traces", folder: true }, { name: "room.corv", folder: false, size: 1200 }],
    "/srv/traces": [{ name: "left.frd", folder: false, size: 40 }],
  };
  const calls: unknown[][] = [];
  const downloads: [string, string][] = [];
  let state: FileBrowserState | null = null;
  const browser = createFileBrowser({
    async invoke(name, ...params) {
      calls.push([name, ...params]);
      if (name === "listFolder") {
        const path = String(params[0]) || "/srv";
        const entries = folders[path];
        if (!entries) return { error: "The file or folder does not exist." };
        return { path, parent: path === "/srv" ? undefined : "/srv", root: "/srv", entries, omitted: 0 };
      }
      if (name === "createFolder") {
        const path = String(params[0]);
        folders[path] = [];
        folders["/srv"].push({ name: path.slice(5), folder: true });
        return { path };
      }
      const answer = params[1] as Record<string, unknown> | string | null;
      if (typeof answer === "string" && answer.includes("..")) return { error: "The location is outside the folder that serve may use (/srv)." };
      if (answer === "/srv/room.corv") return { exists: true, path: answer };
      if (answer && typeof answer === "object" && answer.download) return { fileName: "Response.csv", base64: "Zg==" };
      return { ok: true };
    },
    onChange: (s) => (state = s),
    download: (name, base64) => downloads.push([name, base64]),
  });
  const answers = () => calls.filter((c) => c[0] === "answerFileDialog").map((c) => c[2]);
  return { browser, calls, downloads, answers, state: () => state };
}

const request = (patch: Partial<FileDialogRequest> = {}): FileDialogRequest => ({
  id: 7, title: "Import Analyzer trace", patterns: "*.frd;*.csv;*.txt", save: false, folder: "/srv", name: "",
  upload: true, download: false, ...patch,
});

describe("file browser", () => {
  it("reads the request event and shapes names and paths", () => {
    expect(parseFileDialogRequest({ id: 3, title: "Save Corvana project", patterns: "*.corv", save: true, folder: "/srv", name: "Room.corv" }))
      .toMatchObject({ id: 3, save: true, upload: false, download: false });
    expect(parseFileDialogRequest("nonsense")).toBeNull();
    expect(withDefaultExtension("Room", "*.corv")).toBe("Room.corv");
    expect(withDefaultExtension("Room.txt", "*.corv")).toBe("Room.txt");
    expect(withDefaultExtension("curve", "*")).toBe("curve");
    expect(joinPath("/srv", "a.frd")).toBe("/srv/a.frd");
    expect(joinPath("/srv/x", "/srv/b")).toBe("/srv/b");
    expect(formatSize(999)).toBe("999 B");
    expect(formatSize(1200)).toBe("1.2 kB");
    expect(breadcrumbs({ path: "/srv/traces/old", parent: "/srv/traces", root: "/srv", entries: [], omitted: 0 }).map((c) => c.label))
      .toEqual(["/srv", "traces", "old"]);
  });

  it("opens folders with Enter and answers with a file; refusals keep it open", async () => {
    const s = fakeServer();
    await s.browser.open(request());
    expect(s.state()?.listing?.entries.map((e) => e.name)).toEqual(["traces", "room.corv"]);
    await s.browser.activate("traces");
    expect(s.state()?.listing?.path).toBe("/srv/traces");
    await s.browser.accept();
    expect(s.state()?.error).toBe("Choose a file.");
    s.browser.type("../../etc/passwd");
    await s.browser.accept();
    expect(s.state()?.error).toMatch(/outside the folder/);
    s.browser.type("bad\u0001name");
    await s.browser.accept();
    expect(s.state()?.error).toBe("The name contains characters that are not allowed.");
    s.browser.select("left.frd");
    await s.browser.accept();
    expect(s.answers().at(-1)).toBe("/srv/traces/left.frd");
    expect(s.state()).toBeNull();
  });

  it("asks before a save replaces a file, adds the extension, and makes new folders", async () => {
    const s = fakeServer();
    await s.browser.open(request({ title: "Save Corvana project", patterns: "*.corv", save: true, name: "Untitled.corv", upload: false }));
    expect(s.state()?.typed).toBe("Untitled.corv");
    s.browser.type("room");
    await s.browser.accept();
    expect(s.state()?.confirmReplace).toEqual({ path: "/srv/room.corv", name: "room.corv" });
    await s.browser.replace(true);
    expect(s.answers().at(-1)).toEqual({ path: "/srv/room.corv", replace: true });

    await s.browser.open(request({ id: 8, save: true, patterns: "*.corv" }));
    s.browser.startNewFolder();
    s.browser.typeNewFolder("a/b");
    await s.browser.createNewFolder();
    expect(s.state()?.error).toBe("The folder name is not allowed.");
    s.browser.typeNewFolder("Takes");
    await s.browser.createNewFolder();
    expect(s.state()?.listing?.path).toBe("/srv/Takes");
    s.browser.type("Living");
    await s.browser.accept();
    expect(s.answers().at(-1)).toBe("/srv/Takes/Living.corv");
  });

  it("downloads an export, takes uploads within the limit, cancels, and closes when the native side does", async () => {
    const s = fakeServer();
    await s.browser.open(request({ save: true, download: true, upload: false }));
    await s.browser.downloadExport();
    expect(s.downloads).toEqual([["Response.csv", "Zg=="]]);

    await s.browser.open(request({ id: 9 }));
    let read = 0;
    await s.browser.upload("huge.frd", MAX_UPLOAD_BYTES + 1, async () => (read++, ""));
    expect(s.state()?.error).toBe("The file is larger than 64 MB.");
    expect(read).toBe(0);
    await s.browser.upload("mine.frd", 3, async () => "AAAA");
    expect(s.answers().at(-1)).toEqual({ upload: { name: "mine.frd", base64: "AAAA" } });

    await s.browser.open(request({ id: 10 }));
    await s.browser.cancel();
    expect(s.answers().at(-1)).toBeNull();
    await s.browser.open(request({ id: 11 }));
    s.browser.closed(10);
    expect(s.state()).not.toBeNull();
    s.browser.closed(11);
    expect(s.state()).toBeNull();
  });
});
