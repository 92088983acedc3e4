// A node --test reporter that writes one JSON line per finished test: the test file, the test's
// name and depth, pass or fail (skip and todo apart), its time and, for a failure, why. The
// end-to-end runner reads these lines to count, time and list failures without parsing TAP.
export default async function* eventsReporter(source) {
  for await (const event of source) {
    if (event.type !== 'test:pass' && event.type !== 'test:fail') continue;
    const { name, nesting, file, details = {}, skip, todo } = event.data;
    const line = {
      file,
      name,
      nesting,
      outcome: skip !== undefined ? 'skip' : todo !== undefined ? 'todo' : event.type === 'test:pass' ? 'pass' : 'fail',
      ms: Math.round(details.duration_ms ?? 0),
    };
    if (event.type === 'test:fail') {
      // Failures inside a test file come wrapped (ERR_TEST_FAILURE) with the thrown error as cause.
      const error = details.error ?? {};
      const cause = error.cause ?? error;
      line.failureType = error.failureType;
      line.reason = String(cause?.message ?? cause ?? 'failed');
      const stack = typeof cause?.stack === 'string' ? cause.stack : '';
      // The first frame in a spec file, as "name.test.mjs:LINE".
      const here = /([^\s(/]+\.test\.mjs:\d+)/.exec(stack);
      if (here) line.at = here[1];
    }
    yield `${JSON.stringify(line)}\n`;
  }
}
