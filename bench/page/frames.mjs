// Shared by the page measurements: frame intervals recorded in the page, and
// quantiles of a set of samples.

/** Starts recording the interval between painted frames, from the next frame on. */
export async function startFrames(page) {
  await page.evaluate(() => {
    window.__frames = [];
    window.__recording = true;
    requestAnimationFrame((first) => {
      let last = first;
      const tick = (now) => {
        window.__frames.push(now - last);
        last = now;
        if (window.__recording) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
  });
}

/** Stops recording; the intervals in ms. */
export async function stopFrames(page) {
  return page.evaluate(() => {
    window.__recording = false;
    return window.__frames;
  });
}

/** The q-quantile (0..1) of the values. */
export function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}
