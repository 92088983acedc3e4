// The command bridge end to end: a one-row db_query sent from the page in Chromium to the core
// and back, three ways in one run:
//   - over the page's WebSocket (/__shell/ws), as the shell's internals send every call;
//   - over POST /ipc, as the internals do while the socket is down (numbered on a channel);
//   - over a minimal reference WebSocket server in this script that answers every message at
//     once with a row of the same size: the floor a socket in this browser can reach.
// Prints p50/p95 and calls/s for each (one call at a time, and 32 in flight) and the ratios
// (target: the socket within 1.5x of the reference and at least 5x faster than POST /ipc).
// Usage: node bench/loopback_roundtrip.mjs   (BUILD_DIR picks the build, default "build")
import { createHash } from 'node:crypto';
import http from 'node:http';

import { ipc, launchBrowser, openInterface, startProgram } from '../tests/e2e/support.mjs';

const SEQUENTIAL_CALLS = 2000;
const CONCURRENT_CALLS = 5000;
const IN_FLIGHT = 32;
const QUERY = { table: 'categories', options: { where: { id: 'c1' }, limit: 1 } };

// Just enough of RFC 6455 for the reference: the handshake, masked text frames in, text out.
function referenceSocketServer(answerFor) {
  const server = http.createServer((request, response) => response.writeHead(404).end());
  server.on('upgrade', (request, socket) => {
    const accept = createHash('sha1')
      .update(request.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11')
      .digest('base64');
    socket.setNoDelay(true);
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    let pending = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      for (;;) {
        if (pending.length < 2) return;
        let length = pending[1] & 0x7f;
        let offset = 2;
        if (length === 126) {
          if (pending.length < 4) return;
          length = pending.readUInt16BE(2);
          offset = 4;
        } else if (length === 127) {
          if (pending.length < 10) return;
          length = Number(pending.readBigUInt64BE(2));
          offset = 10;
        }
        if (pending.length < offset + 4 + length) return;
        const mask = pending.subarray(offset, offset + 4);
        const payload = Buffer.from(pending.subarray(offset + 4, offset + 4 + length));
        for (let i = 0; i < payload.length; i += 1) payload[i] ^= mask[i % 4];
        const opcode = pending[0] & 0x0f;
        pending = pending.subarray(offset + 4 + length);
        if (opcode === 0x8) return socket.end();
        if (opcode !== 0x1) continue;
        const reply = Buffer.from(answerFor(payload.toString('utf8')));
        const head = reply.length < 126 ? Buffer.from([0x81, reply.length]) : Buffer.from([0x81, 126, reply.length >> 8, reply.length & 0xff]);
        socket.write(Buffer.concat([head, reply]));
      }
    });
    socket.on('error', () => {});
  });
  return new Promise((resolve) => server.listen(0, 'localhost', () => resolve(server)));
}

function show(label, figures) {
  const ms = (value) => `${value.toFixed(3)} ms`;
  console.log(label);
  console.log(`  round trip p50          ${ms(figures.p50)}`);
  console.log(`  round trip p95          ${ms(figures.p95)}`);
  console.log(`  calls/s, one at a time  ${figures.sequentialPerSecond.toFixed(0)}`);
  console.log(`  calls/s, ${IN_FLIGHT} in flight   ${figures.concurrentPerSecond.toFixed(0)}`);
}

const program = await startProgram();
const browser = await launchBrowser({ motion: 'full' });
let reference;
try {
  const inserted = await ipc(program, 'db_insert', {
    table: 'categories',
    data: { id: 'c1', name: 'Starters', sort_order: 1 },
  });
  if (inserted.status !== 200) throw new Error(`cannot insert the row: ${JSON.stringify(inserted.body)}`);
  const row = await ipc(program, 'db_query', QUERY);
  const rowJson = JSON.stringify(row.body);
  reference = await referenceSocketServer((text) => `{"id":${JSON.parse(text).id},"ok":${rowJson}}`);

  const page = await openInterface(browser.context, program);
  const figures = await page.evaluate(
    async ({ query, sequential, concurrent, inFlight, referencePort }) => {
      // The three ways of making one call.
      const overSocket = (args) => window.__TAMRIX_INTERNALS__.invoke('db_query', args);

      const channel = 'bench' + Math.random().toString(16).slice(2);
      let seq = 0;
      const overPost = async (args) => {
        const response = await fetch('/ipc/db_query', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Tamrix-Seq': String(++seq), 'X-Tamrix-Channel': channel },
          body: JSON.stringify(args),
          credentials: 'same-origin',
          cache: 'no-store',
        });
        return response.json();
      };

      const socket = new WebSocket(`ws://localhost:${referencePort}/`);
      await new Promise((resolve, reject) => {
        socket.onopen = resolve;
        socket.onerror = reject;
      });
      const waiting = new Map();
      let nextId = 1;
      socket.onmessage = (message) => {
        const data = JSON.parse(message.data);
        waiting.get(data.id)(data.ok);
        waiting.delete(data.id);
      };
      const overReference = (args) =>
        new Promise((resolve) => {
          const id = nextId++;
          waiting.set(id, resolve);
          socket.send(JSON.stringify({ id, cmd: 'db_query', args }));
        });

      async function measure(call) {
        for (let i = 0; i < 200; i += 1) await call(query); // warm-up
        const times = [];
        for (let i = 0; i < sequential; i += 1) {
          const start = performance.now();
          const rows = await call(query);
          times.push(performance.now() - start);
          if (rows.length !== 1) throw new Error('expected one row');
        }
        times.sort((a, b) => a - b);
        const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];

        let next = 0;
        const started = performance.now();
        const worker = async () => {
          while (next < concurrent) {
            next += 1;
            await call(query);
          }
        };
        await Promise.all(Array.from({ length: inFlight }, worker));
        const seconds = (performance.now() - started) / 1000;
        return {
          p50: at(0.5),
          p95: at(0.95),
          sequentialPerSecond: 1000 / (times.reduce((a, b) => a + b, 0) / times.length),
          concurrentPerSecond: concurrent / seconds,
        };
      }

      const result = {
        socket: await measure(overSocket),
        post: await measure(overPost),
        reference: await measure(overReference),
      };
      socket.close();
      return result;
    },
    { query: QUERY, sequential: SEQUENTIAL_CALLS, concurrent: CONCURRENT_CALLS, inFlight: IN_FLIGHT, referencePort: reference.address().port },
  );

  console.log('one-row db_query from the page in Chromium');
  show('over the page socket (/__shell/ws)', figures.socket);
  show('over POST /ipc', figures.post);
  show('over a minimal reference WebSocket server (no core behind it)', figures.reference);
  const ratio = (a, b) => (a / b).toFixed(2);
  console.log('ratios (p50)');
  console.log(`  socket / reference      ${ratio(figures.socket.p50, figures.reference.p50)}x   (target: at most 1.5x)`);
  console.log(`  POST /ipc / socket      ${ratio(figures.post.p50, figures.socket.p50)}x   (target: at least 5x)`);
  console.log('ratios (calls/s, one at a time)');
  console.log(`  reference / socket      ${ratio(figures.reference.sequentialPerSecond, figures.socket.sequentialPerSecond)}x`);
  console.log(`  socket / POST /ipc      ${ratio(figures.socket.sequentialPerSecond, figures.post.sequentialPerSecond)}x`);
} finally {
  reference?.close();
  await browser.close();
  await program.stop();
  program.cleanup();
}
