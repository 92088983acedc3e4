// A measure starts on a page at rest, so it never pays for the work the previous step left behind
// (a screen's slide-in, its follow-on reads, a chart's grow-in).

/** How long the page must draw no change before it counts as at rest. */
export const QUIET_MS = 300;

/**
 * In the page (pass to `page.evaluate`): answers once nothing on the page has changed for
 * `quietMs` and the page then has an idle moment.
 */
export function settle(quietMs) {
  return new Promise((resolve) => {
    let timer;
    const observer = new MutationObserver(() => {
      clearTimeout(timer);
      timer = setTimeout(quiet, quietMs);
    });
    function quiet() {
      observer.disconnect();
      requestIdleCallback(() => resolve(), { timeout: 1000 });
    }
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    timer = setTimeout(quiet, quietMs);
  });
}
