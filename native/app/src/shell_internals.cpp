#include "app/shell_internals.h"

#include <string_view>

namespace tamrix::app {
namespace {

constexpr std::string_view kConfigPlaceholder = "__TAMRIX_CONFIG__";

// Kept dependency-free and old-fashioned enough for any web view the shell may use.
constexpr std::string_view kScript = R"js((() => {
  'use strict';
  if (window.__TAMRIX_INTERNALS__) return;

  const config = Object.freeze(__TAMRIX_CONFIG__);

  // Calls of one page form one channel; the host runs them in the order of their numbers,
  // whatever order the connections deliver them in.
  const channel = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
  let seq = 0;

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

  function deliver(message) {
    let data;
    try {
      data = JSON.parse(message.data);
    } catch {
      return;
    }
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

  // One stream per page, opened with the first subscription. A listen answers once the stream
  // is open, so an event sent after that answer is never missed.
  function openStream() {
    if (stream) return streamReady;
    stream = new EventSource('/__shell/events');
    stream.onmessage = deliver;
    streamReady = new Promise((resolve) => {
      stream.addEventListener('open', () => resolve(), { once: true });
      stream.addEventListener('error', () => resolve(), { once: true });
    });
    return streamReady;
  }

  async function listen(args) {
    const event = args && args.event;
    const handler = args && args.handler;
    if (typeof event !== 'string' || event === '') throw 'invalid args `event` for command `plugin:event|listen`';
    if (typeof handler !== 'number') throw 'invalid args `handler` for command `plugin:event|listen`';
    const id = nextEventId++;
    listeners.set(id, { event, handler });
    await openStream();
    return id;
  }

  async function unlisten(args) {
    listeners.delete(args && args.eventId);
    return null;
  }

  async function invoke(cmd, args) {
    if (cmd === 'plugin:event|listen') return listen(args);
    if (cmd === 'plugin:event|unlisten') return unlisten(args);

    // Encoded before a number is taken: a call that never leaves must not leave a gap.
    const body = JSON.stringify(args === undefined ? {} : args);
    const headers = { 'Content-Type': 'application/json', 'X-Tamrix-Seq': String(++seq), 'X-Tamrix-Channel': channel };
    let response;
    try {
      response = await fetch('/ipc/' + encodeURIComponent(cmd), {
        method: 'POST',
        headers,
        body,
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
    if (response.ok) return value;
    throw typeof value === 'string' ? value : text || 'HTTP ' + response.status;
  }

  Object.defineProperty(window, '__TAMRIX_INTERNALS__', {
    value: Object.freeze({ invoke, transformCallback, config }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

}  // namespace

std::string shell_internals_script(const nlohmann::json& config) {
  std::string script(kScript);
  const std::string json = config.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  script.replace(script.find(kConfigPlaceholder), kConfigPlaceholder.size(), json);
  return script;
}

}  // namespace tamrix::app
