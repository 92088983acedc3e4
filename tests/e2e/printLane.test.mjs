// Printing has its own lane in the real program: while 16 `net_request` calls hang on a cloud that
// accepts and never answers, a KOT still reaches the network printer stand-in within a second.
// The relay calls to one host are capped in flight, so the hanging server sees exactly 6 of them
// before the print starts; a core whose printing shared the relays' blocking threads would hold
// the KOT behind them until their time-out. A call to another host, one that answers, is not
// held behind the hung host's calls either: each host has its own share of the relay.
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { test } from 'node:test';

import { ipc, startStack, waitFor } from './support.mjs';

const RELAYS = 16;
const RELAYS_IN_FLIGHT = 6;

/** A loopback HTTP server that accepts, reads the request and never answers. */
async function startSilentServer() {
  const sockets = new Set();
  let connections = 0;
  const server = net.createServer((socket) => {
    connections += 1;
    sockets.add(socket);
    socket.on('error', () => undefined);
    socket.on('close', () => sockets.delete(socket));
    socket.resume();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    connections: () => connections,
    open: () => sockets.size,
    async close() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

/** A loopback HTTP server that answers every request with a small JSON body. */
async function startAnsweringServer() {
  const server = http.createServer((request, response) => {
    request.resume();
    response.writeHead(200, { 'Content-Type': 'application/json' });
    response.end('{"answered":true}');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

test('a KOT prints while 16 relay calls hang on a silent cloud', async (t) => {
  const silent = await startSilentServer();
  t.after(() => silent.close());
  const answering = await startAnsweringServer();
  t.after(() => answering.close());
  const { program, printer } = await startStack(t, {
    printers: 1,
    browser: false,
    env: { TAMRIX_API_URL: silent.url, TAMRIX_SYNC_URL: answering.url },
  });

  let settled = 0;
  const relays = Array.from({ length: RELAYS }, (_, i) =>
    ipc(program, 'net_request', { params: { url: `${silent.url}/restaurant?call=${i}`, method: 'GET', timeout: 120000 } }).finally(
      () => (settled += 1),
    ),
  );
  // The host's share lets 6 reach the server; the other 10 wait their turn behind them.
  await waitFor(() => silent.connections() >= RELAYS_IN_FLIGHT, { what: 'the hanging relay calls to connect' });
  assert.equal(silent.open(), RELAYS_IN_FLIGHT, 'exactly the capped number of relay calls is in flight');

  // A host that answers is answered, while the silent one's calls all still hang.
  const other = await ipc(program, 'net_request', { params: { url: `${answering.url}/sync/pull`, method: 'GET', timeout: 120000 } });
  assert.equal(other.status, 200, JSON.stringify(other.body));
  assert.deepEqual(other.body.data, { answered: true });
  assert.equal(settled, 0, 'the answering host was served before any call to the silent one ended');

  const config = { type: 'network', address: printer.address, paperWidth: 80 };
  const content = '[C]<b>KOT</b>\n[L]Table T2\n[L]2 x Paneer Tikka\n[L]1 x Butter Naan\n';
  const printing = ipc(program, 'printer_print', { config, content, logoBase64: null, options: null });
  // Waiting on the printer, not on the call: behind the relays the call would hang until their time-out.
  const [job] = await waitFor(() => printer.jobs().length > 0 && printer.jobs(), { what: 'the KOT at the printer' });
  const printed = await printing;
  assert.equal(printed.status, 200, JSON.stringify(printed.body));
  assert.ok(job.bytes.includes(Buffer.from('Paneer Tikka')), 'the printer received the KOT');

  // The relay calls were still hanging all along (their time-out is 2 minutes): the print went
  // past them rather than after them. None answered and no further one was started.
  assert.equal(settled, 0, 'no relay call has answered');
  assert.equal(silent.connections(), RELAYS_IN_FLIGHT);

  // The silent cloud drops its connections: every relay call ends with an error, none hangs on.
  await silent.close();
  const answers = await Promise.all(relays);
  assert.deepEqual(
    answers.filter((answer) => answer.status !== 200 || answer.body?.ok !== false),
    [],
    'every relay call answered as failed against a cloud that never answered',
  );
});
