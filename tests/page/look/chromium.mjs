// The whole window in headless Chromium at a frozen animation time (scene.js), as a PNG.
//   CADENZOR_PAGE_HTML=<index.html> node look/chromium.mjs <out.png> [frames]
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startServer, launch } from "../lib/harness.mjs";

const here = path.dirname (fileURLToPath (import.meta.url));
const [out, frames = "91"] = process.argv.slice (2);
const server = await startServer();
const browser = await launch();
try
{
    const context = await browser.newContext ({ viewport: { width: 960, height: 660 }, deviceScaleFactor: 1 });
    const page = await context.newPage();
    const problems = [];
    page.on ("pageerror", (e) => problems.push (String (e)));
    await page.addInitScript ({ content: fs.readFileSync (path.join (here, "scene.js"), "utf8") });
    await page.goto (server.base + "/");
    await page.waitForFunction (() => window.__inst && document.fonts.status === "loaded");
    await page.evaluate ((n) => window.__playScene (n), Number (frames));
    await page.screenshot ({ path: out });
    if (problems.length) throw new Error (problems.join ("\n"));
}
finally
{
    await browser.close();
    await server.close();
}
