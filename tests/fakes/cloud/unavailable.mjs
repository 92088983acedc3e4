/*
 * A cloud that answers but serves nothing: every request gets 503 with a JSON error. Specs that
 * name no cloud aim the program's account API and sync node here. A cloud that does not answer at
 * all (a refused port) is one the terminals count as gone after a few seconds, and then the owner's
 * terminal starts the LAN hub on the machine-wide port 8090; an answering one keeps every such
 * spec "online", as it was written for.
 *
 * One server per process, started on first use, and it never keeps the process alive.
 */
import http from 'node:http';

let started = null;

/** The base URL of the process's unavailable cloud. */
export function unavailableCloudUrl() {
  started ??= new Promise((resolve, reject) => {
    const server = http.createServer((request, response) => {
      request.resume();
      request.on('end', () => {
        response.writeHead(503, { 'Content-Type': 'application/json', Connection: 'close' });
        response.end(JSON.stringify({ success: false, error: 'No cloud service in this test', message: 'No cloud service in this test' }));
      });
    });
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      server.unref();
      resolve(`http://127.0.0.1:${server.address().port}`);
    });
  });
  return started;
}
