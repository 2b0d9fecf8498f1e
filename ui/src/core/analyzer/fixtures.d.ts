// Sample trace files in tests/fixtures/traces are imported as text by the tests.
declare module "*?raw" {
  const text: string;
  export default text;
}
