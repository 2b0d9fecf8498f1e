import { launchBrowser, root, startServe, stopServe } from "./helpers.mjs";
import { join } from "node:path";
const serve = await startServe([join(root, "bench/projects/reference-8way-stereo-max.corv")]);
const b = await launchBrowser();
const page = await b.context.newPage();
page.on("console", (m) => console.log("console:", m.text()));
await page.goto(serve.url);
await page.getByRole("button", { name: "Run", exact: true }).waitFor();
await page.getByRole("button", { name: "Run", exact: true }).click();
for (let i = 0; i < 10; ++i) {
  await page.waitForTimeout(500);
  console.log(await page.evaluate(() => document.querySelector(".top-bar").innerText.replace(/\n/g, " | ")), await page.evaluate(() => document.querySelector("[role=alertdialog]")?.innerText));
}
await b.close();
await stopServe(serve.child);
