// The offline manual: topic list and search on the left, the topic on the right.
import { useEffect, useMemo, useRef, useState } from "react";
import { EVENTS, parsePayload } from "../../core/bridge/events";
import { MANUAL_TOPICS } from "../../core/help/manual";
import { parseMarkdown } from "../../core/help/markdown";
import { currentTopic, MANUAL_SECTIONS, MANUAL_STRINGS, readManualLanguage, sectionTopics, selectPage, writeManualLanguage } from "../../core/help/pages";
import { searchTopics } from "../../core/help/search";
import type { ManualLanguage } from "../../core/help/types";
import { useServices } from "../shell/services";
import { MarkdownView } from "./MarkdownView";
import "../../styles/help.css";

const storage = () => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
};

const LANGUAGES: { id: ManualLanguage; label: string }[] = [
  { id: "en", label: "English" },
  { id: "ja", label: "日本語" },
];

export function ManualViewer({ initialPage }: { initialPage: string }) {
  const { bridge } = useServices();
  const [language, setLanguage] = useState<ManualLanguage>(() => readManualLanguage(storage()));
  const [pageId, setPageId] = useState(() => selectPage(initialPage, MANUAL_TOPICS.en));
  const [query, setQuery] = useState("");
  const searchRef = useRef<HTMLInputElement>(null);
  const articleRef = useRef<HTMLElement>(null);
  const strings = MANUAL_STRINGS[language];
  const topics = MANUAL_TOPICS[language];
  const topic = currentTopic(pageId, topics);
  const blocks = useMemo(() => parseMarkdown(topic?.markdown ?? ""), [topic]);
  const results = useMemo(() => searchTopics(topics, query), [topics, query]);
  const searching = query.trim() !== "";

  const openPage = (id: string) => {
    setPageId(selectPage(id, MANUAL_TOPICS.en));
    setQuery("");
    articleRef.current?.scrollTo({ top: 0 });
  };
  const openPageRef = useRef(openPage);
  openPageRef.current = openPage;

  useEffect(() => {
    document.documentElement.lang = language;
    document.title = "Corvana User Manual";
  }, [language]);

  useEffect(
    () =>
      bridge.subscribe(EVENTS.helpPage, (payload) => {
        const page = parsePayload(payload);
        openPageRef.current(typeof page === "string" ? page : typeof payload === "string" ? payload : "");
      }),
    [bridge],
  );

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as HTMLElement | null;
      const typing = !!target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable);
      if (e.key === "/" && !typing && !e.ctrlKey && !e.metaKey && !e.altKey) {
        e.preventDefault();
        searchRef.current?.focus();
      } else if (e.key === "Escape" && searchRef.current && searchRef.current.value !== "") {
        e.preventDefault();
        setQuery("");
        searchRef.current.focus();
      }
    };
    const onContextMenu = (e: Event) => e.preventDefault();
    document.addEventListener("keydown", onKey);
    document.addEventListener("contextmenu", onContextMenu);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("contextmenu", onContextMenu);
    };
  }, []);

  const chooseLanguage = (next: ManualLanguage) => {
    setLanguage(next);
    setQuery("");
    writeManualLanguage(storage(), next);
  };

  return (
    <div className="help-window">
      <aside className="help-sidebar">
        <header className="help-header">
          <h1 className="help-title">Corvana User Manual</h1>
          <p className="help-subtitle">{strings.subtitle}</p>
          <div className="help-languages segmented" role="group" aria-label="Manual language">
            {LANGUAGES.map((l) => (
              <button key={l.id} type="button" lang={l.id} aria-pressed={language === l.id} className={language === l.id ? "selected" : undefined} onClick={() => chooseLanguage(l.id)}>
                {l.label}
              </button>
            ))}
          </div>
        </header>
        <div className="help-search">
          <svg className="help-search-icon" viewBox="0 0 16 16" aria-hidden="true">
            <circle cx="7" cy="7" r="4.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
            <path d="M10.5 10.5 14 14" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
          </svg>
          <input ref={searchRef} type="search" placeholder={strings.searchPlaceholder} aria-label={strings.searchPlaceholder} value={query} onChange={(e) => setQuery(e.target.value)} />
          <kbd className="help-search-hint" aria-hidden="true">/</kbd>
        </div>
        <nav className="help-topics" aria-label={strings.topicsLabel}>
          {searching ? (
            <>
              <h2 className="help-section">{strings.results}</h2>
              {results.length === 0 ? (
                <p className="help-no-match">{strings.noMatch(query)}</p>
              ) : (
                results.map((t) => (
                  <button key={t.id} type="button" className="help-topic help-result" onClick={() => openPage(t.id)}>
                    <span className="help-result-title">{t.title}</span>
                    <span className="help-result-summary">{t.summary}</span>
                  </button>
                ))
              )}
            </>
          ) : (
            MANUAL_SECTIONS.map((section) => (
              <section key={section.id} className="help-section-group">
                <h2 className="help-section">{section.heading[language]}</h2>
                {sectionTopics(topics, section.id).map((t) => (
                  <button
                    key={t.id}
                    type="button"
                    className={t.id === topic?.id ? "help-topic selected" : "help-topic"}
                    aria-current={t.id === topic?.id ? "page" : undefined}
                    aria-pressed={t.id === topic?.id}
                    onClick={() => openPage(t.id)}
                  >
                    {t.title}
                  </button>
                ))}
              </section>
            ))
          )}
        </nav>
      </aside>
      {/* A long topic scrolls: the area takes the focus so the keys can scroll it. */}
      <main className="help-article-area" ref={articleRef} tabIndex={0} aria-label={topic?.title}>
        <article className="help-article" lang={language}>
          <MarkdownView blocks={blocks} />
        </article>
      </main>
    </div>
  );
}
