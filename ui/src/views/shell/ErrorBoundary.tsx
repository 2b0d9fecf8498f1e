import { Component, type ReactNode } from "react";

/** Replaces a page that failed to render with a calm explanation instead of a blank window. */
export class ErrorBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };

  static getDerivedStateFromError(error: Error) {
    return { error };
  }

  componentDidCatch(error: Error) {
    console.error("Corvana interface error", error);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <main className="fatal-page">
        <div className="fatal-box">
          <h1>Corvana</h1>
          <h2>The interface could not be loaded</h2>
          <p>Restart Corvana. Your saved project has not been changed.</p>
          <details>
            <summary>Technical details</summary>
            <pre>{error.message || String(error)}</pre>
          </details>
        </div>
      </main>
    );
  }
}
