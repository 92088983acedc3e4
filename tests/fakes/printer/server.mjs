/*
 * Stand-in for a network receipt printer (raw TCP, as on port 9100) on a loopback port. Every
 * connection that sends bytes is one job; the bytes are kept as received. A connection that sends
 * nothing (a reachability check) is counted but leaves no job.
 *
 * The stand-in can be stopped and started again on the same port, to play a printer that goes
 * offline and comes back. `resetAfter(n)` plays a printer that keeps the first n bytes of a job
 * and then resets the connection (its job is kept with `cut: true`); `resetAfter(null)` ends that.
 *
 * Use from a test:  const printer = await startPrinterFake(); ... printer.jobs() ... await printer.close();
 * From a shell:     node tests/fakes/printer/server.mjs [--port N]
 */
import { readFileSync } from 'node:fs';
import net from 'node:net';
import { pathToFileURL } from 'node:url';

/**
 * The first port the kernel hands out on its own (to a listener on port 0, and as the local port
 * of every outgoing connection). A stand-in that stops and listens again must not live at or above
 * it: while it is stopped, any connection on the machine (the program's own retry to this very
 * port among them, which then connects to itself) can be given its port, and it cannot come back.
 */
function firstEphemeralPort() {
  try {
    return Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]) || 32768;
  } catch {
    return 32768;
  }
}

/** A port below the kernel's own range, free when tried (several stand-ins pick side by side). */
async function listenBelowEphemeralRange(server, host) {
  const top = firstEphemeralPort() - 1;
  const bottom = Math.max(1024, top - 20000);
  for (let attempt = 0; ; attempt += 1) {
    const port = bottom + Math.floor(Math.random() * (top - bottom + 1));
    try {
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => {
          server.off('error', reject);
          resolve();
        });
      });
      return;
    } catch (error) {
      if (error.code !== 'EADDRINUSE' || attempt >= 50) throw error;
    }
  }
}

export async function startPrinterFake({ port = 0, host = '127.0.0.1' } = {}) {
  const jobs = [];
  const sockets = new Set();
  let connections = 0;
  let server = null;
  let boundPort = port;
  let resetAfterBytes = null;

  const listen = () =>
    new Promise((resolve, reject) => {
      const next = net.createServer((socket) => {
        connections += 1;
        sockets.add(socket);
        const chunks = [];
        const limit = resetAfterBytes;
        let kept = 0;
        let cut = false;
        let lastByteAt = 0;
        socket.on('data', (chunk) => {
          if (cut) return;
          lastByteAt = performance.timeOrigin + performance.now();
          if (limit !== null && kept + chunk.length >= limit) {
            chunks.push(chunk.subarray(0, limit - kept));
            cut = true;
            socket.resetAndDestroy();
            return;
          }
          kept += chunk.length;
          chunks.push(chunk);
        });
        socket.on('error', () => undefined);
        socket.on('close', () => {
          sockets.delete(socket);
          if (chunks.length > 0) jobs.push({ bytes: Buffer.concat(chunks), at: Date.now(), cut, lastByteAt });
        });
        // A printer closes its side once the sender is done.
        socket.on('end', () => socket.end());
      });
      const listening = boundPort === 0 ? listenBelowEphemeralRange(next, host) : new Promise((done, fail) => {
        next.once('error', fail);
        next.listen(boundPort, host, done);
      });
      listening.then(() => {
        boundPort = next.address().port;
        server = next;
        resolve();
      }, reject);
    });

  await listen();

  return {
    host,
    get port() {
      return boundPort;
    },
    /** "host:port", the address a NETWORK printer is saved with. */
    get address() {
      return `${host}:${boundPort}`;
    },
    /** From the next connection on, reset each job after `bytes` bytes; null prints whole jobs again. */
    resetAfter(bytes) {
      resetAfterBytes = bytes;
    },
    /**
     * Every job so far, oldest first: {bytes: Buffer, at: epoch ms, cut: true when reset,
     * lastByteAt: epoch ms with a fraction}.
     */
    jobs: () => [...jobs],
    /** The jobs' bytes as Latin-1 text, which keeps the printable parts readable. */
    texts: () => jobs.map((job) => job.bytes.toString('latin1')),
    /** Connections accepted, jobs and checks alike. */
    connections: () => connections,
    clear() {
      jobs.length = 0;
    },
    get running() {
      return server !== null;
    },
    /** Stops listening and drops open connections: the printer is offline. */
    async stop() {
      if (!server) return;
      const closing = server;
      server = null;
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => closing.close(() => resolve()));
    },
    /** Listens again on the same port. */
    async restart() {
      if (!server) await listen();
    },
    async close() {
      await this.stop();
    },
  };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const at = process.argv.indexOf('--port');
  const printer = await startPrinterFake({ port: at > 0 ? Number(process.argv[at + 1]) : 9100 });
  console.log(`Printer stand-in at ${printer.address}`);
  setInterval(() => undefined, 1 << 30);
}
