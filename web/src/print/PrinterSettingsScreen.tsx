/*
 * "/settings/printers": find, choose, test and save the receipt printer, either a system printer
 * (the USB method, printed through the spooler) or a serial port (the Bluetooth method), with its
 * paper size, role and logo choice. Works through the printer store and the print queue; the
 * hardware work is in printerSettingsActions.ts, the form's rules in printerSettings.ts.
 */
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Bluetooth, CheckCircle2, Link2Off, Printer, RefreshCw, Search, Trash2, Usb, WifiOff } from 'lucide-react';
import type { SerialPortInfo, SystemPrinterInfo } from '../shell/bridge/nativeTypes';
import { Badge } from '../shell/kit/Badge';
import { Button } from '../shell/kit/Button';
import { printQueueService } from './printQueueService';
import { usePrinterStore } from './printerStore';
import {
  BAUD_RATES,
  PRINT_ROLES,
  buildPrinterRecord,
  initialForm,
  printerOptionLabel,
  savedPrinterSummary,
  type PrinterForm,
} from './printerSettings';
import {
  autoDetect,
  connectAndSave,
  disconnectAll,
  scanHardware,
  testPrintRecord,
  testSavedPrinter,
  type StatusLine,
} from './printerSettingsActions';
import './printerSettings.css';

function useQueueCount(): number {
  const [count, setCount] = useState(() => printQueueService.getPendingCount());
  useEffect(() => printQueueService.subscribe(setCount), []);
  return count;
}

function Choice<T extends string | number | boolean>({
  value,
  current,
  onChoose,
  children,
}: {
  value: T;
  current: T;
  onChoose: (value: T) => void;
  children: ReactNode;
}) {
  const chosen = value === current;
  return (
    <button
      type="button"
      className={chosen ? 'tx-ps-choice tx-ps-choice--on' : 'tx-ps-choice'}
      aria-pressed={chosen}
      onClick={() => onChoose(value)}
    >
      {children}
    </button>
  );
}

export function PrinterSettingsScreen() {
  const config = usePrinterStore((s) => s.config);
  const printers = usePrinterStore((s) => s.printers);
  const isConnected = usePrinterStore((s) => s.isConnected);
  const isConnecting = usePrinterStore((s) => s.isConnecting);
  const isPrinting = usePrinterStore((s) => s.isPrinting);
  const queueCount = useQueueCount();

  const [form, setForm] = useState<PrinterForm>(() => initialForm(usePrinterStore.getState().config));
  const [ports, setPorts] = useState<SerialPortInfo[]>([]);
  const [systemPrinters, setSystemPrinters] = useState<SystemPrinterInfo[]>([]);
  const [isScanning, setScanning] = useState(false);
  const [isTesting, setTesting] = useState(false);
  const [isDetecting, setDetecting] = useState(false);
  const [status, setStatus] = useState<StatusLine | null>(null);

  // A scan takes a while (the spooler answers slowly when busy) and a new one starts whenever the
  // current printer changes: only the latest scan's lists count, and its preselection never undoes
  // a port or printer chosen while it ran, which would connect another printer than the one shown
  // as chosen a moment before.
  const latestScan = useRef(0);
  const choices = useRef({ port: 0, printer: 0 });
  const update = (patch: Partial<PrinterForm>) => {
    if (patch.selectedPort !== undefined) choices.current.port += 1;
    if (patch.selectedPrinter !== undefined) choices.current.printer += 1;
    setForm((f) => ({ ...f, ...patch }));
  };

  const scan = useCallback(async () => {
    const scanId = ++latestScan.current;
    const before = { ...choices.current };
    setScanning(true);
    try {
      const found = await scanHardware(usePrinterStore.getState().config);
      if (!found || scanId !== latestScan.current) return;
      const keptPort = choices.current.port !== before.port;
      const keptPrinter = choices.current.printer !== before.printer;
      setPorts(found.ports);
      setSystemPrinters(found.printers);
      setForm((f) => ({
        ...f,
        selectedPort:
          found.ports.length > 0 && !(keptPort && found.ports.some((p) => p.port === f.selectedPort)) ? found.selectedPort : f.selectedPort,
        selectedPrinter:
          found.printers.length > 0 && !(keptPrinter && found.printers.some((p) => p.name === f.selectedPrinter))
            ? found.selectedPrinter
            : f.selectedPrinter,
      }));
    } finally {
      if (scanId === latestScan.current) setScanning(false);
    }
  }, []);

  const currentAddress = config?.address;
  const currentType = config?.type;
  useEffect(() => {
    void scan();
  }, [scan, currentAddress, currentType]);

  const record = () => buildPrinterRecord(form, ports, usePrinterStore.getState().config !== null);

  const onConnect = async () => {
    setStatus(null);
    const line = await connectAndSave(record());
    if (line) setStatus(line);
  };

  const onTest = async () => {
    setStatus(null);
    const chosen = record();
    if (!chosen) {
      await testPrintRecord(null);
      return;
    }
    setTesting(true);
    try {
      setStatus(await testPrintRecord(chosen));
    } finally {
      setTesting(false);
    }
  };

  const onAutoDetect = async () => {
    setStatus(null);
    setDetecting(true);
    try {
      const result = await autoDetect(form, update);
      setPorts(result.ports);
      setStatus(result.status);
    } finally {
      setDetecting(false);
    }
  };

  const onDisconnect = async () => setStatus(await disconnectAll());
  const onReconnect = () => {
    const current = usePrinterStore.getState().config;
    if (current) void usePrinterStore.getState().connectToDevice(current);
  };

  const serialPorts = ports.filter((p) => p.deviceType !== 'audio');
  const paper = config?.paperWidth || 80;

  return (
    <section className="tx-ps">
      <header className="tx-ps__header">
        <div>
          <h1 className="tx-ps__title">
            <Printer size={22} aria-hidden="true" /> Thermal Printer Setup
          </h1>
          <p className="tx-ps__subtitle">Bluetooth or USB — instant ESC/POS billing &amp; KOT print</p>
        </div>
        <div className="tx-ps__header-actions">
          {queueCount > 0 && (
            <Button variant="outline" size="sm" onClick={() => printQueueService.retryAll()}>
              Retry Queue ({queueCount})
            </Button>
          )}
          <Button
            variant="secondary"
            size="sm"
            leftIcon={<Search size={14} aria-hidden="true" />}
            disabled={isDetecting}
            onClick={() => void onAutoDetect()}
          >
            {isDetecting ? 'Detecting...' : 'Auto-Detect'}
          </Button>
          {config ? (
            <Badge variant={isConnected ? 'success' : 'danger'}>
              {isConnected ? `Connected (${config.type})` : `Offline (${config.type})`}
            </Badge>
          ) : (
            <Badge variant="default">Not Connected</Badge>
          )}
        </div>
      </header>

      {config && (
        <div className={isConnected ? 'tx-ps-current tx-ps-current--ok' : 'tx-ps-current tx-ps-current--off'} data-testid="current-printer">
          {isConnected ? <CheckCircle2 size={20} aria-hidden="true" /> : <WifiOff size={20} aria-hidden="true" />}
          <div className="tx-ps-current__text">
            {isConnected ? (
              <>
                <strong>Connected Properly — {config.name}</strong>
                <p>
                  Connected via {config.type} ({config.address}, {paper}mm) and ready for instant printing. You can
                  disconnect anytime to switch between USB &amp; Bluetooth.
                </p>
              </>
            ) : (
              <>
                <strong>Printer Saved ({config.name}) — Currently Offline</strong>
                <p>Ensure printer power is ON and cable/Bluetooth is connected, or disconnect to switch method.</p>
              </>
            )}
          </div>
          <div className="tx-ps-current__actions">
            {!isConnected && (
              <Button variant="secondary" size="sm" disabled={isConnecting} onClick={onReconnect}>
                {isConnecting ? 'Checking...' : 'Reconnect'}
              </Button>
            )}
            <Button variant="danger" size="sm" leftIcon={<Link2Off size={14} aria-hidden="true" />} onClick={() => void onDisconnect()}>
              Disconnect
            </Button>
          </div>
        </div>
      )}

      {printers.length > 0 && (
        <div className="tx-ps-card">
          <h2 className="tx-ps-card__title">Saved Printers ({printers.length})</h2>
          <ul className="tx-ps-saved">
            {printers.map((saved) => (
              <li key={saved.id} className="tx-ps-saved__row">
                <div>
                  <span className="tx-ps-saved__name">{saved.name}</span>
                  <span className="tx-ps-saved__summary">{savedPrinterSummary(saved)}</span>
                </div>
                <div className="tx-ps-saved__actions">
                  <Button variant="secondary" size="sm" onClick={() => void testSavedPrinter(saved).then(setStatus)}>
                    Test
                  </Button>
                  <button
                    type="button"
                    className="tx-ps-icon"
                    title="Remove printer"
                    aria-label="Remove printer"
                    onClick={() => usePrinterStore.getState().removePrinter(saved.id)}
                  >
                    <Trash2 size={15} aria-hidden="true" />
                  </button>
                </div>
              </li>
            ))}
          </ul>
        </div>
      )}

      <div className="tx-ps-card">
        <div className="tx-ps-methods" role="group" aria-label="Connection method">
          <Choice value="USB" current={form.method} onChoose={(method) => update({ method })}>
            <Usb size={16} aria-hidden="true" /> USB Printer (Fastest)
          </Choice>
          <Choice value="BLUETOOTH" current={form.method} onChoose={(method) => update({ method })}>
            <Bluetooth size={16} aria-hidden="true" /> Bluetooth COM
          </Choice>
        </div>

        {form.method === 'BLUETOOTH' ? (
          <div className="tx-ps-section">
            <div className="tx-ps-section__head">
              <label className="tx-ps-label" htmlFor="tx-ps-port">
                Select Bluetooth Printer Port
              </label>
              <div className="tx-ps-section__tools">
                <Button variant="ghost" size="sm" disabled={isScanning} leftIcon={<RefreshCw size={14} aria-hidden="true" />} onClick={() => void scan()}>
                  Refresh
                </Button>
                <Button
                  variant="ghost"
                  size="sm"
                  leftIcon={<Bluetooth size={14} aria-hidden="true" />}
                  onClick={() => void window.electronAPI?.app?.openBluetoothSettings?.().catch(() => undefined)}
                >
                  Pair Device
                </Button>
              </div>
            </div>
            {serialPorts.length === 0 ? (
              <p className="tx-ps-hint">
                No printer COM port found. Pair your thermal printer in Windows Bluetooth Settings, then click Refresh.
              </p>
            ) : (
              <>
                <select
                  id="tx-ps-port"
                  className="tx-ps-select"
                  value={form.selectedPort}
                  onChange={(event) => update({ selectedPort: event.target.value })}
                >
                  {serialPorts.map((port) => (
                    <option key={port.port} value={port.port}>
                      {(port.isRecommended ? '⭐ ' : '') + port.name}
                    </option>
                  ))}
                </select>
                <label className="tx-ps-label" htmlFor="tx-ps-baud">
                  Baud Rate
                </label>
                <select
                  id="tx-ps-baud"
                  className="tx-ps-select"
                  value={form.baudRate}
                  onChange={(event) => update({ baudRate: Number(event.target.value) })}
                >
                  {BAUD_RATES.map((rate) => (
                    <option key={rate.value} value={rate.value}>
                      {rate.label}
                    </option>
                  ))}
                </select>
              </>
            )}
          </div>
        ) : (
          <div className="tx-ps-section">
            <div className="tx-ps-section__head">
              <label className="tx-ps-label" htmlFor="tx-ps-printer">
                Select Windows USB Printer
              </label>
              <div className="tx-ps-section__tools">
                <Button variant="ghost" size="sm" disabled={isScanning} leftIcon={<RefreshCw size={14} aria-hidden="true" />} onClick={() => void scan()}>
                  Refresh
                </Button>
              </div>
            </div>
            <select
              id="tx-ps-printer"
              className="tx-ps-select"
              value={form.selectedPrinter}
              onChange={(event) => update({ selectedPrinter: event.target.value })}
            >
              {systemPrinters.map((printer) => (
                <option key={printer.name} value={printer.name}>
                  {printerOptionLabel(printer)}
                </option>
              ))}
            </select>
          </div>
        )}

        <div className="tx-ps-options">
          <div className="tx-ps-option" role="group" aria-label="Paper Size">
            <span className="tx-ps-label">Paper Size</span>
            <div className="tx-ps-choices">
              <Choice value={58} current={form.paperWidth} onChoose={(paperWidth) => update({ paperWidth })}>
                58mm
              </Choice>
              <Choice value={80} current={form.paperWidth} onChoose={(paperWidth) => update({ paperWidth })}>
                80mm
              </Choice>
            </div>
          </div>
          <div className="tx-ps-option" role="group" aria-label="Print Role">
            <span className="tx-ps-label">Print Role</span>
            <div className="tx-ps-choices">
              {PRINT_ROLES.map((role) => (
                <Choice key={role.value} value={role.value} current={form.purpose} onChoose={(purpose) => update({ purpose })}>
                  {role.label}
                </Choice>
              ))}
            </div>
          </div>
          <div className="tx-ps-option" role="group" aria-label="Print Speed">
            <span className="tx-ps-label">Print Speed</span>
            <div className="tx-ps-choices">
              <Choice value={true} current={form.skipLogo} onChoose={(skipLogo) => update({ skipLogo })}>
                ⚡ Instant (No Logo)
              </Choice>
              <Choice value={false} current={form.skipLogo} onChoose={(skipLogo) => update({ skipLogo })}>
                🖼️ With Logo
              </Choice>
            </div>
          </div>
        </div>

        {status && (
          <p className={status.kind === 'ok' ? 'tx-ps-status tx-ps-status--ok' : 'tx-ps-status tx-ps-status--err'} role="status">
            {status.text}
          </p>
        )}

        <div className="tx-ps-actions">
          <Button variant="primary" disabled={isConnecting} onClick={() => void onConnect()}>
            {isConnecting ? 'Connecting...' : 'Connect & Save Printer'}
          </Button>
          <Button variant="secondary" disabled={isTesting || isPrinting} onClick={() => void onTest()}>
            {isTesting ? 'Printing...' : 'Test Print'}
          </Button>
        </div>
      </div>
    </section>
  );
}

export default PrinterSettingsScreen;
