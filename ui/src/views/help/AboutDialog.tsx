// The About dialog with the licence agreement and the third-party notices.
import { useRef, useState } from "react";
import { LICENCE, NOTICES } from "virtual:corvana-legal";
import { ABOUT_BUNDLED_NOTE, ABOUT_DESCRIPTION, ABOUT_RIGHTS, ABOUT_TITLES, aboutVersionLine, eulaText, type AboutState } from "../../core/help/about";
import type { ManualLanguage } from "../../core/help/types";
import { Dialog } from "../controls/Dialog";
import { useSession } from "../shell/services";
import "../../styles/help.css";

export interface AboutDialogProps {
  onClose(): void;
  /** The main window adds the note on bundled components and focuses OK. */
  mainWindow?: boolean;
}

export function AboutDialog({ onClose, mainWindow }: AboutDialogProps) {
  const { state } = useSession();
  const [view, setView] = useState<AboutState>("about");
  const [eulaLanguage, setEulaLanguage] = useState<ManualLanguage>("en");
  const okRef = useRef<HTMLButtonElement>(null);
  const title = ABOUT_TITLES[view][view === "eula" ? eulaLanguage : "en"];
  const back = view !== "about" && (
    <button type="button" className="button" onClick={() => setView("about")}>Back</button>
  );

  return (
    <Dialog
      title={title}
      onCancel={onClose}
      initialFocusRef={mainWindow ? okRef : undefined}
      className={view === "about" ? "about-dialog" : "about-dialog legal"}
      actions={
        <>
          {view === "about" ? (
            <>
              <button type="button" className="button" onClick={() => setView("eula")}>EULA</button>
              <button type="button" className="button" onClick={() => setView("licenses")}>Third-Party Licenses</button>
            </>
          ) : back}
          <button ref={okRef} type="button" className="button primary" onClick={onClose}>OK</button>
        </>
      }
    >
      {view === "about" && (
        <>
          <p className="about-version">{aboutVersionLine(state.appVersion, state.buildNumber)}</p>
          <p>{ABOUT_DESCRIPTION}</p>
          <p>{ABOUT_RIGHTS}</p>
          {mainWindow && <p className="about-note">{ABOUT_BUNDLED_NOTE}</p>}
        </>
      )}
      {view === "eula" && (
        <>
          <div className="help-languages about-languages" role="group" aria-label="EULA language">
            {(["en", "ja"] as const).map((l) => (
              <button key={l} type="button" lang={l} aria-pressed={eulaLanguage === l} className={eulaLanguage === l ? "selected" : undefined} onClick={() => setEulaLanguage(l)}>
                {l === "en" ? "English" : "日本語"}
              </button>
            ))}
          </div>
          <pre className="legal-text" lang={eulaLanguage} tabIndex={0}>{eulaText(eulaLanguage, LICENCE)}</pre>
        </>
      )}
      {view === "licenses" && <pre className="legal-text" lang="en" tabIndex={0}>{NOTICES}</pre>}
    </Dialog>
  );
}
