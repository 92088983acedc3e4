// A scriptable stand-in for the browser's EventSource (jsdom has none): every instance is kept
// in `FakeEventSource.instances`; a test sets its ready state and fires its events by name.
export class FakeEventSource extends EventTarget {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSED = 2;
  static instances: FakeEventSource[] = [];

  readonly url: string;
  readyState = FakeEventSource.CONNECTING;
  closed = false;

  constructor(url: string) {
    super();
    this.url = url;
    FakeEventSource.instances.push(this);
  }

  close(): void {
    this.closed = true;
    this.readyState = FakeEventSource.CLOSED;
  }

  /** The connection opened: ready state OPEN, then "open". */
  open(): void {
    this.readyState = FakeEventSource.OPEN;
    this.dispatchEvent(new Event('open'));
  }

  /** An "error" with the given ready state: CONNECTING is the browser's own retry, CLOSED is final. */
  fail(readyState: number = FakeEventSource.CLOSED): void {
    this.readyState = readyState;
    this.dispatchEvent(new Event('error'));
  }

  /** A server-sent event; `data` that is not a text is sent as its JSON. */
  emit(type: string, data?: unknown): void {
    const text = data === undefined ? '' : typeof data === 'string' ? data : JSON.stringify(data);
    this.dispatchEvent(new MessageEvent(type, { data: text }));
  }

  /** The most recently opened instance. */
  static latest(): FakeEventSource {
    const last = FakeEventSource.instances.at(-1);
    if (!last) throw new Error('no EventSource was opened');
    return last;
  }

  static reset(): void {
    FakeEventSource.instances = [];
  }
}
