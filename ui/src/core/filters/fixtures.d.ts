// The reference responses in tests/fixtures/responses are imported as JSON by the tests.
declare module "*.json" {
  const value: { cases: Record<string, unknown>[] };
  export default value;
}
