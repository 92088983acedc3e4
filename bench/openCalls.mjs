// Counts the page's calls to the core still open (`window.__benchOpenCalls`), so a measure can
// start once the screen left behind is quiet.
export const countOpenCalls = (page) =>
  page.evaluate(() => {
    window.__benchOpenCalls = 0;
    for (const [name, method] of Object.entries(window.electronAPI.db)) {
      if (typeof method !== 'function') continue;
      window.electronAPI.db[name] = (...args) => {
        window.__benchOpenCalls += 1;
        const answer = Promise.resolve(method(...args));
        answer.finally(() => (window.__benchOpenCalls -= 1)).catch(() => undefined);
        return answer;
      };
    }
  });
