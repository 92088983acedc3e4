// LAN hub pairing: the hub's token (OWNER/ADMIN) or the waiter client's token and hub test.
import { useCallback, useEffect, useState } from 'react';
import { Button } from '../shell/kit/Button';
import { toast } from '../shell/kit/toastStore';
import { copyToClipboard } from '../shell/kit/clipboard';
import { findLocalHub } from '../sync/localSyncService';

export const MESH_TOKEN_KEY = 'tamrix.mesh_auth_token';
export const CACHED_HUB_KEY = 'tamrix.cached_hub_ip';
const COPIED_MS = 2000;

export function isHubRole(role: string | null | undefined): boolean {
  return role === 'OWNER' || role === 'ADMIN';
}

/** Fetches the hub's pairing token; outside the desktop shell it is skipped, a failure only logged. */
export async function fetchPairingToken(): Promise<string | null> {
  const getToken = window.electronAPI?.mesh?.getPairingToken;
  if (!getToken) return null;
  try {
    return (await getToken()).token ?? null;
  } catch (error) {
    console.error('[Settings] Pairing token fetch failed:', error instanceof Error ? error.message : error);
    return null;
  }
}

function HubView({ token, onToken }: { token: string | null; onToken: (token: string) => void }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return undefined;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = async () => {
    if (!token) return;
    if (await copyToClipboard(token, 'Pairing token copied to clipboard!')) setCopied(true);
  };
  const rotate = async () => {
    const rotateToken = window.electronAPI?.mesh?.rotatePairingToken;
    if (!rotateToken) return toast.error('Token rotation is only available in Desktop App mode.');
    const consent = window.confirm(
      'Are you sure you want to rotate the LAN pairing secret?\n\nAll currently paired waiter devices will be disconnected until they enter the new token.',
    );
    if (!consent) return;
    try {
      const result = await rotateToken();
      if (result.token) {
        onToken(result.token);
        toast.warning('Pairing secret rotated! Please re-pair all waiter devices.', 'Secret Rotated');
      }
    } catch (error) {
      toast.error(`Rotation failed: ${error instanceof Error ? error.message : String(error)}`);
    }
  };

  return (
    <div className="tx-settings-row" style={{ flexDirection: 'column', alignItems: 'stretch' }}>
      <strong>Cashier POS Server Node</strong>
      <p>This device acts as the local offline hub on port 8090. Pair waiter devices using the secret token below.</p>
      <label className="tx-settings-field">
        Pairing Secret
        {token ? <input type="password" readOnly value={token} aria-label="Pairing Secret" /> : <input readOnly value="Generating pairing secret..." />}
      </label>
      <div className="tx-settings-row">
        <Button variant="secondary" onClick={() => void copy()} disabled={!token}>
          {copied ? 'Copied' : 'Copy'}
        </Button>
        <Button variant="danger" onClick={() => void rotate()}>
          Rotate Secret
        </Button>
      </div>
    </div>
  );
}

function ClientView() {
  const [token, setToken] = useState(() => localStorage.getItem(MESH_TOKEN_KEY) ?? '');
  const [hubAddress, setHubAddress] = useState(() => localStorage.getItem(CACHED_HUB_KEY) ?? '');
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<string | null>(null);

  const save = () => {
    localStorage.setItem(MESH_TOKEN_KEY, token.trim());
    toast.success('Pairing token saved locally on this device.');
  };
  const test = async () => {
    setTesting(true);
    try {
      // Asked by the cashier: look now, whenever the background scan last ran.
      const address = await findLocalHub({ scanAtOnce: true });
      if (address) {
        setResult(`Connected to Cashier POS Hub at ${address}:8090`);
        setHubAddress(address);
        toast.success(`Cashier Hub found at ${address}!`);
      } else {
        setResult('No Cashier POS Hub responded on local subnet (Port 8090). Ensure Cashier PC is on the same Wi-Fi network.');
        toast.error('No Cashier Hub found on local network.');
      }
    } catch (error) {
      setResult(`Connection test error: ${error instanceof Error ? error.message : String(error)}`);
    } finally {
      setTesting(false);
    }
  };

  return (
    <div className="tx-settings-row" style={{ flexDirection: 'column', alignItems: 'stretch' }}>
      <strong>Waiter Tablet / Client Node</strong>
      <label className="tx-settings-field">
        Cashier Mesh Pairing Token
        <input type="password" value={token} onChange={(e) => setToken(e.target.value)} autoComplete="off" />
      </label>
      <div className="tx-settings-row">
        <Button variant="primary" onClick={save}>
          Save Pairing Token
        </Button>
        <Button variant="secondary" onClick={() => void test()} disabled={testing}>
          Test LAN Connection
        </Button>
      </div>
      <span>Pairing Status: {token.trim() ? 'Token Configured' : 'No Token Set'}</span>
      <span>Cached Hub IP: {hubAddress || 'None (Will auto-discover)'}</span>
      {result && <div className="tx-settings-preview" role="status">{result}</div>}
    </div>
  );
}

/** The section body; `openCount` changes each time the section is opened, which refetches the token. */
export function MeshSection({ role, openCount }: { role: string | null; openCount: number }) {
  const hub = isHubRole(role);
  const [token, setToken] = useState<string | null>(null);
  const refresh = useCallback(async () => {
    const fetched = await fetchPairingToken();
    if (fetched) setToken(fetched);
  }, []);
  useEffect(() => {
    if (hub) void refresh();
  }, [hub, openCount, refresh]);
  return hub ? <HubView token={token} onToken={setToken} /> : <ClientView />;
}
