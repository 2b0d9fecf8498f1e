// The offline manual window and the About dialog, in Chromium over the built
// page without the native side.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, pageDirectory, screenshot, serveStatic } from "./helpers.mjs";

let server;
let browser;

before(async () => {
  server = await serveStatic(pageDirectory());
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test("the manual opens at a page, searches, keeps its language and answers the / key", async () => {
  const page = await browser.context.newPage();
  await page.goto(`${server.url}?module=help:pass-filters`);
  const topics = page.getByRole("navigation", { name: "Manual topics" });
  await topics.getByRole("button", { name: "Pass Filters", exact: true, pressed: true }).waitFor();
  assert.equal(await page.getByRole("article").getByRole("heading", { level: 1 }).first().textContent(), "Pass Filters");
  assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
  await screenshot(page, "manual-english");

  const search = page.getByRole("searchbox", { name: "Search Manual" });
  await search.fill("delay fir");
  await topics.getByRole("heading", { name: "Results" }).waitFor();
  const results = await topics.getByRole("button").count();
  assert.ok(results > 0 && results < 15, `"delay fir" lists some topics, not all (${results})`);
  await search.fill("4.2");
  await topics.getByText("No topics match “4.2”.").waitFor();
  await page.keyboard.press("Escape");
  assert.equal(await search.inputValue(), "");
  await topics.getByRole("heading", { name: "Start" }).waitFor();

  // "/" outside the field focuses it without typing; inside it types.
  await topics.getByRole("button", { name: "FIR Filter" }).click();
  await page.getByRole("article").getByRole("heading", { name: "FIR Filter", level: 1 }).waitFor();
  // Paragraphs that follow each other stand apart, as in any document.
  const gaps = await page.getByRole("article").evaluate((article) =>
    [...article.querySelectorAll("p + p")].map((p) => p.getBoundingClientRect().top - p.previousElementSibling.getBoundingClientRect().bottom));
  assert.ok(gaps.length > 0 && gaps.every((gap) => gap >= 8), `gaps between paragraphs: ${gaps}`);
  await page.keyboard.press("/");
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("type")), "search");
  assert.equal(await search.inputValue(), "");
  await page.keyboard.type("a/b");
  assert.equal(await search.inputValue(), "a/b");

  await search.fill("delay");
  await page.getByRole("group", { name: "Manual language" }).getByRole("button", { name: "日本語" }).click();
  const topicsJa = page.getByRole("navigation", { name: "マニュアル項目" });
  await topicsJa.getByRole("heading", { name: "はじめに", exact: true }).waitFor();
  assert.equal(await page.getByRole("searchbox", { name: "マニュアルを検索" }).inputValue(), "", "switching language clears the search");
  assert.equal(await page.evaluate(() => document.documentElement.lang), "ja");
  await screenshot(page, "manual-japanese");

  await page.reload();
  await page.getByRole("navigation", { name: "マニュアル項目" }).getByRole("button", { name: "Pass Filter", exact: true }).waitFor();
  assert.equal(await page.getByRole("button", { name: "日本語" }).getAttribute("aria-pressed"), "true");
  await page.close();
});

test("plain help and an unknown page open the overview", async () => {
  const page = await browser.context.newPage();
  for (const module of ["help", "help:no-such-page"]) {
    await page.goto(`${server.url}?module=${module}`);
    await page.getByRole("button", { name: "English" }).click();
    await page.getByRole("navigation", { name: "Manual topics" }).getByRole("button", { name: "Manual Overview", pressed: true }).waitFor();
  }
  await page.close();
});
