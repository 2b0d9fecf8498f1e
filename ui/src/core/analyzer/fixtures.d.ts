// Sample trace files in tests/fixtures/traces are imported as text by the tests.
declare module "*?raw" {
  const text: string;
  export default text;
}

interface ImportMeta {
  glob(patterns: string | string[], options: { query: "?raw"; import: "default"; eager: true }): Record<string, string>;
}
