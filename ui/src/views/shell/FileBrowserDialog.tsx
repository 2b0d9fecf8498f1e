import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import type { BridgeClient } from "../../core/bridge/client";
import { EVENTS, parsePayload } from "../../core/bridge/events";
import {
  breadcrumbs, createFileBrowser, formatSize, parseFileDialogRequest, patternList, type FileBrowser, type FileBrowserState,
} from "../../core/files/fileBrowser";
import { ConfirmDialog, Dialog } from "../controls/Dialog";
import { Folder, NewFile } from "./icons";
import "../../styles/files.css";

const UpArrow = () => (
  <svg width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <path d="M8 13V3.5M4.5 7 8 3.5 11.5 7" />
  </svg>
);

function saveDownload(fileName: string, base64: string) {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  const url = URL.createObjectURL(new Blob([bytes]));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

function readAsBase64(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(",") + 1));
    };
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

/** serve's file dialogs: the native side asks, this window's page draws the browser. */
export function FileBrowserHost({ bridge }: { bridge: BridgeClient }) {
  const [state, setState] = useState<FileBrowserState | null>(null);
  const browser = useMemo(
    () =>
      createFileBrowser({
        // The controller checks its own arguments; the bridge's types name each function's.
        invoke: (name, ...params) => (bridge.invokeNative as (n: string, ...p: unknown[]) => Promise<unknown>)(name, ...params),
        onChange: setState,
        download: saveDownload,
      }),
    [bridge],
  );
  useEffect(() => {
    const offRequest = bridge.subscribe(EVENTS.fileDialog, (payload) => {
      const request = parseFileDialogRequest(parsePayload(payload));
      if (request) void browser.open(request);
    });
    const offClosed = bridge.subscribe(EVENTS.fileDialogClosed, (payload) => browser.closed(Number(parsePayload(payload))));
    return () => {
      offRequest();
      offClosed();
    };
  }, [bridge, browser]);
  if (!state) return null;
  return <FileBrowserDialog state={state} browser={browser} />;
}

function FileBrowserDialog({ state, browser }: { state: FileBrowserState; browser: FileBrowser }) {
  const { request, listing } = state;
  const pathRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const uploadRef = useRef<HTMLInputElement>(null);
  const entries = listing?.entries ?? [];
  const patterns = patternList(request.patterns);

  const onListKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const index = entries.findIndex((entry) => entry.name === state.selected);
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const next = entries[Math.max(0, Math.min(entries.length - 1, index + (e.key === "ArrowDown" ? 1 : -1)))];
      if (next) browser.select(next.name);
    } else if (e.key === "Enter" && state.selected) {
      e.preventDefault();
      void browser.activate(state.selected);
    } else if (e.key === "Backspace") {
      e.preventDefault();
      void browser.up();
    }
  };

  useEffect(() => {
    listRef.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: "nearest" });
  }, [state.selected]);

  return (
    <>
      <Dialog
        title={request.title}
        onCancel={() => void browser.cancel()}
        initialFocusRef={pathRef}
        className="file-browser"
        actions={
          <>
            {request.upload && (
              <>
                <input
                  ref={uploadRef}
                  type="file"
                  hidden
                  accept={patterns.filter((p) => p.startsWith("*.")).map((p) => p.slice(1)).join(",") || undefined}
                  onChange={(e) => {
                    const file = e.target.files?.[0];
                    e.target.value = "";
                    if (file) void browser.upload(file.name, file.size, () => readAsBase64(file));
                  }}
                />
                <button type="button" className="button file-browser-extra" disabled={state.busy} onClick={() => uploadRef.current?.click()}>
                  Upload…
                </button>
              </>
            )}
            {request.download && (
              <button type="button" className="button file-browser-extra" disabled={state.busy} onClick={() => void browser.downloadExport()}>
                Download
              </button>
            )}
            <button type="button" className="button" onClick={() => void browser.cancel()}>
              Cancel
            </button>
            <button type="button" className="button primary" disabled={state.busy} onClick={() => void browser.accept()}>
              {request.save ? "Save" : "Open"}
            </button>
          </>
        }
      >
        <div className="file-browser-bar">
          <button type="button" className="button" aria-label="Up one folder" disabled={!listing?.parent || state.busy} onClick={() => void browser.up()}>
            <UpArrow />
          </button>
          <nav className="file-browser-crumbs" aria-label="Folder">
            {listing &&
              breadcrumbs(listing).map((crumb, i, all) => (
                <button
                  key={crumb.path}
                  type="button"
                  className="file-browser-crumb"
                  aria-current={i === all.length - 1 ? "location" : undefined}
                  onClick={() => void browser.navigate(crumb.path)}
                >
                  {crumb.label}
                </button>
              ))}
          </nav>
          <button type="button" className="button" disabled={!listing || state.busy} onClick={() => browser.startNewFolder()}>
            New Folder
          </button>
        </div>
        {state.newFolder !== null && (
          <div className="file-browser-new-folder">
            <input
              className="text-input"
              aria-label="Folder name"
              placeholder="Folder name"
              autoFocus
              value={state.newFolder}
              onChange={(e) => browser.typeNewFolder(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  void browser.createNewFolder();
                } else if (e.key === "Escape") {
                  e.preventDefault();
                  e.stopPropagation();
                  browser.cancelNewFolder();
                }
              }}
            />
            <button type="button" className="button" onClick={() => void browser.createNewFolder()}>
              Create
            </button>
            <button type="button" className="button" onClick={() => browser.cancelNewFolder()}>
              Cancel
            </button>
          </div>
        )}
        <div
          ref={listRef}
          className="file-browser-list"
          role="listbox"
          aria-label="Files and folders"
          tabIndex={0}
          aria-busy={state.busy}
          onKeyDown={onListKey}
        >
          {entries.map((entry) => (
            <div
              key={entry.name}
              role="option"
              aria-selected={entry.name === state.selected}
              className={entry.folder ? "file-browser-entry folder" : "file-browser-entry"}
              onClick={() => browser.select(entry.name)}
              onDoubleClick={() => void browser.activate(entry.name)}
            >
              <span className="file-browser-icon" aria-hidden="true">
                {entry.folder ? <Folder /> : <NewFile />}
              </span>
              <span className="file-browser-name">{entry.name}</span>
              <span className="file-browser-size">{entry.folder ? "Folder" : formatSize(entry.size)}</span>
            </div>
          ))}
          {listing && entries.length === 0 && <p className="file-browser-empty">This folder has no matching files.</p>}
        </div>
        {listing && listing.omitted > 0 && (
          <p className="file-browser-note">
            {listing.omitted} more {listing.omitted === 1 ? "entry is" : "entries are"} not shown. Type the name to choose one.
          </p>
        )}
        <label className="file-browser-path">
          <span>{request.save ? "File name" : "Path"}</span>
          <input
            ref={pathRef}
            className="text-input"
            value={state.typed}
            spellCheck={false}
            onChange={(e) => browser.type(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void browser.accept();
              }
            }}
          />
        </label>
        <p className="file-browser-note">Files of type: {patterns.join(", ") || "*"}</p>
        {state.error && (
          <p className="file-browser-error" role="alert">
            {state.error}
          </p>
        )}
      </Dialog>
      {state.confirmReplace && (
        <ConfirmDialog
          title="Replace file?"
          message={`"${state.confirmReplace.name}" already exists. Do you want to replace it?`}
          confirmLabel="Replace"
          onConfirm={() => void browser.replace(true)}
          onCancel={() => void browser.replace(false)}
        />
      )}
    </>
  );
}
