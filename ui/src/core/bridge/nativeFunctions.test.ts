import { describe, expect, it } from "vitest";
import { NATIVE_FUNCTION_NAMES } from "./nativeFunctions";

// The native tests check the native table against the same list.
import fixture from "../../../../tests/fixtures/native-functions.json";

describe("the page's declaration of the native functions", () => {
  it("names every native function once, in registration order", () => {
    expect([...NATIVE_FUNCTION_NAMES]).toEqual(fixture.names);
  });
});
