// Answers nobody reads, against the real program with its address space limited to 4 GB (as on a
// 4 GB counter PC): 48 page sockets and 48 POST /ipc callers each ask for one 60 MB answer (a raw
// SELECT) and read nothing, while the till's page counts its orders over and over. Prints whether
// the program stayed up, its peak memory, how many of the large answers were built and how many
// refused as busy, and the till's count latency meanwhile (median and slowest) beside the time one
// such answer takes alone: the database has one connection, held while an answer's rows are
// built, so the count may wait for the answer being built then, but for no more than that.
// Usage: node bench/unread_answers.mjs   (BUILD_DIR picks the build, default "build")
import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { join } from 'node:path';

import { TOKEN, freshDir, ipc, programPath, startProgram } from '../tests/e2e/support.mjs';

const SOCKETS = 48;
const POSTS = 48;
const ANSWER_CHARS = 60_000_000;
const ADDRESS_SPACE = 4 * 1024 * 1024 * 1024;
const TILL_SECONDS = 8;
const TILL = { 'X-Tamrix-Channel': 'till-1' };
const SQL = `SELECT printf('%.*c', ${ANSWER_CHARS}, 'x') AS v`;

const now = () => performance.now();
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
};

// A masked client text frame (RFC 6455).
function clientFrame(text) {
  const payload = Buffer.from(text);
  const mask = randomBytes(4);
  const head = payload.length < 126 ? Buffer.from([0x81, 0x80 | payload.length]) : Buffer.from([0x81, 0x80 | 126, payload.length >> 8, payload.length & 0xff]);
  const masked = Buffer.from(payload);
  for (let i = 0; i < masked.length; i += 1) masked[i] ^= mask[i % 4];
  return Buffer.concat([head, mask, masked]);
}

// Sends `request` (and after the handshake `then`), keeps the first bytes that come back and then
// stops reading, as a page that never reads its answers.
function unreadCaller(port, request, then) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let head = Buffer.alloc(0);
    let upgraded = then === undefined;
    socket.on('error', () => {});
    socket.on('connect', () => socket.write(request));
    socket.on('data', (chunk) => {
      head = Buffer.concat([head, chunk]);
      if (!upgraded) {
        const end = head.indexOf('\r\n\r\n');
        if (end < 0) return;
        if (!head.subarray(0, 12).toString().includes('101')) return reject(new Error(head.toString()));
        upgraded = true;
        head = head.subarray(end + 4);
        socket.write(then);
        return;
      }
      if (head.length < 64) return;
      socket.pause();
      resolve({ socket, head: head.subarray(0, 64).toString('latin1') });
    });
  });
}

const wrapper = join(freshDir('unread'), 'limited.sh');
writeFileSync(wrapper, `#!/bin/sh\nexec prlimit --as=${ADDRESS_SPACE} -- "${programPath()}" "$@"\n`);
chmodSync(wrapper, 0o755);
process.env.TAMRIX_BIN = wrapper;
const program = await startProgram();
const peakMb = () => {
  const status = readFileSync(`/proc/${program.child.pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024;
};
try {
  const alone = now();
  const single = await ipc(program, 'db_execute_raw', { sql: SQL, params: [] });
  const aloneMs = now() - alone;
  if (single.status !== 200) throw new Error(`one large answer failed: ${JSON.stringify(single.body).slice(0, 200)}`);
  const port = Number(new URL(program.origin).port);
  const host = `127.0.0.1:${port}`;
  const callers = [];
  for (let i = 0; i < SOCKETS; i += 1) {
    const key = createHash('sha1').update(String(i)).digest('base64').slice(0, 24);
    const handshake = `GET /__shell/ws?channel=hog-${i} HTTP/1.1\r\nHost: ${host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\nX-Tamrix-Token: ${TOKEN}\r\n\r\n`;
    callers.push(unreadCaller(port, handshake, clientFrame(JSON.stringify({ id: 1, cmd: 'db_execute_raw', args: { sql: SQL, params: [] } }))));
  }
  for (let i = 0; i < POSTS; i += 1) {
    const body = JSON.stringify({ sql: SQL, params: [] });
    callers.push(unreadCaller(port, `POST /ipc/db_execute_raw HTTP/1.1\r\nHost: ${host}\r\nX-Tamrix-Token: ${TOKEN}\r\nX-Tamrix-Channel: poster-${i}\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`));
  }

  const counts = [];
  const until = now() + TILL_SECONDS * 1000;
  while (now() < until && program.child.exitCode === null && program.child.signalCode === null) {
    const started = now();
    const answer = await ipc(program, 'db_count', { table: 'orders', options: {} }, TILL).catch((failure) => ({ status: 0, body: String(failure) }));
    if (answer.status === 0) break;  // the program has gone
    if (answer.status !== 200) throw new Error(`the till's count failed: ${JSON.stringify(answer.body)}`);
    counts.push(now() - started);
  }
  const alive = program.child.exitCode === null && program.child.signalCode === null;
  let built = 0;
  let refused = 0;
  if (alive) {
    const heads = await Promise.all(callers.map((caller) => caller.then(({ head }) => head).catch((failure) => String(failure))));
    for (const head of heads) {
      if (head.includes('Core busy') || head.startsWith('HTTP/1.1 500')) refused += 1;
      else if (head.includes('xxxx') || head.startsWith('HTTP/1.1 200')) built += 1;
    }
  }
  console.log(`program alive after ${SOCKETS + POSTS} unread ${ANSWER_CHARS / 1e6} MB answers under a 4 GB address space: ${alive ? 'yes' : 'NO'} (target: yes)`);
  if (alive) console.log(`peak memory (VmHWM): ${peakMb().toFixed(0)} MB (target: under 1500 MB)`);
  console.log(`large answers built: ${built}, refused as busy: ${refused} (target: about 256 MiB of them built)`);
  if (counts.length > 0) {
    console.log(`till's count meanwhile: ${counts.length} calls, median ${percentile(counts, 50).toFixed(1)} ms, slowest ${Math.max(...counts).toFixed(1)} ms (target: slowest under twice one answer alone, ${(2 * aloneMs).toFixed(0)} ms; one alone took ${aloneMs.toFixed(0)} ms)`);
  }
  for (const caller of callers) caller.then(({ socket }) => socket.destroy()).catch(() => {});
} finally {
  await program.stop();
  program.cleanup();
  rmSync(join(wrapper, '..'), { recursive: true, force: true });
}
