// serve's file dialogs, drawn by the page: the native side asks with a
// request event, the page browses the server's folders inside the served root
// and answers with a path, a file from the user's computer, a download, or a
// cancel. Framework-free: the view renders the state and calls the actions.

export const MAX_UPLOAD_BYTES = 67108864;

export interface FileDialogRequest {
  id: number;
  title: string;
  /** "*.frd;*.csv" as the native side gives them. */
  patterns: string;
  save: boolean;
  folder: string;
  /** The suggested file name of a save. */
  name: string;
  /** A file from the user's computer may answer (imports). */
  upload: boolean;
  /** The export's bytes may go to the browser's download instead. */
  download: boolean;
}

export interface FolderEntry {
  name: string;
  folder: boolean;
  size?: number;
}

export interface FolderListing {
  path: string;
  /** Void at the root. */
  parent: string | null;
  root: string;
  entries: FolderEntry[];
  /** Entries beyond the listing's cap. */
  omitted: number;
}

export interface FileBrowserState {
  request: FileDialogRequest;
  listing: FolderListing | null;
  /** The name or path in the path field. */
  typed: string;
  /** The entry chosen in the list. */
  selected: string | null;
  error: string | null;
  /** A save over an existing file waits for a yes. */
  confirmReplace: { path: string; name: string } | null;
  /** The name field of "New Folder", while it shows. */
  newFolder: string | null;
  busy: boolean;
}

export interface FileBrowserDeps {
  invoke(name: "answerFileDialog" | "listFolder" | "createFolder", ...params: unknown[]): Promise<unknown>;
  onChange(state: FileBrowserState | null): void;
  /** Hands the export's bytes to the browser's download. */
  download(fileName: string, base64: string): void;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function parseFileDialogRequest(payload: unknown): FileDialogRequest | null {
  if (!isRecord(payload) || typeof payload.id !== "number") return null;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    id: payload.id,
    title: text(payload.title) || (payload.save ? "Save" : "Open"),
    patterns: text(payload.patterns),
    save: payload.save === true,
    folder: text(payload.folder),
    name: text(payload.name),
    upload: payload.upload === true,
    download: payload.download === true,
  };
}

export function parseListing(value: unknown): FolderListing | { error: string } {
  if (!isRecord(value)) return { error: "The folder could not be read." };
  if (typeof value.error === "string") return { error: value.error };
  if (typeof value.path !== "string" || !Array.isArray(value.entries)) return { error: "The folder could not be read." };
  const entries: FolderEntry[] = [];
  for (const e of value.entries)
    if (isRecord(e) && typeof e.name === "string")
      entries.push({ name: e.name, folder: e.folder === true, size: typeof e.size === "number" ? e.size : undefined });
  return {
    path: value.path,
    parent: typeof value.parent === "string" ? value.parent : null,
    root: typeof value.root === "string" ? value.root : value.path,
    entries,
    omitted: typeof value.omitted === "number" ? value.omitted : 0,
  };
}

/** "*.frd;*.csv" → ["*.frd", "*.csv"]. */
export function patternList(patterns: string): string[] {
  return patterns.split(";").map((p) => p.trim()).filter((p) => p.length > 0);
}

/** NUL and the other control characters are refused in any name. */
export function hasControlCharacters(text: string): boolean {
  return /[\u0000-\u001f\u007f]/.test(text);
}

export function joinPath(folder: string, name: string): string {
  if (name.startsWith("/")) return name;
  return folder.endsWith("/") ? folder + name : `${folder}/${name}`;
}

/** A save's name without an extension takes the first pattern's ("Room" → "Room.corv"). */
export function withDefaultExtension(name: string, patterns: string): string {
  const last = name.slice(name.lastIndexOf("/") + 1);
  if (last.includes(".")) return name;
  const first = patternList(patterns).find((p) => /^\*\.[^*?]+$/.test(p));
  return first ? name + first.slice(1) : name;
}

/** "12.3 kB": sizes in the list, decimal units. */
export function formatSize(bytes: number | undefined): string {
  if (bytes === undefined) return "";
  if (bytes < 1000) return `${bytes} B`;
  const units = ["kB", "MB", "GB", "TB"];
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

/** The breadcrumb of a folder below the root: [{label, path}], the root first. */
export function breadcrumbs(listing: FolderListing): { label: string; path: string }[] {
  const crumbs = [{ label: listing.root, path: listing.root }];
  if (!listing.path.startsWith(listing.root) || listing.path === listing.root) return crumbs;
  let path = listing.root;
  for (const part of listing.path.slice(listing.root.length).split("/").filter(Boolean)) {
    path = joinPath(path, part);
    crumbs.push({ label: part, path });
  }
  return crumbs;
}

export interface FileBrowser {
  open(request: FileDialogRequest): Promise<void>;
  /** The native side closed the dialog (another one replaced it). */
  closed(id: number): void;
  navigate(path: string): Promise<void>;
  up(): Promise<void>;
  select(name: string): void;
  /** Enter or a double click on an entry: a folder opens, a file is taken. */
  activate(name: string): Promise<void>;
  type(text: string): void;
  accept(): Promise<void>;
  replace(yes: boolean): Promise<void>;
  startNewFolder(): void;
  typeNewFolder(name: string): void;
  createNewFolder(): Promise<void>;
  cancelNewFolder(): void;
  downloadExport(): Promise<void>;
  /** A file of the user's computer; `read` gives its bytes as Base64 and runs only within the limit. */
  upload(name: string, size: number, read: () => Promise<string>): Promise<void>;
  cancel(): Promise<void>;
  getState(): FileBrowserState | null;
}

export function createFileBrowser(deps: FileBrowserDeps): FileBrowser {
  let state: FileBrowserState | null = null;

  const set = (patch: Partial<FileBrowserState>) => {
    if (!state) return;
    state = { ...state, ...patch };
    deps.onChange(state);
  };
  const finish = () => {
    state = null;
    deps.onChange(null);
  };
  const current = () => state;

  async function list(path: string): Promise<FolderListing | { error: string }> {
    const s = current();
    if (!s) return { error: "" };
    return parseListing(await deps.invoke("listFolder", path, s.request.patterns));
  }

  async function navigate(path: string) {
    const s = current();
    if (!s) return;
    const id = s.request.id;
    set({ busy: true, error: null });
    const listing = await list(path);
    if (current()?.request.id !== id) return;
    if ("error" in listing) set({ busy: false, error: listing.error });
    else
      set({
        busy: false,
        listing,
        selected: null,
        typed: current()!.request.save ? current()!.typed : "",
      });
  }

  // Sends one answer; the dialog closes unless the native side refuses it.
  async function answer(value: unknown): Promise<Record<string, unknown> | null> {
    const s = current();
    if (!s) return null;
    const id = s.request.id;
    set({ busy: true, error: null });
    const result = await deps.invoke("answerFileDialog", id, value);
    if (current()?.request.id !== id) return null;
    const r = isRecord(result) ? result : {};
    if (typeof r.error === "string") {
      set({ busy: false, error: r.error });
      return null;
    }
    if (r.exists === true && typeof r.path === "string") {
      set({ busy: false, confirmReplace: { path: r.path, name: r.path.slice(r.path.lastIndexOf("/") + 1) } });
      return null;
    }
    finish();
    return r;
  }

  async function take(name: string) {
    const s = current();
    if (!s?.listing) return;
    if (hasControlCharacters(name)) {
      set({ error: "The name contains characters that are not allowed." });
      return;
    }
    const trimmed = name.trim();
    if (trimmed === "..") return void (await up());
    const entry = s.listing.entries.find((e) => e.name === trimmed);
    if (entry?.folder || trimmed.endsWith("/")) return void (await navigate(joinPath(s.listing.path, trimmed.replace(/\/+$/, "") || "/")));
    if (trimmed.includes("/")) {
      // A typed path may name a folder: open it rather than answer with it.
      const folder = await list(joinPath(s.listing.path, trimmed));
      if (!("error" in folder)) {
        set({ listing: folder, selected: null, typed: "" });
        return;
      }
    }
    const target = joinPath(s.listing.path, s.request.save ? withDefaultExtension(trimmed, s.request.patterns) : trimmed);
    await answer(target);
  }

  async function up() {
    const s = current();
    if (s?.listing?.parent) await navigate(s.listing.parent);
  }

  return {
    async open(request) {
      state = {
        request,
        listing: null,
        typed: request.save ? request.name : "",
        selected: null,
        error: null,
        confirmReplace: null,
        newFolder: null,
        busy: true,
      };
      deps.onChange(state);
      await navigate(request.folder);
      // A start folder that is gone: the root instead.
      if (current()?.request.id === request.id && !current()!.listing) await navigate("");
    },
    closed(id) {
      if (current()?.request.id === id) finish();
    },
    navigate,
    up,
    select(name) {
      const s = current();
      if (!s?.listing) return;
      const entry = s.listing.entries.find((e) => e.name === name);
      if (!entry) return;
      set({ selected: name, typed: entry.folder ? s.typed : name, error: null });
    },
    async activate(name) {
      await take(name);
    },
    type(text) {
      set({ typed: text, error: null });
    },
    async accept() {
      const s = current();
      if (!s) return;
      const name = s.typed.trim() || s.selected || "";
      if (!name) {
        set({ error: s.request.save ? "Type a file name." : "Choose a file." });
        return;
      }
      await take(name);
    },
    async replace(yes) {
      const s = current();
      if (!s?.confirmReplace) return;
      const { path } = s.confirmReplace;
      set({ confirmReplace: null });
      if (yes) await answer({ path, replace: true });
    },
    startNewFolder() {
      set({ newFolder: "", error: null });
    },
    typeNewFolder(name) {
      set({ newFolder: name, error: null });
    },
    cancelNewFolder() {
      set({ newFolder: null });
    },
    async createNewFolder() {
      const s = current();
      if (!s?.listing || s.newFolder === null) return;
      const name = s.newFolder.trim();
      if (!name || name === "." || name === ".." || name.includes("/") || hasControlCharacters(name)) {
        set({ error: "The folder name is not allowed." });
        return;
      }
      const id = s.request.id;
      const result = await deps.invoke("createFolder", joinPath(s.listing.path, name));
      if (current()?.request.id !== id) return;
      if (isRecord(result) && typeof result.path === "string") {
        set({ newFolder: null });
        await navigate(result.path);
      } else set({ error: isRecord(result) && typeof result.error === "string" ? result.error : "The folder could not be created." });
    },
    async downloadExport() {
      if (!current()?.request.download) return;
      const result = await answer({ download: true });
      if (result && typeof result.fileName === "string" && typeof result.base64 === "string")
        deps.download(result.fileName, result.base64);
    },
    async upload(name, size, read) {
      const s = current();
      if (!s?.request.upload) return;
      if (hasControlCharacters(name) || name.includes("/")) {
        set({ error: "The name contains characters that are not allowed." });
        return;
      }
      if (size > MAX_UPLOAD_BYTES) {
        set({ error: "The file is larger than 64 MB." });
        return;
      }
      const id = s.request.id;
      set({ busy: true, error: null });
      let base64: string;
      try {
        base64 = await read();
      } catch {
        if (current()?.request.id === id) set({ busy: false, error: "The file could not be read." });
        return;
      }
      if (current()?.request.id !== id) return;
      await answer({ upload: { name, base64 } });
    },
    async cancel() {
      const s = current();
      if (!s) return;
      const id = s.request.id;
      finish();
      await deps.invoke("answerFileDialog", id, null);
    },
    getState: () => state,
  };
}
