/*
 * The diagnostics bundle a cashier can download from the crash screen and send to support: the
 * error on screen and the recent telemetry, all redacted.
 */
import { redactSensitive } from './redact';
import { telemetry, type TelemetryEvent, type TelemetryService } from './telemetry';

export interface DiagnosticsBundle {
  timestamp: string;
  currentError: { name: string; message: string; stack: string | undefined } | null;
  outboxLength: number;
  quarantineLength: number;
  recentEvents: TelemetryEvent[];
  quarantinedEvents: TelemetryEvent[];
  environment: { userAgent: string; online: boolean | 'unknown'; url: string };
}

function describeError(error: unknown): DiagnosticsBundle['currentError'] {
  if (error === undefined || error === null) return null;
  if (typeof error === 'object') {
    const { name, message, stack } = error as { name?: unknown; message?: unknown; stack?: unknown };
    return {
      name: typeof name === 'string' && name !== '' ? name : 'Error',
      message: redactSensitive(message === undefined || message === null ? '' : String(message)),
      stack: typeof stack === 'string' ? redactSensitive(stack) : undefined,
    };
  }
  return { name: 'Error', message: redactSensitive(String(error)), stack: undefined };
}

export function buildDiagnosticsBundle(error?: unknown, service: TelemetryService = telemetry): DiagnosticsBundle {
  const outbox = service.getOutbox();
  const quarantine = service.getQuarantine();
  const nav = typeof navigator === 'undefined' ? undefined : navigator;
  const href = typeof window === 'undefined' ? undefined : window.location?.href;
  return {
    timestamp: new Date().toISOString(),
    currentError: describeError(error),
    outboxLength: outbox.length,
    quarantineLength: quarantine.length,
    recentEvents: outbox.slice(-30),
    quarantinedEvents: quarantine.slice(-20),
    environment: {
      userAgent: nav?.userAgent || 'unknown',
      online: typeof nav?.onLine === 'boolean' ? nav.onLine : 'unknown',
      url: href || 'unknown',
    },
  };
}

/** "tamrix-diagnostics-2024-01-05T09-05-00.json" for the current UTC time. */
export function diagnosticsFileName(now: Date = new Date()): string {
  return `tamrix-diagnostics-${now.toISOString().replace(/[:.]/g, '-').slice(0, 19)}.json`;
}

export function exportDiagnostics(error?: unknown, service: TelemetryService = telemetry): void {
  try {
    const json = JSON.stringify(buildDiagnosticsBundle(error, service), null, 2);
    const url = URL.createObjectURL(new Blob([json], { type: 'application/json' }));
    try {
      const link = document.createElement('a');
      link.href = url;
      link.download = diagnosticsFileName();
      link.style.display = 'none';
      document.body.appendChild(link);
      link.click();
      link.remove();
    } finally {
      URL.revokeObjectURL(url);
    }
  } catch (failure) {
    console.error('[Telemetry] Failed to export diagnostics report:', failure);
    const message = failure instanceof Error ? failure.message : String(failure);
    window.alert(`Failed to export diagnostics report: ${message}`);
  }
}
