// A stand-in for Web Audio's AudioContext that records what a sound would play: each oscillator's
// type, frequency, start and stop times, and the gain changes of the node it feeds.
export interface RecordedTone {
  type: string;
  frequency: number | undefined;
  frequencyAt: number | undefined;
  start: number | undefined;
  stop: number | undefined;
  gain: Array<[kind: 'set' | 'exponentialRamp', value: number, time: number]>;
  toSpeakers: boolean;
}

class FakeParam {
  readonly changes: Array<['set' | 'exponentialRamp', number, number]> = [];
  setValueAtTime(value: number, time: number): void {
    this.changes.push(['set', value, time]);
  }
  exponentialRampToValueAtTime(value: number, time: number): void {
    this.changes.push(['exponentialRamp', value, time]);
  }
}

class FakeGain {
  readonly gain = new FakeParam();
  target: unknown = null;
  connect(target: unknown): void {
    this.target = target;
  }
}

class FakeOscillator {
  type = 'sine';
  readonly frequency = new FakeParam();
  target: FakeGain | null = null;
  startAt: number | undefined;
  stopAt: number | undefined;
  constructor(private readonly context: FakeAudioContext) {}
  connect(target: FakeGain): void {
    this.target = target;
  }
  start(time: number): void {
    this.startAt = time;
  }
  stop(time: number): void {
    this.stopAt = time;
    this.context.oscillators.push(this);
  }
}

export class FakeAudioContext {
  static instances: FakeAudioContext[] = [];
  state: AudioContextState = 'running';
  currentTime = 0;
  resumes = 0;
  readonly destination = { speakers: true };
  readonly oscillators: FakeOscillator[] = [];

  constructor() {
    FakeAudioContext.instances.push(this);
  }

  createOscillator(): FakeOscillator {
    return new FakeOscillator(this);
  }

  createGain(): FakeGain {
    return new FakeGain();
  }

  async resume(): Promise<void> {
    this.resumes += 1;
    this.state = 'running';
  }

  /** The tones played so far, in the order they were scheduled. */
  tones(): RecordedTone[] {
    return this.oscillators.map((oscillator) => {
      const [, frequency, frequencyAt] = oscillator.frequency.changes[0] ?? [];
      return {
        type: oscillator.type,
        frequency,
        frequencyAt,
        start: oscillator.startAt,
        stop: oscillator.stopAt,
        gain: oscillator.target?.gain.changes ?? [],
        toSpeakers: oscillator.target?.target === this.destination,
      };
    });
  }

  static reset(): void {
    FakeAudioContext.instances = [];
  }
}
