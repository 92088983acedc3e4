/*
 * The hub stand-in on a thread of its own. A client's subnet scan gives each ping 120 ms; a
 * stand-in served by a test's own thread answers only when that thread is free of the test's
 * browser traffic, polling and garbage collection, which on a loaded machine is sometimes later
 * than that. On its own thread it answers as soon as the machine schedules it.
 *
 *   const hub = await startHubFakeInWorker({ host: '127.0.0.7', token: 'pair-1' });
 *   await hub.seed({...}); await hub.requests(path); await hub.held(); await hub.close();
 * The same calls as `startHubFake`, each answering a promise.
 */
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

import { startHubFake } from './server.mjs';

if (!isMainThread && workerData?.hubFakeWorker) {
  const hub = await startHubFake(workerData.options);
  parentPort.on('message', async ({ id, call, args }) => {
    try {
      parentPort.postMessage({ id, value: await hub[call](...args) });
    } catch (error) {
      parentPort.postMessage({ id, error: String(error?.stack ?? error) });
    }
  });
  parentPort.postMessage({ ready: { host: hub.host, port: hub.port, url: hub.url } });
}

export async function startHubFakeInWorker(options = {}) {
  const worker = new Worker(new URL(import.meta.url), { workerData: { hubFakeWorker: true, options } });
  const pending = new Map();
  let nextId = 0;
  const started = new Promise((resolve, reject) => {
    worker.once('error', reject);
    worker.once('exit', (code) => reject(new Error(`the hub stand-in's thread ended (${code}) before it listened`)));
    worker.on('message', (message) => {
      if (message.ready) return resolve(message.ready);
      const call = pending.get(message.id);
      pending.delete(message.id);
      if (message.error) call?.reject(new Error(message.error));
      else call?.resolve(message.value);
    });
  });
  const address = await started;
  const call = (name, ...args) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      worker.postMessage({ id, call: name, args });
    });
  return {
    ...address,
    seed: (rows) => call('seed', rows),
    setToken: (token) => call('setToken', token),
    requests: (path) => call('requests', path),
    held: () => call('held'),
    reset: () => call('reset'),
    async close() {
      await call('close');
      await worker.terminate();
    },
  };
}
