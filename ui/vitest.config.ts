import { defineConfig } from "vitest/config";

// The framework-free core runs in plain Node; the views are tested in a real
// browser by tests/e2e.
export default defineConfig({
  test: {
    environment: "node",
    include: ["src/core/**/*.test.ts"],
  },
});
