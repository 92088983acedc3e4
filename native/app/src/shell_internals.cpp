/*
 * Builds the JavaScript that gives a page its invoke, transformCallback and config, with the
 * config spliced in as a literal. In the script, invoke handles the two event commands itself and
 * hands every other call to route, which queues it while the socket is opening, sends it on an
 * open socket when no POST is out, and otherwise posts it to /ipc. Socket answers find their call
 * by id in receive, while events reach the listeners through deliver from the socket or the event
 * stream. A closing socket rejects the calls still awaiting answers, routes the queued ones again
 * and schedules a reconnect, doubling the delay from 250 ms up to 5 seconds.
 */
#include "app/shell_internals.h"

#include <string_view>

namespace tamrix::app {
namespace {

// Stands in the script once, without quotes, as the argument of Object.freeze, so the JSON put in
// its place is read as a JavaScript literal and the page needs no JSON.parse. The spelling here
// and in the script must change together: if the script lacked this text, find would return npos
// and replace would throw std::out_of_range. The freeze is shallow, so objects nested inside the
// config can still be changed by page code.
constexpr std::string_view kConfigPlaceholder = "__TAMRIX_CONFIG__";

// Kept dependency-free and old-fashioned enough for any web view the shell may use.
constexpr std::string_view kScript = R"js((() => {
  'use strict';
  if (window.__TAMRIX_INTERNALS__) return;

  const config = Object.freeze(__TAMRIX_CONFIG__);

  // Calls travel over the page's one socket to the core. While it is down they go over
  // POST /ipc, numbered on this page's channel so the host runs them in the order they were made.
  // "<tab>-<load>": the tab's part survives a reload (session storage), so the core can tell a
  // page that started again from another page.
  const randomHex = () => Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) => b.toString(16).padStart(2, '0')).join('');
  let tab = '';
  try {
    tab = sessionStorage.getItem('tamrix.shellTab') || '';
    if (!/^[0-9a-f]{16}$/.test(tab)) {
      tab = randomHex();
      sessionStorage.setItem('tamrix.shellTab', tab);
    }
  } catch {
    tab = randomHex();
  }
  const channel = tab + '-' + randomHex();
  let seq = 0;
  // The channel names this page load to the core: its socket and its POST calls are one session,
  // and a transaction the page leaves open ends with it.
  const socketUrl = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/__shell/ws?channel=' + channel;
  const firstRetry = 250;
  const lastRetry = 5000;
  const openTimeout = 3000;
  let socket = null;
  let socketOpen = false;
  let retryDelay = firstRetry;
  let nextCallId = 1;
  const awaiting = new Map(); // call id -> call sent on the socket, waiting for its answer
  let queued = []; // calls made while the socket is opening
  let httpInFlight = 0;
  let socketSettled = []; // resolved when the socket opens or fails

  const callbacks = new Map();
  let nextCallbackId = 1;
  const listeners = new Map();
  let nextEventId = 1;
  let stream = null;
  let streamReady = null;

  function transformCallback(fn, once) {
    const id = nextCallbackId++;
    callbacks.set(id, { fn, once: Boolean(once) });
    return id;
  }

  function deliver(data) {
    if (!data || typeof data.event !== 'string') return;
    for (const [id, listener] of Array.from(listeners)) {
      if (listener.event !== data.event) continue;
      const callback = callbacks.get(listener.handler);
      if (!callback) continue;
      if (callback.once) callbacks.delete(listener.handler);
      try {
        callback.fn({ event: data.event, id, payload: data.payload });
      } catch (error) {
        console.error('[Shell] Event handler failed:', error);
      }
    }
  }

  function settle() {
    const waiting = socketSettled;
    socketSettled = [];
    for (const resolve of waiting) resolve();
  }

  // While the socket is down, events come over the server-sent event stream instead.
  function openStream() {
    if (stream) return streamReady;
    stream = new EventSource('/__shell/events');
    stream.onmessage = (message) => {
      try {
        deliver(JSON.parse(message.data));
      } catch {
        // not an event
      }
    };
    streamReady = new Promise((resolve) => {
      stream.addEventListener('open', () => resolve(), { once: true });
      stream.addEventListener('error', () => resolve(), { once: true });
    });
    return streamReady;
  }

  function closeStream() {
    if (!stream) return;
    stream.close();
    stream = null;
    streamReady = null;
  }

  function connect() {
    let ws;
    try {
      ws = new WebSocket(socketUrl);
    } catch {
      socket = null;
      reconnectLater();
      return;
    }
    socket = ws;
    // A socket that neither opens nor fails (a blocked address) must not hold the queued calls.
    const openTimer = setTimeout(() => {
      if (socket === ws && !socketOpen) {
        ws.close();
        ws.onclose();
      }
    }, openTimeout);
    ws.onopen = () => {
      clearTimeout(openTimer);
      if (socket !== ws) return;
      socketOpen = true;
      retryDelay = firstRetry;
      closeStream();
      const waiting = queued;
      queued = [];
      for (const call of waiting) route(call);
      settle();
    };
    ws.onmessage = (message) => receive(message.data);
    ws.onclose = () => {
      clearTimeout(openTimer);
      if (socket !== ws) return;
      socket = null;
      socketOpen = false;
      // Calls already sent may have run: they are refused, never sent again.
      const lost = Array.from(awaiting.values());
      awaiting.clear();
      for (const call of lost) {
        call.reject('The connection to the core closed before ' + call.cmd + ' answered');
      }
      const waiting = queued;
      queued = [];
      for (const call of waiting) route(call);
      if (listeners.size > 0) openStream();
      settle();
      reconnectLater();
    };
  }

  function reconnectLater() {
    const delay = retryDelay;
    retryDelay = Math.min(retryDelay * 2, lastRetry);
    setTimeout(connect, delay);
  }

  function receive(text) {
    let data;
    try {
      data = JSON.parse(text);
    } catch {
      return;
    }
    if (!data || typeof data !== 'object') return;
    if (typeof data.event === 'string') return deliver(data);
    const call = awaiting.get(data.id);
    if (!call) return;
    awaiting.delete(data.id);
    if ('ok' in data) call.resolve(data.ok);
    else call.reject(typeof data.error === 'string' ? data.error : 'HTTP ' + data.status);
  }

  // Calls stay in the order they were made: none goes over the socket while one sent over
  // POST /ipc is still out.
  function route(call) {
    if (socket && !socketOpen) {
      queued.push(call);
    } else if (socketOpen && httpInFlight === 0) {
      const id = nextCallId++;
      try {
        socket.send('{"id":' + id + ',"cmd":' + JSON.stringify(call.cmd) + ',"args":' + call.body + '}');
        awaiting.set(id, call);
      } catch {
        post(call);
      }
    } else {
      post(call);
    }
  }

  async function post(call) {
    const headers = { 'Content-Type': 'application/json', 'X-Tamrix-Seq': String(++seq), 'X-Tamrix-Channel': channel };
    httpInFlight += 1;
    try {
      let response;
      try {
        response = await fetch('/ipc/' + encodeURIComponent(call.cmd), {
          method: 'POST',
          headers,
          body: call.body,
          credentials: 'same-origin',
          cache: 'no-store',
        });
      } catch (error) {
        throw String((error && error.message) || error);
      }
      const text = await response.text();
      let value;
      try {
        value = text === '' ? null : JSON.parse(text);
      } catch {
        value = text;
      }
      if (response.ok) call.resolve(value);
      else call.reject(typeof value === 'string' ? value : text || 'HTTP ' + response.status);
    } catch (error) {
      call.reject(error);
    } finally {
      httpInFlight -= 1;
    }
  }

  async function listen(args) {
    const event = args && args.event;
    const handler = args && args.handler;
    if (typeof event !== 'string' || event === '') throw 'invalid args `event` for command `plugin:event|listen`';
    if (typeof handler !== 'number') throw 'invalid args `handler` for command `plugin:event|listen`';
    const id = nextEventId++;
    listeners.set(id, { event, handler });
    // A listen answers once events can arrive, so an event sent after that answer is never missed.
    if (socket && !socketOpen) await new Promise((resolve) => socketSettled.push(resolve));
    if (!socketOpen) await openStream();
    return id;
  }

  // The page's callback goes too (unless another subscription still uses it), so a closed
  // subscription no longer keeps its closure alive for the page's life.
  async function unlisten(args) {
    const eventId = args && args.eventId;
    const listener = listeners.get(eventId);
    listeners.delete(eventId);
    if (listener && !Array.from(listeners.values()).some((other) => other.handler === listener.handler)) {
      callbacks.delete(listener.handler);
    }
    return null;
  }

  function invoke(cmd, args) {
    if (cmd === 'plugin:event|listen') return listen(args);
    if (cmd === 'plugin:event|unlisten') return unlisten(args);
    // Encoded before the call is routed: a call that cannot be encoded never leaves.
    let body;
    try {
      body = JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(String((error && error.message) || error));
    }
    return new Promise((resolve, reject) => route({ cmd, body, resolve, reject }));
  }

  connect();

  Object.defineProperty(window, '__TAMRIX_INTERNALS__', {
    value: Object.freeze({ invoke, transformCallback, config }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

}  // namespace

// Fills in a fresh copy of the script on each call, so different configs do not affect each other.
// With {"a":1} the page gets const config = Object.freeze({"a":1}); and a null config becomes
// Object.freeze(null), which is still valid JavaScript. The result has to run before any page code
// that uses window.__TAMRIX_INTERNALS__. Running it a second time in the same window does nothing,
// because the script returns at its first check, so the config from the first run stays in force
// until the page loads again.
std::string shell_internals_script(const nlohmann::json& config) {
  std::string script(kScript);
  const std::string json = config.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  // The position is found before anything is inserted and only that one place is replaced, so a
  // config value that happens to contain the placeholder text reaches the page unchanged.
  // Repeating the replacement until no match is left would alter such a value and might never end.
  // The JSON may be shorter or longer than the 17 characters it replaces: {"a":1} has 7, so the
  // script ends up 10 characters shorter.
  script.replace(script.find(kConfigPlaceholder), kConfigPlaceholder.size(), json);
  return script;
}

}  // namespace tamrix::app
